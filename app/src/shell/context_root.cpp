#include "shell/context_root.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <system_error>
#include <vector>

namespace tarnwick::shell {

ContextRootSources ContextRootSources::system() {
  return ContextRootSources{
      [](const char* name) -> std::optional<std::string> {
        const char* value = std::getenv(name);
        if (value == nullptr) return std::nullopt;
        return std::string(value);
      },
      []() -> std::optional<std::filesystem::path> {
        if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') return home;
        std::vector<char> buffer(16384);
        passwd entry{};
        passwd* found = nullptr;
        if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 &&
            found != nullptr && found->pw_dir != nullptr && *found->pw_dir != '\0') {
          return std::filesystem::path(found->pw_dir);
        }
        return std::nullopt;
      },
      []() -> std::optional<std::filesystem::path> {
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
