// Version proofs of real files in a temporary folder: a copy of the fake `claude` of tests/fakes
// prints the line its scenario names.

#include "spec_drafting/version_pin.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "support/child_test_support.h"

namespace tarnwick::spec_drafting {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using test_support::read_file;
using test_support::TempDir;
using test_support::write_file;

class VersionPinTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(tools());
    // Run by the system interpreter itself: starting one through a version manager's shims can
    // take much of the 5-second limit of a version run on a busy machine.
    std::string script = read_file(test_support::fakes_dir() / "claude");
    // Only the first line, up to but not including its line break, is replaced, so the script body
    // stays as in the fakes folder.
    script.replace(0, script.find('\n'), "#!/usr/bin/python3");
    write_file(tool(), script);
    // owner_all grants read, write and execute to the owner, enough for the probe to run the copy.
    fs::permissions(tool(), fs::perms::owner_all);
    // The copied script reads its scenario from this path and appends one JSON line per run to the
    // log path.
    env_.set("FAKE_CLAUDE_SCENARIO", (root_.path() / "scenario.json").string());
    env_.set("FAKE_CLAUDE_LOG", (root_.path() / "log.jsonl").string());
    // These two variables are set only so the first test can show that the probe's child
    // environment leaves them out.
    env_.set("OTEL_RESOURCE_ATTRIBUTES", "service.name=tarnwick");
    env_.set("GH_TOKEN", "ghp_must_not_reach_the_probe");
    // By default each run prints the pinned line and exits 0. Tests that need other output call
    // version again.
    version("2.1.226 (Claude Code)");
  }

  fs::path tools() const { return root_.path() / "tools"; }
  fs::path tool() const { return tools() / "claude"; }

  void version(const std::string& line, int exit = 0) {
    write_file(root_.path() / "scenario.json",
               json{{"version", line}, {"version_exit", exit}}.dump());
  }

  // Each line of the log is parsed as one JSON object, one per run of the tool.
  std::vector<json> runs() const {
    std::vector<json> out;
    std::istringstream lines(read_file(root_.path() / "log.jsonl"));
    for (std::string line; std::getline(lines, line);) out.push_back(json::parse(line));
    return out;
  }

  // Every probe checks against kClaudePinnedVersion, using the real process runner and the claude
  // containment environment.
  std::expected<SpecExecutableProof, SpecGenerationError> probe(const fs::path& path) const {
    return probe_spec_executable_version(path, kClaudePinnedVersion, runner_,
                                         claude_spec_containment_environment());
  }

  // A failed stat is recorded through EXPECT_EQ, and a zeroed status is returned.
  static struct stat status_of(const fs::path& path) {
    struct stat status {};
    EXPECT_EQ(::stat(path.c_str(), &status), 0);
    return status;
  }

  // Access and modification time are both set to when. The flag 0 makes a link be followed.
  static void set_mtime(const fs::path& path, const timespec& when) {
    const timespec times[2] = {when, when};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
  }

  TempDir root_;
  test_support::ScopedEnv env_;
  harness::SystemProcessRunner runner_;
};

TEST_F(VersionPinTest, ProvesTheFileThatPrintedThePinnedLine) {
  // The proof records the printed line, the canonical path, the size, the SHA-256 of the contents
  // and the modification time to the nanosecond. Both checks pass right after probing.
  auto proof = probe(tool());
  ASSERT_TRUE(proof.has_value());
  const std::string contents = read_file(tool());
  const struct stat status = status_of(tool());
  EXPECT_EQ(proof->version_line, "2.1.226 (Claude Code)");
  EXPECT_EQ(proof->identity.canonical_path, fs::canonical(tool()));
  EXPECT_EQ(proof->identity.size, contents.size());
  EXPECT_EQ(proof->identity.sha256, base::sha256(contents));
  EXPECT_EQ(proof->identity.modified,
            (FileTime{status.st_mtim.tv_sec, static_cast<std::uint32_t>(status.st_mtim.tv_nsec)}));
  EXPECT_TRUE(proof->matches_current_file());
  EXPECT_TRUE(proof->matches_cached_metadata());

  // Exactly one run: only "--version", empty stdin, and the canonical tool folder as the working
  // folder. binary_search needs env_names to be sorted. The two variables set in SetUp are absent,
  // while DISABLE_AUTOUPDATER is present.
  const auto log = runs();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0]["args"], json({"--version"}));
  EXPECT_EQ(log[0]["cwd"], fs::canonical(tools()).string());
  EXPECT_EQ(log[0]["stdin"], "");
  const std::vector<std::string> names = log[0]["env_names"];
  EXPECT_FALSE(std::ranges::binary_search(names, std::string("OTEL_RESOURCE_ATTRIBUTES")));
  EXPECT_FALSE(std::ranges::binary_search(names, std::string("GH_TOKEN")));
  EXPECT_TRUE(std::ranges::binary_search(names, std::string("DISABLE_AUTOUPDATER")));
}

TEST_F(VersionPinTest, AcceptsOnlyThePinnedLineFromASuccessfulRun) {
  struct Case {
    std::string printed;
    int exit;
    bool proven;
  };
  // White space at both ends, including U+3000 and the no-break space U+00A0, is trimmed before an
  // exact match. A second line, another version, a missing suffix, other letter case, empty output
  // or a non-zero exit all give kProcessFailed.
  const Case cases[] = {
      {"2.1.226 (Claude Code)", 0, true},
      {" \t2.1.226 (Claude Code)  \n", 0, true},
      {"\u30002.1.226 (Claude Code)\u00a0", 0, true},
      {"2.1.226 (Claude Code)\nupdate available", 0, false},
      {"2.1.225 (Claude Code)", 0, false},
      {"2.1.226", 0, false},
      {"2.1.226 (claude code)", 0, false},
      {"", 0, false},
      {"2.1.226 (Claude Code)", 1, false},
  };
  for (const auto& c : cases) {
    version(c.printed, c.exit);
    auto proof = probe(tool());
    EXPECT_EQ(proof.has_value(), c.proven) << '"' << c.printed << "\" exit " << c.exit;
    if (!proof) EXPECT_EQ(proof.error(), SpecGenerationError::kProcessFailed);
  }
}

TEST_F(VersionPinTest, AFolderOrAMissingPathIsNeverRun) {
  // A folder or a missing path is refused before anything runs, which the absent log file
  // confirms.
  EXPECT_EQ(probe(tools()), std::unexpected(SpecGenerationError::kProcessFailed));
  EXPECT_EQ(probe(root_.path() / "no-such-claude"),
            std::unexpected(SpecGenerationError::kProcessFailed));
  EXPECT_FALSE(fs::exists(root_.path() / "log.jsonl"));

  auto folder = executable_identity(tools());
  ASSERT_FALSE(folder.has_value());
  EXPECT_EQ(folder.error().message(), "spec executable is not a file");
  EXPECT_FALSE(executable_identity(root_.path() / "no-such-claude").has_value());
}

TEST_F(VersionPinTest, ALinkYieldsAProofOfItsTarget) {
  fs::create_directories(root_.path() / "bin");
  const fs::path link = root_.path() / "bin" / "claude";
  fs::create_symlink(tool(), link);
  // A link is resolved, so the proof names the target, and the version run uses the target's
  // folder.
  auto proof = probe(link);
  ASSERT_TRUE(proof.has_value());
  EXPECT_EQ(proof->identity.canonical_path, fs::canonical(tool()));
  EXPECT_NE(proof->identity.canonical_path, link);
  EXPECT_TRUE(proof->matches_current_file());
  EXPECT_TRUE(proof->matches_cached_metadata());
  // The version runs in the target's folder.
  EXPECT_EQ(runs().back()["cwd"], fs::canonical(tools()).string());
}

TEST_F(VersionPinTest, ARewriteWithTheSameSizeAndTimeFailsOnlyTheFullCheck) {
  auto proof = probe(tool());
  ASSERT_TRUE(proof.has_value());
  const struct stat before = status_of(tool());
  std::string contents = read_file(tool());
  // Flipping the last byte between a line break and a space keeps the size. Restoring the old
  // mtime then leaves only the content hash to notice the change, so matches_cached_metadata still
  // passes.
  contents.back() = contents.back() == '\n' ? ' ' : '\n';
  write_file(tool(), contents);
  set_mtime(tool(), before.st_mtim);
  ASSERT_EQ(status_of(tool()).st_size, before.st_size);

  EXPECT_TRUE(proof->matches_cached_metadata());
  EXPECT_FALSE(proof->matches_current_file());
}

TEST_F(VersionPinTest, ATouchFailsBothChecks) {
  auto proof = probe(tool());
  ASSERT_TRUE(proof.has_value());
  timespec later = status_of(tool()).st_mtim;
  later.tv_sec += 10;
  // Ten seconds later fails both checks, so matches_current_file looks at metadata as well as
  // contents.
  set_mtime(tool(), later);
  EXPECT_FALSE(proof->matches_cached_metadata());
  EXPECT_FALSE(proof->matches_current_file());

  // Nanoseconds count too.
  auto again = probe(tool());
  ASSERT_TRUE(again.has_value());
  timespec nudged = status_of(tool()).st_mtim;
  // Only the nanosecond field is changed, to whichever of 1 or 2 differs from the current value.
  // Both checks still fail, so times are compared to the nanosecond.
  nudged.tv_nsec = nudged.tv_nsec == 1 ? 2 : 1;
  set_mtime(tool(), nudged);
  EXPECT_FALSE(again->matches_cached_metadata());
  EXPECT_FALSE(again->matches_current_file());
}

TEST_F(VersionPinTest, AReplacedOrRemovedFileFailsBothChecks) {
  auto proof = probe(tool());
  ASSERT_TRUE(proof.has_value());
  const fs::path replacement = tools() / "claude.new";
  write_file(replacement, read_file(tool()) + "# a newer release\n");
  // The rename puts a longer file at the proven path. After it is removed, both checks return
  // false.
  fs::rename(replacement, tool());
  EXPECT_FALSE(proof->matches_cached_metadata());
  EXPECT_FALSE(proof->matches_current_file());

  fs::remove(tool());
  EXPECT_FALSE(proof->matches_cached_metadata());
  EXPECT_FALSE(proof->matches_current_file());
}

TEST_F(VersionPinTest, ALinkPutInPlaceOfTheProvenFileFailsBothChecks) {
  // The proof holds the resolved path, so a link there now resolves somewhere else.
  auto proof = probe(tool());
  ASSERT_TRUE(proof.has_value());
  const fs::path moved = root_.path() / "moved-claude";
  fs::rename(tool(), moved);
  fs::create_symlink(moved, tool());
  EXPECT_FALSE(proof->matches_cached_metadata());
  EXPECT_FALSE(proof->matches_current_file());
}

}  // namespace
}  // namespace tarnwick::spec_drafting
