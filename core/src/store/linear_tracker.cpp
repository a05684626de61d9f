/*
 * Keeps the Grilling issues of one Linear team, and their comments, in step with Linear's GraphQL
 * API. Every request goes through send, which posts a document with its variables and returns
 * decoded data, an issue-gone error or a persistence failure marked transient or timed out. sync
 * lists either everything or what changed since a time taken from the server's Date, reads whole
 * the issues it lacks, and keeps the result in Shared under its mutex. Reads answer from what is
 * kept or sync first. Writes send, then keep their own result under a fresh stamp, and take_over
 * moves one tracker's Shared into another and retires the first.
 */
#include "store/linear_tracker.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <limits>
#include <map>
#include <mutex>
#include <set>
#include <utility>
#include <variant>

#include "base/json.h"
#include "base/unicode.h"
#include "net/linear_graphql.h"
#include "net/url.h"
#include "store/kept_issues.h"
#include "store/tracker_encoding.h"

namespace tarnwick::store {

namespace json = base::json;

// Explicit instantiation: every member of the store template over LinearTracker is compiled here,
// next to the tracker methods it calls.
template class RemoteIssueTrackerStore<LinearTracker>;

// Reads and writes an actor under the keys id, displayName and avatarUrl; the fields are listed in
// the same order LinearActor declares them.
json::RecordTable<LinearActor> json_table(json::Tag<LinearActor>) {
  return json::record<LinearActor>("LinearActor", json::field("id", &LinearActor::id),
                                   json::field("displayName", &LinearActor::display_name),
                                   json::field("avatarUrl", &LinearActor::avatar_url))
      .without_array_form();
}

// The keys an issue carries in a mutation reply, in LinearIssue's field order, which record_of and
// read_issue also follow when they build an issue positionally.
json::RecordTable<LinearIssue> json_table(json::Tag<LinearIssue>) {
  return json::record<LinearIssue>("LinearIssue", json::field("id", &LinearIssue::id),
                                   json::field("title", &LinearIssue::title),
                                   json::field("description", &LinearIssue::description),
                                   json::field("updatedAt", &LinearIssue::updated_at))
      .without_array_form();
}

// A comment's keys in LinearComment's field order (id, body, createdAt, user, updatedAt), the
// order comment_of and read_issue use when they construct one.
json::RecordTable<LinearComment> json_table(json::Tag<LinearComment>) {
  return json::record<LinearComment>("LinearComment", json::field("id", &LinearComment::id),
                                     json::field("body", &LinearComment::body),
                                     json::field("createdAt", &LinearComment::created_at),
                                     json::field("user", &LinearComment::user),
                                     json::field("updatedAt", &LinearComment::updated_at))
      .without_array_form();
}

namespace linear {
namespace {

// --- Reply records: unknown keys are skipped, a key twice or a wrong type refuses the reply.

struct ViewerData {
  // The authenticated user; connect turns it into the store's actor profile.
  LinearActor viewer;
};

// One page's paging state: read_pages stops once has_next_page is false, and refuses a page that
// promises more but leaves end_cursor absent or null.
struct PageInfo {
  bool has_next_page = false;
  std::optional<std::string> end_cursor;
};

// A comment of an issue's own listing. Its user is null for a comment no user wrote (an
// integration's): such a comment answers nothing, and is passed over rather than make every
// Grilling of the store unreadable.
struct CommentNode {
  std::string id;
  std::string body;
  std::string created_at;
  std::optional<std::string> updated_at;
  std::optional<LinearActor> user;
};

// One page of an issue's comments, read page by page by read_issue.
struct LinearCommentConnection {
  std::vector<CommentNode> nodes;
  PageInfo page_info;
};

// The issue with one page of its comments: a whole read of an issue brings it as it is now.
struct LinearIssueComments {
  // The issue part of a whole read; it has no title, so the LinearIssue read_issue builds from it
  // keeps an empty one.
  std::string id;
  std::optional<std::string> description;
  std::optional<std::string> updated_at;
  LinearCommentConnection comments;
};

// A null issue on any page makes read_issue report the issue as gone.
struct CommentsData {
  std::optional<LinearIssueComments> issue;
};

// require_success refuses the reply unless success is true and the issue is present; success stays
// false when the key is absent.
struct IssueMutationPayload {
  bool success = false;
  std::optional<LinearIssue> issue;
};

// The issueCreate field of a create reply.
struct CreateIssueData {
  IssueMutationPayload issue_create;
};

// The issueUpdate field of an update reply.
struct UpdateIssueData {
  IssueMutationPayload issue_update;
};

// create_comment refuses the reply unless success is true and the comment is present.
struct CommentMutationPayload {
  bool success = false;
  std::optional<LinearComment> comment;
};

// The commentCreate field of a comment mutation reply.
struct CommentMutationData {
  CommentMutationPayload comment_create;
};

// delete_issue treats anything but success true as a failed delete.
struct DeleteIssuePayload {
  bool success = false;
};

// The issueDelete field of a delete reply.
struct DeleteIssueData {
  DeleteIssuePayload issue_delete;
};

json::RecordTable<ViewerData> json_table(json::Tag<ViewerData>) {
  return json::record<ViewerData>("ViewerData", json::field("viewer", &ViewerData::viewer))
      .without_array_form();
}

json::RecordTable<PageInfo> json_table(json::Tag<PageInfo>) {
  return json::record<PageInfo>("PageInfo", json::field("hasNextPage", &PageInfo::has_next_page),
                                json::field("endCursor", &PageInfo::end_cursor))
      .without_array_form();
}

// A comment of an issue's own listing, with a nullable user that read_issue uses to skip comments
// no user wrote.
json::RecordTable<CommentNode> json_table(json::Tag<CommentNode>) {
  return json::record<CommentNode>("CommentNode", json::field("id", &CommentNode::id),
                                   json::field("body", &CommentNode::body),
                                   json::field("createdAt", &CommentNode::created_at),
                                   json::field("updatedAt", &CommentNode::updated_at),
                                   json::field("user", &CommentNode::user))
      .without_array_form();
}

// Read with the PageInfo table below for its pageInfo key.
json::RecordTable<LinearCommentConnection> json_table(json::Tag<LinearCommentConnection>) {
  return json::record<LinearCommentConnection>(
             "LinearCommentConnection", json::field("nodes", &LinearCommentConnection::nodes),
             json::field("pageInfo", &LinearCommentConnection::page_info))
      .without_array_form();
}

// The issue with its first or later comment page, keyed as Linear names them.
json::RecordTable<LinearIssueComments> json_table(json::Tag<LinearIssueComments>) {
  using R = LinearIssueComments;
  return json::record<R>("LinearIssueComments", json::field("id", &R::id),
                         json::field("description", &R::description),
                         json::field("updatedAt", &R::updated_at),
                         json::field("comments", &R::comments))
      .without_array_form();
}

// An issue key holding null decodes as no issue, which read_issue reports as gone.
json::RecordTable<CommentsData> json_table(json::Tag<CommentsData>) {
  return json::record<CommentsData>("CommentsData", json::field("issue", &CommentsData::issue))
      .without_array_form();
}

json::RecordTable<IssueMutationPayload> json_table(json::Tag<IssueMutationPayload>) {
  return json::record<IssueMutationPayload>("IssueMutationPayload",
                                            json::field("success", &IssueMutationPayload::success),
                                            json::field("issue", &IssueMutationPayload::issue))
      .without_array_form();
}

json::RecordTable<CreateIssueData> json_table(json::Tag<CreateIssueData>) {
  return json::record<CreateIssueData>("CreateIssueData",
                                       json::field("issueCreate", &CreateIssueData::issue_create))
      .without_array_form();
}

json::RecordTable<UpdateIssueData> json_table(json::Tag<UpdateIssueData>) {
  return json::record<UpdateIssueData>("UpdateIssueData",
                                       json::field("issueUpdate", &UpdateIssueData::issue_update))
      .without_array_form();
}

json::RecordTable<CommentMutationPayload> json_table(json::Tag<CommentMutationPayload>) {
  return json::record<CommentMutationPayload>(
             "CommentMutationPayload", json::field("success", &CommentMutationPayload::success),
             json::field("comment", &CommentMutationPayload::comment))
      .without_array_form();
}

json::RecordTable<CommentMutationData> json_table(json::Tag<CommentMutationData>) {
  return json::record<CommentMutationData>(
             "CommentMutationData",
             json::field("commentCreate", &CommentMutationData::comment_create))
      .without_array_form();
}

json::RecordTable<DeleteIssuePayload> json_table(json::Tag<DeleteIssuePayload>) {
  return json::record<DeleteIssuePayload>("DeleteIssuePayload",
                                          json::field("success", &DeleteIssuePayload::success))
      .without_array_form();
}

json::RecordTable<DeleteIssueData> json_table(json::Tag<DeleteIssueData>) {
  return json::record<DeleteIssueData>("DeleteIssueData",
                                       json::field("issueDelete", &DeleteIssueData::issue_delete))
      .without_array_form();
}

// --- The replies of the change listings: what the tracker keeps, and no more.

struct IssueNode {
  // An issue as the change listings bring it: no title, so record_of leaves it empty.
  std::string id;
  std::optional<std::string> description;
  std::optional<std::string> updated_at;
};

// Only an id: the sweep's live issues, and the owning issue of each listed comment.
struct IdNode {
  std::string id;
};

struct AnswerNode {
  std::string id;
  std::string body;
  std::string created_at;
  std::optional<std::string> updated_at;
  // Null for a comment no user wrote (an integration's): it answers nothing.
  std::optional<LinearActor> user;
  // The owning issue: keep_everything and keep_changes file each comment under this id.
  IdNode issue;
};

// One page of any listing, with the same paging rules as PageInfo.
template <class Node>
struct NodeConnection {
  std::vector<Node> nodes;
  PageInfo page_info;
};

// The team's Grilling issues as the sweep lists them, ids only.
struct IdsTeam {
  NodeConnection<IdNode> issues;
};

// A null team makes the sweep fail with "team could not be read".
struct IdsData {
  std::optional<IdsTeam> team;
};

// One page of changed or all Grilling issues.
struct IssuesData {
  NodeConnection<IssueNode> issues;
};

// One page of changed or all comments on Grilling issues.
struct AnswersData {
  NodeConnection<AnswerNode> comments;
};

// The first page of issues and of comments, answered by a single request of read_changes.
struct ChangesData {
  NodeConnection<IssueNode> issues;
  NodeConnection<AnswerNode> comments;
};

// What current_issue reads: one issue or null.
struct IssueData {
  std::optional<IssueNode> issue;
};

json::RecordTable<IssueNode> json_table(json::Tag<IssueNode>) {
  return json::record<IssueNode>("IssueNode", json::field("id", &IssueNode::id),
                                 json::field("description", &IssueNode::description),
                                 json::field("updatedAt", &IssueNode::updated_at))
      .without_array_form();
}

json::RecordTable<IdNode> json_table(json::Tag<IdNode>) {
  return json::record<IdNode>("IdNode", json::field("id", &IdNode::id)).without_array_form();
}

json::RecordTable<AnswerNode> json_table(json::Tag<AnswerNode>) {
  return json::record<AnswerNode>("AnswerNode", json::field("id", &AnswerNode::id),
                                  json::field("body", &AnswerNode::body),
                                  json::field("createdAt", &AnswerNode::created_at),
                                  json::field("updatedAt", &AnswerNode::updated_at),
                                  json::field("user", &AnswerNode::user),
                                  json::field("issue", &AnswerNode::issue))
      .without_array_form();
}

// One table serves every NodeConnection instantiation; all of them share the record name
// "NodeConnection".
template <class Node>
json::RecordTable<NodeConnection<Node>> json_table(json::Tag<NodeConnection<Node>>) {
  using R = NodeConnection<Node>;
  return json::record<R>("NodeConnection", json::field("nodes", &R::nodes),
                         json::field("pageInfo", &R::page_info))
      .without_array_form();
}

json::RecordTable<IdsTeam> json_table(json::Tag<IdsTeam>) {
  return json::record<IdsTeam>("IdsTeam", json::field("issues", &IdsTeam::issues))
      .without_array_form();
}

json::RecordTable<IdsData> json_table(json::Tag<IdsData>) {
  return json::record<IdsData>("IdsData", json::field("team", &IdsData::team)).without_array_form();
}

json::RecordTable<IssuesData> json_table(json::Tag<IssuesData>) {
  return json::record<IssuesData>("IssuesData", json::field("issues", &IssuesData::issues))
      .without_array_form();
}

json::RecordTable<AnswersData> json_table(json::Tag<AnswersData>) {
  return json::record<AnswersData>("AnswersData", json::field("comments", &AnswersData::comments))
      .without_array_form();
}

json::RecordTable<ChangesData> json_table(json::Tag<ChangesData>) {
  return json::record<ChangesData>("ChangesData", json::field("issues", &ChangesData::issues),
                                   json::field("comments", &ChangesData::comments))
      .without_array_form();
}

json::RecordTable<IssueData> json_table(json::Tag<IssueData>) {
  return json::record<IssueData>("IssueData", json::field("issue", &IssueData::issue))
      .without_array_form();
}

// --- The server's clock

// Seconds since the epoch of a UTC date and time; none for one that does not exist.
std::optional<std::int64_t> epoch_seconds(int year, int month, int day, int hour, int minute,
                                          int second) {
  // date.ok rejects days a month lacks, such as February 30; a second of 60 is let through and
  // rolls into the next minute. Example: 1970-01-02 00:00:00 gives 86400.
  const std::chrono::year_month_day date{std::chrono::year{year},
                                         std::chrono::month{static_cast<unsigned>(month)},
                                         std::chrono::day{static_cast<unsigned>(day)}};
  if (!date.ok() || hour > 23 || minute > 59 || second > 60) return std::nullopt;
  const auto at = std::chrono::sys_days{date} + std::chrono::hours{hour} +
                  std::chrono::minutes{minute} + std::chrono::seconds{second};
  return std::chrono::duration_cast<std::chrono::seconds>(at.time_since_epoch()).count();
}

// The number of `length` digits at `at`; none when any is not a digit.
std::optional<int> digits(std::string_view text, std::size_t at, std::size_t length) {
  // The digits are read left to right, each multiplying the running value by ten, so "0042" gives
  // 42; a range past the end gives none rather than reading out of bounds.
  if (at + length > text.size()) return std::nullopt;
  int value = 0;
  for (std::size_t i = at; i < at + length; ++i) {
    if (text[i] < '0' || text[i] > '9') return std::nullopt;
    value = value * 10 + (text[i] - '0');
  }
  return value;
}

// An HTTP date ("Sun, 06 Nov 1994 08:49:37 GMT") as seconds since the epoch; none in any other
// form.
std::optional<std::int64_t> http_date_seconds(std::string_view text) {
  // Only the fixed 29-character form is read: day at 5, month name at 8, year at 12, time at 17,
  // 20 and 23. The weekday is not checked. Example: "Thu, 01 Jan 1970 00:01:00 GMT" gives 60.
  static constexpr std::string_view kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                 "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  if (text.size() != 29 || text.substr(3, 2) != ", " || text.substr(25) != " GMT" ||
      text[7] != ' ' || text[11] != ' ' || text[16] != ' ' || text[19] != ':' || text[22] != ':') {
    return std::nullopt;
  }
  int month = 0;
  while (month < 12 && kMonths[month] != text.substr(8, 3)) ++month;
  const auto day = digits(text, 5, 2);
  const auto year = digits(text, 12, 4);
  const auto hour = digits(text, 17, 2);
  const auto minute = digits(text, 20, 2);
  const auto second = digits(text, 23, 2);
  if (month == 12 || !day || !year || !hour || !minute || !second) return std::nullopt;
  return epoch_seconds(*year, month + 1, *day, *hour, *minute, *second);
}

// A time Linear wrote ("2026-12-15T02:44:40.123Z") as whole seconds since the epoch; none in any
// other form.
std::optional<std::int64_t> iso_seconds(std::string_view text) {
  // Whatever stands between the seconds and the final Z, such as ".123", is not read, so fractions
  // are dropped: "1970-01-01T00:00:10.999Z" gives 10.
  if (text.size() < 20 || text[4] != '-' || text[7] != '-' || text[10] != 'T' || text[13] != ':' ||
      text[16] != ':' || text.back() != 'Z') {
    return std::nullopt;
  }
  const auto year = digits(text, 0, 4);
  const auto month = digits(text, 5, 2);
  const auto day = digits(text, 8, 2);
  const auto hour = digits(text, 11, 2);
  const auto minute = digits(text, 14, 2);
  const auto second = digits(text, 17, 2);
  if (!year || !month || !day || !hour || !minute || !second) return std::nullopt;
  return epoch_seconds(*year, *month, *day, *hour, *minute, *second);
}

// Seconds since the epoch in Linear's own form, "2026-12-15T02:44:40.000Z".
std::string iso_time(std::int64_t seconds) {
  // floor, not truncation, so a negative count still lands on the day before the epoch with a
  // non-negative time of day. Example: 86399 gives "1970-01-01T23:59:59.000Z".
  const std::chrono::sys_seconds at{std::chrono::seconds{seconds}};
  const auto day = std::chrono::floor<std::chrono::days>(at);
  const std::chrono::year_month_day date{day};
  const std::chrono::hh_mm_ss time{at - day};
  char out[64];
  // Fixed width for four-digit years, so keep_since's text comparison orders these times the same
  // way as the clock does.
  std::snprintf(out, sizeof out, "%04d-%02u-%02uT%02d:%02d:%02d.000Z",
                static_cast<int>(date.year()), static_cast<unsigned>(date.month()),
                static_cast<unsigned>(date.day()), static_cast<int>(time.hours().count()),
                static_cast<int>(time.minutes().count()), static_cast<int>(time.seconds().count()));
  return out;
}

// --- Requests

inline constexpr std::string_view kReadViewer = "read authenticated user";
// kListIssues also names the sweep's id listing and the combined first page of changes in failure
// messages.
inline constexpr std::string_view kListIssues = "list Grilling issues";
inline constexpr std::string_view kListComments = "list Answer comments";
inline constexpr std::string_view kCreateIssue = "create Grilling issue";
inline constexpr std::string_view kUpdateIssue = "update Grilling issue";
inline constexpr std::string_view kReadIssue = "read Grilling issue";
inline constexpr std::string_view kPostComment = "post Answer comment";
inline constexpr std::string_view kDeleteIssue = "move Grilling issue to Recently Deleted";

// A persistence failure naming the operation, with the HTTP status when an answer came.
StoreError failure(std::string_view operation_words, std::optional<std::uint16_t> status = {}) {
  return remote_tracker::persistence_failure(kDisplayName, operation_words, status);
}

// A tracker error carrying a fixed sentence.
StoreError sentence(std::string_view text) {
  return remote_tracker::tracker_error(kDisplayName, text);
}

// A 5xx answer is marked transient by send; any other non-2xx status is not.
bool server_error(long status) { return status >= 500 && status <= 599; }

// Whether a request whose exchange failed may go through when sent again: it ran out of time or
// its connection failed or broke, before any answer or after one that was no refusal (a 4xx).
bool may_pass(const net::HttpFailure& failure) {
  // Example: a timeout with no status passes; a transport failure carrying 403 does not.
  const bool broke_off =
      failure.error == net::HttpError::kTransport || failure.error == net::HttpError::kTimedOut;
  return broke_off && !(failure.status >= 400 && failure.status <= 499);
}

// Clamped into the 16-bit range: -1 becomes 0, 70000 becomes 65535.
std::uint16_t status_code(long status) {
  return static_cast<std::uint16_t>(
      std::clamp<long>(status, 0, std::numeric_limits<std::uint16_t>::max()));
}

using net::linear_graphql::request_body;

// The key is always written, null for the first page, so every paged document gets its after
// variable.
void write_after(json::Writer& writer, const std::optional<std::string>& after) {
  writer.key("after");
  if (after) {
    writer.string(*after);
  } else {
    writer.null();
  }
}

// Reads the pages of one connection from the cursor `after` on: `ask(after)` answers the page
// (a NodeConnection), `take(node)` keeps each of its nodes. A page that says more follow but
// gives no cursor ends the reading with the sentence `no_cursor`.
template <class Ask, class Take>
StoreResult<void> read_pages(std::optional<std::string> after, std::string_view no_cursor,
                             Ask&& ask, Take&& take) {
  // Nodes already taken stay taken when a later page fails; TRY returns that page's error. The
  // cursor of each page is passed to the next ask.
  for (;;) {
    auto page = TRY(ask(after));
    for (auto& node : page.nodes) take(std::move(node));
    if (!page.page_info.has_next_page) return {};
    if (!page.page_info.end_cursor) return std::unexpected(sentence(no_cursor));
    after = std::move(page.page_info.end_cursor);
  }
}

// The issue Linear no longer has (see LinearTracker::gone).
StoreError issue_gone() { return StoreError::persistence(std::string(kGrillingIssueGone)); }

// Whether an answer says that the issue it was asked about does not exist. Linear's schema does
// not let an issue asked for by id be null, so an unknown, deleted or trashed one is answered
// with errors that say "Entity not found: Issue" and no data.
bool says_issue_not_found(std::string_view body) {
  // True only when errors is a non-empty array whose every message begins with kIssueNotFound and
  // data is absent or null; one other message, or any data, gives false.
  auto answer = json::parse(body);
  if (!answer || !answer->is_object()) return false;
  const json::Value* errors = answer->find("errors");
  if (errors == nullptr || !errors->is_array() || errors->as_array().empty()) return false;
  for (const json::Value& error : errors->as_array()) {
    const json::Value* message = error.find("message");
    if (message == nullptr || !message->is_string() ||
        !message->as_string().starts_with(kIssueNotFound)) {
      return false;
    }
  }
  const json::Value* data = answer->find("data");
  return data == nullptr || data->is_null();
}

// Sentences read_pages returns when a page claims more but gives no cursor.
inline constexpr std::string_view kNoIssueCursor = "issue pagination did not return a cursor";
inline constexpr std::string_view kNoCommentCursor = "comment pagination did not return a cursor";

}  // namespace

// Each endpoint error becomes a sentence; kInsecure, and any value the switch does not name, fall
// through to the HTTPS sentence.
StoreResult<std::string> graphql_url(std::string_view api_base) {
  auto endpoint = net::linear_graphql::endpoint(api_base);
  if (endpoint) return std::move(*endpoint);
  switch (endpoint.error()) {
    case net::linear_graphql::EndpointError::kInvalid:
      return std::unexpected(sentence("API base URL is invalid"));
    case net::linear_graphql::EndpointError::kCredentials:
      return std::unexpected(sentence("API base URL must not include a username or password"));
    case net::linear_graphql::EndpointError::kInsecure:
      break;
  }
  return std::unexpected(sentence("credentials require HTTPS or a loopback test endpoint"));
}

// Either a missing success or a missing issue gives the same failure for the operation.
StoreResult<LinearIssue> require_success(bool success, std::optional<LinearIssue> issue,
                                         std::string_view operation_words) {
  if (!success || !issue) return std::unexpected(failure(operation_words));
  return std::move(*issue);
}

// The server's Date is preferred; when it is absent or malformed, the latest updatedAt the read
// saw is used, and with neither the next listing keeps its old start. kChangeOverlap is taken off
// so changes stamped near the boundary are asked again.
std::optional<std::string> next_since(std::string_view date, std::string_view latest) {
  auto seconds = http_date_seconds(date);
  if (!seconds) seconds = iso_seconds(latest);
  if (!seconds) return std::nullopt;
  return iso_time(*seconds - kChangeOverlap.count());
}

std::string viewer_display_name(const LinearActor& viewer) {
  // A blank or missing display name falls back to the user's id.
  if (viewer.display_name && !base::is_blank(*viewer.display_name)) return *viewer.display_name;
  return viewer.id;
}

}  // namespace linear

StoreResult<LinearTracker> LinearTracker::make(std::string endpoint, LinearCredential credential,
                                               std::string team_id,
                                               std::chrono::milliseconds time_limit,
                                               Timing timing) {
  // Redirects may go to plain-HTTP loopback only when the endpoint itself is http, as with a local
  // test endpoint.
  const auto parsed = net::parse_http_url(endpoint);
  auto client = net::HttpClient::make(net::HttpLimits{
      .connect_timeout = time_limit,
      .total_timeout = time_limit,
      .body_cap = std::numeric_limits<std::size_t>::max(),
      .max_redirects = linear::kMaxRedirects,
      .redirect_to_loopback_http = parsed && parsed->scheme == "http",
  });
  // A client that cannot be built is reported as failing the first request connect makes, reading
  // the viewer.
  if (!client) return std::unexpected(linear::failure(linear::kReadViewer));
  LinearTracker tracker(std::move(endpoint), std::move(credential), std::move(team_id),
                        std::move(*client), std::move(timing));
  // Set after construction so every copy of this tracker, such as the one listing_poll captures,
  // shares one Shared.
  tracker.shared_ = std::make_shared<Shared>();
  return tracker;
}

template <class Data, class WriteVariables>
StoreResult<Data> LinearTracker::send(std::string_view document, std::string_view operation_words,
                                      WriteVariables&& write_variables, std::string* date) const {
  using linear::failure;
  // Whatever a tracker another took over would read is dropped: a poll in flight would otherwise
  // read the whole team again against what was taken from it.
  if (retired()) return std::unexpected(failure(operation_words));
  // Building the body can fail; that is reported as the operation's failure without any request.
  auto body = linear::request_body(document, std::forward<WriteVariables>(write_variables));
  if (!body) return std::unexpected(failure(operation_words));
  const net::HttpRequest request =
      net::linear_graphql::post(endpoint_, credential_.value, std::move(*body));
  auto reply = client_.exchange(request);
  if (!reply) {
    // Status 0 means no answer arrived, so no status is attached; transient follows may_pass, so a
    // broken connection or timeout without a 4xx may be retried.
    StoreError failed = reply.error().status == 0
                            ? failure(operation_words)
                            : failure(operation_words, linear::status_code(reply.error().status));
    failed.transient = linear::may_pass(reply.error());
    failed.timed_out = reply.error().error == net::HttpError::kTimedOut;
    return std::unexpected(std::move(failed));
  }
  const auto status = linear::status_code(reply->status);
  // The Date is handed over even for an error status; read_changes keeps only the first non-empty
  // one.
  if (date != nullptr) *date = std::move(reply->date);
  // An issue Linear no longer has is gone, not a failure to reach Linear.
  const bool ok_status = reply->status >= 200 && reply->status <= 299;
  // The not-found check comes before the status failure, so a gone issue answered with an error
  // status is not counted as a failure to reach Linear.
  if (!ok_status && linear::says_issue_not_found(reply->body)) {
    return std::unexpected(linear::issue_gone());
  }
  if (!ok_status) {
    StoreError failed = failure(operation_words, status);
    failed.transient = linear::server_error(reply->status);
    return std::unexpected(std::move(failed));
  }
  // Unreadable, carrying errors or without data: all the same failure.
  auto data =
      net::linear_graphql::read_answer<Data>(reply->body, net::linear_graphql::NullErrors::kNone);
  if (!data && linear::says_issue_not_found(reply->body)) {
    return std::unexpected(linear::issue_gone());
  }
  // The body is checked for not-found again because GraphQL errors usually come with a 2xx status.
  if (!data) return std::unexpected(failure(operation_words, status));
  return std::move(*data);
}

StoreResult<LinearActor> LinearTracker::viewer() const {
  // The viewer document takes no variables, so the writer adds nothing.
  auto data =
      send<linear::ViewerData>(linear::kViewerDocument, linear::kReadViewer, [](json::Writer&) {});
  if (!data) return std::unexpected(std::move(data).error());
  return std::move(data->viewer);
}

StoreResult<std::unique_ptr<LinearStore>> linear::connect(
    std::string_view api_base, LinearCredential credential, std::string_view team_id,
    std::string connection_id, std::chrono::milliseconds time_limit, LinearTiming timing) {
  auto endpoint = graphql_url(api_base);
  if (!endpoint) return std::unexpected(std::move(endpoint).error());
  // The authority joins endpoint and team id with a newline, so one team through two endpoints, or
  // two teams through one, give different authorities.
  std::string authority_key = *endpoint;
  authority_key += '\n';
  authority_key += team_id;
  std::string authority = authority_id(kLinearAuthorityKind, authority_key);
  auto tracker = LinearTracker::make(std::move(*endpoint), std::move(credential),
                                     std::string(team_id), time_limit, std::move(timing));
  if (!tracker) return std::unexpected(std::move(tracker).error());
  // Reading the viewer is the first request; a wrong credential or endpoint fails connect here,
  // before any store exists.
  auto viewer = tracker->viewer();
  if (!viewer) return std::unexpected(std::move(viewer).error());
  std::string display_name = viewer_display_name(*viewer);
  auto actor = config::StoreActorProfile::make(std::move(viewer->id), std::move(display_name),
                                               std::move(viewer->avatar_url));
  StoreConnection connection{std::move(connection_id), std::move(authority), std::move(actor)};
  return std::make_unique<LinearStore>(std::move(connection), std::move(*tracker));
}

namespace linear {
namespace {

// What the Linear tracker keeps of an issue and its comments (store/kept_issues.h). Comments of
// an issue read whole once stay current: every listing of changes brings the changed ones.
struct KeptTraits {
  using IssueId = std::string;
  using Record = LinearIssue;
  using Comment = LinearComment;
  using CommentId = std::string;
  using AsOf = std::monostate;

  // No version beyond the stamps: every record has the same empty as-of.
  static AsOf as_of(const Record&) { return {}; }
  static IssueId id(const Record& record) { return record.id; }
  static std::optional<std::string> updated_at(const Record& record) { return record.updated_at; }
  static CommentId comment_id(const Comment& comment) { return comment.id; }
  static std::optional<std::string> comment_updated_at(const Comment& comment) {
    return comment.updated_at;
  }
  static RemoteIssue<IssueId> listed(const Record& record) {
    // The listed form carries id and description only; its third field stays empty.
    return RemoteIssue<IssueId>{record.id, record.description, std::nullopt};
  }
  // Byte order of UTF-8 is code point order; createdAt is compared as text, never as a time.
  static void sort(std::vector<Comment>& comments) {
    std::stable_sort(comments.begin(), comments.end(),
                     [](const LinearComment& a, const LinearComment& b) {
                       // Example: two comments with the same createdAt are ordered by id, "a"
                       // before "b"; stable_sort keeps equal pairs in their read order.
                       if (a.created_at != b.created_at) return a.created_at < b.created_at;
                       return a.id < b.id;
                     });
  }
};

// The title is left empty: listings do not bring it.
LinearIssue record_of(IssueNode node) {
  return LinearIssue{
      std::move(node.id), {}, std::move(node.description), std::move(node.updated_at)};
}

// A comment of a listing of changes; none for one no user wrote (an integration's): it answers
// nothing.
std::optional<LinearComment> comment_of(AnswerNode node) {
  // A comment with no user is dropped here, both in whole listings and in listings of changes.
  if (!node.user) return std::nullopt;
  return LinearComment{std::move(node.id), std::move(node.body), std::move(node.created_at),
                       std::move(*node.user), std::move(node.updated_at)};
}

}  // namespace
}  // namespace linear

// --- What is kept ---------------------------------------------------------------------------

// Everything a poll on another thread shares with the tracker; `mutex` guards it and is never
// held across a request.
struct LinearTracker::Shared {
  std::mutex mutex;
  // Held by a poll for as long as it runs, network included; nothing else takes it.
  std::mutex polling;
  // Issues, their comments, stamps and the last read failure.
  remote_tracker::Kept<linear::KeptTraits> kept;
  // Changes after this time are asked next (the server's clock, a little behind).
  std::string since;
  // Steady-clock starts of the last poll and the last sweep, compared by listing_poll with
  // timing_'s intervals; none means never.
  std::optional<std::chrono::steady_clock::time_point> last_poll;
  std::optional<std::chrono::steady_clock::time_point> last_sweep;
  // Step state deciding whether issues, comments and catch_up may answer from what is kept.
  remote_tracker::StepReads step;
  // Reports health changes under health_name.
  remote_tracker::ReadHealth health;
  // Another tracker took over what this one kept: a poll still running keeps nothing, and no
  // call asks Linear anything more (send).
  std::atomic<bool> retired = false;

  // Where the next listing of changes starts: never earlier than where the last one did.
  void keep_since(std::optional<std::string> next) {
    // Text comparison of same-width times: a next earlier than since leaves since unchanged, and
    // with no next and no since the listing starts from kBeginningOfTime.
    if (next && (since.empty() || *next > since)) {
      since = std::move(*next);
    } else if (since.empty()) {
      since = std::string(linear::kBeginningOfTime);
    }
  }
};

// False before make sets shared_, and for every tracker that no take_over has retired.
bool LinearTracker::retired() const { return shared_ && shared_->retired; }

// What one sync read, before it is kept.
struct LinearTracker::Read {
  // The issue nodes in the order pages brought them, duplicates included.
  std::vector<linear::IssueNode> issues;
  // `issues` and `comments` are every Grilling issue of the team and every comment of them, not
  // only the changed ones.
  bool whole_listing = false;
  std::vector<linear::AnswerNode> comments;
  // The live Grilling ids, from a sweep.
  std::optional<std::set<std::string>> live;
  // Where the next change listing should start, from next_since; none leaves the old start in
  // place.
  std::optional<std::string> next_since;
};

// One issue read whole: as it is now, with every comment.
struct LinearTracker::IssueRead {
  // Its title stays empty; the description and updatedAt are from the first comment page.
  LinearIssue issue;
  std::vector<LinearComment> comments;
};

std::chrono::steady_clock::time_point LinearTracker::now() const {
  // timing_.now lets the clock be replaced; without one the steady clock is used.
  return timing_.now ? timing_.now() : std::chrono::steady_clock::now();
}

StoreResult<LinearTracker::Read> LinearTracker::read_changes(bool full, bool sweep,
                                                             const std::string& since,
                                                             std::uint32_t live_count) const {
  using linear::kNoCommentCursor;
  using linear::kNoIssueCursor;
  using linear::read_pages;
  Read out;
  // The Date of the first answer: the next listing of changes asks from just before it.
  std::string date;
  // Hands send a place for the Date until one non-empty Date has arrived, then nullptr, so later
  // answers do not move the start.
  const auto dated = [&]() -> std::string* { return date.empty() ? &date : nullptr; };
  const auto take_issue = [&](linear::IssueNode node) { out.issues.push_back(std::move(node)); };
  const auto take_comment = [&](linear::AnswerNode node) {
    out.comments.push_back(std::move(node));
  };
  // The variables of a listing of what changed since `from`, after the cursor `after`.
  const auto changed_since = [&](const std::string& from, const std::optional<std::string>& after) {
    // after is copied into the writer; from refers to since or beginning, both outliving every
    // request.
    return [&, after](json::Writer& writer) {
      linear::write_after(writer, after);
      writer.key("marker");
      writer.string(linear::kGrillingMarkerText);
      writer.key("since");
      writer.string(from);
      writer.key("teamId");
      writer.string(team_id_);
    };
  };
  const auto issue_page = [&](const std::string& from, const std::optional<std::string>& after)
      -> StoreResult<linear::NodeConnection<linear::IssueNode>> {
    auto data = TRY(send<linear::IssuesData>(linear::kGrillingIssuesDocument, linear::kListIssues,
                                             changed_since(from, after), dated()));
    return std::move(data.issues);
  };
  const auto comment_page = [&](const std::string& from, const std::optional<std::string>& after)
      -> StoreResult<linear::NodeConnection<linear::AnswerNode>> {
    auto data =
        TRY(send<linear::AnswersData>(linear::kGrillingAnswersDocument, linear::kListComments,
                                      changed_since(from, after), dated()));
    return std::move(data.comments);
  };
  // Whole listings ask for changes since kBeginningOfTime, which brings every Grilling issue and
  // comment.
  const std::string beginning(linear::kBeginningOfTime);

  // A sweep lists ids only: first is kMaxPage on a whole listing, else live_count plus ten within
  // 10 to kMaxPage, so 3 kept issues ask 13 per page and none asks 10.
  if (sweep || full) {
    // No more nodes than the answer needs: the ids kept, and room for a few new ones.
    const std::uint32_t first =
        full ? linear::kMaxPage : std::clamp<std::uint32_t>(live_count + 10, 10, linear::kMaxPage);
    std::set<std::string> live;
    TRY(read_pages(
        std::nullopt, kNoIssueCursor,
        [&](const std::optional<std::string>& after)
            -> StoreResult<linear::NodeConnection<linear::IdNode>> {
          auto data = TRY(send<linear::IdsData>(
              linear::kGrillingIdsDocument, linear::kListIssues,
              [&](json::Writer& writer) {
                linear::write_after(writer, after);
                writer.key("first");
                writer.unsigned_integer(first);
                writer.key("marker");
                writer.string(linear::kGrillingMarkerText);
                writer.key("teamId");
                writer.string(team_id_);
              },
              dated()));
          if (!data.team) return std::unexpected(linear::sentence("team could not be read"));
          return std::move(data.team->issues);
        },
        [&](linear::IdNode node) { live.insert(std::move(node.id)); }));
    out.live = std::move(live);
  }

  // A whole listing reads every page of issues, then every page of comments, each with its own
  // document.
  if (full) {
    TRY(read_pages(
        std::nullopt, kNoIssueCursor,
        [&](const std::optional<std::string>& after) { return issue_page(beginning, after); },
        take_issue));
    TRY(read_pages(
        std::nullopt, kNoCommentCursor,
        [&](const std::optional<std::string>& after) { return comment_page(beginning, after); },
        take_comment));
    out.whole_listing = true;
  } else {
    // The first page of both at once; the pages after it, each with its own document.
    auto changes = TRY(send<linear::ChangesData>(
        linear::kGrillingChangesDocument, linear::kListIssues,
        [&](json::Writer& writer) {
          writer.key("marker");
          writer.string(linear::kGrillingMarkerText);
          writer.key("since");
          writer.string(since);
          writer.key("teamId");
          writer.string(team_id_);
        },
        dated()));
    TRY(read_pages(
        std::nullopt, kNoCommentCursor,
        [&](const std::optional<std::string>& after)
            -> StoreResult<linear::NodeConnection<linear::AnswerNode>> {
          // The first call of each read_pages takes the page already in changes; only later pages
          // send a request with the page's cursor.
          if (!after) return std::move(changes.comments);
          return comment_page(since, after);
        },
        take_comment));
    TRY(read_pages(
        std::nullopt, kNoIssueCursor,
        [&](const std::optional<std::string>& after)
            -> StoreResult<linear::NodeConnection<linear::IssueNode>> {
          if (!after) return std::move(changes.issues);
          return issue_page(since, after);
        },
        take_issue));
  }
  // The largest updatedAt as text; missing ones count as empty, and with none at all next_since
  // depends on the Date alone.
  std::string latest;
  for (const auto& issue : out.issues) latest = std::max(latest, issue.updated_at.value_or(""));
  for (const auto& comment : out.comments) {
    latest = std::max(latest, comment.updated_at.value_or(""));
  }
  out.next_since = linear::next_since(date, latest);
  return out;
}

StoreResult<void> LinearTracker::sync(bool poll, bool sweep) const {
  Shared& shared = *shared_;
  // The stamp from begin_read tags everything this read keeps, so kept data written after it is
  // not overwritten by older data.
  remote_tracker::Stamp stamp = 0;
  bool listed = false;
  std::string since;
  std::uint32_t live_count = 0;
  const auto began = now();
  {
    std::lock_guard lock(shared.mutex);
    stamp = shared.kept.begin_read();
    listed = shared.kept.listed();
    // Everything the read needs is copied under the lock, and the requests run after it is
    // released.
    since = shared.since.empty() ? std::string(linear::kBeginningOfTime) : shared.since;
    // Capped at kMaxPage so the cast cannot overflow and the sweep's page stays within range.
    live_count =
        static_cast<std::uint32_t>(std::min<std::size_t>(shared.kept.size(), linear::kMaxPage));
  }
  // Before the first listing, both a whole listing and a sweep are forced, whatever the caller
  // asked.
  auto read = read_changes(!listed, sweep || !listed, since, live_count);
  if (!read) {
    auto lock = shared.step.keeping(shared.mutex, poll);
    // A retired tracker keeps nothing, not even the failure.
    if (shared.retired) return std::unexpected(std::move(read).error());
    shared.kept.keep_listing_outcome(read.error(), stamp);
    shared.kept.end_read(stamp);
    note_health();
    return std::unexpected(std::move(read).error());
  }
  // The issues this host never read whole (first seen in a listing of changes, or live ones no
  // listing brought: restored from Recently Deleted, or moved here from another team) are read
  // whole now, each on its own, so that one that fails costs no other.
  std::vector<std::pair<std::string, StoreResult<IssueRead>>> wholes;
  // Only polls after a first listing read issues whole; a whole listing already brought every
  // comment.
  if (poll && listed) {
    std::vector<std::string> wanted;
    {
      std::lock_guard lock(shared.mutex);
      std::set<std::string> brought;
      for (const auto& node : read->issues) {
        // An issue brought twice is wanted at most once; together with the two checks below, each
        // id joins wanted at most once.
        if (!brought.insert(node.id).second) continue;
        const auto* entry = shared.kept.find(node.id);
        if (entry == nullptr || !entry->comments.read) wanted.push_back(node.id);
      }
      shared.kept.each([&](const auto& entry) {
        if (!entry.comments.read && !brought.contains(entry.record.id)) {
          wanted.push_back(entry.record.id);
        }
      });
      if (read->live) {
        for (const std::string& id : *read->live) {
          // removed_after skips a live issue that was removed since the stamp, so a read that
          // began before a delete does not bring it back.
          if (shared.kept.find(id) == nullptr && !brought.contains(id) &&
              !shared.kept.removed_after(id, stamp)) {
            wanted.push_back(id);
          }
        }
      }
    }
    // Each read runs outside the lock, and its outcome, success or failure, is kept per issue.
    for (std::string& id : wanted) {
      auto whole = read_issue(id);
      wholes.emplace_back(std::move(id), std::move(whole));
    }
  }
  // Keeping waits for the step, then holds the mutex for the rest of the call.
  auto lock = shared.step.keeping(shared.mutex, poll);
  if (shared.retired) return {};
  // The listing is kept before the whole issues, so a whole read's fuller comments land after the
  // listing's for the same stamp.
  keep_read(std::move(*read), stamp, began);
  for (auto& [id, whole] : wholes) keep_issue(id, std::move(whole), stamp);
  shared.kept.end_read(stamp);
  note_health();
  return {};
}

namespace {

using KeptIssues = remote_tracker::Kept<linear::KeptTraits>;

// What a whole listing found: every Grilling issue in its order, and every comment of each.
void keep_everything(KeptIssues& kept, std::vector<linear::IssueNode> issues,
                     std::vector<linear::AnswerNode> comments, remote_tracker::Stamp stamp) {
  std::vector<LinearIssue> records;
  records.reserve(issues.size());
  for (auto& node : issues) records.push_back(linear::record_of(std::move(node)));
  std::map<std::string, std::vector<LinearComment>> by_issue;
  // Every listed issue gets a list, empty when it has no comments, so it counts as read whole;
  // comments of issues not listed are dropped.
  for (const LinearIssue& record : records) by_issue[record.id];
  for (auto& node : comments) {
    auto target = by_issue.find(node.issue.id);
    if (target == by_issue.end()) continue;
    if (auto comment = linear::comment_of(std::move(node))) {
      target->second.push_back(std::move(*comment));
    }
  }
  // set_listed comes last, so the next sync lists changes rather than everything.
  kept.keep_whole_listing(std::move(records), stamp);
  for (auto& [issue_id, list] : by_issue)
    kept.keep_whole_comments(issue_id, std::move(list), stamp, {});
  kept.set_listed();
}

// What a listing of changes found: the issues and comments changed since it asked.
void keep_changes(KeptIssues& kept, std::vector<linear::IssueNode> issues,
                  std::vector<linear::AnswerNode> comments, remote_tracker::Stamp stamp) {
  for (auto& node : issues) kept.keep_record(linear::record_of(std::move(node)), stamp);
  for (auto& node : comments) {
    // The issue id is copied before the node is moved into comment_of.
    const std::string issue_id = node.issue.id;
    if (auto comment = linear::comment_of(std::move(node))) {
      // Each comment is versioned by this read's stamp and its own updatedAt.
      const remote_tracker::Version version{stamp, comment->updated_at};
      kept.keep_comment(issue_id, std::move(*comment), version);
    }
  }
  // A successful listing of changes clears any earlier listing failure.
  kept.keep_listing_outcome(std::nullopt, stamp);
}

}  // namespace

void LinearTracker::keep_read(Read read, std::uint64_t stamp,
                              std::chrono::steady_clock::time_point began) const {
  // Called with the mutex held, from sync.
  Shared& shared = *shared_;
  if (read.whole_listing) {
    keep_everything(shared.kept, std::move(read.issues), std::move(read.comments), stamp);
  } else {
    keep_changes(shared.kept, std::move(read.issues), std::move(read.comments), stamp);
  }
  if (read.live) {
    shared.kept.keep_live(*read.live, stamp);
    // The sweep time is when the read began, before any request, so the interval counts from its
    // start.
    shared.last_sweep = began;
  }
  // keep_since never moves the start back, whichever listing ran.
  shared.keep_since(std::move(read.next_since));
}

void LinearTracker::keep_issue(const std::string& issue_id, StoreResult<IssueRead> read,
                               std::uint64_t stamp) const {
  // Called with the mutex held: sync and comments_of both lock before calling.
  auto& kept = shared_->kept;
  if (read) {
    kept.keep_record(std::move(read->issue), stamp);
    kept.keep_whole_comments(issue_id, std::move(read->comments), stamp, {});
  } else if (gone(read.error())) {
    kept.remove(issue_id, stamp);
  } else {
    // A live issue no listing brought (restored from Recently Deleted) is not kept yet; its
    // failure is told all the same, until a sweep finds it is not live.
    kept.keep_unkept_failure(issue_id, std::move(read).error(), stamp);
  }
}

void LinearTracker::note_health() const {
  // Called with the mutex held; it reports the current kept failure under health_name.
  shared_->health.note(health_name(), shared_->kept.failure());
}

std::string LinearTracker::health_name() const {
  return std::string(kDisplayName) + " store of team " + team_id_;
}

StoreResult<LinearTracker::IssueRead> LinearTracker::read_issue(const std::string& issue_id) const {
  // Set from the first page, so the issue's fields are the first page's even when later pages
  // bring newer ones.
  std::optional<IssueRead> out;
  TRY(linear::read_pages(
      std::nullopt, linear::kNoCommentCursor,
      [&](const std::optional<std::string>& after) -> StoreResult<linear::LinearCommentConnection> {
        auto data = TRY(send<linear::CommentsData>(linear::kCommentsDocument, linear::kListComments,
                                                   [&](json::Writer& writer) {
                                                     linear::write_after(writer, after);
                                                     writer.key("issueId");
                                                     writer.string(issue_id);
                                                   }));
        // A null issue on any page, even after the first, makes the whole read gone.
        if (!data.issue) return std::unexpected(linear::issue_gone());
        if (!out) {
          out.emplace(IssueRead{LinearIssue{std::move(data.issue->id),
                                            {},
                                            std::move(data.issue->description),
                                            std::move(data.issue->updated_at)},
                                {}});
        }
        return std::move(data.issue->comments);
      },
      [&](linear::CommentNode node) {
        // take runs only after ask returned that page, so out is set here; comments no user wrote
        // are skipped.
        if (!node.user) return;
        out->comments.push_back(LinearComment{std::move(node.id), std::move(node.body),
                                              std::move(node.created_at), std::move(*node.user),
                                              std::move(node.updated_at)});
      }));
  // Sorted like every kept list, so fresh and kept comments compare in the same order.
  linear::KeptTraits::sort(out->comments);
  return std::move(*out);
}

StoreResult<std::vector<RemoteIssue<std::string>>> LinearTracker::issues() const {
  Shared& shared = *shared_;
  {
    std::lock_guard lock(shared.mutex);
    // Outside a step, a sync lists everything when nothing was read whole yet, else what changed.
    if (TRY(shared.step.listing(shared.kept, kDisplayName)) ==
        remote_tracker::StepReads::Listing::kKept) {
      return shared.kept.listing();
    }
  }
  // sync runs outside the lock; keep_asked then records its outcome for the step.
  auto outcome = sync(false, false);
  std::lock_guard lock(shared.mutex);
  shared.step.keep_asked(outcome);
  if (!outcome) return std::unexpected(std::move(outcome).error());
  // Even a successful sync answers from what is kept, not from what it read.
  return shared.kept.listing();
}

StoreResult<std::vector<LinearComment>> LinearTracker::comments(const std::string& issue_id) const {
  // Asks Linear when the issue's comments were not read whole and the step allows it.
  return comments_of(issue_id, false);
}

StoreResult<std::vector<LinearComment>> LinearTracker::listed_comments(
    const std::string& issue_id) const {
  // Like comments, with the step told that the comments come from a listing.
  return comments_of(issue_id, true);
}

StoreResult<std::vector<LinearComment>> LinearTracker::fresh_comments(
    const std::string& issue_id) const {
  // Always asks Linear and keeps nothing, whatever is kept.
  auto read = TRY(read_issue(issue_id));
  return std::move(read.comments);
}

StoreResult<std::vector<LinearComment>> LinearTracker::comments_of(const std::string& issue_id,
                                                                   bool listing) const {
  Shared& shared = *shared_;
  remote_tracker::Stamp stamp = 0;
  {
    std::lock_guard lock(shared.mutex);
    const auto* entry = shared.kept.find(issue_id);
    // Comments read whole are answered from what is kept, with no request.
    if (entry != nullptr && entry->comments.read) return entry->comments.list;
    // Inside a step that keeps comments, an unread issue is refused rather than read.
    if (shared.step.keeps_comments(listing)) {
      return std::unexpected(shared.kept.not_kept(issue_id, linear::kDisplayName));
    }
    stamp = shared.kept.begin_read();
  }
  auto read = read_issue(issue_id);
  StoreResult<std::vector<LinearComment>> out =
      read ? StoreResult<std::vector<LinearComment>>(read->comments)
           : std::unexpected(read.error());
  std::lock_guard lock(shared.mutex);
  // An issue nothing listed is read, not kept.
  const bool known = shared.kept.find(issue_id) != nullptr;
  // A failed read is kept too, as a gone removal or a failure, through keep_issue.
  if (known) keep_issue(issue_id, std::move(read), stamp);
  shared.kept.end_read(stamp);
  note_health();
  // A failure, or an issue nothing listed, returns the read as it came.
  if (!out || !known) return out;
  // Own comments posted while the read ran are in what is kept.
  if (const auto* entry = shared.kept.find(issue_id); entry != nullptr && entry->comments.read) {
    return entry->comments.list;
  }
  return out;
}

void LinearTracker::begin_step() const {
  // The step begins under the mutex, as all step changes do.
  std::lock_guard lock(shared_->mutex);
  shared_->step.begin();
}

void LinearTracker::end_step() const {
  // Ends the step begun by begin_step.
  std::lock_guard lock(shared_->mutex);
  shared_->step.end();
}

StoreResult<void> LinearTracker::catch_up() const {
  Shared& shared = *shared_;
  {
    std::lock_guard lock(shared.mutex);
    // step.change may answer from what is kept, without any request.
    if (auto known = shared.step.change(shared.kept, kDisplayName)) return *known;
  }
  // Otherwise a sync runs outside the lock, as in issues.
  auto outcome = sync(false, false);
  std::lock_guard lock(shared.mutex);
  shared.step.keep_asked(outcome);
  return outcome;
}

void LinearTracker::forget_listing() const {
  std::lock_guard lock(shared_->mutex);
  // step.force makes the next answer come from Linear, not from what is kept.
  shared_->step.force();
}

std::function<void()> LinearTracker::listing_poll(bool asked) const {
  // The closure holds a copy of this tracker, so it shares Shared and can outlive the caller's
  // handle.
  return [tracker = *this, asked] {
    // One poll at a time: a second one started meanwhile would read again what the first is
    // reading; after it, the interval decides whether it asks at all.
    std::lock_guard polling(tracker.shared_->polling);
    bool sweep = false;
    {
      Shared& shared = *tracker.shared_;
      std::lock_guard lock(shared.mutex);
      const auto at = tracker.now();
      // asked skips the interval check; otherwise a poll within poll_interval of the last one does
      // nothing.
      if (!asked && shared.last_poll && at - *shared.last_poll < tracker.timing_.poll_interval) {
        return;
      }
      // The poll time is noted before the sync, so a poll that fails still waits a full interval.
      shared.last_poll = at;
      // Sweeps when none ran yet or sweep_interval has passed since the last one began.
      sweep = !shared.last_sweep || at - *shared.last_sweep >= tracker.timing_.sweep_interval;
    }
    // What could not be read is kept for read_failure.
    static_cast<void>(tracker.sync(true, sweep));
  };
}

std::optional<StoreError> LinearTracker::read_failure() const {
  // The last read failure kept, none after a successful read.
  std::lock_guard lock(shared_->mutex);
  return shared_->kept.failure();
}

std::int64_t LinearTracker::read_at() const {
  // What kept's read_at reports, under the mutex.
  std::lock_guard lock(shared_->mutex);
  return shared_->kept.read_at();
}

void LinearTracker::take_over(const LinearTracker& replaced) const {
  // Taking over oneself would lock one mutex twice and move kept into itself.
  if (replaced.shared_ == shared_) return;
  // scoped_lock takes both mutexes without a deadlock, whatever order two take_over calls use.
  std::scoped_lock lock(shared_->mutex, replaced.shared_->mutex);
  Shared& from = *replaced.shared_;
  // Retired first: from now on the old tracker's sends fail and its syncs keep nothing.
  from.retired = true;
  Shared& to = *shared_;
  // The kept state is moved; since, poll and sweep times and health are copied.
  to.kept = std::move(from.kept).taken();
  to.since = from.since;
  to.last_poll = from.last_poll;
  to.last_sweep = from.last_sweep;
  to.health = from.health;
}

template <class T>
StoreResult<T> LinearTracker::found_gone(const std::string& issue_id, StoreResult<T> result) const {
  // Only a gone error changes kept; other failures and successes pass through untouched.
  if (!result && gone(result.error())) {
    std::lock_guard lock(shared_->mutex);
    auto& kept = shared_->kept;
    // A fresh stamp, so this removal outranks any read that began earlier.
    kept.remove(issue_id, kept.next());
    note_health();
  }
  return result;
}

StoreResult<std::optional<RemoteIssue<std::string>>> LinearTracker::current_issue(
    const std::string& issue_id) const {
  Shared& shared = *shared_;
  remote_tracker::Stamp stamp = 0;
  {
    std::lock_guard lock(shared.mutex);
    // Stamped before the request, so a poll landing meanwhile with newer data is not overwritten.
    stamp = shared.kept.begin_read();
  }
  auto data = send<linear::IssueData>(linear::kGrillingIssueDocument, linear::kReadIssue,
                                      [&](json::Writer& writer) {
                                        writer.key("issueId");
                                        writer.string(issue_id);
                                      });
  std::lock_guard lock(shared.mutex);
  auto& kept = shared.kept;
  const auto done = [&] {
    kept.end_read(stamp);
    note_health();
  };
  // A gone issue is not an error here: it falls through and is treated like a non-Grilling one.
  if (!data && !gone(data.error())) {
    done();
    return std::unexpected(std::move(data).error());
  }
  // An issue counts as Grilling only when its description contains kGrillingMarkerText; a null
  // issue or description does not.
  const bool grilling =
      data && data->issue && data->issue->description &&
      data->issue->description->find(linear::kGrillingMarkerText) != std::string::npos;
  if (!grilling) {
    kept.remove(issue_id, stamp);
    done();
    return std::nullopt;
  }
  LinearIssue record = linear::record_of(std::move(*data->issue));
  RemoteIssue<std::string> issue = linear::KeptTraits::listed(record);
  // false: this read is not marked as the tracker's own new issue.
  kept.keep_own_record(std::move(record), stamp, false);
  done();
  return issue;
}

StoreResult<std::string> LinearTracker::create_issue(std::string_view title,
                                                     std::string_view body) const {
  auto data = send<linear::CreateIssueData>(linear::kCreateIssueDocument, linear::kCreateIssue,
                                            [&](json::Writer& writer) {
                                              writer.key("input");
                                              writer.begin_object();
                                              writer.key("description");
                                              writer.string(body);
                                              writer.key("teamId");
                                              writer.string(team_id_);
                                              writer.key("title");
                                              writer.string(title);
                                              writer.end_object();
                                            });
  if (!data) return std::unexpected(std::move(data).error());
  auto issue = linear::require_success(data->issue_create.success,
                                       std::move(data->issue_create.issue), linear::kCreateIssue);
  if (!issue) return std::unexpected(std::move(issue).error());
  // A reply without a description is given the body just sent.
  if (!issue->description) issue->description = std::string(body);
  const std::string id = issue->id;
  std::lock_guard lock(shared_->mutex);
  auto& kept = shared_->kept;
  // A fresh stamp, so this write outranks reads that began before it.
  const remote_tracker::Stamp stamp = kept.next();
  // A poll may have listed it already: it is kept once. A new issue has no comments.
  kept.keep_own_record(std::move(*issue), stamp, true);
  // A new issue is kept as read whole with no comments, so comments needs no request for it.
  kept.keep_whole_comments(id, {}, stamp, {});
  note_health();
  return id;
}

StoreResult<void> LinearTracker::update_issue(const std::string& issue_id, std::string_view title,
                                              std::string_view body) const {
  // found_gone removes the issue from kept when the update finds it gone.
  auto data = found_gone(
      issue_id, send<linear::UpdateIssueData>(linear::kUpdateIssueDocument, linear::kUpdateIssue,
                                              [&](json::Writer& writer) {
                                                writer.key("id");
                                                writer.string(issue_id);
                                                writer.key("input");
                                                writer.begin_object();
                                                writer.key("description");
                                                writer.string(body);
                                                writer.key("title");
                                                writer.string(title);
                                                writer.end_object();
                                              }));
  if (!data) return std::unexpected(std::move(data).error());
  auto issue = linear::require_success(data->issue_update.success,
                                       std::move(data->issue_update.issue), linear::kUpdateIssue);
  if (!issue) return std::unexpected(std::move(issue).error());
  // As on create, the description falls back to the body sent.
  if (!issue->description) issue->description = std::string(body);
  std::lock_guard lock(shared_->mutex);
  auto& kept = shared_->kept;
  // A poll that landed meanwhile may keep another user's later write: it stays.
  kept.keep_own_record(std::move(*issue), kept.next(), false);
  note_health();
  return {};
}

StoreResult<LinearComment> LinearTracker::create_comment(const std::string& issue_id,
                                                         std::string_view body) const {
  // A gone issue is removed from kept before the error is returned.
  auto data = found_gone(
      issue_id, send<linear::CommentMutationData>(linear::kCreateCommentDocument,
                                                  linear::kPostComment, [&](json::Writer& writer) {
                                                    writer.key("input");
                                                    writer.begin_object();
                                                    writer.key("body");
                                                    writer.string(body);
                                                    writer.key("issueId");
                                                    writer.string(issue_id);
                                                    writer.end_object();
                                                  }));
  if (!data) return std::unexpected(std::move(data).error());
  auto& payload = data->comment_create;
  if (!payload.success || !payload.comment) {
    return std::unexpected(linear::failure(linear::kPostComment));
  }
  std::lock_guard lock(shared_->mutex);
  auto& kept = shared_->kept;
  // The posted comment is kept under a fresh stamp with its own updatedAt, so a comments_of read
  // running meanwhile returns it.
  kept.keep_comment(issue_id, *payload.comment,
                    remote_tracker::Version{kept.next(), payload.comment->updated_at});
  note_health();
  return std::move(*payload.comment);
}

StoreResult<void> LinearTracker::delete_issue(const std::string& issue_id) const {
  auto data = found_gone(
      issue_id, send<linear::DeleteIssueData>(linear::kDeleteIssueDocument, linear::kDeleteIssue,
                                              [&](json::Writer& writer) {
                                                writer.key("id");
                                                writer.string(issue_id);
                                                writer.key("permanentlyDelete");
                                                // false keeps the issue recoverable, in Linear's
                                                // Recently Deleted.
                                                writer.boolean(false);
                                              }));
  if (!data) return std::unexpected(std::move(data).error());
  if (!data->issue_delete.success) return std::unexpected(linear::failure(linear::kDeleteIssue));
  std::lock_guard lock(shared_->mutex);
  auto& kept = shared_->kept;
  // Removed with a fresh stamp, so a sync that began before the delete does not bring it back.
  kept.remove(issue_id, kept.next());
  note_health();
  return {};
}

}  // namespace tarnwick::store
