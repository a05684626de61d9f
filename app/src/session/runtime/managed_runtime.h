#pragma once

// ManagedGrillingRuntime: the handle every command receives. It holds the LocalGrillingRuntime
// behind the one runtime lock, publishes whether start-up has finished, keeps the cancellation
// handles of running Drives and the progress counter, and runs every runtime operation as one
// managed step: the lock is taken on a blocking thread for one synchronous operation (plus the
// lease and the snapshot it needs), released, and only then is the snapshot emitted and a Drive
// chain started. Drives run in background chains between two locked steps, never under the lock.
//
// Threads: copies share one state and may be used from any thread. Managed steps are coroutines
// on the task runtime; their locked parts run on its blocking pool. Lock order: the runtime lock
// before the start-up broadcast's; the runtime lock and the cancellation map are never held
// together. An exception escaping a locked part poisons the runtime lock for good.

#include <array>
#include <asio.hpp>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "async/runtime.h"
#include "base/try.h"
#include "contract/contract.h"
#include "session/auto_publication/authority.h"
#include "session/runners/progress.h"
#include "session/runtime/local_runtime.h"
#include "session/spec_drafts/spec_generator.h"
#include "session/spec_publication/records.h"

namespace tarnwick::session {

namespace initialization_state {
struct Pending {
  friend bool operator==(const Pending&, const Pending&) = default;
};
struct Ready {
  friend bool operator==(const Ready&, const Ready&) = default;
};
struct Failed {
  GrillingCommandError error;
  friend bool operator==(const Failed&, const Failed&) = default;
};
}  // namespace initialization_state
using InitializationState = std::variant<initialization_state::Pending, initialization_state::Ready,
                                         initialization_state::Failed>;

// Completes a snapshot with what only the process knows: whether publication is possible at
// all and which Outcomes the installed generator can turn into a spec now.
void apply_spec_effects(contract::GrillingWorkspaceDto& snapshot, bool publish_available,
                        bool reconcile_available, const NativeSpecGenerator& generator);
void apply_spec_effects(WorkspaceSnapshot& snapshot, bool publish_available,
                        bool reconcile_available, const NativeSpecGenerator& generator);

// Receives the JSON text of a snapshot (a GrillingWorkspaceDto).
using WorkspaceEmitter = std::function<void(std::string_view workspace_json)>;

// How long a Drive chain waits before each further try to save a result whose save failed in a
// way that may pass soon (StoreError::transient, the time limit not run out), one entry per try:
// a tracker that fails a request now and then (a 5xx, a dropped connection) answers one of them,
// and the result is saved within about ten seconds or left to recovery as before. The runtime
// lock is free while it waits. A save that waited out its time limit is not tried again, so the
// tries never hold the lock longer than one call to the tracker may.
inline constexpr std::array<std::chrono::milliseconds, 4> kResultSaveRetryDelays{
    std::chrono::seconds(1), std::chrono::seconds(2), std::chrono::seconds(3),
    std::chrono::seconds(4)};

// Waits out one of those delays; true when it passed, false when the wait was cancelled.
using ResultSaveWait = std::function<asio::awaitable<bool>(std::chrono::steady_clock::duration)>;

// What a refresh answers: RefreshGrillingsResponse, with the workspace as a shared snapshot.
struct RefreshedWorkspace {
  WorkspaceSnapshot workspace;
  std::vector<contract::DriveExecutionDto> drives;

  contract::RefreshGrillingsResponse record() const;
  // Exactly contract::to_json(record()).
  [[nodiscard]] std::expected<std::string, base::json::Error> json() const;
};

template <class Op>
using OpValue = typename std::invoke_result_t<Op&, LocalGrillingRuntime&>::value_type;

class ManagedGrillingRuntime {
 public:
  struct Options {
    std::filesystem::path config_dir;
    std::filesystem::path default_context_root;
    RuntimeEnvironment environment;
    // Emits "grilling-workspace-updated"; drops its own failures.
    WorkspaceEmitter workspace_emitter;
    // Emits "grilling-drive-progress"; drops its own failures.
    DriveProgressSink progress_emitter;
    // `git` and `gh` were both found at start.
    bool spec_publish_available = false;
    // Proves the spec tools once, after start-up; none leaves the generator slot empty.
    SpecGeneratorDiscovery spec_generator_discovery;
    // The repository resolver and the GitHub publisher (Unavailable unless given).
    SpecGitHubServices spec_github = SpecGitHubServices::unavailable();
    // None: the runtime's own, on its Store Connections and lock.
    std::shared_ptr<const SpecLinearPublisher> spec_linear_publisher;
    // The metadata of a fresh documentation snapshot of a folder; none when it cannot be taken.
    SpecContextCapture capture_spec_context;
    // None: a fresh one.
    std::shared_ptr<SpecAutoPublicationAuthorityState> spec_auto_publication;
    // None: a timer of the task runtime (async::sleep_for). Tests hold the waits.
    ResultSaveWait result_save_wait;
  };

  // Everything the copies of a handle share. Defined in managed_state.h, which only the files
  // of the managed steps include.
  struct State;

  // `tasks` must outlive every copy of the handle and every task it starts.
  ManagedGrillingRuntime(async::Runtime& tasks, Options options);

  // --- Start-up and refresh -----------------------------------------------------------------

  // Loads the runtime, stores it, publishes Ready and emits the first snapshot.
  asio::awaitable<RuntimeResult<WorkspaceSnapshot>> initialize() const;
  // The start-up task: initialize, one recovery pass, then a refresh every `interval` for as
  // long as the task runtime runs.
  asio::awaitable<void> run_startup(
      std::chrono::steady_clock::duration interval = std::chrono::seconds(5)) const;
  // The one query that waits for start-up to finish.
  asio::awaitable<RuntimeResult<WorkspaceSnapshot>> workspace() const;
  // Which snapshots a refresh emits. The periodic refresh leaves out a snapshot that shows exactly
  // what the last emitted one showed: with a thousand Grillings an event is megabytes that the
  // page would read again for nothing. A refresh asked for (by command or menu) always emits.
  enum class RefreshEmission { kAlways, kWhenChanged };
  asio::awaitable<RuntimeResult<RefreshedWorkspace>> refresh(
      RefreshEmission emission = RefreshEmission::kAlways) const;
  // refresh(kWhenChanged) without the answer, which the periodic task never reads: the snapshot
  // goes to the emission alone, neither copied for an answer nor completed twice.
  asio::awaitable<RuntimeResult<void>> periodic_refresh() const;
  asio::awaitable<RuntimeResult<contract::GrillingWorkspaceDto>> recover() const;
  InitializationState initialization() const;

  // The task runtime the steps run on.
  async::Runtime& tasks() const;
  // The folder a Grilling without its own is driven in.
  const std::filesystem::path& default_context_root() const;
  // The spec generator slot; empty until discovery installs one.
  const std::shared_ptr<DeferredNativeSpecGenerator>& spec_generator() const;
  // For a step that answers the snapshot it took: emits it like every other snapshot (so not
  // when a newer one went out first) and completes it with the spec effects, so that the answer
  // is exactly what the event carries, its number included.
  void emit_answered_workspace(WorkspaceSnapshot& snapshot) const;

  // --- Operations ---------------------------------------------------------------------------

  asio::awaitable<RuntimeResult<contract::BeginGrillingResponse>> begin(
      contract::BeginGrillingRequest request) const;
  asio::awaitable<RuntimeResult<contract::SubmitAnswerResponse>> submit_answer(
      contract::SubmitAnswerRequest request) const;
  asio::awaitable<RuntimeResult<contract::DriveExecutionDto>> drive_again(
      contract::QuestionTurnRequest request) const;
  asio::awaitable<RuntimeResult<contract::DriveExecutionDto>> redrive_outcome(
      contract::RedriveOutcomeRequest request) const;
  asio::awaitable<RuntimeResult<contract::RetryDriveResponse>> retry_drive(
      contract::RetryDriveRequest request) const;
  // --- Spec drafts ------------------------------------------------------------------------
  //
  // A draft's generation holds the Drive runner like a Drive does, and Drives always go first:
  // both chains look for the next due Drive before they take up a queued draft.

  // Answers once the generation has ended, with the draft ready or failed.
  asio::awaitable<RuntimeResult<contract::SpecDraftDto>> prepare_spec_draft(
      contract::PrepareSpecDraftRequest request) const;
  asio::awaitable<RuntimeResult<contract::SpecDraftDto>> read_spec_draft(
      contract::ReadSpecDraftRequest request) const;
  // Starts discovery in the background; once the generator is installed, queued drafts resume.
  void start_spec_generator_discovery() const;
  asio::awaitable<RuntimeResult<void>> resume_queued_spec_work() const;
  // The next queued draft prepared and holding the runner; none when nothing is queued or a
  // queued draft could not be started (it is then failed).
  asio::awaitable<RuntimeResult<std::optional<SpecDraftJob>>> prepare_next_queued_spec_job() const;
  // Runs the job, then further queued drafts, until a Drive is due or nothing is queued.
  void spawn_spec_chain(SpecDraftJob job) const;

  // --- Spec publication -------------------------------------------------------------------
  //
  // Locked steps alternate with unlocked work on the blocking pool; `gh`, `git` and Linear are
  // only ever called without the lock.

  asio::awaitable<RuntimeResult<contract::SpecPublicationPreviewDto>> prepare_spec_publication(
      contract::PrepareSpecPublicationRequest request) const;
  // Once the intent is claimed this never answers an error: whatever happens after, the answer
  // is "published" or "unknown" with the intent's id.
  asio::awaitable<RuntimeResult<contract::ConfirmSpecPublicationResultDto>>
  confirm_spec_publication(contract::ConfirmSpecPublicationRequest request) const;
  // GitHub intents of manual publications.
  asio::awaitable<RuntimeResult<contract::SpecReconciliationResultDto>> reconcile_spec_publication(
      base::Uuid publication_id) const;
  // Any destination and trigger.
  asio::awaitable<RuntimeResult<contract::SpecPublicationSummaryDto>>
  reconcile_spec_publication_intent(base::Uuid publication_id) const;

  // --- Automatic publication ---------------------------------------------------------------
  //
  // The settings commands verify a destination again right before saving it, and redeem a
  // one-use token for it. The automatic run verifies the destination of a freshly generated
  // draft without the lock, then claims (or records a block) under the claim guard and the
  // runtime lock. Errors of the run are dropped: the page sees only the snapshots it leaves.

  // What a folder inspection saw when it began; it is stale once any of them moved.
  struct GithubInspectionStart {
    std::uint64_t epoch = 0;
    std::uint64_t settings_read_generation = 0;
    std::uint64_t github_inspection_generation = 0;
  };

  asio::awaitable<RuntimeResult<contract::SpecAutoPublicationSettingsDto>>
  spec_auto_publication_settings() const;
  // Ends the GitHub capability issued so far.
  RuntimeResult<GithubInspectionStart> begin_spec_auto_publication_github_inspection() const;
  bool github_inspection_current(const GithubInspectionStart& start) const;
  // Resolves the picked folder and issues the one GitHub capability.
  asio::awaitable<RuntimeResult<contract::SpecAutoPublicationGithubInspectionDto>>
  complete_spec_auto_publication_github_inspection(GithubInspectionStart start,
                                                   std::filesystem::path folder) const;
  asio::awaitable<RuntimeResult<void>> set_spec_auto_publication(
      contract::StrictSetSpecAutoPublicationRequest request) const;

  // Starts the run as a background task and returns at once.
  void spawn_automatic_spec_publication(AutomaticSpecPublicationProbe probe) const;
  // The whole run; ends when the publication is settled, blocked or abandoned.
  asio::awaitable<void> run_automatic_spec_publication(AutomaticSpecPublicationProbe probe) const;
  asio::awaitable<std::expected<config::SpecPublicationDestination,
                                AutomaticSpecPublicationVerificationFailure>>
  verify_automatic_spec_publication_destination(AutomaticSpecPublicationProbe probe) const;
  asio::awaitable<void> persist_automatic_spec_publication_block(
      AutomaticSpecPublicationProbe probe,
      spec_publication::records::SpecAutomaticPublicationBlockedReason reason) const;
  asio::awaitable<void> publish_automatic_spec(AutomaticSpecPublicationProbe probe,
                                               config::SpecPublicationDestination verified) const;

  // Cancels the Drive a chain is running now; false when none runs under that id.
  bool cancel_drive(const grilling::DriveId& drive_id) const;
  // At shutdown: cancels every Drive a chain is running, so no agent outlives the application
  // and no blocking thread stays busy with one.
  void cancel_all_drives() const;

  // --- Managed steps ------------------------------------------------------------------------
  //
  // `op` runs with the loaded runtime under the lock and returns RuntimeResult<T>. Before the
  // runtime is loaded, with the lock poisoned, or when the blocking job is lost, every step
  // answers "grilling_runtime_unavailable".

  // After a success, emits the snapshot taken under the same lock.
  template <class Op>
  asio::awaitable<RuntimeResult<OpValue<Op>>> mutate(Op op) const {
    using Value = OpValue<Op>;
    if constexpr (std::is_void_v<Value>) {
      auto step =
          locked([op = std::move(op)](
                     LocalGrillingRuntime& runtime) mutable -> RuntimeResult<WorkspaceSnapshot> {
            auto value = op(runtime);
            if (!value) return std::unexpected(std::move(value).error());
            return runtime.workspace_snapshot();
          });
      auto done = co_await std::move(step);
      if (!done) co_return std::unexpected(std::move(done).error());
      emit_workspace(std::move(*done));
      co_return RuntimeResult<void>{};
    } else {
      auto step = locked([op = std::move(op)](LocalGrillingRuntime& runtime) mutable
                         -> RuntimeResult<std::pair<Value, WorkspaceSnapshot>> {
        auto value = op(runtime);
        if (!value) return std::unexpected(std::move(value).error());
        auto snapshot = runtime.workspace_snapshot();
        return std::pair<Value, WorkspaceSnapshot>{std::move(*value), std::move(snapshot)};
      });
      auto done = co_await std::move(step);
      if (!done) co_return std::unexpected(std::move(done).error());
      emit_workspace(std::move(done->second));
      co_return std::move(done->first);
    }
  }

  template <class Op>
  asio::awaitable<RuntimeResult<OpValue<Op>>> mutate_without_workspace(Op op) const {
    auto step = locked(std::move(op));
    co_return co_await std::move(step);
  }
  template <class Op>
  asio::awaitable<RuntimeResult<OpValue<Op>>> inspect(Op op) const {
    auto step = locked(std::move(op));
    co_return co_await std::move(step);
  }

  // `op`'s value has a member `prepared` (std::optional<PreparedDrive>): the Drive is leased
  // under the same lock, the snapshot emitted, then a chain started. The value comes back with
  // `prepared` emptied.
  template <class Op>
  asio::awaitable<RuntimeResult<OpValue<Op>>> schedule(Op op) const {
    using Value = OpValue<Op>;
    struct Scheduled {
      Value value;
      WorkspaceSnapshot snapshot;
      std::optional<RunnerLease> lease;
    };
    auto step = locked(
        [op = std::move(op)](LocalGrillingRuntime& runtime) mutable -> RuntimeResult<Scheduled> {
          auto value = op(runtime);
          if (!value) return std::unexpected(std::move(value).error());
          std::optional<RunnerLease> lease;
          if (value->prepared) {
            lease.emplace(runtime.grillings().prepare_and_lease(std::move(*value->prepared)));
            value->prepared.reset();
          }
          auto snapshot = runtime.workspace_snapshot();
          return Scheduled{std::move(*value), std::move(snapshot), std::move(lease)};
        });
    CO_TRY(auto done, co_await std::move(step));
    emit_workspace(std::move(done.snapshot));
    if (done.lease) spawn_drive_chain(std::move(*done.lease));
    co_return std::move(done.value);
  }

  // Starts a Drive chain for the lease and returns at once.
  void spawn_drive_chain(RunnerLease lease) const;

  // Emits the snapshot through the workspace hook, unless one taken after it was emitted
  // already. Steps take their snapshots in order under the runtime lock but emit them after
  // releasing it, so an older one can arrive last; the page would then keep showing it.
  // With `only_if_changed`, a snapshot that shows what the last emitted one showed is left out.
  void emit_workspace(WorkspaceSnapshot snapshot, bool only_if_changed = false) const;
  // Takes a fresh snapshot under the lock and emits it; a step that failed shows what it left.
  asio::awaitable<void> emit_current_workspace(bool only_if_changed = false) const;
  // Runs the stores' polls side by side without the lock; as each but the last ends, what it
  // read is emitted (when it shows anything new).
  asio::awaitable<void> run_polls(std::vector<std::function<void()>> polls) const;

 private:
  explicit ManagedGrillingRuntime(std::shared_ptr<State> state) : state_(std::move(state)) {}

  // A step of `locked` with its type erased, so that the blocking job, the lock and the wait on
  // the job are compiled once rather than once per step. The job shares it with the awaiting
  // task, so a task dropped at shutdown leaves a job that still runs nothing dangling.
  struct ErasedStep {
    virtual ~ErasedStep() = default;
    virtual void run(LocalGrillingRuntime& runtime) = 0;
    // The first reads of the stores the step opened anew, taken after it, under the same lock.
    std::vector<std::function<void()>> first_reads;
  };
  template <class Step>
  struct TypedStep final : ErasedStep {
    explicit TypedStep(Step s) : step(std::move(s)) {}
    void run(LocalGrillingRuntime& runtime) override { result.emplace(step(runtime)); }
    Step step;
    std::optional<RuntimeResult<OpValue<Step>>> result;
  };

  // Runs `step` on the blocking pool under the runtime lock. False when it did not run to its
  // end there: the runtime is not loaded, the lock is poisoned, or the job was lost.
  asio::awaitable<bool> run_locked(std::shared_ptr<ErasedStep> step) const;

  // Runs `step` on the blocking pool under the runtime lock. Stores the step opened anew (a
  // rebuild) are read before it answers, without the lock, and what they hold is emitted: no step
  // reads a tracker from scratch under the lock, and the page does not see them unread.
  template <class Step>
  asio::awaitable<RuntimeResult<OpValue<Step>>> locked(Step step) const {
    auto typed = std::make_shared<TypedStep<Step>>(std::move(step));
    auto run = run_locked(typed);
    const bool ran = co_await std::move(run);
    if (!typed->first_reads.empty()) {
      auto read = read_opened_stores(std::move(typed->first_reads));
      co_await std::move(read);
    }
    if (!ran || !typed->result) co_return std::unexpected(runtime_unavailable());
    co_return std::move(*typed->result);
  }

  // The first reads of stores a step opened, then the snapshot that shows them.
  asio::awaitable<void> read_opened_stores(std::vector<std::function<void()>> first_reads) const;

  // Both refreshes; the answer is made only `answered`.
  asio::awaitable<RuntimeResult<std::optional<RefreshedWorkspace>>> refresh_and_emit(
      RefreshEmission emission, bool answered) const;

  static asio::awaitable<void> drive_chain(std::shared_ptr<State> state, RunnerLease lease);
  static asio::awaitable<void> spec_chain(std::shared_ptr<State> state, SpecDraftJob job);

  std::shared_ptr<State> state_;
};

}  // namespace tarnwick::session
