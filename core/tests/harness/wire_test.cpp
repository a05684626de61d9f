/*
 * Checks parse_wire_result, which reads an agent's structured reply into a WireResult, and
 * try_into_generated_questions, which turns wire questions into GeneratedQuestion values.
 * read_cases is a table of whole replies, each marked accepted or refused. It is grouped by
 * surrounding text, kind, members, skipped unknown members, tagged records, turn numbers, array
 * forms and nesting depth. Further tests check the values read: defaults for absent members,
 * tagged records in object and array form, and a trailing default left out of an array. Conversion
 * of a question list fails as a whole at the first bad question.
 */
#include "harness/wire.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tarnwick::harness {
namespace {

using grilling::ChoiceSelectionMode;

// Builds depth levels of empty arrays, for example 3 gives "[[[]]]", to probe the nesting limit.
std::string nested_arrays(std::size_t depth) {
  return std::string(depth, '[') + std::string(depth, ']');
}

// A question-drive reply whose primary holds a member that no variant defines.
std::string primary_holding(const std::string& value) {
  // The held value starts at level 3, since the reply object is level 1 and primary is level 2. A
  // value of depth d therefore reaches level 2 + d; for example, nested_arrays(125) reaches 127.
  return R"({"kind":"question_drive","primary":{"kind":"resolved_understanding","thread_id":"t",)"
         R"("resolved_understanding":"u","extra":)" +
         value + "}}";
}

// One row: a name for the trace, the whole reply text, and whether it must parse.
struct ReadCase {
  std::string name;
  std::string text;
  bool accepted;
};

std::vector<ReadCase> read_cases() {
  // Left unclosed so rows can append members before adding the closing brace.
  const std::string outcome = R"({"kind":"grilling_outcome","body":"b")";
  // A 13-element array-form reply without its closing bracket, so rows can end it at once or
  // append more elements.
  const std::string thirteen =
      R"(["question_drive",null,[],null,null,null,null,null,"free_text",[],false,"single",null)";
  // The whole text must be one JSON value, with only ASCII white space around it; a byte order
  // mark or no-break space is refused. kind must match exactly, or be a single-key object holding
  // null. A known member given twice is refused, while an unknown one given twice is skipped. null
  // is refused for defaulted members other than routed_to. Turns must be plain integers from 0 to
  // 4294967295, so 3.0, 3e0, -0 and 4294967296 fail. The reply array takes 13 or 14 elements.
  // Unknown members nested 1000 deep pass, while held members stop at 127 levels.
  return {
      // Text around the one value.
      {"plain object", outcome + "}", true},
      {"white space around", " \t\r\n" + outcome + "} \t\r\n", true},
      {"empty text", "", false},
      {"only white space", " \n", false},
      {"no-break space after", outcome + "}\u00a0", false},
      {"second value after", outcome + "}{}", false},
      {"text after", outcome + "} x", false},
      {"byte order mark", "\xEF\xBB\xBF" + outcome + "}", false},
      {"top-level null", "null", false},
      {"top-level string", R"("grilling_outcome")", false},
      {"top-level number", "5", false},

      // The kind.
      {"kind missing", R"({"body":"b"})", false},
      {"kind null", R"({"kind":null})", false},
      {"kind in other case", R"({"kind":"Grilling_Outcome"})", false},
      {"kind unknown", R"({"kind":"outcome"})", false},
      {"kind as single-key object", R"({"kind":{"grilling_outcome":null}})", true},
      {"kind as single-key object with empty object", R"({"kind":{"grilling_outcome":{}}})", false},
      {"kind twice with equal values", R"({"kind":"grilling_outcome","kind":"grilling_outcome"})",
       false},

      // Sorts of members.
      {"known member twice", outcome + R"(,"body":"b"})", false},
      {"unknown member twice", outcome + R"(,"x":1,"x":2})", true},
      {"routed_to null", outcome + R"(,"routed_to":null})", true},
      {"answer_mode null", outcome + R"(,"answer_mode":null})", false},
      {"options null", outcome + R"(,"options":null})", false},
      {"questions null", outcome + R"(,"questions":null})", false},
      {"allow_custom_response null", outcome + R"(,"allow_custom_response":null})", false},
      {"selection_mode null", outcome + R"(,"selection_mode":null})", false},
      {"allow_custom_response as text", outcome + R"(,"allow_custom_response":"true"})", false},
      {"allow_custom_response as number", outcome + R"(,"allow_custom_response":1})", false},
      {"body as number", R"({"kind":"grilling_outcome","body":5})", false},
      {"option that is not text", outcome + R"(,"options":["a",1]})", false},
      {"option null", outcome + R"(,"options":["a",null]})", false},
      {"answer_mode as single-key object", outcome + R"(,"answer_mode":{"free_text":null}})", true},
      {"answer_mode with empty object outside a tagged record",
       outcome + R"(,"answer_mode":{"free_text":{}}})", false},
      {"selection_mode in other case", outcome + R"(,"selection_mode":"Single"})", false},
      {"question without body", R"({"kind":"initial_questions","questions":[{"title":"t"}]})",
       false},
      {"question routed_to null",
       R"({"kind":"initial_questions","questions":[{"title":"t","body":"b","routed_to":null}]})",
       true},
      {"question twice-given title",
       R"({"kind":"initial_questions","questions":[{"title":"t","title":"t","body":"b"}]})", false},

      // Unknown members are skipped whatever they hold, as long as it is JSON.
      {"unknown member holding an object with a list",
       outcome + R"(,"extra":{"list":[1,{"a":null}],"a":1,"a":2}})", true},
      {"unknown member that is not JSON", outcome + R"(,"extra":[1,})", false},
      {"unknown member with a leading zero", outcome + R"(,"extra":01})", false},
      {"unknown member with a bad surrogate escape", outcome + R"(,"extra":"\ud800"})", false},
      {"unknown member with a raw control character", outcome + ",\"extra\":\"a\x01\"}", false},
      {"unknown member that is not UTF-8", outcome + ",\"extra\":\"\xC0\x80\"}", false},
      {"unknown member nested 1000 deep", outcome + ",\"extra\":" + nested_arrays(1000) + "}",
       true},
      {"unknown question member nested 1000 deep",
       R"({"kind":"initial_questions","questions":[{"title":"t","body":"b","x":)" +
           nested_arrays(1000) + "}]}",
       true},

      // Tagged records.
      {"primary kind last",
       R"({"kind":"question_drive","primary":{"thread_id":"t","body":"b","kind":"next_question"}})",
       true},
      {"primary without kind", R"({"kind":"question_drive","primary":{"thread_id":"t"}})", false},
      {"primary kind not text",
       R"({"kind":"question_drive","primary":{"kind":1,"thread_id":"t","body":"b"}})", false},
      {"primary with two kinds",
       R"({"kind":"question_drive","primary":{"kind":"next_question","kind":"next_question",)"
       R"("thread_id":"t","body":"b"}})",
       false},
      {"unknown primary kind under an outcome", outcome + R"(,"primary":{"kind":"nope"}})", false},
      {"next_question primary skips title and resolved_understanding",
       R"({"kind":"question_drive","primary":{"kind":"next_question","thread_id":"t","body":"b",)"
       R"("title":"x","resolved_understanding":null}})",
       true},
      {"next_question primary with answer_mode null",
       R"({"kind":"question_drive","primary":{"kind":"next_question","thread_id":"t","body":"b",)"
       R"("answer_mode":null}})",
       false},
      {"resolved_understanding primary skips answer_mode null",
       R"({"kind":"question_drive","primary":{"kind":"resolved_understanding","thread_id":"t",)"
       R"("answer_mode":null}})",
       true},
      {"held enumeration with an empty object",
       R"({"kind":"question_drive","primary":{"kind":"next_question","thread_id":"t","body":"b",)"
       R"("answer_mode":{"multiple_choice":{}},"selection_mode":{"multiple":null}}})",
       true},
      {"assessment with two thread ids",
       R"({"kind":"question_drive","related_question_assessments":[{"kind":"still_open",)"
       R"("thread_id":"a","thread_id":"a","turn":1}]})",
       false},
      {"assessment understanding not text",
       R"({"kind":"question_drive","related_question_assessments":[{"kind":"still_open",)"
       R"("thread_id":"a","turn":1,"understanding":5}]})",
       false},
      {"held member with a huge number", primary_holding("1e400"), false},

      // Turns.
      {"turn 3",
       R"({"kind":"question_drive","related_question_assessments":[["resolved","a",3,"u"]]})",
       true},
      {"turn largest",
       R"({"kind":"question_drive","related_question_assessments":[["resolved","a",4294967295,"u"]]})",
       true},
      {"turn with fraction",
       R"({"kind":"question_drive","related_question_assessments":[["resolved","a",3.0,"u"]]})",
       false},
      {"turn with exponent",
       R"({"kind":"question_drive","related_question_assessments":[["resolved","a",3e0,"u"]]})",
       false},
      {"turn negative",
       R"({"kind":"question_drive","related_question_assessments":[["resolved","a",-1,"u"]]})",
       false},
      {"turn negative zero",
       R"({"kind":"question_drive","related_question_assessments":[["resolved","a",-0,"u"]]})",
       false},
      {"turn too large",
       R"({"kind":"question_drive","related_question_assessments":[["resolved","a",4294967296,"u"]]})",
       false},
      {"turn as text",
       R"({"kind":"question_drive","related_question_assessments":[["resolved","a","3","u"]]})",
       false},

      // Array forms.
      {"reply of 13 elements", thirteen + "]", true},
      {"reply of 14 elements", thirteen + ",[]]", true},
      {"reply of 12 elements",
       R"(["question_drive",null,[],null,null,null,null,null,"free_text",[],false,"single"])",
       false},
      {"reply of 15 elements", thirteen + ",[],1]", false},
      {"reply array with a defaulted member null",
       R"(["question_drive",null,null,null,null,null,null,null,"free_text",[],false,"single",null])",
       false},
      {"question of 3 elements", R"({"kind":"initial_questions","questions":[["t","b",null]]})",
       true},
      {"question of 2 elements", R"({"kind":"initial_questions","questions":[["t","b"]]})", false},
      {"question of 8 elements",
       R"({"kind":"initial_questions","questions":[["t","b",null,"free_text",[],false,"single",1]]})",
       false},
      {"primary array", R"({"kind":"question_drive","primary":["next_question","t","b",null]})",
       true},
      {"primary array too short",
       R"({"kind":"question_drive","primary":["next_question","t","b"]})", false},
      {"resolved_understanding primary array too long",
       R"({"kind":"question_drive","primary":["resolved_understanding","t",null,"u",1]})", false},
      {"assessment array without understanding",
       R"({"kind":"question_drive","related_question_assessments":[["still_open","a",1]]})", false},

      // Depth: the reply object counts as the first level.
      {"127 levels in a held member", primary_holding(nested_arrays(125)), true},
      {"128 levels in a held member", primary_holding(nested_arrays(126)), false},
  };
}

TEST(ParseWireResult, AcceptsAndRefusesWholeReplies) {
  for (const auto& test : read_cases()) {
    SCOPED_TRACE(test.name);
    // Only acceptance is checked here; the values read are checked by the tests below.
    EXPECT_EQ(parse_wire_result(test.text).has_value(), test.accepted);
  }
}

TEST(ParseWireResult, ReadsObjectFormWithDefaults) {
  // initial_questions_with_title reads as kInitialQuestions with grilling_title kept. The title's
  // white space is kept as given, an empty body stays an empty string, the unknown "x" is skipped,
  // and question members may come in any order.
  auto reply = parse_wire_result(
      R"({"kind":"initial_questions_with_title","grilling_title":"  T ","body":"","x":[1],)"
      R"("questions":[{"body":"B","title":"Q"}]})");
  ASSERT_TRUE(reply.has_value());
  WireResult expected;
  expected.kind = WireResultKind::kInitialQuestions;
  expected.grilling_title = "  T ";
  expected.body = "";
  expected.questions = {WireGeneratedQuestion{"Q", "B"}};
  EXPECT_EQ(*reply, expected);
}

TEST(ParseWireResult, ReadsTaggedRecordsInBothForms) {
  // Object form with kind last in primary. The assessment list mixes the array form with the
  // object form, where a null understanding becomes nullopt. The held {"multiple_choice":{}} reads
  // as kMultipleChoice.
  auto reply = parse_wire_result(
      R"({"kind":"question_drive",)"
      R"("primary":{"body":"B","options":["a","b"],"answer_mode":{"multiple_choice":{}},)"
      R"("thread_id":"t","kind":"next_question"},)"
      R"("related_question_assessments":[["resolved","a",3,"u"],)"
      R"({"turn":0,"kind":"still_open","thread_id":"b","understanding":null}]})");
  ASSERT_TRUE(reply.has_value());
  const WireQuestionDrivePrimary primary = wire_question_drive_primary::NextQuestion{
      "t", "B", std::nullopt, WireAnswerMode::kMultipleChoice, {"a", "b"}};
  EXPECT_EQ(reply->primary, primary);
  const std::vector<WireRelatedQuestionAssessment> assessments = {
      wire_related_question_assessment::Resolved{"a", 3, "u"},
      wire_related_question_assessment::StillOpen{"b", 0, std::nullopt}};
  EXPECT_EQ(reply->related_question_assessments, assessments);
}

TEST(ParseWireResult, ArrayFormLeavesTrailingDefaultOut) {
  // Positions 4, 10 and 11 give body, allow_custom_response and selection_mode. With no 14th
  // element, related_question_assessments is expected to come back empty.
  auto reply = parse_wire_result(
      R"(["grilling_outcome",null,[],null,"B",null,null,null,"free_text",[],true,"multiple",null])");
  ASSERT_TRUE(reply.has_value());
  EXPECT_EQ(reply->kind, WireResultKind::kGrillingOutcome);
  EXPECT_EQ(reply->body, "B");
  EXPECT_TRUE(reply->allow_custom_response);
  EXPECT_EQ(reply->selection_mode, ChoiceSelectionMode::kMultiple);
  EXPECT_TRUE(reply->related_question_assessments.empty());
}

TEST(TryIntoGeneratedQuestions, StopsAtTheFirstFailure) {
  const WireGeneratedQuestion good{"T", "B"};
  WireGeneratedQuestion bad{"T", "B"};
  bad.options = {"stray"};  // free text takes no options
  // The bad question is second, yet the result is only kInvalidStructuredResult, with no partial
  // list of the good questions.
  EXPECT_EQ(try_into_generated_questions({good, bad, good}),
            std::unexpected(DriveProtocolError::kInvalidStructuredResult));
  // An empty list converts to an empty list, not to an error.
  EXPECT_EQ(try_into_generated_questions({}), std::vector<GeneratedQuestion>{});

  // The options " a " and "b" become "a" and "b", and selection mode defaults to kSingle. The
  // plain question converts to FreeText with no third member.
  WireGeneratedQuestion choice{"T", "B", "ops"};
  choice.answer_mode = WireAnswerMode::kMultipleChoice;
  choice.options = {" a ", "b"};
  choice.allow_custom_response = true;
  const std::vector<GeneratedQuestion> expected = {
      {"T", "B", std::nullopt, generated_question_presentation::FreeText{}},
      {"T", "B", "ops",
       generated_question_presentation::MultipleChoice{
           {"a", "b"}, true, ChoiceSelectionMode::kSingle}}};
  EXPECT_EQ(try_into_generated_questions({good, choice}), expected);
}

}  // namespace
}  // namespace tarnwick::harness
