/*
 * Test helpers that read a whole file as bytes and decode a Brotli stream in one call into a
 * buffer of the expected size.
 */
#pragma once

#include <brotli/decode.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <span>
#include <string>

namespace tarnwick::tools::test {

// A file that cannot be opened reads as an empty string.
inline std::string read_all(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The buffer is exactly size bytes. Longer output does not fit and the decode fails, while shorter
// output leaves written below size, so any other length gives nullopt.
inline std::optional<std::string> brotli_decompress(std::span<const std::uint8_t> stream, std::size_t size) {
  std::string out(size, '\0');
  std::size_t written = size;
  if (BrotliDecoderDecompress(stream.size(), stream.data(), &written, reinterpret_cast<std::uint8_t*>(out.data())) !=
          BROTLI_DECODER_RESULT_SUCCESS ||
      written != size) {
    return std::nullopt;
  }
  return out;
}

}  // namespace tarnwick::tools::test
