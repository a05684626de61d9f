/*
 * Formats each warning or error as one escaped line stamped with monotonic time and kernel thread
 * id, then hands it to a replaceable sink or, when none is set, to standard error. One mutex
 * guards the sink, so set_sink and write never overlap and lines from different threads do not
 * interleave.
 */
#include "base/log.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <exception>
#include <mutex>
#include <utility>

namespace tarnwick::base::log {

namespace {

std::mutex& sink_mutex() {
  static std::mutex mutex;
  return mutex;
}

Sink& sink() {
  static Sink current;
  return current;
}

// Loops because write may take part of the line; an interrupted call is retried and any other
// error drops the rest.
void write_stderr(std::string_view line) {
  while (!line.empty()) {
    const ssize_t n = ::write(STDERR_FILENO, line.data(), line.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    line.remove_prefix(static_cast<std::size_t>(n));
  }
}

const char* level_name(Level level) { return level == Level::kError ? "error" : "warning"; }

}  // namespace

std::string format_line(Level level, double monotonic_seconds, long thread_id,
                        std::string_view message) {
  char head[96];
  const int n = std::snprintf(head, sizeof head, "tarnwick %.6f [%ld] %s: ", monotonic_seconds,
                              thread_id, level_name(level));
  std::string line(head, n > 0 ? static_cast<std::size_t>(n) : 0);
  for (const char c : message) {
    const auto byte = static_cast<unsigned char>(c);
    // A line feed becomes \n, byte 0x07 becomes \x07 and a backslash is doubled so escapes stay
    // unambiguous; bytes 0x80 and above pass unchanged.
    if (c == '\n') {
      line += "\\n";
    } else if (c == '\r') {
      line += "\\r";
    } else if (c == '\\') {
      line += "\\\\";
    } else if (byte < 0x20 || byte == 0x7f) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\x%02x", byte);
      line += escaped;
    } else {
      line += c;
    }
  }
  line += '\n';
  return line;
}

void write(Level level, std::string_view message) {
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  const double seconds = static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
  const long thread = static_cast<long>(::syscall(SYS_gettid));
  const std::string line = format_line(level, seconds, thread, message);
  // Formatting happens before the lock; the sink runs with the mutex held, so a sink must not log
  // itself.
  std::lock_guard lock(sink_mutex());
  if (sink()) {
    sink()(line);
  } else {
    write_stderr(line);
  }
}

Sink set_sink(Sink next) {
  std::lock_guard lock(sink_mutex());
  return std::exchange(sink(), std::move(next));
}

std::string current_exception_text() {
  try {
    if (auto current = std::current_exception()) std::rethrow_exception(current);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
  }
  return "an exception of unknown type";
}

}  // namespace tarnwick::base::log
