#pragma once

// Strict base64 (RFC 4648): every text has exactly one accepted spelling per byte string, so
// decoding refuses anything an encoder would not have written.
//
// Standard base64 (section 4, "+" and "/") always carries "=" padding. The URL-safe form
// (section 5, "-" and "_") is written and read without padding, as PKCE values and store
// authority ids use it.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tarnwick::base {

enum class Base64ErrorKind {
  kInvalidLength,     // impossible length for the form
  kInvalidCharacter,  // outside the alphabet (white space included)
  kInvalidPadding,    // "=" where it does not belong, or missing where needed
  kTrailingBits,      // the last symbol carries bits that no byte uses
};

struct Base64Error {
  Base64ErrorKind kind = Base64ErrorKind::kInvalidLength;
  // Offset of the offending character; the input length for kInvalidLength.
  std::size_t offset = 0;

  friend bool operator==(const Base64Error&, const Base64Error&) = default;
};

// The fault in words, e.g. "invalid base64 character at offset 4".
std::string describe(const Base64Error& error);

std::string base64_encode(std::span<const std::uint8_t> bytes);
std::string base64_encode(std::string_view bytes);
[[nodiscard]] std::expected<std::vector<std::uint8_t>, Base64Error> base64_decode(
    std::string_view text);

std::string base64url_encode(std::span<const std::uint8_t> bytes);
std::string base64url_encode(std::string_view bytes);
[[nodiscard]] std::expected<std::vector<std::uint8_t>, Base64Error> base64url_decode(
    std::string_view text);

}  // namespace tarnwick::base
