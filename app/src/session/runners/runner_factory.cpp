/*
 * Builds each harness's runner and capability chain from the connection metadata, then combines
 * them into the composite runner and a merged chain. A harness that cannot be built yields an
 * unavailable chain and a null runner, and the composite treats that as a slot without a runner.
 * The waiting checks are built from the same metadata.
 */
#include "session/runners/runner_factory.h"

#include <system_error>
#include <utility>
#include <vector>

#include "harness/claude_harness.h"
#include "session/runners/capability_chain.h"
#include "session/runners/claude_runner.h"
#include "session/runners/codex_runner.h"

namespace tarnwick::session {

namespace {

// The probe holds the runner by reference, so the runner object must outlive the chain's probe.
template <class Runner>
ConnectionProbe probe_with(Runner& runner) {
  return [&runner](const grilling::RuntimeSelection& selection) {
    return runner.connection_available(selection);
  };
}

}  // namespace

HarnessRunnerBuild CodexRunnerFactory::build_harness(
    const config::ProviderConnectionsMetadata& descriptors) const {
  // The plain build, without OpenRouter sources, decides whether codex is available at all.
  auto runner = CodexDriveRunner::production(descriptors, folder_, {}, services_);
  if (!runner) {
    return HarnessRunnerBuild{
        unavailable_capability_chain(harness::kCodexHarnessId, descriptors, folder_), nullptr};
  }
  // Each OpenRouter connection is first tried alone, and only those accepted alone are kept. The
  // kept ones are then tried together. For example, with A and B where B fails alone, the sources
  // are {A}. If the combined build fails, the plain runner stays.
  std::vector<OpenRouterModelSource> sources;
  for (const auto& descriptor : descriptors.connections) {
    if (descriptor.kind != config::ProviderConnectionKind::kOpenRouterApiKey) continue;
    OpenRouterModelSource source{descriptor.id, std::nullopt};
    if (CodexDriveRunner::production(descriptors, folder_, {source}, services_)) {
      sources.push_back(std::move(source));
    }
  }
  if (!sources.empty()) {
    if (auto with_openrouter = CodexDriveRunner::production(descriptors, folder_, sources, services_)) {
      runner = std::move(with_openrouter);
    }
  }
  // The chain uses the final runner's catalogue, so OpenRouter entries appear only when the
  // combined build succeeded.
  auto chain = ready_capability_chain(harness::kCodexHarnessId, (*runner)->catalog(), descriptors,
                                      folder_, probe_with(**runner));
  return HarnessRunnerBuild{std::move(chain), std::move(*runner)};
}

HarnessRunnerBuild ClaudeRunnerFactory::build_harness(
    const config::ProviderConnectionsMetadata& descriptors) const {
  auto unavailable = [&] {
    return HarnessRunnerBuild{
        unavailable_capability_chain(harness::kClaudeHarnessId, descriptors, folder_), nullptr};
  };
  auto harness = harness::ClaudeHarness::discover();
  if (!harness) return unavailable();
  // The error_code overload turns a failed directory check into unavailable instead of an
  // exception.
  std::error_code error;
  if (!std::filesystem::is_directory(folder_, error)) return unavailable();
  // The discovered harness's catalogue is replaced by one derived from the connection descriptors.
  auto runner = std::make_unique<ClaudeDriveRunner>(
      std::move(*harness).with_runtime_catalog(claude_runtime_catalog(descriptors)), descriptors,
      services_.secrets, folder_);
  auto chain = ready_capability_chain(harness::kClaudeHarnessId, runner->catalog(), descriptors,
                                      folder_, probe_with(*runner));
  return HarnessRunnerBuild{std::move(chain), std::move(runner)};
}

std::unique_ptr<CompositeRunnerFactory> CompositeRunnerFactory::make(
    const std::filesystem::path& folder, const RunnerServices& services) {
  return std::make_unique<CompositeRunnerFactory>(
      std::make_unique<CodexRunnerFactory>(folder, services),
      std::make_unique<ClaudeRunnerFactory>(folder, services));
}

RunnerBuild CompositeRunnerFactory::build(
    const config::ProviderConnectionsMetadata& descriptors) const {
  // Both harnesses are always built, codex first, even when one of them comes back unavailable.
  HarnessRunnerBuild codex = codex_->build_harness(descriptors);
  HarnessRunnerBuild claude = claude_->build_harness(descriptors);
  auto runner = std::make_unique<CompositeDriveRunner>(std::move(codex.runner),
                                                       std::move(claude.runner),
                                                       WaitingDriveRunner::make(descriptors));
  // Chains are listed in slot order, codex then claude, before merging.
  const contract::RuntimeCapabilityChainDto chains[] = {std::move(codex.chain),
                                                        std::move(claude.chain)};
  return RunnerBuild{merged_capability_chain(chains), std::move(runner)};
}

}  // namespace tarnwick::session
