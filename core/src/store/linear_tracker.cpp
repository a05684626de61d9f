#include "store/linear_tracker.h"

#include <algorithm>
#include <cstdio>
#include <limits>
#include <utility>

#include "base/json.h"
#include "base/unicode.h"
#include "net/linear_graphql.h"
#include "net/url.h"
#include "store/tracker_encoding.h"

namespace tarnwick::store {

namespace json = base::json;

json::RecordTable<LinearActor> json_table(json::Tag<LinearActor>) {
  return json::record<LinearActor>("LinearActor", json::field("id", &LinearActor::id),
                                   json::field("displayName", &LinearActor::display_name),
                                   json::field("avatarUrl", &LinearActor::avatar_url))
      .without_array_form();
}

json::RecordTable<LinearIssue> json_table(json::Tag<LinearIssue>) {
  return json::record<LinearIssue>("LinearIssue", json::field("id", &LinearIssue::id),
                                   json::field("title", &LinearIssue::title),
                                   json::field("description", &LinearIssue::description),
                                   json::field("updatedAt", &LinearIssue::updated_at))
      .without_array_form();
}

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
  LinearActor viewer;
};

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
  std::optional<LinearActor> user;
};

struct LinearCommentConnection {
  std::vector<CommentNode> nodes;
  PageInfo page_info;
};

struct LinearIssueComments {
  LinearCommentConnection comments;
};

struct CommentsData {
  std::optional<LinearIssueComments> issue;
};

struct IssueMutationPayload {
  bool success = false;
  std::optional<LinearIssue> issue;
};

struct CreateIssueData {
  IssueMutationPayload issue_create;
};

struct UpdateIssueData {
  IssueMutationPayload issue_update;
};

struct CommentMutationPayload {
  bool success = false;
  std::optional<LinearComment> comment;
};

struct CommentMutationData {
  CommentMutationPayload comment_create;
};

struct DeleteIssuePayload {
  bool success = false;
};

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

json::RecordTable<CommentNode> json_table(json::Tag<CommentNode>) {
  return json::record<CommentNode>("CommentNode", json::field("id", &CommentNode::id),
                                   json::field("body", &CommentNode::body),
                                   json::field("createdAt", &CommentNode::created_at),
                                   json::field("user", &CommentNode::user))
      .without_array_form();
}

json::RecordTable<LinearCommentConnection> json_table(json::Tag<LinearCommentConnection>) {
  return json::record<LinearCommentConnection>(
             "LinearCommentConnection", json::field("nodes", &LinearCommentConnection::nodes),
             json::field("pageInfo", &LinearCommentConnection::page_info))
      .without_array_form();
}

json::RecordTable<LinearIssueComments> json_table(json::Tag<LinearIssueComments>) {
  return json::record<LinearIssueComments>("LinearIssueComments",
                                           json::field("comments", &LinearIssueComments::comments))
      .without_array_form();
}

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
  std::string id;
  std::optional<std::string> description;
  std::optional<std::string> updated_at;
};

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
  IdNode issue;
};

template <class Node>
struct NodeConnection {
  std::vector<Node> nodes;
  PageInfo page_info;
};

struct IdsTeam {
  NodeConnection<IdNode> issues;
};

struct IdsData {
  std::optional<IdsTeam> team;
};

struct IssuesData {
  NodeConnection<IssueNode> issues;
};

struct AnswersData {
  NodeConnection<AnswerNode> comments;
};

struct ChangesData {
  NodeConnection<IssueNode> issues;
  NodeConnection<AnswerNode> comments;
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

// --- The server's clock

// Seconds since the epoch of a UTC date and time; none for one that does not exist.
std::optional<std::int64_t> epoch_seconds(int year, int month, int day, int hour, int minute,
                                          int second) {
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
  const std::chrono::sys_seconds at{std::chrono::seconds{seconds}};
  const auto day = std::chrono::floor<std::chrono::days>(at);
  const std::chrono::year_month_day date{day};
  const std::chrono::hh_mm_ss time{at - day};
  char out[64];
  std::snprintf(out, sizeof out, "%04d-%02u-%02uT%02d:%02d:%02d.000Z",
                static_cast<int>(date.year()), static_cast<unsigned>(date.month()),
                static_cast<unsigned>(date.day()), static_cast<int>(time.hours().count()),
                static_cast<int>(time.minutes().count()), static_cast<int>(time.seconds().count()));
  return out;
}

// --- Requests

inline constexpr std::string_view kReadViewer = "read authenticated user";
inline constexpr std::string_view kListIssues = "list Grilling issues";
inline constexpr std::string_view kListComments = "list Answer comments";
inline constexpr std::string_view kCreateIssue = "create Grilling issue";
inline constexpr std::string_view kUpdateIssue = "update Grilling issue";
inline constexpr std::string_view kPostComment = "post Answer comment";
inline constexpr std::string_view kDeleteIssue = "move Grilling issue to Recently Deleted";

StoreError failure(std::string_view operation_words, std::optional<std::uint16_t> status = {}) {
  return remote_tracker::persistence_failure(kDisplayName, operation_words, status);
}

StoreError sentence(std::string_view text) {
  return remote_tracker::tracker_error(kDisplayName, text);
}

std::uint16_t status_code(long status) {
  return static_cast<std::uint16_t>(
      std::clamp<long>(status, 0, std::numeric_limits<std::uint16_t>::max()));
}

using net::linear_graphql::request_body;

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
  for (;;) {
    auto page = TRY(ask(after));
    for (auto& node : page.nodes) take(std::move(node));
    if (!page.page_info.has_next_page) return {};
    if (!page.page_info.end_cursor) return std::unexpected(sentence(no_cursor));
    after = std::move(page.page_info.end_cursor);
  }
}

// The issue Linear no longer has (see LinearTracker::damaged).
StoreError issue_gone() { return StoreError::persistence(std::string(kGrillingIssueGone)); }

inline constexpr std::string_view kNoIssueCursor = "issue pagination did not return a cursor";
inline constexpr std::string_view kNoCommentCursor = "comment pagination did not return a cursor";

}  // namespace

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

StoreResult<LinearIssue> require_success(bool success, std::optional<LinearIssue> issue,
                                         std::string_view operation_words) {
  if (!success || !issue) return std::unexpected(failure(operation_words));
  return std::move(*issue);
}

std::optional<std::string> next_since(std::string_view date, std::string_view latest) {
  auto seconds = http_date_seconds(date);
  if (!seconds) seconds = iso_seconds(latest);
  if (!seconds) return std::nullopt;
  return iso_time(*seconds - kChangeOverlap.count());
}

std::string viewer_display_name(const LinearActor& viewer) {
  if (viewer.display_name && !base::is_blank(*viewer.display_name)) return *viewer.display_name;
  return viewer.id;
}

}  // namespace linear

StoreResult<LinearTracker> LinearTracker::make(std::string endpoint, LinearCredential credential,
                                               std::string team_id,
                                               std::chrono::milliseconds time_limit,
                                               Timing timing) {
  const auto parsed = net::parse_http_url(endpoint);
  auto client = net::HttpClient::make(net::HttpLimits{
      .connect_timeout = time_limit,
      .total_timeout = time_limit,
      .body_cap = std::numeric_limits<std::size_t>::max(),
      .max_redirects = linear::kMaxRedirects,
      .redirect_to_loopback_http = parsed && parsed->scheme == "http",
  });
  if (!client) return std::unexpected(linear::failure(linear::kReadViewer));
  LinearTracker tracker(std::move(endpoint), std::move(credential), std::move(team_id),
                        std::move(*client), std::move(timing));
  tracker.kept_ = std::make_shared<Kept>();
  return tracker;
}

template <class Data, class WriteVariables>
StoreResult<Data> LinearTracker::send(std::string_view document, std::string_view operation_words,
                                      WriteVariables&& write_variables, std::string* date) const {
  using linear::failure;
  auto body = linear::request_body(document, std::forward<WriteVariables>(write_variables));
  if (!body) return std::unexpected(failure(operation_words));
  const net::HttpRequest request =
      net::linear_graphql::post(endpoint_, credential_.value, std::move(*body));
  auto reply = client_.exchange(request);
  if (!reply) {
    if (reply.error().status == 0) return std::unexpected(failure(operation_words));
    return std::unexpected(failure(operation_words, linear::status_code(reply.error().status)));
  }
  const auto status = linear::status_code(reply->status);
  if (date != nullptr) *date = std::move(reply->date);
  if (reply->status < 200 || reply->status > 299) {
    return std::unexpected(failure(operation_words, status));
  }
  // Unreadable, carrying errors or without data: all the same failure.
  auto data =
      net::linear_graphql::read_answer<Data>(reply->body, net::linear_graphql::NullErrors::kNone);
  if (!data) return std::unexpected(failure(operation_words, status));
  return std::move(*data);
}

StoreResult<LinearActor> LinearTracker::viewer() const {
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
  std::string authority_key = *endpoint;
  authority_key += '\n';
  authority_key += team_id;
  std::string authority = authority_id(kLinearAuthorityKind, authority_key);
  auto tracker = LinearTracker::make(std::move(*endpoint), std::move(credential),
                                     std::string(team_id), time_limit, std::move(timing));
  if (!tracker) return std::unexpected(std::move(tracker).error());
  auto viewer = tracker->viewer();
  if (!viewer) return std::unexpected(std::move(viewer).error());
  std::string display_name = viewer_display_name(*viewer);
  auto actor = config::StoreActorProfile::make(std::move(viewer->id), std::move(display_name),
                                               std::move(viewer->avatar_url));
  StoreConnection connection{std::move(connection_id), std::move(authority), std::move(actor)};
  return std::make_unique<LinearStore>(std::move(connection), std::move(*tracker));
}

namespace {

// Byte order of UTF-8 is code point order; createdAt is compared as text, never as a time.
void sort_comments(std::vector<LinearComment>& comments) {
  std::stable_sort(comments.begin(), comments.end(),
                   [](const LinearComment& a, const LinearComment& b) {
                     if (a.created_at != b.created_at) return a.created_at < b.created_at;
                     return a.id < b.id;
                   });
}

// The kept comments of one issue.
struct KeptComments {
  // Ordered by (createdAt, id) as text.
  std::vector<LinearComment> comments;
  // The stamp each comment was last set at: a whole read begun before an own post does not
  // drop it.
  std::map<std::string, std::uint64_t> stamps;
  // Every comment of the issue was read once, and changes since come with every sync.
  bool complete = false;
};

// Whether an answer's version of an issue or comment may replace the kept one: the later
// updatedAt wins, and the answer when either does not say.
bool not_older(const std::string& incoming, const std::string& kept) {
  return incoming.empty() || kept.empty() || incoming >= kept;
}

LinearComment comment_of(linear::AnswerNode node) {
  return LinearComment{std::move(node.id), std::move(node.body), std::move(node.created_at),
                       std::move(*node.user), std::move(node.updated_at)};
}

// Keeps `comment` at `stamp` unless the kept one with its id is newer.
void keep_comment(KeptComments& kept, LinearComment comment, std::uint64_t stamp) {
  const std::string id = comment.id;
  auto found = std::find_if(kept.comments.begin(), kept.comments.end(),
                            [&](const LinearComment& c) { return c.id == comment.id; });
  if (found != kept.comments.end()) {
    if (!not_older(comment.updated_at.value_or(""), found->updated_at.value_or(""))) return;
    // A reply without updatedAt does not replace one that has it: it cannot say it is newer.
    if (!comment.updated_at && found->updated_at) return;
    *found = std::move(comment);
  } else {
    kept.comments.push_back(std::move(comment));
  }
  auto& kept_stamp = kept.stamps[id];
  kept_stamp = std::max(kept_stamp, stamp);
}

}  // namespace

// --- What is kept ---------------------------------------------------------------------------

struct LinearTracker::Kept {
  struct Issue {
    std::string id;
    std::optional<std::string> description;
    // Empty when the answer that brought it did not say.
    std::string updated_at;
    // The stamp of the newest read or write that showed the issue: a sweep begun before it
    // cannot tell the issue is gone.
    std::uint64_t confirmed = 0;

    // `incoming` as it is kept in place of `known`: the content with the later updatedAt, and
    // the later confirmation.
    static Issue newer(const Issue& known, Issue incoming) {
      if (!not_older(incoming.updated_at, known.updated_at)) {
        incoming.description = known.description;
        incoming.updated_at = known.updated_at;
      }
      incoming.confirmed = std::max(incoming.confirmed, known.confirmed);
      return incoming;
    }
  };
  using Comments = KeptComments;

  std::mutex mutex;
  // A whole listing was read; until then every read asks for one.
  bool listed = false;
  std::vector<Issue> issues;
  std::map<std::string, Comments> comments;
  // Issues deleted here, with the stamp of the deletion: an answer asked before it cannot bring
  // them back.
  std::map<std::string, std::uint64_t> removed;
  // Changes after this time are asked next (the server's clock, a little behind).
  std::string since;
  // Counts reads begun and writes kept, to order them.
  std::uint64_t clock = 0;
  remote_tracker::StepReads step;
  // A sweep found live Grilling ids no change listing brought: the next sync lists all issues.
  bool relist = false;
  std::set<std::string> relist_for;
  // Live ids a whole listing did not bring either: no reason to list again.
  std::set<std::string> unlistable;
  std::optional<std::chrono::steady_clock::time_point> last_poll;
  std::optional<std::chrono::steady_clock::time_point> last_sweep;
  remote_tracker::ReadHealth health;

  Issue* find(const std::string& id) {
    for (Issue& issue : issues) {
      if (issue.id == id) return &issue;
    }
    return nullptr;
  }

  std::vector<RemoteIssue<std::string>> listing() const {
    std::vector<RemoteIssue<std::string>> out;
    out.reserve(issues.size());
    for (const Issue& issue : issues) {
      out.push_back(RemoteIssue<std::string>{issue.id, issue.description, std::nullopt});
    }
    return out;
  }
};

// What one sync read, before it is kept.
struct LinearTracker::Read {
  std::vector<linear::IssueNode> issues;
  // `issues` is every Grilling issue of the team, not only the changed ones.
  bool whole_listing = false;
  std::vector<linear::AnswerNode> comments;
  // `comments` is every comment of the team's Grilling issues.
  bool all_comments = false;
  // The live Grilling ids, from a sweep.
  std::optional<std::set<std::string>> live;
  std::optional<std::string> next_since;
};

std::chrono::steady_clock::time_point LinearTracker::now() const {
  return timing_.now ? timing_.now() : std::chrono::steady_clock::now();
}

StoreResult<LinearTracker::Read> LinearTracker::read_changes(bool full, bool sweep, bool relist,
                                                             const std::string& since,
                                                             std::uint32_t live_count) const {
  using linear::kNoCommentCursor;
  using linear::kNoIssueCursor;
  using linear::read_pages;
  Read out;
  // The Date of the first answer: the next listing of changes asks from just before it.
  std::string date;
  const auto dated = [&]() -> std::string* { return date.empty() ? &date : nullptr; };
  const auto take_issue = [&](linear::IssueNode node) { out.issues.push_back(std::move(node)); };
  const auto take_comment = [&](linear::AnswerNode node) {
    out.comments.push_back(std::move(node));
  };
  // The variables of a listing of what changed since `from`, after the cursor `after`.
  const auto changed_since = [&](const std::string& from, const std::optional<std::string>& after) {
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
  const std::string beginning(linear::kBeginningOfTime);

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
    out.all_comments = true;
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
          if (!after) return std::move(changes.comments);
          return comment_page(since, after);
        },
        take_comment));
    if (relist) {
      // The changed issues are among all of them.
      TRY(read_pages(
          std::nullopt, kNoIssueCursor,
          [&](const std::optional<std::string>& after) { return issue_page(beginning, after); },
          take_issue));
      out.whole_listing = true;
    } else {
      TRY(read_pages(
          std::nullopt, kNoIssueCursor,
          [&](const std::optional<std::string>& after)
              -> StoreResult<linear::NodeConnection<linear::IssueNode>> {
            if (!after) return std::move(changes.issues);
            return issue_page(since, after);
          },
          take_issue));
    }
  }
  std::string latest;
  for (const auto& issue : out.issues) latest = std::max(latest, issue.updated_at.value_or(""));
  for (const auto& comment : out.comments) {
    latest = std::max(latest, comment.updated_at.value_or(""));
  }
  out.next_since = linear::next_since(date, latest);
  return out;
}

StoreResult<void> LinearTracker::sync(bool sweep) const {
  auto outcome = sync_unrecorded(sweep);
  std::lock_guard lock(kept_->mutex);
  kept_->health.record(health_name(), outcome);
  return outcome;
}

StoreResult<void> LinearTracker::sync_unrecorded(bool sweep) const {
  std::uint64_t stamp = 0;
  bool full = false;
  bool relist = false;
  std::string since;
  std::uint32_t live_count = 0;
  const auto began = now();
  {
    std::lock_guard lock(kept_->mutex);
    stamp = ++kept_->clock;
    full = !kept_->listed;
    relist = kept_->relist;
    since = kept_->since;
    live_count =
        static_cast<std::uint32_t>(std::min<std::size_t>(kept_->issues.size(), linear::kMaxPage));
  }
  auto read = TRY(read_changes(full, sweep, relist, since, live_count));
  std::vector<std::string> unread;
  {
    std::lock_guard lock(kept_->mutex);
    keep_read(std::move(read), stamp, began);
    for (const auto& issue : kept_->issues) {
      auto comments = kept_->comments.find(issue.id);
      if (comments == kept_->comments.end() || !comments->second.complete) {
        unread.push_back(issue.id);
      }
    }
  }
  // The comments of an issue this host never read whole (one that came with a listing of
  // changes) are read now, without the runtime lock, so no step has to.
  StoreResult<void> outcome;
  for (const std::string& issue_id : unread) {
    auto read_whole = read_issue_comments(issue_id);
    std::lock_guard lock(kept_->mutex);
    auto kept = keep_issue_comments(issue_id, std::move(read_whole), stamp);
    // An issue that is gone is no failure to read Linear.
    if (!kept && outcome && !remote_tracker::damaged<LinearTracker>(kept.error())) outcome = kept;
  }
  return outcome;
}

void LinearTracker::keep_read(Read read, std::uint64_t stamp,
                              std::chrono::steady_clock::time_point began) const {
  Kept& kept = *kept_;
  const auto deleted_since_asked = [&](const std::string& id) {
    auto removed = kept.removed.find(id);
    return removed != kept.removed.end() && removed->second > stamp;
  };

  // Issues: the answer's version unless the kept one is newer; an issue set after this read
  // began stays, whatever a whole listing or a sweep says.
  std::vector<Kept::Issue> issues;
  std::set<std::string> listed_ids;
  for (auto& node : read.issues) {
    if (deleted_since_asked(node.id) || !listed_ids.insert(node.id).second) continue;
    Kept::Issue incoming{std::move(node.id), std::move(node.description),
                         node.updated_at.value_or(""), stamp};
    if (const Kept::Issue* known = kept.find(incoming.id)) {
      incoming = Kept::Issue::newer(*known, std::move(incoming));
    }
    issues.push_back(std::move(incoming));
  }
  if (read.whole_listing) {
    for (Kept::Issue& known : kept.issues) {
      if (!listed_ids.contains(known.id) && known.confirmed > stamp) issues.push_back(known);
    }
    kept.issues = std::move(issues);
  } else {
    for (Kept::Issue& incoming : issues) {
      if (Kept::Issue* known = kept.find(incoming.id)) {
        *known = std::move(incoming);
      } else {
        kept.issues.push_back(std::move(incoming));
      }
    }
  }
  if (read.live) {
    // Gone from the team's Grillings: an answer asked before this one cannot bring it back.
    std::erase_if(kept.issues, [&](const Kept::Issue& issue) {
      if (read.live->contains(issue.id) || issue.confirmed >= stamp) return false;
      auto& removed = kept.removed[issue.id];
      removed = std::max(removed, stamp);
      return true;
    });
    kept.last_sweep = began;
  }

  // Comments: every comment of every Grilling issue, or the changed ones.
  if (read.all_comments) {
    std::map<std::string, Kept::Comments> comments;
    for (const Kept::Issue& issue : kept.issues) comments[issue.id].complete = true;
    for (auto& node : read.comments) {
      if (!node.user) continue;
      auto target = comments.find(node.issue.id);
      if (target == comments.end()) continue;
      keep_comment(target->second, comment_of(std::move(node)), stamp);
    }
    // What was kept after this read began (an own post) stays.
    for (auto& [issue_id, known] : kept.comments) {
      auto target = comments.find(issue_id);
      if (target == comments.end()) continue;
      for (const LinearComment& comment : known.comments) {
        const std::uint64_t set_at = known.stamps[comment.id];
        if (set_at > stamp) keep_comment(target->second, comment, set_at);
      }
    }
    kept.comments = std::move(comments);
  } else {
    for (auto& node : read.comments) {
      if (!node.user) continue;
      const std::string issue_id = node.issue.id;
      keep_comment(kept.comments[issue_id], comment_of(std::move(node)), stamp);
    }
  }
  std::set<std::string> kept_ids;
  for (const Kept::Issue& issue : kept.issues) kept_ids.insert(issue.id);
  std::erase_if(kept.comments, [&](const auto& entry) { return !kept_ids.contains(entry.first); });
  for (auto& [issue_id, known] : kept.comments) {
    static_cast<void>(issue_id);
    sort_comments(known.comments);
  }

  if (read.whole_listing) {
    // What the whole listing did not bring is not to be listed again for: the sweep's listing
    // and the whole one disagree on it.
    for (const std::string& id : kept.relist_for) {
      if (!kept_ids.contains(id)) kept.unlistable.insert(id);
    }
    kept.relist_for.clear();
    kept.relist = false;
  }
  if (read.live) {
    // A live Grilling no listing of changes brought (restored from Recently Deleted, or moved
    // here from another team, with an updatedAt older than what was asked): list them all next.
    for (const std::string& id : *read.live) {
      if (kept_ids.contains(id) || deleted_since_asked(id) || kept.unlistable.contains(id)) {
        continue;
      }
      if (read.whole_listing) {
        kept.unlistable.insert(id);
        continue;
      }
      kept.relist = true;
      kept.relist_for.insert(id);
    }
  }
  if (!kept.listed && read.whole_listing && read.all_comments) kept.listed = true;
  if (read.next_since && (kept.since.empty() || *read.next_since > kept.since)) {
    kept.since = std::move(*read.next_since);
  } else if (kept.since.empty()) {
    kept.since = std::string(linear::kBeginningOfTime);
  }
}

StoreResult<void> LinearTracker::keep_issue_comments(const std::string& issue_id,
                                                     StoreResult<std::vector<LinearComment>> read,
                                                     std::uint64_t stamp) const {
  if (!read) {
    // The issue is gone (moved to Recently Deleted, or deleted): it is no Grilling any more.
    if (remote_tracker::damaged<LinearTracker>(read.error())) forget_issue(issue_id, stamp);
    return std::unexpected(std::move(read).error());
  }
  Kept::Comments& kept = kept_->comments[issue_id];
  Kept::Comments whole;
  whole.complete = true;
  for (LinearComment& comment : *read) keep_comment(whole, std::move(comment), stamp);
  // What was kept after this read began (an own post, a listing of changes) stays; what was kept
  // before it and is not in it is gone.
  for (const LinearComment& comment : kept.comments) {
    const std::uint64_t set_at = kept.stamps[comment.id];
    if (set_at > stamp) keep_comment(whole, comment, set_at);
  }
  sort_comments(whole.comments);
  kept = std::move(whole);
  return {};
}

void LinearTracker::forget_issue(const std::string& issue_id, std::uint64_t stamp) const {
  std::erase_if(kept_->issues, [&](const auto& kept) { return kept.id == issue_id; });
  kept_->comments.erase(issue_id);
  auto& removed = kept_->removed[issue_id];
  removed = std::max(removed, stamp);
}

std::string LinearTracker::health_name() const {
  return std::string(kDisplayName) + " store of team " + team_id_;
}

StoreResult<std::vector<LinearComment>> LinearTracker::read_issue_comments(
    const std::string& issue_id) const {
  std::vector<LinearComment> out;
  TRY(linear::read_pages(
      std::nullopt, linear::kNoCommentCursor,
      [&](const std::optional<std::string>& after) -> StoreResult<linear::LinearCommentConnection> {
        auto data = TRY(send<linear::CommentsData>(linear::kCommentsDocument, linear::kListComments,
                                                   [&](json::Writer& writer) {
                                                     linear::write_after(writer, after);
                                                     writer.key("issueId");
                                                     writer.string(issue_id);
                                                   }));
        if (!data.issue) return std::unexpected(linear::issue_gone());
        return std::move(data.issue->comments);
      },
      [&](linear::CommentNode node) {
        if (!node.user) return;
        out.push_back(LinearComment{std::move(node.id), std::move(node.body),
                                    std::move(node.created_at), std::move(*node.user),
                                    std::nullopt});
      }));
  return out;
}

StoreResult<std::vector<RemoteIssue<std::string>>> LinearTracker::issues() const {
  bool ask = false;
  {
    std::lock_guard lock(kept_->mutex);
    ask = kept_->step.read_asks(kept_->listed);
  }
  if (ask) {
    TRY(sync(false));
    std::lock_guard lock(kept_->mutex);
    kept_->step.asked();
  }
  std::lock_guard lock(kept_->mutex);
  return kept_->listing();
}

StoreResult<std::vector<LinearComment>> LinearTracker::comments(const std::string& issue_id) const {
  std::uint64_t stamp = 0;
  {
    std::lock_guard lock(kept_->mutex);
    auto found = kept_->comments.find(issue_id);
    if (found != kept_->comments.end() && found->second.complete) return found->second.comments;
    stamp = ++kept_->clock;
  }
  auto read = read_issue_comments(issue_id);
  std::lock_guard lock(kept_->mutex);
  TRY(keep_issue_comments(issue_id, std::move(read), stamp));
  return kept_->comments[issue_id].comments;
}

void LinearTracker::begin_step() const {
  std::lock_guard lock(kept_->mutex);
  kept_->step.begin();
}

void LinearTracker::end_step() const {
  std::lock_guard lock(kept_->mutex);
  kept_->step.end();
}

StoreResult<void> LinearTracker::catch_up() const {
  {
    std::lock_guard lock(kept_->mutex);
    if (!kept_->step.change_asks()) return {};
  }
  TRY(sync(false));
  std::lock_guard lock(kept_->mutex);
  kept_->step.asked();
  return {};
}

void LinearTracker::forget_listing() const {
  std::lock_guard lock(kept_->mutex);
  kept_->step.force();
}

std::function<void()> LinearTracker::listing_poll(bool asked) const {
  return [tracker = *this, asked] {
    bool sweep = false;
    {
      Kept& kept = *tracker.kept_;
      std::lock_guard lock(kept.mutex);
      const auto at = tracker.now();
      if (!asked && kept.last_poll && at - *kept.last_poll < tracker.timing_.poll_interval) {
        return;
      }
      kept.last_poll = at;
      sweep = !kept.last_sweep || at - *kept.last_sweep >= tracker.timing_.sweep_interval;
    }
    // A failure is kept for read_failure and met again by the next step that must ask.
    static_cast<void>(tracker.sync(sweep));
  };
}

std::optional<StoreError> LinearTracker::read_failure() const {
  std::lock_guard lock(kept_->mutex);
  return kept_->health.failure();
}

StoreResult<void> LinearTracker::create_issue(std::string_view title, std::string_view body) const {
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
  std::lock_guard lock(kept_->mutex);
  Kept& kept = *kept_;
  const std::uint64_t stamp = ++kept.clock;
  Kept::Issue created{issue->id,
                      issue->description ? std::move(issue->description)
                                         : std::optional<std::string>(std::string(body)),
                      issue->updated_at.value_or(""), stamp};
  // A poll may have listed it already.
  if (Kept::Issue* known = kept.find(created.id)) {
    *known = Kept::Issue::newer(*known, std::move(created));
  } else {
    kept.issues.push_back(std::move(created));
  }
  // A new issue has no comments: nothing to read for it.
  kept.comments[issue->id].complete = true;
  return {};
}

StoreResult<void> LinearTracker::update_issue(const std::string& issue_id, std::string_view title,
                                              std::string_view body) const {
  auto data = send<linear::UpdateIssueData>(linear::kUpdateIssueDocument, linear::kUpdateIssue,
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
                                            });
  if (!data) return std::unexpected(std::move(data).error());
  auto issue = linear::require_success(data->issue_update.success,
                                       std::move(data->issue_update.issue), linear::kUpdateIssue);
  if (!issue) return std::unexpected(std::move(issue).error());
  std::lock_guard lock(kept_->mutex);
  Kept& kept = *kept_;
  const std::uint64_t stamp = ++kept.clock;
  // A poll that landed meanwhile may keep another user's later write: it stays.
  if (Kept::Issue* known = kept.find(issue_id)) {
    *known = Kept::Issue::newer(
        *known, Kept::Issue{issue_id,
                            issue->description ? std::move(issue->description)
                                               : std::optional<std::string>(std::string(body)),
                            issue->updated_at.value_or(""), stamp});
  }
  return {};
}

StoreResult<LinearComment> LinearTracker::create_comment(const std::string& issue_id,
                                                         std::string_view body) const {
  auto data = send<linear::CommentMutationData>(linear::kCreateCommentDocument,
                                                linear::kPostComment, [&](json::Writer& writer) {
                                                  writer.key("input");
                                                  writer.begin_object();
                                                  writer.key("body");
                                                  writer.string(body);
                                                  writer.key("issueId");
                                                  writer.string(issue_id);
                                                  writer.end_object();
                                                });
  if (!data) return std::unexpected(std::move(data).error());
  auto& payload = data->comment_create;
  if (!payload.success || !payload.comment) {
    return std::unexpected(linear::failure(linear::kPostComment));
  }
  std::lock_guard lock(kept_->mutex);
  Kept::Comments& kept = kept_->comments[issue_id];
  keep_comment(kept, *payload.comment, ++kept_->clock);
  sort_comments(kept.comments);
  return std::move(*payload.comment);
}

StoreResult<void> LinearTracker::delete_issue(const std::string& issue_id) const {
  auto data = send<linear::DeleteIssueData>(linear::kDeleteIssueDocument, linear::kDeleteIssue,
                                            [&](json::Writer& writer) {
                                              writer.key("id");
                                              writer.string(issue_id);
                                              writer.key("permanentlyDelete");
                                              writer.boolean(false);
                                            });
  if (!data) return std::unexpected(std::move(data).error());
  if (!data->issue_delete.success) return std::unexpected(linear::failure(linear::kDeleteIssue));
  std::lock_guard lock(kept_->mutex);
  forget_issue(issue_id, ++kept_->clock);
  return {};
}

}  // namespace tarnwick::store
