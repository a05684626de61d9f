/*
 * Checks that a first load through the fixture gives one store, makes the "Local" store active and
 * leaves the provider unset, and that the workspace's single store connection needs no login and
 * reports "ada" as its user.
 */
#include "session/grilling_runtime/local_runtime.h"

#include <gtest/gtest.h>

#include "runtime_test_support.h"

namespace tarnwick::session {
namespace {

using namespace test_support;

TEST(LocalRuntimeLoad, FirstRunLoadsTheLocalStoreAndNoProvider) {
  RuntimeFixture f;
  LocalGrillingRuntime& runtime = f.load();
  EXPECT_EQ(runtime.session.store_count(), 1u);
  EXPECT_EQ(runtime.workspace_settings.settings().active_store_connection_id, f.store_id("Local"));
  // The provider id is tested for truth, so the check passes only while no provider connection has
  // been chosen.
  EXPECT_FALSE(runtime.workspace_settings.settings().active_provider_connection_id);
  const auto workspace = runtime.workspace();
  ASSERT_EQ(workspace.store_connections.size(), 1u);
  EXPECT_EQ(workspace.store_connections[0].login.state, "not_required");
  EXPECT_EQ(workspace.store_connections[0].current_user, "ada");
}

}  // namespace
}  // namespace tarnwick::session
