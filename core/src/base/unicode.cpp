/*
 * Decodes, validates, trims and case-maps UTF-8 held in plain strings. The private scan routine is
 * the one decoder. decode_next wraps it for callers that stop at the first ill-formed sequence:
 * trimming, validation, decode_utf8 and join_words. to_utf8_lossy uses scan's failure length
 * directly to step over each ill-formed subpart. first_scalars and count_scalar_values do not
 * decode at all and count lead bytes instead. Case mapping rewrites pure ASCII byte by byte and
 * hands anything else to ICU's UTF-8 case mapper through map_case. No state is kept between calls.
 */
#include "base/unicode.h"

#include <unicode/bytestream.h>
#include <unicode/casemap.h>
#include <unicode/stringpiece.h>
#include <unicode/utypes.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <limits>

namespace tarnwick::base {
namespace {

// The result of decoding one sequence. A default Scan (value 0, length 1, not ok) is what an
// impossible lead byte yields, so the caller still moves forward one byte.
struct Scan {
  char32_t value = 0;
  // Bytes consumed: the sequence when `ok`, else the maximal ill-formed subpart (at least 1).
  std::size_t length = 1;
  bool ok = false;
};

bool is_continuation(unsigned char b) { return (b & 0xC0) == 0x80; }

// Well-formed sequences per the Unicode Standard, table 3-7. Encoding the second byte's range per
// lead byte is what excludes overlong forms, surrogates and values above U+10FFFF.
Scan scan(std::string_view bytes, std::size_t pos) {
  // Callers only pass pos < bytes.size(), so reading the lead byte stays in range.
  const auto lead = static_cast<unsigned char>(bytes[pos]);
  if (lead < 0x80) return {lead, 1, true};

  std::size_t need;
  unsigned char second_low = 0x80;
  unsigned char second_high = 0xBF;
  char32_t value;
  // Leads C0 and C1 could only start overlong two-byte forms, so the two-byte range begins at C2.
  // F5..FF and stray continuation bytes fall through to the final else.
  if (lead >= 0xC2 && lead <= 0xDF) {
    need = 1;
    value = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    need = 2;
    value = lead & 0x0F;
    // After E0, a second byte below A0 would be an overlong form. After ED, a second byte above 9F
    // would encode a surrogate in D800..DFFF.
    if (lead == 0xE0) second_low = 0xA0;
    if (lead == 0xED) second_high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    need = 3;
    value = lead & 0x07;
    // After F0, a second byte below 90 would be overlong. After F4, a second byte above 8F would
    // go past U+10FFFF.
    if (lead == 0xF0) second_low = 0x90;
    if (lead == 0xF4) second_high = 0x8F;
  } else {
    return {};
  }

  std::size_t length = 1;
  for (std::size_t i = 0; i < need; ++i) {
    // A truncated sequence reports the lead plus the continuation bytes seen so far as its length.
    // For example, "\xE2\x82" at the end of the text is one ill-formed subpart of length 2.
    if (pos + length >= bytes.size()) return {0, length, false};
    const auto b = static_cast<unsigned char>(bytes[pos + length]);
    const unsigned char low = i == 0 ? second_low : 0x80;
    const unsigned char high = i == 0 ? second_high : 0xBF;
    if (b < low || b > high) return {0, length, false};
    // Each continuation byte adds six bits. For "é" (C3 A9), value starts at 0x03 and becomes
    // (0x03 << 6) | 0x29 = 0xE9.
    value = (value << 6) | (b & 0x3F);
    ++length;
  }
  return {value, length, true};
}

bool is_ascii(std::string_view text) {
  return std::ranges::all_of(text, [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

using CaseMapFn = void (*)(const char*, std::uint32_t, icu::StringPiece, icu::ByteSink&,
                           icu::Edits*, UErrorCode&);

std::string map_case(std::string_view text, CaseMapFn fn) {
  // ICU takes 32-bit lengths; texts this large never reach case mapping.
  if (text.size() > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max())) {
    std::abort();
  }
  std::string out;
  // The reservation is only a first guess: a mapping can lengthen the text, as with ß upper-casing
  // to SS.
  out.reserve(text.size());
  icu::StringByteSink<std::string> sink(&out);
  UErrorCode status = U_ZERO_ERROR;
  // "" is the root locale; nullptr would pick up the process locale.
  fn("", 0, icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size())), sink, nullptr,
     status);
  // With the root locale and a growing sink, ICU fails only when memory runs out.
  if (U_FAILURE(status)) std::abort();
  return out;
}

}  // namespace

bool is_white_space(char32_t c) {
  switch (c) {
    case 0x0009:
    case 0x000A:
    case 0x000B:
    case 0x000C:
    case 0x000D:
    case 0x0020:
    case 0x0085:
    case 0x00A0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
      return true;
    default:
      // This default covers the U+2000..U+200A block; U+200B falls outside it.
      return c >= 0x2000 && c <= 0x200A;
  }
}

bool is_control(char32_t c) { return c <= 0x1F || (c >= 0x7F && c <= 0x9F); }

bool is_scalar_value(char32_t c) { return c <= 0x10FFFF && (c < 0xD800 || c > 0xDFFF); }

std::string_view trim_start(std::string_view text) {
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t next = pos;
    const auto c = decode_next(text, next);
    if (!c || !is_white_space(*c)) break;
    pos = next;
  }
  return text.substr(pos);
}

std::string_view trim_end(std::string_view text) {
  std::size_t end = text.size();
  while (end > 0) {
    std::size_t start = end - 1;
    // Steps back over at most three continuation bytes to the lead of the last sequence. It then
    // decodes from there over the text cut at end and requires the decode to stop exactly at end,
    // so an ill-formed tail is never trimmed. For example, "a" followed by U+3000 (61 E3 80 80)
    // backs up to offset 1, decodes U+3000 ending at 4, and end becomes 1.
    while (start > 0 && end - start < 4 &&
           is_continuation(static_cast<unsigned char>(text[start]))) {
      --start;
    }
    std::size_t next = start;
    const auto c = decode_next(text.substr(0, end), next);
    if (!c || next != end || !is_white_space(*c)) break;
    end = start;
  }
  return text.substr(0, end);
}

std::string_view trim_white_space(std::string_view text) { return trim_end(trim_start(text)); }

bool is_blank(std::string_view text) { return trim_start(text).empty(); }

std::string join_words(std::string_view text) {
  std::string out;
  std::size_t word_start = 0;
  bool in_word = false;
  std::size_t pos = 0;
  auto end_word = [&](std::size_t end) {
    if (!out.empty()) out += ' ';
    out.append(text.substr(word_start, end - word_start));
  };
  while (pos < text.size()) {
    const std::size_t at = pos;
    const std::optional<char32_t> scalar = decode_next(text, pos);
    // On an ill-formed byte decode_next leaves pos unchanged, so the byte is stepped over here and
    // counts as part of the current word.
    if (!scalar) ++pos;
    const bool space = scalar && is_white_space(*scalar);
    // `at` is where the current scalar began, so a word ends just before the first white space
    // that follows it.
    if (space && in_word) {
      end_word(at);
      in_word = false;
    } else if (!space && !in_word) {
      word_start = at;
      in_word = true;
    }
  }
  if (in_word) end_word(text.size());
  return out;
}

std::string_view first_scalars(std::string_view text, std::size_t limit) {
  std::size_t count = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Continuation bytes are not counted. The prefix stops just before the lead of the scalar
    // numbered limit + 1, so a limit of 0 gives an empty result for any text that starts with a
    // lead byte.
    if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;
    if (count == limit) return text.substr(0, i);
    ++count;
  }
  return text;
}

std::string to_lower(std::string_view text) {
  // Only A..Z and a..z change case within ASCII, so ICU is needed only when a byte of 0x80 or
  // above is present.
  if (is_ascii(text)) {
    std::string out(text);
    for (char& c : out) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
  }
  return map_case(text, &icu::CaseMap::utf8ToLower);
}

std::string to_upper(std::string_view text) {
  if (is_ascii(text)) {
    std::string out(text);
    for (char& c : out) {
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return out;
  }
  return map_case(text, &icu::CaseMap::utf8ToUpper);
}

bool is_valid_utf8(std::string_view bytes) {
  std::size_t pos = 0;
  while (pos < bytes.size()) {
    if (!decode_next(bytes, pos)) return false;
  }
  return true;
}

std::size_t count_scalar_values(std::string_view text) {
  // Each non-continuation byte is taken as the start of one scalar.
  return static_cast<std::size_t>(std::ranges::count_if(
      text, [](char c) { return !is_continuation(static_cast<unsigned char>(c)); }));
}

std::optional<char32_t> decode_next(std::string_view bytes, std::size_t& pos) {
  if (pos >= bytes.size()) return std::nullopt;
  const Scan s = scan(bytes, pos);
  // On failure pos stays at the start of the bad sequence, which is why decode_utf8 can report it
  // as valid_up_to.
  if (!s.ok) return std::nullopt;
  pos += s.length;
  return s.value;
}

std::expected<std::u32string, Utf8Error> decode_utf8(std::string_view bytes) {
  std::u32string out;
  // Every scalar takes at least one byte, so the byte count is an upper bound on the number of
  // scalars.
  out.reserve(bytes.size());
  std::size_t pos = 0;
  while (pos < bytes.size()) {
    const auto c = decode_next(bytes, pos);
    if (!c) return std::unexpected(Utf8Error{pos});
    out.push_back(*c);
  }
  return out;
}

void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    // Three-byte form. For example, U+20AC gives E2, then 0x80 | 0x02 = 82, then 0x80 | 0x2C = AC.
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

std::string encode_utf8(std::u32string_view scalars) {
  std::string out;
  out.reserve(scalars.size());
  for (char32_t c : scalars) append_utf8(out, c);
  return out;
}

std::string to_utf8_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  std::size_t pos = 0;
  while (pos < bytes.size()) {
    const Scan s = scan(bytes, pos);
    if (s.ok) {
      out.append(bytes.substr(pos, s.length));
    } else {
      append_utf8(out, kReplacementCharacter);
    }
    // Advances by at least one byte on every pass, because a Scan's length is never below 1.
    pos += s.length;
  }
  return out;
}

}  // namespace tarnwick::base
