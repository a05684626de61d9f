#include "net/http.h"

#include <curl/curl.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string_view>

#include "net/url.h"

namespace tarnwick::net {

namespace {

bool global_init() {
  static std::once_flag once;
  static bool ready = false;
  std::call_once(once, [] { ready = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK; });
  return ready;
}

bool iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? char(c + 32) : c; };
           return lower(x) == lower(y);
         });
}

bool is_success(long status) { return status >= 200 && status <= 299; }

enum class Stop { kNone, kNotSuccess, kTooLarge };

struct Transfer {
  CURL* curl = nullptr;
  std::size_t cap = 0;
  std::string body;
  Stop stop = Stop::kNone;
  bool following = false;
  // The status of the answer whose headers were read last, unless libcurl will follow it.
  long final_status = 0;
  // The Date header of the answer being read; a redirect's own is dropped with its headers.
  std::string date;
  std::string original_url;
  bool loopback_http = false;
};

bool is_redirect(long status) { return status >= 300 && status <= 399; }

// Called once per header line; the blank line ends one answer's headers.
std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto* transfer = static_cast<Transfer*>(user);
  const std::string_view line(data, size * count);
  // A status line starts the headers of the next answer (after a redirect or a 100 Continue).
  if (line.starts_with("HTTP/")) transfer->date.clear();
  constexpr std::string_view kDate = "date:";
  if (line.size() > kDate.size() && iequals(line.substr(0, kDate.size()), kDate)) {
    std::string_view value = line.substr(kDate.size());
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t'))
      value.remove_prefix(1);
    while (!value.empty() && (value.back() == '\r' || value.back() == '\n' || value.back() == ' ' ||
                              value.back() == '\t')) {
      value.remove_suffix(1);
    }
    transfer->date = std::string(value);
  }
  if (line == "\r\n" || line == "\n") {
    long status = 0;
    curl_easy_getinfo(transfer->curl, CURLINFO_RESPONSE_CODE, &status);
    if (status >= 200 && !(transfer->following && is_redirect(status))) {
      transfer->final_status = status;
    }
  }
  return size * count;
}

// Runs before every request of a send, redirected ones included: a redirect may lead to https,
// and to plain http only on a loopback host when the caller allowed it.
int on_prerequest(void* user, char*, char*, int, int) {
  auto* transfer = static_cast<Transfer*>(user);
  const char* effective = nullptr;
  if (curl_easy_getinfo(transfer->curl, CURLINFO_EFFECTIVE_URL, &effective) != CURLE_OK ||
      effective == nullptr) {
    return CURL_PREREQFUNC_ABORT;
  }
  if (transfer->original_url == effective) return CURL_PREREQFUNC_OK;
  auto url = parse_http_url(effective);
  if (!url) return CURL_PREREQFUNC_ABORT;
  if (url->scheme == "https") return CURL_PREREQFUNC_OK;
  return transfer->loopback_http && url->has_loopback_host() ? CURL_PREREQFUNC_OK
                                                             : CURL_PREREQFUNC_ABORT;
}

bool declared_too_large(CURL* curl, std::size_t cap) {
  curl_off_t declared = -1;
  if (curl_easy_getinfo(curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &declared) != CURLE_OK) {
    return false;
  }
  return declared >= 0 && static_cast<std::uint64_t>(declared) > cap;
}

// Returning less than was given makes libcurl abort the transfer.
std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto* transfer = static_cast<Transfer*>(user);
  const std::size_t length = size * count;
  long status = 0;
  curl_easy_getinfo(transfer->curl, CURLINFO_RESPONSE_CODE, &status);
  if (!is_success(status)) {
    transfer->stop = Stop::kNotSuccess;
    return 0;
  }
  if (declared_too_large(transfer->curl, transfer->cap) ||
      transfer->body.size() + length > transfer->cap) {
    transfer->stop = Stop::kTooLarge;
    return 0;
  }
  transfer->body.append(data, length);
  return length;
}

struct CurlDeleter {
  void operator()(CURL* curl) const { curl_easy_cleanup(curl); }
};
struct ListDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

}  // namespace

bool breaks_header(std::string_view text) {
  return text.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

std::expected<HttpClient, HttpError> HttpClient::make(HttpLimits limits) {
  if (!global_init()) return std::unexpected(HttpError::kClientUnavailable);
  return HttpClient(limits);
}

std::expected<HttpResponse, HttpError> HttpClient::send(const HttpRequest& request) const {
  auto answer = exchange(request);
  if (!answer) return std::unexpected(answer.error().error);
  return std::move(*answer);
}

std::expected<HttpResponse, HttpFailure> HttpClient::exchange(const HttpRequest& request) const {
  auto fail = [](HttpError error, long status = 0) {
    return std::unexpected(HttpFailure{error, status});
  };
  for (const auto& [name, value] : request.headers) {
    if (breaks_header(name) || breaks_header(value) || name.empty() ||
        name.find(':') != std::string::npos) {
      return fail(HttpError::kUnsafeHeader);
    }
  }
  if (breaks_header(request.url)) return fail(HttpError::kTransport);

  std::unique_ptr<CURL, CurlDeleter> curl(curl_easy_init());
  if (!curl) return fail(HttpError::kClientUnavailable);

  // libcurl's own defaults are switched off, so the request carries the caller's headers only.
  bool has_accept = false;
  bool has_content_type = false;
  curl_slist* raw_list = nullptr;
  auto append = [&](const std::string& line) {
    curl_slist* next = curl_slist_append(raw_list, line.c_str());
    if (next == nullptr) return false;
    raw_list = next;
    return true;
  };
  bool built = true;
  for (const auto& [name, value] : request.headers) {
    has_accept = has_accept || iequals(name, "Accept");
    has_content_type = has_content_type || iequals(name, "Content-Type");
    built = built && append(name + ": " + value);
  }
  if (!has_accept) built = built && append("Accept:");
  if (!has_content_type) built = built && append("Content-Type:");
  built = built && append("Expect:");
  std::unique_ptr<curl_slist, ListDeleter> headers(raw_list);
  if (!built) return fail(HttpError::kClientUnavailable);

  Transfer transfer;
  transfer.curl = curl.get();
  transfer.cap = limits_.body_cap;
  transfer.following = limits_.max_redirects > 0;
  transfer.original_url = request.url;
  transfer.loopback_http = limits_.redirect_to_loopback_http;

  CURL* c = curl.get();
  bool set = true;
  auto option = [&](CURLcode code) { set = set && code == CURLE_OK; };
  option(curl_easy_setopt(c, CURLOPT_URL, request.url.c_str()));
  option(curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https"));
  if (transfer.following) {
    option(curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L));
    option(curl_easy_setopt(c, CURLOPT_MAXREDIRS, limits_.max_redirects));
    option(curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR,
                            limits_.redirect_to_loopback_http ? "http,https" : "https"));
    // libcurl then drops the Authorization header on a redirect to another origin.
    option(curl_easy_setopt(c, CURLOPT_UNRESTRICTED_AUTH, 0L));
    option(curl_easy_setopt(c, CURLOPT_PREREQFUNCTION, &on_prerequest));
    option(curl_easy_setopt(c, CURLOPT_PREREQDATA, &transfer));
  } else {
    option(curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L));
  }
  option(curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L));
  option(curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L));
  option(curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L));
  // A proxy from the environment may serve the network, never this machine's own services.
  option(curl_easy_setopt(c, CURLOPT_NOPROXY, "localhost,127.0.0.1,::1"));
  option(curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS,
                          static_cast<long>(limits_.connect_timeout.count())));
  option(curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(limits_.total_timeout.count())));
  option(curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get()));
  option(curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &on_body));
  option(curl_easy_setopt(c, CURLOPT_WRITEDATA, &transfer));
  option(curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, &on_header));
  option(curl_easy_setopt(c, CURLOPT_HEADERDATA, &transfer));
  if (request.method == "POST") {
    option(curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE,
                            static_cast<curl_off_t>(request.body.size())));
    option(curl_easy_setopt(c, CURLOPT_POSTFIELDS, request.body.data()));
  } else if (request.method != "GET") {
    option(curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, request.method.c_str()));
    if (!request.body.empty()) {
      option(curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE,
                              static_cast<curl_off_t>(request.body.size())));
      option(curl_easy_setopt(c, CURLOPT_POSTFIELDS, request.body.data()));
    }
  }
#if defined(TARNWICK_TEST_SEAMS)
  // Test builds only: the connection goes to a local fake instead of the URL's host, trusting
  // the fake's own authority. The URL, the Host header, SNI and the check of the certificate
  // against the URL's host name are all unchanged, and verification stays on.
  std::unique_ptr<curl_slist, ListDeleter> connect_to;
  if (const char* target = std::getenv("TARNWICK_TEST_CONNECT_TO");
      target != nullptr && *target != '\0') {
    connect_to.reset(curl_slist_append(nullptr, target));
    if (!connect_to) return fail(HttpError::kClientUnavailable);
    option(curl_easy_setopt(c, CURLOPT_CONNECT_TO, connect_to.get()));
    // Through a proxy the redirection would not apply and the request would leave the machine.
    option(curl_easy_setopt(c, CURLOPT_NOPROXY, "*"));
  }
  if (const char* ca_file = std::getenv("TARNWICK_TEST_CA_FILE");
      ca_file != nullptr && *ca_file != '\0') {
    option(curl_easy_setopt(c, CURLOPT_CAINFO, ca_file));
  }
#endif
  if (!set) return fail(HttpError::kClientUnavailable);

  const CURLcode result = curl_easy_perform(c);
  long status = 0;
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
  const long arrived = transfer.final_status;
  if (transfer.stop == Stop::kNotSuccess) return HttpResponse{status, {}, std::move(transfer.date)};
  if (transfer.stop == Stop::kTooLarge) return fail(HttpError::kBodyTooLarge, arrived);
  if (result == CURLE_OPERATION_TIMEDOUT) return fail(HttpError::kTimedOut, arrived);
  if (result != CURLE_OK) return fail(HttpError::kTransport, arrived);
  if (!is_success(status)) return HttpResponse{status, {}, std::move(transfer.date)};
  if (declared_too_large(c, limits_.body_cap)) return fail(HttpError::kBodyTooLarge, status);
  return HttpResponse{status, std::move(transfer.body), std::move(transfer.date)};
}

}  // namespace tarnwick::net
