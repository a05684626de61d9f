/*
 * Turns attachment errors and error kinds into display text, and builds the GrillingError values
 * that carry a payload. describe joins a kind's name with its payload in parentheses. An
 * attachment error takes precedence over the text field.
 */
#include "grilling/error.h"

#include <utility>

namespace tarnwick::grilling {

// The return after the switch covers a value outside the enumerators, such as one cast from a
// stored integer. With no default label, a missing case can still be flagged by compiler warnings.
std::string_view message(AttachmentError error) {
  switch (error) {
    case AttachmentError::kInvalidName:
      return "attachment name is invalid";
    case AttachmentError::kFileTooLarge:
      return "attachment is larger than 16 KiB";
    case AttachmentError::kTooManyFiles:
      return "a message may contain at most five attachments";
    case AttachmentError::kGrillingTotalExceeded:
      return "attachments exceed the Grilling's 16 KiB total";
    case AttachmentError::kDuplicateId:
      return "attachment ID was already used";
  }
  return "attachment is invalid";
}

// "Unknown" is returned only for a value that matches no enumerator.
std::string_view name(GrillingErrorKind kind) {
  switch (kind) {
    case GrillingErrorKind::kInvalidAttachment: return "InvalidAttachment";
    case GrillingErrorKind::kNotGrillingAuthor: return "NotGrillingAuthor";
    case GrillingErrorKind::kDriveNotFound: return "DriveNotFound";
    case GrillingErrorKind::kDriveStatusMismatch: return "DriveStatusMismatch";
    case GrillingErrorKind::kDriveResultMismatch: return "DriveResultMismatch";
    case GrillingErrorKind::kInvalidQuestionPresentation: return "InvalidQuestionPresentation";
    case GrillingErrorKind::kInvalidAnswerResponse: return "InvalidAnswerResponse";
    case GrillingErrorKind::kQuestionNotFound: return "QuestionNotFound";
    case GrillingErrorKind::kAnswerNotFound: return "AnswerNotFound";
    case GrillingErrorKind::kSubmissionConflict: return "SubmissionConflict";
    case GrillingErrorKind::kSubmissionOrderTaken: return "SubmissionOrderTaken";
    case GrillingErrorKind::kAnswerNotSelected: return "AnswerNotSelected";
    case GrillingErrorKind::kThreadNotFound: return "ThreadNotFound";
    case GrillingErrorKind::kThreadNotResolved: return "ThreadNotResolved";
    case GrillingErrorKind::kThreadResolved: return "ThreadResolved";
    case GrillingErrorKind::kQuestionAlreadyRouted: return "QuestionAlreadyRouted";
    case GrillingErrorKind::kDriveTargetNotCurrent: return "DriveTargetNotCurrent";
    case GrillingErrorKind::kGrillingArchived: return "GrillingArchived";
    case GrillingErrorKind::kArchiveWhileDriveRunning: return "ArchiveWhileDriveRunning";
  }
  return "Unknown";
}

// The attachment error is set and the text left empty.
GrillingError GrillingError::invalid_attachment(AttachmentError error) {
  return GrillingError{GrillingErrorKind::kInvalidAttachment, error, {}};
}

// The text carries the Grilling's author, not the actor that was refused.
GrillingError GrillingError::not_grilling_author(std::string author) {
  return GrillingError{GrillingErrorKind::kNotGrillingAuthor, std::nullopt, std::move(author)};
}

// The text is the id in its 36-character lower-case form.
GrillingError GrillingError::drive_not_found(const DriveId& id) {
  return GrillingError{GrillingErrorKind::kDriveNotFound, std::nullopt, id.to_string()};
}

// Example: drive_not_found gives "DriveNotFound(<id>)", and invalid_attachment(kTooManyFiles)
// gives "InvalidAttachment(a message may contain at most five attachments)". A kind with neither
// payload gives only its bare name.
std::string describe(const GrillingError& error) {
  std::string out(name(error.kind));
  if (error.attachment_error) {
    out += "(";
    out += message(*error.attachment_error);
    out += ")";
  } else if (!error.text.empty()) {
    out += "(" + error.text + ")";
  }
  return out;
}

}  // namespace tarnwick::grilling
