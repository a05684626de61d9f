/*
 * Holds the in-memory authority that fences changes to the automatic-publication setting against
 * automatic publications, plus pure helpers that judge Linear probe results and project settings
 * for the interface. begin_attempt raises the epoch and marks the attempt as active, and dropping
 * the attempt clears that mark. stable_epoch and claim_guard refuse while an attempt is marked, or
 * once the epoch has moved past a value the caller read. One-use tokens sit in the vault stamped
 * with the epoch and generations current when they were issued, and they redeem only for the very
 * next attempt. Every counter stops at its ceiling and reports the runtime as unavailable rather
 * than wrapping.
 */
#include "session/auto_publication/authority.h"

#include <limits>

#include "base/unicode.h"

namespace tarnwick::session {

namespace sp = spec_publication::records;
using Reason = AutoPublicationBlockedReason;

namespace {

// Ceiling for every counter here: raises stop at it instead of wrapping to 0, the value
// active_attempt_ uses to mean that no attempt is marked.
constexpr std::uint64_t kLast = std::numeric_limits<std::uint64_t>::max();

// Raises the counter by one; none when it would pass the largest value.
std::optional<std::uint64_t> raise(std::atomic<std::uint64_t>& counter) {
  std::uint64_t current = counter.load();
  // When another thread raised the counter first, the failed compare-exchange reloads `current`
  // and retries, so concurrent callers each get a distinct value; two callers that both see 4 get
  // 5 and 6.
  do {
    if (current == kLast) return std::nullopt;
  } while (!counter.compare_exchange_weak(current, current + 1));
  return current + 1;
}

}  // namespace

GrillingCommandError auto_publication_stale() {
  return GrillingCommandError::make(contract::error::kSpecAutoPublicationStale);
}

// --- Attempts and the epoch ---------------------------------------------------------------------

SpecAutoPublicationSettingAttempt::~SpecAutoPublicationSettingAttempt() {
  // A moved-from attempt has a null state and releases nothing, so only its last owner clears the
  // mark.
  if (state_ != nullptr) state_->release(epoch_);
}

RuntimeResult<SpecAutoPublicationSettingAttempt>
SpecAutoPublicationAuthorityState::begin_attempt() {
  // The epoch is raised and the mark is set under one lock, so stable_epoch and claim_guard, which
  // take the same lock, never see the new epoch without its mark.
  auto begun = attempt_lock_.with_lock([&](std::monostate&) -> std::optional<std::uint64_t> {
    auto raised = raise(epoch_);
    if (!raised) return std::nullopt;
    // A newer attempt does not wait for an older one: it takes the mark over.
    active_attempt_.store(*raised);
    return raised;
  });
  // An outer failure comes from the lock and an inner one from an epoch at its ceiling; both
  // report the runtime as unavailable, not stale.
  if (!begun || !*begun) return std::unexpected(runtime_unavailable());
  return SpecAutoPublicationSettingAttempt(this, **begun);
}

void SpecAutoPublicationAuthorityState::release(std::uint64_t epoch) {
  // An older attempt that ends late must not clear a newer one's mark.
  static_cast<void>(attempt_lock_.with_lock([&](std::monostate&) {
    std::uint64_t expected = epoch;
    // This clears only if the mark still holds this epoch. If attempt 5 ends after attempt 6
    // began, 6 stays marked.
    active_attempt_.compare_exchange_strong(expected, 0);
  }));
}

RuntimeResult<std::uint64_t> SpecAutoPublicationAuthorityState::stable_epoch() {
  auto read = attempt_lock_.with_lock([&](std::monostate&) -> std::optional<std::uint64_t> {
    // While an attempt is marked this answers nothing, which becomes stale below. Before any
    // attempt, epoch 0 is returned as stable.
    if (active_attempt_.load() != 0) return std::nullopt;
    return epoch_.load();
  });
  if (!read) return std::unexpected(runtime_unavailable());
  if (!*read) return std::unexpected(auto_publication_stale());
  return **read;
}

RuntimeResult<SpecAutoPublicationClaimGuard> SpecAutoPublicationAuthorityState::claim_guard(
    std::uint64_t epoch) {
  // The guard is handed to the caller still locked. begin_attempt needs the same lock to raise the
  // epoch, so the checks below stay true for as long as the guard is held.
  auto guard = attempt_lock_.lock();
  if (!guard) return std::unexpected(runtime_unavailable());
  // Stale if an attempt is marked or the epoch moved since the caller read it, for example read as
  // 5 through stable_epoch and now 6.
  if (active_attempt_.load() != 0 || epoch_.load() != epoch) {
    return std::unexpected(auto_publication_stale());
  }
  return std::move(*guard);
}

// --- Generations and tokens ---------------------------------------------------------------------

RuntimeResult<std::uint64_t> SpecAutoPublicationAuthorityState::begin_settings_read() {
  // Raising the generation fails redemption for any token stamped with the old one, and emptying
  // both maps drops them outright. GitHub capabilities record this generation too, so a settings
  // read ends them as well.
  auto generation = raise(settings_read_generation_);
  if (!generation) return std::unexpected(runtime_unavailable());
  auto cleared = with_vault([](SelectorVault& vault) {
    vault.github_capabilities.clear();
    vault.linear_selections.clear();
  });
  if (!cleared) return std::unexpected(std::move(cleared).error());
  return *generation;
}

RuntimeResult<std::uint64_t> SpecAutoPublicationAuthorityState::begin_github_inspection() {
  auto generation = raise(github_inspection_generation_);
  if (!generation) return std::unexpected(runtime_unavailable());
  // Only GitHub capabilities depend on the inspection generation, so Linear selections survive a
  // folder inspection.
  auto cleared = with_vault([](SelectorVault& vault) { vault.github_capabilities.clear(); });
  if (!cleared) return std::unexpected(std::move(cleared).error());
  return *generation;
}

RuntimeResult<void> SpecAutoPublicationAuthorityState::clear_all() {
  return with_vault([](SelectorVault& vault) {
    vault.github_capabilities.clear();
    vault.linear_selections.clear();
  });
}

namespace {

// Exactly one settings attempt, the redeeming one, began since the token's read or inspection.
bool issued_just_before(std::uint64_t token_epoch, std::uint64_t attempt_epoch) {
  // Tokens issued while the epoch was 4 redeem only for the attempt that raised it to 5; another
  // attempt in between makes it 6 and refuses them. The kLast test keeps token_epoch + 1 from
  // wrapping to 0.
  return token_epoch != kLast && token_epoch + 1 == attempt_epoch;
}

// Takes the token out of its map and empties the vault; none when there was no such token.
template <class Token>
std::optional<Token> take_out(SelectorVault& vault, std::map<base::Uuid, Token>& tokens,
                              const base::Uuid& id) {
  std::optional<Token> token;
  // Both maps are emptied right after, so moving out of the entry leaves nothing behind, and an
  // unknown id still ends every token.
  if (auto found = tokens.find(id); found != tokens.end()) token = std::move(found->second);
  vault.github_capabilities.clear();
  vault.linear_selections.clear();
  return token;
}

template <class Token>
RuntimeResult<Token> redeemed(RuntimeResult<std::optional<Token>> taken) {
  if (!taken) return std::unexpected(std::move(taken).error());
  // A vault lock failure keeps its own error; an absent or rejected token becomes stale.
  if (!*taken) return std::unexpected(auto_publication_stale());
  return std::move(**taken);
}

}  // namespace

RuntimeResult<GithubCapability> SpecAutoPublicationAuthorityState::take_github_capability(
    const base::Uuid& id, std::uint64_t attempt_epoch) {
  return redeemed(with_vault([&](SelectorVault& vault) -> std::optional<GithubCapability> {
    auto token = take_out(vault, vault.github_capabilities, id);
    // The token has already left the vault before these checks, so one refused here cannot be
    // tried again.
    if (!token || !issued_just_before(token->epoch, attempt_epoch) ||
        token->settings_read_generation != settings_read_generation_.load() ||
        token->github_inspection_generation != github_inspection_generation_.load()) {
      return std::nullopt;
    }
    return token;
  }));
}

RuntimeResult<LinearSelection> SpecAutoPublicationAuthorityState::take_linear_selection(
    const base::Uuid& id, std::uint64_t attempt_epoch) {
  return redeemed(with_vault([&](SelectorVault& vault) -> std::optional<LinearSelection> {
    auto token = take_out(vault, vault.linear_selections, id);
    // Linear selections carry no inspection generation: a later folder inspection leaves them
    // valid, while a later settings read does not.
    if (!token || !issued_just_before(token->epoch, attempt_epoch) ||
        token->settings_read_generation != settings_read_generation_.load()) {
      return std::nullopt;
    }
    return token;
  }));
}

// --- Verdicts -----------------------------------------------------------------------------------

std::pair<Reason, GrillingCommandError> linear_error_reason(LinearAuthorityProbeError error) {
  // Every probe failure shares this one command code; only the reason and the message vary.
  const auto failure = [](Reason reason, std::string message) {
    return std::pair{reason, GrillingCommandError::make(
                                 contract::code::kSpecAutoPublicationLinearUnavailable,
                                 std::move(message))};
  };
  switch (error) {
    case LinearAuthorityProbeError::kSignedOut:
      return failure(Reason::kLinearSignedOut, "That Linear Store Connection is signed out.");
    case LinearAuthorityProbeError::kTeamMismatch:
      return failure(Reason::kLinearTeamMismatch,
                     "That Linear Store Connection no longer resolves to the selected team.");
    // kUnavailable, and any value the switch does not list, falls through to publisher
    // unavailable.
    case LinearAuthorityProbeError::kUnavailable:
      break;
  }
  return failure(Reason::kPublisherUnavailable,
                 "Linear automatic publication is unavailable on this machine.");
}

LinearVerdict validate_linear_proof(
    const LinearAuthorityDescriptor& descriptor,
    const std::expected<LinearAuthorityProof, LinearAuthorityProbeError>& probed) {
  // A failed probe yields only its reason here; the paired command error is dropped.
  if (!probed) return linear_error_reason(probed.error()).first;
  const LinearAuthorityProof& proof = *probed;
  // Checks run in order (origin, connection, team, then actor), so a proof wrong on several counts
  // reports the first. The origin must equal the fixed Linear origin, not merely the descriptor's.
  if (proof.api_origin != config::kLinearApiOrigin || descriptor.api_origin != proof.api_origin) {
    return Reason::kPublisherUnavailable;
  }
  if (proof.store_connection_id != descriptor.store_connection_id) {
    return Reason::kLinearConnectionUnavailable;
  }
  if (proof.team_id != descriptor.team_id) return Reason::kLinearTeamMismatch;
  // Trimming makes a display name of only white space count as missing.
  if (proof.actor_id.empty() || base::trim_white_space(proof.actor_display_name).empty()) {
    return Reason::kLinearActorMismatch;
  }
  return proof;
}

// --- Projection -----------------------------------------------------------------------------

namespace {

constexpr std::string_view kUnavailableConnectionName = "Unavailable Linear connection";
constexpr std::string_view kUnavailableAccount = "Unavailable account";

contract::SpecAutoPublicationAuthorityStatusDto blocked(Reason reason) {
  return contract::AuthorityBlockedDto{reason};
}

contract::SpecAutoPublicationAuthorityStatusDto github_status(
    const config::GitHubDestination& destination, bool github_available, bool github_signed_out,
    const std::optional<std::string>& active_github_login) {
  if (!github_available) return blocked(Reason::kPublisherUnavailable);
  if (github_signed_out) return blocked(Reason::kGithubSignedOut);
  // An absent login differs from any stored login, so having no active login reads as an account
  // mismatch.
  if (active_github_login != destination.account_login) return blocked(Reason::kAccountMismatch);
  return contract::AuthorityHealthyDto{};
}

}  // namespace

contract::SpecAutoPublicationSettingDto project_setting(
    const config::SpecAutoPublicationSetting& setting,
    const std::vector<LinearAuthorityDescriptor>& descriptors,
    const std::vector<LinearVerdict>& verdicts, bool github_available, bool github_signed_out,
    const std::optional<std::string>& active_github_login) {
  const auto* enabled = std::get_if<config::SpecAutoPublicationEnabled>(&setting.state);
  // Every state other than enabled projects as off.
  if (enabled == nullptr) return contract::SpecAutoPublicationOffDto{};

  if (const auto* github = std::get_if<config::GitHubDestination>(&enabled->destination.target)) {
    return contract::SpecAutoPublicationEnabledDto{
        contract::GithubAutoPublicationDestinationDto{
            github->repository.host, github->repository.name_with_owner, github->account_login},
        github_status(*github, github_available, github_signed_out, active_github_login)};
  }

  const auto& linear = std::get<config::LinearDestination>(enabled->destination.target);
  contract::LinearAutoPublicationDestinationDto destination{
      linear.store_connection_id, std::string(kUnavailableConnectionName), linear.team_id,
      std::string(kUnavailableAccount)};
  // The placeholders and the connection-unavailable status stand until a descriptor with the
  // stored connection id turns up. Its name then replaces the placeholder name, and its verdict
  // decides the status only when the parallel vector reaches that index.
  contract::SpecAutoPublicationAuthorityStatusDto status =
      blocked(Reason::kLinearConnectionUnavailable);
  const auto found =
      std::find_if(descriptors.begin(), descriptors.end(), [&](const auto& descriptor) {
        return descriptor.store_connection_id == linear.store_connection_id;
      });
  if (found != descriptors.end()) {
    destination.connection_name = found->connection_name;
    // The descriptor's index, used to pick its verdict from the parallel vector.
    const auto position = static_cast<std::size_t>(found - descriptors.begin());
    if (position < verdicts.size()) {
      const LinearVerdict& verdict = verdicts[position];
      if (const auto* reason = std::get_if<Reason>(&verdict)) {
        status = blocked(*reason);
      } else {
        const auto& proof = std::get<LinearAuthorityProof>(verdict);
        // The verdict was judged against the current descriptor. The stored destination's origin,
        // team and actor can still differ, so each is compared again here.
        if (proof.api_origin != linear.api_origin) {
          status = blocked(Reason::kPublisherUnavailable);
        } else if (proof.team_id != linear.team_id) {
          status = blocked(Reason::kLinearTeamMismatch);
        } else if (proof.actor_id != linear.actor_id) {
          status = blocked(Reason::kLinearActorMismatch);
        } else {
          status = contract::AuthorityHealthyDto{};
        }
        // The actor's display name is shown whenever the actor matches, even when origin or team
        // blocked the status.
        if (proof.actor_id == linear.actor_id) {
          destination.actor_display_name = proof.actor_display_name;
        }
      }
    }
  }
  return contract::SpecAutoPublicationEnabledDto{std::move(destination), std::move(status)};
}

std::optional<sp::SpecAutomaticPublicationBlockedReason> stored_reason(Reason reason) {
  using S = sp::SpecAutomaticPublicationBlockedReason;
  switch (reason) {
    case Reason::kPublisherUnavailable: return S::kPublisherUnavailable;
    case Reason::kGithubSignedOut: return S::kGithubSignedOut;
    case Reason::kRepositoryUnavailable: return S::kRepositoryUnavailable;
    case Reason::kRepositoryMismatch: return S::kRepositoryMismatch;
    case Reason::kAccountMismatch: return S::kAccountMismatch;
    case Reason::kLinearConnectionUnavailable: return S::kLinearConnectionUnavailable;
    case Reason::kLinearSignedOut: return S::kLinearSignedOut;
    case Reason::kLinearTeamMismatch: return S::kLinearTeamMismatch;
    case Reason::kLinearActorMismatch: return S::kLinearActorMismatch;
    // GitHub CLI unavailable has no stored form and answers none, as does any value the switch
    // does not list.
    case Reason::kGithubCliUnavailable: break;
  }
  return std::nullopt;
}

}  // namespace tarnwick::session
