/*
 * Helpers for the tracker store: finding a Question by its turn, logging when a store's reads
 * start or stop failing, turning an Answer marker back into a response, comparing a posted Answer
 * with a request, and folding one Answer in at a given order. That last helper falls back to
 * rejected attachments when files would exceed the Grilling's total.
 */
#include "store/remote_store.h"

#include "base/log.h"
#include "base/unicode.h"
#include "store/kept_issues.h"

namespace tarnwick::store::remote_tracker {

const grilling::Question* find_question(const grilling::Grilling& grilling,
                                        const grilling::QuestionTurnRef& turn) {
  for (const auto& thread : grilling.threads) {
    // Threads whose id differs from the turn's are skipped; the first question there whose turn
    // matches is returned.
    if (thread.id != turn.thread_id) continue;
    for (const auto& question : thread.questions) {
      if (question.turn == turn) return &question;
    }
  }
  return nullptr;
}

void ReadHealth::note(std::string_view store_name, const std::optional<StoreError>& failure) {
  // Only a change between failing and readable is logged: the sequence fail, fail, ok gives two
  // lines, not three.
  if (failure.has_value() == failing_) return;
  failing_ = failure.has_value();
  if (failing_) {
    base::log::warning(std::string(store_name) + " could not be read: " + describe(*failure));
  } else {
    base::log::warning(std::string(store_name) + " can be read again");
  }
}

grilling::AnswerResponse marker_response(const DecodedAnswer& answer) {
  const auto& choice = answer.marker.choice_response;
  // Without choices the marker stands for the comment text; with them, a missing custom response
  // becomes an empty string.
  if (!choice) return grilling::AnswerResponse{answer.text, std::nullopt};
  return grilling::AnswerResponse::choices(choice->custom_response.value_or(std::string()),
                                           choice->selected_option_ids);
}

bool marker_matches(const DecodedAnswer& posted, const grilling::QuestionTurnRef& turn,
                    const grilling::DriveId& proposed_drive_id,
                    const grilling::NormalizedAnswerResponse& normalized,
                    const std::vector<grilling::FileAttachment>& attachments) {
  const auto& marker = posted.marker;
  return marker.turn == turn && marker.proposed_drive_id == proposed_drive_id &&
         marker.choice_response == normalized.choice_response &&
         marker.attachments == attachments && posted.text == base::trim_end(normalized.body);
}

StoreResult<grilling::SubmissionReceipt> ingest_at(
    grilling::Grilling& grilling, const grilling::AnswerSubmissionId& submission_id,
    const grilling::DriveId& proposed_drive_id, const grilling::QuestionTurnRef& turn,
    std::string answerer, grilling::AnswerResponse response,
    std::vector<grilling::FileAttachment> files, bool rejected, std::uint64_t order) {
  if (!rejected) {
    auto receipt = grilling.ingest_answer_response_with_attachments(
        submission_id, proposed_drive_id, turn, answerer, response, std::move(files), order);
    if (receipt) return std::move(*receipt);
    // Only the Grilling-total attachment error falls through to the rejected-attachments ingest;
    // every other domain error is returned. With `rejected` already set, the first attempt is
    // skipped.
    const bool over_total =
        receipt.error().kind == grilling::GrillingErrorKind::kInvalidAttachment &&
        receipt.error().attachment_error == grilling::AttachmentError::kGrillingTotalExceeded;
    if (!over_total) return std::unexpected(StoreError::from_domain(std::move(receipt).error()));
  }
  auto receipt = grilling.ingest_answer_response_with_rejected_attachments(
      submission_id, proposed_drive_id, turn, std::move(answerer), std::move(response), order);
  if (!receipt) return std::unexpected(StoreError::from_domain(std::move(receipt).error()));
  return std::move(*receipt);
}

}  // namespace tarnwick::store::remote_tracker
