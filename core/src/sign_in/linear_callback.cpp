#include "sign_in/linear_callback.h"

#include "base/unicode.h"
#include "net/url.h"

namespace tarnwick::sign_in {

namespace {

// Value of a hex digit in either case, or -1 for any other character; form_decode uses the -1 to
// leave a malformed escape as written.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Decodes one name or value. "+" becomes a space and "%41" becomes one byte. The resulting bytes
// are read as UTF-8 with replacement, so an escape such as "%FF" does not leave invalid UTF-8 in
// the string.
std::string form_decode(std::string_view text) {
  std::string bytes;
  bytes.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '+') {
      bytes.push_back(' ');
    } else if (c == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 &&
               hex_value(text[i + 2]) >= 0) {
      bytes.push_back(static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2])));
      i += 2;
    } else {
      bytes.push_back(c);
    }
  }
  return base::to_utf8_lossy(bytes);
}

// CR and LF are not included because the caller has already cut the line at "\n" and removed one
// trailing "\r".
bool is_request_space(char c) { return c == ' ' || c == '\t' || c == '\v' || c == '\f'; }

// Runs of spaces act as one separator and empty words are dropped, so "GET  /cb  HTTP/1.1" gives
// exactly three words.
std::vector<std::string_view> words(std::string_view line) {
  std::vector<std::string_view> out;
  std::size_t at = 0;
  while (at < line.size()) {
    while (at < line.size() && is_request_space(line[at])) ++at;
    const std::size_t start = at;
    while (at < line.size() && !is_request_space(line[at])) ++at;
    if (at > start) out.push_back(line.substr(start, at - start));
  }
  return out;
}

}  // namespace

std::optional<LinearLoopbackAddress> linear_loopback_address(const LinearOAuthConfig& config) {
  auto url = net::parse_http_url(config.redirect_uri);
  if (!url || url->scheme != "http" || url->host != "127.0.0.1" || !url->port || url->query ||
      url->fragment) {
    return std::nullopt;
  }
  return LinearLoopbackAddress{*url->port, url->pathname()};
}

bool linear_callback_request_complete(std::string_view bytes) {
  // A bare "\n" ends a line too, as the first-line reading below accepts.
  return bytes.find("\r\n\r\n") != std::string_view::npos ||
         bytes.find("\n\n") != std::string_view::npos ||
         bytes.find("\n\r\n") != std::string_view::npos;
}

std::optional<LinearRedirect> parse_linear_redirect(std::string_view request,
                                                    std::string_view callback_path) {
  // Only the first line is read and the headers are ignored. With no "\n", find returns npos and
  // the whole request is taken as the line.
  std::string_view line = request.substr(0, request.find('\n'));
  if (line.ends_with('\r')) line.remove_suffix(1);
  const auto parts = words(line);
  if (parts.size() < 2 || parts[0] != "GET") return std::nullopt;
  // Giving the target an origin lets the parser resolve dot segments before the comparison, so
  // "GET /a/../cb?code=x" matches a callback path of "/cb".
  auto url = net::parse_http_url("http://127.0.0.1" + std::string(parts[1]));
  if (!url || url->pathname() != callback_path) return std::nullopt;
  LinearRedirect redirect;
  // A request without a query yields no pairs. A repeated "state" or "code" after the first is
  // ignored.
  for (auto& [name, value] : parse_form_urlencoded(url->query.value_or(""))) {
    if (name == "state" && !redirect.state) redirect.state = std::move(value);
    if (name == "code" && !redirect.code) redirect.code = std::move(value);
  }
  return redirect;
}

std::optional<LinearCallback> parse_linear_callback_request(std::string_view request,
                                                            std::string_view callback_path) {
  auto redirect = parse_linear_redirect(request, callback_path);
  // An empty value is treated the same as a missing one.
  if (!redirect || !redirect->state || !redirect->code || redirect->state->empty() ||
      redirect->code->empty()) {
    return std::nullopt;
  }
  return LinearCallback{std::move(*redirect->state), std::move(*redirect->code)};
}

std::string linear_callback_response(bool success) {
  const std::string_view body = success ? kLinearCallbackSuccessBody : kLinearCallbackFailureBody;
  // Content-Length counts the body's bytes, which is what the "Connection: close" answer needs for
  // the browser to read exactly the page.
  std::string out = "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: ";
  out += std::to_string(body.size());
  out += "\r\nConnection: close\r\n\r\n";
  out += body;
  return out;
}

std::vector<std::pair<std::string, std::string>> parse_form_urlencoded(std::string_view text) {
  std::vector<std::pair<std::string, std::string>> pairs;
  std::size_t at = 0;
  // The condition is "<=" so that the piece after the last "&" is read. Empty pieces from "&&" or
  // from a leading or trailing "&" are skipped. A piece without "=" gives an empty value. Only the
  // first "=" splits, so "a=b=c" gives ("a", "b=c"). Empty text produces no pairs.
  while (at <= text.size()) {
    std::size_t end = text.find('&', at);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view piece = text.substr(at, end - at);
    if (!piece.empty()) {
      const std::size_t equals = piece.find('=');
      const std::string_view name = piece.substr(0, equals);
      const std::string_view value =
          equals == std::string_view::npos ? std::string_view() : piece.substr(equals + 1);
      pairs.emplace_back(form_decode(name), form_decode(value));
    }
    at = end + 1;
  }
  return pairs;
}

}  // namespace tarnwick::sign_in
