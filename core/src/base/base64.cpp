/*
 * Encodes and decodes RFC 4648 base64 in two forms: standard with padding, and URL-safe without
 * padding. One encoder takes the alphabet and a padding flag. One decoder uses a 256-entry table,
 * built at compile time for each alphabet, to turn each symbol back into its 6-bit value. The
 * public decode functions first check the length and, in the standard form, strip padding.
 * `decode_symbols` then rejects characters outside the alphabet, any stray `=` and non-zero
 * leftover bits, so only canonical text decodes.
 */
#include "base/base64.h"

#include <array>

namespace tarnwick::base {
namespace {

// The position of each symbol in an alphabet is the 6-bit value it encodes.
constexpr std::string_view kStandardAlphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::string_view kUrlAlphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

// `=` is in neither alphabet, so it maps here too, and `decode_symbols` turns that into a padding
// error.
constexpr int kNotInAlphabet = -1;

using DecodeTable = std::array<int, 256>;

constexpr DecodeTable make_table(std::string_view alphabet) {
  DecodeTable table{};
  table.fill(kNotInAlphabet);
  for (std::size_t i = 0; i < alphabet.size(); ++i) {
    // The cast to unsigned char keeps characters with the high bit set from giving a negative
    // index.
    table[static_cast<unsigned char>(alphabet[i])] = static_cast<int>(i);
  }
  return table;
}

constexpr DecodeTable kStandardTable = make_table(kStandardAlphabet);
constexpr DecodeTable kUrlTable = make_table(kUrlAlphabet);

std::string encode(std::span<const std::uint8_t> bytes, std::string_view alphabet, bool pad) {
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    // Three bytes form a 24-bit number that splits into four 6-bit symbols; for example, "Man"
    // gives 19, 22, 5, 46, which is "TWFu".
    const std::uint32_t n = (bytes[i] << 16) | (bytes[i + 1] << 8) | bytes[i + 2];
    out.push_back(alphabet[(n >> 18) & 0x3F]);
    out.push_back(alphabet[(n >> 12) & 0x3F]);
    out.push_back(alphabet[(n >> 6) & 0x3F]);
    out.push_back(alphabet[n & 0x3F]);
  }
  const std::size_t rest = bytes.size() - i;
  if (rest == 0) return out;
  // A tail byte fills the high bits and the missing bytes count as zero; for example, one byte
  // 0x4D gives symbols 19 and 16, "TQ", padded to "TQ==".
  std::uint32_t n = bytes[i] << 16;
  if (rest == 2) n |= bytes[i + 1] << 8;
  out.push_back(alphabet[(n >> 18) & 0x3F]);
  out.push_back(alphabet[(n >> 12) & 0x3F]);
  if (rest == 2) out.push_back(alphabet[(n >> 6) & 0x3F]);
  if (pad) out.append(rest == 1 ? "==" : "=");
  return out;
}

// Decodes `symbols`, which holds no padding; its length modulo 4 is 0, 2 or 3.
std::expected<std::vector<std::uint8_t>, Base64Error> decode_symbols(std::string_view symbols,
                                                                     const DecodeTable& table) {
  std::vector<std::uint8_t> out;
  // This is an upper bound: each full group of four symbols gives three bytes, and a tail gives at
  // most two.
  out.reserve(symbols.size() / 4 * 3 + 2);
  std::uint32_t acc = 0;
  int bits = 0;
  for (std::size_t i = 0; i < symbols.size(); ++i) {
    const int v = table[static_cast<unsigned char>(symbols[i])];
    if (v == kNotInAlphabet) {
      const auto kind =
          symbols[i] == '=' ? Base64ErrorKind::kInvalidPadding : Base64ErrorKind::kInvalidCharacter;
      return std::unexpected(Base64Error{kind, i});
    }
    // `bits` runs 6, 4, 2, 0 over each group of four symbols, and the mask below keeps only the
    // bits not yet written. Example: "TQ" gives 19, then (19<<6)|16 = 1232; 1232>>4 = 77 (0x4D) is
    // written and 0 is left over.
    acc = (acc << 6) | static_cast<std::uint32_t>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<std::uint8_t>(acc >> bits));
      acc &= (1u << bits) - 1;
    }
  }
  // A canonical encoder leaves the unused low bits of the last symbol at zero.
  if (acc != 0)
    return std::unexpected(Base64Error{Base64ErrorKind::kTrailingBits, symbols.size() - 1});
  return out;
}

std::span<const std::uint8_t> as_bytes(std::string_view text) {
  // Views the same characters as bytes without copying them.
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

}  // namespace

std::string describe(const Base64Error& error) {
  const std::string at = std::to_string(error.offset);
  switch (error.kind) {
    case Base64ErrorKind::kInvalidLength:
      return "invalid base64 length " + at;
    case Base64ErrorKind::kInvalidCharacter:
      return "invalid base64 character at offset " + at;
    case Base64ErrorKind::kInvalidPadding:
      return "invalid base64 padding at offset " + at;
    case Base64ErrorKind::kTrailingBits:
      return "invalid base64 trailing bits at offset " + at;
  }
  // Reached only for a kind value outside the enumerators.
  return "invalid base64";
}

std::string base64_encode(std::span<const std::uint8_t> bytes) {
  return encode(bytes, kStandardAlphabet, true);
}

std::string base64_encode(std::string_view bytes) { return base64_encode(as_bytes(bytes)); }

std::expected<std::vector<std::uint8_t>, Base64Error> base64_decode(std::string_view text) {
  // Padded text is always a multiple of four long; for example, "TQ=" (length 3) fails here with
  // its length as the offset.
  if (text.size() % 4 != 0) {
    return std::unexpected(Base64Error{Base64ErrorKind::kInvalidLength, text.size()});
  }
  // Only one or two trailing `=` are stripped; "A===" leaves "A=", which fails with
  // kInvalidPadding at offset 1.
  std::size_t padding = 0;
  if (text.ends_with("==")) {
    padding = 2;
  } else if (text.ends_with('=')) {
    padding = 1;
  }
  // Any other "=" is reported by decode_symbols as misplaced padding.
  return decode_symbols(text.substr(0, text.size() - padding), kStandardTable);
}

std::string base64url_encode(std::span<const std::uint8_t> bytes) {
  return encode(bytes, kUrlAlphabet, false);
}

std::string base64url_encode(std::string_view bytes) { return base64url_encode(as_bytes(bytes)); }

std::expected<std::vector<std::uint8_t>, Base64Error> base64url_decode(std::string_view text) {
  // One symbol carries only 6 bits, never a whole byte.
  if (text.size() % 4 == 1) {
    return std::unexpected(Base64Error{Base64ErrorKind::kInvalidLength, text.size()});
  }
  // Nothing is stripped here, so any `=` in URL-safe text is reported as kInvalidPadding at its
  // offset.
  return decode_symbols(text, kUrlTable);
}

}  // namespace tarnwick::base
