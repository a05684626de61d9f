// The claude Drive runner against the fake `claude` of tests/fakes (TARNWICK_CLAUDE_PATH), with
// HOME and TMPDIR in private folders and API keys in a keyring held in memory.

#include "session/runners/claude_runner.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "../test_support/runner_test_support.h"

namespace tarnwick::session {
namespace {

using nlohmann::json;
using test_support::answer;
using test_support::descriptor;
using test_support::must;
using test_support::next_question;
using test_support::turn_of;
using Kind = config::ProviderConnectionKind;
namespace err = drive_runner_error;

const char* const kKeyA = "7a000000-0000-4000-8000-00000000000a";
const char* const kKeyB = "7a000000-0000-4000-8000-00000000000b";
const char* const kSubscription = "7a000000-0000-4000-8000-00000000000c";

grilling::RuntimeSelection claude_selection(const char* connection, std::string model = "sonnet",
                                            std::string level = "high") {
  const bool key = std::string(connection) != kSubscription;
  return grilling::RuntimeSelection::make("claude",
                                          key ? "anthropic_api_key" : "anthropic_subscription",
                                          connection, std::move(model), std::move(level));
}

class ClaudeRunnerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(root_.path() / "home");
    std::filesystem::create_directories(root_.path() / "tmp");
    std::filesystem::create_directories(work());
    env_.set("HOME", (root_.path() / "home").string());
    env_.set("TMPDIR", (root_.path() / "tmp").string());
    env_.set("TARNWICK_CLAUDE_PATH", (test_support::fakes_dir() / "claude").string());
    env_.set("FAKE_CLAUDE_SCENARIO", (root_.path() / "scenario.json").string());
    env_.set("FAKE_CLAUDE_LOG", (root_.path() / "log.jsonl").string());
    keyring_->store(config::kProviderConnectionsService, kKeyA, "sk-ant-a");
    scenario(json::array());
  }

  std::filesystem::path work() const { return root_.path() / "work"; }

  void scenario(json drives, json auth = json::object()) {
    test_support::write_file(root_.path() / "scenario.json",
                             json{{"drives", std::move(drives)}, {"auth", std::move(auth)}}.dump());
  }

  std::vector<json> runs() const {
    std::vector<json> out;
    std::istringstream lines(test_support::read_file(root_.path() / "log.jsonl"));
    for (std::string line; std::getline(lines, line);) out.push_back(json::parse(line));
    return out;
  }

  ClaudeDriveRunner runner() {
    config::ProviderConnectionsMetadata descriptors{
        {descriptor(kKeyA, Kind::kAnthropicApiKey), descriptor(kKeyB, Kind::kAnthropicApiKey),
         descriptor(kSubscription, Kind::kAnthropicSubscription)}};
    auto found = harness::ClaudeHarness::discover();
    EXPECT_TRUE(found.has_value());
    return ClaudeDriveRunner(
        std::move(*found).with_runtime_catalog(claude_runtime_catalog(descriptors)), descriptors,
        std::make_shared<config::KeyringProviderSecretStore>(keyring_), work());
  }

  // Runs the Drive on `g`, which is left as the runner saw it; applies a success.
  DriveRunOutcome drive(ClaudeDriveRunner& runner, grilling::Grilling& g,
                        const grilling::DriveId& id) {
    auto request = test_support::started(g, id);
    g = request.grilling;
    auto outcome = runner.run(std::move(request), work(),
                              [](std::string) { ADD_FAILURE() << "claude reports no progress"; });
    if (outcome) must(g.complete_drive(test_support::kAuthor, id, outcome->result));
    return outcome;
  }

  test_support::TempDir root_;
  test_support::ScopedEnv env_;
  std::shared_ptr<config::MemorySecretStore> keyring_ =
      std::make_shared<config::MemorySecretStore>();
};

// A next question on `thread` that leaves the other thread's question open.
json question_drive(const grilling::Grilling& g, std::size_t thread, std::size_t other,
                    std::uint32_t other_turn) {
  return {{"kind", "question_drive"},
          {"primary", next_question(g, thread)},
          {"related_question_assessments",
           {{{"kind", "still_open"},
             {"thread_id", g.threads[other].id.to_string()},
             {"turn", other_turn}}}}};
}

// The session flag and id of the n-th logged run.
std::pair<std::string, std::string> session_of(const json& run) {
  return {run["args"][9].get<std::string>(), run["args"][10].get<std::string>()};
}

TEST_F(ClaudeRunnerTest, KeepsOneSessionPerLaneAndForgetsThemWhenTheConnectionChanges) {
  auto r = runner();
  auto g = test_support::grilling_with_threads(claude_selection(kKeyA), 2);
  const auto first_t0 = answer(g, turn_of(g, 0)).scheduled_drive_id.value();
  const auto first_t1 = answer(g, turn_of(g, 1)).scheduled_drive_id.value();
  scenario({{{"reply", next_question(g, 0)}}});
  ASSERT_TRUE(drive(r, g, first_t0).has_value());
  // Thread 1's Drive now also reassesses thread 0's new question.
  scenario({{{"reply", question_drive(g, 1, 0, 2)}}});
  ASSERT_TRUE(drive(r, g, first_t1).has_value());
  const auto second_t0 = answer(g, turn_of(g, 0, 2)).scheduled_drive_id.value();
  scenario({{{"reply", question_drive(g, 0, 1, 2)}}});
  ASSERT_TRUE(drive(r, g, second_t0).has_value());

  auto log = runs();
  ASSERT_EQ(log.size(), 3u);
  const auto [flag0, t0_session] = session_of(log[0]);
  const auto [flag1, t1_session] = session_of(log[1]);
  EXPECT_EQ(flag0, "--session-id");
  EXPECT_EQ(flag1, "--session-id");
  EXPECT_NE(t0_session, t1_session);
  EXPECT_EQ(session_of(log[2]), (std::pair<std::string, std::string>{"--resume", t0_session}));
  EXPECT_EQ(r.sessions().size(), 2u);

  // Same model on another connection: the Grilling's sessions are forgotten.
  must(g.update_runtime_selection(test_support::kAuthor, claude_selection(kKeyB)));
  keyring_->store(config::kProviderConnectionsService, kKeyB, "sk-ant-b");
  const auto third_t0 = answer(g, turn_of(g, 0, 3)).scheduled_drive_id.value();
  scenario({{{"reply", question_drive(g, 0, 1, 2)}}});
  ASSERT_TRUE(drive(r, g, third_t0).has_value());
  log = runs();
  ASSERT_EQ(log.size(), 4u);
  EXPECT_EQ(session_of(log[3]).first, "--session-id");
  EXPECT_NE(session_of(log[3]).second, t0_session);
  EXPECT_EQ(r.sessions().size(), 1u);
}

TEST_F(ClaudeRunnerTest, EachRefusalStopsTheDriveWithItsError) {
  struct Case {
    const char* name;
    grilling::RuntimeSelection selection;
    json drive_scenario;
    DriveRunnerError error;
    bool agent_ran;
  };
  const std::vector<Case> cases = {
      {"model claude does not offer", claude_selection(kKeyA, "gpt-5"), json::object(),
       err::IncompatibleRuntime{}, false},
      {"level claude does not offer", claude_selection(kKeyA, "sonnet", "ultra"), json::object(),
       err::IncompatibleRuntime{}, false},
      {"key missing from the keyring", claude_selection(kKeyB), json::object(),
       err::ProviderConnectionUnavailable{}, false},
      {"answer that does not fit",
       claude_selection(kKeyA),
       {{"reply", {{"kind", "grilling_outcome"}, {"body", "O"}}}},
       err::DriveFailed{},
       true},
      {"agent states a failure",
       claude_selection(kKeyA),
       {{"is_error", true}, {"result", "Usage limit\nreached"}},
       err::DriveFailedWithReason{"Usage limit reached"},
       true},
      {"agent process failed",
       claude_selection(kKeyA),
       {{"stderr", "boom"}, {"exit", 3}},
       err::DriveFailedWithReason{"boom"},
       true},
  };
  for (const auto& c : cases) {
    std::filesystem::remove(root_.path() / "log.jsonl");
    scenario({c.drive_scenario});
    auto r = runner();
    auto g = test_support::new_grilling(c.selection);
    auto outcome = drive(r, g, g.drives.front().id);
    ASSERT_FALSE(outcome.has_value()) << c.name;
    EXPECT_EQ(outcome.error().error, c.error) << c.name;
    EXPECT_EQ(!runs().empty(), c.agent_ran) << c.name;
    if (!c.agent_ran) EXPECT_EQ(outcome.error().usage, test_support::kUnavailable) << c.name;
    EXPECT_EQ(r.sessions().size(), 0u) << c.name;
  }
}

TEST_F(ClaudeRunnerTest, ConnectionAvailabilityFollowsKeysAndTheToolsSignIn) {
  auto r = runner();
  scenario(json::array(), {{"stdout", R"({"loggedIn":false})"}});
  EXPECT_FALSE(r.connection_available(claude_selection(kSubscription)));
  scenario(json::array(), {{"stdout", R"({"loggedIn":true,"authMethod":"claude.ai"})"}});
  EXPECT_TRUE(r.connection_available(claude_selection(kSubscription)));
  EXPECT_EQ(runs().size(), 2u);

  EXPECT_TRUE(r.connection_available(claude_selection(kKeyA)));
  EXPECT_FALSE(r.connection_available(claude_selection(kKeyB)));  // no key
  EXPECT_FALSE(r.connection_available(claude_selection(kKeyA, "sonnet", "minimal")));
  EXPECT_EQ(runs().size(), 2u) << "only the subscription asks the tool";

  EXPECT_TRUE(r.validate_persisted_runtime(claude_selection(kKeyA)).has_value());
  EXPECT_FALSE(
      r.validate_persisted_runtime(claude_selection(kKeyA, "sonnet", "minimal")).has_value());
  EXPECT_FALSE(r.validate_runtime(claude_selection(kKeyA, "sonnet", "ultra")).has_value());
}

}  // namespace
}  // namespace tarnwick::session
