// The Linear tracker and the Linear store's connect, against the fake Linear server of
// tests/fakes: over HTTPS for api.linear.app through the HTTP client's test seams (these tests
// are skipped in builds without them), and over plain loopback http where the loopback rules are
// the point.

#include "store/linear_tracker.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

#include "base/unicode.h"
#include "linear_fake.h"
#include "store/openers.h"
#include "store_test_support.h"

namespace tarnwick::store {
namespace {

using nlohmann::json;
using test_support::LinearFake;
using namespace std::chrono_literals;

constexpr std::string_view kKey = "lin_api_ada";

template <class T>
std::string message_of(const StoreResult<T>& result) {
  if (result) return "<success>";
  EXPECT_EQ(result.error().kind, StoreErrorKind::kPersistence);
  return result.error().text;
}

json world() {
  return {{"tokens", {{std::string(kKey), "user-ada"}, {"lin_api_bo", "user-bo"}}},
          {"users",
           {{"user-ada",
             {{"displayName", "Ada Lovelace"}, {"avatarUrl", "https://cdn.linear.test/ada.png"}}},
            {"user-bo", json::object()}}},
          {"teams",
           {{"team-1", {{"key", "ENG"}, {"members", {"user-ada", "user-bo"}}}},
            {"team-2", {{"key", "OPS"}, {"members", {"user-bo"}}}}}},
          {"issues", json::array()},
          {"comments", json::array()},
          {"fault", nullptr}};
}

json issue(const std::string& id, std::optional<std::string> description) {
  json out = {{"id", id},
              {"identifier", "ENG-" + id},
              {"url", "https://linear.app/i/" + id},
              {"title", "Title " + id},
              {"teamId", "team-1"}};
  if (description) out["description"] = *description;
  return out;
}

json comment(const std::string& id, const std::string& created_at, const std::string& issue_id) {
  return {{"id", id},
          {"issueId", issue_id},
          {"body", "body " + id},
          {"createdAt", created_at},
          {"userId", "user-bo"}};
}

std::vector<json> graphql_requests(const LinearFake& fake) {
  std::vector<json> out;
  for (auto& request : fake.requests()) {
    if (request.contains("method")) out.push_back(std::move(request));
  }
  return out;
}

std::optional<std::string> header(const json& request, std::string_view name) {
  for (const auto& pair : request["headers"]) {
    if (base::to_lower(pair[0].get<std::string>()) == name) return pair[1].get<std::string>();
  }
  return std::nullopt;
}

json variables_of(const json& request) {
  return json::parse(request["body"].get<std::string>())["variables"];
}

// --- The API base URL rule -------------------------------------------------------------------

TEST(LinearGraphqlUrl, EndpointsAndRefusals) {
  const std::string invalid = "Linear API base URL is invalid";
  const std::string user_info = "Linear API base URL must not include a username or password";
  const std::string insecure = "Linear credentials require HTTPS or a loopback test endpoint";
  const struct {
    std::string base;
    std::string want;  // endpoint, or the refusal's message
    bool ok;
  } cases[] = {
      {"https://api.linear.app", "https://api.linear.app/graphql", true},
      {"https://api.linear.app///", "https://api.linear.app/graphql", true},
      {"https://api.linear.app/graphql/", "https://api.linear.app/graphql", true},
      {"https://api.linear.app/graphql", "https://api.linear.app/graphql", true},
      {"https://api.linear.app/GraphQL", "https://api.linear.app/GraphQL/graphql", true},
      {"HTTPS://API.Linear.app/v1", "HTTPS://API.Linear.app/v1/graphql", true},
      {"http://localhost:8080", "http://localhost:8080/graphql", true},
      {"http://127.0.0.1", "http://127.0.0.1/graphql", true},
      {"http://[::1]:9000/", "http://[::1]:9000/graphql", true},
      {"http://api.linear.app", insecure, false},
      {"http://127.0.0.2", insecure, false},
      {"ftp://api.linear.app", insecure, false},
      {"https://ada@api.linear.app", user_info, false},
      {"https://:secret@api.linear.app", user_info, false},
      // User information is refused before the scheme is looked at.
      {"http://ada:secret@example.com", user_info, false},
      {"ftp://ada@example.com", user_info, false},
      {"", invalid, false},
      {"///", invalid, false},
      {"api.linear.app", invalid, false},
      {"https://exa mple.com", invalid, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.base);
    const auto got = linear::graphql_url(c.base);
    if (c.ok) {
      ASSERT_TRUE(got.has_value()) << got.error().text;
      EXPECT_EQ(*got, c.want);
    } else {
      EXPECT_EQ(message_of(got), c.want);
    }
  }
}

TEST(LinearRequireSuccess, NeedsBothTheFlagAndTheIssue) {
  const LinearIssue issue{"i-1", "T", std::nullopt};
  EXPECT_EQ(linear::require_success(true, issue, "create Grilling issue"), issue);
  EXPECT_EQ(message_of(linear::require_success(true, std::nullopt, "update Grilling issue")),
            "Linear could not update Grilling issue");
  EXPECT_EQ(message_of(linear::require_success(false, issue, "create Grilling issue")),
            "Linear could not create Grilling issue");
}

// --- Against the fake over HTTPS --------------------------------------------------------------

class LinearAgainstFake : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!test_support::seams_built()) GTEST_SKIP() << "needs a build with TARNWICK_TEST_SEAMS";
    fake_.emplace(world(), LinearFake::Mode::kTls);
    ASSERT_TRUE(fake_->ready());
  }

  LinearTracker tracker(std::string team = "team-1", std::chrono::milliseconds limit = 30s,
                        std::string key = std::string(kKey)) {
    return LinearTracker::make(fake_->base_url() + "/graphql", LinearCredential{std::move(key)},
                               std::move(team), limit)
        .value();
  }

  void stock(const std::string& key, std::vector<json> items, std::optional<int> page_size = {}) {
    auto state = fake_->state();
    for (auto& item : items) state[key].push_back(std::move(item));
    if (page_size) state["pageSize"] = *page_size;
    fake_->write_state(state);
  }

  // The variables of every request since the last call; the fake then forgets them.
  std::vector<json> asked() {
    std::vector<json> out;
    for (const auto& request : graphql_requests(*fake_)) out.push_back(variables_of(request));
    fake_->forget_requests();
    return out;
  }
  static std::vector<std::string> ids(const StoreResult<std::vector<LinearComment>>& comments) {
    std::vector<std::string> out;
    for (const auto& c : comments.value()) out.push_back(c.id);
    return out;
  }

  std::optional<LinearFake> fake_;
};

TEST_F(LinearAgainstFake, ConnectReadsTheViewerAsTheStoreActor) {
  auto store = linear::connect(fake_->base_url() + "//", LinearCredential{std::string(kKey)},
                               "team-1", "store-1");
  ASSERT_TRUE(store.has_value()) << store.error().text;
  const StoreConnection& connection = (*store)->connection();
  EXPECT_EQ(connection.id, "store-1");
  EXPECT_EQ(connection.authority_id,
            authority_id("linear", "https://api.linear.app/graphql\nteam-1"));
  EXPECT_EQ(connection.actor.stable_id, "user-ada");
  EXPECT_EQ(connection.actor.display_name, "Ada Lovelace");
  EXPECT_EQ(connection.actor.avatar, "https://cdn.linear.test/ada.png");
  EXPECT_EQ((*store)->deletion_mode(), DeletionMode(deletion_mode::Recoverable{30}));

  // One POST with exactly the two headers (and what HTTP itself needs), the fixed document and
  // empty variables, in compact JSON.
  const auto requests = graphql_requests(*fake_);
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0]["method"], "POST");
  EXPECT_EQ(requests[0]["path"], "/graphql");
  std::set<std::string> names;
  for (const auto& pair : requests[0]["headers"]) {
    names.insert(base::to_lower(pair[0].get<std::string>()));
  }
  EXPECT_EQ(names,
            (std::set<std::string>{"host", "authorization", "content-type", "content-length"}));
  EXPECT_EQ(header(requests[0], "content-type"), "application/json");
  json expected_body = {{"query", std::string(linear::kViewerDocument)},
                        {"variables", json::object()}};
  EXPECT_EQ(requests[0]["body"], expected_body.dump());
  EXPECT_EQ(linear::kViewerDocument.size(), 64u);
}

TEST_F(LinearAgainstFake, ViewerDisplayNameFallsBackToTheId) {
  const struct {
    json user;
    std::string want;
  } cases[] = {
      {{{"displayName", "  Bo Builder "}}, "Bo Builder"},
      {{{"displayName", nullptr}}, "user-bo"},
      {{{"displayName", " \t\u3000"}}, "user-bo"},
      {json::object(), "user-bo"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.user.dump());
    auto state = fake_->state();
    state["users"]["user-bo"] = c.user;
    fake_->write_state(state);
    auto store =
        linear::connect(fake_->base_url(), LinearCredential{"lin_api_bo"}, "team-2", "store-2");
    ASSERT_TRUE(store.has_value()) << store.error().text;
    EXPECT_EQ((*store)->connection().actor.display_name, c.want);
    EXPECT_EQ((*store)->connection().actor.avatar, std::nullopt);
  }
}

TEST_F(LinearAgainstFake, AuthorityKeepsEndpointAndTeamAsConfigured) {
  auto first =
      linear::connect("https://api.linear.app", LinearCredential{std::string(kKey)}, "team-1", "a");
  auto spelled =
      linear::connect("https://API.linear.app", LinearCredential{std::string(kKey)}, "team-1", "b");
  auto other_team =
      linear::connect("https://api.linear.app", LinearCredential{std::string(kKey)}, "TEAM-1", "c");
  ASSERT_TRUE(first && spelled && other_team);
  EXPECT_NE((*first)->connection().authority_id, (*spelled)->connection().authority_id);
  EXPECT_NE((*first)->connection().authority_id, (*other_team)->connection().authority_id);
  EXPECT_EQ((*spelled)->connection().authority_id,
            authority_id("linear", "https://API.linear.app/graphql\nteam-1"));
}

TEST_F(LinearAgainstFake, ConnectFailures) {
  const std::string failed = "Linear could not read authenticated user";
  const struct {
    std::string name;
    json fault;
    std::string key;
    std::string want;
  } cases[] = {
      {"unknown key", nullptr, "lin_api_revoked", failed + " (HTTP 401)"},
      {"server error",
       {{"mode", "status"}, {"status", 503}},
       std::string(kKey),
       failed + " (HTTP 503)"},
      {"not JSON",
       {{"mode", "raw"}, {"body", "<html>"}},
       std::string(kKey),
       failed + " (HTTP 200)"},
      {"data and errors", {{"mode", "graphqlErrors"}}, std::string(kKey), failed + " (HTTP 200)"},
      {"no data",
       {{"mode", "raw"}, {"body", R"({"data":null})"}},
       std::string(kKey),
       failed + " (HTTP 200)"},
      {"viewer null",
       {{"mode", "raw"}, {"body", R"({"data":{"viewer":null}})"}},
       std::string(kKey),
       failed + " (HTTP 200)"},
      {"key twice",
       {{"mode", "raw"}, {"body", R"({"data":{"viewer":{"id":"a","id":"b"}}})"}},
       std::string(kKey),
       failed + " (HTTP 200)"},
      {"connection dropped", {{"mode", "drop"}}, std::string(kKey), failed},
      {"key breaks the header", nullptr, std::string(kKey) + "\n", failed},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fake_->set_fault(c.fault);
    EXPECT_EQ(message_of(
                  linear::connect(fake_->base_url(), LinearCredential{c.key}, "team-1", "store-1")),
              c.want);
  }
  // An empty "errors" list is no error.
  fake_->set_fault({{"mode", "emptyErrors"}});
  EXPECT_TRUE(
      linear::connect(fake_->base_url(), LinearCredential{std::string(kKey)}, "team-1", "store-1"));
  // A refused API base fails before any request.
  const auto before = graphql_requests(*fake_).size();
  EXPECT_EQ(message_of(linear::connect("http://api.linear.app", LinearCredential{std::string(kKey)},
                                       "team-1", "store-1")),
            "Linear credentials require HTTPS or a loopback test endpoint");
  EXPECT_EQ(graphql_requests(*fake_).size(), before);
}

TEST_F(LinearAgainstFake, IssuesArePagedWithCursorsInServiceOrder) {
  std::vector<json> issues;
  for (int i = 0; i < 250; ++i) {
    issues.push_back(issue("i" + std::to_string(i),
                           i == 7 ? std::nullopt : std::optional("body " + std::to_string(i))));
  }
  issues.push_back(issue("other-team", "x"));
  issues.back()["teamId"] = "team-2";
  stock("issues", std::move(issues));

  auto listed = tracker().issues();
  ASSERT_TRUE(listed.has_value()) << listed.error().text;
  ASSERT_EQ(listed->size(), 250u);
  for (int i = 0; i < 250; ++i) EXPECT_EQ((*listed)[i].id, "i" + std::to_string(i));
  EXPECT_EQ((*listed)[7].body, std::nullopt);
  EXPECT_EQ((*listed)[8].body, "body 8");

  const auto requests = graphql_requests(*fake_);
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(variables_of(requests[0]), json({{"teamId", "team-1"}, {"after", nullptr}}));
  EXPECT_EQ(variables_of(requests[1]), json({{"teamId", "team-1"}, {"after", "cursor:i99"}}));
  EXPECT_EQ(variables_of(requests[2]), json({{"teamId", "team-1"}, {"after", "cursor:i199"}}));
  EXPECT_EQ(json::parse(requests[0]["body"].get<std::string>())["query"],
            std::string(linear::kIssuesDocument));
  EXPECT_EQ(linear::kIssuesDocument,
            "\nquery QuorvaleGrillings($teamId: String!, $after: String) {\n"
            "  team(id: $teamId) {\n"
            "    issues(first: 100, after: $after) {\n"
            "      nodes { id title description updatedAt }\n"
            "      pageInfo { hasNextPage endCursor }\n"
            "    }\n"
            "  }\n"
            "}\n");
}

TEST_F(LinearAgainstFake, CommentsAreOrderedByCreatedAtThenId) {
  stock("issues", {issue("i1", "b")});
  stock("comments",
        {comment("c-b", "2026-01-01T00:00:01Z", "i1"), comment("c-z", "2026-01-01T00:00:00Z", "i1"),
         comment("c-a", "2026-01-01T00:00:01Z", "i1"),
         // Another textual form of an earlier time sorts as text, after "...00Z".
         comment("c-m", "2026-01-01T00:00:00.500Z", "i1"),
         comment("elsewhere", "2020-01-01T00:00:00Z", "i2")},
        /*page_size=*/2);
  auto listed = tracker().comments("i1");
  ASSERT_TRUE(listed.has_value()) << listed.error().text;
  std::vector<std::string> ids;
  for (const auto& c : *listed) ids.push_back(c.id);
  EXPECT_EQ(ids, (std::vector<std::string>{"c-m", "c-z", "c-a", "c-b"}));
  EXPECT_EQ((*listed)[0].user.id, "user-bo");
  EXPECT_EQ((*listed)[0].body, "body c-m");

  const auto requests = graphql_requests(*fake_);
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(variables_of(requests[0]), json({{"issueId", "i1"}, {"after", nullptr}}));
  EXPECT_EQ(variables_of(requests[1]), json({{"issueId", "i1"}, {"after", "comment-cursor:c-z"}}));
}

// A refresh lists the team once, and asks each Grilling issue only for the comments after the
// last one it has; a poll beforehand leaves the step nothing to ask.
TEST_F(LinearAgainstFake, AStepListsOnceAndAsksOnlyForNewComments) {
  const std::string grilling_body = "brief\n\n" + std::string(remote_tracker::kGrillingStartMarker);
  stock("issues", {issue("i1", grilling_body), issue("i2", "not a Grilling")});
  stock("comments", {comment("c1", "2025-12-31T00:00:01Z", "i1")});
  auto t = tracker();

  t.begin_step();
  ASSERT_TRUE(t.issues());
  ASSERT_TRUE(t.issues());
  EXPECT_EQ(ids(t.comments("i1")), std::vector<std::string>{"c1"});
  EXPECT_EQ(ids(t.comments("i1")), std::vector<std::string>{"c1"});
  t.end_step();
  EXPECT_EQ(asked(), (std::vector<json>{{{"teamId", "team-1"}, {"after", nullptr}},
                                        {{"issueId", "i1"}, {"after", nullptr}}}));

  stock("comments", {comment("c2", "2025-12-31T00:00:02Z", "i1")});
  t.begin_step();
  EXPECT_EQ(ids(t.comments("i1")), (std::vector<std::string>{"c1", "c2"}));
  t.end_step();
  EXPECT_EQ(asked(), (std::vector<json>{{{"issueId", "i1"}, {"after", "comment-cursor:c1"}}}));

  // Own comments are kept at once and not taken twice when read back.
  auto posted = t.create_comment("i1", "mine");
  ASSERT_TRUE(posted);
  t.listing_poll()();
  EXPECT_EQ(asked().size(), 3u);  // the post, the listing, the comments after c2
  t.begin_step();
  ASSERT_TRUE(t.issues());
  EXPECT_EQ(ids(t.comments("i1")), (std::vector<std::string>{"c1", "c2", posted->id}));
  t.end_step();
  EXPECT_EQ(asked(), std::vector<json>{});
}

// An issue whose updatedAt did not move since its comments were read has no new comment: an
// idle refresh costs the listing alone. Another writer's comment moves the issue, and the next
// refresh reads it.
TEST_F(LinearAgainstFake, AnIdleStepAsksOnlyForTheListing) {
  const std::string grilling_body = "brief\n\n" + std::string(remote_tracker::kGrillingStartMarker);
  stock("issues",
        {issue("i1", grilling_body), issue("i2", "not a Grilling"), issue("i3", grilling_body)});
  stock("comments", {comment("c1", "2025-12-31T00:00:01Z", "i1")});
  auto t = tracker();
  const auto step = [&](bool polled) {
    if (polled) t.listing_poll()();
    t.begin_step();
    EXPECT_TRUE(t.issues());
    std::vector<std::vector<std::string>> seen{ids(t.comments("i1")), ids(t.comments("i3"))};
    t.end_step();
    return seen;
  };
  const json listing = {{"teamId", "team-1"}, {"after", nullptr}};
  const std::vector<std::vector<std::string>> before{{"c1"}, {}};

  // Warm: every Grilling issue is read once.
  EXPECT_EQ(step(true), before);
  EXPECT_EQ(asked(), (std::vector<json>{listing,
                                        {{"issueId", "i1"}, {"after", nullptr}},
                                        {{"issueId", "i3"}, {"after", nullptr}}}));
  // Idle, with the poll before the step and without one.
  for (const bool polled : {true, false}) {
    SCOPED_TRACE(polled ? "polled" : "not polled");
    EXPECT_EQ(step(polled), before);
    EXPECT_EQ(asked(), std::vector<json>{listing});
  }
  // A step that does not list (another refresh's first step) leaves the poll to the next; of
  // two refreshes whose polls both ran before their steps, each step takes one.
  t.listing_poll()();
  t.begin_step();
  t.end_step();
  t.listing_poll()();
  EXPECT_EQ(asked(), (std::vector<json>{listing, listing}));
  EXPECT_EQ(step(false), before);
  EXPECT_EQ(step(false), before);
  EXPECT_EQ(asked(), std::vector<json>{});
  EXPECT_EQ(step(false), before);
  EXPECT_EQ(asked(), std::vector<json>{listing});

  // Another writer comments on i1 straight in the service: its updatedAt moves, and only i1 is
  // asked, for what follows the last comment read.
  const auto updated_at = [&](const std::string& id) {
    for (const auto& kept : fake_->issues()) {
      if (kept["id"] == id) return kept.value("updatedAt", std::string());
    }
    return std::string();
  };
  const std::string i1_before = updated_at("i1");
  const std::string i3_before = updated_at("i3");
  stock("comments", {comment("c2", "2025-12-31T00:00:02Z", "i1")});
  for (const bool polled : {true, false}) {
    SCOPED_TRACE(polled ? "polled" : "not polled");
    if (!polled) stock("comments", {comment("c3", "2025-12-31T00:00:03Z", "i1")});
    const std::vector<std::string> i1 =
        polled ? std::vector<std::string>{"c1", "c2"} : std::vector<std::string>{"c1", "c2", "c3"};
    EXPECT_EQ(step(polled), (std::vector<std::vector<std::string>>{i1, {}}));
    EXPECT_EQ(asked(),
              (std::vector<json>{listing,
                                 {{"issueId", "i1"},
                                  {"after", polled ? "comment-cursor:c1" : "comment-cursor:c2"}}}));
  }
  EXPECT_NE(updated_at("i1"), i1_before);
  EXPECT_EQ(updated_at("i3"), i3_before);
  EXPECT_EQ(step(true), (std::vector<std::vector<std::string>>{{"c1", "c2", "c3"}, {}}));
  EXPECT_EQ(asked(), std::vector<json>{listing});
}

TEST_F(LinearAgainstFake, ListingFailures) {
  stock("issues", {issue("i1", "a"), issue("i2", "b"), issue("i3", "c")});
  stock("comments", {comment("c1", "1", "i1"), comment("c2", "2", "i1"), comment("c3", "3", "i1")},
        /*page_size=*/1);
  const std::string issues = "Linear could not list Grilling issues";
  const std::string comments = "Linear could not list Answer comments";
  const struct {
    std::string name;
    bool list_issues;  // else the comments of i1
    json fault;
    std::string want;
    std::size_t requests;
  } cases[] = {
      {"team null", true, {{"mode", "teamNull"}}, "Linear team could not be read", 1},
      {"no cursor",
       true,
       {{"mode", "missingCursor"}},
       "Linear issue pagination did not return a cursor",
       1},
      {"second page fails",
       true,
       {{"mode", "status"}, {"status", 502}, {"skip", 1}},
       issues + " (HTTP 502)",
       2},
      {"errors", true, {{"mode", "graphqlErrors"}}, issues + " (HTTP 200)", 1},
      {"wrong type",
       true,
       {{"mode", "raw"},
        {"body", R"({"data":{"team":{"issues":{"nodes":{},"pageInfo":{"hasNextPage":false}}}}})"}},
       issues + " (HTTP 200)",
       1},
      {"issue null", false, {{"mode", "issueNull"}}, "Linear Grilling issue could not be read", 1},
      {"comment user null", false, {{"mode", "commentUserNull"}}, comments + " (HTTP 200)", 1},
      {"no comment cursor",
       false,
       {{"mode", "missingCursor"}},
       "Linear comment pagination did not return a cursor",
       1},
      {"third comment page fails", false, {{"mode", "drop"}, {"skip", 2}}, comments, 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fake_->set_fault(c.fault);
    const auto before = graphql_requests(*fake_).size();
    const auto t = tracker();
    if (c.list_issues) {
      EXPECT_EQ(message_of(t.issues()), c.want);
    } else {
      EXPECT_EQ(message_of(t.comments("i1")), c.want);
    }
    // Nothing is retried.
    EXPECT_EQ(graphql_requests(*fake_).size() - before, c.requests);
  }
  fake_->set_fault(nullptr);
  EXPECT_EQ(message_of(tracker("team-2").issues()), "Linear team could not be read");
}

TEST_F(LinearAgainstFake, MutationsChangeTheTeamsIssues) {
  auto t = tracker();
  ASSERT_TRUE(t.create_issue("[Tarnwick] First", "body\n\"one\"")) << "create";
  auto listed = t.issues().value();
  ASSERT_EQ(listed.size(), 1u);
  const std::string id = listed[0].id;
  EXPECT_EQ(listed[0].body, "body\n\"one\"");
  // Every change of the issue, and every new comment on it, moves its updatedAt.
  std::set<std::string> updated_at{fake_->issues()[0]["updatedAt"].get<std::string>()};

  ASSERT_TRUE(t.update_issue(id, "[Tarnwick] Second", "body two"));
  updated_at.insert(fake_->issues()[0]["updatedAt"].get<std::string>());
  auto comment = t.create_comment(id, "An answer");
  updated_at.insert(fake_->issues()[0]["updatedAt"].get<std::string>());
  EXPECT_EQ(updated_at.size(), 3u);
  ASSERT_TRUE(comment.has_value()) << comment.error().text;
  EXPECT_EQ(comment->body, "An answer");
  EXPECT_EQ(comment->user.id, "user-ada");
  EXPECT_EQ(t.comments(id).value(), std::vector<LinearComment>{*comment});

  const auto state = fake_->state();
  EXPECT_EQ(state["issues"][0]["title"], "[Tarnwick] Second");
  EXPECT_EQ(state["issues"][0]["description"], "body two");

  ASSERT_TRUE(t.delete_issue(id));
  EXPECT_TRUE(t.issues().value().empty());
  EXPECT_EQ(fake_->state()["issues"][0]["deleted"], true);

  // Ids and texts travel only as variables.
  std::vector<json> variables;
  for (const auto& request : graphql_requests(*fake_)) variables.push_back(variables_of(request));
  EXPECT_EQ(variables[0], json({{"input",
                                 {{"teamId", "team-1"},
                                  {"title", "[Tarnwick] First"},
                                  {"description", "body\n\"one\""}}}}));
  EXPECT_EQ(
      variables[2],
      json({{"id", id}, {"input", {{"title", "[Tarnwick] Second"}, {"description", "body two"}}}}));
  EXPECT_EQ(variables[3], json({{"input", {{"issueId", id}, {"body", "An answer"}}}}));
  EXPECT_EQ(variables[5], json({{"id", id}, {"permanentlyDelete", false}}));
}

TEST_F(LinearAgainstFake, UnconfirmedMutationsFailWithoutStatus) {
  stock("issues", {issue("i1", "a")});
  const auto t = tracker();
  for (const char* mode : {"successFalse", "missingPayload"}) {
    SCOPED_TRACE(mode);
    fake_->set_fault({{"mode", mode}});
    EXPECT_EQ(message_of(t.create_issue("t", "b")), "Linear could not create Grilling issue");
    EXPECT_EQ(message_of(t.update_issue("i1", "t", "b")), "Linear could not update Grilling issue");
    EXPECT_EQ(message_of(t.create_comment("i1", "b")), "Linear could not post Answer comment");
  }
  fake_->set_fault({{"mode", "successFalse"}});
  EXPECT_EQ(message_of(t.delete_issue("i1")),
            "Linear could not move Grilling issue to Recently Deleted");
  fake_->set_fault({{"mode", "status"}, {"status", 500}});
  EXPECT_EQ(message_of(t.delete_issue("i1")),
            "Linear could not move Grilling issue to Recently Deleted (HTTP 500)");
  fake_->set_fault(nullptr);
  // An issue the service does not know is a GraphQL error.
  EXPECT_EQ(message_of(t.update_issue("missing", "t", "b")),
            "Linear could not update Grilling issue (HTTP 200)");
}

TEST_F(LinearAgainstFake, TimeLimitCoversTheWholeRequest) {
  stock("issues", {issue("i1", "a")});
  const auto quick = tracker("team-1", 400ms);
  fake_->set_fault({{"mode", "delay"}, {"seconds", 5}, {"remaining", 1}});
  EXPECT_EQ(message_of(quick.issues()), "Linear could not list Grilling issues");
  // The status had arrived when the body stalled.
  fake_->set_fault({{"mode", "stallBody"}, {"seconds", 5}, {"remaining", 1}});
  EXPECT_EQ(message_of(quick.issues()), "Linear could not list Grilling issues (HTTP 200)");
}

TEST_F(LinearAgainstFake, LargeRepliesAreReadWhole) {
  stock("issues", {issue("i1", std::string(1'500'000, 'x'))});
  fake_->set_fault({{"mode", "bigBody"}, {"size", 3'000'000}});
  auto listed = tracker().issues();
  ASSERT_TRUE(listed.has_value()) << listed.error().text;
  EXPECT_EQ(listed->at(0).body->size(), 1'500'000u);
}

TEST_F(LinearAgainstFake, RedirectsKeepTheCredentialAtHome) {
  stock("issues", {issue("i1", "a")});
  fake_->route_every_host();
  const std::string failed = "Linear could not list Grilling issues";
  const struct {
    std::string name;
    json fault;
    std::string want;
    // Host and whether the credential came, per request the fake saw.
    std::vector<std::pair<std::string, bool>> seen;
  } cases[] = {
      {"same origin",
       {{"mode", "redirect"},
        {"status", 307},
        {"remaining", 1},
        {"location", "https://api.linear.app/graphql?moved"}},
       "<success>",
       {{"api.linear.app", true}, {"api.linear.app", true}}},
      {"other origin",
       {{"mode", "redirect"},
        {"status", 308},
        {"remaining", 1},
        {"location", "https://elsewhere.linear.test/graphql"}},
       failed + " (HTTP 401)",
       {{"api.linear.app", true}, {"elsewhere.linear.test", false}}},
      {"other port",
       {{"mode", "redirect"},
        {"status", 307},
        {"remaining", 1},
        {"location", "https://api.linear.app:8443/graphql"}},
       failed + " (HTTP 401)",
       {{"api.linear.app", true}, {"api.linear.app:8443", false}}},
      {"plain http",
       {{"mode", "redirect"},
        {"status", 307},
        {"remaining", 1},
        {"location", "http://api.linear.app/graphql"}},
       failed,
       {{"api.linear.app", true}}},
      {"loopback http from https",
       {{"mode", "redirect"},
        {"status", 307},
        {"remaining", 1},
        {"location", "http://127.0.0.1:" + std::to_string(fake_->port()) + "/graphql"}},
       failed,
       {{"api.linear.app", true}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fake_->set_fault(c.fault);
    const auto before = graphql_requests(*fake_).size();
    EXPECT_EQ(message_of(tracker().issues()), c.want);
    const auto requests = graphql_requests(*fake_);
    std::vector<std::pair<std::string, bool>> seen;
    for (auto i = before; i < requests.size(); ++i) {
      seen.emplace_back(header(requests[i], "host").value_or(""),
                        header(requests[i], "authorization").has_value());
    }
    EXPECT_EQ(seen, c.seen);
  }

  // Ten redirects are followed, the eleventh is not.
  fake_->set_fault(
      {{"mode", "redirect"}, {"status", 307}, {"location", "https://api.linear.app/graphql"}});
  const auto before = graphql_requests(*fake_).size();
  EXPECT_EQ(message_of(tracker().issues()), failed);
  EXPECT_EQ(graphql_requests(*fake_).size() - before, 11u);
}

// --- Against the fake over loopback http --------------------------------------------------------

TEST(LinearOverLoopbackHttp, StoreRoundTripAndLoopbackRedirects) {
  LinearFake fake(world(), LinearFake::Mode::kPlainHttp);
  ASSERT_TRUE(fake.ready());
  auto connected =
      linear::connect(fake.base_url(), LinearCredential{std::string(kKey)}, "team-1", "store-1");
  ASSERT_TRUE(connected.has_value()) << connected.error().text;
  LinearStore& store = **connected;

  const auto created =
      store.create_grilling(CreateGrilling::make({"T", "B", {}}, testing::sample_selection()));
  ASSERT_TRUE(created.has_value()) << describe(created.error());
  EXPECT_EQ(testing::stored(store, created->id), *created);
  const auto issues = fake.state()["issues"];
  ASSERT_EQ(issues.size(), 1u);
  EXPECT_TRUE(issues[0]["title"].get<std::string>().starts_with("[Tarnwick] "));

  // A redirect to loopback http is followed; one to http elsewhere is not.
  const std::string here = fake.base_url() + "/graphql?moved";
  fake.set_fault({{"mode", "redirect"}, {"status", 307}, {"remaining", 1}, {"location", here}});
  const auto listed = store.load_all_grillings();
  ASSERT_TRUE(listed.has_value()) << listed.error().text;
  EXPECT_EQ(listed->size(), 1u);
  const auto requests = fake.requests();
  EXPECT_EQ(std::count_if(requests.begin(), requests.end(),
                          [](const json& r) { return r["path"] == "/graphql?moved"; }),
            1);
  // Where the seams exist, the other host would reach the fake too: the request is still never
  // sent.
  if (test_support::seams_built()) fake.route_every_host();
  fake.set_fault(
      {{"mode", "redirect"},
       {"status", 307},
       {"remaining", 1},
       {"location", "http://elsewhere.linear.test:" + std::to_string(fake.port()) + "/graphql"}});
  const auto before = fake.requests().size();
  EXPECT_EQ(message_of(store.load_all_grillings()), "Linear could not list Grilling issues");
  EXPECT_EQ(fake.requests().size() - before, 1u);

  const auto receipt = store.delete_grilling(created->id);
  ASSERT_TRUE(receipt.has_value()) << describe(receipt.error());
  EXPECT_EQ(receipt->mode, DeletionMode(deletion_mode::Recoverable{30}));
  EXPECT_EQ(store.load_grilling(created->id).value(), std::nullopt);
  EXPECT_EQ(fake.state()["issues"][0]["deleted"], true);
}

TEST(LinearOverLoopbackHttp, ProductionOpenerConnectsTheStore) {
  LinearFake fake(world(), LinearFake::Mode::kPlainHttp);
  ASSERT_TRUE(fake.ready());
  const config::StoreOpeners openers = production_store_openers(false);
  auto opened = openers.linear(
      fake.base_url(), config::LinearCredential::api_key(std::string(kKey)), "team-1", "store-9");
  ASSERT_TRUE(opened);
  EXPECT_EQ((*opened)->connection().id, "store-9");
  EXPECT_EQ((*opened)->connection().actor.stable_id, "user-ada");
  EXPECT_TRUE((*opened)->load_all_grillings());
  EXPECT_FALSE(openers.linear(fake.base_url(), config::LinearCredential::api_key("lin_api_revoked"),
                              "team-1", "store-9"));
}

}  // namespace
}  // namespace tarnwick::store
