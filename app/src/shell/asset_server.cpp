/*
 * Answers requests on the application-private scheme from a table of Brotli-compressed embedded
 * files, and judges which URIs the window may show or hand outward. A request goes through
 * serve_asset: resolve_asset percent-decodes the path and tries fallbacks through find_asset,
 * media_type_for picks the type from the extension, decompress_brotli restores the body to the
 * size the table records, and HTML answers get a Content-Security-Policy built by security_policy.
 * is_app_origin and external_link are separate checks on URIs the web view meets. None of the
 * functions keep state between calls.
 */
#include "shell/asset_server.h"

#include <brotli/decode.h>

#include <array>
#include <utility>

#include "base/try.h"
#include "base/unicode.h"
#include "net/url.h"
#include "shell/app_config.h"
#include "shell/security_policy.h"

namespace tarnwick::shell {

namespace {

// Value of one hex digit in either case, or -1, so callers can test both digits of a pair before
// decoding it.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

struct MediaType {
  std::string_view extension;
  std::string_view type;
};

// Searched in order with equals_ascii_lower, so an extension written in any case matches its
// lower-case key here.
constexpr std::array kMediaTypes{
    MediaType{"html", "text/html"},        MediaType{"htm", "text/html"},
    MediaType{"js", "text/javascript"},    MediaType{"mjs", "text/javascript"},
    MediaType{"css", "text/css"},          MediaType{"json", "application/json"},
    MediaType{"map", "application/json"},  MediaType{"wasm", "application/wasm"},
    MediaType{"woff2", "font/woff2"},      MediaType{"woff", "font/woff"},
    MediaType{"ttf", "font/ttf"},          MediaType{"otf", "font/otf"},
    MediaType{"svg", "image/svg+xml"},     MediaType{"png", "image/png"},
    MediaType{"jpg", "image/jpeg"},        MediaType{"jpeg", "image/jpeg"},
    MediaType{"gif", "image/gif"},         MediaType{"webp", "image/webp"},
    MediaType{"avif", "image/avif"},       MediaType{"ico", "image/vnd.microsoft.icon"},
    MediaType{"txt", "text/plain"},        MediaType{"xml", "application/xml"},
};

// Compares `text`, folding only ASCII A-Z, with `lower`, which must already be lower case; a size
// mismatch returns false at once.
bool equals_ascii_lower(std::string_view text, std::string_view lower) {
  if (text.size() != lower.size()) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != lower[i]) return false;
  }
  return true;
}

// The one page whose inline-script hashes the table carries; serve_asset compares the answering
// key with it.
constexpr std::string_view kPagePath = "/index.html";

}  // namespace

std::string percent_decode(std::string_view text) {
  std::string bytes;
  bytes.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Decodes only when two hex digits follow: "%2F" becomes "/", while "%zz" or a "%" too near
    // the end to have two digits after it is copied unchanged.
    if (text[i] == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 &&
        hex_value(text[i + 2]) >= 0) {
      bytes.push_back(static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2])));
      i += 2;
    } else {
      bytes.push_back(text[i]);
    }
  }
  // Decoded bytes need not be UTF-8, so the result is made UTF-8 before any lookup.
  return base::to_utf8_lossy(bytes);
}

const EmbeddedAsset* find_asset(const EmbeddedAssetTable& table, std::string_view path) {
  while (path.starts_with('/')) path.remove_prefix(1);
  for (const EmbeddedAsset& asset : table.assets) {
    const std::string_view key = asset.path;
    // Leading slashes are stripped from the request and each key must be exactly "/" plus the
    // rest, so "//a.css" and "a.css" both find the key "/a.css".
    if (key.size() == path.size() + 1 && key.starts_with('/') && key.substr(1) == path) {
      return &asset;
    }
  }
  return nullptr;
}

const EmbeddedAsset* resolve_asset(const EmbeddedAssetTable& table,
                                   std::string_view request_path) {
  // One trailing slash is dropped, so "/docs/" tries "/docs", "/docs.html", "/docs/index.html" and
  // at last "index.html"; kNotFound therefore comes only when the table has no index.html either.
  if (request_path.ends_with('/')) request_path.remove_suffix(1);
  std::string path = percent_decode(request_path);
  // An empty path, as for the bare origin, asks for the page directly.
  if (path.empty()) path = "index.html";
  for (const std::string& candidate :
       {path, path + ".html", path + "/index.html", std::string("index.html")}) {
    if (const EmbeddedAsset* asset = find_asset(table, candidate)) return asset;
  }
  return nullptr;
}

std::string_view media_type_for(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  // The extension comes from the last path segment only, after its last dot: "v1.2/app.JS" gives
  // "JS", which matches "js"; a name without a dot is octet-stream.
  const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos) return "application/octet-stream";
  const std::string_view extension = name.substr(dot + 1);
  for (const MediaType& entry : kMediaTypes) {
    if (equals_ascii_lower(extension, entry.extension)) return entry.type;
  }
  return "application/octet-stream";
}

std::expected<std::string, AssetError> decompress_brotli(std::span<const std::uint8_t> stream,
                                                         std::size_t size) {
  // The buffer is sized to the recorded size, and `decoded` passes that capacity in and the
  // written count back out.
  std::string out(size, '\0');
  std::size_t decoded = size;
  // A stream that would grow past `size` fails here for want of room, so the table's size bounds
  // what a damaged entry can allocate.
  const BrotliDecoderResult result =
      BrotliDecoderDecompress(stream.size(), stream.data(), &decoded,
                              reinterpret_cast<std::uint8_t*>(out.data()));
  // A stream that ends early also fails, because the count written must equal the recorded size
  // exactly.
  if (result != BROTLI_DECODER_RESULT_SUCCESS || decoded != size) {
    return std::unexpected(AssetError::kCorrupt);
  }
  return out;
}

std::string security_policy(std::span<const std::string_view> script_hashes) {
  std::string policy;
  // Directives are joined with "; " in table order, and the hashes are appended, each after a
  // space, to every directive whose text starts with "script-src".
  for (std::string_view directive : kSecurityPolicyDirectives) {
    if (!policy.empty()) policy += "; ";
    policy += directive;
    if (directive.starts_with("script-src")) {
      for (std::string_view hash : script_hashes) {
        policy += ' ';
        policy += hash;
      }
    }
  }
  return policy;
}

std::expected<AssetResponse, AssetError> serve_asset(const EmbeddedAssetTable& table,
                                                     std::string_view request_path) {
  const EmbeddedAsset* asset = resolve_asset(table, request_path);
  if (asset == nullptr) return std::unexpected(AssetError::kNotFound);
  // `path` refers to the table entry's key and `media_type` to a static string, so the response
  // must not outlive the table.
  AssetResponse response{
      .path = asset->path,
      .media_type = media_type_for(asset->path),
      .body = {},
      .content_security_policy = std::nullopt,
  };
  response.body = TRY(decompress_brotli(asset->brotli, asset->size));
  if (response.media_type == "text/html") {
    // Only the page's own inline scripts are known; any other HTML page gets none.
    response.content_security_policy = security_policy(
        asset->path == kPagePath ? table.index_script_hashes
                                 : std::span<const std::string_view>{});
  }
  return response;
}

bool is_app_origin(std::string_view uri) {
  if (!uri.starts_with(kAppOrigin)) return false;
  const std::string_view rest = uri.substr(kAppOrigin.size());
  return rest.empty() || rest.front() == '/' || rest.front() == '?' || rest.front() == '#';
}

std::optional<std::string> external_link(std::string_view uri) {
  // The page wrote the text; what leaves is what this parser makes of it, so a browser and the
  // program the system picks see the same URL.
  if (auto parsed = net::parse_http_url(uri)) return parsed->href();
  constexpr std::string_view kMailto = "mailto:";
  if (uri.size() <= kMailto.size()) return std::nullopt;
  for (std::size_t i = 0; i < kMailto.size(); ++i) {
    const char c = uri[i];
    if ((c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c) != kMailto[i]) {
      return std::nullopt;
    }
  }
  // Any space, control byte or DEL anywhere in the link refuses it, as does invalid UTF-8.
  for (const char c : uri) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte <= 0x20 || byte == 0x7f) return std::nullopt;
  }
  if (!base::is_valid_utf8(uri)) return std::nullopt;
  return std::string(kMailto) + std::string(uri.substr(kMailto.size()));
}

}  // namespace tarnwick::shell
