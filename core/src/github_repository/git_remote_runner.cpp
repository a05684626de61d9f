#include <poll.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <span>
#include <system_error>
#include <thread>

#include "base/child_process.h"
#include "base/log.h"
#include "base/unicode.h"
#include "github_repository/github_repository.h"

extern char** environ;

namespace tarnwick::github_repository {

namespace {

using Clock = std::chrono::steady_clock;
using ReadResult = std::expected<std::string, GitRemoteError>;

constexpr auto kPollInterval = std::chrono::milliseconds(10);
constexpr std::size_t kReadChunk = 8192;

// The prefix rule below catches these too; naming them keeps them out should that rule ever be
// narrowed.
constexpr std::array<std::string_view, 16> kRemovedByName = {
    "GIT_ALTERNATE_OBJECT_DIRECTORIES",
    "GIT_CEILING_DIRECTORIES",
    "GIT_COMMON_DIR",
    "GIT_CONFIG_COUNT",
    "GIT_CONFIG_GLOBAL",
    "GIT_CONFIG_NOSYSTEM",
    "GIT_CONFIG_SYSTEM",
    "GIT_DIR",
    "GIT_DISCOVERY_ACROSS_FILESYSTEM",
    "GIT_INDEX_FILE",
    "GIT_NAMESPACE",
    "GIT_OBJECT_DIRECTORY",
    "GIT_QUARANTINE_PATH",
    "GIT_REPLACE_REF_BASE",
    "GIT_SHALLOW_FILE",
    "GIT_WORK_TREE",
};

// Compared byte by byte: a byte outside ASCII never upper-cases to one of these letters, so names
// that are not UTF-8 need no decoding first.
bool looks_like_git_variable(std::string_view name) {
  constexpr std::string_view kPrefix = "GIT_";
  if (name.size() < kPrefix.size()) return false;
  for (std::size_t i = 0; i < kPrefix.size(); ++i) {
    char c = name[i];
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (c != kPrefix[i]) return false;
  }
  return true;
}

std::vector<std::string> removed_variables() {
  std::vector<std::string> names(kRemovedByName.begin(), kRemovedByName.end());
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    std::string_view text(*entry);
    const std::size_t equals = text.find('=');
    if (equals == std::string_view::npos) continue;
    std::string_view name = text.substr(0, equals);
    if (looks_like_git_variable(name) &&
        std::find(names.begin(), names.end(), name) == names.end()) {
      names.emplace_back(name);
    }
  }
  return names;
}

// Bounded by the same deadline as the child: a descendant that left git's process group could
// otherwise hold the pipe open, and this read, forever.
ReadResult read_output(base::UniqueFd stream, Clock::time_point deadline) {
  std::string data;
  std::array<char, kReadChunk> buffer;
  for (;;) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return std::unexpected(GitRemoteError::kInvalidOutput);
    pollfd entry{stream.get(), POLLIN, 0};
    const int ready = ::poll(&entry, 1, static_cast<int>(left.count()));
    if (ready < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(GitRemoteError::kInvalidOutput);
    }
    if (ready == 0) continue;
    // One byte past the limit is enough to know the output is too long.
    const std::size_t want = std::min(buffer.size(), kGitOutputLimit + 1 - data.size());
    auto n = base::read_some(stream.get(), std::span<char>(buffer.data(), want));
    if (!n) return std::unexpected(GitRemoteError::kInvalidOutput);
    if (*n == 0) return data;
    data.append(buffer.data(), *n);
    if (data.size() > kGitOutputLimit) return std::unexpected(GitRemoteError::kInvalidOutput);
  }
}

}  // namespace

std::optional<SystemGitRemoteRunner> SystemGitRemoteRunner::discover() {
  const char* search = std::getenv("PATH");
  if (search == nullptr) return std::nullopt;
  std::string_view rest(search);
  for (;;) {
    const std::size_t end = rest.find(':');
    const std::filesystem::path candidate = std::filesystem::path(rest.substr(0, end)) / "git";
    std::error_code error;
    if (std::filesystem::is_regular_file(candidate, error)) {
      std::filesystem::path canonical = std::filesystem::canonical(candidate, error);
      if (error) return std::nullopt;
      return SystemGitRemoteRunner(std::move(canonical));
    }
    if (end == std::string_view::npos) return std::nullopt;
    rest.remove_prefix(end + 1);
  }
}

SystemGitRemoteRunner::SystemGitRemoteRunner(std::filesystem::path program,
                                             std::chrono::milliseconds time_limit)
    : program_(std::move(program)), time_limit_(time_limit) {}

std::expected<GitRemoteListing, GitRemoteError> SystemGitRemoteRunner::run(
    const GitRemoteCommand& command) const {
  base::ChildOptions options;
  options.program = program_.string();
  options.args = command.args;
  options.current_dir = command.folder.string();
  options.env_remove = removed_variables();
  options.env_set = {{"GIT_TERMINAL_PROMPT", "0"},
                     {"GIT_OPTIONAL_LOCKS", "0"},
                     {"GIT_CONFIG_NOSYSTEM", "1"},
                     {"GIT_CONFIG_GLOBAL", "/dev/null"}};
  options.stdin_mode = base::ChildStdio::kNull;
  options.stderr_mode = base::ChildStdio::kNull;
  // The calling thread waits for the child, so the child can die with it.
  options.kill_with_parent = true;

  const Clock::time_point deadline = Clock::now() + time_limit_;
  auto spawned = base::ChildProcess::spawn(options);
  if (!spawned) return std::unexpected(GitRemoteError::kCouldNotStart);
  base::ChildProcess child = std::move(*spawned);
  base::UniqueFd out = child.take_stdout();
  // Returning kills and reaps the child (ChildProcess's destructor).
  if (!out.valid()) return std::unexpected(GitRemoteError::kCouldNotStart);

  base::StreamThread<ReadResult> reader;
  if (!reader.start([stream = std::move(out), deadline]() mutable {
        return read_output(std::move(stream), deadline);
      })) {
    return std::unexpected(GitRemoteError::kCouldNotStart);
  }

  bool timed_out = false;
  base::ExitStatus status;
  for (;;) {
    auto polled = child.poll_exit();
    if (!polled) {
      // The child's id can no longer be trusted, so nothing signals it; the reader ends by the
      // deadline at the latest.
      child.disown();
      return std::unexpected(GitRemoteError::kCouldNotStart);
    }
    if (*polled) {
      status = **polled;
      // Still unreaped, so the group id is still ours: end whatever git left behind.
      child.kill_group();
      break;
    }
    const Clock::time_point now = Clock::now();
    if (now >= deadline) {
      base::log::warning("killed git (process group " + std::to_string(child.pid()) +
                         ") at its time limit of " + std::to_string(time_limit_.count()) + " ms");
      child.kill_group();
      child.kill();
      if (!child.wait_exit()) {
        child.disown();
        return std::unexpected(GitRemoteError::kInvalidOutput);
      }
      timed_out = true;
      break;
    }
    std::this_thread::sleep_for(std::min<Clock::duration>(kPollInterval, deadline - now));
  }

  std::optional<ReadResult> read = reader.join();
  (void)child.reap();
  if (timed_out) return std::unexpected(GitRemoteError::kInvalidOutput);
  // A reader that ended abnormally read nothing we can trust.
  if (!read) return std::unexpected(GitRemoteError::kInvalidOutput);
  if (!*read) return std::unexpected(read->error());
  if (!base::is_valid_utf8(**read)) return std::unexpected(GitRemoteError::kInvalidOutput);
  return GitRemoteListing{std::move(**read), status.success()};
}

}  // namespace tarnwick::github_repository
