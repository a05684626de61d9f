// Which Drive is the exact current Outcome: each condition broken on its own, and the ways the
// model's own operations move a Grilling in and out of having one.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "spec_source_fixtures.h"

namespace tarnwick::spec_source {
namespace {

using namespace testing;
namespace dr = grilling::drive_result;
namespace ds = grilling::drive_status;

// Checks when exact_current_outcome_drive returns a Drive and when has_exact_current_outcome
// holds. The check runs on Grillings built through the model's own operations, then changed in a
// controlled way. One table applies one edit per case to a fresh fixture, and each edit must make
// both calls report none. Other tests add superseded threads and Drives, which must not count, and
// step a Grilling through start_drive, complete_drive, reopen_thread and drive_again to show when
// an Outcome appears and disappears. This first test also checks that the returned pointer
// addresses the live Outcome Drive inside g.drives itself, found through drive_index, and is not a
// copy.
TEST(ExactCurrentOutcomeTest, TheSucceededOutcomeDriveOfAResolvedGrilling) {
  const grilling::Grilling g = grilling_with_outcome();
  const grilling::Drive* drive = exact_current_outcome_drive(g);
  ASSERT_NE(drive, nullptr);
  EXPECT_EQ(drive->id, outcome_drive(g));
  EXPECT_EQ(drive, &g.drives[must(g.drive_index(outcome_drive(g)))]);
  EXPECT_TRUE(has_exact_current_outcome(g));
}

// One case of the table: a name that is streamed into the failure message and an edit that breaks
// one condition on a Grilling that otherwise has an exact current Outcome.
struct BrokenCondition {
  std::string name;
  std::function<void(grilling::Grilling&)> edit;
};

// Every edit leaves all conditions but one holding.
TEST(ExactCurrentOutcomeTest, EachConditionFailingGivesNone) {
  const std::vector<BrokenCondition> cases = {
      {"no Outcome text", [](grilling::Grilling& g) { g.outcome.reset(); }},
      {"a live Open thread",
       [](grilling::Grilling& g) { g.threads[1].state = grilling::question_thread_state::Open{}; }},
      {"no live Outcome Drive",
       [](grilling::Grilling& g) { live_outcome_drive(g).superseded = true; }},
      {"two live succeeded Outcome Drives",
       [](grilling::Grilling& g) {
         // The twin copies every field of the live Outcome Drive, so both Drives are live,
         // Succeeded and carry the same result and record; only the id differs, and two equal
         // candidates must still give none.
         grilling::Drive twin = live_outcome_drive(g);
         // A fresh id keeps the two Drives distinct for drive_index and outcome_drive.
         twin.id = grilling::DriveId::make();
         g.drives.push_back(std::move(twin));
       }},
      {"a redriven Outcome Drive, Due",
       [](grilling::Grilling& g) { must(g.redrive_outcome(kAuthor, std::nullopt)); }},
      {"Due", [](grilling::Grilling& g) { live_outcome_drive(g).status = ds::Due{}; }},
      {"Running",
       [](grilling::Grilling& g) {
         // Running carries a DriveSnapshot, so one is built here; only the status kind matters to
         // the check.
         live_outcome_drive(g).status =
             ds::Running{grilling::DriveSnapshot{sample_selection(), {}, {}}};
       }},
      {"Interrupted",
       [](grilling::Grilling& g) { live_outcome_drive(g).status = ds::Interrupted{}; }},
      {"Failed",
       [](grilling::Grilling& g) {
         // Failed takes a message and a second field; their values are not part of the check.
         live_outcome_drive(g).status = ds::Failed{"boom", {}};
       }},
      {"Cancelled", [](grilling::Grilling& g) { live_outcome_drive(g).status = ds::Cancelled{}; }},
      {"no result", [](grilling::Grilling& g) { live_outcome_drive(g).result.reset(); }},
      {"a result of another kind",
       [](grilling::Grilling& g) { live_outcome_drive(g).result = dr::InitialQuestions{}; }},
      {"result body one byte longer",
       [](grilling::Grilling& g) {
         // A single trailing space must break the match, so the result body is compared byte for
         // byte with no trimming.
         live_outcome_drive(g).result = dr::GrillingOutcome{std::string(kOutcome) + " "};
       }},
      {"result body one byte different",
       [](grilling::Grilling& g) {
         // Only the case of the last letter differs from kOutcome, so the comparison is also
         // case-sensitive.
         live_outcome_drive(g).result = dr::GrillingOutcome{"The outcomE"};
       }},
      {"Outcome text one byte different", [](grilling::Grilling& g) { g.outcome = "the outcome"; }},
      {"no execution record",
       [](grilling::Grilling& g) { live_outcome_drive(g).execution_record.reset(); }},
  };
  // Each case starts from a new fixture, so edits never pile up and each failure points at exactly
  // one condition.
  for (const auto& c : cases) {
    grilling::Grilling g = grilling_with_outcome();
    c.edit(g);
    // Both accessors are checked, so they must agree on every case.
    EXPECT_EQ(exact_current_outcome_drive(g), nullptr) << c.name;
    EXPECT_FALSE(has_exact_current_outcome(g)) << c.name;
  }
}

// An Open thread and an extra Outcome Drive would each break the Outcome, but marking both
// superseded must leave the exact current Outcome in place.
TEST(ExactCurrentOutcomeTest, SupersededThreadsAndDrivesAreIgnored) {
  grilling::Grilling g = grilling_with_outcome();
  g.threads[1].state = grilling::question_thread_state::Open{};
  g.threads[1].superseded = true;
  grilling::Drive old = live_outcome_drive(g);
  old.id = grilling::DriveId::make();
  old.superseded = true;
  // The superseded copy goes to the front of g.drives, so a search that took the first Outcome
  // Drive in order would find it before the live one.
  g.drives.insert(g.drives.begin(), std::move(old));

  const grilling::Drive* drive = exact_current_outcome_drive(g);
  ASSERT_NE(drive, nullptr);
  EXPECT_EQ(drive->id, outcome_drive(g));
}

// A one-thread Grilling is resolved through the model. Its new Outcome Drive counts only after it
// moves from Due through Running to Succeeded.
TEST(ExactCurrentOutcomeTest, NoneWhileTheFirstOutcomeDriveIsUnfinished) {
  grilling::Grilling g = grilling_with_answered_threads(1);
  drive_turn(g, turn_of(g, 0), resolve(turn_of(g, 0)));
  EXPECT_FALSE(has_exact_current_outcome(g)) << "Due";
  must(g.start_drive(kAuthor, outcome_drive(g)));
  EXPECT_FALSE(has_exact_current_outcome(g)) << "Running";
  // No set_outcome call follows, so complete_drive must itself leave the Grilling's Outcome text
  // equal to the result body "done" for the final check to pass.
  must(g.complete_drive(kAuthor, outcome_drive(g), dr::GrillingOutcome{"done"}));
  EXPECT_TRUE(has_exact_current_outcome(g));
}

// Reopening a thread retires the Outcome; resolving it again yields a new Outcome Drive, which
// becomes the exact current Outcome only once it has succeeded.
TEST(ExactCurrentOutcomeTest, AReopenedAndResolvedGrillingHasANewOutcomeDrive) {
  grilling::Grilling g = grilling_with_outcome();
  // The first Outcome Drive's id is kept so that the Drive made after reopening can be shown to be
  // a different one.
  const grilling::DriveId first = exact_current_outcome_drive(g)->id;

  // Reopening thread 0 retires the Outcome at once, before anything is driven again.
  must(g.reopen_thread(kAuthor, g.threads[0].id));
  EXPECT_FALSE(has_exact_current_outcome(g)) << "reopened";

  // drive_again returns the id of a new Drive for the thread's turn, which is not an Outcome
  // Drive.
  const grilling::DriveId again = must(g.drive_again(kAuthor, turn_of(g, 0)));
  drive_turn(g, turn_of(g, 0), resolve(turn_of(g, 0), "understood anew"));
  const grilling::DriveId second = outcome_drive(g);
  // Resolving again must create a fresh Outcome Drive rather than revive the first one.
  ASSERT_NE(second, first);
  // The new Outcome Drive is also distinct from the turn's own redrive.
  ASSERT_NE(second, again);
  EXPECT_FALSE(has_exact_current_outcome(g)) << "the new Outcome Drive is Due";

  must(g.start_drive(kAuthor, second));
  EXPECT_FALSE(has_exact_current_outcome(g)) << "the new Outcome Drive is Running";

  // Only after this completion does the second Outcome Drive become the exact current Outcome.
  must(g.complete_drive(kAuthor, second, dr::GrillingOutcome{"A second outcome"}));
  const grilling::Drive* drive = exact_current_outcome_drive(g);
  ASSERT_NE(drive, nullptr);
  EXPECT_EQ(drive->id, second);
}

}  // namespace
}  // namespace tarnwick::spec_source
