/*
 * Implements Linear's OAuth sign-in with a PKCE code challenge. It covers configuration checks,
 * the authorization URL, the code exchange and a stored secret that keeps the refresh token with
 * an absolute expiry. Network, randomness and time come through the LinearOAuthTransport,
 * LinearOAuthRandom and LinearOAuthClock interfaces; the Http and System classes here back them
 * with HttpClient, OpenSSL's RAND_bytes and system_clock. begin_authorization makes the verifier
 * and state. The caller keeps that LinearAuthorization and hands it, with the redirect's state and
 * code, to exchange_code, which posts to the token endpoint and turns the grant into a prefixed
 * JSON secret. resolve_stored_credential later decodes that secret and either returns its access
 * token or refreshes it; a secret without the prefix passes through as a plain access token.
 */
#include "sign_in/linear_oauth.h"

#include <openssl/rand.h>

#include <array>
#include <chrono>
#include <limits>

#include "base/base64.h"
#include "base/hash.h"
#include "base/try.h"
#include "base/unicode.h"

namespace tarnwick::sign_in {

namespace json = base::json;

// The field names here are the stored secret's format; renaming one stops decode_stored_credential
// from reading secrets that were already saved.
json::RecordTable<StoredLinearOAuthCredential> json_table(
    json::Tag<StoredLinearOAuthCredential>) {
  using R = StoredLinearOAuthCredential;
  return json::record<R>("StoredLinearOAuthCredential", json::field("version", &R::version),
                         json::field("access_token", &R::access_token),
                         json::field("refresh_token", &R::refresh_token),
                         json::field("expires_at_unix_seconds", &R::expires_at_unix_seconds))
      .without_array_form();
}

// The token endpoint's JSON reply. Any failure to read it becomes kInvalidCredential in
// parse_token_reply.
json::RecordTable<LinearOAuthTokenGrant> json_table(json::Tag<LinearOAuthTokenGrant>) {
  using R = LinearOAuthTokenGrant;
  return json::record<R>("TokenGrantResponse", json::field("access_token", &R::access_token),
                         json::field("refresh_token", &R::refresh_token),
                         json::field("token_type", &R::token_type),
                         json::field("expires_in", &R::expires_in))
      .without_array_form();
}

// client_ can be empty, in which case request_token reports kTransport without sending anything.
HttpLinearOAuthTransport::HttpLinearOAuthTransport(net::HttpLimits limits)
    : client_(net::HttpClient::make(limits)) {}

std::expected<LinearOAuthTokenGrant, LinearOAuthError> HttpLinearOAuthTransport::request_token(
    const net::HttpUrl& token_endpoint, const std::vector<FormField>& fields) {
  if (!client_) return std::unexpected(LinearOAuthError::kTransport);
  net::HttpRequest request;
  request.method = "POST";
  request.url = token_endpoint.href();
  request.headers = {{"Accept", "application/json"},
                     {"Content-Type", "application/x-www-form-urlencoded"}};
  request.body = linear_oauth::form_body(fields);
  auto response = client_->send(request);
  // A reply body that is too large is reported as a bad credential; every other send failure is
  // reported as a transport error.
  if (!response) {
    return std::unexpected(response.error() == net::HttpError::kBodyTooLarge
                               ? LinearOAuthError::kInvalidCredential
                               : LinearOAuthError::kTransport);
  }
  // Any status outside 2xx is a transport error, and its body is not read.
  if (response->status < 200 || response->status > 299) {
    return std::unexpected(LinearOAuthError::kTransport);
  }
  return linear_oauth::parse_token_reply(response->body);
}

std::expected<void, LinearOAuthError> SystemLinearOAuthRandom::fill_bytes(
    std::span<std::uint8_t> buffer) {
  // RAND_bytes takes an int length, so a larger buffer is refused before the cast could wrap.
  if (buffer.size() > static_cast<std::size_t>(std::numeric_limits<int>::max()) ||
      RAND_bytes(buffer.data(), static_cast<int>(buffer.size())) != 1) {
    return std::unexpected(LinearOAuthError::kRandomUnavailable);
  }
  return {};
}

std::expected<std::uint64_t, LinearOAuthError> SystemLinearOAuthClock::now_unix_seconds() {
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  // A negative time since the epoch is refused; otherwise the value is truncated to whole seconds.
  if (since_epoch.count() < 0) return std::unexpected(LinearOAuthError::kClockBeforeEpoch);
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::seconds>(since_epoch).count());
}

std::expected<LinearOAuthConfig, LinearOAuthError> LinearOAuthConfig::with_endpoints(
    std::string client_id, std::string redirect_uri, std::string_view authorization_endpoint,
    std::string_view token_endpoint) {
  LinearOAuthConfig config;
  config.authorization_endpoint = TRY(
      linear_oauth::safe_provider_endpoint(authorization_endpoint, kLinearAuthorizationEndpoint));
  config.token_endpoint =
      TRY(linear_oauth::safe_provider_endpoint(token_endpoint, kLinearTokenEndpoint));
  // The redirect URI is only checked here. Its text is kept as the caller wrote it, so the same
  // string is sent in the authorization URL and in the token request.
  TRY(linear_oauth::safe_loopback_redirect(redirect_uri));
  // The blank client id check comes after the endpoint checks, so an endpoint error is reported
  // first.
  if (base::is_blank(client_id)) return std::unexpected(LinearOAuthError::kInvalidConfiguration);
  config.client_id = std::move(client_id);
  config.redirect_uri = std::move(redirect_uri);
  return config;
}

namespace linear_oauth {

namespace {

constexpr std::size_t kRandomBytes = 32;

std::expected<std::array<std::uint8_t, kRandomBytes>, LinearOAuthError> draw(
    LinearOAuthRandom& random) {
  std::array<std::uint8_t, kRandomBytes> bytes{};
  // Whatever error fill_bytes gives is reported as kRandomUnavailable.
  if (!random.fill_bytes(bytes)) return std::unexpected(LinearOAuthError::kRandomUnavailable);
  return bytes;
}

}  // namespace

// Plain http is allowed only to a loopback host, while https may name any host. User info and a
// fragment are refused; a query is allowed.
std::expected<net::HttpUrl, LinearOAuthError> safe_url(std::string_view text) {
  auto url = net::parse_http_url(text);
  if (!url || (url->scheme == "http" && !url->has_loopback_host()) || url->has_credentials() ||
      url->fragment) {
    return std::unexpected(LinearOAuthError::kInvalidConfiguration);
  }
  return std::move(*url);
}

std::expected<net::HttpUrl, LinearOAuthError> safe_provider_endpoint(
    std::string_view text, std::string_view provider_default) {
  auto url = TRY(safe_url(text));
  // Loopback endpoints pass as they are. Any other endpoint must serialise to exactly
  // provider_default, so that text must be written in the parser's normalised form.
  if (!url.has_loopback_host() && url.href() != provider_default) {
    return std::unexpected(LinearOAuthError::kInvalidConfiguration);
  }
  return url;
}

std::expected<net::HttpUrl, LinearOAuthError> safe_loopback_redirect(std::string_view text) {
  auto url = TRY(safe_url(text));
  if (!url.has_loopback_host()) return std::unexpected(LinearOAuthError::kInvalidConfiguration);
  return url;
}

// Names and values are encoded separately and joined with "&", so {"a b", "x&y"} becomes
// "a+b=x%26y".
std::string form_body(const std::vector<FormField>& fields) {
  std::string out;
  for (const auto& field : fields) {
    if (!out.empty()) out.push_back('&');
    out += net::form_urlencode(field.name);
    out.push_back('=');
    out += net::form_urlencode(field.value);
  }
  return out;
}

std::expected<LinearAuthorization, LinearOAuthError> begin_authorization(
    const LinearOAuthConfig& config, LinearOAuthRandom& random) {
  // The verifier is drawn first and the state second; with a scripted random source, this order
  // decides which bytes become which.
  const auto verifier_bytes = TRY(draw(random));
  const auto state_bytes = TRY(draw(random));
  LinearAuthorization authorization;
  authorization.code_verifier = base::base64url_encode(verifier_bytes);
  authorization.state = base::base64url_encode(state_bytes);
  // The S256 challenge is base64url of the SHA-256 of the verifier's encoded text, not of the raw
  // random bytes.
  const auto digest = base::sha256(authorization.code_verifier);
  const std::string challenge = base::base64url_encode(digest);

  const net::HttpUrl& endpoint = config.authorization_endpoint;
  std::string url = endpoint.href_without_query() + "?";
  if (endpoint.query && !endpoint.query->empty()) url += *endpoint.query + "&";
  url += form_body({{"client_id", config.client_id},
                    {"redirect_uri", config.redirect_uri},
                    {"response_type", "code"},
                    {"scope", "read,write"},
                    {"state", authorization.state},
                    {"actor", "user"},
                    {"code_challenge", challenge},
                    {"code_challenge_method", "S256"}});
  authorization.authorization_url = std::move(url);
  return authorization;
}

std::expected<LinearOAuthTokenGrant, LinearOAuthError> parse_token_reply(std::string_view body) {
  auto grant = json::read_text<LinearOAuthTokenGrant>(body);
  if (!grant) return std::unexpected(LinearOAuthError::kInvalidCredential);
  return std::move(*grant);
}

std::expected<InProcessOAuthCredential, LinearOAuthError> credential_from_grant_at(
    const LinearOAuthTokenGrant& grant, std::uint64_t now_unix_seconds) {
  const auto invalid = std::unexpected(LinearOAuthError::kInvalidCredential);
  if (base::is_blank(grant.access_token) || base::is_blank(grant.refresh_token)) return invalid;
  // token_type must be "bearer" in any ASCII case. Adding 32 lowers an upper-case letter before
  // each character is compared.
  if (grant.token_type.size() != 6) return invalid;
  for (std::size_t i = 0; i < 6; ++i) {
    char c = grant.token_type[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    if (c != "bearer"[i]) return invalid;
  }
  // A zero lifetime is refused, as is a sum that would overflow. For example, now 1000 and
  // expires_in 3600 store 4600.
  if (grant.expires_in == 0 ||
      grant.expires_in > std::numeric_limits<std::uint64_t>::max() - now_unix_seconds) {
    return invalid;
  }
  // Version 1 is the only version decode_stored_credential accepts.
  const StoredLinearOAuthCredential stored{1, grant.access_token, grant.refresh_token,
                                           now_unix_seconds + grant.expires_in};
  auto text = json::to_compact(stored);
  if (!text) return invalid;
  // The prefix is what marks the secret as refreshable for stored_credential_is_refreshable.
  return InProcessOAuthCredential{std::string(kStoredLinearOAuthPrefix) + *text, true};
}

bool stored_credential_is_refreshable(std::string_view secret) {
  return secret.starts_with(kStoredLinearOAuthPrefix);
}

std::expected<std::optional<StoredLinearOAuthCredential>, LinearOAuthError>
decode_stored_credential(std::string_view secret) {
  const auto invalid = std::unexpected(LinearOAuthError::kInvalidCredential);
  // A blank secret is an error, even though any other secret without the prefix is passed through.
  if (base::is_blank(secret)) return invalid;
  // An empty optional means a plain access token, not an error.
  if (!stored_credential_is_refreshable(secret)) {
    return std::optional<StoredLinearOAuthCredential>();
  }
  auto stored =
      json::read_text<StoredLinearOAuthCredential>(secret.substr(kStoredLinearOAuthPrefix.size()));
  // A zero expiry is refused. credential_from_grant_at cannot produce one, because expires_in is
  // at least 1.
  if (!stored || stored->version != 1 || base::is_blank(stored->access_token) ||
      base::is_blank(stored->refresh_token) || stored->expires_at_unix_seconds == 0) {
    return invalid;
  }
  return std::optional<StoredLinearOAuthCredential>(std::move(*stored));
}

std::expected<std::string, LinearOAuthError> access_token_from_keychain(std::string_view secret) {
  auto stored = TRY(decode_stored_credential(secret));
  if (!stored) return std::string(secret);
  return std::move(stored->access_token);
}

// The state is compared exactly before any request is made, so a redirect with the wrong state
// never spends its code.
std::expected<InProcessOAuthCredential, LinearOAuthError> exchange_code(
    const LinearOAuthConfig& config, LinearAuthorization authorization,
    std::string_view returned_state, std::string_view returned_code,
    LinearOAuthTransport& transport, LinearOAuthClock& clock) {
  if (returned_state != authorization.state) {
    return std::unexpected(LinearOAuthError::kStateMismatch);
  }
  if (base::is_blank(returned_code)) return std::unexpected(LinearOAuthError::kMissingCode);
  const auto grant =
      TRY(transport.request_token(config.token_endpoint,
                                  {{"grant_type", "authorization_code"},
                                   {"code", std::string(returned_code)},
                                   {"redirect_uri", config.redirect_uri},
                                   {"client_id", config.client_id},
                                   {"code_verifier", std::move(authorization.code_verifier)}}));
  const std::uint64_t now = TRY(clock.now_unix_seconds());
  return credential_from_grant_at(grant, now);
}

std::expected<ResolvedLinearCredential, LinearOAuthError> resolve_stored_credential(
    std::string_view secret, const LinearOAuthConfig& config, LinearOAuthTransport& transport,
    LinearOAuthClock& clock) {
  auto stored = TRY(decode_stored_credential(secret));
  if (!stored) return ResolvedLinearCredential{std::string(secret), std::nullopt};
  const std::uint64_t now = TRY(clock.now_unix_seconds());
  // Once the expiry has passed, remaining is clamped to 0 instead of wrapping. For example, expiry
  // 4600 and now 4000 leave 600, and a refresh follows whenever that is not above
  // kRefreshThresholdSeconds.
  const std::uint64_t remaining =
      stored->expires_at_unix_seconds > now ? stored->expires_at_unix_seconds - now : 0;
  if (remaining > kRefreshThresholdSeconds) {
    return ResolvedLinearCredential{std::move(stored->access_token), std::nullopt};
  }
  const auto grant = TRY(transport.request_token(config.token_endpoint,
                                                 {{"grant_type", "refresh_token"},
                                                  {"refresh_token", stored->refresh_token},
                                                  {"client_id", config.client_id}}));
  // The new expiry is counted from now as read before the request, so time spent on the network
  // shortens the stored lifetime rather than lengthening it.
  auto refreshed = TRY(credential_from_grant_at(grant, now));
  // The access token is read back from the new secret, so the value returned is the one the stored
  // secret will yield. The refreshed credential is returned as well so that the caller can save
  // it.
  std::string access_token = TRY(access_token_from_keychain(refreshed.secret));
  return ResolvedLinearCredential{std::move(access_token), std::move(refreshed)};
}

}  // namespace linear_oauth

}  // namespace tarnwick::sign_in
