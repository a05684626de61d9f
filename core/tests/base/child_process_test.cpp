/*
 * Exercises ChildProcess and its free helpers against real processes. A fake script, child.py
 * under fakes_dir, is driven by argument words to echo environment variables and the working
 * folder, exit with a code, sleep, or start a grandchild. sh, cat and printf cover the remaining
 * cases. The tests check that a spawned child leads its own process group, sees the built
 * environment and no stray descriptors, and reports start failures as errno values. They also
 * check that waiting stays separate from reaping, that the child starts with a reset signal state,
 * that destruction kills and reaps, and that starts from several threads do not mix.
 */
#include "base/child_process.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "support/child_test_support.h"

namespace tarnwick::base {
namespace {

using test_support::fakes_dir;

std::string child_py() { return (fakes_dir() / "child.py").string(); }

// Reads until end of file or a read error and owns the descriptor, so it closes on return. End of
// file only comes once every process holding the write end has let it go, which the group-kill
// test relies on.
std::string read_all(UniqueFd fd) {
  std::string data;
  std::array<char, 4096> buffer;
  for (;;) {
    auto n = read_some(fd.get(), buffer);
    if (!n || *n == 0) return data;
    data.append(buffer.data(), *n);
  }
}

ChildProcess spawn_ok(const ChildOptions& options) {
  auto child = ChildProcess::spawn(options);
  // Streams the errno value on failure. It aborts because no ChildProcess exists to return.
  EXPECT_TRUE(child.has_value()) << (child ? 0 : child.error().code);
  if (!child) std::abort();
  return std::move(*child);
}

TEST(ChildProcess, LeadsItsOwnProcessGroupAndSeesTheBuiltEnvironment) {
  ::setenv("TARNWICK_CHILD_KEEP", "kept", 1);
  ::setenv("TARNWICK_CHILD_DROP", "dropped", 1);
  ::setenv("TARNWICK_CHILD_BOTH", "old", 1);
  // DROP and BOTH are both removed, yet BOTH reads "new": env_set takes effect after env_remove.
  // KEEP is inherited untouched, and NEW is added.
  ChildProcess child = spawn_ok({
      .program = child_py(),
      .args = {"env:TARNWICK_CHILD_KEEP", "env:TARNWICK_CHILD_DROP", "env:TARNWICK_CHILD_BOTH",
               "env:TARNWICK_CHILD_NEW", "pwd"},
      .current_dir = "/",
      .env_remove = {"TARNWICK_CHILD_DROP", "TARNWICK_CHILD_BOTH"},
      .env_set = {{"TARNWICK_CHILD_BOTH", "new"}, {"TARNWICK_CHILD_NEW", "1"}},
      .stdin_mode = ChildStdio::kNull,
  });
  // A group id equal to the pid means the child leads a process group of its own.
  EXPECT_EQ(::getpgid(child.pid()), child.pid());
  // With kNull stdin no pipe is made, so there is no writable end to take.
  EXPECT_FALSE(child.take_stdin().valid());
  EXPECT_EQ(read_all(child.take_stdout()),
            "TARNWICK_CHILD_KEEP=kept\nTARNWICK_CHILD_DROP unset\nTARNWICK_CHILD_BOTH=new\n"
            "TARNWICK_CHILD_NEW=1\n/\n");
  EXPECT_EQ(child.reap(), (ExitStatus{0, std::nullopt}));
}

TEST(ChildProcess, InheritsNoDescriptorBeyondItsStreams) {
  // Opened without close-on-exec on purpose, as a careless library might.
  int leaked = ::fcntl(STDERR_FILENO, F_DUPFD, 50);
  // F_DUPFD returns the lowest free descriptor at or above 50, without close-on-exec.
  ASSERT_GE(leaked, 50);
  // test -e exits 1 when the descriptor is absent in the child; an expected status of 1 shows it
  // was closed before exec.
  std::string probe = "test -e /proc/self/fd/" + std::to_string(leaked);
  ChildProcess child = spawn_ok({.program = "sh", .args = {"-c", probe}});
  auto status = child.reap();
  ::close(leaked);
  EXPECT_EQ(status, (ExitStatus{1, std::nullopt}));
}

TEST(ChildProcess, StartFailuresCarryTheSystemError) {
  test_support::TempDir dir;
  const std::string plain_file = (dir / "plain").string();
  // The file exists with a shebang, but mode 0644 leaves it without execute permission, so
  // starting it fails with EACCES rather than ENOENT.
  test_support::write_file(plain_file, "#!/bin/sh\n");
  ::chmod(plain_file.c_str(), 0644);
  struct Case {
    const char* name;
    ChildOptions options;
    int error;
  };
  const Case cases[] = {
      {"missing program", {.program = "/nonexistent/tarnwick-program"}, ENOENT},
      {"unknown bare name", {.program = "tarnwick-no-such-program-anywhere"}, ENOENT},
      {"not executable", {.program = plain_file}, EACCES},
      {"missing folder", {.program = "/bin/true", .current_dir = "/nonexistent/folder"}, ENOENT},
  };
  for (const Case& c : cases) {
    // Each failure must come back as an error value carrying the system's errno, not as a started
    // child that then exits.
    auto child = ChildProcess::spawn(c.options);
    ASSERT_FALSE(child.has_value()) << c.name;
    EXPECT_EQ(child.error().code, c.error) << c.name;
  }
}

TEST(ChildProcess, WaitingDoesNotReapUntilAsked) {
  ChildProcess child = spawn_ok({.program = child_py(), .args = {"exit:3"}});
  // wait_exit returns the status without reaping, so the process stays a zombie and its pid cannot
  // be reused.
  EXPECT_EQ(child.wait_exit(), (ExitStatus{3, std::nullopt}));
  // Still unreaped: the id stays ours and polling sees the same status again.
  auto again = child.poll_exit();
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(*again, (ExitStatus{3, std::nullopt}));
  // The zombie keeps its group, so the pid is still this child's.
  EXPECT_EQ(::getpgid(child.pid()), child.pid());
  EXPECT_EQ(child.reap(), (ExitStatus{3, std::nullopt}));
  EXPECT_TRUE(child.reaped());
}

TEST(ChildProcess, ReportsTheSignalThatEndedIt) {
  ChildProcess child = spawn_ok({.program = child_py(), .args = {"sleep"}});
  // A value holding nullopt means the child is still running; an error would mean there is nothing
  // to poll.
  auto running = child.poll_exit();
  ASSERT_TRUE(running.has_value());
  EXPECT_EQ(*running, std::nullopt);
  child.kill();
  ExitStatus status = *child.reap();
  EXPECT_EQ(status, (ExitStatus{std::nullopt, SIGKILL}));
  EXPECT_FALSE(status.success());
}

TEST(ChildProcess, KillingTheGroupEndsAGrandchildThatHoldsThePipe) {
  test_support::TempDir dir;
  test_support::Fifo fifo(dir / "ready");
  ChildProcess child =
      spawn_ok({.program = child_py(), .args = {"grandchild:" + fifo.path().string(), "sleep"}});
  // Waits, up to kEventDeadline, for the grandchild to write its pid, so the grandchild surely
  // holds the pipe before the kill.
  auto grandchild = fifo.read_line(test_support::kEventDeadline);
  ASSERT_TRUE(grandchild.has_value());
  // The read end is taken before the kill, so the read afterwards shows whether any holder is
  // left.
  UniqueFd out = child.take_stdout();
  child.kill_group();
  // End of file on stdout proves that no process holds the pipe any more.
  EXPECT_EQ(read_all(std::move(out)), "");
  EXPECT_EQ(child.reap(), (ExitStatus{std::nullopt, SIGKILL}));
  // The grandchild shares the group, so killing the group ended it too.
  EXPECT_TRUE(test_support::process_is_gone(std::stoi(*grandchild)));
}

TEST(ChildProcess, DestroyingAnUnreapedChildKillsAndReapsIt) {
  pid_t pid = 0;
  {
    ChildProcess child = spawn_ok({.program = child_py(), .args = {"sleep"}});
    pid = child.pid();
  }
  errno = 0;
  // kill with signal 0 only probes. ESRCH means no process, zombie included, is left, so the
  // destructor both killed and reaped.
  EXPECT_EQ(::kill(pid, 0), -1);
  EXPECT_EQ(errno, ESRCH);
}

TEST(ChildProcess, SignalsNothingOnceReaped) {
  ChildProcess child = spawn_ok({.program = "/bin/true"});
  ASSERT_TRUE(child.reap().has_value());
  // After the reap the pid may belong to another process, so these calls must send nothing; the
  // test only checks that they return.
  child.kill_group();
  child.kill();
  // Polling a reaped child gives an error, not a status.
  EXPECT_FALSE(child.poll_exit().has_value());
}

TEST(ChildProcess, WritesToAGonePipeFailWithEpipe) {
  ChildProcess child = spawn_ok({.program = "/bin/true"});
  UniqueFd input = child.take_stdin();
  ASSERT_TRUE(child.reap().has_value());
  // The child's read end is gone after the reap, so the write fails with EPIPE as an error value.
  auto written = write_all(input.get(), std::string(1 << 20, 'x'));
  ASSERT_FALSE(written.has_value());
  EXPECT_EQ(written.error().code, EPIPE);
}

// The mask of a /proc/self/status line ("SigBlk:\t0000000000010000") of `cat` run as a child.
std::uint64_t child_signal_mask(const std::string& status, const std::string& name) {
  // Finds a line such as "SigBlk:\t0000000000010000" and parses its 16 hex digits, here 0x10000 =
  // 65536. A missing line gives all ones, so the checks below fail instead of passing by accident.
  const auto at = status.find(name + ":\t");
  if (at == std::string::npos) return ~std::uint64_t{0};
  return std::stoull(status.substr(at + name.size() + 2, 16), nullptr, 16);
}

TEST(ChildProcess, StartsWithNoSignalBlockedAndSigpipeNotIgnored) {
  // The parent as the application runs: SIGPIPE ignored, a handler of its own, a blocked signal.
  struct sigaction handled {};
  handled.sa_handler = [](int) {};
  struct sigaction ignored {};
  ignored.sa_handler = SIG_IGN;
  struct sigaction old_usr1 {};
  struct sigaction old_pipe {};
  ASSERT_EQ(::sigaction(SIGUSR1, &handled, &old_usr1), 0);
  ASSERT_EQ(::sigaction(SIGPIPE, &ignored, &old_pipe), 0);
  sigset_t usr2;
  sigemptyset(&usr2);
  sigaddset(&usr2, SIGUSR2);
  sigset_t old_mask;
  ASSERT_EQ(::pthread_sigmask(SIG_BLOCK, &usr2, &old_mask), 0);

  // cat reads its own /proc entry, so the status shows the child's signal state after exec.
  ChildProcess child = spawn_ok({.program = "cat", .args = {"/proc/self/status"}});
  const std::string status = read_all(child.take_stdout());
  const auto reaped = child.reap();

  ::pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);
  ::sigaction(SIGPIPE, &old_pipe, nullptr);
  ::sigaction(SIGUSR1, &old_usr1, nullptr);

  EXPECT_EQ(reaped, (ExitStatus{0, std::nullopt}));
  // The parent blocks SIGUSR2, but the child must start with nothing blocked.
  EXPECT_EQ(child_signal_mask(status, "SigBlk"), 0U) << status;
  // The masks set bit n−1 for signal n. Ignored dispositions survive exec, so SIGPIPE's bit must
  // be cleared explicitly.
  EXPECT_EQ(child_signal_mask(status, "SigIgn") & (std::uint64_t{1} << (SIGPIPE - 1)), 0U)
      << status;
  // exec already resets caught signals to default, so the parent's SIGUSR1 handler must not show
  // as caught.
  EXPECT_EQ(child_signal_mask(status, "SigCgt"), 0U) << status;
  // The parent's own signal state is as it was.
  struct sigaction now {};
  ASSERT_EQ(::sigaction(SIGUSR1, nullptr, &now), 0);
  // The parent's handler must be the one saved before the test.
  EXPECT_EQ(now.sa_handler, old_usr1.sa_handler);
}

// The child borrows the parent's memory until exec: many starts from several threads at once
// each run their own program with their own arguments, and the parent's state stays intact.
TEST(ChildProcess, StartsFromManyThreadsAtOnceEachRunTheirOwnCommand) {
  constexpr int kThreads = 8;
  constexpr int kStartsEach = 20;
  // Each thread writes only its own slot, so no lock is needed; an empty string means that thread
  // saw no fault.
  std::vector<std::string> failures(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t, &failures] {
      for (int i = 0; i < kStartsEach; ++i) {
        const std::string word = "thread-" + std::to_string(t) + "-start-" + std::to_string(i);
        // The argument word is unique per thread and start, so any mix-up between concurrent
        // starts shows as a wrong echo.
        auto child = ChildProcess::spawn({.program = "printf", .args = {"%s", word}});
        if (!child) {
          failures[t] = "start failed: " + std::to_string(child.error().code);
          return;
        }
        const std::string said = read_all(child->take_stdout());
        if (said != word || child->reap() != ExitStatus{0, std::nullopt}) {
          failures[t] = "got '" + said + "' for '" + word + "'";
          return;
        }
      }
    });
  }
  for (auto& thread : threads) thread.join();
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(failures[t], "") << "thread " << t;
}

TEST(KillProcessGroup, NeverSignalsOwnOrInvalidGroups) {
  // Were 0 passed on, this test process itself would die.
  kill_process_group(0);
  // A negative id is passed as well; the test passes by surviving.
  kill_process_group(-1);
  SUCCEED();
}

}  // namespace
}  // namespace tarnwick::base
