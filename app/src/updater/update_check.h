#pragma once

// Whether a newer build is offered, and whether this installation may update itself at all.
// A check never fails towards the user: every problem means "no update".
//
// The installed application is a folder bundle ".../Tarnwick.app" holding the executable at
// "Tarnwick.app/bin/tarnwick".
//
// Threads: every function may run on any thread; the check blocks on the network, so it runs on
// the blocking pool.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "contract/runtime_capability.h"
#include "updater/release_site.h"

namespace tarnwick::updater {

// Lets a build outside a bundle (or under a "target" folder) check and update when it holds
// exactly "1".
inline constexpr std::string_view kAllowDevVariable = "TARNWICK_UPDATE_ALLOW_DEV";
inline constexpr std::string_view kProbePrefix = ".tarnwick-update-probe-";

// The commit offered in place of `current`, or none: never asked when `cannot_apply` holds or
// `current` is "unknown"; any commit but the running one counts, older ones included.
[[nodiscard]] std::optional<std::string> check_for_update_with(UpdateTransport& transport,
                                                               std::string_view current,
                                                               bool cannot_apply);

// The bundle folder of an executable directly inside its "bin" folder, when that folder's parent
// has the extension "app" exactly.
[[nodiscard]] std::optional<std::filesystem::path> bundle_root_from_exe(
    const std::filesystem::path& executable);

// The running executable, from /proc/self/exe as the process started: a later rename of its
// folder does not move it.
[[nodiscard]] std::optional<std::filesystem::path> running_executable();

// True when this installation must not update itself: not in a bundle, run from a development
// folder, or beside a folder this user cannot write.
[[nodiscard]] bool cannot_apply_update_here();
// The same for a given executable (none: not found) and process id.
[[nodiscard]] bool cannot_apply_update_for(const std::optional<std::filesystem::path>& executable,
                                           long pid);

// The command's whole work: the fixed release site, this build's commit and this installation.
[[nodiscard]] std::optional<contract::AvailableUpdateDto> check_for_tarnwick_update();

// The record the interface gets for an offered commit.
[[nodiscard]] contract::AvailableUpdateDto available_update(const std::string& commit);

}  // namespace tarnwick::updater
