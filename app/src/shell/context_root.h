#pragma once

// The machine's default working folder, chosen once at start: where a Grilling's Drives run when
// the user picked no folder for it.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace tarnwick::shell {

// What the choice reads, replaceable so that every fallback can be tested.
struct ContextRootSources {
  std::function<std::optional<std::string>(const char* name)> environment;
  std::function<std::optional<std::filesystem::path>()> home;
  std::function<std::optional<std::filesystem::path>()> current;

  // The process environment, HOME or the password database, and the current folder.
  static ContextRootSources system();
};

// TARNWICK_CONTEXT_ROOT when it names an existing folder (links followed), else the home folder
// (not checked), else the current folder, else ".". Never fails.
std::filesystem::path grilling_context_root(const ContextRootSources& sources);
std::filesystem::path grilling_context_root();

}  // namespace tarnwick::shell
