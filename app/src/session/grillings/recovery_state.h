#pragma once

// RecoveryState: the stores whose returned Drive result could not be saved, and what the last
// retry of each said. The workspace snapshot retries them; a Drive left Running by a failed
// preparation puts its store here.
//
// Threads: owned by Grillings and used only under the runtime lock.

#include <set>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "session/grillings/session.h"

namespace tarnwick::session {

struct RecoveryFailure {
  std::string store_connection_id;
  std::string message;

  friend bool operator==(const RecoveryFailure&, const RecoveryFailure&) = default;
};

// Stores whose returned Drive result could not be saved, and what the last retry said.
struct RecoveryState {
  std::unordered_set<std::string> pending;
  // Stores the last recovery pass could not read whole (a listing that failed, or that left out
  // a Grilling it could not read): they are not recovered yet, and the pass is run again for
  // each of them until it reads every Grilling.
  std::set<std::string> unread;
  // At most one entry per Store Connection id.
  std::vector<RecoveryFailure> failures;

  // Replaces the message of the id's entry, or appends one.
  void record_failure(std::string_view store_connection_id, std::string_view message);
  // After a prepare_due_now failure: a Drive the store already marked Running would stay so
  // until a restart, so its store waits for recovery (unless a lease is out, whose Drive the
  // recovery would interrupt).
  void note_prepare_failure(const PrepareDueError& error, std::string_view store_connection_id,
                            bool leased);
};

// Runs the recovery pass again for each store in `unread`: a store now read whole leaves the set,
// and when it recovered, its "Store recovery failed" entry goes. It interrupts every Running Drive
// of the store's own Grillings but those of the Grillings whose Drive this process runs now.
void retry_unread_recoveries(GrillingSession& session, RecoveryState& recovery,
                             std::span<const grilling::DriveId> running_here);

}  // namespace tarnwick::session
