#include "harness/process.h"

#include <array>
#include <span>
#include <thread>

#include "base/child_process.h"
#include "base/log.h"
#include "base/unicode.h"

namespace tarnwick::harness {

namespace {

using base::ChildProcess;
using base::ExitStatus;
using base::StreamThread;
using base::UniqueFd;
using Result = std::expected<ProcessOutput, ProcessError>;

constexpr std::size_t kReadChunk = 8192;
constexpr auto kPollInterval = std::chrono::milliseconds(10);

std::expected<ChildProcess, ProcessError> spawn_process(const ProcessSpec& spec) {
  base::ChildOptions options;
  options.program = spec.program.string();
  options.args = spec.args;
  options.current_dir = spec.current_dir.string();
  options.env_remove = spec.env_remove;
  options.env_set = spec.env;
  // The calling thread waits for the child, so the child can die with it.
  options.kill_with_parent = true;
  auto child = ChildProcess::spawn(options);
  if (!child) return std::unexpected(ProcessError::kSpawn);
  if (spec.cancellation && !spec.cancellation->watch(child->pid())) {
    // watch has killed the group; the pipes close with the handle.
    (void)child->reap();
    return std::unexpected(ProcessError::kCancelled);
  }
  return std::move(*child);
}

// Writes all of stdin, then closes it so the child sees end of input. False on a failed write.
bool start_stdin_writer(StreamThread<bool>& writer, UniqueFd input, std::string data) {
  return writer.start([input = std::move(input), data = std::move(data)]() mutable {
    bool written = input.valid() && base::write_all(input.get(), data).has_value();
    input.reset();
    return written;
  });
}

std::expected<void, ProcessError> finish_stdin_writer(StreamThread<bool>& writer) {
  auto written = writer.join();
  if (!written || !*written) return std::unexpected(ProcessError::kStdin);
  return {};
}

// Keeps at most `limit` bytes but reads on to end of file, so the child never blocks on a full
// pipe.
std::expected<std::string, ProcessError> drain_bounded(UniqueFd pipe, std::uint64_t limit) {
  std::string kept;
  bool dropped = false;
  std::array<char, kReadChunk> buffer;
  for (;;) {
    auto n = base::read_some(pipe.get(), buffer);
    if (!n) return std::unexpected(ProcessError::kIo);
    if (*n == 0) break;
    std::uint64_t room = limit - kept.size();
    std::size_t take = *n <= room ? *n : static_cast<std::size_t>(room);
    kept.append(buffer.data(), take);
    if (take < *n) dropped = true;
  }
  if (dropped) return std::unexpected(ProcessError::kOutputLimitExceeded);
  return kept;
}

std::expected<std::string, ProcessError> read_whole(UniqueFd pipe) {
  std::string data;
  std::array<char, kReadChunk> buffer;
  for (;;) {
    auto n = base::read_some(pipe.get(), buffer);
    if (!n) return std::unexpected(ProcessError::kIo);
    if (*n == 0) return data;
    data.append(buffer.data(), *n);
  }
}

using ReadResult = std::expected<std::string, ProcessError>;

ProcessOutput make_output(const ExitStatus& status, std::string_view out, std::string_view err) {
  ProcessOutput output;
  output.stdout = base::to_utf8_lossy(out);
  output.stderr = base::to_utf8_lossy(err);
  if (status.code) output.exit_code = *status.code;
  output.success = status.success();
  return output;
}

// The end of every run that got as far as a started child: the cancellation handle lets go of
// the group while the unreaped child still holds its id, and only then is the child reaped, so
// a late cancel can never hit a reused group.
Result finish_run(const ProcessSpec& spec, ChildProcess& child, Result result) {
  if (spec.cancellation) spec.cancellation->release();
  (void)child.reap();
  if (spec.cancellation && spec.cancellation->is_cancelled()) {
    return std::unexpected(ProcessError::kCancelled);
  }
  return result;
}

// A helper thread could not start: end the child and its group, let the threads that did start
// run out, and report `error`.
Result abort_run(const ProcessSpec& spec, ChildProcess& child, ProcessError error,
                 std::initializer_list<StreamThread<ReadResult>*> readers,
                 StreamThread<bool>* writer) {
  child.kill_group();
  child.kill();
  (void)child.wait_exit();
  for (auto* reader : readers) (void)reader->join();
  if (writer != nullptr) (void)writer->join();
  return finish_run(spec, child, std::unexpected(error));
}

Result run_whole(const ProcessSpec& spec, ChildProcess child) {
  StreamThread<bool> writer;
  StreamThread<ReadResult> err_reader;
  if (!start_stdin_writer(writer, child.take_stdin(), spec.stdin)) {
    return abort_run(spec, child, ProcessError::kStdin, {}, nullptr);
  }
  if (!err_reader.start(
          [pipe = child.take_stderr()]() mutable { return read_whole(std::move(pipe)); })) {
    return abort_run(spec, child, ProcessError::kIo, {}, &writer);
  }
  ReadResult out = read_whole(child.take_stdout());
  std::optional<ReadResult> err = err_reader.join();
  auto status = child.wait_exit();
  auto written = finish_stdin_writer(writer);

  Result result = [&]() -> Result {
    if (!out || !err || !*err || !status) return std::unexpected(ProcessError::kIo);
    if (!written) return std::unexpected(written.error());
    return make_output(*status, *out, **err);
  }();
  return finish_run(spec, child, std::move(result));
}

Result run_bounded(const ProcessSpec& spec, ChildProcess child, const OutputLimits& limits) {
  StreamThread<ReadResult> out_reader;
  StreamThread<ReadResult> err_reader;
  StreamThread<bool> writer;
  if (!out_reader.start([pipe = child.take_stdout(), limit = limits.stdout_limit]() mutable {
        return drain_bounded(std::move(pipe), limit);
      })) {
    return abort_run(spec, child, ProcessError::kIo, {}, nullptr);
  }
  if (!err_reader.start([pipe = child.take_stderr(), limit = limits.stderr_limit]() mutable {
        return drain_bounded(std::move(pipe), limit);
      })) {
    return abort_run(spec, child, ProcessError::kIo, {&out_reader}, nullptr);
  }
  if (!start_stdin_writer(writer, child.take_stdin(), spec.stdin)) {
    return abort_run(spec, child, ProcessError::kStdin, {&out_reader, &err_reader}, nullptr);
  }
  const auto start = std::chrono::steady_clock::now();

  ExitStatus status;
  bool timed_out = false;
  for (;;) {
    auto polled = child.poll_exit();
    if (!polled) {
      // The child's id can no longer be trusted, so nothing signals or waits for it; the
      // stream threads finish on their own once its pipes close.
      if (spec.cancellation) spec.cancellation->release();
      child.disown();
      if (spec.cancellation && spec.cancellation->is_cancelled()) {
        return std::unexpected(ProcessError::kCancelled);
      }
      return std::unexpected(ProcessError::kIo);
    }
    if (*polled) {
      status = **polled;
      break;
    }
    if (spec.timeout && std::chrono::steady_clock::now() - start >= *spec.timeout) {
      base::log::warning(
          "killed " + spec.program.filename().string() + " (process group " +
          std::to_string(child.pid()) + ") at its time limit of " +
          std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(*spec.timeout)
                             .count()) +
          " ms");
      child.kill_group();
      child.kill();
      (void)child.wait_exit();
      timed_out = true;
      break;
    }
    std::this_thread::sleep_for(kPollInterval);
  }

  std::optional<ReadResult> out = out_reader.join();
  std::optional<ReadResult> err = err_reader.join();
  auto written = finish_stdin_writer(writer);

  Result result = [&]() -> Result {
    if (timed_out) return std::unexpected(ProcessError::kTimedOut);
    if (!out) return std::unexpected(ProcessError::kIo);
    if (!*out) return std::unexpected(out->error());
    if (!err) return std::unexpected(ProcessError::kIo);
    if (!*err) return std::unexpected(err->error());
    if (!written) return std::unexpected(written.error());
    return make_output(status, **out, **err);
  }();
  return finish_run(spec, child, std::move(result));
}

}  // namespace

Result SystemProcessRunner::run(const ProcessSpec& spec) const {
  auto child = spawn_process(spec);
  if (!child) return std::unexpected(child.error());
  if (spec.output_limits) return run_bounded(spec, std::move(*child), *spec.output_limits);
  return run_whole(spec, std::move(*child));
}

Result SystemProcessRunner::run_with_progress(const ProcessSpec& spec,
                                              const ProgressCallback& on_progress) const {
  auto spawned = spawn_process(spec);
  if (!spawned) return std::unexpected(spawned.error());
  ChildProcess child = std::move(*spawned);

  StreamThread<ReadResult> err_reader;
  StreamThread<bool> writer;
  if (!err_reader.start(
          [pipe = child.take_stderr()]() mutable { return read_whole(std::move(pipe)); })) {
    return abort_run(spec, child, ProcessError::kIo, {}, nullptr);
  }
  if (!start_stdin_writer(writer, child.take_stdin(), spec.stdin)) {
    return abort_run(spec, child, ProcessError::kStdin, {&err_reader}, nullptr);
  }

  UniqueFd out_pipe = child.take_stdout();
  std::string collected;
  std::string line;
  auto emit_line = [&] {
    collected += line;
    if (spec.stdout_progress) {
      if (auto summary = progress_from_stdout_line(base::to_utf8_lossy(line))) {
        on_progress(std::move(*summary));
      }
    }
    line.clear();
  };
  std::array<char, kReadChunk> buffer;
  for (;;) {
    auto n = base::read_some(out_pipe.get(), buffer);
    if (!n) {
      out_pipe.reset();
      return abort_run(spec, child, ProcessError::kIo, {&err_reader}, &writer);
    }
    if (*n == 0) break;
    std::string_view chunk(buffer.data(), *n);
    while (!chunk.empty()) {
      std::size_t end = chunk.find('\n');
      if (end == std::string_view::npos) {
        line += chunk;
        break;
      }
      line += chunk.substr(0, end + 1);
      chunk.remove_prefix(end + 1);
      emit_line();
    }
  }
  out_pipe.reset();
  if (!line.empty()) emit_line();

  auto status = child.wait_exit();
  std::optional<ReadResult> err = err_reader.join();
  auto written = finish_stdin_writer(writer);

  Result result = [&]() -> Result {
    if (!status || !err || !*err) return std::unexpected(ProcessError::kIo);
    if (!written) return std::unexpected(written.error());
    return make_output(*status, collected, **err);
  }();
  return finish_run(spec, child, std::move(result));
}

ProcessSpec probe(ProcessSpec spec, std::chrono::nanoseconds time_limit) {
  spec.output_limits = kProbeOutputLimits;
  spec.timeout = time_limit;
  return spec;
}

}  // namespace tarnwick::harness
