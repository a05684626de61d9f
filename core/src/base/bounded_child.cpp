#include "base/bounded_child.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <filesystem>
#include <span>
#include <vector>

#include "base/log.h"

namespace tarnwick::base {

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t kReadChunk = 8192;
// Without a pidfd, how often the child is looked at while it runs.
constexpr auto kExitPollInterval = std::chrono::milliseconds(10);

// One piped output of the child.
class Reader {
 public:
  Reader(UniqueFd fd, const OutputBound& bound) : fd_(std::move(fd)), bound_(bound) {}

  int fd() const { return fd_.get(); }
  bool open() const { return fd_.valid(); }

  // Reads once; the caller has seen the descriptor ready, so this does not block.
  void read_ready() {
    std::array<char, kReadChunk> buffer;
    std::size_t want = buffer.size();
    // One byte past the cap is enough to know the output is too large.
    if (bound_.cap && !bound_.drain_past_cap) {
      const std::uint64_t room = *bound_.cap - read_.bytes.size();
      if (room < want) want = static_cast<std::size_t>(room) + 1;
    }
    auto n = read_some(fd_.get(), std::span<char>(buffer.data(), want));
    if (!n) return finish(OutputEnd::kReadFailed);
    if (*n == 0) {
      if (bound_.on_line && !line_.empty()) bound_.on_line(line_);
      return finish(overflowed_ ? OutputEnd::kTooLarge : OutputEnd::kEndOfFile);
    }
    std::string_view chunk(buffer.data(), *n);
    if (bound_.cap && chunk.size() > *bound_.cap - read_.bytes.size()) {
      chunk = chunk.substr(0, static_cast<std::size_t>(*bound_.cap - read_.bytes.size()));
      overflowed_ = true;
    }
    keep(chunk);
    if (overflowed_ && !bound_.drain_past_cap) finish(OutputEnd::kTooLarge);
  }

  // Closing the pipe: a child still writing meets a closed pipe instead of blocking.
  void finish(OutputEnd end) {
    read_.end = end;
    fd_.reset();
  }

  OutputRead take() && { return std::move(read_); }

 private:
  void keep(std::string_view chunk) {
    read_.bytes.append(chunk);
    if (!bound_.on_line) return;
    while (!chunk.empty()) {
      const std::size_t end = chunk.find('\n');
      if (end == std::string_view::npos) {
        line_ += chunk;
        return;
      }
      line_ += chunk.substr(0, end + 1);
      chunk.remove_prefix(end + 1);
      bound_.on_line(line_);
      line_.clear();
    }
  }

  UniqueFd fd_;
  const OutputBound& bound_;
  OutputRead read_;
  std::string line_;
  bool overflowed_ = false;
};

// The child's piped input, written without blocking as room appears.
class Writer {
 public:
  Writer(UniqueFd fd, std::string_view data) : fd_(std::move(fd)), rest_(data) {
    if (!fd_.valid()) return;
    const int flags = ::fcntl(fd_.get(), F_GETFL);
    if (rest_.empty()) {
      fd_.reset();
    } else if (flags < 0 || ::fcntl(fd_.get(), F_SETFL, flags | O_NONBLOCK) != 0) {
      fail();
    }
  }

  int fd() const { return fd_.get(); }
  bool open() const { return fd_.valid(); }
  bool written() const { return written_; }

  void write_ready() {
    for (;;) {
      const ssize_t n = ::write(fd_.get(), rest_.data(), rest_.size());
      if (n < 0) {
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) return;
        return fail();
      }
      rest_.remove_prefix(static_cast<std::size_t>(n));
      if (rest_.empty()) {
        // End of input for the child.
        fd_.reset();
        return;
      }
    }
  }

  void fail() {
    written_ = false;
    fd_.reset();
  }

 private:
  UniqueFd fd_;
  std::string_view rest_;
  bool written_ = true;
};

// Milliseconds from `now` until `at`, rounded up so a wake-up is never early.
int millis_until(Clock::time_point at, Clock::time_point now) {
  if (at <= now) return 0;
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(at - now).count();
  return left > INT_MAX ? INT_MAX : static_cast<int>(left);
}

std::string log_name(const BoundedChildOptions& options) {
  if (!options.log_name.empty()) return options.log_name;
  return std::filesystem::path(options.child.program).filename().string();
}

}  // namespace

std::expected<BoundedChildResult, BoundedChildError> run_bounded_child(
    const BoundedChildOptions& options) {
  const Clock::time_point start = Clock::now();
  std::optional<Clock::time_point> deadline;
  std::optional<Clock::time_point> read_deadline;
  if (options.time_limit) {
    deadline = start + std::chrono::duration_cast<Clock::duration>(*options.time_limit);
    if (options.read_grace) {
      read_deadline = *deadline + std::chrono::duration_cast<Clock::duration>(*options.read_grace);
    }
  }

  auto spawned = ChildProcess::spawn(options.child);
  if (!spawned) return std::unexpected(BoundedChildError::kSpawn);
  // From here on, leaving early kills and reaps the child (ChildProcess's destructor).
  ChildProcess child = std::move(*spawned);
  if (options.on_started && !options.on_started(child.pid())) {
    (void)child.reap();
    return std::unexpected(BoundedChildError::kRefused);
  }
  // Readable once the child has ended. The child is unreaped, so its id cannot have been reused.
  // (Through syscall: glibc's own pidfd.h of this vintage lacks C linkage for C++.)
  UniqueFd pidfd(static_cast<int>(::syscall(SYS_pidfd_open, child.pid(), 0)));

  Reader out(child.take_stdout(), options.stdout_bound);
  Reader err(child.take_stderr(), options.stderr_bound);
  Writer input(child.take_stdin(), options.input);

  BoundedChildResult result;
  bool lost = false;
  for (;;) {
    if (!result.status) {
      auto polled = child.poll_exit();
      if (!polled) {
        lost = true;
        break;
      }
      if (*polled) {
        result.status = **polled;
        pidfd.reset();
        if (options.kill_group_on_exit) child.kill_group();
      } else if (deadline && Clock::now() >= *deadline) {
        log::warning("killed " + log_name(options) + " (process group " +
                     std::to_string(child.pid()) + ") at its time limit of " +
                     std::to_string(
                         std::chrono::duration_cast<std::chrono::milliseconds>(*options.time_limit)
                             .count()) +
                     " ms");
        child.kill_group();
        child.kill();
        result.timed_out = true;
        pidfd.reset();
        auto ended = child.wait_exit();
        if (!ended) {
          lost = true;
          break;
        }
        result.status = *ended;
      }
    }

    const bool streams_open = out.open() || err.open() || input.open();
    if (result.status && !streams_open) break;
    const Clock::time_point now = Clock::now();
    if (read_deadline && now >= *read_deadline && streams_open) {
      if (out.open()) out.finish(OutputEnd::kDeadlinePassed);
      if (err.open()) err.finish(OutputEnd::kDeadlinePassed);
      if (input.open()) input.fail();
      continue;
    }

    int timeout = -1;
    auto wake_by = [&](int millis) { timeout = timeout < 0 ? millis : std::min(timeout, millis); };
    if (!result.status && deadline) wake_by(millis_until(*deadline, now));
    if (read_deadline && streams_open) wake_by(millis_until(*read_deadline, now));
    if (!result.status && !pidfd.valid()) {
      wake_by(static_cast<int>(kExitPollInterval.count()));
    }

    std::array<pollfd, 4> entries{};
    nfds_t count = 0;
    auto watch = [&](int fd, short events) {
      if (fd >= 0) entries[count++] = pollfd{fd, events, 0};
    };
    if (!result.status) watch(pidfd.get(), POLLIN);
    watch(out.fd(), POLLIN);
    watch(err.fd(), POLLIN);
    watch(input.fd(), POLLOUT);
    const int ready = ::poll(entries.data(), count, timeout);
    if (ready < 0) {
      if (errno == EINTR) continue;
      // Nothing can be waited for any more but the child itself, which is then looked at every
      // few milliseconds.
      if (out.open()) out.finish(OutputEnd::kReadFailed);
      if (err.open()) err.finish(OutputEnd::kReadFailed);
      if (input.open()) input.fail();
      pidfd.reset();
      continue;
    }
    for (nfds_t i = 0; i < count; ++i) {
      if (entries[i].revents == 0) continue;
      const int fd = entries[i].fd;
      if (fd == out.fd()) {
        out.read_ready();
      } else if (fd == err.fd()) {
        err.read_ready();
      } else if (fd == input.fd()) {
        input.write_ready();
      }
      // The pidfd needs no handling: the child is looked at first thing in the next round.
    }
  }

  if (options.before_reap) options.before_reap();
  if (lost) {
    child.disown();
    result.status.reset();
  } else {
    (void)child.reap();
  }
  result.out = std::move(out).take();
  result.err = std::move(err).take();
  result.input_written = input.written();
  return result;
}

}  // namespace tarnwick::base
