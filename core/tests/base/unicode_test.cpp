/*
 * Tests the base Unicode helpers on UTF-8 string_views and char32_t values. They cover white-space
 * and control classification, trimming, case mapping, scalar counting, word joining, cutting text
 * to a number of scalars, validation with decoding and re-encoding, step-by-step decoding, and
 * lossy repair. Every test is table-driven, with SCOPED_TRACE naming the input when a check fails.
 */
#include "base/unicode.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace tarnwick::base {
namespace {

TEST(UnicodeTest, WhiteSpaceAndControlMembership) {
  struct Case {
    char32_t c;
    bool white_space;
    bool control;
  };
  // Several cases sit at range edges. U+2000 and U+200A end a run of white space, and U+200B just
  // past it is not white space. U+1FFF just before the run is neither. U+007F and U+009F bound the
  // second control range. Tab, CR and U+0085 belong to both sets.
  const Case cases[] = {
      {U'\u0000', false, true},  {U'\u0008', false, true},  {U'\t', true, true},
      {U'\r', true, true},       {U'\u000E', false, true},  {U'\u001F', false, true},
      {U' ', true, false},       {U'!', false, false},      {U'\u007E', false, false},
      {U'\u007F', false, true},  {U'\u0084', false, true},  {U'\u0085', true, true},
      {U'\u009F', false, true},  {U'\u00A0', true, false},  {U'\u00A1', false, false},
      {U'\u1680', true, false},  {U'\u1FFF', false, false}, {U'\u2000', true, false},
      {U'\u2005', true, false},  {U'\u200A', true, false},  {U'\u200B', false, false},
      {U'\u2027', false, false}, {U'\u2028', true, false},  {U'\u2029', true, false},
      {U'\u202F', true, false},  {U'\u205F', true, false},  {U'\u3000', true, false},
      {U'\uFEFF', false, false}, {U'\U0001F600', false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<unsigned>(c.c));
    EXPECT_EQ(is_white_space(c.c), c.white_space);
    EXPECT_EQ(is_control(c.c), c.control);
  }
}

TEST(UnicodeTest, Trim) {
  struct Case {
    std::string_view input;
    std::string_view both;
    std::string_view start;
    std::string_view end;
  };
  // The columns hold the result of trimming both ends, only the start, and only the end.
  const Case cases[] = {
      {"", "", "", ""},
      {" \t\n", "", "", ""},
      {"abc", "abc", "abc", "abc"},
      {" a b ", "a b", "a b ", " a b"},
      // NBSP, ideographic space, NEL, line separator, em space around the text.
      {"\u00A0\u3000x y\u0085\u2028\u2003", "x y", "x y\u0085\u2028\u2003", "\u00A0\u3000x y"},
      // Zero-width space and byte order mark are kept.
      {"\u200Bx\uFEFF", "\u200Bx\uFEFF", "\u200Bx\uFEFF", "\u200Bx\uFEFF"},
      // Non-ASCII letters next to white space are not cut into.
      {"\u2002é\u2002", "é", "é\u2002", "\u2002é"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    EXPECT_EQ(trim_white_space(c.input), c.both);
    EXPECT_EQ(trim_start(c.input), c.start);
    EXPECT_EQ(trim_end(c.input), c.end);
    // is_blank must agree with trimming both ends, so a string counts as blank exactly when the
    // trim leaves nothing.
    EXPECT_EQ(is_blank(c.input), c.both.empty());
  }
}

TEST(UnicodeTest, TrimLeavesIllFormedBytesInPlace) {
  // A stray continuation byte is not white space and is kept, while the spaces around it are
  // trimmed.
  EXPECT_EQ(trim_white_space(" \x80 "), "\x80");
  EXPECT_EQ(trim_white_space("\xE3\x80 "), "\xE3\x80");
  // Walking back from the end over continuation bytes must not drop them as if they formed a
  // sequence.
  EXPECT_EQ(trim_end("a\x80\x80\x80\x80"), "a\x80\x80\x80\x80");
}

TEST(UnicodeTest, CaseMapping) {
  struct Case {
    std::string_view input;
    std::string_view lower;
    std::string_view upper;
  };
  // The cases include mappings that change length (ß to SS, ﬁ to FI, İ to i plus U+0307), a
  // title-case digraph, and context-dependent final sigma.
  const Case cases[] = {
      {"", "", ""},
      {"Hello, World 42", "hello, world 42", "HELLO, WORLD 42"},
      {"straße", "straße", "STRASSE"},
      {"İstanbul", "i\u0307stanbul", "İSTANBUL"},
      // Title-case digraph: lower dž, upper DŽ.
      {"ǅemal", "ǆemal", "ǄEMAL"},
      // Final sigma at a word end, medial sigma inside, lone sigma stays medial.
      {"ΟΔΟΣ ΟΔΟΣ", "οδο\u03C2 οδο\u03C2", "ΟΔΟΣ ΟΔΟΣ"},
      {"ΣΑΣ", "\u03C3α\u03C2", "ΣΑΣ"},
      {"Σ", "\u03C3", "Σ"},
      // Dotless i and Turkish-independent I: root locale, not Turkish.
      {"Iı", "iı", "II"},
      {"ﬁ", "ﬁ", "FI"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    EXPECT_EQ(to_lower(c.input), c.lower);
    EXPECT_EQ(to_upper(c.input), c.upper);
  }
}

TEST(UnicodeTest, CountScalarValues) {
  struct Case {
    std::string_view text;
    std::size_t count;
  };
  const Case cases[] = {
      {"", 0}, {"abc", 3}, {"é", 1}, {"€", 1}, {"\U0001F600", 1}, {"aé€\U0001F600", 4},
      {std::string_view("\0\0", 2), 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(count_scalar_values(c.text), c.count);
  }
}

TEST(UnicodeTest, JoinWordsCollapsesEveryWhiteSpaceRun) {
  struct Case {
    std::string_view text;
    std::string_view joined;
  };
  // Any run of white space, ASCII or not, becomes one ASCII space, and leading and trailing runs
  // are dropped.
  const Case cases[] = {
      {"", ""},
      {" \t\n ", ""},
      {"one", "one"},
      {"  two\t\twords \n", "two words"},
      {"a\u00A0b\u2003\u3000c", "a b c"},  // no-break, em and ideographic spaces
      {"x\xFF y", "x\xFF y"},              // an ill-formed byte stays in its word
      {"\xFF \xFE", "\xFF \xFE"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(join_words(c.text), c.joined);
  }
}

TEST(UnicodeTest, FirstScalarsNeverSplitsASequence) {
  struct Case {
    std::string_view text;
    std::size_t limit;
    std::string_view head;
  };
  const Case cases[] = {
      {"", 3, ""},
      {"abc", 0, ""},
      {"abc", 2, "ab"},
      {"abc", 3, "abc"},
      {"abc", 9, "abc"},
      {"a\u00E9\u20AC", 2, "a\u00E9"},
      {"\U0001F600x", 1, "\U0001F600"},
      {"\u20AC\u20AC", 1, "\u20AC"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(first_scalars(c.text, c.limit), c.head);
  }
}

TEST(UnicodeTest, Utf8Validation) {
  struct Case {
    std::string_view bytes;
    bool valid;
    std::size_t valid_up_to;  // for invalid input
  };
  // valid_up_to is the byte length of the longest valid prefix. For "\xC3\xA9\xC3\xC3\xA9", the
  // two-byte é is valid and the next \xC3 is truncated, so the value is 2.
  const Case cases[] = {
      {"", true, 0},
      {"plain", true, 0},
      {"\x7F\u0080\u07FF\u0800\uFFFF\U00010000\U0010FFFF", true, 0},
      {"\uD7FF\uE000", true, 0},
      {"a\xC0\x80", false, 1},            // overlong NUL
      {"\xC1\xBF", false, 0},             // overlong
      {"\xE0\x80\x80", false, 0},         // overlong three-byte
      {"\xE0\x9F\xBF", false, 0},         // overlong three-byte, top edge
      {"\xF0\x8F\xBF\xBF", false, 0},     // overlong four-byte
      {"ab\xED\xA0\x80", false, 2},       // high surrogate
      {"\xED\xBF\xBF", false, 0},         // low surrogate
      {"\xF4\x90\x80\x80", false, 0},     // above U+10FFFF
      {"\xF5\x80\x80\x80", false, 0},     // lead byte that never occurs
      {"\xFF", false, 0},
      {"x\x80", false, 1},                // lone continuation
      {"\xC3", false, 0},                 // truncated at the end
      {"\xE2\x82", false, 0},
      {"\xF0\x9F\x98", false, 0},
      {"\xE2\x82z", false, 0},            // truncated before ASCII
      {"\xC3\xA9\xC3\xC3\xA9", false, 2}, // truncated in the middle
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(std::string(c.bytes)));
    EXPECT_EQ(is_valid_utf8(c.bytes), c.valid);
    const auto decoded = decode_utf8(c.bytes);
    ASSERT_EQ(decoded.has_value(), c.valid);
    if (c.valid) {
      // Re-encoding the decoded scalars must give back the exact input bytes.
      EXPECT_EQ(encode_utf8(*decoded), c.bytes);
    } else {
      EXPECT_EQ(decoded.error().valid_up_to, c.valid_up_to);
    }
  }
}

TEST(UnicodeTest, DecodeNextAndAppend) {
  const std::string_view text = "a\u00E9\u20AC\U0001F600";
  const char32_t expected[] = {U'a', U'\u00E9', U'\u20AC', U'\U0001F600'};
  std::size_t pos = 0;
  std::string rebuilt;
  for (char32_t want : expected) {
    const auto got = decode_next(text, pos);
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(*got, want);
    append_utf8(rebuilt, *got);
  }
  EXPECT_EQ(pos, text.size());
  // At the end of the text, decode_next returns nothing.
  EXPECT_FALSE(decode_next(text, pos).has_value());
  EXPECT_EQ(rebuilt, text);

  std::size_t bad = 1;
  EXPECT_FALSE(decode_next("a\xE2\x82", bad).has_value());
  // On a truncated sequence, decode_next fails and leaves pos where it was.
  EXPECT_EQ(bad, 1u);
}

TEST(UnicodeTest, LossyReplacesMaximalSubparts) {
  struct Case {
    std::string_view bytes;
    std::string_view text;
  };
  // A lead byte that no valid sequence can continue from yields one U+FFFD per byte. A valid but
  // truncated prefix yields a single U+FFFD, and decoding then resumes at the next lead byte.
  const Case cases[] = {
      {"ok é", "ok é"},
      {"a\x80z", "a\uFFFDz"},
      {"\xC0\x80", "\uFFFD\uFFFD"},
      {"\xED\xA0\x80", "\uFFFD\uFFFD\uFFFD"},
      {"\xF0\x9F\x98", "\uFFFD"},
      {"\xF0\x9F\x98!", "\uFFFD!"},
      {"\xE2\x82\xE2\x82\xAC", "\uFFFD\u20AC"},
      {"\xF4\x90\x80\x80", "\uFFFD\uFFFD\uFFFD\uFFFD"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(std::string(c.bytes)));
    EXPECT_EQ(to_utf8_lossy(c.bytes), c.text);
  }
}

}  // namespace
}  // namespace tarnwick::base
