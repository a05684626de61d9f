#include "harness/process.h"

#include <sys/types.h>

#include "base/bounded_child.h"
#include "base/unicode.h"

namespace tarnwick::harness {

namespace {

using Result = std::expected<ProcessOutput, ProcessError>;

ProcessOutput make_output(const base::ExitStatus& status, std::string_view out,
                          std::string_view err) {
  ProcessOutput output;
  output.stdout = base::to_utf8_lossy(out);
  output.stderr = base::to_utf8_lossy(err);
  if (status.code) output.exit_code = *status.code;
  output.success = status.success();
  return output;
}

// Bounded mode when `limits` is given: both outputs capped (and drained past the cap, so the child
// never blocks on a full pipe) and the spec's time limit applied. `on_line` sees standard output
// line by line on the calling thread.
Result run_child(const ProcessSpec& spec, const std::optional<OutputLimits>& limits,
                 std::function<void(std::string_view)> on_line) {
  base::BoundedChildOptions run;
  run.child.program = spec.program.string();
  run.child.args = spec.args;
  run.child.current_dir = spec.current_dir.string();
  run.child.env_remove = spec.env_remove;
  run.child.env_set = spec.env;
  // The calling thread waits for the child, so the child can die with it.
  run.child.kill_with_parent = true;
  run.input = spec.stdin;
  if (limits) {
    run.stdout_bound = {.cap = limits->stdout_limit, .drain_past_cap = true};
    run.stderr_bound = {.cap = limits->stderr_limit, .drain_past_cap = true};
    run.time_limit = spec.timeout;
  }
  run.stdout_bound.on_line = std::move(on_line);
  // Whatever the child leaves running at its exit may go on; its outputs are read to their end.
  run.kill_group_on_exit = false;
  if (spec.cancellation) {
    // A refusing watch has killed the group already.
    run.on_started = [&](pid_t pid) { return spec.cancellation->watch(pid); };
    // The handle lets go of the group while the unreaped child still holds its id, and only then
    // is the child reaped, so a late cancel can never hit a reused group.
    run.before_reap = [&] { spec.cancellation->release(); };
  }

  auto ran = base::run_bounded_child(run);
  if (!ran) {
    return std::unexpected(ran.error() == base::BoundedChildError::kRefused
                               ? ProcessError::kCancelled
                               : ProcessError::kSpawn);
  }
  Result result = [&]() -> Result {
    if (ran->timed_out) return std::unexpected(ProcessError::kTimedOut);
    if (!ran->status) return std::unexpected(ProcessError::kIo);
    for (const base::OutputRead* read : {&ran->out, &ran->err}) {
      if (read->end == base::OutputEnd::kTooLarge) {
        return std::unexpected(ProcessError::kOutputLimitExceeded);
      }
      if (read->end != base::OutputEnd::kEndOfFile) return std::unexpected(ProcessError::kIo);
    }
    if (!ran->input_written) return std::unexpected(ProcessError::kStdin);
    return make_output(*ran->status, ran->out.bytes, ran->err.bytes);
  }();
  if (spec.cancellation && spec.cancellation->is_cancelled()) {
    return std::unexpected(ProcessError::kCancelled);
  }
  return result;
}

}  // namespace

Result SystemProcessRunner::run(const ProcessSpec& spec) const {
  return run_child(spec, spec.output_limits, nullptr);
}

Result SystemProcessRunner::run_with_progress(const ProcessSpec& spec,
                                              const ProgressCallback& on_progress) const {
  std::function<void(std::string_view)> on_line;
  if (spec.stdout_progress) {
    on_line = [&](std::string_view line) {
      if (auto summary = progress_from_stdout_line(base::to_utf8_lossy(line))) {
        on_progress(std::move(*summary));
      }
    };
  }
  return run_child(spec, std::nullopt, std::move(on_line));
}

ProcessSpec probe(ProcessSpec spec, std::chrono::nanoseconds time_limit) {
  spec.output_limits = kProbeOutputLimits;
  spec.timeout = time_limit;
  return spec;
}

}  // namespace tarnwick::harness
