#pragma once

// Unicode helpers over UTF-8 text held in std::string / std::string_view.
//
// The trimming and case helpers take valid UTF-8 (check untrusted bytes with is_valid_utf8 or
// convert them with to_utf8_lossy first). On ill-formed input they stay memory-safe and leave the
// ill-formed bytes in place, but the result is otherwise unspecified.
//
// Everything here is stateless and safe to call from any thread.

#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace tarnwick::base {

inline constexpr char32_t kReplacementCharacter = U'\uFFFD';

// The White_Space property: U+0009..U+000D, U+0020, U+0085, U+00A0, U+1680, U+2000..U+200A,
// U+2028, U+2029, U+202F, U+205F, U+3000. U+200B and U+FEFF are not white space.
bool is_white_space(char32_t c);

// General category Cc: U+0000..U+001F and U+007F..U+009F.
bool is_control(char32_t c);

// True for U+0000..U+10FFFF outside the surrogate range.
bool is_scalar_value(char32_t c);

std::string_view trim_white_space(std::string_view text);
std::string_view trim_start(std::string_view text);
std::string_view trim_end(std::string_view text);

// Empty, or made only of white space.
bool is_blank(std::string_view text);

// The words of `text` (split at runs of White_Space) joined by single spaces, with nothing at
// either end. An ill-formed byte is never white space: it stays inside its word.
std::string join_words(std::string_view text);

// The longest prefix of `text` holding at most `limit` scalar values. Counts lead bytes, so it
// never splits a UTF-8 sequence.
std::string_view first_scalars(std::string_view text, std::size_t limit);

// Full case mapping with the root locale, so results never depend on the user's locale:
// "ß" upper-cases to "SS", "İ" lower-cases to "i̇", and a final capital sigma becomes "ς".
std::string to_lower(std::string_view text);
std::string to_upper(std::string_view text);

// Strict UTF-8: refuses overlong forms, surrogates, values above U+10FFFF and truncated
// sequences.
bool is_valid_utf8(std::string_view bytes);

// The number of scalar values of valid UTF-8 text (on ill-formed input, the number of lead
// bytes, which never exceeds the byte count).
std::size_t count_scalar_values(std::string_view text);

// Decodes one well-formed sequence at `pos` and moves `pos` past it. Nothing, with `pos`
// unchanged, at the end of the text or where the bytes at `pos` are not a well-formed sequence.
std::optional<char32_t> decode_next(std::string_view bytes, std::size_t& pos);

struct Utf8Error {
  // Length of the longest valid prefix, i.e. the offset of the first ill-formed sequence.
  std::size_t valid_up_to = 0;

  friend bool operator==(const Utf8Error&, const Utf8Error&) = default;
};

[[nodiscard]] std::expected<std::u32string, Utf8Error> decode_utf8(std::string_view bytes);

// Precondition: `c` is a scalar value.
void append_utf8(std::string& out, char32_t c);
std::string encode_utf8(std::u32string_view scalars);

// Replaces each maximal ill-formed subpart with U+FFFD (the Unicode-recommended practice), so
// "\xF0\x9F\x98" becomes one U+FFFD and "\xC0\x80" becomes two.
std::string to_utf8_lossy(std::string_view bytes);

}  // namespace tarnwick::base
