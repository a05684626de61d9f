#pragma once

// One spec drafted by one run of `codex exec` under the containment profile (read-only working
// folder, network off except for the model provider, no project documents, tools or telemetry)
// and the tool's flags for an ephemeral run that ignores user configuration and rules. The schema
// and the answer travel through a private artifacts folder that lives for exactly one run. The
// generator refuses to run unless its executable is still, byte for byte, the one that passed
// the containment probes.

#include <chrono>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "config/provider_connections.h"
#include "harness/process.h"
#include "spec_drafting/claude_spec.h"
#include "spec_drafting/request.h"
#include "spec_drafting/version_pin.h"

namespace tarnwick::spec_drafting {

inline constexpr std::chrono::seconds kCodexSpecTimeLimit{600};
inline constexpr harness::OutputLimits kCodexSpecOutputLimits{131'072, 65'536};

// The containment environment plus, for an OpenRouter connection only, OPENROUTER_API_KEY as
// stored. kCredentialUnsupported for an Anthropic kind; kCredentialMissing for a blank key.
[[nodiscard]] std::expected<SpecEnvironment, SpecGenerationError> codex_environment(
    const config::ProviderConnection& connection);

// 264 arguments for an OpenAI subscription, 276 for OpenRouter; kCredentialUnsupported for an
// Anthropic provider kind. The working folder is written as text, ill-formed bytes replaced.
[[nodiscard]] std::expected<std::vector<std::string>, SpecGenerationError> codex_spec_args(
    const SpecGenerationRequest& request, const std::filesystem::path& schema_path,
    const std::filesystem::path& answer_path);

class CodexSpecGenerator final : public SpecGenerator {
 public:
  // Without a proof the generator never runs. `time_limit` is shorter only in tests of a run
  // that outlives it.
  CodexSpecGenerator(std::filesystem::path executable,
                     std::optional<CodexSpecContainmentProof> proof,
                     std::shared_ptr<const harness::ProcessRunner> runner,
                     std::chrono::nanoseconds time_limit = kCodexSpecTimeLimit)
      : executable_(std::move(executable)),
        proof_(std::move(proof)),
        runner_(std::move(runner)),
        time_limit_(time_limit) {}

  [[nodiscard]] std::expected<GeneratedSpec, SpecGenerationError> generate(
      const SpecGenerationRequest& request,
      const config::ProviderConnection& connection) const override;

 private:
  std::filesystem::path executable_;
  std::optional<CodexSpecContainmentProof> proof_;
  std::shared_ptr<const harness::ProcessRunner> runner_;
  std::chrono::nanoseconds time_limit_;
};

}  // namespace tarnwick::spec_drafting
