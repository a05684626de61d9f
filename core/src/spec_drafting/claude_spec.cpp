/*
 * Builds and runs one contained spec-drafting run of an external command-line tool and turns its
 * JSON reply into a validated draft. claude_environment chooses the run's environment for the
 * connection: switches set to "1", a sorted remove list of credential, endpoint, session, debug
 * and telemetry variables, and the API key when the connection holds one. claude_spec_args builds
 * the argument list, and generate joins both with the rendered prompt on standard input. The reply
 * is read as a result envelope, and its structured output becomes the draft.
 */
#include "spec_drafting/claude_spec.h"

#include <algorithm>
#include <optional>

#include "base/json.h"
#include "base/try.h"
#include "base/unicode.h"
#include "config/credential_variables.h"
#include "gh/gh_runner.h"
#include "spec_drafting/prompt.h"

// The POSIX environment array, read by process_environment_names; each entry has the form
// "NAME=value".
extern char** environ;

namespace tarnwick::spec_drafting {

namespace json = base::json;

namespace {

// What the run prints on standard output in JSON output mode; every other member is ignored.
struct ClaudeResultEnvelope {
  std::string type;
  std::string subtype;
  bool is_error = false;
  std::optional<json::Value> structured_output;  // null counts as absent
};

// is_error may be absent and then reads as false.
json::RecordTable<ClaudeResultEnvelope> json_table(json::Tag<ClaudeResultEnvelope>) {
  using R = ClaudeResultEnvelope;
  return json::record<R>("ClaudeResultEnvelope", json::field("type", &R::type),
                         json::field("subtype", &R::subtype),
                         json::field("is_error", &R::is_error).or_default(false),
                         json::field("structured_output", &R::structured_output))
      .without_array_form();
}

// Every name here is set to "1" for each run, whatever the application's environment holds.
constexpr std::string_view kSwitches[] = {
    "CLAUDE_CODE_DISABLE_NONESSENTIAL_TRAFFIC",
    "DISABLE_TELEMETRY",
    "DISABLE_ERROR_REPORTING",
    "DISABLE_AUTOUPDATER",
    "DISABLE_UPDATES",
    "DISABLE_AUTO_INSTALL",
};

// Credentials, endpoints, model overrides, session and debug sinks and telemetry exporters the
// application's own environment may carry; none of them may steer a contained run.
constexpr std::string_view kRemovedNames[] = {
    "ANTHROPIC_API_KEY",
    "ANTHROPIC_AUTH_TOKEN",
    "ANTHROPIC_BASE_URL",
    "CLAUDE_CODE_OAUTH_TOKEN",
    "ANTHROPIC_MODEL",
    "ANTHROPIC_SMALL_FAST_MODEL",
    "CLAUDE_CODE_USE_BEDROCK",
    "CLAUDE_CODE_USE_VERTEX",
    "CLAUDE_CODE_USE_FOUNDRY",
    "CLAUDE_CODE_OAUTH_TOKEN_FILE_DESCRIPTOR",
    "CLAUDE_CODE_API_KEY_FILE_DESCRIPTOR",
    "CLAUDE_CODE_SESSION_ACCESS_TOKEN",
    "ANTHROPIC_IDENTITY_TOKEN",
    "ANTHROPIC_IDENTITY_TOKEN_FILE",
    "ANTHROPIC_CUSTOM_HEADERS",
    "ANTHROPIC_PROFILE",
    "ANTHROPIC_BETAS",
    "CLAUDE_CODE_EXTRA_BODY",
    "CLAUDE_CODE_EXTRA_METADATA",
    "CLAUDE_CODE_SESSION_ID",
    "CLAUDE_CODE_SESSION_KIND",
    "CLAUDE_CODE_SESSION_LOG",
    "CLAUDE_CODE_SESSION_NAME",
    "CLAUDE_CODE_DEBUG_LOG_LEVEL",
    "CLAUDE_CODE_DEBUG_LOGS_DIR",
    "CLAUDE_CODE_DEBUG_REPAINTS",
    "ANTHROPIC_SESSION_ID",
    "ANTHROPIC_LOG",
    "DEBUG",
    "CLAUDE_CODE_ENABLE_TELEMETRY",
    "OTEL_EXPORTER_OTLP_ENDPOINT",
    "OTEL_EXPORTER_OTLP_HEADERS",
    "OTEL_LOG_USER_PROMPTS",
    "OTEL_LOG_RAW_API_BODIES",
};
// Guards the list's length, so a name added or lost by an edit is caught at compile time.
static_assert(std::size(kRemovedNames) == 34);

// Only these two providers are accepted; any other fails claude_spec_args before arguments are
// built.
bool is_claude_provider(harness::Provider provider) {
  return provider == harness::Provider::kAnthropicSubscription || provider == harness::Provider::kAnthropicApiKey;
}

}  // namespace

// Names only, cut at the first '='; an entry with no '=' is taken whole, since find then returns
// npos.
std::vector<std::string> process_environment_names() {
  std::vector<std::string> names;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    std::string_view text(*entry);
    names.emplace_back(text.substr(0, text.find('=')));
  }
  return names;
}

// Joins the fixed names, the GitHub token variables, the given credential variables and every
// present "OTEL_" name, then sorts and removes duplicates. For example, fixed {"B","A"} with
// environment {"OTEL_X","PATH"} gives {"A","B","OTEL_X"} plus the token and credential names.
std::vector<std::string> containment_remove_list(
    std::span<const std::string_view> fixed, const std::vector<std::string>& environment_names,
    const std::vector<std::string>& credential_variables) {
  std::vector<std::string> remove(fixed.begin(), fixed.end());
  remove.insert(remove.end(), gh::kGithubTokenVariables.begin(), gh::kGithubTokenVariables.end());
  remove.insert(remove.end(), credential_variables.begin(), credential_variables.end());
  for (const std::string& name : environment_names) {
    // Catches "OTEL_" names beyond the fixed list; a name that is not valid UTF-8 is never added,
    // even with the prefix.
    if (name.starts_with("OTEL_") && base::is_valid_utf8(name)) remove.push_back(name);
  }
  std::ranges::sort(remove);
  remove.erase(std::ranges::unique(remove).begin(), remove.end());
  return remove;
}

// Takes the environment names as an argument, so the list can be built for any environment; the
// overload below reads the process's own.
SpecEnvironment claude_spec_containment_environment(
    const std::vector<std::string>& environment_names,
    const std::vector<std::string>& credential_variables) {
  SpecEnvironment env;
  for (std::string_view name : kSwitches) env.set.emplace_back(name, "1");
  env.remove = containment_remove_list(kRemovedNames, environment_names, credential_variables);
  return env;
}

SpecEnvironment claude_spec_containment_environment() {
  return claude_spec_containment_environment(process_environment_names(),
                                             config::credential_variables::names());
}

std::expected<SpecEnvironment, SpecGenerationError> claude_environment(
    const config::ProviderConnection& connection) {
  switch (connection.kind) {
    case config::ProviderConnectionKind::kAnthropicSubscription:
      return claude_spec_containment_environment();
    case config::ProviderConnectionKind::kAnthropicApiKey: {
      // A missing key, or one that is only blank text, is kCredentialMissing.
      if (!connection.api_key || base::is_blank(*connection.api_key)) {
        return std::unexpected(SpecGenerationError::kCredentialMissing);
      }
      SpecEnvironment env = claude_spec_containment_environment();
      // Passed exactly as held: the key's owner decides what its characters are.
      env.set.emplace_back("ANTHROPIC_API_KEY", *connection.api_key);
      return env;
    }
    // These kinds leave the switch and fail below as kCredentialUnsupported.
    case config::ProviderConnectionKind::kOpenAiSubscription:
    case config::ProviderConnectionKind::kOpenRouterApiKey:
      break;
  }
  return std::unexpected(SpecGenerationError::kCredentialUnsupported);
}

std::expected<std::vector<std::string>, SpecGenerationError> claude_spec_args(
    const SpecGenerationRequest& request, std::string_view schema) {
  // The provider is checked first, then the level; every level other than these two is passed as
  // its name.
  if (!is_claude_provider(request.runtime.provider)) {
    return std::unexpected(SpecGenerationError::kCredentialUnsupported);
  }
  const harness::ReasoningLevel level = request.runtime.reasoning_level;
  // claude's effort words are the level names, and it has no minimal or ultra.
  if (level == harness::ReasoningLevel::kMinimal || level == harness::ReasoningLevel::kUltra) {
    return std::unexpected(SpecGenerationError::kInvalidContext);
  }
  // Each option and its value are separate entries, so an empty string and the full schema text
  // each arrive as one argument.
  return std::vector<std::string>{
      "-p",
      "--safe-mode",
      "--setting-sources",
      "",
      "--tools",
      "",
      "--permission-mode",
      "plan",
      "--disable-slash-commands",
      "--no-session-persistence",
      "--no-chrome",
      "--strict-mcp-config",
      "--system-prompt",
      std::string(kClaudeSpecSystemPrompt),
      "--output-format",
      "json",
      "--json-schema",
      std::string(schema),
      "--model",
      request.runtime.model,
      "--effort",
      std::string(harness::reasoning_level_name(level)),
  };
}

std::expected<GeneratedSpec, SpecGenerationError> ClaudeSpecGenerator::generate(
    const SpecGenerationRequest& request, const config::ProviderConnection& connection) const {
  // Runs in order: connection check, environment, arguments and prompt, and nothing is started
  // unless all four succeed.
  TRY(validate_spec_connection(request, connection, "claude"));
  auto environment = TRY(claude_environment(connection));
  auto args = claude_spec_args(request, output_schema());
  if (!args) return std::unexpected(args.error());
  auto prompt = render_prompt(request.context);
  if (!prompt) return std::unexpected(prompt.error());

  harness::ProcessSpec spec;
  spec.program = executable_;
  spec.args = std::move(*args);
  spec.current_dir = request.working_folder;
  spec.env = std::move(environment.set);
  spec.env_remove = std::move(environment.remove);
  spec.stdin = std::move(*prompt);
  // The run's output is bounded by kClaudeSpecOutputLimits and its time by time_limit_. A run that
  // fails to finish and one that exits without success both become kProcessFailed.
  spec.output_limits = kClaudeSpecOutputLimits;
  spec.timeout = time_limit_;
  auto output = runner_->run(spec);
  if (!output || !output->success) return std::unexpected(SpecGenerationError::kProcessFailed);

  // Standard output must be one JSON document in the envelope's shape; anything else is
  // kDraftMalformed.
  auto value = json::parse(output->stdout);
  if (!value) return std::unexpected(SpecGenerationError::kDraftMalformed);
  auto envelope = json::read<ClaudeResultEnvelope>(*value);
  if (!envelope) return std::unexpected(SpecGenerationError::kDraftMalformed);
  // A parsed envelope counts as success only when it has type "result", subtype "success" and
  // is_error false; any other combination is a failed run, not a malformed reply.
  if (envelope->type != "result" || envelope->is_error || envelope->subtype != "success") {
    return std::unexpected(SpecGenerationError::kProcessFailed);
  }
  // A missing or null structured_output is kDraftMissing, kept apart from a malformed reply.
  if (!envelope->structured_output) return std::unexpected(SpecGenerationError::kDraftMissing);
  // The draft read from the value must then pass its own validation before it is returned.
  auto draft = TRY(GeneratedSpec::read_value(*envelope->structured_output));
  return draft.validate();
}

}  // namespace tarnwick::spec_drafting
