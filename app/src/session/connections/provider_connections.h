#pragma once

// ProviderConnections: the Provider Connections of this machine (the registry, with its file in
// the configuration folder and its keys in the keyring) and whether that file could not be read
// at start-up. The steps that add, rotate, remove and select a connection change the registry,
// its file, the keyring and the workspace settings in a fixed order, so that a
// failure part-way leaves them agreeing with each other.
//
// A saved change ends with a reconnect, whose error is passed on with the change kept. Every
// refusal is "connection_configuration_failed" unless said otherwise.
//
// Threads: owned by the runtime and used only under the runtime lock.

#include <expected>
#include <filesystem>
#include <memory>
#include <string_view>

#include "config/provider_connections.h"
#include "config/workspace_settings.h"
#include "contract/contract.h"
#include "session/grillings/connected_session.h"
#include "session/grillings/operation_results.h"

namespace tarnwick::session {

class ProviderConnections {
 public:
  template <class T>
  using Result = std::expected<T, GrillingCommandError>;

  ProviderConnections(std::filesystem::path config_dir, config::ProviderConnectionRegistry registry,
                      std::shared_ptr<config::ProviderSecretStore> secrets,
                      config::WorkspaceSettingsStore& settings, const ConnectedSession& connected,
                      Reconnect reconnect);

  ProviderConnections(const ProviderConnections&) = delete;
  ProviderConnections& operator=(const ProviderConnections&) = delete;

  const config::ProviderConnectionsMetadata& metadata() const { return registry_.metadata(); }
  // Reads the connection's key from the keyring for an API-key kind.
  [[nodiscard]] std::expected<config::ProviderConnection, config::ProviderConnectionError> resolve(
      const config::ProviderConnectionId& id);
  // The file could not be read at start-up, and nothing has been saved since.
  bool configuration_failed() const { return configuration_failed_; }
  void mark_configuration_failed() { configuration_failed_ = true; }

  contract::ProviderConnectionDto provider_connection_dto(
      const config::ProviderConnectionDescriptor& descriptor);

  // A subscription connection of `kind`; the first one configured becomes the active one.
  [[nodiscard]] Result<contract::ProviderConnectionDto> add_provider_connection(
      std::string_view name, config::ProviderConnectionKind kind);
  // API-key connections: the key reaches the keyring before the connection is saved, and leaves
  // it again when the save fails.
  [[nodiscard]] Result<contract::ProviderConnectionDto> add_openrouter_provider(
      std::string_view name, std::string_view api_key);
  [[nodiscard]] Result<contract::ProviderConnectionDto> add_anthropic_api_key_provider(
      std::string_view name, std::string_view api_key);
  // Replaces the key of an API-key connection; writes no file.
  [[nodiscard]] Result<contract::ProviderConnectionDto> rotate_provider(
      const config::ProviderConnectionId& id, std::string_view api_key);
  // The active choice moves to the first remaining connection, or none. A failed save or key
  // deletion puts the list and the active choice back.
  [[nodiscard]] Result<void> remove_provider(const config::ProviderConnectionId& id);
  // "provider_connection_unavailable" for an id not configured. Reconnects nothing.
  [[nodiscard]] Result<void> select_active_provider(const config::ProviderConnectionId& id);

 private:
  // A subscription connection of `kind`; the first one configured becomes the active one.
  [[nodiscard]] Result<config::ProviderConnectionDescriptor> add_subscription(
      std::string_view name, config::ProviderConnectionKind kind);
  // The key reaches the keyring before the connection is saved, and leaves it again when the
  // save fails.
  [[nodiscard]] Result<config::ProviderConnectionDescriptor> add_api_key(
      std::string_view name, config::ProviderConnectionKind kind, std::string_view api_key);
  // Replaces the key of an API-key connection; writes no file.
  [[nodiscard]] Result<config::ProviderConnectionDescriptor> rotate(
      const config::ProviderConnectionId& id, std::string_view api_key);
  // The active choice moves to the first remaining connection, or none. A failed save or key
  // deletion puts the list and the active choice back.
  [[nodiscard]] Result<void> remove(const config::ProviderConnectionId& id);
  // "provider_connection_unavailable" for an id not configured.
  [[nodiscard]] Result<void> select(const config::ProviderConnectionId& id);

  // The steps every add shares once the registry holds the new descriptor (and, for an API-key
  // kind, the keyring its key).
  Result<config::ProviderConnectionDescriptor> finish_add(
      config::ProviderConnectionDescriptor added);

  std::filesystem::path config_dir_;
  config::ProviderConnectionRegistry registry_;
  std::shared_ptr<config::ProviderSecretStore> secrets_;
  config::WorkspaceSettingsStore& settings_;
  const ConnectedSession& connected_;
  Reconnect reconnect_;
  bool configuration_failed_ = false;
};

}  // namespace tarnwick::session
