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
// decides; so does one waiting on a newer Drive of the same target. `landed` moves when the
// change is written again.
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
    case grilling::Standing::kWaits:
      return true;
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

bool authoritative_in(const grilling::Grilling& g, std::string_view authority) {
  return std::holds_alternative<grilling::store_copy_state::Authoritative>(g.copy_state) &&
         g.authoritative_store == authority;
}

bool retired_towards(const grilling::Grilling& g, std::string_view destination_authority) {
  const auto* inactive = std::get_if<grilling::store_copy_state::Inactive>(&g.copy_state);
  return inactive != nullptr && inactive->migrated_to == destination_authority;
}

bool has_answer(const grilling::Grilling& g, const grilling::AnswerSubmissionId& id) {
  return std::ranges::any_of(g.threads, [&](const grilling::QuestionThread& thread) {
    return std::ranges::any_of(thread.questions, [&](const grilling::Question& question) {
      return std::ranges::find(question.answers, id, &grilling::AnswerSubmission::id) !=
             question.answers.end();
    });
  });
}

// The Answers of the source copy `from` that the live copy lacks, given to it as Answers given
// there, each with the Drive the source proposed for it where the live copy has no Drive of that
// id. One the live copy cannot take (its Question gone or superseded since, the Grilling archived)
// is logged and left.
store::StoreResult<void> carry_answers(store::GrillingStore& destination,
                                       const grilling::Grilling& live,
                                       const grilling::Grilling& from,
                                       const std::string& source_connection_id) {
  std::vector<const grilling::AnswerSubmission*> answers;
  for (const grilling::QuestionThread& thread : from.threads) {
    for (const grilling::Question& question : thread.questions) {
      for (const grilling::AnswerSubmission& answer : question.answers) answers.push_back(&answer);
    }
  }
  // Nothing is asked of the destination while the live copy has them all, as it mostly has.
  if (std::ranges::all_of(answers, [&](const auto* a) { return has_answer(live, a->id); })) {
    return {};
  }
  std::ranges::sort(answers, {}, &grilling::AnswerSubmission::order);
  std::size_t carried = 0;
  return destination.change_grilling(
      from.id, [&](grilling::Grilling& g) -> store::StoreResult<void> {
        carried = 0;
        for (const grilling::AnswerSubmission* answer : answers) {
          if (has_answer(g, answer->id)) continue;
          grilling::DriveId proposed = grilling::DriveId::make();
          for (const grilling::Drive& drive : from.drives) {
            const auto* target = std::get_if<grilling::drive_target::Question>(&drive.target);
            if (target != nullptr && target->turn == answer->turn &&
                std::ranges::find(g.drives, drive.id, &grilling::Drive::id) == g.drives.end()) {
              proposed = drive.id;
            }
          }
          grilling::AnswerResponse response{answer->body, answer->choice_response};
          auto taken = answer->attachment_rejection
                           ? g.ingest_answer_response_with_rejected_attachments(
                                 answer->id, proposed, answer->turn, answer->answerer,
                                 std::move(response), g.next_submission_order)
                           : g.ingest_answer_response_with_attachments(
                                 answer->id, proposed, answer->turn, answer->answerer,
                                 std::move(response), answer->attachments, g.next_submission_order);
          if (!taken) {
            base::log::warning("Grilling " + from.id.to_string() +
                               ": an Answer that landed on its retired copy in store " +
                               source_connection_id + " could not be carried to its live copy (" +
                               grilling::describe(taken.error()) + ")");
            continue;
          }
          ++carried;
        }
        if (carried > 0) {
          base::log::warning("Grilling " + from.id.to_string() + ": " + std::to_string(carried) +
                             " Answer(s) that landed on its retired copy in store " +
                             source_connection_id + " are carried to its live copy");
        }
        return {};
      });
}

// Whether a kept retire is still kept after a look at both copies: written back where another
// writer's older write put the source back, and the Answers that landed on the source carried to
// the live copy. It goes when the destination copy no longer is the live one, the source moved on
// otherwise (gone, or retired towards another store), or reads long enough after it landed show
// it kept.
bool retire_still_kept(GrillingSession& session, Holdings& holdings,
                       const std::function<bool(const std::string&)>& configured, KeptRetire& kept,
                       std::int64_t now) {
  const auto source_position = session.position_of(kept.store_connection_id);
  const auto destination_position = session.position_of(kept.destination_connection_id);
  // A store that could not be opened keeps the retire until it opens again.
  if (!source_position || !destination_position) {
    return (!source_position && configured(kept.store_connection_id)) ||
           (!destination_position && configured(kept.destination_connection_id));
  }
  store::GrillingStore& source = session.store_at(*source_position);
  store::GrillingStore& destination = session.store_at(*destination_position);
  const auto [found, held] = holdings.find(kept.store_connection_id, kept.grilling_id);
  if (found == Holdings::Found::kUnknown) return true;
  if (found == Holdings::Found::kGone) return false;
  auto live = destination.load_grilling(kept.grilling_id);
  if (!live) return true;
  if (!*live || !authoritative_in(**live, kept.destination_authority)) return false;
  const std::string& source_authority = source.connection().authority_id;
  if (authoritative_in(*held, source_authority)) {
    // A Drive run on the source put back (by the user's other host) is waited for, as a move
    // waits for a running Drive: retiring the source under it would refuse its result.
    if (held->has_running_drive()) return true;
    bool retired = false;
    auto written = source.change_grilling(
        kept.grilling_id, [&](grilling::Grilling& g) -> store::StoreResult<void> {
          retired = false;
          if (authoritative_in(g, source_authority) && !g.has_running_drive()) {
            g.mark_migrated_source_inactive(kept.destination_authority);
            retired = true;
          }
          return {};
        });
    if (!written || !retired) return true;
    kept.landed = now;
    base::log::warning("Grilling " + kept.grilling_id.to_string() + " in store " +
                       kept.store_connection_id +
                       " had lost its retire to another writer; it is written back");
  } else if (!retired_towards(*held, kept.destination_authority)) {
    return false;
  }
  // What failed to carry now is carried by a later look. An archived copy takes no Answer.
  if ((**live).lifecycle != grilling::GrillingLifecycle::kArchived) {
    static_cast<void>(carry_answers(destination, **live, *held, kept.store_connection_id));
  }
  return kept.landed == now || !holdings.read_since(kept.store_connection_id,
                                                    kept.landed + kOverwriteWindow.count(), now);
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
  std::erase_if(recovery_.kept_retires(), [&](KeptRetire& kept) {
    return !retire_still_kept(session, holdings, configured, kept, now);
  });
  if (runs || claims) recovery_.write_journal();
}

}  // namespace tarnwick::session
