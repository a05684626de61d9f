/*
 * Tests build_workspace, which turns a session's store, settings, recovery state, store connection
 * list and capability chain into a GrillingWorkspaceDto snapshot. The Workspace fixture owns one
 * in-memory store inside a GrillingSession driven by a scripted runner. Each test sets fields on
 * the fixture and then calls snapshot() or json(). Golden tests compare the serialized JSON with
 * stored files. The other tests check list order, Drive readiness statuses, how many store reads
 * and connection checks one snapshot costs, and that a recovery retry changes the store only when
 * this process holds no Drive.
 */
#include "session/runtime/workspace.h"

#include <gtest/gtest.h>

#include "../test_support/session_test_support.h"

namespace tarnwick::session {
namespace {

using namespace test_support;

// One active store (ada's), and the runtime state the snapshot reads, each part settable.
struct Workspace {
  // Points into the MemoryStore that the session owns, so it stays valid while session holds its
  // Stores; tests use it to seed data and to read call counts.
  store::MemoryStore* store = nullptr;
  // Optional so the constructor can emplace the session after the store has been moved into it;
  // snapshot() dereferences it without a check.
  std::optional<GrillingSession> session;
  RecoveryState recovery;
  config::WorkspaceSettings settings;
  std::vector<contract::StoreConnectionDto> store_connections;
  std::vector<config::StoreConnectionFailure> store_failures;
  // The default chain is "ready" with no provider connections; LeasedRunnerGolden appends a
  // provider entry to it.
  contract::RuntimeCapabilityChainDto chain{"ready", "Local runtime capabilities are current.",
                                            std::nullopt, {}, {}};
  // Passed into WorkspaceSources; the recovery test shows that when either this or holds_prepared
  // is true, the snapshot skips the pending recovery retry.
  bool leased = false;
  bool holds_prepared = false;
  // The scripted runner keeps the address of this field, so a fixture must stay where it was
  // constructed for the count to be read back.
  int probes = 0;

  // The script sets what the runner reports, e.g. {.compatible = true, .connected = false} makes
  // Due Drives wait for their connection.
  explicit Workspace(ScriptedRunner::Script script = {}) {
    auto memory = std::make_unique<store::MemoryStore>(connection("store-a", "ada", "a"));
    store = memory.get();
    GrillingSession::Stores stores;
    stores.push_back(own(std::move(memory)));
    session.emplace(std::move(*GrillingSession::make(std::move(stores), scripted(script, &probes))));
    // Matches the store's connection id, so ada's store is the active one; EmptyWorkspaceGolden
    // resets it to get a workspace with no active store.
    settings.active_store_connection_id = "store-a";
    contract::StoreConnectionDto dto;
    dto.id = "store-a";
    dto.name = "Local";
    store_connections.push_back(dto);
  }

  contract::GrillingWorkspaceDto snapshot() {
    // Positional aggregate; the store-failures test builds its own with true in the eighth slot,
    // which adds the "provider-connections" failure entry.
    return build_workspace(WorkspaceSources{*session, recovery, settings, store_connections, {},
                                            store_failures, nullptr, false, chain, leased,
                                            holds_prepared});
  }
  std::string json() { return *contract::to_json(snapshot()); }
};

TEST(WorkspaceSnapshot, EmptyWorkspaceGolden) {
  Workspace w;
  w.settings.active_store_connection_id.reset();
  expect_golden("empty_workspace.json", w.json());
}

// Authored with an open pool question and one routed to ada, one routed to somebody else;
// a foreign Grilling; an archived one with a Due Drive; listed out of id order.
void fill_mixed(Workspace& w) {
  store::MemoryStore& s = *w.store;
  // Grilling 3 is created first with three threads: an unrouted pool thread, one routed to ada and
  // one routed to bob.
  create(s, 3, {{"Pool", std::nullopt}, {"Mine", "ada"}, {"Theirs", "bob"}});
  // Authored by bob under the store's own authority id, so it is listed among the Grillings but
  // left out of ada's authored ids.
  grilling::Grilling foreign = grilling::Grilling::new_with_id(
      fixed_id(1), grilling::GrillingBrief{"Foreign brief", "Foreign body", {}}, "bob",
      selection(), s.connection().authority_id);
  must(s.persist_grilling(foreign));
  create(s, 2);
  must(s.archive_grilling(fixed_id(2)));
  // fixed_id(99) names no Grilling in the store, yet the test below expects it to stay at the end
  // of the pinned ids.
  w.settings.pinned_grilling_ids = {fixed_id(3), fixed_id(99)};
}

TEST(WorkspaceSnapshot, AuthoredForeignRoutedAndArchivedGolden) {
  Workspace w;
  fill_mixed(w);
  expect_golden("mixed_workspace.json", w.json());
}

TEST(WorkspaceSnapshot, ListsQueuesAndReadinessAsTheRulesSay) {
  // Compatible but signed out, so a Due Drive whose connection is checked reports
  // kWaitingForConnection rather than kDue.
  Workspace w({.compatible = true, .connected = false});
  fill_mixed(w);
  const auto snapshot = w.snapshot();
  // Only the active Grillings 1 and 3 are listed here; archived Grilling 2 goes to
  // archived_grillings.
  ASSERT_EQ(snapshot.grillings.size(), 2u);
  EXPECT_EQ(snapshot.grillings[0].id, fixed_id(1).to_string());
  EXPECT_EQ(snapshot.grillings[1].id, fixed_id(3).to_string());
  // Authored ids leave out foreign Grilling 1 and keep archived Grilling 2.
  EXPECT_EQ(snapshot.authored_grilling_ids,
            (std::vector<std::string>{fixed_id(3).to_string(), fixed_id(2).to_string()}));
  // Only the thread routed to ada counts as routed; bob's thread is in neither list.
  ASSERT_EQ(snapshot.routed_threads.size(), 1u);
  EXPECT_EQ(snapshot.routed_threads[0].thread_title, "Mine");
  ASSERT_EQ(snapshot.open_pool_threads.size(), 1u);
  EXPECT_EQ(snapshot.open_pool_threads[0].thread_title, "Pool");
  // The foreign Grilling's Initial Drive is Due and its connection signed out.
  EXPECT_EQ(snapshot.grillings[0].drives[0].status, contract::DriveStatusDto::kWaitingForConnection);
  // Archived Grillings get no readiness.
  EXPECT_EQ(snapshot.archived_grillings[0].drives[0].status, contract::DriveStatusDto::kDue);
  EXPECT_EQ(snapshot.pinned_grilling_ids.back(), fixed_id(99).to_string());
}

// While a Drive chain holds the runner the busy runner reports no connection; the chain recorded
// at the lease tells a Drive that only waits for the runner from one that can never run.
TEST(WorkspaceSnapshot, LeasedRunnerGolden) {
  Workspace w({.compatible = true, .connected = false});
  w.leased = true;
  // Matches the chain entry below (provider-1, model-a, effort "high"), so it stays Due while the
  // runner is leased.
  create(*w.store, 1, {}, selection("model-a", "high"));
  // "xhigh" is not among model-a's efforts {"low", "high"}, so this Drive can never run:
  // kIncompatibleRuntime.
  create(*w.store, 2, {}, selection("model-a", "xhigh"));
  // provider-2 is not in the chain, so the Drive can only wait for its connection.
  create(*w.store, 3, {}, grilling::RuntimeSelection::make("codex", "openrouter", "provider-2",
                                                           "model-a", "high"));
  contract::ProviderRuntimeCapabilityDto entry{"provider-1", "openrouter", true, {}};
  entry.models.push_back({"model-a", "Model A", {"low", "high"}, "high"});
  w.chain.provider_connections.push_back(entry);
  const auto snapshot = w.snapshot();
  EXPECT_EQ(snapshot.grillings[0].drives[0].status, contract::DriveStatusDto::kDue);
  EXPECT_EQ(snapshot.grillings[1].drives[0].status, contract::DriveStatusDto::kIncompatibleRuntime);
  EXPECT_EQ(snapshot.grillings[2].drives[0].status,
            contract::DriveStatusDto::kWaitingForConnection);
  expect_golden("leased_workspace.json", *contract::to_json(snapshot));
}

// The snapshot runs after every change and twice per refresh: one listing, no read per Drive,
// and one connection check per selection, however many Due Drives there are.
TEST(WorkspaceSnapshot, CostsOneListingAndOneConnectionCheckPerSelection) {
  Workspace w;
  // Twelve Due Grillings: odd ids get no threads and even ids get one pool thread "T", all with
  // the same selection.
  for (int i = 1; i <= 12; ++i) create(*w.store, i, i % 2 ? std::vector<std::pair<std::string, std::optional<std::string>>>{} : std::vector<std::pair<std::string, std::optional<std::string>>>{{"T", std::nullopt}});
  const store::MemoryStoreCalls before = w.store->calls();
  w.snapshot();
  const store::MemoryStoreCalls after = w.store->calls();
  // Exactly one load_all and no per-Grilling load or persist; the single probe shows that all
  // twelve Drives share one connection check because they share one selection.
  EXPECT_EQ(after.load_alls - before.load_alls, 1u);
  EXPECT_EQ(after.loads - before.loads, 0u);
  EXPECT_EQ(after.persists - before.persists, 0u);
  EXPECT_EQ(w.probes, 1);
}

TEST(WorkspaceSnapshot, RecoveryRetryIsSkippedWhileThisProcessHoldsADrive) {
  // Two cases, a leased runner or a held prepared Drive; each one must block the recovery retry.
  for (const auto& [leased, holds_prepared] : {std::pair{true, false}, std::pair{false, true}}) {
    Workspace w;
    const grilling::Grilling g = create(*w.store, 1);
    // Leaves a Drive Running with recovery pending for store-a, which is the state a retry would
    // turn into Interrupted.
    must(w.store->start_drive(g.id, g.drives.front().id));
    w.recovery.pending.insert("store-a");
    w.leased = leased;
    w.holds_prepared = holds_prepared;
    w.snapshot();
    EXPECT_TRUE(std::holds_alternative<grilling::drive_status::Running>(
        w.store->grillings().at(g.id).drives.front().status));
    EXPECT_TRUE(w.recovery.pending.contains("store-a"));

    // With neither held, the next snapshot runs the retry: Running becomes Interrupted and store-a
    // leaves pending.
    w.leased = w.holds_prepared = false;
    w.snapshot();
    EXPECT_TRUE(std::holds_alternative<grilling::drive_status::Interrupted>(
        w.store->grillings().at(g.id).drives.front().status));
    EXPECT_TRUE(w.recovery.pending.empty());
  }
}

TEST(WorkspaceSnapshot, StoreFailuresListConnectionListingRecoveryThenProviderFailures) {
  Workspace w;
  // An offline store makes the listing fail and also makes the recovery retry for store-a fail.
  w.store->set_offline(true);
  w.store_failures.push_back({"store-a", "Local", config::StoreConnectionFailureKind::kCredentialMissing});
  w.store_failures.push_back({"store-b", "Other", config::StoreConnectionFailureKind::kUnavailable});
  w.recovery.pending.insert("store-a");
  // An id with no store connection; it stays pending and gets a recorded failure along with
  // store-a.
  w.recovery.pending.insert("store-gone");
  const auto snapshot = build_workspace(WorkspaceSources{
      *w.session, w.recovery, w.settings, w.store_connections, {}, w.store_failures, nullptr,
      true, w.chain, false, false});
  // Order: connection failures, then the listing failure, then recovery waiting, then provider
  // metadata.
  EXPECT_EQ(snapshot.store_failures,
            (std::vector<contract::StoreFailureDto>{
                {"store-a", "Store credential is missing."},
                {"store-a", "Store is unavailable"},
                {"store-a", std::string(kRecoveryWaitingMessage)},
                {"provider-connections", "Provider Connection metadata could not be loaded."}}));
  // Both pending ids recorded a failure and stay pending, because neither retry succeeded.
  EXPECT_EQ(w.recovery.failures.size(), 2u);
  EXPECT_EQ(w.recovery.pending.size(), 2u);

  // A later successful retry clears the wait but keeps the recorded failure.
  w.store->set_offline(false);
  const auto later = w.snapshot();
  EXPECT_FALSE(w.recovery.pending.contains("store-a"));
  // The recorded failure is kept, so the waiting message still ends the list even though store-a
  // is no longer pending.
  EXPECT_EQ(later.store_failures.back(),
            (contract::StoreFailureDto{"store-a", std::string(kRecoveryWaitingMessage)}));
}

}  // namespace
}  // namespace tarnwick::session
