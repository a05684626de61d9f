#include <glib-unix.h>

#include <csignal>
#include <cstring>
#include <memory>

#include "async/runtime.h"
#include "base/hash.h"
#include "commands/command_surface.h"
#include "commands/setup.h"
#include "contract/contract.h"
#include "shell/embedded_assets.h"
#include "shell/gtk_platform.h"
#include "shell/window.h"

namespace {

// SIGTERM and SIGINT close the window, so that they end the process exactly as the user closing
// it does: running Drives are cancelled and their agents' process groups killed.
gboolean close_on_signal(gpointer data) {
  auto& shell = *static_cast<tarnwick::shell::Shell*>(data);
  if (GtkWindow* window = shell.window("main")) {
    gtk_widget_destroy(GTK_WIDGET(window));
  } else if (GApplication* app = g_application_get_default()) {
    g_application_quit(app);
  }
  return G_SOURCE_CONTINUE;
}

}  // namespace

int main(int argc, char** argv) {
  // A peer that goes away must surface as a write error, not end the process.
  std::signal(SIGPIPE, SIG_IGN);
  tarnwick::base::keep_crypto_state_until_exit();

  tarnwick::shell::ShellOptions options;
  options.automation = argc == 2 && std::strcmp(argv[1], "--automation") == 0;

  // The task runtime goes first at shutdown, while the shell and the surface its tasks refer to
  // still exist.
  auto tasks = std::make_unique<tarnwick::async::Runtime>();
  tarnwick::shell::GtkPlatform platform;
  tarnwick::commands::CommandSurface commands(*tasks, platform);
  options.on_setup = [&commands] {
    tarnwick::commands::install_runtime(commands,
                                        tarnwick::commands::runtime_setup_from_environment());
  };
  options.on_menu_event = [&commands](std::string_view id) { commands.handle_menu_event(id); };
  options.open_external = [&platform](std::string_view url) { platform.open_url(url); };
  options.state_events = {std::string(tarnwick::contract::kWorkspaceUpdatedEvent)};
  tarnwick::shell::Shell shell(tarnwick::shell::embedded_asset_table(), commands, options);
  platform.attach(shell);
  const guint term_source = g_unix_signal_add(SIGTERM, close_on_signal, &shell);
  const guint int_source = g_unix_signal_add(SIGINT, close_on_signal, &shell);
  const int status = shell.run(argv[0]);
  g_source_remove(term_source);
  g_source_remove(int_source);
  commands.shutdown();
  platform.detach();
  if (!tasks->shutdown()) tarnwick::async::end_leaving_jobs_behind(status);
  tasks.reset();
  return status;
}
