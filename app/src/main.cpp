#include <csignal>
#include <cstring>

#include "shell/command_channel.h"
#include "shell/embedded_assets.h"
#include "shell/window.h"

int main(int argc, char** argv) {
  // A peer that goes away must surface as a write error, not end the process.
  std::signal(SIGPIPE, SIG_IGN);

  tarnwick::shell::ShellOptions options;
  options.automation = argc == 2 && std::strcmp(argv[1], "--automation") == 0;

  tarnwick::shell::NoCommands commands;
  tarnwick::shell::Shell shell(tarnwick::shell::embedded_asset_table(), commands, options);
  return shell.run(argv[0]);
}
