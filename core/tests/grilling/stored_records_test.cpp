// The stored forms of the records inside a Grilling document: for each record, the forms it
// accepts (shown by what the writer makes of them) and the ones it refuses (with the message).

#include "grilling/stored_records.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "grilling_fixtures.h"

namespace tarnwick::grilling {
namespace {

namespace json = base::json;

// Placeholders keep the tables readable: $T thread, $D Drive, $A answer, $O option ids, $U a
// turn of $T, $R a runtime selection.
std::string expand(std::string_view text) {
  // The order of these pairs matters: $U expands to text that still contains $T, so it must come
  // before the $T entry, which then replaces that $T in the same pass. If $T came first, a $U
  // would leave a bare "$T" in the output and every case using $U would fail to match.
  static const std::vector<std::pair<std::string, std::string>> kPlaceholders = {
      {"$U", R"({"thread_id":"$T","turn":1})"},
      {"$R",
       R"({"harness":"h","provider":"p","provider_connection":"c","model":"m","reasoning_level":"r"})"},
      {"$T", "11111111-1111-4111-8111-111111111111"},
      {"$D", "22222222-2222-4222-8222-222222222222"},
      {"$A", "33333333-3333-4333-8333-333333333333"},
      {"$O", "44444444-4444-4444-8444-444444444444"},
  };
  // Works on a copy, so the caller's text (often a literal) is never touched; both the input and
  // the expected text of each case go through here, so the ids on both sides agree.
  std::string out(text);
  // Runs one placeholder at a time over the whole string, in table order, so later entries also
  // see text inserted by earlier ones.
  for (const auto& [name, value] : kPlaceholders) {
    // The next search restarts at the replacement's start, not after it, so no value may contain
    // its own placeholder name; with the values above none do, and each loop ends when find
    // returns npos.
    for (std::size_t at = out.find(name); at != std::string::npos; at = out.find(name, at)) {
      // Replaces exactly the placeholder's length, e.g. the two characters "$T" become the
      // 36-character UUID, growing the string in place.
      out.replace(at, name.size(), value);
    }
  }
  // Text with no placeholders, such as "refused: missing field `turn`", comes back unchanged.
  return out;
}

// One row of a table. Both fields are views, so they must point at text that outlives the check
// call: string literals, or local strings as in the DriveResult test.
struct Case {
  // Read as JSON for T after placeholder expansion; it may be an object, an array (positional
  // form) or any other JSON value meant to be refused.
  std::string_view input;
  // What the writer makes of the value read, or "refused: " and the reader's message.
  std::string_view expected;
};

// Turns a read into a single comparable string: either the compact form the writer produces from
// the value read, or the reader's error with a "refused: " prefix. Because of this, accepted and
// refused cases can share one table.
template <class T>
std::string rewrite(std::string_view text) {
  // Expands placeholders before reading, so inputs may use $T, $U and the others.
  auto read = json::read_text<T>(expand(text));
  // Only the message is kept; the error's other contents are not compared.
  if (!read) return "refused: " + read.error().message;
  // Writing back is how the tests show the defaults that were filled in, the field order and which
  // fields were dropped; value() assumes a value that was read can always be written.
  return json::to_compact(*read).value();
}

// Runs every row of a table and keeps going after a mismatch, so one run reports all failing rows
// of that record type.
template <class T>
void check(const std::vector<Case>& cases) {
  for (const auto& c : cases) {
    // Puts the unexpanded input into any failure message, so a failing row can be found in the
    // table by its text.
    SCOPED_TRACE(std::string(c.input));
    // The expected side is expanded too, so an expected "$U" stands for the full turn object.
    EXPECT_EQ(rewrite<T>(c.input), expand(c.expected));
  }
}

// QuestionTurnRef: fields are written in the order thread_id then turn, whatever order they were
// read in; unknown fields are skipped; a two-element array is read positionally; turn must be a
// whole number from 0 to 4294967295.
TEST(StoredRecordsTest, QuestionTurnRef) {
  // Floats are refused even when whole (1.0, and 1e3, which the message shows as 1000.0). A braced
  // UUID is accepted and written back in hyphenated form. Arrays must have exactly two elements,
  // and the message differs for too few and too many.
  check<QuestionTurnRef>({
      {R"({"turn":2,"thread_id":"$T","x":[]})", R"({"thread_id":"$T","turn":2})"},
      {R"(["$T",0])", R"({"thread_id":"$T","turn":0})"},
      {R"({"thread_id":"$T","turn":4294967295})", R"({"thread_id":"$T","turn":4294967295})"},
      {R"({"thread_id":"{11111111-1111-4111-8111-111111111111}","turn":1})", "$U"},
      {R"({"thread_id":"$T","turn":4294967296})",
       "refused: invalid value: integer `4294967296`, expected u32"},
      {R"({"thread_id":"$T","turn":-1})", "refused: invalid value: integer `-1`, expected u32"},
      {R"({"thread_id":"$T","turn":1.0})",
       "refused: invalid type: floating point `1.0`, expected u32"},
      {R"({"thread_id":"$T","turn":1e3})",
       "refused: invalid type: floating point `1000.0`, expected u32"},
      {R"({"thread_id":"$T"})", "refused: missing field `turn`"},
      {R"({"turn":1})", "refused: missing field `thread_id`"},
      {R"({"thread_id":"$T","turn":1,"turn":1})", "refused: duplicate field `turn`"},
      {R"(["$T"])", "refused: invalid length 1, expected struct QuestionTurnRef with 2 elements"},
      {R"(["$T",1,2])", "refused: invalid length 3, expected fewer elements in array"},
      {R"("$T")", R"(refused: invalid type: string "$T", expected struct QuestionTurnRef)"},
      {R"({"thread_id":"1111","turn":1})",
       "refused: UUID parsing failed: invalid length 4, expected 32 hex digits or a hyphenated, "
       "braced or URN form"},
      {R"({"thread_id":null,"turn":1})",
       "refused: invalid type: null, expected a formatted UUID string"},
  });
}

// UUIDs are read case-insensitively, and hex digits are always written in lower case, so an
// upper-case F in a stored id becomes f on the next write.
TEST(StoredRecordsTest, UpperCaseUuidIsReadAndWrittenInLowerCase) {
  // A rewrite is enough here because the written form alone shows the case change.
  EXPECT_EQ(
      rewrite<QuestionTurnRef>(R"({"thread_id":"11111111-1111-4111-8111-11111111111F","turn":1})"),
      R"({"thread_id":"11111111-1111-4111-8111-11111111111f","turn":1})");
}

// QuestionThread: only id, title, questions and state are required. Missing origin becomes
// {"kind":"initial"}, superseded becomes false and resolution_source_drive_id becomes null, which
// is why several inputs rewrite to the same full text.
TEST(StoredRecordsTest, QuestionThread) {
  // The canonical seven-field form; each accepted minimal input below should rewrite to exactly
  // this.
  const std::string_view full =
      R"({"id":"$T","title":"t","questions":[],"state":"Open","origin":{"kind":"initial"},"superseded":false,"resolution_source_drive_id":null})";
  // State is externally tagged: Open may be a bare string or {"Open":null}, Resolved must carry
  // {"understanding":...}. Origin is tagged inside by "kind" ("initial" or "spawned"); a spawned
  // origin needs both source_turn and source_drive_id. Arrays of 4 to 7 elements are accepted and
  // the missing trailing fields get defaults. Tags are case-sensitive ("open", "Spawned" are
  // refused). Unknown fields at any level, including source_turn on an initial origin, are
  // dropped.
  check<QuestionThread>({
      {R"({"id":"$T","title":"t","questions":[],"state":"Open"})", full},
      {R"({"state":{"Open":null},"questions":[],"title":"t","id":"$T","note":1})", full},
      {R"(["$T","t",[],"Open"])", full},
      {R"({"id":"$T","title":"t","questions":[],"state":{"Resolved":{"understanding":"u","x":1}},"superseded":true,"resolution_source_drive_id":"$D"})",
       R"({"id":"$T","title":"t","questions":[],"state":{"Resolved":{"understanding":"u"}},"origin":{"kind":"initial"},"superseded":true,"resolution_source_drive_id":"$D"})"},
      {R"({"id":"$T","title":"t","questions":[],"state":{"Resolved":["u"]}})",
       R"({"id":"$T","title":"t","questions":[],"state":{"Resolved":{"understanding":"u"}},"origin":{"kind":"initial"},"superseded":false,"resolution_source_drive_id":null})"},
      {R"({"id":"$T","title":"t","questions":[],"state":"Open","origin":{"source_drive_id":"$D","kind":"spawned","source_turn":$U}})",
       R"({"id":"$T","title":"t","questions":[],"state":"Open","origin":{"kind":"spawned","source_turn":$U,"source_drive_id":"$D"},"superseded":false,"resolution_source_drive_id":null})"},
      {R"({"id":"$T","title":"t","questions":[],"state":"Open","origin":["spawned",$U,"$D"]})",
       R"({"id":"$T","title":"t","questions":[],"state":"Open","origin":{"kind":"spawned","source_turn":$U,"source_drive_id":"$D"},"superseded":false,"resolution_source_drive_id":null})"},
      {R"({"id":"$T","title":"t","questions":[],"state":"Open","origin":{"kind":"initial","source_turn":7}})",
       full},
      // Refusals of the thread itself.
      {R"({"id":"$T","title":"t","questions":[]})", "refused: missing field `state`"},
      {R"({"title":"t"})", "refused: missing field `id`"},
      {R"({"id":"$T","title":"t","title":"t","questions":[],"state":"Open"})",
       "refused: duplicate field `title`"},
      {R"(["$T","t",[]])",
       "refused: invalid length 3, expected struct QuestionThread with 7 elements"},
      {R"(["$T","t",[],"Open",{"kind":"initial"},false,null,1])",
       "refused: invalid length 8, expected fewer elements in array"},
      {R"(7)", "refused: invalid type: integer `7`, expected struct QuestionThread"},
      {R"({"id":"$T","title":"t","questions":[],"state":"Open","superseded":null})",
       "refused: invalid type: null, expected a boolean"},
      // The state.
      {R"({"id":"$T","title":"t","questions":[],"state":"Resolved"})",
       "refused: invalid type: unit variant, expected struct variant"},
      {R"({"id":"$T","title":"t","questions":[],"state":"open"})",
       "refused: unknown variant `open`, expected `Open` or `Resolved`"},
      {R"({"id":"$T","title":"t","questions":[],"state":{"resolved":{"understanding":"u"}}})",
       "refused: unknown variant `resolved`, expected `Open` or `Resolved`"},
      {R"({"id":"$T","title":"t","questions":[],"state":{"Resolved":{}}})",
       "refused: missing field `understanding`"},
      {R"({"id":"$T","title":"t","questions":[],"state":{"Resolved":[]}})",
       "refused: invalid length 0, expected struct variant QuestionThreadState::Resolved with 1 "
       "element"},
      {R"({"id":"$T","title":"t","questions":[],"state":{"Resolved":"u"}})",
       R"(refused: invalid type: string "u", expected struct variant QuestionThreadState::Resolved)"},
      {R"({"id":"$T","title":"t","questions":[],"state":{"Open":null,"Resolved":{"understanding":"u"}}})",
       "refused: invalid value: map, expected map with a single key"},
      {R"({"id":"$T","title":"t","questions":[],"state":{}})",
       "refused: invalid value: map, expected map with a single key"},
      {R"({"id":"$T","title":"t","questions":[],"state":{"Open":{}}})",
       "refused: invalid type: map, expected unit"},
      // The origin.
      {R"({"id":"$T","title":"t","questions":[],"state":"Open","origin":null})",
       "refused: invalid type: null, expected internally tagged enum ThreadOrigin"},
      {R"({"id":"$T","title":"t","questions":[],"state":"Open","origin":"initial"})",
       R"(refused: invalid type: string "initial", expected internally tagged enum ThreadOrigin)"},
      {R"({"id":"$T","title":"t","questions":[],"state":"Open","origin":{"kind":"Spawned"}})",
       "refused: unknown variant `Spawned`, expected `initial` or `spawned`"},
      {R"({"id":"$T","title":"t","questions":[],"state":"Open","origin":{}})",
       "refused: missing field `kind`"},
      {R"({"id":"$T","title":"t","questions":[],"state":"Open","origin":[]})",
       "refused: missing field `kind`"},
      {R"({"id":"$T","title":"t","questions":[],"state":"Open","origin":{"kind":"initial","kind":"initial"}})",
       "refused: duplicate field `kind`"},
      {R"({"id":"$T","title":"t","questions":[],"state":"Open","origin":{"kind":"spawned","source_turn":$U}})",
       "refused: missing field `source_drive_id`"},
      {R"({"id":"$T","title":"t","questions":[],"state":"Open","origin":["spawned",$U]})",
       "refused: invalid length 1, expected struct variant ThreadOrigin::Spawned with 2 elements"},
      {R"({"id":"$T","title":"t","questions":[],"state":"Open","origin":{"kind":"spawned","source_turn":$U,"source_turn":$U,"source_drive_id":"$D"}})",
       "refused: duplicate field `source_turn`"},
  });
}

// Question: turn, body, answers and superseded are required. Number defaults to 0, presentation to
// free text, and routed_to, selected_answer and produced_by_drive to null.
TEST(StoredRecordsTest, Question) {
  // Every accepted row below rewrites to this, except the one that sets all the optional fields.
  const std::string_view full =
      R"({"number":0,"turn":$U,"body":"q","routed_to":null,"presentation":{"kind":"free_text"},"answers":[],"selected_answer":null,"superseded":false,"produced_by_drive":null})";
  // The array form is positional in the order of the written fields; eight elements are enough
  // because the ninth, produced_by_drive, has a default, while seven are refused since superseded
  // is then missing. A null presentation is refused rather than treated as missing, and a negative
  // number is refused because number is unsigned 64-bit.
  check<Question>({
      {R"({"turn":$U,"body":"q","answers":[],"superseded":false})", full},
      {R"({"turn":$U,"body":"q","answers":[],"superseded":false,"routed_to":null,"selected_answer":null,"produced_by_drive":null})",
       full},
      {R"([0,$U,"q",null,{"kind":"free_text"},[],null,false])", full},
      {R"({"number":7,"turn":$U,"body":"q","routed_to":"ann","answers":[],"selected_answer":"$A","superseded":true,"produced_by_drive":"$D"})",
       R"({"number":7,"turn":$U,"body":"q","routed_to":"ann","presentation":{"kind":"free_text"},"answers":[],"selected_answer":"$A","superseded":true,"produced_by_drive":"$D"})"},
      {R"({"turn":$U,"body":"q","answers":[],"superseded":false,"presentation":null})",
       "refused: invalid type: null, expected internally tagged enum QuestionPresentation"},
      {R"({"turn":$U,"body":"q","answers":[]})", "refused: missing field `superseded`"},
      {R"({"turn":$U,"body":"q","body":"q","answers":[],"superseded":false})",
       "refused: duplicate field `body`"},
      {R"({"turn":$U,"body":1,"answers":[],"superseded":false})",
       "refused: invalid type: integer `1`, expected a string"},
      {R"({"number":-1,"turn":$U,"body":"q","answers":[],"superseded":false})",
       "refused: invalid value: integer `-1`, expected u64"},
      {R"([0,$U,"q",null,{"kind":"free_text"},[],null])",
       "refused: invalid length 7, expected struct Question with 9 elements"},
      {R"(null)", "refused: invalid type: null, expected struct Question"},
  });
}

// AnswerSubmission: id, turn, answerer, body and order are required; attachments defaults to an
// empty list and attachment_rejection to null.
TEST(StoredRecordsTest, AnswerSubmission) {
  // choice_response does not appear here at all: the writer leaves it out when it is null, while
  // attachment_rejection is written as an explicit null.
  const std::string_view plain =
      R"({"id":"$A","turn":$U,"answerer":"a","body":"b","attachments":[],"attachment_rejection":null,"order":3})";
  // In a positional array choice_response sits at index 4, between body and attachments. Inside
  // choice_response, custom_response is likewise left out when null, so [[]] reads as an empty
  // selection, but [] is refused because selected_option_ids is required. attachment_rejection is
  // a unit enum: {"aggregate_budget_exceeded":null} is accepted but written back as the bare
  // string, and a non-null payload is refused.
  check<AnswerSubmission>({
      {R"({"id":"$A","turn":$U,"answerer":"a","body":"b","order":3})", plain},
      {R"({"id":"$A","turn":$U,"answerer":"a","body":"b","order":3,"choice_response":null})",
       plain},
      {R"(["$A",$U,"a","b",null,[],null,3])", plain},
      {R"({"order":3,"choice_response":{"custom_response":null,"selected_option_ids":["$O"]},"id":"$A","turn":$U,"answerer":"a","body":"b"})",
       R"({"id":"$A","turn":$U,"answerer":"a","body":"b","choice_response":{"selected_option_ids":["$O"]},"attachments":[],"attachment_rejection":null,"order":3})"},
      {R"({"id":"$A","turn":$U,"answerer":"a","body":"b","order":3,"choice_response":[["$O"],"own"]})",
       R"({"id":"$A","turn":$U,"answerer":"a","body":"b","choice_response":{"selected_option_ids":["$O"],"custom_response":"own"},"attachments":[],"attachment_rejection":null,"order":3})"},
      {R"({"id":"$A","turn":$U,"answerer":"a","body":"b","order":3,"choice_response":[[]]})",
       R"({"id":"$A","turn":$U,"answerer":"a","body":"b","choice_response":{"selected_option_ids":[]},"attachments":[],"attachment_rejection":null,"order":3})"},
      {R"({"id":"$A","turn":$U,"answerer":"a","body":"b","order":3,"attachment_rejection":{"aggregate_budget_exceeded":null}})",
       R"({"id":"$A","turn":$U,"answerer":"a","body":"b","attachments":[],"attachment_rejection":"aggregate_budget_exceeded","order":3})"},
      {R"({"id":"$A","turn":$U,"answerer":"a","body":"b"})", "refused: missing field `order`"},
      {R"({"id":"$A","turn":$U,"answerer":"a","body":"b","order":3,"attachments":null})",
       "refused: invalid type: null, expected a sequence"},
      {R"({"id":"$A","turn":$U,"answerer":"a","body":"b","order":3,"attachment_rejection":"budget"})",
       "refused: unknown variant `budget`, expected `aggregate_budget_exceeded`"},
      {R"({"id":"$A","turn":$U,"answerer":"a","body":"b","order":3,"attachment_rejection":{"aggregate_budget_exceeded":1}})",
       "refused: invalid type: integer `1`, expected unit"},
      {R"(["$A",$U,"a","b",null,[],null])",
       "refused: invalid length 7, expected struct AnswerSubmission with 8 elements"},
      {R"({"id":"$A","turn":$U,"answerer":"a","body":"b","order":3,"choice_response":{}})",
       "refused: missing field `selected_option_ids`"},
      {R"({"id":"$A","turn":$U,"answerer":"a","body":"b","order":3,"choice_response":[]})",
       "refused: invalid length 0, expected struct ChoiceAnswerResponse with 2 elements"},
      {R"({"id":"$A","turn":$U,"answerer":"a","body":"b","order":3,"choice_response":"$O"})",
       R"(refused: invalid type: string "$O", expected struct ChoiceAnswerResponse)"},
      {R"({"id":"$A","turn":$U,"answerer":"a","body":"b","order":3,"choice_response":{"selected_option_ids":[],"selected_option_ids":[]}})",
       "refused: duplicate field `selected_option_ids`"},
      {R"(true)", "refused: invalid type: boolean `true`, expected struct AnswerSubmission"},
  });
}

// InitialQuestion and the presentation it carries: only title and body are required; routed_to
// defaults to null and presentation to free text.
TEST(StoredRecordsTest, PresentationsAndInitialQuestions) {
  // Canonical multiple-choice form. selection_mode is not given in the inputs that map to it, so
  // it shows the default, "single".
  const std::string_view choice =
      R"({"title":"t","body":"b","routed_to":null,"presentation":{"kind":"multiple_choice","options":[{"id":"$O","label":"Yes"}],"allow_custom_response":false,"selection_mode":"single"}})";
  // Presentation is tagged inside by "kind"; in array form the tag comes first, then options and
  // allow_custom_response, with selection_mode defaulted. Options may be objects or [id, label]
  // pairs, and unknown fields inside them are dropped. allow_custom_response is required for
  // multiple choice, and tags are case- and spelling-sensitive ("freeText", "Single" are refused).
  check<InitialQuestion>({
      {R"({"title":"t","body":"b"})",
       R"({"title":"t","body":"b","routed_to":null,"presentation":{"kind":"free_text"}})"},
      {R"(["t","b","ann"])",
       R"({"title":"t","body":"b","routed_to":"ann","presentation":{"kind":"free_text"}})"},
      {R"({"title":"t","body":"b","presentation":{"x":1,"kind":"free_text"}})",
       R"({"title":"t","body":"b","routed_to":null,"presentation":{"kind":"free_text"}})"},
      {R"({"title":"t","body":"b","presentation":{"options":[{"label":"Yes","id":"$O","x":0}],"allow_custom_response":false,"kind":"multiple_choice"}})",
       choice},
      {R"({"title":"t","body":"b","presentation":["multiple_choice",[["$O","Yes"]],false]})",
       choice},
      {R"({"title":"t","body":"b","presentation":{"kind":"multiple_choice","options":[],"allow_custom_response":true,"selection_mode":{"multiple":null}}})",
       R"({"title":"t","body":"b","routed_to":null,"presentation":{"kind":"multiple_choice","options":[],"allow_custom_response":true,"selection_mode":"multiple"}})"},
      {R"({"title":"t","body":"b","presentation":null})",
       "refused: invalid type: null, expected internally tagged enum QuestionPresentation"},
      {R"(["t","b"])",
       "refused: invalid length 2, expected struct InitialQuestion with 4 elements"},
      {R"({"body":"b"})", "refused: missing field `title`"},
      {R"("t")", R"(refused: invalid type: string "t", expected struct InitialQuestion)"},
      {R"({"title":"t","body":"b","presentation":{"kind":"multiple_choice","options":[]}})",
       "refused: missing field `allow_custom_response`"},
      {R"({"title":"t","body":"b","presentation":{"kind":"freeText"}})",
       "refused: unknown variant `freeText`, expected `free_text` or `multiple_choice`"},
      {R"({"title":"t","body":"b","presentation":{"options":[]}})",
       "refused: missing field `kind`"},
      {R"({"title":"t","body":"b","presentation":["multiple_choice",[]]})",
       "refused: invalid length 1, expected struct variant QuestionPresentation::MultipleChoice "
       "with 3 elements"},
      {R"({"title":"t","body":"b","presentation":{"kind":"multiple_choice","options":[],"allow_custom_response":true,"allow_custom_response":true}})",
       "refused: duplicate field `allow_custom_response`"},
      {R"({"title":"t","body":"b","presentation":{"kind":"multiple_choice","options":[],"allow_custom_response":true,"selection_mode":"Single"}})",
       "refused: unknown variant `Single`, expected `single` or `multiple`"},
      {R"({"title":"t","body":"b","presentation":{"kind":"multiple_choice","options":[["$O"]],"allow_custom_response":true}})",
       "refused: invalid length 1, expected struct QuestionOption with 2 elements"},
      {R"({"title":"t","body":"b","presentation":{"kind":"multiple_choice","options":[["$O","a","b"]],"allow_custom_response":true}})",
       "refused: invalid length 3, expected fewer elements in array"},
      {R"({"title":"t","body":"b","presentation":{"kind":"multiple_choice","options":[{"id":"$O"}],"allow_custom_response":true}})",
       "refused: missing field `label`"},
      {R"({"title":"t","body":"b","presentation":{"kind":"multiple_choice","options":[1],"allow_custom_response":true}})",
       "refused: invalid type: integer `1`, expected struct QuestionOption"},
  });
}

// Drive: id, target, status and superseded are required; result, execution_record and guidance
// default to null.
TEST(StoredRecordsTest, Drive) {
  // Several inputs rewrite to this: extra fields, {"X":null} spellings of unit variants and a
  // short array all map to the same Due drive.
  const std::string_view due =
      R"({"id":"$D","target":"Initial","status":"Due","result":null,"superseded":false,"execution_record":null,"guidance":null})";
  // A positional array must hold at least five elements (id, target, status, result, superseded),
  // so a four-element array whose last element is false fails on result, not on length. Target
  // Question is a newtype variant wrapping a QuestionTurnRef. Failed needs message, and reason
  // defaults to null. Running needs a snapshot, whose selected answer and assessment turns default
  // to null and an empty list. An execution record's usage defaults to null, and its run is
  // written only when set, so an explicit "run":null disappears on the rewrite.
  check<Drive>({
      {R"({"id":"$D","target":"Initial","status":"Due","superseded":false,"note":"x"})", due},
      {R"({"id":"$D","target":{"Initial":null},"status":{"Due":null},"superseded":false})", due},
      {R"(["$D","Initial","Due",null,false])", due},
      {R"({"id":"$D","target":{"Question":{"thread_id":"$T","turn":2}},"status":"Due","superseded":false})",
       R"({"id":"$D","target":{"Question":{"thread_id":"$T","turn":2}},"status":"Due","result":null,"superseded":false,"execution_record":null,"guidance":null})"},
      {R"({"id":"$D","target":"Outcome","status":{"Failed":{"message":"x"}},"superseded":true,"guidance":"g"})",
       R"({"id":"$D","target":"Outcome","status":{"Failed":{"message":"x","reason":null}},"result":null,"superseded":true,"execution_record":null,"guidance":"g"})"},
      {R"({"id":"$D","target":"Outcome","status":{"Failed":["x","why"]},"superseded":false})",
       R"({"id":"$D","target":"Outcome","status":{"Failed":{"message":"x","reason":"why"}},"result":null,"superseded":false,"execution_record":null,"guidance":null})"},
      {R"({"id":"$D","target":"Initial","status":{"Running":{"snapshot":{"runtime_selection":$R}}},"superseded":false})",
       R"({"id":"$D","target":"Initial","status":{"Running":{"snapshot":{"runtime_selection":$R,"selected_answer":null,"related_question_assessment_turns":[]}}},"result":null,"superseded":false,"execution_record":null,"guidance":null})"},
      {R"({"id":"$D","target":"Initial","status":{"Running":[[$R,null,[$U]]]},"superseded":false})",
       R"({"id":"$D","target":"Initial","status":{"Running":{"snapshot":{"runtime_selection":$R,"selected_answer":null,"related_question_assessment_turns":[$U]}}},"result":null,"superseded":false,"execution_record":null,"guidance":null})"},
      {R"({"id":"$D","target":"Initial","status":"Interrupted","superseded":false,"execution_record":{"runtime_selection":$R}})",
       R"({"id":"$D","target":"Initial","status":"Interrupted","result":null,"superseded":false,"execution_record":{"runtime_selection":$R,"usage":null},"guidance":null})"},
      {R"({"id":"$D","target":"Initial","status":"Cancelled","superseded":false,"execution_record":[$R,{"Unavailable":null}]})",
       R"({"id":"$D","target":"Initial","status":"Cancelled","result":null,"superseded":false,"execution_record":{"runtime_selection":$R,"usage":"Unavailable"},"guidance":null})"},
      // The run of a record is written only when there is one.
      {R"({"id":"$D","target":"Initial","status":"Interrupted","superseded":false,"execution_record":{"run":"$O","runtime_selection":$R}})",
       R"({"id":"$D","target":"Initial","status":"Interrupted","result":null,"superseded":false,"execution_record":{"runtime_selection":$R,"usage":null,"run":"$O"},"guidance":null})"},
      {R"({"id":"$D","target":"Initial","status":"Cancelled","superseded":false,"execution_record":[$R,null,"$O"]})",
       R"({"id":"$D","target":"Initial","status":"Cancelled","result":null,"superseded":false,"execution_record":{"runtime_selection":$R,"usage":null,"run":"$O"},"guidance":null})"},
      {R"({"id":"$D","target":"Initial","status":"Cancelled","superseded":false,"execution_record":{"runtime_selection":$R,"run":null}})",
       R"({"id":"$D","target":"Initial","status":"Cancelled","result":null,"superseded":false,"execution_record":{"runtime_selection":$R,"usage":null},"guidance":null})"},
      {R"({"id":"$D","target":"Initial","status":"Succeeded","superseded":false,"result":{"GrillingOutcome":{"body":"x"}}})",
       R"({"id":"$D","target":"Initial","status":"Succeeded","result":{"GrillingOutcome":{"body":"x"}},"superseded":false,"execution_record":null,"guidance":null})"},
      // Refusals.
      {R"({"id":"$D","target":"Initial","status":"Due"})", "refused: missing field `superseded`"},
      {R"({"id":"$D","status":"Due","superseded":false})", "refused: missing field `target`"},
      {R"(["$D","Initial","Due",false])",
       "refused: invalid type: boolean `false`, expected string or map"},
      {R"(["$D","Initial","Due",null])",
       "refused: invalid length 4, expected struct Drive with 7 elements"},
      {R"(["$D","Initial","Due",null,false,null,null,null])",
       "refused: invalid length 8, expected fewer elements in array"},
      {R"("$D")", R"(refused: invalid type: string "$D", expected struct Drive)"},
      {R"({"id":"$D","target":"Question","status":"Due","superseded":false})",
       "refused: invalid type: unit variant, expected newtype variant"},
      {R"({"id":"$D","target":{"Outcome":1},"status":"Due","superseded":false})",
       "refused: invalid type: integer `1`, expected unit"},
      {R"({"id":"$D","target":"initial","status":"Due","superseded":false})",
       "refused: unknown variant `initial`, expected one of `Initial`, `Question`, `Outcome`"},
      {R"({"id":"$D","target":{"Question":["$T"]},"status":"Due","superseded":false})",
       "refused: invalid length 1, expected struct QuestionTurnRef with 2 elements"},
      {R"({"id":"$D","target":"Initial","status":{"Due":{}},"superseded":false})",
       "refused: invalid type: map, expected unit"},
      {R"({"id":"$D","target":"Initial","status":"Failed","superseded":false})",
       "refused: invalid type: unit variant, expected struct variant"},
      {R"({"id":"$D","target":"Initial","status":"Done","superseded":false})",
       "refused: unknown variant `Done`, expected one of `Due`, `Running`, `Interrupted`, "
       "`Failed`, `Cancelled`, `Succeeded`"},
      {R"({"id":"$D","target":"Initial","status":null,"superseded":false})",
       "refused: invalid type: null, expected string or map"},
      {R"({"id":"$D","target":"Initial","status":{"Failed":{}},"superseded":false})",
       "refused: missing field `message`"},
      {R"({"id":"$D","target":"Initial","status":{"Failed":[]},"superseded":false})",
       "refused: invalid length 0, expected struct variant DriveStatus::Failed with 2 elements"},
      {R"({"id":"$D","target":"Initial","status":{"Failed":"x"},"superseded":false})",
       R"(refused: invalid type: string "x", expected struct variant DriveStatus::Failed)"},
      {R"({"id":"$D","target":"Initial","status":{"Running":{}},"superseded":false})",
       "refused: missing field `snapshot`"},
      {R"({"id":"$D","target":"Initial","status":{"Running":[]},"superseded":false})",
       "refused: invalid length 0, expected struct variant DriveStatus::Running with 1 element"},
      {R"({"id":"$D","target":"Initial","status":{"Running":1},"superseded":false})",
       "refused: invalid type: integer `1`, expected struct variant DriveStatus::Running"},
      {R"({"id":"$D","target":"Initial","status":{"Running":{"snapshot":[$R]}},"superseded":false})",
       "refused: invalid length 1, expected struct DriveSnapshot with 3 elements"},
      {R"({"id":"$D","target":"Initial","status":{"Running":{"snapshot":{}}},"superseded":false})",
       "refused: missing field `runtime_selection`"},
      {R"({"id":"$D","target":"Initial","status":{"Running":{"snapshot":null}},"superseded":false})",
       "refused: invalid type: null, expected struct DriveSnapshot"},
      {R"({"id":"$D","target":"Initial","status":"Due","superseded":false,"execution_record":[$R]})",
       "refused: invalid length 1, expected struct DriveExecutionRecord with 3 elements"},
      {R"({"id":"$D","target":"Initial","status":"Due","superseded":false,"execution_record":{}})",
       "refused: missing field `runtime_selection`"},
      {R"({"id":"$D","target":"Initial","status":"Due","superseded":false,"execution_record":1})",
       "refused: invalid type: integer `1`, expected struct DriveExecutionRecord"},
      {R"({"id":"$D","target":"Initial","status":"Due","superseded":false,"superseded":false})",
       "refused: duplicate field `superseded`"},
  });
}

// DriveUsageReport is externally tagged: Unavailable is a unit variant that may be a string or
// {"Unavailable":null} and is always written as the string; Reported wraps a usage record.
TEST(StoredRecordsTest, DriveUsageReport) {
  // In the usage record input_tokens, output_tokens and scope are required, the other counts
  // default to null, and all counts are unsigned 64-bit, so 18446744073709551615 is accepted and
  // -1 is refused. The positional form needs all six elements, scope last; five is too few because
  // scope has no default. An array at the top level is refused because only a string or a map can
  // name a variant.
  check<DriveUsageReport>({
      {R"("Unavailable")", R"("Unavailable")"},
      {R"({"Unavailable":null})", R"("Unavailable")"},
      {R"({"Reported":{"scope":"Invocation","output_tokens":2,"input_tokens":1,"x":[]}})",
       R"({"Reported":{"input_tokens":1,"cached_input_tokens":null,"output_tokens":2,"reasoning_output_tokens":null,"estimated_usd_micros":null,"scope":"Invocation"}})"},
      {R"({"Reported":[18446744073709551615,1,2,3,4,{"HarnessConversationTotal":null}]})",
       R"({"Reported":{"input_tokens":18446744073709551615,"cached_input_tokens":1,"output_tokens":2,"reasoning_output_tokens":3,"estimated_usd_micros":4,"scope":"HarnessConversationTotal"}})"},
      {R"("Reported")", "refused: invalid type: unit variant, expected newtype variant"},
      {R"("unavailable")",
       "refused: unknown variant `unavailable`, expected `Reported` or `Unavailable`"},
      {R"({"Unavailable":null,"Reported":null})",
       "refused: invalid value: map, expected map with a single key"},
      {R"({"Reported":{"input_tokens":1,"output_tokens":2}})", "refused: missing field `scope`"},
      {R"({"Reported":{"output_tokens":2,"scope":"Invocation"}})",
       "refused: missing field `input_tokens`"},
      {R"({"Reported":[1,null,2,null,null]})",
       "refused: invalid length 5, expected struct DriveUsage with 6 elements"},
      {R"({"Reported":[1,null,2,null,null,"Invocation",7]})",
       "refused: invalid length 7, expected fewer elements in array"},
      {R"({"Reported":{"input_tokens":-1,"output_tokens":2,"scope":"Invocation"}})",
       "refused: invalid value: integer `-1`, expected u64"},
      {R"({"Reported":{"input_tokens":1,"output_tokens":2,"scope":"invocation"}})",
       "refused: unknown variant `invocation`, expected `Invocation` or "
       "`HarnessConversationTotal`"},
      {R"({"Reported":null})", "refused: invalid type: null, expected struct DriveUsage"},
      {R"([])", "refused: invalid type: sequence, expected string or map"},
  });
}

// DriveResult is externally tagged with eight variants; a QuestionDrive nests a primary, limited
// to three of those shapes, and a list of related assessments.
TEST(StoredRecordsTest, DriveResult) {
  // Top-level NextQuestion is written with three fields and no presentation; compare the
  // QuestionDrive primary NextQuestion below, which writes presentation too.
  const std::string_view next_free =
      R"({"NextQuestion":{"thread_id":"$T","body":"x","routed_to":null}})";
  // Shared text of the error for any unknown top-level variant; it lists all eight names in
  // declaration order.
  const std::string_view eight_names =
      "expected one of `InitialQuestions`, `InitialQuestionsWithTitle`, `NextQuestion`, "
      "`NextQuestionWithPresentation`, `SpawnQuestionThread`, `ResolvedUnderstanding`, "
      "`GrillingOutcome`, `QuestionDrive`";
  // Held in std::string locals because Case stores only views, and these must outlive the check
  // call below.
  const std::string outcome_unknown =
      "refused: unknown variant `Outcome`, " + std::string(eight_names);
  // Variant names are matched exactly, so the snake-case spelling of a real variant is refused
  // like any unknown name.
  const std::string snake_unknown =
      "refused: unknown variant `grilling_outcome`, " + std::string(eight_names);
  // Unknown fields are dropped everywhere, so a presentation given to a top-level NextQuestion is
  // lost, and so is an understanding given to StillOpen. Output field order follows each type's
  // declaration, e.g. grilling_title before questions. Array lengths also differ by context:
  // top-level NextQuestion takes exactly 3 elements, the primary one 3 or 4 (presentation
  // defaults), and NextQuestionWithPresentation and SpawnQuestionThread require presentation at
  // top level but the primary SpawnQuestionThread defaults it. A map with two keys, or with none,
  // is refused, because a variant map must have exactly one key.
  check<DriveResult>({
      {R"({"InitialQuestions":[]})", R"({"InitialQuestions":[]})"},
      {R"({"InitialQuestions":[{"title":"t","body":"b"}]})",
       R"({"InitialQuestions":[{"title":"t","body":"b","routed_to":null,"presentation":{"kind":"free_text"}}]})"},
      {R"({"InitialQuestionsWithTitle":{"questions":[],"grilling_title":"g"}})",
       R"({"InitialQuestionsWithTitle":{"grilling_title":"g","questions":[]}})"},
      {R"({"NextQuestion":{"thread_id":"$T","body":"x"}})", next_free},
      {R"({"NextQuestion":{"thread_id":"$T","body":"x","routed_to":null,"presentation":{"kind":"free_text"}}})",
       next_free},
      {R"({"NextQuestionWithPresentation":{"thread_id":"$T","body":"x","presentation":{"kind":"free_text"}}})",
       R"({"NextQuestionWithPresentation":{"thread_id":"$T","body":"x","routed_to":null,"presentation":{"kind":"free_text"}}})"},
      {R"({"SpawnQuestionThread":{"source_thread_id":"$T","title":"t","body":"b","routed_to":"r","presentation":{"kind":"free_text"},"resolved_understanding":"u"}})",
       R"({"SpawnQuestionThread":{"source_thread_id":"$T","title":"t","body":"b","routed_to":"r","presentation":{"kind":"free_text"},"resolved_understanding":"u"}})"},
      {R"({"ResolvedUnderstanding":{"body":"y","thread_id":"$T"}})",
       R"({"ResolvedUnderstanding":{"thread_id":"$T","body":"y"}})"},
      {R"({"GrillingOutcome":{"body":"x","extra":1}})", R"({"GrillingOutcome":{"body":"x"}})"},
      {R"({"GrillingOutcome":["x"]})", R"({"GrillingOutcome":{"body":"x"}})"},
      {R"({"GrillingOutcome":{"body":""}})", R"({"GrillingOutcome":{"body":""}})"},
      {R"({"QuestionDrive":{"primary":{"ResolvedUnderstanding":{"thread_id":"$T","body":"z"}},"related_question_assessments":[{"StillOpen":{"turn":{"thread_id":"$T","turn":2},"understanding":"dropped"}},{"Resolved":{"turn":$U,"understanding":"w"}}]}})",
       R"({"QuestionDrive":{"primary":{"ResolvedUnderstanding":{"thread_id":"$T","body":"z"}},"related_question_assessments":[{"StillOpen":{"turn":{"thread_id":"$T","turn":2}}},{"Resolved":{"turn":$U,"understanding":"w"}}]}})"},
      {R"({"QuestionDrive":{"primary":{"NextQuestion":{"thread_id":"$T","body":"x"}},"related_question_assessments":[]}})",
       R"({"QuestionDrive":{"primary":{"NextQuestion":{"thread_id":"$T","body":"x","routed_to":null,"presentation":{"kind":"free_text"}}},"related_question_assessments":[]}})"},
      {R"({"QuestionDrive":{"primary":{"NextQuestion":["$T","x",null]},"related_question_assessments":[]}})",
       R"({"QuestionDrive":{"primary":{"NextQuestion":{"thread_id":"$T","body":"x","routed_to":null,"presentation":{"kind":"free_text"}}},"related_question_assessments":[]}})"},
      {R"({"QuestionDrive":{"primary":{"SpawnQuestionThread":{"source_thread_id":"$T","title":"t","body":"b","resolved_understanding":"u"}},"related_question_assessments":[]}})",
       R"({"QuestionDrive":{"primary":{"SpawnQuestionThread":{"source_thread_id":"$T","title":"t","body":"b","routed_to":null,"presentation":{"kind":"free_text"},"resolved_understanding":"u"}},"related_question_assessments":[]}})"},
      // Refusals.
      {R"("GrillingOutcome")", "refused: invalid type: unit variant, expected struct variant"},
      {R"("InitialQuestions")", "refused: invalid type: unit variant, expected newtype variant"},
      {R"("Outcome")", outcome_unknown},
      {R"({"grilling_outcome":{"body":"x"}})", snake_unknown},
      {R"({"InitialQuestions":null})", "refused: invalid type: null, expected a sequence"},
      {R"({"InitialQuestions":{}})", "refused: invalid type: map, expected a sequence"},
      {R"({"GrillingOutcome":{"body":"x"},"extra":1})",
       "refused: invalid value: map, expected map with a single key"},
      {R"({})", "refused: invalid value: map, expected map with a single key"},
      {R"({"GrillingOutcome":{}})", "refused: missing field `body`"},
      {R"({"GrillingOutcome":{"body":"a","body":"b"}})", "refused: duplicate field `body`"},
      {R"({"GrillingOutcome":"x"})",
       R"(refused: invalid type: string "x", expected struct variant DriveResult::GrillingOutcome)"},
      {R"({"GrillingOutcome":[]})",
       "refused: invalid length 0, expected struct variant DriveResult::GrillingOutcome with 1 "
       "element"},
      {R"({"GrillingOutcome":["x","y"]})",
       "refused: invalid length 2, expected fewer elements in array"},
      {R"(null)", "refused: invalid type: null, expected string or map"},
      {R"([{"GrillingOutcome":{"body":"x"}}])",
       "refused: invalid type: sequence, expected string or map"},
      {R"({"NextQuestion":["$T","x"]})",
       "refused: invalid length 2, expected struct variant DriveResult::NextQuestion with 3 "
       "elements"},
      {R"({"NextQuestionWithPresentation":{"thread_id":"$T","body":"x"}})",
       "refused: missing field `presentation`"},
      {R"({"NextQuestionWithPresentation":{"thread_id":"$T","body":"x","presentation":null}})",
       "refused: invalid type: null, expected internally tagged enum QuestionPresentation"},
      {R"({"NextQuestionWithPresentation":["$T","x",null]})",
       "refused: invalid length 3, expected struct variant "
       "DriveResult::NextQuestionWithPresentation with 4 elements"},
      {R"({"SpawnQuestionThread":{"source_thread_id":"$T","title":"t","body":"b","resolved_understanding":"u"}})",
       "refused: missing field `presentation`"},
      {R"({"SpawnQuestionThread":["$T","t","b",null,{"kind":"free_text"}]})",
       "refused: invalid length 5, expected struct variant DriveResult::SpawnQuestionThread with 6 "
       "elements"},
      {R"({"InitialQuestionsWithTitle":["g"]})",
       "refused: invalid length 1, expected struct variant DriveResult::InitialQuestionsWithTitle "
       "with 2 elements"},
      {R"({"ResolvedUnderstanding":{"thread_id":"x","body":"y"}})",
       "refused: UUID parsing failed: invalid length 1, expected 32 hex digits or a hyphenated, "
       "braced or URN form"},
      {R"({"QuestionDrive":{"primary":{"ResolvedUnderstanding":{"thread_id":"$T","body":"x"}}}})",
       "refused: missing field `related_question_assessments`"},
      {R"({"QuestionDrive":[{"ResolvedUnderstanding":{"thread_id":"$T","body":"x"}}]})",
       "refused: invalid length 1, expected struct variant DriveResult::QuestionDrive with 2 "
       "elements"},
      {R"({"QuestionDrive":{"primary":null,"related_question_assessments":[]}})",
       "refused: invalid type: null, expected string or map"},
      {R"({"QuestionDrive":{"primary":{"GrillingOutcome":{"body":"x"}},"related_question_assessments":[]}})",
       "refused: unknown variant `GrillingOutcome`, expected one of `NextQuestion`, "
       "`SpawnQuestionThread`, `ResolvedUnderstanding`"},
      {R"({"QuestionDrive":{"primary":"NextQuestion","related_question_assessments":[]}})",
       "refused: invalid type: unit variant, expected struct variant"},
      {R"({"QuestionDrive":{"primary":{"NextQuestion":["$T","x"]},"related_question_assessments":[]}})",
       "refused: invalid length 2, expected struct variant QuestionDrivePrimary::NextQuestion with "
       "4 "
       "elements"},
      {R"({"QuestionDrive":{"primary":{"SpawnQuestionThread":["$T","t","b",null,{"kind":"free_text"}]},"related_question_assessments":[]}})",
       "refused: invalid length 5, expected struct variant "
       "QuestionDrivePrimary::SpawnQuestionThread "
       "with 6 elements"},
      {R"({"QuestionDrive":{"primary":{"ResolvedUnderstanding":"x"},"related_question_assessments":[]}})",
       R"(refused: invalid type: string "x", expected struct variant QuestionDrivePrimary::ResolvedUnderstanding)"},
      {R"({"QuestionDrive":{"primary":{"ResolvedUnderstanding":{"thread_id":"$T","body":"x"}},"related_question_assessments":null}})",
       "refused: invalid type: null, expected a sequence"},
      {R"({"QuestionDrive":{"primary":{"ResolvedUnderstanding":{"thread_id":"$T","body":"x"}},"related_question_assessments":[null]}})",
       "refused: invalid type: null, expected string or map"},
      {R"({"QuestionDrive":{"primary":{"ResolvedUnderstanding":{"thread_id":"$T","body":"x"}},"related_question_assessments":["StillOpen"]}})",
       "refused: invalid type: unit variant, expected struct variant"},
      {R"({"QuestionDrive":{"primary":{"ResolvedUnderstanding":{"thread_id":"$T","body":"x"}},"related_question_assessments":[{"Open":{"turn":$U}}]}})",
       "refused: unknown variant `Open`, expected `StillOpen` or `Resolved`"},
      {R"({"QuestionDrive":{"primary":{"ResolvedUnderstanding":{"thread_id":"$T","body":"x"}},"related_question_assessments":[{"Resolved":{"turn":$U}}]}})",
       "refused: missing field `understanding`"},
      {R"({"QuestionDrive":{"primary":{"ResolvedUnderstanding":{"thread_id":"$T","body":"x"}},"related_question_assessments":[{"StillOpen":[]}]}})",
       "refused: invalid length 0, expected struct variant RelatedQuestionAssessment::StillOpen "
       "with "
       "1 element"},
      {R"({"QuestionDrive":{"primary":{"ResolvedUnderstanding":{"thread_id":"$T","body":"x"}},"related_question_assessments":[{"Resolved":[$U]}]}})",
       "refused: invalid length 1, expected struct variant RelatedQuestionAssessment::Resolved "
       "with "
       "2 elements"},
      {R"({"QuestionDrive":{"primary":{"ResolvedUnderstanding":{"thread_id":"$T","body":"x"}},"related_question_assessments":[{"Resolved":1}]}})",
       "refused: invalid type: integer `1`, expected struct variant "
       "RelatedQuestionAssessment::Resolved"},
  });
}

// Every variant of the three result enumerations reads back equal to what was written.
TEST(StoredRecordsTest, EveryResultVariantSurvivesAWriteAndARead) {
  namespace dr = drive_result;
  namespace qdp = question_drive_primary;
  namespace rqa = related_question_assessment;
  // A fresh id each run; the test compares only what it wrote against what it reads back, so the
  // actual value does not matter.
  const QuestionThreadId thread = QuestionThreadId::make();
  // Uses a multiple-choice mode and a non-default flag, so a lossy write of selection_mode or
  // allow_custom_response would show up as a mismatch.
  const QuestionPresentation choice = testing::colours(ChoiceSelectionMode::kMultiple, true);
  // Turn 3 is a non-default value, and the same ref serves both assessment variants.
  const QuestionTurnRef turn{thread, 3};
  // One value for each of the eight top-level variants, then three QuestionDrive values that
  // together use each primary shape and both assessment kinds, including an empty assessment list.
  // Optional routed_to appears both set and unset.
  const std::vector<DriveResult> results = {
      dr::InitialQuestions{{InitialQuestion::make("t", "b", "r").with_presentation(choice)}},
      dr::InitialQuestionsWithTitle{"g", testing::free_text_questions(2)},
      dr::NextQuestion{thread, "b", "r"},
      dr::NextQuestionWithPresentation{thread, "b", std::nullopt, choice},
      dr::SpawnQuestionThread{thread, "t", "b", "r", choice, "u"},
      dr::ResolvedUnderstanding{thread, "u"},
      dr::GrillingOutcome{"o"},
      dr::QuestionDrive{qdp::NextQuestion{thread, "b", std::nullopt, choice},
                        {rqa::StillOpen{turn}, rqa::Resolved{turn, "u"}}},
      dr::QuestionDrive{qdp::SpawnQuestionThread{thread, "t", "b", "r", choice, "u"}, {}},
      dr::QuestionDrive{qdp::ResolvedUnderstanding{thread, "u"}, {rqa::StillOpen{turn}}},
  };
  // Write, then read the written text, then compare with operator== on the whole value, so any
  // field the writer drops or the reader defaults differently fails here.
  for (const auto& result : results) {
    // value() assumes writing never fails for these values.
    const std::string text = json::to_compact(result).value();
    // Puts the written text into failure messages, which shows which variant failed.
    SCOPED_TRACE(text);
    // Reads the writer's own output, not a hand-written form, so this checks that the two
    // directions agree rather than checking any stored format.
    auto read = json::read_text<DriveResult>(text);
    // ASSERT stops this iteration before *read is used on a failed read; the reader's message is
    // printed.
    ASSERT_TRUE(read.has_value()) << read.error().message;
    // Equality here covers every nested field, e.g. the StillOpen turn with turn number 3 and the
    // Resolved understanding "u".
    EXPECT_EQ(*read, result);
  }
}

// The writer escapes only the double quote, the backslash and bytes below 0x20; all other bytes,
// including 0x7f, '/' and non-ASCII bytes, are copied unchanged, and the reader turns the output
// back into the same body.
TEST(StoredRecordsTest, TextsEscapeOnlyQuotesBackslashesAndControls) {
  // Contains one of each case: a quote, a backslash, the five controls with short escapes, two
  // controls without one (0x01 and 0x1f), then 0x7f, a slash and a multi-byte non-ASCII sequence.
  const std::string body = "\"q\\\t\b\f\n\r\x01\x1f\x7f/\xc3\xa9";
  // Wraps the text in GrillingOutcome because that variant holds just a body string, so the
  // expected output has no other fields.
  const std::string text =
      json::to_compact(DriveResult{drive_result::GrillingOutcome{body}}).value();
  EXPECT_EQ(
      text,
      "{\"GrillingOutcome\":{\"body\":\"\\\"q\\\\\\t\\b\\f\\n\\r\\u0001\\u001f\x7f/\xc3\xa9\"}}");
  // Reads the escaped text back, which checks the reader undoes every escape the writer produced.
  auto read = json::read_text<DriveResult>(text);
  // Stops here on a failed read so the std::get below never runs on an error.
  ASSERT_TRUE(read.has_value());
  // std::get assumes the read picked the GrillingOutcome alternative; a different alternative
  // would throw std::bad_variant_access and fail the test.
  EXPECT_EQ(std::get<drive_result::GrillingOutcome>(*read).body, body);
}

}  // namespace
}  // namespace tarnwick::grilling
