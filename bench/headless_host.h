#pragma once

// The headless host as a benchmark drives it: started as a child with its JSON lines on standard
// input and output, a command sent and its answer read back.

#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/child_process.h"

namespace tarnwick::bench {

inline void write_file(const std::filesystem::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::trunc);
  out << text;
  out.close();
  ::chmod(path.c_str(), 0600);
}

// PATH with the folder of the real Python interpreter first. A version manager's shim found
// first on PATH would cost each start of a fake several times the fake's own run; asking the
// interpreter where it lives once takes the shim out of every measured start.
inline const std::string& interpreter_path() {
  static const std::string path = [] {
    std::string inherited = std::getenv("PATH") != nullptr ? std::getenv("PATH") : "";
    std::FILE* pipe = ::popen("python3 -c 'import sys; print(sys.executable)'", "r");
    if (pipe == nullptr) return inherited;
    char buffer[4096] = {};
    const bool read = std::fgets(buffer, sizeof buffer, pipe) != nullptr;
    ::pclose(pipe);
    std::string executable = read ? buffer : "";
    while (!executable.empty() && executable.back() == '\n') executable.pop_back();
    if (executable.empty()) return inherited;
    return std::filesystem::path(executable).parent_path().string() + ":" + inherited;
  }();
  return path;
}

// The host program: `built`, or the one TARNWICK_BENCH_HEADLESS names, so that two builds can
// be measured by one benchmark program in one run.
inline std::string host_program(const char* built) {
  const char* other = std::getenv("TARNWICK_BENCH_HEADLESS");
  return other != nullptr && *other != '\0' ? other : built;
}

inline constexpr std::size_t kReadBuffer = 1 << 20;

// The member of a fake claude scenario whose "auth status" says its user is signed in.
inline constexpr std::string_view kSignedInAuth =
    R"("auth":{"stdout":"{\"loggedIn\":true,\"authMethod\":\"claude.ai\",\"email\":\"bench@example.invalid\",\"subscriptionType\":\"max\"}"})";

// One line without its line feed; false at the end of the stream.
inline bool read_one_line(std::FILE* in, std::string& line) {
  char* buffer = nullptr;
  std::size_t capacity = 0;
  const ssize_t n = ::getline(&buffer, &capacity, in);
  if (n < 0) {
    std::free(buffer);
    line.clear();
    return false;
  }
  line.assign(buffer, static_cast<std::size_t>(n) - (n > 0 && buffer[n - 1] == '\n' ? 1 : 0));
  std::free(buffer);
  return true;
}

class Host {
 public:
  Host(const std::string& program, std::vector<std::pair<std::string, std::string>> environment) {
    base::ChildOptions options;
    options.program = program;
    options.env_remove = {"FAKE_CODEX_SCENARIO", "FAKE_CODEX_RECORD"};
    options.env_set = std::move(environment);
    options.stderr_mode = base::ChildStdio::kNull;
    auto child = base::ChildProcess::spawn(options);
    if (!child) std::abort();
    child_.emplace(std::move(*child));
    in_ = ::fdopen(child_->take_stdin().release(), "w");
    out_ = ::fdopen(child_->take_stdout().release(), "r");
    // Workspace lines run to megabytes: read them in large blocks.
    std::setvbuf(out_, nullptr, _IOFBF, kReadBuffer);
  }
  Host(const Host&) = delete;
  Host& operator=(const Host&) = delete;
  ~Host() {
    close_input();
    std::string line;
    while (read_line(line)) {
    }
    std::fclose(out_);
    (void)child_->reap();
  }

  // The host ends once its input does.
  void close_input() {
    if (in_ != nullptr) std::fclose(in_);
    in_ = nullptr;
  }

  void send(const std::string& line) {
    std::fputs(line.c_str(), in_);
    std::fputc('\n', in_);
    std::fflush(in_);
  }
  bool read_line(std::string& line) { return read_one_line(out_, line); }
  pid_t pid() const { return child_->pid(); }
  // Reads until a line starts with `prefix`; returns it.
  std::string until(const std::string& prefix) {
    std::string line;
    while (read_line(line)) {
      if (line.starts_with(prefix)) return line;
    }
    std::abort();
  }
  // Sends a command and waits for its answer.
  std::string call(const std::string& name, const std::string& args = "{}") {
    const std::string id = std::to_string(next_id_++);
    send(R"({"id":)" + id + R"(,"cmd":")" + name + R"(","args":)" + args + "}");
    return until(R"({"id":)" + id + ",");
  }

 private:
  std::optional<base::ChildProcess> child_;
  std::FILE* in_ = nullptr;
  std::FILE* out_ = nullptr;
  int next_id_ = 1;
};

}  // namespace tarnwick::bench
