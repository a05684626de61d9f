/*
 * Tests how grilling_context_root picks the default Working Folder: TARNWICK_CONTEXT_ROOT when it
 * names an existing folder or a link to one, otherwise the home folder, otherwise the current
 * folder, otherwise ".". ContextRootSources takes three callbacks for the variable, home and
 * current folder, so the first test drives every case without touching the environment, while the
 * second reads the real process environment.
 */
#include "shell/context_root.h"

#include <gtest/gtest.h>

#include <fstream>

#include "support/child_test_support.h"

namespace tarnwick::shell {
namespace {

using tarnwick::test_support::TempDir;

// One row: how the variable is set, whether home and the current folder are known, and which
// source must win.
struct Case {
  const char* name;
  // "dir", "link-to-dir", "file", "missing", "empty", or null for unset.
  const char* variable;
  bool home_known;
  bool current_known;
  // "variable", "home", "current" or ".".
  const char* expected;
};

TEST(DefaultWorkingFolder, FallsBackInOrder) {
  const Case cases[] = {
      {"existing folder", "dir", true, true, "variable"},
      {"link to a folder", "link-to-dir", true, true, "variable"},
      {"a file", "file", true, true, "home"},
      {"a missing path", "missing", true, true, "home"},
      {"empty", "empty", true, true, "home"},
      {"unset", nullptr, true, true, "home"},
      {"no home", nullptr, false, true, "current"},
      {"nothing known", "missing", false, false, "."},
  };
  // Only the folder, the link and the file are created; home and current are never made, so
  // neither has to exist to be chosen.
  TempDir dir;
  std::filesystem::create_directories(dir / "folder");
  std::filesystem::create_directory_symlink(dir / "folder", dir / "link");
  std::ofstream(dir / "file") << "x";
  const std::filesystem::path home = dir / "home";
  const std::filesystem::path current = dir / "current";

  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::optional<std::string> variable;
    const std::string kind = c.variable ? c.variable : "";
    if (kind == "dir") variable = (dir / "folder").string();
    if (kind == "link-to-dir") variable = (dir / "link").string();
    if (kind == "file") variable = (dir / "file").string();
    if (kind == "missing") variable = (dir / "nowhere").string();
    // Set but empty, unlike null, which leaves the variable unset; both must fall back to home.
    if (kind == "empty") variable = "";
    ContextRootSources sources{
        [&](const char* name) -> std::optional<std::string> {
          // Only this variable is ever looked up.
          EXPECT_STREQ(name, "TARNWICK_CONTEXT_ROOT");
          return variable;
        },
        [&]() -> std::optional<std::filesystem::path> {
          if (c.home_known) return home;  // not required to exist
          return std::nullopt;
        },
        [&]() -> std::optional<std::filesystem::path> {
          if (c.current_known) return current;
          return std::nullopt;
        },
    };
    const std::string expected = c.expected;
    const std::filesystem::path want = expected == "variable"  ? std::filesystem::path(*variable)
                                       : expected == "home"    ? home
                                       : expected == "current" ? current
                                                               : std::filesystem::path(".");
    EXPECT_EQ(grilling_context_root(sources), want);
  }
}

// The temporary folder exists, so it wins; once the variable names a missing path, HOME wins even
// though that folder was never created.
TEST(DefaultWorkingFolder, SystemSourcesReadTheProcessEnvironment) {
  TempDir dir;
  tarnwick::test_support::ScopedEnv env;
  env.set("TARNWICK_CONTEXT_ROOT", dir.path().string());
  EXPECT_EQ(grilling_context_root(), dir.path());
  env.set("TARNWICK_CONTEXT_ROOT", (dir / "missing").string());
  env.set("HOME", (dir / "home").string());
  EXPECT_EQ(grilling_context_root(), dir / "home");
}

}  // namespace
}  // namespace tarnwick::shell
