#pragma once

// The desktop shell: the GtkApplication, the web context and the one window, labelled "main",
// with its web view on the application origin.
//
// Thread use: main thread only, except emit().

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <functional>
#include <string_view>
#include <vector>

#include "shell/bridge.h"
#include "shell/command_channel.h"
#include "shell/embedded_assets.h"
#include "shell/guard.h"

namespace tarnwick::shell {

struct ShellOptions {
  // Lets a WebDriver session take over the window (started with exactly "--automation").
  bool automation = false;
  // Runs once on the main thread when the event loop starts, after the menu is installed and
  // before the window exists.
  std::function<void()> on_setup;
  // Receives the id of the application's own menu item the user chose (or that was activated as
  // an action of the application, over D-Bus for instance). Main thread.
  std::function<void(std::string_view item_id)> on_menu_event;
  // Opens a web or mail link with the user's own programs.
  ExternalOpener open_external;
  // Events whose every payload is the whole of a state (not a message about one moment): they
  // reach the page in pieces, and a page that missed one is sent the last again.
  std::vector<std::string> state_events;
};

class Shell {
 public:
  Shell(const EmbeddedAssetTable& assets, CommandDispatcher& dispatcher, ShellOptions options);
  ~Shell();

  Shell(const Shell&) = delete;
  Shell& operator=(const Shell&) = delete;

  // Runs the event loop until the window closes; returns the exit status.
  int run(const char* program);

  // The window with that label, or nullptr before start-up or after it closed.
  GtkWindow* window(std::string_view label) const;
  WebKitWebView* web_view(std::string_view label) const;

  void emit(std::string_view event, std::string_view payload_json);
  void post(MainQueue::Job job) { bridge_.post(std::move(job)); }

 private:
  static void on_activate(GtkApplication* app, gpointer self);
  static void on_automation_started(WebKitWebContext* context, WebKitAutomationSession* session,
                                    gpointer self);
  static WebKitWebView* on_create_web_view(WebKitAutomationSession* session, gpointer self);
  static void on_view_close(WebKitWebView* view, gpointer self);
  static void on_window_destroy(GtkWidget* window, gpointer self);

  void create_main_window();
  // The menu bar: File and Edit, then View with the application's own items.
  void install_menu();
  static void on_menu_action(GSimpleAction* action, GVariant* parameter, gpointer self);
  static void on_quit(GSimpleAction* action, GVariant* parameter, gpointer self);
  static void on_editing(GSimpleAction* action, GVariant* parameter, gpointer self);

  const EmbeddedAssetTable& assets_;
  ShellOptions options_;
  Bridge bridge_;
  GtkApplication* app_ = nullptr;
  WebKitWebContext* context_ = nullptr;
  GtkWindow* main_window_ = nullptr;  // owned by GTK
  WebKitWebView* main_view_ = nullptr;
  bool view_handed_to_automation_ = false;
  bool set_up_ = false;
};

}  // namespace tarnwick::shell
