/*
 * Works on the file system through descriptors. remove_tree opens the parent folder, and
 * remove_entry_at walks down by name from open folder descriptors without following links, passing
 * over entries that another user owns. check_release_tree opens the unpacked root, and walk_folder
 * recurses through it with one shared TreeWalk holding the byte limit, deadline and running total.
 * The walk refuses links leading outside the root (or outside the bundle within it), hard links
 * and special files, and resets modes as it goes. run_trusted_tool runs a tool through
 * base::run_bounded_child with its standard streams on the null device.
 */
#include "updater/file_tree.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <linux/openat2.h>
#include <sys/syscall.h>

#include <cerrno>
#include <cstring>

#include "base/bounded_child.h"
#include "base/child_process.h"

namespace tarnwick::updater {

namespace {

// `name` in the folder `parent`; `parent` stays open.
void remove_entry_at(int parent, const char* name, uid_t owner) {
  struct stat entry {};
  // An entry that vanished or cannot be examined is skipped without following a link.
  if (::fstatat(parent, name, &entry, AT_SYMLINK_NOFOLLOW) != 0) return;
  // An entry of another user is left in place, and so is every folder above it, because removing a
  // folder that is not empty fails.
  if (entry.st_uid != owner) return;
  if (!S_ISDIR(entry.st_mode)) {
    ::unlinkat(parent, name, 0);
    return;
  }
  // O_NOFOLLOW refuses a link swapped in under the same name, and O_DIRECTORY refuses anything
  // that is not a folder.
  const int fd = ::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return;
  // The name may have been swapped for another folder since the look above.
  struct stat opened {};
  if (::fstat(fd, &opened) != 0 || opened.st_dev != entry.st_dev || opened.st_ino != entry.st_ino) {
    ::close(fd);
    return;
  }
  // closedir closes the descriptor it was given, so listing works on a copy and fd stays open for
  // the removals below.
  const int listing = ::dup(fd);
  DIR* dir = listing >= 0 ? ::fdopendir(listing) : nullptr;
  if (dir == nullptr) {
    if (listing >= 0) ::close(listing);
    ::close(fd);
    return;
  }
  // All names are gathered and the listing is closed before anything is removed, so the listing is
  // never read while it changes.
  std::vector<std::string> names;
  while (const dirent* child = ::readdir(dir)) {
    if (std::strcmp(child->d_name, ".") == 0 || std::strcmp(child->d_name, "..") == 0) continue;
    names.emplace_back(child->d_name);
  }
  ::closedir(dir);
  for (const auto& child : names) remove_entry_at(fd, child.c_str(), owner);
  ::close(fd);
  ::unlinkat(parent, name, AT_REMOVEDIR);
}

}  // namespace

// An error on opening the folder or on any step of the listing gives an empty result, never a
// partial one.
std::vector<std::filesystem::path> directory_entries(const std::filesystem::path& folder) {
  std::vector<std::filesystem::path> out;
  std::error_code error;
  std::filesystem::directory_iterator it(folder, error);
  if (error) return {};
  for (const std::filesystem::directory_iterator end; it != end; it.increment(error)) {
    if (error) return {};
    out.push_back(it->path());
  }
  if (error) return {};
  return out;
}

void remove_tree(const std::filesystem::path& path) {
  const std::filesystem::path name = path.filename();
  // For example, "/tmp/x/" has an empty file name and removes nothing; "." and ".." are refused so
  // the folder holding them is never removed.
  if (name.empty() || name == "." || name == "..") return;
  // A bare name such as "foo" is looked up in the current folder.
  const std::filesystem::path parent = path.has_parent_path() ? path.parent_path() : ".";
  const int fd = ::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  remove_entry_at(fd, name.c_str(), ::geteuid());
  ::close(fd);
}

bool run_trusted_tool(const std::string& program, const std::vector<std::string>& args,
                      std::optional<std::chrono::nanoseconds> time_limit) {
  // For example, one argument, seven arguments or a relative program such as "cp" returns false
  // without running anything.
  if (args.size() < 2 || args.size() > 6 || !program.starts_with('/')) return false;
  base::BoundedChildOptions options;
  options.child.program = program;
  options.child.args = args;
  options.child.stdin_mode = base::ChildStdio::kNull;
  options.child.stdout_mode = base::ChildStdio::kNull;
  options.child.stderr_mode = base::ChildStdio::kNull;
  // This thread waits for the tool, so the tool dies with it.
  options.child.kill_with_parent = true;
  options.time_limit = time_limit;
  auto run = base::run_bounded_child(options);
  // A run that could not start, was stopped at the limit, or has no exit status counts as failure.
  return run && !run->timed_out && run->status && run->status->success();
}

namespace {

// A release is a few levels deep; a tree far deeper is made to exhaust whoever walks it.
constexpr int kMaxReleaseDepth = 64;

using Refusal = ReleaseTreeRefusal;

// One walk is shared by the whole recursion: max_bytes and deadline stay fixed while bytes adds up
// every regular file seen.
struct TreeWalk {
  std::uint64_t max_bytes = 0;
  std::chrono::steady_clock::time_point deadline;
  std::uint64_t bytes = 0;
};

// Whether the link's target, read from the folder `link_folder` (a path of real folders under
// `root`), stays under `root` after every link on the way is followed.
bool link_stays_beneath(int root, const std::filesystem::path& link_folder,
                        const std::string& target) {
  if (target.empty() || target.starts_with('/')) return false;
  // The target is joined to the link's folder, relative to root. For example, "lib" with the
  // target "../x" gives "lib/../x".
  const std::filesystem::path path = link_folder / target;
  open_how how{};
  how.flags = O_PATH | O_CLOEXEC;
  // RESOLVE_BENEATH makes the kernel fail any resolution that leaves root, including through links
  // on the way. A target that names nothing fails to open too and is refused.
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
  const int fd = static_cast<int>(::syscall(SYS_openat2, root, path.c_str(), &how, sizeof how));
  if (fd >= 0) {
    ::close(fd);
    return true;
  }
  // Only these two errors fall back to the check below; any other failure, such as the EXDEV of an
  // escape, refuses the link.
  if (errno != ENOSYS && errno != EPERM) return false;
  // Without openat2: a relative target that never climbs can only lead further down, however
  // many links it passes through.
  for (const auto& part : std::filesystem::path(target)) {
    // For example, "a/b" passes, while "a/../b" is refused even though it would stay inside.
    if (part == "..") return false;
  }
  return true;
}

std::expected<void, Refusal> walk_folder(int folder, int root, const std::filesystem::path& here,
                                         int depth, const std::optional<std::string>& bundle_name,
                                         TreeWalk& walk) {
  // The root is depth 0, so a folder nested more than 64 levels down is refused.
  if (depth > kMaxReleaseDepth) return std::unexpected(Refusal::kUnreadable);
  // closedir closes its descriptor, so the listing uses a copy and folder stays open for the
  // lookups below.
  const int listing = ::dup(folder);
  DIR* dir = listing >= 0 ? ::fdopendir(listing) : nullptr;
  if (dir == nullptr) {
    if (listing >= 0) ::close(listing);
    return std::unexpected(Refusal::kUnreadable);
  }
  std::vector<std::string> names;
  while (const dirent* child = ::readdir(dir)) {
    if (std::strcmp(child->d_name, ".") == 0 || std::strcmp(child->d_name, "..") == 0) continue;
    names.emplace_back(child->d_name);
  }
  ::closedir(dir);
  for (const auto& name : names) {
    // The deadline is checked once for every entry, so a huge flat folder cannot outrun it.
    if (std::chrono::steady_clock::now() >= walk.deadline) {
      return std::unexpected(Refusal::kUnreadable);
    }
    struct stat entry {};
    if (::fstatat(folder, name.c_str(), &entry, AT_SYMLINK_NOFOLLOW) != 0) {
      return std::unexpected(Refusal::kUnreadable);
    }
    if (S_ISLNK(entry.st_mode)) {
      if (entry.st_nlink > 1) return std::unexpected(Refusal::kHardLink);
      // There is one byte more than the size that fstatat reported. A result that fills the whole
      // buffer means the link changed since then, and it is refused. For example, st_size 5 gives
      // a buffer of 6, and a length of 6 is refused.
      std::string target(static_cast<std::size_t>(entry.st_size) + 1, '\0');
      const ssize_t length = ::readlinkat(folder, name.c_str(), target.data(), target.size());
      if (length < 0 || static_cast<std::size_t>(length) >= target.size()) {
        return std::unexpected(Refusal::kUnreadable);
      }
      target.resize(static_cast<std::size_t>(length));
      if (!link_stays_beneath(root, here, target)) return std::unexpected(Refusal::kLinkLeaves);
    } else if (S_ISREG(entry.st_mode)) {
      if (entry.st_nlink > 1) return std::unexpected(Refusal::kHardLink);
      // The total spans the whole tree. For example, with max_bytes 100, files of 60 and then 50
      // bytes are refused at 110.
      walk.bytes += static_cast<std::uint64_t>(entry.st_size);
      if (walk.bytes > walk.max_bytes) return std::unexpected(Refusal::kTooLarge);
      // Any execute bit gives 0755, otherwise 0644, so special and writable bits are dropped.
      const mode_t mode = (entry.st_mode & 0111) != 0 ? 0755 : 0644;
      if (::fchmodat(folder, name.c_str(), mode, 0) != 0) {
        return std::unexpected(Refusal::kUnreadable);
      }
    } else if (S_ISDIR(entry.st_mode)) {
      // Before opening it: a folder unpacked without read or search permission is ours to fix.
      if (::fchmodat(folder, name.c_str(), 0755, 0) != 0) {
        return std::unexpected(Refusal::kUnreadable);
      }
      const int child = ::openat(folder, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW |
                                                           O_CLOEXEC);
      if (child < 0) return std::unexpected(Refusal::kUnreadable);
      // Links inside the bundle must stay inside the bundle, not merely inside the folder.
      const bool is_bundle = depth == 0 && bundle_name == name;
      auto walked = walk_folder(child, is_bundle ? child : root,
                                is_bundle ? std::filesystem::path(".") : here / name, depth + 1,
                                std::nullopt, walk);
      ::close(child);
      // The first refusal ends the whole walk and is passed up unchanged.
      if (!walked) return walked;
    } else {
      // Anything else, such as a device, FIFO or socket, is refused.
      return std::unexpected(Refusal::kSpecialFile);
    }
  }
  return {};
}

}  // namespace

std::expected<std::uint64_t, ReleaseTreeRefusal> check_release_tree(
    const std::filesystem::path& root, const std::filesystem::path& bundle,
    std::uint64_t max_bytes, std::chrono::steady_clock::time_point deadline) {
  const int fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return std::unexpected(Refusal::kUnreadable);
  TreeWalk walk{max_bytes, deadline, 0};
  std::optional<std::string> bundle_name;
  // The name is set only when bundle lies directly in root, with root spelled the same way.
  // Otherwise links in the bundle are checked only against root.
  if (bundle.parent_path() == root) bundle_name = bundle.filename().string();
  // At the top, the folder being listed and the root of the link checks are the same descriptor.
  auto walked = walk_folder(fd, fd, ".", 0, bundle_name, walk);
  ::close(fd);
  if (!walked) return std::unexpected(walked.error());
  return walk.bytes;
}

}  // namespace tarnwick::updater
