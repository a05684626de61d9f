// Writing and reading the stored document of a large Grilling: 500 questions in 50 threads, each
// answered once, and 200 Drives that ran, with results and usage.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "grilling/grilling.h"
#include "grilling/stored_document.h"

namespace {

using namespace tarnwick::grilling;

constexpr std::size_t kThreads = 50;
constexpr std::size_t kQuestionsPerThread = 10;
constexpr std::size_t kDrives = 200;

// value() takes the choices as accepted; this presentation is reused for even-turn questions and
// every Drive result.
QuestionPresentation three_choices() {
  return question_presentation::choices({"Keep it", "Change it", "Drop it"},
                                        ChoiceSelectionMode::kSingle, true)
      .value();
}

Grilling large_grilling() {
  const RuntimeSelection selection =
      RuntimeSelection::make("claude", "anthropic", "provider-1", "model-a", "high");
  Grilling g = Grilling::new_with_id(GrillingId::make(),
                                     GrillingBrief{"A large Grilling", std::string(2000, 'b'), {}},
                                     "ada", selection, "authority-a");
  // Numbering runs across threads: thread 3, turn 1 gets 31, and after the loop the counter is
  // 501, stored as the next number.
  std::uint64_t number = 1;
  for (std::size_t t = 0; t < kThreads; ++t) {
    QuestionThread thread;
    thread.id = QuestionThreadId::make();
    thread.title = "Thread " + std::to_string(t);
    for (std::uint32_t turn = 1; turn <= kQuestionsPerThread; ++turn) {
      Question q;
      q.number = number++;
      q.turn = QuestionTurnRef{thread.id, turn};
      q.body = "What should happen to part " + std::to_string(turn) + " of this, and why?";
      // Even turns get the choices and odd turns the default presentation, so 250 of the 500
      // questions carry choices.
      q.presentation = turn % 2 == 0 ? three_choices() : QuestionPresentation{};
      AnswerSubmission a;
      a.id = AnswerSubmissionId::make();
      a.turn = q.turn;
      a.answerer = "carol";
      a.body = std::string(300, 'a');
      // Each answer takes the Grilling's next submission order, so the 500 orders follow creation
      // order.
      a.order = g.next_submission_order++;
      q.selected_answer = a.id;
      q.answers.push_back(std::move(a));
      // A fresh id, matched by none of the Drives built below.
      q.produced_by_drive = DriveId::make();
      thread.questions.push_back(std::move(q));
    }
    thread.state = question_thread_state::Resolved{"Understood " + std::to_string(t)};
    g.threads.push_back(std::move(thread));
  }
  g.next_question_number = number;
  // Starting at 1 adds 199 Drives; Drive 57 targets thread 7 and the question at index 7, its turn
  // 8.
  for (std::size_t d = 1; d < kDrives; ++d) {
    const QuestionThread& thread = g.threads[d % kThreads];
    const Question& q = thread.questions[d % kQuestionsPerThread];
    Drive drive = Drive::due(DriveId::make(), drive_target::Question{q.turn});
    drive.status = drive_status::Succeeded{};
    drive.result =
        drive_result::NextQuestionWithPresentation{thread.id, q.body, "dave", three_choices()};
    drive.execution_record = DriveExecutionRecord{
        selection, drive_usage_report::Reported{
                       DriveUsage{12000, 3000, 800, 200, 4500, DriveUsageScope::kInvocation}}};
    g.drives.push_back(std::move(drive));
  }
  return g;
}

void BM_WriteStoredGrilling(benchmark::State& state) {
  // The Grilling is built once, outside the timed loop, so only the write is measured.
  const Grilling g = large_grilling();
  std::size_t bytes = 0;
  for (auto _ : state) {
    auto text = write_stored_grilling(g);
    // Aborting keeps a failed write from being timed as a fast one.
    if (!text) std::abort();
    bytes = text->size();
    benchmark::DoNotOptimize(text);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
  state.counters["document_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_WriteStoredGrilling)->Unit(benchmark::kMillisecond);

void BM_ReadStoredGrilling(benchmark::State& state) {
  // The text is written once; every iteration parses the same text, so bytes processed is its size
  // times the iterations.
  const std::string text = write_stored_grilling(large_grilling()).value();
  for (auto _ : state) {
    auto read = read_stored_grilling(text);
    if (!read) std::abort();
    benchmark::DoNotOptimize(read);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ReadStoredGrilling)->Unit(benchmark::kMillisecond);

}  // namespace
