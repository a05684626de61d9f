/*
 * Chooses the default working folder by trying an environment setting, then the home folder, then
 * the current folder, each read through a ContextRootSources so that tests can replace every
 * source.
 */
#include "shell/context_root.h"

#include <unistd.h>

#include <cstdlib>
#include <system_error>
#include <vector>

#include "base/home_folder.h"

namespace tarnwick::shell {

ContextRootSources ContextRootSources::system() {
  return ContextRootSources{
      [](const char* name) -> std::optional<std::string> {
        const char* value = std::getenv(name);
        if (value == nullptr) return std::nullopt;
        return std::string(value);
      },
      [] { return base::home_folder(); },
      []() -> std::optional<std::filesystem::path> {
        // The error_code overload turns a current folder that cannot be read into an empty
        // optional instead of an exception.
        std::error_code error;
        auto current = std::filesystem::current_path(error);
        if (error) return std::nullopt;
        return current;
      },
  };
}

std::filesystem::path grilling_context_root(const ContextRootSources& sources) {
  if (auto configured = sources.environment("TARNWICK_CONTEXT_ROOT");
      configured && !configured->empty()) {
    std::error_code error;
    // A value that is unset or empty, that is not a folder, or whose check fails falls through to
    // the home folder.
    if (std::filesystem::is_directory(*configured, error)) return *configured;
  }
  if (auto home = sources.home()) return *home;
  if (auto current = sources.current()) return *current;
  return ".";
}

std::filesystem::path grilling_context_root() {
  return grilling_context_root(ContextRootSources::system());
}

}  // namespace tarnwick::shell
