#pragma once

// What a git child must not inherit. git reads every variable whose name starts with "GIT_", in
// any case, as its own (which repository, which configuration, which objects), so a git we run
// on a folder sees none of the caller's. Reads the process environment; safe on any thread that
// does not change it meanwhile.

#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tarnwick::base {

// For ChildOptions::env_remove: `named` first, then every variable of this process whose name
// starts with "GIT_" in any case, each name once.
std::vector<std::string> git_env_remove(std::span<const std::string_view> named);

}  // namespace tarnwick::base
