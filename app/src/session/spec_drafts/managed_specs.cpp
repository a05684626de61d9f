// The managed steps of spec drafts: discovery of the generator, the manual draft command, the
// queue of automatic drafts and the spec chain. Locked steps are short; the documentation context
// and the agent run happen on blocking threads without the runtime lock, and every finish step
// proves again what its begin step proved.

#include <memory>
#include <utility>

#include "base/try.h"
#include "contract/contract.h"
#include "session/runtime/managed_state.h"

namespace tarnwick::session {

namespace {

using spec_drafting::SpecGenerationRequest;

using GenerationOutcome = std::pair<SpecDraftJob, SpecGenerationResult>;

// The job travels to the blocking thread and back with its result, runner included.
auto generation(std::shared_ptr<const NativeSpecGenerator> generator, SpecDraftJob job) {
  // mutable lets the body move the captured job into the returned pair. The finish step needs the
  // job back because the job still holds the runner. The captured generator handle keeps the
  // generator object alive for the whole blocking run.
  return [generator = std::move(generator), job = std::move(job)]() mutable -> GenerationOutcome {
    // Runs with no runtime lock held, so it may take as long as the agent's time limit allows.
    SpecGenerationResult result = generator->generate(job.request, job.connection);
    return {std::move(job), std::move(result)};
  };
}

// The request is moved into the lambda, and mutable lets the body move it on into prepare_context,
// which takes it by value; each lambda can run only once.
auto context_preparation(std::shared_ptr<const NativeSpecGenerator> generator,
                         SpecGenerationRequest request) {
  return [generator = std::move(generator), request = std::move(request)]() mutable {
    return generator->prepare_context(std::move(request));
  };
}

}  // namespace

// --- Manual drafts ----------------------------------------------------------------------------

asio::awaitable<RuntimeResult<contract::SpecDraftDto>> ManagedGrillingRuntime::read_spec_draft(
    contract::ReadSpecDraftRequest request) const {
  // Reading needs no blocking work, so the whole command is a single step against the local
  // runtime.
  auto step = inspect([request = std::move(request)](LocalGrillingRuntime& runtime) {
    return runtime.spec_drafts().read_spec_draft(request);
  });
  co_return co_await std::move(step);
}

asio::awaitable<RuntimeResult<contract::SpecDraftDto>> ManagedGrillingRuntime::prepare_spec_draft(
    contract::PrepareSpecDraftRequest request) const {
  // The handle is copied once so that begin, context preparation, finish and generation all use
  // the same generator object.
  std::shared_ptr<const NativeSpecGenerator> generator = state_->spec_generator;

  auto begin = mutate([request = std::move(request), generator](LocalGrillingRuntime& runtime) {
    return runtime.spec_drafts().begin_spec_draft_preparation(request, *generator);
  });
  CO_TRY(auto begun, co_await std::move(begin));
  // begin yields either a finished draft or a probe; a finished draft is the answer and nothing is
  // prepared or run.
  if (auto* draft = std::get_if<contract::SpecDraftDto>(&begun)) co_return std::move(*draft);
  // The probe is shared and const so that the finish lambda can capture it cheaply and read it
  // again after its request has been copied out.
  auto probe = std::make_shared<const SpecDraftGenerationProbe>(
      std::get<SpecDraftGenerationProbe>(std::move(begun)));

  auto preparing = state_->tasks.spawn_blocking(context_preparation(generator, probe->request()));
  auto context = co_await preparing.async_wait();
  // An empty outer value means the blocking task itself was lost; a failed inner value means the
  // context could not be prepared.
  if (!context) co_return std::unexpected(runtime_unavailable());
  if (!*context)
    co_return std::unexpected(GrillingCommandError::make(contract::error::kSpecContextUnavailable));

  // The lambda captures only shared handles, and the context is moved out of its handle once,
  // inside the step.
  auto finish = mutate([probe, generator,
                        context = std::make_shared<PreparedSpecGenerationContext>(
                            std::move(**context))](LocalGrillingRuntime& runtime) {
    return runtime.spec_drafts().finish_spec_draft_preparation(*probe, std::move(*context),
                                                               *generator);
  });
  CO_TRY(auto prepared, co_await std::move(finish));
  // When finish yields no job, the draft it returns is the answer and no generation runs.
  if (!prepared.job) co_return std::move(prepared.draft);

  // Kept apart from the job: a lost generation takes the job with it.
  const spec_publication::records::SpecDraftId draft_id = prepared.job->draft_id;
  // The job moves into the blocking task; if that task is lost, draft_id is the only way left to
  // find the draft.
  auto running = state_->tasks.spawn_blocking(generation(generator, std::move(*prepared.job)));
  auto ran = co_await running.async_wait();

  // The snapshot is taken in the same step as the result, so the workspace is emitted even when
  // the command itself reports an error.
  struct Ended {
    RuntimeResult<contract::SpecDraftDto> result;
    WorkspaceSnapshot snapshot;
  };
  std::shared_ptr<GenerationOutcome> outcome;
  // A null outcome below stands for a generation task that was lost.
  if (ran) outcome = std::make_shared<GenerationOutcome>(std::move(*ran));
  auto end = locked([outcome, draft_id](LocalGrillingRuntime& runtime) -> RuntimeResult<Ended> {
    if (!outcome) {
      // If recovery itself fails, the step fails, CO_TRY returns early and no snapshot is emitted.
      if (auto rebuilt = runtime.spec_drafts().recover_lost_spec_job(draft_id); !rebuilt) {
        return std::unexpected(std::move(rebuilt).error());
      }
      return Ended{
          std::unexpected(GrillingCommandError::make(contract::error::kSpecGenerationLost)),
          runtime.workspace_snapshot()};
    }
    // The result is stored even when it is an error, so the snapshot still goes out and the caller
    // sees the stored outcome.
    auto stored =
        runtime.spec_drafts().finish_spec_draft_job(std::move(outcome->first), outcome->second);
    return Ended{std::move(stored), runtime.workspace_snapshot()};
  });
  CO_TRY(auto ended, co_await std::move(end));
  emit_workspace(std::move(ended.snapshot));
  co_return std::move(ended.result);
}

// --- Discovery and the queue ------------------------------------------------------------------

void ManagedGrillingRuntime::start_spec_generator_discovery() const {
  // Without a discovery function the slot stays empty, and queued drafts keep waiting in
  // prepare_next_queued_spec_job.
  if (!state_->spec_generator_discovery) return;
  auto state = state_;
  // The task captures state by shared handle, so state outlives this call for as long as discovery
  // runs.
  state->tasks.spawn([state]() -> asio::awaitable<void> {
    auto discovering =
        state->tasks.spawn_blocking([state] { return state->spec_generator_discovery(); });
    auto found = co_await discovering.async_wait();
    // If the task is lost or discovery yields no generator, nothing is installed and queued drafts
    // stay queued.
    if (!found || !*found) co_return;
    state->spec_generator->install(std::move(*found));
    ManagedGrillingRuntime handle(state);
    // The result is dropped, because a background task has no caller to report it to.
    auto resumed = handle.resume_queued_spec_work();
    static_cast<void>(co_await std::move(resumed));
  });
}

asio::awaitable<RuntimeResult<void>> ManagedGrillingRuntime::resume_queued_spec_work() const {
  struct Resumed {
    WorkspaceSnapshot snapshot;
    std::optional<RunnerLease> lease;
    bool queued = false;
  };
  auto step = locked([](LocalGrillingRuntime& runtime) -> RuntimeResult<Resumed> {
    Resumed out;
    out.queued = runtime.spec_drafts().has_queued_spec_draft();
    // Due Drives go before queued drafts.
    if (out.queued) {
      // The Drive is prepared and leased in the same locked step, so the runner cannot be taken in
      // between.
      if (auto prepared = runtime.grillings().prepare_background_drive()) {
        out.lease.emplace(runtime.grillings().prepare_and_lease(std::move(*prepared)));
      }
    }
    out.snapshot = runtime.workspace_snapshot();
    return out;
  });
  CO_TRY(auto done, co_await std::move(step));
  emit_workspace(std::move(done.snapshot));
  if (done.lease) {
    // The Drive chain takes up the queue when no Drive is due any more.
    spawn_drive_chain(std::move(*done.lease));
    co_return RuntimeResult<void>{};
  }
  // No queued draft and no due Drive: there is nothing to start.
  if (!done.queued) co_return RuntimeResult<void>{};
  auto preparing = prepare_next_queued_spec_job();
  CO_TRY(auto job, co_await std::move(preparing));
  // An empty job means no draft is ready now: the generator is missing, the runner is busy or
  // every candidate failed.
  if (job) spawn_spec_chain(std::move(*job));
  co_return RuntimeResult<void>{};
}

asio::awaitable<RuntimeResult<std::optional<SpecDraftJob>>>
ManagedGrillingRuntime::prepare_next_queued_spec_job() const {
  // Until discovery has installed a generator every queued draft would look impossible; they
  // wait, and discovery resumes them once it is done.
  if (!state_->spec_generator->current()) co_return std::optional<SpecDraftJob>{};
  std::shared_ptr<const NativeSpecGenerator> generator = state_->spec_generator;
  auto begin = locked([generator](LocalGrillingRuntime& runtime) {
    return runtime.spec_drafts().begin_next_queued_spec_draft_preparation(*generator);
  });
  CO_TRY(auto found, co_await std::move(begin));
  // Empty means no queued draft could still be drafted.
  if (!found) co_return std::optional<SpecDraftJob>{};
  auto probe = std::make_shared<const SpecDraftGenerationProbe>(std::move(*found));

  auto preparing = state_->tasks.spawn_blocking(context_preparation(generator, probe->request()));
  auto context = co_await preparing.async_wait();
  // Nothing was sent to a provider yet: a draft whose context is missing fails as blocked.
  std::shared_ptr<PreparedSpecGenerationContext> prepared_context;
  // A lost task and a failed preparation both leave the context null, and the draft is then failed
  // below.
  if (context && *context) {
    prepared_context = std::make_shared<PreparedSpecGenerationContext>(std::move(**context));
  }

  struct Finished {
    std::optional<SpecDraftJob> job;
    WorkspaceSnapshot snapshot;
  };
  auto finish = locked([probe, generator, prepared_context](
                           LocalGrillingRuntime& runtime) -> RuntimeResult<Finished> {
    Finished out;
    // Example: with a null context, failed starts as true, and fail_queued_spec_draft_preparation
    // records the failure.
    bool failed = prepared_context == nullptr;
    if (!failed) {
      auto prepared = runtime.spec_drafts().finish_spec_draft_preparation(
          *probe, std::move(*prepared_context), *generator);
      // A successful finish may still carry no job; out.job then stays empty and the chain does
      // not start.
      if (prepared) {
        out.job = std::move(prepared->job);
      } else {
        // Busy leaves the draft queued for a later occasion.
        failed = prepared.error().code != contract::code::kSpecGenerationBusy.text;
      }
    }
    if (failed) {
      if (auto recorded = runtime.spec_drafts().fail_queued_spec_draft_preparation(*probe);
          !recorded) {
        return std::unexpected(std::move(recorded).error());
      }
    }
    out.snapshot = runtime.workspace_snapshot();
    return out;
  });
  CO_TRY(auto finished, co_await std::move(finish));
  emit_workspace(std::move(finished.snapshot));
  co_return std::move(finished.job);
}

// --- Spec chain -------------------------------------------------------------------------------

void ManagedGrillingRuntime::spawn_spec_chain(SpecDraftJob job) const {
  auto state = state_;
  // The job sits in a shared handle so that the spawning lambda only captures copyable values.
  auto shared = std::make_shared<SpecDraftJob>(std::move(job));
  // spec_chain takes state and job by value, so its coroutine frame owns them; the lambda's
  // captures may end before the chain does.
  state->tasks.spawn(
      [state, shared]() -> asio::awaitable<void> { return spec_chain(state, std::move(*shared)); });
}

asio::awaitable<void> ManagedGrillingRuntime::spec_chain(std::shared_ptr<State> state,
                                                         SpecDraftJob job) {
  ManagedGrillingRuntime handle(state);
  std::optional<SpecDraftJob> current(std::move(job));
  while (current) {
    const spec_publication::records::SpecDraftId draft_id = current->draft_id;
    auto running =
        state->tasks.spawn_blocking(generation(state->spec_generator, std::move(*current)));
    // Reset after the move, so the loop ends unless a next job is set.
    current.reset();
    auto ran = co_await running.async_wait();

    struct Finished {
      WorkspaceSnapshot snapshot;
      LocalGrillingRuntime::NextAiWork next;
      std::optional<AutomaticSpecPublicationProbe> publication;
    };
    std::shared_ptr<GenerationOutcome> outcome;
    if (ran) outcome = std::make_shared<GenerationOutcome>(std::move(*ran));
    // Read before the step: a draft recorded while a settings change is in flight starts no
    // automatic publication.
    auto epoch = state->spec_auto_publication->stable_epoch();
    // A missing epoch means a settings change is in flight; no publication probe is made for that
    // draft.
    auto finish = handle.locked([outcome, draft_id, epoch = epoch ? std::optional(*epoch)
                                                                  : std::nullopt](
                                    LocalGrillingRuntime& runtime) -> RuntimeResult<Finished> {
          Finished out;
          if (!outcome) {
            // The runner went down with the job: the draft is failed and a new runner built.
            if (auto rebuilt = runtime.spec_drafts().recover_lost_spec_job(draft_id); !rebuilt) {
              return std::unexpected(std::move(rebuilt).error());
            }
          } else {
            // The folder and the success flag are read before the job moves into
            // finish_spec_draft_job.
            const std::filesystem::path folder = outcome->first.request.working_folder;
            const bool generated = outcome->second.has_value();
            if (auto stored = runtime.spec_drafts().finish_spec_draft_job(std::move(outcome->first),
                                                                          outcome->second);
                !stored) {
              return std::unexpected(std::move(stored).error());
            }
            // Only a draft that was generated, with a stable epoch, can be published
            // automatically.
            if (generated && epoch) {
              // A probe error only means the draft is not published automatically.
              if (auto probe = runtime.spec_publication().automatic_spec_publication_probe(
                      draft_id, folder, *epoch);
                  probe && *probe) {
                out.publication = std::move(**probe);
              }
            }
          }
          // Choosing the next AI work and leasing it happen under the same lock as storing the
          // draft, so the runner passes straight on.
          out.next = runtime.lease_next_ai_work();
          out.snapshot = runtime.workspace_snapshot();
          return out;
        });
    auto finished = co_await std::move(finish);
    // After a failed step the chain ends; the current workspace is still emitted, and queued
    // drafts wait for a later resume.
    if (!finished) {
      auto emitted = handle.emit_current_workspace();
      co_await std::move(emitted);
      co_return;
    }
    handle.emit_workspace(std::move(finished->snapshot));
    if (finished->publication) {
      handle.spawn_automatic_spec_publication(std::move(*finished->publication));
    }
    // A due Drive takes the runner; its own chain takes up the queue later.
    if (finished->next.drive) {
      handle.spawn_drive_chain(std::move(*finished->next.drive));
      co_return;
    }
    if (!finished->next.queued_spec_work) co_return;
    auto preparing = handle.prepare_next_queued_spec_job();
    auto next = co_await std::move(preparing);
    // A preparation error or no ready job ends the chain.
    if (!next || !*next) co_return;
    current = std::move(**next);
  }
}

}  // namespace tarnwick::session
