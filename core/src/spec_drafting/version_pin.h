#pragma once

// Spec drafting runs only exact, known versions of the agent tools. A tool's executable is proven
// once to print its pinned version line, and the proof is bound to the file itself: canonical
// path, size, modification time and SHA-256. Asking whether drafting is available re-reads the
// metadata only; a contained run re-hashes the whole file first. A tool upgraded, replaced or
// touched after the proof therefore stops being used.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "base/hash.h"
#include "harness/process.h"
#include "spec_drafting/claude_spec.h"
#include "spec_drafting/codex_profile.h"
#include "spec_drafting/request.h"

namespace tarnwick::spec_drafting {

inline constexpr std::string_view kClaudePinnedVersion = "2.1.226 (Claude Code)";
inline constexpr std::string_view kCodexPinnedVersion = "codex-cli 0.147.0-alpha.6.5";

inline constexpr std::chrono::seconds kVersionProbeTimeLimit{5};
inline constexpr harness::OutputLimits kVersionProbeOutputLimits{4'096, 4'096};

struct FileTime {
  std::int64_t seconds = 0;
  std::uint32_t nanoseconds = 0;

  friend bool operator==(const FileTime&, const FileTime&) = default;
};

struct ExecutableIdentity {
  std::filesystem::path canonical_path;
  std::uint64_t size = 0;
  std::optional<FileTime> modified;
  base::Sha256Digest sha256{};

  friend bool operator==(const ExecutableIdentity&, const ExecutableIdentity&) = default;
};

// Resolves every link, requires a regular file and hashes it in reads of 65,536 bytes.
[[nodiscard]] std::expected<ExecutableIdentity, std::error_code> executable_identity(
    const std::filesystem::path& path);

struct SpecExecutableProof {
  ExecutableIdentity identity;
  std::string version_line;

  // Rehashes the file: path, size, time and SHA-256 must all still agree.
  bool matches_current_file() const;
  // Metadata only: a regular file at the same canonical path with the same size and time.
  bool matches_cached_metadata() const;

  friend bool operator==(const SpecExecutableProof&, const SpecExecutableProof&) = default;
};

// A proof for a `codex` executable that also passed the containment probes under the named
// profile. A proof naming any profile but kCodexSpecProfileId fails both checks without the
// file being looked at.
struct CodexSpecContainmentProof {
  SpecExecutableProof executable_proof;
  std::string profile_id;

  bool matches_current_file() const;
  bool matches_cached_metadata() const;

  friend bool operator==(const CodexSpecContainmentProof&,
                         const CodexSpecContainmentProof&) = default;
};

// Runs `<canonical path> --version` (5 s, 4,096 bytes per stream, in the executable's folder) with
// `environment`; the trimmed output must equal `pinned_line`. Every failure is kProcessFailed.
[[nodiscard]] std::expected<SpecExecutableProof, SpecGenerationError> probe_spec_executable_version(
    const std::filesystem::path& executable, std::string_view pinned_line,
    const harness::ProcessRunner& runner, SpecEnvironment environment);

}  // namespace tarnwick::spec_drafting
