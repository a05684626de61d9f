// The local SQLite store holding 1,000 Grillings of a realistic size: listing every Grilling
// (unchanged, cold, after another connection changed one, and against a bare SELECT and JSON
// parse), and one answer round trip (lock, read, parse, change, write, commit).

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <system_error>
#include <vector>

#include "bench_grillings.h"
#include "grilling/grilling.h"
#include "grilling/stored_document.h"
#include "store/sqlite.h"
#include "store/sqlite_store.h"

namespace {

using namespace tarnwick;
using grilling::Grilling;

using bench::kGrillings;
using bench::kTurns;
using bench::realistic_grilling;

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

// Nothing written since the last listing.
void BM_LoadAllGrillings(benchmark::State& state) {
  Fixture& f = fixture();
  (void)f.store->load_all_grillings();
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

// The same listing as the runtime takes it: shared, uncopied.
void BM_LoadAllSharedGrillings(benchmark::State& state) {
  Fixture& f = fixture();
  (void)f.store->load_all_shared_grillings();
  for (auto _ : state) {
    auto all = f.store->load_all_shared_grillings();
    if (!all || all->size() != kGrillings) state.SkipWithError("listing failed");
    benchmark::DoNotOptimize(all);
  }
}
BENCHMARK(BM_LoadAllSharedGrillings)->Unit(benchmark::kMillisecond);

// A connection that has read nothing yet. Opening reads every row (its crash recovery lists the
// Grillings), so the open and the first listing are measured together; the listing is the
// runtime's shared one.
void BM_OpenAndListCold(benchmark::State& state) {
  Fixture& f = fixture();
  for (auto _ : state) {
    auto fresh = store::SqliteStore::open_with_actor_profile(
        f.folder / "grillings.sqlite3", "store-bench-cold",
        config::StoreActorProfile::make("bea", "Bea", std::nullopt));
    if (!fresh) state.SkipWithError("open failed");
    auto all = (*fresh)->load_all_shared_grillings();
    if (!all || all->size() != kGrillings) state.SkipWithError("listing failed");
    benchmark::DoNotOptimize(all);
    state.PauseTiming();
    fresh->reset();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_OpenAndListCold)->Unit(benchmark::kMillisecond);

// What the cold listing is held against: a bare SELECT of the payloads and a JSON parse of each,
// with no record built.
void BM_SelectAndParsePayloads(benchmark::State& state) {
  Fixture& f = fixture();
  auto db = store::sqlite::Database::open(f.folder / "grillings.sqlite3").value();
  for (auto _ : state) {
    auto statement = db.prepare("SELECT payload_json FROM quorvale_grillings").value();
    std::size_t parsed = 0;
    while (statement.step().value()) {
      auto json = nlohmann::json::parse(statement.column_text(0).value());
      benchmark::DoNotOptimize(json);
      ++parsed;
    }
    if (parsed != kGrillings) state.SkipWithError("rows missing");
  }
}
BENCHMARK(BM_SelectAndParsePayloads)->Unit(benchmark::kMillisecond);

// Another connection changed one row since the last listing: only that row is parsed again.
// The runtime lists shared Grillings; the copying listing is measured too.
template <bool kShared>
void BM_LoadAllAfterAnotherConnectionChangedOne(benchmark::State& state) {
  Fixture& f = fixture();
  auto other = store::SqliteStore::open_with_actor_profile(
                   f.folder / "grillings.sqlite3", "store-bench-other",
                   config::StoreActorProfile::make("bea", "Bea", std::nullopt))
                   .value();
  // Every pass of every repetition writes a title not written before, and the listing before
  // the loop leaves the cache the runtime would have.
  static std::size_t next = 0;
  if (!f.store->load_all_shared_grillings()) state.SkipWithError("listing failed");
  for (auto _ : state) {
    state.PauseTiming();
    Grilling changed = f.grillings[next++ % kGrillings];
    changed.brief.title = "Renamed " + std::to_string(next);
    other->persist_grilling(changed).value();
    state.ResumeTiming();
    auto all = [&] {
      if constexpr (kShared) {
        return f.store->load_all_shared_grillings();
      } else {
        return f.store->load_all_grillings();
      }
    }();
    if (!all || all->size() != kGrillings) state.SkipWithError("listing failed");
    benchmark::DoNotOptimize(all);
  }
}
BENCHMARK(BM_LoadAllAfterAnotherConnectionChangedOne<false>)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoadAllAfterAnotherConnectionChangedOne<true>)->Unit(benchmark::kMillisecond);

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
