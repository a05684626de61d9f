/*
 * Decides whether a newer build is offered and whether this installation may replace itself.
 * check_for_tarnwick_update first asks cannot_apply_update_here, which uses the executable path
 * captured when the process started, and only then lets check_for_update_with fetch and parse the
 * manifest through the release-site transport. Every failure along the way, from a missing
 * executable to an unreadable manifest, ends as no update rather than an error.
 */
#include "updater/update_check.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <system_error>

namespace tarnwick::updater {

std::optional<std::string> check_for_update_with(UpdateTransport& transport,
                                                 std::string_view current, bool cannot_apply) {
  if (cannot_apply || current == "unknown") return std::nullopt;
  auto text = transport.fetch_manifest();
  if (!text) return std::nullopt;
  auto manifest = update_manifest_from_json(*text);
  // A manifest that update_manifest_from_json refuses ends the check the same way as an
  // unreachable site.
  if (!manifest || manifest->commit == current) return std::nullopt;
  return std::move(manifest->commit);
}

std::optional<std::filesystem::path> bundle_root_from_exe(const std::filesystem::path& executable) {
  const std::filesystem::path bin = executable.parent_path();
  // For "/opt/Tarnwick.app/bin/tarnwick", bin is "/opt/Tarnwick.app/bin" and the bundle is
  // "/opt/Tarnwick.app"; "/opt/Tarnwick.app.old/bin/tarnwick" is refused because its extension is
  // ".old".
  if (bin.filename() != "bin") return std::nullopt;
  std::filesystem::path bundle = bin.parent_path();
  if (bundle.filename().extension() != ".app") return std::nullopt;
  return bundle;
}

namespace {

// A function-local static, so the link is read once, thread-safely, and every later caller gets
// that first result, failure included.
const std::optional<std::filesystem::path>& executable_at_start() {
  static const std::optional<std::filesystem::path> executable =
      []() -> std::optional<std::filesystem::path> {
    std::error_code error;
    auto path = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error || path.empty()) return std::nullopt;
    return path;
  }();
  return executable;
}

// Read while the process starts: /proc/self/exe follows every later rename of the running build's
// folder, as when an update's undo fails and the build is kept under another name.
[[maybe_unused]] const bool kExecutableRead = executable_at_start().has_value();

}  // namespace

std::optional<std::filesystem::path> running_executable() { return executable_at_start(); }

bool cannot_apply_update_for(const std::optional<std::filesystem::path>& executable, long pid) {
  if (const char* allow = std::getenv(std::string(kAllowDevVariable).c_str());
      allow != nullptr && std::string_view(allow) == "1") {
    return false;
  }
  if (!executable) return true;
  for (const auto& component : *executable) {
    if (component == "target") return true;
  }
  auto bundle = bundle_root_from_exe(*executable);
  // The probe directory goes beside the bundle, e.g. ".tarnwick-update-probe-4242" for pid 4242;
  // creating it, or finding it already there, counts as writable.
  if (!bundle || !bundle->has_parent_path()) return true;
  const auto probe = bundle->parent_path() / (std::string(kProbePrefix) + std::to_string(pid));
  bool cannot = false;
  if (::mkdir(probe.c_str(), 0777) != 0 && errno != EEXIST) cannot = true;
  ::rmdir(probe.c_str());
  return cannot;
}

bool cannot_apply_update_here() {
  return cannot_apply_update_for(running_executable(), static_cast<long>(::getpid()));
}

contract::AvailableUpdateDto available_update(const std::string& commit) {
  return contract::AvailableUpdateDto{commit, commit.substr(0, 7)};
}

std::optional<contract::AvailableUpdateDto> check_for_tarnwick_update() {
  auto transport = ReleaseSiteTransport::make_default();
  const bool cannot_apply = cannot_apply_update_here();
  auto commit = check_for_update_with(transport, build_commit(), cannot_apply);
  if (!commit) return std::nullopt;
  return available_update(*commit);
}

}  // namespace tarnwick::updater
