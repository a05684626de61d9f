#include "store/migration.h"

#include <algorithm>
#include <optional>
#include <string>
#include <utility>
#include <variant>

#include "base/log.h"
#include "base/try.h"
#include "grilling/grilling.h"

namespace tarnwick::store {

using grilling::Grilling;
namespace copy_state = grilling::store_copy_state;

namespace {

struct Stores {
  GrillingStore& source;
  GrillingStore& destination;
  const grilling::GrillingId& id;
  std::string source_authority;
  std::string destination_authority;
};

// Every copy a run may write or expect, computed once from the source as loaded.
struct Copies {
  Grilling source;
  // The source had already been retired by an earlier run.
  bool resumed = false;
  Grilling staged;
  Grilling activated;
};

bool holds(const std::optional<Grilling>& stored, const Grilling& expected) {
  return stored.has_value() && *stored == expected;
}

StoreResult<void> verify(GrillingStore& store, const grilling::GrillingId& id,
                         const Grilling& expected) {
  std::optional<Grilling> stored = TRY(store.load_grilling(id));
  if (!holds(stored, expected)) return std::unexpected(StoreError::migration_read_back_mismatch());
  return {};
}

bool has_running_drive(const Grilling& g) {
  return std::ranges::any_of(g.drives, [](const grilling::Drive& drive) {
    return !drive.superseded &&
           std::holds_alternative<grilling::drive_status::Running>(drive.status);
  });
}

// The checks before anything is written; they decide whether this run is fresh or resumed.
StoreResult<Copies> plan(const Stores& stores, grilling::GrillingAuthor new_author) {
  std::optional<Grilling> loaded = TRY(stores.source.load_grilling(stores.id));
  if (!loaded) return std::unexpected(StoreError::grilling_not_found(stores.id));
  Copies copies{std::move(*loaded)};
  const Grilling& source = copies.source;
  if (source.lifecycle == grilling::GrillingLifecycle::kArchived) {
    return std::unexpected(StoreError::from_domain(
        grilling::GrillingError{grilling::GrillingErrorKind::kGrillingArchived, std::nullopt, {}}));
  }
  if (std::holds_alternative<copy_state::Authoritative>(source.copy_state)) {
    if (source.authoritative_store != stores.source_authority) {
      return std::unexpected(StoreError::migration_state_conflict());
    }
    if (has_running_drive(source)) {
      return std::unexpected(StoreError::migration_drive_running(stores.id));
    }
  } else if (const auto* inactive = std::get_if<copy_state::Inactive>(&source.copy_state);
             inactive != nullptr && inactive->migrated_to == stores.destination_authority) {
    copies.resumed = true;
  } else {
    return std::unexpected(StoreError::migration_state_conflict());
  }
  copies.staged = source.copy_for_destination_staged(
      stores.destination_authority, std::move(new_author), stores.source_authority);
  copies.activated = copies.staged;
  copies.activated.activate_staged_destination();
  return copies;
}

// Step 1. Returns whether the destination already holds the activated copy.
StoreResult<bool> stage(const Stores& stores, const Copies& copies) {
  std::optional<Grilling> held = TRY(stores.destination.load_grilling(stores.id));
  if (holds(held, copies.activated)) return true;
  if (!held) {
    // A retired source without its destination copy cannot be finished from here.
    if (copies.resumed) return std::unexpected(StoreError::migration_state_conflict());
    TRY(stores.destination.persist_grilling(copies.staged));
  } else if (*held != copies.staged) {
    return std::unexpected(StoreError::migration_state_conflict());
  }
  TRY(verify(stores.destination, stores.id, copies.staged));
  return false;
}

// Step 2 of a fresh run. A failed write is judged by what the source holds afterwards: a write
// that took effect counts, and an active destination goes back to staged so that the unchanged
// source stays the only copy that accepts changes.
StoreResult<void> retire(const Stores& stores, const Grilling& inactive, const Grilling& backup,
                         const Copies& copies, bool destination_active) {
  StoreResult<void> written = stores.source.persist_grilling(inactive);
  if (written) return {};
  auto reloaded = stores.source.load_grilling(stores.id);
  if (!reloaded || !reloaded->has_value()) return written;
  const Grilling& now = **reloaded;
  if (now == inactive) return {};
  if (now != backup || !destination_active) return written;
  TRY(stores.destination.persist_grilling(copies.staged));
  std::optional<Grilling> demoted = TRY(stores.destination.load_grilling(stores.id));
  if (holds(demoted, copies.staged)) return written;
  return std::unexpected(StoreError::migration_read_back_mismatch());
}

// Puts the source back after an activation that did not take effect, so the Grilling stays
// usable there. Returns the error the run ends with.
StoreError undo_retirement(const Stores& stores, const Grilling& backup, StoreError to_report) {
  StoreResult<void> undone = stores.source.persist_grilling(backup);
  if (!undone) base::log::error("a migration could not put its source Grilling back");
  auto reloaded = stores.source.load_grilling(stores.id);
  if (undone) {
    if (!reloaded) return std::move(reloaded).error();
    if (holds(*reloaded, backup)) return to_report;
    return StoreError::migration_read_back_mismatch();
  }
  if (reloaded && holds(*reloaded, backup)) return to_report;
  return std::move(undone).error();
}

// Step 3. The read-back decides whether the write took effect, whatever the write reported.
StoreResult<void> activate(const Stores& stores, const Copies& copies, const Grilling& backup) {
  StoreResult<void> written = stores.destination.persist_grilling(copies.activated);
  auto reloaded = stores.destination.load_grilling(stores.id);
  if (!reloaded) {
    if (!written) return written;
    return std::unexpected(std::move(reloaded).error());
  }
  if (holds(*reloaded, copies.activated)) return {};
  StoreError to_report = written ? StoreError::migration_read_back_mismatch() : written.error();
  if (!holds(*reloaded, copies.staged)) return std::unexpected(std::move(to_report));
  return std::unexpected(undo_retirement(stores, backup, std::move(to_report)));
}

}  // namespace

StoreResult<MigrationReceipt> migrate_grilling(GrillingStore& source, GrillingStore& destination,
                                               const grilling::GrillingId& id,
                                               grilling::GrillingAuthor new_author) {
  const StoreConnection& from = source.connection();
  const StoreConnection& to = destination.connection();
  MigrationReceipt receipt{from.id, to.id, id};
  const Stores stores{source, destination, id, from.authority_id, to.authority_id};
  if (stores.source_authority == stores.destination_authority) {
    return std::unexpected(StoreError::same_store());
  }
  // The copies are written from what is read here: both stores as they are now.
  TRY(source.refresh_for_change());
  TRY(destination.refresh_for_change());

  const Copies copies = TRY(plan(stores, std::move(new_author)));
  const bool destination_active = TRY(stage(stores, copies));

  Grilling backup = copies.source;
  Grilling inactive = copies.source;
  if (copies.resumed) {
    if (!backup.restore_migrated_source_authoritative(stores.source_authority,
                                                      stores.destination_authority)) {
      return std::unexpected(StoreError::migration_state_conflict());
    }
  } else {
    inactive.mark_migrated_source_inactive(stores.destination_authority);
    TRY(retire(stores, inactive, backup, copies, destination_active));
  }
  TRY(verify(source, id, inactive));

  if (!destination_active) TRY(activate(stores, copies, backup));
  TRY(verify(destination, id, copies.activated));
  return receipt;
}

}  // namespace tarnwick::store
