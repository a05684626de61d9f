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

#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "base/json_value.h"
#include "config/store_registry.h"
#include "config/workspace_settings.h"
#include "contract/workspace.h"
#include "session/grillings/projection.h"
#include "session/grillings/recovery_state.h"
#include "session/grillings/session.h"
#include "spec_publication/persistence/store.h"

namespace tarnwick::session {

inline constexpr std::string_view kRecoveryWaitingMessage =
    "The returned Drive result could not be saved; recovery is waiting for this Store.";
inline constexpr std::string_view kProviderConnectionsFailureId = "provider-connections";
inline constexpr std::string_view kProviderConnectionsFailureMessage =
    "Provider Connection metadata could not be loaded.";

// The message the snapshot shows for a store that could not be connected.
std::string_view store_connection_failure_message(config::StoreConnectionFailureKind kind);

// One listed Grilling as the workspace shows it, with the JSON text of its records written once.
struct ProjectedGrilling {
  contract::GrillingDto record;
  // `record` as JSON; none when it could not be written.
  std::optional<std::string> json;
  // An active Grilling's question-queue entries, in thread order, and their JSON texts joined
  // by commas.
  std::vector<contract::QuestionQueueRefDto> open_pool_threads;
  std::vector<contract::QuestionQueueRefDto> routed_threads;
  std::optional<std::string> open_pool_json;
  std::optional<std::string> routed_json;
};
using SharedProjection = std::shared_ptr<const ProjectedGrilling>;

// A snapshot as the runtime hands it out. Its Grillings and their queue entries are shared
// projections, reused from snapshot to snapshot while nothing they show changed, so a snapshot
// costs what changed, and its text is mostly copied from text written earlier.
struct WorkspaceSnapshot {
  // Every member of the record but `grillings`, `archivedGrillings`, `routedThreads` and
  // `openPoolThreads`, which stay empty here. Its `sequence` counts the runtime's snapshots in
  // the order they were taken; 0 for one taken elsewhere, which is never emitted.
  contract::GrillingWorkspaceDto rest;
  std::vector<SharedProjection> grillings;
  std::vector<SharedProjection> archived_grillings;

  // The whole record.
  contract::GrillingWorkspaceDto record() const;
  // Exactly contract::to_json(record()).
  [[nodiscard]] std::expected<std::string, base::json::Error> json() const;
  void write(base::json::Writer& writer) const;
  // False when a projection's text could not be written; write() is then incomplete.
  bool writable() const;
};

// The projections of the last snapshot, by Grilling. A projection is reused while its Grilling
// is the same (the same shared object, or an equal one) and the user, the readiness of its Due
// Drives, its Store Connection and the authority map it was projected with are too.
class ProjectionCache {
 public:
  // The projection of `grilling` for these inputs, reused or made now. Queue entries are made
  // for active Grillings only.
  SharedProjection project(const store::SharedGrilling& grilling,
                           std::string_view store_connection_id,
                           std::optional<std::string_view> user, const ReadinessMap& readiness,
                           const AuthorityMap& authorities);
  // Ends a snapshot: forgets the Grillings it did not list.
  void end_snapshot();
  std::size_t size() const { return entries_.size(); }

 private:
  struct Entry {
    store::SharedGrilling source;
    std::string store_connection_id;
    std::optional<std::string> user;
    ReadinessMap readiness;
    SharedProjection projection;
    bool listed = false;
  };
  std::unordered_map<grilling::GrillingId, Entry> entries_;
  AuthorityMap authorities_;
};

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
  // The Drives this process runs now (the leased one, the one the step prepared): Running in
  // their stores, and no recovery may interrupt them.
  std::vector<grilling::DriveId> drives_running_here;
  // Reused and updated when given; without it every Grilling is projected anew.
  ProjectionCache* projections = nullptr;
};

WorkspaceSnapshot build_workspace_snapshot(const WorkspaceSources& sources);
contract::GrillingWorkspaceDto build_workspace(const WorkspaceSources& sources);

// The spec drafts of the document, in document order.
// Needs sources.spec_publications.
std::vector<contract::SpecDraftSummaryDto> project_spec_drafts(const WorkspaceSources& sources);

}  // namespace tarnwick::session
