#pragma once

// One blocking HTTP exchange through libcurl, with the rules every outgoing request of this
// program follows: TLS peer and host verification always on, http and https only, redirects
// never followed (a 3xx is returned as it is), a connection and an overall time limit, and a cap
// on the response body. A header name or value holding CR, LF or NUL is refused before anything
// is sent, so a secret read with a trailing newline can never split a header.
//
// Bodies are read only for 2xx answers; no caller uses the text of a refusal, and not reading it
// keeps an oversized error page from being mistaken for an oversized answer.
//
// An HttpClient may be used from one thread at a time; each send is a fresh connection.
//
// Builds with TARNWICK_TEST_SEAMS (never a release) let tests reach a local fake through the
// environment: TARNWICK_TEST_CONNECT_TO ("HOST:PORT:CONNECT-TO-HOST:PORT", libcurl's form) and
// TARNWICK_TEST_CA_FILE (the certificate authorities to trust). See HttpClient::send.

#include <chrono>
#include <cstddef>
#include <expected>
#include <string>
#include <utility>
#include <vector>

namespace tarnwick::config {

enum class HttpError {
  // libcurl could not be set up.
  kClientUnavailable,
  // A header would have carried CR, LF or NUL; nothing was sent.
  kUnsafeHeader,
  // Connecting, sending or reading the answer failed, other than by a time limit.
  kTransport,
  // A 2xx answer declared or delivered more than the body cap.
  kBodyTooLarge,
  // The connection or the overall time limit ran out.
  kTimedOut,
};

struct HttpLimits {
  std::chrono::milliseconds connect_timeout{20'000};
  std::chrono::milliseconds total_timeout{20'000};
  std::size_t body_cap = 65'536;
};

struct HttpRequest {
  std::string method = "GET";
  std::string url;
  // Sent in this order, exactly these; libcurl adds only Host and, with a body, Content-Length.
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
};

struct HttpResponse {
  long status = 0;
  // Empty unless the status is 2xx.
  std::string body;
};

class HttpClient {
 public:
  [[nodiscard]] static std::expected<HttpClient, HttpError> make(HttpLimits limits = {});

  [[nodiscard]] std::expected<HttpResponse, HttpError> send(const HttpRequest& request) const;

  const HttpLimits& limits() const { return limits_; }

 private:
  explicit HttpClient(HttpLimits limits) : limits_(limits) {}
  HttpLimits limits_;
};

// True when the text holds CR, LF or NUL.
bool breaks_header(std::string_view text);

}  // namespace tarnwick::config
