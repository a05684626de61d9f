#include "session/runners/codex_runner.h"

#include <algorithm>
#include <system_error>
#include <utility>


namespace tarnwick::session {

namespace {

using config::ProviderConnectionKind;

DriveRunCheck incompatible() {
  return std::unexpected(DriveRunnerError{drive_runner_error::IncompatibleRuntime{}});
}

bool is_folder(const std::filesystem::path& folder) {
  std::error_code error;
  return std::filesystem::is_directory(folder, error);
}

// Only a failed agent process and a missing answer file keep the agent's own reason.
DriveRunnerError runner_error(const harness::codex::CodexError& error) {
  namespace ce = harness::codex::codex_error;
  std::optional<std::string> reason;
  if (const auto* exited = std::get_if<ce::ExitedWithFailure>(&error)) reason = exited->reason;
  if (const auto* missing = std::get_if<ce::MissingOutput>(&error)) reason = missing->reason;
  if (reason) return drive_runner_error::DriveFailedWithReason{std::move(*reason)};
  return drive_runner_error::DriveFailed{};
}

}  // namespace

std::expected<std::unique_ptr<CodexDriveRunner>, CodexRunnerBuildError>
CodexDriveRunner::production(const config::ProviderConnectionsMetadata& descriptors,
                             const std::filesystem::path& folder,
                             const std::vector<OpenRouterModelSource>& openrouter_sources,
                             const RunnerServices& services) {
  auto harness = harness::codex::CodexHarness::discover();
  if (!harness) return std::unexpected(CodexRunnerBuildError::kToolMissing);
  AgentRunnerCore core(std::string(harness::kCodexHarnessId), descriptors, services.secrets,
                       folder);
  if (!is_folder(folder)) return std::unexpected(CodexRunnerBuildError::kFolderMissing);
  auto openai_models = harness->discover_openai_models(folder);
  if (!openai_models) return std::unexpected(CodexRunnerBuildError::kModelDiscoveryFailed);

  auto catalog = harness::RuntimeCatalog::local_default();
  for (const auto& descriptor : descriptors.connections) {
    if (descriptor.kind != ProviderConnectionKind::kOpenAiSubscription) continue;
    catalog = std::move(catalog).with_models(descriptor.harness,
                                             harness::Provider::kOpenAiSubscription,
                                             descriptor.id.to_string(), *openai_models);
  }
  for (const auto& source : openrouter_sources) {
    std::vector<harness::ModelCapability> models;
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
  return std::unique_ptr<CodexDriveRunner>(new CodexDriveRunner(
      std::move(*harness).with_runtime_catalog(std::move(catalog)), std::move(core)));
}

std::optional<harness::ResolvedRuntime> CodexDriveRunner::typed_runtime(
    const grilling::RuntimeSelection& selection) const {
  auto typed = harness::RuntimeSelection::try_from(selection);
  if (!typed) return std::nullopt;
  auto resolved = harness_.catalog().resolve(*typed);
  if (!resolved) return std::nullopt;
  return std::move(*resolved);
}

DriveRunCheck CodexDriveRunner::validate_runtime(const grilling::RuntimeSelection& selection) const {
  if (!typed_runtime(selection)) return incompatible();
  return {};
}

DriveRunCheck CodexDriveRunner::validate_persisted_runtime(
    const grilling::RuntimeSelection& selection) const {
  auto typed = harness::RuntimeSelection::try_from(selection);
  if (!typed) return incompatible();
  if (harness_.catalog().resolve(*typed)) return {};
  // A stored Drive on an OpenRouter connection whose models could not be fetched waits for the
  // connection instead of being incompatible.
  if (typed->provider != harness::Provider::kOpenRouter) return incompatible();
  auto id = config::ProviderConnectionId::parse(typed->provider_connection);
  if (!id) return incompatible();
  if (harness_.catalog().models_for(typed->harness, harness::Provider::kOpenRouter,
                                    typed->provider_connection) != nullptr) {
    return incompatible();
  }
  const auto& connections = core_.descriptors().connections;
  const bool configured = std::ranges::any_of(connections, [&](const auto& descriptor) {
    return descriptor.id == *id && descriptor.harness == typed->harness &&
           descriptor.kind == ProviderConnectionKind::kOpenRouterApiKey;
  });
  if (!configured) return incompatible();
  return {};
}

bool CodexDriveRunner::connection_available(const grilling::RuntimeSelection& selection) {
  auto typed = typed_runtime(selection);
  if (!typed) return false;
  auto connection = core_.resolve_connection(typed->selection);
  if (!connection) return false;
  switch (connection->kind) {
    case ProviderConnectionKind::kOpenAiSubscription:
      return harness_.native_openai_login_available(core_.folder());
    case ProviderConnectionKind::kOpenRouterApiKey:
      return true;
    case ProviderConnectionKind::kAnthropicSubscription:
    case ProviderConnectionKind::kAnthropicApiKey:
      return false;
  }
  return false;
}

DriveRunOutcome CodexDriveRunner::run(DomainDriveRequest request,
                                      const std::filesystem::path& working_folder,
                                      const DriveProgressCallback& on_progress) {
  auto prepared =
      core_.prepare(request, typed_runtime(request.snapshot.runtime_selection), working_folder);
  if (!prepared) return std::unexpected(std::move(prepared.error()));
  auto answered = harness_.drive_with_usage_and_progress(
      prepared->request, prepared->connection,
      [&](harness::HarnessProgressSummary summary) {
        if (on_progress) on_progress(std::move(summary.summary));
      });
  if (!answered) {
    return std::unexpected(DriveRunFailure{runner_error(answered.error().error),
                                           answered.error().usage});
  }
  return core_.finish(*prepared, std::move(*answered));
}

}  // namespace tarnwick::session
