#pragma once

// The errors of the Grilling model: AttachmentError for the file rules and GrillingError, the one
// error of every operation that changes a Grilling.

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "grilling/ids.h"

namespace tarnwick::grilling {

enum class AttachmentError {
  kInvalidName,
  kFileTooLarge,
  kTooManyFiles,
  kGrillingTotalExceeded,
  kDuplicateId,
};

// The display text, e.g. "attachment is larger than 16 KiB".
std::string_view message(AttachmentError error);

// The order is fixed: the command surface maps kinds by it.
enum class GrillingErrorKind {
  kInvalidAttachment,
  kNotGrillingAuthor,
  kDriveNotFound,
  kDriveStatusMismatch,
  kDriveResultMismatch,
  kInvalidQuestionPresentation,
  kInvalidAnswerResponse,
  kQuestionNotFound,
  kAnswerNotFound,
  kSubmissionConflict,
  kSubmissionOrderTaken,
  kAnswerNotSelected,
  kThreadNotFound,
  kThreadNotResolved,
  kThreadResolved,
  kQuestionAlreadyRouted,
  kDriveTargetNotCurrent,
  kGrillingArchived,
  kArchiveWhileDriveRunning,
};

// The kind's name without the k prefix, e.g. "DriveNotFound".
std::string_view name(GrillingErrorKind kind);

struct GrillingError {
  GrillingErrorKind kind = GrillingErrorKind::kInvalidAttachment;
  // Set for kInvalidAttachment only.
  std::optional<AttachmentError> attachment_error;
  // kNotGrillingAuthor: the Grilling's author; kDriveNotFound: the searched id as text; else empty.
  std::string text;

  static GrillingError invalid_attachment(AttachmentError error);
  static GrillingError not_grilling_author(std::string author);
  static GrillingError drive_not_found(const DriveId& id);

  friend bool operator==(const GrillingError&, const GrillingError&) = default;
};

// The kind's name with its payload, for logs and test output, e.g. "DriveNotFound(<id>)".
std::string describe(const GrillingError& error);

template <class T>
using GrillingResult = std::expected<T, GrillingError>;

}  // namespace tarnwick::grilling
