// The runner lease: the one Drive runner leaves the session for the length of one Drive, so the
// agent runs without the runtime lock, and comes back (or is replaced) when the Drive's result is
// saved.

#include <stdexcept>
#include <utility>
#include <vector>

#include "session/runtime/local_runtime.h"
#include "session/runtime/projection.h"

namespace tarnwick::session {

namespace {

DriveRunFailure drive_failed() { return DriveRunFailure{drive_runner_error::DriveFailed{}}; }

// Every model and level of every Provider Connection the chain lists: what the leased runner
// offered, so selections keep being checked against it while it is away.
std::vector<OfferedSelection> offered_selections(const contract::RuntimeCapabilityChainDto& chain) {
  std::vector<OfferedSelection> offered;
  for (const auto& connection : chain.provider_connections) {
    for (const auto& model : connection.models) {
      for (const auto& level : model.reasoning_levels) {
        offered.push_back(
            OfferedSelection{connection.provider_connection_id, connection.provider, model.id, level});
      }
    }
  }
  return offered;
}

}  // namespace

std::optional<std::filesystem::path> LocalGrillingRuntime::bound_working_folder(
    const grilling::GrillingId& id) {
  if (auto bound = context_roots.binding(id)) {
    auto canonical = config::grilling_context_roots::canonical_directory(*bound);
    if (!canonical) return std::nullopt;
    return canonical->path();
  }
  auto canonical = config::grilling_context_roots::canonical_directory(default_context_root);
  if (!canonical) return std::nullopt;
  auto recorded = context_roots.set_canonical(id, std::move(*canonical));
  if (!recorded) return std::nullopt;
  return recorded->path();
}

RunnerLease LocalGrillingRuntime::prepare_and_lease(PreparedDrive prepared) {
  // Not reported here: the Drive fails when the lease runs, without starting the agent.
  std::expected<std::filesystem::path, DriveRunnerError> working_folder =
      std::unexpected(drive_runner_error::DriveFailed{});
  if (auto folder = bound_working_folder(prepared.execution.grilling_id)) {
    working_folder = std::move(*folder);
  }
  BoxedDriveRunner runner = lease_runner();
  return RunnerLease{std::move(working_folder), std::move(prepared), std::move(runner)};
}

LocalGrillingRuntime::NextAiWork LocalGrillingRuntime::lease_next_ai_work() {
  NextAiWork next;
  if (auto prepared = prepare_background_drive()) {
    next.drive.emplace(prepare_and_lease(std::move(*prepared)));
  } else {
    next.queued_spec_work = has_queued_spec_draft();
  }
  return next;
}

BoxedDriveRunner LocalGrillingRuntime::lease_runner() {
  // Unreachable: the busy runner reports no connection, so no Drive is prepared while leased.
  // Thrown so the managed step's lock is poisoned rather than two agents running at once.
  if (leased) throw std::logic_error("only one Harness runner may be leased");
  auto busy = std::make_unique<BusyDriveRunner>(
      WaitingDriveRunner::make(provider_connections_.metadata()),
      offered_selections(capability_chain));
  BoxedDriveRunner runner = session.replace_runner(std::move(busy));
  leased = true;
  runner_invalidated = false;
  return runner;
}

DriveRunOutcome RunnerLease::run(const DriveProgressCallback& on_progress) {
  if (!working_folder) return std::unexpected(DriveRunFailure{working_folder.error()});
  DomainDriveRequest request{prepared.request.grilling, prepared.request.snapshot,
                             prepared.request.cancellation, prepared.request.drive_id};
  return runner->run(std::move(request), *working_folder, on_progress);
}

RuntimeResult<contract::DriveExecutionDto> LocalGrillingRuntime::finish_lease(
    RunnerLease lease, const DriveRunOutcome& outcome) {
  PreparedDrive prepared = std::move(lease.prepared);
  BoxedDriveRunner returned = std::move(lease.runner);
  // A configuration change during the Drive made this runner stale; it is replaced below, once
  // the Drive's result is saved.
  BoxedDriveRunner set_apart;
  if (leased && runner_invalidated) {
    set_apart = std::move(returned);
  } else {
    session.replace_runner(std::move(returned));
  }

  auto saved = session.finish_prepared_drive_with_usage(prepared, outcome);
  leased = false;

  RuntimeResult<contract::DriveExecutionDto> result;
  if (saved) {
    result = project_execution(*saved);
  } else {
    const std::string& store_connection_id = prepared.execution.store_connection_id;
    recovery.pending.insert(store_connection_id);
    record_recovery_failure(store_connection_id, kUnsavedResultRecoveryMessage);
    result = std::unexpected(GrillingCommandError::from_session(saved.error()));
  }

  if (set_apart) {
    if (auto rebuilt = rebuild(); !rebuilt) {
      // The session still holds the busy stand-in, which never runs a Drive: the stale runner
      // goes back rather than leaving every later Drive waiting for a rebuild that may not come.
      session.replace_runner(std::move(set_apart));
      return std::unexpected(std::move(rebuilt.error()));
    }
  }
  return result;
}

void LocalGrillingRuntime::record_recovery_failure(std::string_view store_connection_id,
                                                   std::string_view message) {
  recovery.record_failure(store_connection_id, message);
}

RuntimeResult<void> LocalGrillingRuntime::recover_lost_runner(const PreparedDrive& lost) {
  auto saved = session.finish_prepared_drive_with_usage(lost, std::unexpected(drive_failed()));
  leased = false;
  auto rebuilt = rebuild();
  if (!saved) {
    const std::string& store_connection_id = lost.execution.store_connection_id;
    recovery.pending.insert(store_connection_id);
    record_recovery_failure(store_connection_id, kLostDriveRecoveryMessage);
    return std::unexpected(GrillingCommandError::from_session(saved.error()));
  }
  return rebuilt;
}

}  // namespace tarnwick::session
