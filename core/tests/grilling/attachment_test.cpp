/*
 * Tests the attachment rules: building a FileAttachment, cleaning its name and media type, the
 * per-message count and id checks, and the 16 KiB budget for a Brief and for a whole Grilling.
 * Each rule is driven by a table of inputs or by sizes on either side of a limit. Several cases
 * break two rules at once to fix which error is reported.
 */
#include "grilling/attachment.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "grilling_fixtures.h"

namespace tarnwick::grilling {
namespace {

using namespace testing;

// The texts are compared exactly, so any change to a message must also change these strings.
TEST(AttachmentTest, ErrorTextsAreFixed) {
  EXPECT_EQ(message(AttachmentError::kInvalidName), "attachment name is invalid");
  EXPECT_EQ(message(AttachmentError::kFileTooLarge), "attachment is larger than 16 KiB");
  EXPECT_EQ(message(AttachmentError::kTooManyFiles),
            "a message may contain at most five attachments");
  EXPECT_EQ(message(AttachmentError::kGrillingTotalExceeded),
            "attachments exceed the Grilling's 16 KiB total");
  EXPECT_EQ(message(AttachmentError::kDuplicateId), "attachment ID was already used");
}

TEST(AttachmentTest, MakeBoundsTheSizeBeforeTheName) {
  // 16384 bytes is the largest accepted size, and an empty media type falls back to
  // application/octet-stream.
  const auto at_limit = FileAttachment::make("a.bin", "", std::vector<std::uint8_t>(16'384, 1));
  ASSERT_TRUE(at_limit.has_value());
  EXPECT_EQ(at_limit->content.size(), 16'384u);
  EXPECT_EQ(at_limit->media_type, "application/octet-stream");

  EXPECT_EQ(FileAttachment::make("a.bin", "", std::vector<std::uint8_t>(16'385, 1)).error(),
            AttachmentError::kFileTooLarge);
  // Both rules broken: the size is checked first.
  EXPECT_EQ(FileAttachment::make("..", "", std::vector<std::uint8_t>(16'385, 1)).error(),
            AttachmentError::kFileTooLarge);

  // The name keeps only its last path part after trimming, the media type is trimmed and
  // lowercased, and empty content is allowed. Each make draws a new id.
  const auto empty = FileAttachment::make(" C:\\Users\\me\\notes.txt ", " Text/Plain ", {});
  ASSERT_TRUE(empty.has_value());
  EXPECT_EQ(empty->name, "notes.txt");
  EXPECT_EQ(empty->media_type, "text/plain");
  EXPECT_TRUE(empty->content.empty());
  EXPECT_NE(empty->id, FileAttachment::make("x", "", {})->id);
}

TEST(AttachmentTest, SanitizeName) {
  struct Case {
    std::string name;
    std::optional<std::string> cleaned;  // none: refused
  };
  const std::string three_byte = "\xE2\x82\xAC";  // the euro sign
  // euros_200 is 2 ASCII bytes plus 66 three-byte characters, 2 + 198 = 200 bytes in only 68
  // characters, and it is kept. euros_201 is 67 × 3 = 201 bytes and is refused, so the 200 limit
  // counts bytes.
  std::string euros_200 = std::string(2, 'a');
  for (int i = 0; i < 66; ++i) euros_200 += three_byte;
  std::string euros_201;
  for (int i = 0; i < 67; ++i) euros_201 += three_byte;
  // Only the part after the last slash of either kind is kept, so ".." earlier in a path is
  // dropped. An empty, dot or dot-dot last part is refused. Inner control and white-space
  // characters become underscores, while the stray byte in the last row refuses the whole name.
  const Case cases[] = {
      {"C:\\Users\\me\\notes.txt", "notes.txt"},
      {"a/b/c.md", "c.md"},
      {"  report.pdf \t", "report.pdf"},
      {"a\tb.txt", "a_b.txt"},
      {"\nname\n", "name"},
      {"x\xC2\x85y", "x_y"},  // U+0085 is white space, trimmed only at the ends
      {"a\x01" "b", "a_b"},
      {"x/../y.txt", "y.txt"},
      {"dir/", std::nullopt},
      {".", std::nullopt},
      {"..", std::nullopt},
      {"../..", std::nullopt},
      {"   ", std::nullopt},
      {"", std::nullopt},
      {std::string(200, 'n'), std::string(200, 'n')},
      {std::string(201, 'n'), std::nullopt},
      {euros_200, euros_200},
      {euros_201, std::nullopt},
      {"bad\xFF.txt", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto cleaned = attachments::sanitize_attachment_name(c.name);
    if (c.cleaned) {
      ASSERT_TRUE(cleaned.has_value());
      EXPECT_EQ(*cleaned, *c.cleaned);
    } else {
      ASSERT_FALSE(cleaned.has_value());
      EXPECT_EQ(cleaned.error(), AttachmentError::kInvalidName);
    }
  }
}

TEST(AttachmentTest, NormalizeMediaType) {
  std::string type_127 = "a/" + std::string(125, 'b');
  std::string type_128 = "a/" + std::string(126, 'b');
  // A value is kept only as a bare type/subtype of at most 127 bytes: 2 + 125 = 127 is kept and
  // 128 falls back. Parameters, a missing slash, non-ASCII bytes or DEL make the function fall
  // back to application/octet-stream instead of refusing the value.
  const std::pair<std::string, std::string> cases[] = {
      {" Text/Plain ", "text/plain"},
      {"IMAGE/PNG", "image/png"},
      {"text", "application/octet-stream"},
      {"", "application/octet-stream"},
      {"   ", "application/octet-stream"},
      {"text/plain; charset=utf-8", "application/octet-stream"},
      {"text/pl\xC3\xA4in", "application/octet-stream"},
      {"text/\x7F", "application/octet-stream"},
      {type_127, type_127},
      {"A/" + std::string(125, 'B'), type_127},
      {type_128, "application/octet-stream"},
  };
  for (const auto& [given, expected] : cases) {
    SCOPED_TRACE(given);
    EXPECT_EQ(attachments::normalize_attachment_media_type(given), expected);
  }
}

TEST(AttachmentTest, MessageChecksCountBeforeRepeatedIds) {
  std::vector<FileAttachment> files;
  for (int i = 0; i < 5; ++i) files.push_back(file_of_size(1));
  EXPECT_TRUE(attachments::validate_message_attachments(files).has_value());
  files.push_back(file_of_size(1));
  EXPECT_EQ(attachments::validate_message_attachments(files).error(),
            AttachmentError::kTooManyFiles);
  files[5] = files[0];  // six files with one id twice: the count is reported
  EXPECT_EQ(attachments::validate_message_attachments(files).error(),
            AttachmentError::kTooManyFiles);
  files.pop_back();
  // With five files the count passes, so the repeated id is reported.
  files[4] = files[0];
  EXPECT_EQ(attachments::validate_message_attachments(files).error(),
            AttachmentError::kDuplicateId);
}

TEST(AttachmentTest, BriefWithAttachments) {
  struct Case {
    std::vector<std::size_t> sizes;
    std::optional<AttachmentError> error;
  };
  const Case cases[] = {
      {{3000, 3000, 3000, 3000, 3000}, std::nullopt},
      {{16'384}, std::nullopt},
      {{8000, 8000, 384}, std::nullopt},
      {{8000, 8000, 385}, AttachmentError::kGrillingTotalExceeded},
      {{1, 1, 1, 1, 1, 1}, AttachmentError::kTooManyFiles},
      {{}, std::nullopt},
  };
  for (const auto& c : cases) {
    std::vector<FileAttachment> files;
    for (std::size_t size : c.sizes) files.push_back(file_of_size(size));
    // The Brief starts with a 10-byte file that with_attachments replaces, so that file is not
    // counted. 8000 + 8000 + 384 = 16384 fits, while 385 would make 16385.
    GrillingBrief brief{"t", "b", {file_of_size(10, "old.txt")}};
    const auto result = std::move(brief).with_attachments(files);
    if (c.error) {
      ASSERT_FALSE(result.has_value());
      EXPECT_EQ(result.error(), *c.error);
    } else {
      ASSERT_TRUE(result.has_value());
      EXPECT_EQ(result->attachments, files);  // the old file is dropped
      EXPECT_EQ(result->title, "t");
    }
  }
  const FileAttachment same = file_of_size(1);
  // Repeated ids are refused even on an empty default Brief.
  EXPECT_EQ(GrillingBrief{}.with_attachments({same, same}).error(), AttachmentError::kDuplicateId);
}

// A Grilling with one answered thread whose answer holds `answer_files`.
Grilling with_files(std::vector<FileAttachment> brief_files,
                    std::vector<FileAttachment> answer_files) {
  // The answer is stored through ingestion first and its files are then set directly.
  // validate_grilling_attachments therefore sees files that never passed the ingestion checks.
  Grilling g = grilling_with_threads(1);
  g.brief.attachments = std::move(brief_files);
  answer(g, turn_of(g, 0));
  g.threads[0].questions[0].answers[0].attachments = std::move(answer_files);
  return g;
}

TEST(AttachmentTest, WholeGrillingChecks) {
  // 8000 + 8384 = 16384 is exactly the budget, and one more byte fails.
  EXPECT_TRUE(attachments::validate_grilling_attachments(
                  with_files({file_of_size(8000)}, {file_of_size(8384)}))
                  .has_value());
  EXPECT_EQ(attachments::validate_grilling_attachments(
                with_files({file_of_size(8000)}, {file_of_size(8385)}))
                .error(),
            AttachmentError::kGrillingTotalExceeded);

  // One id on both the Brief and an answer counts as a repeat across the Grilling.
  const FileAttachment shared = file_of_size(1);
  EXPECT_EQ(attachments::validate_grilling_attachments(with_files({shared}, {shared})).error(),
            AttachmentError::kDuplicateId);

  // Six files on one answer and the total exceeded too: the per-message error wins.
  std::vector<FileAttachment> six;
  // Six 4000-byte files total 24000 bytes, which breaks both the count and the budget.
  for (int i = 0; i < 6; ++i) six.push_back(file_of_size(4000));
  EXPECT_EQ(attachments::validate_grilling_attachments(with_files({}, six)).error(),
            AttachmentError::kTooManyFiles);

  // Answers of superseded questions count as well.
  Grilling g = with_files({file_of_size(16'000)}, {file_of_size(385)});
  // 16000 + 385 = 16385 bytes still counts after the question is superseded.
  g.threads[0].questions[0].superseded = true;
  EXPECT_EQ(attachments::validate_grilling_attachments(g).error(),
            AttachmentError::kGrillingTotalExceeded);
}

}  // namespace
}  // namespace tarnwick::grilling
