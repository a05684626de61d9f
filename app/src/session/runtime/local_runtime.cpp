#include "session/runtime/local_runtime.h"

#include <algorithm>
#include <utility>

#include "base/try.h"
#include "config/libsecret_store.h"
#include "gh/gh_runner.h"
#include "harness/catalog.h"
#include "harness/drive_context.h"
#include "session/runtime/projection.h"
#include "store/openers.h"

namespace tarnwick::session {

GrillingCommandError runtime_unavailable() {
  return GrillingCommandError::make(contract::error::kRuntimeUnavailable);
}

GrillingCommandError configuration_failed() {
  return GrillingCommandError::make(contract::error::kConnectionConfigurationFailed);
}

GrillingCommandError inactive_store_connection() {
  return GrillingCommandError::make(contract::error::kInactiveStoreConnection);
}

RuntimeEnvironment RuntimeEnvironment::system(std::shared_ptr<const RunnerFactory> runner_factory) {
  auto keyring = std::make_shared<config::LibsecretSecretStore>();
  RuntimeEnvironment environment;
  environment.store_credentials = [keyring] {
    return std::make_unique<config::KeyringStoreCredentialStore>(keyring);
  };
  environment.provider_secrets = std::make_shared<config::KeyringProviderSecretStore>(keyring);
  environment.store_openers = [] {
    return store::production_store_openers(
        gh::SystemGhRunner::discover().has_value());
  };
  environment.runner_factory = std::move(runner_factory);
  return environment;
}

LocalGrillingRuntime::LocalGrillingRuntime(
    std::filesystem::path config_dir, config::GrillingContextRoots context_roots,
    std::filesystem::path default_context_root, config::StoreConnectionRegistry store_connections,
    config::ProviderConnectionRegistry provider_connections,
    config::WorkspaceSettingsStore workspace_settings,
    spec_publication::persistence::SpecPublicationStore spec_publications, GrillingSession session,
    std::vector<config::StoreConnectionFailure> failures,
    contract::RuntimeCapabilityChainDto capability_chain, RuntimeEnvironment environment)
    : config_dir(std::move(config_dir)),
      context_roots(std::move(context_roots)),
      default_context_root(std::move(default_context_root)),
      store_connections(std::move(store_connections)),
      workspace_settings(std::move(workspace_settings)),
      spec_publications(std::move(spec_publications)),
      runner_factory(environment.runner_factory),
      session(std::move(session)),
      store_failures(std::move(failures)),
      capability_chain(std::move(capability_chain)),
      environment(std::move(environment)),
      provider_connections_(this->config_dir, std::move(provider_connections),
                            this->environment.provider_secrets) {}

namespace {

struct Connected {
  GrillingSession session;
  std::vector<config::StoreConnectionFailure> failures;
};

// Opens every configured store and hands them, with the runner, to a new session.
RuntimeResult<Connected> connect(const config::StoreConnectionRegistry& registry,
                                 const RuntimeEnvironment& environment, BoxedDriveRunner runner) {
  config::StoreConnectionReport report =
      registry.connect_all_with_github_runner(environment.store_openers());
  GrillingSession::Stores stores;
  stores.reserve(report.connected.size());
  for (auto& connected : report.connected) stores.push_back(std::move(connected).into_store());
  auto session = GrillingSession::make(std::move(stores), std::move(runner));
  if (!session) return std::unexpected(GrillingCommandError::from_session(session.error()));
  return Connected{std::move(*session), std::move(report.failures)};
}

contract::ProviderConnectionKindDto provider_kind_dto(config::ProviderConnectionKind kind) {
  switch (kind) {
    case config::ProviderConnectionKind::kOpenAiSubscription:
      return contract::ProviderConnectionKindDto::kOpenaiSubscription;
    case config::ProviderConnectionKind::kOpenRouterApiKey:
      return contract::ProviderConnectionKindDto::kOpenrouterApiKey;
    case config::ProviderConnectionKind::kAnthropicSubscription:
      return contract::ProviderConnectionKindDto::kAnthropicSubscription;
    case config::ProviderConnectionKind::kAnthropicApiKey:
      return contract::ProviderConnectionKindDto::kAnthropicApiKey;
  }
  return contract::ProviderConnectionKindDto::kOpenaiSubscription;
}

}  // namespace

RuntimeResult<LocalGrillingRuntime> LocalGrillingRuntime::load(
    std::filesystem::path config_dir, RuntimeEnvironment environment,
    std::filesystem::path default_context_root) {
  // The spec-publication document's exclusive lock comes first: it is what tells a second
  // instance on the same folder to stop, and that instance must not have written anything
  // (first-run files, repaired settings) by then.
  auto spec_publications = spec_publication::persistence::SpecPublicationStore::open(config_dir);
  if (!spec_publications) return std::unexpected(configuration_failed());

  auto roots = config::GrillingContextRoots::load_or_initialize(config_dir);
  if (!roots) return std::unexpected(configuration_failed());

  auto store_config = config::store_connections::load_or_initialize(config_dir);
  if (!store_config) return std::unexpected(configuration_failed());

  // A Provider Connections file that cannot be read must not keep the stores from opening; the
  // snapshot reports it and the first save keeps the unreadable file aside.
  bool provider_failed = false;
  std::optional<config::ProviderConnectionRegistry> providers;
  if (auto metadata = config::provider_connections::load_or_initialize(config_dir)) {
    providers.emplace(std::move(*metadata), environment.provider_secrets);
  } else {
    provider_failed = true;
    providers.emplace(
        config::ProviderConnectionRegistry::after_failed_load(environment.provider_secrets));
  }
  const auto& provider_list = providers->metadata().connections;

  std::optional<std::string> first_store;
  if (!store_config->connections.empty()) first_store = store_config->connections.front().id;
  std::optional<config::ProviderConnectionId> first_provider;
  if (!provider_list.empty()) first_provider = provider_list.front().id;

  auto settings =
      config::WorkspaceSettingsStore::load_or_initialize(config_dir, first_store, first_provider);
  if (!settings) return std::unexpected(configuration_failed());

  const auto& active_store = settings->settings().active_store_connection_id;
  const bool store_known =
      active_store &&
      std::any_of(store_config->connections.begin(), store_config->connections.end(),
                  [&](const auto& c) { return c.id == *active_store; });
  if (!store_known) {
    if (!settings->select_store_connection(first_store)) {
      return std::unexpected(configuration_failed());
    }
  }
  const auto& active_provider = settings->settings().active_provider_connection_id;
  const bool provider_known =
      active_provider && std::any_of(provider_list.begin(), provider_list.end(),
                                     [&](const auto& c) { return c.id == *active_provider; });
  if (!provider_known) {
    if (!settings->select_provider_connection(first_provider)) {
      return std::unexpected(configuration_failed());
    }
  }

  RunnerBuild built = environment.runner_factory->build(providers->metadata());

  config::StoreConnectionRegistry registry(config_dir, std::move(*store_config),
                                           environment.store_credentials());
  auto connected = TRY(connect(registry, environment, std::move(built.runner)));

  LocalGrillingRuntime runtime(
      std::move(config_dir), std::move(*roots), std::move(default_context_root),
      std::move(registry), std::move(*providers), std::move(*settings),
      std::move(*spec_publications), std::move(connected.session), std::move(connected.failures),
      std::move(built.chain), std::move(environment));
  if (provider_failed) runtime.provider_connections_.mark_configuration_failed();
  return runtime;
}

RuntimeResult<void> LocalGrillingRuntime::rebuild() {
  // The leased Drive's store must not be reopened under it: opening runs the store's own
  // crash recovery, which would mark that Drive Interrupted. finish_lease rebuilds instead.
  if (leased) {
    runner_invalidated = true;
    return {};
  }
  RunnerBuild built = runner_factory->build(provider_connections_.metadata());
  auto connected = TRY(connect(store_connections, environment, std::move(built.runner)));
  session = std::move(connected.session);
  store_failures = std::move(connected.failures);
  capability_chain = std::move(built.chain);
  return {};
}

contract::GrillingWorkspaceDto LocalGrillingRuntime::workspace(bool holds_prepared_drive) {
  return workspace_snapshot(holds_prepared_drive).record();
}

WorkspaceSnapshot LocalGrillingRuntime::workspace_snapshot(bool holds_prepared_drive) {
  std::vector<contract::StoreConnectionDto> stores;
  stores.reserve(store_connections.config().connections.size());
  for (const auto& descriptor : store_connections.config().connections) {
    stores.push_back(store_connection_dto(descriptor));
  }
  std::vector<contract::ProviderConnectionDto> providers;
  providers.reserve(provider_connections_.metadata().connections.size());
  for (const auto& descriptor : provider_connections_.metadata().connections) {
    providers.push_back(provider_connection_dto(descriptor));
  }
  WorkspaceSnapshot snapshot = build_workspace_snapshot(WorkspaceSources{
      .session = session,
      .recovery = recovery,
      .settings = workspace_settings.settings(),
      .store_connections = stores,
      .provider_connections = providers,
      .store_failures = store_failures,
      .spec_publications = &spec_publications,
      .provider_configuration_failed = provider_connections_.configuration_failed(),
      .capability_chain = capability_chain,
      .leased = leased,
      .holds_prepared_drive = holds_prepared_drive,
      .projections = &projections,
  });
  snapshot.sequence = ++snapshots_taken;
  return snapshot;
}

contract::StoreConnectionDto LocalGrillingRuntime::store_connection_dto(
    const config::StoreConnectionDescriptor& descriptor) {
  contract::StoreConnectionDto dto;
  dto.id = descriptor.id;
  dto.name = descriptor.name;
  if (auto position = session.position_of(descriptor.id)) {
    const store::GrillingStore& store = session.store_at(*position);
    const config::StoreActorProfile& actor = store.connection().actor;
    dto.current_user = actor.stable_id;
    dto.current_actor = contract::StoreActorProfileDto{actor.stable_id, actor.display_name,
                                                       actor.avatar, actor.initials()};
    dto.deletion = project_deletion_policy(store.deletion_mode());
  }
  dto.configuration = project_store_configuration(descriptor.kind);
  const auto* linear = std::get_if<config::store_connection_kind::Linear>(&descriptor.kind);
  dto.credential_required = linear != nullptr;
  dto.credential_present = true;
  if (linear != nullptr) {
    dto.credential_present = store_connections.credential_present(descriptor.id);
  }
  dto.available = std::none_of(store_failures.begin(), store_failures.end(),
                               [&](const auto& f) { return f.connection_id == descriptor.id; });
  if (!dto.available) dto.availability_message = "Store Connection is unavailable.";

  if (const auto* progress = store_sign_ins_.progress(descriptor.id)) {
    if (std::holds_alternative<store_login_progress::WaitingForAuthorization>(*progress)) {
      dto.login = {"authorizing", std::nullopt};
    } else {
      dto.login = {"failed", std::get<store_login_progress::Failed>(*progress).message};
    }
  } else if (std::holds_alternative<config::store_connection_kind::Sqlite>(descriptor.kind)) {
    dto.login = {"not_required", std::nullopt};
  } else if (linear != nullptr) {
    const char* missing = linear->oauth ? "needs_login" : "needs_credential";
    dto.login = {dto.credential_present ? "ready" : missing, std::nullopt};
  } else {
    // A GitHub store that would not open is taken to want `gh` signed in for its host.
    dto.login = {dto.available ? "ready" : "needs_login", std::nullopt};
  }
  return dto;
}

contract::ProviderConnectionDto LocalGrillingRuntime::provider_connection_dto(
    const config::ProviderConnectionDescriptor& descriptor) {
  contract::ProviderConnectionDto dto;
  dto.id = descriptor.id.to_string();
  dto.name = descriptor.name;
  dto.harness = descriptor.harness;
  dto.provider = std::string(harness::provider_name(harness::provider_for(descriptor.kind)));
  dto.kind = provider_kind_dto(descriptor.kind);
  const auto entry = std::find_if(
      capability_chain.provider_connections.begin(), capability_chain.provider_connections.end(),
      [&](const auto& e) { return e.provider_connection_id == dto.id; });
  dto.runtime_available = entry != capability_chain.provider_connections.end() && entry->available;
  if (config::is_api_key_kind(descriptor.kind)) {
    dto.credential_status = provider_connections_.resolve(descriptor.id)
                                ? contract::ProviderCredentialStatusDto::kPresent
                                : contract::ProviderCredentialStatusDto::kMissing;
  } else {
    dto.credential_status = dto.runtime_available
                                ? contract::ProviderCredentialStatusDto::kNativeLogin
                                : contract::ProviderCredentialStatusDto::kMissing;
  }
  return dto;
}

RuntimeResult<void> LocalGrillingRuntime::require_active_store(
    std::string_view store_connection_id) const {
  const auto& active = workspace_settings.settings().active_store_connection_id;
  if (!active || *active != store_connection_id) {
    return std::unexpected(inactive_store_connection());
  }
  return {};
}

RuntimeResult<std::size_t> LocalGrillingRuntime::connected_store(
    std::string_view store_connection_id) const {
  if (auto position = session.position_of(store_connection_id)) return *position;
  return std::unexpected(GrillingCommandError::from_session(
      session_error::StoreUnavailable{std::string(store_connection_id)}));
}

}  // namespace tarnwick::session
