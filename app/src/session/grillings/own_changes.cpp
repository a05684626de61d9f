// Writing back what another host's write erased of this process's Drive runs and claims, in the
// stores that other processes write (grilling/own_changes.h).

#include <algorithm>
#include <chrono>
#include <string>

#include "base/log.h"
#include "session/grillings/grillings.h"

namespace tarnwick::session {

std::int64_t unix_seconds_now() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

bool Grillings::written_by_others(std::string_view store_connection_id) {
  GrillingSession& session = connected_.session();
  const auto position = session.position_of(store_connection_id);
  return position && session.store_at(*position).written_by_others();
}

namespace {

grilling::Restoration restore_on(grilling::Grilling& g, const store::GrillingStore& store,
                                  const grilling::OwnRun& run) {
  return grilling::restore(g, store.current_author(), run);
}
grilling::Restoration restore_on(grilling::Grilling& g, const store::GrillingStore&,
                                 const grilling::OwnClaim& claim) {
  return grilling::restore(g, claim);
}
store::StoreResult<grilling::Standing> restore_in(store::GrillingStore& store,
                                                  const grilling::OwnRun& run) {
  return store.restore_run(run);
}
store::StoreResult<grilling::Standing> restore_in(store::GrillingStore& store,
                                                  const grilling::OwnClaim& claim) {
  return store.restore_claim(claim);
}
std::string what(const grilling::OwnRun& run) {
  return std::string(run.end ? "the end" : "the start") + " of a run of Drive " +
         run.drive_id.to_string();
}
std::string what(const grilling::OwnClaim& claim) {
  return "a claim of thread " + claim.turn.thread_id.to_string();
}

// Whether a kept change is still kept after a look at what the store holds now, written back
// where it was erased. A change of a run still running here stays whatever it comes to: its end
// decides. `landed` moves when the change is written again.
template <class Own>
bool still_kept(GrillingSession& session, bool configured, const std::string& store_connection_id,
                const Own& own, std::int64_t& landed, std::int64_t now, bool running) {
  const auto position = session.position_of(store_connection_id);
  // A store that could not be opened keeps its changes until it opens again.
  if (!position) return running || configured;
  store::GrillingStore& store = session.store_at(*position);
  // Within the step, what the store's last read holds: nothing is asked of the tracker unless a
  // write is due.
  auto loaded = store.load_grilling(own.grilling_id);
  if (!loaded) return true;
  if (!*loaded) return running;
  grilling::Grilling looked = **loaded;
  switch (restore_on(looked, store, own).standing) {
    case grilling::Standing::kOverridden:
      return running;
    case grilling::Standing::kHolds:
      return running || now < landed + kOverwriteWindow.count();
    case grilling::Standing::kRestored:
      break;
  }
  auto written = restore_in(store, own);
  if (!written) return true;
  if (*written == grilling::Standing::kOverridden) return running;
  if (*written == grilling::Standing::kRestored) {
    landed = now;
    base::log::warning("Grilling " + own.grilling_id.to_string() + " in store " +
                       store_connection_id + " had lost " + what(own) +
                       " to another writer; it is written back");
  }
  return true;
}

}  // namespace

void Grillings::keep_own_changes(std::int64_t now) {
  GrillingSession& session = connected_.session();
  const auto configured = [&](const std::string& id) {
    return std::ranges::any_of(connected_.failures(),
                               [&](const auto& failure) { return failure.connection_id == id; });
  };
  bool changed = false;
  if (const auto& running = recovery_.running()) {
    std::int64_t landed = running->landed;
    still_kept(session, true, running->store_connection_id, running->run, landed, now, true);
  }
  auto& runs = recovery_.kept_runs();
  for (auto it = runs.begin(); it != runs.end();) {
    const std::int64_t before = it->landed;
    if (still_kept(session, configured(it->store_connection_id), it->store_connection_id, it->run,
                   it->landed, now, false)) {
      changed = changed || it->landed != before;
      ++it;
    } else {
      it = runs.erase(it);
      changed = true;
    }
  }
  auto& claims = recovery_.kept_claims();
  for (auto it = claims.begin(); it != claims.end();) {
    const std::int64_t before = it->landed;
    if (still_kept(session, configured(it->store_connection_id), it->store_connection_id,
                   it->claim, it->landed, now, false)) {
      changed = changed || it->landed != before;
      ++it;
    } else {
      it = claims.erase(it);
      changed = true;
    }
  }
  if (changed) recovery_.write_journal();
}

}  // namespace tarnwick::session
