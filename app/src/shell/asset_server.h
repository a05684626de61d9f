#pragma once

// Serving the embedded interface on the application-private scheme. Pure functions over an
// asset table; the GTK scheme handler only moves their results into WebKit.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "shell/embedded_assets.h"

namespace tarnwick::shell {

enum class AssetError {
  kNotFound,  // nothing answers the path, not even the page
  kCorrupt,   // the stored stream does not decompress to the recorded size
};

// Percent-decodes `text`; a "%" not followed by two hex digits stays as it is. Bytes that do not
// form valid UTF-8 become U+FFFD, one per maximal ill-formed subpart.
std::string percent_decode(std::string_view text);

// The entry whose key equals `path` with its leading slashes reduced to exactly one.
const EmbeddedAsset* find_asset(const EmbeddedAssetTable& table, std::string_view path);

// The entry that answers a request path: the path itself, then path + ".html",
// path + "/index.html", then the page, so client-side routes load the page.
const EmbeddedAsset* resolve_asset(const EmbeddedAssetTable& table, std::string_view request_path);

// The media type for a path's extension; unknown extensions are application/octet-stream.
std::string_view media_type_for(std::string_view path);

[[nodiscard]] std::expected<std::string, AssetError> decompress_brotli(
    std::span<const std::uint8_t> stream, std::size_t size);

// The page's Content-Security-Policy with `script_hashes` allowed inline.
std::string security_policy(std::span<const std::string_view> script_hashes);

struct AssetResponse {
  std::string_view path;  // the table key that answered
  std::string_view media_type;
  std::string body;
  std::optional<std::string> content_security_policy;  // HTML only

  bool operator==(const AssetResponse&) const = default;
};

[[nodiscard]] std::expected<AssetResponse, AssetError> serve_asset(const EmbeddedAssetTable& table,
                                                                   std::string_view request_path);

// True for "tarnwick://localhost" followed by nothing, a path, a query or a fragment.
bool is_app_origin(std::string_view uri);

// What a link that would open a new window (or was clicked with Control or Shift held) hands to
// the user's own programs: an http or https URL as parsed again here and written back, or a
// mailto URL without spaces or control characters. None for every other link, which then opens
// nothing at all.
std::optional<std::string> external_link(std::string_view uri);

}  // namespace tarnwick::shell
