#pragma once

// Building the session's Drive runner and the runtime capability chain together, whenever the
// runtime is loaded or rebuilt. Each harness has a factory of its own; a harness whose tool or
// models cannot be found is listed in the chain as unavailable while the other one works.
// No factory fails.
//
// Threads: a build runs agent tools and OpenRouter requests on the calling thread, in sequence,
// without the runtime lock's help: the caller decides where. Factories hold no state besides
// their folder and services, so one may be shared.

#include <filesystem>
#include <memory>

#include "config/provider_connections.h"
#include "contract/runtime_capability.h"
#include "session/runners/agent_runner.h"
#include "session/runners/drive_runner.h"

namespace tarnwick::session {

struct RunnerBuild {
  contract::RuntimeCapabilityChainDto chain;
  BoxedDriveRunner runner;
};

struct HarnessRunnerBuild {
  contract::RuntimeCapabilityChainDto chain;
  BoxedDriveRunner runner;  // none when the harness cannot run
};

class RunnerFactory {
 public:
  virtual ~RunnerFactory() = default;
  virtual RunnerBuild build(const config::ProviderConnectionsMetadata& descriptors) const = 0;
};

class HarnessRunnerFactory {
 public:
  virtual ~HarnessRunnerFactory() = default;
  virtual HarnessRunnerBuild build_harness(
      const config::ProviderConnectionsMetadata& descriptors) const = 0;
};

class CodexRunnerFactory final : public HarnessRunnerFactory {
 public:
  CodexRunnerFactory(std::filesystem::path folder, RunnerServices services)
      : folder_(std::move(folder)), services_(std::move(services)) {}

  // Probes every OpenRouter connection alone, then builds once more with those that worked;
  // nothing is cached between the builds.
  HarnessRunnerBuild build_harness(
      const config::ProviderConnectionsMetadata& descriptors) const override;

 private:
  std::filesystem::path folder_;
  RunnerServices services_;
};

class ClaudeRunnerFactory final : public HarnessRunnerFactory {
 public:
  ClaudeRunnerFactory(std::filesystem::path folder, RunnerServices services)
      : folder_(std::move(folder)), services_(std::move(services)) {}

  HarnessRunnerBuild build_harness(
      const config::ProviderConnectionsMetadata& descriptors) const override;

 private:
  std::filesystem::path folder_;
  RunnerServices services_;
};

class CompositeRunnerFactory final : public RunnerFactory {
 public:
  CompositeRunnerFactory(std::unique_ptr<HarnessRunnerFactory> codex,
                         std::unique_ptr<HarnessRunnerFactory> claude)
      : codex_(std::move(codex)), claude_(std::move(claude)) {}

  // The codex and claude factories over one working folder.
  static std::unique_ptr<CompositeRunnerFactory> make(const std::filesystem::path& folder,
                                                      const RunnerServices& services);

  // Codex first, then claude; the chain merges theirs in that order.
  RunnerBuild build(const config::ProviderConnectionsMetadata& descriptors) const override;

 private:
  std::unique_ptr<HarnessRunnerFactory> codex_;
  std::unique_ptr<HarnessRunnerFactory> claude_;
};

}  // namespace tarnwick::session
