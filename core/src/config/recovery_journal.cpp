/*
 * Loads and saves the recovery journal, translating between the public RecoveryJournal and a
 * layout used only in the file. StoredRun, StoredClaim and StoredJournal with their json_table
 * functions define that layout. status_of and end_of turn a run's RunEnd into the DriveStatus kept
 * in the file plus a separate result, and back again. load reads the private JSON file, checks the
 * version and rebuilds runs and claims, failing entirely on any bad entry. save sorts and dedups
 * the drives, leaves out empty run and claim lists and writes the file through private_config.
 */
#include "config/recovery_journal.h"

#include <algorithm>
#include <optional>
#include <utility>

#include "config/json_codecs.h"
#include "config/private_config.h"
#include "grilling/stored_records.h"

namespace tarnwick::config {

namespace json = base::json;

namespace {

// The file's own layout of a kept run: its end as the Drive status it leaves, with the result of
// a Drive that succeeded.
struct StoredRun {
  std::string store_connection_id;
  grilling::GrillingId grilling_id;
  grilling::DriveId drive_id;
  grilling::DriveRunId run;
  std::optional<grilling::DriveRunId> after;
  grilling::DriveSnapshot snapshot;
  // A Completed end is kept as Succeeded, with its result held separately in `result`.
  grilling::DriveStatus end;
  // Set only for a Succeeded end; load rejects a Succeeded end without it.
  std::optional<grilling::DriveResult> result;
  std::optional<grilling::DriveUsageReport> usage;
  std::int64_t landed = 0;
};

struct StoredClaim {
  std::string store_connection_id;
  grilling::GrillingId grilling_id;
  grilling::QuestionTurnRef turn;
  std::string claimant;
  std::int64_t landed = 0;
};

struct StoredJournal {
  // Only this version loads; any other number makes load report kMalformed.
  static constexpr std::uint32_t kVersion = 1;

  std::uint32_t version = kVersion;
  std::vector<JournalDrive> drives;
  // Left out when empty, so that a journal with none reads as it did before they were kept.
  std::optional<std::vector<StoredRun>> runs;
  // Same rule as runs: save leaves it out when there are no claims.
  std::optional<std::vector<StoredClaim>> claims;
};

json::RecordTable<StoredRun> json_table(json::Tag<StoredRun>) {
  using R = StoredRun;
  return json::record<R>("JournalRun", json::field("storeConnectionId", &R::store_connection_id),
                         json::field<IdCodec<grilling::GrillingId>>("grillingId", &R::grilling_id),
                         json::field<IdCodec<grilling::DriveId>>("driveId", &R::drive_id),
                         json::field<IdCodec<grilling::DriveRunId>>("run", &R::run),
                         json::field<OptionalIdCodec<grilling::DriveRunId>>("after", &R::after),
                         json::field("snapshot", &R::snapshot), json::field("end", &R::end),
                         json::field("result", &R::result), json::field("usage", &R::usage),
                         json::field("landed", &R::landed))
      .without_array_form()
      .strict();
}

json::RecordTable<StoredClaim> json_table(json::Tag<StoredClaim>) {
  using R = StoredClaim;
  return json::record<R>("JournalClaim", json::field("storeConnectionId", &R::store_connection_id),
                         json::field<IdCodec<grilling::GrillingId>>("grillingId", &R::grilling_id),
                         json::field("turn", &R::turn), json::field("claimant", &R::claimant),
                         json::field("landed", &R::landed))
      .without_array_form()
      .strict();
}

json::RecordTable<StoredJournal> json_table(json::Tag<StoredJournal>) {
  using R = StoredJournal;
  // or_default lets a file without "runs" or "claims" load, and omit_when_absent writes neither
  // key for a journal with none.
  return json::record<R>("RecoveryJournalDocument", json::field("version", &R::version),
                         json::field<ObjectListCodec<JournalDrive>>("drives", &R::drives),
                         json::field("runs", &R::runs).or_default().omit_when_absent(),
                         json::field("claims", &R::claims).or_default().omit_when_absent())
      .without_array_form()
      .strict();
}

// A run's end as the Drive status it leaves, and back; none for a status no run ends with.
grilling::DriveStatus status_of(const grilling::RunEnd& end) {
  // Completed becomes Succeeded; every other RunEnd alternative is returned as the same type,
  // which is therefore also a DriveStatus alternative.
  return std::visit(
      [](const auto& e) -> grilling::DriveStatus {
        if constexpr (std::is_same_v<std::decay_t<decltype(e)>, grilling::run_end::Completed>) {
          return grilling::drive_status::Succeeded{};
        } else {
          return e;
        }
      },
      end);
}

std::optional<grilling::RunEnd> end_of(const grilling::DriveStatus& status,
                                       const std::optional<grilling::DriveResult>& result) {
  // Succeeded alone carries no result, so without a stored one there is no end and load rejects
  // the file.
  if (std::holds_alternative<grilling::drive_status::Succeeded>(status)) {
    if (!result) return std::nullopt;
    return grilling::run_end::Completed{*result};
  }
  if (const auto* failed = std::get_if<grilling::run_end::Failed>(&status)) return *failed;
  if (std::holds_alternative<grilling::run_end::Cancelled>(status)) {
    return grilling::run_end::Cancelled{};
  }
  if (std::holds_alternative<grilling::run_end::Interrupted>(status)) {
    return grilling::run_end::Interrupted{};
  }
  // Any other DriveStatus alternative is not a run end, so load treats the file as malformed.
  return std::nullopt;
}

}  // namespace

// A drive's run is optional: a missing key reads as none and none is dropped on write.
json::RecordTable<JournalDrive> json_table(json::Tag<JournalDrive>) {
  using R = JournalDrive;
  return json::record<R>("JournalDrive", json::field("storeConnectionId", &R::store_connection_id),
                         json::field<IdCodec<grilling::GrillingId>>("grillingId", &R::grilling_id),
                         json::field<IdCodec<grilling::DriveId>>("driveId", &R::drive_id),
                         json::field("run", &R::run).or_default().omit_when_absent())
      .without_array_form()
      .strict();
}

namespace recovery_journal {

std::expected<RecoveryJournal, RecoveryJournalError> load(const std::filesystem::path& folder) {
  // A failure to open is kIo, but a missing file gives an empty journal rather than an error.
  auto file = private_config::open_private_json(folder / kRecoveryJournalFile);
  if (!file) return std::unexpected(RecoveryJournalError::kIo);
  if (!*file) return RecoveryJournal{};
  auto text = (*file)->read_all();
  if (!text) return std::unexpected(RecoveryJournalError::kIo);
  auto value = json::parse(*text);
  if (!value) return std::unexpected(RecoveryJournalError::kMalformed);
  // ObjectOnly rejects a non-object document; a wrong version counts as malformed, like a bad
  // shape.
  auto document = ObjectOnly<StoredJournal>::read(*value);
  if (!document || document->version != StoredJournal::kVersion) {
    return std::unexpected(RecoveryJournalError::kMalformed);
  }
  RecoveryJournal journal{std::move(document->drives), {}, {}};
  // value_or gives an empty list when the key was absent; entries are moved out because the
  // document is discarded afterwards.
  for (StoredRun& stored : document->runs.value_or(std::vector<StoredRun>{})) {
    auto end = end_of(stored.end, stored.result);
    // A run is kept only once it ended.
    if (!end) return std::unexpected(RecoveryJournalError::kMalformed);
    journal.runs.push_back(JournalRun{
        std::move(stored.store_connection_id),
        grilling::OwnRun{stored.grilling_id, stored.drive_id, stored.run, stored.after,
                         std::move(stored.snapshot), std::move(end), std::move(stored.usage)},
        stored.landed});
  }
  for (StoredClaim& stored : document->claims.value_or(std::vector<StoredClaim>{})) {
    journal.claims.push_back(JournalClaim{
        std::move(stored.store_connection_id),
        grilling::OwnClaim{stored.grilling_id, stored.turn, std::move(stored.claimant)},
        stored.landed});
  }
  return journal;
}

std::expected<void, RecoveryJournalError> save(const std::filesystem::path& folder,
                                               RecoveryJournal journal) {
  // Sorting uses JournalDrive's defaulted ordering (connection, grilling, drive, then run), which
  // puts equal entries side by side so unique can drop repeats; two identical entries become one.
  std::ranges::sort(journal.drives);
  journal.drives.erase(std::unique(journal.drives.begin(), journal.drives.end()),
                       journal.drives.end());
  StoredJournal document{StoredJournal::kVersion, std::move(journal.drives), {}, {}};
  for (JournalRun& kept : journal.runs) {
    grilling::OwnRun& run = kept.run;
    // A run without an end has no stored form, since load would reject it, so it is left out of
    // the file.
    if (!run.end) continue;
    std::optional<grilling::DriveResult> result;
    // Only a Completed end carries a result; status_of then stores that end as Succeeded.
    if (const auto* completed = std::get_if<grilling::run_end::Completed>(&*run.end)) {
      result = completed->result;
    }
    // Created on the first entry only, so with no runs the optional stays empty and the key is
    // omitted.
    if (!document.runs) document.runs.emplace();
    document.runs->push_back(StoredRun{std::move(kept.store_connection_id), run.grilling_id,
                                       run.drive_id, run.run, run.after, std::move(run.snapshot),
                                       status_of(*run.end), std::move(result), std::move(run.usage),
                                       kept.landed});
  }
  for (JournalClaim& kept : journal.claims) {
    if (!document.claims) document.claims.emplace();
    document.claims->push_back(StoredClaim{std::move(kept.store_connection_id),
                                           kept.claim.grilling_id, kept.claim.turn,
                                           std::move(kept.claim.claimant), kept.landed});
  }
  // A serialisation failure is reported as kIo, the same as a failed write.
  auto text = json::to_pretty(document);
  if (!text) return std::unexpected(RecoveryJournalError::kIo);
  // Takes the folder and file name separately, whereas open_private_json in load gets the joined
  // path.
  if (!private_config::save_private_json(folder, kRecoveryJournalFile, *text)) {
    return std::unexpected(RecoveryJournalError::kIo);
  }
  return {};
}

}  // namespace recovery_journal

}  // namespace tarnwick::config
