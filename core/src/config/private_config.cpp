/*
 * Keeps the private JSON files on disk readable by their owner only, and finds the settings
 * folder. config_dir picks the folder from an override variable, XDG_CONFIG_HOME or the home
 * folder. A save first runs prepare_private_directory. It walks the folder path one component at a
 * time with lstat, creates missing folders as 0700, and refuses links or non-folders in the way.
 * write_and_replace then writes a uniquely named temporary file, syncs it, renames it over the
 * target and flushes the folder. open_private_json does the same walk without creating anything,
 * and checks by device and inode that the file it opened is the one it inspected.
 */
#include "config/private_config.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "base/try.h"
#include "base/uuid.h"

namespace tarnwick::config {

namespace fs = std::filesystem;

// Closes any descriptor already held, then takes the other's and leaves it at -1, so only one
// destructor closes it. Self-move does nothing.
PrivateFile& PrivateFile::operator=(PrivateFile&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

PrivateFile::~PrivateFile() {
  if (fd_ >= 0) ::close(fd_);
}

// Reads from the current offset to end of file in 16 KiB chunks, retrying reads cut short by a
// signal. An empty file gives empty text, and an error discards what was read.
std::expected<std::string, std::error_code> PrivateFile::read_all() {
  std::string out;
  char buffer[16384];
  for (;;) {
    const ssize_t got = ::read(fd_, buffer, sizeof buffer);
    if (got < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(std::error_code(errno, std::generic_category()));
    }
    if (got == 0) return out;
    out.append(buffer, static_cast<std::size_t>(got));
  }
}

namespace settings {

namespace {

// Unset and empty both count as absent, so an empty HOME falls through to the password database.
std::optional<std::string> environment(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0') return std::nullopt;
  return std::string(value);
}

// Falls back to the password entry of the current user. When sysconf gives no size hint, a
// 16384-byte buffer is used. A failed lookup, a missing entry or an empty home gives nullopt.
std::optional<std::string> home_folder() {
  if (auto home = environment("HOME")) return home;
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  if (size <= 0) size = 16384;
  std::vector<char> buffer(static_cast<std::size_t>(size));
  passwd entry{};
  passwd* found = nullptr;
  if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 ||
      found == nullptr || found->pw_dir == nullptr || *found->pw_dir == '\0') {
    return std::nullopt;
  }
  return std::string(found->pw_dir);
}

}  // namespace

// The program's own variable is used as given, even when relative. Next comes XDG_CONFIG_HOME,
// only when absolute, then HOME/.config, each with the application folder added. The current
// folder comes last. For example, XDG_CONFIG_HOME=/x gives /x/ followed by kApplicationFolder.
fs::path config_dir() {
  if (auto chosen = environment(kConfigDirVariable.data())) return fs::path(*chosen);
  if (auto xdg = environment("XDG_CONFIG_HOME"); xdg && fs::path(*xdg).is_absolute()) {
    return fs::path(*xdg) / kApplicationFolder;
  }
  if (auto home = home_folder()) return fs::path(*home) / ".config" / kApplicationFolder;
  return fs::path(".");
}

}  // namespace settings

namespace private_config {

namespace {

using Error = PrivateConfigError;

// Must run straight after the failing call, before anything else can change errno.
std::error_code last_error() { return std::error_code(errno, std::generic_category()); }

// This category and the next give the two failures that are not errno values their own messages;
// both are used with the value 1.
class NotAFileCategory : public std::error_category {
 public:
  const char* name() const noexcept override { return "private_config"; }
  std::string message(int) const override { return "private config is not a file"; }
};

class UnsafeTargetCategory : public std::error_category {
 public:
  const char* name() const noexcept override { return "private_config"; }
  std::string message(int) const override { return "unsafe private config target"; }
};

const NotAFileCategory kNotAFile;
const UnsafeTargetCategory kUnsafeTarget;

// Owns one descriptor and closes it on scope exit unless release hands it on. Copying is deleted,
// so it is never closed twice.
class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }
  bool valid() const { return fd_ >= 0; }

 private:
  int fd_;
};

// Retries only on EINTR; any other fsync failure is final.
bool full_sync(int fd) {
  while (::fsync(fd) != 0) {
    if (errno != EINTR) return false;
  }
  return true;
}

// Syncing the folder makes a creation or rename in it durable, not only the file's contents.
bool flush_folder(const fs::path& folder) {
  Descriptor fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd.valid()) return false;
  return full_sync(fd.get());
}

// The path's normal components, with the root as "/" first when absolute.
std::vector<std::string> components(const std::string& text) {
  std::vector<std::string> out;
  if (!text.empty() && text.front() == '/') out.emplace_back("/");
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t end = text.find('/', start);
    if (end == std::string::npos) end = text.size();
    std::string part = text.substr(start, end - start);
    // Empty pieces and "." are dropped but ".." is kept. So "/a//b/./c" equals "/a/b/c", while
    // "/a/../b" does not equal "/b".
    if (!part.empty() && part != ".") out.push_back(std::move(part));
    start = end + 1;
  }
  return out;
}

// Components as written, for the walk: empty pieces dropped, "." and ".." kept.
std::vector<std::string> raw_components(const std::string& text) {
  std::vector<std::string> out;
  if (!text.empty() && text.front() == '/') out.emplace_back("/");
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t end = text.find('/', start);
    if (end == std::string::npos) end = text.size();
    // Only empty pieces are dropped: "/a/./b/" gives "/", "a", "." and "b".
    if (end > start) out.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

// A path holding NUL is refused, because realpath would read only up to it. realpath follows every
// link and needs the path to exist, so a missing path gives nullopt.
std::optional<fs::path> resolve_canonical(const fs::path& path) {
  if (path.native().find('\0') != std::string::npos) return std::nullopt;
  std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(path.c_str(), nullptr),
                                                       &std::free);
  if (!resolved) return std::nullopt;
  return fs::path(resolved.get());
}

// A bare file name has an empty parent, which becomes "." so it still names the current folder.
fs::path parent_or_dot(const fs::path& path) {
  fs::path parent = path.parent_path();
  return parent.empty() ? fs::path(".") : parent;
}

// No separators of either kind are allowed, so the name can only denote an entry directly inside
// the folder.
bool valid_file_name(std::string_view name) {
  return !name.empty() && name.find('/') == std::string_view::npos &&
         name.find('\\') == std::string_view::npos;
}

// Device and inode together identify a file, so equal pairs mean the same file even if the path
// was swapped between two checks.
bool same_identity(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

}  // namespace

// A purely textual comparison after normalizing with components; nothing is resolved on disk.
bool same_path(const fs::path& a, const fs::path& b) {
  return components(a.string()) == components(b.string());
}

// Makes the folder absolute against the current directory. When its first component is var or tmp
// and /var or /tmp is a link resolving exactly to /private/var or /private/tmp, the path is
// rewritten under that target, so the walk meets no link. For example, /tmp/x/y gives
// /private/tmp/x/y. A real /var or /tmp folder leaves the path unchanged. A link elsewhere, or a
// failed lstat, is kUnsafe.
std::expected<fs::path, PrivateConfigError> directory_for_component_walk(const fs::path& folder) {
  fs::path path = folder;
  if (!path.is_absolute()) {
    std::error_code error;
    fs::path current = fs::current_path(error);
    if (error) return std::unexpected(Error::kIo);
    path = current / folder;
  }
  const auto parts = raw_components(path.string());
  // Only the root or nothing, so there is no first folder to rewrite.
  if (parts.size() < 2) return path;
  fs::path link;
  fs::path target;
  if (parts[1] == "var") {
    link = "/var";
    target = "/private/var";
  } else if (parts[1] == "tmp") {
    link = "/tmp";
    target = "/private/tmp";
  } else {
    return path;
  }
  struct stat info {};
  if (::lstat(link.c_str(), &info) != 0) return std::unexpected(Error::kUnsafe);
  if (!S_ISLNK(info.st_mode)) return path;
  auto resolved = resolve_canonical(link);
  if (!resolved || resolved->string() != target.string()) return std::unexpected(Error::kUnsafe);
  fs::path out = target;
  for (std::size_t i = 2; i < parts.size(); ++i) out /= parts[i];
  return out;
}

// The path must resolve, links followed, to expected as compared by same_path. A path that cannot
// be resolved is kUnsafe too.
std::expected<void, PrivateConfigError> verify_directory_resolves_to(const fs::path& path,
                                                                     const fs::path& expected) {
  auto resolved = resolve_canonical(path);
  if (!resolved || !same_path(*resolved, expected)) return std::unexpected(Error::kUnsafe);
  return {};
}

// lstat, an open without following links, a second lstat and an fstat of the handle must all see
// the same folder. A swap between the checks is therefore refused. Only then is the mode set to
// 0700 through the handle and synced.
std::expected<void, PrivateConfigError> harden_private_directory(const fs::path& folder) {
  struct stat first {};
  if (::lstat(folder.c_str(), &first) != 0) return std::unexpected(Error::kIo);
  if (!S_ISDIR(first.st_mode)) return std::unexpected(Error::kUnsafe);
  Descriptor fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW));
  if (!fd.valid()) return std::unexpected(Error::kIo);
  struct stat second {};
  struct stat handle {};
  if (::lstat(folder.c_str(), &second) != 0 || ::fstat(fd.get(), &handle) != 0) {
    return std::unexpected(Error::kIo);
  }
  if (!S_ISDIR(second.st_mode) || !same_identity(first, second) ||
      !same_identity(first, handle)) {
    return std::unexpected(Error::kUnsafe);
  }
  if (::fchmod(fd.get(), 0700) != 0 || !full_sync(fd.get())) return std::unexpected(Error::kIo);
  return {};
}

// Walks the rewritten path from the root. Existing components must be real folders, and ".." is
// refused. Each missing component is created as 0700, hardened, and its parent flushed. Afterwards
// the built path must resolve to itself, meaning no link anywhere. The folder as given must then
// resolve to that built path, which is returned.
std::expected<fs::path, PrivateConfigError> prepare_private_directory(const fs::path& folder) {
  const fs::path walk = TRY(directory_for_component_walk(folder));
  fs::path built;
  for (const std::string& part : raw_components(walk.string())) {
    if (part == "/") {
      built = "/";
      continue;
    }
    if (part == ".") continue;
    if (part == "..") return std::unexpected(Error::kUnsafe);
    const fs::path parent = built;
    built /= part;
    struct stat info {};
    if (::lstat(built.c_str(), &info) == 0) {
      if (S_ISDIR(info.st_mode)) continue;
      return std::unexpected(Error::kUnsafe);
    }
    // Any lstat failure other than absence, such as a denied permission, is kUnsafe.
    if (errno != ENOENT) return std::unexpected(Error::kUnsafe);
    struct stat parent_info {};
    if (::lstat(parent.c_str(), &parent_info) != 0) return std::unexpected(Error::kIo);
    if (!S_ISDIR(parent_info.st_mode)) return std::unexpected(Error::kUnsafe);
    // Another process creating it first is as good as creating it ourselves.
    if (::mkdir(built.c_str(), 0700) != 0 && errno != EEXIST) return std::unexpected(Error::kIo);
    TRY(harden_private_directory(built));
    if (!flush_folder(parent)) return std::unexpected(Error::kIo);
  }
  TRY(verify_directory_resolves_to(built, built));
  TRY(harden_private_directory(folder));
  TRY(verify_directory_resolves_to(folder, built));
  // The folder's parent is flushed even when nothing was created.
  if (!flush_folder(parent_or_dot(folder))) return std::unexpected(Error::kIo);
  return built;
}

// An absent target is accepted, since the rename will create it, and a regular file may be
// replaced. A link, a folder or a failed lstat is kIo.
std::expected<void, PrivateConfigError> reject_unsafe_file_target(const fs::path& file) {
  struct stat info {};
  if (::lstat(file.c_str(), &info) != 0) {
    if (errno == ENOENT) return {};
    return std::unexpected(Error::kIo);
  }
  if (S_ISREG(info.st_mode)) return {};
  return std::unexpected(Error::kIo);
}

// Works through the open descriptor, so the 0600 mode lands on the very file that was opened. A
// non-regular file gets the kNotAFile code.
std::expected<void, std::error_code> harden_private_file(int fd) {
  struct stat info {};
  if (::fstat(fd, &info) != 0) return std::unexpected(last_error());
  if (!S_ISREG(info.st_mode)) return std::unexpected(std::error_code(1, kNotAFile));
  if (::fchmod(fd, 0600) != 0) return std::unexpected(last_error());
  return {};
}

// The rename replaces the target in one step, so readers see the old file or the new one, never
// part of one.
std::expected<void, std::error_code> replace_file(const fs::path& temporary,
                                                  const fs::path& target) {
  if (::rename(temporary.c_str(), target.c_str()) != 0) return std::unexpected(last_error());
  return {};
}

// The folder flush after the rename is best effort here: its failure is ignored.
std::expected<void, PrivateConfigError> save_private_json(const fs::path& folder,
                                                          std::string_view file_name,
                                                          std::string_view bytes) {
  return save_private_json_with(folder, file_name, bytes, false);
}

namespace {

// Steps of a save from the creation of the temporary file to the folder flush.
std::expected<void, std::error_code> write_and_replace(const fs::path& folder,
                                                       const fs::path& temporary,
                                                       const fs::path& target,
                                                       std::string_view bytes,
                                                       bool require_folder_flush) {
  // Exclusive create without following links fails on any existing entry at this name, so nothing
  // is written through a planted file or link.
  Descriptor fd(::open(temporary.c_str(),
                       O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (!fd.valid()) return std::unexpected(last_error());
  TRY(harden_private_file(fd.get()));
  std::size_t written = 0;
  // write may take fewer bytes than asked, so the loop resumes from written; EINTR retries.
  while (written < bytes.size()) {
    const ssize_t put = ::write(fd.get(), bytes.data() + written, bytes.size() - written);
    if (put < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(last_error());
    }
    written += static_cast<std::size_t>(put);
  }
  // Contents are synced before the rename, so after a crash the target holds the old bytes or all
  // the new ones.
  if (!full_sync(fd.get())) return std::unexpected(last_error());
  // The target is checked again right before the rename, since it may have changed after the
  // earlier check.
  if (!reject_unsafe_file_target(target)) {
    return std::unexpected(std::error_code(1, kUnsafeTarget));
  }
  TRY(replace_file(temporary, target));
  if (!flush_folder(folder) && require_folder_flush) return std::unexpected(last_error());
  return {};
}

}  // namespace

// Checks the name, prepares the folder and checks the target. It then writes a temporary file
// named "." + name + "." + a random UUID + ".tmp" in the same folder, so concurrent saves do not
// collide. Every failure is reported as kIo.
std::expected<void, PrivateConfigError> save_private_json_with(const fs::path& folder,
                                                               std::string_view file_name,
                                                               std::string_view bytes,
                                                               bool require_folder_flush) {
  if (!valid_file_name(file_name)) return std::unexpected(Error::kIo);
  TRY(prepare_private_directory(folder));
  const fs::path target = folder / file_name;
  TRY(reject_unsafe_file_target(target));
  const fs::path temporary =
      folder / ("." + std::string(file_name) + "." + base::Uuid::new_v4().to_string() + ".tmp");
  if (!write_and_replace(folder, temporary, target, bytes, require_folder_flush)) {
    // After a completed rename the temporary name is gone and this removes nothing.
    ::unlink(temporary.c_str());
    return std::unexpected(Error::kIo);
  }
  return {};
}

// Takes the first free name among file_name, file_name.2 and so on up to file_name.1000, by
// exclusive create, so no existing copy is overwritten. With "x.json" and "x.json.2" present, it
// writes "x.json.3" and returns that name.
std::expected<std::string, PrivateConfigError> save_private_copy(const fs::path& folder,
                                                                 std::string_view file_name,
                                                                 std::string_view bytes) {
  if (!valid_file_name(file_name)) return std::unexpected(Error::kIo);
  TRY(prepare_private_directory(folder));
  // Far more copies than anyone keeps; a bound all the same, so a full folder ends the search.
  constexpr int kMostCopies = 1000;
  for (int number = 1; number <= kMostCopies; ++number) {
    std::string name(file_name);
    if (number > 1) name += "." + std::to_string(number);
    const fs::path target = folder / name;
    Descriptor fd(
        ::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!fd.valid()) {
      if (errno == EEXIST) continue;
      return std::unexpected(Error::kIo);
    }
    std::size_t written = 0;
    // A failed harden skips the writes and leads straight to removing the file.
    bool complete = static_cast<bool>(harden_private_file(fd.get()));
    while (complete && written < bytes.size()) {
      const ssize_t put = ::write(fd.get(), bytes.data() + written, bytes.size() - written);
      if (put < 0 && errno == EINTR) continue;
      if (put < 0) {
        complete = false;
      } else {
        written += static_cast<std::size_t>(put);
      }
    }
    if (!complete || !full_sync(fd.get()) || !flush_folder(folder)) {
      // A partial copy is no copy: the name goes back to being free.
      ::unlink(target.c_str());
      return std::unexpected(Error::kIo);
    }
    return name;
  }
  return std::unexpected(Error::kIo);
}

// Walks the parent folder like prepare_private_directory but creates nothing. The first missing
// component stops the walk, and only a complete walk must resolve to itself. The file must then be
// regular and have the same device and inode before the open, after it and through the handle. Its
// mode is reset to 0600 and it is synced. Any mismatch is kUnsafe.
std::expected<std::optional<PrivateFile>, PrivateConfigError> open_private_json(
    const fs::path& file) {
  const fs::path walk = TRY(directory_for_component_walk(parent_or_dot(file)));
  fs::path built;
  bool complete = true;
  for (const std::string& part : raw_components(walk.string())) {
    if (part == "/") {
      built = "/";
      continue;
    }
    if (part == ".") continue;
    if (part == "..") return std::unexpected(Error::kUnsafe);
    built /= part;
    struct stat info {};
    if (::lstat(built.c_str(), &info) == 0) {
      if (S_ISDIR(info.st_mode)) continue;
      return std::unexpected(Error::kUnsafe);
    }
    if (errno != ENOENT) return std::unexpected(Error::kUnsafe);
    complete = false;
    break;
  }
  if (complete) TRY(verify_directory_resolves_to(built, built));

  struct stat info {};
  if (::lstat(file.c_str(), &info) != 0) {
    // A missing file, or a missing folder above it, is an empty optional rather than an error.
    if (errno == ENOENT) return std::optional<PrivateFile>();
    return std::unexpected(Error::kUnsafe);
  }
  if (!S_ISREG(info.st_mode)) return std::unexpected(Error::kUnsafe);
  // Taken just before the open; the identity checks below compare against it.
  struct stat before {};
  if (::lstat(file.c_str(), &before) != 0) return std::unexpected(Error::kUnsafe);
  Descriptor fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  if (!fd.valid()) return std::unexpected(Error::kUnsafe);
  struct stat after {};
  struct stat handle {};
  if (::lstat(file.c_str(), &after) != 0 || ::fstat(fd.get(), &handle) != 0) {
    return std::unexpected(Error::kUnsafe);
  }
  if (!S_ISREG(after.st_mode) || !S_ISREG(handle.st_mode) || !same_identity(before, after) ||
      !same_identity(before, handle)) {
    return std::unexpected(Error::kUnsafe);
  }
  if (!harden_private_file(fd.get()) || !full_sync(fd.get())) {
    return std::unexpected(Error::kUnsafe);
  }
  // release passes the descriptor to PrivateFile, so Descriptor's destructor does not close it.
  return std::optional<PrivateFile>(PrivateFile(fd.release()));
}

}  // namespace private_config

}  // namespace tarnwick::config
