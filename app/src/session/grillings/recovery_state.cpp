#include "session/grillings/recovery_state.h"

#include <algorithm>

#include "base/log.h"

namespace tarnwick::session {

void RecoveryState::record_failure(std::string_view store_connection_id, std::string_view message) {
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
  if (error.drive_started && !leased) pending.insert(std::string(store_connection_id));
}

void merge_drives(store::DrivesByGrilling& into, const store::DrivesByGrilling& more) {
  for (const auto& [grilling_id, drives] : more) {
    auto& kept = into[grilling_id];
    for (const auto& drive : drives) {
      if (std::ranges::find(kept, drive) == kept.end()) kept.push_back(drive);
    }
  }
}

void RecoveryState::open_journal(const std::filesystem::path& folder) {
  journal_folder_ = folder;
  auto drives = config::recovery_journal::load(folder);
  if (!drives) {
    base::log::warning(std::string(config::kRecoveryJournalFile) +
                       " could not be read; recovery starts from what the stores say");
    return;
  }
  for (auto& drive : *drives) {
    left[drive.store_connection_id].drives[drive.grilling_id].push_back(drive.drive_id);
  }
}

void RecoveryState::note_running(config::JournalDrive drive) {
  running_ = std::move(drive);
  write_journal();
}

void RecoveryState::forget_running() {
  if (!running_) return;
  running_.reset();
  write_journal();
}

void RecoveryState::left_running() {
  if (!running_) return;
  left[running_->store_connection_id].drives[running_->grilling_id].push_back(running_->drive_id);
  running_.reset();
  write_journal();
}

void RecoveryState::write_journal() const {
  if (!journal_folder_) return;
  std::vector<config::JournalDrive> drives;
  if (running_) drives.push_back(*running_);
  for (const auto& [store_connection_id, each] : left) {
    for (const auto& [grilling_id, ids] : each.drives) {
      for (const auto& drive_id : ids)
        drives.push_back({store_connection_id, grilling_id, drive_id});
    }
  }
  if (!config::recovery_journal::save(*journal_folder_, std::move(drives))) {
    base::log::warning(std::string(config::kRecoveryJournalFile) + " could not be written");
  }
}

}  // namespace tarnwick::session
