#pragma once

// The user's home folder: HOME when set and not empty, else the password database's entry for
// this user. Reads the process environment; safe on any thread.

#include <filesystem>
#include <optional>

namespace tarnwick::base {

std::optional<std::filesystem::path> home_folder();

}  // namespace tarnwick::base
