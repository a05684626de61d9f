// Drive actions: the three starters that make one Drive due and try to start it at once, the
// change of a Grilling's runtime selection, and the choice of the next due Drive when the runner
// is free. While the runner is out on a lease the session holds the busy runner, which reports
// no connection, so nothing here prepares a Drive then.

#include <algorithm>
#include <utility>

#include "base/try.h"
#include "session/grillings/grillings.h"
#include "session/grillings/projection.h"

namespace tarnwick::session {

namespace {

constexpr std::string_view kRetryWarning = "The Provider may charge again.";

// A Drive whose run goes on here is Running, whatever its store shows now: another host of the
// same user may have found it Running when it started and interrupted it. Running it again would
// charge twice and throw the first run's result away; its end is saved when the run ends.
store::StoreError still_running() {
  return store::StoreError::from_domain(
      grilling::GrillingError{grilling::GrillingErrorKind::kDriveStatusMismatch, {}, {}});
}

// Whether driving `turn` again would run again what the Drive running here runs: it drives that
// turn, and no other Answer was selected there since it started (which the run would not see).
bool drives_again(const grilling::Grilling& g, const grilling::DriveId& running,
                  const grilling::QuestionTurnRef& turn) {
  if (g.pending_answer_selection_turn == turn) return false;
  const auto drive = std::ranges::find(g.drives, running, &grilling::Drive::id);
  if (drive == g.drives.end()) return false;
  const auto* target = std::get_if<grilling::drive_target::Question>(&drive->target);
  return target != nullptr && target->turn == turn;
}

}  // namespace

template <class MakeDue>
RuntimeResult<DeferredDrive> Grillings::start_due_drive(std::string_view store_connection_id,
                                                        const grilling::GrillingId& grilling_id,
                                                        MakeDue make_due) {
  TRY(session::require_active_store(settings_, store_connection_id));
  const std::size_t position = TRY(connected_.connected_store(store_connection_id));
  const grilling::DriveId drive_id =
      TRY(from_store(make_due(connected_.session().store_at(position))));
  auto due = connected_.session().prepare_due_now(position, grilling_id, drive_id);
  if (!due) {
    // The Drive stays Due (or Running, when the store marked it so before failing), so the
    // store must be recovered before anything runs it again.
    recovery_.note_prepare_failure(due.error(), store_connection_id, connected_.leased());
    return std::unexpected(GrillingCommandError::from_session(due.error().error));
  }
  return DeferredDrive{project_execution(due->execution), std::move(due->prepared)};
}

RuntimeResult<DeferredDrive> Grillings::drive_again_deferred(
    const contract::QuestionTurnRequest& request) {
  const grilling::GrillingId id{request.grilling_id};
  const grilling::QuestionTurnRef turn{{request.thread_id}, request.turn};
  const std::optional<grilling::DriveId> running =
      recovery_.running_in(request.store_connection_id, id);
  return start_due_drive(request.store_connection_id, id,
                         [&](store::GrillingStore& store) -> store::StoreResult<grilling::DriveId> {
                           if (running) {
                             const std::optional<grilling::Grilling> g =
                                 TRY(store.get_grilling(id));
                             if (g && drives_again(*g, *running, turn))
                               return std::unexpected(still_running());
                           }
                           return store.drive_again(id, turn);
                         });
}

RuntimeResult<DeferredDrive> Grillings::redrive_outcome_deferred(
    const contract::RedriveOutcomeRequest& request) {
  const grilling::GrillingId id{request.grilling_id};
  return start_due_drive(request.store_connection_id, id, [&](store::GrillingStore& store) {
    return store.redrive_outcome(id, request.guidance);
  });
}

RuntimeResult<RetryDriveDeferred> Grillings::retry_drive_deferred(
    const contract::RetryDriveRequest& request) {
  const grilling::GrillingId id{request.grilling_id};
  const grilling::DriveId drive_id{request.drive_id};
  // The store answers the id it made due; the retried Drive is the request's own.
  auto deferred = TRY(
      start_due_drive(request.store_connection_id, id,
                      [&](store::GrillingStore& store) -> store::StoreResult<grilling::DriveId> {
                        if (recovery_.running_in(request.store_connection_id, id) == drive_id) {
                          return std::unexpected(still_running());
                        }
                        TRY(store.retry_drive(id, drive_id));
                        return drive_id;
                      }));
  return RetryDriveDeferred{
      contract::RetryDriveResponse{std::string(kRetryWarning), std::move(deferred.execution)},
      std::move(deferred.prepared)};
}

RuntimeResult<void> Grillings::update_runtime(const contract::UpdateRuntimeRequest& request) {
  TRY(session::require_active_store(settings_, request.store_connection_id));
  const contract::RuntimeSelectionDto& dto = request.runtime_selection;
  auto selection = grilling::RuntimeSelection::make(
      dto.harness, dto.provider, dto.provider_connection_id, dto.model, dto.reasoning_level);
  // The runner alone judges the selection: neither the active Provider Connection nor the
  // capability chain limits which one a Grilling may name.
  if (auto valid = connected_.session().runner().validate_runtime(selection); !valid) {
    return std::unexpected(
        GrillingCommandError::from_session(session_error::Runner{valid.error()}));
  }
  const std::size_t position = TRY(connected_.connected_store(request.store_connection_id));
  return from_store(connected_.session().store_at(position).update_runtime_selection(
      grilling::GrillingId{request.grilling_id}, std::move(selection)));
}

std::optional<PreparedDrive> Grillings::prepare_background_drive() {
  const auto& active = settings_.settings().active_store_connection_id;
  if (!active) return std::nullopt;
  const auto position = connected_.session().position_of(*active);
  if (!position) return std::nullopt;
  store::GrillingStore& store = connected_.session().store_at(*position);
  const std::string user = store.connection().actor.stable_id;
  auto listed = store.list_active_shared_grillings();
  if (!listed) return std::nullopt;

  for (const store::SharedGrilling& shared : *listed) {
    const grilling::Grilling& grilling = *shared;
    // Another user's Grilling in a shared store is driven by that user's own application.
    if (grilling.author != user) continue;
    // The Due Drives of a Grilling share its selection: when that cannot run now, none is
    // prepared and the Grilling is not read again (in a large store most Due Drives wait for a
    // connection, and each read parses a whole Grilling). prepare_due_now asks again of the
    // Grilling it reads, so a selection changed since the listing still counts.
    const bool has_due = std::ranges::any_of(grilling.drives, is_live_due);
    if (!has_due || connected_.session().selection_readiness(grilling.runtime_selection)) continue;
    for (const grilling::Drive& drive : grilling.drives) {
      if (!is_live_due(drive)) continue;
      auto due = connected_.session().prepare_due_now(*position, grilling.id, drive.id);
      if (!due) {
        recovery_.note_prepare_failure(due.error(), *active, connected_.leased());
        continue;
      }
      if (due->prepared) return std::move(due->prepared);
    }
  }
  return std::nullopt;
}

}  // namespace tarnwick::session
