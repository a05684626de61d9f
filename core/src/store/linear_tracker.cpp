#include "store/linear_tracker.h"

#include <algorithm>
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
                                   json::field("description", &LinearIssue::description))
      .without_array_form();
}

json::RecordTable<LinearComment> json_table(json::Tag<LinearComment>) {
  return json::record<LinearComment>("LinearComment", json::field("id", &LinearComment::id),
                                     json::field("body", &LinearComment::body),
                                     json::field("createdAt", &LinearComment::created_at),
                                     json::field("user", &LinearComment::user))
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

struct LinearIssueConnection {
  std::vector<LinearIssue> nodes;
  PageInfo page_info;
};

struct LinearTeam {
  LinearIssueConnection issues;
};

struct ListData {
  std::optional<LinearTeam> team;
};

struct LinearCommentConnection {
  std::vector<LinearComment> nodes;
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

json::RecordTable<LinearIssueConnection> json_table(json::Tag<LinearIssueConnection>) {
  return json::record<LinearIssueConnection>(
             "LinearIssueConnection", json::field("nodes", &LinearIssueConnection::nodes),
             json::field("pageInfo", &LinearIssueConnection::page_info))
      .without_array_form();
}

json::RecordTable<LinearTeam> json_table(json::Tag<LinearTeam>) {
  return json::record<LinearTeam>("LinearTeam", json::field("issues", &LinearTeam::issues))
      .without_array_form();
}

json::RecordTable<ListData> json_table(json::Tag<ListData>) {
  return json::record<ListData>("ListData", json::field("team", &ListData::team))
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

std::string viewer_display_name(const LinearActor& viewer) {
  if (viewer.display_name && !base::is_blank(*viewer.display_name)) return *viewer.display_name;
  return viewer.id;
}

}  // namespace linear

StoreResult<LinearTracker> LinearTracker::make(std::string endpoint, LinearCredential credential,
                                               std::string team_id,
                                               std::chrono::milliseconds time_limit) {
  const auto parsed = net::parse_http_url(endpoint);
  auto client = net::HttpClient::make(net::HttpLimits{
      .connect_timeout = time_limit,
      .total_timeout = time_limit,
      .body_cap = std::numeric_limits<std::size_t>::max(),
      .max_redirects = linear::kMaxRedirects,
      .redirect_to_loopback_http = parsed && parsed->scheme == "http",
  });
  if (!client) return std::unexpected(linear::failure(linear::kReadViewer));
  return LinearTracker(std::move(endpoint), std::move(credential), std::move(team_id),
                       std::move(*client));
}

template <class Data>
StoreResult<Data> LinearTracker::send(std::string body, std::string_view operation_words) const {
  using linear::failure;
  const net::HttpRequest request =
      net::linear_graphql::post(endpoint_, credential_.value, std::move(body));
  auto reply = client_.exchange(request);
  if (!reply) {
    if (reply.error().status == 0) return std::unexpected(failure(operation_words));
    return std::unexpected(failure(operation_words, linear::status_code(reply.error().status)));
  }
  const auto status = linear::status_code(reply->status);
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
  auto body = linear::request_body(linear::kViewerDocument, [](json::Writer&) {});
  if (!body) return std::unexpected(linear::failure(linear::kReadViewer));
  auto data = send<linear::ViewerData>(std::move(*body), linear::kReadViewer);
  if (!data) return std::unexpected(std::move(data).error());
  return std::move(data->viewer);
}

StoreResult<std::unique_ptr<LinearStore>> linear::connect(std::string_view api_base,
                                                          LinearCredential credential,
                                                          std::string_view team_id,
                                                          std::string connection_id,
                                                          std::chrono::milliseconds time_limit) {
  auto endpoint = graphql_url(api_base);
  if (!endpoint) return std::unexpected(std::move(endpoint).error());
  std::string authority_key = *endpoint;
  authority_key += '\n';
  authority_key += team_id;
  std::string authority = authority_id(kLinearAuthorityKind, authority_key);
  auto tracker = LinearTracker::make(std::move(*endpoint), std::move(credential),
                                     std::string(team_id), time_limit);
  if (!tracker) return std::unexpected(std::move(tracker).error());
  auto viewer = tracker->viewer();
  if (!viewer) return std::unexpected(std::move(viewer).error());
  std::string display_name = viewer_display_name(*viewer);
  auto actor = config::StoreActorProfile::make(std::move(viewer->id), std::move(display_name),
                                               std::move(viewer->avatar_url));
  StoreConnection connection{std::move(connection_id), std::move(authority), std::move(actor)};
  return std::make_unique<LinearStore>(std::move(connection), std::move(*tracker));
}

StoreResult<std::vector<RemoteIssue<std::string>>> LinearTracker::read_issues() const {
  std::vector<RemoteIssue<std::string>> out;
  std::optional<std::string> after;
  for (;;) {
    auto body = linear::request_body(linear::kIssuesDocument, [&](json::Writer& writer) {
      linear::write_after(writer, after);
      writer.key("teamId");
      writer.string(team_id_);
    });
    if (!body) return std::unexpected(linear::failure(linear::kListIssues));
    auto data = send<linear::ListData>(std::move(*body), linear::kListIssues);
    if (!data) return std::unexpected(std::move(data).error());
    if (!data->team) return std::unexpected(linear::sentence("team could not be read"));
    auto& page = data->team->issues;
    for (auto& issue : page.nodes) {
      out.push_back(RemoteIssue<std::string>{std::move(issue.id), std::move(issue.description)});
    }
    if (!page.page_info.has_next_page) return out;
    if (!page.page_info.end_cursor) {
      return std::unexpected(linear::sentence("issue pagination did not return a cursor"));
    }
    after = std::move(page.page_info.end_cursor);
  }
}

StoreResult<std::pair<std::vector<LinearComment>, std::optional<std::string>>>
LinearTracker::read_comments(const std::string& issue_id, std::optional<std::string> after) const {
  std::vector<LinearComment> out;
  for (;;) {
    auto body = linear::request_body(linear::kCommentsDocument, [&](json::Writer& writer) {
      linear::write_after(writer, after);
      writer.key("issueId");
      writer.string(issue_id);
    });
    if (!body) return std::unexpected(linear::failure(linear::kListComments));
    auto data = send<linear::CommentsData>(std::move(*body), linear::kListComments);
    if (!data) return std::unexpected(std::move(data).error());
    if (!data->issue) return std::unexpected(linear::sentence("Grilling issue could not be read"));
    auto& page = data->issue->comments;
    std::move(page.nodes.begin(), page.nodes.end(), std::back_inserter(out));
    const bool more = page.page_info.has_next_page;
    if (more && !page.page_info.end_cursor) {
      return std::unexpected(linear::sentence("comment pagination did not return a cursor"));
    }
    // An empty last page has no cursor of its own; the one asked with still marks the end.
    if (page.page_info.end_cursor) after = std::move(page.page_info.end_cursor);
    if (!more) break;
  }
  return std::pair(std::move(out), std::move(after));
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

// Adds the comments not kept yet (by id).
void merge_comments(std::vector<LinearComment>& kept, std::vector<LinearComment> read) {
  for (auto& comment : read) {
    const bool known = std::any_of(kept.begin(), kept.end(),
                                   [&](const LinearComment& c) { return c.id == comment.id; });
    if (!known) kept.push_back(std::move(comment));
  }
  sort_comments(kept);
}

}  // namespace

StoreResult<std::vector<LinearComment>> LinearTracker::update_comments(
    const std::string& issue_id) const {
  auto found = kept_->comments.find(issue_id);
  std::optional<std::string> after;
  if (found != kept_->comments.end()) after = found->second.end_cursor;
  auto read = TRY(read_comments(issue_id, after));
  Kept::Comments& kept = kept_->comments[issue_id];
  merge_comments(kept.comments, std::move(read.first));
  if (read.second) kept.end_cursor = std::move(read.second);
  if (kept_->in_step) kept_->current.insert(issue_id);
  return kept.comments;
}

StoreResult<std::vector<RemoteIssue<std::string>>> LinearTracker::issues() const {
  std::lock_guard lock(kept_->mutex);
  if (!(kept_->in_step && kept_->step_fresh)) {
    kept_->issues = TRY(read_issues());
    kept_->step_fresh = kept_->in_step;
  }
  return kept_->issues;
}

StoreResult<std::vector<LinearComment>> LinearTracker::comments(const std::string& issue_id) const {
  std::lock_guard lock(kept_->mutex);
  if (kept_->in_step && kept_->current.contains(issue_id)) {
    return kept_->comments.at(issue_id).comments;
  }
  return update_comments(issue_id);
}

void LinearTracker::begin_step() const {
  std::lock_guard lock(kept_->mutex);
  kept_->in_step = true;
  kept_->step_fresh = kept_->polled;
  if (!kept_->polled) kept_->current.clear();
  kept_->polled = false;
}

void LinearTracker::end_step() const {
  std::lock_guard lock(kept_->mutex);
  kept_->in_step = false;
  kept_->step_fresh = false;
  kept_->current.clear();
}

void LinearTracker::forget_listing() const {
  std::lock_guard lock(kept_->mutex);
  kept_->step_fresh = false;
  kept_->current.clear();
}

std::function<void()> LinearTracker::listing_poll() const {
  return [tracker = *this] {
    Kept& kept = *tracker.kept_;
    std::lock_guard lock(kept.mutex);
    auto issues = tracker.read_issues();
    if (!issues) return;
    kept.issues = std::move(*issues);
    kept.current.clear();
    for (const auto& issue : kept.issues) {
      // Only an issue that holds a Grilling is ever asked for its comments.
      if (!issue.body ||
          issue.body->find(remote_tracker::kGrillingStartMarker) == std::string::npos) {
        continue;
      }
      auto found = kept.comments.find(issue.id);
      std::optional<std::string> after;
      if (found != kept.comments.end()) after = found->second.end_cursor;
      auto read = tracker.read_comments(issue.id, after);
      if (!read) return;
      Kept::Comments& comments = kept.comments[issue.id];
      merge_comments(comments.comments, std::move(read->first));
      if (read->second) comments.end_cursor = std::move(read->second);
      kept.current.insert(issue.id);
    }
    kept.polled = true;
  };
}

StoreResult<void> LinearTracker::create_issue(std::string_view title, std::string_view body) const {
  auto request = linear::request_body(linear::kCreateIssueDocument, [&](json::Writer& writer) {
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
  if (!request) return std::unexpected(linear::failure(linear::kCreateIssue));
  auto data = send<linear::CreateIssueData>(std::move(*request), linear::kCreateIssue);
  if (!data) return std::unexpected(std::move(data).error());
  auto issue = linear::require_success(data->issue_create.success,
                                       std::move(data->issue_create.issue), linear::kCreateIssue);
  if (!issue) return std::unexpected(std::move(issue).error());
  // Linear lists a team's issues in creation order.
  std::lock_guard lock(kept_->mutex);
  kept_->issues.push_back(RemoteIssue<std::string>{std::move(issue->id), std::string(body)});
  return {};
}

StoreResult<void> LinearTracker::update_issue(const std::string& issue_id, std::string_view title,
                                              std::string_view body) const {
  auto request = linear::request_body(linear::kUpdateIssueDocument, [&](json::Writer& writer) {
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
  if (!request) return std::unexpected(linear::failure(linear::kUpdateIssue));
  auto data = send<linear::UpdateIssueData>(std::move(*request), linear::kUpdateIssue);
  if (!data) return std::unexpected(std::move(data).error());
  auto issue = linear::require_success(data->issue_update.success,
                                       std::move(data->issue_update.issue), linear::kUpdateIssue);
  if (!issue) return std::unexpected(std::move(issue).error());
  std::lock_guard lock(kept_->mutex);
  for (auto& kept : kept_->issues) {
    if (kept.id == issue_id) kept.body = std::string(body);
  }
  return {};
}

StoreResult<LinearComment> LinearTracker::create_comment(const std::string& issue_id,
                                                         std::string_view body) const {
  auto request = linear::request_body(linear::kCreateCommentDocument, [&](json::Writer& writer) {
    writer.key("input");
    writer.begin_object();
    writer.key("body");
    writer.string(body);
    writer.key("issueId");
    writer.string(issue_id);
    writer.end_object();
  });
  if (!request) return std::unexpected(linear::failure(linear::kPostComment));
  auto data = send<linear::CommentMutationData>(std::move(*request), linear::kPostComment);
  if (!data) return std::unexpected(std::move(data).error());
  auto& payload = data->comment_create;
  if (!payload.success || !payload.comment) {
    return std::unexpected(linear::failure(linear::kPostComment));
  }
  std::lock_guard lock(kept_->mutex);
  auto kept = kept_->comments.find(issue_id);
  if (kept != kept_->comments.end()) merge_comments(kept->second.comments, {*payload.comment});
  return std::move(*payload.comment);
}

StoreResult<void> LinearTracker::delete_issue(const std::string& issue_id) const {
  auto request = linear::request_body(linear::kDeleteIssueDocument, [&](json::Writer& writer) {
    writer.key("id");
    writer.string(issue_id);
    writer.key("permanentlyDelete");
    writer.boolean(false);
  });
  if (!request) return std::unexpected(linear::failure(linear::kDeleteIssue));
  auto data = send<linear::DeleteIssueData>(std::move(*request), linear::kDeleteIssue);
  if (!data) return std::unexpected(std::move(data).error());
  if (!data->issue_delete.success) return std::unexpected(linear::failure(linear::kDeleteIssue));
  std::lock_guard lock(kept_->mutex);
  std::erase_if(kept_->issues, [&](const auto& kept) { return kept.id == issue_id; });
  kept_->comments.erase(issue_id);
  kept_->current.erase(issue_id);
  return {};
}

}  // namespace tarnwick::store
