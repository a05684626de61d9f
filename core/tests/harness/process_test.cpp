/*
 * Runs SystemProcessRunner against a helper script whose arguments are a list of actions, such as
 * echoing stdin, writing bytes to either stream, exiting, raising a signal, sleeping, waiting on a
 * fifo or starting a grandchild. A spec runs in whole mode unless bounded() gives it output
 * limits; only bounded mode enforces those limits and the time limit, while run_with_progress
 * streams summaries and ignores both. Cancellation goes through a DriveCancellation whose callback
 * gets a process group, and KillLog records each group it is handed. Fifos let the test wait until
 * the child or grandchild has really started, and finish_within_deadline stops a stuck run from
 * hanging the whole suite.
 */
#include "harness/process.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstdint>
#include <future>
#include <mutex>
#include <string>
#include <vector>

#include "support/child_test_support.h"

namespace tarnwick::harness {

// Readable failure messages; found by argument-dependent lookup.
void PrintTo(const std::expected<ProcessOutput, ProcessError>& result, std::ostream* out) {
  // An error prints only the numeric value of its enum; an output prints the stdout size with its
  // first 80 bytes, the first 200 bytes of stderr, and the exit code or "none" when a signal ended
  // the child.
  if (!result) {
    *out << "ProcessError " << static_cast<int>(result.error());
    return;
  }
  *out << "ProcessOutput{stdout " << result->stdout.size() << " bytes \""
       << result->stdout.substr(0, 80) << "\", stderr \"" << result->stderr.substr(0, 200)
       << "\", exit " << (result->exit_code ? std::to_string(*result->exit_code) : "none") << "}";
}

namespace {

using namespace std::chrono_literals;
using test_support::Fifo;
using test_support::kEventDeadline;
using test_support::process_is_gone;
using test_support::TempDir;

// Each bounded stream gets this many bytes; cases write exactly this many, one more, or eight
// times as many (800,000).
constexpr std::uint64_t kLimit = 100'000;  // well past a pipe's buffer

// Runs the helper script with the actions as its arguments, from the temp folder; without output
// limits the spec runs in whole mode.
ProcessSpec child_spec(std::vector<std::string> actions) {
  ProcessSpec spec;
  spec.program = test_support::fakes_dir() / "child.py";
  spec.args = std::move(actions);
  spec.current_dir = std::filesystem::temp_directory_path();
  return spec;
}

// Setting output_limits is what switches a spec into bounded mode, where the time limit also
// applies.
ProcessSpec bounded(ProcessSpec spec, std::uint64_t stdout_limit = kLimit,
                    std::uint64_t stderr_limit = kLimit) {
  spec.output_limits = OutputLimits{stdout_limit, stderr_limit};
  return spec;
}

// Two lowercase hex digits per byte, high half first, so "\xff\x41" gives "ff41"; reading bytes as
// unsigned char keeps values of 0x80 and above from indexing with a negative number.
std::string to_hex(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string hex;
  for (unsigned char c : bytes) {
    hex.push_back(kDigits[c >> 4]);
    hex.push_back(kDigits[c & 15]);
  }
  return hex;
}

// Success is set only for exit code 0; a nullopt code from a signal compares unequal to 0, so it
// counts as a failure.
ProcessOutput output(std::string out, std::string err, std::optional<std::int32_t> code) {
  return ProcessOutput{std::move(out), std::move(err), code, code == 0};
}

// Records the groups a handle kills, and kills them for real unless told not to.
struct KillLog {
  // Guards `groups`, because the callback and seen() may run on different threads.
  std::mutex mutex;
  std::vector<std::int32_t> groups;
  // When false the callback only records, so the child goes on running, which is how a cancel that
  // fails to kill is staged.
  bool really_kill = true;

  // The callback captures `this`, so the log must outlive the handle and every spec holding a copy
  // of it. It signals the whole process group, so any grandchildren in that group die too.
  DriveCancellation handle() {
    return DriveCancellation([this](std::int32_t group) {
      std::lock_guard lock(mutex);
      groups.push_back(group);
      if (really_kill) ::killpg(group, SIGKILL);
    });
  }
  // Copies the list under the lock, so the caller never reads it while the callback appends.
  std::vector<std::int32_t> seen() {
    std::lock_guard lock(mutex);
    return groups;
  }
};

// Runs on another thread so the test can act while the child runs. If the run has not ended by
// the deadline, `unblock` kills what holds it so that the test fails instead of hanging.
template <class F>
std::expected<ProcessOutput, ProcessError> finish_within_deadline(std::future<F>& run,
                                                                  std::optional<pid_t> unblock) {
  // When the run is not ready by kEventDeadline, the test is marked failed and the given process
  // is killed so that get() can return; with no pid, get() may still block.
  if (run.wait_for(kEventDeadline) != std::future_status::ready) {
    ADD_FAILURE() << "the run did not end";
    if (unblock) ::kill(*unblock, SIGKILL);
  }
  return run.get();
}

TEST(SystemProcessRunner, RunsAChildToItsEndInBothModes) {
  ::setenv("TARNWICK_RUNNER_BOTH", "inherited", 1);
  ::setenv("TARNWICK_RUNNER_GONE", "inherited", 1);
  struct Case {
    const char* name;
    std::vector<std::string> actions;
    std::string stdin;
    ProcessOutput expected;
  };
  // A signal leaves no exit code; hex:ff41c3 writes a lone 0xff, then "A", then a lead byte with
  // nothing after it, so each invalid piece becomes one U+FFFD.
  const Case cases[] = {
      {"stdin echoed", {"echo-stdin"}, "hello\n", output("hello\n", "", 0)},
      {"empty stdin ends at once", {"count-stdin"}, "", output("0\n", "", 0)},
      {"both streams", {"out:3", "err:2"}, "", output("ooo", "ee", 0)},
      {"exit status", {"out:1", "exit:3"}, "", output("o", "", 3)},
      {"ended by a signal", {"out:1", "signal:9"}, "", output("o", "", std::nullopt)},
      {"invalid UTF-8 replaced", {"hex:ff41c3"}, "", output("\uFFFDA\uFFFD", "", 0)},
      {"environment",
       {"env:TARNWICK_RUNNER_BOTH", "env:TARNWICK_RUNNER_GONE", "env:TARNWICK_RUNNER_NEW"},
       "",
       output("TARNWICK_RUNNER_BOTH=set\nTARNWICK_RUNNER_GONE unset\nTARNWICK_RUNNER_NEW=new\n", "",
              0)},
  };
  SystemProcessRunner runner;
  for (const Case& c : cases) {
    ProcessSpec spec = child_spec(c.actions);
    spec.stdin = c.stdin;
    // BOTH is removed and then set again, so the child sees "set" rather than "inherited"; GONE is
    // only removed and NEW only added, which shows the additions are applied after the removals.
    spec.env_remove = {"TARNWICK_RUNNER_BOTH", "TARNWICK_RUNNER_GONE"};
    spec.env = {{"TARNWICK_RUNNER_BOTH", "set"}, {"TARNWICK_RUNNER_NEW", "new"}};
    // The same expected output must hold in all three modes, as these cases stay far under kLimit.
    EXPECT_EQ(runner.run(spec), c.expected) << c.name << ", whole";
    EXPECT_EQ(runner.run(bounded(spec)), c.expected) << c.name << ", bounded";
    EXPECT_EQ(runner.run_with_progress(spec, [](HarnessProgressSummary) {}), c.expected)
        << c.name << ", with progress";
  }
}

TEST(SystemProcessRunner, RunsInTheGivenFolder) {
  TempDir dir;
  ProcessSpec spec = child_spec({"pwd"});
  spec.current_dir = dir.path();
  auto result = SystemProcessRunner().run(spec);
  ASSERT_TRUE(result.has_value());
  // The expected folder is canonicalized, so a temp folder reached through a symbolic link still
  // matches what the child reports.
  EXPECT_EQ(result->stdout, std::filesystem::canonical(dir.path()).string() + "\n");
}

// A missing program and a missing working folder both count as a start failure, in either mode.
TEST(SystemProcessRunner, StartFailuresAreSpawn) {
  ProcessSpec missing_program = child_spec({});
  missing_program.program = "/nonexistent/tarnwick-agent";
  ProcessSpec missing_folder = child_spec({});
  missing_folder.current_dir = "/nonexistent/folder";
  for (const ProcessSpec& spec : {missing_program, missing_folder}) {
    EXPECT_EQ(SystemProcessRunner().run(spec), std::unexpected(ProcessError::kSpawn));
    EXPECT_EQ(SystemProcessRunner().run(bounded(spec)), std::unexpected(ProcessError::kSpawn));
  }
}

// kLimit bytes on a stream is accepted and kLimit + 1 is refused, on stdout and stderr alike.
TEST(SystemProcessRunner, OutputLimitsHoldAtTheBoundaryAndRefuseOneByteMore) {
  const std::string n = std::to_string(kLimit);
  const std::string over = std::to_string(kLimit + 1);
  struct Case {
    std::vector<std::string> actions;
    std::expected<ProcessOutput, ProcessError> expected;
  };
  const Case cases[] = {
      {{"out:" + n}, output(std::string(kLimit, 'o'), "", 0)},
      {{"out:" + over}, std::unexpected(ProcessError::kOutputLimitExceeded)},
      {{"err:" + n}, output("", std::string(kLimit, 'e'), 0)},
      {{"err:" + over}, std::unexpected(ProcessError::kOutputLimitExceeded)},
      // Past the limit the reader keeps draining, so the child still ends by itself.
      {{"out:" + std::to_string(8 * kLimit), "exit:0"},
       std::unexpected(ProcessError::kOutputLimitExceeded)},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(SystemProcessRunner().run(bounded(child_spec(c.actions))), c.expected)
        << c.actions.front();
  }
  // Whole mode has no limit.
  auto whole = SystemProcessRunner().run(child_spec({"out:" + std::to_string(8 * kLimit)}));
  ASSERT_TRUE(whole.has_value());
  EXPECT_EQ(whole->stdout.size(), 8 * kLimit);
}

// The child writes past the output limit and then sleeps; with a zero time limit the result is
// kTimedOut rather than kOutputLimitExceeded.
TEST(SystemProcessRunner, ZeroTimeLimitKillsAtTheFirstPollAndWinsOverALimit) {
  ProcessSpec spec = bounded(child_spec({"out:" + std::to_string(2 * kLimit), "sleep"}));
  spec.timeout = 0ns;
  EXPECT_EQ(SystemProcessRunner().run(spec), std::unexpected(ProcessError::kTimedOut));
}

// A zero time limit that would end a bounded run at once has no effect without output limits.
TEST(SystemProcessRunner, TimeLimitIsIgnoredInWholeMode) {
  ProcessSpec spec = child_spec({"count-stdin"});
  spec.stdin = "abc";
  spec.timeout = 0ns;
  EXPECT_EQ(SystemProcessRunner().run(spec), output("3\n", "", 0));
}

TEST(SystemProcessRunner, TimeLimitKillsAGrandchildHoldingThePipes) {
  TempDir dir;
  Fifo fifo(dir / "grandchild");
  ProcessSpec spec = bounded(child_spec({"grandchild:" + fifo.path().string(), "sleep"}));
  // Returning false means the child was killed before it reported a grandchild, so the attempt
  // proved nothing about grandchildren and with_growing_time_limit is asked for another.
  test_support::with_growing_time_limit(500ms, [&](std::chrono::milliseconds limit) {
    spec.timeout = limit;
    auto run = std::async(std::launch::async, [&] { return SystemProcessRunner().run(spec); });
    if (run.wait_for(kEventDeadline) != std::future_status::ready) {
      ADD_FAILURE() << "the run did not end";
      // The grandchild keeps the pipes open, so when it has reported in it is the process to kill
      // to free the stuck run.
      if (auto stuck = fifo.read_line(0ms)) ::kill(std::stoi(*stuck), SIGKILL);
    }
    const auto result = run.get();
    EXPECT_EQ(result, std::unexpected(ProcessError::kTimedOut));
    // The child reports its grandchild once it has started it; no report, no grandchild.
    auto grandchild = fifo.read_line(0ms);
    if (!grandchild) return false;
    // The grandchild is gone too, so the time-limit kill reached past the direct child.
    EXPECT_TRUE(process_is_gone(std::stoi(*grandchild)));
    return true;
  });
}

// In both modes the test waits for the grandchild's report before cancelling, so the kill must
// reach a process that really exists; exactly one group kill is expected.
TEST(SystemProcessRunner, CancellationKillsAGrandchildHoldingThePipes) {
  for (bool bounded_mode : {false, true}) {
    TempDir dir;
    Fifo fifo(dir / "grandchild");
    KillLog log;
    DriveCancellation handle = log.handle();
    ProcessSpec spec =
        child_spec({"grandchild:" + fifo.path().string(), "sleep"}).with_cancellation(handle);
    if (bounded_mode) spec = bounded(std::move(spec));
    auto run = std::async(std::launch::async, [&] { return SystemProcessRunner().run(spec); });
    auto grandchild = fifo.read_line(kEventDeadline);
    ASSERT_TRUE(grandchild.has_value());
    pid_t pid = std::stoi(*grandchild);
    handle.cancel();
    EXPECT_EQ(finish_within_deadline(run, pid), std::unexpected(ProcessError::kCancelled))
        << bounded_mode;
    EXPECT_TRUE(process_is_gone(pid)) << bounded_mode;
    ASSERT_EQ(log.seen().size(), 1u) << bounded_mode;
    // The runner has let go of the group: a late cancel signals nothing.
    handle.cancel();
    EXPECT_EQ(log.seen().size(), 1u) << bounded_mode;
  }
}

// The handle is cancelled before the spec is even built; the run must still end with kCancelled,
// and a later progress run with the same handle is cancelled too.
TEST(SystemProcessRunner, CancelledBeforeTheRunKillsTheChildAtOnce) {
  TempDir dir;
  KillLog log;
  DriveCancellation handle = log.handle();
  handle.cancel();
  // Without the kill the child would sleep for ever and the run would never end.
  ProcessSpec spec = child_spec({"sleep"}).with_cancellation(handle);
  auto run = std::async(std::launch::async, [&] { return SystemProcessRunner().run(spec); });
  EXPECT_EQ(finish_within_deadline(run, std::nullopt), std::unexpected(ProcessError::kCancelled));
  EXPECT_EQ(log.seen().size(), 1u);
  EXPECT_EQ(SystemProcessRunner().run_with_progress(spec, [](HarnessProgressSummary) {}),
            std::unexpected(ProcessError::kCancelled));
}

// The cancel comes while the child waits on go_on, and only then is it let go to exit 0; the run
// still reports kCancelled. The one group recorded is the child's own pid, so the child leads its
// own process group.
TEST(SystemProcessRunner, CancelWinsOverASuccessfulExit) {
  for (bool bounded_mode : {false, true}) {
    TempDir dir;
    Fifo started(dir / "started");
    Fifo go_on(dir / "go-on");
    KillLog log;
    // A kill that fails: the child goes on and exits 0 by itself.
    log.really_kill = false;
    DriveCancellation handle = log.handle();
    ProcessSpec spec =
        child_spec({"notify:" + started.path().string(), "wait:" + go_on.path().string(), "out:2"})
            .with_cancellation(handle);
    if (bounded_mode) spec = bounded(std::move(spec));
    auto run = std::async(std::launch::async, [&] { return SystemProcessRunner().run(spec); });
    auto pid = started.read_line(kEventDeadline);
    ASSERT_TRUE(pid.has_value());
    handle.cancel();
    go_on.write_line("go");
    EXPECT_EQ(finish_within_deadline(run, std::stoi(*pid)),
              std::unexpected(ProcessError::kCancelled));
    EXPECT_EQ(log.seen(), std::vector<std::int32_t>{std::stoi(*pid)});
  }
}

// After a run that ends on its own the runner lets go of the handle, so a later cancel reaches no
// callback.
TEST(SystemProcessRunner, ReleasesTheHandleAfterAnOrdinaryRun) {
  KillLog log;
  DriveCancellation handle = log.handle();
  ProcessSpec spec = child_spec({"out:1"}).with_cancellation(handle);
  EXPECT_EQ(SystemProcessRunner().run(spec), output("o", "", 0));
  handle.cancel();
  EXPECT_TRUE(log.seen().empty());
}

// 8 MiB (8,388,608 bytes) of input to a child that exits without reading it is a kStdin failure in
// all three modes.
TEST(SystemProcessRunner, LargeInputToAChildThatExitsEarlyIsAStdinFailure) {
  ProcessSpec spec = child_spec({"exit:0"});
  spec.stdin = std::string(8 << 20, 'x');
  EXPECT_EQ(SystemProcessRunner().run(spec), std::unexpected(ProcessError::kStdin));
  EXPECT_EQ(SystemProcessRunner().run(bounded(spec)), std::unexpected(ProcessError::kStdin));
  EXPECT_EQ(SystemProcessRunner().run_with_progress(spec, [](HarnessProgressSummary) {}),
            std::unexpected(ProcessError::kStdin));
}

// 4 MiB echoed back can only finish if stdin is written while stdout is read; writing all the
// input first would stall once the pipes fill.
TEST(SystemProcessRunner, LargeInputAndOutputTogetherDoNotStall) {
  ProcessSpec spec = child_spec({"echo-stdin"});
  spec.stdin = std::string(4 << 20, 'x');
  auto result = SystemProcessRunner().run(spec);
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(result->stdout.size(), spec.stdin.size());
}

// One reasoning event line plus `end`; the text is inserted without escaping, so it must not
// contain quotes or backslashes.
std::string reasoning(std::string_view text, std::string_view end) {
  return R"({"type":"item.completed","item":{"type":"reasoning","text":")" + std::string(text) +
         "\"}}" + std::string(end);
}

// The stream mixes a CRLF line, a non-reasoning event, a doubled space and a last line with no
// line feed; summaries arrive in order with white space collapsed, while stdout comes back byte
// for byte and stderr is untouched.
TEST(SystemProcessRunner, ProgressLinesReachTheCallbackAsTheyCome) {
  const std::string stdout_bytes = reasoning("First **step**", "\r\n") +
                                   R"({"type":"turn.started"})"
                                   "\n" +
                                   reasoning("Second  step", "\n") + reasoning("Last", "");
  for (bool wanted : {true, false}) {
    ProcessSpec spec = child_spec({"hex:" + to_hex(stdout_bytes), "err:2"});
    spec.stdout_progress = wanted;
    std::vector<std::string> seen;
    auto result = SystemProcessRunner().run_with_progress(
        spec, [&](HarnessProgressSummary summary) { seen.push_back(summary.summary); });
    EXPECT_EQ(result, output(stdout_bytes, "ee", 0)) << wanted;
    // With stdout_progress off the callback is never called, yet the output is the same.
    if (wanted) {
      EXPECT_EQ(seen, (std::vector<std::string>{"First **step**", "Second step", "Last"}));
    } else {
      EXPECT_TRUE(seen.empty());
    }
  }
}

// Limits of 10 bytes and a zero time limit would both end a bounded run, but the progress run
// returns all 100 bytes.
TEST(SystemProcessRunner, ProgressRunIgnoresOutputLimitsAndTimeLimit) {
  ProcessSpec spec = bounded(child_spec({"out:100"}), 10, 10);
  spec.timeout = 0ns;
  auto result = SystemProcessRunner().run_with_progress(spec, [](HarnessProgressSummary) {});
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(result->stdout, std::string(100, 'o'));
}

TEST(ProcessSpec, WithCancellationReplacesTheHandle) {
  DriveCancellation first;
  DriveCancellation second;
  ProcessSpec spec = child_spec({}).with_cancellation(first).with_cancellation(second);
  ASSERT_TRUE(spec.cancellation.has_value());
  // same_handle compares identity, so this shows the second call replaced the first handle rather
  // than keeping it.
  EXPECT_TRUE(spec.cancellation->same_handle(second));
}

}  // namespace
}  // namespace tarnwick::harness
