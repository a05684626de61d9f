#pragma once

// LocalGrillingRuntime: everything this machine knows, in one record. The configuration
// folder's files and registries, the connected stores and the one Drive runner (inside the
// session), the spec-publication document, and the runtime's own bookkeeping: which stores
// failed, which wait for recovery, whether the runner is out on a lease.
//
// Every operation is synchronous and runs with the runtime lock held (ManagedGrillingRuntime).
// Operations that make a Drive due never run it: they return a PreparedDrive, and the managed
// step turns it into a RunnerLease that a Drive chain runs outside the lock.
//
// Threads: only ever touched by the thread that holds the runtime lock; a RunnerLease is moved
// out and used by one blocking thread at a time.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "config/grilling_context_roots.h"
#include "config/provider_connections.h"
#include "config/store_registry.h"
#include "config/workspace_settings.h"
#include "contract/contract.h"
#include "contract/requests.h"
#include "grilling/grilling.h"
#include "session/auto_publication/run.h"
#include "session/connections/provider_connections.h"
#include "session/grillings/session.h"
#include "session/runners/runner_factory.h"
#include "session/runtime/workspace.h"
#include "session/spec_drafts/spec_generator.h"
#include "session/spec_drafts/specs.h"
#include "session/spec_publication/capabilities.h"
#include "session/spec_publication/records.h"
#include "session/store_sign_in/store_sign_ins.h"
#include "spec_publication/persistence/store.h"

namespace tarnwick::session {

inline constexpr std::string_view kUnsavedResultRecoveryMessage =
    "The returned Drive result could not be saved. It will be interrupted without rerunning AI "
    "when this Store is available.";
inline constexpr std::string_view kLostDriveRecoveryMessage =
    "The lost Drive could not be marked failed. It will be interrupted without rerunning AI when "
    "this Store is available.";
inline constexpr std::string_view kStoreRecoveryFailedMessage = "Store recovery failed";

GrillingCommandError runtime_unavailable();
GrillingCommandError configuration_failed();
// "inactive_store_connection": the request names a store other than the active one.
GrillingCommandError inactive_store_connection();

// The Drive runner lent out of the session with one prepared Drive. At most one exists.
struct RunnerLease {
  // The Drive's canonical working folder, or the failure the run reports without the agent.
  std::expected<std::filesystem::path, DriveRunnerError> working_folder;
  PreparedDrive prepared;
  BoxedDriveRunner runner;

  // Runs the agent to its end or until the Drive's cancellation handle fires. No lock held.
  [[nodiscard]] DriveRunOutcome run(const DriveProgressCallback& on_progress);
};

// How the runtime reaches what lies outside the configuration folder. The product uses
// `system()`; tests put in-memory keyrings, their own store openers and scripted runners.
struct RuntimeEnvironment {
  // Built once per load; the registries own them.
  std::function<std::unique_ptr<config::StoreCredentialStore>()> store_credentials;
  std::shared_ptr<config::ProviderSecretStore> provider_secrets;
  // Looks for `gh` and answers the openers for every kind of store; called at every load and
  // rebuild, because `gh` may have been installed in between.
  std::function<config::StoreOpeners()> store_openers;
  std::shared_ptr<const RunnerFactory> runner_factory;

  // The Secret Service keyrings, `gh` from PATH, the production store openers.
  static RuntimeEnvironment system(std::shared_ptr<const RunnerFactory> runner_factory);
};

// A Drive the runtime started, finished or held back, and the PreparedDrive when the locked step
// started it.
struct DeferredDrive {
  contract::DriveExecutionDto execution;
  std::optional<PreparedDrive> prepared;
};

struct BeginDeferred {
  contract::BeginGrillingResponse response;
  std::optional<PreparedDrive> prepared;
};

struct SubmitAnswerDeferred {
  contract::SubmitAnswerResponse response;
  std::optional<PreparedDrive> prepared;
};

struct RetryDriveDeferred {
  contract::RetryDriveResponse response;
  std::optional<PreparedDrive> prepared;
};

template <class T>
using RuntimeResult = std::expected<T, GrillingCommandError>;

// A store's own failure as the command error it shows.
template <class T>
[[nodiscard]] RuntimeResult<T> from_store(store::StoreResult<T> result) {
  if (!result) {
    return std::unexpected(
        GrillingCommandError::from_session(session_error::Store{std::move(result.error())}));
  }
  if constexpr (std::is_void_v<T>) {
    return {};
  } else {
    return std::move(*result);
  }
}

class LocalGrillingRuntime {
 public:
  // Loads every file of `config_dir`, connects every store and builds the runner.
  [[nodiscard]] static RuntimeResult<LocalGrillingRuntime> load(
      std::filesystem::path config_dir, RuntimeEnvironment environment,
      std::filesystem::path default_context_root);

  LocalGrillingRuntime(LocalGrillingRuntime&&) noexcept = default;
  LocalGrillingRuntime& operator=(LocalGrillingRuntime&&) noexcept = default;

  // --- Start-up and refresh -----------------------------------------------------------------

  // Reconnects every store and builds a new runner; deferred while the runner is leased.
  [[nodiscard]] RuntimeResult<void> rebuild();
  // The workspace snapshot; never fails. `holds_prepared_drive`: the calling step has prepared a
  // Drive it has not leased yet, so the snapshot's recovery retry must leave Running Drives be.
  contract::GrillingWorkspaceDto workspace(bool holds_prepared_drive = false);
  // The same snapshot with its Grillings as shared projections, reused from the last snapshot
  // where nothing they show changed.
  WorkspaceSnapshot workspace_snapshot(bool holds_prepared_drive = false);

  // --- Connection records -------------------------------------------------------------------

  contract::StoreConnectionDto store_connection_dto(
      const config::StoreConnectionDescriptor& descriptor);
  contract::ProviderConnectionDto provider_connection_dto(
      const config::ProviderConnectionDescriptor& descriptor);

  // --- Store Connection management ------------------------------------------------------------
  //
  // Every refusal of the configuration, the settings or the keyring is
  // "connection_configuration_failed". A change that was saved ends with rebuild(), whose error
  // is passed on with the change kept.

  // `home` answers the home folder a "~/" path is joined to.
  [[nodiscard]] RuntimeResult<contract::StoreConnectionDto> add_sqlite_store(
      const contract::AddSqliteStoreRequest& request,
      const std::function<std::optional<std::filesystem::path>()>& home = system_home_folder);
  [[nodiscard]] RuntimeResult<contract::StoreConnectionDto> add_github_store(
      const contract::AddGithubStoreRequest& request);
  [[nodiscard]] RuntimeResult<contract::StoreConnectionDto> add_linear_store(
      const contract::AddLinearStoreRequest& request);
  [[nodiscard]] RuntimeResult<contract::StoreConnectionDto> update_local_actor_profile(
      const contract::UpdateLocalActorProfileRequest& request);
  // Answers the snapshot after the selection; reconnects nothing.
  [[nodiscard]] RuntimeResult<contract::GrillingWorkspaceDto> select_active_store(
      const contract::StoreConnectionIdRequest& request);
  // Refused while the store holds Grillings no other connected store reaches. A refusal leaves
  // the file, the keyring secret and the active selection as they were.
  [[nodiscard]] RuntimeResult<void> remove_store(const contract::StoreConnectionIdRequest& request);
  // The variable is read through `environment` at this moment.
  [[nodiscard]] RuntimeResult<void> import_store_credential(
      const contract::StoreCredentialEnvironmentRequest& request,
      const config::EnvironmentReader& environment = config::process_environment);
  [[nodiscard]] RuntimeResult<void> clear_store_credential(
      const contract::StoreConnectionIdRequest& request);

  // HOME when set and not empty, else the password database's entry; none without either.
  static std::optional<std::filesystem::path> system_home_folder();

  // --- Runner lease -------------------------------------------------------------------------

  RunnerLease prepare_and_lease(PreparedDrive prepared);
  // What the one runner does once it is free: the next due Drive, leased; else whether a queued
  // spec draft waits. Drives always go first.
  struct NextAiWork {
    std::optional<RunnerLease> drive;
    bool queued_spec_work = false;
  };
  NextAiWork lease_next_ai_work();
  // The Grilling's canonical working folder; an unbound Grilling is bound to the default folder.
  std::optional<std::filesystem::path> bound_working_folder(const grilling::GrillingId& id);
  BoxedDriveRunner lease_runner();
  [[nodiscard]] RuntimeResult<contract::DriveExecutionDto> finish_lease(
      RunnerLease lease, const DriveRunOutcome& outcome);
  void record_recovery_failure(std::string_view store_connection_id, std::string_view message);
  [[nodiscard]] RuntimeResult<void> recover_lost_runner(const PreparedDrive& lost);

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

  // --- Recovery -----------------------------------------------------------------------------

  // Finishes half-done migrations, interrupts Drives left Running, and lists the stores that
  // failed; answers the snapshot taken at its end. Never fails.
  contract::GrillingWorkspaceDto recover();
  // recover() without its snapshot, for a caller that takes its own.
  void run_recovery();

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

  // --- Working folders ------------------------------------------------------------------------
  //
  // Those that name a Grilling pass authorize_working_folder_settings first. Every refusal of a
  // folder or a recent id is "context_root_unavailable".

  // Newest first, labels unique within the list; for any workspace. Never fails.
  std::vector<contract::RecentWorkingFolderDto> recent_working_folders() const;
  // Only the author of an active, authoritative Grilling of the active store passes.
  [[nodiscard]] RuntimeResult<void> authorize_working_folder_settings(
      const contract::GrillingLocationRequest& request);
  [[nodiscard]] RuntimeResult<std::vector<contract::RecentWorkingFolderDto>>
  grilling_recent_working_folders(const contract::GrillingLocationRequest& request);
  // Moves the folder to the front of the recent list; binds it to nothing.
  [[nodiscard]] RuntimeResult<contract::WorkingFolderPickerSelectionDto>
  activate_recent_working_folder(std::string_view recent_id);
  [[nodiscard]] RuntimeResult<contract::WorkingFolderPickerSelectionDto>
  activate_grilling_recent_working_folder(
      const contract::ActivateGrillingRecentWorkingFolderRequest& request);
  [[nodiscard]] RuntimeResult<contract::WorkingFolderDto> working_folder(
      const contract::GrillingLocationRequest& request);
  // Binds the Grilling to the canonical folder; leaves the recent list alone.
  [[nodiscard]] RuntimeResult<contract::WorkingFolderDto> update_working_folder(
      const contract::UpdateWorkingFolderRequest& request);
  // A folder chosen in the folder dialog becomes the newest recent folder; `recentId` is null
  // when the list could not be saved.
  [[nodiscard]] RuntimeResult<contract::WorkingFolderPickerSelectionDto>
  record_picked_working_folder(std::string_view path);

  // --- Provider Connections -----------------------------------------------------------------
  //
  // Every refusal is "connection_configuration_failed" unless said otherwise. A failed rebuild
  // after a saved change is answered with the rebuild's error; the change stays.

  // A subscription connection of `kind`; the first one configured becomes the active one.
  [[nodiscard]] RuntimeResult<contract::ProviderConnectionDto> add_provider_connection(
      std::string_view name, config::ProviderConnectionKind kind);
  // API-key connections: the key reaches the keyring before the connection is saved, and leaves
  // it again when the save fails.
  [[nodiscard]] RuntimeResult<contract::ProviderConnectionDto> add_openrouter_provider(
      std::string_view name, std::string_view api_key);
  [[nodiscard]] RuntimeResult<contract::ProviderConnectionDto> add_anthropic_api_key_provider(
      std::string_view name, std::string_view api_key);
  // Replaces the key of an API-key connection; writes no file.
  [[nodiscard]] RuntimeResult<contract::ProviderConnectionDto> rotate_provider(
      const config::ProviderConnectionId& id, std::string_view api_key);
  // The active choice moves to the first remaining connection, or none. A failed save or key
  // deletion puts the list and the active choice back.
  [[nodiscard]] RuntimeResult<void> remove_provider(const config::ProviderConnectionId& id);
  // "provider_connection_unavailable" for an id not configured; answers the snapshot taken
  // after the selection. Rebuilds nothing.
  [[nodiscard]] RuntimeResult<contract::GrillingWorkspaceDto> select_active_provider(
      const config::ProviderConnectionId& id);

  // --- Spec drafts ----------------------------------------------------------------------------
  //
  // Every step that touches a draft recomputes the spec source and compares it with what the
  // draft or probe recorded: answers, Drives and connections may change while the lock is free
  // between a begin step and its finish step.

  [[nodiscard]] RuntimeResult<SpecDraftPreparationProbe> begin_spec_draft_preparation(
      const contract::PrepareSpecDraftRequest& request, const NativeSpecGenerator& generator);
  [[nodiscard]] RuntimeResult<PreparedSpecDraft> finish_spec_draft_preparation(
      const SpecDraftGenerationProbe& probe, PreparedSpecGenerationContext context,
      const NativeSpecGenerator& generator);
  // Stores the outcome and gives the runner back, on every path.
  [[nodiscard]] RuntimeResult<contract::SpecDraftDto> finish_spec_draft_job(
      SpecDraftJob job, const SpecGenerationResult& result);
  // The generation's task was lost together with its job: the draft fails as interrupted and a
  // new runner replaces the lost one.
  [[nodiscard]] RuntimeResult<void> recover_lost_spec_job(
      const spec_publication::records::SpecDraftId& draft_id);
  [[nodiscard]] RuntimeResult<contract::SpecDraftDto> read_spec_draft(
      const contract::ReadSpecDraftRequest& request);
  // "spec_generation_busy" while the runner is leased or a Drive is Due or Running.
  [[nodiscard]] RuntimeResult<void> ensure_spec_generation_available();
  // The Grilling's canonical working folder; an unbound Grilling gets the default one recorded.
  [[nodiscard]] RuntimeResult<std::filesystem::path> spec_working_directory(
      const grilling::GrillingId& grilling_id);

  // Queues the automatic draft of a just-succeeded Outcome Drive of the author's own Grilling.
  [[nodiscard]] RuntimeResult<void> claim_automatic_spec_draft(
      std::string_view store_connection_id, const grilling::GrillingId& grilling_id,
      const grilling::DriveId& drive_id);
  // The first queued draft that can still be drafted; impossible ones are failed on the way.
  [[nodiscard]] RuntimeResult<std::optional<SpecDraftGenerationProbe>>
  begin_next_queued_spec_draft_preparation(const NativeSpecGenerator& generator);
  [[nodiscard]] RuntimeResult<void> fail_queued_spec_draft_preparation(
      const SpecDraftGenerationProbe& probe);
  bool has_queued_spec_draft() const;

  // --- Spec publication ---------------------------------------------------------------------
  //
  // Every GitHub, Linear and `git` call happens between these steps, without the lock; each step
  // re-derives what it relies on and answers "spec_publication_stale" on any difference.

  // The draft is ready and still drafts the Grilling's exact current Outcome; the Store's
  // current user is the Grilling's author.
  [[nodiscard]] RuntimeResult<SpecPublicationSourceAuthority> revalidate_draft_source_authority(
      const spec_publication::records::SpecDraftId& draft_id);
  // Also the Grilling's canonical working folder (an unbound Grilling gets the default one
  // recorded), the draft's recorded snapshot and the Grilling's lifecycle.
  [[nodiscard]] RuntimeResult<SpecPublicationLocalAuthority> revalidate_draft_local_authority(
      const spec_publication::records::SpecDraftId& draft_id);
  // Records the reviewed text as a new edit (a draft with any intent accepts only its stored
  // text) and withdraws the draft's capability.
  [[nodiscard]] RuntimeResult<SpecPublicationReviewProbe> begin_prepare_spec_publication(
      const contract::PrepareSpecPublicationRequest& request);
  // Issues the one capability of the draft.
  [[nodiscard]] RuntimeResult<contract::SpecPublicationPreviewDto> finish_prepare_spec_publication(
      const SpecPublicationReviewProbe& probe, const SpecPublicationEvidence& evidence);
  [[nodiscard]] RuntimeResult<SpecPublicationConfirmationProbe> begin_confirm_spec_publication(
      const base::Uuid& capability_id);
  // Claims the intent, saved pending before anything is sent, and consumes the capability.
  [[nodiscard]] RuntimeResult<PendingSpecPublicationDispatch> finish_confirm_spec_publication(
      const SpecPublicationConfirmationProbe& probe, const SpecPublicationEvidence& evidence);
  [[nodiscard]] RuntimeResult<contract::ConfirmSpecPublicationResultDto>
  finish_spec_publication_dispatch(spec_publication::records::CompletedSpecPublicationDispatch completed);

  [[nodiscard]] RuntimeResult<SpecPublicationIntentReconciliationProbe>
  begin_spec_publication_intent_reconciliation(const base::Uuid& intent_id);
  // GitHub intents of manual publications only.
  [[nodiscard]] RuntimeResult<SpecReconciliationProbe> begin_spec_reconciliation(
      const base::Uuid& intent_id);
  [[nodiscard]] RuntimeResult<void> revalidate_spec_publication_intent_reconciliation(
      const SpecPublicationIntentReconciliationGuard& guard);
  // None: the search did not run to an answer; the intent keeps its state.
  [[nodiscard]] RuntimeResult<contract::SpecPublicationSummaryDto>
  finish_generic_spec_publication_intent_reconciliation(
      SpecPublicationIntentReconciliationGuard guard,
      std::optional<spec_publication::records::CompletedSpecPublicationReconciliation> completed);
  [[nodiscard]] RuntimeResult<contract::SpecReconciliationResultDto> finish_spec_reconciliation(
      SpecPublicationIntentReconciliationGuard guard,
      std::optional<spec_publication::records::CompletedSpecPublicationReconciliation> completed);

  // --- Automatic publication ---------------------------------------------------------------
  //
  // The probe is taken in the step that records a generated draft; the destination is verified
  // without the lock; the claim or the block re-checks everything under it ("spec_auto_
  // publication_stale" on any difference).

  // None: automatic publication does not apply to this draft.
  [[nodiscard]] RuntimeResult<std::optional<AutomaticSpecPublicationProbe>>
  automatic_spec_publication_probe(const spec_publication::records::SpecDraftId& draft_id,
                                   const std::filesystem::path& working_folder,
                                   std::uint64_t epoch);
  // The dispatch of the intent claimed and saved pending; none when nothing is to be published.
  [[nodiscard]] RuntimeResult<std::optional<spec_publication::records::SpecPublicationDispatch>>
  claim_automatic_spec_publication(const AutomaticSpecPublicationProbe& probe,
                                   const config::SpecPublicationDestination& verified);
  // Whether the block was recorded.
  [[nodiscard]] RuntimeResult<bool> record_automatic_spec_publication_block(
      const AutomaticSpecPublicationProbe& probe,
      spec_publication::records::SpecAutomaticPublicationBlockedReason reason);

  // --- Shared checks ------------------------------------------------------------------------

  // The request's store must be the active one; "inactive_store_connection" otherwise.
  [[nodiscard]] RuntimeResult<void> require_active_store(
      std::string_view store_connection_id) const;
  // The session position of the connected store; "store_connection_unavailable" otherwise.
  [[nodiscard]] RuntimeResult<std::size_t> connected_store(
      std::string_view store_connection_id) const;

  // --- Services -----------------------------------------------------------------------------
  //
  // Each owns its state privately. The runtime's own operations reach them directly; the
  // store-login functions change sign-ins through the first accessor, and tests read through
  // the const ones.

  StoreSignIns& store_sign_ins() { return store_sign_ins_; }
  const StoreSignIns& store_sign_ins() const { return store_sign_ins_; }
  const ProviderConnections& provider_connections() const { return provider_connections_; }
  // The reviewed publication offers; their steps are the spec-publication operations below.
  const SpecPublicationCapabilities& spec_publication_capabilities() const {
    return spec_publication_capabilities_;
  }

  // --- State (field order of the runtime record) --------------------------------------------

  std::filesystem::path config_dir;
  config::GrillingContextRoots context_roots;
  std::filesystem::path default_context_root;
  config::StoreConnectionRegistry store_connections;
  config::WorkspaceSettingsStore workspace_settings;
  spec_publication::persistence::SpecPublicationStore spec_publications;
  std::shared_ptr<const RunnerFactory> runner_factory;
  GrillingSession session;
  std::vector<config::StoreConnectionFailure> store_failures;
  contract::RuntimeCapabilityChainDto capability_chain;
  // recovery_failures and recovery_pending.
  RecoveryState recovery;
  ProjectionCache projections;
  std::uint64_t snapshots_taken = 0;
  bool leased = false;
  bool runner_invalidated = false;
  RuntimeEnvironment environment;

  // Used by load; tests assemble a runtime from parts they built themselves.
  LocalGrillingRuntime(std::filesystem::path config_dir, config::GrillingContextRoots context_roots,
                       std::filesystem::path default_context_root,
                       config::StoreConnectionRegistry store_connections,
                       config::ProviderConnectionRegistry provider_connections,
                       config::WorkspaceSettingsStore workspace_settings,
                       spec_publication::persistence::SpecPublicationStore spec_publications,
                       GrillingSession session,
                       std::vector<config::StoreConnectionFailure> failures,
                       contract::RuntimeCapabilityChainDto capability_chain,
                       RuntimeEnvironment environment);

 private:
  // After `config_dir` and `environment`, which it is built from.
  ProviderConnections provider_connections_;
  StoreSignIns store_sign_ins_;
  SpecPublicationCapabilities spec_publication_capabilities_;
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
