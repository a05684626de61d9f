// The automatic-publication settings behind their three commands: the settings read (which
// issues the Linear selections), the GitHub folder inspection (which issues the one GitHub
// capability) and the change, which redeems one token and verifies its destination again before
// saving. Slow work (gh, git, Linear) runs on the blocking pool between two locked steps; the
// epoch and the generations tell whether anything changed meanwhile.

#include <algorithm>

#include "base/try.h"
#include "session/runtime/managed_state.h"

namespace tarnwick::session {

namespace {

using Reason = AutoPublicationBlockedReason;

// Only the settings read asks for the login on this fixed host. The folder inspection and the
// change ask on the resolved repository's own host.
constexpr std::string_view kPublicGithubHost = "github.com";

// Same code and message as the automatic run's unavailable repository, but with no blocked reason,
// because these commands answer their caller directly.
GrillingCommandError repository_unavailable() {
  return GrillingCommandError::make(contract::code::kSpecAutoPublicationRepositoryUnavailable,
                                    "That folder does not resolve to one available GitHub "
                                    "repository.");
}

GrillingCommandError github_signed_out() {
  return GrillingCommandError::make(contract::code::kSpecAutoPublicationGithubSignedOut,
                                    "GitHub CLI is not signed in for this repository.");
}

GrillingCommandError linear_drift(std::string message) {
  return GrillingCommandError::make(contract::code::kSpecAutoPublicationLinearDrift,
                                    std::move(message));
}

// Maps a verdict's blocked reason to the error the change command returns. Every case shares one
// error code and differs only in its message. Any reason not listed, such as an unavailable
// connection, gets the generic message.
GrillingCommandError linear_drift_of(Reason reason) {
  switch (reason) {
    case Reason::kPublisherUnavailable:
      return linear_drift("Linear automatic publication is unavailable on this machine.");
    case Reason::kLinearSignedOut:
      return linear_drift("That Linear Store Connection is signed out.");
    case Reason::kLinearTeamMismatch:
      return linear_drift("That Linear Store Connection no longer resolves to the selected team.");
    case Reason::kLinearActorMismatch:
      return linear_drift("The active Linear account changed after this destination was selected.");
    default:
      return linear_drift("That Linear publication destination is unavailable.");
  }
}

// Taken once before and once after the unlocked probes. Equality over the setting and every
// descriptor tells whether anything the evidence relied on changed in between.
struct SettingsView {
  config::SpecAutoPublicationSetting setting;
  std::vector<LinearAuthorityDescriptor> descriptors;

  friend bool operator==(const SettingsView&, const SettingsView&) = default;
};

// The descriptors come in configured order, which fixes the index pairing with the probe results
// and verdicts below.
SettingsView settings_view(const LocalGrillingRuntime& runtime) {
  return {runtime.workspace_settings().settings().spec_auto_publication,
          linear_authority_descriptors(runtime.store_connections().registry().config())};
}

using Probed = std::expected<LinearAuthorityProof, LinearAuthorityProbeError>;

// What the settings read asks outside the lock.
struct ReadEvidence {
  // Empty both when gh was not asked, because publishing is unavailable on this machine, and when
  // no account is signed in. The DTO tells these apart through spec_publish_available.
  std::optional<std::string> login;
  // One entry per descriptor of the first view, pushed in the same order, so probes[i] belongs to
  // first.descriptors[i].
  std::vector<Probed> probes;
};

// A UUID in any of its textual forms, not nil; stale otherwise.
RuntimeResult<base::Uuid> token_id(std::string_view text) {
  // A nil UUID is refused just like text that does not parse, so both fail as stale before any
  // vault lookup.
  auto id = base::parse_uuid(text);
  if (!id || id->is_nil()) return std::unexpected(auto_publication_stale());
  return *id;
}

}  // namespace

// --- Settings read -----------------------------------------------------------------------------

asio::awaitable<RuntimeResult<contract::SpecAutoPublicationSettingsDto>>
ManagedGrillingRuntime::spec_auto_publication_settings() const {
  auto state = state_;
  SpecAutoPublicationAuthorityState& authority = *state->spec_auto_publication;
  // The epoch is read before this read takes its generation. From then on unchanged() requires
  // both to stay put, so a setting change or a newer settings read meanwhile makes this read
  // stale.
  const std::uint64_t epoch = authority.epoch();
  auto generation = authority.begin_settings_read();
  if (!generation) co_return std::unexpected(std::move(generation).error());
  const auto unchanged = [&authority, epoch, generation = *generation] {
    return authority.epoch() == epoch && authority.settings_read_generation() == generation;
  };

  // First locked step: a copy of the setting and of every connection's descriptor, taken before
  // any slow call.
  auto first_step = inspect(
      [](LocalGrillingRuntime& runtime) -> RuntimeResult<SettingsView> {
        return settings_view(runtime);
      });
  CO_TRY(auto first, co_await std::move(first_step));

  // Runs without any lock on the blocking pool: at most one gh login query, then one probe per
  // descriptor in order. Each probe may refresh a credential over the network.
  auto asking = state->tasks.spawn_blocking([state, descriptors = first.descriptors] {
    ReadEvidence evidence;
    if (state->spec_publish_available) {
      evidence.login = state->spec_github_publisher->active_login(std::string(kPublicGithubHost));
    }
    for (const auto& descriptor : descriptors) {
      evidence.probes.push_back(state->spec_linear_publisher->probe(descriptor));
    }
    return evidence;
  });
  auto asked = co_await asking.async_wait();
  // An empty wait result means the task never delivered its result; it is reported as runtime
  // unavailable.
  if (!asked) co_return std::unexpected(runtime_unavailable());

  auto second_step = inspect(
      [](LocalGrillingRuntime& runtime) -> RuntimeResult<SettingsView> {
        return settings_view(runtime);
      });
  CO_TRY(auto second, co_await std::move(second_step));
  // If anything moved between the two locked steps (the setting, a connection, the epoch, or a
  // newer read), all the evidence is discarded, so old probes are never reported against new
  // configuration.
  if (second != first || !unchanged()) co_return std::unexpected(auto_publication_stale());

  contract::SpecAutoPublicationSettingsDto settings;
  // GitHub is blocked when publishing is unavailable, blocked when signed out, and otherwise
  // available with the login read outside the lock.
  if (!state->spec_publish_available) {
    settings.github = contract::GithubSetupBlockedDto{Reason::kPublisherUnavailable};
  } else if (!asked->login) {
    settings.github = contract::GithubSetupBlockedDto{Reason::kGithubSignedOut};
  } else {
    settings.github = contract::GithubSetupAvailableDto{*asked->login};
  }

  // Each probe result becomes either a blocked reason or the proof. The verdicts are paired with
  // the descriptors by index.
  std::vector<LinearVerdict> verdicts;
  for (std::size_t i = 0; i < first.descriptors.size(); ++i) {
    verdicts.push_back(validate_linear_proof(first.descriptors[i], asked->probes[i]));
  }

  // Tokens are issued inside the vault, with a staleness check before the inserts and again after
  // them. If the state moved during issuing, every stored Linear selection is cleared, not only
  // this read's ones, so no token from a stale read can be redeemed.
  auto issued = authority.with_vault(
      [&](SelectorVault& vault)
          -> RuntimeResult<std::vector<contract::SpecAutoPublicationLinearOptionDto>> {
        if (!unchanged()) return std::unexpected(auto_publication_stale());
        std::vector<contract::SpecAutoPublicationLinearOptionDto> options;
        for (std::size_t i = 0; i < first.descriptors.size(); ++i) {
          const LinearAuthorityDescriptor& descriptor = first.descriptors[i];
          if (const auto* reason = std::get_if<Reason>(&verdicts[i])) {
            options.push_back(contract::LinearOptionBlockedDto{
                descriptor.store_connection_id, descriptor.connection_name, descriptor.team_id,
                *reason});
            continue;
          }
          const auto& proof = std::get<LinearAuthorityProof>(verdicts[i]);
          // Each available option gets a fresh random token that stores the descriptor, the proof,
          // the epoch and this read's generation. Blocked options get no token, so nothing can
          // select them.
          const base::Uuid id = base::Uuid::new_v4();
          vault.linear_selections.insert_or_assign(
              id, LinearSelection{descriptor, proof, epoch, *generation});
          options.push_back(contract::LinearOptionAvailableDto{
              id.to_string(), descriptor.store_connection_id, descriptor.connection_name,
              descriptor.team_id, proof.actor_display_name});
        }
        if (!unchanged()) {
          vault.linear_selections.clear();
          return std::unexpected(auto_publication_stale());
        }
        return options;
      });
  // Two layers: with_vault's own result and the step's result. Either error is returned unchanged.
  if (!issued) co_return std::unexpected(std::move(issued).error());
  if (!*issued) co_return std::unexpected(std::move(*issued).error());
  settings.linear = std::move(**issued);
  // The stored setting is projected with the same verdicts and GitHub evidence that produced the
  // options, so both agree.
  settings.setting =
      project_setting(first.setting, first.descriptors, verdicts, state->spec_publish_available,
                      !asked->login.has_value(), asked->login);
  co_return settings;
}

// --- GitHub folder inspection ------------------------------------------------------------------

RuntimeResult<ManagedGrillingRuntime::GithubInspectionStart>
ManagedGrillingRuntime::begin_spec_auto_publication_github_inspection() const {
  SpecAutoPublicationAuthorityState& authority = *state_->spec_auto_publication;
  GithubInspectionStart start;
  // The epoch and the settings-read generation are recorded before a new inspection generation is
  // taken. A refusal to start returns through TRY.
  start.epoch = authority.epoch();
  start.settings_read_generation = authority.settings_read_generation();
  auto generation = TRY(authority.begin_github_inspection());
  start.github_inspection_generation = generation;
  return start;
}

// All three counters must be as they were at start, so a setting change, a later settings read or
// a later inspection each make this inspection stale.
bool ManagedGrillingRuntime::github_inspection_current(const GithubInspectionStart& start) const {
  const SpecAutoPublicationAuthorityState& authority = *state_->spec_auto_publication;
  return authority.epoch() == start.epoch &&
         authority.settings_read_generation() == start.settings_read_generation &&
         authority.github_inspection_generation() == start.github_inspection_generation;
}

asio::awaitable<RuntimeResult<contract::SpecAutoPublicationGithubInspectionDto>>
ManagedGrillingRuntime::complete_spec_auto_publication_github_inspection(
    GithubInspectionStart start, std::filesystem::path folder) const {
  auto state = state_;
  struct Found {
    config::GitHubRepositoryIdentity repository;
    std::string login;
  };
  // Unlike the automatic run, a resolved repository that fails validate also counts as
  // unavailable.
  auto finding = state->tasks.spawn_blocking([state, folder]() -> RuntimeResult<Found> {
    auto repository = state->spec_repository_resolver->resolve(folder);
    if (!repository || !repository->validate()) return std::unexpected(repository_unavailable());
    auto login = state->spec_github_publisher->active_login(repository->host);
    if (!login) return std::unexpected(github_signed_out());
    return Found{std::move(*repository), std::move(*login)};
  });
  auto found = co_await finding.async_wait();
  if (!found) co_return std::unexpected(runtime_unavailable());
  if (!*found) co_return std::unexpected(std::move(*found).error());

  // Checked once before entering the vault and twice inside it, around the insert.
  if (!github_inspection_current(start)) co_return std::unexpected(auto_publication_stale());
  const base::Uuid id = base::Uuid::new_v4();
  auto issued = state->spec_auto_publication->with_vault(
      [&](SelectorVault& vault) -> RuntimeResult<void> {
        if (!github_inspection_current(start)) return std::unexpected(auto_publication_stale());
        // Clearing before the insert leaves at most one GitHub capability in the vault, so a new
        // inspection voids the token of any earlier one.
        vault.github_capabilities.clear();
        vault.github_capabilities.insert_or_assign(
            id, GithubCapability{folder, (*found)->repository, (*found)->login, start.epoch,
                                 start.settings_read_generation,
                                 start.github_inspection_generation});
        // A change that landed during the insert also drops the capability just issued.
        if (!github_inspection_current(start)) {
          vault.github_capabilities.clear();
          return std::unexpected(auto_publication_stale());
        }
        return {};
      });
  if (!issued) co_return std::unexpected(std::move(issued).error());
  if (!*issued) co_return std::unexpected(std::move(*issued).error());
  co_return contract::SpecAutoPublicationGithubInspectionDto{
      id.to_string(), (*found)->repository.host, (*found)->repository.name_with_owner,
      (*found)->login};
}

// --- Setting change ----------------------------------------------------------------------------

asio::awaitable<RuntimeResult<void>> ManagedGrillingRuntime::set_spec_auto_publication(
    contract::StrictSetSpecAutoPublicationRequest request) const {
  auto state = state_;
  SpecAutoPublicationAuthorityState& authority = *state->spec_auto_publication;
  // The attempt fixes epoch a. current() is then checked after each slow step and once more inside
  // the final locked step.
  CO_TRY(auto attempt, authority.begin_attempt());
  const std::uint64_t a = attempt.epoch();
  const auto current = [&authority, a] { return authority.epoch() == a; };

  // What the final step saves, and what it must still find.
  config::SpecAutoPublicationSetting wanted;
  // The setting as it was read before the slow check; the save refuses if the stored setting
  // differs. It stays empty for Off, so turning off saves without comparing.
  std::optional<config::SpecAutoPublicationSetting> snapshot;
  // Set only for Linear; the save then requires this exact descriptor to be configured still.
  std::optional<LinearAuthorityDescriptor> descriptor;

  if (std::holds_alternative<contract::SetSpecAutoPublicationOff>(request)) {
    // Off clears the vault first, and wanted keeps its default-constructed state. A refusal from
    // clear_all ends the command before anything is saved.
    if (auto cleared = authority.clear_all(); !cleared) {
      co_return std::unexpected(std::move(cleared).error());
    }
  } else if (const auto* github = std::get_if<contract::SetSpecAutoPublicationGithub>(&request)) {
    // The token must parse as a non-nil UUID before the vault is consulted. It is then looked up
    // together with epoch a.
    auto id = token_id(github->capability_id);
    if (!id) co_return std::unexpected(std::move(id).error());
    auto capability = authority.take_github_capability(*id, a);
    if (!capability) co_return std::unexpected(std::move(capability).error());

    auto reading = inspect(
        [](LocalGrillingRuntime& runtime) -> RuntimeResult<config::SpecAutoPublicationSetting> {
          return runtime.workspace_settings().settings().spec_auto_publication;
        });
    auto read = co_await std::move(reading);
    if (!read) co_return std::unexpected(std::move(read).error());
    snapshot = std::move(*read);

    // finish_github_enable: the folder and the account once more, right before saving.
    auto checking = state->tasks.spawn_blocking(
        [state, a, capability = *capability]() -> RuntimeResult<config::SpecPublicationDestination> {
          auto repository = state->spec_repository_resolver->resolve(capability.folder);
          if (!repository) return std::unexpected(repository_unavailable());
          auto login = state->spec_github_publisher->active_login(capability.repository.host);
          if (!login) return std::unexpected(github_signed_out());
          if (state->spec_auto_publication->epoch() != a) {
            return std::unexpected(auto_publication_stale());
          }
          if (*repository != capability.repository) {
            return std::unexpected(GrillingCommandError::make(
                contract::code::kSpecAutoPublicationRepositoryMismatch,
                "That folder no longer resolves to the inspected GitHub repository."));
          }
          if (*login != capability.account_login) {
            return std::unexpected(GrillingCommandError::make(
                contract::code::kSpecAutoPublicationAccountMismatch,
                "The active GitHub account changed after this folder was inspected."));
          }
          // Built from the freshly resolved values, which the two checks above proved equal to the
          // capability's.
          config::SpecPublicationDestination destination{
              config::GitHubDestination{std::move(*repository), std::move(*login)}};
          if (!destination.validate()) return std::unexpected(repository_unavailable());
          return destination;
        });
    auto checked = co_await checking.async_wait();
    if (!checked) co_return std::unexpected(runtime_unavailable());
    if (!*checked) co_return std::unexpected(std::move(*checked).error());
    // The authority id is left nil here and chosen below.
    wanted.state = config::SpecAutoPublicationEnabled{base::Uuid{}, std::move(**checked)};
  } else {
    const auto& linear = std::get<contract::SetSpecAutoPublicationLinear>(request);
    CO_TRY(auto id, token_id(linear.selection_id));
    CO_TRY(auto selection, authority.take_linear_selection(id, a));

    // Locked read: the selected descriptor must still be configured, compared field by field; only
    // then is the setting snapshot taken.
    auto reading = inspect([descriptor = selection.descriptor](LocalGrillingRuntime& runtime)
                               -> RuntimeResult<config::SpecAutoPublicationSetting> {
      const auto now =
          linear_authority_descriptors(runtime.store_connections().registry().config());
      if (std::find(now.begin(), now.end(), descriptor) == now.end()) {
        return std::unexpected(auto_publication_stale());
      }
      return runtime.workspace_settings().settings().spec_auto_publication;
    });
    CO_TRY(auto read, co_await std::move(reading));
    snapshot = std::move(read);
    descriptor = selection.descriptor;

    // finish_linear_enable: the same Linear user must still reach the same team.
    auto probing = state->tasks.spawn_blocking([state, descriptor = selection.descriptor] {
      return state->spec_linear_publisher->probe(descriptor);
    });
    auto probed = co_await probing.async_wait();
    if (!probed) co_return std::unexpected(runtime_unavailable());
    // A failed probe returns the error half of linear_error_reason's pair.
    if (!*probed) co_return std::unexpected(linear_error_reason(probed->error()).second);
    // The epoch is checked before the verdict, so a setting change during the probe is reported as
    // stale rather than as drift.
    if (!current()) co_return std::unexpected(auto_publication_stale());
    const LinearVerdict verdict = validate_linear_proof(selection.descriptor, *probed);
    if (const auto* reason = std::get_if<Reason>(&verdict)) {
      co_return std::unexpected(linear_drift_of(*reason));
    }
    // Besides the verdict, the probed actor must equal the one proven when the selection was
    // issued, so another Linear user signed in on the same connection counts as drift.
    if ((*probed)->actor_id != selection.proof.actor_id) {
      co_return std::unexpected(linear_drift_of(Reason::kLinearActorMismatch));
    }
    // The actor comes from the selection's proof, which the check above made equal to the one just
    // probed.
    config::SpecPublicationDestination destination{config::LinearDestination{
        selection.descriptor.store_connection_id, selection.descriptor.team_id,
        selection.descriptor.api_origin, selection.proof.actor_id}};
    if (!destination.validate()) {
      co_return std::unexpected(linear_drift("That Linear destination is no longer canonical."));
    }
    wanted.state = config::SpecAutoPublicationEnabled{base::Uuid{}, std::move(destination)};
  }

  if (auto* enabled = std::get_if<config::SpecAutoPublicationEnabled>(&wanted.state)) {
    // Choosing the same destination again keeps its authority, so its blocks stay current.
    const auto* before =
        snapshot ? std::get_if<config::SpecAutoPublicationEnabled>(&snapshot->state) : nullptr;
    // Going from off to enabled, or switching to any other destination, draws a fresh v4 id.
    // Blocks recorded under the previous authority id then stop matching the setting.
    enabled->authority_id = before != nullptr && before->destination == enabled->destination
                                ? before->authority_id
                                : base::Uuid::new_v4();
  }

  // The epoch is checked before queueing the save and again inside it, because the wait for the
  // lock leaves a gap.
  if (!current()) co_return std::unexpected(auto_publication_stale());
  auto saving = mutate([wanted = std::move(wanted), snapshot = std::move(snapshot),
                        descriptor = std::move(descriptor), current](
                           LocalGrillingRuntime& runtime) -> RuntimeResult<void> {
    if (!current()) return std::unexpected(auto_publication_stale());
    // A setting changed by someone else since the snapshot makes this change stale instead of
    // silently overwriting it.
    if (snapshot && runtime.workspace_settings().settings().spec_auto_publication != *snapshot) {
      return std::unexpected(auto_publication_stale());
    }
    if (descriptor) {
      const auto now =
          linear_authority_descriptors(runtime.store_connections().registry().config());
      if (std::find(now.begin(), now.end(), *descriptor) == now.end()) {
        return std::unexpected(auto_publication_stale());
      }
    }
    // A failed save is configuration_failed. The vault is not touched on this path.
    if (!runtime.workspace_settings().set_spec_auto_publication(wanted)) {
      return std::unexpected(configuration_failed());
    }
    return {};
  });
  co_return co_await std::move(saving);
}

}  // namespace tarnwick::session
