#pragma once

// The one object the runtime drafts specs through. It knows which agent tools were proven safe to
// run in the contained spec mode on this machine, prepares the bounded context of one generation
// and runs it with the right contained runner. The proofs are gathered once per application run
// by discovery, in the background after start-up; until then the deferred slot stands in and
// answers that nothing can be drafted.
//
// Threads: a generator is immutable once built and used from any thread at once: under the
// runtime lock for the cheap questions (available, supports), on blocking threads without it for
// prepare_context and generate. The slot's own lock is held only to read or replace the handle.

#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string_view>

#include "config/provider_connections.h"
#include "harness/process.h"
#include "spec_drafting/documentation_snapshot.h"
#include "spec_drafting/request.h"
#include "spec_drafting/version_pin.h"
#include "spec_publication/records/draft.h"

namespace tarnwick::session {

// The request to run, with the documentation snapshot's evidence when one filled it.
struct PreparedSpecGenerationContext {
  spec_drafting::SpecGenerationRequest request;
  std::optional<spec_publication::records::SpecContextSnapshotMetadata> snapshot;
};

using SpecGenerationResult =
    std::expected<spec_drafting::GeneratedSpec, spec_drafting::SpecGenerationError>;

class NativeSpecGenerator {
 public:
  virtual ~NativeSpecGenerator() = default;
  // At least one tool can draft now.
  virtual bool available() const = 0;
  // `harness` ("claude", "codex") with the provider kind's name can draft now.
  virtual bool supports(std::string_view harness, std::string_view provider) const = 0;
  // May read the working folder with `git`: never under the runtime lock.
  [[nodiscard]] virtual std::expected<PreparedSpecGenerationContext,
                                      spec_drafting::SpecGenerationError>
  prepare_context(spec_drafting::SpecGenerationRequest request) const = 0;
  // Runs one contained agent, for up to its time limit: never under the runtime lock.
  [[nodiscard]] virtual SpecGenerationResult generate(
      const spec_drafting::SpecGenerationRequest& request,
      const config::ProviderConnection& connection) const = 0;
};

// The slot the runtime holds from the start; filled once when discovery ends.
class DeferredNativeSpecGenerator final : public NativeSpecGenerator {
 public:
  bool available() const override;
  bool supports(std::string_view harness, std::string_view provider) const override;
  [[nodiscard]] std::expected<PreparedSpecGenerationContext, spec_drafting::SpecGenerationError>
  prepare_context(spec_drafting::SpecGenerationRequest request) const override;
  [[nodiscard]] SpecGenerationResult generate(
      const spec_drafting::SpecGenerationRequest& request,
      const config::ProviderConnection& connection) const override;

  void install(std::shared_ptr<const NativeSpecGenerator> generator);
  std::shared_ptr<const NativeSpecGenerator> current() const;

 private:
  mutable std::shared_mutex mutex_;
  std::shared_ptr<const NativeSpecGenerator> installed_;
};

// The generator over the tools discovery proved. A tool updated or replaced after discovery no
// longer matches its proof and stays unusable until the application starts again.
class SystemNativeSpecGenerator final : public NativeSpecGenerator {
 public:
  // Each part is absent when discovery could not establish it. Without `git` no codex draft can
  // be prepared, since its documentation snapshot cannot be taken.
  SystemNativeSpecGenerator(std::optional<spec_drafting::CodexSpecContainmentProof> codex,
                            std::optional<spec_drafting::SpecExecutableProof> claude,
                            std::shared_ptr<const spec_drafting::GitSnapshotRunner> git,
                            std::shared_ptr<const harness::ProcessRunner> runner)
      : codex_(std::move(codex)),
        claude_(std::move(claude)),
        git_(std::move(git)),
        runner_(std::move(runner)) {}
  SystemNativeSpecGenerator(std::optional<spec_drafting::SpecExecutableProof> claude,
                            std::shared_ptr<const harness::ProcessRunner> runner)
      : SystemNativeSpecGenerator(std::nullopt, std::move(claude), nullptr, std::move(runner)) {}

  // Proves what it can; a tool that cannot be proven is simply absent. Never fails.
  static SystemNativeSpecGenerator discover();

  bool available() const override;
  bool supports(std::string_view harness, std::string_view provider) const override;
  [[nodiscard]] std::expected<PreparedSpecGenerationContext, spec_drafting::SpecGenerationError>
  prepare_context(spec_drafting::SpecGenerationRequest request) const override;
  [[nodiscard]] SpecGenerationResult generate(
      const spec_drafting::SpecGenerationRequest& request,
      const config::ProviderConnection& connection) const override;

 private:
  bool claude_usable() const;
  bool codex_usable() const;

  std::optional<spec_drafting::CodexSpecContainmentProof> codex_;
  std::optional<spec_drafting::SpecExecutableProof> claude_;
  std::shared_ptr<const spec_drafting::GitSnapshotRunner> git_;
  std::shared_ptr<const harness::ProcessRunner> runner_;
};

// Builds the generator the slot receives; run once on the blocking pool after start-up.
using SpecGeneratorDiscovery = std::function<std::shared_ptr<const NativeSpecGenerator>()>;

}  // namespace tarnwick::session
