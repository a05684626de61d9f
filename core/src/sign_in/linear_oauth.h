#pragma once

// The client side of Linear's OAuth 2.0 authorization-code flow with PKCE (S256) and a loopback
// redirect: checking a connection's public OAuth settings, starting a sign-in, exchanging the
// code, the credential text kept in the keyring, and refreshing a token close to expiry.
//
// No user interface and no listener live here. Every operation is synchronous and keeps no
// state; a token request blocks its thread for at most the transport's time limit, so callers
// run it without the runtime lock. No token, code or verifier is ever logged or put in an error.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/json.h"
#include "net/http.h"
#include "net/url.h"

namespace tarnwick::sign_in {

inline constexpr std::string_view kLinearAuthorizationEndpoint =
    "https://linear.app/oauth/authorize";
inline constexpr std::string_view kLinearTokenEndpoint = "https://api.linear.app/oauth/token";
// The prefix of the OAuth form of a stored Linear secret; any other secret is a plain token.
inline constexpr std::string_view kStoredLinearOAuthPrefix = "quorvale-linear-oauth-v1:";
inline constexpr std::size_t kTokenReplyCap = 65'536;
// A stored token with this many seconds left, or fewer, is refreshed before use.
inline constexpr std::uint64_t kRefreshThresholdSeconds = 300;

enum class LinearOAuthError {
  kInvalidConfiguration,
  kRandomUnavailable,
  kStateMismatch,
  kMissingCode,
  kTransport,
  kInvalidCredential,
  kClockBeforeEpoch,
};

struct LinearOAuthConfig {
  // Both kept exactly as entered.
  std::string client_id;
  std::string redirect_uri;
  net::HttpUrl authorization_endpoint;
  net::HttpUrl token_endpoint;

  [[nodiscard]] static std::expected<LinearOAuthConfig, LinearOAuthError> with_endpoints(
      std::string client_id, std::string redirect_uri, std::string_view authorization_endpoint,
      std::string_view token_endpoint);

  friend bool operator==(const LinearOAuthConfig&, const LinearOAuthConfig&) = default;
};

// One started sign-in, kept by the caller until the redirect arrives and consumed by
// exchange_code.
struct LinearAuthorization {
  std::string authorization_url;
  std::string state;
  std::string code_verifier;
};

struct LinearOAuthTokenGrant {
  std::string access_token;
  std::string refresh_token;
  std::string token_type;
  std::uint64_t expires_in = 0;

  friend bool operator==(const LinearOAuthTokenGrant&, const LinearOAuthTokenGrant&) = default;
};

struct StoredLinearOAuthCredential {
  std::uint32_t version = 1;
  std::string access_token;
  std::string refresh_token;
  std::uint64_t expires_at_unix_seconds = 0;

  friend bool operator==(const StoredLinearOAuthCredential&,
                         const StoredLinearOAuthCredential&) = default;
};

struct InProcessOAuthCredential {
  // The stored credential text.
  std::string secret;
  // The secret carries a refresh token, so its connection must carry OAuth settings.
  bool refreshable = false;

  friend bool operator==(const InProcessOAuthCredential&,
                         const InProcessOAuthCredential&) = default;
};

struct ResolvedLinearCredential {
  std::string access_token;
  // Present when a refresh took place; storing it over the old secret is the caller's.
  std::optional<InProcessOAuthCredential> refreshed;
};

struct FormField {
  std::string name;
  std::string value;

  friend bool operator==(const FormField&, const FormField&) = default;
};

class LinearOAuthTransport {
 public:
  virtual ~LinearOAuthTransport() = default;
  [[nodiscard]] virtual std::expected<LinearOAuthTokenGrant, LinearOAuthError> request_token(
      const net::HttpUrl& token_endpoint, const std::vector<FormField>& fields) = 0;
};

class LinearOAuthRandom {
 public:
  virtual ~LinearOAuthRandom() = default;
  [[nodiscard]] virtual std::expected<void, LinearOAuthError> fill_bytes(
      std::span<std::uint8_t> buffer) = 0;
};

class LinearOAuthClock {
 public:
  virtual ~LinearOAuthClock() = default;
  [[nodiscard]] virtual std::expected<std::uint64_t, LinearOAuthError> now_unix_seconds() = 0;
};

// A POST with "Accept: application/json" and the fields as an application/x-www-form-urlencoded
// body; no redirect followed, 20 seconds to connect and 20 in all, a reply of at most
// kTokenReplyCap bytes. When its HTTP client cannot be made, every request fails with kTransport.
class HttpLinearOAuthTransport : public LinearOAuthTransport {
 public:
  explicit HttpLinearOAuthTransport(net::HttpLimits limits = {.connect_timeout =
                                                             std::chrono::seconds(20),
                                                         .total_timeout = std::chrono::seconds(20),
                                                         .body_cap = kTokenReplyCap});

  [[nodiscard]] std::expected<LinearOAuthTokenGrant, LinearOAuthError> request_token(
      const net::HttpUrl& token_endpoint, const std::vector<FormField>& fields) override;

 private:
  std::expected<net::HttpClient, net::HttpError> client_;
};

// The operating system's cryptographic random source (OpenSSL's RAND_bytes).
class SystemLinearOAuthRandom : public LinearOAuthRandom {
 public:
  [[nodiscard]] std::expected<void, LinearOAuthError> fill_bytes(
      std::span<std::uint8_t> buffer) override;
};

class SystemLinearOAuthClock : public LinearOAuthClock {
 public:
  [[nodiscard]] std::expected<std::uint64_t, LinearOAuthError> now_unix_seconds() override;
};

namespace linear_oauth {

// An absolute http or https URL without user information or fragment; http only to a loopback
// host.
[[nodiscard]] std::expected<net::HttpUrl, LinearOAuthError> safe_url(std::string_view text);
// A loopback URL as the URL rules allow it, or exactly the provider's default once normalised.
[[nodiscard]] std::expected<net::HttpUrl, LinearOAuthError> safe_provider_endpoint(
    std::string_view text, std::string_view provider_default);
[[nodiscard]] std::expected<net::HttpUrl, LinearOAuthError> safe_loopback_redirect(
    std::string_view text);

[[nodiscard]] std::expected<LinearAuthorization, LinearOAuthError> begin_authorization(
    const LinearOAuthConfig& config, LinearOAuthRandom& random);

[[nodiscard]] std::expected<InProcessOAuthCredential, LinearOAuthError> exchange_code(
    const LinearOAuthConfig& config, LinearAuthorization authorization,
    std::string_view returned_state, std::string_view returned_code,
    LinearOAuthTransport& transport, LinearOAuthClock& clock);

[[nodiscard]] std::expected<ResolvedLinearCredential, LinearOAuthError> resolve_stored_credential(
    std::string_view secret, const LinearOAuthConfig& config, LinearOAuthTransport& transport,
    LinearOAuthClock& clock);

[[nodiscard]] std::expected<InProcessOAuthCredential, LinearOAuthError> credential_from_grant_at(
    const LinearOAuthTokenGrant& grant, std::uint64_t now_unix_seconds);

[[nodiscard]] std::expected<std::string, LinearOAuthError> access_token_from_keychain(
    std::string_view secret);

bool stored_credential_is_refreshable(std::string_view secret);

// None for a plain token.
[[nodiscard]] std::expected<std::optional<StoredLinearOAuthCredential>, LinearOAuthError>
decode_stored_credential(std::string_view secret);

// The form body of the fields, in their order.
std::string form_body(const std::vector<FormField>& fields);

// Reads a token endpoint's reply; kInvalidCredential when it is not one.
[[nodiscard]] std::expected<LinearOAuthTokenGrant, LinearOAuthError> parse_token_reply(
    std::string_view body);

}  // namespace linear_oauth

base::json::RecordTable<StoredLinearOAuthCredential> json_table(
    base::json::Tag<StoredLinearOAuthCredential>);
base::json::RecordTable<LinearOAuthTokenGrant> json_table(base::json::Tag<LinearOAuthTokenGrant>);

}  // namespace tarnwick::sign_in
