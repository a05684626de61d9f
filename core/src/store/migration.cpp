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

// How many times a run plans again from a source another writer changed under it before it
// gives up, leaving the source as the only copy that accepts changes.
constexpr int kAttempts = 3;

struct Stores {
  GrillingStore& source;
  GrillingStore& destination;
  const grilling::GrillingId& id;
  std::string source_authority;
  std::string destination_authority;
  grilling::GrillingAuthor new_author;
};

// Every copy a run may write or expect, computed from the source as one read found it.
struct Copies {
  Grilling source;
  // The source had already been retired by an earlier run.
  bool resumed = false;
  Grilling staged;
  Grilling activated;
  // What retiring makes of the source.
  Grilling inactive;
  // The source as it was before retiring: authoritative in the source store.
  Grilling backup;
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

bool retired_towards_destination(const Stores& stores, const Grilling& g) {
  const auto* inactive = std::get_if<copy_state::Inactive>(&g.copy_state);
  return inactive != nullptr && inactive->migrated_to == stores.destination_authority;
}

// A staged copy an earlier run of this same migration may have written, from the source as it
// was then. Until the destination is activated the source is the Grilling, so such a copy is
// written again from the source as it is now.
bool staged_by_this_migration(const Stores& stores, const Grilling& g) {
  const auto* staged = std::get_if<copy_state::MigrationStaged>(&g.copy_state);
  return staged != nullptr && staged->source_store == stores.source_authority &&
         g.authoritative_store == stores.destination_authority && g.author == stores.new_author;
}

// The checks before anything is written, on the source as a read found it; they decide whether
// the run is fresh or resumed.
StoreResult<Copies> plan(const Stores& stores, Grilling source) {
  Copies copies{std::move(source)};
  const Grilling& s = copies.source;
  if (s.lifecycle == grilling::GrillingLifecycle::kArchived) {
    return std::unexpected(StoreError::from_domain(
        grilling::GrillingError{grilling::GrillingErrorKind::kGrillingArchived, std::nullopt, {}}));
  }
  copies.inactive = s;
  copies.backup = s;
  if (std::holds_alternative<copy_state::Authoritative>(s.copy_state)) {
    if (s.authoritative_store != stores.source_authority) {
      return std::unexpected(StoreError::migration_state_conflict());
    }
    if (s.has_running_drive()) {
      return std::unexpected(StoreError::migration_drive_running(stores.id));
    }
    copies.inactive.mark_migrated_source_inactive(stores.destination_authority);
  } else if (retired_towards_destination(stores, s) &&
             copies.backup.restore_migrated_source_authoritative(stores.source_authority,
                                                                 stores.destination_authority)) {
    copies.resumed = true;
  } else {
    return std::unexpected(StoreError::migration_state_conflict());
  }
  copies.staged = s.copy_for_destination_staged(stores.destination_authority, stores.new_author,
                                                stores.source_authority);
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
    if (!staged_by_this_migration(stores, *held)) {
      return std::unexpected(StoreError::migration_state_conflict());
    }
    TRY(stores.destination.change_grilling(stores.id, [&](Grilling& g) -> StoreResult<void> {
      if (!staged_by_this_migration(stores, g)) {
        return std::unexpected(StoreError::migration_state_conflict());
      }
      g = copies.staged;
      return {};
    }));
  }
  TRY(verify(stores.destination, stores.id, copies.staged));
  return false;
}

// Puts an active destination back to staged, so that the source, unchanged, stays the only copy
// that accepts changes.
StoreResult<void> demote(const Stores& stores, const Copies& copies) {
  TRY(stores.destination.change_grilling(stores.id, [&](Grilling& g) -> StoreResult<void> {
    if (g == copies.activated) g = copies.staged;
    return {};
  }));
  return verify(stores.destination, stores.id, copies.staged);
}

// Step 2 of a fresh run, on the source as it is right before the write: it is retired only when
// it is still the source the destination copy was staged from. Returns the source as found when
// another writer changed it since. A failed write is judged by what the source holds
// afterwards: a write that took effect counts, and an active destination goes back to staged.
StoreResult<std::optional<Grilling>> retire(const Stores& stores, const Copies& copies,
                                            bool destination_active) {
  std::optional<Grilling> moved;
  StoreResult<void> written =
      stores.source.change_grilling(stores.id, [&](Grilling& g) -> StoreResult<void> {
        moved.reset();
        if (g == copies.inactive) return {};
        if (g != copies.source) {
          moved = g;
          return std::unexpected(StoreError::migration_read_back_mismatch());
        }
        g = copies.inactive;
        return {};
      });
  if (written || moved) return moved;
  auto reloaded = stores.source.load_grilling(stores.id);
  if (!reloaded || !reloaded->has_value()) return std::unexpected(std::move(written).error());
  const Grilling& now = **reloaded;
  if (now == copies.inactive) return std::nullopt;
  if (now != copies.backup || !destination_active) {
    return std::unexpected(std::move(written).error());
  }
  TRY(demote(stores, copies));
  return std::unexpected(std::move(written).error());
}

// Puts the source back after an activation that did not take effect, so the Grilling stays
// usable there, with whatever landed on it since it was retired. Returns the error the run ends
// with.
StoreError undo_retirement(const Stores& stores, StoreError to_report) {
  StoreResult<void> undone =
      stores.source.change_grilling(stores.id, [&](Grilling& g) -> StoreResult<void> {
        if (!g.restore_migrated_source_authoritative(stores.source_authority,
                                                     stores.destination_authority)) {
          return std::unexpected(StoreError::migration_state_conflict());
        }
        return {};
      });
  if (!undone) base::log::error("a migration could not put its source Grilling back");
  auto reloaded = stores.source.load_grilling(stores.id);
  const auto restored = [&] {
    return reloaded && reloaded->has_value() &&
           std::holds_alternative<copy_state::Authoritative>((**reloaded).copy_state) &&
           (**reloaded).authoritative_store == stores.source_authority;
  };
  if (undone) {
    if (!reloaded) return std::move(reloaded).error();
    if (restored()) return to_report;
    return StoreError::migration_read_back_mismatch();
  }
  if (restored()) return to_report;
  return std::move(undone).error();
}

// Step 3. The read-back decides whether the write took effect, whatever the write reported.
StoreResult<void> activate(const Stores& stores, const Copies& copies) {
  StoreResult<void> written =
      stores.destination.change_grilling(stores.id, [&](Grilling& g) -> StoreResult<void> {
        if (g != copies.staged && g != copies.activated) {
          return std::unexpected(StoreError::migration_read_back_mismatch());
        }
        g = copies.activated;
        return {};
      });
  auto reloaded = stores.destination.load_grilling(stores.id);
  if (!reloaded) {
    if (!written) return written;
    return std::unexpected(std::move(reloaded).error());
  }
  if (holds(*reloaded, copies.activated)) return {};
  StoreError to_report = written ? StoreError::migration_read_back_mismatch() : written.error();
  if (!holds(*reloaded, copies.staged)) return std::unexpected(std::move(to_report));
  return std::unexpected(undo_retirement(stores, std::move(to_report)));
}

}  // namespace

StoreResult<MigrationReceipt> migrate_grilling(GrillingStore& source, GrillingStore& destination,
                                               const grilling::GrillingId& id,
                                               grilling::GrillingAuthor new_author) {
  const StoreConnection& from = source.connection();
  const StoreConnection& to = destination.connection();
  MigrationReceipt receipt{from.id, to.id, id};
  const Stores stores{.source = source,
                      .destination = destination,
                      .id = id,
                      .source_authority = from.authority_id,
                      .destination_authority = to.authority_id,
                      .new_author = std::move(new_author)};
  if (stores.source_authority == stores.destination_authority) {
    return std::unexpected(StoreError::same_store());
  }
  // The copies are written from what is read here: both stores as they are now.
  TRY(source.refresh_for_change());
  TRY(destination.refresh_for_change());

  std::optional<Grilling> read = TRY(source.load_grilling(id));
  if (!read) return std::unexpected(StoreError::grilling_not_found(id));
  // Whether this run retired the source, and whether the destination copy is active. A run that
  // gives up while the first holds and not the second would leave the Grilling live in no store
  // until a later start finished the move, so it puts the source back first. A source an earlier
  // run retired is left as found, for the run that resumes it.
  bool retired = false;
  bool destination_active = false;
  const auto give_up = [&](StoreError error) -> StoreResult<MigrationReceipt> {
    if (!retired || destination_active) return std::unexpected(std::move(error));
    return std::unexpected(undo_retirement(stores, std::move(error)));
  };
  for (int attempt = 1;; ++attempt) {
    auto planned = plan(stores, std::move(*read));
    if (!planned) return give_up(std::move(planned).error());
    const Copies copies = std::move(*planned);
    auto staged = stage(stores, copies);
    if (!staged) return give_up(std::move(staged).error());
    destination_active = *staged;
    if (!copies.resumed) {
      // Another writer's change since the read (a teammate's claim or Answer) moves with the
      // Grilling: the run plans again from the source as the retire found it. A retire that
      // failed was judged by what the source holds: not retired.
      read = TRY(retire(stores, copies, destination_active));
      if (read) {
        if (destination_active) TRY(demote(stores, copies));
        if (attempt == kAttempts) {
          return std::unexpected(StoreError::migration_read_back_mismatch());
        }
        continue;
      }
      retired = true;
    }
    auto current = source.load_current_grilling(id);
    if (!current) return give_up(std::move(current).error());
    read = std::move(*current);
    if (!holds(read, copies.inactive)) {
      if (!read) return std::unexpected(StoreError::migration_read_back_mismatch());
      if (!retired_towards_destination(stores, *read)) {
        // Another writer's write from an older read put the source back as it was: the source
        // is the Grilling, and the destination copy must not accept changes besides it.
        if (destination_active) TRY(demote(stores, copies));
        return std::unexpected(StoreError::migration_read_back_mismatch());
      }
      // Retired, with more on it than planned: an Answer whose comment landed within the round
      // trip of the retire, which every read folds in. The run goes on as a resumed one, from
      // the source as read, for as many attempts as it has.
      if (attempt == kAttempts) return give_up(StoreError::migration_read_back_mismatch());
      if (destination_active) TRY(demote(stores, copies));
      continue;
    }
    if (!destination_active) TRY(activate(stores, copies));
    TRY(verify(destination, id, copies.activated));
    return receipt;
  }
}

}  // namespace tarnwick::store
