#pragma once

// The command surface: the one dispatcher behind the page's host object. It knows exactly the
// commands of contract::kCommands, fills each command's parameters (the managed runtime, the
// `request` or `url` argument) and runs it: as a task on the task runtime, or, for the two window
// commands, at once on the calling thread. Every command answers exactly once.
//
// Threads: dispatch() and handle_menu_event() are called on the main thread (the headless host's
// reader thread stands in for it); replies come from any thread. register_runtime() and
// register_accounts() are called once by the setup hook, before the first command can arrive.

#include <memory>
#include <mutex>
#include <optional>
#include <string_view>

#include "async/runtime.h"
#include "session/runners/harness_accounts.h"
#include "session/runtime/managed_runtime.h"
#include "shell/command_channel.h"
#include "shell/platform.h"

namespace tarnwick::commands {

// Events of background work (snapshots, Drive progress) leave through this gate, so that work
// still running while the application shuts down emits nothing once the platform is going away.
class EventGate {
 public:
  explicit EventGate(shell::Platform& platform) : platform_(&platform) {}
  void emit(std::string_view event, std::string_view payload_json);
  void close();

 private:
  std::mutex mutex_;
  shell::Platform* platform_;
};

class CommandSurface final : public shell::CommandDispatcher {
 public:
  // `tasks` and `platform` must outlive the surface and every command it started.
  CommandSurface(async::Runtime& tasks, shell::Platform& platform);

  // Managed state: the runtime every runtime command resolves.
  void register_runtime(session::ManagedGrillingRuntime runtime);
  std::optional<session::ManagedGrillingRuntime> runtime() const;
  // Managed state: the harness accounts the account commands resolve.
  void register_accounts(std::shared_ptr<const session::ManagedHarnessAccounts> accounts);
  std::shared_ptr<const session::ManagedHarnessAccounts> accounts() const;

  void dispatch(shell::CommandRequest request, shell::ReplySink reply) override;

  // The application menu's items, by id; other ids are ignored.
  void handle_menu_event(std::string_view id);

  async::Runtime& tasks() const { return tasks_; }
  shell::Platform& platform() const { return platform_; }
  const std::shared_ptr<EventGate>& events() const { return events_; }

  // Before the task runtime shuts down: closes the event gate and cancels the running Drives, so
  // their agents end and their threads are free within the shutdown's grace.
  void shutdown();

 private:
  async::Runtime& tasks_;
  shell::Platform& platform_;
  std::shared_ptr<EventGate> events_;
  mutable std::mutex mutex_;
  std::optional<session::ManagedGrillingRuntime> runtime_;
  std::shared_ptr<const session::ManagedHarnessAccounts> accounts_;
};

// The page event the reload item sends.
inline constexpr std::string_view kAppRefreshScript =
    "window.dispatchEvent(new Event('tarnwick-app-refresh-requested'))";

}  // namespace tarnwick::commands
