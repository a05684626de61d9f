#pragma once

// The platform behind the real window: events and scripts go to the web view through the main
// queue, the system opener is GIO's default handler, and a restart replaces this process with a
// fresh start of the same executable.
//
// Threads: any member from any thread; GTK and WebKit are touched only by main-queue jobs.

#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "shell/platform.h"
#include "shell/window.h"

namespace tarnwick::shell {

class GtkPlatform final : public Platform {
 public:
  // Call once, before the shell runs.
  void attach(Shell& shell);
  // Call before the shell goes away: Drives left running at shutdown may still report.
  void detach();

  void emit(std::string_view event, std::string_view payload_json) override;
  bool evaluate_script(std::string_view window, std::string_view script) override;
  bool reload(std::string_view window) override;
  // A GtkFileChooserNative selecting one folder, transient for the main window. `done` gets the
  // folder, Cancelled when the user dismisses the dialog, NonLocal for a choice without a local
  // path, and Closed when the dialog cannot open or its window goes away first.
  void pick_folder(std::string title, std::function<void(FolderChoice)> done) override;
  void pick_folder_in(std::string title, std::optional<std::string> start_folder,
                      std::function<void(FolderChoice)> done) override;
  bool open_url(std::string_view url) override;
  void restart() override;

 private:
  mutable std::mutex mutex_;
  Shell* shell_ = nullptr;
};

}  // namespace tarnwick::shell
