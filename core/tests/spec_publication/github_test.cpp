/*
 * Tests GitHub publication through gh. It first checks the pure builders and parsers for the
 * create-issue command, its output, the reconciliation fence and the marker scan across pages. It
 * then runs end-to-end flows against a fake gh, whose repository and per-run log are JSON files in
 * a temporary folder. The FakeGitHub fixture points the fake at those files through an environment
 * variable. Tests count POST runs to show that one issue is created at most once, across claim,
 * failure, reconciliation and a killed process.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "fixtures.h"
#include "spec_publication/github/publication.h"
#include "support/child_test_support.h"

namespace tarnwick::spec_publication::github {
namespace {

using namespace test_support;
namespace is = records::spec_publication_intent_state;
using gh::SystemGhRunner;

TEST(CreateIssueCommand, ExactArgumentsAndStandardInput) {
  auto command = create_issue_command("github.com", "octo/spec", "Tïtle \"q\"", "Body\n\tx");
  ASSERT_TRUE(command.has_value());
  // The payload goes on standard input through --input -, so title and body never appear in the
  // arguments.
  EXPECT_EQ(command->args, (std::vector<std::string>{"api", "--hostname", "github.com", "--method",
                                                     "POST", "/repos/octo/spec/issues", "--input",
                                                     "-"}));
  // Keys are written sorted, non-ASCII text stays raw, and quotes, newlines and tabs are escaped.
  EXPECT_EQ(command->stdin, R"({"body":"Body\n\tx","title":"Tïtle \"q\""})");
  EXPECT_EQ(command->env_remove, gh::sanitized_environment_names());
  EXPECT_FALSE(command->current_dir.has_value());
  // {"body":"...","title":"t"} is 23 bytes around the body.
  EXPECT_TRUE(create_issue_command("h", "o/n", "t", std::string(kTextLimit - 23, 'b')));
  EXPECT_EQ(create_issue_command("h", "o/n", "t", std::string(kTextLimit - 22, 'b')).error(),
            GhError::kInvalidData);
}

// The test shows extra keys such as state are allowed. A zero number, a float number, http,
// userinfo, a missing URL or a duplicate key are all refused.
TEST(CreatedIssueOutput, ReadingTable) {
  const struct {
    std::string text;
    bool valid;
  } cases[] = {
      {R"({"number":7,"html_url":"https://github.com/o/n/issues/7","state":"open"})", true},
      {R"({"number":0,"html_url":"https://github.com/o/n/issues/0"})", false},
      {R"({"number":7,"html_url":"http://github.com/o/n/issues/7"})", false},
      {R"({"number":7,"html_url":"https://u:p@github.com/o/n/issues/7"})", false},
      {R"({"number":7.0,"html_url":"https://github.com/o/n/issues/7"})", false},
      {R"({"number":7})", false},
      {R"({"number":7,"number":7,"html_url":"https://github.com/o/n/issues/7"})", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(published_issue_from_create_output(c.text).has_value(), c.valid) << c.text;
  }
  EXPECT_EQ(*published_issue_from_create_output(cases[0].text),
            (PublishedIssue{"https://github.com/o/n/issues/7", 7}));
}

nlohmann::json entry(std::uint64_t id, std::uint64_t number, std::optional<std::string> body,
                     bool pull_request = false) {
  // A missing body is written as JSON null. The pull_request key marks an entry that the marker
  // scan must skip.
  nlohmann::json e = {{"id", id},
                      {"number", number},
                      {"html_url", "https://github.com/o/n/issues/" + std::to_string(number)},
                      {"body", body ? nlohmann::json(*body) : nlohmann::json(nullptr)}};
  if (pull_request) e["pull_request"] = {{"url", "x"}};
  return e;
}

std::string page_of(std::uint64_t first, std::uint64_t count) {
  nlohmann::json page = nlohmann::json::array();
  // Each entry's id is its number plus 1000, matching the fence ids used below.
  for (std::uint64_t n = first; n < first + count; ++n) page.push_back(entry(n + 1000, n, "b"));
  return page.dump();
}

TEST(MarkerScan, Table) {
  const std::string m = "<!-- m -->";
  // The first field is the newest issue's id and the second its number, as MarkerFence shows.
  const ReconciliationFence fence{1003, 3};
  using Pages = std::vector<std::string>;
  const struct {
    std::string name;
    OptionalFence fence;
    Pages pages;
    MarkerMatches expected;
  } cases[] = {
      {"empty repository", std::nullopt, {}, std::vector<PublishedIssue>{}},
      {"empty fence with pages", std::nullopt, {"[]"}, std::nullopt},
      {"fence without pages", fence, {}, std::nullopt},
      {"matches, pull request and null body skipped, later entry ignored",
       fence,
       {nlohmann::json::array({entry(1001, 1, "x " + m), entry(1002, 2, m, true),
                               entry(1003, 3, std::nullopt), entry(1004, 4, m)})
            .dump()},
       std::vector<PublishedIssue>{{"https://github.com/o/n/issues/1", 1}}},
      {"fence missing", fence, {nlohmann::json::array({entry(1001, 1, m)}).dump()}, std::nullopt},
      {"numbers not rising", fence,
       {nlohmann::json::array({entry(1002, 2, "b"), entry(1001, 1, "b"), entry(1003, 3, "b")}).dump()},
       std::nullopt},
      {"fence on a page before the last", ReconciliationFence{1100, 100},
       {page_of(1, 100), "[]"}, std::nullopt},
      {"short page before the last", fence, {page_of(1, 2), page_of(3, 1)}, std::nullopt},
      {"two issues, oldest first", fence,
       {nlohmann::json::array({entry(1001, 1, m), entry(1002, 2, "b"), entry(1003, 3, m)}).dump()},
       std::vector<PublishedIssue>{{"https://github.com/o/n/issues/1", 1},
                                   {"https://github.com/o/n/issues/3", 3}}},
  };
  // An empty vector means nothing was found, and nullopt means no answer. With no fence and no
  // pages the repository is known to be empty. The other nullopt rows cover a missing fence,
  // numbers that do not rise, a page after the one holding the fence, and a short page that is not
  // the last.
  for (const auto& c : cases) {
    EXPECT_EQ(reconciliation_scan_from_pages(c.fence, c.pages, m), c.expected) << c.name;
  }
}

TEST(MarkerFence, Table) {
  // The fence page holds at most one entry. An empty page means no fence, two entries or an id of
  // 0 are refused.
  EXPECT_EQ(*reconciliation_fence_from_page("[]"), OptionalFence());
  EXPECT_EQ(*reconciliation_fence_from_page(nlohmann::json::array({entry(9, 3, "b")}).dump()),
            OptionalFence(ReconciliationFence{9, 3}));
  EXPECT_EQ(reconciliation_fence_from_page(page_of(1, 2)).error(), GhError::kInvalidData);
  EXPECT_EQ(reconciliation_fence_from_page(nlohmann::json::array({entry(0, 3, "b")}).dump()).error(),
            GhError::kInvalidData);
}

// A GitHub repository inside the fake `gh`, and the log of every run.
class FakeGitHub : public ::testing::Test {
 protected:
  // Starts every test with an empty repository signed in as octocat. FAKE_GH_RECORD is cleared so
  // a value left in the environment cannot change how the fake behaves.
  FakeGitHub() {
    repository({{"login", "octocat"}, {"issues", nlohmann::json::array()}});
    const nlohmann::json scenario = {{"repository", (dir_ / "repo.json").string()},
                                     {"log", (dir_ / "log.jsonl").string()}};
    ::setenv("FAKE_GH_SCENARIO", scenario.dump().c_str(), 1);
    ::unsetenv("FAKE_GH_RECORD");
  }
  ~FakeGitHub() override { ::unsetenv("FAKE_GH_SCENARIO"); }

  // Tests rewrite this file partway through to change the issues or the scenario for the next
  // runs.
  void repository(const nlohmann::json& value) {
    std::ofstream(dir_ / "repo.json") << value.dump();
  }
  nlohmann::json repository() const { return nlohmann::json::parse(read_file(dir_ / "repo.json")); }
  std::vector<nlohmann::json> runs() const {
    std::vector<nlohmann::json> out;
    std::ifstream in(dir_ / "log.jsonl");
    for (std::string line; std::getline(in, line);) out.push_back(nlohmann::json::parse(line));
    return out;
  }
  std::size_t creates() const {
    std::size_t count = 0;
    // Index 4 is POST only in the create command's argument layout, so each match is one create
    // attempt.
    for (const auto& run : runs()) count += run["args"].size() > 4 && run["args"][4] == "POST";
    return count;
  }
  SystemGhRunner runner() const {
    return SystemGhRunner{tarnwick::test_support::fakes_dir() / "gh", gh::kGhTimeout};
  }
  records::GitHubIssueCreator creator() const {
    return [runner = runner()](const config::GitHubRepositoryIdentity& repo,
                               const std::string& title, const std::string& body) {
      return create_exact_issue(runner, repo, title, body);
    };
  }
  std::expected<MarkerMatches, GhError> search(const std::string& marker) const {
    return reconcile_publication_marker(runner(), "github.com", "octo/spec", marker);
  }

  // dir_ holds the fake's repository and log, and config_ is the store's configuration folder.
  TempFolder dir_;
  TempFolder config_;
};

// Claim, dispatch and settle. The fake repository starts empty, so the created issue is number 1.
TEST_F(FakeGitHub, ClaimPublishSettleExactlyOnce) {
  auto store = open_store(config_);
  const auto draft = ready_draft(store, 1);
  auto claim = claimed(store.claim_pending_intent(draft, test_support::github(), records::spec_publication_trigger::Manual{}));
  const auto intent = claim.intent();
  auto completed = std::move(claim).into_dispatch().dispatch_github(runner(), creator());
  auto settled = store.settle_claimed(std::move(completed));
  ASSERT_TRUE(settled.has_value());
  EXPECT_EQ(settled->state, records::SpecPublicationIntentState(is::Published{github_issue(1)}));

  const auto log = runs();
  ASSERT_EQ(log.size(), 2u);
  // The first run checks who is signed in, and only then does the POST go out.
  EXPECT_EQ(log[0]["args"], nlohmann::json({"auth", "status", "--hostname", "github.com", "--json", "hosts"}));
  EXPECT_EQ(log[1]["args"], nlohmann::json({"api", "--hostname", "github.com", "--method", "POST",
                                            "/repos/octo/spec/issues", "--input", "-"}));
  // The body sent is the intent's body with its marker added by issue_body, which is what a later
  // search looks for.
  EXPECT_EQ(log[1]["stdin"],
            nlohmann::json({{"body", records::issue_body(intent.body, intent.marker)},
                            {"title", intent.title}})
                .dump());
  // The same claim again answers existing and sends nothing.
  EXPECT_TRUE(std::holds_alternative<persistence::spec_publication_claim::Existing>(
      *store.claim_pending_intent(draft, test_support::github(), records::spec_publication_trigger::Manual{})));
  EXPECT_EQ(creates(), 1u);
}

TEST_F(FakeGitHub, SignedInAsAnotherAccountSendsNothing) {
  auto store = open_store(config_);
  const auto draft = ready_draft(store, 1);
  auto dispatch =
      claimed(store.claim_pending_intent(draft, test_support::github("Octocat"), records::spec_publication_trigger::Manual{}))
          .into_dispatch();
  auto completed = std::move(dispatch).dispatch_github(runner(), creator());
  EXPECT_FALSE(completed.artifact.has_value());
  EXPECT_EQ(creates(), 0u);
}

TEST_F(FakeGitHub, CreatedRemotelyButFailedLocallyIsUnknownThenReconciled) {
  // With fail_after_create, the fake creates the issue and then reports failure, so the store
  // cannot tell whether the issue exists.
  repository({{"login", "octocat"}, {"issues", nlohmann::json::array()}, {"create", "fail_after_create"}});
  auto store = open_store(config_);
  const auto draft = ready_draft(store, 1);
  auto dispatch =
      claimed(store.claim_pending_intent(draft, test_support::github(), records::spec_publication_trigger::Manual{}))
          .into_dispatch();
  const auto id = dispatch.intent_id;
  auto settled = store.settle_claimed(std::move(dispatch).dispatch_github(runner(), creator()));
  ASSERT_TRUE(settled.has_value());
  EXPECT_EQ(settled->state, records::SpecPublicationIntentState(is::Unknown{false}));
  // Unknown is never sent again by a claim.
  EXPECT_TRUE(std::holds_alternative<persistence::spec_publication_claim::Existing>(
      *store.claim_pending_intent(draft, test_support::github(), records::spec_publication_trigger::Manual{})));
  EXPECT_EQ(creates(), 1u);

  // Reconciliation finds the marker in issue 1 and records it as reconciled, with no second POST.
  GhSpecSearcher<SystemGhRunner> searcher(runner());
  auto reconciled = store.reconcile_claimed((*store.reconciliation_target(id)).reconcile_github(searcher));
  ASSERT_TRUE(reconciled.has_value());
  EXPECT_EQ(reconciled->state, records::SpecPublicationIntentState(is::Reconciled{github_issue(1)}));
  EXPECT_EQ(creates(), 1u);
}

TEST_F(FakeGitHub, MarkerSearchPagingAndLimits) {
  const std::string m = "<!-- tarnwick-spec:x -->";
  auto issues = nlohmann::json::array();
  // 150 issues take two pages, which with the fence query makes three runs. The marker sits only
  // on issue 120.
  for (std::uint64_t n = 1; n <= 150; ++n) issues.push_back(entry(n + 1000, n, n == 120 ? m : "b"));
  repository({{"login", "octocat"}, {"issues", issues}});
  auto found = search(m);
  ASSERT_TRUE(found.has_value());
  EXPECT_EQ(*found, MarkerMatches(std::vector<PublishedIssue>{{"https://github.com/o/n/issues/120", 120}}));
  EXPECT_EQ(runs().size(), 3u);  // fence and two pages

  // An issue created after the fence is not looked at; a deleted fence proves nothing.
  repository({{"login", "octocat"}, {"issues", issues}, {"on_fence", {{"append", {entry(2000, 151, m)}}}}});
  EXPECT_EQ(**search(m), std::vector<PublishedIssue>({{"https://github.com/o/n/issues/120", 120}}));
  // The fence entry disappears before the scan, so the search cannot confirm its end point and
  // gives no answer.
  repository({{"login", "octocat"}, {"issues", issues}, {"on_fence", {{"delete_newest", true}}}});
  EXPECT_EQ(*search(m), MarkerMatches());

  // More than 1,000 entries older than the fence: ten full pages, then no answer.
  for (std::uint64_t n = 151; n <= 1001; ++n) issues.push_back(entry(n + 1000, n, "b"));
  repository({{"login", "octocat"}, {"issues", issues}});
  const auto before = runs().size();
  // 1,001 issues older than the fence need the fence run plus ten full pages. The scan then stops
  // with no answer instead of reading further.
  EXPECT_EQ(*search(m), MarkerMatches());
  EXPECT_EQ(runs().size() - before, 11u);

  // The marker is checked before any run.
  EXPECT_EQ(search(std::string(257, 'm')).error(), GhError::kInvalidData);
  EXPECT_EQ(search(" \n").error(), GhError::kInvalidData);
  EXPECT_EQ(runs().size() - before, 11u);
  repository({{"login", "octocat"}, {"issues", nlohmann::json::array()}});
  EXPECT_EQ(*search(std::string(256, 'm')), MarkerMatches(std::vector<PublishedIssue>{}));
}

TEST_F(FakeGitHub, KillBetweenIntentAndDispatchThenOpenAndReconcile) {
  // Another process claims, then dies before it sends anything.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  // Each failure gets its own exit code. Exit 4 is reached only if SIGKILL fails, and the parent's
  // check rejects it.
  if (child == 0) {
    auto store = persistence::SpecPublicationStore::open(config_.path());
    if (!store) ::_exit(2);
    const auto draft = ready_draft(*store, 1);
    auto claim = store->claim_pending_intent(draft, test_support::github(), records::spec_publication_trigger::Manual{});
    if (!claim) ::_exit(3);
    ::kill(::getpid(), SIGKILL);
    ::_exit(4);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);

  auto store = open_store(config_);
  ASSERT_EQ(store.document().intents.size(), 1u);
  const auto original = store.document().intents[0];
  // An intent that was claimed but never settled reloads as unknown, not checked absent, because
  // the dead process might have sent it.
  EXPECT_EQ(original.state, records::SpecPublicationIntentState(is::Unknown{false}));

  GhSpecSearcher<SystemGhRunner> searcher(runner());
  // The fake repository is still empty, so reconciliation proves absence and sets checkedAbsent.
  auto checked = store.reconcile_claimed((*store.reconciliation_target(original.id)).reconcile_github(searcher));
  ASSERT_TRUE(checked.has_value());
  EXPECT_EQ(checked->state, records::SpecPublicationIntentState(is::Unknown{true}));

  auto claim = claimed(store.claim_pending_intent(original.draft_id, test_support::github(),
                                                  records::spec_publication_trigger::Manual{}));
  // A checked-absent intent can be claimed again. It keeps its marker, so any issue it creates can
  // still be found by a later search.
  EXPECT_EQ(claim.intent().marker, original.marker);
  auto settled = store.settle_claimed(std::move(claim).into_dispatch().dispatch_github(runner(), creator()));
  ASSERT_TRUE(settled.has_value());
  EXPECT_EQ(settled->state, records::SpecPublicationIntentState(is::Published{github_issue(1)}));
  EXPECT_EQ(creates(), 1u);
  // The only issue in the repository carries the original marker, and there was exactly one
  // create.
  EXPECT_NE(repository()["issues"][0]["body"].get<std::string>().find(original.marker), std::string::npos);
}

}  // namespace
}  // namespace tarnwick::spec_publication::github
