// The Provider Connection operations: the change, then a reconnect, then the connection's
// record.

#include <algorithm>

#include "base/try.h"
#include "harness/catalog.h"
#include "session/connections/provider_connections.h"

namespace tarnwick::session {

namespace {

// Maps each configuration kind to its contract counterpart. The trailing return is reached only
// for a value outside the four listed kinds.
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

// Builds the record from the descriptor and the connected session's capability chain, matching
// chain entries by the id's string form.
contract::ProviderConnectionDto ProviderConnections::provider_connection_dto(
    const config::ProviderConnectionDescriptor& descriptor) {
  contract::ProviderConnectionDto dto;
  dto.id = descriptor.id.to_string();
  dto.name = descriptor.name;
  dto.harness = descriptor.harness;
  dto.provider = std::string(harness::provider_name(harness::provider_for(descriptor.kind)));
  dto.kind = provider_kind_dto(descriptor.kind);
  const auto entry =
      std::find_if(connected_.capability_chain().provider_connections.begin(),
                   connected_.capability_chain().provider_connections.end(),
                   [&](const auto& e) { return e.provider_connection_id == dto.id; });
  // A connection that does not appear in the chain counts as unavailable.
  dto.runtime_available =
      entry != connected_.capability_chain().provider_connections.end() && entry->available;
  // For API-key kinds the status comes from resolve, which reads the keyring. A subscription kind
  // counts as a native login exactly when the runtime reports it available.
  if (config::is_api_key_kind(descriptor.kind)) {
    dto.credential_status = resolve(descriptor.id)
                                ? contract::ProviderCredentialStatusDto::kPresent
                                : contract::ProviderCredentialStatusDto::kMissing;
  } else {
    dto.credential_status = dto.runtime_available
                                ? contract::ProviderCredentialStatusDto::kNativeLogin
                                : contract::ProviderCredentialStatusDto::kMissing;
  }
  return dto;
}

ProviderConnections::Result<contract::ProviderConnectionDto>
ProviderConnections::add_provider_connection(std::string_view name,
                                             config::ProviderConnectionKind kind) {
  // Each add, rotate and remove follows the same order: the configuration change, then a
  // reconnect, then the record. On any error TRY returns it at once, so a reconnect error is
  // passed on with the change already saved. The record is built after the reconnect, so
  // runtime_available reflects the new session.
  auto added = TRY(add_subscription(name, kind));
  TRY(reconnect_());
  return provider_connection_dto(added);
}

ProviderConnections::Result<contract::ProviderConnectionDto>
ProviderConnections::add_openrouter_provider(std::string_view name, std::string_view api_key) {
  auto added = TRY(add_api_key(name, config::ProviderConnectionKind::kOpenRouterApiKey, api_key));
  TRY(reconnect_());
  return provider_connection_dto(added);
}

ProviderConnections::Result<contract::ProviderConnectionDto>
ProviderConnections::add_anthropic_api_key_provider(std::string_view name,
                                                    std::string_view api_key) {
  auto added = TRY(add_api_key(name, config::ProviderConnectionKind::kAnthropicApiKey, api_key));
  TRY(reconnect_());
  return provider_connection_dto(added);
}

ProviderConnections::Result<contract::ProviderConnectionDto> ProviderConnections::rotate_provider(
    const config::ProviderConnectionId& id, std::string_view api_key) {
  auto rotated = TRY(rotate(id, api_key));
  TRY(reconnect_());
  return provider_connection_dto(rotated);
}

ProviderConnections::Result<void> ProviderConnections::remove_provider(
    const config::ProviderConnectionId& id) {
  TRY(remove(id));
  // Removal returns no record, so the reconnect's result is the result.
  return reconnect_();
}

ProviderConnections::Result<void> ProviderConnections::select_active_provider(
    const config::ProviderConnectionId& id) {
  // Selection changes only the settings and, unlike the other operations, does not reconnect.
  return select(id);
}

}  // namespace tarnwick::session
