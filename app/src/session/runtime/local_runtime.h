#pragma once

// LocalGrillingRuntime: everything this machine knows, composed of the services that own it.
// The configuration folder's workspace settings and spec-publication document are the runtime's,
// lent to the services that read or change them; every other piece of state is private to one
// service:
//
//   ConnectedSession      the open stores, the one Drive runner and its lease
//   StoreConnections      the Store Connection registry and its operations
//   ProviderConnections   the Provider Connection registry and its operations
//   StoreSignIns          the store sign-ins in progress
//   WorkingFolders        the Grillings' folder bindings and the recent folders
//   Grillings             creation, Answers, Drives, the lease, recovery and the lifecycle
//   SpecDrafts            spec drafts and their generation
//   SpecPublications      manual and automatic publication of a ready draft
//
// The runtime itself keeps the composition, the reconnect every service is given, and the
// workspace snapshot with its projection cache.
//
// Every operation is synchronous and runs with the runtime lock held (ManagedGrillingRuntime).
//
// Threads: only ever touched by the thread that holds the runtime lock; a RunnerLease is moved
// out and used by one blocking thread at a time.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

#include "config/provider_connections.h"
#include "config/store_registry.h"
#include "config/workspace_settings.h"
#include "contract/contract.h"
#include "session/connections/provider_connections.h"
#include "session/connections/store_connections.h"
#include "session/grillings/connected_session.h"
#include "session/grillings/grillings.h"
#include "session/grillings/operation_results.h"
#include "session/grillings/working_folders.h"
#include "session/runners/runner_factory.h"
#include "session/runtime/workspace.h"
#include "session/spec_drafts/spec_drafts.h"
#include "session/spec_publication/capabilities.h"
#include "session/spec_publication/spec_publications.h"
#include "session/store_sign_in/store_sign_ins.h"
#include "spec_publication/persistence/store.h"

namespace tarnwick::session {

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

class LocalGrillingRuntime {
 public:
  // Loads every file of `config_dir`, connects every store and builds the runner.
  [[nodiscard]] static RuntimeResult<LocalGrillingRuntime> load(
      std::filesystem::path config_dir, RuntimeEnvironment environment,
      std::filesystem::path default_context_root);

  LocalGrillingRuntime(LocalGrillingRuntime&&) noexcept;
  LocalGrillingRuntime& operator=(LocalGrillingRuntime&&) noexcept;
  ~LocalGrillingRuntime();

  // Reconnects every store and builds a new runner; deferred while the runner is leased.
  [[nodiscard]] RuntimeResult<void> rebuild();
  // The workspace snapshot; never fails. `prepared_drive`: the calling step has prepared this
  // Drive and not leased it yet, so the snapshot's recovery retries must leave it Running.
  contract::GrillingWorkspaceDto workspace(
      std::optional<grilling::DriveId> prepared_drive = std::nullopt);
  // The same snapshot with its Grillings as shared projections, reused from the last snapshot
  // where nothing they show changed.
  WorkspaceSnapshot workspace_snapshot(
      std::optional<grilling::DriveId> prepared_drive = std::nullopt);
  // Recovery, then the snapshot taken at its end. Never fails.
  contract::GrillingWorkspaceDto recover();

  // What the one runner does once it is free: the next due Drive, leased; else whether a queued
  // spec draft waits. Drives always go first.
  struct NextAiWork {
    std::optional<RunnerLease> drive;
    bool queued_spec_work = false;
  };
  NextAiWork lease_next_ai_work();

  // --- Services -----------------------------------------------------------------------------

  ConnectedSession& connected();
  const ConnectedSession& connected() const;
  StoreConnections& store_connections();
  const StoreConnections& store_connections() const;
  ProviderConnections& provider_connections();
  const ProviderConnections& provider_connections() const;
  StoreSignIns& store_sign_ins();
  const StoreSignIns& store_sign_ins() const;
  WorkingFolders& working_folders();
  const WorkingFolders& working_folders() const;
  Grillings& grillings();
  const Grillings& grillings() const;
  SpecDrafts& spec_drafts();
  const SpecDrafts& spec_drafts() const;
  SpecPublications& spec_publication();
  const SpecPublications& spec_publication() const;

  // The documents of the configuration folder the services share.
  config::WorkspaceSettingsStore& workspace_settings();
  const config::WorkspaceSettingsStore& workspace_settings() const;
  spec_publication::persistence::SpecPublicationStore& spec_publication_store();
  const spec_publication::persistence::SpecPublicationStore& spec_publication_store() const;
  const std::filesystem::path& config_dir() const;

 private:
  struct Parts;
  explicit LocalGrillingRuntime(std::unique_ptr<Parts> parts);

  // On the heap, so the services' references to each other survive a move of the runtime.
  std::unique_ptr<Parts> parts_;
};

// One locked step over the runtime in `slot`: begins the session's step, and ends the step of
// whichever session the slot holds when it ends, since a step may load or drop the runtime.
class RuntimeStep {
 public:
  explicit RuntimeStep(std::optional<LocalGrillingRuntime>& slot) : slot_(slot) {
    if (slot_) slot_->connected().session().begin_step();
  }
  ~RuntimeStep() {
    if (slot_) slot_->connected().session().end_step();
  }
  RuntimeStep(const RuntimeStep&) = delete;
  RuntimeStep& operator=(const RuntimeStep&) = delete;

 private:
  std::optional<LocalGrillingRuntime>& slot_;
};

}  // namespace tarnwick::session
