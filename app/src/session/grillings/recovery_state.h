#pragma once

// RecoveryState: what recovery has left to do, and what it reported.
//
// The recovery pass at start interrupts the Drives that were Running at that start and nobody
// runs any more. What it could not do then (a store or a Grilling it could not read, a write that
// was refused) is left for later, per store: the Drives it knew were Running, and whether staged
// copies were looked for. Each snapshot tries again, and touches nothing else: a Drive begun
// since, here or on another host, is never interrupted by it. A store leaves when nothing is
// left, and its "Store recovery failed" entry with it.
//
// Runs are told apart: what is left names each Drive with the run that was Running, and a later
// run of the same Drive (sent back by a retry and started again, here or on another host) is
// never interrupted for it.
//
// What is left, and the Drive this process runs, are kept in the recovery journal
// (config/recovery_journal.h), so that a start after a crash knows which Running runs were
// already Running when it began, even where it cannot read their store at first.
//
// So are the changes of this process that another host's write may erase (own_changes.h): the
// run it is running, the runs it ended, and the claims its user made, in stores that other
// processes write. Each snapshot step after the stores' polls writes back those a read shows
// erased (Grillings::keep_own_changes), until reads long enough after each landed show it kept.
//
// Besides, the stores whose returned Drive result could not be saved wait here for the
// snapshot's own recovery (`pending`), and the entries the snapshot reports are kept.
//
// Threads: owned by Grillings and used only under the runtime lock.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "config/recovery_journal.h"
#include "config/store_registry.h"
#include "session/grillings/session.h"

namespace tarnwick::session {

struct RecoveryFailure {
  std::string store_connection_id;
  std::string message;

  friend bool operator==(const RecoveryFailure&, const RecoveryFailure&) = default;
};

// What recovery has left to do in one store.
struct RecoveryLeft {
  // The runs known to be Running at a start that are not interrupted yet, by Grilling.
  store::DrivesByGrilling drives;
  // Where staged copies are still to be looked for: every Grilling (none: the store could not be
  // listed), or these Grillings, left out for Answers that could not be read.
  std::optional<std::set<grilling::GrillingId>> unseen = std::set<grilling::GrillingId>{};

  bool done() const { return drives.empty() && unseen && unseen->empty(); }

  friend bool operator==(const RecoveryLeft&, const RecoveryLeft&) = default;
};

// How long after it landed a change of this process can still be erased by another host's write
// built on an older read. Such a write lands within one round trip of that read (a read, then a
// write, each limited to 30 seconds), and this host's reads of a tracker lag at most one poll
// interval behind it; a change seen kept after this long stays.
inline constexpr std::chrono::seconds kOverwriteWindow{120};

// Seconds since the Unix epoch, as the recovery journal keeps when a change landed.
std::int64_t unix_seconds_now();

// A change of this process kept for writing back, the store it was made in, and when it landed
// (last written), in seconds since the Unix epoch: as the journal keeps it.
using KeptRun = config::JournalRun;
using KeptClaim = config::JournalClaim;

// The retire of a migration this process made out of a store that other processes write: the
// source copy, left Inactive towards the destination, where the Grilling is now live. A teammate's
// write built on a read from before the retire puts the source back as it was, live beside the
// destination, and an Answer his host posted from such a read lands on the retired copy alone.
// Kept by this process only (the journal keeps runs and claims), from the moment the move
// finished, for as long as a run's end is kept.
struct KeptRetire {
  std::string store_connection_id;
  grilling::GrillingId grilling_id;
  std::string destination_connection_id;
  // The destination's authority id, as the retired copy names it.
  std::string destination_authority;
  std::int64_t landed = 0;

  friend bool operator==(const KeptRetire&, const KeptRetire&) = default;
};

struct RecoveryState {
  std::unordered_set<std::string> pending;
  // By Store Connection id.
  std::map<std::string, RecoveryLeft> left;
  // At most one entry per Store Connection id.
  std::vector<RecoveryFailure> failures;
  // A recovery pass ran since the last snapshot.
  bool passed = false;

  // Replaces the message of the id's entry, or appends one.
  void record_failure(std::string_view store_connection_id, std::string_view message);
  // After a prepare_due_now failure: a Drive the store already marked Running would stay so
  // until a restart, so its store waits for recovery (unless a lease is out, whose Drive the
  // recovery would interrupt).
  void note_prepare_failure(const PrepareDueError& error, std::string_view store_connection_id,
                            bool leased);

  // --- The journal ----------------------------------------------------------------------------

  // Keeps the journal in `folder`, and takes what it names as left by the last run. A journal
  // that cannot be read is logged and started anew.
  void open_journal(const std::filesystem::path& folder);
  // This process runs `run` in the store now; ran once its end is saved, or left_running when
  // the run stays Running in its store.
  void note_running(std::string store_connection_id, grilling::OwnRun run);
  // The run's end (`ended`) was saved at `landed`: it is kept for writing back, in a store that
  // other processes write.
  void ran(grilling::OwnRun ended, std::int64_t landed, bool written_by_others);
  void left_running();
  // A claim landed, in a store that other processes write.
  void claimed(std::string store_connection_id, grilling::OwnClaim claim, std::int64_t landed);
  // A migration out of a store that other processes write finished.
  void retired(KeptRetire retire);
  // The runs the stores' recovery interrupted since the last call (GrillingStore::
  // take_interrupted), kept for writing back as landed at `landed` where other processes write
  // the store.
  void keep_interrupted(GrillingSession& session, std::int64_t landed);
  // The run this process runs now, with its store.
  const std::optional<KeptRun>& running() const { return running_; }
  // The Drive of the Grilling whose run goes on in this process, if any.
  std::optional<grilling::DriveId> running_in(std::string_view store_connection_id,
                                              const grilling::GrillingId& grilling_id) const;
  // The ended runs and claims kept for writing back; changed by keep_own_changes.
  std::vector<KeptRun>& kept_runs() { return kept_runs_; }
  std::vector<KeptClaim>& kept_claims() { return kept_claims_; }
  std::vector<KeptRetire>& kept_retires() { return kept_retires_; }
  // Writes the journal: the Drive running here and every Drive left. A journal that cannot be
  // written is logged; nothing else depends on it.
  void write_journal() const;

 private:
  std::optional<std::filesystem::path> journal_folder_;
  std::optional<KeptRun> running_;
  std::vector<KeptRun> kept_runs_;
  std::vector<KeptClaim> kept_claims_;
  std::vector<KeptRetire> kept_retires_;
};

// Adds the Drives of `more` to `into`, each once.
void merge_drives(store::DrivesByGrilling& into, const store::DrivesByGrilling& more);

// Tries again what recovery has left in each store (RecoveryLeft): staged copies where they were
// not looked for, and the runs it knew were Running, none other. A store that has nothing left
// leaves, and when nothing failed its "Store recovery failed" entry goes. A store no longer
// connected is kept while it is configured (`not_opened`), else forgotten. The Grillings holding
// one of `running_here` (Drives this process runs now) are left for later.
void retry_left_recoveries(GrillingSession& session, RecoveryState& recovery,
                           std::span<const grilling::DriveId> running_here,
                           std::span<const config::StoreConnectionFailure> not_opened);

}  // namespace tarnwick::session
