#pragma once

// Moving the authoritative copy of one Grilling from one store to another in three verified
// writes: stage a copy in the destination, retire the source copy, activate the destination
// copy. Each step's result lives in the copies themselves, so a run stopped half way is finished
// by running the migration again with the same arguments; a step that did not take effect is
// undone where the stores would otherwise both accept changes.
//
// Uses only connection, load_grilling and persist_grilling of both stores. Synchronous and
// lock-free: the caller serialises it with every other call on the two stores.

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
