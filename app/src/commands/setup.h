#pragma once

// The runtime part of start-up, shared by the window and the headless host: choose the default
// working folder and the configuration folder, build the managed runtime whose events go out
// through the platform, register it with the command surface and start its start-up task. The
// runtime loads in the background; nothing here waits for it.
//
// Threads: called once, on the main thread, before the first command can arrive.

#include <filesystem>

#include "commands/command_surface.h"
#include "session/runtime/managed_runtime.h"

namespace tarnwick::commands {

struct RuntimeSetup {
  std::filesystem::path config_dir;
  std::filesystem::path default_context_root;
};

// From the process environment: TARNWICK_CONFIG_DIR / XDG_CONFIG_HOME / HOME and
// TARNWICK_CONTEXT_ROOT / HOME.
RuntimeSetup runtime_setup_from_environment();

// The runtime's options: its folders, `environment`, and events that leave through the
// surface's event gate.
session::ManagedGrillingRuntime::Options runtime_options(CommandSurface& surface,
                                                         const RuntimeSetup& setup,
                                                         session::RuntimeEnvironment environment);

// Registers `runtime` with the surface and starts its start-up task; returns at once.
void start_runtime(CommandSurface& surface, const session::ManagedGrillingRuntime& runtime);

// The whole runtime part of start-up, over the system keyring, the system store openers and the
// real agent tools: installs the journal of child processes in the configuration folder (killing
// what a crashed run left running), registers the harness accounts, then the runtime.
session::ManagedGrillingRuntime install_runtime(CommandSurface& surface,
                                                const RuntimeSetup& setup);

}  // namespace tarnwick::commands
