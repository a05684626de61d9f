/*
 * Holds the out-of-line parts of the GitHub tracker. It maps GitHub's REST answers onto the record
 * structs and turns an auth base URL into the host `gh` is asked about. It compares logins and
 * percent-encodes path segments, and it sorts failed `gh` runs into store errors flagged transient
 * or timed out. It also builds the JSON bodies of issue, comment and label writes. Last, it
 * instantiates the tracker, store and connect function over the system runner once, matching the
 * header's extern declarations.
 */
#include "store/github_tracker.h"

#include <algorithm>
#include <nlohmann/json.hpp>

#include "base/unicode.h"
#include "net/url.h"

namespace tarnwick::store {

namespace json = base::json;

// Each field pairs a key of GitHub's JSON with the member it fills; the first argument names the
// record.
json::RecordTable<GithubActor> json_table(json::Tag<GithubActor>) {
  using R = GithubActor;
  return json::record<R>("GithubActor", json::field("login", &R::login),
                         json::field("name", &R::name), json::field("avatar_url", &R::avatar_url));
}

json::RecordTable<GithubLabel> json_table(json::Tag<GithubLabel>) {
  using R = GithubLabel;
  return json::record<R>("GithubLabel", json::field("name", &R::name));
}

json::RecordTable<GithubIssue> json_table(json::Tag<GithubIssue>) {
  using R = GithubIssue;
  return json::record<R>(
      "GithubIssue", json::field("number", &R::number), json::field("title", &R::title),
      json::field("body", &R::body), json::field("pull_request", &R::pull_request),
      json::field("comments", &R::comments), json::field("updated_at", &R::updated_at),
      json::field("labels", &R::labels));
}

json::RecordTable<GithubComment> json_table(json::Tag<GithubComment>) {
  using R = GithubComment;
  return json::record<R>("GithubComment", json::field("id", &R::id), json::field("body", &R::body),
                         json::field("user", &R::user),
                         json::field("author_association", &R::author_association));
}

namespace github {

namespace {

StoreError github_error(std::string message) { return StoreError::persistence(std::move(message)); }

nlohmann::ordered_json text(std::string_view value) {
  return nlohmann::ordered_json(std::string(value));
}

// Whether the authority of a URL of any scheme names a user.
bool has_user_info(std::string_view url) {
  const std::size_t scheme_end = url.find("://");
  if (scheme_end == std::string_view::npos) return false;
  const std::string_view rest = url.substr(scheme_end + 3);
  return rest.substr(0, rest.find_first_of("/?#")).find('@') != std::string_view::npos;
}

}  // namespace

StoreResult<std::string> cli_host(std::string auth_base) {
  while (!auth_base.empty() && auth_base.back() == '/') auth_base.pop_back();
  auto url = net::parse_http_url(auth_base);
  if (!url) {
    // A URL of another scheme is still a URL; only its scheme is wrong.
    if (url.error() == net::UrlError::kNotHttp) {
      // Credentials are reported before the scheme here as below, so a URL with both faults always
      // names the credentials.
      if (has_user_info(auth_base)) {
        return std::unexpected(
            github_error("GitHub auth URL must not include a username or password"));
      }
      return std::unexpected(github_error("GitHub auth URL requires HTTPS"));
    }
    // Any parse failure other than a non-HTTP scheme.
    return std::unexpected(github_error("GitHub auth URL is invalid"));
  }
  if (url->has_credentials()) {
    return std::unexpected(github_error("GitHub auth URL must not include a username or password"));
  }
  if (url->scheme != "https")
    return std::unexpected(github_error("GitHub auth URL requires HTTPS"));
  if (base::is_blank(url->host))
    return std::unexpected(github_error("GitHub auth URL has no host"));
  return ascii_lower(url->host);
}

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

bool same_login(std::string_view a, std::string_view b) {
  // Lowering keeps the length, so unequal sizes can never match and are rejected without copying.
  return a.size() == b.size() && ascii_lower(a) == ascii_lower(b);
}

std::string path_segment(std::string_view text) {
  // A reserved byte becomes '%' and the upper-case hex of its high and low nibble: '/' (0x2F)
  // gives "%2F" and a space "%20"; each byte of a multi-byte UTF-8 character is escaped on its
  // own.
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    const bool unreserved = (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') ||
                            (byte >= '0' && byte <= '9') || c == '-' || c == '.' || c == '_' ||
                            c == '~';
    if (unreserved) {
      out += c;
    } else {
      out += '%';
      out += kHex[byte >> 4];
      out += kHex[byte & 0x0F];
    }
  }
  return out;
}

bool valid_repository_part(std::string_view text) {
  // Any other non-blank name passes; its bytes are made harmless by path_segment.
  return !base::is_blank(text) && text != "." && text != "..";
}

namespace {

// The status `gh` names on standard error for the answer it got ("gh: Not Found (HTTP 404)",
// "gh: HTTP 502"); none when it names none.
std::optional<int> named_status(std::string_view text) {
  constexpr std::string_view kHttp = "HTTP ";
  std::optional<int> status;
  // Every "HTTP " is tried and the last one followed by exactly three digits wins: "HTTP 4040" and
  // "HTTP 50" are skipped, and the length check keeps rest[0..2] in range.
  for (std::size_t at = text.find(kHttp); at != std::string_view::npos;
       at = text.find(kHttp, at + 1)) {
    const std::string_view rest = text.substr(at + kHttp.size());
    const auto digits = std::ranges::find_if_not(rest, [](char c) { return c >= '0' && c <= '9'; });
    if (digits - rest.begin() != 3) continue;
    status = (rest[0] - '0') * 100 + (rest[1] - '0') * 10 + (rest[2] - '0');
  }
  return status;
}

}  // namespace

bool transient(const std::expected<gh::GhOutput, gh::GhError>& ran) {
  // A run with no output counts only when the runner reports kUnsuccessful, which timed_out treats
  // as the time limit, so every timed-out run is also transient.
  if (!ran) return ran.error() == gh::GhError::kUnsuccessful;
  // A completed run is transient only when it failed with exit code 1: "HTTP 502" gives true,
  // "HTTP 404" false, and no named status true.
  if (ran->success || ran->exit_code != 1) return false;
  const std::optional<int> status = named_status(ran->stderr);
  return !status || *status >= 500;
}

bool timed_out(const std::expected<gh::GhOutput, gh::GhError>& ran) {
  return !ran && ran.error() == gh::GhError::kUnsuccessful;
}

StoreError call_failed(std::string_view operation, bool transient, bool timed_out) {
  // The message comes from the shared remote-tracker wording; only the two flags are set here.
  StoreError error = remote_tracker::persistence_failure(kGithubDisplayName, operation);
  error.transient = transient;
  error.timed_out = timed_out;
  return error;
}

StoreError call_failed(std::string_view operation,
                       const std::expected<gh::GhOutput, gh::GhError>& ran) {
  return call_failed(operation, transient(ran), timed_out(ran));
}

StoreError call_failed(std::string_view operation, GithubCallError error) {
  // kTimedOut sets both flags; kNotFound, kTooLarge and kCallFailed set neither.
  return call_failed(operation,
                     error == GithubCallError::kTransient || error == GithubCallError::kTimedOut,
                     error == GithubCallError::kTimedOut);
}

std::expected<gh::GhCommand, gh::GhError> create_issue_command(std::string_view host,
                                                               std::string_view repository_path,
                                                               std::string_view title,
                                                               std::string_view body) {
  // ordered_json keeps insertion order, so the body is written with its keys as inserted: body,
  // labels, title.
  nlohmann::ordered_json request = nlohmann::ordered_json::object();
  request["body"] = text(body);
  // The issue is labelled as it is created, so the labelled listing finds it without a second
  // request.
  request["labels"] = nlohmann::ordered_json::array({text(kGithubGrillingLabel)});
  request["title"] = text(title);
  return gh::GhCommand::api_json(host, "POST", std::string(repository_path) + "/issues", request);
}

std::expected<gh::GhCommand, gh::GhError> update_issue_command(std::string_view host,
                                                               std::string_view repository_path,
                                                               std::uint64_t number,
                                                               std::string_view title,
                                                               std::string_view body) {
  // Only body and title are sent, so the issue's labels are left as they are.
  nlohmann::ordered_json request = nlohmann::ordered_json::object();
  request["body"] = text(body);
  request["title"] = text(title);
  auto command = gh::GhCommand::api_json(
      host, "PATCH", std::string(repository_path) + "/issues/" + std::to_string(number), request);
  // With its head, the answer carries the entity tag of the issue as written: the read before
  // this host's next write of it is then answered 304 while nobody else wrote it.
  if (command) command->args.emplace_back("--include");
  return command;
}

std::expected<gh::GhCommand, gh::GhError> create_comment_command(std::string_view host,
                                                                 std::string_view repository_path,
                                                                 std::uint64_t number,
                                                                 std::string_view body) {
  nlohmann::ordered_json request = nlohmann::ordered_json::object();
  request["body"] = text(body);
  return gh::GhCommand::api_json(
      host, "POST",
      std::string(repository_path) + "/issues/" + std::to_string(number) + "/comments", request);
}

std::expected<gh::GhCommand, gh::GhError> create_label_command(std::string_view host,
                                                               std::string_view repository_path) {
  nlohmann::ordered_json request = nlohmann::ordered_json::object();
  // Colour and description come from the header constants; creating the label is a separate POST
  // to the repository's labels.
  request["color"] = text(kGithubLabelColor);
  request["description"] = text(kGithubLabelDescription);
  request["name"] = text(kGithubGrillingLabel);
  return gh::GhCommand::api_json(host, "POST", std::string(repository_path) + "/labels", request);
}

config::StoreActorProfile github_actor(std::string gh_login, const GithubActor& user) {
  // A missing or blank name falls back to the login, so the display name is never blank when the
  // login is not; the avatar passes through unchanged.
  std::string display_name = user.name && !base::is_blank(*user.name) ? *user.name : gh_login;
  return config::StoreActorProfile::make(std::move(gh_login), std::move(display_name),
                                         user.avatar_url);
}

}  // namespace github

// These match the extern template declarations in the header, so the system-runner code is
// compiled only in this file.
template class GithubTracker<gh::SystemGhRunner>;
template class RemoteIssueTrackerStore<GithubTracker<gh::SystemGhRunner>>;
template StoreResult<std::unique_ptr<github::GithubStore<gh::SystemGhRunner>>>
    github::connect_with_runner<gh::SystemGhRunner>(std::string, std::string_view, std::string_view,
                                                    std::string, gh::SystemGhRunner);

}  // namespace tarnwick::store
