#pragma once

// The configuration folder and the private file layer: the only way to prepare that folder,
// save a file into it or open one from it. Folders are owner-only (0700), files owner-only
// (0600), no symbolic link or ".." is followed on the way, and a file is replaced by one rename
// of a flushed temporary file, so a reader sees the old or the new content and never a mix.
//
// Everything here is synchronous, blocking and stateless; callers serialise their own work.

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

namespace tarnwick::config {

enum class PrivateConfigError {
  // A path, folder or file is not shown to be a safe private one.
  kUnsafe,
  // An operation failed.
  kIo,
};

// An open read-only file descriptor, closed on destruction.
class PrivateFile {
 public:
  PrivateFile() = default;
  explicit PrivateFile(int fd) : fd_(fd) {}
  PrivateFile(PrivateFile&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  PrivateFile& operator=(PrivateFile&& other) noexcept;
  PrivateFile(const PrivateFile&) = delete;
  PrivateFile& operator=(const PrivateFile&) = delete;
  ~PrivateFile();

  int fd() const { return fd_; }
  // The whole content from the current offset.
  [[nodiscard]] std::expected<std::string, std::error_code> read_all();

 private:
  int fd_ = -1;
};

namespace settings {

inline constexpr std::string_view kConfigDirVariable = "TARNWICK_CONFIG_DIR";
inline constexpr std::string_view kApplicationFolder = "coppervale-quorvale";

// TARNWICK_CONFIG_DIR when set and not empty (an empty value would make the current folder the
// configuration folder and narrow its mode); else $XDG_CONFIG_HOME when absolute, or the home
// folder's ".config", joined with "coppervale-quorvale"; else ".". Never creates anything.
std::filesystem::path config_dir();

}  // namespace settings

namespace private_config {

// Prepares `folder` (creating missing folders 0700) and answers its walked absolute path.
[[nodiscard]] std::expected<std::filesystem::path, PrivateConfigError> prepare_private_directory(
    const std::filesystem::path& folder);

// Saves `bytes` as `file_name` inside `folder`; the final folder flush may fail silently.
[[nodiscard]] std::expected<void, PrivateConfigError> save_private_json(
    const std::filesystem::path& folder, std::string_view file_name, std::string_view bytes);

[[nodiscard]] std::expected<void, PrivateConfigError> save_private_json_with(
    const std::filesystem::path& folder, std::string_view file_name, std::string_view bytes,
    bool require_folder_flush);

// Saves `bytes` as a new file in `folder` named `file_name`, or when that is taken the first free
// "<file_name>.<n>" (n from 2), and answers the name used. Never replaces an entry, so an earlier
// copy kept under one of those names stays as it is.
[[nodiscard]] std::expected<std::string, PrivateConfigError> save_private_copy(
    const std::filesystem::path& folder, std::string_view file_name, std::string_view bytes);

// The open file, none when it (or a folder on its way) does not exist. Narrows the mode to 0600.
[[nodiscard]] std::expected<std::optional<PrivateFile>, PrivateConfigError> open_private_json(
    const std::filesystem::path& file);

// Success when the path is absent or a regular file; else kIo.
[[nodiscard]] std::expected<void, PrivateConfigError> reject_unsafe_file_target(
    const std::filesystem::path& file);

// Sets mode 0600 through the handle of a regular file.
[[nodiscard]] std::expected<void, std::error_code> harden_private_file(int fd);

[[nodiscard]] std::expected<std::filesystem::path, PrivateConfigError> directory_for_component_walk(
    const std::filesystem::path& folder);

[[nodiscard]] std::expected<void, PrivateConfigError> verify_directory_resolves_to(
    const std::filesystem::path& path, const std::filesystem::path& expected);

[[nodiscard]] std::expected<void, PrivateConfigError> harden_private_directory(
    const std::filesystem::path& folder);

[[nodiscard]] std::expected<void, std::error_code> replace_file(
    const std::filesystem::path& temporary, const std::filesystem::path& target);

// True when both name the same path component by component: repeated separators, a trailing
// separator and "." components do not count; ".." and links are not resolved.
bool same_path(const std::filesystem::path& a, const std::filesystem::path& b);

}  // namespace private_config

}  // namespace tarnwick::config
