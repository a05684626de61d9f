/*
 * Tests every request reader through a round trip: text is parsed, read into its record and
 * written back with json::to_compact. Each case can then state the whole expected record as one
 * JSON line, or else the reader's exact message. A parameterized suite runs three shared checks
 * over record_cases, one row per record. The named tests cover key matching, key order and
 * repeats, UUID text forms, integer ranges, absent and null fields, short arrays, nested records
 * and tagged enums. The writer emits every field in table order, so each row's object text serves
 * as both input and expected output.
 */
#include "contract/requests.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace tarnwick::contract {
namespace {

// Fixed UUID texts in lowercase hyphenated form. The object forms containing them must come back
// unchanged, so the writer gives UUIDs in this same form.
const std::string kG = "0f1e2d3c-4b5a-4968-8776-a5b4c3d2e1f0";
const std::string kT = "11111111-2222-4333-8444-555555555555";
const std::string kD = "22222222-3333-4444-8555-666666666666";
const std::string kA = "33333333-4444-4555-8666-777777777777";
const std::string kO = "44444444-5555-4666-8777-888888888888";
const std::string kP = "55555555-6666-4777-8888-999999999999";
const std::string kR = "66666666-7777-4888-8999-aaaaaaaaaaaa";
const std::string kC = "77777777-8888-4999-8aaa-bbbbbbbbbbbb";

// Adds quotes without escaping anything, so it is used only on texts with no quote or backslash,
// such as the UUID constants.
std::string q(const std::string& text) { return "\"" + text + "\""; }

// .value() throws on unparsable text, so this is called only with the known-good constants.
base::Uuid uuid(std::string_view text) { return base::parse_uuid(text).value(); }

// Reads `text` with one record's reader and writes what it read back as compact JSON, so that a
// case states the whole record in one line.
using ReadBack = std::function<std::expected<std::string, std::string>(std::string_view)>;

// Builds a ReadBack closure that holds the reader pointer. Parse and write failures get
// "unparsable: " and "unwritable: " prefixes, so neither can pass for a reader message, which is
// passed bare. T is deduced from the reader's return type.
template <class T>
ReadBack read_back(std::expected<T, json::Error> (*reader)(const json::Value&)) {
  return [reader](std::string_view text) -> std::expected<std::string, std::string> {
    auto value = json::parse(text);
    if (!value) return std::unexpected("unparsable: " + value.error().message);
    auto record = reader(*value);
    if (!record) return std::unexpected(record.error().message);
    auto written = json::to_compact(*record);
    if (!written) return std::unexpected("unwritable: " + written.error().message);
    return *written;
  };
}

// Does the same parse and read as read_back but keeps the typed record, so a test can inspect
// single fields such as grilling_id or context_root.
template <class T>
std::expected<T, std::string> read_as(std::expected<T, json::Error> (*reader)(const json::Value&),
                                      std::string_view text) {
  auto value = json::parse(text);
  if (!value) return std::unexpected("unparsable: " + value.error().message);
  auto record = reader(*value);
  if (!record) return std::unexpected(record.error().message);
  return *record;
}

// One row of the EveryRecord suite; name also becomes the generated test name.
struct RecordCase {
  std::string name;
  // The expectation of the invalid-type message for a value that is neither object nor array.
  std::string expectation;
  // Fields of a plain record; 0 for a tagged one.
  std::size_t fields;
  // This record's reader wrapped by read_back.
  ReadBack read;
  std::string object;  // every field, in table order: also what the writer gives back
  // The same values by position, which must read back to `object`. It must end with ']', since the
  // extra-value test cuts off the last character.
  std::string array;
};

// Reused nested inside the begin-grilling and submit-answer rows, in object form within objects
// and in array form within arrays.
const std::string kAttachment =
    R"({"clientId":"c-1","name":"a.txt","mediaType":"text/plain","sizeBytes":12,)"
    R"("contentBase64":"aGk="})";
const std::string kAttachmentArray = R"(["c-1","a.txt","text/plain",12,"aGk="])";
const std::string kSelectionJson =
    R"({"harness":"codex","provider":"openai_subscription","providerConnectionId":"p-1",)"
    R"("model":"gpt-5-codex","reasoningLevel":"high"})";
const std::string kSelectionJsonArray =
    R"(["codex","openai_subscription","p-1","gpt-5-codex","high"])";
// Built from kG and kD, and nested as the revision in the read-draft and prepare-draft rows.
const std::string kRevision = R"({"grillingId":")" + kG + R"(","outcomeDriveId":")" + kD + "\"}";
const std::string kRevisionArray = "[" + q(kG) + "," + q(kD) + "]";

// Row for each record whose only fields are storeConnectionId and grillingId. The struct name in
// the expectation and the two-field count follow from that.
RecordCase location(std::string name, ReadBack read) {
  return {name,
          "struct " + name,
          2,
          std::move(read),
          R"({"storeConnectionId":"s-1","grillingId":")" + kG + "\"}",
          R"(["s-1",")" + kG + "\"]"};
}

// The leading store/grilling pair shared by many rows, spelled once for objects and once for
// arrays. A row's object text must list fields in the writer's order, or the round-trip check
// fails even if reading is right.
std::vector<RecordCase> record_cases() {
  const std::string located = R"("storeConnectionId":"s-1","grillingId":")" + kG + "\"";
  const std::string located_array = R"("s-1",")" + kG + "\"";
  // The two tagged rows set fields to 0, and both carry exactly one value after the tag, which the
  // extra-value test relies on. In the working-folder row the nested selection is read from
  // ["machineDefault"] but written back in object form.
  return {
      {"AttachmentInputDto", "struct AttachmentInputDto", 5, read_back(read_attachment_input_dto),
       kAttachment, kAttachmentArray},
      {"BeginGrillingRequest", "struct BeginGrillingRequest", 6,
       read_back(read_begin_grilling_request),
       R"({"title":"T","brief":"B","attachments":[)" + kAttachment +
           R"(],"contextRoot":"/w","model":"m","reasoningLevel":"high"})",
       R"(["T","B",[)" + kAttachmentArray + R"(],"/w","m","high"])"},
      {"SubmitAnswerRequest", "struct SubmitAnswerRequest", 8,
       read_back(read_submit_answer_request),
       "{" + located + R"(,"threadId":")" + kT +
           R"(","turn":3,"body":"yes","selectedOptionIds":[")" + kO + R"("],"attachments":[)" +
           kAttachment + R"(],"submissionId":")" + kC + "\"}",
       "[" + located_array + "," + q(kT) + R"(,3,"yes",[")" + kO + R"("],[)" + kAttachmentArray +
           "]," + q(kC) + "]"},
      {"SelectAnswerRequest", "struct SelectAnswerRequest", 3,
       read_back(read_select_answer_request), "{" + located + R"(,"answerId":")" + kA + "\"}",
       "[" + located_array + "," + q(kA) + "]"},
      {"ClaimThreadRequest", "struct ClaimThreadRequest", 3, read_back(read_claim_thread_request),
       "{" + located + R"(,"threadId":")" + kT + "\"}", "[" + located_array + "," + q(kT) + "]"},
      {"QuestionTurnRequest", "struct QuestionTurnRequest", 4,
       read_back(read_question_turn_request),
       "{" + located + R"(,"threadId":")" + kT + R"(","turn":2})",
       "[" + located_array + "," + q(kT) + ",2]"},
      {"RetryDriveRequest", "struct RetryDriveRequest", 3, read_back(read_retry_drive_request),
       "{" + located + R"(,"driveId":")" + kD + "\"}", "[" + located_array + "," + q(kD) + "]"},
      {"CancelDriveRequest", "struct CancelDriveRequest", 3, read_back(read_cancel_drive_request),
       "{" + located + R"(,"driveId":")" + kD + "\"}", "[" + located_array + "," + q(kD) + "]"},
      {"RedriveOutcomeRequest", "struct RedriveOutcomeRequest", 3,
       read_back(read_redrive_outcome_request), "{" + located + R"(,"guidance":"tighter"})",
       "[" + located_array + R"(,"tighter"])"},
      {"UpdateRuntimeRequest", "struct UpdateRuntimeRequest", 3,
       read_back(read_update_runtime_request),
       "{" + located + R"(,"runtimeSelection":)" + kSelectionJson + "}",
       "[" + located_array + "," + kSelectionJsonArray + "]"},
      location("GrillingLocationRequest", read_back(read_grilling_location_request)),
      location("PinGrillingRequest", read_back(read_pin_grilling_request)),
      location("UnpinGrillingRequest", read_back(read_unpin_grilling_request)),
      location("ArchiveGrillingRequest", read_back(read_archive_grilling_request)),
      location("RestoreGrillingRequest", read_back(read_restore_grilling_request)),
      location("DeleteGrillingRequest", read_back(read_delete_grilling_request)),
      location("ListGrillingRecentWorkingFoldersRequest",
               read_back(read_list_grilling_recent_working_folders_request)),
      {"MigrateGrillingRequest", "struct MigrateGrillingRequest", 4,
       read_back(read_migrate_grilling_request),
       R"({"sourceStoreConnectionId":"s-1","destinationStoreConnectionId":"s-2","grillingId":")" +
           kG + R"(","destinationAuthor":"ana"})",
       R"(["s-1","s-2",")" + kG + R"(","ana"])"},
      {"WorkingFolderSelectionDto", "internally tagged enum WorkingFolderSelectionDto", 0,
       read_back(read_working_folder_selection_dto), R"({"mode":"explicit","path":"/w"})",
       R"(["explicit","/w"])"},
      {"PickGrillingContextRootRequest", "struct PickGrillingContextRootRequest", 1,
       read_back(read_pick_grilling_context_root_request), R"({"currentRoot":"/w"})", R"(["/w"])"},
      {"ActivateRecentWorkingFolderRequest", "struct ActivateRecentWorkingFolderRequest", 1,
       read_back(read_activate_recent_working_folder_request), R"({"recentId":"r-1"})",
       R"(["r-1"])"},
      {"ActivateGrillingRecentWorkingFolderRequest",
       "struct ActivateGrillingRecentWorkingFolderRequest", 3,
       read_back(read_activate_grilling_recent_working_folder_request),
       "{" + located + R"(,"recentId":"r-1"})", "[" + located_array + R"(,"r-1"])"},
      {"UpdateWorkingFolderRequest", "struct UpdateWorkingFolderRequest", 3,
       read_back(read_update_working_folder_request),
       "{" + located + R"(,"selection":{"mode":"machineDefault"}})",
       "[" + located_array + R"(,["machineDefault"]])"},
      {"SpecOutcomeRevisionRequest", "struct SpecOutcomeRevisionRequest", 2,
       read_back(read_spec_outcome_revision_request), kRevision, kRevisionArray},
      {"ReadSpecDraftRequest", "struct ReadSpecDraftRequest", 4,
       read_back(read_read_spec_draft_request),
       R"({"storeConnectionId":"s-1","draftId":")" + kR + R"(","revision":)" + kRevision +
           R"(,"expectedEditVersion":7})",
       R"(["s-1",")" + kR + "\"," + kRevisionArray + ",7]"},
      {"PrepareSpecDraftRequest", "struct PrepareSpecDraftRequest", 3,
       read_back(read_prepare_spec_draft_request),
       R"({"storeConnectionId":"s-1","revision":)" + kRevision + R"(,"regenerate":true})",
       R"(["s-1",)" + kRevisionArray + ",true]"},
      {"PrepareSpecPublicationRequest", "struct PrepareSpecPublicationRequest", 4,
       read_back(read_prepare_spec_publication_request),
       R"({"draftId":")" + kR + R"(","expectedEditVersion":7,"title":"T","body":"B"})",
       "[" + q(kR) + R"(,7,"T","B"])"},
      {"ConfirmSpecPublicationRequest", "struct ConfirmSpecPublicationRequest", 1,
       read_back(read_confirm_spec_publication_request), R"({"capabilityId":")" + kC + "\"}",
       "[" + q(kC) + "]"},
      {"ReconcileSpecPublicationRequest", "struct ReconcileSpecPublicationRequest", 1,
       read_back(read_reconcile_spec_publication_request), R"({"publicationId":")" + kC + "\"}",
       "[" + q(kC) + "]"},
      {"StrictSetSpecAutoPublicationRequest",
       "internally tagged enum StrictSetSpecAutoPublicationRequest", 0,
       read_back(read_strict_set_spec_auto_publication_request),
       R"({"state":"github","capabilityId":"cap-1"})", R"(["github","cap-1"])"},
      {"StoreConnectionIdRequest", "struct StoreConnectionIdRequest", 1,
       read_back(read_store_connection_id_request), R"({"storeConnectionId":"s-1"})", R"(["s-1"])"},
      {"AddSqliteStoreRequest", "struct AddSqliteStoreRequest", 3,
       read_back(read_add_sqlite_store_request),
       R"({"name":"Local","path":"~/g.db","profile":"ana"})", R"(["Local","~/g.db","ana"])"},
      {"AddGithubStoreRequest", "struct AddGithubStoreRequest", 3,
       read_back(read_add_github_store_request), R"({"name":"Team","owner":"o","repo":"r"})",
       R"(["Team","o","r"])"},
      {"AddLinearStoreRequest", "struct AddLinearStoreRequest", 8,
       read_back(read_add_linear_store_request),
       R"({"name":"L","teamId":"t","apiBase":"https://api","credentialKind":"oauth",)"
       R"("clientId":"ci","redirectUri":"http://127.0.0.1/cb","authorizationEndpoint":"https://a",)"
       R"("tokenEndpoint":"https://t"})",
       R"(["L","t","https://api","oauth","ci","http://127.0.0.1/cb","https://a","https://t"])"},
      {"UpdateLocalActorProfileRequest", "struct UpdateLocalActorProfileRequest", 3,
       read_back(read_update_local_actor_profile_request),
       R"({"storeConnectionId":"s-1","displayName":"Ana","avatar":"data:x"})",
       R"(["s-1","Ana","data:x"])"},
      {"StoreCredentialEnvironmentRequest", "struct StoreCredentialEnvironmentRequest", 2,
       read_back(read_store_credential_environment_request),
       R"({"storeConnectionId":"s-1","environmentVariable":"LINEAR_KEY"})",
       R"(["s-1","LINEAR_KEY"])"},
      {"ProviderConnectionIdRequest", "struct ProviderConnectionIdRequest", 1,
       read_back(read_provider_connection_id_request), R"({"providerConnectionId":")" + kP + "\"}",
       "[" + q(kP) + "]"},
      {"AddProviderConnectionRequest", "struct AddProviderConnectionRequest", 1,
       read_back(read_add_provider_connection_request), R"({"name":"Work"})", R"(["Work"])"},
      {"AddApiKeyConnectionRequest", "struct AddApiKeyConnectionRequest", 2,
       read_back(read_add_api_key_connection_request), R"({"name":"Work","apiKey":"sk-1"})",
       R"(["Work","sk-1"])"},
      {"RotateProviderCredentialRequest", "struct RotateProviderCredentialRequest", 2,
       read_back(read_rotate_provider_credential_request),
       R"({"providerConnectionId":")" + kP + R"(","apiKey":"sk-2"})", "[" + q(kP) + R"(,"sk-2"])"},
  };
}

class EveryRecord : public ::testing::TestWithParam<RecordCase> {};

// Both forms must write back to the same object text, which proves they fill the same fields.
TEST_P(EveryRecord, ReadsTheObjectAndTheArrayFormAsTheSameRecord) {
  const auto& c = GetParam();
  EXPECT_EQ(c.read(c.object), c.object);
  EXPECT_EQ(c.read(c.array), c.object);
}

// The message is built from json::describe of the parsed value, so only the part after "expected"
// is particular to each row. The texts cover string, positive and negative integer, floating
// point, boolean and null.
TEST_P(EveryRecord, NamesItselfWhenTheValueIsNeitherObjectNorArray) {
  const auto& c = GetParam();
  for (const std::string text : {R"("x")", "5", "-1", "1.5", "true", "null"}) {
    SCOPED_TRACE(text);
    // .value() is fine here because each text is valid JSON.
    const auto found = json::describe(json::parse(text).value());
    EXPECT_EQ(c.read(text).error(), "invalid type: " + found + ", expected " + c.expectation);
  }
}

// Replaces the closing bracket with one more value. For a five-field record, 6 values give
// "invalid length 6, expected fewer elements in array". For a tagged row, tag plus two values
// gives the sequence message with length 2.
TEST_P(EveryRecord, RefusesAnArrayWithOneValueTooMany) {
  const auto& c = GetParam();
  const std::string longer = c.array.substr(0, c.array.size() - 1) + R"(,"extra"])";
  const std::string message = c.fields == 0 ? "invalid length 2, expected 1 element in sequence"
                                            : "invalid length " + std::to_string(c.fields + 1) +
                                                  ", expected fewer elements in array";
  EXPECT_EQ(c.read(longer).error(), message);
}

// Parameter names become test names, so each row's name must be unique and a valid identifier.
INSTANTIATE_TEST_SUITE_P(Records, EveryRecord, ::testing::ValuesIn(record_cases()),
                         [](const auto& info) { return info.param.name; });

struct TextCase {
  std::string text;
  std::string outcome;  // the record written back, or the reader's message
};

// Each case compares whichever of value or message came back. A text that reads when it should be
// refused, or the other way round, fails on the text itself. EXPECT lets all cases run.
void expect_outcomes(const ReadBack& read, const std::vector<TextCase>& cases) {
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto read_back = read(c.text);
    EXPECT_EQ(read_back ? *read_back : read_back.error(), c.outcome);
  }
}

// Keys match byte for byte, so "grillingid" or "StoreConnectionId" leaves its field unfilled.
// Unknown keys are skipped whatever their nesting or value. With nothing given, the first field in
// table order is reported missing.
TEST(RequestReaders, ObjectKeysAreMatchedExactlyAndUnknownOnesIgnored) {
  const std::string pinned = R"({"storeConnectionId":"s-1","grillingId":")" + kG + "\"}";
  expect_outcomes(read_back(read_pin_grilling_request),
                  {
                      {R"({"storeConnectionId":"s-1","grillingId":")" + kG +
                           R"(","pinned":{"deep":[1,null]},"x":-2.5})",
                       pinned},
                      {R"({"storeConnectionId":"s-1","grillingid":")" + kG + "\"}",
                       "missing field `grillingId`"},
                      {R"({"StoreConnectionId":"s-1","grillingId":")" + kG + "\"}",
                       "missing field `storeConnectionId`"},
                      {"{}", "missing field `storeConnectionId`"},
                      // The store id is text taken as it comes, the empty text included.
                      {R"({"storeConnectionId":"","grillingId":")" + kG + "\"}",
                       R"({"storeConnectionId":"","grillingId":")" + kG + "\"}"},
                      {R"({"storeConnectionId":7,"grillingId":")" + kG + "\"}",
                       "invalid type: integer `7`, expected a string"},
                      {R"({"storeConnectionId":null,"grillingId":")" + kG + "\"}",
                       "invalid type: null, expected a string"},
                  });
}

// Keys are checked in byte order of their names, so the error reported belongs to the smallest
// failing key. In the first case grillingId fails at once. Once it is valid, storeConnectionId's 1
// is next. Once that is a string, threadId's "y" fails UUID parsing on length 1.
TEST(RequestReaders, KeysAreVisitedInByteOrderAndARepeatedKeyKeepsItsLastValue) {
  expect_outcomes(
      read_back(read_question_turn_request),
      {
          // grillingId < storeConnectionId < threadId < turn, whatever the written order.
          {R"({"turn":"x","threadId":"y","storeConnectionId":1,"grillingId":2})",
           "invalid type: integer `2`, expected a formatted UUID string"},
          {R"({"turn":"x","threadId":"y","storeConnectionId":1,"grillingId":")" + kG + "\"}",
           "invalid type: integer `1`, expected a string"},
          {R"({"turn":"x","threadId":"y","storeConnectionId":"s","grillingId":")" + kG + "\"}",
           "UUID parsing failed: invalid length 1, expected 32 hex digits or a hyphenated, "
           "braced or URN form"},
          // A key read fails before a missing one is reported.
          {R"({"turn":1.5})", "invalid type: floating point `1.5`, expected u32"},
      });
  // In byte order "Zed" (capital Z) comes before "apiBase", which comes before "tokenEndpoint".
  // The unknown key is skipped, and apiBase's 2 is reported rather than tokenEndpoint's 1.
  expect_outcomes(read_back(read_add_linear_store_request),
                  {
                      {R"({"tokenEndpoint":1,"apiBase":2,"Zed":3})",
                       "invalid type: integer `2`, expected a string"},
                  });
  // Only a repeated key's last value is read, so an earlier bad value goes unchecked and a later
  // bad one is refused.
  expect_outcomes(
      read_back(read_add_provider_connection_request),
      {
          {R"({"name":"first","name":"second"})", R"({"name":"second"})"},
          {R"({"name":5,"name":"second"})", R"({"name":"second"})"},
          {R"({"name":"first","name":5})", "invalid type: integer `5`, expected a string"},
      });
  // Nested objects are read the same way.
  expect_outcomes(read_back(read_update_runtime_request),
                  {
                      {R"({"storeConnectionId":"s-1","grillingId":")" + kG +
                           R"(","runtimeSelection":{"reasoningLevel":1,"harness":2}})",
                       "invalid type: integer `2`, expected a string"},
                  });
}

// Hyphenated text in either case, 32 bare hex digits, braced text and the "urn:uuid:" prefix all
// read to the same value as kG.
TEST(RequestReaders, UuidFieldsAcceptTheFourTextForms) {
  const std::string upper = "0F1E2D3C-4B5A-4968-8776-A5B4C3D2E1F0";
  const std::string forms[] = {kG,
                               upper,
                               "0f1e2d3c4b5a49688776a5b4c3d2e1f0",
                               "{" + kG + "}",
                               "urn:uuid:" + kG,
                               "{" + upper + "}"};
  for (const auto& form : forms) {
    SCOPED_TRACE(form);
    const auto read = read_as(read_grilling_location_request,
                              R"({"storeConnectionId":"s-1","grillingId":")" + form + "\"}");
    ASSERT_TRUE(read.has_value()) << read.error();
    EXPECT_EQ(read->grilling_id, uuid(kG));
  }
}

// A wrong length reports the character count: 3 for "g-1" and 0 for the empty text. A bad
// character reports its 0-based offset. The final 'g' of a 36-character text is at 35, and
// "urn:uid::" first differs from "urn:uuid:" at 5. Twelve digits before the first hyphen fails at
// offset 8, where a hyphen belongs. Non-string values are refused by type.
TEST(RequestReaders, UuidFieldsRefuseOtherTextsAndOtherTypes) {
  const auto location = [](const std::string& id) {
    return R"({"storeConnectionId":"s-1","grillingId":)" + id + "}";
  };
  expect_outcomes(
      read_back(read_grilling_location_request),
      {
          {location(R"("g-1")"),
           "UUID parsing failed: invalid length 3, expected 32 hex digits or a hyphenated, "
           "braced or URN form"},
          {location(q("0f1e2d3c-4b5a-4968-8776-a5b4c3d2e1fg")),
           "UUID parsing failed: invalid character at offset 35"},
          {location(q("0f1e2d3c4b5a-4968-8776-a5b4c3d2e1f0-")),
           "UUID parsing failed: hyphens must separate groups of 8-4-4-4-12 hex digits (offset "
           "8)"},
          {location(q("(" + kG + ")")), "UUID parsing failed: invalid character at offset 0"},
          {location(q("urn:uid::" + kG)), "UUID parsing failed: invalid character at offset 5"},
          {location(q("")),
           "UUID parsing failed: invalid length 0, expected 32 hex digits or a hyphenated, "
           "braced or URN form"},
          {location("5"), "invalid type: integer `5`, expected a formatted UUID string"},
          {location("null"), "invalid type: null, expected a formatted UUID string"},
          {location("[1]"), "invalid type: sequence, expected a formatted UUID string"},
      });
}

// turn is read as u32, so 0 through 4294967295 pass and 4294967296 or -1 are refused as values.
// Floating-point numbers are refused as a type even when whole, and 1e3 is shown as 1000.0.
// sizeBytes is u64, topping out at 18446744073709551615.
TEST(RequestReaders, WholeNumbersKeepToTheirRangeAndType) {
  const auto turn = [](const std::string& value) {
    return R"({"storeConnectionId":"s-1","grillingId":")" + kG + R"(","threadId":")" + kT +
           R"(","turn":)" + value + "}";
  };
  expect_outcomes(read_back(read_question_turn_request),
                  {
                      {turn("0"), turn("0")},
                      {turn("4294967295"), turn("4294967295")},
                      {turn("-1"), "invalid value: integer `-1`, expected u32"},
                      {turn("4294967296"), "invalid value: integer `4294967296`, expected u32"},
                      {turn("1.0"), "invalid type: floating point `1.0`, expected u32"},
                      {turn("1e3"), "invalid type: floating point `1000.0`, expected u32"},
                      {turn(R"("1")"), R"(invalid type: string "1", expected u32)"},
                      {turn("true"), "invalid type: boolean `true`, expected u32"},
                      {turn("null"), "invalid type: null, expected u32"},
                  });
  const auto size = [](const std::string& value) {
    return R"({"clientId":"c","name":"n","mediaType":"m","sizeBytes":)" + value +
           R"(,"contentBase64":""})";
  };
  expect_outcomes(read_back(read_attachment_input_dto),
                  {
                      {size("18446744073709551615"), size("18446744073709551615")},
                      {size("0"), size("0")},
                      {size("-1"), "invalid value: integer `-1`, expected u64"},
                      {size("2.5"), "invalid type: floating point `2.5`, expected u64"},
                  });
}

// Optional fields treat absent and null alike and write back null. contextRoot, selectedOptionIds,
// submissionId and guidance follow this. Defaulted fields write back their default when absent but
// refuse null: attachments gives [] and regenerate gives false. An empty selectedOptionIds list
// stays [], distinct from null. Nested attachments keep their own required fields.
TEST(RequestReaders, AbsentNullAndDefaultedFieldsFollowTheirPresenceRule) {
  const std::string begin_head = R"({"title":"T","brief":"B","model":"m","reasoningLevel":"r")";
  const std::string begin_empty =
      R"({"title":"T","brief":"B","attachments":[],"contextRoot":null,"model":"m",)"
      R"("reasoningLevel":"r"})";
  expect_outcomes(
      read_back(read_begin_grilling_request),
      {
          {begin_head + "}", begin_empty},
          {begin_head + R"(,"contextRoot":null})", begin_empty},
          {begin_head + R"(,"attachments":null})", "invalid type: null, expected a sequence"},
          {begin_head + R"(,"attachments":{}})", "invalid type: map, expected a sequence"},
          {begin_head + R"(,"attachments":[{"clientId":1}]})",
           "invalid type: integer `1`, expected a string"},
          {begin_head + R"(,"attachments":[{"clientId":"c"}]})", "missing field `name`"},
          {begin_head + R"(,"contextRoot":5})", "invalid type: integer `5`, expected a string"},
          {R"({"title":"T","brief":"B","model":"m"})", "missing field `reasoningLevel`"},
      });

  const std::string submit_head = R"({"storeConnectionId":"s-1","grillingId":")" + kG +
                                  R"(","threadId":")" + kT + R"(","turn":1,"body":"")";
  // The expected record when every optional and defaulted submit field is left out.
  const std::string submit_empty =
      submit_head + R"(,"selectedOptionIds":null,"attachments":[],"submissionId":null})";
  expect_outcomes(
      read_back(read_submit_answer_request),
      {
          {submit_head + "}", submit_empty},
          {submit_head + R"(,"selectedOptionIds":null})", submit_empty},
          {submit_head + R"(,"selectedOptionIds":[]})",
           submit_head + R"(,"selectedOptionIds":[],"attachments":[],"submissionId":null})"},
          {submit_head + R"(,"selectedOptionIds":[")" + kO + "\",\"" + kA + "\"]}",
           submit_head + R"(,"selectedOptionIds":[")" + kO + "\",\"" + kA +
               R"("],"attachments":[],"submissionId":null})"},
          {submit_head + R"(,"selectedOptionIds":[")" + kO + R"(",5]})",
           "invalid type: integer `5`, expected a formatted UUID string"},
          {submit_head + R"(,"selectedOptionIds":"x"})",
           R"(invalid type: string "x", expected a sequence)"},
          {submit_head + R"(,"submissionId":null})", submit_empty},
          {submit_head + R"(,"submissionId":")" + kC + "\"}",
           submit_head + R"(,"selectedOptionIds":null,"attachments":[],"submissionId":")" + kC +
               "\"}"},
          {submit_head + R"(,"submissionId":"7777-8888"})",
           "UUID parsing failed: invalid length 9, expected 32 hex digits or a hyphenated, "
           "braced or URN form"},
          {submit_head + R"(,"submissionId":")" + kC.substr(0, 35) + "g\"}",
           "UUID parsing failed: invalid character at offset 35"},
          {submit_head + R"(,"submissionId":7})",
           "invalid type: integer `7`, expected a formatted UUID string"},
      });

  const std::string prepare_head = R"({"storeConnectionId":"s-1","revision":)" + kRevision;
  expect_outcomes(
      read_back(read_prepare_spec_draft_request),
      {
          {prepare_head + "}", prepare_head + R"(,"regenerate":false})"},
          {prepare_head + R"(,"regenerate":null})", "invalid type: null, expected a boolean"},
          {prepare_head + R"(,"regenerate":1})", "invalid type: integer `1`, expected a boolean"},
          {prepare_head + R"(,"regenerate":"true"})",
           R"(invalid type: string "true", expected a boolean)"},
      });

  expect_outcomes(
      read_back(read_redrive_outcome_request),
      {
          {R"({"storeConnectionId":"s-1","grillingId":")" + kG + R"(","guidance":null})",
           R"({"storeConnectionId":"s-1","grillingId":")" + kG + R"(","guidance":null})"},
      });
}

// An array may stop early only where every value left off is optional or defaulted. The
// short-array message still states the full field count, for example 8 for a submit request,
// though 5 values suffice. Begin-grilling's optional values sit before required ones, so they must
// be written out as [] and null. Arrays are read by position: swapping the two values sends "s-1"
// to grillingId, which fails UUID parsing.
TEST(RequestReaders, ArraysMayLeaveOffOnlyTrailingOptionalOrDefaultedValues) {
  const std::string g = q(kG);
  expect_outcomes(
      read_back(read_grilling_location_request),
      {
          {R"(["s-1",)" + g + "]", R"({"storeConnectionId":"s-1","grillingId":)" + g + "}"},
          {R"(["s-1"])",
           "invalid length 1, expected struct GrillingLocationRequest with 2 elements"},
          {"[]", "invalid length 0, expected struct GrillingLocationRequest with 2 elements"},
          {R"(["s-1",)" + g + R"(,"s-2"])", "invalid length 3, expected fewer elements in array"},
          // Positions, not values, decide the field.
          {"[" + g + R"(,"s-1"])",
           "UUID parsing failed: invalid length 3, expected 32 hex digits or a "
           "hyphenated, braced or URN form"},
      });
  expect_outcomes(
      read_back(read_archive_grilling_request),
      {{R"(["s-1"])", "invalid length 1, expected struct ArchiveGrillingRequest with 2 elements"}});
  expect_outcomes(
      read_back(read_store_connection_id_request),
      {{"[]", "invalid length 0, expected struct StoreConnectionIdRequest with 1 element"}});
  expect_outcomes(
      read_back(read_submit_answer_request),
      {
          {R"(["s-1",)" + g + "," + q(kT) + R"(,4,"b"])",
           R"({"storeConnectionId":"s-1","grillingId":)" + g + R"(,"threadId":)" + q(kT) +
               R"(,"turn":4,"body":"b","selectedOptionIds":null,"attachments":[],)"
               R"("submissionId":null})"},
          {R"(["s-1",)" + g + "," + q(kT) + R"(,4,"b",null,[],)" + q(kC) + "]",
           R"({"storeConnectionId":"s-1","grillingId":)" + g + R"(,"threadId":)" + q(kT) +
               R"(,"turn":4,"body":"b","selectedOptionIds":null,"attachments":[],)"
               R"("submissionId":)" +
               q(kC) + "}"},
          {R"(["s-1",)" + g + "," + q(kT) + ",4]",
           "invalid length 4, expected struct SubmitAnswerRequest with 8 elements"},
      });
  expect_outcomes(
      read_back(read_begin_grilling_request),
      {
          {R"(["T","B"])",
           "invalid length 2, expected struct BeginGrillingRequest with 6 elements"},
          {R"(["T","B",[],null])",
           "invalid length 4, expected struct BeginGrillingRequest with 6 elements"},
          {R"(["T","B",[],null,"m","r"])",
           R"({"title":"T","brief":"B","attachments":[],"contextRoot":null,"model":"m",)"
           R"("reasoningLevel":"r"})"},
          {R"(["T","B",null,null,"m","r"])", "invalid type: null, expected a sequence"},
      });
  expect_outcomes(read_back(read_redrive_outcome_request),
                  {{R"(["s-1",)" + g + "]",
                    R"({"storeConnectionId":"s-1","grillingId":)" + g + R"(,"guidance":null})"}});
  expect_outcomes(read_back(read_pick_grilling_context_root_request),
                  {{"[]", R"({"currentRoot":null})"},
                   {"{}", R"({"currentRoot":null})"},
                   {"[null]", R"({"currentRoot":null})"}});
  expect_outcomes(
      read_back(read_prepare_spec_draft_request),
      {{R"(["s-1",)" + kRevisionArray + "]",
        R"({"storeConnectionId":"s-1","revision":)" + kRevision + R"(,"regenerate":false})"}});
  expect_outcomes(read_back(read_add_linear_store_request),
                  {{R"(["L","t","a","pat"])",
                    R"({"name":"L","teamId":"t","apiBase":"a","credentialKind":"pat",)"
                    R"("clientId":null,"redirectUri":null,"authorizationEndpoint":null,)"
                    R"("tokenEndpoint":null})"},
                   {R"(["L","t","a"])",
                    "invalid length 3, expected struct AddLinearStoreRequest with 8 elements"}});
  expect_outcomes(
      read_back(read_update_local_actor_profile_request),
      {{R"(["s-1","Ana"])", R"({"storeConnectionId":"s-1","displayName":"Ana","avatar":null})"}});
}

// A nested record may take either form regardless of the outer form, and both write back the same.
// A bad nested value names the nested struct in its message, not the outer one.
// expectedEditVersion is u64, so -3 is refused.
TEST(RequestReaders, NestedRecordsTakeEitherFormAndNameThemselves) {
  const std::string draft = R"(["s-1",")" + kR + "\",";
  const std::string written = R"({"storeConnectionId":"s-1","draftId":")" + kR +
                              R"(","revision":)" + kRevision + R"(,"expectedEditVersion":3})";
  expect_outcomes(
      read_back(read_read_spec_draft_request),
      {
          {draft + kRevision + ",3]", written},
          {R"({"storeConnectionId":"s-1","draftId":")" + kR + R"(","revision":)" + kRevisionArray +
               R"(,"expectedEditVersion":3})",
           written},
          {draft + R"("x",3])",
           R"(invalid type: string "x", expected struct SpecOutcomeRevisionRequest)"},
          {draft + "[" + q(kG) + "],3]",
           "invalid length 1, expected struct SpecOutcomeRevisionRequest with 2 elements"},
          {draft + kRevision + ",-3]", "invalid value: integer `-3`, expected u64"},
      });
  const std::string located = R"("storeConnectionId":"s-1","grillingId":")" + kG + "\"";
  // runtimeSelection is a required nested struct, so null is a type error, not an absent value.
  expect_outcomes(read_back(read_update_runtime_request),
                  {
                      {"{" + located + R"(,"runtimeSelection":null})",
                       "invalid type: null, expected struct RuntimeSelectionDto"},
                      {"{" + located + R"(,"runtimeSelection":["codex"]})",
                       "invalid length 1, expected struct RuntimeSelectionDto with 5 elements"},
                      {"{" + located + "}", "missing field `runtimeSelection`"},
                  });
  // A nested tagged enum is written back with its tag first, whatever order it was read in.
  expect_outcomes(read_back(read_update_working_folder_request),
                  {
                      {"{" + located + R"(,"selection":5})",
                       "invalid type: integer `5`, expected internally tagged enum "
                       "WorkingFolderSelectionDto"},
                      {"{" + located + R"(,"selection":{"path":"/w","mode":"explicit"}})",
                       "{" + located + R"(,"selection":{"mode":"explicit","path":"/w"}})"},
                  });
}

// The tag is "mode". Objects are lenient: keys outside the chosen variant are skipped, even a
// wrongly typed path under machineDefault. Arrays are strict: ["machineDefault","/w"] is refused
// for its extra value. The unknown-variant message lists the two tags with "or", where the
// three-tag enum says "one of".
TEST(RequestReaders, WorkingFolderSelectionReadsItsTagAndPath) {
  const std::string explicit_w = R"({"mode":"explicit","path":"/w"})";
  const std::string machine = R"({"mode":"machineDefault"})";
  expect_outcomes(
      read_back(read_working_folder_selection_dto),
      {
          {R"({"path":"/w","mode":"explicit","other":1})", explicit_w},
          {R"({"mode":"machineDefault","path":"/w"})", machine},
          {R"({"mode":"machineDefault","path":5})", machine},
          {R"(["machineDefault"])", machine},
          {R"({"mode":"Explicit","path":"/w"})",
           "unknown variant `Explicit`, expected `explicit` or `machineDefault`"},
          {R"({"path":"/w"})", "missing field `mode`"},
          {R"({"mode":"explicit"})", "missing field `path`"},
          {R"({"mode":null})", "invalid type: null, expected variant identifier"},
          {R"({"mode":"explicit","path":null})", "invalid type: null, expected a string"},
          {"[]", "missing field `mode`"},
          {R"(["explicit"])",
           "invalid length 0, expected struct variant WorkingFolderSelectionDto::Explicit with 1 "
           "element"},
          {R"(["explicit",7])", "invalid type: integer `7`, expected a string"},
          {R"(["machineDefault","/w"])", "invalid length 1, expected 0 elements in sequence"},
          {R"(["explicit","/w","/x"])", "invalid length 2, expected 1 element in sequence"},
      });
}

// Unlike the working-folder selection, this reader refuses any key outside the chosen variant. Tag
// matching is exact, and an empty capabilityId is read as given.
TEST(RequestReaders, StrictAutoPublicationRequestRefusesEveryKeyItDoesNotDefine) {
  expect_outcomes(
      read_back(read_strict_set_spec_auto_publication_request),
      {
          {R"({"state":"off"})", R"({"state":"off"})"},
          {R"({"state":"github","capabilityId":""})", R"({"state":"github","capabilityId":""})"},
          {R"(["linear","sel-1"])", R"({"state":"linear","selectionId":"sel-1"})"},
          {R"({"state":"off","note":null})", "unknown field `note`, there are no fields"},
          {R"({"state":"github"})", "missing field `capabilityId`"},
          {R"({"state":"linear","selectionId":"s","capabilityId":"c"})",
           "unknown field `capabilityId`, expected `selectionId`"},
          // capabilityId < state < zzz: the bad id is met before the unknown key.
          {R"({"zzz":1,"state":"github","capabilityId":5})",
           "invalid type: integer `5`, expected a string"},
          {R"({"state":"auto"})",
           "unknown variant `auto`, expected one of `off`, `github`, `linear`"},
          {R"(["github"])",
           "invalid length 0, expected struct variant StrictSetSpecAutoPublicationRequest::Github "
           "with 1 element"},
      });
}

// The command name given is placed into the text as it stands, and the reader's message follows it
// unchanged after the colon.
TEST(RequestReaders, InvalidArgumentsTextNamesTheArgumentAndTheCommand) {
  const auto read = read_as(read_pin_grilling_request, "null");
  ASSERT_FALSE(read.has_value());
  EXPECT_EQ(invalid_args_message("pin_grilling", read.error()),
            "invalid args `request` for command `pin_grilling`: invalid type: null, expected "
            "struct PinGrillingRequest");
  EXPECT_EQ(invalid_args_message("read_spec_draft", "missing field `draftId`"),
            "invalid args `request` for command `read_spec_draft`: missing field `draftId`");
}

TEST(RequestReaders, TextsAreKeptAsTheyCame) {
  const auto read = read_as(read_begin_grilling_request,
                            R"({"title":"","brief":" a\nb\u00e9 ","model":"","reasoningLevel":"",)"
                            R"("contextRoot":"","attachments":[]})");
  ASSERT_TRUE(read.has_value()) << read.error();
  EXPECT_EQ(read->title, "");
  EXPECT_EQ(read->brief, " a\nb\xc3\xa9 ");
  EXPECT_EQ(read->context_root, std::optional<std::string>(""));
}

}  // namespace
}  // namespace tarnwick::contract
