#pragma once

// Installing the offered build in place of the running bundle, and restarting into it.
//
// One installation at a time: `apply_in_flight` admits one per process, and an exclusive flock on
// "<parent>/.tarnwick-install.lock" (held from before the first clean-up until the restart, and
// released by the exec itself) admits one per folder of bundles, so a second process can never
// remove the first one's staged or moved-aside bundle.
//
// The archive is fetched into a private folder made with mkdtemp (mode 0700) in the system's
// temporary folder and verified against the manifest's SHA-256. It is unpacked only inside that
// folder, within bounds: /usr/bin/gzip decompresses it through this process, which stops at
// kMaxUnpackedBytes, and /usr/bin/tar unpacks the result. Nothing leaves the folder before the
// whole tree has been checked (check_release_tree): a link leaving the bundle, a hard link, a
// device file, a FIFO or too many bytes refuses the archive, and every mode is normalised. The
// bundle is then copied beside the running one with /usr/bin/cp -a. Unpacking and copying
// together end by kUnpackTimeLimit. Each tool runs in a process group of its own that dies with
// the installing thread and is journalled for the next start (base/process_journal.h).
//
// The two bundles are swapped by one renameat2 with RENAME_EXCHANGE, so the bundle's path holds
// a whole bundle at every moment; the old one is then renamed to its moved-aside name. The
// moved-aside bundle is kept until the exec has succeeded: a failed exec exchanges it back, and
// the new process removes it when it starts (remove_replaced_bundle), since an exec keeps the
// process id its name carries. A download folder that a killed process left behind is removed
// at the next start (remove_stale_downloads).
//
// When a step of the swap fails and so does its undo (or the exec and its roll-back), the running
// build is in the staged or the moved-aside folder, whose names clean-ups remove. It is renamed
// "Tarnwick-kept-<pid>.app" beside the bundle, a name no clean-up takes for its own, so that it
// outlives this process: after a failed exec it may be the only build that runs. Should that
// rename fail too, the folder stays locked (flock) while this process lives, and every clean-up
// passes a locked folder by. The failure says where the build is, and the log says whether it
// was kept. This process then runs no other update: its own bundle is no longer where it started.
//
// Threads: apply_and_restart runs on a blocking worker; the rest is thread-safe except that an
// Installation belongs to one thread.

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/child_process.h"
#include "updater/release_site.h"

namespace tarnwick::updater {

// The failure texts, each the message of the command error "update_failed".
namespace message {
inline constexpr std::string_view kCannotLocate = "Tarnwick could not locate its own bundle.";
inline constexpr std::string_view kNotInBundle = "Tarnwick is not running from an app bundle.";
inline constexpr std::string_view kDownloadFolder =
    "The update download folder could not be created.";
inline constexpr std::string_view kManifest = "The update details could not be read.";
inline constexpr std::string_view kDownload = "The update could not be downloaded.";
inline constexpr std::string_view kIntegrity = "The downloaded update failed its integrity check.";
inline constexpr std::string_view kOpenArchive = "The update disk image could not be opened.";
inline constexpr std::string_view kNotOneApp = "The update disk image did not contain one app.";
inline constexpr std::string_view kCopy = "The update could not be copied next to Tarnwick.";
inline constexpr std::string_view kReplace = "The current Tarnwick bundle could not be replaced.";
inline constexpr std::string_view kMoveIntoPlace =
    "The new Tarnwick bundle could not be moved into place.";
inline constexpr std::string_view kAlreadyApplying = "An update is already being applied.";
inline constexpr std::string_view kEarlierUndoFailed =
    "An earlier update could not be undone; no other update can be applied until Tarnwick is "
    "started again.";
}  // namespace message

inline constexpr std::string_view kUpdatePrefix = ".tarnwick-update-";
inline constexpr std::string_view kPreviousPrefix = ".tarnwick-previous-";
inline constexpr std::string_view kDownloadPrefix = ".tarnwick-update-download-";
inline constexpr std::string_view kInstallLockName = ".tarnwick-install.lock";
// The running build after a swap and its undo both failed; no clean-up removes it.
inline constexpr std::string_view kKeptPrefix = "Tarnwick-kept-";
// Where the archive is unpacked, inside the download folder.
inline constexpr std::string_view kUnpackFolder = "mount";
inline constexpr char kTar[] = "/usr/bin/tar";
inline constexpr char kGzip[] = "/usr/bin/gzip";
inline constexpr char kCopyTool[] = "/usr/bin/cp";
// The decompressed archive, and the files unpacked from it, may hold at most this many bytes.
inline constexpr std::uint64_t kMaxUnpackedBytes = std::uint64_t{1} << 30;
// Decompressing, unpacking, checking and copying the bundle beside the running one, together.
inline constexpr std::chrono::minutes kUnpackTimeLimit{5};

// Set while an installation runs in this process; after a successful restart the new process
// starts with its own, clear.
extern std::atomic<bool> apply_in_flight;

struct UpdateFailure {
  std::string_view message;  // one of message::
  // Where the running build was left when a step of the swap and its undo both failed, in this
  // attempt or an earlier one; empty otherwise.
  std::filesystem::path running_build_left_at;

  // The command error's message: the failure text, and where the running build is when it could
  // not be put back.
  std::string text() const;

  bool operator==(const UpdateFailure&) const = default;
};

struct InstallOptions {
  // The running executable as the process started; none when it cannot be found.
  std::optional<std::filesystem::path> executable;
  // The system's temporary folder.
  std::filesystem::path temp_dir;
  pid_t pid = 0;
  std::function<std::unique_ptr<UpdateTransport>()> make_transport;
  // Renames a bundle, never over an existing entry; false with errno set on failure (EEXIST when
  // the name is taken). Tests refuse particular renames with it.
  std::function<bool(const std::filesystem::path& from, const std::filesystem::path& to)> rename;
  // Exchanges two bundles atomically (renameat2 with RENAME_EXCHANGE); false on failure.
  std::function<bool(const std::filesystem::path& one, const std::filesystem::path& other)>
      exchange;
  // The bounds of unpacking; tests make them small.
  std::uint64_t max_unpacked_bytes = kMaxUnpackedBytes;
  std::chrono::nanoseconds unpack_time_limit = kUnpackTimeLimit;
  // The tar that unpacks; tests put a stand-in here.
  std::string tar = kTar;

  // This process, the release site, $TMPDIR (or /tmp) and the real rename and exchange.
  static InstallOptions system();
};

// The new build in place of the running one, the running one moved aside beside it, and the
// install lock still held.
class Installation {
 public:
  using Move = std::function<bool(const std::filesystem::path&, const std::filesystem::path&)>;

  // `exchange`, `rename` and `pid` are the installation's options'.
  Installation(std::filesystem::path bundle, std::filesystem::path executable,
               std::filesystem::path previous, base::UniqueFd lock, Move exchange, Move rename,
               pid_t pid);
  Installation(Installation&&) = default;
  Installation& operator=(Installation&&) = default;

  const std::filesystem::path& bundle() const { return bundle_; }
  // The new build's executable: the running one's place inside the bundle.
  const std::filesystem::path& executable() const { return executable_; }
  const std::filesystem::path& previous() const { return previous_; }

  // Puts the moved-aside build back at the bundle's path and removes the new one. When the
  // exchange back fails, answers where the running build is now (kept, as above).
  [[nodiscard]] std::optional<std::filesystem::path> roll_back();
  // Removes the moved-aside build (when nothing is to restart).
  void finish();

 private:
  std::filesystem::path bundle_;
  std::filesystem::path executable_;
  std::filesystem::path previous_;
  base::UniqueFd lock_;
  Move exchange_;
  Move rename_;
  pid_t pid_;
};

// Downloads, verifies and unpacks the manifest's archive and swaps its bundle in. Every failure
// leaves the running bundle where it was and nothing of this attempt behind. The manifest's
// commit is not compared with the running one. Refused, touching nothing, once a swap and its
// undo have failed in this process.
[[nodiscard]] std::expected<Installation, UpdateFailure> apply_update_once(
    const InstallOptions& options);

// Replaces this process with `executable`, with this process's own arguments. Every descriptor
// but the standard streams is marked close-on-exec first, so locks (the install lock, the
// spec-publication lock) end with this process. Returns only on failure, with errno.
using ExecFunction = std::function<int(const std::filesystem::path& executable)>;
int exec_in_place(const std::filesystem::path& executable);

// Execs the installed build; when that fails, rolls the installation back and answers why.
[[nodiscard]] UpdateFailure restart_into(Installation installation,
                                         const ExecFunction& exec = exec_in_place);

// The command's work: admits one installation per process, installs, restarts. Returns only on
// failure.
[[nodiscard]] UpdateFailure apply_and_restart(const InstallOptions& options,
                                              const ExecFunction& exec = exec_in_place);

// At start-up: removes the bundle this process replaced by exec (same process id), unless another
// installation beside it is running and will remove it itself.
void remove_replaced_bundle();
void remove_replaced_bundle_of(const std::optional<std::filesystem::path>& executable, pid_t pid);

// At start-up, after the process journal has killed what an earlier run left running: removes
// the download folders of installations that ended without cleaning up (killed, or crashed).
// One still locked belongs to an installation running now and is left alone.
void remove_stale_downloads();
void remove_stale_downloads(const std::filesystem::path& temp_dir);

}  // namespace tarnwick::updater
