#include <array>
#include <cstdlib>
#include <system_error>

#include "base/bounded_child.h"
#include "base/git_environment.h"
#include "base/unicode.h"
#include "github_repository/github_repository.h"

namespace tarnwick::github_repository {

namespace {

// git_env_remove's prefix rule catches these too; naming them keeps them out should that rule
// ever be narrowed.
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
  base::BoundedChildOptions run;
  run.child.program = program_.string();
  run.child.args = command.args;
  run.child.current_dir = command.folder.string();
  run.child.env_remove = base::git_env_remove(kRemovedByName);
  run.child.env_set = {{"GIT_TERMINAL_PROMPT", "0"},
                       {"GIT_OPTIONAL_LOCKS", "0"},
                       {"GIT_CONFIG_NOSYSTEM", "1"},
                       {"GIT_CONFIG_GLOBAL", "/dev/null"}};
  run.child.stdin_mode = base::ChildStdio::kNull;
  run.child.stderr_mode = base::ChildStdio::kNull;
  // The calling thread waits for the child, so the child can die with it.
  run.child.kill_with_parent = true;
  run.stdout_bound.cap = kGitOutputLimit;
  run.time_limit = time_limit_;
  // The output is read no longer than the child may run: a descendant that left git's process
  // group could otherwise hold the pipe open, and the read, forever.
  run.read_grace = std::chrono::milliseconds(0);
  run.log_name = "git";

  auto ran = base::run_bounded_child(run);
  if (!ran) return std::unexpected(GitRemoteError::kCouldNotStart);
  // A failed wait counts as a failed start, unless the time limit had already killed the child.
  if (!ran->status) {
    return std::unexpected(ran->timed_out ? GitRemoteError::kInvalidOutput
                                          : GitRemoteError::kCouldNotStart);
  }
  if (ran->timed_out || ran->out.end != base::OutputEnd::kEndOfFile ||
      !base::is_valid_utf8(ran->out.bytes)) {
    return std::unexpected(GitRemoteError::kInvalidOutput);
  }
  return GitRemoteListing{std::move(ran->out.bytes), ran->status->success()};
}

}  // namespace tarnwick::github_repository
