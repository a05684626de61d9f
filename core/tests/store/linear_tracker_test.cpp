// The Linear tracker and the Linear store's connect, against the fake Linear server of
// tests/fakes: over HTTPS for api.linear.app through the HTTP client's test seams (these tests
// are skipped in builds without them), and over plain loopback http where the loopback rules are
// the point.

#include "store/linear_tracker.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "base/unicode.h"
#include "linear_fake.h"
#include "store/openers.h"
#include "store_test_support.h"

namespace tarnwick::store {
namespace {

using grilling::Grilling;
using nlohmann::json;
using test_support::LinearFake;
using testing::domain_error;
using testing::listed_in_step;
using testing::store_error_of;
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

// A Grilling issue's description as far as the tracker looks: it holds the marker text.
std::string grilling_body(int n) {
  return "Grilling " + std::to_string(n) + "\n\n<!-- quorvale:grilling:v1\n...";
}

// The clock the tracker's polls go by, moved on by the test.
class VirtualClock {
 public:
  void advance(std::chrono::milliseconds by) { *now_ += by; }
  LinearTiming timing() const {
    LinearTiming timing;
    timing.now = [now = now_] { return *now; };
    return timing;
  }

 private:
  std::shared_ptr<std::chrono::steady_clock::time_point> now_ =
      std::make_shared<std::chrono::steady_clock::time_point>(std::chrono::steady_clock::now());
};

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

// Changes are asked for by the server's clock: a minute behind the Date of the last answer, or
// behind the latest change it brought when it had no readable Date.
TEST(LinearNextSince, AMinuteBehindTheServersClock) {
  const struct {
    const char* date;
    const char* latest;
    std::optional<std::string> want;
  } cases[] = {
      {"Tue, 15 Dec 2026 02:44:40 GMT", "", "2026-12-15T02:43:40.000Z"},
      {"Thu, 01 Jan 1970 00:01:00 GMT", "", "1970-01-01T00:00:00.000Z"},
      {"Sun, 01 Mar 2020 00:00:30 GMT", "", "2020-02-29T23:59:30.000Z"},
      {"Fri, 01 Jan 2027 00:00:59 GMT", "2020-01-01T00:00:00.000Z", "2026-12-31T23:59:59.000Z"},
      {"", "2026-01-01T00:00:30.500Z", "2025-12-31T23:59:30.000Z"},
      {"Tue, 15 Xyz 2026 02:44:40 GMT", "2026-03-01T00:00:00Z", "2026-02-28T23:59:00.000Z"},
      {"15 Dec 2026 02:44:40", "", std::nullopt},
      {"", "yesterday", std::nullopt},
      {"Tue, 15 Dec 2026 24:00:00 GMT", "", std::nullopt},
      {"Mon, 30 Feb 2026 00:00:00 GMT", "2026-02-30T00:00:00.000Z", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(linear::next_since(c.date, c.latest), c.want) << c.date << " / " << c.latest;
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
                        std::string key = std::string(kKey), LinearTiming timing = {}) {
    return LinearTracker::make(fake_->base_url() + "/graphql", LinearCredential{std::move(key)},
                               std::move(team), limit, std::move(timing))
        .value();
  }

  std::unique_ptr<LinearStore> connect_store(std::string_view key, const VirtualClock& clock) {
    auto store = linear::connect(fake_->base_url(), LinearCredential{std::string(key)}, "team-1",
                                 "store-1", 30s, clock.timing());
    EXPECT_TRUE(store) << store.error().text;
    return store ? std::move(*store) : nullptr;
  }

  // The operations of every request since the last call, in order; the requests themselves stay
  // in last_requests_. The fake then forgets them.
  std::vector<std::string> operations() {
    last_requests_ = graphql_requests(*fake_);
    fake_->forget_requests();
    std::vector<std::string> out;
    for (const auto& r : last_requests_) out.push_back(r["operation"].get<std::string>());
    return out;
  }

  // Ada's and Bo's stores on the team, and Ada's Grilling of `threads` questions, read by a poll
  // of her store.
  struct PolledGrilling {
    std::unique_ptr<LinearStore> ada;
    std::unique_ptr<LinearStore> bo;
    Grilling g;
  };
  PolledGrilling polled_grilling(const VirtualClock& clock, std::size_t threads) {
    PolledGrilling team{connect_store(kKey, clock), connect_store("lin_api_bo", clock), {}};
    if (!team.ada || !team.bo) return team;
    team.g = testing::owned_by(testing::grilling_with_threads(threads), *team.ada);
    team.g.author = team.ada->connection().actor.stable_id;
    EXPECT_TRUE(team.ada->persist_grilling(team.g));
    team.ada->listing_poll(true)();
    return team;
  }

  // Ada's and Bo's stores on the team, and Ada's Grilling of one question, claimed by Bo.
  struct ClaimedByBo {
    std::unique_ptr<LinearStore> ada;
    std::unique_ptr<LinearStore> bo;
    Grilling g;
  };
  ClaimedByBo claimed_by_bo(const VirtualClock& clock) {
    ClaimedByBo team{connect_store(kKey, clock), connect_store("lin_api_bo", clock), {}};
    if (!team.ada || !team.bo) return team;
    team.g = testing::owned_by(testing::grilling_with_threads(1), *team.ada);
    EXPECT_TRUE(team.ada->persist_grilling(team.g));
    EXPECT_TRUE(team.bo->claim_thread(team.g.id, team.g.threads[0].id));
    return team;
  }

  // Ada's store with `own` new Grillings of hers that a poll of her host has read; then Bo's new
  // Grilling with his own Answer comment, which her host has not read yet.
  struct NewTeammateGrilling {
    std::unique_ptr<LinearStore> ada;
    std::unique_ptr<LinearStore> bo;
    std::vector<Grilling> mine;
    Grilling bos;
  };
  NewTeammateGrilling new_teammate_grilling(const VirtualClock& clock, std::size_t own) {
    NewTeammateGrilling team{
        connect_store(kKey, clock), connect_store("lin_api_bo", clock), {}, {}};
    if (!team.ada || !team.bo) return team;
    for (std::size_t i = 0; i < own; ++i) {
      team.mine.push_back(testing::owned_by(testing::new_grilling(), *team.ada));
      team.mine.back().author = team.ada->connection().actor.stable_id;
      EXPECT_TRUE(team.ada->persist_grilling(team.mine.back()));
    }
    team.ada->listing_poll(true)();
    team.bos = testing::owned_by(testing::grilling_with_threads(1), *team.bo);
    team.bos.author = team.bo->connection().actor.stable_id;
    EXPECT_TRUE(team.bo->persist_grilling(team.bos));
    EXPECT_TRUE(team.bo->submit_answer(team.bos.id, testing::turn_of(team.bos, 0), "Bo's own."));
    return team;
  }

  // Holds the next request of `operation` once Linear has carried it out; the returned FIFO gets
  // a line when it is held, and release(`name`) lets it answer.
  std::unique_ptr<tarnwick::test_support::Fifo> hold(const std::string& operation,
                                                     const std::string& name) {
    auto held = std::make_unique<tarnwick::test_support::Fifo>(fake_->folder() / (name + ".held"));
    fake_->set_fault({{"mode", "hold"},
                      {"operation", operation},
                      {"release", name},
                      {"notify", name + ".held"},
                      {"remaining", 1}});
    return held;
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
  // The ids of the issues a step of the tracker lists.
  static std::vector<std::string> step_ids(const LinearTracker& t) {
    t.begin_step();
    std::vector<std::string> out;
    const auto listed = t.issues();
    for (const auto& issue : listed.value()) out.push_back(issue.id);
    t.end_step();
    return out;
  }
  static std::vector<std::string> ids(const StoreResult<std::vector<LinearComment>>& comments) {
    std::vector<std::string> out;
    for (const auto& c : comments.value()) out.push_back(c.id);
    return out;
  }

  std::optional<LinearFake> fake_;
  std::vector<json> last_requests_;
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

// The first listing asks for the team's Grilling issues alone (a team of thousands of ordinary
// issues costs no more), their comments with them, and checks the team on the way.
TEST_F(LinearAgainstFake, TheFirstListingAsksForGrillingIssuesAndTheirComments) {
  std::vector<json> issues;
  for (int i = 0; i < 250; ++i) issues.push_back(issue("i" + std::to_string(i), grilling_body(i)));
  issues.push_back(issue("ordinary", "no marker here"));
  issues.push_back(issue("bare", std::nullopt));
  issues.push_back(issue("other-team", grilling_body(999)));
  issues.back()["teamId"] = "team-2";
  stock("issues", std::move(issues), /*page_size=*/100);
  stock("comments", {comment("c1", "2026-01-01T00:00:01.000Z", "i3"),
                     comment("c0", "2026-01-01T00:00:00.000Z", "i3"),
                     comment("on-ordinary", "2026-01-01T00:00:00.000Z", "ordinary")});

  auto t = tracker();
  auto listed = t.issues();
  ASSERT_TRUE(listed.has_value()) << listed.error().text;
  ASSERT_EQ(listed->size(), 250u);
  for (int i = 0; i < 250; ++i) EXPECT_EQ((*listed)[i].id, "i" + std::to_string(i));
  EXPECT_EQ((*listed)[8].body, grilling_body(8));
  EXPECT_EQ(ids(t.comments("i3")), (std::vector<std::string>{"c0", "c1"}));
  EXPECT_EQ(ids(t.comments("i4")), std::vector<std::string>{});

  const auto requests = graphql_requests(*fake_);
  std::vector<std::pair<std::string, json>> asked;
  for (const auto& r : requests) {
    json variables = variables_of(r);
    if (!variables["after"].is_null()) {
      EXPECT_TRUE(variables["after"].is_string());
      variables["after"] = "next";
    }
    asked.emplace_back(r["operation"], variables);
  }
  const json team = {{"marker", "quorvale:grilling:v1"}, {"teamId", "team-1"}};
  const auto with = [](json base, json more) {
    base.update(more);
    return base;
  };
  const json ids_page = with(team, {{"first", 250}, {"after", nullptr}});
  const json all = with(team, {{"since", "1970-01-01T00:00:00.000Z"}, {"after", nullptr}});
  EXPECT_EQ(asked, (std::vector<std::pair<std::string, json>>{
                       {"QuorvaleGrillingIds", ids_page},
                       {"QuorvaleGrillingIds", with(ids_page, {{"after", "next"}})},
                       {"QuorvaleGrillingIds", with(ids_page, {{"after", "next"}})},
                       {"QuorvaleGrillingIssues", all},
                       {"QuorvaleGrillingIssues", with(all, {{"after", "next"}})},
                       {"QuorvaleGrillingIssues", with(all, {{"after", "next"}})},
                       {"QuorvaleGrillingAnswers", all}}));
  // No page costs more than Linear lets one request cost, and a page of ids far less than a
  // page of the old listing of every issue with its description (144).
  for (const auto& r : requests) EXPECT_LE(r["complexity"].get<int>(), 10'000);
  EXPECT_EQ(requests[0]["complexity"], 279);

  EXPECT_EQ(linear::kGrillingIdsDocument,
            "\nquery QuorvaleGrillingIds($teamId: String!, $marker: String!, $first: Int!, $after: "
            "String) {\n"
            "  team(id: $teamId) {\n"
            "    issues(first: $first, after: $after, filter: { description: { contains: $marker } "
            "}) {\n"
            "      nodes { id }\n"
            "      pageInfo { hasNextPage endCursor }\n"
            "    }\n"
            "  }\n"
            "}\n");
  EXPECT_EQ(json::parse(requests[3]["body"].get<std::string>())["query"],
            std::string(linear::kGrillingIssuesDocument));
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

// What an idle host costs: a step reads what is kept and asks nothing; a poll asks what changed
// in one small request, and no more often than its interval unless someone asked; the live
// Grilling ids are swept less often still.
TEST_F(LinearAgainstFake, AnIdleHostAsksLittleAndSeldom) {
  stock("issues", {issue("i1", grilling_body(1)), issue("i2", "not a Grilling"),
                   issue("i3", grilling_body(3))});
  stock("comments", {comment("c1", "2025-12-31T00:00:01.000Z", "i1")});
  VirtualClock clock;
  auto t = tracker("team-1", 30s, std::string(kKey), clock.timing());
  ASSERT_TRUE(t.issues());
  asked();
  const auto step = [&] {
    t.begin_step();
    EXPECT_EQ(t.issues().value().size(), 2u);
    EXPECT_EQ(ids(t.comments("i1")), std::vector<std::string>{"c1"});
    EXPECT_EQ(ids(t.comments("i3")), std::vector<std::string>{});
    t.end_step();
  };
  const auto refresh = [&](bool asked_for) {
    t.listing_poll(asked_for)();
    step();
    return operations();
  };
  // The first poll asks; the next within the interval do not, unless asked for.
  EXPECT_EQ(refresh(false), std::vector<std::string>{"QuorvaleGrillingChanges"});
  clock.advance(5s);
  EXPECT_EQ(refresh(false), std::vector<std::string>{});
  clock.advance(5s);
  EXPECT_EQ(refresh(true), std::vector<std::string>{"QuorvaleGrillingChanges"});
  clock.advance(5s);
  EXPECT_EQ(refresh(false), std::vector<std::string>{});
  clock.advance(10s);
  EXPECT_EQ(refresh(false), std::vector<std::string>{"QuorvaleGrillingChanges"});
  // The sweep comes with the poll once its interval has passed, asking for no more ids than
  // the store holds and a few.
  clock.advance(70s);
  EXPECT_EQ(refresh(false),
            (std::vector<std::string>{"QuorvaleGrillingIds", "QuorvaleGrillingChanges"}));
  const auto sweep = std::find_if(last_requests_.begin(), last_requests_.end(), [](const json& r) {
    return r["operation"] == "QuorvaleGrillingIds";
  });
  ASSERT_NE(sweep, last_requests_.end());
  EXPECT_EQ(variables_of(*sweep)["first"], 12);
  // An idle poll costs a few dozen points; asking only what changed goes by the server's clock
  // (its Date header), a minute behind.
  for (const auto& r : last_requests_) {
    if (r["operation"] == "QuorvaleGrillingChanges") {
      EXPECT_EQ(r["complexity"], 54);
      EXPECT_TRUE(variables_of(r)["since"].get<std::string>().ends_with(".000Z"));
      EXPECT_NE(variables_of(r)["since"], "1970-01-01T00:00:00.000Z");
    }
  }
}

// A teammate's Answer comment reaches the author whether or not Linear moves the issue's
// updatedAt: here the teammate's write of the description after the comment fails, and the
// comment is all there is of the Answer. Edits of a comment arrive the same way.
TEST_F(LinearAgainstFake, ATeammatesAnswerArrivesWhateverTheIssuesUpdatedAtDoes) {
  VirtualClock clock;
  auto [ada, bo, g] = claimed_by_bo(clock);
  ASSERT_TRUE(ada && bo);
  const auto refreshed = [&] {
    clock.advance(15s);
    ada->listing_poll(false)();
    ada->begin_step();
    auto loaded = ada->load_grilling(g.id);
    ada->end_step();
    EXPECT_TRUE(loaded && *loaded);
    return loaded && *loaded ? **loaded : Grilling{};
  };
  EXPECT_TRUE(testing::question_at(refreshed(), 0).answers.empty());

  const std::string updated_at = fake_->issues()[0]["updatedAt"];
  fake_->set_fault({{"mode", "status"}, {"status", 500}, {"operation", "QuorvaleUpdateGrilling"}});
  EXPECT_TRUE(bo->submit_answer(g.id, testing::turn_of(g, 0), "Bo's answer."));
  fake_->set_fault(nullptr);
  ASSERT_EQ(fake_->state()["comments"].size(), 1u);
  EXPECT_EQ(fake_->issues()[0]["updatedAt"], updated_at);

  const Grilling seen = refreshed();
  ASSERT_EQ(testing::question_at(seen, 0).answers.size(), 1u);
  EXPECT_EQ(testing::question_at(seen, 0).answers[0].body, "Bo's answer.");
  EXPECT_EQ(testing::question_at(seen, 0).answers[0].answerer, "user-bo");

  // Bo edits the comment where Linear keeps it: the edit arrives too.
  auto state = fake_->state();
  std::string body = state["comments"][0]["body"];
  body.replace(body.find("Bo's answer."), 12, "Bo's better.");
  state["comments"][0]["body"] = body;
  fake_->write_state(state);
  const Grilling edited = refreshed();
  ASSERT_EQ(testing::question_at(edited, 0).answers.size(), 1u);
  EXPECT_EQ(testing::question_at(edited, 0).answers[0].body, "Bo's better.");
}

// A Grilling another user moved to Recently Deleted, or deleted for good, leaves the listing
// within a sweep, while every poll in between stays one request.
TEST_F(LinearAgainstFake, DeletedGrillingsLeaveWithinASweep) {
  stock("issues", {issue("i1", grilling_body(1)), issue("i2", grilling_body(2)),
                   issue("i3", grilling_body(3))});
  VirtualClock clock;
  auto t = tracker("team-1", 30s, std::string(kKey), clock.timing());
  ASSERT_TRUE(t.issues());
  auto state = fake_->state();
  state["issues"][0]["deleted"] = true;
  state["issues"].erase(state["issues"].begin() + 2);
  fake_->write_state(state);
  asked();
  for (int i = 0; i < 4; ++i) {
    clock.advance(15s);
    t.listing_poll(false)();
    EXPECT_EQ(step_ids(t), (std::vector<std::string>{"i1", "i2", "i3"}));
  }
  EXPECT_EQ(operations(), std::vector<std::string>(4, "QuorvaleGrillingChanges"));
  clock.advance(15s);
  t.listing_poll(false)();
  EXPECT_EQ(step_ids(t), std::vector<std::string>{"i2"});
  EXPECT_EQ(operations(),
            (std::vector<std::string>{"QuorvaleGrillingIds", "QuorvaleGrillingChanges"}));
}

// A poll that cannot reach Linear costs no Grilling: the store goes on showing what it read
// last and says so, in read_failure and once in the log, until a poll succeeds again.
TEST_F(LinearAgainstFake, AFailedPollHidesNoGrillingAndSaysSo) {
  VirtualClock clock;
  auto [ada, bo, g] = claimed_by_bo(clock);
  ASSERT_TRUE(ada && bo);
  ASSERT_TRUE(bo->submit_answer(g.id, testing::turn_of(g, 0), "Bo's answer."));
  const auto refreshed = [&] {
    ada->listing_poll(true)();
    auto listed = listed_in_step(*ada);
    EXPECT_TRUE(listed) << describe(listed.error());
    return listed ? *listed : std::vector<Grilling>{};
  };
  ASSERT_EQ(refreshed().size(), 1u);
  Grilling renamed = testing::stored(*bo, g.id);
  const std::optional<std::string> title = renamed.generated_title;
  renamed.generated_title = "Renamed by Bo";
  ASSERT_TRUE(bo->persist_grilling(renamed));
  fake_->set_fault({{"mode", "status"},
                    {"status", 502},
                    {"operation", "QuorvaleGrillingChanges"},
                    {"remaining", 3}});
  testing::LoggedLines logged;
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    const auto listed = refreshed();
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0].generated_title, title);
    EXPECT_EQ(testing::question_at(listed[0], 0).answers.size(), 1u);
    EXPECT_EQ(ada->read_failure(),
              StoreError::persistence("Linear could not list Grilling issues (HTTP 502)"));
  }
  EXPECT_EQ(logged.containing("Linear store of team team-1 could not be read: "
                              "Persistence(Linear could not list Grilling issues (HTTP 502))"),
            1u);
  const auto listed = refreshed();
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0].generated_title, "Renamed by Bo");
  EXPECT_EQ(ada->read_failure(), std::nullopt);
  EXPECT_EQ(logged.containing("Linear store of team team-1 can be read again"), 1u);
}

// A change builds on the team as it is when the change is made, not on the last poll: what
// another user wrote since is kept.
TEST_F(LinearAgainstFake, AChangeBuildsOnTheTeamAsItIsNow) {
  VirtualClock clock;
  auto [ada, bo, g] = polled_grilling(clock, 1);
  ASSERT_TRUE(ada && bo);
  ASSERT_TRUE(bo->claim_thread(g.id, g.threads[0].id));

  ada->begin_step();
  const auto archived = ada->archive_grilling(g.id);
  ada->end_step();
  ASSERT_TRUE(archived) << describe(archived.error());
  const Grilling now = testing::stored(*ada, g.id);
  EXPECT_EQ(now.lifecycle, grilling::GrillingLifecycle::kArchived);
  EXPECT_EQ(testing::question_at(now, 0).routed_to, "user-bo");
}

// Right before a write the issue is read again, in one small request, and a teammate's write that
// landed after the step's read stays under the change.
TEST_F(LinearAgainstFake, AWriteBuildsOnTheIssueAsItIsRightBeforeIt) {
  VirtualClock clock;
  auto [ada, bo, g] = polled_grilling(clock, 2);
  ASSERT_TRUE(ada && bo);
  operations();
  const auto select = [&](std::string model) {
    ada->begin_step();
    auto changed = ada->update_runtime_selection(
        g.id,
        grilling::RuntimeSelection::make("claude", "anthropic", "p", std::move(model), "high"));
    ada->end_step();
    return changed;
  };
  ASSERT_TRUE(select("model-b"));
  EXPECT_EQ(operations(),
            (std::vector<std::string>{"QuorvaleGrillingChanges", "QuorvaleGrillingIssue",
                                      "QuorvaleUpdateGrilling"}));
  EXPECT_EQ(variables_of(last_requests_[1]), (json{{"issueId", fake_->issues()[0]["id"]}}));

  // Bo claims a question after Ada's step has read the team and before her write.
  const auto held = hold("QuorvaleGrillingChanges", "release-read");
  auto changed = std::async(std::launch::async, [&] { return select("model-c"); });
  ASSERT_TRUE(held->read_line(tarnwick::test_support::kEventDeadline))
      << "Ada's step never read the team";
  ASSERT_TRUE(bo->claim_thread(g.id, g.threads[1].id));
  fake_->release("release-read");
  const auto result = changed.get();
  ASSERT_TRUE(result) << describe(result.error());
  const Grilling now = testing::stored(*ada, g.id);
  EXPECT_EQ(now.runtime_selection.model, "model-c");
  EXPECT_EQ(testing::question_at(now, 1).routed_to, "user-bo");
}

// An own write whose answer arrives after a poll kept another user's later write of the same
// issue does not hide that write: the later updatedAt wins, whatever arrived last.
TEST_F(LinearAgainstFake, AnOwnWriteNeverHidesANewerOne) {
  VirtualClock clock;
  auto ada = connect_store(kKey, clock);
  auto bo = connect_store("lin_api_bo", clock);
  ASSERT_TRUE(ada && bo);
  const Grilling g = testing::owned_by(testing::grilling_with_threads(1), *ada);
  ASSERT_TRUE(ada->persist_grilling(g));
  ada->listing_poll(true)();

  const auto held = hold("QuorvaleUpdateGrilling", "release-update");
  Grilling adas = g;
  adas.generated_title = "Ada's";
  auto write = std::async(std::launch::async, [&] { return ada->persist_grilling(adas); });
  ASSERT_TRUE(held->read_line(tarnwick::test_support::kEventDeadline))
      << "Ada's write never reached Linear";
  Grilling bos = g;
  bos.generated_title = "Bo's";
  ASSERT_TRUE(bo->persist_grilling(bos));
  ada->listing_poll(true)();
  fake_->release("release-update");
  ASSERT_TRUE(write.get());

  ada->begin_step();
  EXPECT_EQ(testing::stored(*ada, g.id).generated_title, "Bo's");
  ada->end_step();
}

// A poll that waits on a slow network keeps no step waiting: the tracker's own lock is never held
// across a request.
TEST_F(LinearAgainstFake, AStepDoesNotWaitForAPollsNetwork) {
  stock("issues", {issue("i1", grilling_body(1))});
  VirtualClock clock;
  auto t = tracker("team-1", 30s, std::string(kKey), clock.timing());
  ASSERT_TRUE(t.issues());
  const auto held = hold("QuorvaleGrillingChanges", "release-poll");
  std::thread poll([&] { t.listing_poll(true)(); });
  ASSERT_TRUE(held->read_line(tarnwick::test_support::kEventDeadline)) << "the poll never asked";
  auto step = std::async(std::launch::async, [&] {
    t.begin_step();
    auto listed = t.issues();
    t.end_step();
    return listed;
  });
  const bool answered =
      step.wait_for(tarnwick::test_support::kEventDeadline) == std::future_status::ready;
  fake_->release("release-poll");
  poll.join();
  ASSERT_TRUE(answered) << "the step waited for the poll";
  EXPECT_EQ(step.get().value().size(), 1u);
}

// A teammate's new Grilling comes with its Answers, read by the poll that found it, so the step
// after it asks nothing; a comment an integration wrote on it is passed over.
TEST_F(LinearAgainstFake, ATeammatesNewGrillingComesWithItsAnswers) {
  VirtualClock clock;
  auto ada = connect_store(kKey, clock);
  auto bo = connect_store("lin_api_bo", clock);
  ASSERT_TRUE(ada && bo);
  ada->listing_poll(true)();
  Grilling g = testing::owned_by(testing::grilling_with_threads(1), *bo);
  g.author = bo->connection().actor.stable_id;
  ASSERT_TRUE(bo->persist_grilling(g));
  ASSERT_TRUE(bo->submit_answer(g.id, testing::turn_of(g, 0), "Bo's own answer."));
  auto state = fake_->state();
  state["comments"].push_back({{"id", "integration"},
                               {"issueId", state["issues"][0]["id"]},
                               {"body", "Linked a pull request"},
                               {"userId", nullptr}});
  fake_->write_state(state);
  // Bo's Answer is already in the description: the comment alone must not be what shows it.
  auto comments_only = fake_->state();
  comments_only["issues"][0]["description"] = *remote_tracker::encode_grilling("Linear", g);
  fake_->write_state(comments_only);
  operations();

  clock.advance(15s);
  ada->listing_poll(false)();
  operations();
  const auto listed = listed_in_step(*ada);
  EXPECT_EQ(operations(), std::vector<std::string>{});
  ASSERT_TRUE(listed) << describe(listed.error());
  ASSERT_EQ(listed->size(), 1u);
  ASSERT_EQ(testing::question_at((*listed)[0], 0).answers.size(), 1u);
  EXPECT_EQ(testing::question_at((*listed)[0], 0).answers[0].body, "Bo's own answer.");
  EXPECT_EQ(ada->read_failure(), std::nullopt);
}

// An answer asked before a sweep found a Grilling gone cannot bring it back.
TEST_F(LinearAgainstFake, AnOlderAnswerDoesNotBringBackWhatASweepFoundGone) {
  stock("issues", {issue("i1", grilling_body(1)), issue("i2", grilling_body(2))});
  VirtualClock clock;
  auto t = tracker("team-1", 30s, std::string(kKey), clock.timing());
  ASSERT_TRUE(t.issues());
  // i2 changes, and a poll reads the change...
  auto state = fake_->state();
  state["issues"][1]["description"] = grilling_body(22);
  fake_->write_state(state);
  const auto held = hold("QuorvaleGrillingChanges", "release-changes");
  std::thread older([&] { t.listing_poll(true)(); });
  ASSERT_TRUE(held->read_line(tarnwick::test_support::kEventDeadline));
  // ...before another user moves i2 to Recently Deleted and a later poll's sweep finds it gone.
  state = fake_->state();
  state["issues"][1]["deleted"] = true;
  fake_->write_state(state);
  clock.advance(120s);
  t.listing_poll(false)();
  fake_->release("release-changes");
  older.join();
  t.begin_step();
  const auto listed = t.issues();
  t.end_step();
  ASSERT_TRUE(listed);
  ASSERT_EQ(listed->size(), 1u);
  EXPECT_EQ((*listed)[0].id, "i1");
}

// A poll may list what this host just created before the creation's answer is kept: it is kept
// once.
TEST_F(LinearAgainstFake, AnOwnCreationIsKeptOnceWhenAPollListedItFirst) {
  VirtualClock clock;
  auto t = tracker("team-1", 30s, std::string(kKey), clock.timing());
  ASSERT_TRUE(t.issues());
  const auto held = hold("QuorvaleCreateGrilling", "release-create");
  auto created = std::async(std::launch::async,
                            [&] { return t.create_issue("[Tarnwick] New", grilling_body(1)); });
  ASSERT_TRUE(held->read_line(tarnwick::test_support::kEventDeadline));
  t.listing_poll(true)();
  fake_->release("release-create");
  ASSERT_TRUE(created.get());
  t.begin_step();
  const auto listed = t.issues();
  t.end_step();
  ASSERT_TRUE(listed);
  EXPECT_EQ(listed->size(), 1u);
}

TEST_F(LinearAgainstFake, ListingFailures) {
  stock(
      "issues",
      {issue("i1", grilling_body(1)), issue("i2", grilling_body(2)), issue("i3", grilling_body(3))},
      /*page_size=*/1);
  stock("comments", {comment("c1", "1", "i1"), comment("c2", "2", "i1"), comment("c3", "3", "i1")});
  const std::string issues = "Linear could not list Grilling issues";
  const std::string comments = "Linear could not list Answer comments";
  const json per_issue = "QuorvaleAnswerComments";
  const struct {
    std::string name;
    bool list_issues;  // else the comments of i1 alone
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
      {"a page of Grilling issues fails",
       true,
       {{"mode", "drop"}, {"skip", 1}, {"operation", "QuorvaleGrillingIssues"}},
       issues,
       5},
      {"the comments fail",
       true,
       {{"mode", "status"}, {"status", 503}, {"operation", "QuorvaleGrillingAnswers"}},
       comments + " (HTTP 503)",
       7},
      {"issue null", false, {{"mode", "issueNull"}}, "Linear Grilling issue could not be read", 1},
      {"no comment cursor",
       false,
       {{"mode", "missingCursor"}, {"operation", per_issue}},
       "Linear comment pagination did not return a cursor",
       1},
      {"third comment page fails",
       false,
       {{"mode", "drop"}, {"skip", 2}, {"operation", per_issue}},
       comments,
       3},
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
  // A comment no user wrote (an integration's) answers nothing and costs nothing.
  fake_->set_fault({{"mode", "commentUserNull"}, {"operation", per_issue}, {"remaining", 1}});
  EXPECT_EQ(ids(tracker().comments("i1")), (std::vector<std::string>{"c2", "c3"}));
}

TEST_F(LinearAgainstFake, MutationsChangeTheTeamsIssues) {
  auto t = tracker();
  const std::string first = grilling_body(1) + "\n\"one\"";
  ASSERT_TRUE(t.create_issue("[Tarnwick] First", first)) << "create";
  auto listed = t.issues().value();
  ASSERT_EQ(listed.size(), 1u);
  const std::string id = listed[0].id;
  EXPECT_EQ(listed[0].body, first);
  // Every change of the issue moves its updatedAt; a comment need not.
  std::set<std::string> updated_at{fake_->issues()[0]["updatedAt"].get<std::string>()};

  ASSERT_TRUE(t.update_issue(id, "[Tarnwick] Second", grilling_body(2)));
  updated_at.insert(fake_->issues()[0]["updatedAt"].get<std::string>());
  auto comment = t.create_comment(id, "An answer");
  updated_at.insert(fake_->issues()[0]["updatedAt"].get<std::string>());
  EXPECT_EQ(updated_at.size(), 2u);
  ASSERT_TRUE(comment.has_value()) << comment.error().text;
  EXPECT_EQ(comment->body, "An answer");
  EXPECT_EQ(comment->user.id, "user-ada");
  EXPECT_TRUE(comment->updated_at);
  // Kept as posted: no read of the comments is needed.
  const auto before_comments = graphql_requests(*fake_).size();
  EXPECT_EQ(t.comments(id).value(), std::vector<LinearComment>{*comment});
  EXPECT_EQ(graphql_requests(*fake_).size(), before_comments);

  const auto state = fake_->state();
  EXPECT_EQ(state["issues"][0]["title"], "[Tarnwick] Second");
  EXPECT_EQ(state["issues"][0]["description"], grilling_body(2));

  ASSERT_TRUE(t.delete_issue(id));
  EXPECT_TRUE(t.issues().value().empty());
  EXPECT_EQ(fake_->state()["issues"][0]["deleted"], true);

  // Ids and texts travel only as variables.
  std::map<std::string, json> variables;
  for (const auto& request : graphql_requests(*fake_)) {
    variables[request["operation"].get<std::string>()] = variables_of(request);
  }
  EXPECT_EQ(
      variables["QuorvaleCreateGrilling"],
      json({{"input",
             {{"teamId", "team-1"}, {"title", "[Tarnwick] First"}, {"description", first}}}}));
  EXPECT_EQ(variables["QuorvaleUpdateGrilling"],
            json({{"id", id},
                  {"input", {{"title", "[Tarnwick] Second"}, {"description", grilling_body(2)}}}}));
  EXPECT_EQ(variables["QuorvaleCreateAnswer"],
            json({{"input", {{"issueId", id}, {"body", "An answer"}}}}));
  EXPECT_EQ(variables["QuorvaleDeleteGrilling"], json({{"id", id}, {"permanentlyDelete", false}}));
}

TEST_F(LinearAgainstFake, UnconfirmedMutationsFailWithoutStatus) {
  stock("issues", {issue("i1", grilling_body(1))});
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
  // An issue the service does not know is answered "Entity not found: Issue": it is gone, for a
  // write as for a read.
  for (const auto& result : {t.update_issue("missing", "t", "b"), t.delete_issue("missing")}) {
    EXPECT_EQ(message_of(result), "Linear Grilling issue could not be read");
    EXPECT_TRUE(LinearTracker::gone(result.error()));
  }
  EXPECT_TRUE(LinearTracker::gone(t.create_comment("missing", "b").error()));
  // Any other GraphQL error is a failure to write.
  fake_->set_fault({{"mode", "graphqlErrors"}, {"remaining", 1}});
  EXPECT_EQ(message_of(t.update_issue("i1", "t", "b")),
            "Linear could not update Grilling issue (HTTP 200)");
}

TEST_F(LinearAgainstFake, TimeLimitCoversTheWholeRequest) {
  stock("issues", {issue("i1", grilling_body(1))});
  const auto quick = tracker("team-1", 400ms);
  fake_->set_fault({{"mode", "delay"}, {"seconds", 5}, {"remaining", 1}});
  EXPECT_EQ(message_of(quick.issues()), "Linear could not list Grilling issues");
  // The status had arrived when the body stalled.
  fake_->set_fault({{"mode", "stallBody"}, {"seconds", 5}, {"remaining", 1}});
  EXPECT_EQ(message_of(quick.issues()), "Linear could not list Grilling issues (HTTP 200)");
}

// A failure that may pass when asked again (Linear failed on its side, or no answer came) is
// told from one that will not: the write of a Drive's result is tried again only on the first.
TEST_F(LinearAgainstFake, FailuresThatMayPassAreToldApart) {
  stock("issues", {issue("i1", grilling_body(1))});
  const auto quick = tracker("team-1", 400ms);
  struct Case {
    const char* name;
    json fault;
    // The status the message names: that of the answer when one had arrived.
    std::optional<int> status;
    bool transient;
    // The time limit ran out: another try at once would most likely wait as long.
    bool timed_out = false;
  };
  const std::vector<Case> cases = {
      {"an internal error", {{"mode", "status"}, {"status", 500}}, 500, true},
      {"a bad gateway", {{"mode", "status"}, {"status", 502}}, 502, true},
      {"unavailable", {{"mode", "status"}, {"status", 503}}, 503, true},
      {"the connection closed without an answer", {{"mode", "drop"}}, std::nullopt, true},
      {"no answer within the time limit",
       {{"mode", "delay"}, {"seconds", 5}},
       std::nullopt,
       true,
       true},
      {"the answer stalled half way", {{"mode", "stallBody"}, {"seconds", 5}}, 200, true, true},
      {"a bad request", {{"mode", "status"}, {"status", 400}}, 400, false},
      {"forbidden", {{"mode", "status"}, {"status", 403}}, 403, false},
      {"an answer with errors", {{"mode", "graphqlErrors"}}, 200, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    json fault = c.fault;
    fault["operation"] = "QuorvaleGrillingIssue";
    fault["remaining"] = 1;
    fake_->set_fault(fault);
    const auto read = quick.current_issue("i1");
    EXPECT_EQ(message_of(read),
              "Linear could not read Grilling issue" +
                  (c.status ? " (HTTP " + std::to_string(*c.status) + ")" : std::string()));
    EXPECT_EQ(!read && read.error().transient, c.transient);
    EXPECT_EQ(!read && read.error().timed_out, c.timed_out);
  }
  // A write Linear refused is no failure to reach it; one whose answer was lost on the way back
  // may have landed, and is found so by the read before the next try.
  fake_->set_fault({{"mode", "successFalse"}, {"remaining", 1}});
  const auto refused = quick.update_issue("i1", "t", "b");
  EXPECT_EQ(message_of(refused), "Linear could not update Grilling issue");
  EXPECT_FALSE(refused.error().transient);
  fake_->set_fault({{"mode", "landedThenStatus"}, {"status", 502}, {"remaining", 1}});
  const auto lost = quick.update_issue("i1", "t", "b");
  EXPECT_EQ(message_of(lost), "Linear could not update Grilling issue (HTTP 502)");
  EXPECT_TRUE(lost.error().transient);
}

TEST_F(LinearAgainstFake, LargeRepliesAreReadWhole) {
  stock("issues", {issue("i1", grilling_body(1) + std::string(1'500'000, 'x'))});
  fake_->set_fault({{"mode", "bigBody"}, {"size", 3'000'000}});
  auto listed = tracker().issues();
  ASSERT_TRUE(listed.has_value()) << listed.error().text;
  EXPECT_EQ(listed->at(0).body->size(), grilling_body(1).size() + 1'500'000u);
}

TEST_F(LinearAgainstFake, RedirectsKeepTheCredentialAtHome) {
  stock("issues", {issue("i1", grilling_body(1))});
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
       // The redirected first page of the listing, then its other two requests.
       {{"api.linear.app", true},
        {"api.linear.app", true},
        {"api.linear.app", true},
        {"api.linear.app", true}}},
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

// Linear answers an issue it no longer has with an error ("Entity not found: Issue"), its schema
// not letting the issue be null. A teammate's new Grilling moved to Recently Deleted just as this
// host first reads it is forgotten: no failure, no other Grilling hidden, and never asked again.
TEST_F(LinearAgainstFake, AGrillingGoneFromLinearIsForgottenWithoutAFailure) {
  VirtualClock clock;
  auto [ada, bo, mine, bos] = new_teammate_grilling(clock, 1);
  ASSERT_TRUE(ada && bo);
  operations();

  // The poll's listing of changes brings Bo's Grilling; Bo trashes it before its read.
  const auto held = hold("QuorvaleGrillingChanges", "release-changes");
  std::thread poll([&] { ada->listing_poll(true)(); });
  ASSERT_TRUE(held->read_line(tarnwick::test_support::kEventDeadline)) << "the poll never asked";
  auto state = fake_->state();
  state["issues"][1]["deleted"] = true;
  fake_->write_state(state);
  fake_->release("release-changes");
  poll.join();

  const auto listed = [&] {
    auto out = listed_in_step(*ada);
    return out;
  };
  EXPECT_EQ(listed(), mine);
  EXPECT_EQ(ada->read_failure(), std::nullopt);
  for (int i = 0; i < 3; ++i) {
    clock.advance(i == 2 ? 120s : 15s);
    ada->listing_poll(false)();
    EXPECT_EQ(listed(), mine);
    EXPECT_EQ(ada->read_failure(), std::nullopt);
  }
  const auto asked = operations();
  EXPECT_EQ(std::ranges::count(asked, "QuorvaleAnswerComments"), 1)
      << ::testing::PrintToString(asked);
}

// A write goes to the issue its step read: recovery writes one Grilling while a teammate moves
// the other to Recently Deleted and a poll sweeps (keeping what it found once the step is over);
// the second write then fails because the Grilling is gone, and opens no new issue.
TEST_F(LinearAgainstFake, AnUpdateNeverOpensASecondIssue) {
  VirtualClock clock;
  auto ada = connect_store(kKey, clock);
  ASSERT_TRUE(ada);
  const auto running = [&] {
    Grilling g = testing::owned_by(testing::grilling_with_answered_threads(1), *ada);
    testing::must(g.start_drive(testing::kAuthor, testing::drive_for(g, testing::turn_of(g, 0))));
    g.author = ada->connection().actor.stable_id;
    return g;
  };
  const Grilling first = running();
  const Grilling second = running();
  ASSERT_TRUE(ada->persist_grilling(first));
  ASSERT_TRUE(ada->persist_grilling(second));
  ada->listing_poll(true)();
  operations();

  const auto held = hold("QuorvaleUpdateGrilling", "release-update");
  auto recovered = std::async(std::launch::async, [&] {
    ada->begin_step();
    auto out = ada->recover_interrupted_drives();
    ada->end_step();
    return out;
  });
  ASSERT_TRUE(held->read_line(tarnwick::test_support::kEventDeadline))
      << "the first write never reached Linear";
  auto state = fake_->state();
  state["issues"][1]["deleted"] = true;
  fake_->write_state(state);
  clock.advance(120s);
  std::thread poll([&] { ada->listing_poll(false)(); });
  fake_->release("release-update");

  EXPECT_EQ(testing::store_error_of(recovered.get()), StoreError::grilling_not_found(second.id));
  poll.join();
  const auto asked = operations();
  EXPECT_EQ(std::ranges::count(asked, "QuorvaleCreateGrilling"), 0)
      << ::testing::PrintToString(asked);
  EXPECT_EQ(fake_->issues().size(), 2u);
  const auto listed = listed_in_step(*ada);
  ASSERT_TRUE(listed);
  ASSERT_EQ(listed->size(), 1u);
  EXPECT_EQ((*listed)[0].id, first.id);
  EXPECT_EQ(
      testing::drive_of((*listed)[0], testing::drive_for(first, testing::turn_of(first, 0))).status,
      grilling::DriveStatus(grilling::drive_status::Interrupted{}));
}

// A teammate's new Grilling that cannot be read costs no other Grilling: it is left out until a
// read works, the failure is said once, and a change of another Grilling neither fails nor asks
// for it.
TEST_F(LinearAgainstFake, OneUnreadableIssueHidesNoOtherGrilling) {
  VirtualClock clock;
  auto [ada, bo, mine, bos] = new_teammate_grilling(clock, 3);
  ASSERT_TRUE(ada && bo);
  fake_->set_fault({{"mode", "status"}, {"status", 502}, {"operation", "QuorvaleAnswerComments"}});
  const StoreError unreadable =
      StoreError::persistence("Linear could not list Answer comments (HTTP 502)");
  const auto listed_ids = [&] {
    auto listed = listed_in_step(*ada);
    std::set<std::string> out;
    for (const Grilling& g : listed.value()) out.insert(g.id.to_string());
    return out;
  };
  std::set<std::string> adas;
  for (const Grilling& g : mine) adas.insert(g.id.to_string());

  testing::LoggedLines logged;
  clock.advance(15s);
  ada->listing_poll(false)();
  EXPECT_EQ(listed_ids(), adas);
  EXPECT_EQ(ada->read_failure(), unreadable);

  operations();
  ada->begin_step();
  const auto archived = ada->archive_grilling(mine[0].id);
  const auto after = ada->load_all_grillings();
  ada->end_step();
  EXPECT_TRUE(archived) << describe(archived.error());
  ASSERT_TRUE(after);
  EXPECT_EQ(after->size(), 3u);
  const auto asked = operations();
  EXPECT_EQ(std::ranges::count(asked, "QuorvaleAnswerComments"), 0)
      << ::testing::PrintToString(asked);
  EXPECT_EQ(ada->read_failure(), unreadable);
  clock.advance(15s);
  ada->listing_poll(false)();
  EXPECT_EQ(logged.containing("Linear store of team team-1 could not be read"), 1u);
  EXPECT_EQ(logged.containing("can be read again"), 0u);

  fake_->set_fault(nullptr);
  clock.advance(15s);
  ada->listing_poll(false)();
  adas.insert(bos.id.to_string());
  EXPECT_EQ(listed_ids(), adas);
  EXPECT_EQ(ada->read_failure(), std::nullopt);
  EXPECT_EQ(logged.containing("Linear store of team team-1 can be read again"), 1u);
}

// A poll makes what it read visible only once it has read it all: a step while it reads a new
// issue whole sees the team as it was, and asks Linear nothing.
TEST_F(LinearAgainstFake, AStepBetweenAPollsReadsSeesTheTeamAsItWas) {
  VirtualClock clock;
  auto [ada, bo, mine, bos] = new_teammate_grilling(clock, 1);
  ASSERT_TRUE(ada && bo);

  const auto held = hold("QuorvaleAnswerComments", "release-whole");
  std::thread poll([&] { ada->listing_poll(true)(); });
  ASSERT_TRUE(held->read_line(tarnwick::test_support::kEventDeadline))
      << "the poll never read the new issue";
  operations();
  const auto between = listed_in_step(*ada);
  const auto asked_between = operations();
  fake_->release("release-whole");
  poll.join();
  EXPECT_EQ(between, mine);
  EXPECT_EQ(asked_between, std::vector<std::string>{});

  const auto after = listed_in_step(*ada);
  EXPECT_EQ(operations(), std::vector<std::string>{});
  ASSERT_TRUE(after);
  ASSERT_EQ(after->size(), 2u);
  EXPECT_EQ(testing::question_at((*after)[1], 0).answers.size(), 1u);
}

// A Grilling restored from Recently Deleted comes back with the next poll, read whole.
TEST_F(LinearAgainstFake, ARestoredGrillingComesBack) {
  stock("issues", {issue("i1", grilling_body(1)), issue("i2", grilling_body(2))});
  stock("comments", {comment("c1", "2026-01-01T00:00:00.000Z", "i2")});
  VirtualClock clock;
  auto t = tracker("team-1", 30s, std::string(kKey), clock.timing());
  ASSERT_TRUE(t.issues());
  auto state = fake_->state();
  state["issues"][1]["deleted"] = true;
  fake_->write_state(state);
  clock.advance(120s);
  t.listing_poll(false)();
  EXPECT_EQ(step_ids(t), std::vector<std::string>{"i1"});

  state = fake_->state();
  state["issues"][1]["deleted"] = false;
  fake_->write_state(state);
  clock.advance(15s);
  t.listing_poll(false)();
  EXPECT_EQ(step_ids(t), (std::vector<std::string>{"i1", "i2"}));
  t.begin_step();
  EXPECT_EQ(ids(t.listed_comments("i2")), std::vector<std::string>{"c1"});
  t.end_step();
  EXPECT_EQ(t.read_failure(), std::nullopt);
}

// A step's whole read of a teammate's new Grilling fails while a poll that began before it has
// read the issue whole and keeps it after it: what is kept is then current, and the store can be
// read again, said once each in the log.
TEST_F(LinearAgainstFake, AFailedReadAnsweredByAnEarlierPollLeavesNoFailureBehind) {
  VirtualClock clock;
  auto [ada, bo, mine, bos] = new_teammate_grilling(clock, 1);
  ASSERT_TRUE(ada && bo);

  testing::LoggedLines logged;
  const auto held = hold("QuorvaleAnswerComments", "release-whole");
  std::thread poll([&] { ada->listing_poll(true)(); });
  ASSERT_TRUE(held->read_line(tarnwick::test_support::kEventDeadline))
      << "the poll never read the new issue";
  fake_->set_fault({{"mode", "status"},
                    {"status", 502},
                    {"operation", "QuorvaleAnswerComments"},
                    {"remaining", 1}});
  ada->begin_step();
  const auto archived = ada->archive_grilling(bos.id);
  ada->end_step();
  fake_->release("release-whole");
  poll.join();
  EXPECT_EQ(message_of(archived), "Linear could not list Answer comments (HTTP 502)");

  EXPECT_EQ(ada->read_failure(), std::nullopt);
  EXPECT_EQ(logged.containing("Linear store of team team-1 could not be read"), 1u);
  EXPECT_EQ(logged.containing("Linear store of team team-1 can be read again"), 1u);
  const auto listed = listed_in_step(*ada);
  ASSERT_TRUE(listed) << describe(listed.error());
  EXPECT_EQ(listed->size(), 2u);
}

// What is kept changes with own writes too: moving the one Grilling that could not be read to
// Recently Deleted leaves nothing unreadable, and the log says so at once.
TEST_F(LinearAgainstFake, AnOwnWriteThatEndsAFailureSaysSo) {
  VirtualClock clock;
  auto [ada, bo, mine, bos] = new_teammate_grilling(clock, 1);
  ASSERT_TRUE(ada && bo);
  fake_->set_fault({{"mode", "status"}, {"status", 502}, {"operation", "QuorvaleAnswerComments"}});
  testing::LoggedLines logged;
  clock.advance(15s);
  ada->listing_poll(false)();
  ASSERT_EQ(ada->read_failure(),
            StoreError::persistence("Linear could not list Answer comments (HTTP 502)"));
  fake_->set_fault(nullptr);
  const std::string id = fake_->issues().back()["id"];
  ASSERT_TRUE(ada->tracker().delete_issue(id));
  EXPECT_EQ(ada->read_failure(), std::nullopt);
  EXPECT_EQ(logged.containing("Linear store of team team-1 could not be read"), 1u);
  EXPECT_EQ(logged.containing("Linear store of team team-1 can be read again"), 1u);
}

// A poll's whole read of a teammate's new Grilling fails after this host moved it to Recently
// Deleted: the Grilling is gone, and so is anything that could not be read of it.
TEST_F(LinearAgainstFake, AFailedReadOfAGrillingDeletedMeanwhileIsNoFailure) {
  VirtualClock clock;
  auto [ada, bo, mine, bos] = new_teammate_grilling(clock, 1);
  ASSERT_TRUE(ada && bo);
  const std::string id = fake_->issues().back()["id"];

  const auto held = hold("QuorvaleGrillingChanges", "release-changes");
  std::thread poll([&] { ada->listing_poll(true)(); });
  ASSERT_TRUE(held->read_line(tarnwick::test_support::kEventDeadline)) << "the poll never asked";
  ASSERT_TRUE(ada->tracker().delete_issue(id));
  fake_->set_fault({{"mode", "status"},
                    {"status", 502},
                    {"operation", "QuorvaleAnswerComments"},
                    {"remaining", 1}});
  fake_->release("release-changes");
  poll.join();
  EXPECT_EQ(fake_->state()["fault"], nullptr) << "the poll never read the Grilling whole";
  EXPECT_EQ(ada->read_failure(), std::nullopt);
  ada->begin_step();
  EXPECT_EQ(ada->load_all_grillings(), mine);
  ada->end_step();
}

// Everything one step reads of the team is one state: a poll that has read while the step runs
// keeps what it read only once the step is over, however long the step goes on asking Linear
// itself (here what changed, answered slowly). The poll's sweep finds a Grilling gone that the
// step's own listing of changes cannot.
TEST_F(LinearAgainstFake, APollKeepsWhatItReadOnlyBetweenSteps) {
  stock("issues", {issue("i1", grilling_body(1)), issue("i2", grilling_body(2))});
  VirtualClock clock;
  auto t = tracker("team-1", 30s, std::string(kKey), clock.timing());
  t.listing_poll(true)();
  auto state = fake_->state();
  state["issues"][1]["deleted"] = true;
  fake_->write_state(state);
  clock.advance(120s);
  const auto listed = [&] {
    std::vector<std::string> out;
    const auto issues = t.issues();
    for (const auto& each : issues.value()) out.push_back(each.id);
    return out;
  };

  t.begin_step();
  EXPECT_EQ(listed(), (std::vector<std::string>{"i1", "i2"}));
  const auto held = hold("QuorvaleGrillingChanges", "release-poll");
  std::thread poll([&] { t.listing_poll(false)(); });
  ASSERT_TRUE(held->read_line(tarnwick::test_support::kEventDeadline)) << "the poll never asked";
  fake_->set_fault({{"mode", "delay"},
                    {"seconds", 0.3},
                    {"operation", "QuorvaleGrillingChanges"},
                    {"remaining", 1}});
  fake_->release("release-poll");
  EXPECT_TRUE(t.catch_up());
  EXPECT_EQ(listed(), (std::vector<std::string>{"i1", "i2"}));
  t.end_step();
  poll.join();

  t.begin_step();
  EXPECT_EQ(listed(), std::vector<std::string>{"i1"});
  t.end_step();
}

// A store Linear never listed, because no poll has read it yet or because its polls fail: a step
// asks Linear nothing, neither for a listing nor before a change (no full read of the team under
// the lock), and says why, while the polls go on trying.
TEST_F(LinearAgainstFake, AStoreThatCannotBeListedKeepsNoStepWaiting) {
  stock("issues", {issue("i1", grilling_body(1))});
  VirtualClock clock;
  auto ada = connect_store(kKey, clock);
  ASSERT_TRUE(ada);
  operations();
  const auto step_says = [&](const std::string& why) {
    ada->begin_step();
    EXPECT_EQ(message_of(ada->load_all_grillings()), why);
    EXPECT_EQ(message_of(ada->refresh_for_change()), why);
    EXPECT_EQ(message_of(ada->archive_grilling(grilling::GrillingId::make())), why);
    EXPECT_EQ(message_of(ada->load_all_grillings()), why);
    ada->end_step();
    EXPECT_EQ(operations(), std::vector<std::string>{});
  };
  step_says("Linear Grilling issues were not read yet");

  const std::string down = "Linear could not list Grilling issues (HTTP 502)";
  fake_->set_fault({{"mode", "status"}, {"status", 502}, {"operation", "QuorvaleGrillingIds"}});
  ada->listing_poll(true)();
  EXPECT_EQ(operations(), std::vector<std::string>{"QuorvaleGrillingIds"});
  step_says(down);
  EXPECT_EQ(ada->read_failure(), StoreError::persistence(down));

  fake_->set_fault(nullptr);
  ada->listing_poll(true)();
  EXPECT_EQ(step_ids(ada->tracker()), std::vector<std::string>{"i1"});
  EXPECT_EQ(ada->read_failure(), std::nullopt);
}

// A store opened anew for the same team (a rotated key of the same user) shows what the store it
// replaces read, the failure included, until it reads for itself; the log's "could not be read"
// is followed by one "can be read again", said by the new store. A poll of the replaced store
// still on its way keeps nothing and says nothing; a store of another team takes nothing over.
TEST_F(LinearAgainstFake, AStoreOpenedAnewTakesOverWhatTheOneItReplacesRead) {
  auto state = fake_->state();
  state["tokens"]["lin_api_ada_rotated"] = "user-ada";
  fake_->write_state(state);
  VirtualClock clock;
  auto [ada, bo, g] = claimed_by_bo(clock);
  ASSERT_TRUE(ada && bo);
  ASSERT_TRUE(bo->submit_answer(g.id, testing::turn_of(g, 0), "Bo's answer."));
  ada->listing_poll(true)();
  ASSERT_EQ(listed_in_step(*ada).value().size(), 1u);
  const StoreError down =
      StoreError::persistence("Linear could not list Grilling issues (HTTP 502)");
  fake_->set_fault({{"mode", "status"}, {"status", 502}, {"operation", "QuorvaleGrillingChanges"}});
  testing::LoggedLines logged;
  ada->listing_poll(true)();
  ASSERT_EQ(ada->read_failure(), down);
  fake_->set_fault(nullptr);
  Grilling bos = testing::owned_by(testing::new_grilling(), *bo);
  bos.author = bo->connection().actor.stable_id;
  ASSERT_TRUE(bo->persist_grilling(bos));

  // The key is rotated while a poll of the old store is on its way to Linear.
  const auto held = hold("QuorvaleGrillingChanges", "release-poll");
  std::thread poll([&] { ada->listing_poll(true)(); });
  ASSERT_TRUE(held->read_line(tarnwick::test_support::kEventDeadline)) << "the poll never asked";
  auto renewed = connect_store("lin_api_ada_rotated", clock);
  ASSERT_TRUE(renewed);
  renewed->take_over(*ada);
  fake_->forget_requests();
  fake_->release("release-poll");
  poll.join();
  EXPECT_TRUE(graphql_requests(*fake_).empty()) << "a poll of a replaced store asks nothing more";
  ada.reset();
  fake_->forget_requests();

  const auto before_read = listed_in_step(*renewed);
  ASSERT_TRUE(before_read) << describe(before_read.error());
  ASSERT_EQ(before_read->size(), 1u) << "what the replaced store read, and only that";
  EXPECT_EQ(testing::question_at(before_read->front(), 0).answers.size(), 1u);
  EXPECT_EQ(renewed->read_failure(), down);
  EXPECT_TRUE(graphql_requests(*fake_).empty()) << "a step asks Linear nothing of it";
  EXPECT_EQ(logged.containing("Linear store of team team-1 can be read again"), 0u);

  renewed->listing_poll(true)();
  EXPECT_EQ(listed_in_step(*renewed).value().size(), 2u);
  EXPECT_EQ(renewed->read_failure(), std::nullopt);
  const auto asked_after = operations();
  ASSERT_FALSE(asked_after.empty());
  EXPECT_EQ(asked_after.front(), "QuorvaleGrillingChanges");
  EXPECT_EQ(std::ranges::count(asked_after, "QuorvaleGrillingIds"), 0)
      << "what changed is asked, not the whole team";
  EXPECT_EQ(logged.containing("Linear store of team team-1 could not be read"), 1u);
  EXPECT_EQ(logged.containing("Linear store of team team-1 can be read again"), 1u);

  auto other = linear::connect(fake_->base_url(), LinearCredential{"lin_api_bo"}, "team-2",
                               "store-2", 30s, clock.timing());
  ASSERT_TRUE(other);
  (*other)->take_over(*renewed);
  const auto elsewhere = listed_in_step(**other);
  ASSERT_FALSE(elsewhere);
  EXPECT_EQ(elsewhere.error(), StoreError::persistence("Linear Grilling issues were not read yet"));
}

// QuorvaleCreateAnswer is carried out but its answer is lost (a gateway's 502): the append finds
// the comment it posted and reports the Answer landed, once; a retry of the same submission posts
// nothing.
TEST_F(LinearAgainstFake, AnAnswerWhosePostLostItsAnswerCountsOnce) {
  VirtualClock clock;
  auto ada = connect_store(kKey, clock);
  ASSERT_TRUE(ada);
  Grilling g = testing::owned_by(testing::grilling_with_threads(1), *ada);
  g.author = ada->connection().actor.stable_id;
  ASSERT_TRUE(ada->persist_grilling(g));
  ada->listing_poll(true)();
  const AnswerSubmissionRequest request{ada->connection().actor.stable_id,
                                        {"Mine.", std::nullopt},
                                        {},
                                        g.id,
                                        testing::turn_of(g, 0),
                                        grilling::AnswerSubmissionId::make(),
                                        grilling::DriveId::make()};
  const auto comments = [&] { return fake_->state()["comments"].size(); };
  fake_->set_fault(
      {{"mode", "landedThenStatus"}, {"operation", "QuorvaleCreateAnswer"}, {"remaining", 1}});
  ada->begin_step();
  const auto answered = ada->append_answer_submission_with_attachments_atomically(request);
  ada->end_step();
  ASSERT_TRUE(answered) << describe(answered.error());
  EXPECT_EQ(comments(), 1u);

  ada->listing_poll(true)();
  ada->begin_step();
  const auto again = ada->append_answer_submission_with_attachments_atomically(request);
  ada->end_step();
  ASSERT_TRUE(again) << describe(again.error());
  EXPECT_EQ(again->submission.id, answered->submission.id);
  EXPECT_EQ(comments(), 1u);
  const auto listed = listed_in_step(*ada);
  ASSERT_TRUE(listed);
  EXPECT_EQ(testing::question_at(listed->front(), 0).answers.size(), 1u);

  // Not carried out: the failure is the post's.
  ada->listing_poll(true)();
  fake_->set_fault({{"mode", "status"},
                    {"status", 502},
                    {"operation", "QuorvaleCreateAnswer"},
                    {"remaining", 1}});
  auto other = request;
  other.submission_id = grilling::AnswerSubmissionId::make();
  other.proposed_drive_id = grilling::DriveId::make();
  other.response.body = "Another.";
  ada->begin_step();
  const auto refused = ada->append_answer_submission_with_attachments_atomically(other);
  ada->end_step();
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(),
            StoreError::persistence("Linear could not post Answer comment (HTTP 502)"));
  EXPECT_EQ(comments(), 1u);
}

}  // namespace
}  // namespace tarnwick::store
