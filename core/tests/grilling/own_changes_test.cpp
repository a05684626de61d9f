#include "grilling/own_changes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "grilling_fixtures.h"

namespace tarnwick::grilling {
namespace {

using namespace testing;

// The author's host ran the Question Drive of thread 1 to its end; `shown` is what the store
// holds when the host looks again, after other writers.
struct Ran {
  Grilling due;      // before the run: the Drive Due, never run
  Grilling started;  // the run's start as written
  Grilling ended;    // its end as written
  OwnRun run;
};

// The Drive of `due` run to its end with `result`.
Ran ran_to(Grilling due, const DriveId& drive, const DriveResult& result) {
  Ran out;
  out.due = std::move(due);
  out.started = out.due;
  const DriveSnapshot snapshot = must(out.started.start_drive(kAuthor, drive));
  const DriveRunId run = *current_run(drive_of(out.started, drive));
  const DriveUsageReport usage{drive_usage_report::Unavailable{}};
  out.ended = out.started;
  must(out.ended.record_drive_usage(kAuthor, drive, usage));
  must(out.ended.complete_drive(kAuthor, drive, result));
  out.run =
      OwnRun{out.due.id, drive, run, std::nullopt, snapshot, run_end::Completed{result}, usage};
  return out;
}

Ran ran() {
  Grilling due = grilling_with_answered_threads(2);
  const QuestionTurnRef turn = turn_of(due, 0);
  const DriveId drive = drive_for(due, turn);
  // A result that makes a thread of its own, whose id other hosts may answer by.
  return ran_to(
      std::move(due), drive,
      drive_result::SpawnQuestionThread{turn.thread_id, "Follow-up", "And then?", std::nullopt,
                                        question_presentation::FreeText{}, "settled"});
}

// The Outcome Drive of a Grilling whose one thread is resolved, run to its end.
Ran ran_outcome() {
  Grilling due = grilling_with_answered_threads(1);
  drive_turn(due, turn_of(due, 0), resolve(turn_of(due, 0)));
  const DriveId drive = outcome_drive(due);
  return ran_to(std::move(due), drive, drive_result::GrillingOutcome{"The outcome"});
}

TEST(OwnRunTest, WhatAnotherWriterErasedIsPutBackAndNothingElse) {
  struct Case {
    const char* name;
    std::function<Grilling(const Ran&)> shown;
    Standing standing;
    // What the Grilling must be afterwards; none: unchanged.
    std::function<Grilling(const Ran&)> after;
  };
  const auto interrupted = [](const Ran& r) {
    Grilling g = r.started;
    g.interrupt_running_drives();
    return g;
  };
  const auto retried = [&](const Ran& r) {
    Grilling g = interrupted(r);
    must(g.retry_drive(kAuthor, r.run.drive_id));
    return g;
  };
  const std::vector<Case> cases = {
      {"start and end erased", [](const Ran& r) { return r.due; }, Standing::kRestored,
       [](const Ran& r) { return r.ended; }},
      {"end erased", [](const Ran& r) { return r.started; }, Standing::kRestored,
       [](const Ran& r) { return r.ended; }},
      {"kept", [](const Ran& r) { return r.ended; }, Standing::kHolds, nullptr},
      {"interrupted by a recovery that did not see the end", interrupted, Standing::kRestored,
       [](const Ran& r) { return r.ended; }},
      {"sent back by a retry since", retried, Standing::kOverridden, nullptr},
      {"run again since",
       [&](const Ran& r) {
         Grilling g = retried(r);
         must(g.start_drive(kAuthor, r.run.drive_id));
         return g;
       },
       Standing::kOverridden, nullptr},
      {"another writer's Answer meanwhile, start and end erased",
       [](const Ran& r) {
         Grilling g = r.due;
         answer(g, turn_of(g, 1), "Bob's answer");
         return g;
       },
       Standing::kRestored,
       [](const Ran& r) {
         Grilling g = r.ended;
         answer(g, turn_of(g, 1), "Bob's answer");
         return g;
       }},
      {"archived meanwhile",
       [](const Ran& r) {
         Grilling g = r.due;
         must(g.archive(kAuthor));
         return g;
       },
       Standing::kOverridden, nullptr},
      {"the Drive gone",
       [](const Ran& r) {
         Grilling g = r.due;
         std::erase_if(g.drives, [&](const Drive& d) { return d.id == r.run.drive_id; });
         return g;
       },
       Standing::kOverridden, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Ran r = ran();
    const Grilling shown = c.shown(r);
    Grilling g = shown;
    const Restoration restoration = restore(g, kAuthor, r.run);
    EXPECT_EQ(restoration.standing, c.standing);
    EXPECT_EQ(restoration.refusal.has_value(), c.standing == Standing::kOverridden);
    if (!c.after) {
      EXPECT_EQ(g, shown);
      continue;
    }
    // The run's end as it was first written, ids included (what it made derives from the run,
    // so other hosts' Answers and claims of it stay valid); another writer's Answer stays.
    const Grilling expected = c.after(r);
    EXPECT_EQ(g.drives, expected.drives);
    EXPECT_EQ(g.threads.size(), expected.threads.size());
    EXPECT_EQ(g.threads[0], expected.threads[0]);
    for (std::size_t i = 1; i < g.threads.size(); ++i) {
      EXPECT_EQ(g.threads[i].id, expected.threads[i].id);
      EXPECT_EQ(g.threads[i].questions[0].answers.size(),
                expected.threads[i].questions[0].answers.size());
    }
    if (shown.threads.size() == r.due.threads.size() &&
        shown.next_submission_order == r.due.next_submission_order) {
      EXPECT_EQ(g, expected);
    }
  }
}

// The author asked for the same target again after another writer's write erased the run's end
// (on the author's other host, or before this host looked again). While the newer Drive stands,
// completing the older run would cancel or supersede it, wasting its run and refusing its own
// end: the older end waits while the newer Drive is due or running, and gives way once it
// succeeded (which cancelled the older Drive). Once the newer Drive failed or was cancelled, the
// older end is written back like any other, so that no Drive stays Running with nobody to end it.
TEST(OwnRunTest, AnEndWrittenBackGivesWayOnlyToADriveAskedForSinceThatStillStands) {
  struct Case {
    const char* name;
    Ran (*run)();
    std::function<void(Grilling&, const Ran&)> meanwhile;
    Standing standing;
  };
  const auto interrupt = [](Grilling& g, const Ran&) { g.interrupt_running_drives(); };
  const auto drive_again = [](Grilling& g, const Ran&) {
    must(g.drive_again(kAuthor, turn_of(g, 0)));
  };
  const auto start_newest = [](Grilling& g) { must(g.start_drive(kAuthor, g.drives.back().id)); };
  const auto redrive = [&](Grilling& g, const Ran&) {
    must(g.redrive_outcome(kAuthor, std::string("shorter")));
    start_newest(g);
  };
  const auto fail_newest = [](Grilling& g) {
    must(g.fail_drive_with_reason(kAuthor, g.drives.back().id, "Agent Harness Drive failed",
                                  std::nullopt));
  };
  const std::vector<Case> cases = {
      {"drive again after an interruption, the newer Drive due", ran,
       [&](Grilling& g, const Ran& r) {
         interrupt(g, r);
         drive_again(g, r);
       },
       Standing::kWaits},
      {"drive again, the newer Drive still running", ran,
       [&](Grilling& g, const Ran& r) {
         drive_again(g, r);
         start_newest(g);
       },
       Standing::kWaits},
      {"drive again, the newer Drive due", ran, drive_again, Standing::kWaits},
      {"drive again, the newer Drive succeeded", ran,
       [&](Grilling& g, const Ran& r) {
         drive_again(g, r);
         start_newest(g);
         must(g.complete_drive(kAuthor, g.drives.back().id,
                               std::get<run_end::Completed>(*r.run.end).result));
       },
       Standing::kOverridden},
      {"drive again, the newer Drive failed", ran,
       [&](Grilling& g, const Ran& r) {
         drive_again(g, r);
         start_newest(g);
         fail_newest(g);
       },
       Standing::kRestored},
      // Interrupted: a retry may run it yet, or its run still go on with the user's other host.
      {"drive again, the newer Drive shown Interrupted", ran,
       [&](Grilling& g, const Ran& r) {
         drive_again(g, r);
         start_newest(g);
         interrupt(g, r);
       },
       Standing::kWaits},
      {"drive again, the newer Drive cancelled", ran,
       [&](Grilling& g, const Ran& r) {
         drive_again(g, r);
         start_newest(g);
         must(g.cancel_drive(kAuthor, g.drives.back().id));
       },
       Standing::kRestored},
      {"redrive of the Outcome, still running", ran_outcome, redrive, Standing::kWaits},
      // Whatever is asked for since, a later run of the same Drive is never waited for.
      {"retried and run again, then driven again", ran,
       [&](Grilling& g, const Ran& r) {
         interrupt(g, r);
         must(g.retry_drive(kAuthor, r.run.drive_id));
         must(g.start_drive(kAuthor, r.run.drive_id));
         interrupt(g, r);
         drive_again(g, r);
       },
       Standing::kOverridden},
      {"redrive of the Outcome after an interruption, due", ran_outcome,
       [&](Grilling& g, const Ran& r) {
         interrupt(g, r);
         must(g.redrive_outcome(kAuthor, std::nullopt));
       },
       Standing::kWaits},
      {"redrive of the Outcome that failed", ran_outcome,
       [&](Grilling& g, const Ran& r) {
         redrive(g, r);
         fail_newest(g);
       },
       Standing::kRestored},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Ran r = c.run();
    Grilling g = r.started;
    c.meanwhile(g, r);
    const Grilling shown = g;
    const Restoration restoration = restore(g, kAuthor, r.run);
    EXPECT_EQ(restoration.standing, c.standing);
    if (c.standing != Standing::kRestored) {
      EXPECT_EQ(g, shown);
      continue;
    }
    const Drive& older = drive_of(g, r.run.drive_id);
    EXPECT_TRUE(std::holds_alternative<drive_status::Succeeded>(older.status));
    EXPECT_EQ(older.result, drive_of(r.ended, r.run.drive_id).result);
    EXPECT_EQ(current_run(older), r.run.run);
    EXPECT_FALSE(std::ranges::any_of(g.drives, [](const Drive& d) {
      return std::holds_alternative<drive_status::Running>(d.status);
    })) << "no Drive is left Running with nobody to end it";
  }
  // An end still shown stands, whatever was asked for since.
  const Ran r = ran_outcome();
  Grilling kept = r.ended;
  must(kept.redrive_outcome(kAuthor, std::nullopt));
  EXPECT_EQ(restore(kept, kAuthor, r.run).standing, Standing::kHolds);
}

TEST(OwnRunTest, ARunStillGoingIsStartedAgainWhereItsStartWasErased) {
  const Ran r = ran();
  OwnRun going = r.run;
  going.end.reset();
  going.usage.reset();
  for (const bool erased : {true, false}) {
    SCOPED_TRACE(erased ? "start erased" : "start kept");
    Grilling g = erased ? r.due : r.started;
    const Restoration restoration = restore(g, kAuthor, going);
    EXPECT_EQ(restoration.standing, erased ? Standing::kRestored : Standing::kHolds);
    EXPECT_EQ(g.drives, r.started.drives);
    EXPECT_EQ(g.pending_answer_selection_turn, r.started.pending_answer_selection_turn);
  }
  // A recovery elsewhere interrupted it while it went on here: its end will say how it ended.
  Grilling interrupted = r.started;
  interrupted.interrupt_running_drives();
  const Grilling shown_interrupted = interrupted;
  EXPECT_EQ(restore(interrupted, kAuthor, going).standing, Standing::kOverridden);
  EXPECT_EQ(interrupted, shown_interrupted);
  // A run that another host started meanwhile is theirs.
  Grilling theirs = r.due;
  must(theirs.start_drive(kAuthor, going.drive_id));
  const Grilling shown = theirs;
  EXPECT_EQ(restore(theirs, kAuthor, going).standing, Standing::kOverridden);
  EXPECT_EQ(theirs, shown);
}

// A run begun by driving a turn again, by a redrive of the Outcome or by a retry, whose start
// another writer's older write erased (with the Drive itself where the command made it): it is
// started again as it was, the Drive asked for again under its own id, and its end then lands.
TEST(OwnRunTest, ARunsStartIsPutBackWhateverBeganIt) {
  struct Case {
    const char* name;
    // What the older write shows: the Grilling before the command.
    std::function<Grilling()> before;
    // The command; the Drive it made due.
    std::function<DriveId(Grilling&)> command;
  };
  const auto interrupted = [] {
    Grilling g = ran().started;
    g.interrupt_running_drives();
    return g;
  };
  const auto failed = [] {
    const Ran r = ran();
    Grilling g = r.started;
    must(g.fail_drive_with_reason(kAuthor, r.run.drive_id, "Agent Harness Drive failed",
                                  std::nullopt));
    return g;
  };
  const auto retry = [](Grilling& g) {
    const DriveId id = drive_for(g, turn_of(g, 0));
    must(g.retry_drive(kAuthor, id));
    return id;
  };
  const auto drive_again = [](Grilling& g) { return must(g.drive_again(kAuthor, turn_of(g, 0))); };
  const std::vector<Case> cases = {
      {"drive again after a failure", failed, drive_again},
      {"drive again while the turn's Drive is due", [] { return ran().due; }, drive_again},
      {"redrive of the Outcome", [] { return ran_outcome().ended; },
       [](Grilling& g) { return must(g.redrive_outcome(kAuthor, std::string("shorter"))); }},
      {"retry of an interrupted Drive", interrupted, retry},
      {"retry of a failed Drive", failed, retry},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Grilling before = c.before();
    Grilling asked = before;
    const DriveId drive = c.command(asked);
    Grilling started = asked;
    const AskedDrive due = asked_drive(started, must(started.drive_index(drive)));
    const DriveSnapshot snapshot = must(started.start_drive(kAuthor, drive));
    OwnRun going{before.id,
                 drive,
                 *current_run(drive_of(started, drive)),
                 current_run(due.drive),
                 snapshot,
                 {},
                 {},
                 due};

    Grilling g = before;
    EXPECT_EQ(restore(g, kAuthor, going).standing, Standing::kRestored);
    EXPECT_EQ(g, started);
    EXPECT_EQ(restore(g, kAuthor, going).standing, Standing::kHolds);

    // Its end saved for the first time onto the older write: it lands, start and all.
    Grilling ended = started;
    must(ended.cancel_drive(kAuthor, drive));
    OwnRun cancelled = going;
    cancelled.end = run_end::Cancelled{};
    g = before;
    EXPECT_EQ(restore(g, kAuthor, cancelled, Merge::kFirstSave).standing, Standing::kRestored);
    EXPECT_EQ(g, ended);
  }

  // Kept as the journal keeps it, a run does not know what its start asked for: a Drive gone is
  // gone. Nor is a Drive asked for again where the domain would refuse it now.
  const Grilling before = failed();
  Grilling asked = before;
  const DriveId drive = drive_again(asked);
  const AskedDrive due = asked_drive(asked, must(asked.drive_index(drive)));
  const DriveSnapshot snapshot = must(asked.start_drive(kAuthor, drive));
  OwnRun going{before.id,    drive,       *current_run(drive_of(asked, drive)),
               std::nullopt, snapshot,    std::nullopt,
               std::nullopt, std::nullopt};
  Grilling g = before;
  EXPECT_EQ(restore(g, kAuthor, going).standing, Standing::kOverridden);
  EXPECT_EQ(g, before);
  going.asked = due;

  // The user drove the turn again since, the erased Drive not shown: that newer Drive stays due
  // beside the run brought back, whose end then meets it as any newer Drive.
  Grilling newer = before;
  const DriveId since = drive_again(newer);
  EXPECT_EQ(restore(newer, kAuthor, going).standing, Standing::kRestored);
  EXPECT_TRUE(std::holds_alternative<drive_status::Due>(drive_of(newer, since).status));
  EXPECT_TRUE(std::holds_alternative<drive_status::Running>(drive_of(newer, drive).status));

  going.end = run_end::Interrupted{};
  EXPECT_EQ(restore(g, kAuthor, going).standing, Standing::kOverridden)
      << "an interruption never brings a Drive back";
  going.end.reset();
  must(g.archive(kAuthor));
  const Grilling archived = g;
  EXPECT_EQ(restore(g, kAuthor, going).standing, Standing::kOverridden);
  EXPECT_EQ(g, archived);
}

// A run this host's recovery interrupted is interrupted again while another writer's write shows
// it Running, and never over anything the run came to since.
TEST(OwnRunTest, AnInterruptionIsPutBackOnlyOverTheRunStillShownRunning) {
  const Ran r = ran();
  OwnRun interruption = r.run;
  interruption.end = run_end::Interrupted{};
  interruption.usage.reset();
  Grilling interrupted = r.started;
  interrupted.interrupt_running_drives();
  Grilling retried = interrupted;
  must(retried.retry_drive(kAuthor, r.run.drive_id));
  // The turn driven again meanwhile: the interruption touches only its own Drive.
  Grilling asked_again = r.started;
  must(asked_again.drive_again(kAuthor, turn_of(asked_again, 0)));
  Grilling asked_again_interrupted = asked_again;
  asked_again_interrupted.drives[must(asked_again.drive_index(r.run.drive_id))].status =
      drive_status::Interrupted{};
  struct Case {
    const char* name;
    Grilling shown;
    Standing standing;
    // What a restoration makes of it.
    Grilling after;
  };
  const std::vector<Case> cases = {
      {"erased", r.started, Standing::kRestored, interrupted},
      {"erased, the turn driven again since", asked_again, Standing::kRestored,
       asked_again_interrupted},
      {"kept", interrupted, Standing::kHolds, {}},
      {"ended after all", r.ended, Standing::kOverridden, {}},
      {"sent back by a retry", retried, Standing::kOverridden, {}},
      {"never started as far as the issue says", r.due, Standing::kOverridden, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Grilling g = c.shown;
    EXPECT_EQ(restore(g, kAuthor, interruption).standing, c.standing);
    EXPECT_EQ(g, c.standing == Standing::kRestored ? c.after : c.shown);
  }
}

TEST(OwnClaimTest, AClaimIsPutBackWhileNobodyElseClaimedTheQuestion) {
  struct Case {
    const char* name;
    std::function<void(Grilling&)> meanwhile;
    Standing standing;
  };
  const std::vector<Case> cases = {
      {"erased", [](Grilling&) {}, Standing::kRestored},
      {"kept", [](Grilling& g) { g.threads[0].questions[0].routed_to = "bob"; }, Standing::kHolds},
      {"claimed by another since", [](Grilling& g) { g.threads[0].questions[0].routed_to = "cy"; },
       Standing::kOverridden},
      {"superseded", [](Grilling& g) { g.threads[0].questions[0].superseded = true; },
       Standing::kOverridden},
      {"archived", [](Grilling& g) { must(g.archive(kAuthor)); }, Standing::kOverridden},
      // Still the current Question: a claim of it could be made now, Answers or not.
      {"answered since", [](Grilling& g) { answer(g, turn_of(g, 0)); }, Standing::kRestored},
      // The other thread answered too, so that the Drive of this one has nothing related.
      {"answered and asked on since",
       [](Grilling& g) {
         answer(g, turn_of(g, 1));
         answer(g, turn_of(g, 0));
         drive_turn(g, turn_of(g, 0), next_question(turn_of(g, 0)));
       },
       Standing::kOverridden},
      {"its thread resolved since",
       [](Grilling& g) {
         answer(g, turn_of(g, 1));
         answer(g, turn_of(g, 0));
         drive_turn(g, turn_of(g, 0), resolve(turn_of(g, 0)));
       },
       Standing::kOverridden},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Grilling g = grilling_with_threads(2);
    const OwnClaim claim{g.id, turn_of(g, 0), "bob"};
    c.meanwhile(g);
    const Grilling shown = g;
    EXPECT_EQ(restore(g, claim).standing, c.standing);
    if (c.standing == Standing::kRestored) {
      // Exactly what claiming it now would make of it.
      Grilling expected = shown;
      must(expected.claim_current_question(claim.turn.thread_id, "bob"));
      EXPECT_EQ(g, expected);
    } else {
      EXPECT_EQ(g, shown);
    }
  }
}

}  // namespace
}  // namespace tarnwick::grilling
