#include <csignal>
#include <cstring>
#include <memory>

#include "commands/command_surface.h"
#include "commands/setup.h"
#include "session/async/runtime.h"
#include "shell/embedded_assets.h"
#include "shell/gtk_platform.h"
#include "shell/window.h"

int main(int argc, char** argv) {
  // A peer that goes away must surface as a write error, not end the process.
  std::signal(SIGPIPE, SIG_IGN);

  tarnwick::shell::ShellOptions options;
  options.automation = argc == 2 && std::strcmp(argv[1], "--automation") == 0;

  // The task runtime goes first at shutdown, while the shell and the surface its tasks refer to
  // still exist.
  auto tasks = std::make_unique<tarnwick::session::async::Runtime>();
  tarnwick::shell::GtkPlatform platform;
  tarnwick::commands::CommandSurface commands(*tasks, platform);
  options.on_setup = [&commands] {
    tarnwick::commands::install_runtime(commands,
                                        tarnwick::commands::runtime_setup_from_environment());
  };
  tarnwick::shell::Shell shell(tarnwick::shell::embedded_asset_table(), commands, options);
  platform.attach(shell);
  const int status = shell.run(argv[0]);
  commands.shutdown();
  platform.detach();
  tasks.reset();
  return status;
}
