/*
 * Generates, parses and prints 16-byte UUIDs. new_v4 fills the bytes from OpenSSL's random source
 * and derived_v4 from a SHA-256 digest; both then stamp the version and variant bits the same way,
 * which is what is_v4 checks. parse_uuid picks the text form by its length and strips braces or
 * the URN prefix. It then lets parse_digits read the hex digits, passing an offset so that error
 * positions refer to the caller's whole text. to_string writes the hyphenated lower-case form, and
 * the std::hash specialisation folds the two 8-byte halves together.
 */
#include "base/uuid.h"

#include <openssl/rand.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "base/hash.h"

namespace tarnwick::base {
namespace {

constexpr std::string_view kUrnPrefix = "urn:uuid:";
// The offsets of the hyphens in the 36-character form, after groups of 8, 4, 4 and 4 digits.
constexpr std::size_t kHyphenPositions[] = {8, 13, 18, 23};

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool is_hyphen_position(std::size_t i) {
  for (std::size_t p : kHyphenPositions) {
    if (p == i) return true;
  }
  return false;
}

// `offset` places error positions in the caller's whole text.
std::expected<Uuid, UuidError> parse_digits(std::string_view text, bool hyphenated,
                                            std::size_t offset) {
  Uuid id;
  // `nibble` counts the hex digits read so far. Because id starts zeroed, each digit is ORed into
  // its half-byte, with even-numbered digits in the high half: "1f" gives 0x10 | 0x0F = 0x1F.
  std::size_t nibble = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    const bool want_hyphen = hyphenated && is_hyphen_position(i);
    // In a hyphenated form, any missing or misplaced hyphen is reported as kInvalidGroup. In the
    // plain 32-digit form, a hyphen is an invalid character.
    if (want_hyphen != (c == '-')) {
      if (want_hyphen || hyphenated)
        return std::unexpected(UuidError{UuidErrorKind::kInvalidGroup, offset + i});
      return std::unexpected(UuidError{UuidErrorKind::kInvalidCharacter, offset + i});
    }
    if (want_hyphen) continue;
    const int v = hex_value(c);
    if (v < 0) return std::unexpected(UuidError{UuidErrorKind::kInvalidCharacter, offset + i});
    id.bytes[nibble / 2] |= static_cast<std::uint8_t>(nibble % 2 == 0 ? v << 4 : v);
    ++nibble;
  }
  return id;
}

}  // namespace

std::string describe(const UuidError& error) {
  switch (error.kind) {
    case UuidErrorKind::kInvalidLength:
      return "invalid length " + std::to_string(error.position) +
             ", expected 32 hex digits or a hyphenated, braced or URN form";
    case UuidErrorKind::kInvalidCharacter:
      return "invalid character at offset " + std::to_string(error.position);
    case UuidErrorKind::kInvalidGroup:
      return "hyphens must separate groups of 8-4-4-4-12 hex digits (offset " +
             std::to_string(error.position) + ")";
  }
  // Reached only for a kind value outside the listed enumerators.
  return "invalid UUID";
}

Uuid Uuid::new_v4() {
  Uuid id;
  // Ids are drawn where nothing can report a failure (constructors of domain values), and a
  // system whose random source fails cannot make ids that are safe to rely on: stop here rather
  // than hand out predictable ones.
  if (RAND_bytes(id.bytes.data(), static_cast<int>(id.bytes.size())) != 1) std::abort();
  // Byte 6 keeps its low nibble and gets 4 as its high nibble, the version. Byte 8 keeps its low
  // six bits and gets 10 as its top two bits, the variant: 0xFF becomes 0xBF.
  id.bytes[6] = static_cast<std::uint8_t>((id.bytes[6] & 0x0F) | 0x40);
  id.bytes[8] = static_cast<std::uint8_t>((id.bytes[8] & 0x3F) | 0x80);
  return id;
}

Uuid Uuid::derived_v4(std::string_view input) {
  const Sha256Digest digest = sha256(input);
  Uuid id;
  // Takes the first 16 of the digest's 32 bytes.
  std::copy_n(digest.begin(), id.bytes.size(), id.bytes.begin());
  id.bytes[6] = static_cast<std::uint8_t>((id.bytes[6] & 0x0F) | 0x40);
  id.bytes[8] = static_cast<std::uint8_t>((id.bytes[8] & 0x3F) | 0x80);
  return id;
}

bool Uuid::is_nil() const { return *this == Uuid{}; }

bool Uuid::is_v4() const { return (bytes[6] & 0xF0) == 0x40 && (bytes[8] & 0xC0) == 0x80; }

std::string Uuid::to_string() const {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(36);
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    // Hyphens before bytes 4, 6, 8 and 10 give groups of 8-4-4-4-12 digits, 36 characters in all.
    if (i == 4 || i == 6 || i == 8 || i == 10) out.push_back('-');
    out.push_back(kDigits[bytes[i] >> 4]);
    out.push_back(kDigits[bytes[i] & 0x0F]);
  }
  return out;
}

std::expected<Uuid, UuidError> parse_uuid(std::string_view text) {
  switch (text.size()) {
    case 32:
      return parse_digits(text, false, 0);
    case 36:
      return parse_digits(text, true, 0);
    case 38:
      if (text.front() != '{')
        return std::unexpected(UuidError{UuidErrorKind::kInvalidCharacter, 0});
      // 37 is the offset of the last character in the 38-character braced form.
      if (text.back() != '}')
        return std::unexpected(UuidError{UuidErrorKind::kInvalidCharacter, 37});
      // The inner 36 characters start at offset 1, so a bad digit at inner offset 5 is reported at
      // offset 6.
      return parse_digits(text.substr(1, 36), true, 1);
    case 45:
      for (std::size_t i = 0; i < kUrnPrefix.size(); ++i) {
        // Only the input is lower-cased, and kUrnPrefix is already lower case, so "URN:UUID:" is
        // accepted too.
        if (ascii_lower(text[i]) != kUrnPrefix[i]) {
          return std::unexpected(UuidError{UuidErrorKind::kInvalidCharacter, i});
        }
      }
      return parse_digits(text.substr(kUrnPrefix.size()), true, kUrnPrefix.size());
    default:
      return std::unexpected(UuidError{UuidErrorKind::kInvalidLength, text.size()});
  }
}

}  // namespace tarnwick::base

std::size_t std::hash<tarnwick::base::Uuid>::operator()(
    const tarnwick::base::Uuid& id) const noexcept {
  std::uint64_t high;
  std::uint64_t low;
  std::memcpy(&high, id.bytes.data(), sizeof high);
  std::memcpy(&low, id.bytes.data() + sizeof high, sizeof low);
  // Multiplying the low half before the XOR keeps equal halves from cancelling to zero.
  return static_cast<std::size_t>(high ^ (low * 0x9E3779B97F4A7C15ULL));
}
