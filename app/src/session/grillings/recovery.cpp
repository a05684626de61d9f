// The recovery pass: resumes migrations stopped after their retire step, interrupts Drives left
// Running, and rebuilds the list of stores that failed to recover. Every failure is noted and the
// pass goes on; nothing here fails.

#include <algorithm>
#include <cstddef>
#include <map>
#include <optional>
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

// The staged copies among `listed` of store `i` (those named in `among`, or all of them without
// it), appended to `found`.
void find_staged_copies(GrillingSession& session, std::size_t i,
                        const std::vector<grilling::Grilling>& listed,
                        const std::optional<std::set<grilling::GrillingId>>& among, Seen& seen,
                        std::vector<MigrationToResume>& found) {
  const store::StoreConnection& connection = session.store_at(i).connection();
  for (const grilling::Grilling& g : listed) {
    const auto* staged = std::get_if<grilling::store_copy_state::MigrationStaged>(&g.copy_state);
    if (staged == nullptr || (among && !among->contains(g.id))) continue;
    // (authority id of the store holding the copy, Grilling id text): a copy listed twice, or by
    // two connections to one place, is resumed once.
    if (!seen.emplace(connection.authority_id, g.id.to_string()).second) continue;
    found.push_back({i, connection.authority_id, staged->source_store, g.id, g.author});
  }
}

// The Grillings the store's last listing left out for Answers it could not read; none (all of
// them, for all that is known) when it left some out without saying which.
std::optional<std::set<grilling::GrillingId>> left_out_unread(const store::GrillingStore& store) {
  std::set<grilling::GrillingId> ids;
  for (const grilling::Grilling& g : store.unread_left_out_grillings()) ids.insert(g.id);
  if (ids.empty() && store.unread_left_out()) return std::nullopt;
  return ids;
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
  std::map<std::string, RecoveryLeft> left;
  GrillingSession& session = connected_.session();
  for (std::size_t i = 0; i < session.store_count(); ++i) {
    store::GrillingStore& store = session.store_at(i);
    const std::string& id = store.connection().id;
    RecoveryLeft& here = left[id];
    // What an earlier start knew was Running, and was not interrupted yet, stays known.
    if (auto known = recovery_.left.find(id); known != recovery_.left.end()) {
      here.drives = known->second.drives;
    }
    auto listed = store.load_all_grillings();
    if (!listed) {
      failed.push_back(id);
      here.unseen.reset();
      continue;
    }
    find_staged_copies(session, i, *listed, std::nullopt, seen, migrations);
    // A Grilling left out for Answers that could not be read may be a staged copy as well; its
    // issue body still tells which of its Drives are Running now.
    here.unseen = left_out_unread(store);
    // While the runner is out, a Drive Running now may be the one it runs: interrupting it would
    // throw away the result the agent is being paid to produce, which could then never be saved.
    // Only what an earlier start knew is left to do then.
    if (connected_.leased()) continue;
    merge_drives(here.drives, store.running_drives(*listed));
    merge_drives(here.drives, store.running_drives(store.unread_left_out_grillings()));
  }
  resume_migrations(session, migrations, failed);
  if (!connected_.leased()) {
    for (std::size_t i = 0; i < session.store_count(); ++i) {
      store::GrillingStore& store = session.store_at(i);
      RecoveryLeft& here = left[store.connection().id];
      here.drives = store.interrupt_drives(std::move(here.drives));
    }
  }
  for (std::size_t i = 0; i < session.store_count(); ++i) {
    const std::string& id = session.store_at(i).connection().id;
    if (!left[id].done()) failed.push_back(id);
  }
  // A store that could not be opened keeps what is known of it until it opens again.
  for (const auto& failure : connected_.failures()) {
    if (auto known = recovery_.left.find(failure.connection_id); known != recovery_.left.end()) {
      left.insert(*known);
    }
  }
  std::erase_if(left, [](const auto& entry) { return entry.second.done(); });
  recovery_.failures = recovery_failures(session, failed);
  recovery_.left = std::move(left);
  recovery_.passed = true;
  recovery_.write_journal();
  recovery_.keep_interrupted(session, unix_seconds_now());
}

void retry_left_recoveries(GrillingSession& session, RecoveryState& recovery,
                           std::span<const grilling::DriveId> running_here,
                           std::span<const config::StoreConnectionFailure> not_opened) {
  // The pass's own snapshot shows what it came to; the next one tries again.
  if (std::exchange(recovery.passed, false)) return;
  bool changed = false;
  for (auto it = recovery.left.begin(); it != recovery.left.end();) {
    const std::string id = it->first;
    RecoveryLeft& here = it->second;
    const auto position = session.position_of(id);
    if (!position) {
      // A store removed has nothing left to recover here; one that could not be opened waits.
      const bool configured = std::ranges::any_of(
          not_opened, [&](const auto& failure) { return failure.connection_id == id; });
      if (configured) {
        ++it;
      } else {
        it = recovery.left.erase(it);
        changed = true;
      }
      continue;
    }
    store::GrillingStore& store = session.store_at(*position);
    const RecoveryLeft before = here;
    FailedStores failed;
    if (!here.unseen || !here.unseen->empty()) {
      auto listed = store.load_all_grillings();
      if (listed) {
        Seen seen;
        std::vector<MigrationToResume> migrations;
        find_staged_copies(session, *position, *listed, here.unseen, seen, migrations);
        resume_migrations(session, migrations, failed);
        auto unread = left_out_unread(store);
        if (here.unseen && unread) {
          std::erase_if(*here.unseen, [&](const auto& g) { return !unread->contains(g); });
        } else if (!here.unseen) {
          here.unseen = std::move(unread);
        }
      }
    }
    here.drives = store.interrupt_drives(std::move(here.drives), running_here);
    changed = changed || here != before;
    if (!here.done()) {
      ++it;
      continue;
    }
    it = recovery.left.erase(it);
    if (!failed.empty()) continue;
    // Recovered: what the failed pass left behind goes with it.
    std::erase_if(recovery.failures, [&](const RecoveryFailure& f) {
      return f.store_connection_id == id && f.message == kStoreRecoveryFailedMessage;
    });
  }
  if (changed) recovery.write_journal();
  recovery.keep_interrupted(session, unix_seconds_now());
}

}  // namespace tarnwick::session
