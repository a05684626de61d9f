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
// sentences below. Nothing is retried.
//
// The tracker keeps the last listing and the comments it read, so that a refresh lists the team
// once and asks each Grilling issue only for the comments after the last one it saw (GraphQL
// cursors); own writes go into what is kept at once. The kept part is shared with the polls
// (listing_poll) and guarded by its own lock; each call blocks its thread until its exchange is
// over.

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

  friend bool operator==(const LinearIssue&, const LinearIssue&) = default;
};

struct LinearComment {
  std::string id;
  std::string body;
  // Compared as text, never parsed as a time.
  std::string created_at;
  LinearActor user;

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

inline constexpr std::string_view kIssuesDocument =
    "\n"
    "query QuorvaleGrillings($teamId: String!, $after: String) {\n"
    "  team(id: $teamId) {\n"
    "    issues(first: 100, after: $after) {\n"
    "      nodes { id title description }\n"
    "      pageInfo { hasNextPage endCursor }\n"
    "    }\n"
    "  }\n"
    "}\n";

inline constexpr std::string_view kCommentsDocument =
    "\n"
    "query QuorvaleAnswerComments($issueId: String!, $after: String) {\n"
    "  issue(id: $issueId) {\n"
    "    comments(first: 100, after: $after) {\n"
    "      nodes { id body createdAt user { id } }\n"
    "      pageInfo { hasNextPage endCursor }\n"
    "    }\n"
    "  }\n"
    "}\n";

inline constexpr std::string_view kCreateIssueDocument =
    "\n"
    "mutation QuorvaleCreateGrilling($input: IssueCreateInput!) {\n"
    "  issueCreate(input: $input) {\n"
    "    success\n"
    "    issue { id title description }\n"
    "  }\n"
    "}\n";

inline constexpr std::string_view kUpdateIssueDocument =
    "\n"
    "mutation QuorvaleUpdateGrilling($id: String!, $input: IssueUpdateInput!) {\n"
    "  issueUpdate(id: $id, input: $input) {\n"
    "    success\n"
    "    issue { id title description }\n"
    "  }\n"
    "}\n";

inline constexpr std::string_view kCreateCommentDocument =
    "\n"
    "mutation QuorvaleCreateAnswer($input: CommentCreateInput!) {\n"
    "  commentCreate(input: $input) {\n"
    "    success\n"
    "    comment { id body createdAt user { id } }\n"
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

// The viewer's display name when it holds a character other than white space (kept untrimmed),
// else the viewer's id.
std::string viewer_display_name(const LinearActor& viewer);

}  // namespace linear

class LinearTracker {
 public:
  using IssueId = std::string;
  using Comment = LinearComment;

  static constexpr std::string_view kDisplayName = linear::kDisplayName;

  // `endpoint` as linear::graphql_url gave it. `time_limit` bounds each request as a whole;
  // only tests shorten it. Fails when no HTTP client can be set up.
  [[nodiscard]] static StoreResult<LinearTracker> make(
      std::string endpoint, LinearCredential credential, std::string team_id,
      std::chrono::milliseconds time_limit = linear::kRequestTimeLimit);

  static DeletionMode deletion_mode() { return deletion_mode::Recoverable{linear::kRetentionDays}; }
  static std::string_view comment_body(const LinearComment& comment) { return comment.body; }
  static std::string_view comment_author_id(const LinearComment& comment) {
    return comment.user.id;
  }
  static std::optional<std::uint64_t> comment_order_hint(const LinearComment&) {
    return std::nullopt;
  }

  const std::string& endpoint() const { return endpoint_; }
  const std::string& team_id() const { return team_id_; }

  // The user the credential signs in as; failures read "Linear could not read authenticated
  // user".
  [[nodiscard]] StoreResult<LinearActor> viewer() const;

  // Every issue of the team, 100 per page, in the order Linear returns them; within a reading
  // step the listing read first (or by the poll before the step).
  [[nodiscard]] StoreResult<std::vector<RemoteIssue<std::string>>> issues() const;
  // Every comment of the issue, ordered by (createdAt, id) as text. Only the comments after the
  // last one read are asked for; within a reading step, once.
  [[nodiscard]] StoreResult<std::vector<LinearComment>> comments(const std::string& issue_id) const;
  [[nodiscard]] StoreResult<void> create_issue(std::string_view title, std::string_view body) const;
  [[nodiscard]] StoreResult<void> update_issue(const std::string& issue_id, std::string_view title,
                                               std::string_view body) const;
  [[nodiscard]] StoreResult<LinearComment> create_comment(const std::string& issue_id,
                                                          std::string_view body) const;
  // Moves the issue to Recently Deleted (not permanently deleted).
  [[nodiscard]] StoreResult<void> delete_issue(const std::string& issue_id) const;

  // Reading steps (see GrillingStore::begin_step): a poll since the last step makes what it read
  // this step's.
  void begin_step() const;
  void end_step() const;
  // The next listing and comment reads ask Linear again, also within a step.
  void forget_listing() const;
  // Lists the issues and reads the new comments of every Grilling issue, holding only the
  // tracker's own lock; a failure is left for the step's own reads to meet and report.
  std::function<void()> listing_poll() const;

 private:
  LinearTracker(std::string endpoint, LinearCredential credential, std::string team_id,
                net::HttpClient client)
      : endpoint_(std::move(endpoint)),
        credential_(std::move(credential)),
        team_id_(std::move(team_id)),
        client_(std::move(client)) {}

  // One POST of {"query","variables"}; the reply's "data" on success.
  template <class Data>
  [[nodiscard]] StoreResult<Data> send(std::string body, std::string_view operation_words) const;

  // What was read, shared with the polls; `mutex` guards all of it.
  struct Kept {
    struct Comments {
      std::vector<LinearComment> comments;
      // The last comment's cursor: the next read asks only for what follows it.
      std::optional<std::string> end_cursor;
    };
    std::mutex mutex;
    std::vector<RemoteIssue<std::string>> issues;
    std::map<std::string, Comments> comments;
    // Issues whose comments were brought up to date for the current step.
    std::set<std::string> current;
    bool in_step = false;
    // The kept listing is up to date for the current step.
    bool step_fresh = false;
    // A poll brought everything up to date since the last step began.
    bool polled = false;
  };

  [[nodiscard]] StoreResult<std::vector<RemoteIssue<std::string>>> read_issues() const;
  // The comments after `after` (all of them without it), and the cursor of the last one.
  [[nodiscard]] StoreResult<std::pair<std::vector<LinearComment>, std::optional<std::string>>>
  read_comments(const std::string& issue_id, std::optional<std::string> after) const;
  // Brings the kept comments of the issue up to date; the caller holds the kept lock.
  [[nodiscard]] StoreResult<std::vector<LinearComment>> update_comments(
      const std::string& issue_id) const;

  std::string endpoint_;
  LinearCredential credential_;
  std::string team_id_;
  net::HttpClient client_;
  std::shared_ptr<Kept> kept_ = std::make_shared<Kept>();
};

static_assert(IssueTracker<LinearTracker>);

// The Grilling store of a Linear Store Connection.
using LinearStore = RemoteIssueTrackerStore<LinearTracker>;

namespace linear {

// Connects a Linear Store Connection: the endpoint from the API base, the authority id of
// "linear" with the endpoint, a line feed and the team id exactly as configured, then the viewer
// read once as the store's actor. The team is not checked here; a team that does not exist or
// cannot be seen fails the first listing. Nothing remains of a failed attempt.
[[nodiscard]] StoreResult<std::unique_ptr<LinearStore>> connect(
    std::string_view api_base, LinearCredential credential, std::string_view team_id,
    std::string connection_id, std::chrono::milliseconds time_limit = kRequestTimeLimit);

}  // namespace linear

}  // namespace tarnwick::store
