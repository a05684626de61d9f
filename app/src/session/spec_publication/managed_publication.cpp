// The managed side of publication and reconciliation: which steps hold the runtime lock, what
// runs on the blocking pool between them, and what the command answers when a worker is lost.

#include "base/log.h"
#include "base/try.h"
#include "session/runtime/managed_state.h"

namespace tarnwick::session {

namespace sp = spec_publication::records;

namespace {

// Reads the repository, the `gh` login for its host and, for a draft made from a documentation
// snapshot, a fresh one. Never fails: each failure is carried for the finish step to judge.
SpecPublicationEvidence gather_evidence(const SpecRepositoryResolver& resolver,
                                        const SpecGitHubPublisher& publisher,
                                        const SpecContextCapture& capture,
                                        const std::filesystem::path& folder, bool want_snapshot) {
  // Each field is filled only when its own step succeeds. A login is looked up only for a resolved
  // repository, and a snapshot is taken only when asked for and a capture function is set.
  SpecPublicationEvidence evidence;
  evidence.repository = resolver.resolve(folder);
  if (evidence.repository) evidence.login = publisher.active_login(evidence.repository->host);
  if (want_snapshot && capture) evidence.current_snapshot = capture(folder);
  return evidence;
}

// The evidence step on a blocking worker; none when the worker was lost.
asio::awaitable<std::optional<SpecPublicationEvidence>> read_evidence(
    std::shared_ptr<ManagedGrillingRuntime::State> state, std::filesystem::path folder,
    bool want_snapshot) {
  // The shared State pointer is captured by value, so the resolver, publisher and capture stay
  // alive while the worker runs outside the lock.
  auto job = state->tasks.spawn_blocking([state, folder = std::move(folder), want_snapshot] {
    return gather_evidence(*state->spec_repository_resolver, *state->spec_github_publisher,
                           state->capture_spec_context, folder, want_snapshot);
  });
  auto evidence = co_await job.async_wait();
  // A worker that produced no value gives nullopt, and both callers answer that with
  // runtime_unavailable.
  if (!evidence) co_return std::nullopt;
  co_return std::move(*evidence);
}

}  // namespace

asio::awaitable<RuntimeResult<contract::SpecPublicationPreviewDto>>
ManagedGrillingRuntime::prepare_spec_publication(
    contract::PrepareSpecPublicationRequest request) const {
  auto state = state_;
  // Runs in three steps: a locked begin that checks the request, evidence read on a blocking
  // worker without the lock, and a locked finish that judges that evidence against the probe.
  auto begin = mutate([request = std::move(request)](LocalGrillingRuntime& runtime) {
    return runtime.spec_publication().begin_prepare_spec_publication(request);
  });
  auto probe = co_await std::move(begin);
  if (!probe) co_return std::unexpected(std::move(probe).error());

  auto read =
      read_evidence(state, probe->local.working_folder, probe->local.context_snapshot.has_value());
  auto evidence = co_await std::move(read);
  if (!evidence) co_return std::unexpected(runtime_unavailable());

  auto finish = mutate(
      [probe = std::move(*probe), evidence = std::move(*evidence)](LocalGrillingRuntime& runtime) {
        return runtime.spec_publication().finish_prepare_spec_publication(probe, evidence);
      });
  co_return co_await std::move(finish);
}

asio::awaitable<RuntimeResult<contract::ConfirmSpecPublicationResultDto>>
ManagedGrillingRuntime::confirm_spec_publication(
    contract::ConfirmSpecPublicationRequest request) const {
  auto state = state_;
  // Follows the same begin, evidence, finish pattern, keyed only by the capability id. The finish
  // step records a pending intent and returns its dispatch.
  auto begin = mutate([id = request.capability_id](LocalGrillingRuntime& runtime) {
    return runtime.spec_publication().begin_confirm_spec_publication(id);
  });
  auto probe = co_await std::move(begin);
  if (!probe) co_return std::unexpected(std::move(probe).error());

  auto read = read_evidence(state, probe->working_folder, probe->context_snapshot.has_value());
  auto evidence = co_await std::move(read);
  if (!evidence) co_return std::unexpected(runtime_unavailable());

  auto claim = mutate(
      [probe = std::move(*probe), evidence = std::move(*evidence)](LocalGrillingRuntime& runtime) {
        return runtime.spec_publication().finish_confirm_spec_publication(probe, evidence);
      });
  auto pending = co_await std::move(claim);
  if (!pending) co_return std::unexpected(std::move(pending).error());

  // The intent is saved pending: from here every answer names it, never an error.
  const contract::ConfirmUnknownDto unknown{pending->intent_id.to_string()};
  // Kept aside so that a lost dispatch can still be settled: as unknown, which only a complete
  // marker search can change, so nothing is ever sent twice.
  const sp::SpecPublicationSettlementToken settlement = pending->dispatch.settlement;
  // The send runs on a blocking worker. If the repository now resolves differently from the
  // confirmed one, the dispatch is failed without sending.
  auto dispatch = state->tasks.spawn_blocking(
      [state, pending = std::move(*pending)]() mutable -> sp::CompletedSpecPublicationDispatch {
        // The third look at the repository, right before the send.
        auto repository = state->spec_repository_resolver->resolve(pending.working_folder);
        if (!repository || *repository != pending.repository) {
          return std::move(pending.dispatch).fail();
        }
        return state->spec_github_publisher->publish_claimed(std::move(pending.dispatch));
      });
  auto dispatched = co_await dispatch.async_wait();
  // A lost worker is settled with the saved token and no result, which gives the unknown outcome.
  sp::CompletedSpecPublicationDispatch completed =
      dispatched ? std::move(*dispatched)
                 : sp::CompletedSpecPublicationDispatch{settlement, std::nullopt};
  if (!dispatched)
    base::log::warning("a spec publication's dispatch was lost; settling as unknown");

  auto settle = mutate([completed = std::move(completed)](LocalGrillingRuntime& runtime) mutable {
    return runtime.spec_publication().finish_spec_publication_dispatch(std::move(completed));
  });
  auto settled = co_await std::move(settle);
  // If settling itself fails, the command still answers with the unknown intent instead of an
  // error.
  if (!settled) co_return unknown;
  co_return std::move(*settled);
}

asio::awaitable<RuntimeResult<contract::SpecReconciliationResultDto>>
ManagedGrillingRuntime::reconcile_spec_publication(base::Uuid publication_id) const {
  auto state = state_;
  auto begin = mutate([publication_id](LocalGrillingRuntime& runtime) {
    return runtime.spec_publication().begin_spec_reconciliation(publication_id);
  });
  // CO_TRY returns the begin error directly from the coroutine.
  CO_TRY(auto probe, co_await std::move(begin));

  auto job = state->tasks.spawn_blocking([state, target = std::move(probe.target)]() mutable {
    return std::move(target).reconcile_github(*state->spec_github_publisher);
  });
  auto searched = co_await job.async_wait();
  std::optional<sp::CompletedSpecPublicationReconciliation> completed;
  // A lost search leaves completed empty. finish_spec_reconciliation then receives that, together
  // with the guard taken at begin, and decides the result.
  if (searched) completed = std::move(*searched);

  auto finish = mutate([guard = std::move(probe.guard),
                        completed = std::move(completed)](LocalGrillingRuntime& runtime) mutable {
    return runtime.spec_publication().finish_spec_reconciliation(std::move(guard),
                                                                 std::move(completed));
  });
  co_return co_await std::move(finish);
}

asio::awaitable<RuntimeResult<contract::SpecPublicationSummaryDto>>
ManagedGrillingRuntime::reconcile_spec_publication_intent(base::Uuid publication_id) const {
  auto state = state_;
  // Unlike the other commands, begins with inspect rather than mutate; only the finish step goes
  // through mutate.
  auto begin = inspect([publication_id](LocalGrillingRuntime& runtime) {
    return runtime.spec_publication().begin_spec_publication_intent_reconciliation(publication_id);
  });
  CO_TRY(auto probe, co_await std::move(begin));

  auto job =
      state->tasks.spawn_blocking([state, effect = std::move(probe.effect)]() mutable
                                  -> std::optional<sp::CompletedSpecPublicationReconciliation> {
        // The effect is either a GitHub target, searched through the GitHub publisher, or a Linear
        // target, searched with its descriptor through the Linear publisher. A failed Linear
        // search becomes nullopt, the same as a lost worker.
        if (auto* github = std::get_if<spec_reconciliation_effect::Github>(&effect)) {
          return std::move(github->target).reconcile_github(*state->spec_github_publisher);
        }
        auto& linear = std::get<spec_reconciliation_effect::Linear>(effect);
        auto searched = state->spec_linear_publisher->reconcile_claimed(linear.descriptor,
                                                                        std::move(linear.target));
        if (!searched) return std::nullopt;
        return std::move(*searched);
      });
  auto searched = co_await job.async_wait();
  std::optional<sp::CompletedSpecPublicationReconciliation> completed;
  if (searched) completed = std::move(*searched);

  auto finish = mutate([guard = std::move(probe.guard),
                        completed = std::move(completed)](LocalGrillingRuntime& runtime) mutable {
    return runtime.spec_publication().finish_generic_spec_publication_intent_reconciliation(
        std::move(guard), std::move(completed));
  });
  co_return co_await std::move(finish);
}

}  // namespace tarnwick::session
