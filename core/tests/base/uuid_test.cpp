/*
 * Tests Uuid parsing. Hyphenated, plain 32-hex, braced and urn:uuid: forms in any letter case all
 * give one canonical lowercase value. Refused text returns an error kind with a number. The tests
 * also cover version and variant checks, random v4 generation and byte-wise ordering. The PrintTo
 * overloads live in the base namespace so gtest finds them by argument-dependent lookup when it
 * prints failures.
 */
#include "base/uuid.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <string_view>
#include <unordered_set>

namespace tarnwick::base {

static void PrintTo(const UuidError& error, std::ostream* os) { *os << describe(error); }
static void PrintTo(const Uuid& id, std::ostream* os) { *os << id.to_string(); }

namespace {

constexpr std::string_view kCanonical = "67e55044-10b1-426f-9247-bb680e5fe0c8";

TEST(UuidTest, AcceptedFormsParseToTheSameValue) {
  const std::string_view forms[] = {
      "67e55044-10b1-426f-9247-bb680e5fe0c8",
      "67E55044-10B1-426F-9247-BB680E5FE0C8",
      "67e55044-10B1-426f-9247-bB680e5Fe0c8",
      "67e5504410b1426f9247bb680e5fe0c8",
      "67E5504410B1426F9247BB680E5FE0C8",
      "{67e55044-10b1-426f-9247-bb680e5fe0c8}",
      "{67E55044-10b1-426F-9247-bb680e5fe0c8}",
      "urn:uuid:67e55044-10b1-426f-9247-bb680e5fe0c8",
      "urn:uuid:67E55044-10B1-426F-9247-BB680E5FE0C8",
      "URN:UUID:67e55044-10b1-426f-9247-bb680e5fe0c8",
  };
  for (std::string_view form : forms) {
    SCOPED_TRACE(form);
    const auto id = parse_uuid(form);
    ASSERT_TRUE(id.has_value()) << describe(id.error());
    EXPECT_EQ(id->to_string(), kCanonical);
    EXPECT_TRUE(id->is_v4());
  }
  const auto id = parse_uuid(kCanonical);
  ASSERT_TRUE(id.has_value());
  // Byte 0 is taken from the first two hex digits and byte 15 from the last two.
  EXPECT_EQ(id->bytes[0], 0x67);
  EXPECT_EQ(id->bytes[15], 0xc8);
}

TEST(UuidTest, RefusedTexts) {
  struct Case {
    std::string_view text;
    UuidError error;
  };
  using enum UuidErrorKind;
  // For kInvalidLength the number is the length of the whole input, for example 37 for a leading
  // space plus 36 characters. For the other kinds it is the index of the offending character. In
  // "67e55044 10b1 ..." a space sits at index 8 where a hyphen belongs, which gives kInvalidGroup
  // 8.
  const Case cases[] = {
      {"", {kInvalidLength, 0}},
      {"67e55044-10b1-426f-9247-bb680e5fe0c", {kInvalidLength, 35}},
      {"67e55044-10b1-426f-9247-bb680e5fe0c8a", {kInvalidLength, 37}},
      {" 67e55044-10b1-426f-9247-bb680e5fe0c8", {kInvalidLength, 37}},
      {"67e5504410b1426f9247bb680e5fe0c", {kInvalidLength, 31}},
      // Hyphens moved or missing.
      {"67e5504-410b1-426f-9247-bb680e5fe0c8", {kInvalidGroup, 7}},
      {"67e55044-10b1-426f-9247bbb680e5fe0c8", {kInvalidGroup, 23}},
      {"67e55044-10b1-426f-92-7-bb680e5fe0c8", {kInvalidGroup, 21}},
      // Not hex.
      {"67e55044-10b1-426f-9247-bb680e5fe0cg", {kInvalidCharacter, 35}},
      {"g7e5504410b1426f9247bb680e5fe0c8", {kInvalidCharacter, 0}},
      {"67e5504410b1426f9247bb680e5fe0-8", {kInvalidCharacter, 30}},
      {"67e55044 10b1 426f 9247 bb680e5fe0c8", {kInvalidGroup, 8}},
      // Braces and prefixes.
      {"{67e55044-10b1-426f-9247-bb680e5fe0c8)", {kInvalidCharacter, 37}},
      {"(67e55044-10b1-426f-9247-bb680e5fe0c8}", {kInvalidCharacter, 0}},
      {"{67e5504410b1426f9247bb680e5fe0c8}", {kInvalidLength, 34}},
      {"urn:uuid:67e5504410b1426f9247bb680e5fe0c8", {kInvalidLength, 41}},
      {"urn:uuix:67e55044-10b1-426f-9247-bb680e5fe0c8", {kInvalidCharacter, 7}},
      {"urn:uuid:{67e55044-10b1-426f-9247-bb680e5fe0c8}", {kInvalidLength, 47}},
      {"{urn:uuid:67e55044-10b1-426f-9247-bb680e5fe0c8}", {kInvalidLength, 47}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const auto id = parse_uuid(c.text);
    ASSERT_FALSE(id.has_value());
    EXPECT_EQ(id.error(), c.error) << describe(id.error());
  }
}

TEST(UuidTest, ParsingKeepsAnyVersion) {
  // The nil value parses but is not v4, so parsing does not require a version.
  const auto nil = parse_uuid("00000000-0000-0000-0000-000000000000");
  ASSERT_TRUE(nil.has_value());
  EXPECT_TRUE(nil->is_nil());
  EXPECT_FALSE(nil->is_v4());

  const auto v1 = parse_uuid("c232ab00-9414-11ec-b3c8-9e6bdeced846");
  ASSERT_TRUE(v1.has_value());
  EXPECT_FALSE(v1->is_v4());
  EXPECT_EQ(v1->to_string(), "c232ab00-9414-11ec-b3c8-9e6bdeced846");

  // Version nibble 4 but the variant bits of another family.
  const auto wrong_variant = parse_uuid("67e55044-10b1-426f-c247-bb680e5fe0c8");
  ASSERT_TRUE(wrong_variant.has_value());
  EXPECT_FALSE(wrong_variant->is_v4());
}

TEST(UuidTest, NewV4) {
  std::unordered_set<Uuid> seen;
  // Each of the 64 values must be lowercase v4 text that round-trips through parse_uuid and has
  // not been seen before.
  for (int i = 0; i < 64; ++i) {
    const Uuid id = Uuid::new_v4();
    EXPECT_TRUE(id.is_v4());
    EXPECT_FALSE(id.is_nil());
    const std::string text = id.to_string();
    ASSERT_EQ(text.size(), 36u);
    EXPECT_EQ(text[14], '4');
    EXPECT_NE(std::string_view("89ab").find(text[19]), std::string_view::npos) << text;
    EXPECT_EQ(text.find_first_not_of("0123456789abcdef-"), std::string::npos) << text;
    EXPECT_EQ(parse_uuid(text), id);
    EXPECT_TRUE(seen.insert(id).second) << text;
  }
}

TEST(UuidTest, OrdersByBytes) {
  const Uuid low = *parse_uuid("00000000-0000-4000-8000-0000000000ff");
  const Uuid high = *parse_uuid("00000000-0000-4000-8000-000000000100");
  // Bytes compare from the first onward. Byte 14 decides here (0x00 < 0x01), even though the last
  // byte of low is larger.
  EXPECT_LT(low, high);
  EXPECT_NE(low, high);
  EXPECT_EQ(low, *parse_uuid("00000000-0000-4000-8000-0000000000FF"));
}

}  // namespace
}  // namespace tarnwick::base
