// The stored Grilling document as a whole: golden documents built with the model's own operations,
// the top level's defaults and refusals, and the repairs a load makes.

#include "grilling/stored_document.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <variant>

#include "base/json.h"
#include "grilling_fixtures.h"

namespace tarnwick::grilling {
namespace {

using namespace testing;
namespace json = base::json;
namespace dr = drive_result;
namespace qdp = question_drive_primary;
namespace rqa = related_question_assessment;

// Serialises with write_stored_grilling. A refusal records a non-fatal failure carrying the
// writer's message and returns an empty string, so the comparison that follows still runs and
// fails visibly instead of aborting the test.
std::string write(const Grilling& g) {
  auto text = write_stored_grilling(g);
  EXPECT_TRUE(text.has_value()) << text.error().message;
  return text.value_or("");
}

// The refusal tables use "<read>" to mean the document loaded. Any other result is the reader's
// message, compared word for word.
std::string read_error(std::string_view text) {
  auto read = read_stored_grilling(text);
  if (read) return "<read>";
  return read.error().message;
}

// Operations draw random ids; golden documents need fixed ones. Every UUID text of the document
// is replaced, consistently, by the next of a counting sequence in order of first appearance.
bool is_uuid_text(std::string_view text) {
  // Accepts only the 36-character hyphenated form with lowercase hex: hyphens at offsets 8, 13, 18
  // and 23, and digits or a to f everywhere else. Uppercase text and any other string are left
  // untouched by fix_ids.
  if (text.size() != 36) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    const bool hyphen = i == 8 || i == 13 || i == 18 || i == 23;
    if (hyphen ? c != '-' : !((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

// Walks the parsed JSON tree depth-first and rewrites only string values, never object keys.
// `seen` maps each original UUID to its replacement, so a UUID met twice gets the same fixed id.
// The map's size right after the insertion is the sequence number: the first distinct UUID becomes
// …000000000001, and the sixteenth becomes …000000000010 because the suffix is printed in hex.
void fix_ids(json::Value& value, std::map<std::string, std::string>& seen) {
  if (value.is_string() && is_uuid_text(value.as_string())) {
    auto [it, fresh] = seen.try_emplace(value.as_string());
    if (fresh) {
      // 36 characters plus the terminating NUL that snprintf writes.
      char text[37];
      std::snprintf(text, sizeof text, "00000000-0000-4000-8000-%012zx", seen.size());
      it->second = text;
    }
    value = json::Value(it->second);
  } else if (value.is_array()) {
    for (auto& item : value.as_array()) fix_ids(item, seen);
  } else if (value.is_object()) {
    for (auto& member : value.as_object()) fix_ids(member.value, seen);
  }
}

// Parses the written text, replaces the ids, and serialises it again with base::json's own writer.
// The golden file therefore holds this writer's output. The read-and-write test below expects
// write_stored_grilling to reproduce those bytes exactly.
std::string with_fixed_ids(const std::string& text) {
  auto value = json::parse(text);
  EXPECT_TRUE(value.has_value());
  std::map<std::string, std::string> seen;
  fix_ids(*value, seen);
  json::Writer writer;
  json::write_value(writer, *value);
  return std::move(writer).finish().value();
}

// Resolved from the directory of this source file through __FILE__, so the golden directory must
// sit next to the test source at the path it was compiled from.
std::filesystem::path golden_path(std::string_view name) {
  return std::filesystem::path(__FILE__).parent_path() / "golden" / name;
}

// With TARNWICK_UPDATE_GOLDEN=1 the documents are written instead of compared.
void expect_golden(std::string_view name, const std::string& text) {
  // Only the first character of the variable is checked, so any value starting with '1' updates.
  // In update mode the file is rewritten before it is read back, so the comparison that follows
  // passes by construction.
  const auto path = golden_path(name);
  if (const char* update = std::getenv("TARNWICK_UPDATE_GOLDEN"); update && *update == '1') {
    std::ofstream(path, std::ios::binary) << text;
  }
  std::ifstream in(path, std::ios::binary);
  // ASSERT_TRUE returns from expect_golden only. The calling test carries on after a missing
  // golden file.
  ASSERT_TRUE(in) << "missing golden document " << path;
  std::stringstream golden;
  golden << in.rdbuf();
  EXPECT_EQ(text, golden.str()) << name;
}

// Builds an attachment from literal text. The name and media type are passed as given, and
// `.value()` assumes FileAttachment::make accepts them.
FileAttachment file(std::string name, std::string media_type, std::string_view content) {
  return FileAttachment::make(std::move(name), std::move(media_type),
                              std::vector<std::uint8_t>(content.begin(), content.end()))
      .value();
}

// Finds the question whose turn matches and returns the id of its option at `index`. `at` throws
// when the index is out of range, and a turn that matches no question aborts the whole test
// binary.
QuestionOptionId option(const Grilling& g, const QuestionTurnRef& turn, std::size_t index) {
  for (const auto& thread : g.threads) {
    for (const auto& q : thread.questions) {
      if (q.turn == turn) return options_of(q.presentation).at(index).id;
    }
  }
  std::abort();
}

// Each call draws a fresh submission id and drive id and answers as "carol". A refusal goes
// through `must` with the label "answer".
SubmissionReceipt answer_with(Grilling& g, const QuestionTurnRef& turn, AnswerResponse response,
                              std::vector<FileAttachment> files = {}) {
  return must(
      g.append_answer_response_with_attachments(AnswerSubmissionId::make(), DriveId::make(), turn,
                                                "carol", std::move(response), std::move(files)),
      "answer");
}

// Threads "Where", "Format" (multiple choice), "Owners" and "Retention", with an answer to
// "Format" whose Question Drive is Running: its snapshot holds the answer with its file and the
// three other first questions as related turns.
Grilling grilling_with_running_question_drive() {
  // The brief mixes quotes, a tab, control characters \x01 and \x7f, a slash and UTF-8 text. Its
  // attachment has a backslash path and a padded, mixed-case media type. The golden documents then
  // pin how each of these is written.
  GrillingBrief brief =
      GrillingBrief{
          "Storage plan",
          "Decide where \"drafts\" live.\tTabs, \x01, \x7f, a/slash and d\xc3\xa9j\xc3\xa0 vu",
          {}}
          .with_attachments({file("C:\\notes\\brief.md", " Text/Markdown ", "# Notes\n")})
          .value();
  Grilling g = Grilling::new_with_id(GrillingId::make(), std::move(brief), std::string(kAuthor),
                                     sample_selection(), std::string(kStore));
  // A new Grilling holds one Drive, and it is taken here as the initial one.
  const DriveId initial = g.drives.front().id;
  must(g.start_drive(kAuthor, initial), "start initial");
  // Reports usage with every field present and invocation scope. The owners Drive below reports
  // partial usage, and the format Drive reports usage as unavailable.
  must(g.record_drive_usage(kAuthor, initial,
                            drive_usage_report::Reported{DriveUsage{1200, 300, 450, 80, 12345,
                                                                    DriveUsageScope::kInvocation}}),
       "usage");
  // The title carries leading, repeated and tab whitespace. The rich test expects it stored as
  // "Storage plan review".
  must(g.complete_drive(
           kAuthor, initial,
           dr::InitialQuestionsWithTitle{
               "  Storage   plan\treview ",
               {InitialQuestion::make("Where", "Where do drafts live?", "carol"),
                InitialQuestion::make("Format", "Which formats?", std::nullopt)
                    .with_presentation(colours(ChoiceSelectionMode::kMultiple, true)),
                InitialQuestion::make("Owners", "Who owns them?", std::nullopt),
                InitialQuestion::make("Retention", "How long are they kept?", std::nullopt)}}),
       "complete initial");
  // The second initial question, Format, with its multiple-choice presentation.
  const auto format = turn_of(g, 1);
  // Options are chosen in the order 1 then 0, with padded free text. The golden document therefore
  // shows whether the order and padding are kept as given.
  answer_with(g, format,
              AnswerResponse::choices(" only matte ", {option(g, format, 1), option(g, format, 0)}),
              {file("swatch.txt", "text/plain", "red, green")});
  // Starting this Drive without completing it leaves it Running. This is the state the staged copy
  // and round-trip tests capture.
  must(g.start_drive(kAuthor, drive_for(g, format)), "start format");
  return g;
}

// Every Drive status and result kind, usage reported and unavailable, spawned threads, choice
// answers with files, an answer whose files were rejected, and a pending answer selection.
Grilling rich_grilling() {
  Grilling g = grilling_with_running_question_drive();
  const auto where = turn_of(g, 0);
  const auto format = turn_of(g, 1);
  const auto owners = turn_of(g, 2);
  const auto retention = turn_of(g, 3);

  const DriveId format_drive = drive_for(g, format);
  // Usage for the Format Drive is reported as unavailable instead of given.
  must(g.record_drive_usage(kAuthor, format_drive, drive_usage_report::Unavailable{}), "usage");
  // Completes the Running Format Drive. It spawns the "Matte finishes" thread and assesses the
  // three other first questions: Where resolved, Owners and Retention still open.
  must(
      g.complete_drive(kAuthor, format_drive,
                       dr::QuestionDrive{
                           qdp::SpawnQuestionThread{
                               format.thread_id, "Matte finishes", "Which matte finish?", "dave",
                               colours(ChoiceSelectionMode::kSingle, false), "Colours are settled"},
                           {rqa::Resolved{where, "Drafts live in the repository"},
                            rqa::StillOpen{owners}, rqa::StillOpen{retention}}}),
      "complete format");

  // Every open thread gets its answer first, so that no Drive has related turns to assess.
  const auto matte = turn_of(g, 4);
  // Owners is answered with a file, Retention without one.
  answer_with(g, owners, free_text("The platform team"), {file("owners.csv", "text/csv", "a,b\n")});
  answer_with(g, retention, free_text("Weeks"));
  answer_with(g, matte, AnswerResponse::choices("", {option(g, matte, 0)}));
  // The matte question gets two answers. The second receipt is kept so select_answer can leave a
  // pending selection at the end.
  const SubmissionReceipt second_matte =
      answer_with(g, matte, AnswerResponse::choices("", {option(g, matte, 2)}));

  // Reports usage with several fields absent and harness-conversation-total scope, alongside the
  // fully reported usage above.
  must(g.start_drive(kAuthor, drive_for(g, owners)), "start owners");
  must(g.record_drive_usage(kAuthor, drive_for(g, owners),
                            drive_usage_report::Reported{
                                DriveUsage{9000, std::nullopt, 700, std::nullopt, std::nullopt,
                                           DriveUsageScope::kHarnessConversationTotal}}),
       "usage");
  // NextQuestion gives the Owners thread its second turn, which owners_2 names below.
  must(g.complete_drive(kAuthor, drive_for(g, owners),
                        dr::NextQuestion{owners.thread_id, "Which team exactly?", std::nullopt}),
       "complete owners");
  // Stores an answer whose attachments were rejected, so that form of answer appears in the golden
  // document.
  must(g.ingest_answer_response_with_rejected_attachments(AnswerSubmissionId::make(),
                                                          DriveId::make(), owners, "erin",
                                                          free_text("see the files"), 40),
       "rejected");
  const QuestionTurnRef owners_2{owners.thread_id, 2};
  answer_with(g, owners_2, free_text("Platform"));
  drive_turn(g, owners_2, dr::ResolvedUnderstanding{owners.thread_id, "Platform owns drafts"});

  // A next question that carries its own single-choice presentation. Option 1, "Weeks", is chosen
  // for it below.
  drive_turn(g, retention,
             dr::NextQuestionWithPresentation{
                 retention.thread_id, "Days or weeks?", "erin",
                 must(question_presentation::choices({"Days", "Weeks"},
                                                     ChoiceSelectionMode::kSingle, false))});
  const QuestionTurnRef retention_2{retention.thread_id, 2};
  answer_with(g, retention_2, AnswerResponse::choices("", {option(g, retention_2, 1)}));
  // Spawns a thread from the second Retention turn with a free-text presentation. It becomes the
  // sixth first question, taken by turn_of(g, 5).
  drive_turn(
      g, retention_2,
      dr::SpawnQuestionThread{retention.thread_id, "Archive", "Where do old drafts go?",
                              std::nullopt, question_presentation::FreeText{}, "Kept for weeks"});

  const auto archive = turn_of(g, 5);
  answer_with(g, archive, free_text("Cold storage"));
  drive_turn(g, matte, resolve(matte, "Red matte"));
  drive_turn(g, archive, resolve(archive, "Cold storage after a month"));

  // Drives the outcome through every ending. One Drive completes, then each redrive starts a new
  // one: it fails with a reason, is interrupted, or is cancelled.
  const DriveId outcome = outcome_drive(g);
  start_and_complete(g, outcome, dr::GrillingOutcome{"Drafts live in the repository for weeks."});
  const DriveId failed = must(g.redrive_outcome(kAuthor, "  Shorter, please "));
  must(g.start_drive(kAuthor, failed));
  must(g.fail_drive_with_reason(kAuthor, failed, "agent exited", "exit status 2"));
  const DriveId interrupted = must(g.redrive_outcome(kAuthor, std::nullopt));
  must(g.start_drive(kAuthor, interrupted));
  // The test expects exactly one Drive to be running at this point: the outcome redrive just
  // started.
  EXPECT_EQ(g.interrupt_running_drives(), 1u);
  const DriveId cancelled = must(g.redrive_outcome(kAuthor, std::nullopt));
  must(g.start_drive(kAuthor, cancelled));
  must(g.cancel_drive(kAuthor, cancelled));
  // This redrive is left Running, and the one after it is left unstarted. The statuses then cover
  // every DriveStatus alternative.
  must(g.start_drive(kAuthor, must(g.redrive_outcome(kAuthor, std::nullopt))));
  must(g.redrive_outcome(kAuthor, "Mention the archive"));
  // Selecting the second matte answer leaves the pending answer selection filled in the document.
  must(g.select_answer(kAuthor, second_matte.submission.id));
  return g;
}

TEST(StoredDocumentTest, NewGrillingMatchesItsGoldenDocument) {
  // After id fixing, 000…001 is the Grilling id and 000…002 the initial Drive's id, in order of
  // first appearance.
  const Grilling g = new_grilling();
  const std::string text = with_fixed_ids(write(g));
  expect_golden("new.json", text);
  // The shape the document of every new Grilling has.
  EXPECT_TRUE(text.starts_with(
      R"({"id":"00000000-0000-4000-8000-000000000001","brief":{"title":"Brief title","body":"Brief body","attachments":[]},"generated_title":null,"author":"ada",)"));
  // These checks pin the document's shape independently of the golden file, so regenerating the
  // file in update mode cannot silently change it.
  EXPECT_TRUE(text.ends_with(
      R"("copy_state":"Authoritative","lifecycle":"active","threads":[],"drives":[{"id":"00000000-0000-4000-8000-000000000002","target":"Initial","status":"Due","result":null,"superseded":false,"execution_record":null,"guidance":null}],"next_question_number":1,"next_submission_order":1,"pending_answer_selection_turn":null,"outcome":null})"));
}

TEST(StoredDocumentTest, RichGrillingMatchesItsGoldenDocument) {
  // Counting distinct variant indexes proves coverage: each DriveStatus alternative, and each
  // DriveResult alternative but one, must appear among the Drives.
  const Grilling g = rich_grilling();
  // The scenario must really hold what the golden document is meant to show.
  std::set<std::size_t> statuses;
  std::set<std::size_t> results;
  for (const auto& drive : g.drives) {
    statuses.insert(drive.status.index());
    if (drive.result) results.insert(drive.result->index());
  }
  EXPECT_EQ(statuses.size(), std::variant_size_v<DriveStatus>);
  // InitialQuestions without a title is left out here and covered by its own golden document
  // below.
  EXPECT_EQ(results.size(), std::variant_size_v<DriveResult> - 1);  // no InitialQuestions
  EXPECT_TRUE(g.outcome.has_value());
  EXPECT_EQ(g.generated_title, "Storage plan review");
  expect_golden("rich.json", with_fixed_ids(write(g)));
}

TEST(StoredDocumentTest, StagedMigrationCopyMatchesItsGoldenDocument) {
  // The copy is taken while the Format Drive is still Running, so the staged document shows a
  // Running Drive as copied.
  const Grilling g = grilling_with_running_question_drive().copy_for_destination_staged(
      "authority-b", "ada@b", std::string(kStore));
  expect_golden("staged.json", with_fixed_ids(write(g)));
}

TEST(StoredDocumentTest, InitialQuestionsWithoutTitleMatchesItsGoldenDocument) {
  Grilling g = new_grilling();
  // Only this scenario produces the untitled InitialQuestions result that the rich scenario lacks.
  start_and_complete(g, g.drives.front().id, dr::InitialQuestions{free_text_questions(2)});
  expect_golden("initial_questions.json", with_fixed_ids(write(g)));
}

// Reading a golden document and writing it again gives the same bytes, and the value read equals
// the one the operations built.
TEST(StoredDocumentTest, GoldenDocumentsSurviveAReadAndAWrite) {
  // Golden files already carry fixed ids, which read like any other UUIDs. Writing the value read
  // must therefore give back the file's exact bytes. rich_before_runs.json is only read in this
  // file and never written by it.
  for (const char* name : {"new.json", "rich.json", "staged.json", "initial_questions.json",
                           "rich_before_runs.json"}) {
    SCOPED_TRACE(name);
    std::ifstream in(golden_path(name), std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    auto read = read_stored_grilling(text.str());
    ASSERT_TRUE(read.has_value()) << read.error().message;
    EXPECT_EQ(write(*read), text.str());
  }
  // The second half compares values instead of text: a document written from a built Grilling must
  // read back equal to it, Running Drive included.
  for (const Grilling& g : {rich_grilling(), grilling_with_running_question_drive()}) {
    auto read = read_stored_grilling(write(g));
    ASSERT_TRUE(read.has_value()) << read.error().message;
    EXPECT_EQ(*read, g);
  }
}

// A document written before runs were told apart: every started Drive reads with no run, and
// is written back as it was.
TEST(StoredDocumentTest, ADocumentWrittenBeforeRunsReadsWithoutThem) {
  std::ifstream in(golden_path("rich_before_runs.json"), std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  // Guards the fixture itself: it must hold no "run" key at all.
  ASSERT_EQ(text.str().find("\"run\""), std::string::npos);
  auto read = read_stored_grilling(text.str());
  ASSERT_TRUE(read.has_value()) << read.error().message;
  std::size_t started = 0;
  for (const Drive& drive : read->drives) {
    if (!drive.execution_record) continue;
    ++started;
    EXPECT_EQ(drive.execution_record->run, std::nullopt);
  }
  // Ensures the fixture really exercises the missing-run case on several started Drives, not just
  // one.
  EXPECT_GT(started, 3u);
  // The same Grilling written now holds a run for each of them.
  const std::string now = with_fixed_ids(write(rich_grilling()));
  auto rich = read_stored_grilling(now);
  ASSERT_TRUE(rich.has_value()) << rich.error().message;
  for (const Drive& drive : rich->drives) {
    if (drive.execution_record) EXPECT_TRUE(drive.execution_record->run.has_value());
  }
}

// --- The top level ------------------------------------------------------------------------

constexpr std::string_view kId = "11111111-1111-4111-8111-111111111111";
constexpr std::string_view kThread = "22222222-2222-4222-8222-222222222222";
constexpr std::string_view kDrive = "33333333-3333-4333-8333-333333333333";

// A minimal brief with every key present and no attachments.
std::string brief_json() { return R"({"title":"T","body":"B","attachments":[]})"; }
std::string selection_json() {
  return R"({"harness":"claude","provider":"anthropic","provider_connection":"p","model":"m","reasoning_level":"high"})";
}
// The single Due initial Drive that a new Grilling has.
std::string initial_drive_json() {
  return std::string(R"([{"id":")") + std::string(kDrive) +
         R"(","target":"Initial","status":"Due","result":null,"superseded":false,"execution_record":null,"guidance":null}])";
}

// A document from its members, each given as "key":value text; `std::nullopt` leaves one out.
std::string document(std::map<std::string, std::optional<std::string>> overrides) {
  // Members appear in this fixed order, the same order the writer uses, so document({}) equals
  // what write produces for it. An override replaces a value, or drops the member when it is
  // nullopt. Override keys not listed here are ignored, except those starting with "extra", which
  // are appended at the end.
  const std::vector<std::pair<std::string, std::string>> members = {
      {"id", "\"" + std::string(kId) + "\""},
      {"brief", brief_json()},
      {"generated_title", "null"},
      {"author", R"("ada")"},
      {"runtime_selection", selection_json()},
      {"authoritative_store", R"("authority-a")"},
      {"copy_state", R"("Authoritative")"},
      {"lifecycle", R"("active")"},
      {"threads", "[]"},
      {"drives", initial_drive_json()},
      {"next_question_number", "1"},
      {"next_submission_order", "1"},
      {"pending_answer_selection_turn", "null"},
      {"outcome", "null"},
  };
  std::string out = "{";
  for (const auto& [key, value] : members) {
    std::optional<std::string> used = value;
    if (auto it = overrides.find(key); it != overrides.end()) used = it->second;
    if (!used) continue;
    // A comma is needed only once something follows the opening brace, which may not be the first
    // listed member if it was dropped.
    if (out.size() > 1) out += ",";
    out += "\"" + key + "\":" + *used;
  }
  for (const auto& [key, value] : overrides) {
    if (value && key.starts_with("extra")) out += ",\"" + key + "\":" + *value;
  }
  return out + "}";
}

// Questions of one thread, with the given numbers ("" leaves the number out).
std::string thread_with_numbers(const std::vector<std::string>& numbers) {
  // Turn i+1 is given to the i-th question, so turns always run 1..n. Only the number key varies
  // between cases.
  std::string questions;
  for (std::size_t i = 0; i < numbers.size(); ++i) {
    if (i > 0) questions += ",";
    questions += "{";
    if (!numbers[i].empty()) questions += "\"number\":" + numbers[i] + ",";
    questions += R"("turn":{"thread_id":")" + std::string(kThread) + R"(","turn":)" +
                 std::to_string(i + 1) + R"(},"body":"q","answers":[],"superseded":false})";
  }
  return R"([{"id":")" + std::string(kThread) + R"(","title":"t","questions":[)" + questions +
         R"(],"state":"Open"}])";
}

Grilling must_read(std::string_view text) {
  // On refusal, a non-fatal failure is recorded with the message and the document text, and a
  // default Grilling is returned so the test's checks still run.
  auto read = read_stored_grilling(text);
  EXPECT_TRUE(read.has_value()) << read.error().message << "\n" << text;
  return read.value_or(Grilling{});
}

TEST(StoredDocumentTest, AbsentKeysTakeTheirDefaults) {
  // Drops every optional key and passes a brief with its keys reordered and no attachments. This
  // shows the reader accepts any member order and defaults a missing attachment list to empty.
  const Grilling g = must_read(document({{"lifecycle", std::nullopt},
                                         {"generated_title", std::nullopt},
                                         {"next_question_number", std::nullopt},
                                         {"pending_answer_selection_turn", std::nullopt},
                                         {"outcome", std::nullopt},
                                         {"brief", R"({"body":"B","title":"T"})"}}));
  EXPECT_EQ(g.lifecycle, GrillingLifecycle::kActive);
  EXPECT_EQ(g.next_question_number, 1u);
  EXPECT_FALSE(g.generated_title || g.pending_answer_selection_turn || g.outcome);
  EXPECT_TRUE(g.brief.attachments.empty());
  // Written back in full, without the keys it did not know.
  EXPECT_EQ(write(g), document({}));
  // An unknown member with nested content is accepted on read and disappears on write.
  EXPECT_EQ(write(must_read(document({{"extra", R"({"x":[1,{"y":null}]})"}}))), document({}));
}

TEST(StoredDocumentTest, LifecycleForms) {
  struct Case {
    std::string lifecycle;
    std::string expected;  // "<active>", "<archived>" or the refusal
  };
  // Lifecycle is accepted as a lowercase string or as a single-key map whose value is null. Case
  // matters, a map value other than null is refused, and so is null itself.
  const Case cases[] = {
      {R"("archived")", "<archived>"},
      {R"({"archived":null})", "<archived>"},
      {R"({"active":null})", "<active>"},
      {R"("Archived")", "unknown variant `Archived`, expected `active` or `archived`"},
      {R"({"archived":{}})", "invalid type: map, expected unit"},
      {"null", "invalid type: null, expected string or map"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.lifecycle);
    auto read = read_stored_grilling(document({{"lifecycle", c.lifecycle}}));
    if (!read) {
      EXPECT_EQ(read.error().message, c.expected);
      continue;
    }
    // Any lifecycle that loads and is not archived is reported as active.
    EXPECT_EQ(read->lifecycle == GrillingLifecycle::kArchived ? "<archived>" : "<active>",
              c.expected);
  }
}

TEST(StoredDocumentTest, CopyStateForms) {
  struct Case {
    std::string copy_state;
    std::optional<StoreCopyState> expected;
    std::string refusal;
  };
  // Accepted forms include a string or a null-valued map for a unit variant, a struct variant with
  // an unknown extra field ignored, and a struct variant given as a one-element array. A bare
  // string for a struct variant, a missing field, an empty array, a map with two keys and wrong
  // case are refused.
  const Case cases[] = {
      {R"("Authoritative")", store_copy_state::Authoritative{}, ""},
      {R"({"Authoritative":null})", store_copy_state::Authoritative{}, ""},
      {R"({"MigrationStaged":{"source_store":"s","x":1}})", store_copy_state::MigrationStaged{"s"},
       ""},
      {R"({"Inactive":{"migrated_to":"d"}})", store_copy_state::Inactive{"d"}, ""},
      {R"({"Inactive":["d"]})", store_copy_state::Inactive{"d"}, ""},
      {R"("Inactive")", std::nullopt, "invalid type: unit variant, expected struct variant"},
      {R"({"Inactive":{"source_store":"s"}})", std::nullopt, "missing field `migrated_to`"},
      {R"({"Inactive":[]})", std::nullopt,
       "invalid length 0, expected struct variant StoreCopyState::Inactive with 1 element"},
      {R"({"Inactive":{"migrated_to":"d"},"Authoritative":null})", std::nullopt,
       R"(invalid value: map, expected map with a single key)"},
      {R"("authoritative")", std::nullopt,
       "unknown variant `authoritative`, expected one of `Authoritative`, `MigrationStaged`, "
       "`Inactive`"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.copy_state);
    auto read = read_stored_grilling(document({{"copy_state", c.copy_state}}));
    if (c.expected) {
      ASSERT_TRUE(read.has_value()) << read.error().message;
      EXPECT_EQ(read->copy_state, *c.expected);
    } else {
      ASSERT_FALSE(read.has_value());
      EXPECT_EQ(read.error().message, c.refusal);
    }
  }
}

TEST(StoredDocumentTest, RequiredKeysAndWrongTypesAreRefused) {
  struct Case {
    std::string key;
    std::optional<std::string> value;
    std::string refusal;
  };
  // The members without a default here are next_submission_order, id, brief, author,
  // runtime_selection, authoritative_store, copy_state, threads and drives. Removing "extra",
  // which the document does not hold, leaves it complete, so it reads. The integer counter refuses
  // negatives, fractions and exponent forms even when the value is integral, such as 1e3.
  const Case cases[] = {
      {"next_submission_order", std::nullopt, "missing field `next_submission_order`"},
      {"id", std::nullopt, "missing field `id`"},
      {"brief", std::nullopt, "missing field `brief`"},
      {"author", std::nullopt, "missing field `author`"},
      {"runtime_selection", std::nullopt, "missing field `runtime_selection`"},
      {"authoritative_store", std::nullopt, "missing field `authoritative_store`"},
      {"copy_state", std::nullopt, "missing field `copy_state`"},
      {"threads", std::nullopt, "missing field `threads`"},
      {"drives", std::nullopt, "missing field `drives`"},
      {"brief", R"({"title":"T"})", "missing field `body`"},
      {"brief", R"({"title":"T","body":"B","attachments":null})",
       "invalid type: null, expected a sequence"},
      {"runtime_selection", R"({"harness":"h","provider":"p","model":"m","reasoning_level":"r"})",
       "missing field `provider_connection`"},
      {"runtime_selection", R"(["h","p","c","m"])",
       "invalid length 4, expected struct RuntimeSelection with 5 elements"},
      {"id", R"("not-a-uuid")",
       "UUID parsing failed: invalid length 10, expected 32 hex digits or a hyphenated, braced or "
       "URN form"},
      {"id", "7", "invalid type: integer `7`, expected a formatted UUID string"},
      {"next_submission_order", "-1", "invalid value: integer `-1`, expected u64"},
      {"next_submission_order", "1.5", "invalid type: floating point `1.5`, expected u64"},
      {"next_submission_order", "1e3", "invalid type: floating point `1000.0`, expected u64"},
      {"next_question_number", R"("1")", R"(invalid type: string "1", expected u64)"},
      {"generated_title", "3", "invalid type: integer `3`, expected a string"},
      {"extra", std::nullopt, "<read>"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key + " = " + c.value.value_or("<absent>"));
    EXPECT_EQ(read_error(document({{c.key, c.value}})), c.refusal);
  }
  std::string twice = document({});
  // Inserted just before the closing brace, so the document holds author twice.
  twice.insert(twice.size() - 1, R"(,"author":"ada")");
  EXPECT_EQ(read_error(twice), "duplicate field `author`");
  // The top level may also be an array, and its length is checked before anything else.
  EXPECT_EQ(read_error("[]"), "invalid length 0, expected struct StoredGrilling with 14 elements");
  EXPECT_EQ(read_error("null"), "invalid type: null, expected struct StoredGrilling");
  // Trailing text after the document is refused, while surrounding whitespace is allowed.
  EXPECT_NE(read_error(document({}) + " x"), "<read>");
  EXPECT_EQ(read_error(" " + document({}) + "\n"), "<read>");
}

// The array form of the top level: the first 12 values must stand.
TEST(StoredDocumentTest, ArrayFormOfTheTopLevel) {
  // The values follow the member order of document(). The eighth, lifecycle, is "archived" so the
  // test can see that the array form was really read.
  const std::string values[] = {"\"" + std::string(kId) + "\"",
                                brief_json(),
                                "null",
                                R"("ada")",
                                selection_json(),
                                R"("authority-a")",
                                R"("Authoritative")",
                                R"("archived")",
                                "[]",
                                initial_drive_json(),
                                "null",
                                "1"};
  std::string twelve = "[";
  for (std::size_t i = 0; i < std::size(values); ++i) {
    twelve += (i > 0 ? "," : "") + values[i];
  }
  const Grilling g = must_read(twelve + "]");
  EXPECT_EQ(g.lifecycle, GrillingLifecycle::kArchived);
  EXPECT_EQ(g.next_question_number, 1u);
  EXPECT_FALSE(g.pending_answer_selection_turn || g.outcome);
  // Thirteen and fourteen values load. Fifteen is refused as one more than the 14 members.
  EXPECT_EQ(read_error(twelve + R"(,null,"done"])"), "<read>");
  EXPECT_EQ(read_error(twelve + R"(,null,"done",1])"),
            "invalid length 15, expected fewer elements in array");

  // Cutting at the last comma drops the final value, "1", which holds no comma itself, leaving
  // eleven values.
  std::string eleven = twelve.substr(0, twelve.rfind(','));
  EXPECT_EQ(read_error(eleven + "]"),
            "invalid length 11, expected struct StoredGrilling with 14 elements");
}

TEST(StoredDocumentTest, GeneratedTitleIsNormalisedOrDropped) {
  struct Case {
    std::string stored;
    std::optional<std::string> expected;
  };
  // Runs of whitespace, including tabs and newlines, collapse to single spaces, and the ends are
  // trimmed. A title of 120 characters is kept, while 121 characters, only whitespace, or a
  // control character drop the title without refusing the document.
  const Case cases[] = {
      {R"("Storage  plan")", "Storage plan"},
      {R"("  padded\tand\nspaced  ")", "padded and spaced"},
      {"\"" + std::string(120, 'a') + "\"", std::string(120, 'a')},
      {"\"" + std::string(121, 'a') + "\"", std::nullopt},
      {R"("   ")", std::nullopt},
      {R"("bell\u0007")", std::nullopt},
      {"null", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stored);
    EXPECT_EQ(must_read(document({{"generated_title", c.stored}})).generated_title, c.expected);
  }
}

TEST(StoredDocumentTest, QuestionNumbersAreRepairedOnlyWhenNotOneToN) {
  struct Case {
    std::vector<std::string> stored;
    std::string next_question_number;  // "" leaves it out
    std::vector<std::uint64_t> numbers;
    std::uint64_t next;
  };
  // Numbers are kept only when they are exactly 1..N in any order, as in {3,1,2}. Otherwise, with
  // gaps, duplicates or missing numbers, they are renumbered 1..N by position. The expected
  // counter is always the larger of the stored one and N+1. For example, {1,1,2} with counter 5
  // keeps 5, and {3,1,2} with counter 1 rises to 4.
  const Case cases[] = {
      {{"2", "3", "4"}, "1", {1, 2, 3}, 4},
      {{"3", "1", "2"}, "1", {3, 1, 2}, 4},
      {{"3", "1", "2"}, "9", {3, 1, 2}, 9},
      {{"1", "1", "2"}, "5", {1, 2, 3}, 5},
      {{"", "", ""}, "", {1, 2, 3}, 4},
      {{"1", "2"}, "null", {1, 2}, 3},
      {{}, "", {}, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.stored) + " next " + c.next_question_number);
    std::map<std::string, std::optional<std::string>> members = {
        {"threads", thread_with_numbers(c.stored)}};
    members["next_question_number"] = c.next_question_number.empty()
                                          ? std::nullopt
                                          : std::optional<std::string>(c.next_question_number);
    const Grilling g = must_read(document(members));
    std::vector<std::uint64_t> numbers;
    // With no threads, the loop runs over a temporary empty vector, so the expected numbers are
    // empty.
    for (const auto& q : g.threads.empty() ? std::vector<Question>{} : g.threads[0].questions) {
      numbers.push_back(q.number);
    }
    EXPECT_EQ(numbers, c.numbers);
    EXPECT_EQ(g.next_question_number, c.next);
  }
}

// Nothing but the listed repairs: counters and states are taken as stored.
TEST(StoredDocumentTest, EverythingElseIsTakenAsStored) {
  Grilling g = grilling_with_answered_threads(2);
  // Submission order 1 is already taken by an answer. It still reads back unchanged, since only
  // the listed repairs are made.
  g.next_submission_order = 1;  // already used by an answer
  g.copy_state = store_copy_state::Inactive{"elsewhere"};
  g.lifecycle = GrillingLifecycle::kArchived;
  auto read = read_stored_grilling(write(g));
  ASSERT_TRUE(read.has_value()) << read.error().message;
  EXPECT_EQ(*read, g);
}

TEST(StoredDocumentTest, TheWholeGrillingsAttachmentsAreChecked) {
  Grilling g = grilling_with_threads(2);
  // The sizes are 16,000 + 384 = 16,384 bytes, exactly the 16 KiB total. One byte more is refused.
  answer(g, turn_of(g, 0), "a", {file_of_size(16'000)});
  answer(g, turn_of(g, 1), "b", {file_of_size(384)});
  // Exactly at the total loads.
  ASSERT_TRUE(read_stored_grilling(write(g)).has_value());

  Grilling over = g;
  over.threads[1].questions[0].answers[0].attachments[0].content.push_back('x');
  EXPECT_EQ(read_error(write(over)), "attachments exceed the Grilling's 16 KiB total");

  Grilling twice = g;
  // Two answers in different threads sharing one attachment id make the whole document refused.
  twice.threads[1].questions[0].answers[0].attachments[0].id =
      g.threads[0].questions[0].answers[0].attachments[0].id;
  EXPECT_EQ(read_error(write(twice)), "attachment ID was already used");

  // A too-full message is reported before the exceeded total.
  Grilling six = over;
  auto& files = six.threads[0].questions[0].answers[0].attachments;
  // Five empty files added to a message that already has one make six. That limit is reported even
  // though the total is also over.
  for (int i = 0; i < 5; ++i) files.push_back(file_of_size(0));
  EXPECT_EQ(read_error(write(six)), "a message may contain at most five attachments");
  // Equality with an Error built from the message alone shows the refusal carries no position in
  // the text.
  EXPECT_EQ(json::Error{"a message may contain at most five attachments"},
            read_stored_grilling(write(six)).error())
      << "the error carries no position";
}

}  // namespace
}  // namespace tarnwick::grilling
