/*
 * Tests how a Grilling turns raw answer responses into normalised submissions, and how it stores,
 * replays, selects and routes them. The normalisation tests build a colour presentation with the
 * fixtures and compare the body and choice that come back. The ingestion tests drive a Grilling
 * through the Ingest helper and check the receipt, the stored answers, the drive queue and the
 * submission-order counter. Refusals are listed as tables of named cases, each run under
 * SCOPED_TRACE so a failure names its row. Several cases break two rules at once to fix which
 * check runs first.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "grilling/grilling.h"
#include "grilling_fixtures.h"

namespace tarnwick::grilling {
namespace {

using namespace testing;

// Short names for the two modes keep each row of the case tables below on one line.
constexpr auto kSingle = ChoiceSelectionMode::kSingle;
constexpr auto kMultiple = ChoiceSelectionMode::kMultiple;

// The factory puts the same text in the body and in the custom response and trims neither. It
// keeps the ids in their given order, including the repeat of b. Only an all-white-space text is
// dropped from the custom response, and the body still keeps it.
TEST(AnswerResponseTest, ChoicesKeepsIdsAsGivenAndDropsABlankCustomText) {
  const QuestionOptionId a = QuestionOptionId::make();
  const QuestionOptionId b = QuestionOptionId::make();
  EXPECT_EQ(AnswerResponse::choices(" matte ", {b, a, b}),
            (AnswerResponse{" matte ", ChoiceAnswerResponse{{b, a, b}, " matte "}}));
  EXPECT_EQ(AnswerResponse::choices(" \n", {a}),
            (AnswerResponse{" \n", ChoiceAnswerResponse{{a}, std::nullopt}}));
}

// Each row fixes one rule of normalisation. Traced: multiple mode with indices {1, 0} and custom "
// only matte " gives the labels in presentation order, "Red, Green", then a blank line, then the
// trimmed custom text. The body "ignored" is dropped because a custom response was given.
TEST(AnswerResponseTest, NormalizeForPresentation) {
  const QuestionPresentation free_text_presentation = question_presentation::FreeText{};
  struct Case {
    const char* name;
    ChoiceSelectionMode mode;
    bool allow_custom;
    std::vector<std::size_t> selected;  // option indices: 0 Red, 1 Green, 2 Blue, 9 unknown
    std::optional<std::string> custom_response;
    std::string body;
    bool has_files;
    std::optional<std::string> expected_body;  // none: InvalidAnswerResponse
    std::vector<std::size_t> expected_selection;
    std::optional<std::string> expected_custom;
  };
  // Attached files let an empty single choice through with an empty body. A blank custom text
  // counts as none, so it is not refused even where custom text is off.
  const Case cases[] = {
      {"single: one option", kSingle, true, {1}, std::nullopt, "", false, "Green", {1}, std::nullopt},
      {"single: custom only", kSingle, true, {}, " own words ", "", false, "own words", {}, "own words"},
      {"single: option and custom", kSingle, true, {1}, "x", "", false, std::nullopt, {}, std::nullopt},
      {"single: two options", kSingle, true, {0, 1}, std::nullopt, "", false, std::nullopt, {}, std::nullopt},
      {"single: nothing", kSingle, true, {}, std::nullopt, "", false, std::nullopt, {}, std::nullopt},
      {"single: files only", kSingle, true, {}, std::nullopt, "", true, "", {}, std::nullopt},
      {"single: blank custom with files", kSingle, false, {}, "  ", "", true, "", {}, std::nullopt},
      {"multiple: option order", kMultiple, false, {2, 0}, std::nullopt, "", false, "Red, Blue", {0, 2}, std::nullopt},
      {"multiple: options and custom", kMultiple, true, {1, 0}, " only matte ", "ignored", false,
       "Red, Green\n\nonly matte", {0, 1}, "only matte"},
      {"multiple: custom only", kMultiple, true, {}, "mine", "", false, "mine", {}, "mine"},
      {"multiple: nothing", kMultiple, true, {}, std::nullopt, " ", false, std::nullopt, {}, std::nullopt},
      {"multiple: repeated id", kMultiple, false, {0, 0}, std::nullopt, "", false, std::nullopt, {}, std::nullopt},
      {"multiple: unknown id", kMultiple, false, {9}, std::nullopt, "", false, std::nullopt, {}, std::nullopt},
      {"blank custom response ignores the body", kMultiple, true, {0}, " ", "body text", false, "Red", {0}, std::nullopt},
      {"body stands in for a missing custom response", kMultiple, true, {0}, std::nullopt, " extra ",
       false, "Red\n\nextra", {0}, "extra"},
      {"custom text not allowed", kMultiple, false, {0}, "extra", "", false, std::nullopt, {}, std::nullopt},
      {"body next to choices not allowed", kSingle, false, {0}, std::nullopt, "words", false,
       std::nullopt, {}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const QuestionPresentation presentation = colours(c.mode, c.allow_custom);
    const auto& options = options_of(presentation);
    // Indices past the three options map to a fresh id that no option has, which is how index 9
    // yields an unknown id. Expected ids are built the same way, so they match by position in the
    // presentation.
    const auto id_of = [&](std::size_t i) {
      return i < options.size() ? options[i].id : QuestionOptionId::make();
    };
    ChoiceAnswerResponse choice{{}, c.custom_response};
    for (std::size_t i : c.selected) choice.selected_option_ids.push_back(id_of(i));
    const auto got = Grilling::normalize_answer_response_for_presentation(
        presentation, AnswerResponse{c.body, choice}, c.has_files);
    // A row with no expected body must be refused with kInvalidAnswerResponse, and nothing else is
    // compared.
    if (!c.expected_body) {
      ASSERT_FALSE(got.has_value());
      EXPECT_EQ(got.error(), error(GrillingErrorKind::kInvalidAnswerResponse));
      continue;
    }
    // describe puts the unexpected error into the failure message.
    ASSERT_TRUE(got.has_value()) << describe(got.error());
    ChoiceAnswerResponse expected{{}, c.expected_custom};
    for (std::size_t i : c.expected_selection) expected.selected_option_ids.push_back(id_of(i));
    EXPECT_EQ(*got, (NormalizedAnswerResponse{*c.expected_body, expected}));
  }

  // Without a choice response any presentation takes the body untouched, even an empty one.
  for (const QuestionPresentation& p : {free_text_presentation, colours(kSingle, false)}) {
    EXPECT_EQ(Grilling::normalize_answer_response_for_presentation(p, free_text(" raw "), false),
              (NormalizedAnswerResponse{" raw ", std::nullopt}));
    EXPECT_EQ(Grilling::normalize_answer_response_for_presentation(p, free_text(""), false),
              (NormalizedAnswerResponse{"", std::nullopt}));
  }
  // The reverse does not hold: a choice response to a free-text presentation is refused even with
  // files present, unlike the files-only row above.
  EXPECT_EQ(Grilling::normalize_answer_response_for_presentation(
                free_text_presentation, AnswerResponse{"", ChoiceAnswerResponse{}}, true)
                .error(),
            error(GrillingErrorKind::kInvalidAnswerResponse));

  // A stored presentation is not validated when read, so a label may be empty.
  auto unlabelled = std::get<question_presentation::MultipleChoice>(colours(kMultiple, true));
  unlabelled.options[0].label = "";
  const auto& o = unlabelled.options;
  // With the first label empty the labels are still joined, so Red's slot leaves a leading ", ".
  // When the only selected label is empty, the body is the custom text alone, with no blank-line
  // separator in front of it.
  const std::pair<AnswerResponse, std::string> empty_label_cases[] = {
      {AnswerResponse::choices("", {o[0].id, o[1].id}), ", Green"},
      {AnswerResponse::choices("note", {o[0].id}), "note"},
  };
  for (const auto& [response, body] : empty_label_cases) {
    SCOPED_TRACE(body);
    const auto got =
        Grilling::normalize_answer_response_for_presentation(unlabelled, response, false);
    EXPECT_EQ(must(got).body, body);
  }
}

// Breaking two rules at once fixes the order of checks. While archived, six files report
// kTooManyFiles, and only a call without files reaches kGrillingArchived. After restore, a turn
// number the thread lacks gives kQuestionNotFound.
TEST(AnswerResponseTest, NormalizeWithAttachmentsChecksFilesBeforeTheLifecycle) {
  Grilling g = grilling_with_threads(1);
  std::vector<FileAttachment> six(6, file_of_size(1));
  must(g.archive(kAuthor));
  EXPECT_EQ(g.normalize_answer_response_with_attachments(turn_of(g, 0), free_text("x"), six).error(),
            GrillingError::invalid_attachment(AttachmentError::kTooManyFiles));
  EXPECT_EQ(g.normalize_answer_response_with_attachments(turn_of(g, 0), free_text("x"), {}).error(),
            error(GrillingErrorKind::kGrillingArchived));
  must(g.restore(kAuthor));
  EXPECT_EQ(g.normalize_answer_response_with_attachments(QuestionTurnRef{g.threads[0].id, 2},
                                                         free_text("x"), {})
                .error(),
            error(GrillingErrorKind::kQuestionNotFound));
  // An empty single choice with one file normalises to an empty body and an empty choice, because
  // the file counts as content.
  g.threads[0].questions[0].presentation = colours(kSingle, false);
  EXPECT_EQ(g.normalize_answer_response_with_attachments(
                 turn_of(g, 0), AnswerResponse{"", ChoiceAnswerResponse{}},
                 std::vector{file_of_size(1)}),
            (NormalizedAnswerResponse{"", ChoiceAnswerResponse{}}));
}

// Holds the arguments for ingest_answer_response_with_attachment_policy. Every instance draws
// fresh submission and drive ids, so two default Ingest values are separate submissions, and a
// case changes only the fields it is about.
struct Ingest {
  AnswerSubmissionId id = AnswerSubmissionId::make();
  DriveId drive = DriveId::make();
  std::string answerer = "carol";
  AnswerResponse response = free_text("answer");
  std::vector<FileAttachment> files;
  bool rejected = false;
  std::uint64_t order = 1;
  bool automatic = true;

  // Forwards every field unchanged, so a copy of an Ingest replays the same submission.
  GrillingResult<SubmissionReceipt> into(Grilling& g, const QuestionTurnRef& turn) const {
    return g.ingest_answer_response_with_attachment_policy(id, drive, turn, answerer, response,
                                                           files, rejected, order, automatic);
  }
};

TEST(IngestionTest, Refusals) {
  // The Brief already holds 16000 of the 16384-byte budget, which leaves 384 bytes. Thread 1's
  // question takes a single choice with no custom text.
  const Grilling base = [] {
    Grilling g = grilling_with_threads(2);
    g.brief.attachments.push_back(file_of_size(16'000, "brief.txt"));
    g.threads[1].questions[0].presentation = colours(kSingle, false);
    return g;
  }();
  Grilling archived = base;
  must(archived.archive(kAuthor));
  Grilling answered = base;
  // answered stores one submission at order 4 in thread 0. It is the baseline for the conflict and
  // order-taken rows.
  Ingest first;
  first.order = 4;
  must(first.into(answered, turn_of(answered, 0)));

  struct Case {
    const char* name;
    Grilling grilling;
    // The turn is computed from the case's own Grilling, so each row resolves thread ids against
    // the state it runs on.
    std::function<QuestionTurnRef(const Grilling&)> turn;
    Ingest ingest;
    GrillingError expected;
  };
  const auto t0 = [](const Grilling& g) { return turn_of(g, 0); };
  // Builds an Ingest from its defaults and applies one change, so every row gets fresh ids unless
  // it copies first.id.
  const auto with = [](std::function<void(Ingest&)> change) {
    Ingest i;
    change(i);
    return i;
  };
  std::vector<FileAttachment> six(6, file_of_size(1));
  const FileAttachment one = file_of_size(1);
  // The same-id rows reuse first.id and keep order 4 where needed, so only one field differs from
  // the stored submission. A new id at order 4 is order-taken instead. The budget row needs 16000
  // + 385 = 16385 bytes, one over the limit. Reusing the Brief's 16000-byte file would reach 32000
  // bytes, and the budget error is reported instead of the repeated id.
  const Case cases[] = {
      {"archived", archived, t0, Ingest{}, error(GrillingErrorKind::kGrillingArchived)},
      {"unknown thread", base, [](const Grilling&) { return QuestionTurnRef{QuestionThreadId::make(), 1}; },
       Ingest{}, error(GrillingErrorKind::kQuestionNotFound)},
      {"unknown turn", base, [](const Grilling& g) { return turn_of(g, 0, 2); }, Ingest{},
       error(GrillingErrorKind::kQuestionNotFound)},
      {"response does not fit", base, [](const Grilling& g) { return turn_of(g, 1); },
       with([](Ingest& i) { i.response = AnswerResponse{"", ChoiceAnswerResponse{}}; }),
       error(GrillingErrorKind::kInvalidAnswerResponse)},
      {"same id, other body", answered, t0,
       with([&](Ingest& i) { i.id = first.id; i.order = 4; i.response = free_text("other"); }),
       error(GrillingErrorKind::kSubmissionConflict)},
      {"same id, other order", answered, t0, with([&](Ingest& i) { i.id = first.id; i.order = 5; }),
       error(GrillingErrorKind::kSubmissionConflict)},
      {"same id, other answerer", answered, t0,
       with([&](Ingest& i) { i.id = first.id; i.order = 4; i.answerer = "dave"; }),
       error(GrillingErrorKind::kSubmissionConflict)},
      {"six files", base, t0, with([&](Ingest& i) { i.files = six; }),
       GrillingError::invalid_attachment(AttachmentError::kTooManyFiles)},
      {"one file twice", base, t0, with([&](Ingest& i) { i.files = {one, one}; }),
       GrillingError::invalid_attachment(AttachmentError::kDuplicateId)},
      {"budget", base, t0, with([](Ingest& i) { i.files = {file_of_size(385)}; }),
       GrillingError::invalid_attachment(AttachmentError::kGrillingTotalExceeded)},
      {"the Brief's file id", base, t0, with([&](Ingest& i) { i.files = {base.brief.attachments[0]}; }),
       GrillingError::invalid_attachment(AttachmentError::kGrillingTotalExceeded)},
      {"order taken", answered, t0, with([](Ingest& i) { i.order = 4; }),
       error(GrillingErrorKind::kSubmissionOrderTaken)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const QuestionTurnRef turn = c.turn(c.grilling);
    expect_refused(c.grilling, [&](Grilling& g) { return error_of(c.ingest.into(g, turn)); },
                   c.expected);
  }

  // Re-using the Brief's file id within the budget.
  Grilling small = grilling_with_threads(1);
  small.brief.attachments.push_back(file_of_size(10));
  // With a 10-byte file the reuse fits the budget, so the repeated id itself is reported. Together
  // with the 16000-byte row, this shows the budget is checked before ids across the Grilling.
  expect_refused(small,
                 [&](Grilling& g) {
                   return error_of(with([&](Ingest& i) { i.files = {small.brief.attachments[0]}; })
                                       .into(g, turn_of(g, 0)));
                 },
                 GrillingError::invalid_attachment(AttachmentError::kDuplicateId));
}

TEST(IngestionTest, FirstAnswerToTheCurrentQuestionIsSelectedAndSchedulesADrive) {
  Grilling g = grilling_with_threads(1);
  const QuestionTurnRef turn = turn_of(g, 0);
  const std::size_t drives = g.drives.size();
  Ingest first;
  first.files = {file_of_size(16'384)};  // exactly the budget
  // The first answer to the thread's current question becomes the selected answer, and the drive
  // id passed in is the one scheduled.
  const SubmissionReceipt receipt = must(first.into(g, turn));
  EXPECT_EQ(receipt.disposition, AnswerDisposition::kSelected);
  EXPECT_EQ(receipt.scheduled_drive_id, first.drive);
  EXPECT_EQ(receipt.submission,
            (AnswerSubmission{first.id, turn, "carol", "answer", std::nullopt, first.files,
                              std::nullopt, 1}));
  EXPECT_EQ(question_at(g, 0).answers, std::vector{receipt.submission});
  EXPECT_EQ(question_at(g, 0).selected_answer, first.id);
  ASSERT_EQ(g.drives.size(), drives + 1);
  EXPECT_EQ(g.drives.back(), Drive::due(first.drive, drive_target::Question{turn}));
  // The counter moves to one past the stored order: the default order 1 gives 1 + 1 = 2.
  EXPECT_EQ(g.next_submission_order, 2u);
  // A file of exactly 16384 bytes is accepted, and it is the only attachment counted.
  EXPECT_EQ(g.attachment_bytes_used(), 16'384u);

  // A replay returns an equal receipt and changes nothing.
  const Grilling before = g;
  EXPECT_EQ(must(first.into(g, turn)), receipt);
  EXPECT_EQ(g, before);

  // A second answer is an alternative.
  Ingest second;
  second.order = 2;
  // Order 2 is the next free order. Reusing order 1 with a new id would be refused as order-taken.
  const SubmissionReceipt alternative = must(second.into(g, turn));
  EXPECT_EQ(alternative.disposition, AnswerDisposition::kAlternative);
  // An alternative neither schedules a drive nor moves the selection.
  EXPECT_FALSE(alternative.scheduled_drive_id.has_value());
  EXPECT_EQ(g.drives.size(), drives + 1);
  EXPECT_EQ(question_at(g, 0).selected_answer, first.id);
  // Replaying the alternative reports it as an alternative again.
  EXPECT_EQ(must(second.into(g, turn)), alternative);
}

// A replay is matched after normalisation, so trailing white space and option order in the raw
// response do not make it a conflict.
TEST(IngestionTest, ReplayComparesNormalisedValues) {
  Grilling g = grilling_with_threads(1);
  g.threads[0].questions[0].presentation = colours(kMultiple, true);
  const auto& options = options_of(question_at(g, 0).presentation);
  Ingest first;
  first.response = AnswerResponse::choices(" matte ", {options[2].id, options[0].id});
  first.order = 7;
  const SubmissionReceipt receipt = must(first.into(g, turn_of(g, 0)));
  // Options {2, 0} come back in presentation order as "Red, Blue", followed by a blank line and
  // the trimmed custom text.
  EXPECT_EQ(receipt.submission.body, "Red, Blue\n\nmatte");

  Ingest replay = first;
  replay.response = AnswerResponse::choices("matte\n", {options[0].id, options[2].id});
  // The custom text with a trailing newline trims to the same "matte", and {0, 2} is already in
  // presentation order. The stored submission therefore matches, and the same receipt comes back.
  EXPECT_EQ(must(replay.into(g, turn_of(g, 0))), receipt);
}

TEST(IngestionTest, EntryPoints) {
  Grilling g = grilling_with_threads(1);
  const QuestionTurnRef turn = turn_of(g, 0);
  // From a tracker: its order is kept and raises the counter.
  const AnswerSubmissionId tracker_id = AnswerSubmissionId::make();
  const DriveId proposed = DriveId::make();
  must(g.ingest_answer_response_with_attachments(tracker_id, proposed, turn, "erin",
                                                 free_text("x"), {}, 7));
  // Order 7 lifts the counter to 7 + 1 = 8.
  EXPECT_EQ(g.next_submission_order, 8u);
  const Grilling after_tracker = g;
  // The replay reports the drive id proposed by the first call and leaves the Grilling equal to
  // its state after that call.
  EXPECT_EQ(must(g.ingest_answer_response_with_attachments(tracker_id, proposed, turn, "erin",
                                                           free_text("x"), {}, 7))
                .scheduled_drive_id,
            proposed);
  EXPECT_EQ(g, after_tracker);
  // A lower order does not lower the counter.
  must(g.ingest_answer_response_with_attachments(AnswerSubmissionId::make(), DriveId::make(), turn,
                                                 "erin", free_text("y"), {}, 3));
  EXPECT_EQ(g.next_submission_order, 8u);

  // On this machine the counter is the order, so a replay conflicts.
  const AnswerSubmissionId local_id = AnswerSubmissionId::make();
  // append takes its order from the counter, 8, and then moves the counter to 9.
  const SubmissionReceipt local = must(g.append_answer_response_with_attachments(
      local_id, DriveId::make(), turn, "carol", free_text("z"), {}));
  EXPECT_EQ(local.submission.order, 8u);
  EXPECT_EQ(g.next_submission_order, 9u);
  // A second append with local_id would take order 9, which differs from the stored 8. A differing
  // order under one id is a conflict.
  expect_refused(g,
                 [&](Grilling& c) {
                   return error_of(c.append_answer_response_with_attachments(
                       local_id, DriveId::make(), turn, "carol", free_text("z"), {}));
                 },
                 error(GrillingErrorKind::kSubmissionConflict));

  // Rejected files: kept without them, never selected, counts as having files.
  Grilling fresh = grilling_with_threads(1);
  fresh.threads[0].questions[0].presentation = colours(kSingle, false);
  // An empty single choice is accepted here only because the rejected files still count as
  // content. Without files the same response is refused, as in the "single: nothing" row.
  const SubmissionReceipt rejected = must(fresh.ingest_answer_response_with_rejected_attachments(
      AnswerSubmissionId::make(), DriveId::make(), turn_of(fresh, 0), "erin",
      AnswerResponse{"", ChoiceAnswerResponse{}}, 2));
  EXPECT_EQ(rejected.disposition, AnswerDisposition::kAlternative);
  EXPECT_EQ(rejected.submission.attachment_rejection, AttachmentRejection::kAggregateBudgetExceeded);
  EXPECT_TRUE(rejected.submission.attachments.empty());
  EXPECT_EQ(rejected.submission.body, "");
  EXPECT_FALSE(question_at(fresh, 0).selected_answer.has_value());
  EXPECT_EQ(fresh.drives.size(), 1u);
}

TEST(IngestionTest, AnswersToSupersededOrResolvedQuestionsAreAlternatives) {
  Grilling g = grilling_with_threads(2);
  g.threads[0].questions[0].superseded = true;
  g.threads[1].state = question_thread_state::Resolved{"done"};
  // Thread 0's only question is superseded and thread 1 is resolved, so neither has a current
  // question that could take a selected answer.
  for (std::size_t thread : {0u, 1u}) {
    EXPECT_EQ(answer(g, turn_of(g, thread)).disposition, AnswerDisposition::kAlternative);
  }
  // These alternatives schedule no drive and leave no pending selection.
  EXPECT_EQ(g.drives.size(), 1u);
  EXPECT_FALSE(g.pending_answer_selection_turn.has_value());
  // An earlier question of a thread is not its current question.
  Grilling two = grilling_with_answered_threads(1);
  // drive_turn moves thread 0 on to its next question, so turn 0 becomes an earlier question.
  // Clearing its selection shows that an empty selection alone does not make a new answer
  // selected.
  drive_turn(two, turn_of(two, 0), next_question(turn_of(two, 0)));
  Grilling earlier = two;
  earlier.threads[0].questions[0].selected_answer.reset();
  EXPECT_EQ(answer(earlier, turn_of(earlier, 0)).disposition, AnswerDisposition::kAlternative);
}

TEST(SelectionTest, SelectAnswer) {
  Grilling g = grilling_with_answered_threads(1);
  const SubmissionReceipt other = answer(g, turn_of(g, 0), "other");
  g.threads[0].questions[0].superseded = true;
  Grilling archived = g;
  must(archived.archive(kAuthor));
  // Authorship is checked on the unarchived copy, and the refusal names the Grilling's author.
  expect_refused(g, [&](Grilling& c) { return error_of(c.select_answer(kStranger, other.submission.id)); },
                 GrillingError::not_grilling_author("ada"));
  expect_refused(archived,
                 [&](Grilling& c) { return error_of(c.select_answer(kAuthor, other.submission.id)); },
                 error(GrillingErrorKind::kGrillingArchived));
  expect_refused(g,
                 [](Grilling& c) { return error_of(c.select_answer(kAuthor, AnswerSubmissionId::make())); },
                 error(GrillingErrorKind::kAnswerNotFound));
  // Selecting an alternative of a superseded question is allowed. It records the turn as pending
  // and does not schedule a drive.
  const std::size_t drives = g.drives.size();
  must(g.select_answer(kAuthor, other.submission.id));
  EXPECT_EQ(question_at(g, 0).selected_answer, other.submission.id);
  EXPECT_EQ(g.pending_answer_selection_turn, turn_of(g, 0));
  EXPECT_EQ(g.drives.size(), drives);
}

TEST(SelectionTest, ClaimCurrentQuestion) {
  Grilling g = grilling_with_threads(3);
  g.threads[1].state = question_thread_state::Resolved{"x"};
  g.threads[2].questions[0].superseded = true;
  Grilling archived = g;
  must(archived.archive(kAuthor));
  const auto claim = [](std::size_t thread, std::string who) {
    return [=](Grilling& c) { return error_of(c.claim_current_question(c.threads[thread].id, who)); };
  };
  expect_refused(archived, claim(0, "dana"), error(GrillingErrorKind::kGrillingArchived));
  expect_refused(g,
                 [](Grilling& c) {
                   return error_of(c.claim_current_question(QuestionThreadId::make(), "dana"));
                 },
                 error(GrillingErrorKind::kThreadNotFound));
  // A resolved thread is refused by its state, while a thread whose current question is superseded
  // has no question to claim.
  expect_refused(g, claim(1, "dana"), error(GrillingErrorKind::kThreadResolved));
  expect_refused(g, claim(2, "dana"), error(GrillingErrorKind::kQuestionNotFound));

  // A claim returns the turn of the current question and stores the claimant's name in routed_to,
  // which is "bob" for kStranger.
  EXPECT_EQ(must(g.claim_current_question(g.threads[0].id, std::string(kStranger))), turn_of(g, 0));
  EXPECT_EQ(question_at(g, 0).routed_to, "bob");
  // Once routed, the question refuses any further claim, even by the name that already holds it.
  expect_refused(g, claim(0, "bob"), error(GrillingErrorKind::kQuestionAlreadyRouted));
}

}  // namespace
}  // namespace tarnwick::grilling
