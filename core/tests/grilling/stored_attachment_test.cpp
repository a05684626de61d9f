// The stored form of a file attachment: its boundaries and the checks that run again on reading.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/base64.h"
#include "base/json.h"
#include "grilling/stored_records.h"
#include "grilling_fixtures.h"

namespace tarnwick::grilling {
namespace {

namespace json = base::json;

// A fixed id in hyphenated form. Reading must keep it, and the round trip compares it as text.
constexpr std::string_view kFileId = "55555555-5555-4555-8555-555555555555";

// Writes the object form with the four fields. Content is stored exactly as given, so tests can
// store base64 that is malformed or too long.
std::string stored(std::string_view name, std::string_view media_type, std::string_view content) {
  json::Writer writer;
  writer.begin_object();
  writer.key("id");
  writer.string(kFileId);
  writer.key("name");
  writer.string(name);
  writer.key("media_type");
  writer.string(media_type);
  writer.key("content");
  writer.string(content);
  writer.end_object();
  return std::move(writer).finish().value();
}

// 16,384 and 16,385 bytes both encode to 21,848 characters, as asserted below. The 16 KiB limit
// therefore has to be checked on the decoded size, not on the text length alone.
std::string base64_of_size(std::size_t bytes) {
  return base::base64_encode(std::string(bytes, 'x'));
}

// The attachment read, or the reader's message.
std::expected<FileAttachment, std::string> read(std::string_view text) {
  // Reduced to the message text, so cases can compare exact refusals.
  auto read = json::read_text<FileAttachment>(text);
  if (!read) return std::unexpected(read.error().message);
  return *read;
}

TEST(StoredAttachmentTest, Boundaries) {
  const std::string three_bytes = "\xe2\x82\xac";  // the euro sign
  // "ab" plus 66 three-byte characters is 200 bytes, and 67 of them is 201 bytes. Name length is
  // counted in bytes, not characters.
  std::string euros_200 = "ab";
  std::string euros_201;
  for (int i = 0; i < 66; ++i) euros_200 += three_bytes;
  for (int i = 0; i < 67; ++i) euros_201 += three_bytes;
  ASSERT_EQ(euros_200.size(), 200u);
  ASSERT_EQ(euros_201.size(), 201u);
  ASSERT_EQ(base64_of_size(16'384).size(), 21'848u);
  ASSERT_EQ(base64_of_size(16'385).size(), 21'848u);
  // 21,847 ASCII characters plus one two-byte character: 21,848 characters in 21,849 bytes.
  const std::string non_ascii_21848 = std::string(21'847, 'A') + "\xc3\xa9";

  struct Case {
    std::string what;
    std::string name;
    std::string content;
    std::string refusal;  // empty when it reads
  };
  const Case cases[] = {
      {"16,384 bytes", "a.txt", base64_of_size(16'384), ""},
      {"16,385 bytes in 21,848 characters", "a.txt", base64_of_size(16'385),
       "attachment is larger than 16 KiB"},
      // Refused on its length alone: decoding would have failed differently.
      {"21,849 characters", "a.txt", std::string(21'849, 'A'), "attachment is larger than 16 KiB"},
      // The bound counts characters: 21,848 of them in 21,849 bytes reach the decoder.
      {"21,848 characters in 21,849 bytes", "a.txt", non_ascii_21848,
       base::describe(base::base64_decode(non_ascii_21848).error())},
      {"empty file", "a.txt", "", ""},
      {"200-byte name", std::string(200, 'n'), "", ""},
      {"201-byte name", std::string(201, 'n'), "", "attachment name is invalid"},
      {"200-byte name of three-byte characters", euros_200, "", ""},
      {"201-byte name of three-byte characters", euros_201, "", "attachment name is invalid"},
      {"name that cleans to nothing", "a/", "", "attachment name is invalid"},
      {"name ..", "../..", "", "attachment name is invalid"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto file = read(stored(c.name, "text/plain", c.content));
    if (c.refusal.empty()) {
      ASSERT_TRUE(file.has_value()) << file.error();
      // Content is stored decoded, so its size must equal the base64 text's decoded size.
      EXPECT_EQ(file->content.size(), base::base64_decode(c.content)->size());
    } else {
      ASSERT_FALSE(file.has_value());
      EXPECT_EQ(file.error(), c.refusal);
    }
  }
}

TEST(StoredAttachmentTest, ContentMustBeCanonicalBase64) {
  // Missing or extra padding, non-zero padding bits, whitespace, and URL-safe letters. Each must
  // fail in the decoder, not in the size or name check.
  for (const char* content : {"YQ", "YQ=", "Y===", "YR==", "Y Q==", "YQ==\n", "YQ-_"}) {
    SCOPED_TRACE(content);
    auto file = read(stored("a.txt", "text/plain", content));
    ASSERT_FALSE(file.has_value());
    EXPECT_NE(file.error(), "attachment is larger than 16 KiB");
    EXPECT_NE(file.error(), "attachment name is invalid");
  }
}

TEST(StoredAttachmentTest, NameAndMediaTypeAreCleanedAgainAndTheIdKept) {
  // The name is reduced to its last path segment and the media type is trimmed and lowercased,
  // while the id is kept. Writing back gives the cleaned values in compact object form.
  auto file = read(stored("x/../y.txt", " Text/Plain ", "YQ=="));
  ASSERT_TRUE(file.has_value()) << file.error();
  EXPECT_EQ(file->id.to_string(), kFileId);
  EXPECT_EQ(file->name, "y.txt");
  EXPECT_EQ(file->media_type, "text/plain");
  EXPECT_EQ(file->content, std::vector<std::uint8_t>{'a'});
  EXPECT_EQ(
      json::to_compact(*file).value(),
      R"({"id":"55555555-5555-4555-8555-555555555555","name":"y.txt","media_type":"text/plain","content":"YQ=="})");

  // A media type with parameters is not kept and is replaced by application/octet-stream.
  auto odd_type = read(stored("a.txt", "text/plain; charset=utf-8", ""));
  ASSERT_TRUE(odd_type.has_value());
  EXPECT_EQ(odd_type->media_type, "application/octet-stream");
}

TEST(StoredAttachmentTest, RecordForms) {
  const std::string id = "\"" + std::string(kFileId) + "\"";
  struct Case {
    std::string input;
    std::string refusal;  // empty when it reads
  };
  // The array form takes exactly four elements in field order. The object form accepts any key
  // order and ignores an unknown key. Errors quote the reader's own message text.
  const Case cases[] = {
      {"[" + id + R"(,"a.txt","text/plain","YQ=="])", ""},
      {R"({"content":"","media_type":"m/x","name":"a","id":)" + id + R"(,"extra":{}})", ""},
      {"[" + id + R"(,"a.txt","text/plain"])",
       "invalid length 3, expected struct StoredFileAttachment with 4 elements"},
      {"[" + id + R"(,"a.txt","text/plain","",1])",
       "invalid length 5, expected fewer elements in array"},
      {R"({"id":)" + id + R"(,"name":"a","media_type":"m/x"})", "missing field `content`"},
      {R"({"id":)" + id + R"(,"name":"a","name":"a","media_type":"m/x","content":""})",
       "duplicate field `name`"},
      {R"({"id":)" + id + R"(,"name":"a","media_type":null,"content":""})",
       "invalid type: null, expected a string"},
      {R"({"id":"nope","name":"a","media_type":"m/x","content":""})",
       "UUID parsing failed: invalid length 4, expected 32 hex digits or a hyphenated, braced or "
       "URN form"},
      {R"("a.txt")", R"(invalid type: string "a.txt", expected struct StoredFileAttachment)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    auto file = read(c.input);
    if (c.refusal.empty()) {
      EXPECT_TRUE(file.has_value()) << file.error();
    } else {
      ASSERT_FALSE(file.has_value());
      EXPECT_EQ(file.error(), c.refusal);
    }
  }
}

TEST(StoredAttachmentTest, MadeFilesSurviveAWriteAndARead) {
  // Sizes 0 to 3 cover each base64 padding length, and 16,384 is the largest size accepted. The
  // name holds a backslash path and non-ASCII text, so reading must give back the same file as
  // written.
  for (std::size_t size : {0u, 1u, 2u, 3u, 16'384u}) {
    const FileAttachment file = testing::file_of_size(size, "C:\\docs\\Notes \xc3\xa9t\xc3\xa9.md");
    auto back = read(json::to_compact(file).value());
    ASSERT_TRUE(back.has_value()) << back.error();
    EXPECT_EQ(*back, file);
  }
}

}  // namespace
}  // namespace tarnwick::grilling
