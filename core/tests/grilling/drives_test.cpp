/*
 * Tests how a Grilling's Drives move between Due, Running, Failed, Cancelled, Interrupted and
 * Succeeded, and which calls refuse to move them. Refusal tests build RefusalCase tables.
 * run_refusals hands each row to expect_refused, which runs the call on a copy and checks both the
 * error and that the copy is unchanged. The rows fix an order of checks: the author check comes
 * before the archived check, which comes before the Drive lookup, which comes before the status
 * and target checks. Success-path tests chain real calls on one Grilling through fixture builders,
 * and those builders abort the binary if a step fails.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "grilling/grilling.h"
#include "grilling_fixtures.h"

namespace tarnwick::grilling {
namespace {

using namespace testing;

// One refusal row. The Grilling is held by value so a row can carry its own prepared state. The
// call returns the refusal error, or nullopt if the call succeeded, which expect_refused reports
// as a failure.
struct RefusalCase {
  const char* name;
  Grilling grilling;
  std::function<std::optional<GrillingError>(Grilling&)> call;
  GrillingError expected;
};

void run_refusals(const std::vector<RefusalCase>& cases) {
  for (const auto& c : cases) {
    // Labels any failure with the row's name, since all rows share one loop.
    SCOPED_TRACE(c.name);
    expect_refused(c.grilling, c.call, c.expected);
  }
}

// Takes the Grilling by value, so the caller's copy stays active. must aborts if archiving is
// refused, and archive() refuses while a live Drive is Running, so callers pass Grillings with no
// Running Drive.
Grilling archived(Grilling g) {
  must(g.archive(kAuthor));
  return g;
}

// One answered thread whose Due Question Drive is Running.
Grilling running_question_drive() {
  Grilling g = grilling_with_answered_threads(1);
  // Answering thread 0 scheduled a Due Question Drive for turn 1. Starting it leaves that Drive
  // Running.
  must(g.start_drive(kAuthor, drive_for(g, turn_of(g, 0))));
  return g;
}

// The payload is the Grilling's author ("ada", as kAuthor), not the refused actor, so one value
// matches every stranger row.
const GrillingError kNotAuthor = GrillingError::not_grilling_author("ada");

TEST(DriveStateTest, StartDriveRefusals) {
  const Grilling fresh = new_grilling();
  const DriveId initial = fresh.drives[0].id;
  const DriveId missing = DriveId::make();
  Grilling resolved = grilling_with_answered_threads(1);
  resolved.threads[0].state = question_thread_state::Resolved{"done"};
  Grilling superseded = grilling_with_answered_threads(1);
  superseded.threads[0].superseded = true;
  Grilling question_superseded = grilling_with_answered_threads(1);
  question_superseded.threads[0].questions[0].superseded = true;
  // Curried so each row picks the actor and the Drive id independently.
  const auto start = [](std::string_view actor, DriveId id) {
    return [actor, id](Grilling& g) { return error_of(g.start_drive(actor, id)); };
  };
  // Looks the Drive up inside the working copy at call time, because each fixture builder makes
  // fresh Drive ids.
  const auto start_question = [](Grilling& g) {
    return error_of(g.start_drive(kAuthor, drive_for(g, turn_of(g, 0))));
  };
  // The stranger-on-archived row expects kNotAuthor, and the archived-and-missing row expects
  // kGrillingArchived. Together they pin the check order. The last three rows start a Drive that
  // is still Due, yet are refused because its thread or question is no longer current.
  run_refusals({
      {"stranger", fresh, start(kStranger, initial), kNotAuthor},
      {"stranger on an archived Grilling", archived(fresh), start(kStranger, initial), kNotAuthor},
      {"archived", archived(fresh), start(kAuthor, initial),
       error(GrillingErrorKind::kGrillingArchived)},
      {"archived and missing Drive", archived(fresh), start(kAuthor, missing),
       error(GrillingErrorKind::kGrillingArchived)},
      {"missing Drive", fresh, start(kAuthor, missing), GrillingError::drive_not_found(missing)},
      {"already running", running_question_drive(), start_question,
       error(GrillingErrorKind::kDriveStatusMismatch)},
      {"thread resolved", resolved, start_question,
       error(GrillingErrorKind::kDriveTargetNotCurrent)},
      {"thread superseded", superseded, start_question,
       error(GrillingErrorKind::kDriveTargetNotCurrent)},
      {"question superseded", question_superseded, start_question,
       error(GrillingErrorKind::kDriveTargetNotCurrent)},
  });
}

TEST(DriveStateTest, RunningDriveOperationRefusals) {
  // `due` serves the archived row because archiving `running` would be refused while its Drive
  // runs.
  const Grilling due = grilling_with_answered_threads(1);
  const Grilling running = running_question_drive();
  const DriveId missing = DriveId::make();
  using Op = std::function<std::optional<GrillingError>(Grilling&, std::string_view, DriveId)>;
  // The three operations below all need a started Drive. The table runs the same four refusals
  // against each of them.
  const std::pair<const char*, Op> operations[] = {
      {"record_drive_usage",
       [](Grilling& g, std::string_view actor, DriveId id) {
         return error_of(g.record_drive_usage(actor, id, drive_usage_report::Unavailable{}));
       }},
      {"cancel_drive",
       [](Grilling& g, std::string_view actor, DriveId id) {
         return error_of(g.cancel_drive(actor, id));
       }},
      {"fail_drive_with_reason",
       [](Grilling& g, std::string_view actor, DriveId id) {
         return error_of(g.fail_drive_with_reason(actor, id, "boom", std::nullopt));
       }},
  };
  for (const auto& [name, op] : operations) {
    SCOPED_TRACE(name);
    // Adapts an operation to the one-argument call a RefusalCase needs. The Drive id is resolved
    // against the working copy when the row runs.
    const auto with = [op](std::string_view actor, std::function<DriveId(const Grilling&)> id) {
      return [op, actor, id](Grilling& g) { return op(g, actor, id(g)); };
    };
    const auto question_drive = [](const Grilling& g) { return drive_for(g, turn_of(g, 0)); };
    const auto missing_drive = [missing](const Grilling&) { return missing; };
    run_refusals({
        {"stranger", running, with(kStranger, question_drive), kNotAuthor},
        {"archived", archived(due), with(kAuthor, question_drive),
         error(GrillingErrorKind::kGrillingArchived)},
        {"missing", running, with(kAuthor, missing_drive), GrillingError::drive_not_found(missing)},
        {"Due", due, with(kAuthor, question_drive), error(GrillingErrorKind::kDriveStatusMismatch)},
    });
  }
}

// Retry is accepted only from a failed state. Due, Running and Succeeded all give
// kDriveStatusMismatch. A Failed Drive that is superseded gives kDriveTargetNotCurrent instead.
TEST(DriveStateTest, RetryRefusals) {
  Grilling failed = running_question_drive();
  const DriveId drive = drive_for(failed, turn_of(failed, 0));
  must(failed.fail_drive_with_reason(kAuthor, drive, "boom", "why"));
  Grilling superseded = failed;
  // The failed Drive is the newest one, so drives.back() is the Drive the retry targets.
  superseded.drives.back().superseded = true;
  Grilling succeeded = running_question_drive();
  // Completing with a next question leaves the turn-1 Drive Succeeded, and drive_for(turn 1) still
  // finds it.
  must(succeeded.complete_drive(kAuthor, drive_for(succeeded, turn_of(succeeded, 0)),
                                next_question(turn_of(succeeded, 0))));
  const auto retry = [](std::string_view actor) {
    return [actor](Grilling& g) { return error_of(g.retry_drive(actor, drive_for(g, turn_of(g, 0)))); };
  };
  run_refusals({
      {"stranger", failed, retry(kStranger), kNotAuthor},
      {"archived", archived(failed), retry(kAuthor), error(GrillingErrorKind::kGrillingArchived)},
      {"Due", grilling_with_answered_threads(1), retry(kAuthor),
       error(GrillingErrorKind::kDriveStatusMismatch)},
      {"Running", running_question_drive(), retry(kAuthor),
       error(GrillingErrorKind::kDriveStatusMismatch)},
      {"Succeeded", succeeded, retry(kAuthor), error(GrillingErrorKind::kDriveStatusMismatch)},
      {"superseded", superseded, retry(kAuthor), error(GrillingErrorKind::kDriveTargetNotCurrent)},
  });
}

// Each of the four operations checks author and archive first. After that, drive_again needs a
// selected answer that is among the question's answers. redrive_outcome needs at least one live
// thread and every live thread resolved. reopen_thread needs an existing, resolved thread.
TEST(DriveStateTest, DriveAgainRedriveReopenAndSelectionRefusals) {
  const Grilling answered = grilling_with_answered_threads(1);
  Grilling resolved = answered;
  resolved.threads[0].state = question_thread_state::Resolved{"done"};
  Grilling dangling = answered;  // a selection naming no answer of the question
  dangling.threads[0].questions[0].selected_answer = AnswerSubmissionId::make();
  const auto again = [](std::string_view actor) {
    return [actor](Grilling& g) { return error_of(g.drive_again(actor, turn_of(g, 0))); };
  };
  const auto redrive = [](std::string_view actor) {
    return [actor](Grilling& g) { return error_of(g.redrive_outcome(actor, "more")); };
  };
  const auto reopen = [](std::string_view actor) {
    return [actor](Grilling& g) { return error_of(g.reopen_thread(actor, g.threads[0].id)); };
  };
  const auto update = [](std::string_view actor) {
    return [actor](Grilling& g) {
      return error_of(g.update_runtime_selection(actor, sample_selection("model-b")));
    };
  };
  // Resolved and then superseded, so no live thread remains. This differs from the "no thread at
  // all" row.
  Grilling all_superseded = resolved;
  all_superseded.threads[0].superseded = true;
  run_refusals({
      {"again: stranger", answered, again(kStranger), kNotAuthor},
      {"again: archived", archived(answered), again(kAuthor),
       error(GrillingErrorKind::kGrillingArchived)},
      {"again: resolved thread", resolved, again(kAuthor),
       error(GrillingErrorKind::kDriveTargetNotCurrent)},
      {"again: no answer", grilling_with_threads(1), again(kAuthor),
       error(GrillingErrorKind::kAnswerNotSelected)},
      {"again: selection not among answers", dangling, again(kAuthor),
       error(GrillingErrorKind::kAnswerNotSelected)},
      {"redrive: stranger", resolved, redrive(kStranger), kNotAuthor},
      {"redrive: archived", archived(resolved), redrive(kAuthor),
       error(GrillingErrorKind::kGrillingArchived)},
      {"redrive: open thread", answered, redrive(kAuthor),
       error(GrillingErrorKind::kDriveTargetNotCurrent)},
      {"redrive: no live thread", all_superseded, redrive(kAuthor),
       error(GrillingErrorKind::kDriveTargetNotCurrent)},
      {"redrive: no thread at all", new_grilling(), redrive(kAuthor),
       error(GrillingErrorKind::kDriveTargetNotCurrent)},
      {"reopen: stranger", resolved, reopen(kStranger), kNotAuthor},
      {"reopen: archived", archived(resolved), reopen(kAuthor),
       error(GrillingErrorKind::kGrillingArchived)},
      {"reopen: missing thread", resolved,
       [](Grilling& g) { return error_of(g.reopen_thread(kAuthor, QuestionThreadId::make())); },
       error(GrillingErrorKind::kThreadNotFound)},
      {"reopen: open thread", answered, reopen(kAuthor),
       error(GrillingErrorKind::kThreadNotResolved)},
      {"update: stranger", answered, update(kStranger), kNotAuthor},
      {"update: archived", archived(answered), update(kAuthor),
       error(GrillingErrorKind::kGrillingArchived)},
  });
}

TEST(DriveStateTest, StartFreezesTheSnapshot) {
  Grilling g = new_grilling();
  // On a fresh Grilling the snapshot holds the Grilling's runtime selection, no selected answer
  // and no related turns. The Running status carries that same snapshot.
  const DriveSnapshot initial = must(g.start_drive(kAuthor, g.drives[0].id));
  EXPECT_EQ(initial, (DriveSnapshot{sample_selection(), std::nullopt, {}}));
  EXPECT_EQ(g.drives[0].status, DriveStatus(drive_status::Running{initial}));
  ASSERT_TRUE(g.drives[0].execution_record);
  EXPECT_EQ(g.drives[0].execution_record->runtime_selection, sample_selection());
  EXPECT_EQ(g.drives[0].execution_record->usage, std::nullopt);
  // Each start is a run of its own: a Drive started again after a retry is told apart.
  const std::optional<DriveRunId> first = g.drives[0].execution_record->run;
  ASSERT_TRUE(first);
  // Failing then retrying returns the Drive to Due but keeps its execution record, so the run id
  // survives until the next start replaces it.
  must(g.fail_drive_with_reason(kAuthor, g.drives[0].id, "agent exited", std::nullopt));
  must(g.retry_drive(kAuthor, g.drives[0].id));
  EXPECT_EQ(g.drives[0].execution_record->run, first) << "a retry starts no run";
  must(g.start_drive(kAuthor, g.drives[0].id));
  ASSERT_TRUE(g.drives[0].execution_record->run);
  EXPECT_NE(g.drives[0].execution_record->run, first);

  // Reuses g for a three-thread Grilling to check what the snapshot freezes from the surrounding
  // state.
  g = grilling_with_threads(3);
  const QuestionTurnRef turn = turn_of(g, 0);
  // Thread 2 is answered with its Drive due; thread 3 still waits for an answer and is related.
  answer(g, turn);
  answer(g, turn_of(g, 1));
  // A pending selection for the Drive's own turn is cleared by the start, as the last check shows.
  // The next test shows one for another turn survives.
  g.pending_answer_selection_turn = turn;
  // Changing the selection before the start means the snapshot must take "model-b", not the
  // Grilling's original selection.
  must(g.update_runtime_selection(kAuthor, sample_selection("model-b")));
  const DriveSnapshot snapshot = must(g.start_drive(kAuthor, drive_for(g, turn)));
  EXPECT_EQ(snapshot.runtime_selection, sample_selection("model-b"));
  ASSERT_TRUE(snapshot.selected_answer.has_value());
  EXPECT_EQ(*snapshot.selected_answer, question_at(g, 0).answers[0]);
  // Only thread index 2 is related. Index 1 is excluded because it already has an answer and a Due
  // Drive.
  EXPECT_EQ(snapshot.related_question_assessment_turns, std::vector{turn_of(g, 2)});
  EXPECT_FALSE(g.pending_answer_selection_turn.has_value());
}

TEST(DriveStateTest, StartKeepsAPendingSelectionOfAnotherTurn) {
  Grilling g = grilling_with_answered_threads(2);
  g.pending_answer_selection_turn = turn_of(g, 1);
  must(g.start_drive(kAuthor, drive_for(g, turn_of(g, 0))));
  EXPECT_EQ(g.pending_answer_selection_turn, turn_of(g, 1));
}

// related_question_turns lists other threads' turn-1 questions that are open and unanswered.
// Threads 2, 3 and 4 are cut for the reasons noted below. Thread 1 is also cut while a live
// Question Drive targets its turn.
TEST(DriveStateTest, RelatedTurnsRule) {
  Grilling g = grilling_with_threads(5);
  // 0: the Drive's own thread. 1: waiting, related. 2: resolved. 3: all questions superseded.
  // 4: answered and selected.
  g.threads[2].state = question_thread_state::Resolved{"x"};
  g.threads[3].questions[0].superseded = true;
  answer(g, turn_of(g, 4));
  EXPECT_EQ(g.related_question_turns(turn_of(g, 0)), std::vector{turn_of(g, 1)});
  // Pending question work in thread 1 takes it out; once superseded it counts no more.
  g.drives.push_back(Drive::due(DriveId::make(), drive_target::Question{turn_of(g, 1)}));
  EXPECT_TRUE(g.related_question_turns(turn_of(g, 0)).empty());
  // A superseded Drive no longer counts as pending work, so thread 1 returns.
  g.drives.back().superseded = true;
  EXPECT_EQ(g.related_question_turns(turn_of(g, 0)), std::vector{turn_of(g, 1)});
}

TEST(DriveStateTest, UsageCancelFailRetry) {
  Grilling g = running_question_drive();
  const DriveId id = drive_for(g, turn_of(g, 0));
  // Reported usage with arbitrary counts. Only equality matters here.
  const DriveUsageReport usage =
      drive_usage_report::Reported{DriveUsage{10, 2, 5, std::nullopt, 7, {}}};
  must(g.record_drive_usage(kAuthor, id, usage));
  must(g.fail_drive_with_reason(kAuthor, id, "boom", std::nullopt));
  EXPECT_EQ(drive_of(g, id).status, DriveStatus(drive_status::Failed{"boom", std::nullopt}));
  // retry_drive returns the id of the Drive it made Due again, which is the same Drive rather than
  // a new one.
  EXPECT_EQ(must(g.retry_drive(kAuthor, id)), id);
  EXPECT_EQ(drive_of(g, id).status, DriveStatus(drive_status::Due{}));
  EXPECT_EQ(drive_of(g, id).execution_record->usage, usage);  // kept until the next start
  must(g.start_drive(kAuthor, id));
  // A new start clears the usage carried over from the failed run.
  EXPECT_FALSE(drive_of(g, id).execution_record->usage.has_value());
  must(g.cancel_drive(kAuthor, id));
  EXPECT_EQ(drive_of(g, id).status, DriveStatus(drive_status::Cancelled{}));
  // Usage may still be recorded on a Drive that has started.
  must(g.record_drive_usage(kAuthor, id, usage));
  EXPECT_EQ(drive_of(g, id).execution_record->usage, usage);
}

// interrupt_running_drives returns how many Running Drives it moved to Interrupted. It does
// nothing on an archived Grilling. A second call finds none left, and an Interrupted Drive can be
// retried like a Failed one.
TEST(DriveStateTest, InterruptRunningDrives) {
  Grilling g = grilling_with_answered_threads(2);
  must(g.start_drive(kAuthor, drive_for(g, turn_of(g, 0))));
  must(g.start_drive(kAuthor, drive_for(g, turn_of(g, 1))));
  Grilling archived_copy = g;
  // The lifecycle is set directly because archive() would refuse while these Drives are Running.
  archived_copy.lifecycle = GrillingLifecycle::kArchived;
  const Grilling before = archived_copy;
  EXPECT_EQ(archived_copy.interrupt_running_drives(), 0u);
  EXPECT_EQ(archived_copy, before);

  EXPECT_EQ(g.interrupt_running_drives(), 2u);
  EXPECT_EQ(drive_of(g, drive_for(g, turn_of(g, 0))).status,
            DriveStatus(drive_status::Interrupted{}));
  const Grilling settled = g;
  EXPECT_EQ(g.interrupt_running_drives(), 0u);
  EXPECT_EQ(g, settled);
  EXPECT_EQ(must(g.retry_drive(kAuthor, drive_for(g, turn_of(g, 1)))),
            drive_for(g, turn_of(g, 1)));
}

// drive_again cancels only the Due Drive of its own turn and appends a fresh Due Drive. Thread 1's
// Drive stays Due, and a pending selection of the turn is cleared. A Running Drive of the turn is
// left running beside the new one.
TEST(DriveStateTest, DriveAgainCancelsDueDrivesOfTheTurnOnly) {
  Grilling g = grilling_with_answered_threads(2);
  const QuestionTurnRef turn = turn_of(g, 0);
  const DriveId first = drive_for(g, turn);
  g.pending_answer_selection_turn = turn;
  const DriveId second = must(g.drive_again(kAuthor, turn));
  EXPECT_EQ(drive_of(g, first).status, DriveStatus(drive_status::Cancelled{}));
  EXPECT_EQ(drive_of(g, second), Drive::due(second, drive_target::Question{turn}));
  EXPECT_EQ(drive_of(g, drive_for(g, turn_of(g, 1))).status, DriveStatus(drive_status::Due{}));
  EXPECT_FALSE(g.pending_answer_selection_turn.has_value());

  must(g.start_drive(kAuthor, second));
  const DriveId third = must(g.drive_again(kAuthor, turn));
  EXPECT_TRUE(std::holds_alternative<drive_status::Running>(drive_of(g, second).status));
  EXPECT_EQ(drive_of(g, third).status, DriveStatus(drive_status::Due{}));
}

// Guidance is trimmed, and whitespace-only guidance becomes none, which the Drive::due equality
// proves. The outcome text is stored untrimmed. Each redrive cancels the still-Due Outcome Drive
// it replaces.
TEST(DriveStateTest, RedriveOutcome) {
  Grilling g = grilling_with_answered_threads(1);
  drive_turn(g, turn_of(g, 0), resolve(turn_of(g, 0)));
  const DriveId scheduled = outcome_drive(g);
  const DriveId redriven = must(g.redrive_outcome(kAuthor, std::string(" \n  ")));
  EXPECT_EQ(drive_of(g, scheduled).status, DriveStatus(drive_status::Cancelled{}));
  EXPECT_EQ(drive_of(g, redriven), Drive::due(redriven, drive_target::Outcome{}));

  const DriveId guided = must(g.redrive_outcome(kAuthor, std::string("  be brief\n")));
  EXPECT_EQ(drive_of(g, guided).guidance, "be brief");
  start_and_complete(g, guided, drive_result::GrillingOutcome{" The outcome "});
  EXPECT_EQ(g.outcome, " The outcome ");

  // With an outcome the live threads need not be resolved.
  g.threads[0].state = question_thread_state::Open{};
  const DriveId again = must(g.redrive_outcome(kAuthor, std::nullopt));
  EXPECT_FALSE(drive_of(g, again).guidance.has_value());
  EXPECT_EQ(g.outcome, " The outcome ");
}

// A redriven Outcome replaces the earlier ones, so exactly one Outcome Drive stays live; a
// redrive that is still waiting stays live beside the one that just succeeded.
TEST(DriveStateTest, ASucceededOutcomeSupersedesEarlierOutcomeDrives) {
  // first Succeeded, failed Failed, cancelled Cancelled by the next redrive, second Running, and
  // waiting Due. Completing second supersedes first, failed and cancelled, but leaves second and
  // the later waiting redrive live.
  Grilling g = grilling_with_answered_threads(1);
  drive_turn(g, turn_of(g, 0), resolve(turn_of(g, 0)));
  const DriveId first = outcome_drive(g);
  start_and_complete(g, first, drive_result::GrillingOutcome{"first"});
  const DriveId failed = must(g.redrive_outcome(kAuthor, std::nullopt));
  must(g.start_drive(kAuthor, failed));
  must(g.fail_drive_with_reason(kAuthor, failed, "x", std::nullopt));
  const DriveId cancelled = must(g.redrive_outcome(kAuthor, std::nullopt));
  const DriveId second = must(g.redrive_outcome(kAuthor, std::nullopt));
  ASSERT_EQ(drive_of(g, cancelled).status, DriveStatus(drive_status::Cancelled{}));

  must(g.start_drive(kAuthor, second));
  // Redriving while second runs does not cancel it. second still completes below and sets the
  // outcome.
  const DriveId waiting = must(g.redrive_outcome(kAuthor, std::nullopt));
  must(g.complete_drive(kAuthor, second, drive_result::GrillingOutcome{"second"}), "complete_drive");

  EXPECT_EQ(g.outcome, "second");
  EXPECT_TRUE(drive_of(g, first).superseded);
  EXPECT_EQ(drive_of(g, first).status, DriveStatus(drive_status::Succeeded{}));
  EXPECT_TRUE(drive_of(g, failed).superseded);
  // The failed Drive ends Cancelled as well as superseded.
  EXPECT_EQ(drive_of(g, failed).status, DriveStatus(drive_status::Cancelled{}));
  EXPECT_TRUE(drive_of(g, cancelled).superseded);
  EXPECT_FALSE(drive_of(g, second).superseded);
  EXPECT_FALSE(drive_of(g, waiting).superseded);
  EXPECT_EQ(drive_of(g, waiting).status, DriveStatus(drive_status::Due{}));
}

// Reopening clears the outcome and the thread's resolution source, and supersedes the Outcome
// Drives. A Succeeded one keeps its status and result, while a Failed one becomes Cancelled.
TEST(DriveStateTest, ReopenThreadClearsTheOutcomeAndSupersedesOutcomeDrives) {
  Grilling g = grilling_with_answered_threads(1);
  drive_turn(g, turn_of(g, 0), resolve(turn_of(g, 0)));
  const DriveId succeeded = outcome_drive(g);
  start_and_complete(g, succeeded, drive_result::GrillingOutcome{"done"});
  const DriveId failed = must(g.redrive_outcome(kAuthor, std::nullopt));
  must(g.start_drive(kAuthor, failed));
  must(g.fail_drive_with_reason(kAuthor, failed, "x", std::nullopt));
  g.threads[0].superseded = true;  // a superseded resolved thread may be reopened too

  must(g.reopen_thread(kAuthor, g.threads[0].id));
  EXPECT_EQ(g.threads[0].state, QuestionThreadState(question_thread_state::Open{}));
  EXPECT_FALSE(g.threads[0].resolution_source_drive_id.has_value());
  EXPECT_FALSE(g.outcome.has_value());
  EXPECT_TRUE(drive_of(g, succeeded).superseded);
  EXPECT_EQ(drive_of(g, succeeded).status, DriveStatus(drive_status::Succeeded{}));
  EXPECT_TRUE(drive_of(g, succeeded).result.has_value());
  EXPECT_TRUE(drive_of(g, failed).superseded);
  EXPECT_EQ(drive_of(g, failed).status, DriveStatus(drive_status::Cancelled{}));
}

// The Grilling's selection changes, but a Drive already started keeps the selection frozen in its
// execution record at start.
TEST(DriveStateTest, UpdateRuntimeSelectionLeavesStartedDrivesAlone) {
  Grilling g = running_question_drive();
  must(g.update_runtime_selection(kAuthor, sample_selection("model-b")));
  EXPECT_EQ(g.runtime_selection, sample_selection("model-b"));
  EXPECT_EQ(g.drives.back().execution_record->runtime_selection, sample_selection());
}

}  // namespace
}  // namespace tarnwick::grilling
