/*
 * Exercises parse_structured_result, which reads a harness reply as JSON and accepts it only when
 * its kind and content fit the drive instruction it answers. Fixed instructions and small JSON
 * builders feed one table of named replies, each with an expected accept or refuse. Every refusal
 * must carry kInvalidStructuredResult. Later tests check the exact value produced: when a grilling
 * title is kept, which texts stay as written and which are trimmed, the order of a question
 * drive's assessments, and the fields of a spawned thread.
 */
#include "harness/answer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tarnwick::harness {
namespace {

using grilling::ChoiceSelectionMode;
namespace result = structured_drive_result;

// The instructions sit at namespace scope because each Case stores a pointer to one, so they must
// outlive the table.
const DriveInstruction kInitial = drive_instruction::DeriveInitialQuestions{};
const DriveInstruction kAdvance = drive_instruction::AdvanceQuestionThread{"t", {}};
// Three related targets, turns 1 and 2 of thread a and turn 1 of thread b, which a question drive
// reply under this instruction must assess. kAdvance has none.
const DriveInstruction kAdvanceRelated = drive_instruction::AdvanceQuestionThread{
    "t",
    {QuestionAssessmentTurn{"a", 1, "A", "q1"}, QuestionAssessmentTurn{"a", 2, "A", "q2"},
     QuestionAssessmentTurn{"b", 1, "B", "q3"}}};
const DriveInstruction kResolve = drive_instruction::ResolveQuestionThread{"t"};
const DriveInstruction kOutcome = drive_instruction::DeriveGrillingOutcome{std::nullopt};

// Adds extra members to a single initial question. They must start with a comma; an empty string
// gives a question with just a title and body.
std::string question_with(const std::string& members) {
  return R"({"kind":"initial_questions","questions":[{"title":"T","body":"B")" + members + "}]}";
}

// Gives the multiple-choice shape that the option rows vary: the mode plus the given options
// array.
std::string choice(const std::string& options) {
  return question_with(R"(,"answer_mode":"multiple_choice","options":)" + options);
}

// The title is exactly `bytes` ASCII characters long, so the 120-byte limit can be probed at and
// just past its edge.
std::string title_of(std::size_t bytes) {
  return R"({"kind":"initial_questions","grilling_title":")" + std::string(bytes, 'x') +
         R"(","questions":[{"title":"T","body":"B"}]})";
}

// An empty assessments string leaves the member out entirely. Passing "[]" or "null" writes it, so
// rows can tell absent, empty and null apart.
std::string drive(const std::string& primary, const std::string& assessments) {
  std::string out = R"({"kind":"question_drive","primary":)" + primary;
  if (!assessments.empty()) out += R"(,"related_question_assessments":)" + assessments;
  return out + "}";
}

const std::string kNextPrimary = R"({"kind":"next_question","thread_id":"t","body":"Q"})";
// Assesses each kAdvanceRelated target once, in order. The blank understanding on the still_open
// entry is accepted, so understanding is only checked on resolved entries.
const std::string kAllAssessed =
    R"([{"kind":"still_open","thread_id":"a","turn":1},)"
    R"({"kind":"resolved","thread_id":"a","turn":2,"understanding":"U"},)"
    R"({"kind":"still_open","thread_id":"b","turn":1,"understanding":" "}])";

// The primary's conclusion is its resolved_understanding member. body_member optionally adds a
// body, so rows can test the primary's body rule.
std::string resolved_primary(const std::string& body_member) {
  return R"({"kind":"resolved_understanding","thread_id":"t","resolved_understanding":"R")" +
         body_member + "}";
}

struct Case {
  std::string name;
  std::string reply;
  const DriveInstruction* instruction;
  bool accepted;
};

// Initial questions need a non-empty questions array whose every title and body is non-blank. A
// multiple-choice question needs two to eight options. None may be blank, and no two may be equal
// after trimming and ignoring case, including non-ASCII and full case mappings. Options without a
// multiple_choice mode, any option under free_text, and options at the top level of a next
// question are all refused.
std::vector<Case> cases() {
  // An outcome needs a non-blank body. Blank is judged by Unicode White_Space, so a no-break space
  // is blank.
  const std::string outcome = R"({"kind":"grilling_outcome","body":"O"})";
  // Thread x differs from the instructions' thread t, yet the reply is accepted at top level, so
  // thread matching applies only to a question drive's primary.
  const std::string next = R"({"kind":"next_question","thread_id":"x","body":"Q"})";
  // A spawn needs a non-blank title, a body and a resolved_understanding; without the last one it
  // is refused.
  const std::string spawn =
      R"({"kind":"spawn_question_thread","thread_id":"x","title":"T","body":"Q",)"
      R"("resolved_understanding":"R"})";
  // At top level a resolved reply carries its text in body, which must not be blank.
  const std::string resolved = R"({"kind":"resolved_understanding","thread_id":"x","body":"R"})";
  // The kind rows show an outcome and initial questions accepted under each instruction tried, and
  // a question drive only under an advance. Next question, spawn and resolved kinds are accepted
  // only when the instruction has no related targets to assess. Any text after the JSON value
  // refuses the reply.
  return {
      // Kinds against instructions.
      {"outcome under advance", outcome, &kAdvanceRelated, true},
      {"outcome under initial", outcome, &kInitial, true},
      {"initial under related targets", question_with(""), &kAdvanceRelated, true},
      {"question drive under resolve", drive(kNextPrimary, ""), &kResolve, false},
      {"question drive under outcome", drive(kNextPrimary, ""), &kOutcome, false},
      {"question drive under initial", drive(kNextPrimary, ""), &kInitial, false},
      {"next question without targets", next, &kAdvance, true},
      {"next question under resolve", next, &kResolve, true},
      {"next question with targets", next, &kAdvanceRelated, false},
      {"spawn without targets", spawn, &kAdvance, true},
      {"spawn with targets", spawn, &kAdvanceRelated, false},
      {"resolved without targets", resolved, &kResolve, true},
      {"resolved with targets", resolved, &kAdvanceRelated, false},
      {"reading fault", outcome + "x", &kOutcome, false},

      // Blank texts: White_Space counts, a zero-width space does not.
      {"outcome body empty", R"({"kind":"grilling_outcome","body":""})", &kOutcome, false},
      {"outcome body missing", R"({"kind":"grilling_outcome"})", &kOutcome, false},
      {"outcome body no-break space", "{\"kind\":\"grilling_outcome\",\"body\":\"\u00a0\"}",
       &kOutcome, false},
      {"outcome body zero-width space", "{\"kind\":\"grilling_outcome\",\"body\":\"\u200b\"}",
       &kOutcome, true},
      {"next question blank thread", R"({"kind":"next_question","thread_id":" ","body":"Q"})",
       &kAdvance, false},
      {"spawn without understanding",
       R"({"kind":"spawn_question_thread","thread_id":"x","title":"T","body":"Q"})", &kAdvance,
       false},
      {"resolved with blank body",
       R"({"kind":"resolved_understanding","thread_id":"x","body":"\t"})", &kResolve, false},

      // Initial questions.
      {"no questions", R"({"kind":"initial_questions","questions":[]})", &kInitial, false},
      {"questions absent", R"({"kind":"initial_questions"})", &kInitial, false},
      {"blank question title",
       R"({"kind":"initial_questions","questions":[{"title":"T","body":"B"},{"title":" ","body":"B"}]})",
       &kInitial, false},
      {"blank question body",
       R"({"kind":"initial_questions","questions":[{"title":"T","body":""}]})", &kInitial, false},

      // Options.
      {"two options", choice(R"(["a","b"])"), &kInitial, true},
      {"eight options", choice(R"(["1","2","3","4","5","6","7","8"])"), &kInitial, true},
      {"one option", choice(R"(["a"])"), &kInitial, false},
      {"nine options", choice(R"(["1","2","3","4","5","6","7","8","9"])"), &kInitial, false},
      {"blank option", choice(R"(["a"," "])"), &kInitial, false},
      {"options equal ignoring case", choice(R"(["Alpha","alpha "])"), &kInitial, false},
      {"options equal ignoring non-ASCII case", choice("[\"\u00c4\",\"\u00e4\"]"), &kInitial,
       false},
      {"options equal under full case mapping", choice("[\"\u0130\",\"i\u0307\"]"), &kInitial,
       false},
      {"multiple choice without options", question_with(R"(,"answer_mode":"multiple_choice")"),
       &kInitial, false},
      {"options without a mode", question_with(R"(,"options":["a","b"])"), &kInitial, false},
      {"free text with an option", question_with(R"(,"answer_mode":"free_text","options":["a"])"),
       &kInitial, false},
      {"top-level options on a next question",
       R"({"kind":"next_question","thread_id":"x","body":"Q","options":["a","b"]})", &kAdvance,
       false},

      // Question drive: the primary.
      {"primary missing", R"({"kind":"question_drive"})", &kAdvance, false},
      {"primary thread differs",
       drive(R"({"kind":"next_question","thread_id":"u","body":"Q"})", ""), &kAdvance, false},
      {"primary thread padded",
       drive(R"({"kind":"next_question","thread_id":" t","body":"Q"})", ""), &kAdvance, false},
      {"primary thread in other case",
       drive(R"({"kind":"next_question","thread_id":"T","body":"Q"})", ""), &kAdvance, false},
      {"primary next question blank body",
       drive(R"({"kind":"next_question","thread_id":"t","body":" "})", ""), &kAdvance, false},
      {"primary next question bad options",
       drive(
           R"({"kind":"next_question","thread_id":"t","body":"Q","answer_mode":"multiple_choice","options":["a"]})",
           ""),
       &kAdvance, false},
      {"primary spawn",
       drive(
           R"({"kind":"spawn_question_thread","thread_id":"t","title":"N","body":"Q","resolved_understanding":"R"})",
           ""),
       &kAdvance, true},
      {"primary spawn blank title",
       drive(
           R"({"kind":"spawn_question_thread","thread_id":"t","title":"","body":"Q","resolved_understanding":"R"})",
           ""),
       &kAdvance, false},
      {"primary resolved without body", drive(resolved_primary(""), ""), &kAdvance, true},
      {"primary resolved with empty body", drive(resolved_primary(R"(,"body":"")"), ""), &kAdvance,
       true},
      {"primary resolved with blank body", drive(resolved_primary(R"(,"body":"  ")"), ""),
       &kAdvance, true},
      {"primary resolved with null body", drive(resolved_primary(R"(,"body":null)"), ""), &kAdvance,
       true},
      {"primary resolved with a body", drive(resolved_primary(R"(,"body":"R")"), ""), &kAdvance,
       false},
      {"primary resolved without conclusion",
       drive(R"({"kind":"resolved_understanding","thread_id":"t","body":"R"})", ""), &kAdvance,
       false},
      {"primary resolved ignores presentation",
       drive(resolved_primary(R"(,"answer_mode":"multiple_choice","options":["a"])"), ""),
       &kAdvance, true},

      // Question drive: the assessments.
      {"no targets, member absent", drive(kNextPrimary, ""), &kAdvance, true},
      {"no targets, member empty", drive(kNextPrimary, "[]"), &kAdvance, true},
      {"no targets, member null", drive(kNextPrimary, "null"), &kAdvance, false},
      {"no targets, one assessed",
       drive(kNextPrimary, R"([{"kind":"still_open","thread_id":"a","turn":1}])"), &kAdvance,
       false},
      {"targets, member absent", drive(kNextPrimary, ""), &kAdvanceRelated, false},
      {"targets, member empty", drive(kNextPrimary, "[]"), &kAdvanceRelated, false},
      {"targets all assessed once", drive(kNextPrimary, kAllAssessed), &kAdvanceRelated, true},
      {"target assessed twice",
       drive(
           kNextPrimary,
           R"([{"kind":"still_open","thread_id":"a","turn":1},{"kind":"still_open","thread_id":"a","turn":2},)"
           R"({"kind":"still_open","thread_id":"b","turn":1},{"kind":"still_open","thread_id":"a","turn":1}])"),
       &kAdvanceRelated, false},
      {"target missing",
       drive(
           kNextPrimary,
           R"([{"kind":"still_open","thread_id":"a","turn":1},{"kind":"still_open","thread_id":"b","turn":1}])"),
       &kAdvanceRelated, false},
      {"wrong turn",
       drive(
           kNextPrimary,
           R"([{"kind":"still_open","thread_id":"a","turn":1},{"kind":"still_open","thread_id":"a","turn":3},)"
           R"({"kind":"still_open","thread_id":"b","turn":1}])"),
       &kAdvanceRelated, false},
      {"thread in other case",
       drive(
           kNextPrimary,
           R"([{"kind":"still_open","thread_id":"a","turn":1},{"kind":"still_open","thread_id":"a","turn":2},)"
           R"({"kind":"still_open","thread_id":"B","turn":1}])"),
       &kAdvanceRelated, false},
      {"resolved with null understanding",
       drive(
           kNextPrimary,
           R"([{"kind":"still_open","thread_id":"a","turn":1},{"kind":"resolved","thread_id":"a","turn":2,"understanding":null},)"
           R"({"kind":"still_open","thread_id":"b","turn":1}])"),
       &kAdvanceRelated, false},
      {"resolved with blank understanding",
       drive(
           kNextPrimary,
           R"([{"kind":"still_open","thread_id":"a","turn":1},{"kind":"resolved","thread_id":"a","turn":2,"understanding":" "},)"
           R"({"kind":"still_open","thread_id":"b","turn":1}])"),
       &kAdvanceRelated, false},
  };
}

// A question drive's primary must name the instruction's thread exactly, with no padding or case
// change, and follows its kind's own text and option rules. A resolved primary needs
// resolved_understanding, and its body must be missing, empty, blank or null; a real body refuses
// it. Its answer mode and options are ignored, so even a single option passes.
TEST(ParseStructuredResult, AcceptsOrRefusesWholeReplies) {
  // Assessments: with no targets, the member must be absent or an empty array, and null is
  // refused. With targets, each target thread and turn must appear exactly once, matched
  // case-sensitively. A resolved assessment needs a non-blank, non-null understanding.
  for (const auto& test : cases()) {
    SCOPED_TRACE(test.name);
    auto parsed = parse_structured_result(test.reply, *test.instruction);
    EXPECT_EQ(parsed.has_value(), test.accepted);
    // Only refusals are checked for their error. Whatever rule the reply broke, the refusal
    // reports the same kInvalidStructuredResult.
    if (!parsed) {
      EXPECT_EQ(parsed.error(), DriveProtocolError::kInvalidStructuredResult);
    }
  }
}

// A repeated target in the instruction itself fails the parse. Here a reply assessing thread a,
// turn 1 once is still refused.
TEST(ParseStructuredResult, RefusesRepeatedTargetsInTheInstruction) {
  const DriveInstruction repeated = drive_instruction::AdvanceQuestionThread{
      "t", {QuestionAssessmentTurn{"a", 1, "A", "q"}, QuestionAssessmentTurn{"a", 1, "A", "q"}}};
  EXPECT_FALSE(
      parse_structured_result(
          drive(kNextPrimary, R"([{"kind":"still_open","thread_id":"a","turn":1}])"), repeated)
          .has_value());
}

// A grilling title of up to 120 bytes turns the result into the titled variant. At 121 bytes the
// title is dropped and the plain variant returned; the reply is not refused.
TEST(ParseStructuredResult, GrillingTitleUpTo120BytesIsKept) {
  auto at_limit = parse_structured_result(title_of(120), kInitial);
  ASSERT_TRUE(at_limit.has_value());
  const auto* titled = std::get_if<result::InitialQuestionsWithTitle>(&*at_limit);
  ASSERT_NE(titled, nullptr);
  EXPECT_EQ(titled->grilling_title, std::string(120, 'x'));

  auto over = parse_structured_result(title_of(121), kInitial);
  ASSERT_TRUE(over.has_value());
  EXPECT_TRUE(std::holds_alternative<result::InitialQuestions>(*over));

  // The kind initial_questions_with_title is also read. Whitespace runs in the title collapse to
  // single spaces and the ends are trimmed, so " Pick \t a\n DB " becomes "Pick a DB".
  auto collapsed = parse_structured_result(
      R"({"kind":"initial_questions_with_title","grilling_title":" Pick \t a\n DB ","questions":[{"title":"T","body":"B"}]})",
      kInitial);
  ASSERT_TRUE(collapsed.has_value());
  EXPECT_EQ(std::get<result::InitialQuestionsWithTitle>(*collapsed).grilling_title, "Pick a DB");

  // A blank title, a null title, or one holding a control character is dropped the same way,
  // leaving the plain variant.
  for (const std::string title : {R"(" ")", "null", R"("a\u0001b")"}) {
    SCOPED_TRACE(title);
    auto untitled =
        parse_structured_result(R"({"kind":"initial_questions","grilling_title":)" + title +
                                    R"(,"questions":[{"title":"T","body":"B"}]})",
                                kInitial);
    ASSERT_TRUE(untitled.has_value());
    EXPECT_TRUE(std::holds_alternative<result::InitialQuestions>(*untitled));
  }
}

// Question title, body and routed_to keep their spaces and newline as written, while options are
// trimmed. allow_custom_response and selection_mode map into the multiple-choice presentation.
TEST(ParseStructuredResult, KeepsTextsAsWrittenAndOptionsTrimmed) {
  auto parsed = parse_structured_result(
      R"({"kind":"initial_questions","questions":[{"title":" T ","body":"B\n","routed_to":" ops",)"
      R"("answer_mode":"multiple_choice","options":[" Alpha ","Beta"],"allow_custom_response":true,)"
      R"("selection_mode":"multiple"}]})",
      kInitial);
  ASSERT_TRUE(parsed.has_value());
  const result::InitialQuestions expected{
      {GeneratedQuestion{" T ", "B\n", " ops",
                         generated_question_presentation::MultipleChoice{
                             {"Alpha", "Beta"}, true, ChoiceSelectionMode::kMultiple}}}};
  EXPECT_EQ(*parsed, StructuredDriveResult(expected));
}

// Assessments keep reply order, and each kind keeps only its own fields: the still_open entry for
// b has no understanding even though the reply gave one. The primary's blank body is dropped,
// leaving just the thread and the conclusion.
TEST(ParseStructuredResult, BuildsTheQuestionDriveInReplyOrder) {
  auto parsed = parse_structured_result(drive(resolved_primary(R"(,"body":" ")"), kAllAssessed),
                                        kAdvanceRelated);
  ASSERT_TRUE(parsed.has_value());
  namespace assessment = structured_related_question_assessment;
  const result::QuestionDrive expected{
      structured_question_drive_primary::ResolvedUnderstanding{"t", "R"},
      {assessment::StillOpen{"a", 1}, assessment::Resolved{"a", 2, "U"},
       assessment::StillOpen{"b", 1}}};
  EXPECT_EQ(*parsed, StructuredDriveResult(expected));
}

// Under a resolve instruction a spawn keeps x as its thread and Done as its conclusion. A null
// routed_to becomes absent, and no answer mode means free text.
TEST(ParseStructuredResult, SpawnKeepsSourceThreadAndConclusion) {
  auto parsed = parse_structured_result(
      R"({"kind":"spawn_question_thread","thread_id":"x","title":"New","body":"Q?",)"
      R"("resolved_understanding":"Done","routed_to":null})",
      kResolve);
  ASSERT_TRUE(parsed.has_value());
  const result::SpawnQuestionThread expected{
      "x", "New", "Q?", std::nullopt, "Done", generated_question_presentation::FreeText{}};
  EXPECT_EQ(*parsed, StructuredDriveResult(expected));
}

}  // namespace
}  // namespace tarnwick::harness
