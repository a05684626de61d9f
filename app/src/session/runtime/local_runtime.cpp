/*
 * Opens the configuration folder's documents in a fixed order, repairs the active store and
 * provider selections, connects the session, and assembles the services into one heap-held
 * `Parts`. Inside `Parts` the services hold references to each other, to the shared settings and
 * spec-publication store, and to a reconnect closure over `Parts` itself. Snapshots gather one
 * record per store and provider connection from the services, then stamp a rising sequence number.
 * The remaining methods hand out references into `Parts` or delegate to `Grillings` and
 * `SpecDrafts`.
 */
#include "session/runtime/local_runtime.h"

#include <algorithm>
#include <utility>

#include "base/try.h"
#include "config/libsecret_store.h"
#include "gh/gh_runner.h"
#include "harness/catalog.h"
#include "harness/drive_context.h"
#include "session/grillings/projection.h"
#include "store/openers.h"

namespace tarnwick::session {

RuntimeEnvironment RuntimeEnvironment::system(std::shared_ptr<const RunnerFactory> runner_factory) {
  // Both credential stores wrap this one keyring, so store credentials and provider secrets go
  // through the same Secret Service handle.
  auto keyring = std::make_shared<config::LibsecretSecretStore>();
  RuntimeEnvironment environment;
  environment.store_credentials = [keyring] {
    return std::make_unique<config::KeyringStoreCredentialStore>(keyring);
  };
  environment.provider_secrets = std::make_shared<config::KeyringProviderSecretStore>(keyring);
  // `gh` is looked for each time the openers are asked for, and only whether it was found reaches
  // the production openers.
  environment.store_openers = [] {
    return store::production_store_openers(
        gh::SystemGhRunner::discover().has_value());
  };
  environment.runner_factory = std::move(runner_factory);
  return environment;
}

// Members are built in declaration order, not initializer order, so every field a service is
// handed must be declared above it. `store_sign_ins` and `capabilities` are default-built before
// the services that take them; moving a field below its users would hand them an unbuilt object.
struct LocalGrillingRuntime::Parts {
  Parts(std::filesystem::path config_dir_, config::WorkspaceSettingsStore settings_,
        spec_publication::persistence::SpecPublicationStore spec_publications_,
        ConnectedSession connected_, config::StoreConnectionRegistry stores,
        StoreConnections::CredentialStores credential_stores,
        config::ProviderConnectionRegistry providers,
        std::shared_ptr<config::ProviderSecretStore> provider_secrets,
        config::GrillingContextRoots roots, std::filesystem::path default_context_root)
      : config_dir(std::move(config_dir_)),
        settings(std::move(settings_)),
        spec_publications(std::move(spec_publications_)),
        connected(std::move(connected_)),
        store_connections(std::move(stores), std::move(credential_stores), connected, settings,
                          store_sign_ins, reconnect()),
        provider_connections(config_dir, std::move(providers), std::move(provider_secrets),
                             settings, connected, reconnect()),
        working_folders(std::move(roots), std::move(default_context_root), connected, settings,
                        capabilities),
        grillings(connected, working_folders, settings, provider_connections, spec_publications,
                  reconnect()),
        spec_drafts(connected, working_folders, provider_connections, spec_publications,
                    reconnect()),
        spec_publication(connected, working_folders, store_connections, settings, spec_publications,
                         capabilities) {}

  // Copying is refused because each `reconnect()` closure captures `this`: a copy's services would
  // still reconnect through the original.
  Parts(const Parts&) = delete;
  Parts& operator=(const Parts&) = delete;

  // Reads the registries when called, not when made: the services are given it while the
  // composition is still being built.
  Reconnect reconnect() {
    // Nothing is read when the closure is made, so services may take it while later members are
    // still unbuilt; by the time it is called, every member exists.
    return [this] {
      return connected.reconnect(store_connections.registry(), provider_connections.metadata());
    };
  }

  std::filesystem::path config_dir;
  config::WorkspaceSettingsStore settings;
  spec_publication::persistence::SpecPublicationStore spec_publications;
  ConnectedSession connected;
  StoreSignIns store_sign_ins;
  SpecPublicationCapabilities capabilities;
  StoreConnections store_connections;
  ProviderConnections provider_connections;
  WorkingFolders working_folders;
  Grillings grillings;
  SpecDrafts spec_drafts;
  SpecPublications spec_publication;
  ProjectionCache projections;
  // Starts at 0, so the first snapshot is numbered 1 and 0 can mark a snapshot taken outside the
  // runtime.
  std::uint64_t snapshots_taken = 0;
};

LocalGrillingRuntime::LocalGrillingRuntime(std::unique_ptr<Parts> parts)
    : parts_(std::move(parts)) {}
// Defined here rather than in the header because `Parts` is only complete in this file, and
// `unique_ptr<Parts>` needs the complete type to destroy it.
LocalGrillingRuntime::LocalGrillingRuntime(LocalGrillingRuntime&&) noexcept = default;
LocalGrillingRuntime& LocalGrillingRuntime::operator=(LocalGrillingRuntime&&) noexcept = default;
LocalGrillingRuntime::~LocalGrillingRuntime() = default;

RuntimeResult<LocalGrillingRuntime> LocalGrillingRuntime::load(
    std::filesystem::path config_dir, RuntimeEnvironment environment,
    std::filesystem::path default_context_root) {
  // The spec-publication document's exclusive lock comes first: it is what tells a second
  // instance on the same folder to stop, and that instance must not have written anything
  // (first-run files, repaired settings) by then.
  auto spec_publications = spec_publication::persistence::SpecPublicationStore::open(config_dir);
  if (!spec_publications) return std::unexpected(configuration_failed());

  // Each document below is created on first run if absent; any failure ends the load with
  // `configuration_failed`, and nothing built so far is kept.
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
    // The failure is kept in `provider_failed` until the provider service exists, then marked on
    // it.
    providers.emplace(
        config::ProviderConnectionRegistry::after_failed_load(environment.provider_secrets));
  }
  const auto& provider_list = providers->metadata().connections;

  // The first listed ids are the fallback selections, for example stores `[a, b]` give `a`. An
  // empty list gives `nullopt`, and that is what gets selected.
  std::optional<std::string> first_store;
  if (!store_config->connections.empty()) first_store = store_config->connections.front().id;
  std::optional<config::ProviderConnectionId> first_provider;
  if (!provider_list.empty()) first_provider = provider_list.front().id;

  auto settings =
      config::WorkspaceSettingsStore::load_or_initialize(config_dir, first_store, first_provider);
  if (!settings) return std::unexpected(configuration_failed());

  // A saved store selection that names no listed connection, or no selection at all, is replaced
  // by the first store. For example, active `c` with stores `[a, b]` becomes `a`. A failed save of
  // that repair fails the load.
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
  // The same repair for the provider, checked against the registry's metadata, so a failed
  // provider load is compared against the registry built after that failure.
  const auto& active_provider = settings->settings().active_provider_connection_id;
  const bool provider_known =
      active_provider && std::any_of(provider_list.begin(), provider_list.end(),
                                     [&](const auto& c) { return c.id == *active_provider; });
  if (!provider_known) {
    if (!settings->select_provider_connection(first_provider)) {
      return std::unexpected(configuration_failed());
    }
  }

  // `store_credentials()` is called once here for the registry, and the factory function itself is
  // still moved into `Parts` below.
  config::StoreConnectionRegistry registry(config_dir, std::move(*store_config),
                                           environment.store_credentials());
  // A connect failure is returned as `connect` gave it. The runner factory and openers are moved
  // out of `environment`, so they are spent by this point.
  auto connected = TRY(ConnectedSession::connect(registry, providers->metadata(),
                                                 std::move(environment.runner_factory),
                                                 std::move(environment.store_openers)));

  auto parts = std::make_unique<Parts>(
      config_dir, std::move(*settings), std::move(*spec_publications), std::move(connected),
      std::move(registry), std::move(environment.store_credentials), std::move(*providers),
      std::move(environment.provider_secrets), std::move(*roots), std::move(default_context_root));
  // Marked after composition because `ProviderConnections` only exists inside `Parts`.
  if (provider_failed) parts->provider_connections.mark_configuration_failed();
  // Opened after `Parts` is on the heap, so the journal uses the `config_dir` that `Parts` owns.
  parts->grillings.recovery().open_journal(parts->config_dir);
  return LocalGrillingRuntime(std::move(parts));
}

// Runs the same closure every service was given, against the registries as they stand now.
RuntimeResult<void> LocalGrillingRuntime::rebuild() { return parts_->reconnect()(); }

contract::GrillingWorkspaceDto LocalGrillingRuntime::workspace(
    std::optional<grilling::DriveId> prepared_drive) {
  return workspace_snapshot(std::move(prepared_drive)).record();
}

WorkspaceSnapshot LocalGrillingRuntime::workspace_snapshot(
    std::optional<grilling::DriveId> prepared_drive) {
  Parts& p = *parts_;
  // Up to two Drives count as running here. A Drive prepared by the caller and a leased Drive `D2`
  // give `[prepared, D2]`.
  std::vector<grilling::DriveId> running_here;
  if (prepared_drive) running_here.push_back(*prepared_drive);
  if (const auto& leased = p.connected.leased_drive()) running_here.push_back(*leased);
  std::vector<contract::StoreConnectionDto> stores;
  // One connection record is built per descriptor, in registry order.
  stores.reserve(p.store_connections.registry().config().connections.size());
  for (const auto& descriptor : p.store_connections.registry().config().connections) {
    stores.push_back(p.store_connections.store_connection_dto(descriptor));
  }
  std::vector<contract::ProviderConnectionDto> providers;
  providers.reserve(p.provider_connections.metadata().connections.size());
  for (const auto& descriptor : p.provider_connections.metadata().connections) {
    providers.push_back(p.provider_connections.provider_connection_dto(descriptor));
  }
  WorkspaceSnapshot snapshot = build_workspace_snapshot(WorkspaceSources{
      .session = p.connected.session(),
      .recovery = p.grillings.recovery(),
      .settings = p.settings.settings(),
      .store_connections = stores,
      .provider_connections = providers,
      .store_failures = p.connected.failures(),
      .spec_publications = &p.spec_publications,
      .provider_configuration_failed = p.provider_connections.configuration_failed(),
      .capability_chain = p.connected.capability_chain(),
      .leased = p.connected.leased(),
      .holds_prepared_drive = prepared_drive.has_value(),
      .drives_running_here = std::move(running_here),
      .projections = &p.projections,
  });
  // Every call takes a new number, even when nothing changed. Pre-increment makes the first
  // snapshot 1.
  snapshot.rest.sequence = ++p.snapshots_taken;
  return snapshot;
}

// The snapshot is taken after the pass, so it never shows what the pass ended.
contract::GrillingWorkspaceDto LocalGrillingRuntime::recover() {
  parts_->grillings.run_recovery();
  return workspace();
}

LocalGrillingRuntime::NextAiWork LocalGrillingRuntime::lease_next_ai_work() {
  NextAiWork next;
  // A due Drive is prepared and leased within this call. The queued-spec check runs only when no
  // Drive is due, so `queued_spec_work` stays false whenever `drive` is set.
  if (auto prepared = parts_->grillings.prepare_background_drive()) {
    next.drive.emplace(parts_->grillings.prepare_and_lease(std::move(*prepared)));
  } else {
    next.queued_spec_work = parts_->spec_drafts.has_queued_spec_draft();
  }
  return next;
}

// Each accessor returns a reference into the heap-held `Parts`, which stays valid when the runtime
// is moved and ends with the runtime's destruction.
ConnectedSession& LocalGrillingRuntime::connected() { return parts_->connected; }
const ConnectedSession& LocalGrillingRuntime::connected() const { return parts_->connected; }
StoreConnections& LocalGrillingRuntime::store_connections() { return parts_->store_connections; }
const StoreConnections& LocalGrillingRuntime::store_connections() const {
  return parts_->store_connections;
}
ProviderConnections& LocalGrillingRuntime::provider_connections() {
  return parts_->provider_connections;
}
const ProviderConnections& LocalGrillingRuntime::provider_connections() const {
  return parts_->provider_connections;
}
StoreSignIns& LocalGrillingRuntime::store_sign_ins() { return parts_->store_sign_ins; }
const StoreSignIns& LocalGrillingRuntime::store_sign_ins() const { return parts_->store_sign_ins; }
WorkingFolders& LocalGrillingRuntime::working_folders() { return parts_->working_folders; }
const WorkingFolders& LocalGrillingRuntime::working_folders() const {
  return parts_->working_folders;
}
Grillings& LocalGrillingRuntime::grillings() { return parts_->grillings; }
const Grillings& LocalGrillingRuntime::grillings() const { return parts_->grillings; }
SpecDrafts& LocalGrillingRuntime::spec_drafts() { return parts_->spec_drafts; }
const SpecDrafts& LocalGrillingRuntime::spec_drafts() const { return parts_->spec_drafts; }
SpecPublications& LocalGrillingRuntime::spec_publication() { return parts_->spec_publication; }
const SpecPublications& LocalGrillingRuntime::spec_publication() const {
  return parts_->spec_publication;
}
// The settings store is the one the services were handed at composition, so changes made through
// this reference are what they read.
config::WorkspaceSettingsStore& LocalGrillingRuntime::workspace_settings() {
  return parts_->settings;
}
const config::WorkspaceSettingsStore& LocalGrillingRuntime::workspace_settings() const {
  return parts_->settings;
}
spec_publication::persistence::SpecPublicationStore&
LocalGrillingRuntime::spec_publication_store() {
  return parts_->spec_publications;
}
const spec_publication::persistence::SpecPublicationStore&
LocalGrillingRuntime::spec_publication_store() const {
  return parts_->spec_publications;
}
// The same folder given to `load`, kept by `Parts` for the journal and the provider service.
const std::filesystem::path& LocalGrillingRuntime::config_dir() const { return parts_->config_dir; }

}  // namespace tarnwick::session
