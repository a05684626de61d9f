/*
 * Drafts one spec with a single contained `codex exec` run. `generate` first checks that the
 * request and connection belong to this harness, and that the containment proof still matches the
 * executable. It then creates the artifacts folder and writes the output schema into it. Next it
 * builds the child environment from the connection and the argument list from the request and the
 * artifact paths, and renders the prompt for standard input. The process runs through the injected
 * runner under fixed output limits and the generator's time limit. After a successful exit, the
 * answer is read back from the artifacts folder, not from standard output, and is validated into a
 * `GeneratedSpec`.
 */
#include "spec_drafting/codex_spec.h"

#include "base/try.h"
#include "base/unicode.h"
#include "harness/openrouter.h"
#include "spec_drafting/artifacts.h"
#include "spec_drafting/codex_profile.h"
#include "spec_drafting/prompt.h"

namespace tarnwick::spec_drafting {

namespace fs = std::filesystem;

namespace {

// Lossy conversion, so a working folder whose name is not valid UTF-8 still yields an argument
// instead of an error.
std::string path_text(const fs::path& path) { return base::to_utf8_lossy(path.native()); }

}  // namespace

std::expected<SpecEnvironment, SpecGenerationError> codex_environment(
    const config::ProviderConnection& connection) {
  // The kind of the stored connection picks the environment, while `codex_spec_args` switches on
  // the request's provider; `validate_spec_connection` in `generate` has already checked that the
  // two agree.
  switch (connection.kind) {
    case config::ProviderConnectionKind::kOpenAiSubscription:
      // The tool signs in with its own account.
      return codex_spec_containment_environment();
    case config::ProviderConnectionKind::kOpenRouterApiKey: {
      // A missing key and a blank one are both refused before any environment is built, so no
      // OpenRouter environment is returned without a key.
      if (!connection.api_key || base::is_blank(*connection.api_key)) {
        return std::unexpected(SpecGenerationError::kCredentialMissing);
      }
      SpecEnvironment env = codex_spec_containment_environment();
      // Passed exactly as held: the key's owner decides what its characters are.
      env.set.emplace_back("OPENROUTER_API_KEY", *connection.api_key);
      return env;
    }
    case config::ProviderConnectionKind::kAnthropicSubscription:
    case config::ProviderConnectionKind::kAnthropicApiKey:
      break;
  }
  // Reached only by the two Anthropic kinds, which break out of the switch.
  return std::unexpected(SpecGenerationError::kCredentialUnsupported);
}

std::expected<std::vector<std::string>, SpecGenerationError> codex_spec_args(
    const SpecGenerationRequest& request, const fs::path& schema_path,
    const fs::path& answer_path) {
  // Holds two arguments for an OpenAI subscription and fourteen for OpenRouter. Together with 8
  // leading arguments, 244 profile arguments, 4 model arguments and 6 trailing ones, that gives
  // the 264 and 276 totals.
  std::vector<std::string> provider;
  switch (request.runtime.provider) {
    case harness::Provider::kOpenAiSubscription:
      provider = {"-c", R"(model_provider="openai")"};
      break;
    case harness::Provider::kOpenRouter:
      // The `env_key` entry names the same variable that `codex_environment` sets for an
      // OpenRouter connection, and the `exclude` entry names it once more. The base URL is spliced
      // between quotes as a TOML string.
      provider = {
          "-c",
          R"(model_provider="openrouter")",
          "-c",
          R"(model_providers.openrouter.name="OpenRouter")",
          "-c",
          "model_providers.openrouter.base_url=\"" + std::string(harness::openrouter::kOpenRouterApiBase) +
              "\"",
          "-c",
          R"(model_providers.openrouter.env_key="OPENROUTER_API_KEY")",
          "-c",
          R"(model_providers.openrouter.wire_api="responses")",
          "-c",
          R"(shell_environment_policy.exclude=["OPENROUTER_API_KEY"])",
          "-c",
          "allow_login_shell=false",
      };
      break;
    case harness::Provider::kAnthropicSubscription:
    case harness::Provider::kAnthropicApiKey:
      return std::unexpected(SpecGenerationError::kCredentialUnsupported);
  }

  // The working folder is passed both here with "-C" and later as the process's current directory.
  std::vector<std::string> args = {
      "exec",          "--skip-git-repo-check", "-C", path_text(request.working_folder),
      "--ephemeral",   "--ignore-user-config",  "--ignore-rules", "--strict-config",
  };
  // The profile arguments are moved rather than copied, since the vector is a fresh local.
  std::vector<std::string> profile = codex_spec_profile_args();
  args.insert(args.end(), std::make_move_iterator(profile.begin()),
              std::make_move_iterator(profile.end()));
  // The reasoning level becomes a quoted TOML string, for example model_reasoning_effort="high"
  // when the level's name is "high".
  args.insert(args.end(),
              {"--model", request.runtime.model, "-c",
               "model_reasoning_effort=\"" +
                   std::string(harness::reasoning_level_name(request.runtime.reasoning_level)) + "\""});
  args.insert(args.end(), std::make_move_iterator(provider.begin()),
              std::make_move_iterator(provider.end()));
  // The final "-" pairs with `spec.stdin`, through which the rendered prompt is supplied. The
  // answer file named here is the one `read_output` later reads.
  args.insert(args.end(), {"--output-schema", path_text(schema_path), "--json",
                           "--output-last-message", path_text(answer_path), "-"});
  return args;
}

std::expected<GeneratedSpec, SpecGenerationError> CodexSpecGenerator::generate(
    const SpecGenerationRequest& request, const config::ProviderConnection& connection) const {
  TRY(validate_spec_connection(request, connection, "codex"));
  // A missing proof, or an executable whose file no longer matches its proof, stops the run before
  // any folder is created or process started.
  if (!proof_ || !proof_->matches_current_file()) {
    return std::unexpected(SpecGenerationError::kProcessFailed);
  }

  // From here on the folder is removed whatever happens, when `artifacts` goes.
  auto artifacts = TRY(SpecArtifacts::create());
  TRY(artifacts.write_schema(output_schema()));
  TRY(artifacts.prepare_output());
  // The environment and arguments are built only after the artifacts exist, because the arguments
  // carry the schema and answer paths.
  auto environment = TRY(codex_environment(connection));
  auto args = codex_spec_args(request, artifacts.schema_path(), artifacts.answer_path());
  if (!args) return std::unexpected(args.error());
  auto prompt = render_prompt(request.context);
  if (!prompt) return std::unexpected(prompt.error());

  // Every field the run depends on is set explicitly: the program, arguments, directory,
  // environment, stdin, output limits and timeout.
  harness::ProcessSpec spec;
  spec.program = executable_;
  spec.args = std::move(*args);
  spec.current_dir = request.working_folder;
  spec.env = std::move(environment.set);
  spec.env_remove = std::move(environment.remove);
  spec.stdin = std::move(*prompt);
  spec.output_limits = kCodexSpecOutputLimits;
  spec.timeout = time_limit_;
  auto output = runner_->run(spec);
  // A runner error and a nonzero exit both map to kProcessFailed. The process's own output is not
  // inspected further.
  if (!output || !output->success) return std::unexpected(SpecGenerationError::kProcessFailed);

  auto answer = artifacts.read_output();
  // The process succeeded but wrote no answer file: kDraftMissing. Any other read failure is
  // kArtifactsUnavailable.
  if (!answer) {
    return std::unexpected(answer.error().kind == ArtifactReadErrorKind::kNotFound
                               ? SpecGenerationError::kDraftMissing
                               : SpecGenerationError::kArtifactsUnavailable);
  }
  // Malformed or invalid answers come back as the parser's error.
  return parse_generated_spec(*answer);
}

}  // namespace tarnwick::spec_drafting
