#pragma once

// Moving the authoritative copy of one Grilling from one store to another in three verified
// writes: stage a copy in the destination, retire the source copy, activate the destination
// copy. Each step's result lives in the copies themselves, so a run stopped half way is finished
// by running the migration again with the same arguments; a step that did not take effect is
// undone where the stores would otherwise both accept changes.
//
// Others may write a tracker source during the run (a teammate's claim or Answer). Every write
// onto a copy already stored is a change_grilling, built on the copy as it is right before the
// write; the source is retired only while it is still what the destination copy was staged
// from. When it moved, the run stages what it is now and retires that, a few times at most,
// leaving the source authoritative if it keeps moving; when it was retired with an Answer more
// than planned, the run goes on from it. A staged copy an earlier run left from an older source
// is staged again. A run that fails or gives up after its own retire, while the destination copy
// is not active, puts the source back, so the Grilling is never left live in no store.
//
// Uses only connection, load_grilling, load_current_grilling (to read a write back),
// persist_grilling (to create the staged copy) and change_grilling of both stores. Synchronous
// and lock-free: the caller serialises it with every other call of this process on the two
// stores.

#include "grilling/ids.h"
#include "store/grilling_store.h"
#include "store/identity.h"

namespace tarnwick::store {

struct MigrationReceipt {
  grilling::StoreConnectionId source_connection_id;
  grilling::StoreConnectionId destination_connection_id;
  grilling::GrillingId grilling_id;

  friend bool operator==(const MigrationReceipt&, const MigrationReceipt&) = default;
};

// `new_author` becomes the destination copy's author. A run that finishes an interrupted
// migration must pass the same author as the first run: the copies it expects to find are
// computed from it.
[[nodiscard]] StoreResult<MigrationReceipt> migrate_grilling(GrillingStore& source,
                                                             GrillingStore& destination,
                                                             const grilling::GrillingId& id,
                                                             grilling::GrillingAuthor new_author);

}  // namespace tarnwick::store
