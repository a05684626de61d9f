#pragma once

// Custody of a Linear credential for spec publication, in three steps so that the runtime lock
// is never held across a token refresh:
//   1. StoreConnectionRegistry::prepare_linear_spec_credential, under the lock: check the
//      destination against the connection and capture the descriptor and the keyring secret;
//   2. PreparedLinearSpecCredential::resolve, without the lock, touching neither registry nor
//      keyring: work out the value to send, refreshing an OAuth token close to expiry;
//   3. StoreConnectionRegistry::commit_linear_spec_credential, under the lock again: check that
//      connection and secret are still what was captured, store a refreshed secret, and only
//      then hand out the value.
// A change made while the lock was released is reported, never overwritten.

#include <expected>
#include <optional>
#include <string>
#include <variant>

#include "config/store_connections.h"
#include "sign_in/linear_oauth.h"

namespace tarnwick::config {

// Linear's public GraphQL endpoint, the one API base that spec publication accepts besides the
// bare origin.
inline constexpr std::string_view kLinearGraphqlEndpoint = "https://api.linear.app/graphql";

namespace prepared_linear_spec_credential_kind {

// The secret is an API key, sent unchanged.
struct ApiKey {
  friend bool operator==(const ApiKey&, const ApiKey&) = default;
};
// OAuth tokens without OAuth settings: the access token is used without refresh.
struct AccessToken {
  friend bool operator==(const AccessToken&, const AccessToken&) = default;
};
struct RefreshableOAuth {
  sign_in::LinearOAuthConfig config;
  friend bool operator==(const RefreshableOAuth&, const RefreshableOAuth&) = default;
};

}  // namespace prepared_linear_spec_credential_kind

using PreparedLinearSpecCredentialKind =
    std::variant<prepared_linear_spec_credential_kind::ApiKey,
                 prepared_linear_spec_credential_kind::AccessToken,
                 prepared_linear_spec_credential_kind::RefreshableOAuth>;

struct ResolvedLinearSpecCredential {
  StoreConnectionDescriptor descriptor;
  std::string secret;
  // The header value: the API key itself, or "Bearer " and the access token.
  std::string authorization;
  std::optional<sign_in::InProcessOAuthCredential> refreshed;
};

struct PreparedLinearSpecCredential {
  PreparedLinearSpecCredentialKind kind;
  // As they were when prepared.
  StoreConnectionDescriptor descriptor;
  std::string secret;

  // May make one token request through `transport`; reads nothing else.
  // kRefreshNotConfigured, kCredentialUnresolved.
  [[nodiscard]] std::expected<ResolvedLinearSpecCredential, StoreConnectionRegistryError> resolve(
      sign_in::LinearOAuthTransport& transport, sign_in::LinearOAuthClock& clock) &&;
};

}  // namespace tarnwick::config
