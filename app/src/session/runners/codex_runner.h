#pragma once

// The Drive runner of the "codex" harness, for OpenAI subscriptions (the tool's own sign-in) and
// OpenRouter API keys. Built once per runtime build with its own catalogue: the built-in one plus
// the models the tool lists for every OpenAI subscription connection and the models OpenRouter
// lists for each OpenRouter connection given as a source.
//
// Threads: as every DriveRunner (drive_runner.h). connection_available of an OpenAI
// subscription runs `codex login status`.

#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "config/provider_connections.h"
#include "harness/codex.h"
#include "harness/openrouter.h"
#include "session/runners/agent_runner.h"
#include "session/runners/drive_runner.h"

namespace tarnwick::session {

// An OpenRouter connection whose models the runner offers; absent models are fetched while the
// runner is built.
struct OpenRouterModelSource {
  config::ProviderConnectionId provider_connection;
  std::optional<std::vector<harness::ModelCapability>> models;
};

// Not reported further: every construction failure leaves the harness without a runner.
enum class CodexRunnerBuildError {
  kToolMissing,
  kFolderMissing,
  kModelDiscoveryFailed,
  kOpenRouterSourceUnusable,
};

// What codex does its own way (see AgentDriveRunner).
struct CodexAgent {
  using Harness = harness::codex::CodexHarness;
  using Error = harness::codex::CodexError;

  static constexpr config::ProviderConnectionKind kSignInKind =
      config::ProviderConnectionKind::kOpenAiSubscription;
  static constexpr config::ProviderConnectionKind kApiKeyKind =
      config::ProviderConnectionKind::kOpenRouterApiKey;

  // `codex login status` succeeds.
  static bool signed_in(const Harness& tool, const std::filesystem::path& folder);
  [[nodiscard]] static harness::codex::CodexDriveOutcome drive(
      const Harness& tool, const harness::DriveRequest& request,
      const config::ProviderConnection& connection, const DriveProgressCallback& on_progress);
  // Only a failed agent process and a missing answer file keep the agent's own reason.
  static std::optional<std::string> failure_reason(const Error& error);
  // A stored Drive on a configured OpenRouter connection whose models could not be fetched waits
  // for the connection.
  static bool waits_for_models(const harness::RuntimeCatalog& catalog,
                               const config::ProviderConnectionsMetadata& descriptors,
                               const harness::RuntimeSelection& typed);
};

extern template class AgentDriveRunner<CodexAgent>;

class CodexDriveRunner final : public AgentDriveRunner<CodexAgent> {
 public:
  [[nodiscard]] static std::expected<std::unique_ptr<CodexDriveRunner>, CodexRunnerBuildError>
  production(const config::ProviderConnectionsMetadata& descriptors,
             const std::filesystem::path& folder,
             const std::vector<OpenRouterModelSource>& openrouter_sources,
             const RunnerServices& services);

 private:
  CodexDriveRunner(harness::codex::CodexHarness harness, AgentRunnerCore core)
      : AgentDriveRunner(std::move(harness), std::move(core)) {}
};

}  // namespace tarnwick::session
