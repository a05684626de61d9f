/*
 * Checks render_prompt and drive_output_schema against golden text files, one case for each kind
 * of DriveInstruction, and checks that render_prompt refuses an attachment path that is not UTF-8.
 * The fixture functions build attachments and contexts. prompt_cases collects rows of golden name,
 * context, resumed flag and attachments. Each test loads its expected text through golden, so any
 * change to prompt or schema wording must be matched in the golden files.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "harness/prompt.h"
#include "harness/schema.h"
#include "support/child_test_support.h"

namespace tarnwick::harness {
namespace {

// Hands __FILE__ to golden_file along with the name, so golden texts are looked up from this
// source file's path.
std::string golden(std::string_view name) { return tarnwick::test_support::golden_file(__FILE__, name); }

// Every attachment path below is built under this one folder, so the golden prompts of all cases
// name the same folder.
constexpr const char* kFolder = ".tarnwick-drive-files-aaaaaaaa-bbbb-4ccc-8ddd-eeeeeeeeeeee";

// An attachment with no owner (the nullopt first member). Its display name holds double quotes,
// while the stored file name has underscores in their place, so the golden text fixes how each
// form is rendered.
MaterializedAttachment brief_file() {
  return MaterializedAttachment{
      std::nullopt,
      "3f1c2b7e-9d4a-4c61-8e2f-0a1b2c3d4e5f",
      "notes \"v2\".txt",
      "text/plain",
      std::filesystem::path(kFolder) / "3f1c2b7e-9d4a-4c61-8e2f-0a1b2c3d4e5f--notes _v2_.txt",
      42,
      false};
}

// Same shape, but owned by the history entry at index owner. The first prompt case passes 2, the
// third entry, which is the kSystem line ending in CRLF.
MaterializedAttachment history_file(std::size_t owner) {
  return MaterializedAttachment{
      owner,
      "9a8b7c6d-5e4f-4a3b-9c2d-1e0f9a8b7c6d",
      "diagram.png",
      "image/png",
      std::filesystem::path(kFolder) / "9a8b7c6d-5e4f-4a3b-9c2d-1e0f9a8b7c6d--diagram.png",
      16384,
      true};
}

// Three targets, two of them on thread-b with turns 2 and 3, so both the prompt and schema goldens
// cover one thread id appearing more than once.
drive_instruction::AdvanceQuestionThread advance_with_targets() {
  return drive_instruction::AdvanceQuestionThread{
      "thread-a",
      {QuestionAssessmentTurn{"thread-b", 2, "Hosting", "Which region?"},
       QuestionAssessmentTurn{"thread-c", 1, "Data", "Retention?"},
       QuestionAssessmentTurn{"thread-b", 3, "Hosting", "Backups?"}}};
}

// Only a fixed title and body are set, so goldens built from this differ just in the instruction
// and the resumed flag.
DriveContext plain_context(DriveInstruction instruction) {
  DriveContext context;
  context.brief_title = "Title";
  context.brief_body = "Body";
  context.instruction = std::move(instruction);
  return context;
}

// One row for each golden prompt, with the attachments passed to render_prompt beside the context.
struct PromptCase {
  std::string golden;
  DriveContext context;
  bool resumed;
  std::vector<MaterializedAttachment> attachments;
};

std::vector<PromptCase> prompt_cases() {
  std::vector<PromptCase> cases;

  DriveContext initial;
  initial.brief_title = "Pick a database";
  // The body mixes quotes, a backslash path, newline, tab, non-ASCII text, an emoji and the
  // control characters BEL and DEL, so the golden fixes how each one is escaped or passed through.
  initial.brief_body =
      "We store \"events\" in C:\\data.\n\tTabs, caf\u00e9 \U0001F680, bell \a, del \x7f, slash /.";
  // All three history roles appear, and the last entry keeps its trailing CRLF.
  initial.history = {{"First answer", DriveHistoryRole::kHuman},
                     {"Agent note", DriveHistoryRole::kAgent},
                     {"Answer with a file\r\n", DriveHistoryRole::kSystem}};
  initial.instruction = drive_instruction::DeriveInitialQuestions{};
  // The history file comes first in the list: placement follows the owner, not the order.
  cases.push_back({"prompt_initial_fresh.txt", initial, false, {history_file(2), brief_file()}});

  // The advance case is resumed and carries two selected answers that differ in their final flag.
  DriveContext advance = plain_context(advance_with_targets());
  advance.history = {{"Use Postgres", DriveHistoryRole::kHuman}};
  advance.selected_human_answers = {
      SelectedHumanAnswerEvidence{"thread-a", 1, "Which engine?", "Use Postgres", true},
      SelectedHumanAnswerEvidence{"thread-b", 2, "Which region?", "EU only", false}};
  cases.push_back({"prompt_advance_resumed.txt", advance, true, {}});

  // Edge case: an advance with an empty target list.
  cases.push_back({"prompt_advance_no_targets.txt",
                   plain_context(drive_instruction::AdvanceQuestionThread{"thread-a", {}}),
                   false,
                   {}});
  cases.push_back({"prompt_resolve.txt",
                   plain_context(drive_instruction::ResolveQuestionThread{"thread-a"}),
                   false,
                   {}});
  // Guidance text and the resumed flag are exercised together; the next case has neither.
  cases.push_back({"prompt_outcome_guidance_resumed.txt",
                   plain_context(drive_instruction::DeriveGrillingOutcome{"Focus on cost."}),
                   true,
                   {}});
  cases.push_back({"prompt_outcome.txt",
                   plain_context(drive_instruction::DeriveGrillingOutcome{std::nullopt}),
                   false,
                   {}});
  return cases;
}

TEST(RenderPrompt, MatchesGoldenTextForEveryInstructionKind) {
  for (const auto& test : prompt_cases()) {
    SCOPED_TRACE(test.golden);
    auto prompt = render_prompt(test.context, test.resumed, test.attachments);
    // ASSERT ends the test at the first case that fails to render, since the next line would
    // otherwise dereference an empty result.
    ASSERT_TRUE(prompt.has_value());
    EXPECT_EQ(*prompt, golden(test.golden));
  }
}

TEST(RenderPrompt, RefusesAnAttachmentPathThatIsNotUtf8) {
  MaterializedAttachment file = brief_file();
  // The byte 0xFF never occurs in UTF-8, so this path cannot be put into the prompt text;
  // render_prompt must return kWriteFailed instead of a prompt.
  file.path = std::filesystem::path(kFolder) / "bad\xff.txt";
  const std::vector<MaterializedAttachment> files{file};
  auto prompt =
      render_prompt(plain_context(drive_instruction::DeriveInitialQuestions{}), false, files);
  EXPECT_EQ(prompt, std::unexpected(DriveProtocolError::kWriteFailed));
}

struct SchemaCase {
  std::string golden;
  DriveInstruction instruction;
};

TEST(DriveOutputSchema, MatchesGoldenTextForEveryInstructionKind) {
  // Both outcome cases expect schema_outcome.json, so guidance text must change the prompt but
  // never the schema.
  const std::vector<SchemaCase> cases = {
      {"schema_initial.json", drive_instruction::DeriveInitialQuestions{}},
      {"schema_advance_related.json", advance_with_targets()},
      {"schema_advance_no_targets.json", drive_instruction::AdvanceQuestionThread{"thread-a", {}}},
      {"schema_resolve.json", drive_instruction::ResolveQuestionThread{"thread-a"}},
      {"schema_outcome.json", drive_instruction::DeriveGrillingOutcome{std::nullopt}},
      {"schema_outcome.json", drive_instruction::DeriveGrillingOutcome{"Focus on cost."}},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.golden);
    const std::string schema = drive_output_schema(test.instruction);
    EXPECT_EQ(schema, golden(test.golden));
    // Guards the start of the document independently of the golden, in case a golden file is
    // regenerated wrongly.
    EXPECT_TRUE(schema.starts_with(R"({"$schema":)"));
    // A second call must give the same text, so the schema depends only on the instruction.
    EXPECT_EQ(drive_output_schema(test.instruction), schema);
  }
}

}  // namespace
}  // namespace tarnwick::harness
