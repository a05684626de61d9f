/*
 * Tests MaterializedAttachments::create, which writes a drive context's Brief attachments and
 * history attachment groups into a new private folder under a working directory. The folder is
 * removed when the value is destroyed or replaced. Helpers build attachments with fresh v4 ids and
 * contexts with a chosen history length, then inspect folder entries and permission bits. The
 * tests cover item order and fields, limits that refuse the whole set without leaving files, and
 * retrying the folder name on a collision. They also cover the helpers that clean file names and
 * sniff image bytes.
 */
#include "harness/attachments.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "base/uuid.h"
#include "support/child_test_support.h"

namespace tarnwick::harness {
namespace {

namespace fs = std::filesystem;
using test_support::read_file;
using test_support::TempDir;

grilling::FileAttachment file(std::string name, std::vector<std::uint8_t> content,
                              std::string media_type = "text/plain") {
  grilling::FileAttachment out;
  // Each call draws a new v4 id, so two attachments share an id only when one is copied from the
  // other, which the duplicate-id row relies on.
  out.id = grilling::FileAttachmentId{base::Uuid::new_v4()};
  out.name = std::move(name);
  out.media_type = std::move(media_type);
  out.content = std::move(content);
  return out;
}

grilling::FileAttachment text_file(std::string name, const std::string& text) {
  return file(std::move(name), std::vector<std::uint8_t>(text.begin(), text.end()));
}

grilling::FileAttachment sized(std::size_t size) {
  // Only the size matters here, for the limit rows; every byte is 'x'.
  return file("f.bin", std::vector<std::uint8_t>(size, 'x'));
}

DriveContext context_with(std::vector<grilling::FileAttachment> brief,
                          std::vector<DriveHistoryAttachments> groups = {},
                          std::size_t history_length = 3) {
  DriveContext context;
  context.brief_attachments = std::move(brief);
  context.history_attachments = std::move(groups);
  // Group indexes are checked against the history length. The default of 3 makes indexes 0 to 2
  // valid.
  context.history.resize(history_length);
  return context;
}

std::vector<fs::path> entries(const fs::path& folder) {
  std::vector<fs::path> out;
  for (const auto& entry : fs::directory_iterator(folder)) out.push_back(entry.path().filename());
  return out;
}

mode_t mode_of(const fs::path& path) {
  struct stat info {};
  EXPECT_EQ(::stat(path.c_str(), &info), 0);
  // Masks off the file-type bits so the result compares directly with permission modes such as
  // 0700.
  return info.st_mode & 07777;
}

TEST(MaterializedAttachments, NoAttachmentsCreatesNothing) {
  TempDir work;
  // A bad group index is not examined when there is nothing to write.
  auto made = MaterializedAttachments::create(
      context_with({}, {DriveHistoryAttachments{99, {}}}, 0), work.path());
  ASSERT_TRUE(made.has_value());
  // With nothing to write there is no folder, and the working directory stays empty.
  EXPECT_FALSE(made->folder().has_value());
  EXPECT_TRUE(made->items().empty());
  EXPECT_TRUE(made->image_paths().empty());
  EXPECT_TRUE(entries(work.path()).empty());
}

TEST(MaterializedAttachments, WritesPrivateFilesInOrderAndRemovesThemOnDestruction) {
  TempDir work;
  auto brief = text_file("report?.txt", "brief text");
  auto png = file("x.txt", {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A, 0x00});
  auto answer = text_file("a b. . ", "answer text");
  fs::path folder;
  {
    // Items come Brief first, then history groups in the order given, not sorted by index: group 2
    // comes before group 0.
    auto made = MaterializedAttachments::create(
        context_with({brief},
                     {DriveHistoryAttachments{2, {png}}, DriveHistoryAttachments{0, {answer}}}),
        work.path());
    ASSERT_TRUE(made.has_value());
    ASSERT_TRUE(made->folder().has_value());
    folder = *made->folder();
    EXPECT_EQ(folder.parent_path(), work.path());
    const std::string folder_name = folder.filename().string();
    ASSERT_TRUE(folder_name.starts_with(kAttachmentFolderPrefix));
    auto id = base::parse_uuid(folder_name.substr(kAttachmentFolderPrefix.size()));
    ASSERT_TRUE(id.has_value());
    EXPECT_TRUE(id->is_v4());
    EXPECT_EQ(id->to_string(), folder_name.substr(kAttachmentFolderPrefix.size()));
    // The folder is readable only by its owner, and each file below is 0600.
    EXPECT_EQ(mode_of(folder), 0700);

    const std::string brief_id = brief.id.to_string();
    const std::string png_id = png.id.to_string();
    const std::string answer_id = answer.id.to_string();
    // Each item holds its group index (none for the Brief), id, original name, media type, a path
    // relative to the working directory, its byte size and an image flag. The path is the id, "--"
    // and the cleaned name. "brief text" gives 10 bytes and "answer text" 11. x.txt is flagged
    // from its bytes despite its name and text/plain type.
    const std::vector<MaterializedAttachment> expected{
        {std::nullopt, brief_id, "report?.txt", "text/plain",
         fs::path(folder_name) / (brief_id + "--report_.txt"), 10, false},
        {2, png_id, "x.txt", "text/plain", fs::path(folder_name) / (png_id + "--x.txt"), 9, true},
        {0, answer_id, "a b. . ", "text/plain", fs::path(folder_name) / (answer_id + "--a b"), 11,
         false},
    };
    EXPECT_EQ(made->items(), expected);
    // image_paths lists only the flagged item's path.
    EXPECT_EQ(made->image_paths(), std::vector<fs::path>{expected[1].path});
    for (const auto& item : made->items()) {
      EXPECT_EQ(mode_of(work.path() / item.path), 0600) << item.path;
    }
    EXPECT_EQ(read_file(work.path() / expected[0].path), "brief text");
    EXPECT_EQ(read_file(work.path() / expected[2].path), "answer text");

    // Someone else deleting a file must not stop the rest from being removed.
    fs::remove(work.path() / expected[2].path);
  }
  // Destruction removes the folder even though one file inside was already gone.
  EXPECT_FALSE(fs::exists(folder));
  EXPECT_TRUE(entries(work.path()).empty());
}

TEST(MaterializedAttachments, MovedValueRemovesTheFolderOnce) {
  TempDir work;
  auto made = MaterializedAttachments::create(context_with({text_file("a", "1")}), work.path());
  ASSERT_TRUE(made.has_value());
  const fs::path folder = *made->folder();
  MaterializedAttachments moved = std::move(*made);
  // A moved-from value reports no folder and does not delete it, so the folder survives until the
  // new owner is reset. Assigning an empty value then removes it.
  EXPECT_FALSE(made->folder().has_value());
  EXPECT_TRUE(fs::exists(folder));
  moved = MaterializedAttachments();
  EXPECT_FALSE(fs::exists(folder));
}

TEST(MaterializedAttachments, RefusesEveryLimitAndLeavesNothingBehind) {
  auto shared = text_file("same.txt", "1");
  auto history_copy = shared;
  std::vector<grilling::FileAttachment> five_full;
  // Four 4096-byte files plus an empty one make five files totalling exactly 16,384 bytes, which
  // puts both limits at their edge.
  for (int i = 0; i < 4; ++i) five_full.push_back(sized(4096));
  five_full.push_back(sized(0));

  struct Case {
    const char* name;
    DriveContext context;
    bool accepted;
  };
  // The rows show the limits: at most five files in the Brief or in any one group, and at most
  // 16,384 bytes per file and across all files together. No id may appear in both the Brief and a
  // group. Once anything is to be written, every group index must be below the history length,
  // even for an empty group.
  const Case cases[] = {
      {"5 Brief files of 16,384 bytes together", context_with(five_full), true},
      {"one file of exactly 16,384 bytes", context_with({sized(16384)}), true},
      {"6 Brief files", context_with(std::vector<grilling::FileAttachment>(6, sized(1))), false},
      {"6 files in one history group",
       context_with(
           {}, {DriveHistoryAttachments{0, std::vector<grilling::FileAttachment>(6, sized(1))}}),
       false},
      {"one file over 16,384 bytes", context_with({sized(16385)}), false},
      {"total one byte over",
       context_with({sized(16384)}, {DriveHistoryAttachments{0, {sized(1)}}}), false},
      {"the same id in the Brief and a group",
       context_with({shared}, {DriveHistoryAttachments{1, {history_copy}}}), false},
      {"group index equal to the history length",
       context_with({text_file("a", "1")}, {DriveHistoryAttachments{3, {text_file("b", "2")}}}),
       false},
      {"empty group with a bad index",
       context_with({text_file("a", "1")}, {DriveHistoryAttachments{5, {}}}), false},
  };
  for (const auto& c : cases) {
    TempDir work;
    auto made = MaterializedAttachments::create(c.context, work.path());
    EXPECT_EQ(made.has_value(), c.accepted) << c.name;
    // Every refusal uses kAttachmentsFailed and leaves the working directory empty.
    if (!made) {
      EXPECT_EQ(made.error(), DriveError::kAttachmentsFailed) << c.name;
      EXPECT_TRUE(entries(work.path()).empty()) << c.name;
    }
  }
}

TEST(MaterializedAttachments, DrawsANewFolderNameOnACollisionAtMostEightTimes) {
  const std::string taken = "11111111-1111-4111-8111-111111111111";
  const std::string fresh = "22222222-2222-4222-8222-222222222222";
  for (int collisions : {1, 7, 8}) {
    TempDir work;
    fs::create_directory(work.path() / (std::string(kAttachmentFolderPrefix) + taken));
    int drawn = 0;
    // The first `collisions` draws return the name already taken on disk, and later draws return a
    // fresh one.
    auto next_id = [&] { return ++drawn <= collisions ? taken : fresh; };
    {
      auto made = MaterializedAttachments::create(context_with({text_file("a", "1")}), work.path(),
                                                  next_id);
      if (collisions < kAttachmentFolderAttempts) {
        ASSERT_TRUE(made.has_value()) << collisions;
        EXPECT_EQ(made->folder()->filename().string(),
                  std::string(kAttachmentFolderPrefix) + fresh);
      } else {
        EXPECT_FALSE(made.has_value()) << collisions;
      }
      // Draws stop at the first fresh name or at kAttachmentFolderAttempts. For example, one
      // collision gives two draws and a folder with the fresh name.
      EXPECT_EQ(drawn, std::min(collisions + 1, kAttachmentFolderAttempts)) << collisions;
    }
    // Only the folder that was there before survives.
    EXPECT_EQ(entries(work.path()).size(), 1u) << collisions;
  }
}

// A missing working folder makes create fail, and that folder is not created.
TEST(MaterializedAttachments, MissingWorkingFolderFails) {
  TempDir work;
  auto made =
      MaterializedAttachments::create(context_with({text_file("a", "1")}), work.path() / "missing");
  ASSERT_FALSE(made.has_value());
  EXPECT_EQ(made.error(), DriveError::kAttachmentsFailed);
  EXPECT_FALSE(fs::exists(work.path() / "missing"));
}

TEST(AttachmentFileName, CleansTheName) {
  const std::pair<const char*, const char*> cases[] = {
      {"report?.txt", "id--report_.txt"},
      {"a\"*:<>?|b", "id--a_______b"},
      {"tab\there\x7f", "id--tab_here_"},
      {"c\xc2\x85"
       "1",
       "id--c_1"},  // U+0085 is a control character too
      {"...  . ", "id--attachment"},
      {"a b. . ", "id--a b"},
      {"naïve résumé.md", "id--naïve résumé.md"},
      {"back\\slash/.name", "id--back\\slash/.name"},
  };
  // Each disallowed punctuation or control character becomes one underscore, including the
  // two-byte U+0085. Trailing dots and spaces are stripped, and a name left empty becomes
  // "attachment". Non-ASCII letters, backslash and slash are kept.
  for (const auto& [name, expected] : cases) {
    EXPECT_EQ(attachment_file_name("id", name), expected) << name;
  }
}

// Only leading bytes are compared. A three-byte and an eight-byte leading sequence qualify, while
// one byte short, or the last byte changed, does not. Empty content is never an image.
TEST(LooksLikeImage, ChecksOnlyTheLeadingBytes) {
  const std::pair<std::vector<std::uint8_t>, bool> cases[] = {
      {{0xFF, 0xD8, 0xFF}, true},
      {{0xFF, 0xD8}, false},
      {{0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A}, true},
      {{0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A}, false},
      {{0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0B}, false},
      {{}, false},
  };
  for (const auto& [content, image] : cases) {
    EXPECT_EQ(looks_like_image(content), image) << content.size();
  }
}

}  // namespace
}  // namespace tarnwick::harness
