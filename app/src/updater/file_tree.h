#pragma once

// File-system helpers of the installation: listing a folder, removing what earlier attempts
// left, running the system's own tools, and checking what a release archive unpacked to.
//
// Removal works on descriptors, never follows a link, and removes only entries owned by this
// process's user: in a shared folder (the temporary folder, a bundle's parent) a name planted by
// someone else is neither followed nor deleted, and neither are the folders holding it.
//
// Threads: every function is thread-safe.

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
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
// environment inherited, the standard streams on the null device. The tool leads a process group
// of its own, which is killed past `time_limit` (when given), and it is killed with the calling
// thread, which waits for it (the parent-death signal); the process journal covers anything it
// started. True only when it started and exited with status 0 within the limit.
[[nodiscard]] bool run_trusted_tool(
    const std::string& program, const std::vector<std::string>& args,
    std::optional<std::chrono::nanoseconds> time_limit = std::nullopt);

// Why an unpacked release was refused.
enum class ReleaseTreeRefusal {
  // A symbolic link whose target is absolute, leaves `bundle` (or, outside the bundle, the
  // unpacked folder), or names nothing.
  kLinkLeaves,
  // A second name of a file (a hard link).
  kHardLink,
  // A device file, a FIFO or a socket.
  kSpecialFile,
  // More than `max_bytes` in its files.
  kTooLarge,
  // Deeper than any release, the deadline passed, or something could not be read.
  kUnreadable,
};

// Checks the tree unpacked at `root` (which holds `bundle`) without following any link, and
// gives its folders mode 0755 and its files 0755 when any execute bit was set, else 0644: no
// setuid, setgid, sticky or group- and world-writable bit survives, whoever unpacked it. Answers
// the bytes of its files. On a refusal some modes may already be changed; the tree is then
// only fit to be removed.
[[nodiscard]] std::expected<std::uint64_t, ReleaseTreeRefusal> check_release_tree(
    const std::filesystem::path& root, const std::filesystem::path& bundle,
    std::uint64_t max_bytes, std::chrono::steady_clock::time_point deadline);

}  // namespace tarnwick::updater
