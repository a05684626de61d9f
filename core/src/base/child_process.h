#pragma once

// Starting child processes, the mechanics every runner shares: each child leads a new process
// group whose id is its own process id, sees only its three standard streams (every other
// descriptor is closed or close-on-exec), gets an environment built before forking, and is
// waited for without being reaped (WNOWAIT) until its owner says so, so that its process and
// group ids cannot be reused while anyone may still signal them.
//
// SIGPIPE must be ignored process-wide: a write to a pipe whose reader has gone then fails with
// EPIPE instead of ending this process. Children start with SIGPIPE at its default and no
// signal blocked.
//
// While the process journal is installed (process_journal.h), each child's group is recorded in
// it from its start until the child is reaped.
//
// A ChildProcess belongs to the thread that spawned it; the descriptors taken from it may move
// to other threads. base/bounded_child.h runs a child to its end within bounds.

#include <sys/types.h>

#include <cstddef>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tarnwick::base {

// An owned file descriptor, closed on destruction.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept;
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd() { reset(); }

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  int release() { return std::exchange(fd_, -1); }
  void reset();

 private:
  int fd_ = -1;
};

// An errno value.
struct SystemError {
  int code = 0;

  friend bool operator==(const SystemError&, const SystemError&) = default;
};

// Reads at most `buffer.size()` bytes, retrying on EINTR; 0 means end of file.
[[nodiscard]] std::expected<std::size_t, SystemError> read_some(int fd, std::span<char> buffer);
// Writes every byte, retrying short writes and EINTR.
[[nodiscard]] std::expected<void, SystemError> write_all(int fd, std::string_view bytes);

enum class ChildStdio {
  kPipe,
  kNull,
};

struct ChildOptions {
  // A path, or a bare name looked up in the child's PATH.
  std::string program;
  std::vector<std::string> args;
  // Absent: the child starts in this process's current folder.
  std::optional<std::string> current_dir;
  // Names removed from the inherited environment first, then these pairs set in order.
  std::vector<std::string> env_remove;
  std::vector<std::pair<std::string, std::string>> env_set;
  ChildStdio stdin_mode = ChildStdio::kPipe;
  ChildStdio stdout_mode = ChildStdio::kPipe;
  ChildStdio stderr_mode = ChildStdio::kPipe;
  // SIGKILL the child when the spawning thread ends (PR_SET_PDEATHSIG). Linux ties this to the
  // thread, not the process, so use it only when the spawning thread outlives the child.
  bool kill_with_parent = false;
};

struct ExitStatus {
  // The exit status (0..255) of a child that exited normally.
  std::optional<int> code;
  // The signal that ended it otherwise.
  std::optional<int> signal;

  bool success() const { return code == 0; }

  friend bool operator==(const ExitStatus&, const ExitStatus&) = default;
};

// SIGKILL to a whole process group; a failure is ignored. Ids below 1 are never signalled:
// kill(0) would hit this process's own group and negative ids mean something else again.
void kill_process_group(pid_t group);

class ChildProcess {
 public:
  // Fails with the errno of whatever stopped the start (pipe, fork, chdir, exec).
  [[nodiscard]] static std::expected<ChildProcess, SystemError> spawn(const ChildOptions& options);

  ChildProcess(ChildProcess&& other) noexcept;
  ChildProcess& operator=(ChildProcess&& other) noexcept;
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  // A child still unreaped is killed with its group and reaped, so none is ever left behind.
  ~ChildProcess();

  // The child's process id, which is also its process-group id.
  pid_t pid() const { return pid_; }

  // The parent's ends of the pipes; invalid for a stream on the null device or taken before.
  UniqueFd take_stdin() { return std::move(stdin_); }
  UniqueFd take_stdout() { return std::move(stdout_); }
  UniqueFd take_stderr() { return std::move(stderr_); }

  // Gives up the child without signalling or reaping it, for when its id can no longer be
  // trusted (waiting for it failed, so it may already be someone else's).
  void disown();

  // The exit status once the child has ended, nothing while it runs; does not block or reap.
  [[nodiscard]] std::expected<std::optional<ExitStatus>, SystemError> poll_exit();
  // Blocks until the child has ended; does not reap.
  [[nodiscard]] std::expected<ExitStatus, SystemError> wait_exit();
  // Blocks until the child has ended and reaps it; afterwards nothing signals it any more.
  [[nodiscard]] std::expected<ExitStatus, SystemError> reap();
  bool reaped() const { return reaped_; }

  // SIGKILL; failures ignored; no-ops once reaped.
  void kill_group() const;
  void kill() const;

 private:
  ChildProcess() = default;
  void abandon();

  pid_t pid_ = -1;
  bool reaped_ = false;
  UniqueFd stdin_;
  UniqueFd stdout_;
  UniqueFd stderr_;
};

}  // namespace tarnwick::base
