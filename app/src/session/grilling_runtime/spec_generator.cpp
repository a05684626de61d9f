#include "session/grilling_runtime/spec_generator.h"

#include <mutex>
#include <utility>

#include "harness/claude.h"
#include "harness/spec/claude_spec.h"
#include "session/grilling_runtime/projection.h"

namespace tarnwick::session {

namespace spec = harness::spec;

// --- The slot ---------------------------------------------------------------------------------

std::shared_ptr<const NativeSpecGenerator> DeferredNativeSpecGenerator::current() const {
  std::shared_lock lock(mutex_);
  return installed_;
}

void DeferredNativeSpecGenerator::install(std::shared_ptr<const NativeSpecGenerator> generator) {
  std::unique_lock lock(mutex_);
  installed_ = std::move(generator);
}

// Each call takes the handle and lets go of the slot before the generator runs, so a long
// generation never holds the slot.
bool DeferredNativeSpecGenerator::available() const {
  auto generator = current();
  return generator != nullptr && generator->available();
}

bool DeferredNativeSpecGenerator::supports(std::string_view harness,
                                           std::string_view provider) const {
  auto generator = current();
  return generator != nullptr && generator->supports(harness, provider);
}

std::expected<PreparedSpecGenerationContext, spec::SpecGenerationError>
DeferredNativeSpecGenerator::prepare_context(spec::SpecGenerationRequest request) const {
  auto generator = current();
  if (!generator) return std::unexpected(spec::SpecGenerationError::kProcessFailed);
  return generator->prepare_context(std::move(request));
}

SpecGenerationResult DeferredNativeSpecGenerator::generate(
    const spec::SpecGenerationRequest& request,
    const config::ProviderConnection& connection) const {
  auto generator = current();
  if (!generator) return std::unexpected(spec::SpecGenerationError::kProcessFailed);
  return generator->generate(request, connection);
}

// --- The system generator -----------------------------------------------------------------------

SystemNativeSpecGenerator SystemNativeSpecGenerator::discover() {
  auto runner = std::make_shared<const harness::SystemProcessRunner>();
  // A codex proof needs the containment probes and a documentation snapshot, neither of which
  // this build has, so only claude can be proven.
  std::optional<spec::SpecExecutableProof> claude;
  if (auto executable = harness::claude::discover_claude_binary(std::nullopt)) {
    auto proven =
        spec::probe_spec_executable_version(*executable, spec::kClaudePinnedVersion, *runner,
                                            spec::claude_spec_containment_environment());
    if (proven) claude = std::move(*proven);
  }
  return SystemNativeSpecGenerator(std::move(claude), std::move(runner));
}

bool SystemNativeSpecGenerator::claude_usable() const {
  return claude_ && claude_->matches_cached_metadata();
}

bool SystemNativeSpecGenerator::available() const { return claude_usable(); }

bool SystemNativeSpecGenerator::supports(std::string_view harness,
                                         std::string_view provider) const {
  if (harness == "claude" && spec_generation_runtime_supported(harness, provider)) {
    return claude_usable();
  }
  return false;
}

std::expected<PreparedSpecGenerationContext, spec::SpecGenerationError>
SystemNativeSpecGenerator::prepare_context(spec::SpecGenerationRequest request) const {
  // A codex draft reads the committed documentation through git, which is not discovered here.
  if (request.runtime.harness == "codex") {
    return std::unexpected(spec::SpecGenerationError::kProcessFailed);
  }
  return PreparedSpecGenerationContext{std::move(request), std::nullopt};
}

SpecGenerationResult SystemNativeSpecGenerator::generate(
    const spec::SpecGenerationRequest& request,
    const config::ProviderConnection& connection) const {
  const auto& runtime = request.runtime;
  if (runtime.harness != "claude" ||
      !supports(runtime.harness, harness::provider_name(runtime.provider))) {
    return std::unexpected(spec::SpecGenerationError::kHarnessUnsupported);
  }
  // The full check: the file about to run is byte for byte the one that printed the pinned line.
  if (!claude_->matches_current_file()) {
    return std::unexpected(spec::SpecGenerationError::kProcessFailed);
  }
  return spec::ClaudeSpecGenerator(claude_->identity.canonical_path, runner_)
      .generate(request, connection);
}

}  // namespace tarnwick::session
