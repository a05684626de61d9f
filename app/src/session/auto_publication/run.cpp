// The automatic publication of a freshly generated draft: verify the destination without any
// lock, then either record a block or claim the intent (both under the claim guard and the
// runtime lock, so no settings change can interleave), send it without a lock, and settle it.
// What the user sees is the snapshot each recorded step leaves; a settle that fails is logged.

#include "base/log.h"
#include "session/runtime/managed_state.h"

namespace tarnwick::session {

namespace sp = spec_publication::records;
using BlockedReason = sp::SpecAutomaticPublicationBlockedReason;
using Failure = AutomaticSpecPublicationVerificationFailure;
using Verified = std::expected<config::SpecPublicationDestination, Failure>;

namespace {

Failure failure(contract::ErrorCode code, std::string message,
                std::optional<BlockedReason> reason) {
  return Failure{GrillingCommandError::make(code, std::move(message)), reason};
}

Failure runtime_lost() { return Failure{runtime_unavailable(), std::nullopt}; }

struct GithubFound {
  config::GitHubRepositoryIdentity repository;
  std::string login;
};

std::expected<GithubFound, Failure> find_github(const SpecRepositoryResolver& resolver,
                                                const SpecGitHubPublisher& publisher,
                                                const std::filesystem::path& folder,
                                                const std::string& destination_host) {
  auto repository = resolver.resolve(folder);
  if (!repository) {
    // A folder that is gone is nothing the user set up wrong for this destination.
    const std::optional<BlockedReason> reason =
        repository.error() == RepositoryResolutionError::kFolderUnavailable
            ? std::nullopt
            : std::optional<BlockedReason>(BlockedReason::kRepositoryUnavailable);
    return std::unexpected(
        failure(contract::code::kSpecAutoPublicationRepositoryUnavailable,
                "That folder does not resolve to one available GitHub repository.", reason));
  }
  auto login = publisher.active_login(destination_host);
  if (!login) {
    return std::unexpected(failure(contract::code::kSpecAutoPublicationGithubSignedOut,
                                   "GitHub CLI is not signed in for this repository.",
                                   BlockedReason::kGithubSignedOut));
  }
  return GithubFound{std::move(*repository), std::move(*login)};
}

// Runs `step` under the claim guard of `epoch` and then the runtime lock, released in the
// reverse order; none when either is refused or the runtime is not loaded.
template <class Step>
auto under_claim_guard(ManagedGrillingRuntime::State& state, std::uint64_t epoch, Step step)
    -> std::invoke_result_t<Step&, LocalGrillingRuntime&> {
  auto guard = state.spec_auto_publication->claim_guard(epoch);
  if (!guard) return std::nullopt;
  auto done = state.runtime.with_lock([&](std::optional<LocalGrillingRuntime>& slot)
                                          -> std::invoke_result_t<Step&, LocalGrillingRuntime&> {
    if (!slot) return std::nullopt;
    RuntimeStep in_step(slot);
    return step(*slot);
  });
  if (!done) return std::nullopt;
  return std::move(*done);
}

asio::awaitable<void> automatic_run(ManagedGrillingRuntime handle,
                                    std::shared_ptr<AutomaticSpecPublicationProbe> probe) {
  auto run = handle.run_automatic_spec_publication(std::move(*probe));
  co_await std::move(run);
}

}  // namespace

void ManagedGrillingRuntime::spawn_automatic_spec_publication(
    AutomaticSpecPublicationProbe probe) const {
  auto shared = std::make_shared<AutomaticSpecPublicationProbe>(std::move(probe));
  state_->tasks.spawn([handle = *this, shared]() -> asio::awaitable<void> {
    return automatic_run(handle, shared);
  });
}

asio::awaitable<void> ManagedGrillingRuntime::run_automatic_spec_publication(
    AutomaticSpecPublicationProbe probe) const {
  // A settings change since the probe took the authority this run stood on.
  auto epoch = state_->spec_auto_publication->stable_epoch();
  if (!epoch || *epoch != probe.epoch) co_return;
  auto verifying = verify_automatic_spec_publication_destination(probe);
  Verified verified = co_await std::move(verifying);
  if (!verified) {
    if (!verified.error().reason) co_return;
    auto blocking =
        persist_automatic_spec_publication_block(std::move(probe), *verified.error().reason);
    co_await std::move(blocking);
    co_return;
  }
  auto publishing = publish_automatic_spec(std::move(probe), std::move(*verified));
  co_await std::move(publishing);
}

asio::awaitable<Verified> ManagedGrillingRuntime::verify_automatic_spec_publication_destination(
    AutomaticSpecPublicationProbe probe) const {
  auto state = state_;
  if (const auto* github = std::get_if<config::GitHubDestination>(&probe.destination.target)) {
    if (!state->spec_publish_available) {
      co_return std::unexpected(
          failure(contract::code::kSpecAutoPublicationPublisherUnavailable,
                  "GitHub automatic publication is unavailable on this machine.",
                  BlockedReason::kPublisherUnavailable));
    }
    auto finding = state->tasks.spawn_blocking(
        [state, folder = probe.local_authority.working_folder, host = github->repository.host] {
          return find_github(*state->spec_repository_resolver, *state->spec_github_publisher,
                             folder, host);
        });
    auto found = co_await finding.async_wait();
    if (!found) co_return std::unexpected(runtime_lost());
    if (!*found) co_return std::unexpected(std::move(*found).error());
    if ((*found)->repository != github->repository) {
      co_return std::unexpected(
          failure(contract::code::kSpecAutoPublicationRepositoryMismatch,
                  "That folder no longer resolves to the selected GitHub repository.",
                  BlockedReason::kRepositoryMismatch));
    }
    if ((*found)->login != github->account_login) {
      co_return std::unexpected(
          failure(contract::code::kSpecAutoPublicationAccountMismatch,
                  "The active GitHub account changed after this destination was selected.",
                  BlockedReason::kAccountMismatch));
    }
    co_return config::SpecPublicationDestination{
        config::GitHubDestination{std::move((*found)->repository), std::move((*found)->login)}};
  }

  const auto& linear = std::get<config::LinearDestination>(probe.destination.target);
  if (!probe.linear_descriptor) {
    co_return std::unexpected(failure(contract::code::kSpecAutoPublicationLinearUnavailable,
                                      "That Linear Store Connection is unavailable.",
                                      BlockedReason::kLinearConnectionUnavailable));
  }
  auto probing = state->tasks.spawn_blocking([state, descriptor = *probe.linear_descriptor] {
    return state->spec_linear_publisher->probe(descriptor);
  });
  auto probed = co_await probing.async_wait();
  if (!probed) co_return std::unexpected(runtime_lost());
  if (!*probed) {
    auto [reason, error] = linear_error_reason(probed->error());
    co_return std::unexpected(Failure{std::move(error), stored_reason(reason)});
  }
  const LinearAuthorityProof& proof = **probed;
  std::optional<BlockedReason> drift;
  if (proof.store_connection_id != linear.store_connection_id) {
    drift = BlockedReason::kLinearConnectionUnavailable;
  } else if (proof.team_id != linear.team_id) {
    drift = BlockedReason::kLinearTeamMismatch;
  } else if (proof.api_origin != linear.api_origin) {
    drift = BlockedReason::kPublisherUnavailable;
  } else if (proof.actor_id != linear.actor_id) {
    drift = BlockedReason::kLinearActorMismatch;
  }
  if (drift) {
    co_return std::unexpected(failure(contract::code::kSpecAutoPublicationLinearDrift,
                                      "That Linear publication destination changed.", drift));
  }
  co_return probe.destination;
}

asio::awaitable<void> ManagedGrillingRuntime::persist_automatic_spec_publication_block(
    AutomaticSpecPublicationProbe probe, BlockedReason reason) const {
  auto state = state_;
  auto recording = state->tasks.spawn_blocking(
      [state, probe = std::move(probe), reason]() -> std::optional<WorkspaceSnapshot> {
        return under_claim_guard(
            *state, probe.epoch,
            [&](LocalGrillingRuntime& runtime) -> std::optional<WorkspaceSnapshot> {
              auto recorded =
                  runtime.spec_publication().record_automatic_spec_publication_block(probe, reason);
              if (!recorded || !*recorded) return std::nullopt;
              return runtime.workspace_snapshot();
            });
      });
  auto recorded = co_await recording.async_wait();
  if (recorded && *recorded) emit_workspace(std::move(**recorded));
}

asio::awaitable<void> ManagedGrillingRuntime::publish_automatic_spec(
    AutomaticSpecPublicationProbe probe, config::SpecPublicationDestination verified) const {
  auto state = state_;
  struct Claimed {
    sp::SpecPublicationDispatch dispatch;
    WorkspaceSnapshot snapshot;
  };
  auto claiming = state->tasks.spawn_blocking([state, probe, verified = std::move(verified)] {
    return under_claim_guard(
        *state, probe.epoch, [&](LocalGrillingRuntime& runtime) -> std::optional<Claimed> {
          auto dispatch =
              runtime.spec_publication().claim_automatic_spec_publication(probe, verified);
          if (!dispatch || !*dispatch) return std::nullopt;
          return Claimed{std::move(**dispatch), runtime.workspace_snapshot()};
        });
  });
  auto claimed = co_await claiming.async_wait();
  if (!claimed || !*claimed) co_return;
  // The page sees the pending intent before anything is sent.
  emit_workspace(std::move((*claimed)->snapshot));

  // Kept aside so that a lost send can still be settled: as unknown, which only a complete marker
  // search can change, so the reconcile commands accept it at once and nothing is sent twice.
  const sp::SpecPublicationSettlementToken settlement = (*claimed)->dispatch.settlement;
  auto sending = state->tasks.spawn_blocking(
      [state, descriptor = probe.linear_descriptor,
       dispatch =
           std::move((*claimed)->dispatch)]() mutable -> sp::CompletedSpecPublicationDispatch {
        if (std::holds_alternative<config::GitHubDestination>(dispatch.destination.target)) {
          return state->spec_github_publisher->publish_claimed(std::move(dispatch));
        }
        if (!descriptor) return std::move(dispatch).fail();
        return state->spec_linear_publisher->publish_claimed(*descriptor, std::move(dispatch));
      });
  auto sent = co_await sending.async_wait();
  sp::CompletedSpecPublicationDispatch completed =
      sent ? std::move(*sent) : sp::CompletedSpecPublicationDispatch{settlement, std::nullopt};
  if (!sent) {
    base::log::warning("an automatic spec publication's dispatch was lost; settling as unknown");
  }

  // Once claimed, a publication is settled whatever happened to the setting meanwhile.
  auto settling = mutate([completed = std::move(completed)](
                             LocalGrillingRuntime& runtime) mutable -> RuntimeResult<void> {
    if (!runtime.spec_publication_store().settle_claimed(std::move(completed))) {
      return std::unexpected(configuration_failed());
    }
    return {};
  });
  auto settled = co_await std::move(settling);
  // The intent stays pending until the next opening of the publication document makes it
  // unknown; nobody waits on this run, so the log is where the failure shows.
  if (!settled) {
    base::log::error("an automatic spec publication could not be settled: " +
                     settled.error().message);
  }
}

}  // namespace tarnwick::session
