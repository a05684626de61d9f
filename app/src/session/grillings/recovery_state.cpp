#include "session/grillings/recovery_state.h"

namespace tarnwick::session {

void RecoveryState::record_failure(std::string_view store_connection_id, std::string_view message) {
  for (auto& failure : failures) {
    if (failure.store_connection_id == store_connection_id) {
      failure.message = std::string(message);
      return;
    }
  }
  failures.push_back({std::string(store_connection_id), std::string(message)});
}

void RecoveryState::note_prepare_failure(const PrepareDueError& error,
                                         std::string_view store_connection_id, bool leased) {
  if (error.drive_started && !leased) pending.insert(std::string(store_connection_id));
}

}  // namespace tarnwick::session
