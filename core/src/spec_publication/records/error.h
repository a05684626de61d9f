#pragma once

// The one failure type of the spec-publication records, document and store. Kinds carry no text
// and never say which rule or record failed; the runtime turns them into command errors at its
// edge.

#include <expected>

#include "config/publication_destination.h"

namespace tarnwick::spec_publication::records {

enum class SpecPublicationError {
  kUnreadableDocument,
  kInvalidRecord,
  kStorageFailure,
  kDraftNotFound,
  kDraftNotReady,
  kRepositoryUnavailable,
  kInvalidContent,
  kEditStale,
  kIntentNotFound,
  kStateConflict,
};

inline SpecPublicationError from_destination_error(config::DestinationError error) {
  return error == config::DestinationError::kRepositoryUnavailable
             ? SpecPublicationError::kRepositoryUnavailable
             : SpecPublicationError::kInvalidRecord;
}

[[nodiscard]] inline std::expected<void, SpecPublicationError> validate_destination(
    const config::SpecPublicationDestination& destination) {
  if (auto checked = destination.validate(); !checked) {
    return std::unexpected(from_destination_error(checked.error()));
  }
  return {};
}

}  // namespace tarnwick::spec_publication::records
