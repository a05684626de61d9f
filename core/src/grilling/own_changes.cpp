#include "grilling/own_changes.h"

#include <algorithm>
#include <span>
#include <utility>

#include "grilling/detail.h"

namespace tarnwick::grilling {

namespace {

Restoration holds() { return {Standing::kHolds, std::nullopt}; }
Restoration restored() { return {Standing::kRestored, std::nullopt}; }
Restoration overridden(GrillingError refusal) {
  return {Standing::kOverridden, std::move(refusal)};
}
Restoration overridden(GrillingErrorKind kind) {
  return overridden(GrillingError{kind, std::nullopt, {}});
}

// Whether the Drive's status is the one the run ended with.
bool shows(const DriveStatus& status, const RunEnd& end) {
  return std::visit(
      [&](const auto& e) {
        using E = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<E, run_end::Completed>) {
          return std::holds_alternative<drive_status::Succeeded>(status);
        } else {
          return std::holds_alternative<E>(status);
        }
      },
      end);
}

// The run's usage, then its end, as the author's operations record them on a Running Drive.
GrillingResult<void> end_run(Grilling& g, std::string_view actor, const OwnRun& run) {
  if (run.usage) {
    if (auto recorded = g.record_drive_usage(actor, run.drive_id, *run.usage); !recorded) {
      return recorded;
    }
  }
  return std::visit(
      [&](const auto& e) -> GrillingResult<void> {
        using E = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<E, run_end::Completed>) {
          return g.complete_drive(actor, run.drive_id, e.result);
        } else if constexpr (std::is_same_v<E, run_end::Failed>) {
          return g.fail_drive_with_reason(actor, run.drive_id, e.message, e.reason);
        } else if constexpr (std::is_same_v<E, run_end::Cancelled>) {
          return g.cancel_drive(actor, run.drive_id);
        } else {
          g.interrupt_running_drives(std::span<const DriveId>(&run.drive_id, 1));
          return {};
        }
      },
      *run.end);
}

// Whether a Drive after the one at `index` has the same target: a later turn of the same
// question, or a later Outcome.
bool asked_for_since(const Grilling& grilling, std::size_t index) {
  const Drive& drive = grilling.drives[index];
  const QuestionTurnRef* turn = detail::question_target(drive);
  if (turn == nullptr && !detail::targets_outcome(drive)) return false;
  return std::any_of(grilling.drives.begin() + static_cast<std::ptrdiff_t>(index) + 1,
                     grilling.drives.end(), [&](const Drive& later) {
                       return turn != nullptr ? detail::targets_turn(later, *turn)
                                              : detail::targets_outcome(later);
                     });
}

}  // namespace

std::optional<DriveRunId> current_run(const Drive& drive) {
  if (!drive.execution_record) return std::nullopt;
  return drive.execution_record->run;
}

Restoration restore(Grilling& grilling, std::string_view actor, const OwnRun& run, Merge merge) {
  const auto found = std::ranges::find(grilling.drives, run.drive_id, &Drive::id);
  if (found == grilling.drives.end()) {
    return overridden(
        GrillingError{GrillingErrorKind::kDriveNotFound, std::nullopt, run.drive_id.to_string()});
  }
  const auto index = static_cast<std::size_t>(found - grilling.drives.begin());
  const Drive& drive = *found;
  const std::optional<DriveRunId> recorded = current_run(drive);
  const bool running = std::holds_alternative<drive_status::Running>(drive.status);
  const bool interrupted = std::holds_alternative<drive_status::Interrupted>(drive.status);

  const bool interruption = run.end && std::holds_alternative<run_end::Interrupted>(*run.end);
  Grilling changed = grilling;
  if (recorded == run.run && (run.end ? shows(drive.status, *run.end) : running)) return holds();
  const bool completed = run.end && std::holds_alternative<run_end::Completed>(*run.end);
  if (completed && merge == Merge::kWriteBack && asked_for_since(grilling, index)) {
    return overridden(GrillingErrorKind::kDriveStatusMismatch);
  }
  if (recorded == run.run) {
    // Only a recovery that did not see this run's end can have interrupted it; anything else
    // moved past it. A run still going, or an interruption, is not put back over it.
    if ((!run.end || interruption) ? !running : (!running && !interrupted)) {
      return overridden(GrillingErrorKind::kDriveStatusMismatch);
    }
    changed.drives[index].status = drive_status::Running{run.snapshot};
  } else if (!interruption && recorded == run.after &&
             std::holds_alternative<drive_status::Due>(drive.status)) {
    // The start was erased and nobody has run the Drive since: it is started again as it was.
    if (auto started = changed.start_drive(actor, run.drive_id); !started) {
      return overridden(std::move(started).error());
    }
    Drive& again = changed.drives[index];
    again.status = drive_status::Running{run.snapshot};
    again.execution_record =
        DriveExecutionRecord{run.snapshot.runtime_selection, std::nullopt, run.run};
  } else {
    return overridden(GrillingErrorKind::kDriveStatusMismatch);
  }
  if (run.end) {
    if (auto ended = end_run(changed, actor, run); !ended) return overridden(ended.error());
  }
  grilling = std::move(changed);
  return restored();
}

Restoration restore(Grilling& grilling, const OwnClaim& claim) {
  if (grilling.lifecycle == GrillingLifecycle::kArchived) {
    return overridden(GrillingErrorKind::kGrillingArchived);
  }
  QuestionThread* thread = detail::find_thread(grilling, claim.turn.thread_id);
  if (thread == nullptr) return overridden(GrillingErrorKind::kThreadNotFound);
  const auto claimed = std::ranges::find_if(
      thread->questions, [&](const Question& q) { return q.turn == claim.turn && !q.superseded; });
  if (claimed == thread->questions.end()) return overridden(GrillingErrorKind::kQuestionNotFound);
  if (claimed->routed_to == claim.claimant) return holds();
  if (!detail::is_open(*thread)) return overridden(GrillingErrorKind::kThreadResolved);
  // Only where the claim could be made now: an Answer since, or a later Question, means the
  // Question was dealt with without the claimant.
  const auto current = std::ranges::find_if(thread->questions.rbegin(), thread->questions.rend(),
                                            [](const Question& q) { return !q.superseded; });
  if (&*current != &*claimed || !claimed->answers.empty()) {
    return overridden(GrillingErrorKind::kQuestionNotFound);
  }
  if (claimed->routed_to) return overridden(GrillingErrorKind::kQuestionAlreadyRouted);
  claimed->routed_to = claim.claimant;
  return restored();
}

}  // namespace tarnwick::grilling
