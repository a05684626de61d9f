#pragma once

// The wire side of the Linear publisher: the three GraphQL documents it sends, the request
// bodies, and the strict readers of Linear's answers. Bodies are compact JSON whose members are
// in ascending byte order of their keys at every level. Answers are read strictly inside "data"
// (an unknown key, a missing member, a null where a value is required or a key given twice makes
// the answer unreadable), while the envelope ignores keys it does not know, so that Linear may
// add "extensions" and the like without breaking publication.
//
// Stateless; callable from any thread.

#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "net/linear_graphql.h"
#include "spec_publication/linear/error.h"

namespace tarnwick::spec_publication::linear {

inline constexpr std::string_view kAuthorityDocument =
    "\n"
    "query TarnwickLinearSpecAuthority($teamId: String!) {\n"
    "  viewer { id displayName }\n"
    "  team(id: $teamId) { id }\n"
    "}\n";

inline constexpr std::string_view kCreateIssueDocument =
    "\n"
    "mutation TarnwickCreateSpecIssue($input: IssueCreateInput!) {\n"
    "  issueCreate(input: $input) {\n"
    "    success\n"
    "    issue { id identifier url title description team { id } }\n"
    "  }\n"
    "}\n";

inline constexpr std::string_view kFindIssuesDocument =
    "\n"
    "query TarnwickFindSpecIssue($teamId: String!, $marker: String!, $after: String, "
    "$first: Int!) {\n"
    "  team(id: $teamId) {\n"
    "    id\n"
    "    issues(\n"
    "      first: $first\n"
    "      after: $after\n"
    "      includeArchived: true\n"
    "      filter: { description: { contains: $marker } }\n"
    "    ) {\n"
    "      nodes { id identifier url description team { id } }\n"
    "      pageInfo { hasNextPage endCursor }\n"
    "    }\n"
    "  }\n"
    "}\n";

// Issues asked for per page of a marker search, and the most a page may hold.
inline constexpr std::size_t kFindPageSize = 50;
inline constexpr std::size_t kMaxFindPages = 10;
inline constexpr std::size_t kMaxCursorBytes = 1024;
inline constexpr std::size_t kMaxDisplayNameBytes = 256;
// Every answer is read up to this many bytes; a longer one, declared or delivered, is refused.
inline constexpr std::size_t kMaxAnswerBytes = 1'048'576;

// --- Request bodies. A text that is not valid UTF-8 cannot be written: kInternalFailure.

[[nodiscard]] std::expected<std::string, LinearSpecPublisherError> authority_request_body(
    std::string_view team_id);
[[nodiscard]] std::expected<std::string, LinearSpecPublisherError> create_issue_request_body(
    std::string_view team_id, std::string_view title, std::string_view description);
// `after` absent on the first page, written as null.
[[nodiscard]] std::expected<std::string, LinearSpecPublisherError> find_issues_request_body(
    std::string_view team_id, std::string_view marker, const std::optional<std::string>& after);

// --- Answer records. Optional members may be missing or null, both meaning absent.

struct LinearActor {
  std::string id;
  std::optional<std::string> display_name;
  friend bool operator==(const LinearActor&, const LinearActor&) = default;
};

struct LinearTeam {
  std::string id;
  friend bool operator==(const LinearTeam&, const LinearTeam&) = default;
};

struct AuthorityData {
  std::optional<LinearActor> viewer;
  std::optional<LinearTeam> team;
  friend bool operator==(const AuthorityData&, const AuthorityData&) = default;
};

// Also the team of an issue found by a marker search.
struct CreatedIssueTeam {
  std::string id;
  friend bool operator==(const CreatedIssueTeam&, const CreatedIssueTeam&) = default;
};

struct CreatedIssue {
  std::string id;
  std::string identifier;
  std::string url;
  std::string title;
  std::string description;
  CreatedIssueTeam team;
  friend bool operator==(const CreatedIssue&, const CreatedIssue&) = default;
};

struct CreateIssuePayload {
  bool success = false;
  std::optional<CreatedIssue> issue;
  friend bool operator==(const CreateIssuePayload&, const CreateIssuePayload&) = default;
};

struct CreateIssueData {
  std::optional<CreateIssuePayload> issue_create;
  friend bool operator==(const CreateIssueData&, const CreateIssueData&) = default;
};

struct ReconciledLinearIssue {
  std::string id;
  std::string identifier;
  std::string url;
  std::string description;
  CreatedIssueTeam team;
  friend bool operator==(const ReconciledLinearIssue&, const ReconciledLinearIssue&) = default;
};

struct LinearPageInfo {
  bool has_next_page = false;
  std::optional<std::string> end_cursor;
  friend bool operator==(const LinearPageInfo&, const LinearPageInfo&) = default;
};

struct LinearIssueConnection {
  std::vector<ReconciledLinearIssue> nodes;
  LinearPageInfo page_info;
  friend bool operator==(const LinearIssueConnection&, const LinearIssueConnection&) = default;
};

struct FindIssuesTeam {
  std::string id;
  LinearIssueConnection issues;
  friend bool operator==(const FindIssuesTeam&, const FindIssuesTeam&) = default;
};

struct FindIssuesData {
  std::optional<FindIssuesTeam> team;
  friend bool operator==(const FindIssuesData&, const FindIssuesData&) = default;
};

base::json::RecordTable<LinearActor> json_table(base::json::Tag<LinearActor>);
base::json::RecordTable<LinearTeam> json_table(base::json::Tag<LinearTeam>);
base::json::RecordTable<AuthorityData> json_table(base::json::Tag<AuthorityData>);
base::json::RecordTable<CreatedIssueTeam> json_table(base::json::Tag<CreatedIssueTeam>);
base::json::RecordTable<CreatedIssue> json_table(base::json::Tag<CreatedIssue>);
base::json::RecordTable<CreateIssuePayload> json_table(base::json::Tag<CreateIssuePayload>);
base::json::RecordTable<CreateIssueData> json_table(base::json::Tag<CreateIssueData>);
base::json::RecordTable<ReconciledLinearIssue> json_table(base::json::Tag<ReconciledLinearIssue>);
base::json::RecordTable<LinearPageInfo> json_table(base::json::Tag<LinearPageInfo>);
base::json::RecordTable<LinearIssueConnection> json_table(base::json::Tag<LinearIssueConnection>);
base::json::RecordTable<FindIssuesTeam> json_table(base::json::Tag<FindIssuesTeam>);
base::json::RecordTable<FindIssuesData> json_table(base::json::Tag<FindIssuesData>);

// An answer body as the operation's data (net/linear_graphql.h reads the envelope): unreadable,
// "errors" null included, gives kInvalidResponse, a non-empty "errors" list kGraphqlErrors
// (whether or not "data" came with it), and no "data" kInvalidResponse.
template <class Data>
[[nodiscard]] std::expected<Data, LinearSpecPublisherError> read_answer(std::string_view body) {
  namespace graphql = net::linear_graphql;
  auto data = graphql::read_answer<Data>(body, graphql::NullErrors::kUnreadable);
  if (data) return std::move(*data);
  if (data.error() == graphql::AnswerError::kErrors) {
    return std::unexpected(LinearSpecPublisherError::kGraphqlErrors);
  }
  return std::unexpected(LinearSpecPublisherError::kInvalidResponse);
}

// 1 to `max_bytes` bytes of valid UTF-8, equal to itself trimmed of white space, without a
// control character anywhere: the shape of credentials, display names and cursors.
bool plain_text_within(std::string_view text, std::size_t max_bytes);

// The viewer's display name when it is a usable one, else the viewer's id.
std::string actor_display_name(const LinearActor& viewer);

// Occurrences of `needle` in `text` (overlapping ones too), counted up to `stop`. An empty
// needle is never found, so that no search can match every issue.
std::size_t count_occurrences(std::string_view text, std::string_view needle, std::size_t stop);

}  // namespace tarnwick::spec_publication::linear
