#include "commands/setup.h"

#include <memory>
#include <string>
#include <utility>

#include "base/log.h"
#include "base/process_journal.h"
#include "config/private_config.h"
#include "contract/contract.h"
#include "session/runners/runner_factory.h"
#include "shell/context_root.h"
#include "spec_drafting/documentation_snapshot.h"
#include "updater/installation.h"

namespace tarnwick::commands {

namespace {

// Agents a crashed run left behind must die before recovery marks their Drives interrupted, so
// this runs before the runtime's start-up task exists.
void journal_child_processes(const std::filesystem::path& config_dir) {
  auto folder = config::private_config::prepare_private_directory(config_dir);
  if (!folder) {
    base::log::warning("child processes are not journalled: the configuration folder is unusable");
    return;
  }
  base::process_journal::install(*folder / base::process_journal::kFileName);
}

}  // namespace

RuntimeSetup runtime_setup_from_environment() {
  return RuntimeSetup{config::settings::config_dir(), shell::grilling_context_root()};
}

session::ManagedGrillingRuntime::Options runtime_options(CommandSurface& surface,
                                                         const RuntimeSetup& setup,
                                                         session::RuntimeEnvironment environment) {
  session::ManagedGrillingRuntime::Options options;
  options.config_dir = setup.config_dir;
  options.default_context_root = setup.default_context_root;
  options.environment = std::move(environment);
  options.workspace_emitter = [events = surface.events()](std::string_view workspace_json) {
    events->emit(contract::kWorkspaceUpdatedEvent, workspace_json);
  };
  options.progress_emitter = [events = surface.events()](contract::DriveProgressDto progress) {
    if (auto payload = contract::to_json(progress)) {
      events->emit(contract::kDriveProgressEvent, *payload);
    }
  };
  options.spec_github = session::SpecGitHubServices::discover();
  options.spec_publish_available = options.spec_github.available;
  options.spec_generator_discovery = []() -> std::shared_ptr<const session::NativeSpecGenerator> {
    return std::make_shared<const session::SystemNativeSpecGenerator>(
        session::SystemNativeSpecGenerator::discover());
  };
  // Publication compares the draft's documentation snapshot with a fresh one taken by the same
  // kind of git the generator uses; without git there is nothing to compare with.
  options.capture_spec_context = [git = spec_drafting::SystemGitSnapshotRunner::discover()](
                                     const std::filesystem::path& folder)
      -> std::optional<spec_publication::records::SpecContextSnapshotMetadata> {
    if (!git) return std::nullopt;
    auto snapshot = spec_drafting::capture_tracked_spec_context(*git, folder);
    if (!snapshot) return std::nullopt;
    return std::move(snapshot->metadata);
  };
  return options;
}

void start_runtime(CommandSurface& surface, const session::ManagedGrillingRuntime& runtime) {
  surface.register_runtime(runtime);
  surface.tasks().spawn([runtime]() -> asio::awaitable<void> {
    auto startup = runtime.run_startup();
    co_await std::move(startup);
  });
}

session::ManagedGrillingRuntime install_runtime(CommandSurface& surface,
                                                const RuntimeSetup& setup) {
  // After an update this process is the new build, exec'd by the old one, whose moved-aside
  // bundle is left for us to remove.
  updater::remove_replaced_bundle();
  journal_child_processes(setup.config_dir);
  // Only now: a tool an update left running could still be writing into its download folder.
  updater::remove_stale_downloads();
  surface.register_accounts(std::make_shared<const session::ManagedHarnessAccounts>(
      session::ManagedHarnessAccounts::system(setup.default_context_root)));
  auto environment = session::RuntimeEnvironment::system(session::CompositeRunnerFactory::make(
      setup.default_context_root, session::RunnerServices::system()));
  session::ManagedGrillingRuntime runtime(surface.tasks(),
                                          runtime_options(surface, setup, std::move(environment)));
  start_runtime(surface, runtime);
  return runtime;
}

}  // namespace tarnwick::commands
