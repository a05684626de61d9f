#include "grilling/own_changes.h"

#include <algorithm>
#include <span>
#include <utility>

#include "base/try.h"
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

bool same_target(const Drive& drive, const Drive& other) {
  if (const QuestionTurnRef* turn = detail::question_target(drive)) {
    return detail::targets_turn(other, *turn);
  }
  return detail::targets_outcome(drive) && detail::targets_outcome(other);
}

// Whether a Drive asked for after the one at `index` with the same target (a later turn of the
// same question, or a later Outcome) still stands: kOverridden when one succeeded, kWaits while
// one is yet to end; kHolds when none stands.
Standing asked_for_since(const Grilling& grilling, std::size_t index) {
  const Drive& drive = grilling.drives[index];
  Standing found = Standing::kHolds;
  for (auto later = grilling.drives.begin() + static_cast<std::ptrdiff_t>(index) + 1;
       later != grilling.drives.end(); ++later) {
    if (later->superseded || !same_target(drive, *later)) continue;
    if (std::holds_alternative<drive_status::Succeeded>(later->status)) {
      return Standing::kOverridden;
    }
    if (std::holds_alternative<drive_status::Due>(later->status) ||
        std::holds_alternative<drive_status::Running>(later->status) ||
        std::holds_alternative<drive_status::Interrupted>(later->status)) {
      found = Standing::kWaits;
    }
  }
  return found;
}

// The Drive the run's start asked for, asked for again as it was (same id) after another
// writer's write erased it whole, with the Drives that asking for it had cancelled cancelled
// again. A Drive of the same target asked for since stays as it is. Where the domain would not
// ask for it now (the turn is no longer current, its Answer no longer selected, the Outcome not
// due), that refusal stands.
GrillingResult<void> ask_again(Grilling& g, std::string_view actor, const AskedDrive& asked) {
  Grilling probe = g;
  if (const QuestionTurnRef* turn = detail::question_target(asked.drive)) {
    TRY(probe.drive_again(actor, *turn));
  } else if (detail::targets_outcome(asked.drive)) {
    TRY(probe.redrive_outcome(actor, asked.drive.guidance));
  } else {
    return detail::fail(GrillingErrorKind::kDriveNotFound);
  }
  for (Drive& drive : g.drives) {
    if (std::holds_alternative<drive_status::Due>(drive.status) &&
        std::ranges::find(asked.cancelled, drive.id) != asked.cancelled.end()) {
      drive.status = drive_status::Cancelled{};
      drive.result.reset();
    }
  }
  g.drives.push_back(Drive::due(asked.drive.id, asked.drive.target, asked.drive.guidance));
  return {};
}

// Whether the Drive still shows how the run before this one ended, so that this run's start can
// only have come from a retry that another writer's write erased.
bool shows_retried_end(const Drive& drive) {
  return std::holds_alternative<drive_status::Failed>(drive.status) ||
         std::holds_alternative<drive_status::Interrupted>(drive.status);
}

}  // namespace

AskedDrive asked_drive(const Grilling& grilling, std::size_t index) {
  AskedDrive asked{grilling.drives[index], {}};
  for (const Drive& other : grilling.drives) {
    if (other.id != asked.drive.id && same_target(asked.drive, other) &&
        std::holds_alternative<drive_status::Cancelled>(other.status)) {
      asked.cancelled.push_back(other.id);
    }
  }
  return asked;
}

std::optional<DriveRunId> current_run(const Drive& drive) {
  if (!drive.execution_record) return std::nullopt;
  return drive.execution_record->run;
}

Restoration restore(Grilling& grilling, std::string_view actor, const OwnRun& run, Merge merge) {
  const bool interruption = run.end && std::holds_alternative<run_end::Interrupted>(*run.end);
  Grilling changed = grilling;
  auto found = std::ranges::find(changed.drives, run.drive_id, &Drive::id);
  if (found == changed.drives.end()) {
    // Only a Drive that this run was the first start of comes back; anything else is gone.
    if (!run.asked || run.asked->drive.execution_record || interruption) {
      return overridden(
          GrillingError{GrillingErrorKind::kDriveNotFound, std::nullopt, run.drive_id.to_string()});
    }
    if (auto asked = ask_again(changed, actor, *run.asked); !asked) {
      return overridden(std::move(asked).error());
    }
    found = std::ranges::find(changed.drives, run.drive_id, &Drive::id);
  }
  const auto index = static_cast<std::size_t>(found - changed.drives.begin());
  const Drive& drive = *found;
  const std::optional<DriveRunId> recorded = current_run(drive);
  const bool running = std::holds_alternative<drive_status::Running>(drive.status);
  const bool interrupted = std::holds_alternative<drive_status::Interrupted>(drive.status);

  if (recorded == run.run && (run.end ? shows(drive.status, *run.end) : running)) return holds();
  // Put back is either the run's end over the run still shown (Running, or Interrupted by a
  // recovery that did not see the end), or its start where it was erased and nobody has run the
  // Drive since: Due with the run before it on record, or still showing how that run ended (the
  // erased start had followed a retry).
  bool end_only = false;
  if (recorded == run.run) {
    // Anything else moved past it. A run still going, or an interruption, is not put back over
    // an interruption.
    if ((!run.end || interruption) ? !running : (!running && !interrupted)) {
      return overridden(GrillingErrorKind::kDriveStatusMismatch);
    }
    end_only = true;
  } else if (interruption || recorded != run.after ||
             !(std::holds_alternative<drive_status::Due>(drive.status) ||
               shows_retried_end(drive))) {
    return overridden(GrillingErrorKind::kDriveStatusMismatch);
  }
  const bool completed = run.end && std::holds_alternative<run_end::Completed>(*run.end);
  if (completed && merge == Merge::kWriteBack) {
    switch (asked_for_since(changed, index)) {
      case Standing::kOverridden:
        return overridden(GrillingErrorKind::kDriveStatusMismatch);
      case Standing::kWaits:
        return {Standing::kWaits, std::nullopt};
      case Standing::kHolds:
      case Standing::kRestored:
        break;
    }
  }
  if (end_only) {
    changed.drives[index].status = drive_status::Running{run.snapshot};
  } else {
    if (shows_retried_end(drive)) {
      if (auto retried = changed.retry_drive(actor, run.drive_id); !retried) {
        return overridden(std::move(retried).error());
      }
    }
    if (auto started = changed.start_drive(actor, run.drive_id); !started) {
      return overridden(std::move(started).error());
    }
    Drive& again = changed.drives[index];
    again.status = drive_status::Running{run.snapshot};
    again.execution_record =
        DriveExecutionRecord{run.snapshot.runtime_selection, std::nullopt, run.run};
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
  // Only where the claim could be made now: a later Question means the claimed one was dealt
  // with without the claimant.
  const auto current = std::ranges::find_if(thread->questions.rbegin(), thread->questions.rend(),
                                            [](const Question& q) { return !q.superseded; });
  if (&*current != &*claimed) return overridden(GrillingErrorKind::kQuestionNotFound);
  Grilling changed = grilling;
  if (auto made = changed.claim_current_question(claim.turn.thread_id, claim.claimant); !made) {
    return overridden(std::move(made).error());
  }
  grilling = std::move(changed);
  return restored();
}

}  // namespace tarnwick::grilling
