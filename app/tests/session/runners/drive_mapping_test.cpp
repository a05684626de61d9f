// Target checks, the Drive context's history lines, and mapping the agent's answer back onto the
// Drive's target.

#include "session/runners/drive_mapping.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "../test_support/runner_test_support.h"

namespace tarnwick::session {
namespace {

using harness::DriveHistoryEntry;
using harness::DriveHistoryRole;
using test_support::answer;
using test_support::must;
using test_support::turn_of;
namespace dr = grilling::drive_result;
namespace sdr = harness::structured_drive_result;

// Each refusal in these tests is this plain failure, with no reason attached.
const DriveRunnerError kFailed = drive_runner_error::DriveFailed{};

// A claude selection; only its model field is changed below.
grilling::RuntimeSelection sel() {
  return grilling::RuntimeSelection::make("claude", "anthropic_api_key",
                                          "0b3b6c3e-1111-4a1a-8a1a-000000000003", "sonnet", "high");
}

// Dereferences directly, so make must accept a two-byte text/plain file.
grilling::FileAttachment file(std::string name) {
  return *grilling::FileAttachment::make(std::move(name), "text/plain", {'h', 'i'});
}

TEST(ValidatedTargetTest, OnlyTheRunningDriveWithItsOwnSnapshotPasses) {
  // Answering both first turns yields drives[1], the running Question Drive for thread 0's turn,
  // and drives[2] for thread 1, which stays Due. drives[0] is the Initial Drive.
  auto g = test_support::grilling_with_threads(sel(), 2);
  answer(g, turn_of(g, 0));
  answer(g, turn_of(g, 1));
  const auto ok = test_support::started(g, g.drives[1].id);
  ASSERT_EQ(validated_target(ok),
            grilling::DriveTarget(grilling::drive_target::Question{turn_of(g, 0)}));

  using Change = std::function<void(DomainDriveRequest&)>;
  struct Case {
    const char* name;
    Change change;
  };
  // Each case changes one thing in a copy of ok, and each must be refused. The name is printed on
  // failure.
  const std::vector<Case> cases = {
      {"unknown Drive", [](auto& r) { r.drive_id = grilling::DriveId::make(); }},
      {"Due, never started", [&](auto& r) { r.drive_id = r.grilling.drives[2].id; }},
      {"another snapshot", [](auto& r) { r.snapshot.runtime_selection.model = "opus"; }},
      {"answer of another turn",
       [](auto& r) {
         // The running snapshot in the grilling and the request's snapshot are changed together,
         // so they still match and only the turn differs.
         auto& running = std::get<grilling::drive_status::Running>(r.grilling.drives[1].status);
         running.snapshot.selected_answer->turn.turn = 2;
         r.snapshot = running.snapshot;
       }},
      {"Question Drive without an answer",
       [](auto& r) {
         // Again both snapshots agree; only the missing answer makes the case fail.
         auto& running = std::get<grilling::drive_status::Running>(r.grilling.drives[1].status);
         running.snapshot.selected_answer.reset();
         r.snapshot = running.snapshot;
       }},
      {"Initial Drive with an answer",
       [](auto& r) {
         // Runs the Initial Drive with ok's snapshot, which carries a selected answer that an
         // Initial target must not have.
         r.grilling.drives[0].status = grilling::drive_status::Running{r.snapshot};
         r.drive_id = r.grilling.drives[0].id;
       }},
  };
  for (const auto& c : cases) {
    // A fresh copy per case keeps the changes from piling up.
    DomainDriveRequest request = ok;
    c.change(request);
    EXPECT_EQ(validated_target(request), std::unexpected(kFailed)) << c.name;
  }
}

TEST(BuildDriveContextTest, WritesThreadsAnswersAndResultsAsHistoryLines) {
  auto g = test_support::grilling_with_threads(sel(), 2);
  const auto t0 = turn_of(g, 0);
  // Both answers go to the same turn, so the second is recorded as an alternative.
  const auto first = answer(g, t0, "first", {file("a.txt")});
  const auto second = answer(g, t0, "second", {file("b.txt")});
  ASSERT_EQ(second.disposition, grilling::AnswerDisposition::kAlternative);
  // The later answer is chosen before the Drive starts, so it is the Drive's and the Question's.
  g.threads[0].questions[0].selected_answer = second.submission.id;
  const auto request = test_support::started(g, first.scheduled_drive_id.value());
  ASSERT_EQ(request.snapshot.selected_answer->id, second.submission.id);

  auto context = build_drive_context(request, *validated_target(request));
  ASSERT_TRUE(context.has_value());

  const std::string t0_id = g.threads[0].id.to_string();
  const std::string t1_id = g.threads[1].id.to_string();
  // The Initial Drive's result is written once per question it raised, each line carrying this
  // prefix.
  const std::string initial = "Drive " + g.drives[0].id.to_string() +
                              " result, branch_state=active_history: Initial Question ";
  // Each thread writes its title as a system line, its question as an agent line and its answers
  // as human lines. The Initial Drive's result lines come after all threads.
  const std::vector<DriveHistoryEntry> expected = {
      {"Question Thread " + t0_id + " title: Thread 1", DriveHistoryRole::kSystem},
      {"Question Thread " + t0_id +
           ", turn 1, branch_state=active, routed_to=open_pool: Question 1",
       DriveHistoryRole::kAgent},
      {"Answer Submission " + first.submission.id.to_string() + " by carol for Question Thread " +
           t0_id + ", turn 1, order 1, selection=alternative: first",
       DriveHistoryRole::kHuman},
      {"Answer Submission " + second.submission.id.to_string() + " by carol for Question Thread " +
           t0_id + ", turn 1, order 2, selection=selected_for_this_drive: second",
       DriveHistoryRole::kHuman},
      {"Question Thread " + t1_id + " title: Thread 2", DriveHistoryRole::kSystem},
      {"Question Thread " + t1_id +
           ", turn 1, branch_state=active, routed_to=open_pool: Question 2",
       DriveHistoryRole::kAgent},
      {initial + "`Thread 1` routed_to=open_pool: Question 1", DriveHistoryRole::kAgent},
      {initial + "`Thread 2` routed_to=open_pool: Question 2", DriveHistoryRole::kAgent},
  };
  EXPECT_EQ(context->history, expected);
  EXPECT_EQ(context->brief_title, "Brief title");
  EXPECT_EQ(context->brief_body, "Brief body");
  // Index 3 is the second answer's line (0 title, 1 question, 2 first answer, 3 second answer);
  // only the selected answer's files are tied to it, and first's a.txt is not.
  EXPECT_EQ(context->history_attachments,
            (std::vector<harness::DriveHistoryAttachments>{{3, second.submission.attachments}}));
  EXPECT_EQ(context->selected_human_answers, (std::vector<harness::SelectedHumanAnswerEvidence>{
                                                 {t0_id, 1, "Question 1", "second", true}}));
  // The instruction names thread 0 and lists thread 1's first turn as related.
  EXPECT_EQ(context->instruction,
            harness::DriveInstruction(harness::drive_instruction::AdvanceQuestionThread{
                t0_id, {{t1_id, 1, "Thread 2", "Question 2"}}}));
}

TEST(BuildDriveContextTest, MarksRejectedFilesSupersededDrivesResolutionsAndTheOutcome) {
  auto g = test_support::grilling_with_threads(sel(), 1);
  const auto t0 = turn_of(g, 0);
  const auto given = answer(g, t0, "because");
  auto& stored = g.threads[0].questions[0].answers[0];
  // A rejected upload is written into the answer line, with the rejection's explanation placed
  // before the answer text.
  stored.attachment_rejection = grilling::AttachmentRejection::kAggregateBudgetExceeded;
  g.threads[0].state = grilling::question_thread_state::Resolved{"settled"};
  g.outcome = "Ship it";
  auto superseded =
      grilling::Drive::due(grilling::DriveId::make(), grilling::drive_target::Outcome{});
  superseded.superseded = true;
  g.drives.push_back(superseded);
  // The third argument of due becomes the instruction text, here "be brief".
  g.drives.push_back(grilling::Drive::due(grilling::DriveId::make(),
                                          grilling::drive_target::Outcome{}, "be brief"));
  const auto request = test_support::started(g, g.drives.back().id);

  // The Outcome target is passed directly rather than checked by validated_target.
  auto context = build_drive_context(request, grilling::drive_target::Outcome{});
  ASSERT_TRUE(context.has_value());
  const std::string t0_id = g.threads[0].id.to_string();
  auto has = [&](const std::string& body, DriveHistoryRole role) {
    return std::ranges::find(context->history, DriveHistoryEntry{body, role}) !=
           context->history.end();
  };
  EXPECT_TRUE(
      has("Answer Submission " + given.submission.id.to_string() +
              " by carol for Question Thread " + t0_id +
              ", turn 1, order 1, selection=selected: attachment_state=rejected (Files were "
              "not added because another Answer used the remaining attachment space.) "
              "because",
          DriveHistoryRole::kHuman));
  EXPECT_TRUE(has("Resolved Understanding for Question Thread " + t0_id + ": settled",
                  DriveHistoryRole::kAgent));
  EXPECT_TRUE(has(
      "Drive " + superseded.id.to_string() + " is superseded history and is not an active target.",
      DriveHistoryRole::kSystem));
  EXPECT_EQ(context->history.back(),
            (DriveHistoryEntry{"Grilling Outcome: Ship it", DriveHistoryRole::kAgent}));
  // The Question Drive and the running Outcome Drive have no result and are active: no line.
  EXPECT_EQ(
      std::ranges::count_if(context->history,
                            [](const auto& e) { return e.role == DriveHistoryRole::kSystem; }),
      2);
  EXPECT_EQ(
      context->instruction,
      harness::DriveInstruction(harness::drive_instruction::DeriveGrillingOutcome{"be brief"}));
}

TEST(BuildDriveContextTest, RefusesASnapshotAnswerTheGrillingDoesNotHoldAndASupersededTarget) {
  auto g = test_support::grilling_with_threads(sel(), 1);
  const auto receipt = answer(g, turn_of(g, 0));
  const auto request = test_support::started(g, receipt.scheduled_drive_id.value());
  const auto target = *validated_target(request);

  // The snapshot still names an answer that the copied grilling no longer holds.
  auto missing = request;
  missing.grilling.threads[0].questions[0].answers.clear();
  EXPECT_EQ(build_drive_context(missing, target), std::unexpected(kFailed));

  auto superseded = request;
  // Even a valid target is refused once its thread is superseded.
  superseded.grilling.threads[0].superseded = true;
  EXPECT_EQ(build_drive_context(superseded, target), std::unexpected(kFailed));
}

harness::GeneratedQuestion generated(std::string title) {
  // Free-text question with body "body" and no third value, used wherever the agent's questions
  // need no detail.
  return harness::GeneratedQuestion{std::move(title), "body", std::nullopt,
                                    harness::generated_question_presentation::FreeText{}};
}

TEST(MapResultTest, AcceptsOnlyAnswersThatFitTheTarget) {
  const auto t0 = grilling::QuestionThreadId::make();
  const auto t1 = grilling::QuestionThreadId::make();
  const std::string a = t0.to_string();
  const std::string b = t1.to_string();
  const grilling::DriveTarget initial = grilling::drive_target::Initial{};
  const grilling::DriveTarget outcome = grilling::drive_target::Outcome{};
  const grilling::DriveTarget question = grilling::drive_target::Question{{t0, 1}};
  const std::vector<grilling::QuestionTurnRef> none;
  const std::vector<grilling::QuestionTurnRef> related = {{t1, 1}};
  const grilling::QuestionPresentation free = grilling::question_presentation::FreeText{};
  const harness::GeneratedQuestionPresentation gen_free =
      harness::generated_question_presentation::FreeText{};
  // NextQuestion, ResolvedUnderstanding and SpawnQuestionThread each name thread a by its string
  // id. Mapping must turn that string back into t0 and refuse any other thread.
  const sdr::NextQuestion next{a, "N", "ops", gen_free};
  const sdr::ResolvedUnderstanding resolved{a, "R"};
  const sdr::SpawnQuestionThread spawn{a, "Title", "S", std::nullopt, "U", gen_free};

  struct Case {
    const char* name;
    grilling::DriveTarget target;
    std::vector<grilling::QuestionTurnRef> related;
    harness::StructuredDriveResult answer;
    // Empty means the answer must be refused.
    std::optional<grilling::DriveResult> expected;  // none: refused
  };
  // Initial targets take only initial-question answers, Outcome targets only a GrillingOutcome,
  // and Question targets only answers for their own thread. When related turns are listed, a bare
  // answer is refused and a QuestionDrive wrapper is required. Its assessments may name only
  // listed turns: {t1, 1} passes and {t1, 2} is refused. Spawned threads keep their fields, but
  // the presentation moves ahead of "U" in the domain result.
  const std::vector<Case> cases = {
      {"initial questions", initial, none, sdr::InitialQuestions{{generated("T")}},
       dr::InitialQuestions{{grilling::InitialQuestion{"T", "body", std::nullopt, free}}}},
      {"initial with title", initial, none,
       sdr::InitialQuestionsWithTitle{"Named", {generated("T")}},
       dr::InitialQuestionsWithTitle{"Named",
                                     {grilling::InitialQuestion{"T", "body", std::nullopt, free}}}},
      {"initial answered by an outcome", initial, none, sdr::GrillingOutcome{"O"}, std::nullopt},
      {"outcome", outcome, none, sdr::GrillingOutcome{"O"}, dr::GrillingOutcome{"O"}},
      {"outcome answered by questions", outcome, none, sdr::InitialQuestions{{generated("T")}},
       std::nullopt},
      {"next question", question, none, next,
       dr::NextQuestionWithPresentation{t0, "N", "ops", free}},
      {"next question of another thread", question, none, sdr::NextQuestion{b, "N", {}, gen_free},
       std::nullopt},
      {"resolved", question, none, resolved, dr::ResolvedUnderstanding{t0, "R"}},
      {"resolved for another thread", question, none, sdr::ResolvedUnderstanding{b, "R"},
       std::nullopt},
      {"spawned", question, none, spawn,
       dr::SpawnQuestionThread{t0, "Title", "S", std::nullopt, free, "U"}},
      {"plain answer while related turns wait", question, related, resolved, std::nullopt},
      {"question answered by initial questions", question, none,
       sdr::InitialQuestions{{generated("T")}}, std::nullopt},
      {"question drive with a listed related turn", question, related,
       sdr::QuestionDrive{resolved,
                          {harness::structured_related_question_assessment::Resolved{b, 1, "W"}}},
       dr::QuestionDrive{grilling::question_drive_primary::ResolvedUnderstanding{t0, "R"},
                         {grilling::related_question_assessment::Resolved{{t1, 1}, "W"}}}},
      {"question drive naming an unlisted turn", question, related,
       sdr::QuestionDrive{resolved,
                          {harness::structured_related_question_assessment::StillOpen{b, 2}}},
       std::nullopt},
      {"question drive whose primary is another thread's", question, related,
       sdr::QuestionDrive{sdr::ResolvedUnderstanding{b, "R"}, {}}, std::nullopt},
  };
  for (const auto& c : cases) {
    auto mapped = map_result(c.target, c.related, c.answer);
    if (c.expected) {
      EXPECT_EQ(mapped, *c.expected) << c.name;
    } else {
      EXPECT_EQ(mapped, std::unexpected(kFailed)) << c.name;
    }
  }
}

TEST(MapGeneratedPresentationTest, ChoicesGoThroughTheDomainRules) {
  using harness::generated_question_presentation::MultipleChoice;
  // Two distinct labels with a custom response and multiple selection map over unchanged.
  auto choice = map_generated_presentation(
      MultipleChoice{{"Red", "Green"}, true, grilling::ChoiceSelectionMode::kMultiple});
  ASSERT_TRUE(choice.has_value());
  const auto& mapped = std::get<grilling::question_presentation::MultipleChoice>(*choice);
  ASSERT_EQ(mapped.options.size(), 2u);
  EXPECT_EQ(mapped.options[0].label, "Red");
  EXPECT_EQ(mapped.options[1].label, "Green");
  EXPECT_TRUE(mapped.allow_custom_response);
  EXPECT_EQ(mapped.selection_mode, grilling::ChoiceSelectionMode::kMultiple);

  // A single option is refused.
  EXPECT_EQ(map_generated_presentation(
                MultipleChoice{{"Only"}, false, grilling::ChoiceSelectionMode::kSingle}),
            std::unexpected(kFailed));
  // Labels that differ only in letter case are refused too.
  EXPECT_EQ(map_generated_presentation(
                MultipleChoice{{"Red", "RED"}, false, grilling::ChoiceSelectionMode::kSingle}),
            std::unexpected(kFailed));
}

}  // namespace
}  // namespace tarnwick::session
