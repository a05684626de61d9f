/*
 * Builds the fixed command errors the runtime services return, and checks that a request names the
 * workspace's active store connection. The active id is read from the settings on every call, so a
 * change of active store applies to the next request.
 */
#include "session/grillings/operation_results.h"

namespace tarnwick::session {

GrillingCommandError runtime_unavailable() {
  return GrillingCommandError::make(contract::error::kRuntimeUnavailable);
}

GrillingCommandError configuration_failed() {
  return GrillingCommandError::make(contract::error::kConnectionConfigurationFailed);
}

GrillingCommandError inactive_store_connection() {
  return GrillingCommandError::make(contract::error::kInactiveStoreConnection);
}

RuntimeResult<void> require_active_store(const config::WorkspaceSettingsStore& settings,
                                         std::string_view store_connection_id) {
  const auto& active = settings.settings().active_store_connection_id;
  // With no active store set, every id is rejected.
  if (!active || *active != store_connection_id) {
    return std::unexpected(inactive_store_connection());
  }
  return {};
}

}  // namespace tarnwick::session
