// The Drive state machine: starting, failing, cancelling, retrying and re-driving Drives.

#include <algorithm>
#include <utility>

#include "base/try.h"
#include "base/unicode.h"
#include "grilling/detail.h"
#include "grilling/grilling.h"

namespace tarnwick::grilling {

namespace {

using detail::fail;

// Used when Due or unfinished Drives are replaced or superseded in bulk. Besides setting
// Cancelled, it clears any result the Drive holds, so a Drive cancelled here carries none.
void cancel(Drive& drive) {
  drive.status = drive_status::Cancelled{};
  drive.result.reset();
}

}  // namespace

// Only live, open threads other than the turn's own are considered, and from each only its last
// non-superseded question. A thread is skipped when it has no live question, when an unfinished,
// non-superseded Drive targets one of its live questions, or when that last question already has a
// selected answer. Example: thread B holds q1 (superseded) and q2 (live, unanswered), with no
// Drive aimed at it, so q2's turn is added.
std::vector<QuestionTurnRef> Grilling::related_question_turns(const QuestionTurnRef& turn) const {
  std::vector<QuestionTurnRef> related;
  for (const auto& thread : threads) {
    if (thread.superseded || thread.id == turn.thread_id || !detail::is_open(thread)) continue;
    // The search runs in reverse, so it finds the latest live question rather than the first.
    auto last_live = std::ranges::find_if(thread.questions.rbegin(), thread.questions.rend(),
                                          [](const Question& q) { return !q.superseded; });
    if (last_live == thread.questions.rend()) continue;
    // Question work already pending in this thread answers for it.
    const bool has_pending_work = std::ranges::any_of(drives, [&](const Drive& drive) {
      const QuestionTurnRef* target = detail::question_target(drive);
      if (target == nullptr || drive.superseded || !is_unfinished(drive.status) ||
          target->thread_id != thread.id) {
        return false;
      }
      // The target must match a live question of this thread, so a Drive aimed at a superseded
      // question does not hold the thread back.
      return std::ranges::any_of(thread.questions, [&](const Question& q) {
        return !q.superseded && q.turn == *target;
      });
    });
    if (has_pending_work || last_live->selected_answer) continue;
    related.push_back(last_live->turn);
  }
  return related;
}

// Only a Due Drive can start, and a question-targeted Drive only while its turn is current. Every
// check comes before the first change, so a refusal leaves the Grilling untouched. The snapshot
// freezes the runtime selection, the selected answer and the related turns as they stand at this
// moment.
GrillingResult<DriveSnapshot> Grilling::start_drive(std::string_view actor,
                                                    const DriveId& drive_id) {
  TRY(detail::require_author_and_active(*this, actor));
  const std::size_t index = TRY(drive_index(drive_id));
  Drive& drive = drives[index];
  if (!std::holds_alternative<drive_status::Due>(drive.status)) {
    return fail(GrillingErrorKind::kDriveStatusMismatch);
  }
  const QuestionTurnRef* turn = detail::question_target(drive);
  if (turn != nullptr && !detail::is_current_turn(*this, *turn)) {
    return fail(GrillingErrorKind::kDriveTargetNotCurrent);
  }

  // Initial and Outcome Drives have no turn, so they keep an empty answer and an empty list of
  // related turns.
  DriveSnapshot snapshot{runtime_selection, std::nullopt, {}};
  if (turn != nullptr) {
    if (const Question* question = detail::first_question_at(*this, *turn);
        question != nullptr && question->selected_answer) {
      auto answer = std::ranges::find(question->answers, *question->selected_answer,
                                      &AnswerSubmission::id);
      // If the selected id matches none of the question's answers, the snapshot has no selected
      // answer instead of the start failing.
      if (answer != question->answers.end()) snapshot.selected_answer = *answer;
    }
    snapshot.related_question_assessment_turns = related_question_turns(*turn);
  }
  // This replaces any earlier record, so a retried Drive gets a new run id and the previous run's
  // usage is dropped.
  drive.execution_record =
      DriveExecutionRecord{snapshot.runtime_selection, std::nullopt, DriveRunId::make()};
  drive.status = drive_status::Running{snapshot};
  // Starting a Drive for the turn that was waiting for a selection clears that marker.
  if (turn != nullptr && pending_answer_selection_turn == *turn) {
    pending_answer_selection_turn.reset();
  }
  return snapshot;
}

// Requires only that the Drive has been started at least once; its current status is not checked.
// Each call overwrites any earlier usage.
GrillingResult<void> Grilling::record_drive_usage(std::string_view actor, const DriveId& drive_id,
                                                  DriveUsageReport usage) {
  TRY(detail::require_author_and_active(*this, actor));
  Drive& drive = drives[TRY(drive_index(drive_id))];
  if (!drive.execution_record) return fail(GrillingErrorKind::kDriveStatusMismatch);
  drive.execution_record->usage = std::move(usage);
  return {};
}

// Only Running Drives are cancelled here, and any result is left in place. Due Drives are
// cancelled by drive_again, redrive_outcome and reopen_thread.
GrillingResult<void> Grilling::cancel_drive(std::string_view actor, const DriveId& drive_id) {
  TRY(detail::require_author_and_active(*this, actor));
  Drive& drive = drives[TRY(drive_index(drive_id))];
  if (!std::holds_alternative<drive_status::Running>(drive.status)) {
    return fail(GrillingErrorKind::kDriveStatusMismatch);
  }
  drive.status = drive_status::Cancelled{};
  return {};
}

GrillingResult<void> Grilling::fail_drive_with_reason(std::string_view actor,
                                                      const DriveId& drive_id, std::string message,
                                                      std::optional<std::string> reason) {
  TRY(detail::require_author_and_active(*this, actor));
  Drive& drive = drives[TRY(drive_index(drive_id))];
  if (!std::holds_alternative<drive_status::Running>(drive.status)) {
    return fail(GrillingErrorKind::kDriveStatusMismatch);
  }
  drive.status = drive_status::Failed{std::move(message), std::move(reason)};
  return {};
}

// The status is checked before superseded. So a superseded Drive that is not Failed or Interrupted
// reports kDriveStatusMismatch, not kDriveTargetNotCurrent. A retried Drive keeps its id and goes
// back to Due; its execution record stays until the next start replaces it.
GrillingResult<DriveId> Grilling::retry_drive(std::string_view actor, const DriveId& drive_id) {
  TRY(detail::require_author_and_active(*this, actor));
  Drive& drive = drives[TRY(drive_index(drive_id))];
  if (!std::holds_alternative<drive_status::Failed>(drive.status) &&
      !std::holds_alternative<drive_status::Interrupted>(drive.status)) {
    return fail(GrillingErrorKind::kDriveStatusMismatch);
  }
  if (drive.superseded) return fail(GrillingErrorKind::kDriveTargetNotCurrent);
  drive.status = drive_status::Due{};
  return drive.id;
}

namespace {

// Interrupts the Running Drives `pick` names; how many.
template <class Pick>
std::uint64_t interrupt_running(Grilling& g, Pick&& pick) {
  // No actor check is made, so recovery can run without an author. An archived Grilling is left
  // exactly as it is.
  if (g.lifecycle == GrillingLifecycle::kArchived) return 0;
  std::uint64_t count = 0;
  for (auto& drive : g.drives) {
    // pick is only asked about Running Drives, and superseded Running Drives are interrupted too.
    if (std::holds_alternative<drive_status::Running>(drive.status) && pick(drive)) {
      drive.status = drive_status::Interrupted{};
      ++count;
    }
  }
  return count;
}

}  // namespace

std::uint64_t Grilling::interrupt_running_drives() {
  return interrupt_running(*this, [](const Drive&) { return true; });
}

// Ids in `only` that match no Drive are ignored. Each Drive is counted at most once, even if its
// id appears twice.
std::uint64_t Grilling::interrupt_running_drives(std::span<const DriveId> only) {
  return interrupt_running(
      *this, [&](const Drive& drive) { return std::ranges::find(only, drive.id) != only.end(); });
}

// The turn must be current, and its first question must have a selected answer present in its
// answers. Due Drives for the turn are then cancelled before a fresh Due Drive is appended, while
// Running ones keep running.
GrillingResult<DriveId> Grilling::drive_again(std::string_view actor,
                                              const QuestionTurnRef& turn) {
  TRY(detail::require_author_and_active(*this, actor));
  if (!detail::is_current_turn(*this, turn)) return fail(GrillingErrorKind::kDriveTargetNotCurrent);
  const Question* question = detail::first_question_at(*this, turn);
  const bool has_selection =
      question != nullptr && question->selected_answer &&
      std::ranges::find(question->answers, *question->selected_answer, &AnswerSubmission::id) !=
          question->answers.end();
  if (!has_selection) return fail(GrillingErrorKind::kAnswerNotSelected);

  for (auto& drive : drives) {
    if (detail::targets_turn(drive, turn) &&
        std::holds_alternative<drive_status::Due>(drive.status)) {
      cancel(drive);
    }
  }
  const DriveId id = DriveId::make();
  drives.push_back(Drive::due(id, drive_target::Question{turn}));
  if (pending_answer_selection_turn == turn) pending_answer_selection_turn.reset();
  return id;
}

GrillingResult<DriveId> Grilling::redrive_outcome(std::string_view actor,
                                                  std::optional<std::string> guidance) {
  TRY(detail::require_author_and_active(*this, actor));
  // Refused only when there is no outcome yet and some live thread is still open, or no live
  // thread exists.
  if (!outcome && !detail::every_live_thread_resolved(*this)) {
    return fail(GrillingErrorKind::kDriveTargetNotCurrent);
  }
  for (auto& drive : drives) {
    if (detail::targets_outcome(drive) && std::holds_alternative<drive_status::Due>(drive.status)) {
      cancel(drive);
    }
  }
  // Blank guidance becomes none, and other guidance is trimmed. For example, "  more detail \n" is
  // stored as "more detail".
  std::optional<std::string> trimmed;
  if (guidance) {
    const std::string_view text = base::trim_white_space(*guidance);
    if (!text.empty()) trimmed = std::string(text);
  }
  const DriveId id = DriveId::make();
  drives.push_back(Drive::due(id, drive_target::Outcome{}, std::move(trimmed)));
  return id;
}

// Reopening one thread invalidates the outcome. Every outcome Drive is marked superseded;
// unfinished ones are also cancelled, while finished ones keep their status.
GrillingResult<void> Grilling::reopen_thread(std::string_view actor,
                                             const QuestionThreadId& thread_id) {
  TRY(detail::require_author_and_active(*this, actor));
  QuestionThread* thread = detail::find_thread(*this, thread_id);
  if (thread == nullptr) return fail(GrillingErrorKind::kThreadNotFound);
  if (detail::is_open(*thread)) return fail(GrillingErrorKind::kThreadNotResolved);

  thread->state = question_thread_state::Open{};
  thread->resolution_source_drive_id.reset();
  outcome.reset();
  for (auto& drive : drives) {
    if (!detail::targets_outcome(drive)) continue;
    drive.superseded = true;
    if (is_unfinished(drive.status)) cancel(drive);
  }
  return {};
}

// Takes effect only at the next start_drive; Running Drives keep the selection frozen in their
// snapshot.
GrillingResult<void> Grilling::update_runtime_selection(std::string_view actor,
                                                        RuntimeSelection selection) {
  TRY(detail::require_author_and_active(*this, actor));
  runtime_selection = std::move(selection);
  return {};
}

}  // namespace tarnwick::grilling
