// Writing the workspace snapshot, which the back end does after every change and refresh.

#include <benchmark/benchmark.h>

#include <string>

#include "contract/contract.h"

namespace {

using namespace tarnwick::contract;

// Builds an identifier from the prefix, a dash, the index and a fixed tail, so equal prefix and
// index always give equal strings; id("d", 5) names both the fifth question's producing Drive and
// the Drive record made for it below.
std::string id(const char* prefix, int index) {
  return std::string(prefix) + "-" + std::to_string(index) + "-7c1e9a52-4b0d-4f3e-9a6c";
}

// A Grilling of realistic size: a page of Brief, four threads of three questions with two
// answers each, and a Drive per question.
GrillingDto grilling(int index) {
  // One selection shared by the Grilling and every Drive's execution record.
  const RuntimeSelectionDto selection{"codex", "openai_subscription", id("p", 1), "gpt-5-codex",
                                      "high"};
  // is_author holds on even indices, and only indices divisible by 3 (0, 3, 6, ...) carry an
  // 800-byte outcome, so the snapshot mixes both shapes of each field.
  GrillingDto out{.id = id("g", index),
                  .store_connection_id = id("s", 1),
                  .title = "Grilling " + std::to_string(index) + ": pricing for the next tier",
                  .brief = std::string(1500, 'b') + "\nWith a \"quoted\" line.",
                  .brief_attachments = {{id("a", index), "notes.md", "text/markdown", 2048}},
                  .attachment_bytes_used = 2048,
                  .author = "Ana Lopez",
                  .is_author = index % 2 == 0,
                  .runtime_selection = selection,
                  .outcome = index % 3 == 0 ? std::optional(std::string(800, 'o')) : std::nullopt};
  for (int t = 0; t < 4; ++t) {
    QuestionThreadDto thread{.id = id("t", t), .title = "Thread about rollout " + std::to_string(t)};
    // Question numbers run t * 3 + q across all four threads: thread 2, question 1 is number 7, so
    // the twelve numbers cover 1 to 12 with no gaps.
    for (int q = 1; q <= 3; ++q) {
      QuestionDto question{.thread_id = thread.id,
                           .turn = static_cast<std::uint32_t>(q),
                           .number = static_cast<std::uint64_t>(t * 3 + q),
                           .presentation = FreeTextPresentationDto{},
                           .body = std::string(300, 'q'),
                           .produced_by_drive_id = id("d", t * 3 + q)};
      // Two answers per question, only the first selected; answer ids depend on `a` alone, so they
      // repeat across questions.
      for (int a = 0; a < 2; ++a) {
        question.answers.push_back(AnswerDto{.id = id("ans", a),
                                             .answerer = "Ben",
                                             .body = std::string(400, 'a'),
                                             .order = static_cast<std::uint64_t>(a),
                                             .selected = a == 0});
      }
      thread.questions.push_back(std::move(question));
      // One Drive per question, sharing the question's drive id, thread and turn, so every
      // question has a matching succeeded Drive.
      out.drives.push_back(DriveDto{
          .id = id("d", t * 3 + q),
          .target = DriveTargetDto::kQuestion,
          .thread_id = thread.id,
          .turn = static_cast<std::uint32_t>(q),
          .status = DriveStatusDto::kSucceeded,
          .execution = DriveExecutionRecordDto{
              selection, DriveUsageReportedDto{12000, 3000, 800, 200, 41000,
                                               DriveUsageScopeDto::kInvocation}},
          .result = NextQuestionResultDto{thread.id, std::string(300, 'r'), std::nullopt}});
    }
    // The thread is moved only here, after its questions and Drives have read its id.
    out.threads.push_back(std::move(thread));
  }
  return out;
}

GrillingWorkspaceDto workspace(int grillings) {
  GrillingWorkspaceDto out{.active_store_connection_id = id("s", 1),
                           .active_provider_connection_id = id("p", 1)};
  // Even indices are also listed as authored, and each Grilling adds one open-pool entry for its
  // first thread at turn 3.
  for (int i = 0; i < grillings; ++i) {
    out.grillings.push_back(grilling(i));
    if (i % 2 == 0) out.authored_grilling_ids.push_back(out.grillings.back().id);
    out.open_pool_threads.push_back(QuestionQueueRefDto{
        id("s", 1), out.grillings.back().id, id("t", 0), 3, out.grillings.back().title,
        "Thread about rollout 0", std::string(300, 'q'), std::nullopt, i % 2 == 0});
  }
  // A single store connection whose id matches the one every Grilling and open-pool entry names.
  out.store_connections.push_back(StoreConnectionDto{
      .id = id("s", 1),
      .name = "Local",
      .configuration = SqliteStoreConfigurationDto{"/home/ana/grillings.db", "default"},
      .credential_present = true,
      .available = true,
      .login = {"not_required", std::nullopt}});
  out.runtime = RuntimeCapabilityChainDto{"ready", "Ready.", "/home/ana/work", {}, {}};
  return out;
}

void BM_WriteWorkspaceSnapshot(benchmark::State& state) {
  // The snapshot is built once, outside the timed loop, so only to_json is measured; range(0) is
  // the Arg of 1000 Grillings.
  const GrillingWorkspaceDto snapshot = workspace(static_cast<int>(state.range(0)));
  std::size_t bytes = 0;
  for (auto _ : state) {
    auto text = to_json(snapshot);
    // A failed write sets bytes to zero instead of aborting, which shows as zero throughput.
    bytes = text ? text->size() : 0;
    benchmark::DoNotOptimize(text);
  }
  // The snapshot never changes, so the last size times the iteration count is the total written.
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes) * state.iterations());
  state.counters["bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_WriteWorkspaceSnapshot)->Arg(1000)->Unit(benchmark::kMillisecond);

}  // namespace
