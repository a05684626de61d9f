#pragma once

// Helpers for tests that start children: where the fake programs live, private folders, and
// waiting for a child's report on a FIFO with a deadline instead of sleeping.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "support/temp_folder.h"

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>

namespace tarnwick::test_support {

// A write to a pipe whose reader has gone must fail with EPIPE, as in the application.
inline const bool kSigpipeIgnored = (::signal(SIGPIPE, SIG_IGN), true);

inline std::filesystem::path fakes_dir() {
  if (const char* dir = std::getenv("TARNWICK_FAKES_DIR"); dir != nullptr && *dir != '\0') {
    return dir;
  }
  return std::filesystem::path(__FILE__)
             .lexically_normal()
             .parent_path()
             .parent_path()
             .parent_path()
             .parent_path() /
         "tests" / "fakes";
}

class TempDir {
 public:
  TempDir() {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "tarnwick-test-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    path_ = pattern;
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  ~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

// The golden file `name` in the folder "golden" beside the test source `source` (its __FILE__).
inline std::string golden_file(std::string_view source, std::string_view name) {
  const auto path = std::filesystem::path(source).parent_path() / "golden" / name;
  EXPECT_TRUE(std::filesystem::is_regular_file(path)) << "missing golden file " << path;
  return read_file(path);
}

// A FIFO a child writes one line to; the test waits for that line with a deadline.
class Fifo {
 public:
  explicit Fifo(std::filesystem::path path) : path_(std::move(path)) {
    if (::mkfifo(path_.c_str(), 0600) != 0) std::abort();
    // Opened for writing too, so the test never sees end of file before the child has written.
    fd_ = ::open(path_.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (fd_ < 0) std::abort();
  }
  Fifo(const Fifo&) = delete;
  Fifo& operator=(const Fifo&) = delete;
  ~Fifo() { ::close(fd_); }

  const std::filesystem::path& path() const { return path_; }

  void write_line(const std::string& text) {
    std::string line = text + "\n";
    if (::write(fd_, line.data(), line.size()) != static_cast<ssize_t>(line.size())) std::abort();
  }

  // Waits up to `deadline` for a whole line; with a zero deadline, takes only a line already there.
  std::optional<std::string> read_line(std::chrono::milliseconds deadline) {
    const auto end = std::chrono::steady_clock::now() + deadline;
    std::string line;
    for (;;) {
      char c;
      while (::read(fd_, &c, 1) == 1) {
        if (c == '\n') return line;
        line.push_back(c);
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          end - std::chrono::steady_clock::now());
      if (left.count() <= 0) return std::nullopt;
      pollfd entry{fd_, POLLIN, 0};
      ::poll(&entry, 1, static_cast<int>(left.count()));
    }
  }

 private:
  std::filesystem::path path_;
  int fd_ = -1;
};

// Gone, or a zombie nobody has reaped yet: either way it holds no pipe any more.
inline bool process_ended_now(pid_t pid) {
  std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
  if (stat.empty()) return true;
  auto close = stat.rfind(')');
  if (close == std::string::npos || close + 2 >= stat.size()) return true;
  char state = stat[close + 2];
  return state == 'Z' || state == 'X';
}

inline constexpr std::chrono::milliseconds kEventDeadline{30'000};

// True once the process has ended (a zombie counts). A SIGKILL takes effect asynchronously, so a
// look straight after the kill can still find the process running: wait for its pidfd to become
// readable, up to the deadline.
inline bool process_is_gone(pid_t pid, std::chrono::milliseconds deadline = kEventDeadline) {
  const int fd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  if (fd < 0) return errno == ESRCH || process_ended_now(pid);
  pollfd ready{fd, POLLIN, 0};
  int polled;
  do {
    polled = ::poll(&ready, 1, static_cast<int>(deadline.count()));
  } while (polled < 0 && errno == EINTR);
  ::close(fd);
  return polled > 0 || process_ended_now(pid);
}

// A test of a time limit whose child must report ready first (start a grandchild, record its pid)
// cannot know in advance how long a loaded machine takes for that. `attempt(limit)` runs once
// with the given limit and answers whether the child reported ready before the limit ended it;
// when the limit won, the run is tried again with twice the limit. Assertions belong to the
// attempts that report ready.
template <class Attempt>
void with_growing_time_limit(std::chrono::milliseconds first, Attempt attempt,
                             std::chrono::milliseconds last = std::chrono::milliseconds{64'000}) {
  for (auto limit = first;; limit *= 2) {
    if (attempt(limit)) return;
    if (limit >= last) {
      ADD_FAILURE() << "the child never reported ready within a time limit of " << limit.count()
                    << " ms";
      return;
    }
  }
}

// Sets variables for one test and restores them afterwards.
class ScopedEnv {
 public:
  ScopedEnv() = default;
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;
  void set(const std::string& name, const std::string& value) {
    remember(name);
    ::setenv(name.c_str(), value.c_str(), 1);
  }
  void unset(const std::string& name) {
    remember(name);
    ::unsetenv(name.c_str());
  }
  ~ScopedEnv() {
    for (const auto& [name, value] : saved_) {
      if (value) {
        ::setenv(name.c_str(), value->c_str(), 1);
      } else {
        ::unsetenv(name.c_str());
      }
    }
  }

 private:
  void remember(const std::string& name) {
    if (saved_.contains(name)) return;
    const char* old = std::getenv(name.c_str());
    saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
  }
  std::map<std::string, std::optional<std::string>> saved_;
};

// The folder scripts/setup installs the real agent tools into.
inline std::filesystem::path agent_tools_dir() {
  return fakes_dir().parent_path().parent_path() / "build" / "agent-tools" / "node_modules";
}

// Whether this machine lets us make a network namespace with only loopback in it.
inline bool network_namespace_available() {
  return std::system("/usr/bin/unshare --net -- /bin/sh -c 'ip link set lo up' >/dev/null 2>&1") ==
         0;
}

// Writes a script that runs `tool` with its own arguments, environment and input, but only inside
// a fresh network namespace (loopback up) and killed after `seconds`: the real agent tools must
// never reach the network or run unbounded.
inline void write_namespace_wrapper(const std::filesystem::path& script,
                                    const std::filesystem::path& tool, int seconds) {
  write_file(script, "#!/bin/sh\nexec timeout -s KILL " + std::to_string(seconds) +
                         " unshare --net -- /bin/sh -c "
                         "'ip link set lo up && exec \"$0\" \"$@\"' '" +
                         tool.string() + "' \"$@\"\n");
  ::chmod(script.c_str(), 0700);
}

}  // namespace tarnwick::test_support
