#pragma once

// What the harness says to the `claude` command-line agent and reads back from it: finding the
// executable, the Drive command line, the child environment, the result envelope, the account
// check and the fixed model list. The Drive itself runs in ClaudeHarness (claude_harness.h).
//
// Pure functions and plain values, safe on any thread; discovery reads the process environment
// and the file system only.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "base/json.h"
#include "config/provider_connections.h"
#include "harness/account.h"
#include "harness/catalog.h"
#include "harness/process.h"

namespace tarnwick::harness {

inline constexpr std::string_view kClaudePathVariable = "TARNWICK_CLAUDE_PATH";
// Lower-cased; claude prints it when asked to resume a session it does not know.
inline constexpr std::string_view kLostSessionPhrase = "no conversation found with session id";

namespace claude_session {

// Start a new session under this id.
struct New {
  std::string id;
  friend bool operator==(const New&, const New&) = default;
};
// Continue the stored session with this id.
struct Resume {
  std::string id;
  friend bool operator==(const Resume&, const Resume&) = default;
};

}  // namespace claude_session

using ClaudeSession = std::variant<claude_session::New, claude_session::Resume>;

namespace claude_error {

struct ExecutableNotFound {
  friend bool operator==(const ExecutableNotFound&, const ExecutableNotFound&) = default;
};
// The catalogue refused the selection, or claude does not take its reasoning level.
struct RuntimeUnresolved {
  ResolutionError error;
  friend bool operator==(const RuntimeUnresolved&, const RuntimeUnresolved&) = default;
};
struct HarnessMismatch {
  friend bool operator==(const HarnessMismatch&, const HarnessMismatch&) = default;
};
struct ConnectionMismatch {
  friend bool operator==(const ConnectionMismatch&, const ConnectionMismatch&) = default;
};
struct ProviderMismatch {
  friend bool operator==(const ProviderMismatch&, const ProviderMismatch&) = default;
};
struct MissingApiKey {
  friend bool operator==(const MissingApiKey&, const MissingApiKey&) = default;
};
struct PromptFailed {
  friend bool operator==(const PromptFailed&, const PromptFailed&) = default;
};
struct AttachmentsFailed {
  friend bool operator==(const AttachmentsFailed&, const AttachmentsFailed&) = default;
};
// The runner could not run claude to its end; a cancelled Drive ends here.
struct ProcessFailed {
  ProcessError error = ProcessError::kSpawn;
  friend bool operator==(const ProcessFailed&, const ProcessFailed&) = default;
};
// No envelope, and claude ended unsuccessfully. No exit code when a signal ended it.
struct ExitedWithFailure {
  std::optional<std::int32_t> exit_code;
  std::optional<std::string> reason;
  friend bool operator==(const ExitedWithFailure&, const ExitedWithFailure&) = default;
};
// A resumed session claude no longer knows; never reaches the caller of a Drive.
struct SessionNotFound {
  friend bool operator==(const SessionNotFound&, const SessionNotFound&) = default;
};
// No envelope though claude ended successfully, or an envelope without an answer.
struct UnreadableOutput {
  std::optional<std::string> reason;
  friend bool operator==(const UnreadableOutput&, const UnreadableOutput&) = default;
};
struct UnreadableAuthStatus {
  friend bool operator==(const UnreadableAuthStatus&, const UnreadableAuthStatus&) = default;
};
struct InvalidResult {
  friend bool operator==(const InvalidResult&, const InvalidResult&) = default;
};
// The envelope's "is_error" was true.
struct ReportedFailure {
  std::optional<std::string> reason;
  friend bool operator==(const ReportedFailure&, const ReportedFailure&) = default;
};
struct MissingSessionId {
  friend bool operator==(const MissingSessionId&, const MissingSessionId&) = default;
};

}  // namespace claude_error

// Reasons are one line of at most 300 characters (plus "…"), taken from claude's own output.
using ClaudeError = std::variant<
    claude_error::ExecutableNotFound, claude_error::RuntimeUnresolved,
    claude_error::HarnessMismatch, claude_error::ConnectionMismatch, claude_error::ProviderMismatch,
    claude_error::MissingApiKey, claude_error::PromptFailed, claude_error::AttachmentsFailed,
    claude_error::ProcessFailed, claude_error::ExitedWithFailure, claude_error::SessionNotFound,
    claude_error::UnreadableOutput, claude_error::UnreadableAuthStatus, claude_error::InvalidResult,
    claude_error::ReportedFailure, claude_error::MissingSessionId>;

// The one JSON object claude prints on standard output for a Drive.
struct ResultEnvelope {
  std::string type;
  bool is_error = false;
  std::optional<std::string> result;
  std::optional<std::string> session_id;
  std::optional<base::json::Value> structured_output;  // null counts as absent

  // The whole trimmed output when it is an envelope, else the first trimmed line that is one.
  static std::optional<ResultEnvelope> from_stdout(std::string_view stdout_text);
  // One JSON object with only white space around it, a member at most once, "type" "result".
  static std::optional<ResultEnvelope> parse(std::string_view text);

  // "structured_output" as compact JSON, else a non-blank "result" unchanged.
  std::optional<std::string> structured_payload() const;
  // The one-line reason of "result".
  std::optional<std::string> stated_failure_reason() const;
  // "session_id" trimmed; none when blank.
  std::optional<std::string> reported_session_id() const;

  friend bool operator==(const ResultEnvelope&, const ResultEnvelope&) = default;
};

// What `claude auth status` prints.
struct AuthStatus {
  bool logged_in = false;
  std::optional<std::string> auth_method;
  std::optional<std::string> email;
  std::optional<std::string> subscription_type;

  friend bool operator==(const AuthStatus&, const AuthStatus&) = default;
};

// A child environment: names removed first, then pairs set.
struct ClaudeEnvironment {
  std::vector<std::pair<std::string, std::string>> set;
  std::vector<std::string> remove;

  friend bool operator==(const ClaudeEnvironment&, const ClaudeEnvironment&) = default;
};

namespace claude {

// Where discovery looks besides fixed places; tests give their own.
struct DiscoveryEnvironment {
  std::optional<std::string> claude_path;  // TARNWICK_CLAUDE_PATH
  std::optional<std::string> path;         // PATH
  std::optional<std::filesystem::path> home;

  // From this process's environment; the home folder from HOME, else the password database.
  static DiscoveryEnvironment current();
};

// An explicit path is the only candidate; otherwise TARNWICK_CLAUDE_PATH (absolute only), PATH,
// the user's local installs, the system folders, and the greatest nvm install. A candidate
// passes when it names a regular file, links followed.
[[nodiscard]] std::expected<std::filesystem::path, ClaudeError> discover_claude_binary(
    const std::optional<std::filesystem::path>& explicit_path);
[[nodiscard]] std::expected<std::filesystem::path, ClaudeError> discover_claude_binary(
    const std::optional<std::filesystem::path>& explicit_path, const DiscoveryEnvironment& env);

// -p, --output-format json, --json-schema, --model, --effort, then --resume or --session-id.
// Minimal and ultra are refused.
[[nodiscard]] std::expected<std::vector<std::string>, ClaudeError> claude_args(
    const ResolvedRuntime& runtime, const ClaudeSession& session, std::string_view schema);

// The schema without a top-level "$schema", compact with sorted keys; any other text unchanged.
std::string schema_argument(std::string_view schema);

// A random version 4 UUID, lower-case hyphenated.
std::string new_session_id();

[[nodiscard]] std::expected<ClaudeEnvironment, ClaudeError> provider_process_environment(
    const config::ProviderConnection& connection);

// The nine names removed from every claude child's environment.
std::vector<std::string> sanitized_claude_environment_names();

// The failure for output that holds no envelope.
ClaudeError unreadable_output_error(const ProcessOutput& output, const ClaudeSession& session);

// White-space runs collapsed to single spaces and bounded; none when nothing is left.
std::optional<std::string> one_line_reason(std::string_view text);

// The whole trimmed text must be the JSON object.
[[nodiscard]] std::expected<HarnessAccountStatus, ClaudeError> parse_claude_auth_status(
    std::string_view text);

// opus, sonnet, haiku, fable; levels low to max, default medium.
std::vector<ModelCapability> claude_bundled_models();

}  // namespace claude

}  // namespace tarnwick::harness
