#pragma once

// StoreConnections: the Store Connections this machine is configured with (the registry, with
// its file in the configuration folder and its credentials in the keyring) and the operations
// behind the Store Connection commands: adding the three kinds, the local actor profile, the
// active selection, removal, and the keyring credential of Linear connections.
//
// Every refusal of the configuration, the settings or the keyring is
// "connection_configuration_failed". A change that was saved ends with a reconnect, whose error
// is passed on with the change kept.
//
// Threads: owned by the runtime and used only under the runtime lock.

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

#include "config/store_registry.h"
#include "config/workspace_settings.h"
#include "contract/contract.h"
#include "contract/requests.h"
#include "session/grillings/connected_session.h"
#include "session/grillings/operation_results.h"
#include "session/store_sign_in/store_sign_ins.h"

namespace tarnwick::session {

class StoreConnections {
 public:
  // Opens the keyring a Linear login is refreshed in.
  using CredentialStores = std::function<std::unique_ptr<config::StoreCredentialStore>()>;

  StoreConnections(config::StoreConnectionRegistry registry, CredentialStores credential_stores,
                   ConnectedSession& connected, config::WorkspaceSettingsStore& settings,
                   const StoreSignIns& sign_ins, Reconnect reconnect);

  StoreConnections(const StoreConnections&) = delete;
  StoreConnections& operator=(const StoreConnections&) = delete;

  const config::StoreConnectionRegistry& registry() const { return registry_; }
  // The sign-in flows save credentials through it.
  config::StoreConnectionRegistry& registry() { return registry_; }
  const CredentialStores& credential_stores() const { return credential_stores_; }

  contract::StoreConnectionDto store_connection_dto(
      const config::StoreConnectionDescriptor& descriptor);

  // `home` answers the home folder a "~/" path is joined to.
  [[nodiscard]] RuntimeResult<contract::StoreConnectionDto> add_sqlite_store(
      const contract::AddSqliteStoreRequest& request,
      const std::function<std::optional<std::filesystem::path>()>& home = system_home_folder);
  [[nodiscard]] RuntimeResult<contract::StoreConnectionDto> add_github_store(
      const contract::AddGithubStoreRequest& request);
  [[nodiscard]] RuntimeResult<contract::StoreConnectionDto> add_linear_store(
      const contract::AddLinearStoreRequest& request);
  [[nodiscard]] RuntimeResult<contract::StoreConnectionDto> update_local_actor_profile(
      const contract::UpdateLocalActorProfileRequest& request);
  // Reconnects nothing.
  [[nodiscard]] RuntimeResult<void> select_active_store(
      const contract::StoreConnectionIdRequest& request);
  // Refused while the store holds Grillings no other connected store reaches. A refusal leaves
  // the file, the keyring secret and the active selection as they were.
  [[nodiscard]] RuntimeResult<void> remove_store(const contract::StoreConnectionIdRequest& request);
  // The variable is read through `environment` at this moment.
  [[nodiscard]] RuntimeResult<void> import_store_credential(
      const contract::StoreCredentialEnvironmentRequest& request,
      const config::EnvironmentReader& environment = config::process_environment);
  [[nodiscard]] RuntimeResult<void> clear_store_credential(
      const contract::StoreConnectionIdRequest& request);

  // HOME when set and not empty, else the password database's entry; none without either.
  static std::optional<std::filesystem::path> system_home_folder();

 private:
  // The steps every addition shares once its descriptor is saved. The descriptor stays saved
  // when a later step fails.
  RuntimeResult<contract::StoreConnectionDto> add(std::string_view name,
                                                  config::StoreConnectionKind connection_kind);

  config::StoreConnectionRegistry registry_;
  CredentialStores credential_stores_;
  ConnectedSession& connected_;
  config::WorkspaceSettingsStore& settings_;
  const StoreSignIns& sign_ins_;
  Reconnect reconnect_;
};

}  // namespace tarnwick::session
