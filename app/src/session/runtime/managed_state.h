#pragma once

// What the copies of a ManagedGrillingRuntime share: the task runtime, the locked runtime, the
// start-up broadcast, the spec generator slot and publication doors, the hooks, the cancellation
// handles of running Drives, and the newest snapshot emitted. Only the files that define the
// managed steps include this.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

#include "async/poisoning_mutex.h"
#include "async/runtime.h"
#include "async/watch.h"
#include "harness/cancellation.h"
#include "session/auto_publication/authority.h"
#include "session/runtime/managed_runtime.h"

namespace tarnwick::session {

struct ManagedGrillingRuntime::State {
  State(async::Runtime& tasks, Options options);

  async::Runtime& tasks;
  async::PoisoningMutex<std::optional<LocalGrillingRuntime>> runtime;
  async::WatchSender<InitializationState> initialization{initialization_state::Pending{}};
  std::filesystem::path config_dir;
  std::filesystem::path default_context_root;
  // Consumed by the load; the loaded runtime keeps its own.
  std::optional<RuntimeEnvironment> environment;
  std::shared_ptr<DeferredNativeSpecGenerator> spec_generator =
      std::make_shared<DeferredNativeSpecGenerator>();
  SpecGeneratorDiscovery spec_generator_discovery;
  WorkspaceEmitter workspace_emitter;
  SharedDriveProgressSink progress_sink;
  SharedProgressSequence progress_sequence = std::make_shared<std::atomic<std::uint64_t>>(1);
  async::PoisoningMutex<std::map<grilling::DriveId, harness::DriveCancellation>>
      drive_cancellations;
  ResultSaveWait result_save_wait;
  bool spec_publish_available = false;
  bool spec_reconcile_available = false;
  std::shared_ptr<const SpecRepositoryResolver> spec_repository_resolver;
  std::shared_ptr<const SpecGitHubPublisher> spec_github_publisher;
  std::shared_ptr<const SpecLinearPublisher> spec_linear_publisher;
  SpecContextCapture capture_spec_context;
  std::shared_ptr<SpecAutoPublicationAuthorityState> spec_auto_publication;
  // Held while a snapshot is emitted; the number of the newest snapshot emitted so far. Every
  // emission goes through it, and nothing lowers it.
  std::mutex emission;
  std::uint64_t last_emitted_sequence = 0;
  // What the last emitted snapshot showed: its projections (shared, so the same object means
  // the same text) and the rest of its record, its number set to 0. None before the first.
  struct EmittedShape {
    std::vector<SharedProjection> grillings;
    std::vector<SharedProjection> archived_grillings;
    contract::GrillingWorkspaceDto rest;
  };
  std::optional<EmittedShape> last_emitted;
};

}  // namespace tarnwick::session
