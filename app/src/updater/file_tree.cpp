#include "updater/file_tree.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "base/child_process.h"

namespace tarnwick::updater {

namespace {

// `name` in the folder `parent`; `parent` stays open.
void remove_entry_at(int parent, const char* name, uid_t owner) {
  struct stat entry {};
  if (::fstatat(parent, name, &entry, AT_SYMLINK_NOFOLLOW) != 0) return;
  if (entry.st_uid != owner) return;
  if (!S_ISDIR(entry.st_mode)) {
    ::unlinkat(parent, name, 0);
    return;
  }
  const int fd = ::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return;
  // The name may have been swapped for another folder since the look above.
  struct stat opened {};
  if (::fstat(fd, &opened) != 0 || opened.st_dev != entry.st_dev || opened.st_ino != entry.st_ino) {
    ::close(fd);
    return;
  }
  const int listing = ::dup(fd);
  DIR* dir = listing >= 0 ? ::fdopendir(listing) : nullptr;
  if (dir == nullptr) {
    if (listing >= 0) ::close(listing);
    ::close(fd);
    return;
  }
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
  if (name.empty() || name == "." || name == "..") return;
  const std::filesystem::path parent = path.has_parent_path() ? path.parent_path() : ".";
  const int fd = ::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  remove_entry_at(fd, name.c_str(), ::geteuid());
  ::close(fd);
}

bool run_trusted_tool(const std::string& program, const std::vector<std::string>& args) {
  if (args.size() < 2 || args.size() > 6 || !program.starts_with('/')) return false;
  base::ChildOptions options;
  options.program = program;
  options.args = args;
  options.stdin_mode = base::ChildStdio::kNull;
  options.stdout_mode = base::ChildStdio::kNull;
  options.stderr_mode = base::ChildStdio::kNull;
  auto child = base::ChildProcess::spawn(options);
  if (!child) return false;
  auto status = child->reap();
  return status && status->success();
}

}  // namespace tarnwick::updater
