/*
 * Fetches the update manifest and archive from the release site with libcurl and checks the
 * manifest's fields. Each request goes through `get`, which sets libcurl up and streams the body
 * into a `Sink`; `on_body` fills the sink's string or file, stops at its byte cap, and records why
 * it stopped. `get` then turns those flags and libcurl's result into a `TransportError`. A
 * transport built when libcurl's global setup failed refuses every request.
 */
#include "updater/release_site.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <mutex>
#include <utility>

#include "base/child_process.h"
#include "base/unicode.h"
#include "updater/build_commit.h"

namespace tarnwick::updater {

// Only maps JSON keys to fields; whether the values are acceptable is decided by
// `update_manifest_from_json`.
base::json::RecordTable<UpdateManifest> json_table(base::json::Tag<UpdateManifest>) {
  using T = UpdateManifest;
  namespace json = base::json;
  return json::record<T>("UpdateManifest", json::field("commit", &T::commit),
                         json::field("shortCommit", &T::short_commit),
                         json::field("asset", &T::asset), json::field("sha256", &T::sha256),
                         json::field("published", &T::published));
}

namespace {

// `call_once` makes the setup run once per process even with several threads. Its result is
// cached, so a failed setup is never retried and every later transport has no client.
bool global_init() {
  static std::once_flag once;
  static bool ready = false;
  std::call_once(once, [] { ready = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK; });
  return ready;
}

// Only 2xx counts; a 301 fails, since redirects are not followed.
bool is_success(long status) { return status >= 200 && status <= 299; }

struct CurlDeleter {
  void operator()(CURL* curl) const { curl_easy_cleanup(curl); }
};
struct ListDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

// Where a body goes: a string for the manifest, a file for the asset. Either way at most `cap`
// bytes are kept; one byte more marks the answer as too large and ends the transfer.
struct Sink {
  // Set by `get`, so that `on_body` can read the response status and declared length.
  CURL* curl = nullptr;
  std::uint64_t cap = 0;
  std::uint64_t received = 0;
  // Exactly one of `text` and `file_path` is set; a non-null `text` chooses the string.
  std::string* text = nullptr;
  const std::filesystem::path* file_path = nullptr;
  // Opened only once body bytes arrive, or by `download_asset` for an empty body.
  base::UniqueFd file;
  bool not_success = false;
  bool too_large = false;
  bool write_failed = false;
};

// Being lazy means a refused response never creates or truncates the destination. Later calls
// reuse the descriptor that is already open.
bool open_file(Sink& sink) {
  if (sink.file.valid()) return true;
  // 0666 before the umask; never through a link planted at the name.
  sink.file = base::UniqueFd(
      ::open(sink.file_path->c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0666));
  return sink.file.valid();
}

// libcurl reports -1 when no length was declared, for example with chunked bodies, and then only
// the running count bounds the body. With a cap of 1000 and a declared 1500, the first chunk is
// refused.
bool declared_too_large(CURL* curl, std::uint64_t cap) {
  curl_off_t declared = -1;
  if (curl_easy_getinfo(curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &declared) != CURLE_OK) {
    return false;
  }
  return declared >= 0 && static_cast<std::uint64_t>(declared) > cap;
}

// Returning less than was given makes libcurl abort the transfer.
std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  // The status is checked on every chunk, so the body of an error page is never stored.
  auto* sink = static_cast<Sink*>(user);
  const std::size_t length = size * count;
  long status = 0;
  curl_easy_getinfo(sink->curl, CURLINFO_RESPONSE_CODE, &status);
  if (!is_success(status)) {
    sink->not_success = true;
    return 0;
  }
  // With a cap of 100, 90 bytes received and a 20-byte chunk, 110 > 100 refuses the chunk whole,
  // keeping none of it; exactly the cap is accepted.
  if (declared_too_large(sink->curl, sink->cap) || sink->received + length > sink->cap) {
    sink->too_large = true;
    return 0;
  }
  sink->received += length;
  if (sink->text != nullptr) {
    sink->text->append(data, length);
    return length;
  }
  if (!open_file(*sink) || !base::write_all(sink->file.get(), std::string_view(data, length))) {
    sink->write_failed = true;
    return 0;
  }
  return length;
}

}  // namespace

std::string_view build_commit() { return generated::kBuildCommit; }

ReleaseSiteTransport ReleaseSiteTransport::make_default() {
  return ReleaseSiteTransport(std::string(kReleaseOrigin),
                              std::string(kUserAgentPrefix) + std::string(build_commit()),
                              ReleaseSiteLimits{});
}

// `has_client_` is fixed at construction, which also triggers the one-time global setup.
ReleaseSiteTransport::ReleaseSiteTransport(std::string base, std::string user_agent,
                                           ReleaseSiteLimits limits)
    : base_(std::move(base)),
      user_agent_(std::move(user_agent)),
      limits_(limits),
      has_client_(global_init()) {}

std::string ReleaseSiteTransport::address(std::string_view file) const {
  std::string_view base = base_;
  while (!base.empty() && base.back() == '/') base.remove_suffix(1);
  std::string out(base);
  out += '/';
  out += file;
  return out;
}

namespace {

// One GET into `sink`. Only https, verified, no redirects, no proxy for this machine's own names.
std::expected<void, TransportError> get(const std::string& url, const std::string& user_agent,
                                        const ReleaseSiteLimits& limits,
                                        std::chrono::milliseconds timeout, Sink& sink) {
  // `curl` frees the handle on every return path, including the early refusals below.
  std::unique_ptr<CURL, CurlDeleter> curl(curl_easy_init());
  if (!curl) return std::unexpected(TransportError::kTransportFailure);
  CURL* c = curl.get();
  sink.curl = c;
  bool set = true;
  // Every `setopt` still runs after a failure, but one failure is enough for `set` to refuse the
  // request before anything is sent.
  auto option = [&](CURLcode code) { set = set && code == CURLE_OK; };
  option(curl_easy_setopt(c, CURLOPT_URL, url.c_str()));
  // Only https is allowed, for the first request and for any redirect, and redirects are not
  // followed at all.
  option(curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "https"));
  option(curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "https"));
  option(curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L));
  option(curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L));
  option(curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L));
  // No signals are used for timeouts, which keeps them from reaching other threads of this
  // process.
  option(curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L));
  option(curl_easy_setopt(c, CURLOPT_NOPROXY, "localhost,127.0.0.1,::1"));
  option(curl_easy_setopt(c, CURLOPT_USERAGENT, user_agent.c_str()));
  option(curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS,
                          static_cast<long>(limits.connect_timeout.count())));
  // Bounds the whole transfer, connection included.
  option(curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(timeout.count())));
  option(curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &on_body));
  option(curl_easy_setopt(c, CURLOPT_WRITEDATA, &sink));
#if defined(TARNWICK_TEST_SEAMS)
  // Test builds only, as in net/http.cpp: the connection goes to a local fake, trusting its
  // own authority; URL, Host, SNI and the name check stay those of the release site.
  std::unique_ptr<curl_slist, ListDeleter> connect_to;
  if (const char* target = std::getenv("TARNWICK_TEST_CONNECT_TO");
      target != nullptr && *target != '\0') {
    connect_to.reset(curl_slist_append(nullptr, target));
    if (!connect_to) return std::unexpected(TransportError::kTransportFailure);
    option(curl_easy_setopt(c, CURLOPT_CONNECT_TO, connect_to.get()));
    option(curl_easy_setopt(c, CURLOPT_NOPROXY, "*"));
  }
  if (const char* ca_file = std::getenv("TARNWICK_TEST_CA_FILE");
      ca_file != nullptr && *ca_file != '\0') {
    option(curl_easy_setopt(c, CURLOPT_CAINFO, ca_file));
  }
#endif
  if (!set) return std::unexpected(TransportError::kTransportFailure);

  const CURLcode result = curl_easy_perform(c);
  long status = 0;
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
  // These flags are checked before `result` because a callback that refuses data makes libcurl
  // fail with a write error. Checking them first keeps too-large and non-2xx bodies as
  // `kInvalidResponse` rather than a transport failure.
  if (sink.not_success || sink.too_large) return std::unexpected(TransportError::kInvalidResponse);
  if (sink.write_failed || result != CURLE_OK) {
    return std::unexpected(TransportError::kTransportFailure);
  }
  // An empty body never calls `on_body`, so the status and declared length are checked again here.
  if (!is_success(status) || declared_too_large(c, sink.cap)) {
    return std::unexpected(TransportError::kInvalidResponse);
  }
  return {};
}

}  // namespace

std::expected<std::string, TransportError> ReleaseSiteTransport::fetch_manifest() {
  if (!has_client_) return std::unexpected(TransportError::kTransportFailure);
  std::string text;
  Sink sink;
  sink.cap = limits_.manifest_cap;
  sink.text = &text;
  if (auto got = get(address(kManifestName), user_agent_, limits_, limits_.manifest_timeout, sink);
      !got) {
    return std::unexpected(got.error());
  }
  // The manifest must be valid UTF-8 before any JSON parsing.
  if (!base::is_valid_utf8(text)) return std::unexpected(TransportError::kInvalidResponse);
  return text;
}

std::expected<void, TransportError> ReleaseSiteTransport::download_asset(
    std::string_view asset, const std::filesystem::path& destination) {
  if (!has_client_) return std::unexpected(TransportError::kTransportFailure);
  Sink sink;
  sink.cap = limits_.asset_cap;
  sink.file_path = &destination;
  if (auto got = get(address(asset), user_agent_, limits_, limits_.request_timeout, sink); !got) {
    return std::unexpected(got.error());
  }
  // An empty asset never reached the body callback.
  if (!open_file(sink)) return std::unexpected(TransportError::kTransportFailure);
  // `release` hands the descriptor over so that it is closed once, here, and an error reported
  // only at close still fails the download.
  if (::close(sink.file.release()) != 0) return std::unexpected(TransportError::kTransportFailure);
  return {};
}

// Both letter cases are accepted, and the length must match exactly, for example 40 for a commit
// or 64 for a SHA-256.
bool is_hex_text(std::string_view text, std::size_t length) {
  if (text.size() != length) return false;
  for (char c : text) {
    const bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    if (!hex) return false;
  }
  return true;
}

bool is_plain_asset_name(std::string_view name) {
  // Only letters, digits, '.', '_' and '-' are allowed, so the name cannot contain '/', cannot
  // begin with a dot, and holds at most 100 characters.
  if (name.empty() || name.size() > 100) return false;
  if (name.front() == '.' || !name.ends_with(".tar.gz")) return false;
  for (char c : name) {
    const bool allowed = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                         (c >= '0' && c <= '9') || c == '.' || c == '_' || c == '-';
    if (!allowed) return false;
  }
  return true;
}

std::optional<UpdateManifest> update_manifest_from_json(std::string_view text) {
  // The size is bounded before parsing, so an oversized text is never parsed.
  if (text.size() > 8'192) return std::nullopt;
  auto value = base::json::parse(text);
  if (!value) return std::nullopt;
  auto manifest = base::json::Codec<UpdateManifest>::read(*value);
  if (!manifest) return std::nullopt;
  if (!is_hex_text(manifest->commit, 40)) return std::nullopt;
  if (!is_hex_text(manifest->sha256, 64)) return std::nullopt;
  // The short commit must be the first seven characters of the commit, as written: "abc1234" for
  // "abc1234…". The comparison is case-sensitive.
  if (manifest->short_commit.size() != 7 ||
      manifest->short_commit != std::string_view(manifest->commit).substr(0, 7)) {
    return std::nullopt;
  }
  if (!is_plain_asset_name(manifest->asset)) return std::nullopt;
  // `published` only has to be non-empty; its format is not checked.
  if (manifest->published.empty()) return std::nullopt;
  return std::move(*manifest);
}

}  // namespace tarnwick::updater
