#pragma once

// LinearTracker: the IssueTracker (issue_tracker.h) of one Linear team, over Linear's GraphQL API.
// It lists the team's issues and an issue's comments, creates and changes issues, posts comments
// and moves issues to Recently Deleted; the Grilling texts and every check on them belong to the
// remote store. Each call is one or more blocking POSTs with the Authorization and Content-Type
// headers only, every request limited to 30 seconds in total, redirects followed up to 10 times
// (to https, or to loopback http when the endpoint is loopback http, and never with the
// credential to another origin), and each reply read whole.
//
// Every failure is a StoreError of kind Persistence with a finished message: "Linear could not
// <operation words>", with " (HTTP <status>)" once a reply status is known, or one of the fixed
// sentences below; transient (StoreError::transient) when Linear answered 5xx or no answer came
// (the time limit ran out, the connection failed or broke). Nothing is retried here.
//
// The tracker keeps what it read (store/kept_issues.h): the team's Grilling issues and their
// comments. After the first full listing it asks Linear only what changed since the last time it
// asked (issues and comments whose updatedAt is later, by the server's own clock), so an idle
// refresh costs one small request whatever the size of the team, and a new Answer comment is
// found whether or not Linear moves its issue's updatedAt. Issues that leave the team's Grillings
// (moved to Recently Deleted, deleted, edited away) are found by a sweep of the live Grilling
// ids. An issue whose comments this host never read whole (one first seen in a listing of
// changes, or a live one no listing brought, such as one restored from Recently Deleted) is read
// whole, issue and comments in one request, by the poll that found it. An issue Linear answers it
// does not have is forgotten. Own writes go into what is kept at once; everything kept is ordered
// one way (kept_issues.h), so neither an own write nor an older answer can hide a newer state.
//
// A poll (listing_poll) asks without the runtime lock, at most every poll interval unless asked
// for, and keeps all it read at once, once no step is in progress. Within a step
// (GrillingStore::begin_step) reads are answered from what is kept, and a store no poll has read
// yet answers why; the step asks Linear itself only once before it builds a change (catch_up: one
// small request for what changed), and then reads whole only the Grilling it changes. The kept
// part is guarded by its own lock, which is never held across a request.

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/json_record.h"
#include "config/store_registry.h"
#include "net/http.h"
#include "store/identity.h"
#include "store/issue_tracker.h"
#include "store/remote_store.h"

namespace tarnwick::store {

using config::LinearCredential;

// A Linear user as the replies give it.
struct LinearActor {
  std::string id;
  std::optional<std::string> display_name;
  std::optional<std::string> avatar_url;

  friend bool operator==(const LinearActor&, const LinearActor&) = default;
};

struct LinearIssue {
  std::string id;
  std::string title;
  std::optional<std::string> description;
  // Moves with every change of the issue itself; whether a new comment moves it is not said.
  std::optional<std::string> updated_at;

  friend bool operator==(const LinearIssue&, const LinearIssue&) = default;
};

struct LinearComment {
  std::string id;
  std::string body;
  // Compared as text, never parsed as a time.
  std::string created_at;
  LinearActor user;
  // Moves when the comment is edited; absent where a reply does not carry it.
  std::optional<std::string> updated_at;

  friend bool operator==(const LinearComment&, const LinearComment&) = default;
};

base::json::RecordTable<LinearActor> json_table(base::json::Tag<LinearActor>);
base::json::RecordTable<LinearIssue> json_table(base::json::Tag<LinearIssue>);
base::json::RecordTable<LinearComment> json_table(base::json::Tag<LinearComment>);

namespace linear {

inline constexpr std::string_view kDisplayName = "Linear";
inline constexpr std::chrono::milliseconds kRequestTimeLimit{30'000};
inline constexpr long kMaxRedirects = 10;
inline constexpr std::uint16_t kRetentionDays = 30;

// The fixed GraphQL documents, byte for byte.
inline constexpr std::string_view kViewerDocument =
    "\n"
    "query QuorvaleViewer {\n"
    "  viewer { id displayName avatarUrl }\n"
    "}\n";

// What the tracker asks for Grilling issues: a description holding this text (the start marker
// without its line break, which nothing needs to match).
inline constexpr std::string_view kGrillingMarkerText = "quorvale:grilling:v1";
// The time before any change: with it, "changed since" lists everything.
inline constexpr std::string_view kBeginningOfTime = "1970-01-01T00:00:00.000Z";
// A change may be stamped with a time a little before it can be read, so every "changed since"
// reaches this far behind the server's clock at the last time it was asked.
inline constexpr std::chrono::seconds kChangeOverlap{60};
// What a read of an issue Linear no longer has (moved to Recently Deleted, deleted) says.
inline constexpr std::string_view kGrillingIssueGone = "Linear Grilling issue could not be read";
// How Linear's errors begin for an issue asked for by id that it does not have.
inline constexpr std::string_view kIssueNotFound = "Entity not found: Issue";
// The most nodes Linear gives in one page.
inline constexpr std::uint32_t kMaxPage = 250;

// The live Grilling issues of the team, by id; a team that does not exist or cannot be seen is
// null.
inline constexpr std::string_view kGrillingIdsDocument =
    "\n"
    "query QuorvaleGrillingIds($teamId: String!, $marker: String!, $first: Int!, $after: String) "
    "{\n"
    "  team(id: $teamId) {\n"
    "    issues(first: $first, after: $after, filter: { description: { contains: $marker } }) {\n"
    "      nodes { id }\n"
    "      pageInfo { hasNextPage endCursor }\n"
    "    }\n"
    "  }\n"
    "}\n";

// The team's Grilling issues changed since a time (all of them since the beginning of time).
inline constexpr std::string_view kGrillingIssuesDocument =
    "\n"
    "query QuorvaleGrillingIssues($teamId: ID!, $marker: String!, $since: DateTimeOrDuration!, "
    "$after: String) {\n"
    "  issues(first: 100, after: $after, filter: { team: { id: { eq: $teamId } }, updatedAt: { gt: "
    "$since }, description: { contains: $marker } }) {\n"
    "    nodes { id description updatedAt }\n"
    "    pageInfo { hasNextPage endCursor }\n"
    "  }\n"
    "}\n";

// The comments of the team's Grilling issues changed since a time.
inline constexpr std::string_view kGrillingAnswersDocument =
    "\n"
    "query QuorvaleGrillingAnswers($teamId: ID!, $marker: String!, $since: DateTimeOrDuration!, "
    "$after: String) {\n"
    "  comments(first: 100, after: $after, filter: { updatedAt: { gt: $since }, issue: { team: { "
    "id: { eq: $teamId } }, description: { contains: $marker } } }) {\n"
    "    nodes { id body createdAt updatedAt user { id } issue { id } }\n"
    "    pageInfo { hasNextPage endCursor }\n"
    "  }\n"
    "}\n";

// The first page of both at once: what a poll asks. Further pages are asked with the two above.
inline constexpr std::string_view kGrillingChangesDocument =
    "\n"
    "query QuorvaleGrillingChanges($teamId: ID!, $marker: String!, $since: DateTimeOrDuration!) {\n"
    "  issues(first: 10, filter: { team: { id: { eq: $teamId } }, updatedAt: { gt: $since }, "
    "description: { contains: $marker } }) {\n"
    "    nodes { id description updatedAt }\n"
    "    pageInfo { hasNextPage endCursor }\n"
    "  }\n"
    "  comments(first: 10, filter: { updatedAt: { gt: $since }, issue: { team: { id: { eq: $teamId "
    "} }, description: { contains: $marker } } }) {\n"
    "    nodes { id body createdAt updatedAt user { id } issue { id } }\n"
    "    pageInfo { hasNextPage endCursor }\n"
    "  }\n"
    "}\n";

// One issue as it is now, with its comments: what a whole read of an issue asks.
inline constexpr std::string_view kCommentsDocument =
    "\n"
    "query QuorvaleAnswerComments($issueId: String!, $after: String) {\n"
    "  issue(id: $issueId) {\n"
    "    id description updatedAt\n"
    "    comments(first: 100, after: $after) {\n"
    "      nodes { id body createdAt updatedAt user { id } }\n"
    "      pageInfo { hasNextPage endCursor }\n"
    "    }\n"
    "  }\n"
    "}\n";

// One issue as it is now, without its comments: what a write asks right before it writes.
inline constexpr std::string_view kGrillingIssueDocument =
    "\n"
    "query QuorvaleGrillingIssue($issueId: String!) {\n"
    "  issue(id: $issueId) { id description updatedAt }\n"
    "}\n";

inline constexpr std::string_view kCreateIssueDocument =
    "\n"
    "mutation QuorvaleCreateGrilling($input: IssueCreateInput!) {\n"
    "  issueCreate(input: $input) {\n"
    "    success\n"
    "    issue { id title description updatedAt }\n"
    "  }\n"
    "}\n";

inline constexpr std::string_view kUpdateIssueDocument =
    "\n"
    "mutation QuorvaleUpdateGrilling($id: String!, $input: IssueUpdateInput!) {\n"
    "  issueUpdate(id: $id, input: $input) {\n"
    "    success\n"
    "    issue { id title description updatedAt }\n"
    "  }\n"
    "}\n";

inline constexpr std::string_view kCreateCommentDocument =
    "\n"
    "mutation QuorvaleCreateAnswer($input: CommentCreateInput!) {\n"
    "  commentCreate(input: $input) {\n"
    "    success\n"
    "    comment { id body createdAt updatedAt user { id } }\n"
    "  }\n"
    "}\n";

inline constexpr std::string_view kDeleteIssueDocument =
    "\n"
    "mutation QuorvaleDeleteGrilling($id: String!, $permanentlyDelete: Boolean!) {\n"
    "  issueDelete(id: $id, permanentlyDelete: $permanentlyDelete) {\n"
    "    success\n"
    "  }\n"
    "}\n";

// The GraphQL endpoint for an API base URL: every trailing "/" removed, then "/graphql" appended
// unless the text already ends with it. Only https, or http to localhost, 127.0.0.1 or [::1], and
// no user name or password. The endpoint is the caller's text but for the removed slashes.
[[nodiscard]] StoreResult<std::string> graphql_url(std::string_view api_base);

// The issue when `success` is set and the issue came with it, else "Linear could not
// <operation words>" without a status.
[[nodiscard]] StoreResult<LinearIssue> require_success(bool success,
                                                       std::optional<LinearIssue> issue,
                                                       std::string_view operation_words);

// Where the next "changed since" starts after an answer with this HTTP Date: kChangeOverlap
// before it, in Linear's own form ("2026-12-15T02:43:40.000Z"). Without a readable date, that
// far before `latest`, the latest updatedAt the answer brought; with neither, none (the next
// listing then asks from where this one did).
std::optional<std::string> next_since(std::string_view date, std::string_view latest);

// The viewer's display name when it holds a character other than white space (kept untrimmed),
// else the viewer's id.
std::string viewer_display_name(const LinearActor& viewer);

}  // namespace linear

// When a Linear tracker's polls ask, and the clock they go by.
struct LinearTiming {
  // A poll that was not asked for asks Linear at most this often.
  std::chrono::milliseconds poll_interval{15'000};
  // The live Grilling ids are checked at most this often, by a poll: with polls at least every
  // 20 seconds, a Grilling moved to Recently Deleted leaves within a hundred.
  std::chrono::milliseconds sweep_interval{75'000};
  // Empty: the steady clock. Benchmarks run an hour of polls in moments.
  std::function<std::chrono::steady_clock::time_point()> now;
};

class LinearTracker {
 public:
  using IssueId = std::string;
  using Comment = LinearComment;

  static constexpr std::string_view kDisplayName = linear::kDisplayName;

  using Timing = LinearTiming;

  // `endpoint` as linear::graphql_url gave it. `time_limit` bounds each request as a whole;
  // only tests shorten it. Fails when no HTTP client can be set up.
  [[nodiscard]] static StoreResult<LinearTracker> make(
      std::string endpoint, LinearCredential credential, std::string team_id,
      std::chrono::milliseconds time_limit = linear::kRequestTimeLimit, Timing timing = {});

  static DeletionMode deletion_mode() { return deletion_mode::Recoverable{linear::kRetentionDays}; }
  static std::string_view comment_body(const LinearComment& comment) { return comment.body; }
  static std::string_view comment_author_id(const LinearComment& comment) {
    return comment.user.id;
  }
  static std::optional<std::uint64_t> comment_order_hint(const LinearComment&) {
    return std::nullopt;
  }
  // An issue Linear no longer has (moved to Recently Deleted, deleted) is gone, not
  // unreachable: its Grilling is no Grilling of the team any more.
  static bool gone(const StoreError& error) {
    return error.kind == StoreErrorKind::kPersistence && error.text == linear::kGrillingIssueGone;
  }

  const std::string& endpoint() const { return endpoint_; }
  const std::string& team_id() const { return team_id_; }

  // The user the credential signs in as; failures read "Linear could not read authenticated
  // user".
  [[nodiscard]] StoreResult<LinearActor> viewer() const;

  // The team's Grilling issues (every issue whose description holds the Grilling marker text),
  // in the order Linear first listed them, issues found later after them. Within a step, what is
  // kept, except for a read-back after an own write, and why not for a store no poll has read;
  // otherwise Linear is asked what changed first (everything, the first time), and a failure to
  // ask is the read's.
  [[nodiscard]] StoreResult<std::vector<RemoteIssue<std::string>>> issues() const;
  // Every comment of the issue, ordered by (createdAt, id) as text (comments no user wrote are
  // passed over): what is kept, and for an issue whose comments were never read whole, outside a
  // step or within one that changes a Grilling, the issue read whole now.
  [[nodiscard]] StoreResult<std::vector<LinearComment>> comments(const std::string& issue_id) const;
  // The same for a listing of every Grilling: within a step never asked of Linear; an issue
  // whose comments were never read whole answers why.
  [[nodiscard]] StoreResult<std::vector<LinearComment>> listed_comments(
      const std::string& issue_id) const;
  // Every comment of the issue as Linear has them now, whatever is kept or the step reads.
  [[nodiscard]] StoreResult<std::vector<LinearComment>> fresh_comments(
      const std::string& issue_id) const;
  // The issue as Linear has it now (one small request), kept like any read of it: what a write
  // builds on. None when Linear no longer has it, or it no longer holds the Grilling marker text.
  [[nodiscard]] StoreResult<std::optional<RemoteIssue<std::string>>> current_issue(
      const std::string& issue_id) const;
  [[nodiscard]] StoreResult<std::string> create_issue(std::string_view title,
                                                      std::string_view body) const;
  [[nodiscard]] StoreResult<void> update_issue(const std::string& issue_id, std::string_view title,
                                               std::string_view body) const;
  [[nodiscard]] StoreResult<LinearComment> create_comment(const std::string& issue_id,
                                                          std::string_view body) const;
  // Moves the issue to Recently Deleted (not permanently deleted).
  [[nodiscard]] StoreResult<void> delete_issue(const std::string& issue_id) const;

  // Reading steps (see GrillingStore::begin_step).
  void begin_step() const;
  void end_step() const;
  // Within a step, once: asks Linear what changed, so that a change builds on what is there now.
  // Its failure is returned, and again by every later call of the step: nothing may be written
  // on what may be stale. A store no poll has read yet is not asked: it answers why.
  [[nodiscard]] StoreResult<void> catch_up() const;
  // The next listing asks Linear what changed, also within a step, and the Grilling read then is
  // read as it is now.
  void forget_listing() const;
  // Asks Linear what changed without the runtime lock, and reads whole the issues whose comments
  // were never read; unless `asked`, at most every poll interval. Keeps what it read once no step
  // is in progress (end_step lets it). What could not be read is told by read_failure.
  std::function<void()> listing_poll(bool asked) const;
  // Why the store cannot show all the team holds: the last listing could not be read, or an
  // issue could not be read whole.
  std::optional<StoreError> read_failure() const;
  // When the last listing that succeeded began (GrillingStore::read_at).
  std::int64_t read_at() const;
  // Takes over what `replaced`, a tracker of the same team, kept and told the log (see
  // GrillingStore::take_over): the issues and comments, where the next listing of changes starts,
  // and the failures. What a poll of `replaced` still brings is dropped.
  void take_over(const LinearTracker& replaced) const;

 private:
  LinearTracker(std::string endpoint, LinearCredential credential, std::string team_id,
                net::HttpClient client, Timing timing)
      : endpoint_(std::move(endpoint)),
        credential_(std::move(credential)),
        team_id_(std::move(team_id)),
        client_(std::move(client)),
        timing_(std::move(timing)) {}

  // One POST of {"query": document, "variables": what `write_variables` writes}; the reply's
  // "data" on success, and the answer's Date. An answer that the issue asked about does not
  // exist is the error `gone` tells.
  template <class Data, class WriteVariables>
  [[nodiscard]] StoreResult<Data> send(std::string_view document, std::string_view operation_words,
                                       WriteVariables&& write_variables,
                                       std::string* date = nullptr) const;

  struct Shared;
  struct Read;
  struct IssueRead;
  // Asks Linear: everything when nothing was listed yet, else what changed since the last time,
  // with the live ids when `sweep`; for a poll, then reads whole every issue whose comments were
  // never read; and keeps it all at once, a poll's once no step is in progress. Never holds the
  // kept lock while asking. The result is the listing's.
  [[nodiscard]] StoreResult<void> sync(bool poll, bool sweep) const;
  [[nodiscard]] StoreResult<std::vector<LinearComment>> comments_of(const std::string& issue_id,
                                                                    bool listing) const;
  // Keeps what a sync or a whole read of one issue brought; the caller holds the kept lock.
  void keep_read(Read read, std::uint64_t stamp, std::chrono::steady_clock::time_point began) const;
  void keep_issue(const std::string& issue_id, StoreResult<IssueRead> read,
                  std::uint64_t stamp) const;
  // Forgets an issue an own write found gone and answers the write's result; the caller does not
  // hold the kept lock.
  template <class T>
  StoreResult<T> found_gone(const std::string& issue_id, StoreResult<T> result) const;
  // How the log names this store.
  std::string health_name() const;
  // Tells the log when the store starts or stops being fully readable: after every change to
  // what is kept. The caller holds the kept lock.
  void note_health() const;
  [[nodiscard]] StoreResult<Read> read_changes(bool full, bool sweep, const std::string& since,
                                               std::uint32_t live_count) const;
  [[nodiscard]] StoreResult<IssueRead> read_issue(const std::string& issue_id) const;
  std::chrono::steady_clock::time_point now() const;
  // Another tracker took over what this one kept.
  bool retired() const;

  std::string endpoint_;
  LinearCredential credential_;
  std::string team_id_;
  net::HttpClient client_;
  Timing timing_;
  std::shared_ptr<Shared> shared_;
};

static_assert(IssueTracker<LinearTracker>);

// The Grilling store of a Linear Store Connection, compiled once, in linear_tracker.cpp.
using LinearStore = RemoteIssueTrackerStore<LinearTracker>;
extern template class RemoteIssueTrackerStore<LinearTracker>;

namespace linear {

// Connects a Linear Store Connection: the endpoint from the API base, the authority id of
// "linear" with the endpoint, a line feed and the team id exactly as configured, then the viewer
// read once as the store's actor. The team is not checked here; a team that does not exist or
// cannot be seen fails the first listing. Nothing remains of a failed attempt.
[[nodiscard]] StoreResult<std::unique_ptr<LinearStore>> connect(
    std::string_view api_base, LinearCredential credential, std::string_view team_id,
    std::string connection_id, std::chrono::milliseconds time_limit = kRequestTimeLimit,
    LinearTiming timing = {});

}  // namespace linear

}  // namespace tarnwick::store
