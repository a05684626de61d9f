// Provider Connections as runtime operations: the change itself is ProviderConnections'; the
// runtime rebuilds the runner after a saved change and answers the connection's record.

#include "base/try.h"
#include "session/runtime/local_runtime.h"

namespace tarnwick::session {

RuntimeResult<contract::ProviderConnectionDto> LocalGrillingRuntime::add_provider_connection(
    std::string_view name, config::ProviderConnectionKind kind) {
  auto added = TRY(provider_connections_.add_subscription(name, kind, workspace_settings));
  TRY(rebuild());
  return provider_connection_dto(added);
}

RuntimeResult<contract::ProviderConnectionDto> LocalGrillingRuntime::add_openrouter_provider(
    std::string_view name, std::string_view api_key) {
  auto added = TRY(provider_connections_.add_api_key(
      name, config::ProviderConnectionKind::kOpenRouterApiKey, api_key, workspace_settings));
  TRY(rebuild());
  return provider_connection_dto(added);
}

RuntimeResult<contract::ProviderConnectionDto> LocalGrillingRuntime::add_anthropic_api_key_provider(
    std::string_view name, std::string_view api_key) {
  auto added = TRY(provider_connections_.add_api_key(
      name, config::ProviderConnectionKind::kAnthropicApiKey, api_key, workspace_settings));
  TRY(rebuild());
  return provider_connection_dto(added);
}

RuntimeResult<contract::ProviderConnectionDto> LocalGrillingRuntime::rotate_provider(
    const config::ProviderConnectionId& id, std::string_view api_key) {
  auto rotated = TRY(provider_connections_.rotate(id, api_key));
  TRY(rebuild());
  return provider_connection_dto(rotated);
}

RuntimeResult<void> LocalGrillingRuntime::remove_provider(const config::ProviderConnectionId& id) {
  TRY(provider_connections_.remove(id, workspace_settings));
  return rebuild();
}

RuntimeResult<contract::GrillingWorkspaceDto> LocalGrillingRuntime::select_active_provider(
    const config::ProviderConnectionId& id) {
  TRY(provider_connections_.select(id, workspace_settings));
  return workspace();
}

}  // namespace tarnwick::session
