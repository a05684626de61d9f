#pragma once

// Which GitHub repository a working folder belongs to, found safely: `git` lists the folder's
// remotes, the ones on GitHub's public host are described by `gh` under the signed-in account,
// and every answer must be a valid repository and all of them the same one. A folder whose
// remotes reach two repositories (a fork and its parent, say) is refused rather than guessed.
//
// Everything is synchronous and stateless; nothing about a folder is cached, so each resolution
// runs git and gh again. A resolution can block for the git time limit plus one gh run per
// candidate, so callers run it on a blocking worker, never under the runtime's lock. One runner
// may serve several threads at once. SIGPIPE must be ignored process-wide (base/child_process.h).

#include <chrono>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/try.h"
#include "config/publication_destination.h"
#include "gh/gh_runner.h"

namespace tarnwick::github_repository {

// The order is the kind number the runtime's messages are chosen by.
enum class RepositoryResolutionError {
  kFolderUnavailable,
  kNotGitHubRepository,
  kMoreThanOneRepository,
  kUnsafeRemote,
  kUnverifiable,
  kRepositoryRejected,
};

struct GitRemoteCommand {
  std::filesystem::path folder;
  // After the program name, each one argument verbatim (no shell).
  std::vector<std::string> args;

  friend bool operator==(const GitRemoteCommand&, const GitRemoteCommand&) = default;
};

struct GitRemoteListing {
  // Valid UTF-8; standard error is never kept.
  std::string stdout;
  // Exit code 0.
  bool success = false;

  friend bool operator==(const GitRemoteListing&, const GitRemoteListing&) = default;
};

enum class GitRemoteError {
  // git could not be started or waited for.
  kCouldNotStart,
  // Too long, unreadable, not UTF-8, or cut off by the time limit.
  kInvalidOutput,
};

inline constexpr std::size_t kGitOutputLimit = 65'536;
inline constexpr std::chrono::milliseconds kGitTimeLimit = std::chrono::seconds(5);

// An interface, so that tests and the application can hand in other runners.
class GitRemoteRunner {
 public:
  virtual ~GitRemoteRunner() = default;
  [[nodiscard]] virtual std::expected<GitRemoteListing, GitRemoteError> run(
      const GitRemoteCommand& command) const = 0;
};

// Runs the real git with an environment cleaned of every variable that could point it at another
// repository, configuration or object store, with nothing on its standard input or error, its
// output capped at kGitOutputLimit bytes, and its process group killed at the time limit.
class SystemGitRemoteRunner final : public GitRemoteRunner {
 public:
  // The first "git" that is a regular file in a folder of PATH, canonical; no other place is
  // searched, and none when PATH is unset or that path cannot be made canonical.
  static std::optional<SystemGitRemoteRunner> discover();

  explicit SystemGitRemoteRunner(std::filesystem::path program,
                                 std::chrono::milliseconds time_limit = kGitTimeLimit);

  const std::filesystem::path& program() const { return program_; }
  std::chrono::milliseconds time_limit() const { return time_limit_; }

  [[nodiscard]] std::expected<GitRemoteListing, GitRemoteError> run(
      const GitRemoteCommand& command) const override;

 private:
  std::filesystem::path program_;
  std::chrono::milliseconds time_limit_;
};

// Remote URLs are compared with this host, ASCII case ignored; a port makes it another host.
inline constexpr std::string_view kGitHubPublicHost = "github.com";

inline constexpr std::size_t kRemoteLineLimit = 4'096;
inline constexpr std::size_t kCandidateLimit = 64;

// The distinct remote URLs of `git remote -v` that name a repository on GitHub's public host,
// exactly as printed and in the order first seen. kNotGitHubRepository for a listing that is too
// long or malformed, kUnsafeRemote for a GitHub URL carrying credentials or a user other than
// "git".
[[nodiscard]] std::expected<std::vector<std::string>, RepositoryResolutionError> parse_remote_urls(
    std::string_view stdout);

// "owner/name", optionally followed by ".git"; the strict name rules apply later, to gh's answer.
bool valid_repository_path(std::string_view path);

// The identity in the answer of GhCommand::repo_view, not yet validated; kUnverifiable when the
// answer is unreadable or its url is not https with a host.
[[nodiscard]] std::expected<config::GitHubRepositoryIdentity, RepositoryResolutionError>
parse_repository_identity(std::string_view stdout);

namespace detail {

// The folder made canonical; kFolderUnavailable unless it exists and is a directory.
[[nodiscard]] std::expected<std::filesystem::path, RepositoryResolutionError> canonical_folder(
    const std::filesystem::path& folder);

// git's candidates for a canonical folder.
[[nodiscard]] std::expected<std::vector<std::string>, RepositoryResolutionError> remote_candidates(
    const GitRemoteRunner& git, const std::filesystem::path& canonical);

// The validated identity of one gh run.
[[nodiscard]] std::expected<config::GitHubRepositoryIdentity, RepositoryResolutionError>
verified_identity(const std::expected<gh::GhOutput, gh::GhError>& run);

// The distinct repositories verified so far, told apart by node id.
class VerifiedRepositories {
 public:
  // kUnverifiable when the node id is already kept with a different identity.
  [[nodiscard]] std::expected<void, RepositoryResolutionError> add(
      config::GitHubRepositoryIdentity identity);
  // The one repository; kNotGitHubRepository for none, kMoreThanOneRepository for several.
  [[nodiscard]] std::expected<config::GitHubRepositoryIdentity, RepositoryResolutionError>
  unique() &&;

 private:
  std::vector<config::GitHubRepositoryIdentity> kept_;
};

}  // namespace detail

// git and gh both run in the folder's canonical path. Stops at the first failure.
template <gh::GhRunner R>
[[nodiscard]] std::expected<config::GitHubRepositoryIdentity, RepositoryResolutionError>
resolve_unique_github_repository(const GitRemoteRunner& git, const R& gh,
                                 const std::filesystem::path& folder) {
  const std::filesystem::path canonical = TRY(detail::canonical_folder(folder));
  const std::vector<std::string> candidates = TRY(detail::remote_candidates(git, canonical));
  detail::VerifiedRepositories repositories;
  for (const std::string& url : candidates) {
    auto identity = TRY(
        detail::verified_identity(gh.run(gh::GhCommand::repo_view(canonical, url))));
    TRY(repositories.add(std::move(identity)));
  }
  return std::move(repositories).unique();
}

}  // namespace tarnwick::github_repository
