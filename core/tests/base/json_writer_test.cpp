/*
 * Checks the JSON writer: to_compact and to_pretty render nlohmann json values, sorted or ordered,
 * or a parsed Value tree into text, returning either the text or an error with a message. Writer
 * is a streaming builder fed with begin_object, key, value and end_object calls, whose finish is
 * called on an rvalue and yields the result. Escaped strings are read back through parse to
 * confirm that writing and reading agree.
 */
#include "base/json_writer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>

#include "base/json_record.h"

namespace tarnwick::base::json {
namespace {

using namespace std::string_literals;

// A failed conversion is recorded but "" is still returned, so the caller's comparison runs and
// shows the mismatch.
std::string compact(const nlohmann::ordered_json& value) {
  auto text = to_compact(value);
  EXPECT_TRUE(text.has_value());
  return text.value_or("");
}

TEST(WriterEscapingTest, EscapesOnlyQuoteReverseSolidusAndControls) {
  struct Case {
    std::string text;
    std::string written;
  };
  const Case cases[] = {
      // Quote, tab, U+0001, U+007F, solidus and a non-ASCII letter: only the first three escape.
      {"\"\t\x01\x7f/\xc3\xa9", "\"\\\"\\t\\u0001\x7f/\xc3\xa9\""},
      {"a\\b", R"("a\\b")"},
      {"\b\f\n\r\t", R"("\b\f\n\r\t")"},
      {"\0\x0b\x1f"s, R"("\u0000\u000b\u001f")"},
      {"line\n\"quoted\"\x01", R"("line\n\"quoted\"\u0001")"},
      {"\xf0\x9f\x98\x80 \xe2\x80\xa8", "\"\xf0\x9f\x98\x80 \xe2\x80\xa8\""},
      {"", R"("")"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.written);
    EXPECT_EQ(compact(c.text), c.written);
    // What was written reads back unchanged.
    const auto back = parse(c.written);
    ASSERT_TRUE(back.has_value()) << back.error().message;
    EXPECT_EQ(back->as_string(), c.text);
  }
}

TEST(WriterEscapingTest, RefusesInvalidUtf8) {
  // The bad bytes are accepted by string and the error appears only from finish, after the object
  // is closed.
  for (const std::string& bad : {"\xff"s, "a\xc3"s, "\xed\xa0\x80"s}) {
    Writer writer;
    writer.begin_object();
    writer.key("k");
    writer.string(bad);
    writer.end_object();
    // finish takes the writer as an rvalue, so it is moved and not used again.
    const auto text = std::move(writer).finish();
    ASSERT_FALSE(text.has_value());
    EXPECT_EQ(text.error().message, "string is not valid UTF-8");
  }
  // Invalid bytes in a key fail the same way as in a value.
  Writer key_writer;
  key_writer.begin_object();
  key_writer.key("\xff");
  key_writer.null();
  key_writer.end_object();
  EXPECT_FALSE(std::move(key_writer).finish().has_value());
}

// Both 64-bit extremes are written exactly, whole floats keep ".0", and negative zero keeps its
// sign. 1e300 switches to exponent form, and NaN becomes null. The int64 minimum is built as
// -9223372036854775807 - 1 because 9223372036854775808 alone does not fit int64 before negation.
TEST(WriterNumbersTest, WritesPlainDecimals) {
  struct Case {
    nlohmann::ordered_json value;
    std::string written;
  };
  const Case cases[] = {
      {std::uint64_t{18446744073709551615u}, "18446744073709551615"},
      {std::uint64_t{0}, "0"},
      {std::int64_t{-9223372036854775807 - 1}, "-9223372036854775808"},
      {1.5, "1.5"},
      {1000.0, "1000.0"},
      {-0.0, "-0.0"},
      {0.1, "0.1"},
      {1e300, "1e+300"},
      {std::nan(""), "null"},
  };
  for (const auto& c : cases) EXPECT_EQ(compact(c.value), c.written);
}

// Parsed once into a function-local static; ordered_json keeps the key order the expected strings
// rely on.
const nlohmann::ordered_json& nested_document() {
  static const auto document = nlohmann::ordered_json::parse(
      R"({"name":"n","list":[1,{"inner":true},[]],"empty":{},"none":null})");
  return document;
}

TEST(WriterLayoutTest, CompactHasNoWhitespace) {
  EXPECT_EQ(compact(nested_document()),
            R"({"name":"n","list":[1,{"inner":true},[]],"empty":{},"none":null})");
}

// Two-space indent per level, ": " after keys, empty containers kept as {} and [], and no final
// newline.
TEST(WriterLayoutTest, PrettyIndentsByTwoWithoutTrailingNewline) {
  const auto text = to_pretty(nested_document());
  ASSERT_TRUE(text.has_value());
  EXPECT_EQ(*text,
            "{\n"
            "  \"name\": \"n\",\n"
            "  \"list\": [\n"
            "    1,\n"
            "    {\n"
            "      \"inner\": true\n"
            "    },\n"
            "    []\n"
            "  ],\n"
            "  \"empty\": {},\n"
            "  \"none\": null\n"
            "}");
  EXPECT_EQ(*to_pretty(nlohmann::ordered_json::array()), "[]");
  EXPECT_EQ(*to_pretty(nlohmann::ordered_json("x")), "\"x\"");
}

TEST(WriterLayoutTest, SortedJsonIsWrittenInKeyOrder) {
  // nlohmann::json stores keys sorted at every level, so the output order ignores the initializer
  // order.
  const nlohmann::json sorted = {{"b", 1}, {"a", {{"d", 2}, {"c", 3}}}};
  EXPECT_EQ(to_compact(sorted).value(), R"({"a":{"c":3,"d":2},"b":1})");
}

TEST(WriterLayoutTest, TreeIsWrittenAsParsedDuplicatesIncluded) {
  const std::string text = R"({"b":[1.5,-2,"\u0001"],"a":null,"b":{}})";
  const auto tree = parse(text);
  ASSERT_TRUE(tree.has_value());
  EXPECT_EQ(to_compact(*tree).value(), text);
}

}  // namespace
}  // namespace tarnwick::base::json
