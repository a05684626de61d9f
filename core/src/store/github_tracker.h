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
// The tracker keeps the labelled issues it last listed and the comments it last read
// (store/kept_issues.h), so that it asks GitHub only what changed: each listing page is asked
// again with the entity tag of its last answer (an unchanged page is answered 304 Not Modified,
// which does not count against the rate limit), and an issue's comments are read again only when
// its updated_at or comment count moved. Pages are numbered, so an issue labelled or unlabelled
// between the reads of two pages shifts the pages after it: one is skipped, or listed twice. A
// listing of several pages is therefore kept only once a pass over them found on each page the
// issue numbers of the pass before it (or of the listing kept): such a pass shifted nothing,
// whatever the issues' contents did meanwhile. On a busy repository every comment moves its
// issue's updated_at, and so its page's entity tag, every few seconds; the numbers stay. Own
// writes go into what is kept at once, and drop the tag of the page they changed so that the next
// revalidation reads it whole.
//
// A poll (listing_poll) reads the listing and the comments of every issue that moved, without the
// runtime lock, and keeps them together once no step is in progress. Within a reading step
// (begin_step) reads are answered from what is kept, and a store no poll has read yet answers
// why; the step itself asks GitHub only once before it builds a change (catch_up), and then reads
// only the comments of the Grilling it changes.
//
// Calls are synchronous; the store calls the tracker from one thread at a time, and polls may run
// beside it. The tracker's own lock guards what is kept and is never held across a `gh` run.

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/json_record.h"
#include "base/try.h"
#include "gh/gh_runner.h"
#include "store/issue_tracker.h"
#include "store/kept_issues.h"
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

struct GithubLabel {
  std::string name;

  friend bool operator==(const GithubLabel&, const GithubLabel&) = default;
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
  // Absent where an answer leaves them out.
  std::optional<std::vector<GithubLabel>> labels;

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
base::json::RecordTable<GithubLabel> json_table(base::json::Tag<GithubLabel>);
base::json::RecordTable<GithubIssue> json_table(base::json::Tag<GithubIssue>);
base::json::RecordTable<GithubComment> json_table(base::json::Tag<GithubComment>);

enum class GithubCallError {
  // `gh` failed and its standard error holds "HTTP 404".
  kNotFound,
  // The answer was larger than the command's output cap.
  kTooLarge,
  // The same call may go through later (github::transient).
  kTransient,
  // The same, after the run's time limit ran out (github::timed_out).
  kTimedOut,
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

// Whether a `gh` run that failed may go through when made again: GitHub answered 5xx, or `gh`
// got no answer (it names on standard error the status of every answer it got, so a run that
// exits 1 naming none could not connect, or its connection broke), or the run's time limit ran
// out (SystemGhRunner's Unsuccessful).
bool transient(const std::expected<gh::GhOutput, gh::GhError>& ran);
// Whether it was the run's time limit that ran out.
bool timed_out(const std::expected<gh::GhOutput, gh::GhError>& ran);

// "GitHub could not <operation>", transient (StoreError::transient) as `transient` says.
StoreError call_failed(std::string_view operation, bool transient = false, bool timed_out = false);
// The same for a `gh` run that failed: transient and timed out as `ran` was.
StoreError call_failed(std::string_view operation,
                       const std::expected<gh::GhOutput, gh::GhError>& ran);
// The same for a call that failed with `error`: transient for kTransient and kTimedOut.
StoreError call_failed(std::string_view operation, GithubCallError error);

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

namespace github {

// A listing of several pages is read at most this many times over before it counts as one that
// could not be read: each pass confirms the issue numbers of the one before it (see
// GithubTracker).
inline constexpr std::size_t kListingPasses = 4;

// What the GitHub tracker keeps of an issue and its comments (store/kept_issues.h).
struct KeptTraits {
  using IssueId = std::uint64_t;
  using Record = GithubIssue;
  using Comment = GithubComment;
  using CommentId = std::uint64_t;
  // What the listing said of the issue when its comments were read: they are all it has while
  // the listing says the same.
  struct AsOf {
    std::string updated_at;
    std::uint64_t count = 0;

    friend bool operator==(const AsOf&, const AsOf&) = default;
  };

  static IssueId id(const Record& record) { return record.number; }
  static std::optional<std::string> updated_at(const Record& record) { return record.updated_at; }
  static CommentId comment_id(const Comment& comment) { return comment.id; }
  static std::optional<std::string> comment_updated_at(const Comment&) { return std::nullopt; }
  static void sort(std::vector<Comment>& comments) {
    std::ranges::stable_sort(comments, {}, &GithubComment::id);
  }
  static RemoteIssue<IssueId> listed(const Record& record) {
    return RemoteIssue<IssueId>{record.number, record.body, record.comments};
  }
  // What the listing says of the issue now; none without an updated_at, which tells nothing.
  static std::optional<AsOf> as_of(const Record& record) {
    if (!record.updated_at) return std::nullopt;
    return AsOf{*record.updated_at, record.comments.value_or(0)};
  }
};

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

  // Within a step, the listing kept (brought up to date by the polls), except for a read-back
  // after an own write, and why not for a store no poll has read; otherwise each page is asked
  // again with the entity tag of its last answer, and only changed pages are read anew.
  [[nodiscard]] StoreResult<std::vector<RemoteIssue<IssueId>>> issues() {
    return shared_->issues();
  }

  // The comments of the issue: within a step that changes no Grilling, those kept; otherwise the
  // kept ones while the listing shows the issue as it did when they were read, else every page
  // read anew.
  [[nodiscard]] StoreResult<std::vector<GithubComment>> comments(const IssueId& number) {
    return shared_->comments(number, false);
  }
  // The comments of the issue for a listing of every Grilling: within a step always those kept,
  // so that no listing waits on the network; an issue whose comments were never read answers
  // why (Kept::not_kept).
  [[nodiscard]] StoreResult<std::vector<GithubComment>> listed_comments(const IssueId& number) {
    return shared_->comments(number, true);
  }
  // Every comment of the issue as GitHub has them now, whatever is kept or the step reads.
  [[nodiscard]] StoreResult<std::vector<GithubComment>> fresh_comments(const IssueId& number) {
    return shared_->read_comments(number);
  }

  [[nodiscard]] StoreResult<IssueId> create_issue(std::string_view title, std::string_view body) {
    TRY(ensure_label());
    GithubIssue created =
        TRY(send_json(github::create_issue_command(host(), shared_->repository_path, title, body),
                      "create Grilling issue"));
    const IssueId number = created.number;
    std::lock_guard lock(shared_->mutex);
    shared_->kept_created(std::move(created));
    return number;
  }

  [[nodiscard]] StoreResult<void> update_issue(const IssueId& number, std::string_view title,
                                               std::string_view body) {
    constexpr std::string_view kOperation = "update Grilling issue";
    auto command =
        github::update_issue_command(host(), shared_->repository_path, number, title, body);
    if (!command) return std::unexpected(github::call_failed(kOperation));
    auto output = shared_->ask(*command);
    if (!output) return std::unexpected(github::call_failed(kOperation, output));
    auto answer = gh::read_included_answer(*output);
    if (!answer || answer->not_modified()) {
      return std::unexpected(github::call_failed(kOperation, output));
    }
    auto updated = base::json::read_text<GithubIssue>(answer->body);
    if (!updated) return std::unexpected(github::call_failed(kOperation));
    std::lock_guard lock(shared_->mutex);
    shared_->keep_tag(number, std::move(answer->entity_tag), *updated);
    shared_->kept_updated(std::move(*updated));
    return {};
  }

  // The issue as GitHub has it now, asked with the entity tag of the last answer about it: one
  // that did not move since is answered 304 Not Modified, which does not count against the rate
  // limit. None when GitHub no longer has it, or it no longer carries the Grilling label. What it
  // brings is kept like a listing's read of the issue.
  [[nodiscard]] StoreResult<std::optional<RemoteIssue<IssueId>>> current_issue(
      const IssueId& number) {
    return shared_->current_issue(number);
  }

  [[nodiscard]] StoreResult<GithubComment> create_comment(const IssueId& number,
                                                          std::string_view body) {
    constexpr std::string_view kOperation = "post Answer comment";
    auto command = github::create_comment_command(host(), shared_->repository_path, number, body);
    if (!command) return std::unexpected(github::call_failed(kOperation));
    auto output = run(*command);
    if (!output) return std::unexpected(github::call_failed(kOperation, output.error()));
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
    if (!output) {
      return std::unexpected(github::call_failed("detach Grilling issue", output.error()));
    }
    std::lock_guard lock(shared_->mutex);
    shared_->kept_detached(number);
    return {};
  }

  // --- Reading steps (see GrillingStore::begin_step) -----------------------------------------

  void begin_step() {
    std::lock_guard lock(shared_->mutex);
    shared_->step.begin();
  }
  // A poll waiting to keep what it read keeps it now.
  void end_step() {
    std::lock_guard lock(shared_->mutex);
    shared_->step.end();
  }
  // Within a step, once: revalidates the listing, so that a change builds on the repository as
  // it is now (conditional requests that find nothing new do not count against the rate limit);
  // the comments of the Grilling changed are then read as its listing says they moved, and no
  // others. Its failure is returned, and again by every later call of the step: nothing may be
  // written on what may be stale. A store no poll has read yet is not asked: it answers why.
  [[nodiscard]] StoreResult<void> catch_up() {
    {
      std::lock_guard lock(shared_->mutex);
      if (auto known = shared_->step.change(shared_->kept, kGithubDisplayName)) return *known;
    }
    auto outcome = shared_->sync(false);
    std::lock_guard lock(shared_->mutex);
    shared_->step.keep_asked(outcome);
    return outcome;
  }
  // The next listing asks GitHub again, also within a step, and the comments of the Grilling read
  // then are current: for a read-back of what others wrote since an own write. Own writes dropped
  // the tag of their pages, so those are read whole.
  void forget_listing() {
    std::lock_guard lock(shared_->mutex);
    shared_->step.force();
  }
  // Revalidates the listing and reads the comments of every issue whose listing moved, without
  // the runtime lock and without holding the tracker's own across a request, and keeps both at
  // once, once no step is in progress (end_step lets it). Every poll asks: a page that did not
  // change costs nothing against the rate limit.
  std::function<void()> listing_poll(bool /*asked*/) {
    return [shared = shared_] {
      // One poll at a time: a second one started meanwhile (a refresh asked for beside the
      // periodic one) would read again every issue the first is reading; it revalidates after it
      // instead, which costs nothing while nothing changed.
      std::lock_guard polling(shared->polling);
      static_cast<void>(shared->sync(true));
    };
  }
  // Why the store cannot show all the repository holds: the listing could not be read the last
  // time it was asked, or the comments of an issue could not.
  std::optional<StoreError> read_failure() const {
    std::lock_guard lock(shared_->mutex);
    return shared_->kept.failure();
  }
  // When the last listing that succeeded began (GrillingStore::read_at).
  std::int64_t read_at() const {
    std::lock_guard lock(shared_->mutex);
    return shared_->kept.read_at();
  }
  // Takes over what `replaced`, a tracker of the same repository, kept and told the log (see
  // GrillingStore::take_over): the listing with its entity tags, the issues' own tags, the
  // comments and the failures.
  // The tags stay good whoever asks: GitHub answers 304 only when what the asker may see is what
  // the tag stands for. What a poll of `replaced` still brings is dropped.
  void take_over(GithubTracker& replaced) {
    if (replaced.shared_ == shared_) return;
    std::scoped_lock lock(shared_->mutex, replaced.shared_->mutex);
    Shared& from = *replaced.shared_;
    from.retired = true;
    shared_->kept = std::move(from.kept).taken();
    shared_->pages = std::exchange(from.pages, {});
    shared_->pages_at = from.pages_at;
    shared_->written = from.written;
    shared_->health = from.health;
    shared_->tags = std::exchange(from.tags, {});
  }

 private:
  using Stamp = remote_tracker::Stamp;
  using AsOf = github::KeptTraits::AsOf;
  using Kept = remote_tracker::Kept<github::KeptTraits>;

  // One page of the listing as GitHub answered it, with its entity tag. Pages are shared and
  // never changed: an own write replaces its page with a copy without the tag, so the next
  // revalidation reads that page whole.
  struct Page {
    std::optional<std::string> entity_tag;
    std::vector<GithubIssue> records;
  };
  using SharedPage = std::shared_ptr<const Page>;

  // A read of one issue's comments, and what the listing said of the issue when it was asked.
  struct CommentsRead {
    std::uint64_t number = 0;
    AsOf as_of;
    StoreResult<std::vector<GithubComment>> comments;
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
    // Held by a poll for as long as it runs, network included; nothing else takes it.
    std::mutex polling;
    Kept kept;
    // The pages of the last listing kept, for their tags, and the stamp of the read that
    // brought them.
    std::vector<SharedPage> pages;
    Stamp pages_at = 0;
    // The stamp of the last own write: a listing read begun before it keeps no tag, so that the
    // page it changed is read whole next time.
    Stamp written = 0;
    remote_tracker::StepReads step;
    remote_tracker::ReadHealth health;
    // Another tracker took over what this one kept: a poll still running keeps nothing, and no
    // call asks GitHub anything more (ask).
    std::atomic<bool> retired = false;
    // By issue: the entity tag of the last answer about that one issue, with the issue it stands
    // for, which a 304 answers with.
    std::map<std::uint64_t, std::pair<std::string, GithubIssue>> tags;

    void keep_tag(std::uint64_t number, std::optional<std::string> tag, const GithubIssue& issue) {
      if (tag) {
        tags.insert_or_assign(number, std::pair{std::move(*tag), issue});
      } else {
        tags.erase(number);
      }
    }

    static bool labelled(const GithubIssue& issue) {
      if (issue.pull_request && !issue.pull_request->is_null()) return false;
      // An answer that leaves the labels out tells nothing against it.
      return !issue.labels || std::ranges::any_of(*issue.labels, [](const GithubLabel& label) {
        return label.name == kGithubGrillingLabel;
      });
    }

    // One issue asked anew, with the tag of its last answer; kept once answered. Runs without
    // the lock.
    StoreResult<std::optional<RemoteIssue<IssueId>>> current_issue(std::uint64_t number) {
      std::optional<std::pair<std::string, GithubIssue>> tagged;
      Stamp stamp = 0;
      {
        std::lock_guard lock(mutex);
        stamp = kept.begin_read();
        if (auto found = tags.find(number); found != tags.end()) tagged = found->second;
      }
      const IssueAnswer answer = ask_issue(number, tagged);
      std::lock_guard lock(mutex);
      kept.end_read(stamp);
      if (answer.kind == IssueAnswer::kFailed) {
        note_health();
        return std::unexpected(
            github::call_failed("read Grilling issue", answer.transient, answer.timed_out));
      }
      if (answer.kind == IssueAnswer::kMissing || !labelled(*answer.issue)) {
        tags.erase(number);
        kept.remove(number, stamp);
        note_health();
        return std::nullopt;
      }
      keep_tag(number, answer.tag, *answer.issue);
      kept.keep_own_record(*answer.issue, stamp, false);
      note_health();
      return github::KeptTraits::listed(*answer.issue);
    }

    // What GitHub answered a read of one issue: the issue with its tag (a 304 is answered with
    // the tagged issue it confirms), that it has no such issue, or nothing readable.
    struct IssueAnswer {
      enum Kind { kIssue, kMissing, kFailed } kind = kFailed;
      std::optional<GithubIssue> issue;
      std::optional<std::string> tag;
      // For kFailed: the same read may go through later (github::transient), or its time limit
      // ran out (github::timed_out).
      bool transient = false;
      bool timed_out = false;
    };
    IssueAnswer ask_issue(std::uint64_t number,
                          const std::optional<std::pair<std::string, GithubIssue>>& tagged) const {
      auto command = gh::GhCommand::api_get_revalidated(
          host, repository_path + "/issues/" + std::to_string(number),
          tagged ? std::optional<std::string_view>(tagged->first) : std::nullopt);
      if (!command) return {};
      auto output = ask(*command);
      if (!output) {
        return {.transient = github::transient(output), .timed_out = github::timed_out(output)};
      }
      if (!output->success && output->stderr.find("HTTP 404") != std::string::npos) {
        return {IssueAnswer::kMissing, std::nullopt, std::nullopt};
      }
      auto answer = gh::read_included_answer(*output);
      if (!answer) {
        return {.transient = github::transient(output), .timed_out = github::timed_out(output)};
      }
      if (answer->not_modified()) {
        if (!tagged) return {};
        return {IssueAnswer::kIssue, tagged->second, tagged->first};
      }
      auto read = base::json::read_text<GithubIssue>(answer->body);
      if (!read) return {};
      return {IssueAnswer::kIssue, std::move(*read), std::move(answer->entity_tag)};
    }

    // One `gh` run, unless another tracker took over: then nothing more is asked, since whatever
    // it brings is dropped (a poll in flight would otherwise read every issue again against what
    // was taken from it).
    std::expected<gh::GhOutput, gh::GhError> ask(const gh::GhCommand& command) const {
      if (retired) return std::unexpected(gh::GhError::kUnsuccessful);
      return runner.run(command);
    }

    std::expected<std::string, GithubCallError> run(const gh::GhCommand& command) const {
      auto output = ask(command);
      if (!output && output.error() == gh::GhError::kInvalidData) {
        return std::unexpected(GithubCallError::kTooLarge);
      }
      if (output && output->success) return std::move(output->stdout);
      if (output && output->stderr.find("HTTP 404") != std::string::npos) {
        return std::unexpected(GithubCallError::kNotFound);
      }
      if (github::timed_out(output)) return std::unexpected(GithubCallError::kTimedOut);
      return std::unexpected(github::transient(output) ? GithubCallError::kTransient
                                                       : GithubCallError::kCallFailed);
    }

    template <class T>
    StoreResult<T> read_json(const gh::GhCommand& command, std::string_view operation) const {
      auto output = run(command);
      if (!output) return std::unexpected(github::call_failed(operation, output.error()));
      auto read = base::json::read_text<T>(*output);
      if (!read) return std::unexpected(github::call_failed(operation));
      return std::move(*read);
    }

    std::string page_path(std::uint32_t page) const {
      return repository_path + "/issues?labels=" + std::string(kGithubGrillingLabel) +
             "&state=all&per_page=100&page=" + std::to_string(page);
    }

    std::string store_name() const {
      return std::string(kGithubDisplayName) + " store " + owner + "/" + repo;
    }
    // Tells the log when the store starts or stops being fully readable; under the lock.
    void note_health() { health.note(store_name(), kept.failure()); }

    // --- Asking -------------------------------------------------------------------------------

    StoreResult<std::vector<RemoteIssue<IssueId>>> issues() {
      using Listing = remote_tracker::StepReads::Listing;
      {
        std::lock_guard lock(mutex);
        if (TRY(step.listing(kept, kGithubDisplayName)) == Listing::kKept) return kept.listing();
      }
      auto outcome = sync(false);
      std::lock_guard lock(mutex);
      step.keep_asked(outcome);
      if (!outcome) return std::unexpected(std::move(outcome).error());
      return kept.listing();
    }

    // Reads the listing, and for a `poll` the comments of every listed issue whose kept ones are
    // not current, then keeps it all at once, a poll's once no step is in progress. The lock is
    // held only to take and to keep. The result is the listing's: an issue whose comments could
    // not be read keeps what was read before, and read_failure tells it.
    StoreResult<void> sync(bool poll) {
      Stamp stamp = 0;
      std::vector<SharedPage> base;
      {
        std::lock_guard lock(mutex);
        stamp = kept.begin_read();
        base = pages;
      }
      auto read = read_listing(std::move(base));
      if (!read) {
        auto lock = step.keeping(mutex, poll);
        if (retired) return std::unexpected(std::move(read).error());
        kept.keep_listing_outcome(read.error(), stamp);
        kept.end_read(stamp);
        note_health();
        return std::unexpected(std::move(read).error());
      }
      std::vector<GithubIssue> records = records_of(*read);
      std::vector<CommentsRead> comments;
      if (poll) {
        std::vector<std::pair<std::uint64_t, AsOf>> wanted;
        {
          std::lock_guard lock(mutex);
          for (const GithubIssue& record : records) {
            auto as_of = github::KeptTraits::as_of(record);
            if (!as_of) continue;
            const auto* entry = kept.find(record.number);
            if (entry != nullptr && (entry->comments.read || entry->comments.damage) &&
                entry->comments.as_of == *as_of) {
              continue;
            }
            // An issue without comments is read without asking.
            if (as_of->count == 0) {
              comments.push_back({record.number, *as_of, std::vector<GithubComment>{}});
              continue;
            }
            wanted.emplace_back(record.number, *as_of);
          }
        }
        // Every changed issue is asked, so that one that fails costs no other its comments.
        for (auto& [number, as_of] : wanted) {
          comments.push_back({number, std::move(as_of), read_comments(number)});
        }
      }
      auto lock = step.keeping(mutex, poll);
      if (retired) return {};
      keep_pages(std::move(*read), stamp);
      kept.keep_whole_listing(std::move(records), stamp);
      for (CommentsRead& each : comments) {
        keep_comments(each.number, std::move(each.comments), stamp, std::move(each.as_of));
      }
      if (poll) kept.set_listed();
      kept.end_read(stamp);
      note_health();
      return {};
    }

    // The listing with every issue once: each page asked with the tag of `base`'s and, when
    // there are several, asked again until a pass finds on each page the issue numbers of the
    // pass before it. Contents that changed meanwhile shift nothing.
    StoreResult<std::vector<SharedPage>> read_listing(std::vector<SharedPage> base) const {
      for (std::size_t pass = 0; pass < github::kListingPasses; ++pass) {
        auto read = TRY(revalidate(base));
        if (read.size() <= 1 || same_numbers(read, base)) return read;
        base = std::move(read);
      }
      return std::unexpected(github::call_failed("list Grilling issues"));
    }

    // Whether two listings hold the same issue numbers page by page, in the same order.
    static bool same_numbers(const std::vector<SharedPage>& a, const std::vector<SharedPage>& b) {
      return std::ranges::equal(a, b, [](const SharedPage& x, const SharedPage& y) {
        return x == y || std::ranges::equal(x->records, y->records, {}, &GithubIssue::number,
                                            &GithubIssue::number);
      });
    }

    // Each page with the entity tag of its last answer: an unchanged page is answered 304 Not
    // Modified, which GitHub does not count against the rate limit. Runs without the lock.
    StoreResult<std::vector<SharedPage>> revalidate(const std::vector<SharedPage>& base) const {
      constexpr std::string_view kOperation = "list Grilling issues";
      std::vector<SharedPage> out;
      for (std::uint32_t page = 1;; ++page) {
        const SharedPage kept_page = page <= base.size() ? base[page - 1] : nullptr;
        std::optional<std::string_view> tag;
        if (kept_page && kept_page->entity_tag) tag = *kept_page->entity_tag;
        auto command = gh::GhCommand::api_get_revalidated(host, page_path(page), tag);
        if (!command) return std::unexpected(github::call_failed(kOperation));
        auto output = ask(*command);
        if (!output) return std::unexpected(github::call_failed(kOperation, output));
        auto answer = gh::read_included_answer(*output);
        if (!answer) return std::unexpected(github::call_failed(kOperation, output));
        SharedPage next;
        if (answer->not_modified()) {
          if (!kept_page || !tag) return std::unexpected(github::call_failed(kOperation));
          next = kept_page;
        } else {
          auto records = base::json::read_text<std::vector<GithubIssue>>(answer->body);
          if (!records) return std::unexpected(github::call_failed(kOperation));
          next = std::make_shared<const Page>(
              Page{std::move(answer->entity_tag), std::move(*records)});
        }
        const bool last = next->records.size() < kGithubPageSize;
        out.push_back(std::move(next));
        if (last) break;
      }
      return out;
    }

    // The issues of a listing, pull requests left out; an issue on two pages is listed once.
    static std::vector<GithubIssue> records_of(const std::vector<SharedPage>& read) {
      std::vector<GithubIssue> out;
      std::set<std::uint64_t> seen;
      for (const SharedPage& page : read) {
        for (const GithubIssue& record : page->records) {
          if (record.pull_request && !record.pull_request->is_null()) continue;
          if (seen.insert(record.number).second) out.push_back(record);
        }
      }
      return out;
    }

    // The pages of a read begun at `stamp`, for their tags: an older read's do not replace a
    // newer one's, and a read begun before an own write keeps none.
    void keep_pages(std::vector<SharedPage> read, Stamp stamp) {
      if (stamp < pages_at) return;
      if (stamp < written) {
        for (SharedPage& page : read) page = without_tag(page);
      }
      pages = std::move(read);
      pages_at = stamp;
    }

    static SharedPage without_tag(const SharedPage& page) {
      if (!page->entity_tag) return page;
      Page copy = *page;
      copy.entity_tag.reset();
      return std::make_shared<const Page>(std::move(copy));
    }

    // Keeps a read of the issue's comments begun at `stamp`: what they are, that they cannot be
    // read for what they hold, or that they could not be read at all.
    void keep_comments(std::uint64_t number, StoreResult<std::vector<GithubComment>> read,
                       Stamp stamp, AsOf as_of) {
      if (read) {
        kept.keep_whole_comments(number, std::move(*read), stamp, std::move(as_of));
      } else if (damaged(read.error())) {
        kept.keep_comments_damage(number, std::move(read).error(), stamp, std::move(as_of));
      } else {
        kept.keep_comments_failure(number, std::move(read).error());
      }
    }

    StoreResult<std::vector<GithubComment>> comments(std::uint64_t number, bool listed_only) {
      Stamp stamp = 0;
      std::optional<AsOf> as_of;
      {
        std::lock_guard lock(mutex);
        const bool kept_only = step.keeps_comments(listed_only);
        const auto* entry = kept.find(number);
        if (entry != nullptr && (kept_only || Kept::current(*entry))) {
          if (entry->comments.damage) return std::unexpected(*entry->comments.damage);
          if (entry->comments.read) return entry->comments.list;
          return std::unexpected(kept.not_kept(number, kGithubDisplayName));
        }
        if (entry == nullptr && kept_only) {
          return std::unexpected(kept.not_kept(number, kGithubDisplayName));
        }
        if (entry != nullptr) as_of = github::KeptTraits::as_of(entry->record);
        stamp = kept.begin_read();
      }
      auto read = read_comments(number);
      std::lock_guard lock(mutex);
      if (as_of) keep_comments(number, read, stamp, std::move(*as_of));
      kept.end_read(stamp);
      note_health();
      if (!read) return read;
      // Own comments posted while the read ran are in what is kept.
      if (const auto* entry = kept.find(number); entry != nullptr && entry->comments.read) {
        return entry->comments.list;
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
        if (!output) {
          return std::unexpected(github::call_failed("list Answer comments", output.error()));
        }
        auto records = base::json::read_text<std::vector<GithubComment>>(*output);
        if (!records) {
          return std::unexpected(StoreError::persistence(std::string(kGithubCommentsUnreadable)));
        }
        const std::size_t count = records->size();
        for (auto& record : *records) out.push_back(std::move(record));
        if (count < kGithubCommentPageSize) break;
      }
      github::KeptTraits::sort(out);
      return out;
    }

    // --- Own writes: kept at once, so no read shows this host less than it wrote; each tells
    // the log when it changes what the store can read -----------------------------------------

    // The next revalidation reads the page holding the issue whole (the first page for a new
    // issue: GitHub lists the newest first), and sees any other user's write that GitHub took
    // after this one.
    Stamp own_write(std::optional<std::uint64_t> number) {
      written = kept.next();
      for (SharedPage& page : pages) {
        const bool holds =
            !number || std::ranges::any_of(page->records, [&](const GithubIssue& record) {
              return record.number == *number;
            });
        if (!holds) continue;
        page = without_tag(page);
        break;
      }
      return written;
    }

    void kept_created(GithubIssue created) {
      const Stamp stamp = own_write(std::nullopt);
      const std::uint64_t number = created.number;
      const auto as_of = github::KeptTraits::as_of(created);
      kept.keep_own_record(std::move(created), stamp, true);
      // A new issue has no comments.
      if (as_of) kept.keep_whole_comments(number, {}, stamp, *as_of);
      note_health();
    }

    void kept_updated(GithubIssue updated) {
      const Stamp stamp = own_write(updated.number);
      const auto* entry = kept.find(updated.number);
      if (entry == nullptr) return;
      // The comments read before the write are still all the issue has when GitHub counts as
      // many: its updated_at moved only by this write.
      const bool still_current = entry->comments.read && Kept::current(*entry) &&
                                 updated.comments.value_or(0) == entry->comments.as_of.count;
      updated.pull_request = entry->record.pull_request;
      const auto as_of = github::KeptTraits::as_of(updated);
      kept.keep_own_record(updated, stamp, false);
      kept.change_record(updated.number, [&](typename Kept::Entry& kept_entry) {
        if (still_current && as_of && kept_entry.record == updated) {
          kept_entry.comments.as_of = *as_of;
        }
      });
      note_health();
    }

    void kept_commented(std::uint64_t number, const GithubComment& comment) {
      const Stamp stamp = own_write(number);
      bool keep = false;
      kept.change_record(number, [&](typename Kept::Entry& entry) {
        const bool was_current = Kept::current(entry);
        const bool known = entry.comments.versions.contains(comment.id);
        const std::uint64_t count = entry.record.comments.value_or(0) + (known ? 0 : 1);
        entry.record.comments = count;
        if (was_current) entry.comments.as_of.count = count;
        keep = entry.comments.read;
      });
      if (keep) kept.keep_comment(number, comment, remote_tracker::Version{stamp, std::nullopt});
      note_health();
    }

    void kept_detached(std::uint64_t number) {
      kept.remove(number, own_write(number));
      note_health();
    }
  };

  StoreResult<void> ensure_label() {
    const std::string label_path =
        shared_->repository_path + "/labels/" + std::string(kGithubGrillingLabel);
    auto check = run(gh::GhCommand::api_get(host(), label_path));
    if (check) return {};
    if (check.error() != GithubCallError::kNotFound) {
      return std::unexpected(github::call_failed("check Grilling label", check.error()));
    }
    auto command = github::create_label_command(host(), shared_->repository_path);
    if (!command) return std::unexpected(github::call_failed("create Grilling label"));
    auto created = run(*command);
    if (created) return {};
    // Someone else may have created it meanwhile.
    if (run(gh::GhCommand::api_get(host(), label_path))) return {};
    return std::unexpected(github::call_failed("create Grilling label", created.error()));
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

// The store over the `gh` tool itself is compiled once, in github_tracker.cpp, not in each file
// that opens it.
extern template class GithubTracker<gh::SystemGhRunner>;
extern template class RemoteIssueTrackerStore<GithubTracker<gh::SystemGhRunner>>;
namespace github {
extern template StoreResult<std::unique_ptr<GithubStore<gh::SystemGhRunner>>>
    connect_with_runner<gh::SystemGhRunner>(std::string, std::string_view, std::string_view,
                                            std::string, gh::SystemGhRunner);
}  // namespace github

}  // namespace tarnwick::store
