#pragma once

// The GitHub side of the remote Grilling store: GithubTracker, the IssueTracker of one GitHub
// repository, and github::connect_with_runner, which makes the GitHub store of a Store
// Connection. Every GitHub call is a REST call through the `gh` tool (gh/gh_runner.h)
// under the account `gh` is signed in with; the store holds no token. Grilling issues carry the
// repository label "quorvale-grilling": listing reads only labelled issues, creating an issue
// attaches the label (creating it in the repository when missing), and deleting a Grilling only
// removes the label, leaving the issue and its comments.
//
// In a public repository anyone may comment, so only comments of the repository's owner,
// members and collaborators (and the acting user's own) may carry Answers. GitHub logins are
// compared ignoring ASCII letter case, as GitHub itself does.
//
// Synchronous and stateless; one thread at a time, like every store.

#include <cstdint>
#include <expected>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/json_record.h"
#include "base/try.h"
#include "gh/gh_runner.h"
#include "store/issue_tracker.h"
#include "store/remote_store.h"
#include "store/tracker_encoding.h"

namespace tarnwick::store {

inline constexpr std::string_view kGithubDisplayName = "GitHub";
inline constexpr std::string_view kGithubGrillingLabel = "quorvale-grilling";
inline constexpr std::string_view kGithubLabelColor = "8250df";
inline constexpr std::string_view kGithubLabelDescription = "A Grilling stored by Tarnwick";
inline constexpr std::size_t kGithubPageSize = 100;
// Anyone may comment on a public repository, and a comment may hold 65,536 characters: as JSON
// up to six bytes each (a control character is written \u00XX), in a record whose other fields
// (author, links, reactions) stay far below 16 KiB. Comment pages are read ten comments at a
// time with an output cap that such a page cannot reach, so no comment can make a read fail.
inline constexpr std::size_t kGithubCommentPageSize = 10;
inline constexpr std::uint64_t kGithubCommentRecordBound = 65'536 * 6 + 16'384;
inline constexpr std::uint64_t kGithubCommentPageLimit =
    kGithubCommentPageSize * kGithubCommentRecordBound + 65'536;


struct GithubActor {
  std::string login;
  std::optional<std::string> name;
  std::optional<std::string> avatar_url;

  friend bool operator==(const GithubActor&, const GithubActor&) = default;
};

struct GithubIssue {
  std::uint64_t number = 0;
  std::string title;
  std::optional<std::string> body;
  // Present and not null: a pull request, which the issue listing also returns.
  std::optional<base::json::Value> pull_request;
  // The number of comments.
  std::optional<std::uint64_t> comments;

  friend bool operator==(const GithubIssue&, const GithubIssue&) = default;
};

struct GithubComment {
  std::uint64_t id = 0;
  std::string body;
  GithubActor user;
  // The author's relation to the repository: "OWNER", "MEMBER", "COLLABORATOR", "NONE", ...
  std::optional<std::string> author_association;

  friend bool operator==(const GithubComment&, const GithubComment&) = default;
};

base::json::RecordTable<GithubActor> json_table(base::json::Tag<GithubActor>);
base::json::RecordTable<GithubIssue> json_table(base::json::Tag<GithubIssue>);
base::json::RecordTable<GithubComment> json_table(base::json::Tag<GithubComment>);

enum class GithubCallError {
  // `gh` failed and its standard error holds "HTTP 404".
  kNotFound,
  kCallFailed,
};

namespace github {

// The host `gh` is asked about for a GitHub auth base URL (the site's web address): trailing
// slashes dropped, https only, no user name or password, host in lower case without port.
[[nodiscard]] StoreResult<std::string> cli_host(std::string auth_base);

// A to Z lowered, every other byte kept.
std::string ascii_lower(std::string_view text);

// Equal length and equal bytes after lowering A to Z.
bool same_login(std::string_view a, std::string_view b);

// Owner and repository go into request paths as one segment each: everything outside the URL's
// unreserved characters is percent-encoded, so a configured name cannot reach another path.
std::string path_segment(std::string_view text);

// "." and ".." would still be read as path steps, even encoded.
bool valid_repository_part(std::string_view text);

StoreError call_failed(std::string_view operation);

[[nodiscard]] std::expected<gh::GhCommand, gh::GhError> create_issue_command(
    std::string_view host, std::string_view repository_path, std::string_view title,
    std::string_view body);
[[nodiscard]] std::expected<gh::GhCommand, gh::GhError> update_issue_command(
    std::string_view host, std::string_view repository_path, std::uint64_t number,
    std::string_view title, std::string_view body);
[[nodiscard]] std::expected<gh::GhCommand, gh::GhError> create_comment_command(
    std::string_view host, std::string_view repository_path, std::uint64_t number,
    std::string_view body);
[[nodiscard]] std::expected<gh::GhCommand, gh::GhError> create_label_command(
    std::string_view host, std::string_view repository_path);

}  // namespace github

template <gh::GhRunner R>
class GithubTracker {
 public:
  using IssueId = std::uint64_t;
  using Comment = GithubComment;
  static constexpr std::string_view kDisplayName = kGithubDisplayName;

  // `host` as github::cli_host returns it; owner and repository as configured.
  GithubTracker(std::string host, std::string owner, std::string repo, R runner)
      : host_(std::move(host)),
        owner_(std::move(owner)),
        repo_(std::move(repo)),
        runner_(std::move(runner)),
        repository_path_("/repos/" + github::path_segment(owner_) + "/" +
                         github::path_segment(repo_)) {}

  static DeletionMode deletion_mode() { return deletion_mode::DetachFromTarnwick{}; }
  static std::string_view comment_body(const GithubComment& comment) { return comment.body; }
  static std::string_view comment_author_id(const GithubComment& comment) {
    return comment.user.login;
  }
  static std::optional<std::uint64_t> comment_order_hint(const GithubComment& comment) {
    return comment.id;
  }
  static bool same_user(std::string_view author_id, std::string_view actor_id) {
    return github::same_login(author_id, actor_id);
  }
  static bool may_answer(const GithubComment& comment, std::string_view actor_id) {
    if (same_user(comment.user.login, actor_id)) return true;
    if (!comment.author_association) return false;
    const std::string& association = *comment.author_association;
    return association == "OWNER" || association == "MEMBER" || association == "COLLABORATOR";
  }

  const std::string& host() const { return host_; }
  const std::string& owner() const { return owner_; }
  const std::string& repo() const { return repo_; }
  const R& runner() const { return runner_; }

  // The standard output of one successful `gh` run.
  [[nodiscard]] std::expected<std::string, GithubCallError> run(
      const gh::GhCommand& command) const {
    auto output = runner_.run(command);
    if (!output) return std::unexpected(GithubCallError::kCallFailed);
    if (output->success) return std::move(output->stdout);
    if (output->stderr.find("HTTP 404") != std::string::npos) {
      return std::unexpected(GithubCallError::kNotFound);
    }
    return std::unexpected(GithubCallError::kCallFailed);
  }

  template <class T>
  [[nodiscard]] StoreResult<T> get_json(std::string_view path, std::string_view operation) const {
    return read_json<T>(gh::GhCommand::api_get(host_, path), operation);
  }

  template <class T>
  [[nodiscard]] StoreResult<T> read_json(const gh::GhCommand& command,
                                         std::string_view operation) const {
    auto output = run(command);
    if (!output) return std::unexpected(github::call_failed(operation));
    auto read = base::json::read_text<T>(*output);
    if (!read) return std::unexpected(github::call_failed(operation));
    return std::move(*read);
  }

  [[nodiscard]] StoreResult<GithubIssue> send_json(
      const std::expected<gh::GhCommand, gh::GhError>& command, std::string_view operation) const {
    if (!command) return std::unexpected(github::call_failed(operation));
    auto output = run(*command);
    if (!output) return std::unexpected(github::call_failed(operation));
    auto read = base::json::read_text<GithubIssue>(*output);
    if (!read) return std::unexpected(github::call_failed(operation));
    return std::move(*read);
  }

  [[nodiscard]] StoreResult<std::vector<RemoteIssue<IssueId>>> issues() {
    std::vector<RemoteIssue<IssueId>> out;
    for (std::uint32_t page = 1;; ++page) {
      auto records = TRY(get_json<std::vector<GithubIssue>>(
          repository_path_ + "/issues?labels=" + std::string(kGithubGrillingLabel) +
              "&state=all&per_page=100&page=" + std::to_string(page),
          "list Grilling issues"));
      for (auto& record : records) {
        if (record.pull_request && !record.pull_request->is_null()) continue;
        out.push_back(RemoteIssue<IssueId>{record.number, std::move(record.body), record.comments});
      }
      if (records.size() < kGithubPageSize) return out;
    }
  }

  [[nodiscard]] StoreResult<std::vector<GithubComment>> comments(const IssueId& number) {
    std::vector<GithubComment> out;
    for (std::uint32_t page = 1;; ++page) {
      gh::GhCommand command = gh::GhCommand::api_get(
          host_, repository_path_ + "/issues/" + std::to_string(number) + "/comments?per_page=" +
                     std::to_string(kGithubCommentPageSize) + "&page=" + std::to_string(page));
      command.stdout_limit = kGithubCommentPageLimit;
      auto records = TRY(read_json<std::vector<GithubComment>>(command, "list Answer comments"));
      const std::size_t count = records.size();
      for (auto& record : records) out.push_back(std::move(record));
      if (count < kGithubCommentPageSize) break;
    }
    std::ranges::stable_sort(out, {}, &GithubComment::id);
    return out;
  }

  [[nodiscard]] StoreResult<void> create_issue(std::string_view title, std::string_view body) {
    TRY(ensure_label());
    TRY(send_json(github::create_issue_command(host_, repository_path_, title, body),
                  "create Grilling issue"));
    return {};
  }

  [[nodiscard]] StoreResult<void> update_issue(const IssueId& number, std::string_view title,
                                               std::string_view body) {
    TRY(send_json(github::update_issue_command(host_, repository_path_, number, title, body),
                  "update Grilling issue"));
    return {};
  }

  [[nodiscard]] StoreResult<GithubComment> create_comment(const IssueId& number,
                                                          std::string_view body) {
    constexpr std::string_view kOperation = "post Answer comment";
    auto command = github::create_comment_command(host_, repository_path_, number, body);
    if (!command) return std::unexpected(github::call_failed(kOperation));
    auto output = run(*command);
    if (!output) return std::unexpected(github::call_failed(kOperation));
    auto comment = base::json::read_text<GithubComment>(*output);
    if (!comment) return std::unexpected(github::call_failed(kOperation));
    return std::move(*comment);
  }

  [[nodiscard]] StoreResult<void> delete_issue(const IssueId& number) {
    auto output = run(gh::GhCommand::api_delete(host_, repository_path_ + "/issues/" +
                                                           std::to_string(number) + "/labels/" +
                                                           std::string(kGithubGrillingLabel)));
    if (!output) return std::unexpected(github::call_failed("detach Grilling issue"));
    return {};
  }

 private:
  std::string label_path() const {
    return repository_path_ + "/labels/" + std::string(kGithubGrillingLabel);
  }

  StoreResult<void> ensure_label() {
    auto check = run(gh::GhCommand::api_get(host_, label_path()));
    if (check) return {};
    if (check.error() != GithubCallError::kNotFound) {
      return std::unexpected(github::call_failed("check Grilling label"));
    }
    auto command = github::create_label_command(host_, repository_path_);
    if (!command) return std::unexpected(github::call_failed("create Grilling label"));
    if (run(*command)) return {};
    // Someone else may have created it meanwhile.
    if (run(gh::GhCommand::api_get(host_, label_path()))) return {};
    return std::unexpected(github::call_failed("create Grilling label"));
  }

  std::string host_;
  std::string owner_;
  std::string repo_;
  R runner_;
  std::string repository_path_;
};

namespace github {

template <gh::GhRunner R>
using GithubStore = RemoteIssueTrackerStore<GithubTracker<R>>;

// The actor for a signed-in `gh` login and the API's user record.
config::StoreActorProfile github_actor(std::string gh_login, const GithubActor& user);

// Connects the GitHub store of one Store Connection: the host of the auth base URL, the
// authority id of host, owner and repository (the latter two without letter case), `gh` signed
// in for that host, and the API's user the same account. The store acts as the `gh` login.
template <gh::GhRunner R>
[[nodiscard]] StoreResult<std::unique_ptr<GithubStore<R>>> connect_with_runner(
    std::string auth_base, std::string_view owner, std::string_view repo, std::string connection_id,
    R runner) {
  std::string host = TRY(cli_host(std::move(auth_base)));
  if (!valid_repository_part(owner) || !valid_repository_part(repo)) {
    return std::unexpected(
        remote_tracker::tracker_error(kGithubDisplayName, "owner or repository name is invalid"));
  }
  const std::string key = host + "\n" + ascii_lower(owner) + "\n" + ascii_lower(repo);
  std::string authority = authority_id(kGithubAuthorityKind, key);

  auto state = gh::gh_auth_status(runner, host);
  if (!state) {
    return std::unexpected(
        StoreError::persistence("GitHub CLI could not verify this Store Connection"));
  }
  if (state->kind != gh::GhAuthState::Kind::kSignedIn) {
    return std::unexpected(
        StoreError::persistence("GitHub CLI is not signed in for this Store Connection"));
  }
  GithubTracker<R> tracker(host, std::string(owner), std::string(repo), std::move(runner));
  GithubActor user =
      TRY(tracker.template get_json<GithubActor>("/user", "read authenticated user"));
  if (!same_login(user.login, state->login)) {
    return std::unexpected(
        StoreError::persistence("GitHub CLI returned inconsistent authenticated users"));
  }
  StoreConnection connection{std::move(connection_id), std::move(authority),
                             github_actor(std::move(state->login), user)};
  return std::make_unique<GithubStore<R>>(std::move(connection), std::move(tracker));
}

}  // namespace github

}  // namespace tarnwick::store
