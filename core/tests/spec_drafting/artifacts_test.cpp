// The private artifacts folder of a codex spec run, in a temporary folder of the test's own
// (TMPDIR), with the clock reading handed in.

#include "spec_drafting/artifacts.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "support/child_test_support.h"

namespace tarnwick::spec_drafting {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using std::chrono::system_clock;
using test_support::read_file;
using test_support::TempDir;
using test_support::write_file;
using ReadKind = ArtifactReadErrorKind;

constexpr std::int64_t kNow = 1'900'000'000;
constexpr const char* kUuid = "0f8fad5b-d9cb-469f-a165-70867728950e";
constexpr const char* kSimpleUuid = "0f8fad5bd9cb469fa16570867728950e";

system_clock::time_point at(std::int64_t seconds) {
  return system_clock::time_point(std::chrono::seconds(seconds));
}

unsigned mode_of(const fs::path& path) {
  struct stat status {};
  EXPECT_EQ(::lstat(path.c_str(), &status), 0) << path;
  return status.st_mode & 0777;
}

std::string versioned(std::int64_t seconds, const std::string& uuid = kSimpleUuid) {
  return "tarnwick-spec-v1-" + std::to_string(seconds) + "-" + uuid;
}

class SpecArtifactsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(temp());
    fs::create_directories(outside());
    env_.set("TMPDIR", temp().string());
  }

  fs::path temp() const { return root_.path() / "tmp"; }
  fs::path outside() const { return root_.path() / "outside"; }

  // What a finished run leaves: a private folder with both files.
  fs::path leftover(const std::string& name) const {
    const fs::path folder = temp() / name;
    fs::create_directory(folder);
    fs::permissions(folder, fs::perms::owner_all);
    write_file(folder / "schema.json", "{}");
    write_file(folder / "draft.json", "{}");
    return folder;
  }

  std::vector<std::string> names_in_temp() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(temp())) {
      names.push_back(entry.path().filename().string());
    }
    std::ranges::sort(names);
    return names;
  }

  TempDir root_;
  test_support::ScopedEnv env_;
};

TEST_F(SpecArtifactsTest, MakesAPrivateFolderWithPrivateFilesAndRemovesItWhenDropped) {
  fs::path folder;
  {
    auto artifacts = SpecArtifacts::create(at(kNow) + 900ms);
    ASSERT_TRUE(artifacts.has_value());
    folder = artifacts->folder();
    EXPECT_EQ(folder.parent_path(), temp());
    const std::string name = folder.filename().string();
    ASSERT_TRUE(name.starts_with("tarnwick-spec-v1-1900000000-")) << name;
    const std::string uuid = name.substr(std::string("tarnwick-spec-v1-1900000000-").size());
    EXPECT_EQ(uuid.size(), 32u);
    EXPECT_TRUE(
        std::ranges::all_of(uuid, [](char c) { return std::isxdigit(c) && !std::isupper(c); }));
    EXPECT_EQ(uuid[12], '4');
    EXPECT_EQ(mode_of(folder), 0700u);
    EXPECT_EQ(artifacts->schema_path(), folder / "schema.json");
    EXPECT_EQ(artifacts->answer_path(), folder / "draft.json");

    ASSERT_TRUE(artifacts->write_schema(R"({"type":"object"})"));
    ASSERT_TRUE(artifacts->prepare_output());
    EXPECT_EQ(read_file(artifacts->schema_path()), R"({"type":"object"})");
    EXPECT_EQ(mode_of(artifacts->schema_path()), 0600u);
    EXPECT_EQ(mode_of(artifacts->answer_path()), 0600u);
    EXPECT_EQ(artifacts->read_output(), "");
    // Made where nothing exists, once.
    EXPECT_EQ(artifacts->write_schema("{}"),
              std::unexpected(SpecGenerationError::kArtifactsUnavailable));

    write_file(artifacts->answer_path(), R"({"title":"T","body":"B"})");
    EXPECT_EQ(artifacts->read_output(), R"({"title":"T","body":"B"})");

    SpecArtifacts moved = std::move(*artifacts);
    artifacts = SpecArtifacts::create(at(kNow));  // the moved-from value removes nothing
    ASSERT_TRUE(artifacts.has_value());
    EXPECT_TRUE(fs::exists(moved.answer_path()));
  }
  EXPECT_FALSE(fs::exists(folder));
  EXPECT_TRUE(names_in_temp().empty());
}

TEST_F(SpecArtifactsTest, CreationFailsWithoutATemporaryFolderOrBeforeTheEpoch) {
  EXPECT_EQ(SpecArtifacts::create(at(-1)).error(), SpecGenerationError::kArtifactsUnavailable);
  EXPECT_TRUE(names_in_temp().empty());
  env_.set("TMPDIR", (root_.path() / "missing").string());
  EXPECT_EQ(SpecArtifacts::create(at(kNow)).error(), SpecGenerationError::kArtifactsUnavailable);
}

TEST_F(SpecArtifactsTest, CleanUpRemovesOnlyDayOldFoldersThatHoldNothingButItsOwnFiles) {
  const bool root = ::geteuid() == 0;
  struct Case {
    std::string name;
    bool removed;
    // Changes the leftover folder before the clean-up.
    std::function<void(const fs::path&)> arrange = [](const fs::path&) {};
  };
  const fs::path target_folder = outside() / "real-folder";
  fs::create_directory(target_folder);
  write_file(target_folder / "draft.json", "kept");
  write_file(outside() / "target.txt", "kept");

  std::vector<Case> cases = {
      {versioned(kNow - 86'399), false},
      {versioned(kNow - 86'400, "1f8fad5bd9cb469fa16570867728950e"), true},
      {"tarnwick-spec-v1-+1000-" + std::string(kSimpleUuid), true},
      {versioned(1000, kUuid), true},
      {versioned(1001, "{" + std::string(kUuid) + "}"), true},
      {versioned(kNow + 5, "2f8fad5bd9cb469fa16570867728950e"), false},
      {"tarnwick-spec-v1-1x00-" + std::string(kSimpleUuid), false},
      {"tarnwick-spec-v1--1000-" + std::string(kSimpleUuid), false},
      {"tarnwick-spec-v1-1002-" + std::string(kSimpleUuid).substr(1), false},
      {"tarnwick-spec-v1-99999999999999999999-" + std::string(kSimpleUuid), false},
      {"tarnwick-spec-v1-18446744073709551615-" + std::string(kSimpleUuid), false},
      {"tarnwick-spec-v1-1003", false},
      {"tarnwick-drive-1004-" + std::string(kSimpleUuid), false},
      {versioned(1005), false, [](const fs::path& f) { write_file(f / "notes.txt", "x"); }},
      {versioned(1006), false, [](const fs::path& f) { fs::create_directory(f / "sub"); }},
      {versioned(1007), false,
       [](const fs::path& f) {
         fs::remove(f / "draft.json");
         fs::create_directory(f / "draft.json");
       }},
      {versioned(1008), true,
       [&](const fs::path& f) {
         fs::remove(f / "draft.json");
         fs::create_symlink(outside() / "target.txt", f / "draft.json");
       }},
      {versioned(1009), true, [](const fs::path& f) { fs::remove(f / "schema.json"); }},
      {versioned(1010), false,
       [&](const fs::path& f) {
         fs::remove_all(f);
         fs::create_directory_symlink(target_folder, f);
       }},
      {std::string("tarnwick-spec-") + kSimpleUuid, true,
       [](const fs::path& f) {
         const timespec old{kNow - 86'400, 0};
         const timespec times[2] = {old, old};
         ASSERT_EQ(::utimensat(AT_FDCWD, f.c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
       }},
      {std::string("tarnwick-spec-") + kUuid, false,
       [](const fs::path& f) {
         const timespec recent{kNow - 86'399, 0};
         const timespec times[2] = {recent, recent};
         ASSERT_EQ(::utimensat(AT_FDCWD, f.c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
       }},
  };
  if (root) {
    cases.push_back({versioned(1011), false,
                     [](const fs::path& f) { ASSERT_EQ(::chown(f.c_str(), 4242, 4242), 0); }});
    cases.push_back({versioned(1012), false, [](const fs::path& f) {
                       ASSERT_EQ(::lchown((f / "draft.json").c_str(), 4242, 4242), 0);
                     }});
  }
  for (const Case& c : cases) c.arrange(leftover(c.name));

  auto artifacts = SpecArtifacts::create(at(kNow));
  ASSERT_TRUE(artifacts.has_value());
  for (const Case& c : cases) {
    EXPECT_EQ(!fs::exists(fs::symlink_status(temp() / c.name)), c.removed) << c.name;
  }
  EXPECT_EQ(read_file(outside() / "target.txt"), "kept");
  EXPECT_TRUE(fs::exists(target_folder / "draft.json"));
  EXPECT_TRUE(fs::exists(artifacts->folder()));
}

TEST_F(SpecArtifactsTest, EachCreationRemovesAtMostSixteenInNameOrder) {
  std::vector<std::string> stale;
  for (int i = 0; i < 20; ++i) stale.push_back(versioned(1000 + i));
  for (const std::string& name : stale) leftover(name);

  auto first = SpecArtifacts::create(at(kNow));
  ASSERT_TRUE(first.has_value());
  for (int i = 0; i < 20; ++i) EXPECT_EQ(fs::exists(temp() / stale[i]), i >= 16) << stale[i];
  auto second = SpecArtifacts::create(at(kNow));
  ASSERT_TRUE(second.has_value());
  EXPECT_EQ(names_in_temp().size(), 2u);
}

TEST_F(SpecArtifactsTest, ReadingRefusesWhatIsNoLongerPrivateOrOutOfBounds) {
  struct Case {
    const char* name;
    std::function<void(const SpecArtifacts&)> arrange;
    std::expected<std::size_t, ArtifactReadError> result;  // the size of the text read
  };
  const auto answer = [](std::string text) {
    return [text](const SpecArtifacts& a) { write_file(a.answer_path(), text); };
  };
  const ArtifactReadError too_large{ReadKind::kInvalidData,
                                    "spec output exceeds its bounded envelope"};
  const Case cases[] = {
      {"answer of 69,762 bytes", answer(std::string(69'762, 'a')), 69'762u},
      {"answer of 69,763 bytes", answer(std::string(69'763, 'a')), std::unexpected(too_large)},
      {"ill-formed UTF-8", answer("{\"title\":\"\xc3\x28\"}"),
       std::unexpected(ArtifactReadError{ReadKind::kInvalidData, "invalid UTF-8"})},
      {"answer made 0644", [](const SpecArtifacts& a) { ::chmod(a.answer_path().c_str(), 0644); },
       std::unexpected(
           ArtifactReadError{ReadKind::kPermissionDenied, "spec output artifact is not private"})},
      {"answer replaced by a link to a private file",
       [this](const SpecArtifacts& a) {
         write_file(outside() / "private.json", "{}");
         ::chmod((outside() / "private.json").c_str(), 0600);
         fs::remove(a.answer_path());
         fs::create_symlink(outside() / "private.json", a.answer_path());
       },
       std::unexpected(
           ArtifactReadError{ReadKind::kPermissionDenied, "spec output artifact is not private"})},
      {"answer gone", [](const SpecArtifacts& a) { fs::remove(a.answer_path()); },
       std::unexpected(
           ArtifactReadError{ReadKind::kPermissionDenied, "spec output artifact is not private"})},
      {"schema made 0640", [](const SpecArtifacts& a) { ::chmod(a.schema_path().c_str(), 0640); },
       std::unexpected(
           ArtifactReadError{ReadKind::kPermissionDenied, "spec schema artifact is not private"})},
      {"folder made 0755", [](const SpecArtifacts& a) { ::chmod(a.folder().c_str(), 0755); },
       std::unexpected(ArtifactReadError{ReadKind::kPermissionDenied,
                                         "spec artifact directory is not private"})},
  };
  for (const Case& c : cases) {
    auto artifacts = SpecArtifacts::create(at(kNow));
    ASSERT_TRUE(artifacts.has_value()) << c.name;
    ASSERT_TRUE(artifacts->write_schema("{}")) << c.name;
    ASSERT_TRUE(artifacts->prepare_output()) << c.name;
    c.arrange(*artifacts);
    auto text = artifacts->read_output();
    if (c.result) {
      ASSERT_TRUE(text.has_value()) << c.name;
      EXPECT_EQ(text->size(), *c.result) << c.name;
    } else {
      EXPECT_EQ(text, std::unexpected(c.result.error())) << c.name;
    }
  }
}

TEST_F(SpecArtifactsTest, PrivateFileChecksNeverFollowALink) {
  const fs::path file = outside() / "file";
  ASSERT_TRUE(create_private_file(file, "bytes"));
  EXPECT_EQ(read_file(file), "bytes");
  EXPECT_EQ(mode_of(file), 0600u);
  EXPECT_TRUE(validate_private_file(file));
  EXPECT_FALSE(validate_private_directory(file));

  // A dangling link counts as something existing, and its target is never made.
  fs::create_symlink(outside() / "target-of-link", outside() / "dangling");
  EXPECT_FALSE(create_private_file(outside() / "dangling", "x"));
  EXPECT_FALSE(fs::exists(outside() / "target-of-link"));
  EXPECT_FALSE(create_private_file(file, "again"));
  EXPECT_EQ(read_file(file), "bytes");
  EXPECT_FALSE(create_private_file(outside() / "no-such-folder" / "file", "x"));

  fs::create_symlink(file, outside() / "link-to-file");
  EXPECT_FALSE(validate_private_file(outside() / "link-to-file"));
  const fs::path folder = outside() / "folder";
  fs::create_directory(folder);
  fs::permissions(folder, fs::perms::owner_all);
  EXPECT_TRUE(validate_private_directory(folder));
  fs::create_directory_symlink(folder, outside() / "link-to-folder");
  EXPECT_FALSE(validate_private_directory(outside() / "link-to-folder"));
  ::chmod(folder.c_str(), 0750);
  EXPECT_FALSE(validate_private_directory(folder));
}

TEST_F(SpecArtifactsTest, DroppingRemovesOnlyALinkPutInPlaceOfTheFolder) {
  const fs::path target = outside() / "someone-elses";
  fs::create_directory(target);
  write_file(target / "draft.json", "kept");
  fs::path folder;
  {
    auto artifacts = SpecArtifacts::create(at(kNow));
    ASSERT_TRUE(artifacts.has_value());
    folder = artifacts->folder();
    fs::remove(folder);
    fs::create_directory_symlink(target, folder);
  }
  EXPECT_FALSE(fs::exists(fs::symlink_status(folder)));
  EXPECT_EQ(read_file(target / "draft.json"), "kept");

  // A folder that gained a foreign entry is left where it is.
  {
    auto artifacts = SpecArtifacts::create(at(kNow));
    ASSERT_TRUE(artifacts.has_value());
    folder = artifacts->folder();
    write_file(folder / "foreign.txt", "x");
  }
  EXPECT_TRUE(fs::exists(folder / "foreign.txt"));
}

}  // namespace
}  // namespace tarnwick::spec_drafting
