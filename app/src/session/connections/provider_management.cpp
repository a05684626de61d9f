// Provider Connections: adding the four kinds, replacing a key, removing and choosing the active
// connection. The registry, its file and the keyring change in a fixed order so that a failure
// part-way leaves them agreeing with each other.

#include <algorithm>
#include <optional>
#include <utility>

#include "base/log.h"
#include "base/try.h"
#include "session/runtime/local_runtime.h"

namespace tarnwick::session {

namespace {

GrillingCommandError provider_connection_unavailable() {
  return GrillingCommandError::make(contract::error::kProviderConnectionUnavailable);
}

// The steps every add shares once the registry holds the new descriptor (and, for an API-key
// kind, the keyring its key).
RuntimeResult<contract::ProviderConnectionDto> finish_add(
    LocalGrillingRuntime& runtime, const config::ProviderConnectionDescriptor& added) {
  if (!runtime.provider_connections.save(runtime.config_dir)) {
    bool key_gone = true;
    if (config::is_api_key_kind(added.kind)) {
      key_gone = runtime.environment.provider_secrets->delete_secret(added.id).has_value();
    }
    // A key that could not be deleted keeps its descriptor, so it stays reachable in memory.
    if (key_gone) runtime.provider_connections.remove_descriptor(added.id);
    return std::unexpected(configuration_failed());
  }
  runtime.provider_configuration_failed = false;

  if (!runtime.workspace_settings.settings().active_provider_connection_id) {
    if (!runtime.workspace_settings.select_provider_connection(added.id)) {
      return std::unexpected(configuration_failed());
    }
  }
  TRY(runtime.rebuild());
  return runtime.provider_connection_dto(added);
}

RuntimeResult<contract::ProviderConnectionDto> add_api_key(LocalGrillingRuntime& runtime,
                                                           std::string_view name,
                                                           config::ProviderConnectionKind kind,
                                                           std::string_view api_key) {
  auto added = runtime.provider_connections.create_api_key(name, kind, api_key);
  if (!added) return std::unexpected(configuration_failed());
  return finish_add(runtime, *added);
}

}  // namespace

RuntimeResult<contract::ProviderConnectionDto> LocalGrillingRuntime::add_provider_connection(
    std::string_view name, config::ProviderConnectionKind kind) {
  if (config::is_api_key_kind(kind)) return std::unexpected(configuration_failed());
  auto added = provider_connections.create_descriptor(name, kind);
  if (!added) return std::unexpected(configuration_failed());
  return finish_add(*this, *added);
}

RuntimeResult<contract::ProviderConnectionDto> LocalGrillingRuntime::add_openrouter_provider(
    std::string_view name, std::string_view api_key) {
  return add_api_key(*this, name, config::ProviderConnectionKind::kOpenRouterApiKey, api_key);
}

RuntimeResult<contract::ProviderConnectionDto> LocalGrillingRuntime::add_anthropic_api_key_provider(
    std::string_view name, std::string_view api_key) {
  return add_api_key(*this, name, config::ProviderConnectionKind::kAnthropicApiKey, api_key);
}

RuntimeResult<contract::ProviderConnectionDto> LocalGrillingRuntime::rotate_provider(
    const config::ProviderConnectionId& id, std::string_view api_key) {
  auto rotated = provider_connections.rotate_api_key(id, api_key);
  if (!rotated) return std::unexpected(configuration_failed());
  TRY(rebuild());
  return provider_connection_dto(*rotated);
}

RuntimeResult<void> LocalGrillingRuntime::remove_provider(const config::ProviderConnectionId& id) {
  const std::vector<config::ProviderConnectionDescriptor> previous =
      provider_connections.metadata().connections;
  const auto found = std::find_if(previous.begin(), previous.end(),
                                  [&](const auto& descriptor) { return descriptor.id == id; });
  if (found == previous.end()) return std::unexpected(configuration_failed());
  const config::ProviderConnectionKind kind = found->kind;

  config::ProviderConnectionsMetadata next;
  next.connections.reserve(previous.size() - 1);
  for (const auto& descriptor : previous) {
    if (descriptor.id != id) next.connections.push_back(descriptor);
  }

  bool moved_active = false;
  if (workspace_settings.settings().active_provider_connection_id == id) {
    std::optional<config::ProviderConnectionId> successor;
    if (!next.connections.empty()) successor = next.connections.front().id;
    if (!workspace_settings.select_provider_connection(successor)) {
      return std::unexpected(configuration_failed());
    }
    moved_active = true;
  }
  // Best effort: the refusal is what the user sees either way.
  auto restore_active = [&] {
    if (moved_active && !workspace_settings.select_provider_connection(id)) {
      base::log::error(
          "the active Provider Connection could not be restored after a failed removal");
    }
  };

  if (!config::provider_connections::save(config_dir, next)) {
    restore_active();
    return std::unexpected(configuration_failed());
  }
  if (config::is_api_key_kind(kind) && !environment.provider_secrets->delete_secret(id)) {
    if (!config::provider_connections::save(config_dir,
                                            config::ProviderConnectionsMetadata{previous})) {
      base::log::error("the Provider Connections file could not be restored after a failed removal");
    }
    restore_active();
    return std::unexpected(configuration_failed());
  }

  provider_connections.remove_descriptor(id);
  provider_configuration_failed = false;
  return rebuild();
}

RuntimeResult<contract::GrillingWorkspaceDto> LocalGrillingRuntime::select_active_provider(
    const config::ProviderConnectionId& id) {
  const auto& list = provider_connections.metadata().connections;
  if (std::none_of(list.begin(), list.end(), [&](const auto& d) { return d.id == id; })) {
    return std::unexpected(provider_connection_unavailable());
  }
  if (!workspace_settings.select_provider_connection(id)) {
    return std::unexpected(configuration_failed());
  }
  return workspace();
}

}  // namespace tarnwick::session
