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
// The tracker keeps the labelled issues it last listed and the comments it last read, so that it
// asks GitHub only what changed: each listing page is asked again with the entity tag of its
// last answer (an unchanged page is answered 304 Not Modified, which does not count against the
// rate limit), and an issue's comments are read again only when its updated_at or comment count
// moved. Own writes go into what is kept at once. Within one reading step (begin_step) the
// listing is asked once; listing_poll brings it up to date from another thread beforehand.
//
// Calls are synchronous; the store calls the tracker from one thread at a time, and only the
// poll may run beside it (both take the tracker's own lock).

#include <algorithm>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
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
  // Moves with every change to the issue and every new comment on it.
  std::optional<std::string> updated_at;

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
      : shared_(std::make_shared<Shared>(std::move(host), std::move(owner), std::move(repo),
                                         std::move(runner))) {}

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

  const std::string& host() const { return shared_->host; }
  const std::string& owner() const { return shared_->owner; }
  const std::string& repo() const { return shared_->repo; }
  const R& runner() const { return shared_->runner; }

  // The standard output of one successful `gh` run.
  [[nodiscard]] std::expected<std::string, GithubCallError> run(
      const gh::GhCommand& command) const {
    return shared_->run(command);
  }

  template <class T>
  [[nodiscard]] StoreResult<T> get_json(std::string_view path, std::string_view operation) const {
    return shared_->template read_json<T>(gh::GhCommand::api_get(host(), path), operation);
  }

  [[nodiscard]] StoreResult<GithubIssue> send_json(
      const std::expected<gh::GhCommand, gh::GhError>& command, std::string_view operation) const {
    if (!command) return std::unexpected(github::call_failed(operation));
    return shared_->template read_json<GithubIssue>(*command, operation);
  }

  // The listing kept from the last read, when it is this step's; otherwise each page is asked
  // again with the entity tag of its last answer, and only changed pages are read anew.
  [[nodiscard]] StoreResult<std::vector<RemoteIssue<IssueId>>> issues() {
    std::lock_guard lock(shared_->mutex);
    if (!(shared_->in_step && shared_->step_fresh)) {
      TRY(shared_->revalidate_listing());
      shared_->step_fresh = shared_->in_step;
    }
    return shared_->listed();
  }

  // The comments kept for the issue while its listed updated_at and comment count stay the same;
  // otherwise every page, read anew.
  [[nodiscard]] StoreResult<std::vector<GithubComment>> comments(const IssueId& number) {
    std::lock_guard lock(shared_->mutex);
    return shared_->comments_of(number);
  }

  [[nodiscard]] StoreResult<void> create_issue(std::string_view title, std::string_view body) {
    TRY(ensure_label());
    GithubIssue created =
        TRY(send_json(github::create_issue_command(host(), shared_->repository_path, title, body),
                      "create Grilling issue"));
    std::lock_guard lock(shared_->mutex);
    shared_->kept_created(std::move(created));
    return {};
  }

  [[nodiscard]] StoreResult<void> update_issue(const IssueId& number, std::string_view title,
                                               std::string_view body) {
    GithubIssue updated = TRY(send_json(
        github::update_issue_command(host(), shared_->repository_path, number, title, body),
        "update Grilling issue"));
    std::lock_guard lock(shared_->mutex);
    shared_->kept_updated(std::move(updated));
    return {};
  }

  [[nodiscard]] StoreResult<GithubComment> create_comment(const IssueId& number,
                                                          std::string_view body) {
    constexpr std::string_view kOperation = "post Answer comment";
    auto command = github::create_comment_command(host(), shared_->repository_path, number, body);
    if (!command) return std::unexpected(github::call_failed(kOperation));
    auto output = run(*command);
    if (!output) return std::unexpected(github::call_failed(kOperation));
    auto comment = base::json::read_text<GithubComment>(*output);
    if (!comment) return std::unexpected(github::call_failed(kOperation));
    std::lock_guard lock(shared_->mutex);
    shared_->kept_commented(number, *comment);
    return std::move(*comment);
  }

  [[nodiscard]] StoreResult<void> delete_issue(const IssueId& number) {
    auto output = run(gh::GhCommand::api_delete(host(), shared_->repository_path + "/issues/" +
                                                            std::to_string(number) + "/labels/" +
                                                            std::string(kGithubGrillingLabel)));
    if (!output) return std::unexpected(github::call_failed("detach Grilling issue"));
    std::lock_guard lock(shared_->mutex);
    shared_->kept_detached(number);
    return {};
  }

  // --- Reading steps (see GrillingStore::begin_step) -----------------------------------------

  // A poll since the last step makes the kept listing this step's.
  void begin_step() {
    std::lock_guard lock(shared_->mutex);
    shared_->in_step = true;
    shared_->step_fresh = shared_->polled;
    shared_->polled = false;
  }
  void end_step() {
    std::lock_guard lock(shared_->mutex);
    shared_->in_step = false;
    shared_->step_fresh = false;
  }
  // The next listing asks GitHub again, also within a step: for a read that must see what
  // others wrote since the step began.
  void forget_listing() {
    std::lock_guard lock(shared_->mutex);
    shared_->step_fresh = false;
  }
  // Revalidates the listing and reads the comments of every issue whose listing moved, holding
  // only the tracker's own lock. A failure is left for the next step's listing to ask again and
  // report.
  std::function<void()> listing_poll() {
    return [shared = shared_] {
      std::lock_guard lock(shared->mutex);
      if (!shared->revalidate_listing()) return;
      for (const auto& page : shared->pages) {
        for (const GithubIssue& record : page.records) {
          if (record.comments.value_or(0) == 0) continue;
          static_cast<void>(shared->comments_of(record.number));
        }
      }
      shared->polled = true;
    };
  }

 private:
  // One page of the listing as GitHub last answered it, with own writes applied since.
  struct Page {
    std::optional<std::string> entity_tag;
    std::vector<GithubIssue> records;
  };
  // An issue's comments as read when its listing showed this updated_at and comment count.
  struct KeptComments {
    std::string updated_at;
    std::uint64_t count = 0;
    std::vector<GithubComment> comments;
  };

  // Everything a poll on another thread shares with the tracker; `mutex` guards the kept part.
  struct Shared {
    Shared(std::string host_in, std::string owner_in, std::string repo_in, R runner_in)
        : host(std::move(host_in)),
          owner(std::move(owner_in)),
          repo(std::move(repo_in)),
          runner(std::move(runner_in)),
          repository_path("/repos/" + github::path_segment(owner) + "/" +
                          github::path_segment(repo)) {}

    const std::string host;
    const std::string owner;
    const std::string repo;
    const R runner;
    const std::string repository_path;

    std::mutex mutex;
    std::vector<Page> pages;
    std::map<std::uint64_t, KeptComments> kept_comments;
    bool in_step = false;
    // The kept listing is up to date for the current step.
    bool step_fresh = false;
    // A poll brought the listing up to date since the last step began.
    bool polled = false;

    std::expected<std::string, GithubCallError> run(const gh::GhCommand& command) const {
      auto output = runner.run(command);
      if (!output) return std::unexpected(GithubCallError::kCallFailed);
      if (output->success) return std::move(output->stdout);
      if (output->stderr.find("HTTP 404") != std::string::npos) {
        return std::unexpected(GithubCallError::kNotFound);
      }
      return std::unexpected(GithubCallError::kCallFailed);
    }

    template <class T>
    StoreResult<T> read_json(const gh::GhCommand& command, std::string_view operation) const {
      auto output = run(command);
      if (!output) return std::unexpected(github::call_failed(operation));
      auto read = base::json::read_text<T>(*output);
      if (!read) return std::unexpected(github::call_failed(operation));
      return std::move(*read);
    }

    std::string page_path(std::uint32_t page) const {
      return repository_path + "/issues?labels=" + std::string(kGithubGrillingLabel) +
             "&state=all&per_page=100&page=" + std::to_string(page);
    }

    // Each page with the entity tag of its last answer: an unchanged page is answered 304 Not
    // Modified, which GitHub does not count against the rate limit.
    StoreResult<void> revalidate_listing() {
      constexpr std::string_view kOperation = "list Grilling issues";
      std::vector<Page> read;
      for (std::uint32_t page = 1;; ++page) {
        const Page* kept = page <= pages.size() ? &pages[page - 1] : nullptr;
        std::optional<std::string_view> tag;
        if (kept != nullptr && kept->entity_tag) tag = *kept->entity_tag;
        auto command = gh::GhCommand::api_get_revalidated(host, page_path(page), tag);
        if (!command) return std::unexpected(github::call_failed(kOperation));
        auto output = runner.run(*command);
        if (!output) return std::unexpected(github::call_failed(kOperation));
        auto answer = gh::read_included_answer(*output);
        if (!answer) return std::unexpected(github::call_failed(kOperation));
        Page next;
        if (answer->not_modified()) {
          if (kept == nullptr) return std::unexpected(github::call_failed(kOperation));
          next = *kept;
        } else {
          auto records = base::json::read_text<std::vector<GithubIssue>>(answer->body);
          if (!records) return std::unexpected(github::call_failed(kOperation));
          next = Page{std::move(answer->entity_tag), std::move(*records)};
        }
        const bool last = next.records.size() < kGithubPageSize;
        read.push_back(std::move(next));
        if (last) break;
      }
      pages = std::move(read);
      std::erase_if(kept_comments, [&](const auto& entry) { return find(entry.first) == nullptr; });
      return {};
    }

    std::vector<RemoteIssue<IssueId>> listed() const {
      std::vector<RemoteIssue<IssueId>> out;
      for (const Page& page : pages) {
        for (const GithubIssue& record : page.records) {
          if (record.pull_request && !record.pull_request->is_null()) continue;
          out.push_back(RemoteIssue<IssueId>{record.number, record.body, record.comments});
        }
      }
      return out;
    }

    GithubIssue* find(std::uint64_t number) {
      for (Page& page : pages) {
        for (GithubIssue& record : page.records) {
          if (record.number == number) return &record;
        }
      }
      return nullptr;
    }

    // Whether the kept comments were read when the listing showed the issue as it shows it now.
    static bool current(const KeptComments& kept, const GithubIssue& record) {
      return record.updated_at && kept.updated_at == *record.updated_at &&
             kept.count == record.comments.value_or(0);
    }

    StoreResult<std::vector<GithubComment>> comments_of(std::uint64_t number) {
      const GithubIssue* record = find(number);
      if (record != nullptr) {
        auto kept = kept_comments.find(number);
        if (kept != kept_comments.end() && current(kept->second, *record)) {
          return kept->second.comments;
        }
      }
      std::vector<GithubComment> out = TRY(read_comments(number));
      if (record != nullptr && record->updated_at) {
        kept_comments[number] =
            KeptComments{*record->updated_at, record->comments.value_or(0), out};
      } else {
        kept_comments.erase(number);
      }
      return out;
    }

    StoreResult<std::vector<GithubComment>> read_comments(std::uint64_t number) const {
      std::vector<GithubComment> out;
      for (std::uint32_t page = 1;; ++page) {
        gh::GhCommand command = gh::GhCommand::api_get(
            host, repository_path + "/issues/" + std::to_string(number) + "/comments?per_page=" +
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

    // Own writes go into the kept listing at once, so no read shows this host less than it wrote.
    // GitHub's own answer is kept: the next revalidation finds the page changed and reads it.
    void kept_created(GithubIssue created) {
      if (pages.empty()) pages.push_back(Page{});
      // GitHub lists the newest issue first.
      pages.front().records.insert(pages.front().records.begin(), std::move(created));
    }

    void kept_updated(GithubIssue updated) {
      GithubIssue* record = find(updated.number);
      if (record == nullptr) return;
      auto kept = kept_comments.find(updated.number);
      // The comments read for the issue before the write are still all it has when GitHub
      // counts as many; the issue's updated_at moved only by this write.
      if (kept != kept_comments.end() && current(kept->second, *record) && updated.updated_at &&
          updated.comments.value_or(0) == kept->second.count) {
        kept->second.updated_at = *updated.updated_at;
      }
      updated.pull_request = record->pull_request;
      *record = std::move(updated);
    }

    void kept_commented(std::uint64_t number, const GithubComment& comment) {
      GithubIssue* record = find(number);
      if (record == nullptr) return;
      auto kept = kept_comments.find(number);
      const bool was_current = kept != kept_comments.end() && current(kept->second, *record);
      record->comments = record->comments.value_or(0) + 1;
      if (!was_current) return;
      kept->second.count = *record->comments;
      kept->second.comments.push_back(comment);
      std::ranges::stable_sort(kept->second.comments, {}, &GithubComment::id);
    }

    void kept_detached(std::uint64_t number) {
      for (Page& page : pages) {
        std::erase_if(page.records, [&](const GithubIssue& r) { return r.number == number; });
      }
      kept_comments.erase(number);
    }
  };

  StoreResult<void> ensure_label() {
    const std::string label_path =
        shared_->repository_path + "/labels/" + std::string(kGithubGrillingLabel);
    auto check = run(gh::GhCommand::api_get(host(), label_path));
    if (check) return {};
    if (check.error() != GithubCallError::kNotFound) {
      return std::unexpected(github::call_failed("check Grilling label"));
    }
    auto command = github::create_label_command(host(), shared_->repository_path);
    if (!command) return std::unexpected(github::call_failed("create Grilling label"));
    if (run(*command)) return {};
    // Someone else may have created it meanwhile.
    if (run(gh::GhCommand::api_get(host(), label_path))) return {};
    return std::unexpected(github::call_failed("create Grilling label"));
  }

  std::shared_ptr<Shared> shared_;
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
