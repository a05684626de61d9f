#pragma once

// The Drive runner of the "claude" harness, for Anthropic subscriptions (the tool's own sign-in)
// and Anthropic API keys. Its catalogue offers the fixed claude model list under every claude
// connection; nothing is discovered over the network. The claude factory builds it.
//
// Threads: as every DriveRunner (drive_runner.h). connection_available of an Anthropic
// subscription runs `claude auth status`.

#include <filesystem>
#include <memory>
#include <optional>

#include "config/provider_connections.h"
#include "harness/claude_harness.h"
#include "session/runners/agent_runner.h"
#include "session/runners/drive_runner.h"

namespace tarnwick::session {

// The built-in catalogue plus the fixed claude models under each claude connection, in
// configuration order.
harness::RuntimeCatalog claude_runtime_catalog(
    const config::ProviderConnectionsMetadata& descriptors);

class ClaudeDriveRunner final : public DriveRunner {
 public:
  // `harness` already carries the runner's catalogue.
  ClaudeDriveRunner(harness::ClaudeHarness harness,
                    const config::ProviderConnectionsMetadata& descriptors,
                    std::shared_ptr<config::ProviderSecretStore> secrets,
                    std::filesystem::path folder)
      : harness_(std::move(harness)),
        core_(std::string(harness::kClaudeHarnessId), descriptors, std::move(secrets),
              std::move(folder)) {}

  std::optional<harness::ResolvedRuntime> typed_runtime(
      const grilling::RuntimeSelection& selection) const;

  [[nodiscard]] DriveRunCheck validate_runtime(
      const grilling::RuntimeSelection& selection) const override;
  DriveRunCheck validate_persisted_runtime(
      const grilling::RuntimeSelection& selection) const override;
  bool connection_available(const grilling::RuntimeSelection& selection) override;
  // The progress callback is never called: claude reports no progress.
  [[nodiscard]] DriveRunOutcome run(DomainDriveRequest request,
                                    const std::filesystem::path& working_folder,
                                    const DriveProgressCallback& on_progress) override;

  const harness::RuntimeCatalog& catalog() const { return harness_.catalog(); }
  const ConversationSessions& sessions() const { return core_.sessions(); }

 private:
  harness::ClaudeHarness harness_;
  AgentRunnerCore core_;
};

}  // namespace tarnwick::session
