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

class CodexDriveRunner final : public DriveRunner {
 public:
  [[nodiscard]] static std::expected<std::unique_ptr<CodexDriveRunner>, CodexRunnerBuildError>
  production(const config::ProviderConnectionsMetadata& descriptors,
             const std::filesystem::path& folder,
             const std::vector<OpenRouterModelSource>& openrouter_sources,
             const RunnerServices& services);

  // The selection typed and resolved against this runner's catalogue.
  std::optional<harness::ResolvedRuntime> typed_runtime(
      const grilling::RuntimeSelection& selection) const;

  [[nodiscard]] DriveRunCheck validate_runtime(
      const grilling::RuntimeSelection& selection) const override;
  DriveRunCheck validate_persisted_runtime(
      const grilling::RuntimeSelection& selection) const override;
  bool connection_available(const grilling::RuntimeSelection& selection) override;
  [[nodiscard]] DriveRunOutcome run(DomainDriveRequest request,
                                    const std::filesystem::path& working_folder,
                                    const DriveProgressCallback& on_progress) override;

  const harness::RuntimeCatalog& catalog() const { return harness_.catalog(); }
  const ConversationSessions& sessions() const { return core_.sessions(); }

 private:
  CodexDriveRunner(harness::codex::CodexHarness harness, AgentRunnerCore core)
      : harness_(std::move(harness)), core_(std::move(core)) {}

  harness::codex::CodexHarness harness_;
  AgentRunnerCore core_;
};

}  // namespace tarnwick::session
