#include "spec_publication/linear/graphql.h"

#include "base/unicode.h"

namespace tarnwick::spec_publication::linear {

namespace json = base::json;

namespace {

// {"query":<document>,"variables":{ ... }}, the caller writing the variables' members.
template <class Variables>
std::expected<std::string, LinearSpecPublisherError> request_body(std::string_view document,
                                                                  Variables&& variables) {
  auto body = net::linear_graphql::request_body(document, std::forward<Variables>(variables));
  if (!body) return std::unexpected(LinearSpecPublisherError::kInternalFailure);
  return std::move(*body);
}

}  // namespace

std::expected<std::string, LinearSpecPublisherError> authority_request_body(
    std::string_view team_id) {
  return request_body(kAuthorityDocument, [&](json::Writer& writer) {
    writer.key("teamId");
    writer.string(team_id);
  });
}

std::expected<std::string, LinearSpecPublisherError> create_issue_request_body(
    std::string_view team_id, std::string_view title, std::string_view description) {
  return request_body(kCreateIssueDocument, [&](json::Writer& writer) {
    writer.key("input");
    writer.begin_object();
    writer.key("description");
    writer.string(description);
    writer.key("teamId");
    writer.string(team_id);
    writer.key("title");
    writer.string(title);
    writer.end_object();
  });
}

std::expected<std::string, LinearSpecPublisherError> find_issues_request_body(
    std::string_view team_id, std::string_view marker, const std::optional<std::string>& after) {
  return request_body(kFindIssuesDocument, [&](json::Writer& writer) {
    writer.key("after");
    if (after) {
      writer.string(*after);
    } else {
      writer.null();
    }
    writer.key("first");
    writer.unsigned_integer(kFindPageSize);
    writer.key("marker");
    writer.string(marker);
    writer.key("teamId");
    writer.string(team_id);
  });
}

json::RecordTable<LinearActor> json_table(json::Tag<LinearActor>) {
  using R = LinearActor;
  return json::record<R>("LinearActor", json::field("id", &R::id),
                         json::field("displayName", &R::display_name))
      .strict()
      .without_array_form();
}

json::RecordTable<LinearTeam> json_table(json::Tag<LinearTeam>) {
  return json::record<LinearTeam>("LinearTeam", json::field("id", &LinearTeam::id))
      .strict()
      .without_array_form();
}

json::RecordTable<AuthorityData> json_table(json::Tag<AuthorityData>) {
  using R = AuthorityData;
  return json::record<R>("AuthorityData", json::field("viewer", &R::viewer),
                         json::field("team", &R::team))
      .strict()
      .without_array_form();
}

json::RecordTable<CreatedIssueTeam> json_table(json::Tag<CreatedIssueTeam>) {
  return json::record<CreatedIssueTeam>("CreatedIssueTeam",
                                        json::field("id", &CreatedIssueTeam::id))
      .strict()
      .without_array_form();
}

json::RecordTable<CreatedIssue> json_table(json::Tag<CreatedIssue>) {
  using R = CreatedIssue;
  return json::record<R>("CreatedIssue", json::field("id", &R::id),
                         json::field("identifier", &R::identifier), json::field("url", &R::url),
                         json::field("title", &R::title),
                         json::field("description", &R::description), json::field("team", &R::team))
      .strict()
      .without_array_form();
}

json::RecordTable<CreateIssuePayload> json_table(json::Tag<CreateIssuePayload>) {
  using R = CreateIssuePayload;
  return json::record<R>("CreateIssuePayload", json::field("success", &R::success),
                         json::field("issue", &R::issue))
      .strict()
      .without_array_form();
}

json::RecordTable<CreateIssueData> json_table(json::Tag<CreateIssueData>) {
  return json::record<CreateIssueData>("CreateIssueData",
                                       json::field("issueCreate", &CreateIssueData::issue_create))
      .strict()
      .without_array_form();
}

json::RecordTable<ReconciledLinearIssue> json_table(json::Tag<ReconciledLinearIssue>) {
  using R = ReconciledLinearIssue;
  return json::record<R>("ReconciledLinearIssue", json::field("id", &R::id),
                         json::field("identifier", &R::identifier), json::field("url", &R::url),
                         json::field("description", &R::description), json::field("team", &R::team))
      .strict()
      .without_array_form();
}

json::RecordTable<LinearPageInfo> json_table(json::Tag<LinearPageInfo>) {
  using R = LinearPageInfo;
  return json::record<R>("LinearPageInfo", json::field("hasNextPage", &R::has_next_page),
                         json::field("endCursor", &R::end_cursor))
      .strict()
      .without_array_form();
}

json::RecordTable<LinearIssueConnection> json_table(json::Tag<LinearIssueConnection>) {
  using R = LinearIssueConnection;
  return json::record<R>("LinearIssueConnection", json::field("nodes", &R::nodes),
                         json::field("pageInfo", &R::page_info))
      .strict()
      .without_array_form();
}

json::RecordTable<FindIssuesTeam> json_table(json::Tag<FindIssuesTeam>) {
  using R = FindIssuesTeam;
  return json::record<R>("FindIssuesTeam", json::field("id", &R::id),
                         json::field("issues", &R::issues))
      .strict()
      .without_array_form();
}

json::RecordTable<FindIssuesData> json_table(json::Tag<FindIssuesData>) {
  return json::record<FindIssuesData>("FindIssuesData", json::field("team", &FindIssuesData::team))
      .strict()
      .without_array_form();
}

bool plain_text_within(std::string_view text, std::size_t max_bytes) {
  if (text.empty() || text.size() > max_bytes) return false;
  if (!base::is_valid_utf8(text)) return false;
  if (base::trim_white_space(text) != text) return false;
  std::size_t pos = 0;
  while (pos < text.size()) {
    auto c = base::decode_next(text, pos);
    if (!c || base::is_control(*c)) return false;
  }
  return true;
}

std::string actor_display_name(const LinearActor& viewer) {
  if (viewer.display_name && plain_text_within(*viewer.display_name, kMaxDisplayNameBytes)) {
    return *viewer.display_name;
  }
  return viewer.id;
}

std::size_t count_occurrences(std::string_view text, std::string_view needle, std::size_t stop) {
  if (needle.empty()) return 0;
  std::size_t count = 0;
  for (std::size_t at = text.find(needle); at != std::string_view::npos && count < stop;
       at = text.find(needle, at + 1)) {
    ++count;
  }
  return count;
}

}  // namespace tarnwick::spec_publication::linear
