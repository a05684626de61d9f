#include "config/private_config.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <optional>
#include <string>

#include "support/temp_folder.h"

namespace tarnwick::config {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using tarnwick::test_support::entries;
using tarnwick::test_support::mode_of;
using tarnwick::test_support::read_file;
using tarnwick::test_support::ScopedUmask;
using tarnwick::test_support::TempFolder;
using tarnwick::test_support::write_file;

class ScopedEnv {
 public:
  ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
    if (const char* old = std::getenv(name)) previous_ = old;
    if (value) {
      ::setenv(name, value->c_str(), 1);
    } else {
      ::unsetenv(name);
    }
  }
  ~ScopedEnv() {
    if (previous_) {
      ::setenv(name_, previous_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }

 private:
  const char* name_;
  std::optional<std::string> previous_;
};

TEST(ConfigDir, ChoosesByEnvironment) {
  struct Case {
    std::optional<std::string> config_dir;
    std::optional<std::string> xdg;
    std::optional<std::string> home;
    std::string expected;
  };
  const Case cases[] = {
      {"/explicit/dir", "/xdg", "/home/someone", "/explicit/dir"},
      {"relative/name", std::nullopt, "/home/someone", "relative/name"},
      // An empty value counts as unset.
      {"", std::nullopt, "/home/someone", "/home/someone/.config/coppervale-quorvale"},
      {std::nullopt, "/xdg/config", "/home/someone", "/xdg/config/coppervale-quorvale"},
      // A relative XDG_CONFIG_HOME is ignored.
      {std::nullopt, "xdg/config", "/home/someone", "/home/someone/.config/coppervale-quorvale"},
      {std::nullopt, "", "/home/someone", "/home/someone/.config/coppervale-quorvale"},
  };
  for (const Case& c : cases) {
    ScopedEnv dir("TARNWICK_CONFIG_DIR", c.config_dir);
    ScopedEnv xdg("XDG_CONFIG_HOME", c.xdg);
    ScopedEnv home("HOME", c.home);
    EXPECT_EQ(settings::config_dir(), fs::path(c.expected)) << c.expected;
  }
}

class PrivateDirectory : public ::testing::TestWithParam<mode_t> {};

TEST_P(PrivateDirectory, CreatesMissingFoldersOwnerOnlyUnderAnyUmask) {
  ScopedUmask mask(GetParam());
  TempFolder temp;
  ::chmod(temp.path().c_str(), 0755);
  const fs::path folder = temp.path() / "a" / "b" / "c";

  auto prepared = private_config::prepare_private_directory(folder);

  ASSERT_TRUE(prepared.has_value());
  EXPECT_EQ(*prepared, folder);
  for (const fs::path& created : {temp / "a", temp / "a/b", temp / "a/b/c"}) {
    EXPECT_EQ(mode_of(created), 0700) << created;
  }
  EXPECT_EQ(mode_of(temp.path()), 0755);
}

TEST_P(PrivateDirectory, SavedFileIsOwnerOnlyAndExactlyTheBytes) {
  ScopedUmask mask(GetParam());
  TempFolder temp;
  const fs::path folder = temp / "config";

  ASSERT_TRUE(private_config::save_private_json(folder, "settings.json", "{\n  \"a\": 1\n}"));

  EXPECT_EQ(read_file(folder / "settings.json"), "{\n  \"a\": 1\n}");
  EXPECT_EQ(mode_of(folder / "settings.json"), 0600);
  EXPECT_EQ(mode_of(folder), 0700);
  EXPECT_THAT(entries(folder), ElementsAre("settings.json"));
}

INSTANTIATE_TEST_SUITE_P(Umasks, PrivateDirectory, ::testing::Values(022, 077));

TEST(PrivateDirectoryModes, ExistingWideFolderNarrowsWhileParentKeepsItsMode) {
  TempFolder temp;
  ::chmod(temp.path().c_str(), 0755);
  fs::create_directory(temp / "config");
  ::chmod((temp / "config").c_str(), 0755);

  ASSERT_TRUE(private_config::prepare_private_directory(temp / "config"));

  EXPECT_EQ(mode_of(temp / "config"), 0700);
  EXPECT_EQ(mode_of(temp.path()), 0755);
}

TEST(PrivateDirectoryModes, RelativeFolderIsWalkedFromTheCurrentFolder) {
  TempFolder temp;
  const fs::path previous = fs::current_path();
  fs::current_path(temp.path());
  auto prepared = private_config::prepare_private_directory("./rel/./config");
  auto saved = private_config::save_private_json("rel/config", "x.json", "{}");
  fs::current_path(previous);

  ASSERT_TRUE(prepared.has_value());
  EXPECT_EQ(*prepared, temp / "rel/config");
  EXPECT_TRUE(saved.has_value());
  EXPECT_EQ(read_file(temp / "rel/config/x.json"), "{}");
}

TEST(PrivateDirectoryUnsafe, RefusesLinksDotDotAndFilesOnTheWay) {
  TempFolder temp;
  fs::create_directory(temp / "real");
  fs::create_directory_symlink(temp / "real", temp / "link");
  fs::create_directory(temp / "real/inner");
  write_file(temp / "file", "x");
  fs::create_directory_symlink(temp / "missing", temp / "dangling");

  const fs::path cases[] = {
      temp / "link",                 // the folder itself is a link
      temp / "link/inner",           // a link on the way
      temp / "link/new",             // a link on the way to a folder still to be made
      temp / "real/../real/inner",   // ".." even though the folder exists
      temp / "file",                 // a file where the folder should be
      temp / "file/below",           // a file on the way
      temp / "dangling",             // a dangling link
  };
  for (const fs::path& folder : cases) {
    auto prepared = private_config::prepare_private_directory(folder);
    ASSERT_FALSE(prepared.has_value()) << folder;
    EXPECT_EQ(prepared.error(), PrivateConfigError::kUnsafe) << folder;
    EXPECT_EQ(private_config::save_private_json(folder, "x.json", "{}").error(),
              PrivateConfigError::kUnsafe)
        << folder;
  }
  EXPECT_THAT(entries(temp / "real"), ElementsAre("inner"));
  EXPECT_FALSE(fs::exists(temp / "missing"));
}

TEST(SavePrivateJson, RefusesBadNamesBeforeTouchingTheDisk) {
  TempFolder temp;
  for (const char* name : {"", "a/b", "a\\b", "/"}) {
    auto saved = private_config::save_private_json(temp / "config", name, "{}");
    ASSERT_FALSE(saved.has_value()) << name;
    EXPECT_EQ(saved.error(), PrivateConfigError::kIo);
  }
  EXPECT_FALSE(fs::exists(temp / "config"));
}

TEST(SavePrivateJson, RefusesALinkOrFolderTargetAndLeavesNoTemporaryFile) {
  TempFolder temp;
  const fs::path folder = temp / "config";
  ASSERT_TRUE(private_config::prepare_private_directory(folder));
  write_file(temp / "elsewhere.json", "original");
  fs::create_symlink(temp / "elsewhere.json", folder / "linked.json");
  fs::create_directory(folder / "folder.json");

  for (const char* name : {"linked.json", "folder.json"}) {
    auto saved = private_config::save_private_json(folder, name, "{\"new\": true}");
    ASSERT_FALSE(saved.has_value()) << name;
    EXPECT_EQ(saved.error(), PrivateConfigError::kIo);
  }
  EXPECT_EQ(read_file(temp / "elsewhere.json"), "original");
  EXPECT_TRUE(fs::is_symlink(folder / "linked.json"));
  EXPECT_THAT(entries(folder), ElementsAre("folder.json", "linked.json"));
}

// Caps the size of any file this process writes, so that writing a temporary file fails part-way.
// SIGXFSZ is ignored meanwhile: the write then reports EFBIG instead of ending the process.
class ScopedFileSizeLimit {
 public:
  explicit ScopedFileSizeLimit(rlim_t bytes) {
    EXPECT_EQ(::getrlimit(RLIMIT_FSIZE, &previous_), 0);
    previous_handler_ = std::signal(SIGXFSZ, SIG_IGN);
    rlimit lowered = previous_;
    lowered.rlim_cur = bytes;
    EXPECT_EQ(::setrlimit(RLIMIT_FSIZE, &lowered), 0);
  }
  ~ScopedFileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &previous_);
    std::signal(SIGXFSZ, previous_handler_);
  }
  ScopedFileSizeLimit(const ScopedFileSizeLimit&) = delete;
  ScopedFileSizeLimit& operator=(const ScopedFileSizeLimit&) = delete;

 private:
  rlimit previous_{};
  void (*previous_handler_)(int) = SIG_DFL;
};

TEST(SavePrivateJson, AFailedWriteLeavesTheTargetAsItWasAndNoTemporaryFile) {
  TempFolder temp;
  const fs::path folder = temp / "config";
  ASSERT_TRUE(private_config::save_private_json(folder, "kept.json", "old"));
  const std::string large(4096, 'x');
  {
    ScopedFileSizeLimit limit(16);
    for (const char* name : {"kept.json", "new.json"}) {
      auto saved = private_config::save_private_json(folder, name, large);
      ASSERT_FALSE(saved.has_value()) << name;
      EXPECT_EQ(saved.error(), PrivateConfigError::kIo) << name;
    }
  }
  EXPECT_EQ(read_file(folder / "kept.json"), "old");
  EXPECT_THAT(entries(folder), ElementsAre("kept.json"));
}

TEST(SavePrivateJson, ReplacesAWideFileWithAnOwnerOnlyOne) {
  TempFolder temp;
  const fs::path folder = temp / "config";
  ASSERT_TRUE(private_config::prepare_private_directory(folder));
  write_file(folder / "s.json", "old content that is longer", 0644);

  ASSERT_TRUE(private_config::save_private_json_with(folder, "s.json", "new", true));

  EXPECT_EQ(read_file(folder / "s.json"), "new");
  EXPECT_EQ(mode_of(folder / "s.json"), 0600);
  EXPECT_THAT(entries(folder), ElementsAre("s.json"));
}

TEST(OpenPrivateJson, MissingFileOrFolderIsNone) {
  TempFolder temp;
  for (const fs::path& file : {temp / "absent.json", temp / "no/such/folder/x.json"}) {
    auto opened = private_config::open_private_json(file);
    ASSERT_TRUE(opened.has_value()) << file;
    EXPECT_FALSE(opened->has_value()) << file;
  }
  EXPECT_FALSE(fs::exists(temp / "no"));
}

TEST(OpenPrivateJson, RefusesLinksAndOtherObjects) {
  TempFolder temp;
  write_file(temp / "real.json", "{}");
  fs::create_symlink(temp / "real.json", temp / "link.json");
  fs::create_symlink(temp / "gone.json", temp / "dangling.json");
  fs::create_directory(temp / "folder.json");
  fs::create_directory_symlink(temp.path(), temp / "linked-folder");
  fs::create_directory(temp / "x");

  for (const fs::path& file : {temp / "link.json", temp / "dangling.json", temp / "folder.json",
                               temp / "linked-folder/real.json", temp / "x/../real.json"}) {
    auto opened = private_config::open_private_json(file);
    ASSERT_FALSE(opened.has_value()) << file;
    EXPECT_EQ(opened.error(), PrivateConfigError::kUnsafe) << file;
  }
}

TEST(OpenPrivateJson, OpensAWideFileAndNarrowsIt) {
  TempFolder temp;
  write_file(temp / "wide.json", "{\"a\":1}", 0644);

  auto opened = private_config::open_private_json(temp / "wide.json");

  ASSERT_TRUE(opened.has_value());
  ASSERT_TRUE(opened->has_value());
  EXPECT_EQ((*opened)->read_all().value(), "{\"a\":1}");
  EXPECT_EQ(mode_of(temp / "wide.json"), 0600);
}

TEST(RejectUnsafeFileTarget, AcceptsOnlyAbsentOrRegularFiles) {
  TempFolder temp;
  write_file(temp / "file", "x");
  fs::create_symlink(temp / "file", temp / "link");
  fs::create_directory(temp / "folder");
  EXPECT_TRUE(private_config::reject_unsafe_file_target(temp / "absent"));
  EXPECT_TRUE(private_config::reject_unsafe_file_target(temp / "file"));
  EXPECT_EQ(private_config::reject_unsafe_file_target(temp / "link").error(),
            PrivateConfigError::kIo);
  EXPECT_EQ(private_config::reject_unsafe_file_target(temp / "folder").error(),
            PrivateConfigError::kIo);
}

TEST(SamePath, IgnoresRepeatedAndTrailingSeparatorsAndDots) {
  EXPECT_TRUE(private_config::same_path("/a//b/./c/", "/a/b/c"));
  EXPECT_FALSE(private_config::same_path("/a/b/../c", "/a/c"));
  EXPECT_FALSE(private_config::same_path("/a/B", "/a/b"));
  EXPECT_FALSE(private_config::same_path("a/b", "/a/b"));
}

}  // namespace
}  // namespace tarnwick::config
