#pragma once

// The maker's release site: where it is, how it is reached, and the manifest "latest.json" that
// names the newest build and its archive.
//
// Every request is HTTPS to the fixed origin with TLS verification on and redirects refused (a
// 3xx is an invalid response), within a connection limit, a per-request time limit and a size
// cap, so a slow or hostile site can neither hold a worker for long nor fill memory or disk.
// Test builds (TARNWICK_TEST_SEAMS) honour the same connect-to and CA-file variables as the HTTP
// client in net/http.h; the origin, Host and TLS name never change.
//
// Threads: a transport is used by one thread at a time; the free functions are thread-safe.

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/json.h"

namespace tarnwick::updater {

// Constant of the build, like the commit.
inline constexpr std::string_view kReleaseOrigin = "https://downloads.tarnwick.example";
static_assert(kReleaseOrigin.size() == 34);

inline constexpr std::string_view kManifestName = "latest.json";
inline constexpr std::string_view kUserAgentPrefix = "Tarnwick-self-update/";

// The commit the running build was made from: 40 lower-case hexadecimal digits, or "unknown".
std::string_view build_commit();

enum class TransportError {
  // No client, a request not sent or its answer not read, or the local file not written.
  kTransportFailure,
  // A status outside 200-299 (redirects included), an answer over its cap, or a manifest that is
  // not UTF-8.
  kInvalidResponse,
};

class UpdateTransport {
 public:
  virtual ~UpdateTransport() = default;
  // The manifest's text.
  [[nodiscard]] virtual std::expected<std::string, TransportError> fetch_manifest() = 0;
  // Stores the asset in `destination` (created, or emptied when it exists). On failure a partial
  // file may be left for the caller to remove.
  [[nodiscard]] virtual std::expected<void, TransportError> download_asset(
      std::string_view asset, const std::filesystem::path& destination) = 0;
};

struct ReleaseSiteLimits {
  std::chrono::milliseconds connect_timeout{15'000};
  // Every request, the asset download included.
  std::chrono::milliseconds request_timeout{600'000};
  std::chrono::milliseconds manifest_timeout{30'000};
  std::size_t manifest_cap = 8'192;
  std::uint64_t asset_cap = 536'870'912;
};

class ReleaseSiteTransport final : public UpdateTransport {
 public:
  // The fixed origin, the build's user agent and the limits above. A client that cannot be set
  // up leaves the transport without one: every request then fails as a transport failure.
  [[nodiscard]] static ReleaseSiteTransport make_default();
  ReleaseSiteTransport(std::string base, std::string user_agent, ReleaseSiteLimits limits);

  [[nodiscard]] std::expected<std::string, TransportError> fetch_manifest() override;
  [[nodiscard]] std::expected<void, TransportError> download_asset(
      std::string_view asset, const std::filesystem::path& destination) override;

  // The base with its trailing "/" removed, "/", then `file`.
  std::string address(std::string_view file) const;
  const std::string& user_agent() const { return user_agent_; }
  bool has_client() const { return has_client_; }

 private:
  std::string base_;
  std::string user_agent_;
  ReleaseSiteLimits limits_;
  bool has_client_ = false;
};

struct UpdateManifest {
  std::string commit;
  std::string short_commit;
  // The release archive's file name on the site.
  std::string asset;
  std::string sha256;
  std::string published;

  bool operator==(const UpdateManifest&) const = default;
};

base::json::RecordTable<UpdateManifest> json_table(base::json::Tag<UpdateManifest>);

// The manifest when `text` is at most 8,192 bytes, reads (object or array form, unknown keys
// skipped, a key twice refused) and every value passes its rule; otherwise none.
[[nodiscard]] std::optional<UpdateManifest> update_manifest_from_json(std::string_view text);

// 1 to 100 bytes of ASCII letters, digits, ".", "_" and "-", not starting with "." and ending in
// ".tar.gz": a name that cannot leave the download folder or surprise tar.
[[nodiscard]] bool is_plain_asset_name(std::string_view name);

// `length` characters, each 0-9, a-f or A-F.
[[nodiscard]] bool is_hex_text(std::string_view text, std::size_t length);

}  // namespace tarnwick::updater
