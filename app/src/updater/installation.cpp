#include "updater/installation.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <utility>

#include "base/hash.h"
#include "base/log.h"
#include "base/unicode.h"
#include "updater/file_tree.h"
#include "updater/update_check.h"

namespace tarnwick::updater {

std::atomic<bool> apply_in_flight{false};

namespace {

using Path = std::filesystem::path;

std::string numbered(std::string_view prefix, pid_t pid, std::string_view suffix = {}) {
  return std::string(prefix) + std::to_string(pid) + std::string(suffix);
}

void sync_folder(const Path& folder) {
  base::UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd.valid()) return;
  while (::fsync(fd.get()) != 0 && errno == EINTR) {
  }
}

// The install lock beside the bundle; none when another process holds it or it cannot be made.
enum class LockOutcome { kHeld, kBusy, kUnavailable };
LockOutcome take_install_lock(const Path& parent, base::UniqueFd& out) {
  const Path path = parent / kInstallLockName;
  base::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644));
  if (!fd.valid()) return LockOutcome::kUnavailable;
  int locked;
  do {
    locked = ::flock(fd.get(), LOCK_EX | LOCK_NB);
  } while (locked != 0 && errno == EINTR);
  if (locked != 0) return errno == EWOULDBLOCK ? LockOutcome::kBusy : LockOutcome::kUnavailable;
  out = std::move(fd);
  return LockOutcome::kHeld;
}

// Removes what an earlier attempt left, unless a process holds the folder's lock: a download in
// use, or a running build that a failed swap left there.
void remove_leftover(const Path& path) {
  base::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (fd.valid() && ::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) return;
  remove_tree(path);
}

bool exists_here(const Path& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0;
}

// Where a failed swap and its undo left this process's running build, and the lock on that
// folder when it could not be renamed out of the clean-ups' way (held until the process ends).
struct KeptBuild {
  std::mutex mutex;
  std::optional<Path> at;
  std::vector<base::UniqueFd> locks;
};

KeptBuild& kept_build() {
  static KeptBuild kept;
  return kept;
}

std::optional<Path> running_build_kept() {
  KeptBuild& kept = kept_build();
  std::lock_guard guard(kept.mutex);
  return kept.at;
}

// The first free "Tarnwick-kept-<pid>[-<n>].app" beside `folder`, taken by renaming `folder`;
// none when the rename fails for another reason than a taken name.
std::optional<Path> rename_to_kept_name(const Path& folder, const Installation::Move& rename,
                                        pid_t pid) {
  constexpr int kMostTries = 100;
  for (int number = 1; number <= kMostTries; ++number) {
    std::string name = numbered(kKeptPrefix, pid);
    if (number > 1) name += "-" + std::to_string(number);
    const Path candidate = folder.parent_path() / (name + ".app");
    if (exists_here(candidate)) continue;
    if (rename(folder, candidate)) return candidate;
    if (errno != EEXIST) return std::nullopt;
  }
  return std::nullopt;
}

// Keeps the running build that a swap and its undo left in `folder` (a name clean-ups remove),
// logs what became of it, and answers where it is. No other update runs in this process from
// here on.
Path keep_running_build(const Path& folder, const Installation::Move& rename, pid_t pid) {
  const std::string failed = "an update could not be undone; ";
  Path at = folder;
  if (auto renamed = rename_to_kept_name(folder, rename, pid)) {
    at = *renamed;
    sync_folder(at.parent_path());
    base::log::error(failed + "the running Tarnwick build was left at " + at.string());
  } else {
    base::UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (fd.valid() && ::flock(fd.get(), LOCK_EX | LOCK_NB) == 0) {
      {
        KeptBuild& kept = kept_build();
        std::lock_guard guard(kept.mutex);
        kept.locks.push_back(std::move(fd));
      }
      base::log::error(failed + "the running Tarnwick build was left at " + folder.string() +
                       "; it could not be renamed, so only this process's lock keeps it from "
                       "an update's clean-up, until the process ends");
    } else {
      base::log::error(failed + "the running Tarnwick build is at " + folder.string() +
                       ", but it could be neither renamed nor locked, so an update's clean-up "
                       "may remove it");
    }
  }
  KeptBuild& kept = kept_build();
  std::lock_guard guard(kept.mutex);
  kept.at = at;
  return at;
}

bool name_has_prefix(const Path& entry, std::string_view prefix) {
  const std::string name = entry.filename().string();
  return base::is_valid_utf8(name) && name.starts_with(prefix);
}

// Staged copies, moved-aside bundles and probe folders of earlier attempts (this process's lock
// keeps any other installation beside the bundle out).
void clean_beside(const Path& parent, const Path& bundle) {
  for (const Path& entry : directory_entries(parent)) {
    if (entry == bundle) continue;
    if (name_has_prefix(entry, kUpdatePrefix) || name_has_prefix(entry, kPreviousPrefix)) {
      remove_leftover(entry);
    }
  }
}

// Download folders of earlier attempts. One still locked belongs to an installation running in
// another folder of bundles and is left alone.
void clean_temp(const Path& temp_dir) {
  for (const Path& entry : directory_entries(temp_dir)) {
    if (name_has_prefix(entry, kDownloadPrefix)) remove_leftover(entry);
  }
}

// The private download folder: removed with everything in it on every way out, and locked while
// it lives so that another installation's clean-up passes it by.
class DownloadFolder {
 public:
  static std::optional<DownloadFolder> create(const Path& temp_dir, pid_t pid) {
    std::string pattern = (temp_dir / numbered(kDownloadPrefix, pid, "-XXXXXX")).string();
    if (::mkdtemp(pattern.data()) == nullptr) return std::nullopt;
    DownloadFolder folder(pattern);
    folder.fd_ = base::UniqueFd(::open(pattern.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW |
                                                            O_CLOEXEC));
    struct stat info {};
    // Removed by someone's clean-up in the instant before the lock: start afresh is not worth it.
    if (!folder.fd_.valid() || ::flock(folder.fd_.get(), LOCK_EX | LOCK_NB) != 0 ||
        ::fstat(folder.fd_.get(), &info) != 0 || info.st_nlink == 0) {
      return std::nullopt;
    }
    return folder;
  }
  DownloadFolder(DownloadFolder&& other) noexcept
      : path_(std::exchange(other.path_, Path())), fd_(std::move(other.fd_)) {}
  DownloadFolder& operator=(DownloadFolder&&) = delete;
  ~DownloadFolder() {
    if (!path_.empty()) remove_tree(path_);
  }
  const Path& path() const { return path_; }

 private:
  explicit DownloadFolder(Path path) : path_(std::move(path)) {}
  Path path_;
  base::UniqueFd fd_;
};

enum class Digest { kMatches, kDiffers, kUnreadable };

Digest check_digest(const Path& file, std::string_view expected) {
  base::UniqueFd fd(::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd.valid()) return Digest::kUnreadable;
  base::Sha256 hasher;
  char buffer[1 << 16];
  for (;;) {
    auto got = base::read_some(fd.get(), buffer);
    if (!got) return Digest::kUnreadable;
    if (*got == 0) break;
    hasher.update(std::string_view(buffer, *got));
  }
  const std::string actual = base::to_hex(hasher.finish());
  if (actual.size() != expected.size()) return Digest::kDiffers;
  for (std::size_t i = 0; i < actual.size(); ++i) {
    char e = expected[i];
    if (e >= 'A' && e <= 'Z') e = static_cast<char>(e - 'A' + 'a');
    if (actual[i] != e) return Digest::kDiffers;
  }
  return Digest::kMatches;
}

bool is_real_folder(const Path& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

std::unexpected<UpdateFailure> fail(std::string_view message) {
  return std::unexpected(UpdateFailure{message});
}

std::optional<std::chrono::nanoseconds> time_left(std::chrono::steady_clock::time_point deadline) {
  const auto left = deadline - std::chrono::steady_clock::now();
  if (left <= std::chrono::nanoseconds::zero()) return std::nullopt;
  return std::chrono::duration_cast<std::chrono::nanoseconds>(left);
}

// The archive decompressed into `out` by gzip, through this process, so that it stops at
// `max_bytes` and at the deadline: a small archive may hold a huge stream. gzip runs in a group
// of its own that dies with this thread.
bool decompress_bounded(const Path& archive, const Path& out, std::uint64_t max_bytes,
                        std::chrono::steady_clock::time_point deadline) {
  base::ChildOptions options;
  options.program = kGzip;
  options.args = {"-d", "-c", archive.string()};
  options.stdin_mode = base::ChildStdio::kNull;
  options.stderr_mode = base::ChildStdio::kNull;
  options.kill_with_parent = true;
  base::UniqueFd into(
      ::open(out.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!into.valid()) return false;
  // A child still running when this returns early is killed with its group and reaped.
  auto child = base::ChildProcess::spawn(options);
  if (!child) return false;
  base::UniqueFd from = child->take_stdout();
  std::uint64_t total = 0;
  std::vector<char> buffer(1 << 16);
  for (;;) {
    const auto left = time_left(deadline);
    if (!left) return false;
    pollfd ready{from.get(), POLLIN, 0};
    const auto wait_ms = std::chrono::ceil<std::chrono::milliseconds>(*left).count();
    const int polled = ::poll(&ready, 1, static_cast<int>(std::min<long long>(wait_ms, 60'000)));
    if (polled < 0 && errno != EINTR) return false;
    if (polled <= 0) continue;
    auto got = base::read_some(from.get(), buffer);
    if (!got) return false;
    if (*got == 0) break;
    total += *got;
    if (total > max_bytes) return false;
    if (!base::write_all(into.get(), std::string_view(buffer.data(), *got))) return false;
  }
  auto status = child->reap();
  return status && status->success();
}

}  // namespace

std::string UpdateFailure::text() const {
  std::string out(message);
  if (!running_build_left_at.empty()) {
    out += " The running Tarnwick build was left at " + running_build_left_at.string() + ".";
  }
  return out;
}

InstallOptions InstallOptions::system() {
  InstallOptions options;
  options.executable = running_executable();
  std::error_code error;
  options.temp_dir = std::filesystem::temp_directory_path(error);
  if (error) options.temp_dir = "/tmp";
  options.pid = ::getpid();
  options.make_transport = [] {
    return std::make_unique<ReleaseSiteTransport>(ReleaseSiteTransport::make_default());
  };
  options.rename = [](const Path& from, const Path& to) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) {
      return true;
    }
    // A file system without the flag: a look first, then the plain rename.
    if (errno != EINVAL) return false;
    if (exists_here(to)) {
      errno = EEXIST;
      return false;
    }
    return ::rename(from.c_str(), to.c_str()) == 0;
  };
  options.exchange = [](const Path& one, const Path& other) {
    return ::renameat2(AT_FDCWD, one.c_str(), AT_FDCWD, other.c_str(), RENAME_EXCHANGE) == 0;
  };
  return options;
}

Installation::Installation(Path bundle, Path executable, Path previous, base::UniqueFd lock,
                           Move exchange, Move rename, pid_t pid)
    : bundle_(std::move(bundle)),
      executable_(std::move(executable)),
      previous_(std::move(previous)),
      lock_(std::move(lock)),
      exchange_(std::move(exchange)),
      rename_(std::move(rename)),
      pid_(pid) {}

std::optional<Path> Installation::roll_back() {
  // The new build goes to the moved-aside name, and from there away.
  if (exchange_(previous_, bundle_)) {
    remove_tree(previous_);
    sync_folder(bundle_.parent_path());
    return std::nullopt;
  }
  sync_folder(bundle_.parent_path());
  return keep_running_build(previous_, rename_, pid_);
}

void Installation::finish() { remove_tree(previous_); }

std::expected<Installation, UpdateFailure> apply_update_once(const InstallOptions& options) {
  // 0. Not after a swap and its undo failed here: the running build is no longer the bundle.
  if (auto kept = running_build_kept()) {
    return std::unexpected(UpdateFailure{message::kEarlierUndoFailed, std::move(*kept)});
  }

  // 1. The bundle, and the right to change what lies beside it.
  if (!options.executable) return fail(message::kCannotLocate);
  auto found = bundle_root_from_exe(*options.executable);
  if (!found || !found->has_parent_path()) return fail(message::kNotInBundle);
  const Path bundle = *found;
  const Path parent = bundle.parent_path();
  base::UniqueFd lock;
  switch (take_install_lock(parent, lock)) {
    case LockOutcome::kHeld:
      break;
    case LockOutcome::kBusy:
      return fail(message::kAlreadyApplying);
    case LockOutcome::kUnavailable:
      return fail(message::kReplace);
  }

  // 2, 3. What earlier attempts left.
  clean_beside(parent, bundle);
  clean_temp(options.temp_dir);

  // 4, 5. The transport and a fresh private download folder.
  std::unique_ptr<UpdateTransport> transport = options.make_transport();
  auto download = DownloadFolder::create(options.temp_dir, options.pid);
  if (!download) return fail(message::kDownloadFolder);

  // 6. The manifest; its commit is not compared with ours.
  auto text = transport->fetch_manifest();
  if (!text) return fail(message::kManifest);
  auto manifest = update_manifest_from_json(*text);
  if (!manifest) return fail(message::kManifest);

  // 7, 8. The archive, hashed before anything reads its content.
  const Path archive = download->path() / manifest->asset;
  if (!transport->download_asset(manifest->asset, archive)) return fail(message::kDownload);
  switch (check_digest(archive, manifest->sha256)) {
    case Digest::kMatches:
      break;
    case Digest::kUnreadable:
      return fail(message::kDownload);
    case Digest::kDiffers:
      ::unlink(archive.c_str());
      return fail(message::kIntegrity);
  }

  // 9. Unpacked only inside the private folder, within bounds of size and time, and checked
  // whole before anything of it leaves the folder.
  const auto deadline = std::chrono::steady_clock::now() + options.unpack_time_limit;
  const Path stream = download->path() / "archive.tar";
  const Path unpacked = download->path() / kUnpackFolder;
  if (!decompress_bounded(archive, stream, options.max_unpacked_bytes, deadline) ||
      ::mkdir(unpacked.c_str(), 0700) != 0) {
    return fail(message::kOpenArchive);
  }
  auto left = time_left(deadline);
  // Owners are never taken from the archive, whoever unpacks it.
  if (!left || !run_trusted_tool(options.tar,
                                 {"-x", "-f", stream.string(), "-C", unpacked.string(),
                                  "--no-same-owner"},
                                 *left)) {
    return fail(message::kOpenArchive);
  }
  ::unlink(stream.c_str());

  // 10. Exactly one bundle at the top, and a real folder rather than a link out of the archive.
  std::vector<Path> apps;
  for (const Path& entry : directory_entries(unpacked)) {
    if (entry.extension() == ".app") apps.push_back(entry);
  }
  if (apps.size() != 1 || !is_real_folder(apps.front())) return fail(message::kNotOneApp);
  if (!check_release_tree(unpacked, apps.front(), options.max_unpacked_bytes, deadline)) {
    return fail(message::kOpenArchive);
  }

  // 11. Staged beside the running bundle, on the same file system, so the swap is a rename.
  const Path staged = parent / numbered(kUpdatePrefix, options.pid, ".app");
  remove_leftover(staged);
  // A leftover that could not be removed would make cp copy into it instead of as it.
  left = time_left(deadline);
  if (exists_here(staged) || !left ||
      !run_trusted_tool(kCopyTool, {"-a", apps.front().string(), staged.string()}, *left)) {
    remove_leftover(staged);
    return fail(message::kCopy);
  }
  download.reset();
  transport.reset();

  // 12. The swap: one exchange, so the bundle's path is never without a whole bundle; the old
  // build, now at the staged name, then takes its moved-aside name.
  const Path previous = parent / numbered(kPreviousPrefix, options.pid, ".app");
  remove_leftover(previous);
  if (exists_here(previous) || !options.exchange(staged, bundle)) {
    remove_tree(staged);
    return fail(message::kReplace);
  }
  if (!options.rename(staged, previous)) {
    // Until the exchange back succeeds, the staged name holds the running build.
    if (!options.exchange(staged, bundle)) {
      sync_folder(parent);
      return std::unexpected(UpdateFailure{
          message::kMoveIntoPlace, keep_running_build(staged, options.rename, options.pid)});
    }
    remove_tree(staged);
    sync_folder(parent);
    return fail(message::kMoveIntoPlace);
  }
  sync_folder(parent);
  return Installation(bundle, bundle / "bin" / options.executable->filename(), previous,
                      std::move(lock), options.exchange, options.rename, options.pid);
}

namespace {

std::vector<std::string> own_arguments() {
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::string> out;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t end = text.find('\0', start);
    if (end == std::string::npos) {
      out.push_back(text.substr(start));
      break;
    }
    out.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

void mark_descriptors_close_on_exec() {
  if (::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC) == 0) return;
  // Kernels before 5.11: one descriptor at a time.
  for (const Path& entry : directory_entries("/proc/self/fd")) {
    const std::string name = entry.filename().string();
    char* end = nullptr;
    const long fd = std::strtol(name.c_str(), &end, 10);
    if (end == name.c_str() || *end != '\0' || fd < 3) continue;
    const int flags = ::fcntl(static_cast<int>(fd), F_GETFD);
    if (flags >= 0) ::fcntl(static_cast<int>(fd), F_SETFD, flags | FD_CLOEXEC);
  }
}

}  // namespace

int exec_in_place(const Path& executable) {
  std::vector<std::string> args = own_arguments();
  if (args.empty()) args.push_back(executable.string());
  std::vector<char*> argv;
  argv.reserve(args.size() + 1);
  for (auto& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);

  mark_descriptors_close_on_exec();
  // The new program starts with no signal blocked, whatever this worker thread had blocked.
  sigset_t none;
  sigset_t before;
  sigemptyset(&none);
  ::pthread_sigmask(SIG_SETMASK, &none, &before);
  ::execv(executable.c_str(), argv.data());
  const int error = errno;
  ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
  return error;
}

UpdateFailure restart_into(Installation installation, const ExecFunction& exec) {
  exec(installation.executable());
  const auto kept = installation.roll_back();
  return UpdateFailure{message::kMoveIntoPlace, kept.value_or(Path())};
}

UpdateFailure apply_and_restart(const InstallOptions& options, const ExecFunction& exec) {
  if (apply_in_flight.exchange(true)) return UpdateFailure{message::kAlreadyApplying};
  auto installed = apply_update_once(options);
  if (!installed) {
    apply_in_flight = false;
    return installed.error();
  }
  const UpdateFailure failure = restart_into(std::move(*installed), exec);
  apply_in_flight = false;
  return failure;
}

void remove_replaced_bundle_of(const std::optional<Path>& executable, pid_t pid) {
  if (!executable) return;
  auto bundle = bundle_root_from_exe(*executable);
  if (!bundle || !bundle->has_parent_path()) return;
  const Path parent = bundle->parent_path();
  const Path previous = parent / numbered(kPreviousPrefix, pid, ".app");
  if (!exists_here(previous)) return;
  base::UniqueFd lock;
  if (take_install_lock(parent, lock) != LockOutcome::kHeld) return;
  remove_tree(previous);
}

void remove_replaced_bundle() { remove_replaced_bundle_of(running_executable(), ::getpid()); }

void remove_stale_downloads(const Path& temp_dir) { clean_temp(temp_dir); }

void remove_stale_downloads() { remove_stale_downloads(InstallOptions::system().temp_dir); }

}  // namespace tarnwick::updater
