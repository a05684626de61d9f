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
#include "session/grilling_runtime/runner_factory.h"
#include "session/grilling_runtime/session.h"
#include "session/grilling_runtime/workspace.h"
#include "spec_publication/persistence/store.h"

namespace tarnwick::session {

inline constexpr std::string_view kRuntimeUnavailableCode = "grilling_runtime_unavailable";
inline constexpr std::string_view kRuntimeUnavailableMessage =
    "The local Grilling runtime is unavailable.";
inline constexpr std::string_view kConfigurationFailedCode = "connection_configuration_failed";
inline constexpr std::string_view kConfigurationFailedMessage =
    "The machine-local Connection configuration could not be updated.";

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

// A store sign-in in progress, by Store Connection id. Never saved.
namespace store_login_progress {
struct WaitingForAuthorization {
  friend bool operator==(const WaitingForAuthorization&, const WaitingForAuthorization&) = default;
};
struct Failed {
  std::string message;
  friend bool operator==(const Failed&, const Failed&) = default;
};
}  // namespace store_login_progress
using StoreLoginProgress =
    std::variant<store_login_progress::WaitingForAuthorization, store_login_progress::Failed>;

// The Drive runner lent out of the session with one prepared Drive. At most one exists.
struct RunnerLease {
  // The Drive's canonical working folder, or the failure the run reports without the agent.
  std::expected<std::filesystem::path, DriveRunnerError> working_folder;
  PreparedDrive prepared;
  BoxedDriveRunner runner;

  // Runs the agent to its end or until the Drive's cancellation handle fires. No lock held.
  DriveRunOutcome run(const DriveProgressCallback& on_progress);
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
RuntimeResult<T> from_store(store::StoreResult<T> result) {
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
  static RuntimeResult<LocalGrillingRuntime> load(std::filesystem::path config_dir,
                                                  RuntimeEnvironment environment,
                                                  std::filesystem::path default_context_root);

  LocalGrillingRuntime(LocalGrillingRuntime&&) noexcept = default;
  LocalGrillingRuntime& operator=(LocalGrillingRuntime&&) noexcept = default;

  // --- Start-up and refresh -----------------------------------------------------------------

  // Reconnects every store and builds a new runner; deferred while the runner is leased.
  RuntimeResult<void> rebuild();
  // The workspace snapshot; never fails. `holds_prepared_drive`: the calling step has prepared a
  // Drive it has not leased yet, so the snapshot's recovery retry must leave Running Drives be.
  contract::GrillingWorkspaceDto workspace(bool holds_prepared_drive = false);

  // --- Connection records -------------------------------------------------------------------

  contract::StoreConnectionDto store_connection_dto(
      const config::StoreConnectionDescriptor& descriptor);
  contract::ProviderConnectionDto provider_connection_dto(
      const config::ProviderConnectionDescriptor& descriptor);

  // --- Runner lease -------------------------------------------------------------------------

  RunnerLease prepare_and_lease(PreparedDrive prepared);
  BoxedDriveRunner lease_runner();
  RuntimeResult<contract::DriveExecutionDto> finish_lease(RunnerLease lease,
                                                          const DriveRunOutcome& outcome);
  void record_recovery_failure(std::string_view store_connection_id, std::string_view message);
  RuntimeResult<void> recover_lost_runner(const PreparedDrive& lost);

  // --- Creation -------------------------------------------------------------------------------

  RuntimeResult<BeginDeferred> begin_deferred(contract::BeginGrillingRequest request);

  // --- Answers and thread actions -------------------------------------------------------------

  RuntimeResult<SubmitAnswerDeferred> submit_answer_deferred(contract::SubmitAnswerRequest request);
  RuntimeResult<void> claim_thread(const contract::ClaimThreadRequest& request);
  RuntimeResult<void> select_answer(const contract::SelectAnswerRequest& request);
  RuntimeResult<void> reopen_thread(const contract::ClaimThreadRequest& request);

  // --- Drive actions ------------------------------------------------------------------------

  RuntimeResult<DeferredDrive> drive_again_deferred(const contract::QuestionTurnRequest& request);
  RuntimeResult<DeferredDrive> redrive_outcome_deferred(
      const contract::RedriveOutcomeRequest& request);
  RuntimeResult<RetryDriveDeferred> retry_drive_deferred(
      const contract::RetryDriveRequest& request);
  RuntimeResult<void> update_runtime(const contract::UpdateRuntimeRequest& request);
  // The next due Drive of the active store that this machine may start now; never an error.
  std::optional<PreparedDrive> prepare_background_drive();

  // --- Recovery -----------------------------------------------------------------------------

  // Finishes half-done migrations, interrupts Drives left Running, and lists the stores that
  // failed; answers the snapshot taken at its end. Never fails.
  contract::GrillingWorkspaceDto recover();

  // --- Shared checks ------------------------------------------------------------------------

  // The request's store must be the active one; "inactive_store_connection" otherwise.
  RuntimeResult<void> require_active_store(std::string_view store_connection_id) const;
  // The session position of the connected store; "store_connection_unavailable" otherwise.
  RuntimeResult<std::size_t> connected_store(std::string_view store_connection_id) const;

  // --- State (field order of the runtime record) --------------------------------------------

  std::filesystem::path config_dir;
  config::GrillingContextRoots context_roots;
  std::filesystem::path default_context_root;
  config::StoreConnectionRegistry store_connections;
  config::ProviderConnectionRegistry provider_connections;
  config::WorkspaceSettingsStore workspace_settings;
  spec_publication::persistence::SpecPublicationStore spec_publications;
  std::shared_ptr<const RunnerFactory> runner_factory;
  GrillingSession session;
  std::vector<config::StoreConnectionFailure> store_failures;
  contract::RuntimeCapabilityChainDto capability_chain;
  // recovery_failures and recovery_pending.
  RecoveryState recovery;
  std::map<std::string, StoreLoginProgress, std::less<>> store_login_progress;
  bool leased = false;
  bool runner_invalidated = false;
  bool provider_configuration_failed = false;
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
};

// --- Creation helpers shared with answers -----------------------------------------------------

// All files or none, in request order; the limits and texts of an attached file.
RuntimeResult<std::vector<grilling::FileAttachment>> decode_attachments(
    std::vector<contract::AttachmentInputDto> inputs);
// The first non-blank line of the Brief, its words joined by single spaces, else the first
// file's cleaned name, else "Attached files"; at most 120 bytes of whole characters.
std::string provisional_title(std::string_view brief,
                              const std::vector<grilling::FileAttachment>& attachments);

}  // namespace tarnwick::session
