#pragma once

// One blocking HTTP exchange through libcurl, with the rules every outgoing request of this
// program follows: TLS peer and host verification always on, http and https only, a 3xx returned
// as it is unless the limits allow following redirects, a connection and an overall time limit,
// and a cap on the response body. A header name or value holding CR, LF or NUL is refused before
// anything is sent, so a secret read with a trailing newline can never split a header.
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

namespace tarnwick::net {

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
  // Redirects followed within one send, all inside total_timeout; 0 returns a 3xx as the answer.
  // A redirect leads only to https, or also to plain http on a loopback host when
  // redirect_to_loopback_http is set, and the Authorization header never follows one to another
  // origin (scheme, host and port).
  long max_redirects = 0;
  bool redirect_to_loopback_http = false;
};

struct HttpRequest {
  std::string method = "GET";
  std::string url;
  // Sent in this order, exactly these; libcurl adds only Host and, with a body, Content-Length.
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
};

// A failed send, with the status of the final answer when its status line had arrived before
// the failure (a body cut off or stalled past the time limit); 0 when none had.
struct HttpFailure {
  HttpError error = HttpError::kTransport;
  long status = 0;

  friend bool operator==(const HttpFailure&, const HttpFailure&) = default;
};

struct HttpResponse {
  long status = 0;
  // Empty unless the status is 2xx.
  std::string body;
  // The final answer's Date header as sent (the server's clock); empty when it sent none.
  std::string date;
};

class HttpClient {
 public:
  [[nodiscard]] static std::expected<HttpClient, HttpError> make(HttpLimits limits = {});

  [[nodiscard]] std::expected<HttpResponse, HttpError> send(const HttpRequest& request) const;
  // As send, keeping the status that had arrived when the exchange failed.
  [[nodiscard]] std::expected<HttpResponse, HttpFailure> exchange(const HttpRequest& request) const;

  const HttpLimits& limits() const { return limits_; }

 private:
  explicit HttpClient(HttpLimits limits) : limits_(limits) {}
  HttpLimits limits_;
};

// True when the text holds CR, LF or NUL.
bool breaks_header(std::string_view text);

}  // namespace tarnwick::net
