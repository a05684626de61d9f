/*
 * Speaks to the `claude` command-line agent. It locates the executable through an ordered search
 * and builds the argument list from a resolved runtime and a session. It builds the child
 * environment from a provider connection, removing names first and then setting them. It reads
 * results back as a JSON envelope and account state from the `auth status` output. The two
 * json_table functions tell base::json::read how JSON keys map onto ResultEnvelope and AuthStatus.
 * from_stdout and parse return an envelope when one is present, and unreadable_output_error
 * classifies output that holds none.
 */
#include "harness/claude.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <nlohmann/json.hpp>
#include <system_error>

#include "base/lines.h"
#include "base/unicode.h"
#include "base/uuid.h"
#include "harness/drive_context.h"

namespace tarnwick::harness {

namespace json = base::json;

// Keys match claude's own output. A missing "is_error" reads as false, and the optional members
// stay empty when absent.
json::RecordTable<ResultEnvelope> json_table(json::Tag<ResultEnvelope>) {
  using R = ResultEnvelope;
  return json::record<R>("ResultEnvelope", json::field("type", &R::type),
                         json::field("is_error", &R::is_error).or_default(false),
                         json::field("result", &R::result),
                         json::field("session_id", &R::session_id),
                         json::field("structured_output", &R::structured_output))
      .without_array_form();
}

json::RecordTable<AuthStatus> json_table(json::Tag<AuthStatus>) {
  using R = AuthStatus;
  // Keys are camelCase as `claude auth status` prints them. A missing "loggedIn" reads as false
  // and so as signed out.
  return json::record<R>("AuthStatus", json::field("loggedIn", &R::logged_in).or_default(false),
                         json::field("authMethod", &R::auth_method),
                         json::field("email", &R::email),
                         json::field("subscriptionType", &R::subscription_type))
      .without_array_form();
}

namespace {

// A text holding only white space counts as absent, the same as no text.
std::optional<std::string> non_blank(const std::optional<std::string>& text) {
  if (!text || base::is_blank(*text)) return std::nullopt;
  return text;
}

// The first line of `text` that gives a reason.
std::optional<std::string> first_line_reason(std::string_view text) {
  // Lines are tried in order and blank ones yield nothing. Example: "\n  \nError: x" gives "Error:
  // x".
  for (std::string_view line : base::split_lines(text)) {
    if (auto reason = claude::one_line_reason(line)) return reason;
  }
  return std::nullopt;
}

bool passes_file_test(const std::filesystem::path& candidate) {
  std::error_code error;
  // The error_code overload returns false instead of throwing for missing or unreadable paths.
  // Symbolic links are followed, so a link to a regular file passes.
  return std::filesystem::is_regular_file(candidate, error);
}

std::optional<std::string> env_value(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

std::optional<std::filesystem::path> greatest_nvm_install(const std::filesystem::path& home) {
  std::optional<std::filesystem::path> best;
  std::error_code error;
  // A missing or unreadable .nvm/versions/node folder means no candidate.
  std::filesystem::directory_iterator entries(home / ".nvm/versions/node", error);
  if (error) return std::nullopt;
  for (auto entry = entries; entry != std::filesystem::directory_iterator();
       entry.increment(error)) {
    // An iteration error ends the scan, but the best candidate found so far is still returned.
    if (error) break;
    std::filesystem::path candidate = entry->path() / "bin/claude";
    // path comparison goes component by component, each compared as bytes.
    if (passes_file_test(candidate) && (!best || candidate.compare(*best) > 0)) best = candidate;
  }
  return best;
}

// The words passed to claude's --effort. Minimal and ultra have none, so claude_args refuses them.
std::optional<std::string_view> effort_word(ReasoningLevel level) {
  switch (level) {
    case ReasoningLevel::kLow:
      return "low";
    case ReasoningLevel::kMedium:
      return "medium";
    case ReasoningLevel::kHigh:
      return "high";
    case ReasoningLevel::kXhigh:
      return "xhigh";
    case ReasoningLevel::kMax:
      return "max";
    case ReasoningLevel::kMinimal:
    case ReasoningLevel::kUltra:
      break;
  }
  return std::nullopt;
}

}  // namespace

std::optional<ResultEnvelope> ResultEnvelope::parse(std::string_view text) {
  auto value = json::parse(base::trim_white_space(text));
  if (!value || !value->is_object()) return std::nullopt;
  auto envelope = json::read<ResultEnvelope>(*value);
  // Any other JSON object, or one whose members do not read into the envelope, is not an envelope.
  if (!envelope || envelope->type != "result") return std::nullopt;
  return std::move(*envelope);
}

std::optional<ResultEnvelope> ResultEnvelope::from_stdout(std::string_view stdout_text) {
  // The whole output is tried first. Otherwise each line is tried on its own, which finds an
  // envelope that follows other printed lines.
  if (auto whole = parse(stdout_text)) return whole;
  for (std::string_view line : base::split_lines(stdout_text)) {
    if (auto envelope = parse(line)) return envelope;
  }
  return std::nullopt;
}

std::optional<std::string> ResultEnvelope::structured_payload() const {
  // A JSON null counts as absent. A writer failure also falls through to the non-blank "result"
  // text.
  if (structured_output && !structured_output->is_null()) {
    json::Writer writer(json::Style::kCompact);
    json::write_value(writer, *structured_output);
    auto text = std::move(writer).finish();
    if (text) return std::move(*text);
  }
  return non_blank(result);
}

std::optional<std::string> ResultEnvelope::stated_failure_reason() const {
  if (!result) return std::nullopt;
  return claude::one_line_reason(*result);
}

std::optional<std::string> ResultEnvelope::reported_session_id() const {
  if (!session_id) return std::nullopt;
  std::string_view trimmed = base::trim_white_space(*session_id);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

namespace claude {

DiscoveryEnvironment DiscoveryEnvironment::current() {
  DiscoveryEnvironment env;
  // getenv needs a C string. The constant views a string literal, so data() ends in a null.
  env.claude_path = env_value(kClaudePathVariable.data());
  env.path = env_value("PATH");
  // An empty HOME is treated like an unset one and falls through to the password database.
  if (auto home = env_value("HOME"); home && !home->empty()) {
    env.home = *home;
  } else {
    struct passwd entry {};
    struct passwd* found = nullptr;
    std::vector<char> buffer(16384);
    // Home is set only when the call returns 0, finds an entry, and that entry's directory is
    // non-empty; otherwise it stays unset.
    if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 &&
        found != nullptr && found->pw_dir != nullptr && *found->pw_dir != '\0') {
      env.home = found->pw_dir;
    }
  }
  return env;
}

std::expected<std::filesystem::path, ClaudeError> discover_claude_binary(
    const std::optional<std::filesystem::path>& explicit_path) {
  return discover_claude_binary(explicit_path, DiscoveryEnvironment::current());
}

std::expected<std::filesystem::path, ClaudeError> discover_claude_binary(
    const std::optional<std::filesystem::path>& explicit_path, const DiscoveryEnvironment& env) {
  const auto not_found = std::unexpected(ClaudeError(claude_error::ExecutableNotFound{}));
  // An explicit path gets no fallback: when it is not a regular file the result is
  // ExecutableNotFound.
  if (explicit_path) {
    if (passes_file_test(*explicit_path)) return *explicit_path;
    return not_found;
  }
  if (env.claude_path) {
    std::filesystem::path candidate(*env.claude_path);
    // A relative value is ignored and the search goes on with PATH.
    if (candidate.is_absolute() && passes_file_test(candidate)) return candidate;
  }
  if (env.path) {
    // PATH is split on ':'. An empty segment, as in "a::b", joins to the bare name, which is
    // looked up from the current directory.
    std::string_view rest = *env.path;
    while (true) {
      std::size_t colon = rest.find(':');
      std::filesystem::path folder(std::string(rest.substr(0, colon)));
      // Both names are tried in one folder before moving to the next folder.
      for (const char* name : {"claude", "claude.exe"}) {
        std::filesystem::path candidate = folder / name;
        if (passes_file_test(candidate)) return candidate;
      }
      // The text after the last colon has just been tried as the final segment, so the loop can
      // stop.
      if (colon == std::string_view::npos) break;
      rest.remove_prefix(colon + 1);
    }
  }
  if (env.home) {
    for (const char* relative : {".claude/local/claude", ".local/bin/claude"}) {
      std::filesystem::path candidate = *env.home / relative;
      if (passes_file_test(candidate)) return candidate;
    }
  }
  for (const char* fixed :
       {"/opt/homebrew/bin/claude", "/usr/local/bin/claude", "/usr/bin/claude"}) {
    if (passes_file_test(fixed)) return std::filesystem::path(fixed);
  }
  // The nvm installs are searched only after every fixed folder has missed.
  if (env.home) {
    if (auto nvm = greatest_nvm_install(*env.home)) return *nvm;
  }
  return not_found;
}

std::string schema_argument(std::string_view schema) {
  auto value = json::parse(schema);
  // Only a JSON object with a top-level "$schema" is rewritten. Anything else, invalid JSON
  // included, is passed on exactly as given.
  if (!value || !value->is_object() || value->find("$schema") == nullptr) {
    return std::string(schema);
  }
  // Keys are sorted, "$schema" is dropped, and the result is written compactly. Any failure along
  // the way returns the original text.
  auto sorted = json::to_sorted(*value);
  if (!sorted) return std::string(schema);
  sorted->erase("$schema");
  json::Writer writer(json::Style::kCompact);
  json::write_value(writer, *sorted);
  auto text = std::move(writer).finish();
  if (!text) return std::string(schema);
  return std::move(*text);
}

std::expected<std::vector<std::string>, ClaudeError> claude_args(const ResolvedRuntime& runtime,
                                                                 const ClaudeSession& session,
                                                                 std::string_view schema) {
  const ReasoningLevel level = runtime.selection.reasoning_level;
  std::optional<std::string_view> effort = effort_word(level);
  // The level is checked again here, so a runtime resolved by another harness's rules cannot reach
  // claude with a level it lacks.
  if (!effort) {
    return std::unexpected(
        claude_error::RuntimeUnresolved{resolution_error::ReasoningLevelNotOffered{
            .harness = std::string(kClaudeHarnessId), .level = level}});
  }
  std::vector<std::string> args{
      "-p",      "--output-format",       "json",     "--json-schema",     schema_argument(schema),
      "--model", runtime.selection.model, "--effort", std::string(*effort)};
  // A Resume continues the given session. A New passes its id as the id for the session it starts.
  if (const auto* resume = std::get_if<claude_session::Resume>(&session)) {
    args.insert(args.end(), {"--resume", resume->id});
  } else {
    args.insert(args.end(), {"--session-id", std::get<claude_session::New>(session).id});
  }
  return args;
}

std::string new_session_id() { return base::Uuid::new_v4().to_string(); }

std::vector<std::string> sanitized_claude_environment_names() {
  // These names are removed from every child's environment, so only what
  // provider_process_environment sets afterwards reaches claude.
  return {"ANTHROPIC_API_KEY",       "ANTHROPIC_AUTH_TOKEN",   "ANTHROPIC_BASE_URL",
          "CLAUDE_CODE_OAUTH_TOKEN", "ANTHROPIC_MODEL",        "ANTHROPIC_SMALL_FAST_MODEL",
          "CLAUDE_CODE_USE_BEDROCK", "CLAUDE_CODE_USE_VERTEX", "CLAUDE_CODE_USE_FOUNDRY"};
}

std::expected<ClaudeEnvironment, ClaudeError> provider_process_environment(
    const config::ProviderConnection& connection) {
  ClaudeEnvironment env;
  env.remove = sanitized_claude_environment_names();
  switch (connection.kind) {
    case config::ProviderConnectionKind::kAnthropicSubscription:
      // A subscription sets nothing; the child gets only the removals.
      return env;
    case config::ProviderConnectionKind::kAnthropicApiKey:
      // A missing key and one holding only white space are both refused.
      if (!connection.api_key || base::is_blank(*connection.api_key)) {
        return std::unexpected(claude_error::MissingApiKey{});
      }
      // Passed exactly as held: the key's owner decides what its characters are.
      env.set.emplace_back("ANTHROPIC_API_KEY", *connection.api_key);
      return env;
    case config::ProviderConnectionKind::kOpenAiSubscription:
    // Connection kinds that are not Anthropic fall out of the switch into ProviderMismatch.
    case config::ProviderConnectionKind::kOpenRouterApiKey:
      break;
  }
  return std::unexpected(claude_error::ProviderMismatch{});
}

std::optional<std::string> one_line_reason(std::string_view text) {
  // White-space runs become single spaces, and the result is bounded to one line of at most 300
  // characters plus "…".
  std::string joined = base::join_words(text);
  if (joined.empty()) return std::nullopt;
  return bounded_failure_reason(joined);
}

ClaudeError unreadable_output_error(const ProcessOutput& output, const ClaudeSession& session) {
  // Only a resumed session can be lost. Both streams are lower-cased because the phrase is stored
  // in lower case.
  if (std::holds_alternative<claude_session::Resume>(session) &&
      (base::to_lower(output.stdout).find(kLostSessionPhrase) != std::string::npos ||
       base::to_lower(output.stderr).find(kLostSessionPhrase) != std::string::npos)) {
    return claude_error::SessionNotFound{};
  }
  // A reason from stdout is preferred; stderr is read only when stdout gives none.
  std::optional<std::string> reason = first_line_reason(output.stdout);
  if (!reason) reason = first_line_reason(output.stderr);
  // A successful exit with no envelope is UnreadableOutput. Otherwise the exit code, which may be
  // absent, goes into ExitedWithFailure.
  if (output.success) return claude_error::UnreadableOutput{std::move(reason)};
  return claude_error::ExitedWithFailure{output.exit_code, std::move(reason)};
}

std::expected<HarnessAccountStatus, ClaudeError> parse_claude_auth_status(std::string_view text) {
  auto value = json::parse(base::trim_white_space(text));
  if (!value || !value->is_object()) return std::unexpected(claude_error::UnreadableAuthStatus{});
  auto status = json::read<AuthStatus>(*value);
  if (!status) return std::unexpected(claude_error::UnreadableAuthStatus{});

  HarnessAccountStatus out;
  out.harness_id = std::string(kClaudeHarnessId);
  // When signed out, identity and plan stay empty.
  if (!status->logged_in) {
    out.state = HarnessAccountState::kSignedOut;
    return out;
  }
  out.state = HarnessAccountState::kConnected;
  out.identity = non_blank(status->email);
  // With no method, or "claude.ai", the plan is the subscription type. Any other method text is
  // used as the plan itself.
  if (!status->auth_method || *status->auth_method == "claude.ai") {
    out.plan = non_blank(status->subscription_type);
  } else {
    out.plan = non_blank(status->auth_method);
  }
  return out;
}

std::vector<ModelCapability> claude_bundled_models() {
  // The same five levels as Claude's harness entry in local_default, so each bundled model passes
  // both level checks in resolve.
  const std::vector<ReasoningLevel> levels{ReasoningLevel::kLow, ReasoningLevel::kMedium,
                                           ReasoningLevel::kHigh, ReasoningLevel::kXhigh,
                                           ReasoningLevel::kMax};
  std::vector<ModelCapability> models;
  for (auto [id, name] : {std::pair{"opus", "Claude Opus"}, std::pair{"sonnet", "Claude Sonnet"},
                          std::pair{"haiku", "Claude Haiku"}, std::pair{"fable", "Claude Fable"}}) {
    models.push_back(ModelCapability::make(id, name, levels, ReasoningLevel::kMedium));
  }
  return models;
}

}  // namespace claude

}  // namespace tarnwick::harness
