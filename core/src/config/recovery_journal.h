#pragma once

// The recovery journal: the Drives this machine knows it left Running with nobody to finish them,
// kept across runs in the private file "recovery-journal.json" of the configuration folder, for
// example
//
//   {"version":1,"drives":[{"storeConnectionId":"…","grillingId":"…","driveId":"…"}]}
//
// It names the Drive this machine runs now (until its result is saved) and the Drives a recovery
// pass found Running at a start but could not interrupt yet. A Drive record holds no start time,
// so after a crash this is how the next start knows which Running Drives were already Running
// when it began, even where it cannot read their store at first: recovery interrupts those, and
// never a Drive begun since, here or on another host.
//
// Everything here is synchronous and stateless; the runtime serialises its own use.

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "grilling/ids.h"

namespace tarnwick::config {

inline constexpr std::string_view kRecoveryJournalFile = "recovery-journal.json";

struct JournalDrive {
  std::string store_connection_id;
  grilling::GrillingId grilling_id;
  grilling::DriveId drive_id;

  friend bool operator==(const JournalDrive&, const JournalDrive&) = default;
  friend auto operator<=>(const JournalDrive&, const JournalDrive&) = default;
};

struct RecoveryJournalDocument {
  static constexpr std::uint32_t kVersion = 1;

  std::uint32_t version = kVersion;
  std::vector<JournalDrive> drives;

  friend bool operator==(const RecoveryJournalDocument&, const RecoveryJournalDocument&) = default;
};

base::json::RecordTable<JournalDrive> json_table(base::json::Tag<JournalDrive>);
base::json::RecordTable<RecoveryJournalDocument> json_table(
    base::json::Tag<RecoveryJournalDocument>);

enum class RecoveryJournalError {
  // The file, or a folder on its way, is not a safe private one, or could not be read or written.
  kIo,
  // Not a journal of this format.
  kMalformed,
};

namespace recovery_journal {

// The Drives the folder's journal names; none when there is no journal.
[[nodiscard]] std::expected<std::vector<JournalDrive>, RecoveryJournalError> load(
    const std::filesystem::path& folder);
// Replaces the folder's journal with exactly `drives` (sorted, each once).
[[nodiscard]] std::expected<void, RecoveryJournalError> save(const std::filesystem::path& folder,
                                                             std::vector<JournalDrive> drives);

}  // namespace recovery_journal

}  // namespace tarnwick::config
