#pragma once

// File-system helpers of the installation: listing a folder, removing what earlier attempts
// left, and running the system's own tools.
//
// Removal works on descriptors, never follows a link, and removes only entries owned by this
// process's user: in a shared folder (the temporary folder, a bundle's parent) a name planted by
// someone else is neither followed nor deleted, and neither are the folders holding it.
//
// Threads: every function is thread-safe.

#include <filesystem>
#include <string>
#include <vector>

namespace tarnwick::updater {

// The paths of the folder's entries in the order the system lists them; empty when the folder
// or any of its entries cannot be read.
[[nodiscard]] std::vector<std::filesystem::path> directory_entries(
    const std::filesystem::path& folder);

// Removes `path` with everything in it, as above; failures are ignored. A link is removed as a
// link. The last component is looked up without following a link; the folders above it are
// trusted.
void remove_tree(const std::filesystem::path& path);

// Runs `program` (an absolute path) with exactly `args` (2 to 6 of them): no shell, the
// environment inherited, the standard streams on the null device, no time limit. True only when
// it started and exited with status 0.
[[nodiscard]] bool run_trusted_tool(const std::string& program,
                                    const std::vector<std::string>& args);

}  // namespace tarnwick::updater
