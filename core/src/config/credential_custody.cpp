/*
 * Carries out the three custody steps: prepare checks a Linear destination against its registry
 * entry, picks one of three credential kinds and copies the descriptor and the keyring secret;
 * resolve turns that copy into a header value; commit compares the live entry and secret with the
 * copy and writes back any refreshed secret. The steps share nothing but the values passed from
 * one to the next, so the comparisons in commit are the only way a change made in between is
 * noticed.
 */
#include "config/credential_custody.h"

#include "config/publication_destination.h"
#include "config/store_registry.h"

namespace tarnwick::config {

namespace kind = store_connection_kind;
namespace prepared = prepared_linear_spec_credential_kind;
using Error = StoreConnectionRegistryError;

std::expected<PreparedLinearSpecCredential, Error>
StoreConnectionRegistry::prepare_linear_spec_credential(std::string_view connection_id,
                                                        std::string_view team_id,
                                                        std::string_view api_origin) const {
  // The placeholder actor only lets the destination rules check the id and team texts.
  const SpecPublicationDestination destination{
      LinearDestination{std::string(connection_id), std::string(team_id), std::string(api_origin),
                        "credential-preflight"}};
  // Passing the destination rules is not enough: the origin must also equal kLinearApiOrigin
  // exactly.
  if (!destination.validate() || api_origin != kLinearApiOrigin) {
    return std::unexpected(Error::kDestinationMismatch);
  }
  const auto* descriptor = find(connection_id);
  if (descriptor == nullptr) return std::unexpected(Error::kUnknownConnection);
  const auto* linear = std::get_if<kind::Linear>(&descriptor->kind);
  if (linear == nullptr || linear->team_id != team_id) {
    return std::unexpected(Error::kDestinationMismatch);
  }
  // The stored base must be either the bare origin or the GraphQL endpoint; any other base is
  // refused, even for the right team.
  if (linear->api_base != kLinearGraphqlEndpoint && linear->api_base != kLinearApiOrigin) {
    return std::unexpected(Error::kDestinationMismatch);
  }

  PreparedLinearSpecCredentialKind credential_kind;
  // An API key that carries OAuth settings is an inconsistent configuration. Other credentials
  // without OAuth settings use the stored access token as it is. With OAuth settings, both
  // endpoints must be Linear's own before a refresh may be attempted.
  if (linear->credential_kind == LinearCredentialKind::kApiKey) {
    if (linear->oauth) return std::unexpected(Error::kInvalidConfiguration);
    credential_kind = prepared::ApiKey{};
  } else if (!linear->oauth) {
    credential_kind = prepared::AccessToken{};
  } else {
    auto config = linear->oauth->oauth_config();
    if (!config) return std::unexpected(config.error());
    if (config->authorization_endpoint.href() != sign_in::kLinearAuthorizationEndpoint ||
        config->token_endpoint.href() != sign_in::kLinearTokenEndpoint) {
      return std::unexpected(Error::kDestinationMismatch);
    }
    credential_kind = prepared::RefreshableOAuth{std::move(*config)};
  }

  // The outer result fails when the keyring cannot be read; an empty inner value means no
  // credential is stored. The secret is copied into the prepared value so that resolve never needs
  // the keyring.
  auto secret = credentials_->get(connection_id);
  if (!secret) return std::unexpected(Error::kKeychainFailed);
  if (!*secret) return std::unexpected(Error::kNoCredential);
  return PreparedLinearSpecCredential{std::move(credential_kind), *descriptor,
                                      std::move(**secret)};
}

std::expected<ResolvedLinearSpecCredential, Error> PreparedLinearSpecCredential::resolve(
    sign_in::LinearOAuthTransport& transport, sign_in::LinearOAuthClock& clock) && {
  ResolvedLinearSpecCredential resolved{std::move(descriptor), std::move(secret), {}, {}};
  if (std::holds_alternative<prepared::ApiKey>(kind)) {
    resolved.authorization = resolved.secret;
  } else if (std::holds_alternative<prepared::AccessToken>(kind)) {
    // A stored credential that could be refreshed, but has no OAuth settings to refresh it with,
    // is refused rather than used without refresh.
    if (sign_in::linear_oauth::stored_credential_is_refreshable(resolved.secret)) {
      return std::unexpected(Error::kRefreshNotConfigured);
    }
    auto token = sign_in::linear_oauth::access_token_from_keychain(resolved.secret);
    if (!token) return std::unexpected(Error::kCredentialUnresolved);
    resolved.authorization = "Bearer " + *token;
  } else {
    const auto& config = std::get<prepared::RefreshableOAuth>(kind).config;
    auto credential =
        sign_in::linear_oauth::resolve_stored_credential(resolved.secret, config, transport, clock);
    if (!credential) return std::unexpected(Error::kCredentialUnresolved);
    resolved.authorization = "Bearer " + credential->access_token;
    resolved.refreshed = std::move(credential->refreshed);
  }
  return resolved;
}

std::expected<std::string, Error> StoreConnectionRegistry::commit_linear_spec_credential(
    ResolvedLinearSpecCredential resolved) {
  const auto* descriptor = find(resolved.descriptor.id);
  if (descriptor == nullptr) return std::unexpected(Error::kUnknownConnection);
  // The whole descriptor is compared, so any edit to the connection made while the lock was
  // released fails the commit, not only a change of team or base.
  if (!(*descriptor == resolved.descriptor)) return std::unexpected(Error::kDestinationMismatch);
  auto secret = credentials_->get(resolved.descriptor.id);
  if (!secret) return std::unexpected(Error::kKeychainFailed);
  if (!*secret) return std::unexpected(Error::kNoCredential);
  // If another commit stored a refreshed secret in the meantime, this one's refresh is not written
  // over it.
  if (**secret != resolved.secret) return std::unexpected(Error::kCredentialChanged);
  // A refreshed secret is stored before the value is handed out; if storing it fails, no value is
  // returned.
  if (resolved.refreshed &&
      !credentials_->put(resolved.descriptor.id, resolved.refreshed->secret)) {
    return std::unexpected(Error::kKeychainFailed);
  }
  return std::move(resolved.authorization);
}

}  // namespace tarnwick::config
