/*
 * Tests Grilling::complete_drive and what it leaves behind: the order in which refusals are
 * checked, how each result kind changes threads, question numbers and Drives, supersession of
 * later work, rollback of collateral resolutions, Outcome Drive scheduling, and question-number
 * normalisation and saturation. Each test builds a Grilling with the fixture helpers
 * (grilling_with_threads, answer, drive_for, drive_turn, start_and_complete, must). Some tests
 * also set fields directly to reach states that the public calls would not produce. A test then
 * completes a Drive and inspects threads, Drives and counters. A Drive has to be started before
 * complete_drive accepts a result, and a still-Due Drive is refused.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>

#include "grilling/grilling.h"
#include "grilling_fixtures.h"

namespace tarnwick::grilling {
namespace {

using namespace testing;
namespace dr = drive_result;
namespace rqa = related_question_assessment;

// Counts Drives whose target is the Outcome. With only_due set, only the Due ones count. The tests
// use it to see whether resolving the last open thread scheduled an Outcome Drive, and whether an
// unfinished one kept a second from being added.
std::size_t count_outcome_drives(const Grilling& g, bool only_due) {
  return static_cast<std::size_t>(std::ranges::count_if(g.drives, [&](const Drive& d) {
    return std::holds_alternative<drive_target::Outcome>(d.target) &&
           (!only_due || std::holds_alternative<drive_status::Due>(d.status));
  }));
}

// Thread 1 answered and its Drive Running with thread 2 as a related turn.
Grilling running_with_related_turn() {
  // The start_drive snapshot is discarded. Tests that need a related turn take it from thread 2
  // (index 1) of the returned Grilling.
  Grilling g = grilling_with_threads(2);
  answer(g, turn_of(g, 0));
  must(g.start_drive(kAuthor, drive_for(g, turn_of(g, 0))));
  return g;
}

// Each case is set up so that the check named in its expected error is the first one to fail.
// Where a case breaks two rules, the expected error shows which check runs first. For example,
// "content checked before the kind fits" sends a spawn result to the Initial Drive and still
// expects kInvalidQuestionPresentation.
TEST(CompleteDriveTest, RefusalsInCheckOrder) {
  const Grilling fresh = new_grilling();
  // A copy, so that fresh keeps its Initial Drive Due for the "Due Drive" case.
  Grilling initial_running = fresh;
  must(initial_running.start_drive(kAuthor, fresh.drives[0].id));
  Grilling question_running = grilling_with_answered_threads(1);
  must(question_running.start_drive(kAuthor, drive_for(question_running, turn_of(question_running, 0))));
  const Grilling related = running_with_related_turn();
  Grilling related_resolved = related;  // 3a comes before 3b
  // Thread 1 is resolved while its Drive runs with a related turn, so that case breaks both the
  // result-shape rule and the target-current rule.
  related_resolved.threads[0].state = question_thread_state::Resolved{"x"};
  Grilling resolved_meanwhile = question_running;
  resolved_meanwhile.threads[0].state = question_thread_state::Resolved{"x"};
  // Resolving the single thread schedules the Outcome Drive, which is then started so that it can
  // be completed.
  Grilling outcome_running = grilling_with_answered_threads(1);
  drive_turn(outcome_running, turn_of(outcome_running, 0), resolve(turn_of(outcome_running, 0)));
  must(outcome_running.start_drive(kAuthor, outcome_drive(outcome_running)));
  Grilling outcome_with_open_thread = outcome_running;
  // The state is set directly rather than through reopen_thread, so the running Outcome Drive is
  // left in place while a thread is open again.
  outcome_with_open_thread.threads[0].state = question_thread_state::Open{};

  // A multiple-choice presentation with only one option. Every case that uses it expects
  // kInvalidQuestionPresentation.
  question_presentation::MultipleChoice one_option;
  one_option.options.push_back(QuestionOption{QuestionOptionId::make(), "only"});
  const QuestionPresentation bad = one_option;
  // Ids are read from the case's own Grilling, because each scenario was built separately and
  // carries its own ids.
  const auto question_thread = [](const Grilling& g) { return g.threads[0].id; };
  const auto other_thread = [](const Grilling& g) { return g.threads[1].id; };

  struct Case {
    const char* name;
    Grilling grilling;
    std::string_view actor;
    // Evaluated against the case's Grilling inside the loop, so the id comes from that copy.
    std::function<DriveId(const Grilling&)> drive;
    std::function<DriveResult(const Grilling&)> result;
    GrillingError expected;
  };
  const auto initial = [](const Grilling& g) { return g.drives[0].id; };
  const auto question = [](const Grilling& g) { return drive_for(g, turn_of(g, 0)); };
  const auto outcome = [](const Grilling& g) { return outcome_drive(g); };
  // A freshly made id that no Drive in any scenario carries.
  const DriveId missing = DriveId::make();
  const auto initial_questions = [](const Grilling&) -> DriveResult {
    return dr::InitialQuestions{free_text_questions(1)};
  };
  // The thread id falls back to a new id when there are no threads, as in the Initial Drive case
  // where no thread exists yet.
  const auto spawn = [&](std::string title, QuestionPresentation presentation) {
    return [=](const Grilling& g) -> DriveResult {
      return dr::SpawnQuestionThread{g.threads.empty() ? QuestionThreadId::make() : g.threads[0].id,
                                     title, "body", std::nullopt, presentation, "understood"};
    };
  };
  // Builds a QuestionDrive whose primary resolves thread 1 with understanding "u". Each item adds
  // one related assessment, computed against the same Grilling.
  const auto question_drive = [](std::vector<std::function<RelatedQuestionAssessment(const Grilling&)>> items) {
    return [items](const Grilling& g) -> DriveResult {
      dr::QuestionDrive result{question_drive_primary::ResolvedUnderstanding{g.threads[0].id, "u"}, {}};
      for (const auto& item : items) result.related_question_assessments.push_back(item(g));
      return result;
    };
  };
  // Assessment factories take a thread index, so the turn is looked up in whichever Grilling the
  // case uses.
  const auto still_open = [](std::size_t thread) {
    return [thread](const Grilling& g) -> RelatedQuestionAssessment {
      return rqa::StillOpen{turn_of(g, thread)};
    };
  };
  const auto resolved_as = [](std::size_t thread, std::string understanding) {
    return [thread, understanding](const Grilling& g) -> RelatedQuestionAssessment {
      return rqa::Resolved{turn_of(g, thread), understanding};
    };
  };

  const Case cases[] = {
      {"stranger", initial_running, kStranger, initial, initial_questions,
       GrillingError::not_grilling_author("ada")},
      {"archived", [&] { Grilling g = fresh; must(g.archive(kAuthor)); return g; }(), kAuthor,
       initial, initial_questions, error(GrillingErrorKind::kGrillingArchived)},
      {"missing Drive", initial_running, kAuthor, [&](const Grilling&) { return missing; },
       initial_questions, GrillingError::drive_not_found(missing)},
      {"Due Drive", fresh, kAuthor, initial, initial_questions,
       error(GrillingErrorKind::kDriveStatusMismatch)},
      {"single step result with related turns", related_resolved, kAuthor, question,
       [&](const Grilling& g) { return resolve(turn_of(g, 0)); },
       error(GrillingErrorKind::kDriveResultMismatch)},
      {"target no longer current", resolved_meanwhile, kAuthor, question,
       [&](const Grilling& g) { return resolve(turn_of(g, 0)); },
       error(GrillingErrorKind::kDriveTargetNotCurrent)},
      {"invalid initial presentation", initial_running, kAuthor, initial,
       [&](const Grilling&) -> DriveResult {
         // The bad presentation goes on the second question, so the check has to look past the
         // first question.
         auto questions = free_text_questions(2);
         questions[1].presentation = bad;
         return dr::InitialQuestions{questions};
       },
       error(GrillingErrorKind::kInvalidQuestionPresentation)},
      {"content checked before the kind fits", initial_running, kAuthor, initial,
       spawn("title", bad), error(GrillingErrorKind::kInvalidQuestionPresentation)},
      {"invalid next-question presentation", question_running, kAuthor, question,
       [&](const Grilling& g) -> DriveResult {
         // A well-formed next question on the right thread, so the bad presentation is its only
         // fault.
         return dr::NextQuestionWithPresentation{question_thread(g), "b", std::nullopt, bad};
       },
       error(GrillingErrorKind::kInvalidQuestionPresentation)},
      {"blank spawn title", question_running, kAuthor, question,
       spawn(" \t", question_presentation::FreeText{}),
       error(GrillingErrorKind::kDriveResultMismatch)},
      {"blank primary next question", question_running, kAuthor, question,
       [&](const Grilling& g) -> DriveResult {
         // A body of a single space counts as blank and is refused as a result mismatch.
         return dr::QuestionDrive{question_drive_primary::NextQuestion{
                                      question_thread(g), " ", std::nullopt,
                                      question_presentation::FreeText{}},
                                  {}};
       },
       error(GrillingErrorKind::kDriveResultMismatch)},
      {"missing assessment", related, kAuthor, question, question_drive({}),
       error(GrillingErrorKind::kDriveResultMismatch)},
      {"assessment twice", related, kAuthor, question,
       question_drive({still_open(1), resolved_as(1, "u")}),
       error(GrillingErrorKind::kDriveResultMismatch)},
      {"assessment of an unrelated turn", related, kAuthor, question,
       question_drive({still_open(0)}), error(GrillingErrorKind::kDriveResultMismatch)},
      {"blank assessed understanding", related, kAuthor, question,
       question_drive({resolved_as(1, "  ")}), error(GrillingErrorKind::kDriveResultMismatch)},
      {"assessments without related turns", question_running, kAuthor, question,
       [&](const Grilling& g) -> DriveResult {
         // question_running has no related turns, so any assessment at all is a mismatch.
         return dr::QuestionDrive{question_drive_primary::ResolvedUnderstanding{question_thread(g), "u"},
                                  {rqa::StillOpen{turn_of(g, 0)}}};
       },
       error(GrillingErrorKind::kDriveResultMismatch)},
      {"outcome for the Initial Drive", initial_running, kAuthor, initial,
       [](const Grilling&) -> DriveResult { return dr::GrillingOutcome{"o"}; },
       error(GrillingErrorKind::kDriveResultMismatch)},
      {"initial questions for a Question Drive", question_running, kAuthor, question,
       initial_questions, error(GrillingErrorKind::kDriveResultMismatch)},
      {"another thread named", running_with_related_turn(), kAuthor, question,
       [&](const Grilling& g) -> DriveResult {
         // The primary names thread 2 while the Drive targets thread 1's turn.
         return dr::QuestionDrive{question_drive_primary::ResolvedUnderstanding{other_thread(g), "u"},
                                  {rqa::StillOpen{turn_of(g, 1)}}};
       },
       error(GrillingErrorKind::kDriveResultMismatch)},
      {"question result for the Outcome Drive", outcome_running, kAuthor, outcome,
       [&](const Grilling& g) { return resolve(turn_of(g, 0)); },
       error(GrillingErrorKind::kDriveResultMismatch)},
      {"outcome while a live thread is open", outcome_with_open_thread, kAuthor, outcome,
       [](const Grilling&) -> DriveResult { return dr::GrillingOutcome{"o"}; },
       error(GrillingErrorKind::kDriveResultMismatch)},
  };
  // The drive id and the result are built before the refused call, from the same unchanged
  // Grilling that expect_refused receives.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const DriveId drive = c.drive(c.grilling);
    const DriveResult result = c.result(c.grilling);
    expect_refused(c.grilling,
                   [&](Grilling& g) { return error_of(g.complete_drive(c.actor, drive, result)); },
                   c.expected);
  }
}

// Three titles show the stored generated title: inner whitespace collapsed and ends trimmed, a
// blank title stored as nullopt, and a 121-character title stored as nullopt.
TEST(CompleteDriveTest, InitialQuestionsBecomeNumberedThreads) {
  for (const auto& [title, stored] :
       std::vector<std::pair<std::string, std::optional<std::string>>>{
           {"  Move   the\tfiles ", "Move the files"},
           {" \n ", std::nullopt},
           {std::string(121, 'x'), std::nullopt}}) {
    SCOPED_TRACE(title);
    Grilling g = new_grilling();
    auto questions = free_text_questions(3);
    // The third question carries a multiple-choice presentation, to check that presentations are
    // copied per question.
    questions[2] = InitialQuestion::make("T3", "Q3", "dana")
                       .with_presentation(colours(ChoiceSelectionMode::kMultiple, true));
    start_and_complete(g, g.drives[0].id, dr::InitialQuestionsWithTitle{title, questions});
    // Only generated_title is normalised. The Drive's stored result keeps the raw title, as the
    // last check shows.
    EXPECT_EQ(g.generated_title, stored);
    ASSERT_EQ(g.threads.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) {
      const QuestionThread& thread = g.threads[i];
      EXPECT_EQ(thread.title, questions[i].title);
      EXPECT_EQ(thread.origin, ThreadOrigin(thread_origin::Initial{}));
      ASSERT_EQ(thread.questions.size(), 1u);
      const Question& q = thread.questions[0];
      // In a new grilling, numbers run from 1 in question order, so the counter ends at 4 after
      // three questions.
      EXPECT_EQ(q.number, i + 1);
      // Every initial thread starts at turn 1.
      EXPECT_EQ(q.turn, (QuestionTurnRef{thread.id, 1}));
      EXPECT_EQ(q.body, questions[i].body);
      EXPECT_EQ(q.routed_to, questions[i].routed_to);
      EXPECT_EQ(q.presentation, questions[i].presentation);
      EXPECT_EQ(q.produced_by_drive, g.drives[0].id);
    }
    EXPECT_EQ(g.next_question_number, 4u);
    EXPECT_EQ(g.drives[0].status, DriveStatus(drive_status::Succeeded{}));
    EXPECT_EQ(g.drives[0].result, DriveResult(dr::InitialQuestionsWithTitle{title, questions}));
  }
}

// The new question is placed after the highest existing turn (6, not 2) and takes the current
// counter value. The unanswered later turns 2 to 5 are marked superseded, while the answered turn
// 1 is kept.
TEST(CompleteDriveTest, NextQuestionTakesTheTurnAfterTheLastQuestion) {
  Grilling g = grilling_with_answered_threads(1);
  // Questions at turns 2 to 5 that the answer to turn 1 replaces.
  for (std::uint32_t turn = 2; turn <= 5; ++turn) {
    // Copies of turn 1 with answers and selection cleared, so they stand as unanswered later turns
    // with fresh numbers from the counter.
    Question later = g.threads[0].questions[0];
    later.turn.turn = turn;
    later.answers.clear();
    later.selected_answer.reset();
    later.number = g.next_question_number++;
    g.threads[0].questions.push_back(later);
  }
  // Read after the loop has advanced the counter four times, so the new question must take this
  // exact value.
  const std::uint64_t number = g.next_question_number;
  drive_turn(g, turn_of(g, 0), dr::NextQuestion{g.threads[0].id, "next?", "erin"});
  ASSERT_EQ(g.threads[0].questions.size(), 6u);
  const Question& added = g.threads[0].questions.back();
  EXPECT_EQ(added.turn.turn, 6u);
  EXPECT_EQ(added.number, number);
  EXPECT_EQ(added.routed_to, "erin");
  EXPECT_EQ(added.presentation, QuestionPresentation(question_presentation::FreeText{}));
  for (std::size_t i = 1; i < 5; ++i) EXPECT_TRUE(g.threads[0].questions[i].superseded);
  EXPECT_FALSE(g.threads[0].questions[0].superseded);
}

// A spawn resolves the source thread with the given understanding and records the completing Drive
// as the resolution source. It also adds a thread whose origin names the source turn and that
// Drive.
TEST(CompleteDriveTest, SpawnResolvesTheSourceAndAddsASpawnedThread) {
  Grilling g = grilling_with_answered_threads(1);
  const QuestionTurnRef turn = turn_of(g, 0);
  const DriveId drive = drive_for(g, turn);
  const QuestionPresentation presentation = colours(ChoiceSelectionMode::kSingle, false);
  drive_turn(g, turn, dr::SpawnQuestionThread{turn.thread_id, "New line", "Which?", std::nullopt,
                                              presentation, "settled"});
  EXPECT_EQ(g.threads[0].state, QuestionThreadState(question_thread_state::Resolved{"settled"}));
  EXPECT_EQ(g.threads[0].resolution_source_drive_id, drive);
  ASSERT_EQ(g.threads.size(), 2u);
  EXPECT_EQ(g.threads[1].title, "New line");
  EXPECT_EQ(g.threads[1].origin, ThreadOrigin(thread_origin::Spawned{turn, drive}));
  EXPECT_EQ(question_at(g, 1).presentation, presentation);
  // Number 2, because the single initial question took 1.
  EXPECT_EQ(question_at(g, 1).number, 2u);
  EXPECT_EQ(count_outcome_drives(g, false), 0u);  // the spawned thread is open
}

// A newer Due Drive for the same turn makes the earlier Drive succeed without resolving the
// thread. The newer Drive stays Due, and no Outcome Drive is added.
TEST(CompleteDriveTest, NewerDueDriveWithholdsTheDirectResolution) {
  Grilling g = grilling_with_answered_threads(1);
  const QuestionTurnRef turn = turn_of(g, 0);
  const DriveId first = drive_for(g, turn);
  must(g.start_drive(kAuthor, first));
  const DriveId newer = must(g.drive_again(kAuthor, turn));
  must(g.complete_drive(kAuthor, first, resolve(turn)));
  EXPECT_EQ(g.threads[0].state, QuestionThreadState(question_thread_state::Open{}));
  EXPECT_EQ(drive_of(g, first).status, DriveStatus(drive_status::Succeeded{}));
  EXPECT_EQ(drive_of(g, newer).status, DriveStatus(drive_status::Due{}));
  EXPECT_EQ(count_outcome_drives(g, false), 0u);
}

TEST(CompleteDriveTest, LaterAnswerRollsBackCollateralResolutionsOfTheEarlierDrive) {
  // Thread A answered; thread X waits and is related to A's Drive.
  Grilling g = grilling_with_threads(2);
  const QuestionTurnRef a = turn_of(g, 0);
  const QuestionTurnRef x = turn_of(g, 1);
  answer(g, a);
  const DriveId first = drive_for(g, a);
  // Thread 2's waiting turn is reported as a related turn of A's Drive.
  EXPECT_EQ(must(g.start_drive(kAuthor, first)).related_question_assessment_turns,
            std::vector{x});
  // Created while the first Drive runs, so the spawn below cannot resolve A directly.
  const DriveId second = must(g.drive_again(kAuthor, a));
  must(g.complete_drive(
      kAuthor, first,
      dr::QuestionDrive{question_drive_primary::SpawnQuestionThread{
                            a.thread_id, "Spawned", "Q", std::nullopt,
                            question_presentation::FreeText{}, "A settled"},
                        {rqa::Resolved{x, "X settled"}}}));
  // The source stays open because of the newer Drive; X is resolved collaterally.
  EXPECT_EQ(g.threads[0].state, QuestionThreadState(question_thread_state::Open{}));
  EXPECT_EQ(g.threads[1].state, QuestionThreadState(question_thread_state::Resolved{"X settled"}));
  EXPECT_EQ(g.threads[1].resolution_source_drive_id, first);
  ASSERT_EQ(g.threads.size(), 3u);

  // X is already resolved and A is the target, so only the spawned thread's turn is related now.
  const DriveSnapshot snapshot = must(g.start_drive(kAuthor, second));
  const QuestionTurnRef spawned = turn_of(g, 2);
  EXPECT_EQ(snapshot.related_question_assessment_turns, std::vector{spawned});
  // Completing the newer Drive of A supersedes the first Drive's later work: the spawned thread
  // and its question are superseded, and so is the first Drive, which keeps Succeeded. X's
  // collateral resolution from that Drive is undone.
  must(g.complete_drive(kAuthor, second,
                        dr::QuestionDrive{question_drive_primary::ResolvedUnderstanding{
                                              a.thread_id, "A settled again"},
                                          {rqa::Resolved{spawned, "no longer current"}}}));
  EXPECT_TRUE(g.threads[2].superseded);
  EXPECT_TRUE(g.threads[2].questions[0].superseded);
  EXPECT_TRUE(drive_of(g, first).superseded);
  EXPECT_EQ(drive_of(g, first).status, DriveStatus(drive_status::Succeeded{}));
  EXPECT_EQ(g.threads[1].state, QuestionThreadState(question_thread_state::Open{}));
  EXPECT_FALSE(g.threads[1].resolution_source_drive_id.has_value());
  EXPECT_EQ(g.threads[0].state,
            QuestionThreadState(question_thread_state::Resolved{"A settled again"}));
  // The verdict on the superseded thread is stored as still open.
  const auto& stored = std::get<dr::QuestionDrive>(*drive_of(g, second).result);
  EXPECT_EQ(stored.related_question_assessments,
            std::vector<RelatedQuestionAssessment>{rqa::StillOpen{spawned}});
  EXPECT_EQ(count_outcome_drives(g, false), 0u);  // X is open again
}

// Puts Drives in every state on one turn. When one succeeds, the earlier success is superseded but
// keeps its status and result. The interrupted and failed Drives, and the Due Drive made before
// the completing one, end Cancelled. The Due Drive made after it stays Due.
TEST(CompleteDriveTest, SuccessSettlesTheOtherDrivesOfTheTurn) {
  Grilling g = grilling_with_answered_threads(1);
  const QuestionTurnRef turn = turn_of(g, 0);
  const DriveId succeeded = drive_for(g, turn);
  drive_turn(g, turn, next_question(turn));
  const DriveId interrupted = must(g.drive_again(kAuthor, turn));
  must(g.start_drive(kAuthor, interrupted));
  // Moves the running Drive out of Running, so a new one can start on the same turn.
  g.interrupt_running_drives();
  const DriveId failed = must(g.drive_again(kAuthor, turn));
  must(g.start_drive(kAuthor, failed));
  must(g.fail_drive_with_reason(kAuthor, failed, "x", std::nullopt));
  const DriveId cancelled = must(g.drive_again(kAuthor, turn));
  const DriveId completing = must(g.drive_again(kAuthor, turn));
  must(g.start_drive(kAuthor, completing));
  const DriveId due = must(g.drive_again(kAuthor, turn));

  must(g.complete_drive(kAuthor, completing, next_question(turn)));
  const struct {
    const char* name;
    DriveId id;
    DriveStatus status;
    bool superseded;
  } cases[] = {
      {"earlier success", succeeded, drive_status::Succeeded{}, true},
      {"interrupted", interrupted, drive_status::Cancelled{}, false},
      {"failed", failed, drive_status::Cancelled{}, false},
      {"cancelled", cancelled, drive_status::Cancelled{}, false},
      {"completed", completing, drive_status::Succeeded{}, false},
      {"due", due, drive_status::Due{}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(drive_of(g, c.id).status, c.status);
    EXPECT_EQ(drive_of(g, c.id).superseded, c.superseded);
  }
  // Supersession keeps the earlier Drive's stored result.
  EXPECT_TRUE(drive_of(g, succeeded).result.has_value());
}

// A spawns B and B spawns C. A new answer on A, driven again, then supersedes B and C and their
// Drives. C's Due Drive is cancelled as well, and the pending selection on C is cleared.
TEST(CompleteDriveTest, SupersessionIsTransitive) {
  Grilling g = grilling_with_answered_threads(1);
  const QuestionTurnRef a = turn_of(g, 0);
  drive_turn(g, a, dr::SpawnQuestionThread{a.thread_id, "B", "B?", std::nullopt,
                                           question_presentation::FreeText{}, "a"});
  const QuestionTurnRef b = turn_of(g, 1);
  answer(g, b);
  const DriveId b_drive = drive_for(g, b);
  drive_turn(g, b, dr::SpawnQuestionThread{b.thread_id, "C", "C?", std::nullopt,
                                           question_presentation::FreeText{}, "b"});
  const QuestionTurnRef c = turn_of(g, 2);
  const DriveId c_drive = answer(g, c).scheduled_drive_id.value();
  // Set directly on C's turn, so the test can check that superseding C clears it.
  g.pending_answer_selection_turn = c;

  // The author reopens A and drives its first question again with another answer.
  must(g.reopen_thread(kAuthor, a.thread_id));
  const SubmissionReceipt other = answer(g, a, "another answer");
  // A turn that already has an answer takes the new one as an alternative, which must be selected
  // before drive_again.
  EXPECT_EQ(other.disposition, AnswerDisposition::kAlternative);
  must(g.select_answer(kAuthor, other.submission.id));
  must(g.drive_again(kAuthor, a));
  drive_turn(g, a, next_question(a));

  EXPECT_TRUE(g.threads[1].superseded);
  EXPECT_TRUE(g.threads[2].superseded);
  EXPECT_TRUE(drive_of(g, b_drive).superseded);
  EXPECT_TRUE(drive_of(g, c_drive).superseded);
  EXPECT_EQ(drive_of(g, c_drive).status, DriveStatus(drive_status::Cancelled{}));
  EXPECT_FALSE(g.pending_answer_selection_turn.has_value());
  // The next question replaced everything after A's first turn, leaving two questions.
  EXPECT_EQ(g.threads[0].questions.size(), 2u);
  EXPECT_FALSE(g.threads[0].questions[0].superseded);

  // Superseding again returns only the Drives not superseded before.
  EXPECT_TRUE(g.supersede_later_question_work(a).empty());
}

// X gets its own Drive while A's Drive runs, so A's verdict on X is not applied. X stays Open, and
// the verdict is stored as StillOpen.
TEST(CompleteDriveTest, StaleCollateralVerdictIsStoredAsStillOpen) {
  Grilling g = running_with_related_turn();
  const QuestionTurnRef x = turn_of(g, 1);
  answer(g, x);  // X gets its own Drive while A's Drive runs
  must(g.complete_drive(kAuthor, drive_for(g, turn_of(g, 0)),
                        dr::QuestionDrive{question_drive_primary::NextQuestion{
                                              g.threads[0].id, "more?", std::nullopt,
                                              question_presentation::FreeText{}},
                                          {rqa::Resolved{x, "settled"}}}));
  EXPECT_EQ(g.threads[1].state, QuestionThreadState(question_thread_state::Open{}));
  const auto& stored = std::get<dr::QuestionDrive>(*drive_of(g, drive_for(g, turn_of(g, 0))).result);
  EXPECT_EQ(stored.related_question_assessments,
            std::vector<RelatedQuestionAssessment>{rqa::StillOpen{x}});
}

// Resolving the last open thread schedules exactly one Due Outcome Drive. A failed Outcome Drive
// blocks a second one, reopening cancels it, and completing the Outcome stores its text.
TEST(CompleteDriveTest, OutcomeScheduling) {
  Grilling g = grilling_with_answered_threads(2);
  drive_turn(g, turn_of(g, 0), resolve(turn_of(g, 0)));
  EXPECT_EQ(count_outcome_drives(g, false), 0u);
  drive_turn(g, turn_of(g, 1), resolve(turn_of(g, 1)));
  EXPECT_EQ(count_outcome_drives(g, true), 1u);

  // An unfinished (Failed) Outcome Drive blocks a second one.
  const DriveId outcome = outcome_drive(g);
  must(g.start_drive(kAuthor, outcome));
  must(g.fail_drive_with_reason(kAuthor, outcome, "x", std::nullopt));
  Grilling blocked = g;
  // Opened directly rather than through reopen_thread, so the failed Outcome Drive is not
  // cancelled and still blocks.
  blocked.threads[1].state = question_thread_state::Open{};
  const SubmissionReceipt again = answer(blocked, turn_of(blocked, 1), "again");
  EXPECT_EQ(again.disposition, AnswerDisposition::kAlternative);
  must(blocked.select_answer(kAuthor, again.submission.id));
  must(blocked.drive_again(kAuthor, turn_of(blocked, 1)));
  drive_turn(blocked, turn_of(blocked, 1), resolve(turn_of(blocked, 1)));
  EXPECT_EQ(count_outcome_drives(blocked, false), 1u);

  // After a reopen the old Outcome Drive is cancelled, so resolving schedules a new one.
  must(g.reopen_thread(kAuthor, g.threads[1].id));
  must(g.drive_again(kAuthor, turn_of(g, 1)));
  drive_turn(g, turn_of(g, 1), resolve(turn_of(g, 1)));
  EXPECT_EQ(count_outcome_drives(g, true), 1u);
  // Two in total: the cancelled old one and the new Due one.
  EXPECT_EQ(count_outcome_drives(g, false), 2u);

  start_and_complete(g, outcome_drive(g), dr::GrillingOutcome{"the outcome"});
  EXPECT_EQ(g.outcome, "the outcome");
  EXPECT_EQ(count_outcome_drives(g, true), 0u);
}

// Each case sets one question number per thread and a counter. Where the numbers are exactly 1 to
// n in some order they are kept ({3,1,2}); otherwise they are renumbered 1 to n in thread order
// ({2,3,4} becomes {1,2,3}). The counter is raised to at least n+1 but never lowered (9 stays 9, 1
// becomes 4).
TEST(CompleteDriveTest, NormalizeQuestionNumbers) {
  struct Case {
    std::vector<std::uint64_t> numbers;
    std::uint64_t counter;
    std::vector<std::uint64_t> expected_numbers;
    std::uint64_t expected_counter;
  };
  const Case cases[] = {
      {{1, 2, 2}, 3, {1, 2, 3}, 4},
      {{3, 1, 2}, 1, {3, 1, 2}, 4},
      {{2, 3, 4}, 9, {1, 2, 3}, 9},
      {{0, 0}, 1, {1, 2}, 3},
      {{}, 0, {}, 1},
  };
  for (const auto& c : cases) {
    // Each fixture thread has one question, so index i sets thread i's only number.
    Grilling g = grilling_with_threads(c.numbers.size());
    for (std::size_t i = 0; i < c.numbers.size(); ++i) g.threads[i].questions[0].number = c.numbers[i];
    g.next_question_number = c.counter;
    g.normalize_question_numbers();
    std::vector<std::uint64_t> numbers;
    for (const auto& thread : g.threads) numbers.push_back(thread.questions[0].number);
    EXPECT_EQ(numbers, c.expected_numbers);
    EXPECT_EQ(g.next_question_number, c.expected_counter);
  }
}

// Starting at UINT64_MAX - 1, the first question takes that value. The second and third both get
// UINT64_MAX, and the counter stops there instead of wrapping to 0.
TEST(CompleteDriveTest, QuestionNumbersSaturate) {
  Grilling g = new_grilling();
  g.next_question_number = UINT64_MAX - 1;
  start_and_complete(g, g.drives[0].id, dr::InitialQuestions{free_text_questions(3)});
  EXPECT_EQ(question_at(g, 0).number, UINT64_MAX - 1);
  EXPECT_EQ(question_at(g, 1).number, UINT64_MAX);
  EXPECT_EQ(question_at(g, 2).number, UINT64_MAX);
  EXPECT_EQ(g.next_question_number, UINT64_MAX);
}

}  // namespace
}  // namespace tarnwick::grilling
