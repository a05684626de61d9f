// The whole road of a Drive through the session: a SQLite store in a private folder and the fake
// `claude` of tests/fakes, from the new Grilling's Due initial Drive to its saved questions.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "../test_support/runner_test_support.h"
#include "../test_support/session_test_support.h"
#include "session/grillings/session.h"
#include "session/runners/claude_runner.h"
#include "session/runtime/workspace.h"
#include "store/sqlite_store.h"

namespace tarnwick::session {
namespace {

using nlohmann::json;
using test_support::must;

const char* const kKey = "7a000000-0000-4000-8000-00000000000a";

grilling::RuntimeSelection claude_selection() {
  return grilling::RuntimeSelection::make("claude", "anthropic_api_key", kKey, "sonnet", "high");
}

class SessionSqliteTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* folder : {"home", "tmp", "work"}) {
      std::filesystem::create_directories(root_.path() / folder);
    }
    env_.set("HOME", (root_.path() / "home").string());
    env_.set("TMPDIR", (root_.path() / "tmp").string());
    env_.set("TARNWICK_CLAUDE_PATH", (test_support::fakes_dir() / "claude").string());
    env_.set("FAKE_CLAUDE_SCENARIO", (root_.path() / "scenario.json").string());
    env_.set("FAKE_CLAUDE_LOG", (root_.path() / "log.jsonl").string());
  }

  std::filesystem::path database() const { return root_.path() / "stores" / "grillings.db"; }
  std::filesystem::path work() const { return root_.path() / "work"; }

  std::unique_ptr<store::SqliteStore> open_store() {
    return must(store::SqliteStore::open_with_actor_profile(
        database(), "store-a", config::StoreActorProfile::make("ada", "Ada", std::nullopt)));
  }

  BoxedDriveRunner claude_runner() {
    config::ProviderConnectionsMetadata descriptors{{config::ProviderConnectionDescriptor{
        *config::ProviderConnectionId::parse(kKey), "Key", "claude",
        config::ProviderConnectionKind::kAnthropicApiKey}}};
    auto keyring = std::make_shared<config::MemorySecretStore>();
    keyring->store(config::kProviderConnectionsService, kKey, "sk-ant-a");
    auto found = harness::ClaudeHarness::discover();
    EXPECT_TRUE(found.has_value());
    return std::make_unique<ClaudeDriveRunner>(
        std::move(*found).with_runtime_catalog(claude_runtime_catalog(descriptors)), descriptors,
        std::make_shared<config::KeyringProviderSecretStore>(keyring), work());
  }

  void reply(json answer) {
    test_support::write_file(
        root_.path() / "scenario.json",
        json{{"drives", {{{"reply", std::move(answer)}}}}, {"auth", json::object()}}.dump());
  }

  test_support::TempDir root_;
  test_support::ScopedEnv env_;
};

// A free-text question as the schema makes the agent write it.
json generated_question(const char* title, const char* body) {
  return {{"title", title},
          {"body", body},
          {"routed_to", nullptr},
          {"answer_mode", "free_text"},
          {"selection_mode", "single"},
          {"options", json::array()},
          {"allow_custom_response", false}};
}

TEST_F(SessionSqliteTest, InitialDriveRunsThroughTheSessionAndItsQuestionsAreSaved) {
  GrillingSession::Stores stores;
  stores.push_back(test_support::own(open_store()));
  auto made = GrillingSession::make(std::move(stores), claude_runner());
  ASSERT_TRUE(made.has_value());
  GrillingSession session = std::move(*made);

  const grilling::Grilling created =
      test_support::create(session.store_at(0), 7, {}, claude_selection());
  const grilling::DriveId initial = created.drives.front().id;
  ASSERT_TRUE(is_live_due(created.drives.front()));
  auto readiness = session.due_drive_readiness("store-a", created.id, initial);
  ASSERT_TRUE(readiness.has_value());
  EXPECT_EQ(*readiness, DriveReadiness{});

  auto due = session.prepare_due_now(0, created.id, initial);
  ASSERT_TRUE(due.has_value());
  ASSERT_TRUE(due->prepared.has_value());
  EXPECT_EQ(due->execution.status, DriveExecutionStatus::kRunning);
  auto running = must(session.store_at(0).get_grilling(created.id));
  ASSERT_TRUE(running.has_value());
  EXPECT_TRUE(std::holds_alternative<grilling::drive_status::Running>(running->drives[0].status));

  reply({{"kind", "initial_questions"},
         {"grilling_title", "Store layout review"},
         {"questions",
          {generated_question("Scope", "Which stores are in scope?"),
           generated_question("Owners", "Who owns the schema?")}}});
  const PreparedDrive& prepared = *due->prepared;
  auto outcome = session.runner().run(prepared.request, work(), [](std::string) {});
  ASSERT_TRUE(outcome.has_value()) << drive_runner_error_message(outcome.error().error);
  auto finished = session.finish_prepared_drive_with_usage(prepared, outcome);
  ASSERT_TRUE(finished.has_value());
  EXPECT_EQ(finished->status, DriveExecutionStatus::kSucceeded);
  EXPECT_EQ(finished->drive_id, initial);

  // Read back through a second connection to the same file: the result is on disk.
  auto reopened = open_store();
  auto saved = must(reopened->get_grilling(created.id));
  ASSERT_TRUE(saved.has_value());
  ASSERT_EQ(saved->threads.size(), 2u);
  EXPECT_EQ(saved->threads[0].title, "Scope");
  EXPECT_EQ(saved->threads[0].questions.at(0).body, "Which stores are in scope?");
  EXPECT_EQ(saved->threads[1].title, "Owners");
  EXPECT_EQ(saved->threads[1].questions.at(0).body, "Who owns the schema?");
  const grilling::Drive& drive = saved->drives.at(0);
  EXPECT_TRUE(std::holds_alternative<grilling::drive_status::Succeeded>(drive.status));
  ASSERT_TRUE(drive.execution_record.has_value());
  ASSERT_TRUE(drive.execution_record->usage.has_value());
  EXPECT_TRUE(std::holds_alternative<grilling::drive_usage_report::Reported>(
      *drive.execution_record->usage));

  RecoveryState recovery;
  config::WorkspaceSettings settings;
  settings.active_store_connection_id = "store-a";
  contract::StoreConnectionDto connection;
  connection.id = "store-a";
  const std::vector<contract::StoreConnectionDto> connections{connection};
  const contract::RuntimeCapabilityChainDto chain{
      "ready", "Local runtime capabilities are current.", std::nullopt, {}, {}};
  const auto snapshot = build_workspace(WorkspaceSources{
      session, recovery, settings, connections, {}, {}, nullptr, false, chain, false, false});
  ASSERT_EQ(snapshot.grillings.size(), 1u);
  const contract::GrillingDto& shown = snapshot.grillings[0];
  EXPECT_EQ(shown.id, created.id.to_string());
  EXPECT_EQ(shown.title, "Store layout review");
  ASSERT_EQ(shown.threads.size(), 2u);
  EXPECT_EQ(shown.threads[0].questions.at(0).body, "Which stores are in scope?");
  EXPECT_EQ(shown.threads[1].questions.at(0).body, "Who owns the schema?");
  ASSERT_EQ(shown.drives.size(), 1u);
  EXPECT_EQ(shown.drives[0].status, contract::DriveStatusDto::kSucceeded);
  EXPECT_EQ(snapshot.open_pool_threads.size(), 2u);
  EXPECT_TRUE(snapshot.store_failures.empty());
}

}  // namespace
}  // namespace tarnwick::session
