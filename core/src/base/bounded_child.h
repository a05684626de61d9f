#pragma once

// Running a child process to its end within bounds: the loop every runner of external tools
// shares. The child is started as child_process.h starts it (a process group of its own, the
// given environment and folder); a piped standard input is fed from memory and then closed; the
// piped outputs are read with byte caps; past an optional time limit the child's whole group is
// killed; and the child is reaped before the call returns.
//
// Everything happens on the calling thread: one poll() waits for the child's end (through a pidfd
// where the kernel has them, otherwise by looking every 10 ms), for its outputs and for room in its
// input at once, so no thread is started and none is left behind. Callbacks run on the calling
// thread too. SIGPIPE must be ignored process-wide (see child_process.h).

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/child_process.h"

namespace tarnwick::base {

// How one of the child's piped outputs is read.
struct OutputBound {
  // More than this many bytes makes the output too large. Absent: no cap.
  std::optional<std::uint64_t> cap;
  // Past the cap, false stops reading and closes the pipe at once, so a child still writing meets
  // a closed pipe; true reads on to end of file and drops the excess, so the child never blocks on
  // a full pipe and can end by itself.
  bool drain_past_cap = false;
  // Called with each line as it arrives (its "\n" included), and with an unfinished last line at
  // end of file. Sees only bytes kept under the cap.
  std::function<void(std::string_view line)> on_line;
};

struct BoundedChildOptions {
  // What to start. Piped outputs are read as `stdout_bound` and `stderr_bound` say; a piped input
  // is fed `input`.
  ChildOptions child;
  // Written whole to a piped standard input, which is then closed; empty closes it at once.
  std::string input;
  OutputBound stdout_bound;
  OutputBound stderr_bound;
  // Counted from the call. A child still running at the limit is killed with its whole group.
  // Absent: no limit.
  std::optional<std::chrono::nanoseconds> time_limit;
  // How long past the time limit the outputs and input may still be served; whatever is still
  // open then ends kDeadlinePassed (input: not written). Absent, or no time limit: until end of
  // file, however long that takes.
  std::optional<std::chrono::nanoseconds> read_grace;
  // Kill the child's group as soon as the child has exited, so that nothing it started outlives
  // it (while it is unreaped, the group id is still its own).
  bool kill_group_on_exit = true;
  // What the log calls the child when the time limit kills it; empty: the program's file name.
  std::string log_name;
  // Called with the child's process id (which is also its group id) right after the start.
  // Returning false ends the run kRefused; whoever refused has killed the group, and the child is
  // reaped.
  std::function<bool(pid_t)> on_started;
  // Called once the child has ended or been given up, while it is still unreaped, so that whoever
  // may signal its group can stop before the id can be reused.
  std::function<void()> before_reap;
};

enum class OutputEnd {
  // Read to end of file within the cap.
  kEndOfFile,
  // More bytes than the cap.
  kTooLarge,
  // A read failed.
  kReadFailed,
  // Still open when the reading deadline (time limit plus grace) passed.
  kDeadlinePassed,
};

struct OutputRead {
  // The bytes kept, never more than the cap.
  std::string bytes;
  // kEndOfFile for an output that is not piped.
  OutputEnd end = OutputEnd::kEndOfFile;

  friend bool operator==(const OutputRead&, const OutputRead&) = default;
};

struct BoundedChildResult {
  // Absent when waiting for the child failed: its id could no longer be trusted, so it was given
  // up without being signalled or reaped, and the outputs were left as they were.
  std::optional<ExitStatus> status;
  // The time limit killed the child (status, if any, is then that kill).
  bool timed_out = false;
  OutputRead out;
  OutputRead err;
  // False when a piped input could not be written whole (the child closed it first, a write
  // failed, or the reading deadline passed).
  bool input_written = true;

  friend bool operator==(const BoundedChildResult&, const BoundedChildResult&) = default;
};

enum class BoundedChildError {
  // The child could not be started.
  kSpawn,
  // `on_started` refused it.
  kRefused,
};

[[nodiscard]] std::expected<BoundedChildResult, BoundedChildError> run_bounded_child(
    const BoundedChildOptions& options);

}  // namespace tarnwick::base
