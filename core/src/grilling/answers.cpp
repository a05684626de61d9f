// Answers: normalising a response for its question, ingesting it, selecting and claiming.

#include <algorithm>
#include <unordered_set>
#include <utility>

#include "base/try.h"
#include "base/unicode.h"
#include "grilling/detail.h"
#include "grilling/grilling.h"

namespace tarnwick::grilling {

namespace {

using detail::fail;

// The thread with the turn's thread id, and in it the question at that turn.
struct QuestionPlace {
  // Indexes into grilling.threads and into that thread's questions. They stay valid while answers
  // and drives grow, but not once either of those two vectors is resized.
  std::size_t thread = 0;
  std::size_t question = 0;
};

// Threads match by id alone, but questions match by the whole turn value. The first match wins at
// each level, and a miss at either level gives kQuestionNotFound.
GrillingResult<QuestionPlace> locate_question(const Grilling& grilling,
                                              const QuestionTurnRef& turn) {
  auto thread = std::ranges::find(grilling.threads, turn.thread_id, &QuestionThread::id);
  if (thread == grilling.threads.end()) return fail(GrillingErrorKind::kQuestionNotFound);
  auto question = std::ranges::find(thread->questions, turn, &Question::turn);
  if (question == thread->questions.end()) return fail(GrillingErrorKind::kQuestionNotFound);
  return QuestionPlace{static_cast<std::size_t>(thread - grilling.threads.begin()),
                       static_cast<std::size_t>(question - thread->questions.begin())};
}

// Searches every thread, question and answer, superseded ones included, so a submission id is
// looked up across the whole Grilling. The pointer refers into an answers vector and lasts only
// until that vector grows.
const AnswerSubmission* find_answer(const Grilling& grilling, const AnswerSubmissionId& id) {
  for (const auto& thread : grilling.threads) {
    for (const auto& question : thread.questions) {
      for (const auto& answer : question.answers) {
        if (answer.id == id) return &answer;
      }
    }
  }
  return nullptr;
}

// An order number counts as taken if any answer anywhere in the Grilling already carries it, so
// orders are unique Grilling-wide, not per question.
bool order_taken(const Grilling& grilling, std::uint64_t order) {
  for (const auto& thread : grilling.threads) {
    for (const auto& question : thread.questions) {
      for (const auto& answer : question.answers) {
        if (answer.order == order) return true;
      }
    }
  }
  return false;
}

// The Brief's files count as well, so an attachment id must be unique across the Brief and every
// stored answer.
bool attachment_id_used(const Grilling& grilling, const FileAttachmentId& id) {
  const auto has = [&](const std::vector<FileAttachment>& files) {
    return std::ranges::find(files, id, &FileAttachment::id) != files.end();
  };
  if (has(grilling.brief.attachments)) return true;
  for (const auto& thread : grilling.threads) {
    for (const auto& question : thread.questions) {
      for (const auto& answer : question.answers) {
        if (has(answer.attachments)) return true;
      }
    }
  }
  return false;
}

// Not superseded, and every later question of the thread is.
bool is_current_question(const QuestionThread& thread, std::size_t index) {
  // all_of over an empty range is true, so the last non-superseded question is current. For
  // example, with [live, live, superseded], index 1 is current and index 0 is not.
  if (thread.questions[index].superseded) return false;
  return std::all_of(thread.questions.begin() + static_cast<std::ptrdiff_t>(index) + 1,
                     thread.questions.end(), [](const Question& q) { return q.superseded; });
}

}  // namespace

// A response without a choice part passes through with its body unchanged, whatever the
// presentation is. A choice part is accepted only for a MultipleChoice presentation.
GrillingResult<NormalizedAnswerResponse> Grilling::normalize_answer_response_for_presentation(
    const QuestionPresentation& presentation, const AnswerResponse& response, bool has_files) {
  if (!response.choice_response) return NormalizedAnswerResponse{response.body, std::nullopt};
  const ChoiceAnswerResponse& choice = *response.choice_response;
  const auto* multiple = std::get_if<question_presentation::MultipleChoice>(&presentation);
  if (multiple == nullptr) return fail(GrillingErrorKind::kInvalidAnswerResponse);

  std::unordered_set<QuestionOptionId> chosen;
  for (const auto& id : choice.selected_option_ids) {
    const bool known =
        std::ranges::find(multiple->options, id, &QuestionOption::id) != multiple->options.end();
    // An id the presentation does not offer and an id chosen twice are both refused.
    if (!known || !chosen.insert(id).second) return fail(GrillingErrorKind::kInvalidAnswerResponse);
  }

  // The custom text is custom_response when present, otherwise the body. After trimming, text that
  // is only white space counts as no custom text.
  const std::string_view custom_source =
      choice.custom_response ? std::string_view(*choice.custom_response) : response.body;
  const std::string_view custom = base::trim_white_space(custom_source);
  if (!custom.empty() && !multiple->allow_custom_response) {
    return fail(GrillingErrorKind::kInvalidAnswerResponse);
  }

  const std::size_t options = chosen.size();
  // A response carrying files but no options and no custom text skips the selection-count rule.
  // Ingestion also passes has_files when the files were rejected.
  const bool only_files = has_files && options == 0 && custom.empty();
  if (!only_files) {
    // In multiple mode, at least one option or some custom text is needed. In single mode, exactly
    // one of them is needed: one option plus custom text is refused, as are two options.
    const bool accepted = multiple->selection_mode == ChoiceSelectionMode::kMultiple
                              ? options >= 1 || !custom.empty()
                              : (options == 1 && custom.empty()) || (options == 0 && !custom.empty());
    if (!accepted) return fail(GrillingErrorKind::kInvalidAnswerResponse);
  }

  // A stored presentation is not validated when read, so a label may be empty; it still takes its
  // place in the join, and the separator follows the labels' text.
  NormalizedAnswerResponse normalized{{}, ChoiceAnswerResponse{}};
  // Output follows the presentation's option order, not the selection order. With options [Red,
  // Green, Blue] and selection [Blue, Red], the body is "Red, Blue" and the ids are [Red, Blue].
  for (const auto& option : multiple->options) {
    if (!chosen.contains(option.id)) continue;
    if (!normalized.choice_response->selected_option_ids.empty()) normalized.body += ", ";
    normalized.body += option.label;
    normalized.choice_response->selected_option_ids.push_back(option.id);
  }
  if (!custom.empty()) {
    // Custom text follows the labels after a blank line, as in "Red\n\nmore detail". With no
    // options it stands alone.
    if (!normalized.body.empty()) normalized.body += "\n\n";
    normalized.body += custom;
    normalized.choice_response->custom_response = std::string(custom);
  }
  return normalized;
}

// Makes no changes. The files' count and ids are checked before the lifecycle, so an archived
// Grilling still reports an attachment error first.
GrillingResult<NormalizedAnswerResponse> Grilling::normalize_answer_response_with_attachments(
    const QuestionTurnRef& turn, const AnswerResponse& response,
    std::span<const FileAttachment> files) const {
  if (auto checked = attachments::validate_message_attachments(files); !checked) {
    return std::unexpected(GrillingError::invalid_attachment(checked.error()));
  }
  if (lifecycle == GrillingLifecycle::kArchived) return fail(GrillingErrorKind::kGrillingArchived);
  const QuestionPlace place = TRY(locate_question(*this, turn));
  return normalize_answer_response_for_presentation(
      threads[place.thread].questions[place.question].presentation, response, !files.empty());
}

// Every check runs before anything changes, in this order: lifecycle, question, response, replay,
// attachments, total bytes, attachment ids, order. A failure at any step leaves the Grilling
// untouched.
GrillingResult<SubmissionReceipt> Grilling::ingest_answer_response_with_attachment_policy(
    const AnswerSubmissionId& submission_id, const DriveId& proposed_drive_id,
    const QuestionTurnRef& turn, std::string answerer, AnswerResponse response,
    std::vector<FileAttachment> files, bool attachments_rejected, std::uint64_t order,
    bool automatic_selection_allowed) {
  if (lifecycle == GrillingLifecycle::kArchived) return fail(GrillingErrorKind::kGrillingArchived);
  const QuestionPlace place = TRY(locate_question(*this, turn));
  const Question& question = threads[place.thread].questions[place.question];
  // Rejected attachments count as files, so an answer whose only content was dropped files still
  // validates.
  NormalizedAnswerResponse normalized = TRY(normalize_answer_response_for_presentation(
      question.presentation, response, !files.empty() || attachments_rejected));

  // The rejection is recorded with the submission, so a replay must repeat the same flag to
  // compare equal.
  AnswerSubmission submission{submission_id,
                              question.turn,
                              std::move(answerer),
                              std::move(normalized.body),
                              std::move(normalized.choice_response),
                              std::move(files),
                              attachments_rejected
                                  ? std::optional(AttachmentRejection::kAggregateBudgetExceeded)
                                  : std::nullopt,
                              order};

  // An equal submission, compared field by field including order and attachment ids, is a replay.
  // A different submission under the same id is a conflict. A replay is reported as kSelected only
  // if the drive with the proposed id still targets this turn.
  if (const AnswerSubmission* existing = find_answer(*this, submission_id)) {
    if (!(*existing == submission)) return fail(GrillingErrorKind::kSubmissionConflict);
    // A replay: rebuild the receipt the first ingestion gave.
    const auto scheduled = std::ranges::find_if(drives, [&](const Drive& drive) {
      return drive.id == proposed_drive_id && detail::targets_turn(drive, question.turn);
    });
    if (scheduled == drives.end()) {
      return SubmissionReceipt{*existing, AnswerDisposition::kAlternative, std::nullopt};
    }
    return SubmissionReceipt{*existing, AnswerDisposition::kSelected, scheduled->id};
  }

  if (auto checked = attachments::validate_message_attachments(submission.attachments); !checked) {
    return std::unexpected(GrillingError::invalid_attachment(checked.error()));
  }
  // Starts from the bytes already held by the Brief and all answers. Sums saturate, so a huge size
  // clamps at the maximum and fails the limit instead of wrapping.
  std::uint64_t total = attachment_bytes_used();
  for (const auto& file : submission.attachments) {
    total = detail::saturating_add(total, file.content.size());
  }
  if (total > kMaxGrillingAttachmentBytes) {
    return std::unexpected(
        GrillingError::invalid_attachment(AttachmentError::kGrillingTotalExceeded));
  }
  // Duplicates within this message were caught above. This loop compares against ids already
  // stored in the Brief and in earlier answers.
  for (const auto& file : submission.attachments) {
    if (attachment_id_used(*this, file.id)) {
      return std::unexpected(GrillingError::invalid_attachment(AttachmentError::kDuplicateId));
    }
  }
  if (order_taken(*this, order)) return fail(GrillingErrorKind::kSubmissionOrderTaken);

  // Every check has passed; from here on the Grilling changes.
  next_submission_order = std::max(next_submission_order, detail::saturating_add(order, 1));
  QuestionThread& thread = threads[place.thread];
  Question& answered = thread.questions[place.question];
  // Only the first accepted answer to the current question of an open thread is selected; later
  // answers become alternatives. The rejected-attachments path always passes false here.
  const bool selected = automatic_selection_allowed && detail::is_open(thread) &&
                        is_current_question(thread, place.question) && !answered.selected_answer;
  if (selected) answered.selected_answer = submission.id;
  // Copied rather than moved, because the submission is moved into the receipt next.
  answered.answers.push_back(submission);

  SubmissionReceipt receipt{std::move(submission), AnswerDisposition::kAlternative, std::nullopt};
  if (selected) {
    // The due drive uses the caller's proposed id, which is the id a replay later looks for.
    drives.push_back(Drive::due(proposed_drive_id, drive_target::Question{answered.turn}));
    receipt.disposition = AnswerDisposition::kSelected;
    receipt.scheduled_drive_id = proposed_drive_id;
  }
  return receipt;
}

GrillingResult<SubmissionReceipt> Grilling::append_answer_response_with_attachments(
    const AnswerSubmissionId& submission_id, const DriveId& proposed_drive_id,
    const QuestionTurnRef& turn, std::string answerer, AnswerResponse response,
    std::vector<FileAttachment> files) {
  // Uses next_submission_order, which each ingestion raises to at least order + 1, so successive
  // appends get increasing orders.
  return ingest_answer_response_with_attachment_policy(
      submission_id, proposed_drive_id, turn, std::move(answerer), std::move(response),
      std::move(files), false, next_submission_order, true);
}

GrillingResult<SubmissionReceipt> Grilling::ingest_answer_response_with_attachments(
    const AnswerSubmissionId& submission_id, const DriveId& proposed_drive_id,
    const QuestionTurnRef& turn, std::string answerer, AnswerResponse response,
    std::vector<FileAttachment> files, std::uint64_t order) {
  return ingest_answer_response_with_attachment_policy(submission_id, proposed_drive_id, turn,
                                                       std::move(answerer), std::move(response),
                                                       std::move(files), false, order, true);
}

GrillingResult<SubmissionReceipt> Grilling::ingest_answer_response_with_rejected_attachments(
    const AnswerSubmissionId& submission_id, const DriveId& proposed_drive_id,
    const QuestionTurnRef& turn, std::string answerer, AnswerResponse response,
    std::uint64_t order) {
  // No files are stored, the rejection flag is set, and automatic selection is off, so such an
  // answer is never selected on arrival.
  return ingest_answer_response_with_attachment_policy(submission_id, proposed_drive_id, turn,
                                                       std::move(answerer), std::move(response),
                                                       {}, true, order, false);
}

// Counts the Brief and every answer, superseded questions included, with saturating addition.
std::uint64_t Grilling::attachment_bytes_used() const {
  std::uint64_t total = 0;
  for (const auto& file : brief.attachments) total = detail::saturating_add(total, file.content.size());
  for (const auto& thread : threads) {
    for (const auto& question : thread.questions) {
      for (const auto& answer : question.answers) {
        for (const auto& file : answer.attachments) {
          total = detail::saturating_add(total, file.content.size());
        }
      }
    }
  }
  return total;
}

// Sets the selection on the first question holding this answer and records its turn as pending. It
// does not require the thread to be open or the question to be current.
GrillingResult<void> Grilling::select_answer(std::string_view actor,
                                             const AnswerSubmissionId& answer_id) {
  TRY(detail::require_author_and_active(*this, actor));
  for (auto& thread : threads) {
    for (auto& question : thread.questions) {
      for (const auto& answer : question.answers) {
        if (answer.id != answer_id) continue;
        question.selected_answer = answer_id;
        pending_answer_selection_turn = question.turn;
        return {};
      }
    }
  }
  return fail(GrillingErrorKind::kAnswerNotFound);
}

GrillingResult<QuestionTurnRef> Grilling::claim_current_question(const QuestionThreadId& thread_id,
                                                                 std::string claimant) {
  if (lifecycle == GrillingLifecycle::kArchived) return fail(GrillingErrorKind::kGrillingArchived);
  QuestionThread* thread = detail::find_thread(*this, thread_id);
  if (thread == nullptr) return fail(GrillingErrorKind::kThreadNotFound);
  if (!detail::is_open(*thread)) return fail(GrillingErrorKind::kThreadResolved);
  // Searching from the back finds the last non-superseded question, the same one
  // is_current_question treats as current.
  auto current = std::ranges::find_if(thread->questions.rbegin(), thread->questions.rend(),
                                      [](const Question& q) { return !q.superseded; });
  if (current == thread->questions.rend()) return fail(GrillingErrorKind::kQuestionNotFound);
  // A question can be claimed once; a second claimant is refused rather than replacing the first.
  if (current->routed_to) return fail(GrillingErrorKind::kQuestionAlreadyRouted);
  current->routed_to = std::move(claimant);
  return current->turn;
}

}  // namespace tarnwick::grilling
