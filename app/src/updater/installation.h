#pragma once

// Installing the offered build in place of the running bundle, and restarting into it.
//
// One installation at a time: `apply_in_flight` admits one per process, and an exclusive flock on
// "<parent>/.tarnwick-install.lock" (held from before the first clean-up until the restart, and
// released by the exec itself) admits one per folder of bundles, so a second process can never
// remove the first one's staged or moved-aside bundle.
//
// The archive is fetched into a private folder made with mkdtemp (mode 0700) in the system's
// temporary folder, verified against the manifest's SHA-256, and unpacked only inside it with
// /usr/bin/tar. The bundle it holds is copied beside the running one with /usr/bin/cp -a and the
// two are swapped by renaming. The moved-aside bundle is kept until the exec has succeeded: a
// failed exec puts it back, and the new process removes it when it starts
// (remove_replaced_bundle), since an exec keeps the process id its name carries.
//
// Threads: apply_and_restart runs on a blocking worker; the rest is thread-safe except that an
// Installation belongs to one thread.

#include <sys/types.h>

#include <atomic>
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
}  // namespace message

inline constexpr std::string_view kUpdatePrefix = ".tarnwick-update-";
inline constexpr std::string_view kPreviousPrefix = ".tarnwick-previous-";
inline constexpr std::string_view kDownloadPrefix = ".tarnwick-update-download-";
inline constexpr std::string_view kInstallLockName = ".tarnwick-install.lock";
// Where the archive is unpacked, inside the download folder.
inline constexpr std::string_view kUnpackFolder = "mount";
inline constexpr char kTar[] = "/usr/bin/tar";
inline constexpr char kCopyTool[] = "/usr/bin/cp";

// Set while an installation runs in this process; after a successful restart the new process
// starts with its own, clear.
extern std::atomic<bool> apply_in_flight;

struct UpdateFailure {
  std::string_view message;  // one of message::
  bool operator==(const UpdateFailure&) const = default;
};

struct InstallOptions {
  // The running executable; none when it cannot be found.
  std::optional<std::filesystem::path> executable;
  // The system's temporary folder.
  std::filesystem::path temp_dir;
  pid_t pid = 0;
  std::function<std::unique_ptr<UpdateTransport>()> make_transport;
  // Renames a bundle; errno-style false on failure. Tests refuse particular renames with it.
  std::function<bool(const std::filesystem::path& from, const std::filesystem::path& to)> rename;

  // This process, the release site, $TMPDIR (or /tmp) and the real rename.
  static InstallOptions system();
};

// The new build in place of the running one, the running one moved aside beside it, and the
// install lock still held.
class Installation {
 public:
  Installation(std::filesystem::path bundle, std::filesystem::path executable,
               std::filesystem::path previous, std::filesystem::path staged, base::UniqueFd lock,
               std::function<bool(const std::filesystem::path&, const std::filesystem::path&)>
                   rename);
  Installation(Installation&&) = default;
  Installation& operator=(Installation&&) = default;

  const std::filesystem::path& bundle() const { return bundle_; }
  // The new build's executable: the running one's place inside the bundle.
  const std::filesystem::path& executable() const { return executable_; }
  const std::filesystem::path& previous() const { return previous_; }

  // Puts the moved-aside build back at the bundle's path and removes the new one.
  void roll_back();
  // Removes the moved-aside build (when nothing is to restart).
  void finish();

 private:
  std::filesystem::path bundle_;
  std::filesystem::path executable_;
  std::filesystem::path previous_;
  std::filesystem::path staged_;
  base::UniqueFd lock_;
  std::function<bool(const std::filesystem::path&, const std::filesystem::path&)> rename_;
};

// Downloads, verifies and unpacks the manifest's archive and swaps its bundle in. Every failure
// leaves the running bundle where it was and nothing of this attempt behind. The manifest's
// commit is not compared with the running one.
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

}  // namespace tarnwick::updater
