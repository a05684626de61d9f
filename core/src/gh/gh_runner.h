#pragma once

// The one way this program runs GitHub's `gh` tool. The program holds no GitHub credential and
// never talks to GitHub itself: every GitHub call is one of the fixed `gh` command lines built
// here, run as a child in a process group of its own, with the token and host variables taken
// out of its environment, standard input fed from memory, both outputs capped and a time limit
// after which the whole group is killed.
//
// Everything is synchronous and stateless: a run blocks its thread until `gh` has ended or been
// killed, and one runner may run commands from several threads at once. SIGPIPE must be
// ignored process-wide (see base/child_process.h).

#include <array>
#include <chrono>
#include <concepts>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json_value.h"

namespace tarnwick::gh {

inline constexpr std::uint64_t kGhStdoutLimit = 1'048'576;
inline constexpr std::uint64_t kGhStderrLimit = 65'536;
inline constexpr std::size_t kGhMaxRequestBody = 1'048'576;
inline constexpr std::chrono::nanoseconds kGhTimeout = std::chrono::seconds(30);

enum class GhError {
  kIo,
  kInvalidData,
  kUnsuccessful,
};

// The variables that could point `gh` at another account, host or configuration, or make it
// print debugging output into the answers we read.
std::vector<std::string> sanitized_environment_names();

// The variables `gh` takes a GitHub token from. Whoever has them can act as the user on GitHub,
// so no run meant to see no credential may inherit them.
inline constexpr std::array<std::string_view, 4> kGithubTokenVariables = {
    "GH_TOKEN", "GITHUB_TOKEN", "GH_ENTERPRISE_TOKEN", "GITHUB_ENTERPRISE_TOKEN"};

struct GhCommand {
  // After the program name, each one argument verbatim (no shell).
  std::vector<std::string> args;
  std::vector<std::string> env_remove;
  // Absent: the child's standard input is the null device.
  std::optional<std::string> stdin;
  // Absent: the child starts in this process's current folder.
  std::optional<std::filesystem::path> current_dir;
  // Standard output past this many bytes makes the run InvalidData.
  std::uint64_t stdout_limit = kGhStdoutLimit;

  // Host, path, method and repository are passed on as given; callers pass finished values.
  static GhCommand api_get(std::string_view host, std::string_view path);
  static GhCommand api_delete(std::string_view host, std::string_view path);
  // Sends `body` as compact JSON on standard input. InvalidData when it cannot be written or is
  // longer than kGhMaxRequestBody bytes.
  [[nodiscard]] static std::expected<GhCommand, GhError> api_json(
      std::string_view host, std::string_view method, std::string_view path,
      const nlohmann::ordered_json& body);
  [[nodiscard]] static std::expected<GhCommand, GhError> api_json(std::string_view host,
                                                                  std::string_view method,
                                                                  std::string_view path,
                                                                  const base::json::Value& body);
  // A GET whose standard output starts with the status line and the response headers
  // (`gh api --include`), asking with `If-None-Match` when an entity tag is given, so that an
  // unchanged resource is answered 304 Not Modified. InvalidData when the tag holds anything
  // but visible ASCII and spaces: it comes from a server and must not add a header of its own.
  [[nodiscard]] static std::expected<GhCommand, GhError> api_get_revalidated(
      std::string_view host, std::string_view path, std::optional<std::string_view> entity_tag);
  static GhCommand repo_view(const std::filesystem::path& working_folder,
                             std::string_view repository);
  static GhCommand auth_status(std::string_view host);

  friend bool operator==(const GhCommand&, const GhCommand&) = default;
};

struct GhOutput {
  // Decoded as UTF-8 with every ill-formed sequence replaced by U+FFFD.
  std::string stdout;
  std::string stderr;
  // None when a signal ended `gh`.
  std::optional<std::int32_t> exit_code;
  bool success = false;

  friend bool operator==(const GhOutput&, const GhOutput&) = default;
};

// The answer of an api_get_revalidated run.
struct GhHttpAnswer {
  std::uint16_t status = 0;
  // The response's ETag header, as sent.
  std::optional<std::string> entity_tag;
  std::string body;

  bool not_modified() const { return status == 304; }

  friend bool operator==(const GhHttpAnswer&, const GhHttpAnswer&) = default;
};

// Reads the output of an api_get_revalidated run: a 2xx answer (`gh` exits 0), or 304 Not
// Modified, for which `gh` prints the status line and the headers, then exits 1 with "HTTP 304"
// on standard error. Unsuccessful for any other failed run; InvalidData for a successful run
// whose output is not a status line, headers, an empty line and the body.
[[nodiscard]] std::expected<GhHttpAnswer, GhError> read_included_answer(const GhOutput& output);

// The interactive sign-in; whoever runs it supplies the program path and a terminal.
struct GhLoginRequest {
  std::vector<std::string> args;
  std::vector<std::string> env_remove;

  static GhLoginRequest make(std::string_view host);

  friend bool operator==(const GhLoginRequest&, const GhLoginRequest&) = default;
};

struct GhAuthState {
  enum class Kind {
    kSignedIn,
    kSignedOut,
    kNotUsable,
  };

  Kind kind = Kind::kSignedOut;
  // The active account's login exactly as `gh` wrote it; empty unless signed in.
  std::string login;

  static GhAuthState signed_in(std::string login) { return {Kind::kSignedIn, std::move(login)}; }
  static GhAuthState signed_out() { return {Kind::kSignedOut, {}}; }
  static GhAuthState not_usable() { return {Kind::kNotUsable, {}}; }

  // Reads the output of `gh auth status --json hosts` for one host (compared exactly).
  [[nodiscard]] static std::expected<GhAuthState, GhError> from_status_json(
      std::string_view host, std::string_view status_stdout);

  friend bool operator==(const GhAuthState&, const GhAuthState&) = default;
};

// What the code that runs `gh` is written against, so tests can hand it a fake.
template <class R>
concept GhRunner = requires(const R& runner, const GhCommand& command) {
  { runner.run(command) } -> std::same_as<std::expected<GhOutput, GhError>>;
};

struct SystemGhRunner {
  std::filesystem::path program;
  // Past this, the child's whole process group is killed and the run is Unsuccessful.
  std::chrono::nanoseconds timeout = kGhTimeout;

  // The first regular file among: TARNWICK_GH_PATH (when absolute), "gh" in each PATH entry,
  // ~/.local/bin/gh, /opt/homebrew/bin/gh, /usr/local/bin/gh, /usr/bin/gh. Execute permission
  // is not checked: a file that cannot run fails at the first run instead.
  static std::optional<SystemGhRunner> discover();

  [[nodiscard]] std::expected<GhOutput, GhError> run(const GhCommand& command) const;

  friend bool operator==(const SystemGhRunner&, const SystemGhRunner&) = default;
};

template <GhRunner R>
[[nodiscard]] std::expected<GhAuthState, GhError> gh_auth_status(const R& runner,
                                                                 std::string_view host) {
  auto output = runner.run(GhCommand::auth_status(host));
  if (!output) return std::unexpected(output.error());
  if (!output->success) return std::unexpected(GhError::kUnsuccessful);
  return GhAuthState::from_status_json(host, output->stdout);
}

}  // namespace tarnwick::gh
