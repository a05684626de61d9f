/*
 * Carries out the registry, keyring and workspace-settings changes behind adding, rotating,
 * removing and selecting Provider Connections, and reports each refusal as a GrillingCommandError.
 * An add first creates the descriptor in the registry. finish_add then saves the file, undoes the
 * descriptor and its key if that save fails, and makes the new connection active when none is.
 * remove builds the reduced list outside the registry, moves the active choice, writes the file
 * and deletes the key, putting earlier steps back when a later one fails. The in-memory descriptor
 * goes only after all of those succeed, and every successful save clears configuration_failed_.
 */
#include "session/connections/provider_connections.h"

#include <algorithm>
#include <optional>
#include <utility>
#include <vector>

#include "base/log.h"
#include "contract/contract.h"

namespace tarnwick::session {

namespace {

GrillingCommandError configuration_refused() {
  return GrillingCommandError::make(contract::error::kConnectionConfigurationFailed);
}

GrillingCommandError provider_connection_unavailable() {
  return GrillingCommandError::make(contract::error::kProviderConnectionUnavailable);
}

}  // namespace

ProviderConnections::ProviderConnections(std::filesystem::path config_dir,
                                         config::ProviderConnectionRegistry registry,
                                         std::shared_ptr<config::ProviderSecretStore> secrets,
                                         config::WorkspaceSettingsStore& settings,
                                         const ConnectedSession& connected, Reconnect reconnect)
    : config_dir_(std::move(config_dir)),
      registry_(std::move(registry)),
      secrets_(std::move(secrets)),
      settings_(settings),
      connected_(connected),
      reconnect_(std::move(reconnect)) {}

std::expected<config::ProviderConnection, config::ProviderConnectionError>
ProviderConnections::resolve(const config::ProviderConnectionId& id) {
  return registry_.resolve(id);
}

ProviderConnections::Result<config::ProviderConnectionDescriptor> ProviderConnections::finish_add(
    config::ProviderConnectionDescriptor added) {
  // By now the registry holds the descriptor, and for API-key kinds the keyring holds the key. A
  // failed save must take both out again so that memory agrees with the file.
  if (!registry_.save(config_dir_)) {
    bool key_gone = true;
    // Subscription kinds have no keyring entry, so key_gone stays true and only the descriptor is
    // dropped.
    if (config::is_api_key_kind(added.kind)) {
      key_gone = secrets_->delete_secret(added.id).has_value();
    }
    // A key that could not be deleted keeps its descriptor, so it stays reachable in memory.
    if (key_gone) registry_.remove_descriptor(added.id);
    return std::unexpected(configuration_refused());
  }
  // A save succeeded, so the start-up read failure no longer describes the file.
  configuration_failed_ = false;

  // Only the first connection configured becomes active, and an existing active choice is left
  // alone. A refusal here comes after the file is already saved, and the saved connection is kept.
  if (!settings_.settings().active_provider_connection_id) {
    if (!settings_.select_provider_connection(added.id)) {
      return std::unexpected(configuration_refused());
    }
  }
  return added;
}

ProviderConnections::Result<config::ProviderConnectionDescriptor>
ProviderConnections::add_subscription(std::string_view name, config::ProviderConnectionKind kind) {
  // API-key kinds must go through add_api_key so that their key reaches the keyring.
  if (config::is_api_key_kind(kind)) return std::unexpected(configuration_refused());
  auto added = registry_.create_descriptor(name, kind);
  if (!added) return std::unexpected(configuration_refused());
  return finish_add(std::move(*added));
}

ProviderConnections::Result<config::ProviderConnectionDescriptor> ProviderConnections::add_api_key(
    std::string_view name, config::ProviderConnectionKind kind, std::string_view api_key) {
  auto added = registry_.create_api_key(name, kind, api_key);
  if (!added) return std::unexpected(configuration_refused());
  return finish_add(std::move(*added));
}

ProviderConnections::Result<config::ProviderConnectionDescriptor> ProviderConnections::rotate(
    const config::ProviderConnectionId& id, std::string_view api_key) {
  // The key change happens entirely inside the registry call. No file is written and
  // configuration_failed_ is left as it is.
  auto rotated = registry_.rotate_api_key(id, api_key);
  if (!rotated) return std::unexpected(configuration_refused());
  return std::move(*rotated);
}

ProviderConnections::Result<void> ProviderConnections::remove(
    const config::ProviderConnectionId& id) {
  // A copy, not a reference: it is both the source of the reduced list and what is written back if
  // deleting the key fails.
  const std::vector<config::ProviderConnectionDescriptor> previous = registry_.metadata().connections;
  const auto found = std::find_if(previous.begin(), previous.end(),
                                  [&](const auto& descriptor) { return descriptor.id == id; });
  if (found == previous.end()) return std::unexpected(configuration_refused());
  const config::ProviderConnectionKind kind = found->kind;

  config::ProviderConnectionsMetadata next;
  // found is valid here, so previous holds at least one element and size() - 1 cannot underflow.
  next.connections.reserve(previous.size() - 1);
  for (const auto& descriptor : previous) {
    if (descriptor.id != id) next.connections.push_back(descriptor);
  }

  bool moved_active = false;
  if (settings_.settings().active_provider_connection_id == id) {
    std::optional<config::ProviderConnectionId> successor;
    // The successor is the first remaining connection in file order, or none when the list becomes
    // empty. For example, removing the active B from [A, B, C] makes A active.
    if (!next.connections.empty()) successor = next.connections.front().id;
    if (!settings_.select_provider_connection(successor)) {
      return std::unexpected(configuration_refused());
    }
    moved_active = true;
  }
  // Best effort: the refusal is what the user sees either way.
  auto restore_active = [&] {
    if (moved_active && !settings_.select_provider_connection(id)) {
      base::log::error(
          "the active Provider Connection could not be restored after a failed removal");
    }
  };

  // The file is written from next rather than through the registry, so the in-memory registry
  // stays unchanged until both the file and the keyring have succeeded.
  if (!config::provider_connections::save(config_dir_, next)) {
    restore_active();
    return std::unexpected(configuration_refused());
  }
  // The key is deleted only after the file save. If deletion fails, the previous list is written
  // back so that the key still in the keyring keeps its descriptor on disk.
  if (config::is_api_key_kind(kind) && !secrets_->delete_secret(id)) {
    if (!config::provider_connections::save(config_dir_,
                                            config::ProviderConnectionsMetadata{previous})) {
      base::log::error("the Provider Connections file could not be restored after a failed removal");
    }
    restore_active();
    return std::unexpected(configuration_refused());
  }

  // Only at this point does the in-memory registry lose the descriptor.
  registry_.remove_descriptor(id);
  configuration_failed_ = false;
  return {};
}

ProviderConnections::Result<void> ProviderConnections::select(
    const config::ProviderConnectionId& id) {
  const auto& list = registry_.metadata().connections;
  // An unknown id gets its own error code rather than the generic refusal.
  if (std::none_of(list.begin(), list.end(), [&](const auto& d) { return d.id == id; })) {
    return std::unexpected(provider_connection_unavailable());
  }
  if (!settings_.select_provider_connection(id)) {
    return std::unexpected(configuration_refused());
  }
  return {};
}

}  // namespace tarnwick::session
