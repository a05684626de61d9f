/*
 * Checks the base64 codec from the outside. The standard and URL-safe encoders must give fixed
 * texts, and every byte value must survive both encode and decode pairs. Each decoder must refuse
 * bad input with a Base64Error whose kind and number are pinned exactly. The standard decoder
 * demands padding up to a multiple of four while the URL-safe one takes no padding at all, so the
 * two refusal tables differ for the same inputs. describe() supplies the readable messages.
 */
#include "base/base64.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace tarnwick::base {

// Lets gtest print a Base64Error through describe() when an error comparison fails. It sits in the
// error's own namespace so that gtest's lookup finds it.
static void PrintTo(const Base64Error& error, std::ostream* os) { *os << describe(error); }

namespace {

// Copies the characters as bytes so that a string case compares directly with the vectors the
// decoders return; a char above 0x7F becomes its unsigned byte value.
std::vector<std::uint8_t> bytes_of(std::string_view text) { return {text.begin(), text.end()}; }

TEST(Base64Test, Rfc4648Vectors) {
  struct Case {
    std::string_view raw;
    std::string_view standard;
    std::string_view url;
  };
  const Case cases[] = {
      {"", "", ""},
      {"f", "Zg==", "Zg"},
      {"fo", "Zm8=", "Zm8"},
      {"foo", "Zm9v", "Zm9v"},
      {"foob", "Zm9vYg==", "Zm9vYg"},
      {"fooba", "Zm9vYmE=", "Zm9vYmE"},
      {"foobar", "Zm9vYmFy", "Zm9vYmFy"},
      // The two alphabets differ only in the last two symbols.
      {"\xFB\xFF\xBF", "+/+/", "-_-_"},
      {std::string_view("\x00\x00", 2), "AAA=", "AAA"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.standard);
    EXPECT_EQ(base64_encode(c.raw), c.standard);
    // Both encoder overloads, text and byte vector, must give the same result.
    EXPECT_EQ(base64_encode(bytes_of(c.raw)), c.standard);
    EXPECT_EQ(base64url_encode(c.raw), c.url);
    const auto standard = base64_decode(c.standard);
    ASSERT_TRUE(standard.has_value()) << describe(standard.error());
    EXPECT_EQ(*standard, bytes_of(c.raw));
    const auto url = base64url_decode(c.url);
    ASSERT_TRUE(url.has_value()) << describe(url.error());
    EXPECT_EQ(*url, bytes_of(c.raw));
  }
}

TEST(Base64Test, EveryByteValueRoundTrips) {
  std::vector<std::uint8_t> all;
  for (int i = 0; i < 256; ++i) all.push_back(static_cast<std::uint8_t>(i));
  // Lengths 0 to 3 cover every remainder modulo three, and so every padding case. Lengths 254 to
  // 256 cover the whole table with each remainder again; for example, 256 = 3·85 + 1, so the last
  // group carries one byte.
  for (std::size_t length : {0, 1, 2, 3, 254, 255, 256}) {
    const std::vector<std::uint8_t> bytes(all.begin(), all.begin() + static_cast<long>(length));
    EXPECT_EQ(base64_decode(base64_encode(bytes)), bytes);
    EXPECT_EQ(base64url_decode(base64url_encode(bytes)), bytes);
  }
}

TEST(Base64Test, StandardRefusals) {
  struct Case {
    std::string_view text;
    Base64Error error;
  };
  using enum Base64ErrorKind;
  // The number is an offset for most kinds but the whole length for kInvalidLength. Length is
  // checked first, so "Zm9v\nYmFy" (9 characters) is reported as a bad length, while the
  // 8-character "Zm\r\nYmFy" reaches the character check and fails at offset 2.
  const Case cases[] = {
      {"Zg", {kInvalidLength, 2}},
      {"Zg=", {kInvalidLength, 3}},
      {"Zm9vY", {kInvalidLength, 5}},
      {"Zm9vYg=", {kInvalidLength, 7}},
      // Unused low bits of the last symbol must be zero.
      {"QR==", {kTrailingBits, 1}},
      {"Zh==", {kTrailingBits, 1}},
      {"Zm9=", {kTrailingBits, 2}},
      // Padding in the wrong place or where none is needed.
      {"====", {kInvalidPadding, 0}},
      {"Z===", {kInvalidPadding, 1}},
      {"Zg=A", {kInvalidPadding, 2}},
      {"Zg==Zm9v", {kInvalidPadding, 2}},
      {"Zm9vYmFy====", {kInvalidPadding, 8}},
      // White space and characters outside the alphabet.
      {"Zm9 ", {kInvalidCharacter, 3}},
      {"Zm9v\nYmFy", {kInvalidLength, 9}},
      {"Zm\r\nYmFy", {kInvalidCharacter, 2}},
      {"Zm9v YmE", {kInvalidCharacter, 4}},
      {"-_-_", {kInvalidCharacter, 0}},
      {"+/+_", {kInvalidCharacter, 3}},
      {"Zm\xC3\xA9", {kInvalidCharacter, 2}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(std::string(c.text)));
    const auto decoded = base64_decode(c.text);
    ASSERT_FALSE(decoded.has_value());
    EXPECT_EQ(decoded.error(), c.error) << describe(decoded.error());
  }
  // One byte needs 8 of the 12 bits in two symbols, so the second symbol's low 4 bits must be
  // zero. Q is index 16 (binary 010000) and passes; R, index 17, leaves a 1 and gives
  // kTrailingBits at offset 1.
  EXPECT_TRUE(base64_decode("QQ==").has_value());
}

TEST(Base64Test, UrlRefusals) {
  struct Case {
    std::string_view text;
    Base64Error error;
  };
  using enum Base64ErrorKind;
  // Any '=' is refused at its own offset. A remainder of one symbol (lengths 1 and 5) cannot hold
  // a whole byte, so it is a length error.
  const Case cases[] = {
      {"Z", {kInvalidLength, 1}},
      {"Zm9vY", {kInvalidLength, 5}},
      {"Zg==", {kInvalidPadding, 2}},
      {"Zm8=", {kInvalidPadding, 3}},
      {"QR", {kTrailingBits, 1}},
      {"Zm9", {kTrailingBits, 2}},
      {"+/+/", {kInvalidCharacter, 0}},
      {"-_-/", {kInvalidCharacter, 3}},
      {"Zm9v Yg", {kInvalidCharacter, 4}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const auto decoded = base64url_decode(c.text);
    ASSERT_FALSE(decoded.has_value());
    EXPECT_EQ(decoded.error(), c.error) << describe(decoded.error());
  }
}

TEST(Base64Test, DescribesTheFault) {
  // The message gives an offset for a character fault and the length for a length fault.
  EXPECT_EQ(describe(base64_decode("Zm9 ").error()), "invalid base64 character at offset 3");
  EXPECT_EQ(describe(base64_decode("Zg").error()), "invalid base64 length 2");
}

}  // namespace
}  // namespace tarnwick::base
