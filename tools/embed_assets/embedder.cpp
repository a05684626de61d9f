#include "embed_assets/embedder.h"

#include <brotli/encode.h>
#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <map>
#include <nlohmann/json.hpp>
#include <regex>
#include <set>
#include <sstream>
#include <thread>

namespace tarnwick::tools {
namespace {

namespace fs = std::filesystem;

// g++ 12 has no <format>; messages and generated text are built by streaming.
template <class... Parts>
std::string cat(const Parts&... parts) {
  std::ostringstream out;
  (out << ... << parts);
  return out.str();
}

std::string digest(const EVP_MD* algorithm, std::string_view bytes) {
  std::array<unsigned char, EVP_MAX_MD_SIZE> out{};
  unsigned int size = 0;
  EVP_Digest(bytes.data(), bytes.size(), out.data(), &size, algorithm, nullptr);
  return std::string(reinterpret_cast<const char*>(out.data()), size);
}

std::string base64(std::string_view bytes) {
  std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  const int written = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                      reinterpret_cast<const unsigned char*>(bytes.data()),
                                      static_cast<int>(bytes.size()));
  out.resize(static_cast<std::size_t>(written));
  return out;
}

std::string hex(std::string_view bytes) {
  std::string out;
  for (const unsigned char byte : bytes) {
    static constexpr char kDigits[] = "0123456789abcdef";
    out += kDigits[byte >> 4];
    out += kDigits[byte & 0xf];
  }
  return out;
}

std::expected<std::string, EmbedError> read_file(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) {
    return std::unexpected(cat("missing ", file.string()));
  }
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) {
    return std::unexpected(cat("cannot read ", file.string()));
  }
  return bytes;
}

std::expected<void, EmbedError> write_if_changed(const fs::path& file, std::string_view bytes) {
  if (auto existing = read_file(file); existing && *existing == bytes) {
    return {};
  }
  // Written beside and renamed, so a build that stops half-way leaves no torn file behind.
  const fs::path temporary = file.string() + ".tmp";
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out.flush()) {
      return std::unexpected(cat("cannot write ", temporary.string()));
    }
  }
  std::error_code error;
  fs::rename(temporary, file, error);
  if (error) {
    return std::unexpected(cat("cannot write ", file.string(), ": ", error.message()));
  }
  return {};
}

struct PathRule {
  std::string_view key;
  std::regex pattern;
};

// Where each asset must sit; the page and the asset server rely on these shapes.
const std::array<PathRule, 5>& path_rules() {
  static const std::array<PathRule, 5> rules{{
      {"index", std::regex(R"(/index\.html)")},
      {"loader", std::regex(R"(/tarnwick-ui-[0-9a-f]{16}\.js)")},
      {"module", std::regex(R"(/tarnwick-ui-[0-9a-f]{16}_app\.js)")},
      {"styles", std::regex(R"(/styles-[0-9a-f]{16}\.css)")},
      {"font", std::regex(R"(/assets/InterVariable\.woff2)")},
  }};
  return rules;
}

std::vector<std::string> inline_scripts(const std::string& page) {
  static const std::regex script(R"(<script\b([^>]*)>([\s\S]*?)</script>)", std::regex::icase);
  std::vector<std::string> out;
  for (auto it = std::sregex_iterator(page.begin(), page.end(), script); it != std::sregex_iterator(); ++it) {
    if ((*it)[1].str().find("src=") == std::string::npos) {
      out.push_back((*it)[2].str());
    }
  }
  return out;
}

std::string attribute(const std::string& tag, std::string_view name) {
  const std::regex pattern(cat(R"(\s)", name, R"re(="([^"]*)")re"));
  std::smatch match;
  return std::regex_search(tag, match, pattern) ? match[1].str() : std::string();
}

// Integrity attributes of the page's links, by href.
std::map<std::string, std::string> link_integrities(const std::string& page) {
  static const std::regex link(R"(<link\b[^>]*>)", std::regex::icase);
  std::map<std::string, std::string> out;
  for (auto it = std::sregex_iterator(page.begin(), page.end(), link); it != std::sregex_iterator(); ++it) {
    const std::string tag = it->str();
    if (const std::string integrity = attribute(tag, "integrity"); !integrity.empty()) {
      out[attribute(tag, "href")] = integrity;
    }
  }
  return out;
}

// A C++ string literal whose value is the given text.
std::string cpp_literal(std::string_view text) {
  std::string out = "\"";
  for (const unsigned char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c == '\n') {
      out += "\\n";
    } else if (c < 0x20 || c >= 0x7f) {
      char escaped[5];
      std::snprintf(escaped, sizeof escaped, "\\%03o", static_cast<unsigned>(c));
      out += escaped;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

std::string assembler_string(std::string_view text) {
  std::string out = "\"";
  for (const char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

bool is_text(std::string_view path) {
  return !path.ends_with(".woff2");
}

}  // namespace

std::string inline_script_hash(std::string_view script_text) {
  return "'sha256-" + base64(digest(EVP_sha256(), script_text)) + "'";
}

std::string integrity_of(std::string_view bytes) {
  return "sha384-" + base64(digest(EVP_sha384(), bytes));
}

std::expected<BuiltInterface, EmbedError> read_built_interface(const fs::path& dist) {
  const fs::path metadata_file = dist / kBuildMetadataFile;
  auto metadata_text = read_file(metadata_file);
  if (!metadata_text) {
    return std::unexpected(cat(metadata_text.error(), " (the interface build writes it; run `npm run build` in ui/)"));
  }
  const nlohmann::json metadata = nlohmann::json::parse(*metadata_text, nullptr, false);
  if (metadata.is_discarded() || !metadata.is_object()) {
    return std::unexpected(cat(metadata_file.string(), " is not a JSON object"));
  }

  BuiltInterface out;
  for (const PathRule& rule : path_rules()) {
    const auto found = metadata.find(rule.key);
    if (found == metadata.end() || !found->is_string()) {
      return std::unexpected(cat(metadata_file.string(), " names no ", rule.key, " asset"));
    }
    const std::string path = found->get<std::string>();
    if (!std::regex_match(path, rule.pattern)) {
      return std::unexpected(cat(rule.key, " asset has an unexpected path: ", path));
    }
    auto bytes = read_file(dist / path.substr(1));
    if (!bytes) {
      return std::unexpected(cat(rule.key, " asset: ", bytes.error()));
    }
    out.assets.push_back({path, std::move(*bytes)});
  }

  const auto hashes = metadata.find("indexScriptHashes");
  if (hashes == metadata.end() || !hashes->is_array() || hashes->empty()) {
    return std::unexpected(cat(metadata_file.string(), " records no script hash for /index.html"));
  }
  for (const auto& hash : *hashes) {
    if (!hash.is_string()) {
      return std::unexpected(cat(metadata_file.string(), ": a script hash is not a string"));
    }
    out.index_script_hashes.push_back(hash.get<std::string>());
  }

  const std::string& page = out.assets.front().bytes;
  std::set<std::string> actual;
  for (const std::string& script : inline_scripts(page)) {
    actual.insert(inline_script_hash(script));
  }
  const std::set<std::string> recorded(out.index_script_hashes.begin(), out.index_script_hashes.end());
  if (actual != recorded) {
    return std::unexpected(
        "the recorded script hashes do not match the inline scripts of /index.html; rebuild the interface");
  }

  const auto integrities = link_integrities(page);
  for (const InterfaceAsset& asset : out.assets) {
    const auto link = integrities.find(asset.path);
    if (link != integrities.end() && link->second != integrity_of(asset.bytes)) {
      return std::unexpected(cat("the integrity of ", asset.path, " in /index.html does not match the file"));
    }
  }
  for (const std::string_view key : {"loader", "module", "styles"}) {
    const std::string path = metadata[std::string(key)].get<std::string>();
    if (!integrities.contains(path)) {
      return std::unexpected(cat("/index.html links ", path, " without an integrity attribute"));
    }
  }
  return out;
}

std::expected<std::string, EmbedError> brotli_compress(std::string_view bytes, bool text) {
  std::string out(BrotliEncoderMaxCompressedSize(bytes.size()), '\0');
  std::size_t size = out.size();
  // A 16 MiB window, the largest of the standard format, covers every asset whole; the
  // large-window extension would gain nothing and need a non-standard decoder.
  if (out.empty() ||
      BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_MAX_WINDOW_BITS, text ? BROTLI_MODE_TEXT : BROTLI_MODE_FONT,
                            bytes.size(), reinterpret_cast<const std::uint8_t*>(bytes.data()), &size,
                            reinterpret_cast<std::uint8_t*>(out.data())) != BROTLI_TRUE) {
    return std::unexpected(cat("Brotli compression of ", bytes.size(), " bytes failed"));
  }
  out.resize(size);
  return out;
}

std::expected<void, EmbedError> write_embedded_source(const BuiltInterface& interface, const fs::path& source_file,
                                                      const fs::path& blob_dir) {
  std::error_code error;
  fs::create_directories(blob_dir, error);
  if (error) {
    return std::unexpected(cat("cannot create ", blob_dir.string(), ": ", error.message()));
  }

  const std::size_t count = interface.assets.size();
  std::vector<std::expected<std::string, EmbedError>> compressed(count, std::unexpected(EmbedError()));
  {
    std::vector<std::jthread> workers;
    for (std::size_t i = 0; i < count; ++i) {
      workers.emplace_back([&, i] {
        compressed[i] = brotli_compress(interface.assets[i].bytes, is_text(interface.assets[i].path));
      });
    }
  }

  std::ostringstream assembly;
  std::ostringstream declarations;
  std::ostringstream entries;
  for (std::size_t i = 0; i < count; ++i) {
    if (!compressed[i]) {
      return std::unexpected(cat(interface.assets[i].path, ": ", compressed[i].error()));
    }
    const std::string& stream = *compressed[i];
    const fs::path blob = fs::absolute(blob_dir / cat("asset-", i, ".br"));
    if (auto written = write_if_changed(blob, stream); !written) {
      return written;
    }
    // The digest in the symbol changes the source whenever the stream does, so a compiler cache
    // (which cannot see into .incbin) never serves a stale object.
    const std::string symbol = cat("tarnwick_asset_", i, "_", hex(digest(EVP_sha256(), stream)).substr(0, 16));
    assembly << "    " << cpp_literal(".balign 16\n") << "\n"
             << "    " << cpp_literal(cat(".globl ", symbol, "\n")) << "\n"
             << "    " << cpp_literal(cat(".hidden ", symbol, "\n")) << "\n"
             << "    " << cpp_literal(cat(symbol, ":\n")) << "\n"
             << "    " << cpp_literal(cat(".incbin ", assembler_string(blob.string()), "\n")) << "\n";
    declarations << "extern \"C\" __attribute__((visibility(\"hidden\"))) const std::uint8_t " << symbol << "[];\n";
    entries << "    {" << cpp_literal(interface.assets[i].path) << ", {" << symbol << ", " << stream.size() << "}, "
            << interface.assets[i].bytes.size() << "},\n";
  }

  std::string hashes;
  for (const std::string& hash : interface.index_script_hashes) {
    hashes += cat("    ", cpp_literal(hash), ",\n");
  }

  const std::string source = cat(
      "// Generated by tools/embed_assets from the built interface. Do not edit.\n\n"
      "#include \"shell/embedded_assets.h\"\n\n"
      "#include <array>\n#include <cstdint>\n#include <string_view>\n\n"
      "asm(\".pushsection .rodata.tarnwick_assets,\\\"a\\\",@progbits\\n\"\n",
      assembly.str(), "    \".popsection\\n\");\n\n", declarations.str(),
      "\nnamespace tarnwick::shell {\nnamespace {\n\n"
      "constexpr std::array<EmbeddedAsset, ", count, "> kAssets{{\n", entries.str(), "}};\n\n"
      "constexpr std::array<std::string_view, ", interface.index_script_hashes.size(), "> kIndexScriptHashes{{\n",
      hashes, "}};\n\n"
      "constexpr EmbeddedAssetTable kTable{kAssets, kIndexScriptHashes};\n\n"
      "}  // namespace\n\n"
      "const EmbeddedAssetTable& embedded_asset_table() { return kTable; }\n\n"
      "}  // namespace tarnwick::shell\n");

  if (source_file.has_parent_path()) {
    fs::create_directories(source_file.parent_path(), error);
  }
  return write_if_changed(source_file, source);
}

}  // namespace tarnwick::tools
