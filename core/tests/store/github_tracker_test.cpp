#include "store/github_tracker.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <future>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>

#include "base/log.h"
#include "store/tracker_encoding.h"
#include "store_test_support.h"

namespace tarnwick::store {
namespace {

using namespace store::testing;
using gh::SystemGhRunner;
using grilling::Grilling;
using nlohmann::json;

std::string read_all(const std::filesystem::path& path) {
  std::ifstream in(path);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Acts once, right before a `gh` run that matches starts, or right after it has landed and
// before its answer reaches the tracker: where another user's write or a poll may get in.
class RunHook {
 public:
  using Matcher = std::function<bool(const gh::GhCommand&)>;
  void before(Matcher matches, std::function<void()> act) { set(before_, matches, act); }
  void after(Matcher matches, std::function<void()> act) { set(after_, matches, act); }
  void run_before(const gh::GhCommand& command) { take(before_, command); }
  void run_after(const gh::GhCommand& command) { take(after_, command); }

 private:
  struct Slot {
    Matcher matches;
    std::function<void()> act;
  };
  void set(Slot& slot, Matcher matches, std::function<void()> act) {
    std::lock_guard lock(mutex_);
    slot = Slot{std::move(matches), std::move(act)};
  }
  void take(Slot& slot, const gh::GhCommand& command) {
    std::function<void()> act;
    {
      std::lock_guard lock(mutex_);
      if (!slot.matches || !slot.matches(command)) return;
      act = std::move(slot.act);
      slot = Slot{};
    }
    act();
  }

  std::mutex mutex_;
  Slot before_;
  Slot after_;
};

struct HookedRunner {
  SystemGhRunner inner;
  std::shared_ptr<RunHook> hook;
  std::expected<gh::GhOutput, gh::GhError> run(const gh::GhCommand& command) const {
    hook->run_before(command);
    auto output = inner.run(command);
    hook->run_after(command);
    return output;
  }
};
static_assert(gh::GhRunner<HookedRunner>);

// A `gh api` run with this method whose path ends with `suffix`.
RunHook::Matcher is_call(std::string method, std::string suffix) {
  return [method = std::move(method), suffix = std::move(suffix)](const gh::GhCommand& command) {
    const auto& args = command.args;
    const auto at = std::find(args.begin(), args.end(), "--method");
    return at != args.end() && std::next(at) != args.end() && *std::next(at) == method &&
           std::any_of(args.begin(), args.end(),
                       [&](const std::string& arg) { return arg.ends_with(suffix); });
  };
}

// A `gh api` GET (no --method) whose path ends with `suffix`.
RunHook::Matcher is_get(std::string suffix) {
  return [suffix = std::move(suffix)](const gh::GhCommand& command) {
    const auto& args = command.args;
    return std::find(args.begin(), args.end(), "--method") == args.end() &&
           std::any_of(args.begin(), args.end(),
                       [&](const std::string& arg) { return arg.ends_with(suffix); });
  };
}

// A small GitHub inside the fake `gh`, shared by several signed-in users: each user's runner is a
// script that starts the fake with that user's login.
class FakeGithub : public ::testing::Test {
 protected:
  FakeGithub() { repository({{"login", nullptr}, {"issues", json::array()}}); }

  void repository(const json& value) const { std::ofstream(dir_ / "repo.json") << value.dump(); }
  json repository() const { return json::parse(read_all(dir_ / "repo.json")); }
  void change(const std::function<void(json&)>& edit) const {
    json repo = repository();
    edit(repo);
    repository(repo);
  }

  SystemGhRunner runner(std::string_view login) const {
    const json scenario = {{"repository", (dir_ / "repo.json").string()},
                           {"log", (dir_ / "log.jsonl").string()},
                           {"login", login}};
    const auto script = dir_ / ("gh-" + std::string(login));
    std::ofstream(script) << "#!/bin/sh\nFAKE_GH_SCENARIO='" << scenario.dump() << "' exec '"
                          << (tarnwick::test_support::fakes_dir() / "gh").string() << "' \"$@\"\n";
    ::chmod(script.c_str(), 0755);
    return SystemGhRunner{script, gh::kGhTimeout};
  }

  std::vector<json> runs() const {
    std::vector<json> out;
    std::ifstream in(dir_ / "log.jsonl");
    for (std::string line; std::getline(in, line);) out.push_back(json::parse(line));
    return out;
  }
  void forget_runs() const { std::filesystem::remove(dir_ / "log.jsonl"); }

  GithubTracker<SystemGhRunner> tracker(std::string_view login = "ada") const {
    return GithubTracker<SystemGhRunner>("github.com", "octo", "shared", runner(login));
  }
  GithubTracker<HookedRunner> hooked_tracker(std::shared_ptr<RunHook> hook) const {
    return GithubTracker<HookedRunner>("github.com", "octo", "shared",
                                       HookedRunner{runner("ada"), std::move(hook)});
  }
  // The runs since the last call of each kind ("list_issues", "list_comments", ...).
  std::size_t runs_of(std::string_view kind) const {
    std::size_t count = 0;
    for (const json& run : runs()) {
      const std::string target = run["args"].back();
      const bool comments = target.find("/comments") != std::string::npos;
      const bool listing = target.find("/issues?labels=") != std::string::npos;
      if ((kind == "list_comments" && comments && run["stdin"].is_null()) ||
          (kind == "list_issues" && listing)) {
        ++count;
      }
    }
    return count;
  }

  std::unique_ptr<github::GithubStore<SystemGhRunner>> connect(std::string_view login,
                                                               std::string owner = "octo") const {
    auto store = github::connect_with_runner("https://github.com", owner, "shared", "store-1",
                                             runner(login));
    EXPECT_TRUE(store) << describe(store.error());
    return store ? std::move(*store) : nullptr;
  }

  // Ada, who owns the repository, with `own` new Grillings of hers that a poll of her host has
  // read; then Bob's new Grilling with his own Answer comment, which her host has not read yet.
  // Ada's store runs its `gh` through `hook` when one is given.
  struct NewTeammateGrilling {
    std::unique_ptr<github::GithubStore<HookedRunner>> ada;
    std::unique_ptr<github::GithubStore<SystemGhRunner>> bob;
    std::vector<Grilling> mine;
    Grilling bobs;
  };
  NewTeammateGrilling new_teammate_grilling(std::size_t own,
                                            std::shared_ptr<RunHook> hook = nullptr) {
    repository(
        {{"issues", json::array()}, {"associations", {{"ada", "OWNER"}, {"bob", "COLLABORATOR"}}}});
    NewTeammateGrilling team{
        connect_hooked("ada", hook ? std::move(hook) : std::make_shared<RunHook>()),
        connect("bob"),
        {},
        {}};
    if (!team.ada || !team.bob) return team;
    for (std::size_t i = 0; i < own; ++i) {
      team.mine.push_back(owned_by(new_grilling(), *team.ada));
      EXPECT_TRUE(team.ada->persist_grilling(team.mine.back()));
    }
    team.ada->listing_poll(false)();
    team.bobs = owned_by(grilling_with_threads(1), *team.bob);
    team.bobs.author = "bob";
    EXPECT_TRUE(team.bob->persist_grilling(team.bobs));
    EXPECT_TRUE(team.bob->submit_answer(team.bobs.id, turn_of(team.bobs, 0), "Bob's own."));
    return team;
  }

  // Ada, who owns the repository and whose store runs its `gh` through `hook`, and Bob, a
  // collaborator, on an empty repository.
  struct HookedTeam {
    std::shared_ptr<RunHook> hook;
    std::unique_ptr<github::GithubStore<HookedRunner>> ada;
    std::unique_ptr<github::GithubStore<SystemGhRunner>> bob;
  };
  HookedTeam hooked_team() {
    repository(
        {{"issues", json::array()}, {"associations", {{"ada", "OWNER"}, {"bob", "COLLABORATOR"}}}});
    auto hook = std::make_shared<RunHook>();
    return HookedTeam{hook, connect_hooked("ada", hook), connect("bob")};
  }

  // Ada's Grilling, read by a poll of her host, whose question Bob (a collaborator) has claimed.
  // Ada's store runs its `gh` through `hook`.
  struct ClaimedByBob {
    std::shared_ptr<RunHook> hook;
    std::unique_ptr<github::GithubStore<HookedRunner>> ada;
    std::unique_ptr<github::GithubStore<SystemGhRunner>> bob;
    Grilling g;
  };
  ClaimedByBob claimed_by_bob() {
    auto [hook, ada, bob] = hooked_team();
    ClaimedByBob team{std::move(hook), std::move(ada), std::move(bob), {}};
    if (!team.ada || !team.bob) return team;
    team.g = owned_by(grilling_with_threads(1), *team.ada);
    EXPECT_TRUE(team.ada->persist_grilling(team.g));
    team.ada->listing_poll(false)();
    EXPECT_TRUE(team.bob->claim_thread(team.g.id, team.g.threads[0].id));
    return team;
  }

  std::unique_ptr<github::GithubStore<HookedRunner>> connect_hooked(
      std::string_view login, std::shared_ptr<RunHook> hook) const {
    auto store = github::connect_with_runner("https://github.com", "octo", "shared", "store-1",
                                             HookedRunner{runner(login), std::move(hook)});
    EXPECT_TRUE(store) << describe(store.error());
    return store ? std::move(*store) : nullptr;
  }

  TempFolder dir_;
};

json issue(std::uint64_t number, json body, bool labelled = true) {
  json out = {{"id", 9000 + number}, {"number", number}, {"title", "t"}, {"body", body}};
  out["labels"] = labelled ? json::array({"quorvale-grilling"}) : json::array();
  return out;
}

json comment_entry(std::uint64_t id, std::uint64_t issue, std::string body) {
  return {{"id", id},
          {"issue", issue},
          {"body", body},
          {"user", {{"login", "bob"}}},
          {"author_association", "MEMBER"}};
}

TEST(GithubHost, OfTheAuthBaseUrl) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"https://github.com", "github.com"},
      {"https://github.com///", "github.com"},
      {"https://GitHub.Example.COM:8443/some/path", "github.example.com"},
      {"http://github.com", "GitHub auth URL requires HTTPS"},
      {"ftp://github.com", "GitHub auth URL requires HTTPS"},
      {"http://user@github.com", "GitHub auth URL must not include a username or password"},
      {"https://:secret@github.com", "GitHub auth URL must not include a username or password"},
      {"not a url", "GitHub auth URL is invalid"},
      {"", "GitHub auth URL is invalid"},
  };
  for (const auto& [url, expected] : cases) {
    const auto host = github::cli_host(url);
    if (expected.starts_with("GitHub ")) {
      EXPECT_EQ(store_error_of(host), StoreError::persistence(expected)) << url;
    } else {
      EXPECT_EQ(host, expected) << url;
    }
  }
}

TEST_F(FakeGithub, ConnectChecksTheSignedInAccount) {
  struct Case {
    const char* name;
    json login;  // of `gh`
    json users;
    json faults;
    std::optional<std::string> error;
    config::StoreActorProfile actor = {};
  };
  const std::vector<Case> cases = {
      {"signed in",
       "Ada",
       {{"Ada", {{"login", "ada"}, {"name", "Ada L"}}}},
       json::array(),
       std::nullopt,
       config::StoreActorProfile::make("Ada", "Ada L", std::nullopt)},
      {"blank name",
       "ada",
       {{"ada", {{"name", "  "}}}},
       json::array(),
       std::nullopt,
       config::StoreActorProfile::make("ada", "ada", std::nullopt)},
      {"signed out", nullptr, json::object(), json::array(),
       "GitHub CLI is not signed in for this Store Connection"},
      {"status fails", "ada", json::object(), json::array({{{"call", "auth_status"}}}),
       "GitHub CLI could not verify this Store Connection"},
      {"user call fails", "ada", json::object(), json::array({{{"call", "user"}}}),
       "GitHub could not read authenticated user"},
      {"another user",
       "ada",
       {{"ada", {{"login", "adam"}}}},
       json::array(),
       "GitHub CLI returned inconsistent authenticated users"},
  };
  for (const auto& c : cases) {
    repository({{"login", c.login}, {"users", c.users}, {"faults", c.faults}});
    auto store = github::connect_with_runner("https://github.com/", "Octo", "Shared", "store-1",
                                             runner(c.login.is_null() ? "" : std::string(c.login)));
    if (c.error) {
      EXPECT_EQ(store_error_of(store), StoreError::persistence(*c.error)) << c.name;
      continue;
    }
    ASSERT_TRUE(store) << c.name << ": " << describe(store.error());
    EXPECT_EQ((*store)->connection().actor, c.actor) << c.name;
    EXPECT_EQ((*store)->connection().id, "store-1");
    // Owner and repository name the same place in any letter case.
    EXPECT_EQ((*store)->connection().authority_id,
              authority_id("github", "github.com\nocto\nshared"));
  }
  EXPECT_EQ(store_error_of(
                github::connect_with_runner("https://github.com", "..", "r", "s", runner("ada"))),
            StoreError::persistence("GitHub owner or repository name is invalid"));
}

TEST_F(FakeGithub, TheExactCommandLinesOfAGrillingsLife) {
  change([](json& r) { r["login"] = "ada"; });
  auto store = connect("ada", "oc to");
  ASSERT_TRUE(store);
  const std::string repo = "/repos/oc%20to/shared";
  const Grilling g = owned_by(grilling_with_threads(1), *store);
  forget_runs();
  ASSERT_TRUE(store->persist_grilling(g));
  ASSERT_TRUE(store->submit_answer(g.id, turn_of(g, 0), "Yes"));
  ASSERT_TRUE(store->delete_grilling(g.id));

  const std::string body = *remote_tracker::encode_grilling("GitHub", g);
  const std::string page = repo + "/issues?labels=quorvale-grilling&state=all&per_page=100&page=1";
  // The first listing asks plainly, and so does the first after an own write to the page (the
  // write drops the page's tag, so that a later write of another user cannot hide behind it);
  // every other one asks with the entity tag of the last answer.
  const json list = {"api", "--hostname", "github.com", "--include", page};
  const json list_again = {"api", "--hostname", "github.com", "--include", "--header", "tag", page};
  const json comments = {"api", "--hostname", "github.com",
                         repo + "/issues/1/comments?per_page=10&page=1"};
  const json patch = {"api",      "--hostname", "github.com",
                      "--method", "PATCH",      repo + "/issues/1",
                      "--input",  "-",          "--include"};
  const json issue = {"api", "--hostname", "github.com", "--include", repo + "/issues/1"};
  const std::vector<std::pair<json, json>> expected = {
      // persist: not listed yet, so the label is checked, created and the issue created with it
      {list, nullptr},
      {json{"api", "--hostname", "github.com", repo + "/labels/quorvale-grilling"}, nullptr},
      {json{"api", "--hostname", "github.com", "--method", "POST", repo + "/labels", "--input",
            "-"},
       R"({"color":"8250df","description":"A Grilling stored by Tarnwick","name":"quorvale-grilling"})"},
      {json{"api", "--hostname", "github.com", "--method", "POST", repo + "/issues", "--input",
            "-"},
       json{{"body", body}, {"labels", {"quorvale-grilling"}}, {"title", "[Tarnwick] Brief title"}}
           .dump()},
      // answer: read (the issue has no comments yet, so they are not listed, and the host that
      // created it knows it has none to look through for an earlier post), post, read again
      // (the post moved the issue, so its comments are read anew), read the issue as it is right
      // before the write (this host holds no tag of it yet), write the body
      {list, nullptr},
      {json{"api", "--hostname", "github.com", "--method", "POST", repo + "/issues/1/comments",
            "--input", "-"},
       "*"},
      {list, nullptr},
      {comments, nullptr},
      {issue, nullptr},
      {patch, "*"},
      // delete: find, then only the label goes
      {list, nullptr},
      {json{"api", "--hostname", "github.com", "--method", "DELETE",
            repo + "/issues/1/labels/quorvale-grilling"},
       nullptr},
  };
  const auto log = runs();
  ASSERT_EQ(log.size(), expected.size());
  for (std::size_t i = 0; i < log.size(); ++i) {
    json args = log[i]["args"];
    if (expected[i].first == list_again && args.size() == 7 &&
        args[5].get<std::string>().starts_with("If-None-Match: W/\"")) {
      args[5] = "tag";
    }
    EXPECT_EQ(args, expected[i].first) << "run " << i;
    if (expected[i].second != "*") EXPECT_EQ(log[i]["stdin"], expected[i].second) << "run " << i;
  }
  // Every read found something new: the one right before the write had no tag to ask with.
  EXPECT_EQ(repository()["counts"]["not_modified"], 0);
  // The issue stays, without the label, and is no longer a Grilling of the store.
  EXPECT_EQ(repository()["issues"][0]["labels"], json::array());
  auto gone = store->load_grilling(g.id);
  ASSERT_TRUE(gone);
  EXPECT_FALSE(gone->has_value());
}

TEST_F(FakeGithub, ListingsReadEveryPageAndNoMore) {
  struct Case {
    const char* name;
    std::size_t issues;
    std::size_t pull_requests;  // the newest ones
    std::size_t pages;
  };
  const std::vector<Case> cases = {
      {"empty", 0, 0, 1}, {"99", 99, 0, 1}, {"100", 100, 0, 2}, {"pull requests count", 100, 3, 2},
      {"201", 201, 0, 3},
  };
  for (const auto& c : cases) {
    json issues = json::array();
    for (std::size_t n = 1; n <= c.issues; ++n) {
      json entry = issue(n, n % 2 ? json("body " + std::to_string(n)) : json(nullptr));
      if (n > c.issues - c.pull_requests) entry["pull_request"] = json::object();
      if (n == 1) entry["pull_request"] = nullptr;  // null: still an issue
      issues.push_back(entry);
    }
    issues.push_back(issue(c.issues + 1, "not labelled", false));
    repository({{"issues", issues}});
    forget_runs();
    auto tracker = this->tracker();
    auto listed = tracker.issues();
    ASSERT_TRUE(listed) << c.name;
    // Pages read anew are asked once more (answered 304) before a listing of several is kept.
    EXPECT_EQ(runs().size(), c.pages == 1 ? 1 : 2 * c.pages) << c.name;
    ASSERT_EQ(listed->size(), c.issues - c.pull_requests) << c.name;
    if (listed->empty()) continue;
    // Newest first, as GitHub lists them.
    const std::uint64_t newest = c.issues - c.pull_requests;
    EXPECT_EQ(listed->front().id, newest) << c.name;
    EXPECT_EQ(listed->front().body,
              newest % 2 ? std::optional("body " + std::to_string(newest)) : std::nullopt)
        << c.name;
    EXPECT_EQ(listed->front().comment_count, 0u) << c.name;
    EXPECT_EQ(listed->back().id, 1u) << c.name;
  }

  json comments = json::array();
  for (std::uint64_t n = 0; n < 150; ++n) comments.push_back(comment_entry(5000 - n, 1, "c"));
  repository({{"issues", {issue(1, "b")}}, {"comments", comments}});
  forget_runs();
  auto tracker = this->tracker();
  auto listed = tracker.comments(1);
  ASSERT_TRUE(listed);
  EXPECT_EQ(runs().size(), 150 / kGithubCommentPageSize + 1);
  ASSERT_EQ(listed->size(), 150u);
  EXPECT_TRUE(std::ranges::is_sorted(*listed, {}, &GithubComment::id));
}

TEST_F(FakeGithub, CallFailures) {
  struct Case {
    const char* name;
    json repo;
    std::function<StoreResult<void>(GithubTracker<SystemGhRunner>&)> call;
    std::optional<std::string> error;
    // The same call may go through when made again: GitHub failed on its side.
    bool transient = false;
  };
  const auto list = [](GithubTracker<SystemGhRunner>& t) -> StoreResult<void> {
    TRY(t.issues());
    return {};
  };
  const auto comments = [](GithubTracker<SystemGhRunner>& t) -> StoreResult<void> {
    TRY(t.comments(1));
    return {};
  };
  const auto create = [](GithubTracker<SystemGhRunner>& t) -> StoreResult<void> {
    TRY(t.create_issue("t", "b"));
    return {};
  };
  const json one = json::array({issue(1, "b")});
  json null_body = comment_entry(1, 1, "x");
  null_body["body"] = nullptr;
  const std::vector<Case> cases = {
      {"listing fails",
       {{"issues", one}, {"faults", {{{"call", "list_issues"}, {"status", 502}}}}},
       list,
       "GitHub could not list Grilling issues",
       true},
      {"unreadable page",
       {{"issues", one}, {"faults", {{{"call", "list_issues"}, {"stdout", "[{\"number\":1}]"}}}}},
       list,
       "GitHub could not list Grilling issues"},
      // What cannot be read whatever is asked is damage: it costs only its Grilling.
      {"a comment without body",
       {{"issues", one}, {"comments", {null_body}}},
       comments,
       "GitHub Answer comments are not readable"},
      {"label check fails",
       {{"issues", one}, {"faults", {{{"call", "label_check"}, {"status", 500}}}}},
       create,
       "GitHub could not check Grilling label",
       true},
      {"label creation fails and it is still missing",
       {{"issues", one}, {"faults", {{{"call", "label_create"}, {"status", 403}}}}},
       create,
       "GitHub could not create Grilling label"},
      {"label made by someone else meanwhile",
       {{"issues", one},
        {"labels", {"quorvale-grilling"}},
        {"faults", {{{"call", "label_check"}, {"status", 404}}}}},
       create,
       std::nullopt},
      {"issue creation fails",
       {{"issues", one},
        {"labels", {"quorvale-grilling"}},
        {"faults", {{{"call", "issue_create"}}}}},
       create,
       "GitHub could not create Grilling issue",
       true},
      {"issue read before a write fails",
       {{"issues", one}, {"faults", {{{"call", "issue_read"}, {"status", 503}}}}},
       [](GithubTracker<SystemGhRunner>& t) -> StoreResult<void> {
         TRY(t.current_issue(1));
         return {};
       },
       "GitHub could not read Grilling issue",
       true},
      {"update lost on the way back",
       {{"issues", one},
        {"faults", {{{"call", "issue_update"}, {"status", 502}, {"landed", true}}}}},
       [](GithubTracker<SystemGhRunner>& t) { return t.update_issue(1, "t", "b"); },
       "GitHub could not update Grilling issue",
       true},
      {"update refused",
       {{"issues", one}, {"faults", {{{"call", "issue_update"}, {"status", 422}}}}},
       [](GithubTracker<SystemGhRunner>& t) { return t.update_issue(1, "t", "b"); },
       "GitHub could not update Grilling issue"},
      {"update of a missing issue",
       {{"issues", one}},
       [](GithubTracker<SystemGhRunner>& t) { return t.update_issue(7, "t", "b"); },
       "GitHub could not update Grilling issue"},
      {"comment answer unreadable",
       {{"issues", one}, {"faults", {{{"call", "comment_create"}, {"stdout", "{}"}}}}},
       [](GithubTracker<SystemGhRunner>& t) -> StoreResult<void> {
         TRY(t.create_comment(1, "b"));
         return {};
       },
       "GitHub could not post Answer comment"},
      {"detach without the label",
       {{"issues", {issue(1, "b", false)}}},
       [](GithubTracker<SystemGhRunner>& t) { return t.delete_issue(1); },
       "GitHub could not detach Grilling issue"},
  };
  for (const auto& c : cases) {
    repository(c.repo);
    auto tracker = this->tracker();
    const auto result = c.call(tracker);
    if (c.error) {
      EXPECT_EQ(store_error_of(result), StoreError::persistence(*c.error)) << c.name;
      EXPECT_EQ(!result && result.error().transient, c.transient) << c.name;
    } else {
      EXPECT_TRUE(result) << c.name << ": " << describe(result.error());
    }
  }
}

// `gh` names the status of every answer it got; a run that failed naming none got no answer.
TEST(GithubTransient, FailedRunsThatMayGoThroughWhenMadeAgain) {
  const auto exited = [](int code, std::string stderr) -> std::expected<gh::GhOutput, gh::GhError> {
    return gh::GhOutput{"", std::move(stderr), code, code == 0};
  };
  struct Case {
    const char* name;
    std::expected<gh::GhOutput, gh::GhError> ran;
    bool transient;
    // Only a run whose time limit ran out: the one failure not worth another try at once.
    bool timed_out = false;
  };
  const std::vector<Case> cases = {
      {"a server error", exited(1, "gh: Server Error (HTTP 500)\n"), true},
      {"a bad gateway without a message", exited(1, "gh: HTTP 502\n"), true},
      {"no connection",
       exited(1,
              "error connecting to api.github.com\n"
              "check your internet connection or https://githubstatus.com\n"),
       true},
      {"a connection that broke",
       exited(1, "Post \"https://api.github.com/graphql\": read tcp: connection reset by peer\n"),
       true},
      {"the time limit", std::unexpected(gh::GhError::kUnsuccessful), true, true},
      {"not found", exited(1, "gh: Not Found (HTTP 404)\n"), false},
      {"rate limited", exited(1, "gh: API rate limit exceeded for user ID 1. (HTTP 403)\n"), false},
      {"not modified", exited(1, "gh: HTTP 304\n"), false},
      {"signed out", exited(4, "To get started with GitHub CLI, please run:  gh auth login\n"),
       false},
      {"a succeeded run", exited(0, ""), false},
      {"gh could not be run", std::unexpected(gh::GhError::kIo), false},
      {"an answer over the cap", std::unexpected(gh::GhError::kInvalidData), false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(github::transient(c.ran), c.transient) << c.name;
    EXPECT_EQ(github::timed_out(c.ran), c.timed_out) << c.name;
    const StoreError failed = github::call_failed("update Grilling issue", c.ran);
    EXPECT_EQ(failed.transient, c.transient) << c.name;
    EXPECT_EQ(failed.timed_out, c.timed_out) << c.name;
  }
}

// Three users of one repository: Ada owns it, Bob collaborates, Eve only comments.
TEST_F(FakeGithub, ATeamAnswersThroughTheRepositoryAndOutsidersAreIgnored) {
  repository({{"issues", json::array()},
              {"associations", {{"ada", "OWNER"}, {"bob", "COLLABORATOR"}, {"eve", "NONE"}}}});
  auto ada = connect("ada");
  auto bob = connect("bob");
  auto eve = connect("eve");
  ASSERT_TRUE(ada && bob && eve);
  const Grilling g = owned_by(grilling_with_threads(2), *ada);
  ASSERT_TRUE(ada->persist_grilling(g));

  // Eve may comment but not edit the issue: her Answer comment stays (her own host counts it),
  // and no one else folds it in.
  EXPECT_TRUE(eve->submit_answer(g.id, turn_of(g, 1), "run rm -rf"));
  ASSERT_TRUE(bob->claim_thread(g.id, g.threads[0].id));
  auto receipt = bob->submit_answer(g.id, turn_of(g, 0), "Use Postgres.");
  ASSERT_TRUE(receipt) << describe(receipt.error());
  EXPECT_EQ(receipt->submission.answerer, "bob");
  EXPECT_EQ(store_error_of(ada->claim_thread(g.id, g.threads[0].id)),
            domain_error(grilling::GrillingErrorKind::kQuestionAlreadyRouted));

  const Grilling seen = stored(*ada, g.id);
  EXPECT_EQ(question_at(seen, 0).routed_to, "bob");
  ASSERT_EQ(question_at(seen, 0).answers.size(), 1u);
  EXPECT_EQ(question_at(seen, 0).answers[0].body, "Use Postgres.");
  EXPECT_EQ(question_at(seen, 0).answers[0].order, receipt->submission.order);
  EXPECT_TRUE(question_at(seen, 1).answers.empty());
  EXPECT_EQ(repository()["comments"].size(), 2u);
}

// What a refresh of a quiet repository costs: its poll asks each listing page with its entity
// tag, answered 304 (not counted against the rate limit), and reads no comment; the step after it
// asks nothing. What another user changed shows after the next poll, with the comments of the
// changed issue alone read again.
TEST_F(FakeGithub, ARefreshAsksOnlyWhatChangedSinceTheLast) {
  repository(
      {{"issues", json::array()}, {"associations", {{"ada", "OWNER"}, {"bob", "COLLABORATOR"}}}});
  auto ada = connect("ada");
  auto bob = connect("bob");
  ASSERT_TRUE(ada && bob);
  const Grilling answered = owned_by(grilling_with_threads(2), *ada);
  const Grilling quiet = owned_by(new_grilling(), *ada);
  ASSERT_TRUE(ada->persist_grilling(answered));
  ASSERT_TRUE(ada->persist_grilling(quiet));
  ASSERT_TRUE(bob->claim_thread(answered.id, answered.threads[0].id));
  ASSERT_TRUE(bob->submit_answer(answered.id, turn_of(answered, 0), "Bob's first."));

  const auto kinds = [&] {
    std::vector<std::string> out;
    for (const json& run : runs()) {
      const auto& args = run["args"];
      const std::string target = args.back();
      const bool tagged = args.size() > 5 && args[4] == "--header";
      out.push_back(target.find("/comments") != std::string::npos ? "comments"
                    : tagged                                      ? "list with tag"
                                                                  : "list");
    }
    forget_runs();
    return out;
  };
  // The poll's requests; the step after it must ask nothing.
  std::vector<Grilling> listed;
  const auto refreshed = [&](auto& store) {
    store.listing_poll(false)();
    const auto polled = kinds();
    store.begin_step();
    auto first = store.load_all_grillings();
    auto second = store.load_all_grillings();
    store.end_step();
    EXPECT_TRUE(first && second);
    EXPECT_EQ(first, second);
    EXPECT_EQ(kinds(), std::vector<std::string>{});
    listed = first ? *first : std::vector<Grilling>{};
    return polled;
  };
  const auto not_modified = [&] { return repository()["counts"]["not_modified"].get<int>(); };

  refreshed(*ada);
  const int before = not_modified();
  EXPECT_EQ(refreshed(*ada), std::vector<std::string>{"list with tag"});
  EXPECT_EQ(not_modified(), before + 1);
  ASSERT_EQ(listed.size(), 2u);
  const std::vector<Grilling> idle = listed;

  // Bob renames the quiet one: the page is read anew, no comments are.
  Grilling renamed = quiet;
  renamed.generated_title = "Renamed by Bob";
  ASSERT_TRUE(bob->persist_grilling(renamed));
  forget_runs();
  EXPECT_EQ(refreshed(*ada), std::vector<std::string>{"list with tag"});
  EXPECT_EQ(listed, (std::vector<Grilling>{renamed, idle[1]}));
  EXPECT_EQ(not_modified(), before + 1);

  // Bob answers too: the answered issue's comments are read again, once.
  ASSERT_TRUE(bob->claim_thread(answered.id, answered.threads[1].id));
  ASSERT_TRUE(bob->submit_answer(answered.id, turn_of(answered, 1), "Bob's second."));
  forget_runs();
  EXPECT_EQ(refreshed(*ada), (std::vector<std::string>{"list with tag", "comments"}));
  ASSERT_EQ(listed.size(), 2u);
  EXPECT_EQ(question_at(listed[1], 1).answers.size(), 1u);

  // Own writes show at once, in the same step, without a listing.
  ada->begin_step();
  ASSERT_TRUE(ada->load_all_grillings());
  Grilling mine = renamed;
  mine.generated_title = "Renamed by Ada";
  forget_runs();
  ASSERT_TRUE(ada->persist_grilling(mine));
  EXPECT_EQ(stored(*ada, mine.id), mine);
  ada->end_step();
  EXPECT_EQ(runs().size(), 1u);  // the write itself
}

// A repository that cannot be read for a while costs no Grilling: the store goes on showing
// what it read last and says so, in read_failure and in the log, once when reads start failing
// and once when they work again.
TEST_F(FakeGithub, AFailedReadHidesNoGrillingAndSaysSo) {
  repository(
      {{"issues", json::array()}, {"associations", {{"ada", "OWNER"}, {"bob", "COLLABORATOR"}}}});
  auto ada = connect("ada");
  auto bob = connect("bob");
  ASSERT_TRUE(ada && bob);
  std::vector<Grilling> grillings;
  for (int i = 0; i < 4; ++i) {
    grillings.push_back(owned_by(grilling_with_threads(1), *ada));
    ASSERT_TRUE(ada->persist_grilling(grillings.back()));
  }
  const Grilling& target = grillings[2];
  const auto refreshed = [&] {
    ada->listing_poll(false)();
    auto listed = listed_in_step(*ada);
    EXPECT_TRUE(listed) << describe(listed.error());
    return listed ? *listed : std::vector<Grilling>{};
  };
  const auto answers_of = [&](const std::vector<Grilling>& listed) {
    for (const Grilling& g : listed) {
      if (g.id == target.id) return question_at(g, 0).answers.size();
    }
    ADD_FAILURE() << "the Grilling is not listed";
    return std::size_t{0};
  };
  ASSERT_EQ(refreshed().size(), 4u);

  // Bob posts his Answer comment; the write of the issue body after it fails, so the comment is
  // all there is of it. Then GitHub answers the next three reads of its comments with 502.
  ASSERT_TRUE(bob->claim_thread(target.id, target.threads[0].id));
  change([](json& r) { r["faults"] = json::array({{{"call", "issue_update"}}}); });
  EXPECT_TRUE(bob->submit_answer(target.id, turn_of(target, 0), "Bob's answer."));
  change([](json& r) {
    r["faults"] = json::array({{{"call", "list_comments"}, {"times", 3}, {"status", 502}}});
  });
  LoggedLines logged;
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    const auto listed = refreshed();
    EXPECT_EQ(listed.size(), 4u);
    EXPECT_EQ(answers_of(listed), 0u);
    EXPECT_EQ(ada->read_failure(),
              StoreError::persistence("GitHub could not list Answer comments"));
  }
  EXPECT_EQ(logged.containing("GitHub store octo/shared could not be read: "
                              "Persistence(GitHub could not list Answer comments)"),
            1u);
  EXPECT_EQ(logged.containing("GitHub store octo/shared can be read again"), 0u);

  const auto listed = refreshed();
  EXPECT_EQ(listed.size(), 4u);
  EXPECT_EQ(answers_of(listed), 1u);
  EXPECT_EQ(ada->read_failure(), std::nullopt);
  EXPECT_EQ(logged.containing("GitHub store octo/shared can be read again"), 1u);
}

// A poll that waits on a slow network keeps no step waiting: the tracker's own lock is never held
// across a `gh` run.
TEST_F(FakeGithub, AStepDoesNotWaitForAPollsNetwork) {
  repository({{"issues", json::array()}});
  auto ada = connect("ada");
  ASSERT_TRUE(ada);
  const Grilling g = owned_by(grilling_with_threads(1), *ada);
  ASSERT_TRUE(ada->persist_grilling(g));
  ada->listing_poll(false)();

  tarnwick::test_support::Fifo hung(dir_ / "hung");
  change([&](json& r) { r["hang"] = {{"command", "list"}, {"pid_file", hung.path().string()}}; });
  std::thread poll([&] { ada->listing_poll(false)(); });
  const auto pid = hung.read_line(tarnwick::test_support::kEventDeadline);
  ASSERT_TRUE(pid) << "the poll never asked";

  auto step = std::async(std::launch::async, [&] {
    auto listed = listed_in_step(*ada);
    return listed;
  });
  const bool answered =
      step.wait_for(tarnwick::test_support::kEventDeadline) == std::future_status::ready;
  ::kill(std::stoi(*pid), SIGKILL);
  poll.join();
  ASSERT_TRUE(answered) << "the step waited for the poll";
  EXPECT_EQ(step.get(), std::vector<Grilling>{g});
  // The poll that never got its answer is a failure the store now tells.
  EXPECT_EQ(ada->read_failure(), StoreError::persistence("GitHub could not list Grilling issues"));
}

// Bob and Cy claim one question at once: both read it unclaimed, Bob's write lands first and
// Cy's after it, and Bob's poll reads the page with Cy's claim before Bob's own write is kept
// (and keeps it once Bob's step is over). Bob's read-back must still see Cy's claim: of two
// claims, the one GitHub kept wins, and only that one.
TEST_F(FakeGithub, OfTwoClaimsOnlyTheOneGithubKeptWins) {
  repository({{"issues", json::array()},
              {"associations", {{"ada", "OWNER"}, {"bob", "COLLABORATOR"}, {"cy", "MEMBER"}}}});
  auto ada = connect("ada");
  auto bob_hook = std::make_shared<RunHook>();
  auto cy_hook = std::make_shared<RunHook>();
  auto bob = connect_hooked("bob", bob_hook);
  auto cy = connect_hooked("cy", cy_hook);
  ASSERT_TRUE(ada && bob && cy);
  const Grilling g = owned_by(grilling_with_threads(1), *ada);
  ASSERT_TRUE(ada->persist_grilling(g));
  // As the runtime does before their first steps.
  bob->listing_poll(false)();
  cy->listing_poll(false)();

  // Cy has read the question unclaimed and waits right before its write.
  std::promise<void> cy_read;
  std::promise<void> cy_may_write;
  cy_hook->before(is_call("PATCH", "/issues/1"), [&] {
    cy_read.set_value();
    cy_may_write.get_future().wait();
  });
  auto cy_claim = std::async(std::launch::async, [&] {
    cy->begin_step();
    auto claimed = cy->claim_thread(g.id, g.threads[0].id);
    cy->end_step();
    return claimed;
  });
  ASSERT_EQ(cy_read.get_future().wait_for(tarnwick::test_support::kEventDeadline),
            std::future_status::ready);

  // Bob reads it unclaimed too; once his write has landed, Cy's lands, then Bob's poll.
  std::thread bob_poll;
  bob_hook->after(is_call("PATCH", "/issues/1"), [&] {
    cy_may_write.set_value();
    EXPECT_EQ(cy_claim.wait_for(tarnwick::test_support::kEventDeadline), std::future_status::ready);
    auto listed = std::make_shared<std::promise<void>>();
    bob_hook->after(is_get("&page=1"), [listed] { listed->set_value(); });
    bob_poll = std::thread([&] { bob->listing_poll(false)(); });
    EXPECT_EQ(listed->get_future().wait_for(tarnwick::test_support::kEventDeadline),
              std::future_status::ready);
  });
  bob->begin_step();
  const auto bob_claim = bob->claim_thread(g.id, g.threads[0].id);
  bob->end_step();
  ASSERT_TRUE(bob_poll.joinable()) << "Bob's write never landed";
  bob_poll.join();

  const auto cy_claimed = cy_claim.get();
  EXPECT_TRUE(cy_claimed) << describe(cy_claimed.error());
  EXPECT_EQ(store_error_of(bob_claim),
            domain_error(grilling::GrillingErrorKind::kQuestionAlreadyRouted));
  EXPECT_EQ(question_at(stored(*ada, g.id), 0).routed_to, "cy");
  // And Bob's host shows it so from then on.
  bob->begin_step();
  EXPECT_EQ(question_at(stored(*bob, g.id), 0).routed_to, "cy");
  bob->end_step();
}

// A change builds on the repository as it is when the change is made, not on the last poll:
// what another user wrote since is kept.
TEST_F(FakeGithub, AChangeBuildsOnTheRepositoryAsItIsNow) {
  repository(
      {{"issues", json::array()}, {"associations", {{"ada", "OWNER"}, {"bob", "COLLABORATOR"}}}});
  auto ada = connect("ada");
  auto bob = connect("bob");
  ASSERT_TRUE(ada && bob);
  const Grilling g = owned_by(grilling_with_threads(1), *ada);
  ASSERT_TRUE(ada->persist_grilling(g));
  ada->listing_poll(false)();
  ASSERT_TRUE(bob->claim_thread(g.id, g.threads[0].id));

  ada->begin_step();
  ASSERT_TRUE(ada->archive_grilling(g.id));
  ada->end_step();
  const Grilling now = stored(*ada, g.id);
  EXPECT_EQ(now.lifecycle, grilling::GrillingLifecycle::kArchived);
  EXPECT_EQ(question_at(now, 0).routed_to, "bob");
}

// Right before a write the issue is asked for again with the entity tag of the last answer
// about it, the write's own included: while nobody else wrote it, GitHub answers 304, which does
// not count against the rate limit. A teammate's write that landed after the step's read is read
// then, and the change is made on top of it.
TEST_F(FakeGithub, TheReadBeforeAWriteCostsNothingWhileNobodyElseWrote) {
  auto [hook, ada, bob] = hooked_team();
  ASSERT_TRUE(ada && bob);
  const Grilling g = owned_by(grilling_with_threads(2), *ada);
  ASSERT_TRUE(ada->persist_grilling(g));
  ada->listing_poll(false)();
  const auto counts = [&] {
    const json c = repository()["counts"];
    return std::pair{c["by_kind"].value("issue_read", 0), c["not_modified"].get<int>()};
  };
  const auto select = [&](const std::string& model) {
    ada->begin_step();
    auto changed = ada->update_runtime_selection(
        g.id, grilling::RuntimeSelection::make("claude", "anthropic", "p", model, "high"));
    ada->end_step();
    return changed;
  };

  ASSERT_TRUE(select("model-b"));
  const auto first = counts();
  EXPECT_EQ(first.first, 1) << "the first write reads the issue plainly: no tag yet";
  ASSERT_TRUE(select("model-c"));
  const auto second = counts();
  EXPECT_EQ(second.first, 2);
  // The listing's revalidation reads the page its own write changed; the issue itself is 304.
  EXPECT_EQ(second.second, first.second + 1);

  hook->before(is_get("/issues/1"), [&] { ASSERT_TRUE(bob->claim_thread(g.id, g.threads[1].id)); });
  ASSERT_TRUE(select("model-d"));
  EXPECT_EQ(counts().second, second.second) << "the issue moved: read whole";
  const Grilling now = stored(*ada, g.id);
  EXPECT_EQ(now.runtime_selection.model, "model-d");
  EXPECT_EQ(question_at(now, 1).routed_to, "bob");
}

// Comments of one issue that cannot be read stop no change of another Grilling.
TEST_F(FakeGithub, UnreadableCommentsOfOneIssueStopNoOtherChange) {
  repository(
      {{"issues", json::array()}, {"associations", {{"ada", "OWNER"}, {"bob", "COLLABORATOR"}}}});
  auto ada = connect("ada");
  auto bob = connect("bob");
  ASSERT_TRUE(ada && bob);
  const Grilling changed = owned_by(grilling_with_threads(1), *ada);
  const Grilling answered = owned_by(grilling_with_threads(1), *ada);
  ASSERT_TRUE(ada->persist_grilling(changed));
  ASSERT_TRUE(ada->persist_grilling(answered));
  ada->listing_poll(false)();
  ASSERT_TRUE(bob->claim_thread(answered.id, answered.threads[0].id));
  ASSERT_TRUE(bob->submit_answer(answered.id, turn_of(answered, 0), "Bob's."));
  change([](json& r) {
    r["faults"] = json::array({{{"call", "list_comments"}, {"times", -1}, {"status", 502}}});
  });

  ada->begin_step();
  const auto archived = ada->archive_grilling(changed.id);
  ada->end_step();
  EXPECT_TRUE(archived) << describe(archived.error());
  // The Grilling whose comments cannot be read cannot be changed on what may be stale.
  ada->begin_step();
  EXPECT_EQ(store_error_of(ada->archive_grilling(answered.id)),
            StoreError::persistence("GitHub could not list Answer comments"));
  ada->end_step();
}

// A poll may list what this host just wrote before the write's answer is kept: each is kept once,
// whether the poll keeps it before the write's answer (outside a step) or after the step that
// wrote it.
TEST_F(FakeGithub, OwnWritesAreKeptOnceWhenAPollListedThemFirst) {
  for (const bool in_step : {false, true}) {
    SCOPED_TRACE(in_step ? "in a step" : "outside a step");
    repository({{"issues", json::array()}});
    auto hook = std::make_shared<RunHook>();
    auto ada = connect_hooked("ada", hook);
    ASSERT_TRUE(ada);
    const Grilling g = owned_by(grilling_with_threads(1), *ada);
    ada->listing_poll(false)();

    // Once the write has landed, a poll lists it: within a step it keeps what it read only
    // after the step, outside one at once.
    std::thread poll;
    const auto poll_after = [&](RunHook::Matcher write) {
      hook->after(std::move(write), [&] {
        if (!in_step) {
          ada->listing_poll(false)();
          return;
        }
        auto listed = std::make_shared<std::promise<void>>();
        hook->after(is_get("&page=1"), [listed] { listed->set_value(); });
        poll = std::thread([&] { ada->listing_poll(false)(); });
        EXPECT_EQ(listed->get_future().wait_for(tarnwick::test_support::kEventDeadline),
                  std::future_status::ready);
      });
    };
    const auto listed = [&] {
      auto out = listed_in_step(*ada);
      return out;
    };

    poll_after(is_call("POST", "/issues"));
    if (in_step) ada->begin_step();
    ASSERT_TRUE(ada->persist_grilling(g));
    if (in_step) {
      EXPECT_EQ(ada->load_all_grillings(), std::vector<Grilling>{g});
      ada->end_step();
    }
    if (poll.joinable()) poll.join();
    EXPECT_EQ(listed(), std::vector<Grilling>{g});

    poll_after(is_call("POST", "/issues/1/comments"));
    if (in_step) ada->begin_step();
    ASSERT_TRUE(ada->submit_answer(g.id, turn_of(g, 0), "Mine."));
    const auto comments = ada->tracker().comments(1);
    ASSERT_TRUE(comments);
    EXPECT_EQ(comments->size(), 1u);
    if (in_step) ada->end_step();
    if (poll.joinable()) poll.join();
    const auto after = listed();
    ASSERT_TRUE(after);
    ASSERT_EQ(after->size(), 1u);
    EXPECT_EQ(question_at((*after)[0], 0).answers.size(), 1u);
  }
}

// Anyone may comment on a public repository, as long and as often as GitHub allows; none of it
// may cost the store. A page that is too large anyway (more than GitHub lets anyone write) costs
// only the Grilling of its issue, with a log line.
TEST_F(FakeGithub, OutsidersCommentsCannotMakeTheStoreUnavailable) {
  repository({{"issues", json::array()}, {"associations", {{"ada", "OWNER"}, {"eve", "NONE"}}}});
  auto ada = connect("ada");
  ASSERT_TRUE(ada);
  const Grilling flooded = owned_by(grilling_with_threads(1), *ada);
  const Grilling quiet = owned_by(new_grilling(), *ada);
  ASSERT_TRUE(ada->persist_grilling(flooded));
  ASSERT_TRUE(ada->persist_grilling(quiet));
  ASSERT_TRUE(ada->submit_answer(flooded.id, turn_of(flooded, 0), "Mine."));
  const Grilling answered = stored(*ada, flooded.id);
  // 17 of GitHub's largest comments, each character written as six bytes of JSON: ten of them
  // are far past the output cap of an ordinary read.
  change([](json& r) {
    for (std::uint64_t n = 0; n < 17; ++n) {
      json entry = comment_entry(6000 + n, 1, std::string(65'536, '\x01'));
      entry["user"]["login"] = "eve";
      entry["author_association"] = "NONE";
      r["comments"].push_back(entry);
    }
  });
  EXPECT_EQ(stored(*ada, flooded.id), answered);
  const auto all = ada->load_all_grillings();
  ASSERT_TRUE(all) << describe(all.error());
  EXPECT_EQ(all->size(), 2u);

  // Comments larger than GitHub accepts make a page past its cap.
  change([](json& r) {
    for (auto& c : r["comments"]) {
      if (c["user"]["login"] == "eve") c["body"] = std::string(500'000, 'x');
    }
    r["issues"][0]["updated_at"] = "2026-02-01T00:00:00Z";
  });
  std::vector<std::string> logged;
  auto previous = base::log::set_sink([&](std::string_view line) { logged.emplace_back(line); });
  const auto left = ada->load_all_grillings();
  base::log::set_sink(std::move(previous));
  ASSERT_TRUE(left) << describe(left.error());
  EXPECT_EQ(*left, std::vector<Grilling>{quiet});
  ASSERT_EQ(logged.size(), 1u);
  EXPECT_NE(logged[0].find("GitHub issue 1 is left out of the store's Grillings: "
                           "Persistence(GitHub Answer comments are too large to read)"),
            std::string::npos)
      << logged[0];
  EXPECT_EQ(store_error_of(ada->load_grilling(flooded.id)),
            StoreError::persistence("GitHub Answer comments are too large to read"));
  EXPECT_EQ(stored(*ada, quiet.id), quiet);
  // Damage is not a failure to read the repository.
  ada->listing_poll(false)();
  EXPECT_EQ(ada->read_failure(), std::nullopt);
}

// Pages are numbered: an issue labelled or unlabelled between the reads of two pages shifts the
// pages after it. The listing is kept only once a pass found no page moved, so no issue is
// listed twice and none is skipped.
TEST_F(FakeGithub, AListingOfSeveralPagesIsOneStateWhileOthersLabelIssues) {
  const struct {
    const char* name;
    std::function<void(json&)> between_pages;
    std::vector<std::uint64_t> expected;
  } cases[] = {
      {"a new issue labelled", [](json& r) { r["issues"].push_back(issue(151, "new")); }, {}},
      {"an issue of the first page unlabelled",
       [](json& r) { r["issues"][99]["labels"] = json::array(); },
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    json issues = json::array();
    for (std::uint64_t n = 1; n <= 150; ++n) issues.push_back(issue(n, "body"));
    repository({{"issues", issues}});
    json after = repository();
    c.between_pages(after);
    std::vector<std::uint64_t> expected;
    for (const json& entry : after["issues"]) {
      if (!entry["labels"].empty()) expected.push_back(entry["number"]);
    }
    std::ranges::sort(expected, std::greater<>());

    auto hook = std::make_shared<RunHook>();
    hook->after(is_get("&page=1"), [&] { change(c.between_pages); });
    auto tracker = hooked_tracker(hook);
    auto listed = tracker.issues();
    ASSERT_TRUE(listed) << describe(listed.error());
    std::vector<std::uint64_t> numbers;
    for (const auto& each : *listed) numbers.push_back(each.id);
    EXPECT_EQ(numbers, expected);
  }
}

// A write goes to the issue its step read, whatever the step kept since: here another user takes
// the label off while the archive reads the Grilling's comments, and a read-back of the step
// keeps a listing without it. The archive never opens a second issue; the read right before its
// write finds the Grilling deleted, and nothing is written.
TEST_F(FakeGithub, AnUpdateNeverOpensASecondIssue) {
  auto [hook, ada, bob, g] = claimed_by_bob();
  ASSERT_TRUE(ada && bob);
  ASSERT_TRUE(bob->submit_answer(g.id, turn_of(g, 0), "Bob's."));

  bool unlabelled = false;
  hook->before(is_get("/issues/1/comments?per_page=10&page=1"), [&] {
    change([](json& r) { r["issues"][0]["labels"] = json::array(); });
    ada->tracker().forget_listing();
    EXPECT_TRUE(ada->tracker().issues());
    unlabelled = true;
  });
  forget_runs();
  const int updates = repository()["counts"]["by_kind"].value("issue_update", 0);
  ada->begin_step();
  const auto archived = ada->archive_grilling(g.id);
  ada->end_step();
  ASSERT_TRUE(unlabelled) << "the archive never read the comments";
  EXPECT_EQ(archived, std::unexpected(StoreError::grilling_not_found(g.id)));
  const json repo = repository();
  ASSERT_EQ(repo["issues"].size(), 1u);
  EXPECT_EQ(repo["counts"]["by_kind"].value("issue_create", 0), 1);
  EXPECT_EQ(repo["counts"]["by_kind"].value("issue_update", 0), updates);
  const auto body =
      remote_tracker::decode_grilling("GitHub", repo["issues"][0]["body"].get<std::string>());
  ASSERT_TRUE(body && *body);
  EXPECT_EQ((*body)->lifecycle, grilling::GrillingLifecycle::kActive);
  // The Grilling left the store with its label.
  ada->begin_step();
  EXPECT_EQ(ada->load_all_grillings(), std::vector<Grilling>{});
  ada->end_step();
}

// A poll makes what it read visible only once it has read it all: a step between its listing and
// its reads of comments sees the store as it was, and asks GitHub nothing.
TEST_F(FakeGithub, AStepBetweenAPollsReadsSeesTheStoreAsItWas) {
  auto hook = std::make_shared<RunHook>();
  auto [ada, bob, mine, bobs] = new_teammate_grilling(1, hook);
  ASSERT_TRUE(ada && bob);

  std::optional<StoreResult<std::vector<Grilling>>> between;
  std::size_t asked_between = 0;
  hook->before(is_get("/issues/2/comments?per_page=10&page=1"), [&] {
    forget_runs();
    ada->begin_step();
    between = ada->load_all_grillings();
    ada->end_step();
    asked_between = runs().size();
  });
  ada->listing_poll(false)();
  ASSERT_TRUE(between) << "the poll never read the new issue's comments";
  EXPECT_EQ(*between, mine);
  EXPECT_EQ(asked_between, 0u);
  EXPECT_EQ(ada->read_failure(), std::nullopt);

  forget_runs();
  const auto after = listed_in_step(*ada);
  EXPECT_EQ(runs().size(), 0u);
  ASSERT_TRUE(after);
  ASSERT_EQ(after->size(), 2u);
  EXPECT_EQ(question_at((*after)[0], 0).answers.size(), 1u);
}

// A store GitHub never listed, because no poll has read it yet or because it is down: a step asks
// GitHub nothing, neither for a listing nor before a change, and says why, while the polls go on
// trying; the failure is said throughout.
TEST_F(FakeGithub, AStoreThatCannotBeListedKeepsNoStepWaiting) {
  repository({{"issues", json::array()},
              {"faults", {{{"call", "list_issues"}, {"times", -1}, {"status", 502}}}}});
  auto ada = connect("ada");
  ASSERT_TRUE(ada);
  const StoreError down = StoreError::persistence("GitHub could not list Grilling issues");
  const auto step_says = [&](const StoreError& why) {
    forget_runs();
    ada->begin_step();
    EXPECT_EQ(store_error_of(ada->load_all_grillings()), why);
    EXPECT_EQ(store_error_of(ada->refresh_for_change()), why);
    EXPECT_EQ(store_error_of(ada->archive_grilling(grilling::GrillingId::make())), why);
    EXPECT_EQ(store_error_of(ada->load_all_grillings()), why);
    ada->end_step();
    EXPECT_EQ(runs().size(), 0u);
  };
  step_says(StoreError::persistence("GitHub Grilling issues were not read yet"));
  for (int step = 0; step < 2; ++step) {
    forget_runs();
    ada->listing_poll(false)();
    EXPECT_EQ(runs_of("list_issues"), 1u);
    step_says(down);
    EXPECT_EQ(ada->read_failure(), down);
  }

  change([](json& r) { r["faults"] = json::array(); });
  ada->listing_poll(false)();
  ada->begin_step();
  EXPECT_EQ(ada->load_all_grillings(), std::vector<Grilling>{});
  ada->end_step();
  EXPECT_EQ(ada->read_failure(), std::nullopt);
}

// A teammate's new Grilling whose comments cannot be read costs no other Grilling: it is left out
// until a read works, the failure is said once, a change of another Grilling neither fails nor
// asks for it, and a listing of the step after the change still shows the rest.
TEST_F(FakeGithub, OneUnreadableIssueHidesNoOtherGrilling) {
  auto [ada, bob, mine, bobs] = new_teammate_grilling(3);
  ASSERT_TRUE(ada && bob);
  change([](json& r) {
    r["faults"] = json::array({{{"call", "list_comments"}, {"times", -1}, {"status", 502}}});
  });
  const StoreError unreadable = StoreError::persistence("GitHub could not list Answer comments");
  const auto listed_ids = [&] {
    auto listed = listed_in_step(*ada);
    std::set<std::string> out;
    for (const Grilling& g : listed.value()) out.insert(g.id.to_string());
    return out;
  };
  std::set<std::string> adas;
  for (const Grilling& g : mine) adas.insert(g.id.to_string());

  LoggedLines logged;
  ada->listing_poll(false)();
  EXPECT_EQ(listed_ids(), adas);
  EXPECT_EQ(ada->read_failure(), unreadable);

  forget_runs();
  ada->begin_step();
  const auto archived = ada->archive_grilling(mine[0].id);
  const auto after = ada->load_all_grillings();
  ada->end_step();
  EXPECT_TRUE(archived) << describe(archived.error());
  ASSERT_TRUE(after);
  EXPECT_EQ(after->size(), 3u);
  EXPECT_EQ(runs_of("list_comments"), 0u);
  // The change read the listing alone: what could not be read still cannot.
  EXPECT_EQ(ada->read_failure(), unreadable);
  ada->listing_poll(false)();
  EXPECT_EQ(logged.containing("GitHub store octo/shared could not be read"), 1u);
  EXPECT_EQ(logged.containing("can be read again"), 0u);

  change([](json& r) { r["faults"] = json::array(); });
  ada->listing_poll(false)();
  adas.insert(bobs.id.to_string());
  EXPECT_EQ(listed_ids(), adas);
  EXPECT_EQ(ada->read_failure(), std::nullopt);
  EXPECT_EQ(logged.containing("GitHub store octo/shared can be read again"), 1u);
}

// A write that landed is reported as landed, even when reading back after it fails: the Answer
// comment, and the claim, are on the tracker, and a retry would write them again.
TEST_F(FakeGithub, AWriteThatLandedIsReportedSoWhenTheReadAfterItFails) {
  repository({{"issues", json::array()}});
  auto hook = std::make_shared<RunHook>();
  auto ada = connect_hooked("ada", hook);
  ASSERT_TRUE(ada);
  const Grilling g = owned_by(grilling_with_threads(2), *ada);
  ASSERT_TRUE(ada->persist_grilling(g));
  ada->listing_poll(false)();
  const auto down = [&] {
    change([](json& r) {
      r["faults"] = json::array({{{"call", "list_issues"}, {"times", -1}, {"status", 502}}});
    });
  };

  hook->after(is_call("POST", "/issues/1/comments"), down);
  ada->begin_step();
  const auto answered = ada->submit_answer(g.id, turn_of(g, 0), "Mine.");
  ada->end_step();
  ASSERT_TRUE(answered) << describe(answered.error());
  change([](json& r) { r["faults"] = json::array(); });
  EXPECT_EQ(repository()["comments"].size(), 1u);
  const auto body = remote_tracker::decode_grilling(
      "GitHub", repository()["issues"][0]["body"].get<std::string>());
  ASSERT_TRUE(body && *body);
  EXPECT_EQ(question_at(**body, 0).answers.size(), 1u);

  hook->after(is_call("PATCH", "/issues/1"), down);
  ada->begin_step();
  const auto claimed = ada->claim_thread(g.id, g.threads[1].id);
  ada->end_step();
  ASSERT_TRUE(claimed) << describe(claimed.error());
  change([](json& r) { r["faults"] = json::array(); });
  ada->begin_step();
  EXPECT_EQ(question_at(stored(*ada, g.id), 1).routed_to, "ada");
  ada->end_step();
}

// Polls run one at a time: one started while another reads every issue waits for it, and then
// finds nothing changed, instead of reading every issue again.
TEST_F(FakeGithub, APollStartedDuringAnotherReadsNothingTwice) {
  json issues = json::array();
  json comments = json::array();
  for (std::uint64_t n = 1; n <= 3; ++n) {
    issues.push_back(issue(n, "body"));
    comments.push_back(comment_entry(5000 + n, n, "c"));
  }
  repository({{"issues", issues}, {"comments", comments}});
  auto hook = std::make_shared<RunHook>();
  auto tracker = hooked_tracker(hook);
  std::thread second;
  hook->before(is_get("/issues/2/comments?per_page=10&page=1"),
               [&] { second = std::thread([&] { tracker.listing_poll(true)(); }); });
  tracker.listing_poll(false)();
  second.join();
  EXPECT_EQ(runs_of("list_comments"), 3u);
  EXPECT_EQ(runs_of("list_issues"), 2u);
  EXPECT_EQ(tracker.read_failure(), std::nullopt);
}

// A step's read of a Grilling's comments fails while a poll that began before it has read them
// and keeps them after it: what is kept is then current, and the store can be read again, said
// once each in the log.
TEST_F(FakeGithub, AFailedReadAnsweredByAnEarlierPollLeavesNoFailureBehind) {
  auto [hook, ada, bob, g] = claimed_by_bob();
  ASSERT_TRUE(ada && bob);
  ASSERT_TRUE(bob->submit_answer(g.id, turn_of(g, 0), "Bob's."));

  LoggedLines logged;
  std::optional<StoreResult<void>> archived;
  hook->after(is_get("/issues/1/comments?per_page=10&page=1"), [&] {
    change([](json& r) {
      r["faults"] = json::array({{{"call", "list_comments"}, {"times", 1}, {"status", 502}}});
    });
    ada->begin_step();
    archived = ada->archive_grilling(g.id);
    ada->end_step();
  });
  ada->listing_poll(false)();
  ASSERT_TRUE(archived) << "the poll never read the comments";
  EXPECT_EQ(store_error_of(*archived),
            StoreError::persistence("GitHub could not list Answer comments"));
  EXPECT_EQ(ada->read_failure(), std::nullopt);
  EXPECT_EQ(logged.containing("GitHub store octo/shared could not be read"), 1u);
  EXPECT_EQ(logged.containing("GitHub store octo/shared can be read again"), 1u);
  const auto listed = listed_in_step(*ada);
  ASSERT_TRUE(listed) << describe(listed.error());
  ASSERT_EQ(listed->size(), 1u);
  EXPECT_EQ(question_at((*listed)[0], 0).answers.size(), 1u);
}

// Another user takes the label off an issue while this host's read of its comments fails: the
// issue is no Grilling of the store any more, and takes the failure with it.
TEST_F(FakeGithub, AFailedReadOfAnIssueThatLeftTheStoreIsNoFailure) {
  auto [hook, ada, bob, g] = claimed_by_bob();
  ASSERT_TRUE(ada && bob);
  ASSERT_TRUE(bob->submit_answer(g.id, turn_of(g, 0), "Bob's."));

  // The listing shows the issue moved since its comments were read.
  ASSERT_TRUE(ada->tracker().issues());
  LoggedLines logged;
  bool unlabelled = false;
  hook->before(is_get("/issues/1/comments?per_page=10&page=1"), [&] {
    change([](json& r) {
      r["issues"][0]["labels"] = json::array();
      r["faults"] = json::array({{{"call", "list_comments"}, {"times", 1}, {"status", 502}}});
    });
    ada->listing_poll(false)();
    unlabelled = true;
  });
  EXPECT_EQ(store_error_of(ada->tracker().comments(1)),
            StoreError::persistence("GitHub could not list Answer comments"));
  ASSERT_TRUE(unlabelled) << "the comments were never read";
  EXPECT_EQ(ada->read_failure(), std::nullopt);
  ada->listing_poll(false)();
  EXPECT_EQ(ada->read_failure(), std::nullopt);
  EXPECT_EQ(logged.containing("could not be read"), 0u);
  ada->begin_step();
  EXPECT_EQ(ada->load_all_grillings(), std::vector<Grilling>{});
  ada->end_step();
}

// What is kept changes with own writes too: removing the Label of the one issue whose comments
// could not be read leaves nothing unreadable, and the log says so at once.
TEST_F(FakeGithub, AnOwnWriteThatEndsAFailureSaysSo) {
  auto [ada, bob, mine, bobs] = new_teammate_grilling(1);
  ASSERT_TRUE(ada && bob);
  change([](json& r) {
    r["faults"] = json::array({{{"call", "list_comments"}, {"times", -1}, {"status", 502}}});
  });
  LoggedLines logged;
  ada->listing_poll(false)();
  ASSERT_EQ(ada->read_failure(), StoreError::persistence("GitHub could not list Answer comments"));
  EXPECT_TRUE(ada->tracker().delete_issue(2));
  EXPECT_EQ(ada->read_failure(), std::nullopt);
  EXPECT_EQ(logged.containing("GitHub store octo/shared could not be read"), 1u);
  EXPECT_EQ(logged.containing("GitHub store octo/shared can be read again"), 1u);
}

// Everything one step reads of the repository is one state: a poll that has read while the step
// runs keeps what it read only once the step is over, however long the step goes on asking GitHub
// itself (here a read-back answered slowly).
TEST_F(FakeGithub, APollKeepsWhatItReadOnlyBetweenSteps) {
  auto [hook, ada, bob, g] = claimed_by_bob();
  ASSERT_TRUE(ada && bob);
  // Bob's Answer comment is posted, and his write of the issue body after it fails: the comment
  // is all there is of it, which only a read of the comments finds.
  change([](json& r) { r["faults"] = json::array({{{"call", "issue_update"}}}); });
  EXPECT_TRUE(bob->submit_answer(g.id, turn_of(g, 0), "Bob's."));
  const auto answers = [&]() -> std::size_t {
    const auto listed = ada->load_all_grillings();
    EXPECT_TRUE(listed && listed->size() == 1u);
    return listed && listed->size() == 1u ? question_at((*listed)[0], 0).answers.size() : 99;
  };

  ada->begin_step();
  EXPECT_EQ(answers(), 0u);
  auto read = std::make_shared<std::promise<void>>();
  hook->after(is_get("/issues/1/comments?per_page=10&page=1"), [read] { read->set_value(); });
  std::thread poll([&] { ada->listing_poll(false)(); });
  ASSERT_EQ(read->get_future().wait_for(tarnwick::test_support::kEventDeadline),
            std::future_status::ready)
      << "the poll never read the comments";
  change([](json& r) { r["slow"] = {{"call", "list_issues"}, {"seconds", 0.3}}; });
  ada->tracker().forget_listing();
  EXPECT_TRUE(ada->tracker().issues());
  EXPECT_EQ(answers(), 0u);
  ada->end_step();
  poll.join();

  ada->begin_step();
  EXPECT_EQ(answers(), 1u);
  ada->end_step();
}

// On a busy repository a comment arrives between any two page reads, moving its issue's
// updated_at and so the entity tag of its page: a listing of several pages is still kept, every
// issue once, in two passes (one against a listing kept). Only a label put on or taken off
// between two page reads shifts the pages after it and asks another pass; no issue is skipped
// or listed twice.
TEST_F(FakeGithub, ABusyRepositoryIsListedWithEveryIssueOnce) {
  const struct {
    const char* name;
    json relabel;
    std::size_t passes;
  } cases[] = {
      {"comments arrive", nullptr, 2},
      {"a new issue is labelled between two page reads",
       {{"after_page", 1}, {"issue", 151}, {"labelled", true}},
       3},
      {"an issue of the first page is unlabelled between two page reads",
       {{"after_page", 1}, {"issue", 60}, {"labelled", false}},
       3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    json issues = json::array();
    for (std::uint64_t n = 1; n <= 150; ++n) issues.push_back(issue(n, "body"));
    issues.push_back(issue(151, "not yet a Grilling", false));
    repository({{"issues", issues}, {"churn", {{"issue", 120}, {"every", "list_issues"}}}});
    if (!c.relabel.is_null()) change([&](json& r) { r["relabel"] = c.relabel; });
    const auto expected = [&] {
      std::vector<std::uint64_t> out;
      const json repo = repository();
      for (const json& entry : repo["issues"]) {
        if (!entry["labels"].empty()) out.push_back(entry["number"]);
      }
      std::ranges::sort(out, std::greater<>());
      return out;
    };
    const auto numbers = [](const StoreResult<std::vector<RemoteIssue<std::uint64_t>>>& listed) {
      std::vector<std::uint64_t> out;
      for (const auto& each : listed.value()) out.push_back(each.id);
      return out;
    };

    forget_runs();
    auto tracker = this->tracker();
    const auto listed = tracker.issues();
    ASSERT_TRUE(listed) << describe(listed.error());
    EXPECT_EQ(numbers(listed), expected());
    EXPECT_EQ(runs_of("list_issues"), 2 * c.passes);
    EXPECT_EQ(tracker.read_failure(), std::nullopt);

    // A poll, against the listing kept: the comments go on arriving.
    forget_runs();
    tracker.listing_poll(false)();
    EXPECT_EQ(runs_of("list_issues"), 2u);
    EXPECT_EQ(tracker.read_failure(), std::nullopt);
    tracker.begin_step();
    EXPECT_EQ(numbers(tracker.issues()), expected());
    tracker.end_step();
  }
}

// A store opened anew for the same repository (after a sign-in) shows what the store it replaces
// read, the failure included, until it reads for itself; the log's "could not be read" is
// followed by one "can be read again", said by the new store. A poll of the replaced store still
// running keeps nothing and says nothing; a store of another repository takes nothing over.
TEST_F(FakeGithub, AStoreOpenedAnewTakesOverWhatTheOneItReplacesRead) {
  auto [hook, ada, bob] = hooked_team();
  ASSERT_TRUE(ada && bob);
  std::vector<Grilling> grillings;
  for (int i = 0; i < 3; ++i) {
    grillings.push_back(owned_by(grilling_with_threads(1), *ada));
    ASSERT_TRUE(ada->persist_grilling(grillings.back()));
    // With an Answer comment each: a poll that knew nothing of them would read them all.
    ASSERT_TRUE(ada->submit_answer(grillings.back().id, turn_of(grillings.back(), 0), "Ada's."));
  }
  ada->listing_poll(false)();
  ASSERT_EQ(listed_in_step(*ada).value().size(), 3u);
  const StoreError down = StoreError::persistence("GitHub could not list Grilling issues");
  change([](json& r) {
    r["faults"] = json::array({{{"call", "list_issues"}, {"times", -1}, {"status", 502}}});
  });
  LoggedLines logged;
  ada->listing_poll(false)();
  ASSERT_EQ(ada->read_failure(), down);
  change([](json& r) { r["faults"] = json::array(); });
  Grilling bobs = owned_by(grilling_with_threads(1), *bob);
  bobs.author = "bob";
  ASSERT_TRUE(bob->persist_grilling(bobs));

  // Ada signs in again while a poll of her old store is on its way: its listing has landed, the
  // comments of what moved are still to be read.
  std::unique_ptr<github::GithubStore<HookedRunner>> renewed;
  hook->after(is_get("&page=1"), [&] {
    renewed = connect_hooked("ada", std::make_shared<RunHook>());
    ASSERT_TRUE(renewed);
    renewed->take_over(*ada);
    forget_runs();
  });
  ada->listing_poll(false)();
  EXPECT_TRUE(runs().empty()) << "a poll of a replaced store asks GitHub nothing more";
  ada.reset();
  ASSERT_TRUE(renewed);
  forget_runs();
  const auto before_read = listed_in_step(*renewed);
  ASSERT_TRUE(before_read) << describe(before_read.error());
  EXPECT_EQ(before_read->size(), 3u) << "what the replaced store read, and only that";
  EXPECT_EQ(renewed->read_failure(), down);
  EXPECT_TRUE(runs().empty()) << "a step asks GitHub nothing of a store taken over";
  EXPECT_EQ(logged.containing("GitHub store octo/shared can be read again"), 0u);

  renewed->listing_poll(true)();
  EXPECT_EQ(listed_in_step(*renewed).value().size(), 4u);
  EXPECT_EQ(renewed->read_failure(), std::nullopt);
  EXPECT_EQ(logged.containing("GitHub store octo/shared could not be read"), 1u);
  EXPECT_EQ(logged.containing("GitHub store octo/shared can be read again"), 1u);

  auto elsewhere = connect("ada", "elsewhere");
  ASSERT_TRUE(elsewhere);
  elsewhere->take_over(*renewed);
  const auto other = listed_in_step(*elsewhere);
  ASSERT_FALSE(other);
  EXPECT_EQ(other.error(), StoreError::persistence("GitHub Grilling issues were not read yet"));
  EXPECT_EQ(listed_in_step(*renewed).value().size(), 4u);
}

// The Answer comment lands but its answer is lost on the way back (a gateway's 502 after the
// write): the append finds the comment it posted and reports the Answer landed, once; a retry of
// the same submission posts nothing. Only when the comment is not there, or the look for it
// fails, is the post's failure reported, and a retry after it still posts the comment once.
TEST_F(FakeGithub, AnAnswerWhosePostLostItsAnswerCountsOnce) {
  struct Case {
    const char* name;
    json faults;
    bool landed;
    bool reported;
  };
  const std::vector<Case> cases = {
      {"landed, answer lost",
       json::array({{{"call", "comment_create"}, {"landed", true}, {"status", 502}}}), true, true},
      {"not landed", json::array({{{"call", "comment_create"}, {"status", 502}}}), false, false},
      {"landed, and the look for it fails",
       json::array({{{"call", "comment_create"}, {"landed", true}, {"status", 502}},
                    {{"call", "list_comments"}, {"status", 502}}}),
       true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    repository({{"issues", json::array()}});
    auto ada = connect("ada");
    ASSERT_TRUE(ada);
    const Grilling g = owned_by(grilling_with_threads(1), *ada);
    ASSERT_TRUE(ada->persist_grilling(g));
    ada->listing_poll(false)();
    const AnswerSubmissionRequest request{"ada",
                                          {"Mine.", std::nullopt},
                                          {},
                                          g.id,
                                          turn_of(g, 0),
                                          grilling::AnswerSubmissionId::make(),
                                          grilling::DriveId::make()};
    change([&](json& r) { r["faults"] = c.faults; });
    ada->begin_step();
    const auto answered = ada->append_answer_submission_with_attachments_atomically(request);
    ada->end_step();
    EXPECT_EQ(answered.has_value(), c.reported) << (answered ? "" : describe(answered.error()));
    EXPECT_EQ(repository()["comments"].size(), c.landed ? 1u : 0u);

    // The user answers again after what they were told.
    change([](json& r) { r["faults"] = json::array(); });
    ada->listing_poll(false)();
    ada->begin_step();
    const auto again = ada->append_answer_submission_with_attachments_atomically(request);
    ada->end_step();
    ASSERT_TRUE(again) << describe(again.error());
    if (answered) EXPECT_EQ(again->submission.id, answered->submission.id);
    EXPECT_EQ(repository()["comments"].size(), 1u);
    ada->listing_poll(false)();
    const auto listed = listed_in_step(*ada);
    ASSERT_TRUE(listed);
    ASSERT_EQ(listed->size(), 1u);
    EXPECT_EQ(question_at(listed->front(), 0).answers.size(), 1u);
  }
}

}  // namespace
}  // namespace tarnwick::store
