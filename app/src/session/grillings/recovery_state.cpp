/*
 * Keeps RecoveryState's bookkeeping: one failure entry per store, the stores waiting for recovery,
 * the Drive this process runs, and the ended runs, claims and retires kept for writing back.
 * open_journal sets the journal folder and takes in what an earlier process left. After that, each
 * call that changes the running Drive, the left Drives, the runs or the claims rewrites the whole
 * journal through write_journal. ran and left_running act only after note_running. Retires stay in
 * memory alone and never reach the journal.
 */
#include "session/grillings/recovery_state.h"

#include <algorithm>
#include <chrono>

#include "base/log.h"

namespace tarnwick::session {

// Read from the system clock, so the value follows wall-clock changes; it is compared with the
// landed times the journal keeps.
std::int64_t unix_seconds_now() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

void RecoveryState::record_failure(std::string_view store_connection_id, std::string_view message) {
  // A second failure for the same store overwrites its message in place, so the entry keeps its
  // position and each store has at most one entry.
  for (auto& failure : failures) {
    if (failure.store_connection_id == store_connection_id) {
      failure.message = std::string(message);
      return;
    }
  }
  failures.push_back({std::string(store_connection_id), std::string(message)});
}

void RecoveryState::note_prepare_failure(const PrepareDueError& error,
                                         std::string_view store_connection_id, bool leased) {
  // Only a Drive the store already marked Running needs recovery; `pending` is a set, so repeated
  // failures add the id once.
  if (error.drive_started && !leased) pending.insert(std::string(store_connection_id));
}

void merge_drives(store::DrivesByGrilling& into, const store::DrivesByGrilling& more) {
  for (const auto& [grilling_id, drives] : more) {
    // operator[] creates the Grilling's list in `into` even when `more` names no Drive for it.
    auto& kept = into[grilling_id];
    for (const auto& drive : drives) {
      // A linear search keeps each Drive once: merging {A, B} into {B} gives {B, A}.
      if (std::ranges::find(kept, drive) == kept.end()) kept.push_back(drive);
    }
  }
}

void RecoveryState::open_journal(const std::filesystem::path& folder) {
  // The folder is set before the load, so when the journal cannot be read, later writes still
  // start a fresh one there.
  journal_folder_ = folder;
  auto journal = config::recovery_journal::load(folder);
  if (!journal) {
    base::log::warning(std::string(config::kRecoveryJournalFile) +
                       " could not be read; recovery starts from what the stores say");
    return;
  }
  // Every journal Drive, including one that was running when the last process stopped, goes into
  // `left` beside what is there already, to be retried as a left recovery.
  for (auto& drive : journal->drives) {
    left[drive.store_connection_id].drives[drive.grilling_id].push_back(
        store::DriveRun{drive.drive_id, drive.run});
  }
  // Replaces any runs and claims kept so far instead of merging them; retires are untouched.
  kept_runs_ = std::move(journal->runs);
  kept_claims_ = std::move(journal->claims);
}

void RecoveryState::note_running(std::string store_connection_id, grilling::OwnRun run) {
  // The landed time is 0 while the run goes on; the journal is written at once so that a crash
  // mid-run still names it.
  running_ = KeptRun{std::move(store_connection_id), std::move(run), 0};
  write_journal();
}

void RecoveryState::ran(grilling::OwnRun ended, std::int64_t landed, bool written_by_others) {
  // Without a noted run, the whole call is ignored: no journal write, and `ended` is dropped.
  if (!running_) return;
  // Kept as the journal keeps it: what the run's start asked for matters only while it goes on.
  ended.asked.reset();
  // In a store only this process writes, the ended run is not kept, but the running run is still
  // cleared and the journal rewritten.
  if (written_by_others) {
    // A later end of the same run (saved again after a lost answer) replaces the earlier one.
    std::erase_if(kept_runs_, [&](const KeptRun& kept) {
      return kept.store_connection_id == running_->store_connection_id && kept.run.run == ended.run;
    });
    kept_runs_.push_back({std::move(running_->store_connection_id), std::move(ended), landed});
  }
  running_.reset();
  write_journal();
}

std::optional<grilling::DriveId> RecoveryState::running_in(
    std::string_view store_connection_id, const grilling::GrillingId& grilling_id) const {
  // All three must match: a Drive running in another store or Grilling gives nothing.
  if (!running_ || running_->store_connection_id != store_connection_id ||
      running_->run.grilling_id != grilling_id) {
    return std::nullopt;
  }
  return running_->run.drive_id;
}

void RecoveryState::left_running() {
  if (!running_) return;
  // The run stays Running in its store, so it is handed to `left` for a later recovery to
  // interrupt.
  left[running_->store_connection_id].drives[running_->run.grilling_id].push_back(
      store::DriveRun{running_->run.drive_id, running_->run.run});
  running_.reset();
  write_journal();
}

void RecoveryState::claimed(std::string store_connection_id, grilling::OwnClaim claim,
                            std::int64_t landed) {
  // The same store and an equal claim replace the earlier entry, so a claim saved again appears
  // once with its newest landed time.
  std::erase_if(kept_claims_, [&](const KeptClaim& kept) {
    return kept.store_connection_id == store_connection_id && kept.claim == claim;
  });
  kept_claims_.push_back({std::move(store_connection_id), std::move(claim), landed});
  write_journal();
}

void RecoveryState::retired(KeptRetire retire) {
  // Keeps at most one retire per store and Grilling, the latest one.
  std::erase_if(kept_retires_, [&](const KeptRetire& kept) {
    return kept.store_connection_id == retire.store_connection_id &&
           kept.grilling_id == retire.grilling_id;
  });
  kept_retires_.push_back(std::move(retire));
}

void RecoveryState::keep_interrupted(GrillingSession& session, std::int64_t landed) {
  bool kept = false;
  for (std::size_t i = 0; i < session.store_count(); ++i) {
    store::GrillingStore& store = session.store_at(i);
    // Runs are taken from every store, even one only this process writes, so those runs are
    // dropped and not returned by the next call.
    std::vector<grilling::OwnRun> interrupted = store.take_interrupted();
    if (!store.written_by_others()) continue;
    for (grilling::OwnRun& run : interrupted) {
      kept_runs_.push_back({store.connection().id, std::move(run), landed});
      kept = true;
    }
  }
  // The journal is rewritten only when a run was added.
  if (kept) write_journal();
}

void RecoveryState::write_journal() const {
  // Before open_journal there is no folder, and every write is skipped.
  if (!journal_folder_) return;
  config::RecoveryJournal journal;
  // The running Drive is saved among the left Drives, so a start after a crash reads it back into
  // `left` like the rest.
  if (running_) {
    journal.drives.push_back({running_->store_connection_id, running_->run.grilling_id,
                              running_->run.drive_id, running_->run.run});
  }
  for (const auto& [store_connection_id, each] : left) {
    for (const auto& [grilling_id, runs] : each.drives) {
      for (const auto& run : runs) {
        journal.drives.push_back({store_connection_id, grilling_id, run.drive_id, run.run});
      }
    }
  }
  journal.runs = kept_runs_;
  journal.claims = kept_claims_;
  // A failed save is only logged; the state in memory is unchanged.
  if (!config::recovery_journal::save(*journal_folder_, std::move(journal))) {
    base::log::warning(std::string(config::kRecoveryJournalFile) + " could not be written");
  }
}

}  // namespace tarnwick::session
