// The workspace snapshot as the interface gets it after every change: 1,000 Grillings in a
// SQLite store, about one in ten with a Due Drive, built and written as JSON; then the same with
// the projections kept between snapshots, when nothing changed and after one Answer.

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "bench_grillings.h"
#include "contract/contract.h"
#include "session/grillings/session.h"
#include "session/runtime/workspace.h"
#include "store/sqlite_store.h"

namespace {

using namespace tarnwick;

// Stands in for the session's drive runner: both runtime checks return a default DriveRunCheck,
// connection_available always reports true, and run never runs a drive but always returns a
// DriveFailed failure.
class ReadyRunner final : public session::DriveRunner {
 public:
  session::DriveRunCheck validate_runtime(const grilling::RuntimeSelection&) const override {
    return {};
  }
  session::DriveRunCheck validate_persisted_runtime(
      const grilling::RuntimeSelection&) const override {
    return {};
  }
  bool connection_available(const grilling::RuntimeSelection&) override { return true; }
  session::DriveRunOutcome run(session::DomainDriveRequest, const std::filesystem::path&,
                               const session::DriveProgressCallback&) override {
    return std::unexpected(session::DriveRunFailure{session::drive_runner_error::DriveFailed{}});
  }
};

// Setup creates a temporary SQLite store of 1,000 Grillings and a session over it, all outside the
// timed loop. Each iteration then builds the workspace from scratch and converts it to JSON, with
// no projections kept between snapshots.
void BM_WorkspaceSnapshot(benchmark::State& state) {
  std::string pattern =
      (std::filesystem::temp_directory_path() / "tarnwick-bench-XXXXXX").string();
  // mkdtemp replaces the XXXXXX in place, so it writes into the string's buffer; if it fails there
  // is no folder to work in or clean up.
  if (::mkdtemp(pattern.data()) == nullptr) std::abort();
  const std::filesystem::path folder = pattern;
  auto opened = store::SqliteStore::open_with_actor_profile(
      folder / "grillings.sqlite", "store-bench",
      config::StoreActorProfile::make("ada", "Ada", std::nullopt));
  if (!opened) std::abort();
  // This reference is taken before release() below, and it still names the same store once the
  // session owns it.
  store::GrillingStore& sqlite = **opened;
  const auto selection =
      grilling::RuntimeSelection::make("codex", "openrouter", "provider-1", "model-a", "high");
  for (int i = 0; i < 1000; ++i) {
    auto created = sqlite.create_grilling(store::CreateGrilling::make(
        grilling::GrillingBrief{"Brief " + std::to_string(i), "A brief body of some length.", {}},
        selection));
    if (!created) std::abort();
    // For i = 0, 10, ..., 990, 100 Grillings are left here; each of the other 900 has its Initial
    // Drive started, then completed with three initial questions.
    if (i % 10 == 0) continue;  // its Initial Drive stays Due
    const grilling::DriveId initial = created->drives.front().id;
    if (!sqlite.start_drive(created->id, initial)) std::abort();
    std::vector<grilling::InitialQuestion> questions;
    for (int t = 0; t < 3; ++t) {
      questions.push_back(grilling::InitialQuestion::make(
          "Thread " + std::to_string(t), "What about part " + std::to_string(t) + "?",
          std::nullopt));
    }
    if (!sqlite.complete_drive(created->id, initial,
                               grilling::drive_result::InitialQuestions{questions})) {
      std::abort();
    }
  }
  session::GrillingSession::Stores stores;
  // release() hands the store from the unique_ptr to the session, together with a deleter that
  // deletes it, so `opened` no longer owns it.
  stores.push_back(config::OwnedGrillingStore(opened->release(),
                                              [](store::GrillingStore* s) { delete s; }));
  auto built = session::GrillingSession::make(std::move(stores), std::make_unique<ReadyRunner>());
  if (!built) std::abort();
  session::GrillingSession& grilling_session = *built;
  session::RecoveryState recovery;
  config::WorkspaceSettings settings;
  settings.active_store_connection_id = "store-bench";
  contract::StoreConnectionDto connection;
  connection.id = "store-bench";
  std::vector<contract::StoreConnectionDto> connections{connection};
  const contract::RuntimeCapabilityChainDto chain{"ready", "", std::nullopt, {}, {}};

  // Only build_workspace and to_json are timed. DoNotOptimize keeps the JSON, so the compiler
  // cannot drop the work that produces it.
  for (auto _ : state) {
    auto snapshot = session::build_workspace(session::WorkspaceSources{
        grilling_session, recovery, settings, connections, {}, {}, nullptr, false, chain});
    auto json = contract::to_json(snapshot);
    benchmark::DoNotOptimize(json);
  }
  std::filesystem::remove_all(folder);
}
BENCHMARK(BM_WorkspaceSnapshot)->Unit(benchmark::kMillisecond);

// A session over a SQLite store of 1,000 Grillings of about 6 KB, each with three unanswered
// questions, and the projections the runtime keeps between snapshots.
struct CachedWorkspace {
  std::filesystem::path folder;
  // A non-owning pointer to the store the session owns, which lets the answer benchmark write to
  // the store directly instead of going through the session.
  store::GrillingStore* sqlite = nullptr;
  // Held in an optional so the session can be emplaced in the constructor body, after the store
  // has been filled and handed over.
  std::optional<session::GrillingSession> grilling_session;
  session::RecoveryState recovery;
  config::WorkspaceSettings settings;
  std::vector<contract::StoreConnectionDto> connections;
  contract::RuntimeCapabilityChainDto chain{"ready", "", std::nullopt, {}, {}};
  // Passed by address to each snapshot and kept on this object, so the cached projections carry
  // over from one snapshot_text call to the next.
  session::ProjectionCache projections;
  // Copies of the persisted Grillings in creation order. The answer benchmark picks the Grilling
  // and thread to answer from them.
  std::vector<grilling::Grilling> listed;

  CachedWorkspace() {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "tarnwick-bench-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    folder = pattern;
    auto opened = store::SqliteStore::open_with_actor_profile(
        folder / "grillings.sqlite", "store-bench",
        config::StoreActorProfile::make("ada", "Ada", std::nullopt));
    if (!opened) std::abort();
    for (std::size_t i = 0; i < bench::kGrillings; ++i) {
      auto g = bench::realistic_grilling((*opened)->connection().authority_id, {500, 3, 0});
      if (!(*opened)->persist_grilling(g)) std::abort();
      listed.push_back(std::move(g));
    }
    // Read with get() before the release() below, because after it `opened` no longer holds the
    // store.
    sqlite = opened->get();
    session::GrillingSession::Stores stores;
    stores.push_back(
        config::OwnedGrillingStore(opened->release(), [](store::GrillingStore* s) { delete s; }));
    auto built = session::GrillingSession::make(std::move(stores), std::make_unique<ReadyRunner>());
    if (!built) std::abort();
    grilling_session.emplace(std::move(*built));
    settings.active_store_connection_id = "store-bench";
    contract::StoreConnectionDto connection;
    connection.id = "store-bench";
    connections.push_back(connection);
  }
  // Members are destroyed after this body runs, so the folder is removed while grilling_session
  // still holds its store.
  ~CachedWorkspace() { std::filesystem::remove_all(folder); }

  std::string snapshot_text() {
    // begin_step is called before every snapshot. The WorkspaceSources members not named below
    // keep their default values.
    grilling_session->begin_step();
    auto snapshot = session::build_workspace_snapshot(
        session::WorkspaceSources{.session = *grilling_session,
                                  .recovery = recovery,
                                  .settings = settings,
                                  .store_connections = connections,
                                  .capability_chain = chain,
                                  .projections = &projections});
    auto json = snapshot.json();
    if (!json) std::abort();
    return std::move(*json);
  }
};

void BM_CachedWorkspaceUnchanged(benchmark::State& state) {
  CachedWorkspace workspace;
  // This first snapshot, taken outside the loop, fills the projections, so every timed iteration
  // measures the case where nothing changed. answer_bytes reports the size of the last text.
  std::string text = workspace.snapshot_text();
  for (auto _ : state) {
    text = workspace.snapshot_text();
    benchmark::DoNotOptimize(text);
  }
  state.counters["answer_bytes"] = static_cast<double>(text.size());
}
BENCHMARK(BM_CachedWorkspaceUnchanged)->Unit(benchmark::kMillisecond);

// Each iteration answers one question of another Grilling (not timed), then takes the snapshot.
void BM_CachedWorkspaceAfterOneAnswer(benchmark::State& state) {
  CachedWorkspace workspace;
  std::string text = workspace.snapshot_text();
  std::size_t next = 0;
  for (auto _ : state) {
    // The answer is written with timing paused, so the iteration's time covers only the snapshot
    // taken after it.
    state.PauseTiming();
    const grilling::Grilling& g = workspace.listed[next % workspace.listed.size()];
    // next % 1,000 picks the Grilling and next / 1,000 picks the thread. For next 0 to 999 that is
    // thread 0, turn 1, of each Grilling in turn, and from 1,000 on it is thread 1. With 300
    // iterations, only thread 0 of the first 300 Grillings is answered, so no question is answered
    // twice.
    const grilling::QuestionTurnRef turn{g.threads[next / workspace.listed.size()].id, 1};
    ++next;
    if (!workspace.sqlite->submit_answer(g.id, turn, "Keep the current columns.")) std::abort();
    state.ResumeTiming();
    text = workspace.snapshot_text();
    benchmark::DoNotOptimize(text);
  }
  state.counters["answer_bytes"] = static_cast<double>(text.size());
}
// Fixing the run at 300 iterations keeps next below 1,000, which keeps every answer on a distinct
// unanswered question.
BENCHMARK(BM_CachedWorkspaceAfterOneAnswer)->Unit(benchmark::kMillisecond)->Iterations(300);

}  // namespace
