// The attachment and history pieces of the prompt's durable context, from files actually written
// for a Drive.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "base/uuid.h"
#include "harness/attachments.h"
#include "harness/prompt.h"
#include "support/child_test_support.h"

namespace tarnwick::harness {
namespace {

using test_support::TempDir;

// A fresh random id per call, so two files never share one, and `size` bytes of content.
grilling::FileAttachment file(std::string name, std::size_t size) {
  grilling::FileAttachment out;
  out.id = grilling::FileAttachmentId{base::Uuid::new_v4()};
  out.name = std::move(name);
  out.media_type = "text/markdown";
  out.content.assign(size, 'x');
  return out;
}

// Three history entries, one per role; each group names the history index its files belong to.
DriveContext context(std::vector<grilling::FileAttachment> brief,
                     std::vector<DriveHistoryAttachments> groups) {
  DriveContext out;
  out.brief_title = "Title";
  out.brief_body = "Body";
  out.brief_attachments = std::move(brief);
  out.history = {{"first question", DriveHistoryRole::kAgent},
                 {"first answer", DriveHistoryRole::kHuman},
                 {"resolved", DriveHistoryRole::kSystem}};
  out.history_attachments = std::move(groups);
  out.instruction = drive_instruction::DeriveInitialQuestions{};
  return out;
}

// The snapshot text after the marker line.
std::string snapshot_text(const std::string& prompt) {
  const std::string marker = "DURABLE_GRILLING_CONTEXT\n";
  // rfind takes the last marker, the line that starts the snapshot text.
  auto at = prompt.rfind(marker);
  EXPECT_NE(at, std::string::npos);
  return prompt.substr(at + marker.size());
}

// The five keys each attachment must show in the snapshot; the owner and the image flag are left
// out.
nlohmann::json attachment_object(const MaterializedAttachment& item) {
  return {{"id", item.id},
          {"mediaType", item.media_type},
          {"name", item.name},
          {"path", item.path.string()},
          {"sizeBytes", item.size}};
}

// The groups are given out of order, index 2 before index 1; the items follow that order, so
// items[1] is log.txt and items[2] is answer.md. Each is still listed under its own history entry.
// The path is the folder's name, then the id and "--", then the name with "?" replaced by "_",
// while "name" keeps the original.
TEST(PromptContext, ListsEachFileUnderItsOwnerOnly) {
  TempDir work;
  auto brief = file("plan?.md", 16'000);
  auto first = file("answer.md", 100);
  auto second = file("log.txt", 284);
  const DriveContext ctx =
      context({brief}, {DriveHistoryAttachments{2, {second}}, DriveHistoryAttachments{1, {first}}});
  auto files = MaterializedAttachments::create(ctx, work.path());
  ASSERT_TRUE(files.has_value());
  auto prompt = render_prompt(ctx, false, files->items());
  ASSERT_TRUE(prompt.has_value());
  const auto snapshot = nlohmann::json::parse(snapshot_text(*prompt));
  const auto& items = files->items();

  const std::string folder = files->folder()->filename().string();
  EXPECT_EQ(snapshot["briefAttachments"], nlohmann::json::array({attachment_object(items[0])}));
  EXPECT_EQ(snapshot["briefAttachments"][0]["path"],
            folder + "/" + brief.id.to_string() + "--plan_.md");
  EXPECT_EQ(snapshot["briefAttachments"][0]["name"], "plan?.md");

  const nlohmann::json history = nlohmann::json::array({
      {{"attachments", nlohmann::json::array()}, {"body", "first question"}, {"role", "agent"}},
      {{"attachments", {attachment_object(items[2])}}, {"body", "first answer"}, {"role", "human"}},
      {{"attachments", {attachment_object(items[1])}}, {"body", "resolved"}, {"role", "system"}},
  });
  EXPECT_EQ(snapshot["history"], history);
}

TEST(PromptContext, WithoutFilesEveryListIsEmpty) {
  // With no files every attachment list is still present, as an empty array.
  auto prompt = render_prompt(context({}, {}), true, {});
  ASSERT_TRUE(prompt.has_value());
  const auto snapshot = nlohmann::json::parse(snapshot_text(*prompt));
  EXPECT_EQ(snapshot["briefAttachments"], nlohmann::json::array());
  ASSERT_EQ(snapshot["history"].size(), 3u);
  for (const auto& entry : snapshot["history"]) {
    EXPECT_EQ(entry["attachments"], nlohmann::json::array());
  }
}

// The expected text fixes the exact output: keys in sorted order, two-space indentation per level,
// and sizeBytes as a bare integer rather than a string.
TEST(PromptContext, WritesKeysSortedAndSizesAsIntegers) {
  MaterializedAttachment item{std::nullopt,
                              "3f1c2b7e-9d4a-4c61-8e2f-0a1b2c3d4e5f",
                              "n",
                              "text/plain",
                              ".tarnwick-drive-files-x/3f1c2b7e-9d4a-4c61-8e2f-0a1b2c3d4e5f--n",
                              16384,
                              true};
  MaterializedAttachment owned = item;
  // Owner 0 files this copy under the first history entry; the copy with no owner goes to the
  // brief.
  owned.owner = 0;
  DriveContext ctx = context({}, {});
  // Keeps only the "first question" entry, so the owned copy has exactly one place to appear.
  ctx.history.resize(1);
  auto prompt = render_prompt(ctx, false, std::vector<MaterializedAttachment>{item, owned});
  ASSERT_TRUE(prompt.has_value());
  const std::string object =
      "{\n      \"id\": \"3f1c2b7e-9d4a-4c61-8e2f-0a1b2c3d4e5f\",\n"
      "      \"mediaType\": \"text/plain\",\n      \"name\": \"n\",\n"
      "      \"path\": \".tarnwick-drive-files-x/3f1c2b7e-9d4a-4c61-8e2f-0a1b2c3d4e5f--n\",\n"
      "      \"sizeBytes\": 16384\n    }";
  const std::string text = snapshot_text(*prompt);
  EXPECT_NE(text.find("\"briefAttachments\": [\n    " + object + "\n  ],"), std::string::npos)
      << text;
  EXPECT_NE(text.find("\"history\": [\n    {\n      \"attachments\": [\n        {"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("],\n      \"body\": \"first question\",\n      \"role\": \"agent\"\n"),
            std::string::npos)
      << text;
  // The image flag and the origin are not the agent's business.
  EXPECT_EQ(text.find("image"), std::string::npos);
  EXPECT_EQ(text.find("owner"), std::string::npos);
}

}  // namespace
}  // namespace tarnwick::harness
