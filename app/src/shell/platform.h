#pragma once

// Everything the command surface needs from behind the window: events to the page, scripts and
// reloads in a window, the folder dialog, the system opener and a restart. The window implements
// it with GTK and WebKit; the headless test host writes each call as a line.
//
// Threads: every member may be called from any thread; implementations hop to their own thread.

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

namespace tarnwick::shell {

namespace folder_choice {
struct Path {
  std::string path;
  friend bool operator==(const Path&, const Path&) = default;
};
// The user dismissed the dialog.
struct Cancelled {
  friend bool operator==(const Cancelled&, const Cancelled&) = default;
};
// The choice is not a local path (a remote location, say).
struct NonLocal {
  friend bool operator==(const NonLocal&, const NonLocal&) = default;
};
// The dialog went away without an answer.
struct Closed {
  friend bool operator==(const Closed&, const Closed&) = default;
};
}  // namespace folder_choice
using FolderChoice = std::variant<folder_choice::Path, folder_choice::Cancelled,
                                  folder_choice::NonLocal, folder_choice::Closed>;

class Platform {
 public:
  virtual ~Platform() = default;

  // Delivers an event to every listener of the page; `payload_json` is JSON text. Failures are
  // dropped: an event nobody can receive changes nothing.
  virtual void emit(std::string_view event, std::string_view payload_json) = 0;
  // Runs `script` in the page of the window labelled `window`; false when there is no such
  // window or the script cannot be handed to it.
  virtual bool evaluate_script(std::string_view window, std::string_view script) = 0;
  // Asks the window labelled `window` to reload its page; false when the request cannot be
  // delivered. Does not wait for the page.
  virtual bool reload(std::string_view window) = 0;
  // Opens the folder dialog titled `title`; `done` is called exactly once, on any thread.
  virtual void pick_folder(std::string title, std::function<void(FolderChoice)> done) = 0;
  // As pick_folder, opening in `start_folder` (a canonical existing folder) when one is given;
  // a platform without a way to choose where the dialog opens ignores it.
  virtual void pick_folder_in(std::string title, std::optional<std::string> start_folder,
                              std::function<void(FolderChoice)> done) {
    (void)start_folder;
    pick_folder(std::move(title), std::move(done));
  }
  // Opens `url` with the system's default handler; false when that fails.
  virtual bool open_url(std::string_view url) = 0;
  // Starts the application again in place of this process.
  virtual void restart() = 0;
};

}  // namespace tarnwick::shell
