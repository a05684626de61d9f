#pragma once

// Grillings: beginning one, Answers and thread actions, Drives (again, redrive, retry, a changed
// runtime, the next one due in the background), the runner lease that runs a Drive outside the
// runtime lock, recovery after a crash or a lost result, and the lifecycle (pins, archive,
// deletion, detail, migration to another store).
//
// It owns which stores wait for recovery and what their last retry said; the stores and the
// runner are the connected session's, the working-folder bindings are WorkingFolders'.
//
// Threads: owned by the runtime and used only under the runtime lock.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/workspace_settings.h"
#include "contract/contract.h"
#include "contract/requests.h"
#include "grilling/grilling.h"
#include "session/connections/provider_connections.h"
#include "session/grillings/connected_session.h"
#include "session/grillings/operation_results.h"
#include "session/grillings/recovery_state.h"
#include "session/grillings/working_folders.h"
#include "spec_publication/persistence/store.h"

namespace tarnwick::session {

class Grillings {
 public:
  Grillings(ConnectedSession& connected, WorkingFolders& working_folders,
            config::WorkspaceSettingsStore& settings, const ProviderConnections& providers,
            spec_publication::persistence::SpecPublicationStore& spec_publications,
            Reconnect reconnect);

  Grillings(const Grillings&) = delete;
  Grillings& operator=(const Grillings&) = delete;

  // recovery_failures and recovery_pending of the snapshot.
  RecoveryState& recovery() { return recovery_; }
  const RecoveryState& recovery() const { return recovery_; }

  // --- Creation -------------------------------------------------------------------------------

  [[nodiscard]] RuntimeResult<BeginDeferred> begin_deferred(contract::BeginGrillingRequest request);

  // --- Answers and thread actions -------------------------------------------------------------

  [[nodiscard]] RuntimeResult<SubmitAnswerDeferred> submit_answer_deferred(
      contract::SubmitAnswerRequest request);
  RuntimeResult<void> claim_thread(const contract::ClaimThreadRequest& request);
  [[nodiscard]] RuntimeResult<void> select_answer(const contract::SelectAnswerRequest& request);
  RuntimeResult<void> reopen_thread(const contract::ClaimThreadRequest& request);

  // --- Drive actions ------------------------------------------------------------------------

  [[nodiscard]] RuntimeResult<DeferredDrive> drive_again_deferred(
      const contract::QuestionTurnRequest& request);
  RuntimeResult<DeferredDrive> redrive_outcome_deferred(
      const contract::RedriveOutcomeRequest& request);
  [[nodiscard]] RuntimeResult<RetryDriveDeferred> retry_drive_deferred(
      const contract::RetryDriveRequest& request);
  [[nodiscard]] RuntimeResult<void> update_runtime(const contract::UpdateRuntimeRequest& request);
  // The next due Drive of the active store that this machine may start now; never an error.
  std::optional<PreparedDrive> prepare_background_drive();

  // --- Runner lease -------------------------------------------------------------------------

  RunnerLease prepare_and_lease(PreparedDrive prepared);
  [[nodiscard]] RuntimeResult<contract::DriveExecutionDto> finish_lease(
      RunnerLease lease, const DriveRunOutcome& outcome);
  // finish_lease, unless `may_wait` and saving the result failed in a way that may pass when
  // tried again soon (StoreError::transient, and not after its time limit ran out: a tracker
  // that never answers would hold the lock that long at each try): then none is answered and
  // nothing else changes, for a later step to try again. The runner stays out on the lease
  // meanwhile, so that no other Drive starts and recovery leaves this one alone.
  [[nodiscard]] RuntimeResult<std::optional<contract::DriveExecutionDto>> finish_lease_or_wait(
      RunnerLease& lease, const DriveRunOutcome& outcome, bool may_wait);
  void record_recovery_failure(std::string_view store_connection_id, std::string_view message);
  [[nodiscard]] RuntimeResult<void> recover_lost_runner(const PreparedDrive& lost);

  // --- Recovery -----------------------------------------------------------------------------

  // Finishes half-done migrations, interrupts Drives left Running, and lists the stores that
  // failed. Never fails.
  void run_recovery();
  // Writes back this process's Drive runs and claims where the stores as they were last read
  // show them erased by another host's write (own_changes.h), and forgets each once it no longer
  // applies, or reads long enough after it landed show it kept (kOverwriteWindow). `now` in
  // seconds since the Unix epoch. Never fails: what could not be read or written is tried again.
  void keep_own_changes(std::int64_t now);

  // --- Lifecycle and placement --------------------------------------------------------------

  [[nodiscard]] RuntimeResult<void> pin_grilling(const contract::PinGrillingRequest& request);
  // Does not look the Grilling up, so a deleted one's id can still be unpinned.
  [[nodiscard]] RuntimeResult<void> unpin_grilling(const contract::UnpinGrillingRequest& request);
  RuntimeResult<void> archive_grilling(const contract::ArchiveGrillingRequest& request);
  [[nodiscard]] RuntimeResult<void> restore_grilling(
      const contract::RestoreGrillingRequest& request);
  // A pin that cannot be removed afterwards is the answer's warning, not a failure.
  [[nodiscard]] RuntimeResult<contract::DeleteGrillingResponse> delete_grilling(
      const contract::DeleteGrillingRequest& request);
  [[nodiscard]] RuntimeResult<contract::GrillingDto> detail(
      const contract::GrillingLocationRequest& request);
  // Only the Grilling's author moves it, and only to a copy the destination's own user authors.
  // After the move, every spec draft of the Grilling points at the destination in one save.
  [[nodiscard]] RuntimeResult<contract::MigrationResponse> migrate(
      const contract::MigrateGrillingRequest& request);

 private:
  // Whether the store holds Grillings that other processes write too.
  bool written_by_others(std::string_view store_connection_id);
  // Refuses with `refusal`, as the store refuses while it shows a Drive Running, when the run of
  // a Drive of the Grilling goes on in this process: its store may show that Drive Interrupted
  // (another host of the user took it for one a crash left), and archiving, deleting or moving
  // the Grilling would refuse the run's result when it ends.
  RuntimeResult<void> refuse_while_running_here(std::string_view store_connection_id,
                                                const grilling::GrillingId& id,
                                                store::StoreError refusal);
  // Ends the lease once its result was saved, or could not be.
  RuntimeResult<contract::DriveExecutionDto> settle_lease(RunnerLease lease,
                                                          const DriveRunOutcome& outcome,
                                                          SessionResult<DriveExecution> saved);

  // Steps shared by the three Drive starters: the active-store rule, the store's change that
  // makes the Drive due, then an attempt to start it now.
  template <class MakeDue>
  RuntimeResult<DeferredDrive> start_due_drive(std::string_view store_connection_id,
                                               const grilling::GrillingId& grilling_id,
                                               MakeDue make_due);

  ConnectedSession& connected_;
  WorkingFolders& working_folders_;
  config::WorkspaceSettingsStore& settings_;
  const ProviderConnections& providers_;
  spec_publication::persistence::SpecPublicationStore& spec_publications_;
  Reconnect reconnect_;
  RecoveryState recovery_;
};

// --- Creation helpers shared with answers -----------------------------------------------------

// All files or none, in request order; the limits and texts of an attached file.
[[nodiscard]] RuntimeResult<std::vector<grilling::FileAttachment>> decode_attachments(
    std::vector<contract::AttachmentInputDto> inputs);
// The first non-blank line of the Brief, its words joined by single spaces, else the first
// file's cleaned name, else "Attached files"; at most 120 bytes of whole characters.
std::string provisional_title(std::string_view brief,
                              const std::vector<grilling::FileAttachment>& attachments);

}  // namespace tarnwick::session
