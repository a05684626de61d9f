// The runner lease: the one Drive runner leaves the session for the length of one Drive, so the
// agent runs without the runtime lock, and comes back (or is replaced) when the Drive's result is
// saved, or could not be. A save that failed in a way that may pass is tried again by a later
// step, the runner still out meanwhile.

#include <string>
#include <utility>
#include <vector>

#include "base/log.h"
#include "session/grillings/grillings.h"
#include "session/grillings/projection.h"

namespace tarnwick::session {

namespace {

// Whether a save that failed so may go through when tried again soon. One that waited out its
// time limit is not tried again: a tracker that never answers would hold the runtime lock for
// that long at every try.
bool may_pass(const GrillingSessionError& error) {
  const auto* store = std::get_if<session_error::Store>(&error);
  return store != nullptr && store->error.transient && !store->error.timed_out;
}

// How the log names the Drive whose result a save was for, and why the save failed.
std::string unsaved(const PreparedDrive& prepared, const GrillingSessionError& error) {
  const auto* store = std::get_if<session_error::Store>(&error);
  return "Drive " + prepared.execution.drive_id.to_string() + " of Grilling " +
         prepared.execution.grilling_id.to_string() + " in store " +
         prepared.execution.store_connection_id + ": its result could not be saved (" +
         (store != nullptr ? store::describe(store->error)
                           : GrillingCommandError::from_session(error).code) +
         ")";
}

}  // namespace

RunnerLease Grillings::prepare_and_lease(PreparedDrive prepared) {
  // Not reported here: the Drive fails when the lease runs, without starting the agent.
  std::expected<std::filesystem::path, DriveRunnerError> working_folder =
      std::unexpected(drive_runner_error::DriveFailed{});
  if (auto folder = working_folders_.bound_working_folder(prepared.execution.grilling_id)) {
    working_folder = std::move(*folder);
  }
  BoxedDriveRunner runner =
      connected_.lease_runner(providers_.metadata(), prepared.execution.drive_id);
  recovery_.note_running(prepared.execution.store_connection_id, prepared.run);
  return RunnerLease{std::move(working_folder), std::move(prepared), std::move(runner)};
}

DriveRunOutcome RunnerLease::run(const DriveProgressCallback& on_progress) {
  if (!working_folder) return std::unexpected(DriveRunFailure{working_folder.error()});
  DomainDriveRequest request{prepared.request.grilling, prepared.request.snapshot,
                             prepared.request.cancellation, prepared.request.drive_id};
  return runner->run(std::move(request), *working_folder, on_progress);
}

RuntimeResult<contract::DriveExecutionDto> Grillings::finish_lease(RunnerLease lease,
                                                                   const DriveRunOutcome& outcome) {
  auto saved = connected_.session().finish_prepared_drive_with_usage(lease.prepared, outcome);
  return settle_lease(std::move(lease), outcome, std::move(saved));
}

RuntimeResult<std::optional<contract::DriveExecutionDto>> Grillings::finish_lease_or_wait(
    RunnerLease& lease, const DriveRunOutcome& outcome, bool may_wait) {
  auto saved = connected_.session().finish_prepared_drive_with_usage(lease.prepared, outcome);
  if (!saved && may_wait && may_pass(saved.error())) {
    base::log::warning(unsaved(lease.prepared, saved.error()) + "; it is saved again shortly");
    return std::nullopt;
  }
  return settle_lease(std::move(lease), outcome, std::move(saved));
}

RuntimeResult<contract::DriveExecutionDto> Grillings::settle_lease(
    RunnerLease lease, const DriveRunOutcome& outcome, SessionResult<DriveExecution> saved) {
  PreparedDrive prepared = std::move(lease.prepared);
  BoxedDriveRunner returned = std::move(lease.runner);
  // A configuration change during the Drive made this runner stale; it is replaced below.
  BoxedDriveRunner set_apart;
  if (connected_.leased() && connected_.runner_invalidated()) {
    set_apart = std::move(returned);
  } else {
    connected_.session().replace_runner(std::move(returned));
  }
  connected_.end_lease();

  RuntimeResult<contract::DriveExecutionDto> result;
  if (saved) {
    recovery_.ran(GrillingSession::ended_run(prepared, outcome), unix_seconds_now(),
                  written_by_others(prepared.execution.store_connection_id));
    result = project_execution(*saved);
  } else {
    // Still Running in its store, with nobody to finish it.
    base::log::warning(unsaved(prepared, saved.error()) + "; the Drive is left to recovery");
    recovery_.left_running();
    const std::string& store_connection_id = prepared.execution.store_connection_id;
    recovery_.pending.insert(store_connection_id);
    record_recovery_failure(store_connection_id, kUnsavedResultRecoveryMessage);
    result = std::unexpected(GrillingCommandError::from_session(saved.error()));
  }

  if (set_apart) {
    if (auto rebuilt = reconnect_(); !rebuilt) {
      // The session still holds the busy stand-in, which never runs a Drive: the stale runner
      // goes back rather than leaving every later Drive waiting for a rebuild that may not come.
      connected_.session().replace_runner(std::move(set_apart));
      return std::unexpected(std::move(rebuilt.error()));
    }
  }
  return result;
}

void Grillings::record_recovery_failure(std::string_view store_connection_id,
                                        std::string_view message) {
  recovery_.record_failure(store_connection_id, message);
}

RuntimeResult<void> Grillings::recover_lost_runner(const PreparedDrive& lost) {
  const DriveRunOutcome failed =
      std::unexpected(DriveRunFailure{drive_runner_error::DriveFailed{}});
  auto saved = connected_.session().finish_prepared_drive_with_usage(lost, failed);
  connected_.end_lease();
  if (saved) {
    recovery_.ran(GrillingSession::ended_run(lost, failed), unix_seconds_now(),
                  written_by_others(lost.execution.store_connection_id));
  } else {
    recovery_.left_running();
  }
  auto rebuilt = reconnect_();
  if (!saved) {
    const std::string& store_connection_id = lost.execution.store_connection_id;
    recovery_.pending.insert(store_connection_id);
    record_recovery_failure(store_connection_id, kLostDriveRecoveryMessage);
    return std::unexpected(GrillingCommandError::from_session(saved.error()));
  }
  return rebuilt;
}

}  // namespace tarnwick::session
