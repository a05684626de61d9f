/*
 * Tests LocalGrillingRuntime through RuntimeFixture, which adds providers and stores before load()
 * hands back the runtime. One test checks what a first run loads; the other checks that a runner
 * leased for a Drive comes back even when the rebuild deferred during the Drive fails.
 */
#include "session/runtime/local_runtime.h"

#include <gtest/gtest.h>

#include "../test_support/runtime_test_support.h"

namespace tarnwick::session {
namespace {

using namespace test_support;

// A fixture with no added provider or store loads one store, "Local", active, with no provider
// chosen and no sign-in needed.
TEST(LocalRuntimeLoad, FirstRunLoadsTheLocalStoreAndNoProvider) {
  RuntimeFixture f;
  LocalGrillingRuntime& runtime = f.load();
  EXPECT_EQ(runtime.connected().session().store_count(), 1u);
  EXPECT_EQ(runtime.workspace_settings().settings().active_store_connection_id,
            f.store_id("Local"));
  EXPECT_FALSE(runtime.workspace_settings().settings().active_provider_connection_id);
  const auto workspace = runtime.workspace();
  ASSERT_EQ(workspace.store_connections.size(), 1u);
  EXPECT_EQ(workspace.store_connections[0].login.state, "not_required");
  EXPECT_EQ(workspace.store_connections[0].current_user, "ada");
}

TEST(LocalRuntimeLease, AFailedRebuildAfterTheDriveGivesTheRunnerBack) {
  RuntimeFixture f;
  f.add_provider();
  f.add_store("Team");
  LocalGrillingRuntime& runtime = f.load();
  auto created = f.store("Local").create_grilling(
      store::CreateGrilling::make(grilling::GrillingBrief{"Brief", "Body", {}}, f.selection()));
  ASSERT_TRUE(created);
  auto prepared = runtime.grillings().prepare_background_drive();
  ASSERT_TRUE(prepared);
  RunnerLease lease = runtime.grillings().prepare_and_lease(std::move(*prepared));
  // The runner is out under the lease, so rebuild only marks it invalidated and waits for
  // finish_lease.
  ASSERT_TRUE(runtime.rebuild());  // deferred: the runner is out
  EXPECT_TRUE(runtime.connected().runner_invalidated());

  // Aliasing makes "Team" and "Local" one store, so the deferred rebuild at finish_lease meets a
  // duplicate connection.
  f.alias("Team", "Local");
  const DriveRunOutcome outcome = lease.run([](std::string) {});
  auto finished = runtime.grillings().finish_lease(std::move(lease), outcome);
  // finish_lease fails, yet the lease is no longer held.
  ASSERT_FALSE(finished);
  EXPECT_EQ(finished.error().code, "duplicate_store_connection");
  EXPECT_FALSE(runtime.connected().leased());
  // The Drive's result was saved, and a Drive can run again with the runner it came back with.
  EXPECT_TRUE(std::holds_alternative<grilling::drive_status::Failed>(
      (*f.store("Local").load_grilling(created->id))->drives[0].status));
  EXPECT_TRUE(runtime.connected().session().runner().connection_available(f.selection()));
}

}  // namespace
}  // namespace tarnwick::session
