#pragma once

// The recovery journal: what this machine knows about Drive runs and claims that the stores
// alone cannot tell, kept across runs in the private file "recovery-journal.json" of the
// configuration folder, for example
//
//   {"version":1,"drives":[{"storeConnectionId":"…","grillingId":"…","driveId":"…","run":"…"}],
//    "runs":[…],"claims":[…]}
//
// "drives" names the Drive run this machine runs now (until its result is saved) and the runs a
// recovery pass found Running at a start but could not interrupt yet. A Drive record holds no
// start time, so after a crash this is how the next start knows which Running runs were already
// Running when it began, even where it cannot read their store at first: recovery interrupts
// those, and never a run begun since, here or on another host.
//
// "runs" and "claims" are the changes this machine made to shared Grillings that another host's
// write may still erase (grilling/own_changes.h): each run's end as saved (its interruption by a
// recovery included) and each claim, with when it landed, until reads long enough after that
// show it kept. So a start after a crash still puts back a Drive's result that another host's
// write erased meanwhile, rather than interrupting it.
//
// Entries written before runs were told apart have no "run"; the file has no "runs" or "claims".
//
// Everything here is synchronous and stateless; the runtime serialises its own use.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "grilling/ids.h"
#include "grilling/own_changes.h"

namespace tarnwick::config {

inline constexpr std::string_view kRecoveryJournalFile = "recovery-journal.json";

struct JournalDrive {
  std::string store_connection_id;
  grilling::GrillingId grilling_id;
  grilling::DriveId drive_id;
  // The run; none for one recorded before runs were told apart.
  std::optional<grilling::DriveRunId> run;

  friend bool operator==(const JournalDrive&, const JournalDrive&) = default;
  friend auto operator<=>(const JournalDrive&, const JournalDrive&) = default;
};

// A Drive run this machine made and saved the end of, until it is sure to have been kept.
struct JournalRun {
  std::string store_connection_id;
  grilling::OwnRun run;
  // When its end landed, in seconds since the Unix epoch.
  std::int64_t landed = 0;

  friend bool operator==(const JournalRun&, const JournalRun&) = default;
};

// A claim this machine's user made, until it is sure to have been kept.
struct JournalClaim {
  std::string store_connection_id;
  grilling::OwnClaim claim;
  std::int64_t landed = 0;

  friend bool operator==(const JournalClaim&, const JournalClaim&) = default;
};

base::json::RecordTable<JournalDrive> json_table(base::json::Tag<JournalDrive>);

struct RecoveryJournal {
  std::vector<JournalDrive> drives;
  std::vector<JournalRun> runs;
  std::vector<JournalClaim> claims;

  friend bool operator==(const RecoveryJournal&, const RecoveryJournal&) = default;
};

enum class RecoveryJournalError {
  // The file, or a folder on its way, is not a safe private one, or could not be read or written.
  kIo,
  // Not a journal of this format.
  kMalformed,
};

namespace recovery_journal {

// What the folder's journal holds; nothing when there is no journal.
[[nodiscard]] std::expected<RecoveryJournal, RecoveryJournalError> load(
    const std::filesystem::path& folder);
// Replaces the folder's journal with exactly `journal` (its Drives sorted, each once).
[[nodiscard]] std::expected<void, RecoveryJournalError> save(const std::filesystem::path& folder,
                                                             RecoveryJournal journal);

}  // namespace recovery_journal

}  // namespace tarnwick::config
