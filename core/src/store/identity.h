#pragma once

// What every Grilling store is and may do: the identity fixed when it is opened
// (StoreConnection), the authority id naming the physical place it writes to, the two checks that
// decide whether it may change or delete a Grilling, the create request, the deletion modes and
// StoreError, the error of every store operation.
//
// Pure values and functions without I/O; callable from any thread.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "config/actor.h"
#include "grilling/error.h"
#include "grilling/grilling.h"
#include "grilling/ids.h"
#include "grilling/records.h"

namespace tarnwick::store {

struct StoreConnection {
  // The Store Connection id the store was configured under, e.g. "store-<uuid>".
  grilling::StoreConnectionId id;
  // Compared byte for byte with a Grilling's authoritative_store.
  std::string authority_id;
  config::StoreActorProfile actor;

  friend bool operator==(const StoreConnection&, const StoreConnection&) = default;
};

// The order is fixed: the command layer maps kinds by it.
enum class StoreErrorKind {
  kGrillingNotFound,
  kGrillingAlreadyExists,
  kCopyNotAuthoritative,
  kAuthoritativeElsewhere,
  kSameStore,
  kMigrationReadBackMismatch,
  kMigrationStateConflict,
  kMigrationDriveRunning,
  kDeletionDriveRunning,
  kDomain,
  kPersistence,
};

// The kind's name without the k prefix, e.g. "GrillingNotFound".
std::string_view name(StoreErrorKind kind);

struct StoreError {
  StoreErrorKind kind = StoreErrorKind::kPersistence;
  // The Grilling id (lower-case hyphenated) for the kinds that name a Grilling; the failure's
  // own text for kPersistence; empty otherwise.
  std::string text;
  // Set for kDomain only, unchanged from the Grilling operation that refused.
  std::optional<grilling::GrillingError> domain;
  // Set for kPersistence only, by the back end that made the failure, when the same call may go
  // through if made again: the service answered that it failed on its side (HTTP 5xx), or no
  // answer came (a time limit, a connection that failed or broke). How the failure came about,
  // not what it says: equality leaves it out.
  bool transient = false;
  // Set with `transient` when it was the time limit that ran out: the call waited as long as a
  // call may, and the same call made again would most likely wait as long. Left out of equality.
  bool timed_out = false;

  static StoreError grilling_not_found(const grilling::GrillingId& id);
  static StoreError grilling_already_exists(const grilling::GrillingId& id);
  static StoreError copy_not_authoritative(const grilling::GrillingId& id);
  static StoreError authoritative_elsewhere(const grilling::GrillingId& id);
  static StoreError same_store();
  static StoreError migration_read_back_mismatch();
  static StoreError migration_state_conflict();
  static StoreError migration_drive_running(const grilling::GrillingId& id);
  static StoreError deletion_drive_running(const grilling::GrillingId& id);
  static StoreError from_domain(grilling::GrillingError error);
  static StoreError persistence(std::string message);

  friend bool operator==(const StoreError& a, const StoreError& b) {
    return a.kind == b.kind && a.text == b.text && a.domain == b.domain;
  }
};

// The kind with its payload, for logs and test output, e.g. "GrillingNotFound(<id>)".
std::string describe(const StoreError& error);

template <class T>
using StoreResult = std::expected<T, StoreError>;

namespace deletion_mode {

// The record is removed.
struct Permanent {
  friend bool operator==(const Permanent&, const Permanent&) = default;
};

// Deleted, and kept recoverable by the tracker for this many days.
struct Recoverable {
  std::uint16_t retention_days = 0;
  friend bool operator==(const Recoverable&, const Recoverable&) = default;
};

// The record stays where it is and only stops being a Grilling.
struct DetachFromTarnwick {
  friend bool operator==(const DetachFromTarnwick&, const DetachFromTarnwick&) = default;
};

struct Unsupported {
  friend bool operator==(const Unsupported&, const Unsupported&) = default;
};

}  // namespace deletion_mode

using DeletionMode = std::variant<deletion_mode::Permanent, deletion_mode::Recoverable,
                                  deletion_mode::DetachFromTarnwick, deletion_mode::Unsupported>;

struct DeletionReceipt {
  grilling::GrillingId grilling_id;
  DeletionMode mode;

  friend bool operator==(const DeletionReceipt&, const DeletionReceipt&) = default;
};

struct CreateGrilling {
  grilling::GrillingBrief brief;
  grilling::RuntimeSelection runtime_selection;
  // Drawn before any store is called, so a retried create names the same Grilling.
  grilling::GrillingId id;

  // Takes both over and draws a fresh version 4 id.
  static CreateGrilling make(grilling::GrillingBrief brief,
                             grilling::RuntimeSelection runtime_selection);

  friend bool operator==(const CreateGrilling&, const CreateGrilling&) = default;
};

// Authority kinds of the back ends.
inline constexpr std::string_view kSqliteAuthorityKind = "sqlite";
inline constexpr std::string_view kLinearAuthorityKind = "linear";
inline constexpr std::string_view kGithubAuthorityKind = "github";

// "authority-v1-<kind>-" and the unpadded base64url SHA-256 of
// "quorvale-store-authority-v1" NUL kind NUL key. Equal on every machine for equal inputs, which
// is what lets two Store Connections to one place recognise each other's Grillings.
std::string authority_id(std::string_view kind, std::string_view key);

// The copy is Authoritative (tested first) and authoritative here. Lifecycle plays no part.
[[nodiscard]] StoreResult<void> validate_active(const grilling::Grilling& grilling,
                                                const StoreConnection& connection);

// validate_active, then the actor is the author, then no Drive that is not superseded runs.
[[nodiscard]] StoreResult<void> validate_deletion(const grilling::Grilling& grilling,
                                                  const StoreConnection& connection);

}  // namespace tarnwick::store
