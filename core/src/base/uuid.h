#pragma once

// 128-bit UUIDs: random version 4 generation and the standard text forms.

#include <array>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <string>
#include <string_view>

namespace tarnwick::base {

enum class UuidErrorKind {
  kInvalidLength,     // not 32, 36, 38 or 45 characters
  kInvalidCharacter,  // a non-hex digit, or a stray brace or prefix
  kInvalidGroup,      // hyphens missing or in the wrong place
};

struct UuidError {
  UuidErrorKind kind = UuidErrorKind::kInvalidLength;
  // The input length for kInvalidLength, else the offset of the offending character.
  std::size_t position = 0;

  friend bool operator==(const UuidError&, const UuidError&) = default;
};

// The reason in words, e.g. "invalid character at offset 3".
std::string describe(const UuidError& error);

struct Uuid {
  std::array<std::uint8_t, 16> bytes{};

  // A random version 4 UUID from the operating system's random source.
  static Uuid new_v4();
  // A version 4 shaped UUID that only `input` decides (the first bytes of its SHA-256): the same
  // input always gives the same id, so an operation made again from the same input makes the
  // same ids, and every reader that checks ids takes it.
  static Uuid derived_v4(std::string_view input);

  bool is_nil() const;
  // Version 4 with the RFC 4122 variant.
  bool is_v4() const;
  // Lower-case hyphenated, 36 characters.
  std::string to_string() const;

  friend bool operator==(const Uuid&, const Uuid&) = default;
  friend auto operator<=>(const Uuid&, const Uuid&) = default;
};

// Accepts, with hex digits in either case: hyphenated 8-4-4-4-12, 32 hex digits, the hyphenated
// form in braces, and the hyphenated form after a "urn:uuid:" prefix (the prefix in either case,
// as URN schemes and namespace ids are case-insensitive). Any version is accepted; callers that
// need version 4 check is_v4().
[[nodiscard]] std::expected<Uuid, UuidError> parse_uuid(std::string_view text);

}  // namespace tarnwick::base

template <>
struct std::hash<tarnwick::base::Uuid> {
  std::size_t operator()(const tarnwick::base::Uuid& id) const noexcept;
};
