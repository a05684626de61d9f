#include "net/linear_graphql.h"

#include "net/url.h"

namespace tarnwick::net::linear_graphql {

std::expected<std::string, EndpointError> endpoint(std::string_view api_base) {
  std::string_view trimmed = api_base;
  while (!trimmed.empty() && trimmed.back() == '/') trimmed.remove_suffix(1);
  auto url = parse_http_url(trimmed);
  if (!url && url.error() == UrlError::kInvalid) return std::unexpected(EndpointError::kInvalid);
  if (!url) {
    // Another scheme: its user information is still refused first, as for http and https.
    const auto colon = trimmed.find(':');
    std::string_view rest = trimmed.substr(colon + 1);
    if (rest.starts_with("//")) {
      rest.remove_prefix(2);
      const std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
      const auto at = authority.rfind('@');
      if (at != std::string_view::npos && at > 0 && authority.substr(0, at) != ":") {
        return std::unexpected(EndpointError::kCredentials);
      }
    }
    return std::unexpected(EndpointError::kInsecure);
  }
  if (url->has_credentials()) return std::unexpected(EndpointError::kCredentials);
  if (url->scheme != "https" && !(url->scheme == "http" && url->has_loopback_host())) {
    return std::unexpected(EndpointError::kInsecure);
  }
  if (trimmed.ends_with("/graphql")) return std::string(trimmed);
  return std::string(trimmed) + "/graphql";
}

HttpRequest post(std::string endpoint, std::string authorization, std::string body) {
  HttpRequest request;
  request.method = "POST";
  request.url = std::move(endpoint);
  request.headers = {{"Authorization", std::move(authorization)},
                     {"Content-Type", "application/json"}};
  request.body = std::move(body);
  return request;
}

}  // namespace tarnwick::net::linear_graphql
