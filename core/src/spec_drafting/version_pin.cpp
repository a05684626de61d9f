/*
 * Identifies an executable by canonical path, size, modification time and SHA-256, and issues a
 * version proof bound to that identity. executable_identity resolves the path, stats it, opens it
 * non-blocking and checks by device and inode that the descriptor is the file it stat'ed before
 * hashing. probe_spec_executable_version takes the identity, runs the tool's version query,
 * compares the output, and then re-derives the identity. A file swapped during the run therefore
 * yields no proof. A proof can later be rechecked by full rehash or by metadata alone.
 */
#include "spec_drafting/version_pin.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <array>
#include <cerrno>

#include "base/child_process.h"
#include "base/try.h"
#include "base/unicode.h"

namespace tarnwick::spec_drafting {

namespace {

constexpr std::size_t kHashReadSize = 65'536;

class SpecExecutableCategory final : public std::error_category {
 public:
  const char* name() const noexcept override { return "spec executable"; }
  std::string message(int) const override { return "spec executable is not a file"; }
};

std::error_code not_a_file() {
  static const SpecExecutableCategory category;
  // Code 1 is the only code in this category. It covers a non-regular file and a descriptor that
  // is not the stat'ed file.
  return {1, category};
}

// Must be called right after the failing system call, before anything else can change errno.
std::error_code last_error() { return {errno, std::generic_category()}; }

FileTime modification_time(const struct stat& status) {
  // tv_nsec stays below 1,000,000,000, so it fits in 32 bits.
  return FileTime{static_cast<std::int64_t>(status.st_mtim.tv_sec),
                  static_cast<std::uint32_t>(status.st_mtim.tv_nsec)};
}

std::expected<base::Sha256Digest, std::error_code> hash_contents(int fd) {
  base::Sha256 hasher;
  std::array<char, kHashReadSize> buffer;
  for (;;) {
    auto n = base::read_some(fd, buffer);
    if (!n) return std::unexpected(std::error_code(n.error().code, std::generic_category()));
    // A zero-length read is end of file. A read error aborts the hash.
    if (*n == 0) return hasher.finish();
    hasher.update(std::string_view(buffer.data(), *n));
  }
}

}  // namespace

std::expected<ExecutableIdentity, std::error_code> executable_identity(
    const std::filesystem::path& path) {
  std::error_code error;
  // Fails for a missing path and resolves every symbolic link.
  std::filesystem::path canonical = std::filesystem::canonical(path, error);
  if (error) return std::unexpected(error);

  struct stat status {};
  if (::stat(canonical.c_str(), &status) != 0) return std::unexpected(last_error());
  if (!S_ISREG(status.st_mode)) return std::unexpected(not_a_file());

  // Non-blocking, so a FIFO swapped in after the check cannot stall the open; the descriptor
  // must then still be the file whose metadata was read.
  base::UniqueFd fd(::open(canonical.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (!fd.valid()) return std::unexpected(last_error());
  struct stat opened {};
  if (::fstat(fd.get(), &opened) != 0) return std::unexpected(last_error());
  // Size and time are taken from the stat before the open. The hash comes from the opened
  // descriptor.
  if (!S_ISREG(opened.st_mode) || opened.st_dev != status.st_dev ||
      opened.st_ino != status.st_ino) {
    return std::unexpected(not_a_file());
  }
  auto digest = TRY(hash_contents(fd.get()));

  return ExecutableIdentity{
      .canonical_path = std::move(canonical),
      .size = static_cast<std::uint64_t>(status.st_size),
      .modified = modification_time(status),
      .sha256 = digest,
  };
}

bool SpecExecutableProof::matches_current_file() const {
  auto current = executable_identity(identity.canonical_path);
  // The re-derived canonical path must match too. A link now pointing at another file fails.
  return current && *current == identity;
}

bool SpecExecutableProof::matches_cached_metadata() const {
  std::error_code error;
  std::filesystem::path canonical = std::filesystem::canonical(identity.canonical_path, error);
  // Never opens or reads the file. An edit that keeps size and modification time passes here and
  // is caught only by matches_current_file.
  if (error) return false;
  struct stat status {};
  if (::stat(canonical.c_str(), &status) != 0) return false;
  return S_ISREG(status.st_mode) && canonical == identity.canonical_path &&
         static_cast<std::uint64_t>(status.st_size) == identity.size &&
         std::optional<FileTime>(modification_time(status)) == identity.modified;
}

bool CodexSpecContainmentProof::matches_current_file() const {
  // The profile is checked first, so a wrong profile id short-circuits before any file access.
  return profile_id == kCodexSpecProfileId && executable_proof.matches_current_file();
}

bool CodexSpecContainmentProof::matches_cached_metadata() const {
  return profile_id == kCodexSpecProfileId && executable_proof.matches_cached_metadata();
}

std::expected<SpecExecutableProof, SpecGenerationError> probe_spec_executable_version(
    const std::filesystem::path& executable, std::string_view pinned_line,
    const harness::ProcessRunner& runner, SpecEnvironment environment) {
  const auto failed = std::unexpected(SpecGenerationError::kProcessFailed);
  auto identity = executable_identity(executable);
  if (!identity) return failed;

  std::error_code error;
  std::filesystem::path folder = identity->canonical_path.parent_path();
  // Runs in the executable's folder. It falls back to "/" when the parent is empty or not a
  // directory, and the error is ignored.
  if (folder.empty() || !std::filesystem::is_directory(folder, error)) folder = "/";

  harness::ProcessSpec spec;
  spec.program = identity->canonical_path;
  spec.args = {"--version"};
  spec.current_dir = std::move(folder);
  spec.env = std::move(environment.set);
  spec.env_remove = std::move(environment.remove);
  spec.output_limits = kVersionProbeOutputLimits;
  spec.timeout = kVersionProbeTimeLimit;
  auto output = runner.run(spec);
  // Output is trimmed before the exact comparison, so "x\n" matches "x". A failing exit status
  // fails even with matching output.
  if (!output || !output->success || base::trim_white_space(output->stdout) != pinned_line) {
    return failed;
  }

  SpecExecutableProof proof{std::move(*identity), std::string(pinned_line)};
  // The file is re-hashed after the run, so it must still be the one that printed the pinned line.
  if (!proof.matches_current_file()) return failed;
  return proof;
}

}  // namespace tarnwick::spec_drafting
