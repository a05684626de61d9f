/*
 * Builds the store's error values and their log text, draws create requests, derives authority
 * ids, and checks whether a Grilling may be changed or deleted through a connection. Each named
 * constructor fills the kind plus, at most, one payload: the Grilling id as text, a message, or a
 * domain error. describe renders that payload, preferring the domain error to text.
 * validate_deletion runs validate_active first, so a copy held elsewhere is reported before
 * authorship or running Drives are looked at.
 */
#include "store/identity.h"

#include <utility>

#include "base/base64.h"
#include "base/hash.h"

namespace tarnwick::store {

std::string_view name(StoreErrorKind kind) {
  switch (kind) {
    case StoreErrorKind::kGrillingNotFound:
      return "GrillingNotFound";
    case StoreErrorKind::kGrillingAlreadyExists:
      return "GrillingAlreadyExists";
    case StoreErrorKind::kCopyNotAuthoritative:
      return "CopyNotAuthoritative";
    case StoreErrorKind::kAuthoritativeElsewhere:
      return "AuthoritativeElsewhere";
    case StoreErrorKind::kSameStore:
      return "SameStore";
    case StoreErrorKind::kMigrationReadBackMismatch:
      return "MigrationReadBackMismatch";
    case StoreErrorKind::kMigrationStateConflict:
      return "MigrationStateConflict";
    case StoreErrorKind::kMigrationDriveRunning:
      return "MigrationDriveRunning";
    case StoreErrorKind::kDeletionDriveRunning:
      return "DeletionDriveRunning";
    case StoreErrorKind::kDomain:
      return "Domain";
    case StoreErrorKind::kPersistence:
      return "Persistence";
  }
  // Reached only by a value outside the listed enumerators, such as one cast from an integer; it
  // reads as Persistence.
  return "Persistence";
}

namespace {

// Leaves domain empty, and transient and timed_out keep their false defaults, so a back end must
// set those on the returned value itself.
StoreError with_text(StoreErrorKind kind, std::string text) {
  return StoreError{kind, std::move(text), std::nullopt};
}

}  // namespace

StoreError StoreError::grilling_not_found(const grilling::GrillingId& id) {
  return with_text(StoreErrorKind::kGrillingNotFound, id.to_string());
}
StoreError StoreError::grilling_already_exists(const grilling::GrillingId& id) {
  return with_text(StoreErrorKind::kGrillingAlreadyExists, id.to_string());
}
StoreError StoreError::copy_not_authoritative(const grilling::GrillingId& id) {
  return with_text(StoreErrorKind::kCopyNotAuthoritative, id.to_string());
}
StoreError StoreError::authoritative_elsewhere(const grilling::GrillingId& id) {
  return with_text(StoreErrorKind::kAuthoritativeElsewhere, id.to_string());
}
// Without an id the text stays empty, so describe prints plain "SameStore" with no parentheses.
StoreError StoreError::same_store() { return with_text(StoreErrorKind::kSameStore, {}); }
StoreError StoreError::migration_read_back_mismatch() {
  return with_text(StoreErrorKind::kMigrationReadBackMismatch, {});
}
StoreError StoreError::migration_state_conflict() {
  return with_text(StoreErrorKind::kMigrationStateConflict, {});
}
StoreError StoreError::migration_drive_running(const grilling::GrillingId& id) {
  return with_text(StoreErrorKind::kMigrationDriveRunning, id.to_string());
}
StoreError StoreError::deletion_drive_running(const grilling::GrillingId& id) {
  return with_text(StoreErrorKind::kDeletionDriveRunning, id.to_string());
}
// Text stays empty here; describe shows the domain error's own description in its place.
StoreError StoreError::from_domain(grilling::GrillingError error) {
  return StoreError{StoreErrorKind::kDomain, {}, std::move(error)};
}
StoreError StoreError::persistence(std::string message) {
  return with_text(StoreErrorKind::kPersistence, std::move(message));
}

// For example, a missing Grilling with id X gives "GrillingNotFound(X)", while persistence("")
// gives just "Persistence".
std::string describe(const StoreError& error) {
  std::string out(name(error.kind));
  if (error.domain) {
    out += "(" + grilling::describe(*error.domain) + ")";
  } else if (!error.text.empty()) {
    out += "(" + error.text + ")";
  }
  return out;
}

CreateGrilling CreateGrilling::make(grilling::GrillingBrief brief,
                                    grilling::RuntimeSelection runtime_selection) {
  return CreateGrilling{std::move(brief), std::move(runtime_selection),
                        grilling::GrillingId::make()};
}

std::string authority_id(std::string_view kind, std::string_view key) {
  std::string material = "quorvale-store-authority-v1";
  // The NUL separators keep kind and key apart: kind "a" with key "bc" and kind "ab" with key "c"
  // hash different material.
  material.push_back('\0');
  material.append(kind);
  material.push_back('\0');
  material.append(key);
  const base::Sha256Digest digest = base::sha256(material);
  // The kind also appears in clear text, so an id such as "authority-v1-sqlite-" plus the digest
  // shows its back end at a glance.
  std::string id = "authority-v1-";
  id.append(kind);
  id.push_back('-');
  id += base::base64url_encode(digest);
  return id;
}

StoreResult<void> validate_active(const grilling::Grilling& grilling,
                                  const StoreConnection& connection) {
  if (!std::holds_alternative<grilling::store_copy_state::Authoritative>(grilling.copy_state)) {
    return std::unexpected(StoreError::copy_not_authoritative(grilling.id));
  }
  // A copy that is Authoritative but written by another place's authority is refused with
  // AuthoritativeElsewhere rather than CopyNotAuthoritative.
  if (grilling.authoritative_store != connection.authority_id) {
    return std::unexpected(StoreError::authoritative_elsewhere(grilling.id));
  }
  return {};
}

StoreResult<void> validate_deletion(const grilling::Grilling& grilling,
                                    const StoreConnection& connection) {
  // Returning the failed result unchanged keeps its error kind, so authority errors win over
  // authorship and Drive checks.
  if (auto active = validate_active(grilling, connection); !active) return active;
  if (grilling.author != connection.actor.stable_id) {
    // The refusal is wrapped as kDomain, carrying the actual author's id rather than the Grilling
    // id.
    return std::unexpected(
        StoreError::from_domain(grilling::GrillingError::not_grilling_author(grilling.author)));
  }
  if (grilling.has_running_drive()) {
    return std::unexpected(StoreError::deletion_drive_running(grilling.id));
  }
  return {};
}

}  // namespace tarnwick::store
