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
// moved. Own writes go into what is kept at once, and drop the tag of the page they changed so
// that the next revalidation reads it whole. Within a reading step (begin_step) reads are
// answered from what is kept; listing_poll brings it up to date from another thread
// beforehand, and a step revalidates before it builds a change on it (catch_up).
//
// Calls are synchronous; the store calls the tracker from one thread at a time, and polls may run
// beside it. The tracker's own lock guards what is kept and is never held across a `gh` run.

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
// A comment page past that cap holds more than GitHub lets anyone write, and one that is not
// comments as GitHub describes them cannot be read whatever is asked: both are damaged, not
// unreachable, and cost only the Grilling of their issue.
inline constexpr std::string_view kGithubCommentsTooLarge =
    "GitHub Answer comments are too large to read";
inline constexpr std::string_view kGithubCommentsUnreadable =
    "GitHub Answer comments are not readable";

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
  // The answer was larger than the command's output cap.
  kTooLarge,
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
  static bool damaged(const StoreError& error) {
    return error.kind == StoreErrorKind::kPersistence &&
           (error.text == kGithubCommentsTooLarge || error.text == kGithubCommentsUnreadable);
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

  // Within a step, the listing kept (brought up to date by the polls); otherwise, and for a
  // forced read, each page is asked again with the entity tag of its last answer, and only
  // changed pages are read anew.
  [[nodiscard]] StoreResult<std::vector<RemoteIssue<IssueId>>> issues() {
    bool ask = false;
    {
      std::lock_guard lock(shared_->mutex);
      ask = shared_->step.read_asks(shared_->listed);
    }
    if (ask) {
      // The comments of the issues read are asked for as they are read (comments_of).
      TRY(shared_->sync(false));
      std::lock_guard lock(shared_->mutex);
      shared_->step.asked();
    }
    std::lock_guard lock(shared_->mutex);
    return shared_->listed_issues();
  }

  // The comments kept for the issue while its listed updated_at and comment count stay the same;
  // otherwise every page, read anew. Within a step that has not asked GitHub itself, the kept
  // ones whatever the listing says: the polls keep them up to date, and a failure to read them
  // there is told by read_failure.
  [[nodiscard]] StoreResult<std::vector<GithubComment>> comments(const IssueId& number) {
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

  void begin_step() {
    std::lock_guard lock(shared_->mutex);
    shared_->step.begin();
  }
  void end_step() {
    std::lock_guard lock(shared_->mutex);
    shared_->step.end();
  }
  // Within a step, once: revalidates the listing, so that a change builds on the repository as
  // it is now (conditional requests that find nothing new do not count against the rate limit);
  // the comments of the Grilling changed are then read as its listing says they moved. Its
  // failure is returned: nothing may be written on what may be stale.
  [[nodiscard]] StoreResult<void> catch_up() {
    {
      std::lock_guard lock(shared_->mutex);
      if (!shared_->step.change_asks()) return {};
    }
    TRY(shared_->sync(false));
    std::lock_guard lock(shared_->mutex);
    shared_->step.asked();
    return {};
  }
  // The next listing asks GitHub again, also within a step: for a read that must see what
  // others wrote since the step began. Own writes dropped the tag of their pages, so those are
  // read whole.
  void forget_listing() {
    std::lock_guard lock(shared_->mutex);
    shared_->step.force();
  }
  // Revalidates the listing and reads the comments of every issue whose listing moved, without
  // the runtime lock and without holding the tracker's own across a request. Every poll asks:
  // a page that did not change costs nothing against the rate limit. A failure is kept for
  // read_failure.
  std::function<void()> listing_poll(bool /*asked*/) {
    return [shared = shared_] { static_cast<void>(shared->sync(true)); };
  }
  std::optional<StoreError> read_failure() const {
    std::lock_guard lock(shared_->mutex);
    return shared_->health.failure();
  }

 private:
  // One page of the listing as GitHub answered it. Pages are shared and never changed: an own
  // write replaces its page with a changed copy without a tag, so the next revalidation reads
  // that page whole and no tag ever stands for content GitHub did not send with it.
  struct Page {
    std::optional<std::string> entity_tag;
    std::vector<GithubIssue> records;
  };
  using SharedPage = std::shared_ptr<const Page>;
  // An issue's comments as read when its listing showed this updated_at and comment count.
  struct KeptComments {
    std::string updated_at;
    std::uint64_t count = 0;
    std::vector<GithubComment> comments;
    // When they were set: a read begun before an own comment was kept does not replace them.
    std::uint64_t stamp = 0;
    // The comments could not be read for what they hold: not asked again until they change.
    std::optional<StoreError> damage;
  };

  // Everything a poll on another thread shares with the tracker; `mutex` guards the kept part
  // and is never held across a `gh` run.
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
    std::vector<SharedPage> pages;
    // A whole listing was read; until then every read asks for one.
    bool listed = false;
    std::map<std::uint64_t, KeptComments> kept_comments;
    // Counts reads begun and own writes kept, to order them.
    std::uint64_t clock = 0;
    // When the read whose listing is kept began, and when the last own write was kept: a read
    // begun before either brings nothing newer than what is kept.
    std::uint64_t listing_stamp = 0;
    std::uint64_t written = 0;
    remote_tracker::StepReads step;
    remote_tracker::ReadHealth health;

    std::expected<std::string, GithubCallError> run(const gh::GhCommand& command) const {
      auto output = runner.run(command);
      if (!output && output.error() == gh::GhError::kInvalidData) {
        return std::unexpected(GithubCallError::kTooLarge);
      }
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
    // Modified, which GitHub does not count against the rate limit. Runs without the lock.
    StoreResult<std::vector<SharedPage>> revalidate(const std::vector<SharedPage>& base) const {
      constexpr std::string_view kOperation = "list Grilling issues";
      std::vector<SharedPage> read;
      for (std::uint32_t page = 1;; ++page) {
        const SharedPage kept = page <= base.size() ? base[page - 1] : nullptr;
        std::optional<std::string_view> tag;
        if (kept && kept->entity_tag) tag = *kept->entity_tag;
        auto command = gh::GhCommand::api_get_revalidated(host, page_path(page), tag);
        if (!command) return std::unexpected(github::call_failed(kOperation));
        auto output = runner.run(*command);
        if (!output) return std::unexpected(github::call_failed(kOperation));
        auto answer = gh::read_included_answer(*output);
        if (!answer) return std::unexpected(github::call_failed(kOperation));
        SharedPage next;
        if (answer->not_modified()) {
          if (!kept || !tag) return std::unexpected(github::call_failed(kOperation));
          next = kept;
        } else {
          auto records = base::json::read_text<std::vector<GithubIssue>>(answer->body);
          if (!records) return std::unexpected(github::call_failed(kOperation));
          next = std::make_shared<const Page>(
              Page{std::move(answer->entity_tag), std::move(*records)});
        }
        const bool last = next->records.size() < kGithubPageSize;
        read.push_back(std::move(next));
        if (last) break;
      }
      return read;
    }

    // Brings what is kept up to date: the listing, and with `with_comments` the comments of
    // every listed issue whose kept ones are not current. The lock is held only to take and to
    // keep; what an older read brings never replaces what a newer one or an own write kept.
    // The outcome is kept for read_failure.
    StoreResult<void> sync(bool with_comments) {
      auto outcome = sync_unrecorded(with_comments);
      std::lock_guard lock(mutex);
      health.record(std::string(kGithubDisplayName) + " store " + owner + "/" + repo, outcome);
      return outcome;
    }

    StoreResult<void> sync_unrecorded(bool with_comments) {
      std::uint64_t stamp = 0;
      std::vector<SharedPage> base;
      {
        std::lock_guard lock(mutex);
        stamp = ++clock;
        base = pages;
      }
      auto read = revalidate(base);
      if (!read) return std::unexpected(std::move(read).error());
      struct Wanted {
        std::uint64_t number;
        std::string updated_at;
        std::uint64_t count;
      };
      std::vector<Wanted> wanted;
      {
        std::lock_guard lock(mutex);
        if (stamp > listing_stamp && written < stamp) {
          pages = std::move(*read);
          listing_stamp = stamp;
          listed = true;
          std::erase_if(kept_comments,
                        [&](const auto& entry) { return find(entry.first) == nullptr; });
        }
        if (!with_comments) return {};
        for (const SharedPage& page : pages) {
          for (const GithubIssue& record : page->records) {
            if (!record.updated_at) continue;
            auto kept = kept_comments.find(record.number);
            if (kept != kept_comments.end() && current(kept->second, record)) continue;
            // An issue without comments is read without asking: should its first comment then
            // fail to be read, the Grilling shows as it was.
            if (record.comments.value_or(0) == 0) {
              keep_comments(record.number, KeptComments{*record.updated_at, 0, {}, stamp});
              continue;
            }
            wanted.push_back({record.number, *record.updated_at, record.comments.value_or(0)});
          }
        }
      }
      // Every changed issue is asked, so that one that fails costs no other its comments.
      StoreResult<void> outcome;
      for (const Wanted& issue : wanted) {
        std::uint64_t asked_at = 0;
        {
          std::lock_guard lock(mutex);
          asked_at = ++clock;
        }
        auto comments = read_comments(issue.number);
        if (!comments && !damaged(comments.error())) {
          if (outcome) outcome = std::unexpected(std::move(comments).error());
          continue;
        }
        KeptComments read{issue.updated_at, issue.count, {}, asked_at, std::nullopt};
        if (comments) {
          read.comments = std::move(*comments);
        } else {
          read.damage = std::move(comments).error();
        }
        std::lock_guard lock(mutex);
        keep_comments(issue.number, std::move(read));
      }
      return outcome;
    }

    void keep_comments(std::uint64_t number, KeptComments read) {
      auto kept = kept_comments.find(number);
      if (kept != kept_comments.end() && kept->second.stamp > read.stamp) return;
      if (find(number) == nullptr) return;
      kept_comments[number] = std::move(read);
    }

    std::vector<RemoteIssue<IssueId>> listed_issues() const {
      std::vector<RemoteIssue<IssueId>> out;
      for (const SharedPage& page : pages) {
        for (const GithubIssue& record : page->records) {
          if (record.pull_request && !record.pull_request->is_null()) continue;
          out.push_back(RemoteIssue<IssueId>{record.number, record.body, record.comments});
        }
      }
      return out;
    }

    const GithubIssue* find(std::uint64_t number) const {
      for (const SharedPage& page : pages) {
        for (const GithubIssue& record : page->records) {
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
      std::uint64_t asked_at = 0;
      std::optional<GithubIssue> record;
      {
        std::lock_guard lock(mutex);
        const GithubIssue* listed_record = find(number);
        auto kept = kept_comments.find(number);
        if (kept != kept_comments.end() &&
            (step.kept_answers() ||
             (listed_record != nullptr && current(kept->second, *listed_record)))) {
          if (kept->second.damage) return std::unexpected(*kept->second.damage);
          return kept->second.comments;
        }
        if (listed_record != nullptr) record = *listed_record;
        asked_at = ++clock;
      }
      auto read = read_comments(number);
      if (!read && !damaged(read.error())) return std::unexpected(std::move(read).error());
      std::lock_guard lock(mutex);
      if (record && record->updated_at) {
        KeptComments kept{
            *record->updated_at, record->comments.value_or(0), {}, asked_at, std::nullopt};
        if (read) {
          kept.comments = *read;
        } else {
          kept.damage = read.error();
        }
        keep_comments(number, std::move(kept));
      }
      return read;
    }

    StoreResult<std::vector<GithubComment>> read_comments(std::uint64_t number) const {
      std::vector<GithubComment> out;
      for (std::uint32_t page = 1;; ++page) {
        gh::GhCommand command = gh::GhCommand::api_get(
            host, repository_path + "/issues/" + std::to_string(number) + "/comments?per_page=" +
                      std::to_string(kGithubCommentPageSize) + "&page=" + std::to_string(page));
        command.stdout_limit = kGithubCommentPageLimit;
        auto output = run(command);
        if (!output && output.error() == GithubCallError::kTooLarge) {
          return std::unexpected(StoreError::persistence(std::string(kGithubCommentsTooLarge)));
        }
        if (!output) return std::unexpected(github::call_failed("list Answer comments"));
        auto records = base::json::read_text<std::vector<GithubComment>>(*output);
        if (!records) {
          return std::unexpected(StoreError::persistence(std::string(kGithubCommentsUnreadable)));
        }
        const std::size_t count = records->size();
        for (auto& record : *records) out.push_back(std::move(record));
        if (count < kGithubCommentPageSize) break;
      }
      std::ranges::stable_sort(out, {}, &GithubComment::id);
      return out;
    }

    // Own writes go into what is kept at once, so no read shows this host less than it wrote.
    // The page they change loses its tag: the next revalidation reads it whole, and sees any
    // other user's write that GitHub took after this one.
    template <class Change>
    void change_page(std::size_t index, Change&& change) {
      Page copy = *pages[index];
      copy.entity_tag.reset();
      change(copy.records);
      pages[index] = std::make_shared<const Page>(std::move(copy));
    }

    std::optional<std::size_t> page_of(std::uint64_t number) const {
      for (std::size_t i = 0; i < pages.size(); ++i) {
        for (const GithubIssue& record : pages[i]->records) {
          if (record.number == number) return i;
        }
      }
      return std::nullopt;
    }

    // Whether GitHub's answer to an own write may replace the kept record: a poll that landed
    // meanwhile may keep another user's later write. Of two at the same second, the own one.
    static bool not_older(const GithubIssue& incoming, const GithubIssue& kept) {
      return !incoming.updated_at || !kept.updated_at || *incoming.updated_at >= *kept.updated_at;
    }

    void kept_created(GithubIssue created) {
      written = ++clock;
      // A poll may have listed it already: it is kept once.
      if (auto index = page_of(created.number)) {
        change_page(*index, [&](std::vector<GithubIssue>& records) {
          for (GithubIssue& record : records) {
            if (record.number == created.number && not_older(created, record)) record = created;
          }
        });
        return;
      }
      if (pages.empty()) pages.push_back(std::make_shared<const Page>());
      // GitHub lists the newest issue first.
      change_page(0, [&](std::vector<GithubIssue>& records) {
        records.insert(records.begin(), std::move(created));
      });
    }

    void kept_updated(GithubIssue updated) {
      written = ++clock;
      auto index = page_of(updated.number);
      if (!index) return;
      const GithubIssue& record = *find(updated.number);
      const bool newest = not_older(updated, record);
      auto kept = kept_comments.find(updated.number);
      // The comments read for the issue before the write are still all it has when GitHub
      // counts as many; the issue's updated_at moved only by this write.
      if (newest && kept != kept_comments.end() && current(kept->second, record) &&
          updated.updated_at && updated.comments.value_or(0) == kept->second.count) {
        kept->second.updated_at = *updated.updated_at;
        kept->second.stamp = written;
      }
      updated.pull_request = record.pull_request;
      change_page(*index, [&](std::vector<GithubIssue>& records) {
        for (GithubIssue& r : records) {
          if (r.number == updated.number && newest) r = updated;
        }
      });
    }

    void kept_commented(std::uint64_t number, const GithubComment& comment) {
      written = ++clock;
      auto index = page_of(number);
      if (!index) return;
      const GithubIssue& record = *find(number);
      auto kept = kept_comments.find(number);
      const bool was_current = kept != kept_comments.end() && current(kept->second, record);
      const bool known =
          was_current && std::ranges::any_of(kept->second.comments, [&](const GithubComment& c) {
            return c.id == comment.id;
          });
      const std::uint64_t count = record.comments.value_or(0) + (known ? 0 : 1);
      change_page(*index, [&](std::vector<GithubIssue>& records) {
        for (GithubIssue& r : records) {
          if (r.number == number) r.comments = count;
        }
      });
      if (!was_current) return;
      kept->second.count = count;
      kept->second.stamp = written;
      if (known) return;
      kept->second.comments.push_back(comment);
      std::ranges::stable_sort(kept->second.comments, {}, &GithubComment::id);
    }

    void kept_detached(std::uint64_t number) {
      written = ++clock;
      if (auto index = page_of(number)) {
        change_page(*index, [&](std::vector<GithubIssue>& records) {
          std::erase_if(records, [&](const GithubIssue& r) { return r.number == number; });
        });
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
