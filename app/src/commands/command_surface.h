#pragma once

// The command surface: the one dispatcher behind the page's host object. It knows exactly the
// 66 command names, fills each command's parameters (the managed runtime, the `request` or `url`
// argument) and runs it: as a task on the task runtime, or, for the two window commands, at once
// on the calling thread. Every command answers exactly once.
//
// Threads: dispatch() and handle_menu_event() are called on the main thread (the headless host's
// reader thread stands in for it); replies come from any thread. register_runtime() is called
// once by the setup hook, before the first command can arrive.

#include <mutex>
#include <optional>
#include <span>
#include <string_view>

#include "commands/platform.h"
#include "session/async/runtime.h"
#include "session/grilling_runtime/managed_runtime.h"
#include "shell/command_channel.h"

namespace tarnwick::commands {

// The commands, in table order.
std::span<const std::string_view> command_names();

class CommandSurface final : public shell::CommandDispatcher {
 public:
  // `tasks` and `platform` must outlive the surface and every command it started.
  CommandSurface(session::async::Runtime& tasks, Platform& platform);

  // Managed state: the runtime every runtime command resolves.
  void register_runtime(session::ManagedGrillingRuntime runtime);
  std::optional<session::ManagedGrillingRuntime> runtime() const;

  void dispatch(shell::CommandRequest request, shell::ReplySink reply) override;

  // The application menu's items, by id; other ids are ignored.
  void handle_menu_event(std::string_view id);

  session::async::Runtime& tasks() const { return tasks_; }
  Platform& platform() const { return platform_; }

 private:
  session::async::Runtime& tasks_;
  Platform& platform_;
  mutable std::mutex mutex_;
  std::optional<session::ManagedGrillingRuntime> runtime_;
};

// The menu item ids and the page event the reload item sends.
inline constexpr std::string_view kMenuAppRefreshRequest = "app-refresh-request";
inline constexpr std::string_view kMenuRefreshStores = "refresh-stores";
inline constexpr std::string_view kAppRefreshScript =
    "window.dispatchEvent(new Event('tarnwick-app-refresh-requested'))";

}  // namespace tarnwick::commands
