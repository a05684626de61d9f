#pragma once

// The workspace snapshot: the whole state of the runtime as one GrillingWorkspaceDto, built
// after every change, by start-up and every refresh, and after every Drive step. It never fails;
// every problem becomes an entry of `storeFailures` or is left out.
//
// The snapshot is not a pure read: it first retries the stores whose returned Drive result was
// not saved (RecoveryState). That retry interrupts Running Drives, so it is skipped while this
// process has a Drive out on a lease or holds one it has just prepared.
//
// Cost: one listing of the active store, no Grilling reads per Drive (readiness is answered from
// the listed Grillings, Drives that are not live Due are answered without asking the runner) and
// at most one connection check per runtime selection.
//
// Threads: called with the runtime lock held, on the thread that holds it.

#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "config/store_registry.h"
#include "config/workspace_settings.h"
#include "contract/workspace.h"
#include "session/grilling_runtime/projection.h"
#include "session/grilling_runtime/session.h"
#include "spec_publication/persistence/store.h"

namespace tarnwick::session {

inline constexpr std::string_view kRecoveryWaitingMessage =
    "The returned Drive result could not be saved; recovery is waiting for this Store.";
inline constexpr std::string_view kProviderConnectionsFailureId = "provider-connections";
inline constexpr std::string_view kProviderConnectionsFailureMessage =
    "Provider Connection metadata could not be loaded.";

struct RecoveryFailure {
  std::string store_connection_id;
  std::string message;

  friend bool operator==(const RecoveryFailure&, const RecoveryFailure&) = default;
};

// Stores whose returned Drive result could not be saved, and what the last retry said.
struct RecoveryState {
  std::unordered_set<std::string> pending;
  // At most one entry per Store Connection id.
  std::vector<RecoveryFailure> failures;

  // Replaces the message of the id's entry, or appends one.
  void record_failure(std::string_view store_connection_id, std::string_view message);
  // After a prepare_due_now failure: a Drive the store already marked Running would stay so
  // until a restart, so its store waits for recovery (unless a lease is out, whose Drive the
  // recovery would interrupt).
  void note_prepare_failure(const PrepareDueError& error, std::string_view store_connection_id,
                            bool leased);
};

// The message the snapshot shows for a store that could not be connected.
std::string_view store_connection_failure_message(config::StoreConnectionFailureKind kind);

// The readiness of a Grilling's live Due Drives as a snapshot shows it (waiting for the runner's
// connection, or an incompatible runtime); Drives left out need no mark.
ReadinessMap readiness_of(GrillingSession& session, const grilling::Grilling& g,
                          const contract::RuntimeCapabilityChainDto& chain, bool leased);

// What the snapshot reads from the runtime.
struct WorkspaceSources {
  GrillingSession& session;
  RecoveryState& recovery;
  const config::WorkspaceSettings& settings;
  // Projected by Store Connection management, in registry order.
  std::span<const contract::StoreConnectionDto> store_connections;
  std::span<const contract::ProviderConnectionDto> provider_connections;
  // Connections that could not be opened at the last load or rebuild.
  std::span<const config::StoreConnectionFailure> store_failures;
  // None while the spec-publication store is not open.
  const spec_publication::persistence::SpecPublicationStore* spec_publications = nullptr;
  bool provider_configuration_failed = false;
  const contract::RuntimeCapabilityChainDto& capability_chain;
  // The runner is out on a lease to a Drive chain.
  bool leased = false;
  // The current locked step has prepared a Drive that is not handed to a chain yet.
  bool holds_prepared_drive = false;
};

contract::GrillingWorkspaceDto build_workspace(const WorkspaceSources& sources);

// The spec drafts of the document, in document order.
std::vector<contract::SpecDraftSummaryDto> project_spec_drafts(
    const spec_publication::persistence::SpecPublicationStore& store);

}  // namespace tarnwick::session
