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
#include <string>

#include "config/provider_connections.h"
#include "harness/claude_harness.h"
#include "session/runners/agent_runner.h"
#include "session/runners/drive_runner.h"

namespace tarnwick::session {

// The built-in catalogue plus the fixed claude models under each claude connection, in
// configuration order.
harness::RuntimeCatalog claude_runtime_catalog(
    const config::ProviderConnectionsMetadata& descriptors);

// What claude does its own way (see AgentDriveRunner).
struct ClaudeAgent {
  using Harness = harness::ClaudeHarness;
  using Error = harness::ClaudeError;

  static constexpr config::ProviderConnectionKind kSignInKind =
      config::ProviderConnectionKind::kAnthropicSubscription;
  static constexpr config::ProviderConnectionKind kApiKeyKind =
      config::ProviderConnectionKind::kAnthropicApiKey;

  // `claude auth status` reports the account connected.
  static bool signed_in(const Harness& tool, const std::filesystem::path& folder);
  // claude reports no progress: `on_progress` is never called.
  [[nodiscard]] static harness::ClaudeDriveOutcome drive(
      const Harness& tool, const harness::DriveRequest& request,
      const config::ProviderConnection& connection, const DriveProgressCallback& on_progress);
  // The failed agent process and a failure the agent states itself keep its reason.
  static std::optional<std::string> failure_reason(const Error& error);
  // The claude models are fixed, so a selection outside the catalogue never becomes valid.
  static bool waits_for_models(const harness::RuntimeCatalog&,
                               const config::ProviderConnectionsMetadata&,
                               const harness::RuntimeSelection&) {
    return false;
  }
};

extern template class AgentDriveRunner<ClaudeAgent>;

class ClaudeDriveRunner final : public AgentDriveRunner<ClaudeAgent> {
 public:
  // `harness` already carries the runner's catalogue.
  ClaudeDriveRunner(harness::ClaudeHarness harness,
                    const config::ProviderConnectionsMetadata& descriptors,
                    std::shared_ptr<config::ProviderSecretStore> secrets,
                    std::filesystem::path folder)
      : AgentDriveRunner(std::move(harness),
                         AgentRunnerCore(descriptors, std::move(secrets), std::move(folder))) {}
};

}  // namespace tarnwick::session
