// The installation and the restart in real processes: bundles whose executable is the probe
// program (tests/updater/probe), so the exec, the process id it keeps and the start-up
// of the new build are the real ones.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "updater/installation.h"
#include "updater_test_support.h"

namespace tarnwick::updater {
namespace {

using namespace test_support;
using Path = std::filesystem::path;

// Keeps the process id taken at spawn beside the child handle; when spawning fails the child stays
// empty and the pid stays 0, and finish() then reports -1 with no printed lines.
struct ProbeRun {
  pid_t pid = 0;
  std::optional<base::ChildProcess> child;
};

// Each test gets its own temporary folder holding apps/ with an installed bundle, tmp/ that the
// child uses as TMPDIR, and started.log that every probe start appends to.
class RestartTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!kSeamsBuilt) GTEST_SKIP() << "needs a build with TARNWICK_TEST_SEAMS";
    ASSERT_TRUE(site_.ready());
    std::filesystem::create_directories(apps());
    std::filesystem::create_directories(tmp());
    // The installed bundle is labelled "old" and its executable is the probe, so a probe run with
    // "apply" from it attempts the installation.
    bundle_ = make_bundle(apps(), "Tarnwick.app", "old", probe_);
  }

  Path apps() const { return dir_.path() / "apps"; }
  Path tmp() const { return dir_.path() / "tmp"; }
  Path log() const { return dir_.path() / "started.log"; }

  // The executable's bytes are a parameter so a test can publish a bundle whose executable cannot
  // be run; the archive goes up under kAsset with a manifest naming it.
  void publish(const std::string& new_executable) {
    const Path source = dir_.path() / "release";
    std::filesystem::create_directories(source);
    make_bundle(source, "Tarnwick.app", "new", new_executable);
    const std::string archive = pack(source, dir_.path() / "release.tar.gz");
    site_.put(kAsset, archive);
    site_.put_manifest(manifest_for(kAsset, archive));
  }

  // The child runs the installed bundle's executable, so the probe finds its label and bundle from
  // its own path; removing TARNWICK_UPDATE_ALLOW_DEV keeps the test environment's switch from
  // changing whether the child may apply.
  ProbeRun start() {
    base::ChildOptions options;
    options.program = (bundle_ / "bin" / "tarnwick").string();
    options.args = {"apply", "--second-argument"};
    options.env_set = {{"UPDATER_PROBE_LOG", log().string()}, {"TMPDIR", tmp().string()}};
    options.env_remove = {"TARNWICK_UPDATE_ALLOW_DEV"};
    options.stdin_mode = base::ChildStdio::kNull;
    options.stderr_mode = base::ChildStdio::kNull;
    auto child = base::ChildProcess::spawn(options);
    // EXPECT rather than ASSERT because gtest's ASSERT macros only work in functions returning
    // void; the caller then gets a run with no child.
    EXPECT_TRUE(child) << "the probe could not start";
    ProbeRun run;
    if (child) {
      run.pid = child->pid();
      run.child.emplace(std::move(*child));
    }
    return run;
  }

  // Waits for the run to end; its exit code and the lines it printed.
  std::pair<int, std::vector<std::string>> finish(ProbeRun& run) {
    // Reads stdout to its end; if the reader stops before the stream ended, the probe is taken as
    // hung and its process group is killed before reaping.
    if (!run.child) return {-1, {}};
    LineReader out(run.child->take_stdout());
    std::vector<std::string> printed;
    while (auto line = out.next()) printed.push_back(*line);
    if (!out.ended()) {
      ADD_FAILURE() << "the probe did not end";
      run.child->kill_group();
    }
    auto status = run.child->reap();
    // -1 when reaping fails or yields no exit code, so such a run never matches an expected 0 or
    // 3.
    return {status && status->code ? *status->code : -1, printed};
  }

  std::vector<std::string> started() const {
    std::vector<std::string> lines;
    std::istringstream in(read_file(log()));
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }

  // Mirrors the probe's log line: label, pid, then the two arguments start() passes.
  static std::string entry(const std::string& label, pid_t pid) {
    return label + " " + std::to_string(pid) + " apply --second-argument";
  }
  static std::string started_line(const std::string& label, pid_t pid) {
    return "started " + label + " " + std::to_string(pid);
  }
  static std::string failed_line(std::string_view message) {
    return "failed " + std::string(message);
  }

  const std::string probe_ = read_file(TARNWICK_UPDATER_PROBE);
  TempDir dir_;
  FakeReleaseSite site_;
  Path bundle_;
};

TEST_F(RestartTest, TheProcessBecomesTheNewBuildAndTheOldBundleIsGone) {
  publish(probe_);
  ProbeRun run = start();
  auto [code, printed] = finish(run);
  EXPECT_EQ(code, 0);
  EXPECT_EQ(printed,
            (std::vector<std::string>{started_line("old", run.pid), started_line("new", run.pid)}));
  // Same process id and arguments: the old build exec'd the new one in place.
  EXPECT_EQ(started(), (std::vector<std::string>{entry("old", run.pid), entry("new", run.pid)}));
  // The label file keeps its trailing newline on disk; the probe strips it only when reading.
  EXPECT_EQ(label_of(bundle_), "new\n");
  // Only the lock file and the bundle remain, so the replaced bundle was removed by the new
  // build's start-up.
  EXPECT_EQ(names_in(apps()), (std::vector<std::string>{".tarnwick-install.lock", "Tarnwick.app"}));
  // The download folders under TMPDIR were removed as well.
  EXPECT_TRUE(names_in(tmp()).empty());
}

TEST_F(RestartTest, AnExecThatFailsLeavesTheOldBuildInPlaceAndRunning) {
  // The new executable is plain text, so the new build cannot be started; the old bundle must come
  // back with label "old" and only one start logged.
  publish("this is not a program");
  ProbeRun run = start();
  auto [code, printed] = finish(run);
  EXPECT_EQ(code, 3);
  EXPECT_EQ(printed, (std::vector<std::string>{started_line("old", run.pid),
                                               failed_line(message::kMoveIntoPlace)}));
  EXPECT_EQ(started(), std::vector<std::string>{entry("old", run.pid)});
  EXPECT_EQ(label_of(bundle_), "old\n");
  EXPECT_EQ(names_in(apps()), (std::vector<std::string>{".tarnwick-install.lock", "Tarnwick.app"}));
  EXPECT_TRUE(names_in(tmp()).empty());
}

// After a failed undo the running build is kept under another name; the bundle the process
// updates stays the one it started from.
TEST_F(RestartTest, TheRunningExecutableIsWhereTheProcessStartedAfterItsFolderIsRenamed) {
  const Path moved = apps() / "Moved.app";
  // As the kernel names it, links resolved.
  const Path executable = std::filesystem::canonical(bundle_ / "bin" / "tarnwick");
  base::ChildOptions options;
  options.program = (bundle_ / "bin" / "tarnwick").string();
  options.args = {"move-bundle", moved.string()};
  options.env_set = {{"TMPDIR", tmp().string()}};
  options.stdin_mode = base::ChildStdio::kNull;
  options.stderr_mode = base::ChildStdio::kNull;
  auto child = base::ChildProcess::spawn(options);
  ASSERT_TRUE(child) << "the probe could not start";
  // Aggregate order matches ProbeRun: pid first, then the child.
  ProbeRun run{child->pid(), std::move(*child)};
  auto [code, printed] = finish(run);
  EXPECT_EQ(code, 0);
  ASSERT_EQ(printed.size(), 2u);
  // After the rename, running_executable() still gives the path the process started from, which no
  // longer exists.
  EXPECT_EQ(printed[1], "executable " + executable.string());
  EXPECT_EQ(label_of(moved), "old\n") << "the bundle was really moved";
}

TEST_F(RestartTest, ASecondProcessApplyingAtTheSameTimeIsTurnedAway) {
  publish(probe_);
  // The "hold" fault makes the site keep the asset download open until release(), so the first
  // probe stays inside its installation with the lock held.
  site_.set_faults({{kAsset, {{"kind", "hold"}}}});
  ProbeRun first = start();
  // The first is downloading, with its lock held, when the second starts.
  std::optional<nlohmann::json> event;
  // Ends when the site reports holding, or when next_event() gives nothing, which fails the assert
  // below.
  do {
    event = site_.next_event();
  } while (event && !event->contains("holding"));
  ASSERT_TRUE(event) << "the first installation never reached the download";

  // Started while the first holds the lock, so it must be refused with kAlreadyApplying and exit
  // 3.
  ProbeRun second = start();
  auto [second_code, second_printed] = finish(second);
  EXPECT_EQ(second_code, 3);
  EXPECT_EQ(second_printed, (std::vector<std::string>{started_line("old", second.pid),
                                                      failed_line(message::kAlreadyApplying)}));

  site_.release();
  auto [first_code, first_printed] = finish(first);
  EXPECT_EQ(first_code, 0);
  EXPECT_EQ(first_printed, (std::vector<std::string>{started_line("old", first.pid),
                                                     started_line("new", first.pid)}));
  // The second probe's entry falls between the first's two, since the first only restarts after
  // release().
  EXPECT_EQ(started(), (std::vector<std::string>{entry("old", first.pid), entry("old", second.pid),
                                                 entry("new", first.pid)}));
  EXPECT_EQ(label_of(bundle_), "new\n");
  EXPECT_EQ(names_in(apps()), (std::vector<std::string>{".tarnwick-install.lock", "Tarnwick.app"}));
}

}  // namespace
}  // namespace tarnwick::updater
