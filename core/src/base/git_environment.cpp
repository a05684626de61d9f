#include "base/git_environment.h"

#include <algorithm>

extern char** environ;

namespace tarnwick::base {

namespace {

// Compared byte by byte: a byte outside ASCII never upper-cases to one of these letters, so a
// name that is not UTF-8 needs no decoding first and matches just as its decoded text would.
bool is_git_variable(std::string_view name) {
  constexpr std::string_view kPrefix = "GIT_";
  if (name.size() < kPrefix.size()) return false;
  for (std::size_t i = 0; i < kPrefix.size(); ++i) {
    char c = name[i];
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (c != kPrefix[i]) return false;
  }
  return true;
}

}  // namespace

std::vector<std::string> git_env_remove(std::span<const std::string_view> named) {
  std::vector<std::string> names(named.begin(), named.end());
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    const std::string_view text(*entry);
    const std::size_t equals = text.find('=');
    if (equals == std::string_view::npos) continue;
    const std::string_view name = text.substr(0, equals);
    if (is_git_variable(name) && std::ranges::find(names, name) == names.end()) {
      names.emplace_back(name);
    }
  }
  return names;
}

}  // namespace tarnwick::base
