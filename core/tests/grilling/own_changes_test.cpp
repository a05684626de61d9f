#include "grilling/own_changes.h"

#include <gtest/gtest.h>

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
// (on the author's other host, or before this host looked again): completing the older run now
// would cancel or supersede the newer Drive, wasting its run and refusing its own end.
TEST(OwnRunTest, AnEndWrittenBackGivesWayToADriveAskedForSince) {
  struct Case {
    const char* name;
    Ran (*run)();
    std::function<void(Grilling&, const Ran&)> meanwhile;
  };
  const auto interrupt = [](Grilling& g, const Ran&) { g.interrupt_running_drives(); };
  const auto drive_again = [](Grilling& g, const Ran&) {
    must(g.drive_again(kAuthor, turn_of(g, 0)));
  };
  const auto start_newest = [](Grilling& g) { must(g.start_drive(kAuthor, g.drives.back().id)); };
  const std::vector<Case> cases = {
      {"drive again after an interruption", ran,
       [&](Grilling& g, const Ran& r) {
         interrupt(g, r);
         drive_again(g, r);
       }},
      {"drive again while the run is shown Running, the newer Drive running", ran,
       [&](Grilling& g, const Ran& r) {
         drive_again(g, r);
         start_newest(g);
       }},
      {"drive again while the run is shown Running, the newer Drive due", ran, drive_again},
      {"redrive of the Outcome", ran_outcome,
       [&](Grilling& g, const Ran&) {
         must(g.redrive_outcome(kAuthor, std::string("shorter")));
         start_newest(g);
       }},
      {"redrive of the Outcome after an interruption", ran_outcome,
       [&](Grilling& g, const Ran& r) {
         interrupt(g, r);
         must(g.redrive_outcome(kAuthor, std::nullopt));
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Ran r = c.run();
    Grilling g = r.started;
    c.meanwhile(g, r);
    const Grilling shown = g;
    const Restoration restoration = restore(g, kAuthor, r.run);
    EXPECT_EQ(restoration.standing, Standing::kOverridden);
    EXPECT_EQ(g, shown);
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
      // Dealt with without the claimant: a claim of it would be refused now.
      {"answered since", [](Grilling& g) { answer(g, turn_of(g, 0)); }, Standing::kOverridden},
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
      EXPECT_EQ(g.threads[0].questions[0].routed_to, "bob");
      Grilling expected = shown;
      expected.threads[0].questions[0].routed_to = "bob";
      EXPECT_EQ(g, expected);
    } else {
      EXPECT_EQ(g, shown);
    }
  }
}

}  // namespace
}  // namespace tarnwick::grilling
