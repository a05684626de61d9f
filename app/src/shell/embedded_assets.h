#pragma once

// The built interface, compiled into the executable. The definition is generated at build time
// from ui/dist by tools/embed_assets; nothing else writes it.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace tarnwick::shell {

// One file of the built interface, stored as a single Brotli stream.
struct EmbeddedAsset {
  std::string_view path;                 // request path with exactly one leading "/"
  std::span<const std::uint8_t> brotli;  // the compressed bytes
  std::size_t size;                      // the size once decompressed
};

struct EmbeddedAssetTable {
  std::span<const EmbeddedAsset> assets;
  // Hashes of the inline scripts of "/index.html", each written "'sha256-<base64>'", for the
  // script-src directive of that page's security policy.
  std::span<const std::string_view> index_script_hashes;
};

const EmbeddedAssetTable& embedded_asset_table();

}  // namespace tarnwick::shell
