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

Ran ran() {
  Ran out;
  out.due = grilling_with_answered_threads(2);
  const QuestionTurnRef turn = turn_of(out.due, 0);
  const DriveId drive = drive_for(out.due, turn);
  out.started = out.due;
  const DriveSnapshot snapshot = must(out.started.start_drive(kAuthor, drive));
  const DriveRunId run = *current_run(drive_of(out.started, drive));
  const DriveUsageReport usage{drive_usage_report::Unavailable{}};
  // A result that makes a thread of its own, whose id other hosts may answer by.
  const DriveResult result = drive_result::SpawnQuestionThread{
      turn.thread_id, "Follow-up", "And then?", std::nullopt, question_presentation::FreeText{},
      "settled"};
  out.ended = out.started;
  must(out.ended.record_drive_usage(kAuthor, drive, usage));
  must(out.ended.complete_drive(kAuthor, drive, result));
  out.run =
      OwnRun{out.due.id, drive, run, std::nullopt, snapshot, run_end::Completed{result}, usage};
  return out;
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
  struct Case {
    const char* name;
    Grilling shown;
    Standing standing;
  };
  const std::vector<Case> cases = {
      {"erased", r.started, Standing::kRestored},
      {"kept", interrupted, Standing::kHolds},
      {"ended after all", r.ended, Standing::kOverridden},
      {"sent back by a retry", retried, Standing::kOverridden},
      {"never started as far as the issue says", r.due, Standing::kOverridden},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Grilling g = c.shown;
    EXPECT_EQ(restore(g, kAuthor, interruption).standing, c.standing);
    EXPECT_EQ(g, c.standing == Standing::kRestored ? interrupted : c.shown);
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
