// The recovery pass: resumes migrations stopped after their retire step, interrupts Drives left
// Running, and rebuilds the list of stores that failed to recover. Every failure is noted and the
// pass goes on; nothing here fails.

#include <algorithm>
#include <cstddef>
#include <set>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "session/grillings/grillings.h"
#include "store/migration.h"

namespace tarnwick::session {

namespace {

struct MigrationToResume {
  std::size_t destination;
  std::string destination_authority;
  std::string source_authority;
  grilling::GrillingId grilling_id;
  grilling::GrillingAuthor author;
};

// Store Connection ids in the order of their failures; an id may repeat.
using FailedStores = std::vector<std::string>;

std::vector<MigrationToResume> find_staged_copies(GrillingSession& session, FailedStores& failed) {
  std::vector<MigrationToResume> found;
  // (authority id of the store holding the copy, Grilling id text): a copy listed twice, or by
  // two connections to one place, is resumed once.
  std::set<std::pair<std::string, std::string>> seen;
  for (std::size_t i = 0; i < session.store_count(); ++i) {
    store::GrillingStore& store = session.store_at(i);
    const store::StoreConnection& connection = store.connection();
    auto listed = store.load_all_grillings();
    if (!listed) {
      failed.push_back(connection.id);
      continue;
    }
    for (const grilling::Grilling& g : *listed) {
      const auto* staged = std::get_if<grilling::store_copy_state::MigrationStaged>(&g.copy_state);
      if (staged == nullptr) continue;
      if (!seen.emplace(connection.authority_id, g.id.to_string()).second) continue;
      found.push_back({i, connection.authority_id, staged->source_store, g.id, g.author});
    }
  }
  return found;
}

// True when the source copy was found retired towards the destination (whatever the migration's
// result); the caller then stops looking.
bool resume_from(GrillingSession& session, std::size_t source, const MigrationToResume& m,
                 FailedStores& failed) {
  store::GrillingStore& store = session.store_at(source);
  auto loaded = store.get_grilling(m.grilling_id);
  if (!loaded) {
    failed.push_back(store.connection().id);
    return false;
  }
  if (!*loaded) return false;
  const auto* inactive = std::get_if<grilling::store_copy_state::Inactive>(&(*loaded)->copy_state);
  if (inactive == nullptr || inactive->migrated_to != m.destination_authority) return false;
  auto [from, to] = GrillingSession::two_mut(session.stores(), source, m.destination);
  if (!store::migrate_grilling(from, to, m.grilling_id, m.author)) {
    failed.push_back(to.connection().id);
  }
  return true;
}

void resume_migrations(GrillingSession& session, const std::vector<MigrationToResume>& migrations,
                       FailedStores& failed) {
  for (const MigrationToResume& m : migrations) {
    bool resumed = false;
    for (std::size_t j = 0; j < session.store_count() && !resumed; ++j) {
      if (j == m.destination) continue;
      if (session.store_at(j).connection().authority_id != m.source_authority) continue;
      resumed = resume_from(session, j, m, failed);
    }
    // The source is gone, still authoritative, or retired towards another store: the staged
    // copy cannot be finished from here.
    if (!resumed) failed.push_back(session.store_at(m.destination).connection().id);
  }
}

void interrupt_running_drives(GrillingSession& session, FailedStores& failed) {
  for (std::size_t i = 0; i < session.store_count(); ++i) {
    store::GrillingStore& store = session.store_at(i);
    if (!store.recover_interrupted_drives()) failed.push_back(store.connection().id);
  }
}

// The queue's listing failures with every failed store's entry set to the recovery message,
// then only the recovery entries: a store that could merely not be listed now is reported by
// the snapshot itself.
std::vector<RecoveryFailure> recovery_failures(GrillingSession& session,
                                               const FailedStores& failed) {
  std::vector<RecoveryFailure> list;
  for (StoreFailure& failure : session.listing_failures()) {
    list.push_back({std::move(failure.store_connection_id), std::move(failure.message)});
  }
  for (const std::string& id : failed) {
    auto entry = std::find_if(list.begin(), list.end(), [&](const RecoveryFailure& f) {
      return f.store_connection_id == id;
    });
    if (entry != list.end()) {
      entry->message = kStoreRecoveryFailedMessage;
    } else {
      list.push_back({id, std::string(kStoreRecoveryFailedMessage)});
    }
  }
  std::erase_if(list,
                [](const RecoveryFailure& f) { return f.message != kStoreRecoveryFailedMessage; });
  return list;
}

}  // namespace

void Grillings::run_recovery() {
  FailedStores failed;
  const std::vector<MigrationToResume> migrations =
      find_staged_copies(connected_.session(), failed);
  resume_migrations(connected_.session(), migrations, failed);
  // A leased Drive is Running in its store: interrupting it now would throw away the result the
  // agent is being paid to produce, which could then never be saved.
  if (!connected_.leased()) interrupt_running_drives(connected_.session(), failed);
  recovery_.failures = recovery_failures(connected_.session(), failed);
}

}  // namespace tarnwick::session
