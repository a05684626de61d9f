#include "spec_publication/linear/publisher.h"

#include <openssl/crypto.h>

#include <map>
#include <set>
#include <utility>

#include "base/log.h"
#include "base/try.h"
#include "net/linear_graphql.h"
#include "net/url.h"
#include "spec_publication/persistence/document.h"

namespace tarnwick::spec_publication::linear {

using records::PublishedSpecArtifact;
using records::published_spec_artifact::LinearIssue;
using Error = LinearSpecPublisherError;

namespace {

// The stand-in for the ids a bare team or actor check does not have.
constexpr std::string_view kProbePlaceholder = "authority-probe";

void wipe(std::string& text) {
  if (!text.empty()) OPENSSL_cleanse(text.data(), text.size());
}

// Checks ids by the destination rules, so that a team or actor Linear returns is held to exactly
// the rule a stored destination must pass.
bool valid_linear_ids(std::string_view team_id, std::string_view actor_id) {
  const config::SpecPublicationDestination destination{
      config::LinearDestination{std::string(kProbePlaceholder), std::string(team_id),
                                std::string(config::kLinearApiOrigin), std::string(actor_id)}};
  return destination.validate().has_value();
}

std::expected<std::string, Error> checked_endpoint() {
  auto url = net::parse_http_url(kLinearGraphqlEndpoint);
  if (!url || url->scheme != "https" || url->has_credentials() || url->query || url->fragment ||
      url->href() != kLinearGraphqlEndpoint) {
    return std::unexpected(Error::kInvalidEndpoint);
  }
  return url->href();
}

Error from_http_error(net::HttpError error) {
  switch (error) {
    case net::HttpError::kTimedOut:
      return Error::kTimedOut;
    case net::HttpError::kBodyTooLarge:
      return Error::kInvalidResponse;
    case net::HttpError::kClientUnavailable:
    case net::HttpError::kUnsafeHeader:
    case net::HttpError::kTransport:
      break;
  }
  return Error::kTransportFailed;
}

}  // namespace

SensitiveHeaderValue::~SensitiveHeaderValue() { wipe(bytes_); }

LinearSpecCredential::~LinearSpecCredential() { wipe(value_); }

std::expected<SensitiveHeaderValue, Error> LinearSpecCredential::into_header() && {
  if (!plain_text_within(value_, kMaxCredentialBytes)) {
    return std::unexpected(Error::kInvalidCredential);
  }
  return SensitiveHeaderValue(std::exchange(value_, {}));
}

std::expected<LinearSpecPublisher, Error> LinearSpecPublisher::make(
    LinearSpecCredential credential) {
  auto endpoint = TRY(checked_endpoint());
  auto transport = HttpLinearTransport::make();
  if (!transport) return std::unexpected(Error::kTransportFailed);
  auto authorization = TRY(std::move(credential).into_header());
  return LinearSpecPublisher(std::move(endpoint), std::move(*transport), std::move(authorization));
}

std::expected<LinearSpecPublisher, Error> LinearSpecPublisher::with_transport(
    LinearSpecCredential credential, std::shared_ptr<const LinearTransport> transport) {
  auto endpoint = TRY(checked_endpoint());
  if (!transport) return std::unexpected(Error::kTransportFailed);
  auto authorization = TRY(std::move(credential).into_header());
  return LinearSpecPublisher(std::move(endpoint), std::move(transport), std::move(authorization));
}

std::expected<std::string, Error> LinearSpecPublisher::post(std::string body) const {
  net::HttpRequest request =
      net::linear_graphql::post(endpoint_, authorization_.reveal(), std::move(body));
  auto response = transport_->send(request);
  wipe(request.headers.front().second);
  if (!response) return std::unexpected(from_http_error(response.error()));
  // A redirect is refused like any other status: it is never followed, and its body not read.
  if (response->status < 200 || response->status > 299) {
    return std::unexpected(Error::kHttpStatus);
  }
  return std::move(response->body);
}

template <class Data>
std::expected<Data, Error> LinearSpecPublisher::exchange(std::string body) const {
  const std::string answer = TRY(post(std::move(body)));
  return read_answer<Data>(answer);
}

std::expected<LinearSpecAuthority, Error> LinearSpecPublisher::authority_for_team(
    std::string_view team_id) const {
  if (!valid_linear_ids(team_id, kProbePlaceholder)) {
    return std::unexpected(Error::kInvalidDestination);
  }
  std::string body = TRY(authority_request_body(team_id));
  const AuthorityData data = TRY(exchange<AuthorityData>(std::move(body)));
  if (!data.viewer) return std::unexpected(Error::kInvalidResponse);
  if (!data.team) return std::unexpected(Error::kAuthorityMismatch);
  if (data.team->id != team_id || !valid_linear_ids(data.team->id, data.viewer->id)) {
    return std::unexpected(Error::kAuthorityMismatch);
  }
  return LinearSpecAuthority{data.viewer->id, actor_display_name(*data.viewer), data.team->id};
}

std::expected<LinearSpecAuthority, Error> LinearSpecPublisher::probe(
    const config::SpecPublicationDestination& destination) const {
  const auto* linear = std::get_if<config::LinearDestination>(&destination.target);
  if (linear == nullptr || !destination.validate()) {
    return std::unexpected(Error::kInvalidDestination);
  }
  LinearSpecAuthority authority = TRY(authority_for_team(linear->team_id));
  if (authority.actor_id != linear->actor_id) return std::unexpected(Error::kAuthorityMismatch);
  return authority;
}

std::expected<PublishedSpecArtifact, Error> LinearSpecPublisher::create_issue(
    const records::SpecPublicationDispatch& dispatch) const {
  const LinearSpecAuthority authority = TRY(probe(dispatch.destination));
  std::string body =
      TRY(create_issue_request_body(authority.team_id, dispatch.title, dispatch.body));
  const CreateIssueData data = TRY(exchange<CreateIssueData>(std::move(body)));
  if (!data.issue_create) return std::unexpected(Error::kInvalidResponse);
  if (!data.issue_create->success) return std::unexpected(Error::kIssueNotCreated);
  if (!data.issue_create->issue) return std::unexpected(Error::kInvalidResponse);
  const CreatedIssue& issue = *data.issue_create->issue;
  if (issue.team.id != authority.team_id || issue.title != dispatch.title ||
      issue.description != dispatch.body) {
    return std::unexpected(Error::kUnexpectedIssue);
  }
  PublishedSpecArtifact artifact = LinearIssue{issue.id, issue.identifier, issue.url};
  if (!persistence::valid_artifact(dispatch.destination, artifact)) {
    return std::unexpected(Error::kUnexpectedIssue);
  }
  return artifact;
}

records::CompletedSpecPublicationDispatch LinearSpecPublisher::publish(
    records::SpecPublicationDispatch dispatch) const {
  std::optional<PublishedSpecArtifact> artifact;
  try {
    auto created = create_issue(dispatch);
    if (created) artifact = std::move(*created);
  } catch (...) {
    // The request may have reached Linear before the fault: the outcome stays in doubt.
    artifact.reset();
    base::log::warning("publishing a spec to Linear failed with an exception: " +
                       base::log::current_exception_text());
  }
  return std::move(dispatch).complete(std::move(artifact));
}

std::expected<std::optional<std::vector<PublishedSpecArtifact>>, Error> LinearSpecPublisher::search(
    const config::SpecPublicationDestination& destination, const LinearSpecAuthority& authority,
    std::string_view marker) const {
  using Matches = std::optional<std::vector<PublishedSpecArtifact>>;
  // Ordered by id in byte order, which is the order of the answer.
  std::map<std::string, LinearIssue> found;
  auto matches = [&found] {
    std::vector<PublishedSpecArtifact> list;
    for (auto& [id, issue] : found) list.emplace_back(std::move(issue));
    return Matches(std::move(list));
  };
  std::set<std::string> cursors_used;
  std::optional<std::string> after;
  for (std::size_t page = 1;; ++page) {
    std::string body = TRY(find_issues_request_body(authority.team_id, marker, after));
    FindIssuesData data = TRY(exchange<FindIssuesData>(std::move(body)));
    if (!data.team || data.team->id != authority.team_id) {
      return std::unexpected(Error::kAuthorityMismatch);
    }
    LinearIssueConnection& connection = data.team->issues;
    if (connection.nodes.size() > kFindPageSize) return std::unexpected(Error::kInvalidResponse);
    for (ReconciledLinearIssue& node : connection.nodes) {
      if (node.team.id != authority.team_id) return std::unexpected(Error::kUnexpectedIssue);
      const std::size_t occurrences = count_occurrences(node.description, marker, 2);
      if (occurrences == 0) continue;
      if (occurrences > 1) return std::unexpected(Error::kUnexpectedIssue);
      PublishedSpecArtifact artifact =
          LinearIssue{std::move(node.id), std::move(node.identifier), std::move(node.url)};
      if (!persistence::valid_artifact(destination, artifact)) {
        return std::unexpected(Error::kUnexpectedIssue);
      }
      auto issue = std::get<LinearIssue>(std::move(artifact));
      auto [held, inserted] = found.try_emplace(issue.id, issue);
      if (!inserted && held->second != issue) return std::unexpected(Error::kUnexpectedIssue);
      if (found.size() == 2) return matches();
    }
    if (!connection.page_info.has_next_page) {
      return found.empty() ? Matches() : matches();
    }
    // A search that cannot go on is incomplete, and a single match found so far proves nothing.
    const std::optional<std::string>& cursor = connection.page_info.end_cursor;
    if (!cursor || !plain_text_within(*cursor, kMaxCursorBytes) ||
        !cursors_used.insert(*cursor).second || page == kMaxFindPages) {
      return Matches();
    }
    after = *cursor;
  }
}

std::expected<records::CompletedSpecPublicationReconciliation, Error>
LinearSpecPublisher::reconcile(records::SpecPublicationReconciliationTarget target) const {
  const LinearSpecAuthority authority = TRY(probe(target.destination));
  auto matches = TRY(search(target.destination, authority, target.marker));
  return records::CompletedSpecPublicationReconciliation{std::move(target), std::move(matches)};
}

}  // namespace tarnwick::spec_publication::linear
