// The local SQLite store holding 1,000 Grillings of a realistic size (a 1.5 KB Brief, five lines
// of questioning four questions deep, every question answered, some 20 Drives run): listing
// every Grilling, and one answer round trip (lock, read, parse, change, write, commit).

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "grilling/grilling.h"
#include "grilling/stored_document.h"
#include "store/sqlite_store.h"

namespace {

using namespace tarnwick;
using grilling::Grilling;

constexpr std::size_t kGrillings = 1000;
constexpr std::size_t kThreads = 5;
constexpr std::uint32_t kTurns = 4;

Grilling realistic_grilling(const std::string& authority) {
  const auto selection =
      grilling::RuntimeSelection::make("claude", "anthropic", "provider-1", "model-a", "high");
  Grilling g = Grilling::new_with_id(
      grilling::GrillingId::make(),
      grilling::GrillingBrief{"Rework the billing export", std::string(1500, 'b'), {}}, "ada",
      selection, authority);
  std::vector<grilling::InitialQuestion> questions;
  for (std::size_t t = 0; t < kThreads; ++t) {
    questions.push_back(grilling::InitialQuestion::make(
        "Line " + std::to_string(t),
        "What should the export do about case " + std::to_string(t) +
            ", and who relies on the current behaviour?",
        std::nullopt));
  }
  const auto initial = g.drives.front().id;
  g.start_drive("ada", initial).value();
  g.complete_drive("ada", initial, grilling::drive_result::InitialQuestions{questions}).value();
  for (std::uint32_t turn = 1; turn <= kTurns; ++turn) {
    for (std::size_t t = 0; t < kThreads; ++t) {
      const grilling::QuestionTurnRef ref{g.threads[t].id, turn};
      const auto receipt = g.append_answer_response_with_attachments(
                                grilling::AnswerSubmissionId::make(), grilling::DriveId::make(),
                                ref, "ada", grilling::AnswerResponse{std::string(280, 'a'), {}}, {})
                               .value();
      if (turn == kTurns) continue;
      const auto drive = *receipt.scheduled_drive_id;
      const auto snapshot = g.start_drive("ada", drive).value();
      std::vector<grilling::RelatedQuestionAssessment> assessments;
      for (const auto& related : snapshot.related_question_assessment_turns) {
        assessments.push_back(grilling::related_question_assessment::StillOpen{related});
      }
      g.complete_drive(
           "ada", drive,
           grilling::drive_result::QuestionDrive{
               grilling::question_drive_primary::NextQuestion{
                   g.threads[t].id, "And then, given that answer, what about the follow-up?",
                   std::nullopt, grilling::question_presentation::FreeText{}},
               std::move(assessments)})
          .value();
    }
  }
  return g;
}

struct Fixture {
  std::filesystem::path folder;
  std::unique_ptr<store::SqliteStore> store;
  std::vector<Grilling> grillings;
  std::size_t payload_bytes = 0;

  Fixture() {
    std::string pattern = (std::filesystem::temp_directory_path() / "tarnwick-bench-XXXXXX");
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    folder = pattern;
    store = store::SqliteStore::open_with_actor_profile(
                folder / "grillings.sqlite3", "store-bench",
                config::StoreActorProfile::make("ada", "Ada", std::nullopt))
                .value();
    for (std::size_t i = 0; i < kGrillings; ++i) {
      grillings.push_back(realistic_grilling(store->connection().authority_id));
      payload_bytes += grilling::write_stored_grilling(grillings.back()).value().size();
      store->persist_grilling(grillings.back()).value();
    }
  }
  ~Fixture() {
    store.reset();
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
  }
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

void BM_LoadAllGrillings(benchmark::State& state) {
  Fixture& f = fixture();
  for (auto _ : state) {
    auto all = f.store->load_all_grillings();
    if (!all || all->size() != kGrillings) state.SkipWithError("listing failed");
    benchmark::DoNotOptimize(all);
  }
  state.counters["payload_bytes"] = static_cast<double>(f.payload_bytes);
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(kGrillings));
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(f.payload_bytes));
}
BENCHMARK(BM_LoadAllGrillings)->Unit(benchmark::kMillisecond);

// Each iteration answers the open question of another Grilling as an alternative answer, so the
// Grillings grow by only one answer per pass over the 1,000.
void BM_AnswerRoundTrip(benchmark::State& state) {
  Fixture& f = fixture();
  std::size_t next = 0;
  for (auto _ : state) {
    const Grilling& g = f.grillings[next++ % kGrillings];
    auto receipt = f.store->submit_answer(g.id, {g.threads[0].id, kTurns}, "one more thought");
    if (!receipt) state.SkipWithError("answer failed");
    benchmark::DoNotOptimize(receipt);
  }
}
BENCHMARK(BM_AnswerRoundTrip)->Unit(benchmark::kMicrosecond);

}  // namespace
