#include "session/runtime/managed_runtime.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "async/side_by_side.h"
#include "base/json_record.h"
#include "base/memory.h"
#include "base/try.h"
#include "contract/contract.h"
#include "session/grillings/projection.h"
#include "session/runtime/managed_state.h"

namespace tarnwick::session {

namespace {

// How long a refresh held the runtime lock, appended in microseconds to the file named by
// TARNWICK_TEST_REFRESH_LOCK_LOG in test builds, for the benchmarks; nothing otherwise.
class LockHoldReport {
 public:
  LockHoldReport() : began_(std::chrono::steady_clock::now()) {}
  ~LockHoldReport() {
#if defined(TARNWICK_TEST_SEAMS)
    static const char* const path = std::getenv("TARNWICK_TEST_REFRESH_LOCK_LOG");
    if (path == nullptr || *path == '\0') return;
    const auto held = std::chrono::duration_cast<std::chrono::microseconds>(
        std::chrono::steady_clock::now() - began_);
    if (std::FILE* out = std::fopen(path, "a")) {
      std::fprintf(out, "%lld\n", static_cast<long long>(held.count()));
      std::fclose(out);
    }
#endif
  }
  LockHoldReport(const LockHoldReport&) = delete;
  LockHoldReport& operator=(const LockHoldReport&) = delete;

 private:
  [[maybe_unused]] std::chrono::steady_clock::time_point began_;
};

// --- Spec effects -----------------------------------------------------------------------------

// `each_grilling(visit)` calls visit with every Grilling record of the snapshot.
template <class EachGrilling>
void apply_spec_effects_to(contract::GrillingWorkspaceDto& snapshot, EachGrilling&& each_grilling,
                           bool publish_available, bool reconcile_available,
                           const NativeSpecGenerator& generator) {
  std::vector<const contract::ProviderConnectionDto*> connections;
  for (const auto& p : snapshot.provider_connections) {
    if (p.runtime_available) connections.push_back(&p);
  }
  const auto connected = [&](const contract::RuntimeSelectionDto& selection) {
    return std::ranges::any_of(connections, [&](const contract::ProviderConnectionDto* p) {
      return p->id == selection.provider_connection_id && p->harness == selection.harness &&
             p->provider == selection.provider;
    });
  };
  // Asking the generator checks its tool's file on disk, so it is asked once per harness and
  // provider in a snapshot, not once per Drive of every Grilling.
  std::map<std::pair<std::string, std::string>, bool> supported;
  const auto supports = [&](const std::string& harness, const std::string& provider) {
    auto [entry, added] = supported.try_emplace({harness, provider}, false);
    if (added) entry->second = generator.supports(harness, provider);
    return entry->second;
  };
  // Only the Outcome Drives that have a capability are looked at, found through their Grilling.
  std::unordered_map<std::string_view, const contract::GrillingDto*> grillings;
  each_grilling([&](const contract::GrillingDto& g) { grillings.try_emplace(g.id, &g); });
  const auto usable = [&](const contract::SpecOutcomeCapabilityDto& capability) {
    const auto found = grillings.find(capability.grilling_id);
    if (found == grillings.end()) return false;
    return std::ranges::any_of(found->second->drives, [&](const contract::DriveDto& drive) {
      if (drive.id != capability.outcome_drive_id || !drive.execution) return false;
      const auto& selection = drive.execution->runtime_selection;
      return connected(selection) && supports(selection.harness, selection.provider);
    });
  };
  const bool available = generator.available();
  snapshot.spec_effects.publish = publish_available;
  snapshot.spec_effects.reconcile = reconcile_available;
  for (auto& capability : snapshot.spec_outcome_capabilities) {
    capability.generation_available =
        available && capability.generation_available && usable(capability);
  }
}

}  // namespace

void apply_spec_effects(contract::GrillingWorkspaceDto& snapshot, bool publish_available,
                        bool reconcile_available, const NativeSpecGenerator& generator) {
  const auto each_grilling = [&](const auto& visit) {
    for (const auto* list : {&snapshot.grillings, &snapshot.archived_grillings}) {
      for (const auto& g : *list) visit(g);
    }
  };
  apply_spec_effects_to(snapshot, each_grilling, publish_available, reconcile_available, generator);
}

void apply_spec_effects(WorkspaceSnapshot& snapshot, bool publish_available,
                        bool reconcile_available, const NativeSpecGenerator& generator) {
  const auto each_grilling = [&](const auto& visit) {
    for (const auto* list : {&snapshot.grillings, &snapshot.archived_grillings}) {
      for (const auto& projection : *list) visit(projection->record);
    }
  };
  apply_spec_effects_to(snapshot.rest, each_grilling, publish_available, reconcile_available,
                        generator);
}

contract::RefreshGrillingsResponse RefreshedWorkspace::record() const {
  return {workspace.record(), drives};
}

std::expected<std::string, base::json::Error> RefreshedWorkspace::json() const {
  if (!workspace.writable()) return contract::to_json(record());
  const contract::RefreshGrillingsResponse rest{{}, drives};
  base::json::Writer writer;
  base::json::write_record_replacing(writer, rest,
                                     [&](std::string_view key, base::json::Writer& out) {
                                       if (key != "workspace") return false;
                                       workspace.write(out);
                                       return true;
                                     });
  return std::move(writer).finish();
}

// --- Handle -----------------------------------------------------------------------------------

ManagedGrillingRuntime::State::State(async::Runtime& tasks, Options options)
    : tasks(tasks),
      config_dir(std::move(options.config_dir)),
      default_context_root(std::move(options.default_context_root)),
      environment(std::move(options.environment)),
      spec_generator_discovery(std::move(options.spec_generator_discovery)),
      workspace_emitter(std::move(options.workspace_emitter)),
      progress_sink(std::make_shared<const DriveProgressSink>(std::move(options.progress_emitter))),
      spec_publish_available(options.spec_publish_available),
      spec_reconcile_available(options.spec_publish_available),
      spec_repository_resolver(std::move(options.spec_github.resolver)),
      spec_github_publisher(std::move(options.spec_github.publisher)),
      spec_linear_publisher(std::move(options.spec_linear_publisher)),
      capture_spec_context(std::move(options.capture_spec_context)),
      spec_auto_publication(options.spec_auto_publication
                                ? std::move(options.spec_auto_publication)
                                : std::make_shared<SpecAutoPublicationAuthorityState>()) {
  result_save_wait = options.result_save_wait ? std::move(options.result_save_wait)
                                              : ResultSaveWait(async::sleep_for);
}

InitializationState ManagedGrillingRuntime::initialization() const {
  return state_->initialization.current();
}

async::Runtime& ManagedGrillingRuntime::tasks() const { return state_->tasks; }

const std::filesystem::path& ManagedGrillingRuntime::default_context_root() const {
  return state_->default_context_root;
}

const std::shared_ptr<DeferredNativeSpecGenerator>& ManagedGrillingRuntime::spec_generator() const {
  return state_->spec_generator;
}

void ManagedGrillingRuntime::emit_answered_workspace(WorkspaceSnapshot& snapshot) const {
  emit_workspace(snapshot);
  apply_spec_effects(snapshot, state_->spec_publish_available, state_->spec_reconcile_available,
                     *state_->spec_generator);
}

ManagedGrillingRuntime::ManagedGrillingRuntime(async::Runtime& tasks, Options options)
    : state_(std::make_shared<State>(tasks, std::move(options))) {
  if (!state_->spec_linear_publisher) {
    // Weak: the publisher lives in the state it locks.
    std::weak_ptr<State> weak = state_;
    state_->spec_linear_publisher = SystemSpecLinearPublisher::make(
        [weak](const std::function<void(config::StoreConnectionRegistry&)>& step) {
          auto state = weak.lock();
          if (!state) return false;
          auto ran = state->runtime.with_lock([&](std::optional<LocalGrillingRuntime>& slot) {
            if (!slot) return false;
            step(slot->store_connections().registry());
            return true;
          });
          return ran && *ran;
        });
  }
}

void ManagedGrillingRuntime::emit_workspace(WorkspaceSnapshot snapshot,
                                            bool only_if_changed) const {
  if (!state_->workspace_emitter) return;
  std::lock_guard order(state_->emission);
  // One taken outside the runtime (0) has no place in the order, so it never goes out.
  if (snapshot.rest.sequence <= state_->last_emitted_sequence) return;
  state_->last_emitted_sequence = snapshot.rest.sequence;
  apply_spec_effects(snapshot, state_->spec_publish_available, state_->spec_reconcile_available,
                     *state_->spec_generator);
  auto& last = state_->last_emitted;
  if (only_if_changed && last && last->grillings == snapshot.grillings &&
      last->archived_grillings == snapshot.archived_grillings) {
    // Every snapshot has a number of its own; what it shows is everything else.
    const std::uint64_t number = std::exchange(snapshot.rest.sequence, 0);
    const bool unchanged = last->rest == snapshot.rest;
    snapshot.rest.sequence = number;
    if (unchanged) return;
  }
  // The records hold only text the model accepted, so this fails only in theory; an event that
  // cannot be written is dropped.
  auto text = snapshot.json();
  if (!text) return;
  state_->workspace_emitter(*text);
  base::note_memory_burst();
  snapshot.rest.sequence = 0;
  last = State::EmittedShape{std::move(snapshot.grillings), std::move(snapshot.archived_grillings),
                             std::move(snapshot.rest)};
}

// --- Start-up -------------------------------------------------------------------------------

asio::awaitable<bool> ManagedGrillingRuntime::run_locked(std::shared_ptr<ErasedStep> step) const {
  auto state = state_;
  auto job = state->tasks.spawn_blocking([state, step = std::move(step)] {
    auto ran = state->runtime.with_lock([&](std::optional<LocalGrillingRuntime>& slot) {
      if (!slot) return false;
      {
        RuntimeStep in_step(slot);
        step->run(*slot);
      }
      step->first_reads = slot->connected().take_first_reads();
      return true;
    });
    return ran.has_value() && *ran;
  });
  auto outcome = co_await job.async_wait();
  co_return outcome.has_value() && *outcome;
}

asio::awaitable<RuntimeResult<WorkspaceSnapshot>> ManagedGrillingRuntime::initialize() const {
  auto state = state_;
  struct Loaded {
    LocalGrillingRuntime runtime;
    WorkspaceSnapshot snapshot;
  };
  // Nothing else can reach the runtime before it is stored, so its first snapshot is taken
  // beside the load, off the task threads.
  auto job = state->tasks.spawn_blocking([state]() -> RuntimeResult<Loaded> {
    auto loaded = LocalGrillingRuntime::load(state->config_dir, *state->environment,
                                             state->default_context_root);
    if (!loaded) return std::unexpected(std::move(loaded).error());
    // Every store's first listing is asked here, side by side, before anything can wait on the
    // runtime lock: the steps after it answer from what it kept, or from its failure while the
    // periodic polls try again, and never ask under the lock.
    async::run_side_by_side(loaded->connected().take_first_reads());
    std::optional<LocalGrillingRuntime> slot(std::move(*loaded));
    // One step: the recovery pass, then the first snapshot, so that no snapshot ever shows a Drive
    // Running that this machine's last run left so.
    auto snapshot = [&] {
      RuntimeStep step(slot);
      // A run whose end another host's write erased before this process stopped is ended again,
      // not interrupted as if nobody had finished it.
      slot->grillings().keep_own_changes(unix_seconds_now());
      slot->grillings().run_recovery();
      return slot->workspace_snapshot();
    }();
    return Loaded{std::move(*slot), std::move(snapshot)};
  });
  auto outcome = co_await job.async_wait();
  RuntimeResult<Loaded> loaded =
      outcome ? std::move(*outcome) : RuntimeResult<Loaded>(std::unexpected(runtime_unavailable()));
  if (!loaded) {
    state->initialization.send(initialization_state::Failed{loaded.error()});
    co_return std::unexpected(std::move(loaded).error());
  }
  WorkspaceSnapshot snapshot = std::move(loaded->snapshot);
  {
    auto guard = state->runtime.lock();
    if (!guard) {
      state->initialization.send(initialization_state::Failed{runtime_unavailable()});
      co_return std::unexpected(runtime_unavailable());
    }
    (*guard)->emplace(std::move(loaded->runtime));
  }
  state->initialization.send(initialization_state::Ready{});
  emit_workspace(snapshot);
  apply_spec_effects(snapshot, state->spec_publish_available, state->spec_reconcile_available,
                     *state->spec_generator);
  start_spec_generator_discovery();
  // Without discovery nothing else would take up the drafts queued before this start.
  if (!state->spec_generator_discovery) {
    auto resumed = resume_queued_spec_work();
    if (auto done = co_await std::move(resumed); !done) co_return std::unexpected(done.error());
  }
  co_return snapshot;
}

asio::awaitable<void> ManagedGrillingRuntime::run_startup(
    std::chrono::steady_clock::duration interval) const {
  // Neither start-up's snapshot nor recovery's answer is kept: this task lives as long as the
  // runtime, and either would hold every Grilling as it was at start-up, the texts of those that
  // changed since included.
  // A failed start-up ends here: the workspace query reports why, and nothing may touch the
  // stores of a runtime that did not load.
  if (!(co_await initialize()).has_value()) co_return;
  for (;;) {
    auto refreshed = co_await periodic_refresh();
    static_cast<void>(refreshed);
    // Every text of the whole workspace is megabytes built, copied and freed; between passes the
    // runtime is quiet, so what they left with the allocator goes back to the system.
    base::return_memory_after_burst();
    if (!co_await async::sleep_for(interval)) co_return;
  }
}

asio::awaitable<RuntimeResult<WorkspaceSnapshot>> ManagedGrillingRuntime::workspace() const {
  auto state = state_;
  auto changes = state->initialization.subscribe();
  for (;;) {
    // Start-up may finish between the attempt and the look at its state: only a Ready seen
    // before the attempt means the runtime is really missing.
    const bool ready_before =
        std::holds_alternative<initialization_state::Ready>(changes.current());
    auto job =
        state->tasks.spawn_blocking([state]() -> RuntimeResult<std::optional<WorkspaceSnapshot>> {
          auto result = state->runtime.with_lock(
              [](std::optional<LocalGrillingRuntime>& slot) -> std::optional<WorkspaceSnapshot> {
                if (!slot) return std::nullopt;
                RuntimeStep in_step(slot);
                return slot->workspace_snapshot();
              });
          if (!result) return std::unexpected(runtime_unavailable());
          return std::move(*result);
        });
    auto outcome = co_await job.async_wait();
    if (!outcome) co_return std::unexpected(runtime_unavailable());
    if (!*outcome) co_return std::unexpected(std::move(*outcome).error());
    if (auto& snapshot = **outcome) {
      apply_spec_effects(*snapshot, state->spec_publish_available, state->spec_reconcile_available,
                         *state->spec_generator);
      // The caller writes the whole workspace out.
      base::note_memory_burst();
      co_return std::move(*snapshot);
    }
    const InitializationState current = changes.current();
    if (const auto* failed = std::get_if<initialization_state::Failed>(&current)) {
      co_return std::unexpected(failed->error);
    }
    if (std::holds_alternative<initialization_state::Ready>(current)) {
      if (ready_before) co_return std::unexpected(runtime_unavailable());
      continue;
    }
    auto changed = co_await changes.async_changed();
    if (!changed) co_return std::unexpected(runtime_unavailable());
  }
}

asio::awaitable<RuntimeResult<RefreshedWorkspace>> ManagedGrillingRuntime::refresh(
    RefreshEmission emission) const {
  CO_TRY(auto refreshed, co_await refresh_and_emit(emission, true));
  co_return std::move(*refreshed);
}

asio::awaitable<RuntimeResult<void>> ManagedGrillingRuntime::periodic_refresh() const {
  CO_TRY(auto refreshed, co_await refresh_and_emit(RefreshEmission::kWhenChanged, false));
  static_cast<void>(refreshed);
  co_return RuntimeResult<void>{};
}

asio::awaitable<RuntimeResult<std::optional<RefreshedWorkspace>>>
ManagedGrillingRuntime::refresh_and_emit(RefreshEmission emission, bool answered) const {
  struct Refreshed {
    RefreshedWorkspace response;
    WorkspaceSnapshot snapshot;
    std::optional<RunnerLease> lease;
  };
  // The stores ask their trackers what changed first, without the lock: a round trip that finds
  // nothing new must not keep every command waiting.
  // A refresh someone asked for asks every tracker now; the periodic one lets a tracker whose
  // requests are counted against a small hourly budget ask at its own pace.
  const bool asked = emission == RefreshEmission::kAlways;
  auto collect = locked(
      [asked](LocalGrillingRuntime& runtime) -> RuntimeResult<std::vector<std::function<void()>>> {
        return runtime.connected().session().listing_polls(asked);
      });
  CO_TRY(auto polls, co_await std::move(collect));
  auto polling = run_polls(std::move(polls));
  co_await std::move(polling);

  auto step = locked([answered](LocalGrillingRuntime& runtime) -> RuntimeResult<Refreshed> {
    const LockHoldReport report;
    // What the polls read may show a change of this process erased by another host's write.
    runtime.grillings().keep_own_changes(unix_seconds_now());
    std::optional<PreparedDrive> prepared = runtime.grillings().prepare_background_drive();
    Refreshed out;
    if (prepared) out.response.drives.push_back(project_execution(prepared->execution));
    if (prepared) {
      if (answered) {
        out.response.workspace = runtime.workspace_snapshot(prepared->execution.drive_id);
      }
      out.lease.emplace(runtime.grillings().prepare_and_lease(std::move(*prepared)));
      out.snapshot = runtime.workspace_snapshot();
    } else {
      out.snapshot = runtime.workspace_snapshot();
      // Nothing changed since the event's snapshot was taken: the answer shows the same one.
      if (answered) out.response.workspace = out.snapshot;
    }
    return out;
  });
  CO_TRY(auto done, co_await std::move(step));
  emit_workspace(std::move(done.snapshot), emission == RefreshEmission::kWhenChanged);
  if (done.lease) spawn_drive_chain(std::move(*done.lease));
  if (!answered) co_return std::nullopt;
  apply_spec_effects(done.response.workspace, state_->spec_publish_available,
                     state_->spec_reconcile_available, *state_->spec_generator);
  co_return std::move(done.response);
}

asio::awaitable<RuntimeResult<contract::GrillingWorkspaceDto>> ManagedGrillingRuntime::recover()
    const {
  // One snapshot serves the answer and the event: both show the state the pass left.
  auto step = locked([](LocalGrillingRuntime& runtime) -> RuntimeResult<WorkspaceSnapshot> {
    runtime.grillings().run_recovery();
    return runtime.workspace_snapshot();
  });
  CO_TRY(auto done, co_await std::move(step));
  contract::GrillingWorkspaceDto recovered = done.record();
  emit_workspace(std::move(done));
  co_return recovered;
}

// --- Operations -------------------------------------------------------------------------------

asio::awaitable<RuntimeResult<contract::BeginGrillingResponse>> ManagedGrillingRuntime::begin(
    contract::BeginGrillingRequest request) const {
  auto step = schedule([request = std::move(request)](LocalGrillingRuntime& runtime) mutable {
    return runtime.grillings().begin_deferred(std::move(request));
  });
  CO_TRY(auto done, co_await std::move(step));
  co_return std::move(done.response);
}

asio::awaitable<RuntimeResult<contract::SubmitAnswerResponse>>
ManagedGrillingRuntime::submit_answer(contract::SubmitAnswerRequest request) const {
  auto step = schedule([request = std::move(request)](LocalGrillingRuntime& runtime) mutable {
    return runtime.grillings().submit_answer_deferred(std::move(request));
  });
  CO_TRY(auto done, co_await std::move(step));
  co_return std::move(done.response);
}

asio::awaitable<RuntimeResult<contract::DriveExecutionDto>> ManagedGrillingRuntime::drive_again(
    contract::QuestionTurnRequest request) const {
  auto step = schedule([request = std::move(request)](LocalGrillingRuntime& runtime) {
    return runtime.grillings().drive_again_deferred(request);
  });
  CO_TRY(auto done, co_await std::move(step));
  co_return std::move(done.execution);
}

asio::awaitable<RuntimeResult<contract::DriveExecutionDto>> ManagedGrillingRuntime::redrive_outcome(
    contract::RedriveOutcomeRequest request) const {
  auto step = schedule([request = std::move(request)](LocalGrillingRuntime& runtime) {
    return runtime.grillings().redrive_outcome_deferred(request);
  });
  CO_TRY(auto done, co_await std::move(step));
  co_return std::move(done.execution);
}

asio::awaitable<RuntimeResult<contract::RetryDriveResponse>> ManagedGrillingRuntime::retry_drive(
    contract::RetryDriveRequest request) const {
  auto step = schedule([request = std::move(request)](LocalGrillingRuntime& runtime) {
    return runtime.grillings().retry_drive_deferred(request);
  });
  CO_TRY(auto done, co_await std::move(step));
  co_return std::move(done.response);
}

bool ManagedGrillingRuntime::cancel_drive(const grilling::DriveId& drive_id) const {
  auto handle = state_->drive_cancellations.with_lock(
      [&](auto& map) -> std::optional<harness::DriveCancellation> {
        auto found = map.find(drive_id);
        if (found == map.end()) return std::nullopt;
        return found->second;
      });
  // Cancelling kills the agent's process group: never while holding the map's lock.
  if (!handle || !*handle) return false;
  (*handle)->cancel();
  return true;
}

void ManagedGrillingRuntime::cancel_all_drives() const {
  auto handles = state_->drive_cancellations.with_lock([](auto& map) {
    std::vector<harness::DriveCancellation> all;
    for (const auto& [id, handle] : map) all.push_back(handle);
    return all;
  });
  if (!handles) return;
  for (const auto& handle : *handles) {
    handle.cancel();
  }
}

// --- Drive chain ----------------------------------------------------------------------------

asio::awaitable<void> ManagedGrillingRuntime::emit_current_workspace(bool only_if_changed) const {
  auto step = locked([](LocalGrillingRuntime& runtime) -> RuntimeResult<WorkspaceSnapshot> {
    return runtime.workspace_snapshot();
  });
  auto snapshot = co_await std::move(step);
  if (snapshot) emit_workspace(std::move(*snapshot), only_if_changed);
}

asio::awaitable<void> ManagedGrillingRuntime::run_polls(
    std::vector<std::function<void()>> polls) const {
  if (polls.empty()) co_return;
  // What one store read reaches the page as soon as its poll ends, not when the slowest store's
  // does; the caller shows what the last one read.
  auto state = state_;
  auto polling = state->tasks.spawn_blocking([state, polls = std::move(polls)]() mutable {
    async::run_side_by_side(std::move(polls), [state](std::size_t remaining) {
      if (remaining == 0) return;
      state->tasks.spawn([state]() -> asio::awaitable<void> {
        const ManagedGrillingRuntime handle(state);
        auto emitted = handle.emit_current_workspace(true);
        co_await std::move(emitted);
      });
    });
    return true;
  });
  static_cast<void>(co_await polling.async_wait());
}

asio::awaitable<void> ManagedGrillingRuntime::read_opened_stores(
    std::vector<std::function<void()>> first_reads) const {
  auto polling = run_polls(std::move(first_reads));
  co_await std::move(polling);
  auto emitted = emit_current_workspace();
  co_await std::move(emitted);
}

void ManagedGrillingRuntime::spawn_drive_chain(RunnerLease lease) const {
  auto state = state_;
  auto shared = std::make_shared<RunnerLease>(std::move(lease));
  state->tasks.spawn([state, shared]() -> asio::awaitable<void> {
    return drive_chain(state, std::move(*shared));
  });
}

asio::awaitable<void> ManagedGrillingRuntime::drive_chain(std::shared_ptr<State> state,
                                                          RunnerLease lease) {
  ManagedGrillingRuntime handle(state);
  std::optional<RunnerLease> current(std::move(lease));
  while (current) {
    const PreparedDrive kept = current->prepared;
    const grilling::DriveId drive_id = kept.execution.drive_id;

    // A fresh handle per run: the cancel command reaches this run and nothing older.
    harness::DriveCancellation cancellation;
    current->prepared.request.cancellation = cancellation;
    static_cast<void>(state->drive_cancellations.with_lock(
        [&](auto& map) { map.insert_or_assign(drive_id, cancellation); }));

    auto run = state->tasks.spawn_blocking(
        [state, lease = std::move(*current)]() mutable -> std::pair<RunnerLease, DriveRunOutcome> {
          auto reporter = DriveProgressReporter::make(lease.prepared, state->progress_sink,
                                                      state->progress_sequence);
          DriveRunOutcome outcome =
              lease.run([&reporter](std::string summary) { reporter.update(std::move(summary)); });
          reporter.finish();
          return {std::move(lease), std::move(outcome)};
        });
    current.reset();
    auto ran = co_await run.async_wait();

    static_cast<void>(
        state->drive_cancellations.with_lock([&](auto& map) { map.erase(drive_id); }));

    struct Finished {
      WorkspaceSnapshot snapshot;
      LocalGrillingRuntime::NextAiWork next;
    };
    RuntimeResult<Finished> finished = std::unexpected(runtime_unavailable());
    const bool lost = !ran;
    if (lost) {
      // The runner went down with the job: the Drive is saved failed and a new runner built.
      auto step = handle.locked([kept](LocalGrillingRuntime& runtime) -> RuntimeResult<Finished> {
        TRY(runtime.grillings().recover_lost_runner(kept));
        return Finished{runtime.workspace_snapshot(), {}};
      });
      finished = co_await std::move(step);
    } else {
      auto result = std::make_shared<std::pair<RunnerLease, DriveRunOutcome>>(std::move(*ran));
      // Each try is a step of its own, so that it reads the tracker anew: a write that landed
      // with its answer lost is then found there and not made twice.
      for (std::size_t tried = 0;; ++tried) {
        const bool may_wait = tried < kResultSaveRetryDelays.size();
        auto step = handle.locked(
            [result, kept, drive_id,
             may_wait](LocalGrillingRuntime& runtime) -> RuntimeResult<std::optional<Finished>> {
              auto saved =
                  runtime.grillings().finish_lease_or_wait(result->first, result->second, may_wait);
              if (!saved) return std::unexpected(std::move(saved).error());
              if (!*saved) return std::nullopt;
              // A fresh Outcome queues its draft; a refusal (another Outcome is live) leaves none.
              static_cast<void>(runtime.spec_drafts().claim_automatic_spec_draft(
                  kept.execution.store_connection_id, kept.execution.grilling_id, drive_id));
              Finished out;
              out.next = runtime.lease_next_ai_work();
              out.snapshot = runtime.workspace_snapshot();
              return out;
            });
        auto done = co_await std::move(step);
        if (done && !*done) {
          static_cast<void>(co_await state->result_save_wait(kResultSaveRetryDelays[tried]));
          continue;
        }
        if (done) {
          finished = std::move(**done);
        } else {
          finished = std::unexpected(std::move(done).error());
        }
        break;
      }
    }

    if (!finished) {
      // The result could not be saved; show the recovery failure it left behind.
      if (!lost) {
        auto emitted = handle.emit_current_workspace();
        co_await std::move(emitted);
      }
      co_return;
    }
    handle.emit_workspace(std::move(finished->snapshot));
    if (finished->next.queued_spec_work) {
      auto prepared = handle.prepare_next_queued_spec_job();
      auto job = co_await std::move(prepared);
      if (job && *job) handle.spawn_spec_chain(std::move(**job));
      co_return;
    }
    current = std::move(finished->next.drive);
  }
}

}  // namespace tarnwick::session
