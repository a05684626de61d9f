#include "config/recovery_journal.h"

#include <algorithm>
#include <optional>

#include "config/json_codecs.h"
#include "config/private_config.h"

namespace tarnwick::config {

namespace json = base::json;

json::RecordTable<JournalDrive> json_table(json::Tag<JournalDrive>) {
  using R = JournalDrive;
  return json::record<R>("JournalDrive", json::field("storeConnectionId", &R::store_connection_id),
                         json::field<IdCodec<grilling::GrillingId>>("grillingId", &R::grilling_id),
                         json::field<IdCodec<grilling::DriveId>>("driveId", &R::drive_id))
      .without_array_form()
      .strict();
}

json::RecordTable<RecoveryJournalDocument> json_table(json::Tag<RecoveryJournalDocument>) {
  using R = RecoveryJournalDocument;
  return json::record<R>("RecoveryJournalDocument", json::field("version", &R::version),
                         json::field<ObjectListCodec<JournalDrive>>("drives", &R::drives))
      .without_array_form()
      .strict();
}

namespace recovery_journal {

std::expected<std::vector<JournalDrive>, RecoveryJournalError> load(
    const std::filesystem::path& folder) {
  auto file = private_config::open_private_json(folder / kRecoveryJournalFile);
  if (!file) return std::unexpected(RecoveryJournalError::kIo);
  if (!*file) return std::vector<JournalDrive>();
  auto text = (*file)->read_all();
  if (!text) return std::unexpected(RecoveryJournalError::kIo);
  auto value = json::parse(*text);
  if (!value) return std::unexpected(RecoveryJournalError::kMalformed);
  auto document = ObjectOnly<RecoveryJournalDocument>::read(*value);
  if (!document || document->version != RecoveryJournalDocument::kVersion) {
    return std::unexpected(RecoveryJournalError::kMalformed);
  }
  return std::move(document->drives);
}

std::expected<void, RecoveryJournalError> save(const std::filesystem::path& folder,
                                               std::vector<JournalDrive> drives) {
  std::ranges::sort(drives);
  drives.erase(std::unique(drives.begin(), drives.end()), drives.end());
  auto text = json::to_pretty(
      RecoveryJournalDocument{RecoveryJournalDocument::kVersion, std::move(drives)});
  if (!text) return std::unexpected(RecoveryJournalError::kIo);
  if (!private_config::save_private_json(folder, kRecoveryJournalFile, *text)) {
    return std::unexpected(RecoveryJournalError::kIo);
  }
  return {};
}

}  // namespace recovery_journal

}  // namespace tarnwick::config
