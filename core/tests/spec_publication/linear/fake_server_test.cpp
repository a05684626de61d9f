// The Linear publisher over real HTTPS against the fake Linear server of tests/fakes. The
// publisher only ever connects to api.linear.app with verification on, so these tests need a
// build with the test seams, which point that connection at the fake and trust its authority;
// without them they are skipped.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

#include "fake_linear_server.h"
#include "linear_fixtures.h"

namespace tarnwick::spec_publication::linear {
namespace {

using namespace test_support;
using Error = LinearSpecPublisherError;
using Artifacts = std::vector<records::PublishedSpecArtifact>;
using nlohmann::json;

// Baseline fake state: two tokens mapped to two actors, where actor-2's user record has no
// displayName. Team-1 lists both actors as members, team-2 lists only actor-2, there are no issues
// and no fault. Tests pass this to write_state to reset the fake between cases.
json world() {
  return {{"workspace", "tarnwick-test"},
          {"tokens", {{std::string(kToken), "actor-1"}, {"lin_api_other", "actor-2"}}},
          {"users", {{"actor-1", {{"displayName", "Ada Lovelace"}}}, {"actor-2", json::object()}}},
          {"teams",
           {{"team-1", {{"key", "ENG"}, {"members", {"actor-1", "actor-2"}}}},
            {"team-2", {{"key", "OPS"}, {"members", {"actor-2"}}}}}},
          {"issues", json::array()},
          {"fault", nullptr}};
}

// Each test gets a fresh fake started in SetUp. fake_ is optional so that a skipped test never
// constructs a server.
class LinearAgainstFake : public ::testing::Test {
 protected:
  void SetUp() override {
    // Skipping happens before the fake is built, because without the seams the publisher's fixed
    // connection cannot be pointed at the fake or made to trust it.
    if (!seams_built()) GTEST_SKIP() << "needs a build with TARNWICK_TEST_SEAMS";
    fake_.emplace(world());
    // A fatal failure in SetUp keeps the test body from running against a fake that did not come
    // up.
    ASSERT_TRUE(fake_->ready());
  }

  // Each call builds a new publisher over its default transport, so every request goes through the
  // seams to the fake. The default token is the one the fake maps to actor-1.
  LinearSpecPublisher publisher(std::string token = std::string(kToken)) {
    auto made = LinearSpecPublisher::make(LinearSpecCredential(std::move(token)));
    EXPECT_TRUE(made.has_value());
    return std::move(*made);
  }

  // Builds an issue in the fake's own state shape (flat teamId, archived flag), not the GraphQL
  // answer shape. Its description ends with a blank line and marker(), so a reconcile for target()
  // finds it. Example: number 2 gives identifier ENG-2, title "Spec ENG-2" and a url built from
  // ENG-2.
  json issue_with_marker(const std::string& id, int number, bool archived = false) {
    const std::string identifier = "ENG-" + std::to_string(number);
    return {{"id", id},
            {"identifier", identifier},
            {"url", issue_url(identifier)},
            {"title", "Spec " + identifier},
            {"description", "Spec " + identifier + "\n\n" + marker()},
            {"teamId", "team-1"},
            {"archived", archived}};
  }

  // Appends to the fake's current state instead of replacing it, so successive calls accumulate
  // issues. A page_size, when given, is stored as pageSize in the fake state.
  void stock(std::vector<json> issues, std::optional<int> page_size = std::nullopt) {
    auto state = fake_->state();
    for (auto& issue : issues) state["issues"].push_back(std::move(issue));
    if (page_size) state["pageSize"] = *page_size;
    fake_->write_state(state);
  }

  std::optional<FakeLinearServer> fake_;
};

// Each case uses its own publisher and sends a single authority query. A token unknown to the fake
// yields kHttpStatus. A team the actor does not belong to (team-2 for actor-1) or a team that does
// not exist gives kAuthorityMismatch. actor-2 has no display name, so its id stands in for it.
TEST_F(LinearAgainstFake, AuthorityOfTheCredentialsUser) {
  const struct {
    std::string token;
    std::string team;
    std::expected<LinearSpecAuthority, Error> result;
  } cases[] = {
      {std::string(kToken), "team-1", LinearSpecAuthority{"actor-1", "Ada Lovelace", "team-1"}},
      {"lin_api_other", "team-2", LinearSpecAuthority{"actor-2", "actor-2", "team-2"}},
      {std::string(kToken), "team-2", std::unexpected(Error::kAuthorityMismatch)},
      {std::string(kToken), "team-9", std::unexpected(Error::kAuthorityMismatch)},
      {"Bearer revoked", "team-1", std::unexpected(Error::kHttpStatus)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.token + " " + c.team);
    EXPECT_EQ(publisher(c.token).authority_for_team(c.team), c.result);
  }

  // Five cases and five requests: no case retried or sent anything besides the authority query.
  const auto requests = fake_->requests();
  ASSERT_EQ(requests.size(), std::size(cases));
  EXPECT_EQ(requests[0]["path"], "/graphql");
  EXPECT_EQ(requests[0]["body"].get<std::string>(), authority_request_body("team-1").value());
  // The full set of header names is compared. Host and Content-Length appear here although the
  // publisher's own request lists only Authorization and Content-Type, so they come from the HTTP
  // layer below it.
  std::set<std::string> names;
  for (const auto& header : requests[0]["headers"]) {
    names.insert(header[0].get<std::string>());
    if (header[0] == "Content-Type") EXPECT_EQ(header[1], "application/json");
    if (header[0] == "Host") EXPECT_EQ(header[1], "api.linear.app");
  }
  // No user agent, no Accept and no other default header of libcurl's.
  EXPECT_EQ(names,
            (std::set<std::string>{"Host", "Authorization", "Content-Type", "Content-Length"}));
}

// The destination's actor must equal the token's viewer. actor-2 is a member of team-1, but the
// token belongs to actor-1, so the probe fails on the actor and not on the team.
TEST_F(LinearAgainstFake, ProbeOfAnotherActorIsAMismatch) {
  EXPECT_EQ(publisher().probe(linear_destination("team-1", "actor-2")).error(),
            Error::kAuthorityMismatch);
  EXPECT_EQ(publisher().probe(linear_destination()).value().actor_id, "actor-1");
}

// The default dispatch body holds a quote, a non-ASCII letter, a tab, a slash and a backslash.
// Comparing the stored description to sent.body checks that all of them survive JSON encoding
// unchanged.
TEST_F(LinearAgainstFake, PublishCreatesExactlyOneIssueWithTheExactBody) {
  const auto sent = dispatch();
  const auto completed = publisher().publish(sent);

  const auto issues = fake_->issues();
  ASSERT_EQ(issues.size(), 1u);
  EXPECT_EQ(issues[0]["description"].get<std::string>(), sent.body);
  EXPECT_EQ(issues[0]["title"].get<std::string>(), sent.title);
  EXPECT_EQ(issues[0]["teamId"], "team-1");
  // The settlement is passed through from the dispatch whatever the outcome. Only the artifact
  // reflects what the server created.
  EXPECT_EQ(completed.settlement, sent.settlement);
  EXPECT_EQ(completed.artifact,
            (records::PublishedSpecArtifact{records::published_spec_artifact::LinearIssue{
                issues[0]["id"].get<std::string>(), issues[0]["identifier"].get<std::string>(),
                issues[0]["url"].get<std::string>()}}));

  // Exactly two requests: the authority query first, then the create mutation, named by their
  // GraphQL operations.
  const auto requests = fake_->requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0]["operation"], "TarnwickLinearSpecAuthority");
  EXPECT_EQ(requests[1]["operation"], "TarnwickCreateSpecIssue");
  EXPECT_EQ(requests[1]["body"].get<std::string>(),
            create_issue_request_body("team-1", sent.title, sent.body).value());
}

// stored shows where each fault acts. With an altered description, a dropped connection after
// creation, or GraphQL errors on the create, the issue still exists on the fake yet the publisher
// reports no artifact. With success false, a 500 on the create, or a null team, nothing is stored.
TEST_F(LinearAgainstFake, PublishFaultsLeaveNoArtifact) {
  const struct {
    json fault;
    std::size_t stored;
  } cases[] = {
      {{{"mode", "alteredDescription"}}, 1},
      {{{"mode", "successFalse"}}, 0},
      {{{"mode", "createThenDrop"}}, 1},
      {{{"mode", "graphqlErrors"}, {"operation", "TarnwickCreateSpecIssue"}}, 1},
      {{{"mode", "status"}, {"status", 500}, {"operation", "TarnwickCreateSpecIssue"}}, 0},
      {{{"mode", "teamNull"}}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fault.dump());
    // The world is rewritten before each case so that issues created by earlier cases do not count
    // toward stored.
    fake_->write_state(world());
    fake_->set_fault(c.fault);
    const auto completed = publisher().publish(dispatch());
    EXPECT_EQ(completed.artifact, std::nullopt);
    EXPECT_EQ(fake_->issues().size(), c.stored);
  }
}

// One fake serves every case, and each set_fault replaces the previous fault. The bigBody cases
// straddle the answer bound: 1048577 bytes is rejected whether the body is streamed or announced
// by Content-Length, and exactly 1048576 bytes passes both ways.
TEST_F(LinearAgainstFake, AnswerFaultsOfTheAuthorityQuery) {
  const struct {
    json fault;
    std::expected<void, Error> result;
  } cases[] = {
      {{{"mode", "redirect"}}, std::unexpected(Error::kHttpStatus)},
      {{{"mode", "status"}, {"status", 500}}, std::unexpected(Error::kHttpStatus)},
      {{{"mode", "graphqlErrors"}}, std::unexpected(Error::kGraphqlErrors)},
      {{{"mode", "viewerExtraKey"}}, std::unexpected(Error::kInvalidResponse)},
      {{{"mode", "teamNull"}}, std::unexpected(Error::kAuthorityMismatch)},
      {{{"mode", "drop"}}, std::unexpected(Error::kTransportFailed)},
      {{{"mode", "bigBody"}, {"size", 1048577}}, std::unexpected(Error::kInvalidResponse)},
      {{{"mode", "bigBody"}, {"size", 1048577}, {"declareLength", true}},
       std::unexpected(Error::kInvalidResponse)},
      {{{"mode", "bigBody"}, {"size", 1048576}}, {}},
      {{{"mode", "bigBody"}, {"size", 1048576}, {"declareLength", true}}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fault.dump());
    fake_->set_fault(c.fault);
    auto authority = publisher().authority_for_team("team-1");
    // For an engaged expected<void>, only the presence of an authority is checked, not its fields.
    if (c.result) {
      EXPECT_TRUE(authority.has_value());
    } else {
      ASSERT_FALSE(authority.has_value());
      EXPECT_EQ(authority.error(), c.result.error());
    }
  }
}

// A 500 ms total limit against a 30 s delay reaches the time-out path within the test, while the 5
// s connect limit lets the connection itself succeed. Passing kMaxAnswerBytes as the body cap
// keeps only the timing different from the publisher's own transport.
TEST_F(LinearAgainstFake, TimeLimitOfTheTransport) {
  // The publisher's own limit is 20 s; a transport with a short one shows the time-out path.
  auto transport = HttpLinearTransport::make(
      net::HttpLimits{.connect_timeout = std::chrono::milliseconds{5'000},
                         .total_timeout = std::chrono::milliseconds{500},
                         .body_cap = kMaxAnswerBytes});
  ASSERT_TRUE(transport.has_value());
  auto publisher =
      LinearSpecPublisher::with_transport(LinearSpecCredential(std::string(kToken)), *transport);
  ASSERT_TRUE(publisher.has_value());
  fake_->set_fault({{"mode", "delay"}, {"seconds", 30}});
  EXPECT_EQ(publisher->authority_for_team("team-1").error(), Error::kTimedOut);
}

// high is stocked before low but sorts after it, so the "two" case shows matches ordered by id and
// not by store order. An archived issue still matches. A team-2 issue carrying the same marker is
// stocked in every case and never shows up. "none" yields nullopt, not an empty list.
TEST_F(LinearAgainstFake, ReconcileFindsOneOrTwoAndNeverProvesAbsence) {
  const std::string low = "0a7e1b2c-low";
  const std::string high = "f19d0c3e-high";
  const struct {
    std::string name;
    std::vector<json> issues;
    std::optional<Artifacts> matches;
  } cases[] = {
      {"none", {}, std::nullopt},
      {"one, archived", {issue_with_marker(high, 1, true)}, Artifacts{linear_issue(high, "ENG-1")}},
      {"two, ordered by id",
       {issue_with_marker(high, 1), issue_with_marker(low, 2)},
       Artifacts{linear_issue(low, "ENG-2"), linear_issue(high, "ENG-1")}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Resetting to world() before stocking keeps each case's issues separate.
    fake_->write_state(world());
    stock(c.issues);
    auto other = issue_with_marker("other-team-issue", 9);
    other["teamId"] = "team-2";
    stock({other});
    const auto searched = target();
    auto result = publisher().reconcile(searched);
    ASSERT_TRUE(result.has_value()) << static_cast<int>(result.error());
    EXPECT_EQ(result->target, searched);
    EXPECT_EQ(result->matches, c.matches);
  }
}

// Two issues, one per page, give three requests: the authority query, the first page with after
// null, and the second page after the cursor the fake gave for b-issue.
TEST_F(LinearAgainstFake, ReconcileWalksPagesAndStopsAtARepeatedCursor) {
  // A server that answers one issue per page, whatever "first" asked for.
  stock({issue_with_marker("b-issue", 1), issue_with_marker("a-issue", 2)}, 1);
  auto both = publisher().reconcile(target());
  ASSERT_TRUE(both.has_value());
  EXPECT_EQ(both->matches,
            (Artifacts{linear_issue("a-issue", "ENG-2"), linear_issue("b-issue", "ENG-1")}));
  auto requests = fake_->requests();
  ASSERT_EQ(requests.size(), 3u);
  const auto first_page = json::parse(requests[1]["body"].get<std::string>());
  const auto second_page = json::parse(requests[2]["body"].get<std::string>());
  EXPECT_TRUE(first_page["variables"]["after"].is_null());
  EXPECT_EQ(second_page["variables"]["after"], "cursor:b-issue");

  // One match, then a page that repeats its cursor: incomplete, so the match proves nothing.
  fake_->write_state(world());
  stock({issue_with_marker("b-issue", 1)}, 1);
  fake_->set_fault({{"mode", "repeatCursor"}});
  auto repeated = publisher().reconcile(target());
  ASSERT_TRUE(repeated.has_value());
  EXPECT_EQ(repeated->matches, std::nullopt);
  requests = fake_->requests();
  ASSERT_EQ(requests.size(), 3u + 3u);
  EXPECT_EQ(json::parse(requests[5]["body"].get<std::string>())["variables"]["after"],
            "cursor:b-issue");
}

}  // namespace
}  // namespace tarnwick::spec_publication::linear
