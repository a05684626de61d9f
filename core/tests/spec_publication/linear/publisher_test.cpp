// The Linear publisher's rules over a scripted transport: the exchange, authority, probe,
// publish and the marker search's page walk.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/log.h"
#include "linear_fixtures.h"

namespace tarnwick::spec_publication::linear {
namespace {

using namespace test_support;
using Error = LinearSpecPublisherError;
using net::HttpError;
using net::HttpRequest;
using Artifacts = std::vector<records::PublishedSpecArtifact>;

// Shared ownership lets the publisher hold the transport while the test keeps a handle to read
// requests() and unused() afterwards.
std::shared_ptr<ScriptedTransport> script() { return std::make_shared<ScriptedTransport>(); }

// Each case scripts one answer to the authority query. 299 and 199 bound the accepted range: any
// 2xx with a valid body succeeds, and 1xx, 3xx, 4xx and 5xx give kHttpStatus even when the body is
// valid. Transport errors map as follows: time-out to kTimedOut, transport and missing client to
// kTransportFailed, oversized body to kInvalidResponse.
TEST(LinearExchange, RequestFormAndTransportOutcomes) {
  const struct {
    std::string name;
    std::function<void(ScriptedTransport&)> answer;
    std::optional<Error> error;
  } cases[] = {
      {"2xx answer", [](auto& s) { s.then_status(299, authority_answer()); }, std::nullopt},
      {"time limit", [](auto& s) { s.then_error(HttpError::kTimedOut); }, Error::kTimedOut},
      {"transport", [](auto& s) { s.then_error(HttpError::kTransport); }, Error::kTransportFailed},
      {"no client", [](auto& s) { s.then_error(HttpError::kClientUnavailable); },
       Error::kTransportFailed},
      {"body too large", [](auto& s) { s.then_error(HttpError::kBodyTooLarge); },
       Error::kInvalidResponse},
      {"redirect", [](auto& s) { s.then_status(302, ""); }, Error::kHttpStatus},
      {"unauthorized", [](auto& s) { s.then_status(401, authority_answer()); }, Error::kHttpStatus},
      {"server error", [](auto& s) { s.then_status(500, ""); }, Error::kHttpStatus},
      {"informational", [](auto& s) { s.then_status(199, authority_answer()); },
       Error::kHttpStatus},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto transport = script();
    c.answer(*transport);
    auto authority = publisher_over(transport).authority_for_team(kTeam);
    if (c.error) {
      ASSERT_FALSE(authority.has_value());
      EXPECT_EQ(authority.error(), *c.error);
    } else {
      EXPECT_EQ(authority.value(), (LinearSpecAuthority{"actor-1", "Ada Lovelace", "team-1"}));
    }
    // Whatever the outcome, exactly one POST is sent, carrying only the two headers in this order,
    // so failures are never retried.
    const auto requests = transport->requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_EQ(requests[0].url, "https://api.linear.app/graphql");
    EXPECT_EQ(requests[0].headers,
              (std::vector<std::pair<std::string, std::string>>{
                  {"Authorization", std::string(kToken)}, {"Content-Type", "application/json"}}));
    EXPECT_EQ(requests[0].body, authority_request_body(kTeam).value());
  }
}

// A null display name, or one with a leading space, falls back to the viewer id. A null or missing
// viewer is kInvalidResponse. A null or different team, a team id in another case, and a viewer id
// with a space or over length are kAuthorityMismatch. An errors array fails the answer even when
// data is complete.
TEST(LinearAuthority, AnswerRules) {
  // 257 characters is one past the 256 that the team-id test shows is still accepted.
  const std::string long_id(257, 'a');
  const struct {
    std::string name;
    std::string answer;
    std::expected<LinearSpecAuthority, Error> result;
  } cases[] = {
      {"visible team", authority_answer(),
       LinearSpecAuthority{"actor-1", "Ada Lovelace", "team-1"}},
      {"no display name", authority_answer("actor-1", "team-1", "null"),
       LinearSpecAuthority{"actor-1", "actor-1", "team-1"}},
      {"unusable display name", authority_answer("actor-1", "team-1", "\" Ada\""),
       LinearSpecAuthority{"actor-1", "actor-1", "team-1"}},
      {"no viewer", R"({"data":{"viewer":null,"team":{"id":"team-1"}}})",
       std::unexpected(Error::kInvalidResponse)},
      {"no viewer and no team", R"({"data":{}})", std::unexpected(Error::kInvalidResponse)},
      {"team null", R"({"data":{"viewer":{"id":"actor-1"},"team":null}})",
       std::unexpected(Error::kAuthorityMismatch)},
      {"another team", authority_answer("actor-1", "team-2"),
       std::unexpected(Error::kAuthorityMismatch)},
      {"team id in another case", authority_answer("actor-1", "Team-1"),
       std::unexpected(Error::kAuthorityMismatch)},
      {"viewer id with a space", authority_answer("actor 1"),
       std::unexpected(Error::kAuthorityMismatch)},
      {"viewer id too long", authority_answer(long_id), std::unexpected(Error::kAuthorityMismatch)},
      {"errors with data",
       authority_answer().substr(0, authority_answer().size() - 1) +
           R"(,"errors":[{"message":"x"}]})",
       std::unexpected(Error::kGraphqlErrors)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto transport = script();
    transport->then_ok(c.answer);
    EXPECT_EQ(publisher_over(transport).authority_for_team(kTeam), c.result);
  }
}

// Each bad team id is rejected before anything is sent, so the transport's script is left empty.
// The ids have a space, are empty or 257 characters long, start with a tab, end with a two-byte
// non-ASCII sequence, or contain a control byte.
TEST(LinearAuthority, TeamIdBreakingTheIdRuleSendsNothing) {
  for (std::string team : {std::string("team 1"), std::string(""), std::string(257, 't'),
                           std::string("\tteam"), std::string("team\xc2\xa0"),
                           std::string("te\x01"
                                       "am")}) {
    SCOPED_TRACE(team);
    auto transport = script();
    EXPECT_EQ(publisher_over(transport).authority_for_team(team).error(),
              Error::kInvalidDestination);
    EXPECT_TRUE(transport->requests().empty());
  }
  // 256 characters is the largest team id accepted, and it is sent and matched normally.
  auto transport = script();
  transport->then_ok(authority_answer("actor-1", std::string(256, 't')));
  EXPECT_TRUE(publisher_over(transport).authority_for_team(std::string(256, 't')).has_value());
}

// The probe checks the destination first: a GitHub destination, an origin with a trailing slash,
// or an id with a space sends no request. A valid destination sends one authority query, and its
// actor must equal the viewer exactly, case included.
TEST(LinearProbe, DestinationAndActorRules) {
  auto with_origin = linear_destination();
  // A trailing slash makes the origin differ from kLinearApiOrigin, which is enough to reject it.
  std::get<config::LinearDestination>(with_origin.target).api_origin += "/";
  const struct {
    std::string name;
    config::SpecPublicationDestination destination;
    std::size_t requests;
    std::expected<LinearSpecAuthority, Error> result;
  } cases[] = {
      {"same actor", linear_destination(), 1,
       LinearSpecAuthority{"actor-1", "Ada Lovelace", "team-1"}},
      {"another actor", linear_destination("team-1", "actor-2"), 1,
       std::unexpected(Error::kAuthorityMismatch)},
      {"actor in another case", linear_destination("team-1", "Actor-1"), 1,
       std::unexpected(Error::kAuthorityMismatch)},
      {"github destination", github(), 0, std::unexpected(Error::kInvalidDestination)},
      {"origin with a slash", with_origin, 0, std::unexpected(Error::kInvalidDestination)},
      {"actor id with a space", linear_destination("team-1", "actor 1"), 0,
       std::unexpected(Error::kInvalidDestination)},
      {"team id with a space", linear_destination("team 1"), 0,
       std::unexpected(Error::kInvalidDestination)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto transport = script();
    transport->then_ok(authority_answer());
    EXPECT_EQ(publisher_over(transport).probe(c.destination), c.result);
    EXPECT_EQ(transport->requests().size(), c.requests);
  }
}

// issueCreate's answer echoing the dispatch, changed by `edit`.
std::string created_answer(const records::SpecPublicationDispatch& sent,
                           const std::function<void(nlohmann::json&)>& edit = {}) {
  // The answer echoes the dispatch's title, body and team-1, so an unedited answer passes every
  // check. Each failure case's edit then breaks a single field.
  nlohmann::json answer = {{"data",
                            {{"issueCreate",
                              {{"success", true},
                               {"issue",
                                {{"id", "9b2c1d4e-issue"},
                                 {"identifier", "ENG-42"},
                                 {"url", issue_url("ENG-42")},
                                 {"title", sent.title},
                                 {"description", sent.body},
                                 {"team", {{"id", "team-1"}}}}}}}}}};
  if (edit) edit(answer);
  return answer.dump();
}

TEST(LinearPublish, CreatesTheIssueExactlyAsDispatched) {
  auto transport = script();
  const auto sent = dispatch();
  // The first scripted answer serves the authority query and the second serves the create
  // mutation; swapping them would fail the probe.
  transport->then_ok(authority_answer()).then_ok(created_answer(sent));
  const auto completed = publisher_over(transport).publish(sent);

  EXPECT_EQ(completed.settlement, sent.settlement);
  EXPECT_EQ(completed.artifact, linear_issue("9b2c1d4e-issue", "ENG-42"));
  const auto requests = transport->requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].body, authority_request_body("team-1").value());
  EXPECT_EQ(requests[1].body, create_issue_request_body("team-1", sent.title, sent.body).value());
  // The marker sits after a blank line at the end of the body, which is what the reconcile search
  // later looks for.
  EXPECT_TRUE(sent.body.ends_with("\n\n" + marker()));
}

// Every edit still lets both requests go out and keeps the dispatch's settlement; only the
// artifact is withheld. The checks shown are exact: one extra line feed in the description fails,
// the url must be issue_url of the identifier with no query, a lower-case identifier or one with a
// leading zero fails, and any unknown issue key or errors array fails.
TEST(LinearPublish, EveryFailureCompletesWithoutAnArtifact) {
  using Edit = std::function<void(nlohmann::json&)>;
  // Returns a reference so that each edit changes the answer in place.
  auto issue = [](nlohmann::json& answer) -> nlohmann::json& {
    return answer["data"]["issueCreate"]["issue"];
  };
  const struct {
    std::string name;
    Edit edit;
  } cases[] = {
      {"success false with an issue", [](auto& a) { a["data"]["issueCreate"]["success"] = false; }},
      {"no issueCreate", [](auto& a) { a["data"]["issueCreate"] = nullptr; }},
      {"success without an issue", [](auto& a) { a["data"]["issueCreate"]["issue"] = nullptr; }},
      {"description with one more line feed",
       [&](auto& a) {
         // .template is required because the lambda's parameter is auto, which makes the json type
         // dependent.
         issue(a)["description"] = issue(a)["description"].template get<std::string>() + "\n";
       }},
      {"another title", [&](auto& a) { issue(a)["title"] = "Add retries!"; }},
      {"another team", [&](auto& a) { issue(a)["team"]["id"] = "team-2"; }},
      {"link with a query", [&](auto& a) { issue(a)["url"] = issue_url("ENG-42") + "?x=1"; }},
      {"link of another identifier", [&](auto& a) { issue(a)["url"] = issue_url("ENG-43"); }},
      {"identifier in lower case",
       [&](auto& a) {
         issue(a)["identifier"] = "eng-42";
         issue(a)["url"] = issue_url("eng-42");
       }},
      {"identifier with a leading zero",
       [&](auto& a) {
         issue(a)["identifier"] = "ENG-042";
         issue(a)["url"] = issue_url("ENG-042");
       }},
      {"id with a space", [&](auto& a) { issue(a)["id"] = "issue 1"; }},
      {"unknown key in the issue", [&](auto& a) { issue(a)["number"] = 42; }},
      {"errors beside the issue", [](auto& a) { a["errors"] = nlohmann::json::array({{}}); }},
  };
  const auto sent = dispatch();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto transport = script();
    transport->then_ok(authority_answer()).then_ok(created_answer(sent, c.edit));
    const auto completed = publisher_over(transport).publish(sent);
    EXPECT_EQ(completed.settlement, sent.settlement);
    EXPECT_EQ(completed.artifact, std::nullopt);
    EXPECT_EQ(transport->requests().size(), 2u);
  }
}

// The request count shows how far each publish got. A GitHub destination sends nothing, an actor
// mismatch or an authority time-out stops after one request, and a creation failure comes after
// two. Exceptions thrown by the transport, runtime_error and bad_alloc alike, are caught inside
// publish, which still completes with the settlement and no artifact.
TEST(LinearPublish, ProbeFailuresAndFaultsSendNoSecondRequest) {
  const auto sent = dispatch();
  const struct {
    std::string name;
    config::SpecPublicationDestination destination;
    std::function<void(ScriptedTransport&)> answers;
    std::size_t requests;
  } cases[] = {
      {"github destination", github(), [](auto&) {}, 0},
      {"another actor", linear_destination("team-1", "actor-2"),
       [](auto& s) { s.then_ok(authority_answer()); }, 1},
      {"authority times out", linear_destination(),
       [](auto& s) { s.then_error(HttpError::kTimedOut); }, 1},
      {"creation times out", linear_destination(),
       [](auto& s) { s.then_ok(authority_answer()).then_error(HttpError::kTimedOut); }, 2},
      {"exception in the creation", linear_destination(),
       [](auto& s) {
         s.then_ok(authority_answer())
             .then([](const HttpRequest&) -> std::expected<net::HttpResponse, HttpError> {
               throw std::runtime_error("connection pool gone");
             });
       },
       2},
      {"exception in the probe", linear_destination(),
       [](auto& s) {
         s.then([](const HttpRequest&) -> std::expected<net::HttpResponse, HttpError> {
           throw std::bad_alloc();
         });
       },
       1},
  };
  std::vector<std::string> logged;
  // set_sink hands back the sink it replaced, and that sink is restored after the loop so later
  // tests log as before.
  auto previous = base::log::set_sink([&](std::string_view line) { logged.emplace_back(line); });
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto transport = script();
    c.answers(*transport);
    auto to_send = sent;
    to_send.destination = c.destination;
    const auto completed = publisher_over(transport).publish(to_send);
    EXPECT_EQ(completed.settlement, sent.settlement);
    EXPECT_EQ(completed.artifact, std::nullopt);
    EXPECT_EQ(transport->requests().size(), c.requests);
  }
  base::log::set_sink(std::move(previous));
  // The faults leave a trace, and no trace carries the credential.
  EXPECT_EQ(logged.size(), 2u);
  // Searching for the token's distinctive substring, not the whole kToken, also catches a line
  // that holds the token without its prefix.
  for (const auto& line : logged) {
    EXPECT_EQ(line.find("lin_oauth_token"), std::string::npos) << line;
  }
}

// --- The marker search -------------------------------------------------------------------

nlohmann::json node(const std::string& id, const std::string& identifier,
                    const std::string& description, const std::string& team = "team-1") {
  // A node in the search answer's shape, with team nested as an object, unlike the fake server's
  // flat teamId.
  return {{"id", id},
          {"identifier", identifier},
          {"url", issue_url(identifier)},
          {"description", description},
          {"team", {{"id", team}}}};
}

// endCursor is JSON null when no cursor is given, which is how the "cursor null" case is built.
std::string page(std::vector<nlohmann::json> nodes, bool has_next,
                 std::optional<std::string> cursor = std::nullopt,
                 const std::string& team = "team-1") {
  return nlohmann::json{
      {"data",
       {{"team",
         {{"id", team},
          {"issues",
           {{"nodes", nodes},
            {"pageInfo",
             {{"hasNextPage", has_next},
              {"endCursor", cursor ? nlohmann::json(*cursor) : nlohmann::json(nullptr)}}}}}}}}}}
      .dump();
}

// The "after" each search request carried; nullopt for null.
std::vector<std::optional<std::string>> afters(const std::vector<HttpRequest>& requests) {
  std::vector<std::optional<std::string>> out;
  // Starting at 1 skips the authority request. Every search request must repeat the same document,
  // page size 50, marker and team, with only after changing between pages.
  for (std::size_t i = 1; i < requests.size(); ++i) {
    const auto body = nlohmann::json::parse(requests[i].body);
    EXPECT_EQ(body["query"].get<std::string>(), kFindIssuesDocument);
    EXPECT_EQ(body["variables"]["first"].get<int>(), 50);
    EXPECT_EQ(body["variables"]["marker"].get<std::string>(), marker());
    EXPECT_EQ(body["variables"]["teamId"].get<std::string>(), "team-1");
    const auto& after = body["variables"]["after"];
    out.push_back(after.is_null() ? std::nullopt
                                  : std::optional<std::string>(after.get<std::string>()));
  }
  return out;
}

// outcome is either an error or the matches, where nullopt means the search proved nothing and a
// vector lists the matches in id order.
struct SearchCase {
  std::string name;
  std::vector<std::string> pages;
  std::expected<std::optional<Artifacts>, Error> outcome;
  std::vector<std::optional<std::string>> afters;
};

// Queues the authority answer, then every page. unused() == 0 catches a walk that stops early, and
// one that asks for too many pages fails inside send.
void run_search_cases(const std::vector<SearchCase>& cases) {
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto transport = script();
    transport->then_ok(authority_answer());
    for (const auto& text : c.pages) transport->then_ok(text);
    const auto searched = target();
    auto result = publisher_over(transport).reconcile(searched);
    if (c.outcome) {
      ASSERT_TRUE(result.has_value()) << static_cast<int>(result.error());
      EXPECT_EQ(result->target, searched);
      EXPECT_EQ(result->matches, *c.outcome);
    } else {
      ASSERT_FALSE(result.has_value());
      EXPECT_EQ(result.error(), c.outcome.error());
    }
    EXPECT_EQ(afters(transport->requests()), c.afters);
    EXPECT_EQ(transport->unused(), 0u);
  }
}

// With a single page, no match gives nullopt and not an empty list, and the marker is matched
// case-sensitively. The marker twice in one description, a node of another team, or an identifier
// with a leading zero gives kUnexpectedIssue. A null or different team is kAuthorityMismatch. 51
// nodes exceed the 50 asked for, while 50 copies of one node count as one match.
TEST(LinearReconcile, SinglePagesAndTheirNodes) {
  const std::string carrying = "Spec\n\n" + marker();
  const auto none = std::optional<std::string>();
  run_search_cases({
      {"one match, last page",
       {page({node("a", "ENG-1", carrying)}, false)},
       std::optional<Artifacts>(Artifacts{linear_issue("a", "ENG-1")}),
       {none}},
      {"no matching node",
       {page({node("a", "ENG-1", "Spec without it")}, false)},
       std::optional<Artifacts>(),
       {none}},
      {"empty page", {page({}, false)}, std::optional<Artifacts>(), {none}},
      {"marker twice",
       {page({node("a", "ENG-1", carrying + carrying)}, false)},
       std::unexpected(Error::kUnexpectedIssue),
       {none}},
      {"marker in another case",
       {page({node("a", "ENG-1", "Spec\n\n" + base::to_upper(marker()))}, false)},
       std::optional<Artifacts>(),
       {none}},
      {"node of another team without the marker",
       {page({node("a", "ENG-1", "x", "team-2")}, false)},
       std::unexpected(Error::kUnexpectedIssue),
       {none}},
      {"invalid artifact",
       {page({node("a", "ENG-01", carrying)}, false)},
       std::unexpected(Error::kUnexpectedIssue),
       {none}},
      {"team null",
       {R"({"data":{"team":null}})"},
       std::unexpected(Error::kAuthorityMismatch),
       {none}},
      {"another team",
       {page({}, false, std::nullopt, "team-2")},
       std::unexpected(Error::kAuthorityMismatch),
       {none}},
      {"51 nodes",
       {page(std::vector<nlohmann::json>(51, node("a", "ENG-1", "x")), false)},
       std::unexpected(Error::kInvalidResponse),
       {none}},
      {"50 nodes",
       {page(std::vector<nlohmann::json>(50, node("a", "ENG-1", carrying)), false)},
       std::optional<Artifacts>(Artifacts{linear_issue("a", "ENG-1")}),
       {none}},
      {"errors",
       {R"({"data":null,"errors":[{}]})"},
       std::unexpected(Error::kGraphqlErrors),
       {none}},
  });
}

// Each page's endCursor becomes the next request's after. The same node on two pages counts once,
// but the same id with another identifier is unexpected. Two distinct matches end the walk at
// once, before q's doubled marker is examined and without asking for page four. A null, repeated,
// empty, 1025-byte, blank-led or control-bearing cursor ends the walk with nullopt, even after a
// match.
TEST(LinearReconcile, PageWalk) {
  const std::string carrying = "Spec\n\n" + marker();
  const auto none = std::optional<std::string>();
  auto at = [](std::string cursor) { return std::optional<std::string>(std::move(cursor)); };
  std::vector<std::string> ten_pages;
  std::vector<std::optional<std::string>> ten_afters{none};
  // Only page 1 matches and every page claims more, so the walk stops at its tenth request: after
  // is none, then c1 through c9, and the single match proves nothing.
  for (int i = 1; i <= 10; ++i) {
    ten_pages.push_back(page({node(i == 1 ? "a" : "x" + std::to_string(i),
                                   "ENG-" + std::to_string(i), i == 1 ? carrying : "other")},
                             true, "c" + std::to_string(i)));
    if (i < 10) ten_afters.push_back("c" + std::to_string(i));
  }
  run_search_cases({
      {"same issue on two pages counts once",
       {page({node("a", "ENG-1", carrying)}, true, "c1"),
        page({node("a", "ENG-1", carrying)}, false)},
       std::optional<Artifacts>(Artifacts{linear_issue("a", "ENG-1")}),
       {none, at("c1")}},
      {"same id with another link",
       {page({node("a", "ENG-1", carrying)}, true, "c1"),
        page({node("a", "ENG-2", carrying)}, false)},
       std::unexpected(Error::kUnexpectedIssue),
       {none, at("c1")}},
      {"matches across pages ordered by id",
       {page({node("b", "ENG-2", carrying)}, true, "c1"),
        page({node("a", "ENG-1", carrying)}, true, "c2")},
       std::optional<Artifacts>(Artifacts{linear_issue("a", "ENG-1"), linear_issue("b", "ENG-2")}),
       {none, at("c1")}},
      {"two matches on page three end the search at once",
       {page({node("x1", "ENG-7", "other")}, true, "c1"),
        page({node("x2", "ENG-8", "other")}, true, "c2"),
        page({node("x3", "ENG-9", "other"), node("z", "ENG-3", carrying),
              node("m", "ENG-2", carrying), node("q", "ENG-1", carrying + carrying)},
             true, "c3")},
       std::optional<Artifacts>(Artifacts{linear_issue("m", "ENG-2"), linear_issue("z", "ENG-3")}),
       {none, at("c1"), at("c2")}},
      {"ten pages without an end give no answer", ten_pages, std::optional<Artifacts>(),
       ten_afters},
      {"cursor null",
       {page({node("a", "ENG-1", carrying)}, true)},
       std::optional<Artifacts>(),
       {none}},
      {"cursor repeated",
       {page({node("a", "ENG-1", carrying)}, true, "c1"), page({}, true, "c1")},
       std::optional<Artifacts>(),
       {none, at("c1")}},
      {"cursor of 1025 bytes",
       {page({}, true, std::string(1025, 'c'))},
       std::optional<Artifacts>(),
       {none}},
      {"cursor of 1024 bytes",
       {page({}, true, std::string(1024, 'c')), page({node("a", "ENG-1", carrying)}, false)},
       std::optional<Artifacts>(Artifacts{linear_issue("a", "ENG-1")}),
       {none, at(std::string(1024, 'c'))}},
      {"cursor with white space", {page({}, true, " c1")}, std::optional<Artifacts>(), {none}},
      {"cursor with a control", {page({}, true, "c\x01")}, std::optional<Artifacts>(), {none}},
      {"empty cursor", {page({}, true, "")}, std::optional<Artifacts>(), {none}},
  });
}

// Reconcile probes first. An actor mismatch stops after the authority query, and a GitHub target
// is rejected without any request.
TEST(LinearReconcile, ProbeFailureIsTheResult) {
  auto transport = script();
  transport->then_ok(authority_answer("actor-2"));
  EXPECT_EQ(publisher_over(transport).reconcile(target()).error(), Error::kAuthorityMismatch);
  EXPECT_EQ(transport->requests().size(), 1u);

  auto github_target = target(github());
  auto untouched = script();
  EXPECT_EQ(publisher_over(untouched).reconcile(github_target).error(), Error::kInvalidDestination);
  EXPECT_TRUE(untouched->requests().empty());
}

}  // namespace
}  // namespace tarnwick::spec_publication::linear
