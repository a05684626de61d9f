#pragma once

// Reads a built interface folder and writes the C++ source of its embedded asset table
// (shell/embedded_assets.h). Used by the build-time tool embed_assets and its tests.

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace tarnwick::tools {

// The file beside the assets in which the interface build records their paths and the hashes of
// the page's inline scripts.
inline constexpr std::string_view kBuildMetadataFile = ".tarnwick-build.json";

struct InterfaceAsset {
  std::string path;   // request path with one leading "/"
  std::string bytes;  // the file as served

  bool operator==(const InterfaceAsset&) const = default;
};

struct BuiltInterface {
  std::vector<InterfaceAsset> assets;
  std::vector<std::string> index_script_hashes;  // "'sha256-<base64>'"

  bool operator==(const BuiltInterface&) const = default;
};

// Errors are one line for the build log.
using EmbedError = std::string;

// The CSP source expression of an inline script: "'sha256-" + base64 of the digest + "'".
std::string inline_script_hash(std::string_view script_text);

// "sha384-" + base64 of the digest, as in an integrity attribute.
std::string integrity_of(std::string_view bytes);

// Reads the five assets and the script hashes, and checks that they belong together: every asset
// present, the recorded hashes those of the page's inline scripts, the page's integrity
// attributes those of the assets.
std::expected<BuiltInterface, EmbedError> read_built_interface(const std::filesystem::path& dist);

// One Brotli stream (RFC 7932) at the highest quality.
std::expected<std::string, EmbedError> brotli_compress(std::string_view bytes, bool text);

// Compresses every asset into blob_dir and writes the table's source to source_file; the source
// pulls the streams in with .incbin. Files whose content is unchanged are not rewritten.
std::expected<void, EmbedError> write_embedded_source(const BuiltInterface& interface,
                                                      const std::filesystem::path& source_file,
                                                      const std::filesystem::path& blob_dir);

}  // namespace tarnwick::tools
