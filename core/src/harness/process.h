#pragma once

// The one way the agent tools, their probes and spec drafting runs start as child processes. Each
// child leads a process group of its own with all three standard streams piped, and is run to its
// end on the calling thread (base/bounded_child.h). Whole mode reads the output without limit and
// without a time limit; bounded mode (output limits present) caps both outputs and applies the
// optional time limit. A time limit and a cancellation kill the child's whole process group, so
// grandchildren that inherited the pipes cannot keep a run open.
//
// Every call blocks its calling thread until the child has ended and its pipes are drained;
// callers run it on the blocking pool. SystemProcessRunner has no state: any number of threads
// may share one. SIGPIPE must be ignored process-wide (see base/child_process.h).

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "harness/cancellation.h"
#include "harness/progress.h"

namespace tarnwick::harness {

struct OutputLimits {
  std::uint64_t stdout_limit = 0;
  std::uint64_t stderr_limit = 0;

  friend bool operator==(const OutputLimits&, const OutputLimits&) = default;
};

struct ProcessSpec {
  std::filesystem::path program;
  std::vector<std::string> args;
  // Always applied; a folder that does not exist fails the start.
  std::filesystem::path current_dir;
  // Set after every name of `env_remove` has been removed, so a name in both ends up set.
  std::vector<std::pair<std::string, std::string>> env;
  std::vector<std::string> env_remove;
  // Written whole, then the child's input is closed; empty closes it at once.
  std::string stdin;
  // Absent: whole mode, and `timeout` is not consulted.
  std::optional<OutputLimits> output_limits;
  std::optional<std::chrono::nanoseconds> timeout;
  std::optional<DriveCancellation> cancellation;
  // Read only by run_with_progress.
  bool stdout_progress = false;

  ProcessSpec with_cancellation(DriveCancellation handle) && {
    cancellation = std::move(handle);
    return std::move(*this);
  }
};

struct ProcessOutput {
  // Decoded as UTF-8 with every ill-formed sequence replaced by U+FFFD.
  std::string stdout;
  std::string stderr;
  // None when a signal ended the child.
  std::optional<std::int32_t> exit_code;
  bool success = false;

  friend bool operator==(const ProcessOutput&, const ProcessOutput&) = default;
};

enum class ProcessError {
  kSpawn,
  kStdin,
  kIo,
  kOutputLimitExceeded,
  kTimedOut,
  kCancelled,
};

using ProgressCallback = std::function<void(HarnessProgressSummary)>;

// Probes (sign-in checks, model lists) are short tool runs that callers wait for, often with the
// runtime lock held, so a tool that hangs must not hold them for ever: each probe runs bounded,
// and one that outlives its limit is killed with its group and counts as unavailable.
inline constexpr std::chrono::nanoseconds kProbeTimeLimit = std::chrono::seconds(10);
inline constexpr OutputLimits kProbeOutputLimits{16u << 20, 1u << 20};

// `spec` as a probe: bounded output and the given time limit.
ProcessSpec probe(ProcessSpec spec, std::chrono::nanoseconds time_limit);

class ProcessRunner {
 public:
  virtual ~ProcessRunner() = default;

  [[nodiscard]] virtual std::expected<ProcessOutput, ProcessError> run(
      const ProcessSpec& spec) const = 0;
  // Reads standard output line by line while the child runs; with `stdout_progress` set, each
  // reasoning summary goes to `on_progress` on the calling thread. `output_limits` and
  // `timeout` are not used.
  [[nodiscard]] virtual std::expected<ProcessOutput, ProcessError> run_with_progress(
      const ProcessSpec& spec, const ProgressCallback& on_progress) const = 0;
};

class SystemProcessRunner final : public ProcessRunner {
 public:
  [[nodiscard]] std::expected<ProcessOutput, ProcessError> run(
      const ProcessSpec& spec) const override;
  std::expected<ProcessOutput, ProcessError> run_with_progress(
      const ProcessSpec& spec, const ProgressCallback& on_progress) const override;
};

}  // namespace tarnwick::harness
