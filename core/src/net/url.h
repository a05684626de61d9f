#pragma once

// A narrow URL parser for the two schemes this program sends credentials over: http and https.
// It follows the WHATWG URL Standard's basic parser for special schemes without a base URL, so a
// text is accepted, normalised and written back exactly as a browser would (lower-case scheme and
// host, IPv4 shorthands written dotted, IPv6 compressed in brackets, the default port dropped,
// "." and ".." segments resolved, an empty path written "/"). Anything else (another scheme, a
// relative reference) is refused, since no caller here has a use for it.
//
// Stateless; callable from any thread.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarnwick::net {

enum class UrlError {
  // The text is not a URL.
  kInvalid,
  // A URL, but neither http nor https.
  kNotHttp,
};

struct HttpUrl {
  std::string scheme;  // "http" or "https"
  std::string username;
  std::string password;
  // As serialised: a lower-case domain, dotted IPv4, or IPv6 in brackets.
  std::string host;
  // None when absent or the scheme's default.
  std::optional<std::uint16_t> port;
  // Segments between "/"; "https://h" has the one empty segment.
  std::vector<std::string> path;
  std::optional<std::string> query;
  std::optional<std::string> fragment;

  std::string href() const;
  // The href up to and without the query and fragment.
  std::string href_without_query() const;
  std::string pathname() const;
  bool has_credentials() const { return !username.empty() || !password.empty(); }
  // "localhost", 127.0.0.1 or [::1], as serialised (so also 127.1 and LOCALHOST as written).
  bool has_loopback_host() const;

  friend bool operator==(const HttpUrl&, const HttpUrl&) = default;
};

[[nodiscard]] std::expected<HttpUrl, UrlError> parse_http_url(std::string_view text);

// application/x-www-form-urlencoded: space as "+", all but ASCII letters, digits and "*-._"
// percent-encoded with upper-case hexadecimal.
std::string form_urlencode(std::string_view text);

}  // namespace tarnwick::net
