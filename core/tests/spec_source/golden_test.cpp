// The grilling source against bytes written independently by tests/tools/spec_source_golden.py
// from the same two Grillings, described there as plain data. A stored draft is identified by
// these bytes, so any difference here makes every stored draft stale.

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "base/unicode.h"
#include "spec_source_fixtures.h"
#include "support/child_test_support.h"

namespace tarnwick::spec_source {
namespace {

using namespace testing;
namespace qts = grilling::question_thread_state;

std::string golden(std::string_view name) { return tarnwick::test_support::golden_file(__FILE__, name); }

// The same shapes as the script's data: answers by a short name, a selection by name (a name
// with no answer stands for an id that matches none).
struct QuestionData {
  // Copied unchanged into Question::number; the source orders rows by it and then by turn.
  std::uint64_t number;
  std::uint32_t turn;
  std::string body;
  bool superseded;
  // Pairs of short name and answer body; the name is used only to resolve `selected`.
  std::vector<std::pair<std::string, std::string>> answers;
  // The short name of the selected answer; a name with no answer becomes a fresh id that matches
  // no submission.
  std::optional<std::string> selected;
};

struct ThreadData {
  std::string title;
  bool superseded;
  // Present means the thread is Resolved with this understanding; absent means the thread is Open.
  std::optional<std::string> understanding;
  std::vector<QuestionData> questions;
};

struct GrillingData {
  std::string brief_title;
  std::string brief_body;
  std::optional<std::string> generated_title;
  std::vector<ThreadData> threads;
  std::string outcome;
};

// Fills the Grilling field by field, with no validation.
grilling::Grilling build(const GrillingData& data) {
  grilling::Grilling g = new_grilling();
  g.brief.title = data.brief_title;
  g.brief.body = data.brief_body;
  g.generated_title = data.generated_title;
  // Answer order is counted across the whole Grilling starting at 1, not per question, so in the
  // rich case a4 gets order 4 even though it is in another thread.
  std::uint64_t order = 1;
  for (const auto& thread_data : data.threads) {
    grilling::QuestionThread thread;
    thread.id = grilling::QuestionThreadId::make();
    thread.title = thread_data.title;
    thread.superseded = thread_data.superseded;
    if (thread_data.understanding) {
      thread.state = qts::Resolved{*thread_data.understanding};
    } else {
      thread.state = qts::Open{};
    }
    for (const auto& question_data : thread_data.questions) {
      grilling::Question question;
      question.number = question_data.number;
      question.turn = grilling::QuestionTurnRef{thread.id, question_data.turn};
      question.body = question_data.body;
      question.superseded = question_data.superseded;
      std::map<std::string, grilling::AnswerSubmissionId> ids;
      for (const auto& [name, body] : question_data.answers) {
        grilling::AnswerSubmission answer;
        answer.id = grilling::AnswerSubmissionId::make();
        answer.turn = question.turn;
        // Every answer has the same answerer, so the answerer cannot explain any difference in the
        // bytes.
        answer.answerer = "carol";
        answer.body = body;
        answer.order = order++;
        // Maps each short name to its random id so that the selection below can refer to an answer
        // by name.
        ids.emplace(name, answer.id);
        question.answers.push_back(std::move(answer));
      }
      if (question_data.selected) {
        const auto id = ids.find(*question_data.selected);
        // When the name is unknown, a new random id is used, so the selection points at no answer
        // and the source must write it as null.
        question.selected_answer =
            id == ids.end() ? grilling::AnswerSubmissionId::make() : id->second;
      }
      thread.questions.push_back(std::move(question));
    }
    g.threads.push_back(std::move(thread));
  }

  // Drive::due gives a Due Outcome Drive, and the lines below make it Succeeded. Its result body
  // is equal to g.outcome, and it gets an execution record, so the snapshot finds an exact current
  // Outcome.
  grilling::Drive outcome =
      grilling::Drive::due(grilling::DriveId::make(), grilling::drive_target::Outcome{});
  outcome.status = grilling::drive_status::Succeeded{};
  outcome.result = grilling::drive_result::GrillingOutcome{data.outcome};
  outcome.execution_record = grilling::DriveExecutionRecord{sample_selection(), std::nullopt};
  g.drives.push_back(std::move(outcome));
  g.outcome = data.outcome;
  return g;
}

// One thread with one answered and selected question. The generated title consists only of spacing
// characters.
GrillingData simple() {
  return {"Release checklist",
          "Write down what a release needs.",
          " \u3000\u2028\t",
          {{"Scope",
            false,
            "Only the desktop build.",
            {{1, 1, "Which platforms ship?", false, {{"a1", "Linux only."}}, "a1"}}}},
          "Ship the Linux build."};
}

// Covers escaping of quotes, backslashes and tabs; control characters; accented text and an emoji
// outside the BMP; multi-line bodies; a superseded question; a superseded thread; a selection
// naming no answer; and an unselected answer.
GrillingData rich() {
  return {"Storage plan",
          "Decide where \"drafts\" live.\tTabs, \x01, \x7f, a/slash, d\u00e9j\u00e0 vu \U0001F600",
          "  Storage \u201cplan\u201d  ",
          {
              {"Where \"drafts\" live",
               false,
               "In the repo\\docs.\tTabbed.",
               {
                   {1,
                    1,
                    "Where do drafts live?",
                    false,
                    {{"a1", "In git"}, {"a2", "In the wiki"}},
                    "a2"},
                   {4, 2, "Which folder?\nPick one.", false, {{"a3", "docs/"}}, "a3"},
                   {6, 3, "A later question, replaced", true, {}, std::nullopt},
               }},
              {"Owners",
               true,
               std::nullopt,
               {{2, 1, "Who owns drafts?", false, {{"a4", "Ada"}}, "a4"}}},
              {"Retention \x01\x1f\x7f",
               false,
               "Keep 30 days\r\n\f\b",
               {
                   {3, 1, "How long?", false, {{"a5", "30 days"}}, "not-an-answer"},
                   {9007199254740993u,
                    2,
                    "Anything else \u2014 \u00abnon-ASCII\u00bb \u2028 line?",
                    false,
                    {{"a6", "No"}},
                    std::nullopt},
               }},
          },
          "Use git.\n\n\"Quoted\" \\ path \u2014 done \u2713"};
}

TEST(GoldenSourceTest, SourceAndHashMatchTheIndependentlyWrittenBytes) {
  const std::vector<std::pair<std::string, GrillingData>> cases = {{"simple", simple()},
                                                                   {"rich", rich()}};
  for (const auto& [name, data] : cases) {
    SCOPED_TRACE(name);
    const grilling::Grilling g = build(data);
    const std::string expected_source = golden(name + ".json");
    // The hash file is trimmed so that a trailing newline or spacing in it does not count against
    // the 64 hex digits.
    const std::string expected_hash(base::trim_white_space(golden(name + ".sha256")));
    // Stops a case whose golden source reads as empty, so a blank expectation is never compared.
    ASSERT_FALSE(expected_source.empty());

    EXPECT_EQ(source_of(g), expected_source);
    // The hash is taken from the full snapshot path, which also checks authority and the exact
    // current Outcome, and not from a separate hashing of the source.
    auto snapshot = spec_source_for_current_outcome_at("connection-1", kStore, g);
    ASSERT_TRUE(snapshot.has_value()) << snapshot.error();
    EXPECT_EQ(snapshot->source_hash, expected_hash);
    EXPECT_EQ(snapshot->context_pack.grilling_source(), expected_source);
  }
}

}  // namespace
}  // namespace tarnwick::spec_source
