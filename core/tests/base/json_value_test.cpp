/*
 * Checks the JSON reader, where parse gives either a Value or an error that carries a message, a
 * line and a column. A table-driven suite checks that each rejected input yields exactly the
 * expected message. Other tests pin the depth limit, the number kind chosen for each literal,
 * escape decoding, object member order with duplicates, and the round trip through nlohmann
 * ordered_json. A last table checks the text describe produces for each kind of value.
 */
#include "base/json_value.h"

#include <gtest/gtest.h>

#include <cmath>
#include <nlohmann/json.hpp>
#include <string>

namespace tarnwick::base::json {
namespace {

using namespace std::string_literals;

// Gives depth opening brackets followed by depth closing ones, so depth 3 yields "[[[]]]", which
// is three nested arrays; used just at and just past kMaxDepth.
std::string nested_arrays(std::size_t depth) {
  return std::string(depth, '[') + std::string(depth, ']');
}

// One rejected input; name becomes the generated test's suffix through the lambda closing the
// instantiation, so each name must be unique and made only of letters, digits or underscores.
struct Refusal {
  std::string name;
  std::string text;
  std::string message;
};

class ParseRefusal : public testing::TestWithParam<Refusal> {};

TEST_P(ParseRefusal, RefusesWithMessage) {
  // The message is compared exactly, so the position has to stay in the separate line and column
  // fields.
  const auto parsed = parse(GetParam().text);
  ASSERT_FALSE(parsed.has_value());
  EXPECT_EQ(parsed.error().message, GetParam().message);
  EXPECT_GE(parsed.error().line, 1u);
}

// RawNul builds its text with an explicit length of 5 because the pointer-only constructor would
// stop at the embedded NUL. Input that ends mid-token reports EOF rather than a shape error: "1e+"
// ends after the sign and "nul" ends early. "tru3" instead hits a wrong character and gives
// "expected ident".
INSTANTIATE_TEST_SUITE_P(
    Strict, ParseRefusal,
    testing::Values(
        Refusal{"Empty", "", "EOF while parsing a value"},
        Refusal{"OnlyWhitespace", " \n", "EOF while parsing a value"},
        Refusal{"TrailingGarbage", "{} x", "trailing characters"},
        Refusal{"SecondValue", "1 2", "trailing characters"},
        Refusal{"LeadingZero", "01", "invalid number"},
        Refusal{"NegativeLeadingZero", "-01", "invalid number"},
        Refusal{"BareMinus", "-x", "invalid number"},
        Refusal{"FractionWithoutDigits", "1.e3", "invalid number"},
        Refusal{"ExponentWithoutDigits", "1e+", "EOF while parsing a value"},
        Refusal{"LeadingPlus", "+1", "expected value"},
        Refusal{"HugeFloat", "1e400", "number out of range"},
        Refusal{"LoneHighSurrogate", R"("\ud800")", "lone leading surrogate in hex escape"},
        Refusal{"HighSurrogateThenLetter", R"("\ud800x")", "lone leading surrogate in hex escape"},
        Refusal{"HighSurrogateThenHigh", R"("\ud800\ud800")",
                "lone leading surrogate in hex escape"},
        Refusal{"LoneLowSurrogate", R"("\udc00")", "lone trailing surrogate in hex escape"},
        Refusal{"ShortHexEscape", R"("\u12")", "invalid escape"},
        Refusal{"UnknownEscape", R"("\x")", "invalid escape"},
        Refusal{"RawTab", "\"a\tb\"",
                "control character (\\u0000-\\u001F) found while parsing a string"},
        Refusal{"RawNul", std::string("\"a\0b\"", 5),
                "control character (\\u0000-\\u001F) found while parsing a string"},
        Refusal{"InvalidUtf8Byte", "\"\xff\"", "invalid unicode code point"},
        Refusal{"TruncatedUtf8", "\"\xc3\"", "invalid unicode code point"},
        Refusal{"OverlongUtf8", "\"\xc0\xaf\"", "invalid unicode code point"},
        Refusal{"EncodedSurrogate", "\"\xed\xa0\x80\"", "invalid unicode code point"},
        Refusal{"AboveUnicode", "\"\xf4\x90\x80\x80\"", "invalid unicode code point"},
        Refusal{"UnclosedString", "\"abc", "EOF while parsing a string"},
        Refusal{"UnclosedArray", "[1", "EOF while parsing a list"},
        Refusal{"UnclosedObject", "{\"a\":1", "EOF while parsing an object"},
        Refusal{"TrailingCommaArray", "[1,]", "trailing comma"},
        Refusal{"TrailingCommaObject", "{\"a\":1,}", "trailing comma"},
        Refusal{"NumberKey", "{1:2}", "key must be a string"},
        Refusal{"MissingColon", "{\"a\" 1}", "expected `:`"},
        Refusal{"MissingComma", "[1 2]", "expected `,` or `]`"},
        Refusal{"MissingObjectComma", "{\"a\":1 \"b\":2}", "expected `,` or `}`"},
        Refusal{"MisspelledLiteral", "nul", "EOF while parsing a value"},
        Refusal{"WrongLiteral", "tru3", "expected ident"},
        Refusal{"FormFeedIsNotWhitespace", "\f1", "expected value"},
        Refusal{"NonBreakingSpaceIsNotWhitespace",
                "\xc2\xa0"
                "1",
                "expected value"},
        Refusal{"TooDeep", nested_arrays(kMaxDepth + 1), "recursion limit exceeded"},
        Refusal{"TooDeepObjects",
                [] {
                  // Builds one object level more than the limit: with a limit of 2 the loop runs
                  // for i = 0, 1, 2 and gives {"a":{"a":{"a":1}}}.
                  std::string text;
                  for (std::size_t i = 0; i <= kMaxDepth; ++i) text += "{\"a\":";
                  // The closing count, kMaxDepth + 1, must match the number of openings from the
                  // loop's <= bound, or the refusal would be EOF instead of depth.
                  return text + "1" + std::string(kMaxDepth + 1, '}');
                }(),
                "recursion limit exceeded"}),
    [](const auto& info) { return info.param.name; });

TEST(ParseTest, PositionIsKeptOutOfTheMessage) {
  const auto parsed = parse("{\n  \"a\": 1,\n  \"b\" 2\n}");
  ASSERT_FALSE(parsed.has_value());
  EXPECT_EQ(parsed.error().message, "expected `:`");
  EXPECT_EQ(parsed.error().line, 3u);
  EXPECT_EQ(parsed.error().column, 7u);
}

TEST(ParseTest, DepthLimitItselfIsAccepted) {
  // Together with TooDeep this makes the limit inclusive: exactly kMaxDepth levels parse, one more
  // is refused.
  EXPECT_TRUE(parse(nested_arrays(kMaxDepth)).has_value());
}

// Integer literals become uint64 when non-negative and int64 when negative, then float once they
// leave that range. Any fraction or exponent gives a float. "-0" is a float because no integer
// keeps the sign. 1e-400 underflows to 0.0 and is accepted, unlike the refused 1e400.
TEST(ParseTest, NumbersKeepTheKindTheyWereWrittenIn) {
  struct Case {
    std::string text;
    Value expected;
  };
  const Case cases[] = {
      {"0", Value(std::uint64_t{0})},
      {"5", Value(std::uint64_t{5})},
      {"18446744073709551615", Value(std::uint64_t{18446744073709551615u})},
      {"18446744073709551616", Value(18446744073709551616.0)},
      {"-1", Value(std::int64_t{-1})},
      {"-9223372036854775808", Value(std::numeric_limits<std::int64_t>::min())},
      {"-9223372036854775809", Value(-9223372036854775809.0)},
      {"-0", Value(-0.0)},
      {"1.0", Value(1.0)},
      {"1e3", Value(1000.0)},
      {"1E+3", Value(1000.0)},
      {"-2.5e-3", Value(-0.0025)},
      {"1e-400", Value(0.0)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto parsed = parse(c.text);
    ASSERT_TRUE(parsed.has_value()) << parsed.error().message;
    // Kind is checked on its own as well as equality, so the representation itself is pinned.
    EXPECT_EQ(parsed->kind(), c.expected.kind());
    EXPECT_EQ(*parsed, c.expected);
  }
  // -0.0 compares equal to 0.0, so only signbit shows that the negative zero survived.
  EXPECT_TRUE(std::signbit(parse("-0")->as_float()));
}

TEST(ParseTest, StringsDecodeEscapesAndKeepUtf8) {
  struct Case {
    std::string text;
    std::string expected;
  };
  const Case cases[] = {
      {R"("a\"b\\c\/d")", "a\"b\\c/d"},      {R"("\b\f\n\r\t")", "\b\f\n\r\t"},
      {R"("\u0000")", std::string("\0", 1)}, {R"("\u00e9\u20AC")", "\u00e9\u20ac"},
      {R"("\ud83d\ude00")", "\U0001F600"},   {"\"\xf0\x9f\x98\x80 \x7f\"", "\U0001F600 \x7f"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto parsed = parse(c.text);
    ASSERT_TRUE(parsed.has_value()) << parsed.error().message;
    EXPECT_EQ(parsed->as_string(), c.expected);
  }
}

TEST(ParseTest, ObjectsKeepOrderAndDuplicates) {
  // Tab, CR and LF between tokens are accepted as whitespace; the second "b" member is kept, not
  // merged.
  const auto parsed = parse(" {\"b\":1,\t\"a\":[true,null],\r\n\"b\":\"x\"} ");
  ASSERT_TRUE(parsed.has_value());
  const Value::Object expected = {
      Member{"b", Value(1)},
      Member{"a", Value(Value::Array{Value(true), Value(nullptr)})},
      Member{"b", Value("x")},
  };
  EXPECT_EQ(parsed->as_object(), expected);
  // find returns the first member with the key and nullptr when none matches.
  EXPECT_EQ(*parsed->find("b"), Value(1));
  EXPECT_EQ(parsed->find("c"), nullptr);
}

TEST(ToOrderedTest, ConvertsInOrderAndRefusesDuplicates) {
  // parse_ordered converts into nlohmann ordered_json, keeping insertion order so dump reproduces
  // the input text, and from_ordered converts back to the same tree parse builds.
  const auto converted = parse_ordered(R"({"z":1,"a":[-1,1.5,"s",false,null],"m":{}})");
  ASSERT_TRUE(converted.has_value());
  EXPECT_EQ(converted->dump(), R"({"z":1,"a":[-1,1.5,"s",false,null],"m":{}})");
  EXPECT_EQ(from_ordered(*converted), *parse(R"({"z":1,"a":[-1,1.5,"s",false,null],"m":{}})"));

  // Unlike parse, the ordered conversion refuses repeated keys, even in a nested object, and names
  // the key in the message.
  const auto duplicate = parse_ordered(R"({"a":{"k":1,"k":2}})");
  ASSERT_FALSE(duplicate.has_value());
  EXPECT_EQ(duplicate.error().message, "duplicate field `k`");
}

TEST(DescribeTest, DescribesFoundValuesLikeSerde) {
  struct Case {
    Value value;
    std::string expected;
  };
  const Case cases[] = {
      {Value(5), "integer `5`"},
      {Value(-1), "integer `-1`"},
      {Value(std::uint64_t{18446744073709551615u}), "integer `18446744073709551615`"},
      {Value(1.5), "floating point `1.5`"},
      {Value(1000.0), "floating point `1000.0`"},
      {Value(-0.0), "floating point `-0.0`"},
      {Value(1e21), "floating point `1000000000000000000000.0`"},
      {Value(18446744073709551616.0), "floating point `18446744073709552000.0`"},
      {Value(1e-7), "floating point `0.0000001`"},
      {Value(0.1 + 0.2), "floating point `0.30000000000000004`"},
      {Value("abc"), "string \"abc\""},
      {Value("q\"b\\n\nr\rt\tz\0c\x01"
             "d\x7f"
             "e\xc2\x85"
             "f\xc3\xa9'"s),
       "string \"q\\\"b\\\\n\\nr\\rt\\tz\\0c\\u{1}d\\u{7f}e\\u{85}f\xc3\xa9'\""},
      {Value(true), "boolean `true`"},
      {Value(false), "boolean `false`"},
      {Value(nullptr), "null"},
      {Value(Value::Array{}), "sequence"},
      {Value(Value::Object{}), "map"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(describe(c.value), c.expected);
  }
}

}  // namespace
}  // namespace tarnwick::base::json
