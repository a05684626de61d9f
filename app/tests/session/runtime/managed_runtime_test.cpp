#include "session/runtime/managed_runtime.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <future>
#include <mutex>
#include <stdexcept>

#include "../test_support/managed_test_support.h"
#include "../test_support/runtime_test_support.h"
#include "base/child_process.h"
#include "config/grilling_context_roots.h"
#include "config/workspace_settings.h"

namespace tarnwick::session {
namespace {

using namespace test_support;
using tarnwick::test_support::kEventDeadline;

// Everything the runtime emitted, in order.
struct Events {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::string> order;  // "workspace" or "progress"
  std::vector<contract::GrillingWorkspaceDto> workspaces;
  std::vector<contract::DriveProgressDto> progress;

  // Events carry the snapshot as JSON text, which must read back as the record.
  void on_workspace(std::string_view text) {
    auto w = base::json::read_text<contract::GrillingWorkspaceDto>(text);
    EXPECT_TRUE(w.has_value()) << text.substr(0, 200);
    std::lock_guard lock(mutex);
    workspaces.push_back(w.value_or(contract::GrillingWorkspaceDto{}));
    order.push_back("workspace");
    changed.notify_all();
  }
  void on_progress(contract::DriveProgressDto p) {
    std::lock_guard lock(mutex);
    progress.push_back(std::move(p));
    order.push_back("progress");
    changed.notify_all();
  }
  template <class Predicate>
  bool wait(Predicate predicate) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, kEventDeadline, [&] { return predicate(*this); });
  }
  std::size_t workspace_count() {
    std::lock_guard lock(mutex);
    return workspaces.size();
  }
};

// Holds each run until the test lets it go.
struct Gate {
  std::mutex mutex;
  std::condition_variable changed;
  int entered = 0;
  int released = 0;

  void enter() {
    std::unique_lock lock(mutex);
    const int mine = ++entered;
    changed.notify_all();
    changed.wait(lock, [&] { return released >= mine; });
  }
  void release() {
    std::lock_guard lock(mutex);
    ++released;
    changed.notify_all();
  }
  bool wait_entered(int n) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, kEventDeadline, [&] { return entered >= n; });
  }
};

// Answers like an agent that always has its answer ready: one question first, the thread
// resolved after any Answer, then the Outcome.
DriveRunOutcome answer_at_once(DomainDriveRequest& request, const std::filesystem::path&,
                               const DriveProgressCallback& progress) {
  progress("reading the Brief");
  const auto drive =
      std::ranges::find(request.grilling.drives, request.drive_id, &grilling::Drive::id);
  grilling::DriveResult result = grilling::drive_result::GrillingOutcome{"Ship it."};
  if (std::holds_alternative<grilling::drive_target::Initial>(drive->target)) {
    result = grilling::drive_result::InitialQuestions{
        {grilling::InitialQuestion::make("Scope", "What is in scope?", std::nullopt)}};
  } else if (const auto* q = std::get_if<grilling::drive_target::Question>(&drive->target)) {
    result = grilling::drive_result::QuestionDrive{
        grilling::question_drive_primary::ResolvedUnderstanding{q->turn.thread_id, "Understood."},
        {}};
  }
  return DriveRunSuccess{std::move(result), grilling::drive_usage_report::Unavailable{}};
}

class Managed : public ::testing::Test {
 protected:
  explicit Managed(bool real_sqlite = false) : f(real_sqlite) {
    f.add_provider();
    f.write_configuration();
  }

  ManagedGrillingRuntime& start() {
    managed.emplace(tasks, options());
    auto snapshot = block_on(tasks, managed->initialize());
    EXPECT_TRUE(snapshot.has_value());
    return *managed;
  }
  ManagedGrillingRuntime::Options options() {
    ManagedGrillingRuntime::Options o{
        f.config_dir(),
        f.default_root(),
        f.environment(),
        [this](std::string_view w) { events.on_workspace(w); },
        [this](contract::DriveProgressDto p) { events.on_progress(std::move(p)); },
        false};
    o.result_save_wait = save_wait;
    return o;
  }
  template <class T>
  T run(asio::awaitable<T> step) {
    return block_on(tasks, std::move(step));
  }
  // A Grilling with a Due initial Drive, put in the store before the runtime loads.
  grilling::Grilling due_grilling(const std::string& title) {
    auto created = f.store("Local").create_grilling(store::CreateGrilling::make(
        grilling::GrillingBrief{title, title + " body", {}}, f.selection()));
    return *created;
  }
  grilling::Grilling stored(const grilling::GrillingId& id) {
    return **f.store("Local").load_grilling(id);
  }
  contract::BeginGrillingRequest begin_request(std::string brief = "Add export") {
    contract::BeginGrillingRequest r;
    r.brief = std::move(brief);
    r.model = std::string(kModel);
    r.reasoning_level = std::string(kLevel);
    return r;
  }

  RuntimeFixture f;
  Events events;
  async::Runtime tasks;
  std::optional<ManagedGrillingRuntime> managed;
  // None: the product's timer.
  ResultSaveWait save_wait;
};

const grilling::DriveStatus& status_of(const grilling::Grilling& g, const grilling::DriveId& id) {
  return std::ranges::find(g.drives, id, &grilling::Drive::id)->status;
}

template <class S>
bool is(const grilling::DriveStatus& status) {
  return std::holds_alternative<S>(status);
}

std::optional<contract::DriveStatusDto> shown_status(const contract::GrillingWorkspaceDto& w,
                                                     const grilling::GrillingId& grilling,
                                                     const grilling::DriveId& drive) {
  for (const auto& g : w.grillings) {
    if (g.id != grilling.to_string()) continue;
    for (const auto& d : g.drives) {
      if (d.id == drive.to_string()) return d.status;
    }
  }
  return std::nullopt;
}

TEST_F(Managed, StepsBeforeStartUpAnswerUnavailableAtOnce) {
  managed.emplace(tasks, options());
  auto begun = run(managed->begin(begin_request()));
  ASSERT_FALSE(begun);
  EXPECT_EQ(begun.error(), runtime_unavailable());
  EXPECT_TRUE(std::holds_alternative<initialization_state::Pending>(managed->initialization()));
  EXPECT_EQ(events.workspace_count(), 0u);
}

TEST_F(Managed, WorkspaceQueryWaitsForStartUp) {
  managed.emplace(tasks, options());
  auto query = std::make_shared<std::promise<RuntimeResult<WorkspaceSnapshot>>>();
  auto answer = query->get_future();
  tasks.spawn([this, query]() -> asio::awaitable<void> {
    query->set_value(co_await managed->workspace());
  });
  auto initialized = run(managed->initialize());
  ASSERT_TRUE(initialized);
  ASSERT_EQ(answer.wait_for(kEventDeadline), std::future_status::ready);
  auto workspace = answer.get();
  ASSERT_TRUE(workspace);
  EXPECT_EQ(workspace->rest.active_store_connection_id, f.store_id("Local"));
  EXPECT_TRUE(std::holds_alternative<initialization_state::Ready>(managed->initialization()));
  // The first snapshot, then the one of resuming queued spec work (no discovery runs here).
  EXPECT_EQ(events.workspace_count(), 2u);
}

TEST_F(Managed, SecondInstanceOnTheSameFolderFailsAndKeepsFailing) {
  start();
  async::Runtime other_tasks;
  ManagedGrillingRuntime second(other_tasks, options());
  auto initialized = block_on(other_tasks, second.initialize());
  ASSERT_FALSE(initialized);
  EXPECT_EQ(initialized.error(), configuration_failed());
  for (int i = 0; i < 2; ++i) {
    auto query = block_on(other_tasks, second.workspace());
    ASSERT_FALSE(query);
    EXPECT_EQ(query.error().code, "connection_configuration_failed");
  }
  auto refreshed = block_on(other_tasks, second.refresh());
  EXPECT_EQ(refreshed.error(), runtime_unavailable());
}

TEST_F(Managed, ARefusedSecondInstanceWritesNothing) {
  start();
  // Files a first start writes: a second instance that wrote before finding the folder taken
  // would write them again, and its choices could differ from the running instance's.
  const std::vector<std::string_view> first_run_files = {config::kGrillingContextRootsFile,
                                                         config::kWorkspaceSettingsFile};
  for (const auto name : first_run_files) std::filesystem::remove(f.config_dir() / name);
  async::Runtime other_tasks;
  ManagedGrillingRuntime second(other_tasks, options());
  ASSERT_FALSE(block_on(other_tasks, second.initialize()));
  for (const auto name : first_run_files) {
    EXPECT_FALSE(std::filesystem::exists(f.config_dir() / name)) << name;
  }
}

TEST_F(Managed, CorruptProviderConnectionsFileDoesNotStopStartUp) {
  std::filesystem::create_directories(f.config_dir());
  auto loaded = f.try_load();  // writes the files once
  ASSERT_TRUE(loaded);
  loaded = std::unexpected(runtime_unavailable());  // releases the folder's lock
  tarnwick::test_support::write_file(f.config_dir() / "provider-connections.json", "{not json");
  managed.emplace(tasks, ManagedGrillingRuntime::Options{
                             f.config_dir(), f.default_root(), f.environment(),
                             [this](const auto& w) { events.on_workspace(w); },
                             [this](auto p) { events.on_progress(std::move(p)); }, false});
  auto snapshot = run(managed->initialize());
  ASSERT_TRUE(snapshot);
  EXPECT_TRUE(snapshot->rest.provider_connections.empty());
  const bool reported = std::ranges::any_of(snapshot->rest.store_failures, [](const auto& failure) {
    return failure.store_connection_id == kProviderConnectionsFailureId;
  });
  EXPECT_TRUE(reported);
}

TEST_F(Managed, FailedStepEmitsNothingAndPoisonedLockStaysUnavailable) {
  auto& m = start();
  const auto before = events.workspace_count();
  auto refused = run(m.mutate([](LocalGrillingRuntime&) -> RuntimeResult<void> {
    return std::unexpected(GrillingCommandError::make("grilling_not_found", "gone"));
  }));
  EXPECT_EQ(refused.error().code, "grilling_not_found");
  auto inspected = run(m.inspect([](LocalGrillingRuntime&) -> RuntimeResult<int> { return 7; }));
  EXPECT_EQ(inspected.value(), 7);
  EXPECT_EQ(events.workspace_count(), before);

  auto thrown = run(m.mutate([](LocalGrillingRuntime&) -> RuntimeResult<void> {
    throw std::runtime_error("half-changed");
  }));
  EXPECT_EQ(thrown.error(), runtime_unavailable());
  auto after = run(m.inspect([](LocalGrillingRuntime&) -> RuntimeResult<int> { return 7; }));
  EXPECT_EQ(after.error(), runtime_unavailable());
  EXPECT_EQ(run(m.workspace()).error(), runtime_unavailable());
}

// Whether a step can take the runtime lock now: a step waiting for the lock answers only once it
// is free.
bool lock_is_free(async::Runtime& tasks, ManagedGrillingRuntime& m) {
  auto promise = std::make_shared<std::promise<bool>>();
  auto answered = promise->get_future();
  tasks.spawn([&m, promise]() -> asio::awaitable<void> {
    auto inspected =
        co_await m.inspect([](LocalGrillingRuntime&) -> RuntimeResult<int> { return 7; });
    promise->set_value(inspected.has_value());
  });
  return answered.wait_for(tarnwick::test_support::kEventDeadline) == std::future_status::ready &&
         answered.get();
}

// A refresh lets its stores ask their back ends what changed before it takes the runtime lock,
// so a round trip that finds nothing new keeps no command waiting.
TEST_F(Managed, ARefreshPollsItsStoresBeforeTakingTheLock) {
  auto& m = start();
  std::atomic<int> polls{0};
  std::atomic<bool> lock_free_while_polling{false};
  f.steps->poll = [&] {
    ++polls;
    lock_free_while_polling = lock_is_free(tasks, m);
  };
  const int begun = f.steps->begun;
  const int ended = f.steps->ended;

  ASSERT_TRUE(run(m.refresh()));

  EXPECT_EQ(polls.load(), 1);
  EXPECT_TRUE(lock_free_while_polling.load());
  // Every step the stores were told of has ended.
  EXPECT_GT(f.steps->begun.load(), begun);
  EXPECT_EQ(f.steps->begun - begun, f.steps->ended - ended);
  // A refresh someone asked for says so to its stores; the periodic one does not.
  EXPECT_EQ(f.steps->asked.load(), 1);
  ASSERT_TRUE(run(m.periodic_refresh()));
  EXPECT_EQ(polls.load(), 2);
  EXPECT_EQ(f.steps->asked.load(), 1);
  f.steps->poll = nullptr;
}

// Every listing of a store happens within a locked step, the first snapshot's at start-up
// included: within a step a store that keeps what it read is asked at most once, so a tracker
// that cannot be reached costs the first answer one attempt, and later ones none.
TEST_F(Managed, EveryListingOfAStoreIsWithinAStep) {
  due_grilling("Listed");
  auto& m = start();
  ASSERT_TRUE(run(m.workspace()));
  ASSERT_TRUE(run(m.refresh()));
  ASSERT_TRUE(run(m.recover()));
  EXPECT_GT(f.steps->begun.load(), 0);
  EXPECT_EQ(f.steps->listed_outside_steps.load(), 0);
}

// At start-up every store is polled before the runtime takes its first step, so that the first
// listing of a tracker that cannot be reached keeps no step waiting under the lock.
TEST_F(Managed, StoresArePolledBeforeTheFirstStep) {
  const int steps_before = f.steps->begun;
  std::atomic<int> steps_when_polled{-1};
  f.steps->poll = [&] { steps_when_polled = f.steps->begun.load(); };
  start();
  f.steps->poll = nullptr;
  EXPECT_EQ(steps_when_polled.load(), steps_before);
  EXPECT_GT(f.steps->begun.load(), steps_before);
}

// A settings command's rebuild keeps the stores it need not open again: it reads none of them,
// and opens none again.
TEST_F(Managed, ASettingsCommandReadsNoStoreItKeeps) {
  f.add_store("Team");
  f.write_configuration();
  auto& m = start();
  std::atomic<int> polls{0};
  f.steps->poll_of = [&](const std::string&) { ++polls; };
  const int listed_outside = f.steps->listed_outside_steps;

  auto added = run(m.mutate([](LocalGrillingRuntime& runtime) {
    return runtime.provider_connections().add_openrouter_provider("Keyed", "sk-1");
  }));
  ASSERT_TRUE(added);
  ASSERT_TRUE(run(m.mutate([](LocalGrillingRuntime& runtime) { return runtime.rebuild(); })));

  f.steps->poll_of = nullptr;
  EXPECT_EQ(polls.load(), 0);
  EXPECT_EQ(f.opens("Local"), 1);
  EXPECT_EQ(f.opens("Team"), 1);
  EXPECT_EQ(f.steps->listed_outside_steps.load(), listed_outside);
}

// A store a command's step opened anew is read by its poll after the step, without the lock,
// before the command answers; the snapshot emitted after it shows what it read.
TEST_F(Managed, AStoreOpenedAnewIsReadWithoutTheLockBeforeTheCommandAnswers) {
  f.add_store("Team");
  f.write_configuration();
  auto& m = start();
  const auto added = due_grilling("Read by its first poll");
  std::mutex mutex;
  std::vector<std::string> polled;
  std::atomic<bool> lock_free{false};
  std::atomic<std::size_t> events_when_polled{0};
  f.steps->poll_of = [&](const std::string& id) {
    {
      std::lock_guard lock(mutex);
      polled.push_back(id);
    }
    events_when_polled = events.workspace_count();
    lock_free = lock_is_free(tasks, m);
  };
  const std::string local = f.store_id("Local");

  ASSERT_TRUE(run(m.mutate([local](LocalGrillingRuntime& runtime) {
    RuntimeInternals::forget_opening(runtime.connected(), local);
    return runtime.rebuild();
  })));

  f.steps->poll_of = nullptr;
  EXPECT_EQ(polled, (std::vector<std::string>{f.store_id("Local")}));
  EXPECT_TRUE(lock_free.load());
  EXPECT_EQ(f.opens("Local"), 2);
  EXPECT_EQ(f.opens("Team"), 1);
  std::lock_guard lock(events.mutex);
  ASSERT_GT(events.workspaces.size(), events_when_polled.load());
  const auto& shown = events.workspaces.back().grillings;
  EXPECT_TRUE(std::ranges::any_of(
      shown, [&](const contract::GrillingDto& g) { return g.id == added.id.to_string(); }));
}

// While the first read of a store opened anew (a new secret, a sign-in) waits on its tracker,
// every query and event shows the store as it was, with no failure, and a change made
// meanwhile lands.
TEST_F(Managed, AStoreOpenedAnewShowsWhatItShowedWhileItsFirstReadRuns) {
  f.steps->keeps_reads = true;
  auto& m = start();
  const auto kept = due_grilling("Shown throughout");
  ASSERT_TRUE(run(m.refresh()));
  Gate first_read;
  const std::string local = f.store_id("Local");
  f.steps->poll_of = [&](const std::string& id) {
    if (id == local) first_read.enter();
  };
  const std::size_t before = events.workspace_count();
  std::promise<bool> rebuilt;
  auto done = rebuilt.get_future();
  tasks.spawn([&]() -> asio::awaitable<void> {
    auto step = m.mutate([local](LocalGrillingRuntime& runtime) {
      RuntimeInternals::forget_opening(runtime.connected(), local);
      return runtime.rebuild();
    });
    auto result = co_await std::move(step);
    rebuilt.set_value(result.has_value());
  });
  ASSERT_TRUE(first_read.wait_entered(1));

  const auto shows_it = [&](const contract::GrillingWorkspaceDto& w) {
    return w.store_failures.empty() &&
           std::ranges::any_of(w.grillings, [&](const contract::GrillingDto& g) {
             return g.id == kept.id.to_string();
           });
  };
  const auto queried = run(m.workspace());
  ASSERT_TRUE(queried);
  EXPECT_TRUE(shows_it(queried->record()));
  const auto begun = run(m.begin(begin_request("Begun while the store is read")));
  EXPECT_TRUE(begun) << (begun ? "" : begun.error().message);
  first_read.release();
  ASSERT_EQ(done.wait_for(kEventDeadline), std::future_status::ready);
  EXPECT_TRUE(done.get());
  f.steps->poll_of = nullptr;

  std::lock_guard lock(events.mutex);
  ASSERT_GT(events.workspaces.size(), before);
  for (std::size_t i = before; i < events.workspaces.size(); ++i) {
    EXPECT_TRUE(shows_it(events.workspaces[i])) << "event " << i;
  }
}

// What one store's poll read reaches the page when that poll ends, however long another store's
// poll takes.
TEST_F(Managed, EachStoresPollResultIsEmittedWhenItsPollEnds) {
  f.add_store("Team");
  f.write_configuration();
  auto& m = start();
  Gate team_gate;
  std::mutex arrived_mutex;
  std::string arrived;
  f.steps->poll_of = [&, team = f.store_id("Team")](const std::string& id) {
    if (id == team) {
      team_gate.enter();
      return;
    }
    // The local store's poll brings a Grilling a teammate began.
    const auto began = due_grilling("A teammate's");
    std::lock_guard lock(arrived_mutex);
    arrived = began.id.to_string();
  };
  const std::size_t before = events.workspace_count();
  std::promise<bool> refreshed;
  auto done = refreshed.get_future();
  tasks.spawn([&]() -> asio::awaitable<void> {
    auto result = co_await m.refresh();
    refreshed.set_value(result.has_value());
  });
  ASSERT_TRUE(team_gate.wait_entered(1));
  const bool shown_while_team_polls = events.wait([&](Events& e) {
    std::lock_guard lock(arrived_mutex);
    if (e.workspaces.size() <= before || arrived.empty()) return false;
    return std::ranges::any_of(e.workspaces.back().grillings,
                               [&](const contract::GrillingDto& g) { return g.id == arrived; });
  });
  team_gate.release();
  EXPECT_TRUE(shown_while_team_polls);
  ASSERT_EQ(done.wait_for(kEventDeadline), std::future_status::ready);
  EXPECT_TRUE(done.get());
  f.steps->poll_of = nullptr;
}

// A store that could not be read since it last listed goes on showing what it read, and the
// workspace says it is unavailable until it can be read again.
TEST_F(Managed, AStoreShowingWhatItReadLastIsReportedUnavailable) {
  const auto shown = due_grilling("Shown");
  auto& m = start();
  const auto lists = [&](const WorkspaceSnapshot& snapshot) {
    const auto record = snapshot.record();
    return std::ranges::any_of(record.grillings,
                               [&](const auto& g) { return g.id == shown.id.to_string(); });
  };
  f.steps->set_read_failure(
      store::StoreError::persistence("Tracker could not list Grilling issues (HTTP 502)"));
  auto failing = run(m.workspace());
  ASSERT_TRUE(failing);
  EXPECT_TRUE(lists(*failing));
  EXPECT_EQ(
      failing->rest.store_failures,
      (std::vector<contract::StoreFailureDto>{{f.store_id("Local"), "Store is unavailable"}}));

  f.steps->set_read_failure(std::nullopt);
  auto recovered = run(m.workspace());
  ASSERT_TRUE(recovered);
  EXPECT_TRUE(lists(*recovered));
  EXPECT_TRUE(recovered->rest.store_failures.empty());
}

TEST_F(Managed, DueDrivesRunOneAfterAnotherAndARefreshStartsNoSecondChain) {
  const auto first = due_grilling("First");
  const auto second = due_grilling("Second");
  Gate gate;
  f.control->on_run = [&](auto& request, auto& folder, auto& progress) {
    gate.enter();
    return answer_at_once(request, folder, progress);
  };
  auto& m = start();

  auto refreshed = run(m.refresh());
  ASSERT_TRUE(refreshed);
  ASSERT_EQ(refreshed->drives.size(), 1u);
  EXPECT_EQ(refreshed->drives[0].status, contract::DriveExecutionStatusDto::kRunning);
  ASSERT_TRUE(gate.wait_entered(1));

  // While the runner is out, a refresh starts nothing and a new Grilling waits.
  auto again = run(m.refresh());
  ASSERT_TRUE(again);
  EXPECT_TRUE(again->drives.empty());
  auto begun = run(m.begin(begin_request()));
  ASSERT_TRUE(begun);
  EXPECT_EQ(begun->initial_drive.status, contract::DriveExecutionStatusDto::kWaitingForConnection);
  EXPECT_EQ(f.control->runs, 1);

  const auto before_finish = events.workspace_count();
  gate.release();
  ASSERT_TRUE(gate.wait_entered(2));
  EXPECT_EQ(events.workspace_count(), before_finish + 1);  // one snapshot per finished Drive
  gate.release();
  ASSERT_TRUE(gate.wait_entered(3));
  gate.release();
  ASSERT_TRUE(events.wait([&](Events& e) { return e.workspaces.size() >= before_finish + 3; }));

  for (const auto& g : {first, second}) {
    EXPECT_TRUE(is<grilling::drive_status::Succeeded>(status_of(stored(g.id), g.drives[0].id)));
  }
  EXPECT_EQ(f.control->runs, 3);

  // Progress: numbered from 1 across Drives; each Drive ends with one record without summary.
  std::lock_guard lock(events.mutex);
  ASSERT_EQ(events.progress.size(), 6u);
  std::map<std::string, std::vector<std::optional<std::string>>> per_drive;
  for (std::size_t i = 0; i < events.progress.size(); ++i) {
    EXPECT_EQ(events.progress[i].sequence, i + 1);
    per_drive[events.progress[i].drive_id].push_back(events.progress[i].summary);
  }
  ASSERT_EQ(per_drive.size(), 3u);
  for (const auto& [drive, summaries] : per_drive) {
    EXPECT_EQ(summaries,
              (std::vector<std::optional<std::string>>{"reading the Brief", std::nullopt}));
  }
}

TEST_F(Managed, EachStepAsksForASelectionsConnectionOnce) {
  // Two Grillings wait for the same selection's sign-in: every step that looks at them (a refresh
  // builds its answer's workspace and the event's) runs one sign-in check, and the next step
  // asks again, since the user may have signed in meanwhile.
  due_grilling("First");
  due_grilling("Second");
  f.control->connected = false;
  auto& m = start();
  for (int step = 0; step < 3; ++step) {
    const int before = f.control->availability_checks;
    auto refreshed = run(m.refresh());
    ASSERT_TRUE(refreshed);
    EXPECT_TRUE(refreshed->drives.empty());
    EXPECT_EQ(f.control->availability_checks, before + 1) << step;
  }
  const int before = f.control->availability_checks;
  ASSERT_TRUE(run(m.workspace()));
  EXPECT_EQ(f.control->availability_checks, before + 1);
}

// The query's and the refresh's texts are assembled from text written earlier: they must be
// exactly what the records' codecs write, and the refresh's event must carry its workspace.
TEST_F(Managed, AnswersAndEventsAreTheRecordsTextByteForByte) {
  due_grilling("First");
  due_grilling("Second");
  f.control->connected = false;
  auto& m = start();
  for (int step = 0; step < 2; ++step) {
    auto refreshed = run(m.refresh());
    ASSERT_TRUE(refreshed);
    const auto record = refreshed->record();
    ASSERT_EQ(record.workspace.grillings.size(), 2u);
    EXPECT_EQ(refreshed->json().value(), contract::to_json(record).value());
    std::lock_guard lock(events.mutex);
    EXPECT_EQ(events.workspaces.back(), record.workspace) << step;
  }
  auto queried = run(m.workspace());
  ASSERT_TRUE(queried);
  EXPECT_EQ(queried->json().value(), contract::to_json(queried->record()).value());
}

// Pins the first Grilling of the workspace straight through the runtime: a change that emits no
// event of its own.
RuntimeResult<void> pin_first_grilling(LocalGrillingRuntime& runtime) {
  const auto& first = runtime.workspace_snapshot().grillings.front()->record;
  contract::PinGrillingRequest pin;
  pin.store_connection_id = first.store_connection_id;
  pin.grilling_id = *base::parse_uuid(first.id);
  return runtime.grillings().pin_grilling(pin);
}

// The refresh that runs every few seconds emits a snapshot only when it shows something the last
// event did not; a refresh asked for always emits.
TEST_F(Managed, APeriodicRefreshEmitsOnlyWhatChanged) {
  using Emission = ManagedGrillingRuntime::RefreshEmission;
  f.control->connected = false;
  auto& m = start();
  ASSERT_TRUE(run(m.refresh(Emission::kAlways)));
  const auto emitted = events.workspace_count();
  ASSERT_TRUE(run(m.refresh(Emission::kWhenChanged)));
  EXPECT_EQ(events.workspace_count(), emitted);
  ASSERT_TRUE(run(m.refresh(Emission::kAlways)));
  EXPECT_EQ(events.workspace_count(), emitted + 1);

  // A command's change is emitted by the command; the refresh after it has nothing to add.
  ASSERT_TRUE(run(m.begin(begin_request("First"))));
  EXPECT_EQ(events.workspace_count(), emitted + 2);
  ASSERT_TRUE(run(m.refresh(Emission::kWhenChanged)));
  EXPECT_EQ(events.workspace_count(), emitted + 2);

  // A change made elsewhere (another host on the same store) is only seen by the refresh.
  due_grilling("Second");
  ASSERT_TRUE(run(m.refresh(Emission::kWhenChanged)));
  ASSERT_EQ(events.workspace_count(), emitted + 3);
  {
    std::lock_guard lock(events.mutex);
    EXPECT_EQ(events.workspaces.back().grillings.size(), 2u);
  }
  ASSERT_TRUE(run(m.refresh(Emission::kWhenChanged)));
  EXPECT_EQ(events.workspace_count(), emitted + 3);

  // So does a change outside the Grillings, here a pin made without an event of its own.
  ASSERT_TRUE(run(m.mutate_without_workspace(pin_first_grilling)));
  ASSERT_TRUE(run(m.refresh(Emission::kWhenChanged)));
  ASSERT_EQ(events.workspace_count(), emitted + 4);
  std::lock_guard lock(events.mutex);
  EXPECT_EQ(events.workspaces.back().pinned_grilling_ids.size(), 1u);
}

// The refresh the start-up task runs every few seconds answers nothing, but emits exactly what
// refresh(kWhenChanged) would: nothing while nothing changed, and every change made behind the
// runtime's back, in the Grillings, in a Due Drive it then starts, or outside the Grillings.
TEST_F(Managed, ThePeriodicRefreshEmitsWhatChangedBehindTheRuntimesBack) {
  auto& m = start();
  ASSERT_TRUE(run(m.refresh()));
  const auto emitted = events.workspace_count();
  ASSERT_TRUE(run(m.periodic_refresh()));
  EXPECT_EQ(events.workspace_count(), emitted);

  f.control->connected = false;
  due_grilling("Waiting");
  ASSERT_TRUE(run(m.periodic_refresh()));
  ASSERT_EQ(events.workspace_count(), emitted + 1);
  {
    std::lock_guard lock(events.mutex);
    ASSERT_EQ(events.workspaces.back().grillings.size(), 1u);
    EXPECT_EQ(events.workspaces.back().grillings[0].drives[0].status,
              contract::DriveStatusDto::kWaitingForConnection);
  }
  ASSERT_TRUE(run(m.periodic_refresh()));
  EXPECT_EQ(events.workspace_count(), emitted + 1);

  // Signed in, the next pass starts the Due Drive and shows it.
  f.control->connected = true;
  ASSERT_TRUE(run(m.periodic_refresh()));
  ASSERT_TRUE(events.wait([&](Events& e) { return e.workspaces.size() >= emitted + 2; }));
  {
    std::lock_guard lock(events.mutex);
    EXPECT_NE(events.workspaces[emitted + 1].grillings[0].drives[0].status,
              contract::DriveStatusDto::kWaitingForConnection);
  }
  // The chain shows the Drive's end before the pin below.
  ASSERT_TRUE(events.wait([&](Events& e) { return e.workspaces.size() >= emitted + 3; }));
  EXPECT_EQ(f.control->runs, 1);

  const auto before_pin = events.workspace_count();
  ASSERT_TRUE(run(m.mutate_without_workspace(pin_first_grilling)));
  ASSERT_TRUE(run(m.periodic_refresh()));
  ASSERT_TRUE(events.wait([&](Events& e) {
    return e.workspaces.size() > before_pin && e.workspaces.back().pinned_grilling_ids.size() == 1;
  }));
}

// The start-up task lives as long as the runtime. Once it waits, it must hold no snapshot of its
// own: one would keep every Grilling's projection as start-up saw it, long after it changed.
TEST_F(Managed, TheStartUpTaskKeepsNoSnapshotOfItsOwn) {
  f.control->connected = false;
  const auto first = due_grilling("First");
  // The first refresh of the start-up loop waits in its poll, before it takes a snapshot: start-up
  // (with the stores' first poll) and recovery are behind it.
  Gate in_poll;
  std::atomic<int> polls{0};
  f.steps->poll = [&] {
    if (polls++ == 1) in_poll.enter();
  };
  managed.emplace(tasks, options());
  ManagedGrillingRuntime& m = *managed;
  tasks.spawn([m]() -> asio::awaitable<void> { co_await m.run_startup(std::chrono::hours(1)); });
  ASSERT_TRUE(in_poll.wait_entered(1));

  std::weak_ptr<const ProjectedGrilling> projection;
  {
    auto snapshot =
        run(m.inspect([](LocalGrillingRuntime& runtime) -> RuntimeResult<WorkspaceSnapshot> {
          return runtime.workspace_snapshot();
        }));
    ASSERT_TRUE(snapshot);
    ASSERT_EQ(snapshot->grillings.size(), 1u);
    projection = snapshot->grillings.front();
  }
  ASSERT_TRUE(f.store("Local").delete_grilling(first.id));
  ASSERT_TRUE(run(m.refresh(ManagedGrillingRuntime::RefreshEmission::kAlways)));
  {
    std::lock_guard lock(events.mutex);
    ASSERT_FALSE(events.workspaces.empty());
    EXPECT_TRUE(events.workspaces.back().grillings.empty());
  }
  EXPECT_TRUE(projection.expired());
  in_poll.release();
  f.steps->poll = nullptr;
}

// Snapshots are emitted after the runtime lock is let go, so a step's snapshot can reach the
// hook after a later step's: the page must never be left showing the older one.
TEST_F(Managed, ASnapshotOlderThanOneEmittedIsNotEmitted) {
  auto& m = start();
  const auto take = [&] {
    return run(m.inspect([](LocalGrillingRuntime& runtime) -> RuntimeResult<WorkspaceSnapshot> {
      return runtime.workspace_snapshot();
    }));
  };
  auto older = take();
  ASSERT_TRUE(older);
  ASSERT_TRUE(run(m.mutate([](LocalGrillingRuntime&) -> RuntimeResult<void> { return {}; })));
  const auto emitted = events.workspace_count();
  m.emit_workspace(*older);
  EXPECT_EQ(events.workspace_count(), emitted);
  auto newer = take();
  ASSERT_TRUE(newer);
  m.emit_workspace(*newer);
  EXPECT_EQ(events.workspace_count(), emitted + 1);
}

// The page orders what reaches it by the snapshots' numbers: each event carries a higher number
// than the one before, and an answer the number of the snapshot it shows, in its text too.
TEST_F(Managed, EventsAndAnswersCarryTheNumbersOfTheirSnapshots) {
  auto& m = start();
  ASSERT_TRUE(run(m.mutate([](LocalGrillingRuntime&) -> RuntimeResult<void> { return {}; })));
  auto refreshed = run(m.refresh());
  ASSERT_TRUE(refreshed);
  auto text = refreshed->json();
  ASSERT_TRUE(text);
  auto answer = base::json::read_text<contract::RefreshGrillingsResponse>(*text);
  ASSERT_TRUE(answer);

  std::lock_guard lock(events.mutex);
  ASSERT_GE(events.workspaces.size(), 3u);
  EXPECT_GT(events.workspaces.front().sequence, 0u);
  for (std::size_t i = 1; i < events.workspaces.size(); ++i) {
    EXPECT_GT(events.workspaces[i].sequence, events.workspaces[i - 1].sequence) << i;
  }
  // Nothing was due, so the refresh answers the very snapshot of its event.
  EXPECT_EQ(answer->workspace, events.workspaces.back());
}

TEST_F(Managed, CancelKillsTheAgentsGroupAndTheChainGoesOn) {
  const auto first = due_grilling("First");
  const auto second = due_grilling("Second");
  // The Drive that runs first hangs in an agent of its own process group until cancelled.
  std::promise<std::pair<grilling::DriveId, pid_t>> agent;
  auto hanging = agent.get_future();
  std::atomic<bool> hung{false};
  f.control->on_run = [&](DomainDriveRequest& request, auto& folder, auto& progress) {
    if (hung.exchange(true)) return answer_at_once(request, folder, progress);
    auto child =
        base::ChildProcess::spawn(base::ChildOptions{.program = "sleep",
                                                     .args = {"600"},
                                                     .stdin_mode = base::ChildStdio::kNull,
                                                     .stdout_mode = base::ChildStdio::kNull,
                                                     .stderr_mode = base::ChildStdio::kNull});
    request.cancellation.watch(child->pid());
    agent.set_value({request.drive_id, child->pid()});
    static_cast<void>(child->reap());
    return DriveRunOutcome(std::unexpected(DriveRunFailure{drive_runner_error::DriveFailed{}}));
  };
  auto& m = start();
  ASSERT_TRUE(run(m.refresh()));
  ASSERT_EQ(hanging.wait_for(kEventDeadline), std::future_status::ready);
  const auto [cancelled_id, pid] = hanging.get();
  const auto& cancelled = cancelled_id == first.drives[0].id ? first : second;
  const auto& other = cancelled_id == first.drives[0].id ? second : first;

  EXPECT_FALSE(m.cancel_drive(other.drives[0].id));
  EXPECT_TRUE(m.cancel_drive(cancelled_id));
  EXPECT_TRUE(tarnwick::test_support::process_is_gone(pid));
  ASSERT_TRUE(events.wait([&](Events&) {
    return is<grilling::drive_status::Succeeded>(status_of(stored(other.id), other.drives[0].id));
  }));
  EXPECT_TRUE(is<grilling::drive_status::Cancelled>(status_of(stored(cancelled.id), cancelled_id)));
  EXPECT_FALSE(m.cancel_drive(cancelled_id));
}

TEST_F(Managed, RebuildDuringADriveHappensOnceAfterIt) {
  due_grilling("First");
  Gate gate;
  f.control->on_run = [&](auto& request, auto& folder, auto& progress) {
    gate.enter();
    return answer_at_once(request, folder, progress);
  };
  auto& m = start();
  run(m.refresh());
  ASSERT_TRUE(gate.wait_entered(1));
  const int builds = f.control->builds;
  for (int i = 0; i < 2; ++i) {
    ASSERT_TRUE(run(m.mutate([](LocalGrillingRuntime& r) { return r.rebuild(); })));
  }
  EXPECT_EQ(f.control->builds, builds);
  const auto before = events.workspace_count();
  gate.release();
  ASSERT_TRUE(events.wait([&](Events& e) { return e.workspaces.size() > before; }));
  EXPECT_EQ(f.control->builds, builds + 1);
  auto leased = run(m.inspect(
      [](LocalGrillingRuntime& r) -> RuntimeResult<bool> { return r.connected().leased(); }));
  EXPECT_EQ(leased.value(), false);
}

TEST_F(Managed, StoreOfflineAtTheFinishLeavesRecoveryPending) {
  const auto first = due_grilling("First");
  Gate gate;
  f.control->on_run = [&](auto& request, auto& folder, auto& progress) {
    gate.enter();
    return answer_at_once(request, folder, progress);
  };
  auto& m = start();
  run(m.refresh());
  ASSERT_TRUE(gate.wait_entered(1));
  f.store("Local").set_offline(true);
  const auto before = events.workspace_count();
  gate.release();
  ASSERT_TRUE(events.wait([&](Events& e) { return e.workspaces.size() > before; }));
  const std::string id = f.store_id("Local");
  auto state = run(m.inspect([](LocalGrillingRuntime& r) -> RuntimeResult<RecoveryState> {
    return r.grillings().recovery();
  }));
  ASSERT_TRUE(state);
  EXPECT_TRUE(state->pending.contains(id));
  {
    std::lock_guard lock(events.mutex);
    const auto& failures = events.workspaces.back().store_failures;
    EXPECT_TRUE(
        std::ranges::any_of(failures, [&](const auto& f) { return f.store_connection_id == id; }));
  }
  // The Drive stays Running in the store until the store comes back and recovery runs.
  f.store("Local").set_offline(false);
  EXPECT_TRUE(is<grilling::drive_status::Running>(status_of(stored(first.id), first.drives[0].id)));
  auto snapshot = run(m.workspace());
  ASSERT_TRUE(snapshot);
  EXPECT_TRUE(
      is<grilling::drive_status::Interrupted>(status_of(stored(first.id), first.drives[0].id)));
}

// A result whose save failed in a way that may pass is saved again by later steps, each reading
// the store anew, with the lock free while the chain waits between them; past the tries, on a
// failure that will not pass, or on one that waited out its time limit, it goes to recovery as
// before.
TEST_F(Managed, AResultWhoseSaveMayPassIsSavedAgainWithTheLockFreeMeanwhile) {
  Gate agent;
  f.control->on_run = [&](auto& request, auto& folder, auto& progress) {
    agent.enter();
    return answer_at_once(request, folder, progress);
  };
  // The chain's waits are held until the test lets each go.
  Gate waits;
  std::vector<std::chrono::steady_clock::duration> delays;
  save_wait = [&](std::chrono::steady_clock::duration delay) -> asio::awaitable<bool> {
    {
      std::lock_guard lock(waits.mutex);
      delays.push_back(delay);
    }
    auto held = tasks.spawn_blocking([&] {
      waits.enter();
      return true;
    });
    co_return (co_await held.async_wait()).has_value();
  };
  auto& m = start();
  store::MemoryStore& store = f.store("Local");

  struct Case {
    const char* name;
    std::function<void()> fail;
    std::size_t waits;
    // Writes of the result tried, failed ones included.
    std::size_t writes;
    bool saved;
  };
  const std::vector<Case> cases = {
      {"fails once", [&] { store.fail_next_persists_transiently(1); }, 1, 2, true},
      {"fails twice", [&] { store.fail_next_persists_transiently(2); }, 2, 3, true},
      // The next try reads the write that landed, and writes nothing more.
      {"landed with its answer lost", [&] { store.fail_next_persists_transiently(1, true); }, 1, 1,
       true},
      {"keeps failing", [&] { store.fail_next_persists_transiently(100); }, 4, 5, false},
      {"refused for good", [&] { store.fail_next_save(); }, 0, 1, false},
      // A tracker that accepts the connection and never answers: each try holds the lock for a
      // whole call's time limit, so the one try is all the lock gives it.
      {"never answers", [&] { store.fail_next_persists_transiently(100, false, true); }, 0, 1,
       false},
  };
  int runs = 0;
  int waited = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto g = due_grilling(c.name);
    const grilling::DriveId& drive = g.drives[0].id;
    ASSERT_TRUE(run(m.refresh()));
    ASSERT_TRUE(agent.wait_entered(++runs));
    c.fail();
    const std::size_t writes_before = store.calls().persists;
    {
      std::lock_guard lock(waits.mutex);
      delays.clear();
    }
    const std::size_t events_before = events.workspace_count();
    agent.release();

    for (std::size_t tried = 1; tried <= c.waits; ++tried) {
      ASSERT_TRUE(waits.wait_entered(++waited));
      EXPECT_EQ(store.calls().persists, writes_before + tried);
      // Other commands run meanwhile, and see the Drive still running here, nothing failed.
      auto shown = run(m.workspace());
      ASSERT_TRUE(shown);
      EXPECT_TRUE(shown->rest.store_failures.empty());
      auto held = run(m.inspect([](LocalGrillingRuntime& r) -> RuntimeResult<bool> {
        return r.connected().leased() && r.grillings().recovery().failures.empty();
      }));
      EXPECT_EQ(held, RuntimeResult<bool>(true)) << "the runner stays out while the save waits";
      waits.release();
    }
    // The chain's last snapshot shows the result, or the failure it left.
    ASSERT_TRUE(events.wait([&](Events& e) {
      return std::any_of(e.workspaces.begin() + static_cast<long>(events_before),
                         e.workspaces.end(), [&](const contract::GrillingWorkspaceDto& w) {
                           if (!c.saved) {
                             return std::ranges::any_of(w.store_failures, [&](const auto& failure) {
                               return failure.store_connection_id == f.store_id("Local");
                             });
                           }
                           return shown_status(w, g.id, drive) ==
                                  contract::DriveStatusDto::kSucceeded;
                         });
    }));
    EXPECT_EQ(is<grilling::drive_status::Succeeded>(status_of(stored(g.id), drive)), c.saved);
    auto idle = run(m.inspect(
        [](LocalGrillingRuntime& r) -> RuntimeResult<bool> { return r.connected().leased(); }));
    EXPECT_EQ(idle, RuntimeResult<bool>(false));
    // Recovery goes on to write the interruption of a result it could not save.
    if (c.saved) {
      EXPECT_EQ(store.calls().persists, writes_before + c.writes);
    } else {
      EXPECT_GE(store.calls().persists, writes_before + c.writes);
    }
    {
      std::lock_guard lock(waits.mutex);
      EXPECT_EQ(delays, std::vector<std::chrono::steady_clock::duration>(
                            kResultSaveRetryDelays.begin(),
                            kResultSaveRetryDelays.begin() + static_cast<long>(c.waits)));
    }
    if (!c.saved) {
      // Left for recovery to interrupt once the store saves again.
      store.fail_next_persists_transiently(0);
      ASSERT_TRUE(run(m.workspace()));
      EXPECT_TRUE(is<grilling::drive_status::Interrupted>(status_of(stored(g.id), drive)));
    }
  }
  std::chrono::steady_clock::duration all{};
  for (const auto delay : kResultSaveRetryDelays) all += delay;
  EXPECT_LE(all, std::chrono::seconds(10));
}

TEST_F(Managed, ARunnerThatThrowsFailsTheDriveAndIsReplaced) {
  const auto first = due_grilling("First");
  f.control->on_run = [](auto&, auto&, auto& progress) -> DriveRunOutcome {
    progress("starting");
    throw std::runtime_error("the agent's runner broke");
  };
  auto& m = start();
  const int builds = f.control->builds;
  const auto before = events.workspace_count();
  run(m.refresh());
  ASSERT_TRUE(events.wait([&](Events& e) { return e.workspaces.size() >= before + 2; }));
  EXPECT_TRUE(is<grilling::drive_status::Failed>(status_of(stored(first.id), first.drives[0].id)));
  EXPECT_EQ(f.control->builds, builds + 1);
  std::lock_guard lock(events.mutex);
  ASSERT_EQ(events.progress.size(), 2u);
  EXPECT_EQ(events.progress.back().summary, std::nullopt);
}

// The whole loop through the managed runtime over real SQLite files, restarted half way.
class ManagedSqlite : public Managed {
 protected:
  ManagedSqlite() : Managed(true) {}
  void restart() {
    managed.reset();
    tasks.shutdown();
    tasks_after_restart.emplace();
  }
  std::optional<async::Runtime> tasks_after_restart;
};

TEST_F(ManagedSqlite, BeginAnswerAndReachTheOutcomeAcrossARestart) {
  f.control->on_run = answer_at_once;
  auto& m = start();
  auto begun = run(m.begin(begin_request("Add CSV export\nmore detail")));
  ASSERT_TRUE(begun) << begun.error().message;
  EXPECT_EQ(begun->grilling.title, "Add CSV export");
  EXPECT_EQ(begun->initial_drive.status, contract::DriveExecutionStatusDto::kRunning);
  const std::string grilling_id = begun->grilling.id;
  auto questions_arrived = [&](Events& e) {
    for (const auto& w : e.workspaces) {
      for (const auto& g : w.grillings) {
        if (g.id == grilling_id && !g.threads.empty()) return true;
      }
    }
    return false;
  };
  ASSERT_TRUE(events.wait(questions_arrived));
  {
    // Events of the begin: the snapshot before the Drive's progress.
    std::lock_guard lock(events.mutex);
    EXPECT_EQ(events.order[0], "workspace");  // start-up
    EXPECT_EQ(events.order[1], "workspace");  // queued spec work resumed at start-up
    EXPECT_EQ(events.order[2], "workspace");  // begin, before the chain started
    EXPECT_EQ(events.order[3], "progress");
  }

  // Restart: a new process on the same folder sees the Grilling and its question.
  restart();
  ManagedGrillingRuntime again(*tasks_after_restart, options());
  auto first = block_on(*tasks_after_restart, again.initialize());
  ASSERT_TRUE(first);
  const auto listed = first->record();
  const auto found = std::ranges::find(listed.grillings, grilling_id, &contract::GrillingDto::id);
  ASSERT_NE(found, listed.grillings.end());
  ASSERT_EQ(found->threads.size(), 1u);
  const auto& thread = found->threads[0];

  contract::SubmitAnswerRequest answer;
  answer.store_connection_id = f.store_id("Local");
  answer.grilling_id = *base::parse_uuid(grilling_id);
  answer.thread_id = *base::parse_uuid(thread.id);
  answer.turn = thread.questions.back().turn;
  answer.body = "Only CSV.";
  auto submitted = block_on(*tasks_after_restart, again.submit_answer(answer));
  ASSERT_TRUE(submitted) << submitted.error().message;
  ASSERT_TRUE(submitted->scheduled_drive_id.has_value());

  auto outcome_reached = [&](Events& e) {
    for (const auto& w : e.workspaces) {
      for (const auto& g : w.grillings) {
        if (g.id == grilling_id && g.outcome == "Ship it.") return true;
      }
    }
    return false;
  };
  ASSERT_TRUE(events.wait(outcome_reached));
}

}  // namespace
}  // namespace tarnwick::session
