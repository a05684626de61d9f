/*
 * Builds the codex Drive runner and supplies the hooks that AgentDriveRunner<CodexAgent> calls.
 * production finds the tool and checks the folder. It asks the tool once for its OpenAI models,
 * then layers models onto the local default catalogue: the tool's list under each OpenAI
 * subscription connection, and given or fetched models under each OpenRouter source. That
 * catalogue is handed to the harness. CodexAgent's static hooks pass sign-in checks and driving to
 * the harness, choose which errors keep a reason, and decide when a selection must wait for
 * models.
 */
#include "session/runners/codex_runner.h"

#include <algorithm>
#include <system_error>
#include <utility>

namespace tarnwick::session {

namespace {

using config::ProviderConnectionKind;

bool is_folder(const std::filesystem::path& folder) {
  // The error_code overload keeps is_directory from throwing; any filesystem error reads as "not a
  // folder".
  std::error_code error;
  return std::filesystem::is_directory(folder, error);
}

}  // namespace

std::expected<std::unique_ptr<CodexDriveRunner>, CodexRunnerBuildError>
CodexDriveRunner::production(const config::ProviderConnectionsMetadata& descriptors,
                             const std::filesystem::path& folder,
                             const std::vector<OpenRouterModelSource>& openrouter_sources,
                             const RunnerServices& services) {
  auto harness = harness::codex::CodexHarness::discover();
  if (!harness) return std::unexpected(CodexRunnerBuildError::kToolMissing);
  // The core's registry resolves the OpenRouter sources that arrive without models further down.
  AgentRunnerCore core(descriptors, services.secrets, folder);
  if (!is_folder(folder)) return std::unexpected(CodexRunnerBuildError::kFolderMissing);
  // Discovery runs even when no OpenAI subscription connection is configured, so its failure stops
  // the whole build.
  auto openai_models = harness->discover_openai_models(folder);
  if (!openai_models) return std::unexpected(CodexRunnerBuildError::kModelDiscoveryFailed);

  auto catalog = harness::RuntimeCatalog::local_default();
  for (const auto& descriptor : descriptors.connections) {
    // Every subscription connection gets the same model list, keyed by its own harness and id
    // string.
    if (descriptor.kind != ProviderConnectionKind::kOpenAiSubscription) continue;
    catalog = std::move(catalog).with_models(descriptor.harness,
                                             harness::Provider::kOpenAiSubscription,
                                             descriptor.id.to_string(), *openai_models);
  }
  for (const auto& source : openrouter_sources) {
    std::vector<harness::ModelCapability> models;
    // Models supplied with the source are used as they stand; only absent ones are resolved and
    // fetched, and a failure in either step aborts the build.
    if (source.models) {
      models = *source.models;
    } else {
      auto connection = core.registry().resolve(source.provider_connection);
      if (!connection) return std::unexpected(CodexRunnerBuildError::kOpenRouterSourceUnusable);
      auto fetched =
          harness::openrouter::discover_openrouter_models(*connection, *services.openrouter);
      if (!fetched) return std::unexpected(CodexRunnerBuildError::kOpenRouterSourceUnusable);
      models = std::move(*fetched);
    }
    auto descriptor = std::ranges::find(descriptors.connections, source.provider_connection,
                                        &config::ProviderConnectionDescriptor::id);
    // A source must name a configured descriptor of the codex harness and the OpenRouter API key
    // kind, even when its models were supplied.
    if (descriptor == descriptors.connections.end() ||
        descriptor->harness != harness::kCodexHarnessId ||
        descriptor->kind != ProviderConnectionKind::kOpenRouterApiKey) {
      return std::unexpected(CodexRunnerBuildError::kOpenRouterSourceUnusable);
    }
    catalog = std::move(catalog).with_models(harness::kCodexHarnessId,
                                             harness::Provider::kOpenRouter,
                                             source.provider_connection.to_string(),
                                             std::move(models));
  }
  // new is used because the constructor is private, which std::make_unique cannot reach.
  return std::unique_ptr<CodexDriveRunner>(new CodexDriveRunner(
      std::move(*harness).with_runtime_catalog(std::move(catalog)), std::move(core)));
}

bool CodexAgent::signed_in(const Harness& tool, const std::filesystem::path& folder) {
  return tool.native_openai_login_available(folder);
}

harness::codex::CodexDriveOutcome CodexAgent::drive(const Harness& tool,
                                                    const harness::DriveRequest& request,
                                                    const config::ProviderConnection& connection,
                                                    const DriveProgressCallback& on_progress) {
  return tool.drive_with_usage_and_progress(
      request, connection, [&](harness::HarnessProgressSummary summary) {
        // Only the summary text reaches the caller, and an empty callback drops progress
        // altogether.
        if (on_progress) on_progress(std::move(summary.summary));
      });
}

std::optional<std::string> CodexAgent::failure_reason(const Error& error) {
  namespace ce = harness::codex::codex_error;
  // Every other error alternative yields nullopt, so the runner supplies no agent reason for them.
  if (const auto* exited = std::get_if<ce::ExitedWithFailure>(&error)) return exited->reason;
  if (const auto* missing = std::get_if<ce::MissingOutput>(&error)) return missing->reason;
  return std::nullopt;
}

bool CodexAgent::waits_for_models(const harness::RuntimeCatalog& catalog,
                                  const config::ProviderConnectionsMetadata& descriptors,
                                  const harness::RuntimeSelection& typed) {
  // True only when the selection is OpenRouter, its connection id parses, the catalogue has no
  // models for that harness, provider and connection, and a configured OpenRouter API key
  // descriptor matches both id and harness.
  if (typed.provider != harness::Provider::kOpenRouter) return false;
  auto id = config::ProviderConnectionId::parse(typed.provider_connection);
  if (!id) return false;
  if (catalog.models_for(typed.harness, harness::Provider::kOpenRouter,
                         typed.provider_connection) != nullptr) {
    return false;
  }
  return std::ranges::any_of(descriptors.connections, [&](const auto& descriptor) {
    return descriptor.id == *id && descriptor.harness == typed.harness &&
           descriptor.kind == ProviderConnectionKind::kOpenRouterApiKey;
  });
}

// Matches the extern template in the header, so the runner template is compiled only here.
template class AgentDriveRunner<CodexAgent>;

}  // namespace tarnwick::session
