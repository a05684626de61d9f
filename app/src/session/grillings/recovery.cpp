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

using Seen = std::set<std::pair<std::string, std::string>>;

// The staged copies store `i` lists, appended to `found`. False when the store could not be read
// whole: its listing failed, or left out a Grilling it could not read, which may be a staged copy
// as well; the store is then among the failed, and not recovered until it has been read.
bool find_staged_copies_in(GrillingSession& session, std::size_t i, Seen& seen,
                           std::vector<MigrationToResume>& found, FailedStores& failed) {
  store::GrillingStore& store = session.store_at(i);
  const store::StoreConnection& connection = store.connection();
  auto listed = store.load_all_grillings();
  if (!listed) {
    failed.push_back(connection.id);
    return false;
  }
  const bool whole = !store.unread_left_out();
  if (!whole) failed.push_back(connection.id);
  for (const grilling::Grilling& g : *listed) {
    const auto* staged = std::get_if<grilling::store_copy_state::MigrationStaged>(&g.copy_state);
    if (staged == nullptr) continue;
    // (authority id of the store holding the copy, Grilling id text): a copy listed twice, or by
    // two connections to one place, is resumed once.
    if (!seen.emplace(connection.authority_id, g.id.to_string()).second) continue;
    found.push_back({i, connection.authority_id, staged->source_store, g.id, g.author});
  }
  return whole;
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

void interrupt_running_drives(store::GrillingStore& store, FailedStores& failed,
                              std::span<const grilling::DriveId> running_here = {}) {
  if (!store.recover_interrupted_drives(running_here)) failed.push_back(store.connection().id);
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
  Seen seen;
  std::vector<MigrationToResume> migrations;
  std::set<std::string> unread;
  GrillingSession& session = connected_.session();
  for (std::size_t i = 0; i < session.store_count(); ++i) {
    if (!find_staged_copies_in(session, i, seen, migrations, failed)) {
      unread.insert(session.store_at(i).connection().id);
    }
  }
  resume_migrations(session, migrations, failed);
  // A leased Drive is Running in its store: interrupting it now would throw away the result the
  // agent is being paid to produce, which could then never be saved.
  if (!connected_.leased()) {
    for (std::size_t i = 0; i < session.store_count(); ++i) {
      interrupt_running_drives(session.store_at(i), failed);
    }
  }
  recovery_.failures = recovery_failures(session, failed);
  recovery_.unread = std::move(unread);
}

void retry_unread_recoveries(GrillingSession& session, RecoveryState& recovery,
                             std::span<const grilling::DriveId> running_here) {
  const std::vector<std::string> ids(recovery.unread.begin(), recovery.unread.end());
  for (const std::string& id : ids) {
    const auto position = session.position_of(id);
    // A store no longer connected has nothing left to recover here.
    if (!position) {
      recovery.unread.erase(id);
      continue;
    }
    FailedStores failed;
    Seen seen;
    std::vector<MigrationToResume> migrations;
    if (!find_staged_copies_in(session, *position, seen, migrations, failed)) continue;
    // Read whole: the pass has now seen every Grilling of the store, as a pass does.
    recovery.unread.erase(id);
    resume_migrations(session, migrations, failed);
    interrupt_running_drives(session.store_at(*position), failed, running_here);
    if (!failed.empty()) continue;
    // Recovered: what the failed pass left behind goes with it.
    std::erase_if(recovery.failures, [&](const RecoveryFailure& f) {
      return f.store_connection_id == id && f.message == kStoreRecoveryFailedMessage;
    });
  }
}

}  // namespace tarnwick::session
