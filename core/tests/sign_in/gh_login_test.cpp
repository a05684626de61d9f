#include "sign_in/gh_login.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "support/child_test_support.h"

namespace tarnwick::sign_in {
namespace {

using namespace std::chrono_literals;
using test_support::TempDir;

TEST(GhLoginPromptWatcher, AnswersOnceWhenAPromptShowsEvenAcrossReads) {
  struct Case {
    const char* name;
    std::vector<std::string> pieces;
    int answered_at;  // -1: never
  };
  const std::vector<Case> cases = {
      {"enter prompt", {"Press Enter to open github.com in your browser..."}, 0},
      {"split across reads", {"! code copied\r\nPress En", "ter to open"}, 1},
      {"capital letters", {"! First copy your ONE-TIME CODE: 4A2B-9C1D"}, 0},
      {"device address", {"open https://GitHub.com/login/device now"}, 0},
      {"only once", {"press enter", "press enter again"}, 0},
      {"another question", {"? Where do you use GitHub?", "> GitHub.com\r\n"}, -1},
      {"prompt pushed out of the tail", {"press ent", std::string(kGhLoginTailCap, 'x'), "er"}, -1},
  };
  for (const auto& c : cases) {
    GhLoginPromptWatcher watcher;
    int answered_at = -1;
    for (std::size_t i = 0; i < c.pieces.size(); ++i) {
      if (watcher.feed(c.pieces[i])) {
        EXPECT_EQ(answered_at, -1) << c.name << ": answered twice";
        answered_at = static_cast<int>(i);
      }
    }
    EXPECT_EQ(answered_at, c.answered_at) << c.name;
  }
}

class GhLogin : public ::testing::Test {
 protected:
  GhLogin() { env_.set("GH_TOKEN", "must-not-reach-gh"); }

  void scenario(nlohmann::json login) {
    login["record"] = record_path().string();
    login["pid_file"] = pid_path().string();
    env_.set("FAKE_GH_SCENARIO", nlohmann::json{{"auth_login", login}}.dump());
  }
  std::filesystem::path record_path() const { return dir_.path() / "login.json"; }
  std::filesystem::path pid_path() const { return dir_.path() / "login.pid"; }
  std::vector<pid_t> pids() const {
    std::vector<pid_t> out;
    std::ifstream in(pid_path());
    for (long pid; in >> pid;) out.push_back(static_cast<pid_t>(pid));
    return out;
  }
  GhLoginOutcome run(std::chrono::milliseconds deadline = 30s) const {
    return run_github_login(test_support::fakes_dir() / "gh", gh::GhLoginRequest::make("github.com"),
                            GhLoginOptions{deadline});
  }

  TempDir dir_;
  test_support::ScopedEnv env_;
};

TEST_F(GhLogin, RunsTheRequestInA24By100TerminalAndPressesEnterOnce) {
  scenario({{"mode", "ok"}});
  ASSERT_EQ(run(), GhLoginOutcome::kSucceeded);

  const auto seen = nlohmann::json::parse(test_support::read_file(record_path()));
  EXPECT_EQ(seen["args"], nlohmann::json(gh::GhLoginRequest::make("github.com").args));
  EXPECT_EQ(seen["args"][0], "auth");
  EXPECT_EQ(seen["tty"], true);
  EXPECT_EQ(seen["rows"], 24);
  EXPECT_EQ(seen["columns"], 100);
  EXPECT_EQ(seen["LANG"], "C");
  EXPECT_EQ(seen["LC_ALL"], "C");
  // The terminal turns the carriage return into the line end `gh` reads.
  EXPECT_EQ(seen["answer"], "\n");
  for (const auto& name : seen["env_names"]) EXPECT_NE(name, "GH_TOKEN");
}

TEST_F(GhLogin, OutcomeFollowsTheExitStatus) {
  struct Case {
    nlohmann::json login;
    GhLoginOutcome outcome;
  };
  const std::vector<Case> cases = {
      {{{"mode", "split"}}, GhLoginOutcome::kSucceeded},
      {{{"mode", "ok"}, {"exit", 3}}, GhLoginOutcome::kUnsuccessful},
      {{{"mode", "exit"}, {"exit", 0}}, GhLoginOutcome::kSucceeded},
      {{{"mode", "exit"}, {"exit", 1}}, GhLoginOutcome::kUnsuccessful},
  };
  for (const auto& c : cases) {
    scenario(c.login);
    EXPECT_EQ(run(), c.outcome) << c.login.dump();
  }
}

TEST_F(GhLogin, AGhThatIsMissingFailsToStart) {
  EXPECT_EQ(run_github_login(dir_.path() / "no-gh", gh::GhLoginRequest::make("github.com")),
            GhLoginOutcome::kFailedToStart);
}

// An unexpected question, a user who never finishes and a `gh` that closed its terminal but
// lives on all end at the deadline, with the whole group killed.
TEST_F(GhLogin, TheDeadlineKillsTheWholeProcessGroup) {
  for (const char* mode : {"question", "hang", "close"}) {
    test_support::with_growing_time_limit(1'000ms, [&](std::chrono::milliseconds limit) {
      std::filesystem::remove(pid_path());
      scenario({{"mode", mode}, {"grandchild", true}});
      const auto outcome = run(limit);
      const auto started = pids();
      if (started.size() != 2) return false;
      EXPECT_EQ(outcome, GhLoginOutcome::kUnsuccessful) << mode;
      for (pid_t pid : started) EXPECT_TRUE(test_support::process_is_gone(pid)) << mode;
      return true;
    });
  }
}

}  // namespace
}  // namespace tarnwick::sign_in
