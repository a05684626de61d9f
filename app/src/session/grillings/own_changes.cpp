// Writing back what another host's write erased of this process's Drive runs and claims, in the
// stores that other processes write (grilling/own_changes.h).

#include <algorithm>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "base/log.h"
#include "session/grillings/grillings.h"

namespace tarnwick::session {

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

// What the stores hold now, each listed once for all its kept changes: within the step, what
// its last read holds, so nothing is asked of a tracker unless a write is due.
class Holdings {
 public:
  explicit Holdings(GrillingSession& session) : session_(session) {}

  enum class Found { kListed, kGone, kUnknown };
  // The Grilling as its store lists it; kUnknown when the store is not open, could not be
  // listed, or left the Grilling out for Answers it could not read.
  std::pair<Found, store::SharedGrilling> find(const std::string& store_connection_id,
                                               const grilling::GrillingId& id) {
    auto [at, added] = listings_.try_emplace(store_connection_id);
    if (added) at->second = list(store_connection_id);
    if (!at->second) return {Found::kUnknown, nullptr};
    const Listing& listing = *at->second;
    if (auto listed = listing.grillings.find(id); listed != listing.grillings.end()) {
      return {Found::kListed, listed->second};
    }
    return {listing.unread.contains(id) ? Found::kUnknown : Found::kGone, nullptr};
  }

  // Whether what the store shows comes from a read begun at `since` or later. What it kept while
  // its reads failed is as old as the last read that worked, however late it is looked at.
  bool read_since(const std::string& store_connection_id, std::int64_t since, std::int64_t now) {
    const auto position = session_.position_of(store_connection_id);
    if (!position) return false;
    return session_.store_at(*position).read_at().value_or(now) >= since;
  }

 private:
  struct Listing {
    std::map<grilling::GrillingId, store::SharedGrilling> grillings;
    std::set<grilling::GrillingId> unread;
  };
  std::optional<Listing> list(const std::string& store_connection_id) {
    const auto position = session_.position_of(store_connection_id);
    if (!position) return std::nullopt;
    store::GrillingStore& store = session_.store_at(*position);
    auto listed = store.load_all_shared_grillings();
    if (!listed) return std::nullopt;
    Listing out;
    for (store::SharedGrilling& g : *listed) out.grillings.try_emplace(g->id, std::move(g));
    for (const grilling::Grilling& g : store.unread_left_out_grillings()) out.unread.insert(g.id);
    return out;
  }

  GrillingSession& session_;
  std::map<std::string, std::optional<Listing>> listings_;
};

// Whether a kept change is still kept after a look at what its store holds now, written back
// where it was erased. A change of a run still running here stays whatever it comes to: its end
// decides. `landed` moves when the change is written again.
template <class Own>
bool still_kept(GrillingSession& session, Holdings& holdings, bool configured,
                const std::string& store_connection_id, const Own& own, std::int64_t& landed,
                std::int64_t now, bool running) {
  const auto position = session.position_of(store_connection_id);
  // A store that could not be opened keeps its changes until it opens again.
  if (!position) return running || configured;
  store::GrillingStore& store = session.store_at(*position);
  const auto [found, held] = holdings.find(store_connection_id, own.grilling_id);
  if (found == Holdings::Found::kUnknown) return true;
  if (found == Holdings::Found::kGone) return running;
  grilling::Grilling looked = *held;
  switch (restore_on(looked, store, own).standing) {
    case grilling::Standing::kOverridden:
      return running;
    case grilling::Standing::kHolds:
      return running ||
             !holdings.read_since(store_connection_id, landed + kOverwriteWindow.count(), now);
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

// Looks after each of `kept` (KeptRun or KeptClaim), forgets those no longer kept; whether any
// changed.
template <class Kept, class Own>
bool look_after(std::vector<Kept>& kept, Own Kept::*own, GrillingSession& session,
                Holdings& holdings, const std::function<bool(const std::string&)>& configured,
                std::int64_t now) {
  bool changed = false;
  for (auto it = kept.begin(); it != kept.end();) {
    const std::int64_t before = it->landed;
    if (still_kept(session, holdings, configured(it->store_connection_id), it->store_connection_id,
                   (*it).*own, it->landed, now, false)) {
      changed = changed || it->landed != before;
      ++it;
    } else {
      it = kept.erase(it);
      changed = true;
    }
  }
  return changed;
}

}  // namespace

void Grillings::keep_own_changes(std::int64_t now) {
  GrillingSession& session = connected_.session();
  Holdings holdings(session);
  const std::function<bool(const std::string&)> configured = [&](const std::string& id) {
    return std::ranges::any_of(connected_.failures(),
                               [&](const auto& failure) { return failure.connection_id == id; });
  };
  // Only where another process's write may erase it: elsewhere this would list the store once
  // more at every step while a Drive runs.
  if (const auto& running = recovery_.running();
      running && written_by_others(running->store_connection_id)) {
    std::int64_t landed = running->landed;
    still_kept(session, holdings, true, running->store_connection_id, running->run, landed, now,
               true);
  }
  const bool runs =
      look_after(recovery_.kept_runs(), &KeptRun::run, session, holdings, configured, now);
  const bool claims =
      look_after(recovery_.kept_claims(), &KeptClaim::claim, session, holdings, configured, now);
  if (runs || claims) recovery_.write_journal();
}

}  // namespace tarnwick::session
