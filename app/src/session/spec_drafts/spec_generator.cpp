/*
 * Holds the two generators the runtime drafts through. The deferred slot forwards each call to
 * whatever discovery installed, and answers that nothing can be drafted while it is empty. The
 * system generator is built by discover from the tool proofs it could establish: codex
 * containment, the pinned claude version and a git runner. The usable checks compare each proof
 * with its cached metadata, and generate checks again just before it runs a tool. prepare_context
 * fills a codex request with a git documentation snapshot and passes any other harness's request
 * through unchanged.
 */
#include "session/spec_drafts/spec_generator.h"

#include <mutex>
#include <utility>

#include "harness/claude.h"
#include "harness/codex.h"
#include "session/grillings/projection.h"
#include "spec_drafting/claude_spec.h"
#include "spec_drafting/codex_probe.h"
#include "spec_drafting/codex_spec.h"

namespace tarnwick::session {

namespace spec = spec_drafting;

// --- The slot ---------------------------------------------------------------------------------

std::shared_ptr<const NativeSpecGenerator> DeferredNativeSpecGenerator::current() const {
  // Shared lock for readers; the returned copy of the handle stays valid after the lock is
  // released.
  std::shared_lock lock(mutex_);
  return installed_;
}

void DeferredNativeSpecGenerator::install(std::shared_ptr<const NativeSpecGenerator> generator) {
  std::unique_lock lock(mutex_);
  // Generations already running keep their own copies of the old handle, so replacing it does not
  // cut them short.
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
  // An empty slot reports a process failure rather than running anything.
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
  // One process runner serves the probes and every later generation.
  auto runner = std::make_shared<const harness::SystemProcessRunner>();
  std::optional<spec::CodexSpecContainmentProof> codex;
  if (auto executable = harness::codex::discover_codex_binary()) {
    // Codex is kept only when its containment probe succeeds; otherwise codex_ stays empty.
    if (auto proven = spec::probe_codex_spec_containment(*executable, *runner)) {
      codex = std::move(*proven);
    }
  }
  std::optional<spec::SpecExecutableProof> claude;
  if (auto executable = harness::claude::discover_claude_binary(std::nullopt)) {
    // Claude is kept only when the executable reports the pinned version under the contained
    // environment.
    auto proven =
        spec::probe_spec_executable_version(*executable, spec::kClaudePinnedVersion, *runner,
                                            spec::claude_spec_containment_environment());
    if (proven) claude = std::move(*proven);
  }
  std::shared_ptr<const spec::GitSnapshotRunner> git;
  // Git is optional; its absence only disables codex drafts.
  if (auto found = spec::SystemGitSnapshotRunner::discover()) {
    git = std::make_shared<const spec::SystemGitSnapshotRunner>(std::move(*found));
  }
  return SystemNativeSpecGenerator(std::move(codex), std::move(claude), std::move(git),
                                   std::move(runner));
}

bool SystemNativeSpecGenerator::claude_usable() const {
  // The cheaper check against cached metadata; generate makes the full file check before it runs
  // claude.
  return claude_ && claude_->matches_cached_metadata();
}

// A codex draft always carries a documentation snapshot, so codex without git cannot draft.
bool SystemNativeSpecGenerator::codex_usable() const {
  return git_ && codex_ && codex_->matches_cached_metadata();
}

bool SystemNativeSpecGenerator::available() const { return codex_usable() || claude_usable(); }

bool SystemNativeSpecGenerator::supports(std::string_view harness,
                                         std::string_view provider) const {
  // A harness and provider pair the runtime cannot run is refused before any tool proof is
  // consulted.
  if (!spec_generation_runtime_supported(harness, provider)) return false;
  if (harness == "claude") return claude_usable();
  if (harness == "codex") return codex_usable();
  return false;
}

std::expected<PreparedSpecGenerationContext, spec::SpecGenerationError>
SystemNativeSpecGenerator::prepare_context(spec::SpecGenerationRequest request) const {
  // A claude draft is made from the Grilling source and the Outcome alone.
  if (request.runtime.harness != "codex") {
    return PreparedSpecGenerationContext{std::move(request), std::nullopt};
  }
  // A codex request without a git runner fails as a process failure.
  if (!git_) return std::unexpected(spec::SpecGenerationError::kProcessFailed);
  auto snapshot = spec::capture_tracked_spec_context(*git_, request.working_folder);
  // A failed snapshot maps to kInvalidContext, while an error from with_context_documents is
  // passed through unchanged.
  if (!snapshot) return std::unexpected(spec::SpecGenerationError::kInvalidContext);
  auto filled = request.with_context_documents(std::move(snapshot->documents));
  if (!filled) return std::unexpected(filled.error());
  // The snapshot metadata travels with the filled request as evidence of what the draft was given.
  return PreparedSpecGenerationContext{std::move(*filled), std::move(snapshot->metadata)};
}

SpecGenerationResult SystemNativeSpecGenerator::generate(
    const spec::SpecGenerationRequest& request,
    const config::ProviderConnection& connection) const {
  const auto& runtime = request.runtime;
  // Checked again because the tool may have been replaced between preparation and this run.
  if (!supports(runtime.harness, harness::provider_name(runtime.provider))) {
    return std::unexpected(spec::SpecGenerationError::kHarnessUnsupported);
  }
  if (runtime.harness == "claude") {
    // The full check: the file about to run is byte for byte the one that printed the pinned
    // line.
    if (!claude_ || !claude_->matches_current_file()) {
      return std::unexpected(spec::SpecGenerationError::kProcessFailed);
    }
    return spec::ClaudeSpecGenerator(claude_->identity.canonical_path, runner_)
        .generate(request, connection);
  }
  // The codex run re-checks the whole file itself, against the copy of the proof it is given.
  if (!codex_ || !codex_->matches_cached_metadata()) {
    return std::unexpected(spec::SpecGenerationError::kProcessFailed);
  }
  return spec::CodexSpecGenerator(codex_->executable_proof.identity.canonical_path, *codex_,
                                  runner_)
      .generate(request, connection);
}

}  // namespace tarnwick::session
