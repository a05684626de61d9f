/*
 * Tests for GrillingContextRoots, which keeps a JSON file in a config folder that binds grilling
 * ids to folders and lists recently used folders. Each fixture test starts from the file a first
 * load writes, changes roots_ through set_utf8_with, record_recent_utf8_with, set_canonical and
 * activate_recent, then checks both config() and the file's exact text. The file-level tests write
 * text by hand and check which error a load gives, and that a load leaves existing text untouched.
 * Folders are stored in canonical form, with links resolved and trailing slashes dropped.
 */
#include "config/grilling_context_roots.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "support/temp_folder.h"

namespace tarnwick::config {
namespace {

namespace fs = std::filesystem;
using RootsError = GrillingContextRootsError;
using tarnwick::test_support::mode_of;
using tarnwick::test_support::read_file;
using tarnwick::test_support::TempFolder;
using tarnwick::test_support::write_file;

// Fixed id texts, so the expected file text and the load cases can spell them out.
constexpr const char* kGrilling = "0a6f6c1e-2b7d-4f3a-8c9e-1d2e3f4a5b6c";
constexpr const char* kRecent = "1b7a7d2f-3c8e-4a4b-9d0f-2e3f4a5b6c7d";

class ContextRootsTest : public ::testing::Test {
 protected:
  // The config folder does not exist yet, so this load creates it and writes the fresh file that
  // FirstLoadWritesTheFreshFile checks.
  void SetUp() override {
    fs::create_directory(temp_ / "work");
    roots_.emplace(GrillingContextRoots::load_or_initialize(config()).value());
  }
  fs::path config() const { return temp_ / "config"; }
  fs::path file() const { return config() / "grilling-context-roots.json"; }
  // Creates the folder, with any missing parents, under work and returns its path as built, not
  // resolved.
  fs::path folder(const std::string& name) {
    fs::create_directories(temp_ / "work" / name);
    return temp_ / "work" / name;
  }
  // A folder in place of the file makes every later save fail with kIo.
  void break_saves() {
    // The file must go first, since a directory cannot be created where a file already stands.
    fs::remove(file());
    fs::create_directory(file());
  }

  TempFolder temp_;
  // Filled by SetUp, so every TEST_F body can use it through roots_->.
  std::optional<GrillingContextRoots> roots_;
};

TEST_F(ContextRootsTest, FirstLoadWritesTheFreshFile) {
  // Both sections are present even when empty, the file is private to its owner (0600) and so is
  // its folder (0700).
  EXPECT_EQ(read_file(file()), "{\n  \"version\": 1,\n  \"bindings\": {},\n  \"recent\": []\n}");
  EXPECT_EQ(mode_of(file()), 0600);
  EXPECT_EQ(mode_of(config()), 0700);
}

TEST_F(ContextRootsTest, BindingAndRecentAreSavedInOrder) {
  const auto id = grilling::GrillingId::parse(kGrilling).value();
  const fs::path work = folder("a");
  // The trailing slash is given on purpose: the stored folder, bound->second, has none.
  auto bound = roots_->set_utf8_with(id, (work.string() + "/"));
  ASSERT_TRUE(bound.has_value());
  EXPECT_EQ(bound->second, work.string());
  auto recorded = roots_->record_recent_utf8_with(work.string());
  ASSERT_TRUE(recorded.has_value());
  // remembered is true only when the entry also reached the file;
  // IoDuringSaveIsToleratedOnlyForRecentFolders shows the false case.
  EXPECT_TRUE(recorded->remembered);

  EXPECT_EQ(read_file(file()), "{\n  \"version\": 1,\n  \"bindings\": {\n    \"" +
                                   std::string(kGrilling) + "\": \"" + work.string() +
                                   "\"\n  },\n  \"recent\": [\n    {\n      \"id\": \"" +
                                   recorded->id.to_string() + "\",\n      \"path\": \"" +
                                   work.string() + "\"\n    }\n  ]\n}");
  // A second load from the same folder must give an equal config, so what was written reads back
  // unchanged.
  auto reloaded = GrillingContextRoots::load_or_initialize(config());
  ASSERT_TRUE(reloaded.has_value());
  EXPECT_EQ(reloaded->config(), roots_->config());
  EXPECT_EQ(reloaded->binding(id), work.string());
}

TEST_F(ContextRootsTest, RememberingKeepsIdsPromotesAndCapsAtTen) {
  const auto first = roots_->record_recent_utf8_with(folder("a").string()).value();
  ASSERT_TRUE(roots_->record_recent_utf8_with(folder("b").string()));
  // "a//" names the same folder as "a", so the id is kept and the entry moves to the front: [a,
  // b].
  const auto again = roots_->record_recent_utf8_with(folder("a").string() + "//").value();
  EXPECT_EQ(again.id, first.id);
  ASSERT_EQ(roots_->config().recent.size(), 2u);
  EXPECT_EQ(roots_->config().recent.front().id, first.id);

  // Ten more folders: after f7 the list is [f7..f0, a, b], f8 pushes out b and f9 pushes out a,
  // leaving ten entries with f9 first.
  for (int i = 0; i < 10; ++i) {
    ASSERT_TRUE(roots_->record_recent_utf8_with(folder("f" + std::to_string(i)).string()));
  }
  ASSERT_EQ(roots_->config().recent.size(), 10u);
  EXPECT_EQ(roots_->config().recent.front().path, (temp_ / "work/f9").string());
  for (const auto& entry : roots_->config().recent) EXPECT_NE(entry.id, first.id);
}

TEST_F(ContextRootsTest, LinksAreResolvedAndActivationNeedsTheSameFolder) {
  const fs::path real = folder("real");
  fs::create_directory_symlink(real, temp_ / "work/link");
  // The link is resolved when recorded, so the entry keeps the real folder's path.
  const auto recorded = roots_->record_recent_utf8_with((temp_ / "work/link").string()).value();
  EXPECT_EQ(recorded.path, real.string());

  auto activated = roots_->activate_recent(recorded.id);
  ASSERT_TRUE(activated.has_value());
  EXPECT_EQ(activated->path(), real);

  // The stored path now resolves elsewhere: it is no longer exact.
  fs::rename(real, temp_ / "work/moved");
  // The stored path now names a link to the moved folder, so it no longer resolves to itself.
  fs::create_directory_symlink(temp_ / "work/moved", real);
  EXPECT_EQ(roots_->activate_recent(recorded.id).error(), RootsError::kUnavailable);
  // recent() hides an entry that cannot be activated, while config() still keeps it.
  EXPECT_TRUE(roots_->recent().empty());
  EXPECT_EQ(roots_->config().recent.size(), 1u);
  // An id never recorded fails the same way.
  EXPECT_EQ(roots_->activate_recent(RecentContextRootId::new_v4()).error(),
            RootsError::kUnavailable);
}

TEST_F(ContextRootsTest, RecentSkipsMissingFoldersWithoutForgettingThem) {
  const fs::path a = folder("a");
  ASSERT_TRUE(roots_->record_recent_utf8_with(a.string()));
  ASSERT_TRUE(roots_->record_recent_utf8_with(folder("b").string()));
  fs::remove(a);
  ASSERT_EQ(roots_->recent().size(), 1u);
  fs::create_directory(a);
  // Once the folder exists again the entry reappears, second, because b was recorded after it.
  ASSERT_EQ(roots_->recent().size(), 2u);
  EXPECT_EQ(roots_->recent()[1].path, a.string());
}

TEST_F(ContextRootsTest, UnusableFoldersChangeNothing) {
  write_file(temp_ / "work/file", "x");
  const auto before = roots_->config();
  const auto id = grilling::GrillingId::make();
  // A relative path, a plain file and a missing folder: each is refused by both calls.
  for (const std::string& path : {std::string("relative/dir"), (temp_ / "work/file").string(),
                                  (temp_ / "work/none").string()}) {
    EXPECT_EQ(roots_->record_recent_utf8_with(path).error(), RootsError::kUnavailable) << path;
    EXPECT_EQ(roots_->set_utf8_with(id, path).error(), RootsError::kUnavailable) << path;
  }
  EXPECT_EQ(roots_->config(), before);
}

TEST_F(ContextRootsTest, RebindingReplacesTheFolderAndLeavesRecentAlone) {
  const auto id = grilling::GrillingId::make();
  const auto remembered = roots_->record_recent_utf8_with(folder("r").string()).value();
  ASSERT_TRUE(roots_->set_utf8_with(id, folder("first").string()));
  ASSERT_TRUE(roots_->set_utf8_with(id, folder("second").string()));
  EXPECT_EQ(roots_->binding(id), (temp_ / "work/second").string());
  ASSERT_EQ(roots_->config().recent.size(), 1u);
  EXPECT_EQ(roots_->config().recent.front().id, remembered.id);
}

TEST_F(ContextRootsTest, AFolderWhoseNameIsNotUtf8IsNeverStored) {
  const fs::path odd = folder("caf\xff");
  const auto id = grilling::GrillingId::make();
  const std::string text = read_file(file());
  // "\xff" is not valid UTF-8, so the UTF-8 entry points refuse the folder before anything is
  // stored.
  EXPECT_EQ(roots_->set_utf8_with(id, odd.string()).error(), RootsError::kUnavailable);
  EXPECT_EQ(roots_->record_recent_utf8_with(odd.string()).error(), RootsError::kUnavailable);
  // Bound directly, the path cannot be written as JSON text.
  auto root = grilling_context_roots::canonical_directory(odd).value();
  // set_canonical takes the path, but the save fails, so the binding is not kept and the file text
  // stays as it was.
  EXPECT_EQ(roots_->set_canonical(id, std::move(root)).error(), RootsError::kIo);
  EXPECT_FALSE(roots_->binding(id).has_value());
  EXPECT_EQ(read_file(file()), text);
}

TEST_F(ContextRootsTest, IoDuringSaveIsToleratedOnlyForRecentFolders) {
  const auto id = grilling::GrillingId::make();
  ASSERT_TRUE(roots_->set_utf8_with(id, folder("old").string()));
  const auto remembered = roots_->record_recent_utf8_with(folder("kept").string()).value();
  break_saves();
  const auto before = roots_->config();

  // With saves broken, recording still returns an entry, marked not remembered, and config() stays
  // equal to before.
  auto recorded = roots_->record_recent_utf8_with(folder("new").string());
  ASSERT_TRUE(recorded.has_value());
  EXPECT_FALSE(recorded->remembered);
  EXPECT_TRUE(roots_->activate_recent(remembered.id).has_value());
  auto root = grilling_context_roots::canonical_directory(folder("other")).value();
  // A binding change that cannot be saved fails with kIo and keeps the old folder bound.
  EXPECT_EQ(roots_->set_canonical(id, std::move(root)).error(), RootsError::kIo);
  EXPECT_EQ(roots_->config(), before);
  EXPECT_EQ(roots_->binding(id), (temp_ / "work/old").string());
}

TEST(ContextRootsFile, LoadRules) {
  const std::string rec = std::string(R"({"id":")") + kRecent + R"(","path":"/a"})";
  struct Case {
    std::string text;
    std::optional<RootsError> error;
  };
  // Eleven entries with fresh ids and distinct paths, one more than the list may hold.
  std::string eleven;
  for (int i = 0; i < 11; ++i) {
    eleven += (i ? "," : "") + std::string(R"({"id":")") + base::Uuid::new_v4().to_string() +
              R"(","path":"/p)" + std::to_string(i) + R"("})";
  }
  // No recent list, a braced id beside the same id unbraced, and unknown fields all load. A later
  // version, too many, duplicate entries, paths equal but for a trailing slash, and relative paths
  // give kInvalid. A missing bindings section, a bad id, a duplicate key, an entry with no id, and
  // an array give kJson.
  const Case cases[] = {
      {R"({"version":1,"bindings":{}})", std::nullopt},
      {std::string(R"({"version":1,"bindings":{"{)") + kGrilling + R"(}":"/a",")" + kGrilling +
           R"(":"/b"},"x":0,"recent":[{"id":")" + kRecent + R"(","path":"/a","y":1}]})",
       std::nullopt},
      {R"({"version":2,"bindings":{}})", RootsError::kInvalid},
      {R"({"version":1,"bindings":{},"recent":[)" + eleven + "]}", RootsError::kInvalid},
      {R"({"version":1,"bindings":{},"recent":[)" + rec + "," + rec + "]}", RootsError::kInvalid},
      {std::string(R"({"version":1,"bindings":{},"recent":[{"id":")") + kRecent +
           R"(","path":"/a"},{"id":")" + kGrilling + R"(","path":"/a/"}]})",
       RootsError::kInvalid},
      {R"({"version":1,"bindings":{},"recent":[{"id":")" + std::string(kRecent) +
           R"(","path":"rel"}]})",
       RootsError::kInvalid},
      {std::string(R"({"version":1,"bindings":{")") + kGrilling + R"(":"rel"}})",
       RootsError::kInvalid},
      {R"({"version":1})", RootsError::kJson},
      {R"({"version":1,"bindings":{"nope":"/a"}})", RootsError::kJson},
      {R"({"version":1,"bindings":{},"bindings":{}})", RootsError::kJson},
      {R"({"version":1,"bindings":{},"recent":[{"path":"/a"}]})", RootsError::kJson},
      {"[]", RootsError::kJson},
  };
  for (const Case& c : cases) {
    TempFolder temp;
    write_file(temp / "grilling-context-roots.json", c.text);
    auto roots = GrillingContextRoots::load_or_initialize(temp.path());
    if (c.error) {
      ASSERT_FALSE(roots.has_value()) << c.text;
      EXPECT_EQ(roots.error(), *c.error) << c.text;
    } else {
      EXPECT_TRUE(roots.has_value()) << c.text;
    }
    // In every case, accepted or refused, the load leaves the file's text as written.
    EXPECT_EQ(read_file(temp / "grilling-context-roots.json"), c.text);
  }
}

TEST(ContextRootsFile, LinkedConfigFolderIsUnsafe) {
  TempFolder temp;
  fs::create_directory(temp / "real");
  fs::create_directory_symlink(temp / "real", temp / "config");
  // A config folder reached through a link is refused, and nothing is written into the folder it
  // points to.
  EXPECT_EQ(GrillingContextRoots::load_or_initialize(temp / "config").error(), RootsError::kUnsafe);
  EXPECT_TRUE(fs::is_empty(temp / "real"));
}

}  // namespace
}  // namespace tarnwick::config
