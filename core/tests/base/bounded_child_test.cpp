#include "base/bounded_child.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <future>
#include <string>
#include <vector>

#include "support/child_test_support.h"

namespace tarnwick::base {
namespace {

using namespace std::chrono_literals;
using test_support::Fifo;
using test_support::kEventDeadline;
using test_support::process_is_gone;
using test_support::TempDir;

BoundedChildOptions shell(std::string script) {
  BoundedChildOptions options;
  options.child.program = "/bin/sh";
  options.child.args = {"-c", std::move(script)};
  return options;
}

BoundedChildResult run_ok(const BoundedChildOptions& options) {
  auto result = run_bounded_child(options);
  EXPECT_TRUE(result.has_value());
  return result ? std::move(*result) : BoundedChildResult{};
}

ExitStatus exited(int code) { return ExitStatus{code, std::nullopt}; }
ExitStatus killed_by(int signal) { return ExitStatus{std::nullopt, signal}; }
OutputRead read_whole(std::string bytes) {
  return OutputRead{std::move(bytes), OutputEnd::kEndOfFile};
}
OutputRead too_large(std::string bytes) {
  return OutputRead{std::move(bytes), OutputEnd::kTooLarge};
}

TEST(BoundedChild, ReportsTheEndAndTheOutputsOfAChild) {
  struct Case {
    const char* name;
    std::string script;
    std::string input;
    BoundedChildResult expected;
  };
  const Case cases[] = {
      {"both outputs and the exit status",
       "printf out; printf err >&2; exit 3",
       "",
       {exited(3), false, read_whole("out"), read_whole("err"), true}},
      {"ended by a signal",
       "printf x; kill -9 $$",
       "",
       {killed_by(9), false, read_whole("x"), {}, true}},
      {"input fed and closed", "cat", "hello", {exited(0), false, read_whole("hello"), {}, true}},
      {"empty input closed at once", "wc -c", "", {exited(0), false, read_whole("0\n"), {}, true}},
      {"input the child never reads",
       "exit 0",
       std::string(1 << 20, 'x'),
       {exited(0), false, {}, {}, false}},
      // Small enough to sit in the pipe when the child exits, before any of it has been read.
      {"output still in the pipe at the exit",
       "head -c 60000 /dev/zero | tr '\\0' o",
       "",
       {exited(0), false, read_whole(std::string(60000, 'o')), {}, true}},
  };
  for (const Case& c : cases) {
    BoundedChildOptions options = shell(c.script);
    options.input = c.input;
    EXPECT_EQ(run_ok(options), c.expected) << c.name;
  }
}

TEST(BoundedChild, CapsHoldAtTheBoundaryAndStopOrDrainPastIt) {
  struct Case {
    const char* name;
    std::string script;
    OutputBound bound;
    ExitStatus status;
    OutputRead out;
  };
  const std::string flood = "exec head -c 4000000 /dev/zero";
  const Case cases[] = {
      {"at the cap", "printf 12345", {.cap = 5}, exited(0), read_whole("12345")},
      {"one byte over", "printf 123456", {.cap = 5}, exited(0), too_large("12345")},
      // The pipe closes at the first byte past the cap, so the writer dies of SIGPIPE ...
      {"stopping", flood, {.cap = 5}, killed_by(SIGPIPE), too_large(std::string(5, '\0'))},
      // ... or is read to its end, so it finishes by itself.
      {"draining",
       flood,
       {.cap = 5, .drain_past_cap = true},
       exited(0),
       too_large(std::string(5, '\0'))},
  };
  for (const Case& c : cases) {
    BoundedChildOptions options = shell(c.script);
    options.stdout_bound = c.bound;
    options.stderr_bound = c.bound;
    BoundedChildResult result = run_ok(options);
    EXPECT_EQ(result.status, c.status) << c.name;
    EXPECT_EQ(result.out, c.out) << c.name;
  }
}

TEST(BoundedChild, LinesReachTheCallbackWithAnUnfinishedLastOne) {
  BoundedChildOptions options = shell("printf 'one\\ntwo\\r\\nthree'");
  std::vector<std::string> lines;
  options.stdout_bound.on_line = [&](std::string_view line) { lines.emplace_back(line); };
  EXPECT_EQ(run_ok(options).out, read_whole("one\ntwo\r\nthree"));
  EXPECT_EQ(lines, (std::vector<std::string>{"one\n", "two\r\n", "three"}));
}

// The script starts a grandchild that holds the pipes and hangs, reports its pid on the FIFO and
// waits for it.
std::string hanging_grandchild(const Fifo& fifo) {
  return "sleep 100000 & echo $! > '" + fifo.path().string() + "'; wait";
}

TEST(BoundedChild, TimeLimitKillsTheWholeGroupAndTheOutputsEnd) {
  TempDir dir;
  Fifo fifo(dir / "grandchild");
  BoundedChildOptions options = shell("printf started; " + hanging_grandchild(fifo));
  test_support::with_growing_time_limit(500ms, [&](std::chrono::milliseconds limit) {
    options.time_limit = limit;
    BoundedChildResult result = run_ok(options);
    auto grandchild = fifo.read_line(0ms);
    if (!grandchild) return false;
    EXPECT_TRUE(result.timed_out);
    EXPECT_EQ(result.status, killed_by(SIGKILL));
    // End of file on the output proves that nothing holds the pipe any more.
    EXPECT_EQ(result.out, read_whole("started"));
    EXPECT_TRUE(process_is_gone(std::stoi(*grandchild)));
    return true;
  });
}

TEST(BoundedChild, AGrandchildLeftAtTheExitIsKilledOrReadToItsEnd) {
  for (bool kill_group_on_exit : {true, false}) {
    TempDir dir;
    Fifo go_on(dir / "go-on");
    BoundedChildOptions options =
        shell("printf early; (read line < '" + go_on.path().string() + "'; printf late) & exit 0");
    options.kill_group_on_exit = kill_group_on_exit;
    std::promise<pid_t> started;
    options.on_started = [&](pid_t pid) {
      started.set_value(pid);
      return true;
    };
    auto run = std::async(std::launch::async, [&] { return run_ok(options); });
    // Only once the child has exited is the grandchild let go on. When the group is killed at
    // the exit it is never let go: the run can then only end because the kill closed the pipe,
    // and letting it go would race the kill.
    ASSERT_TRUE(process_is_gone(started.get_future().get()));
    if (!kill_group_on_exit) go_on.write_line("go");
    ASSERT_EQ(run.wait_for(kEventDeadline), std::future_status::ready);
    BoundedChildResult result = run.get();
    EXPECT_EQ(result.status, exited(0));
    EXPECT_EQ(result.out, read_whole(kill_group_on_exit ? "early" : "earlylate"))
        << kill_group_on_exit;
  }
}

TEST(BoundedChild, ReadingEndsAtTheGraceWhenSomethingOutsideTheGroupHoldsThePipe) {
  TempDir dir;
  Fifo fifo(dir / "escaped");
  // setsid puts the sleeper in a session and group of its own, out of the kill's reach.
  BoundedChildOptions options = shell("setsid sh -c 'echo $$ > \"$0\"; exec sleep 100000' '" +
                                      fifo.path().string() + "' & wait");
  options.read_grace = 0ms;
  test_support::with_growing_time_limit(500ms, [&](std::chrono::milliseconds limit) {
    options.time_limit = limit;
    BoundedChildResult result = run_ok(options);
    auto escaped = fifo.read_line(0ms);
    if (!escaped) return false;
    ::kill(std::stoi(*escaped), SIGKILL);
    EXPECT_EQ(result.out.end, OutputEnd::kDeadlinePassed);
    EXPECT_EQ(result.err.end, OutputEnd::kDeadlinePassed);
    return true;
  });
}

TEST(BoundedChild, HooksSeeTheStartAndTheEndBeforeTheReap) {
  pid_t seen = 0;
  bool unreaped_at_end = false;
  BoundedChildOptions options = shell("exit 0");
  options.on_started = [&](pid_t pid) {
    seen = pid;
    return true;
  };
  options.before_reap = [&] { unreaped_at_end = ::getpgid(seen) == seen; };
  EXPECT_EQ(run_ok(options).status, exited(0));
  EXPECT_TRUE(unreaped_at_end);

  BoundedChildOptions refused = shell("exec sleep 100000");
  refused.on_started = [](pid_t pid) {
    ::killpg(pid, SIGKILL);
    return false;
  };
  EXPECT_EQ(run_bounded_child(refused), std::unexpected(BoundedChildError::kRefused));
  BoundedChildOptions missing;
  missing.child.program = "/nonexistent/tarnwick-program";
  EXPECT_EQ(run_bounded_child(missing), std::unexpected(BoundedChildError::kSpawn));
}

}  // namespace
}  // namespace tarnwick::base
