#pragma once

// The committed documentation of a working folder, read for a codex draft. Only what `HEAD`
// holds is read, through git's object commands and never the working tree, so uncommitted edits
// and untracked files cannot reach a draft. A fixed set of files is selected, every git output is
// capped while it arrives, and the whole capture runs within one time budget. The result carries
// evidence of what was read (the commit, a digest over everything selected), which publication
// compares with a fresh capture.
//
// Threads: a capture is synchronous and shares nothing with other captures; each git command runs
// on the calling thread (base/bounded_child.h).

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "spec_drafting/request.h"
#include "spec_publication/records/draft.h"

namespace tarnwick::spec_drafting {

using spec_publication::records::SpecContextSnapshotMetadata;

enum class SpecContextSnapshotError {
  // git missing, failing or timed out, an unusable folder, a malformed commit id, the budget spent.
  kUnavailable,
  // An output, the document count or the byte total over its limit.
  kLimitExceeded,
  // Malformed git output, a refused path or prefix, a duplicate path, a document not in UTF-8.
  kInvalid,
};

inline constexpr std::string_view kSnapshotManifestDomain = "tarnwick-tracked-spec-context-v1";
inline constexpr std::chrono::nanoseconds kSnapshotTimeBudget = std::chrono::seconds(20);
inline constexpr std::chrono::nanoseconds kGitCommandTimeLimit = std::chrono::seconds(5);
inline constexpr std::size_t kRevParseOutputLimit = 512;
inline constexpr std::size_t kLsTreeOutputLimit = 1'048'576;
inline constexpr std::size_t kCatFileOutputLimit = 65'536;
inline constexpr std::size_t kGitStderrLimit = 65'536;
inline constexpr std::size_t kMaxSnapshotDocuments = 64;
inline constexpr std::uint64_t kMaxSnapshotBytes = 196'608;
inline constexpr std::size_t kMaxSnapshotPathBytes = 512;

struct GitSnapshotCommand {
  std::filesystem::path folder;
  std::vector<std::string> args;
  std::chrono::nanoseconds time_limit{};
  std::size_t stdout_limit = 0;

  friend bool operator==(const GitSnapshotCommand&, const GitSnapshotCommand&) = default;
};

struct GitSnapshotOutput {
  // Raw bytes, not decoded.
  std::string stdout;
  bool success = false;

  friend bool operator==(const GitSnapshotOutput&, const GitSnapshotOutput&) = default;
};

class GitSnapshotRunner {
 public:
  virtual ~GitSnapshotRunner() = default;
  [[nodiscard]] virtual std::expected<GitSnapshotOutput, SpecContextSnapshotError> run(
      const GitSnapshotCommand& command) const = 0;
};

// Runs the `git` found on PATH with an environment that keeps the user's and the caller's git
// settings, credentials, proxies and prompts out: the snapshot must depend on the commit alone.
class SystemGitSnapshotRunner final : public GitSnapshotRunner {
 public:
  explicit SystemGitSnapshotRunner(std::filesystem::path program) : program_(std::move(program)) {}

  // The first PATH entry holding a regular file "git" (links followed), by its canonical path.
  static std::optional<SystemGitSnapshotRunner> discover();

  const std::filesystem::path& program() const { return program_; }

  [[nodiscard]] std::expected<GitSnapshotOutput, SpecContextSnapshotError> run(
      const GitSnapshotCommand& command) const override;

 private:
  std::filesystem::path program_;
};

// One selected entry of the commit's tree.
struct TreeDocument {
  // Relative to the working folder.
  std::string path;
  std::string blob_id;

  friend bool operator==(const TreeDocument&, const TreeDocument&) = default;
};

struct GitRevision {
  // The working folder inside its repository, "" at the top, otherwise ending in "/".
  std::string prefix;
  std::string head_oid;

  friend bool operator==(const GitRevision&, const GitRevision&) = default;
};

// Non-empty; not absolute; no backslash or control character; no empty, "." or ".." part.
bool valid_relative_git_path(std::string_view path);

// The output of `rev-parse --show-prefix --verify HEAD^{commit}`.
[[nodiscard]] std::expected<GitRevision, SpecContextSnapshotError> parse_revision(
    std::string_view output);

// The output of `ls-tree -rz --full-tree`: the selected documentation under `prefix` (as
// rev-parse printed it), in the order listed. Every listed path must be well formed, selected or
// not.
[[nodiscard]] std::expected<std::vector<TreeDocument>, SpecContextSnapshotError> parse_tree(
    std::string_view output, std::string_view prefix);

struct TrackedSpecContext {
  SpecContextSnapshotMetadata metadata;
  // In byte order of their paths.
  std::vector<SpecContextDocument> documents;

  friend bool operator==(const TrackedSpecContext&, const TrackedSpecContext&) = default;
};

// All or nothing: any failure leaves no partial result.
[[nodiscard]] std::expected<TrackedSpecContext, SpecContextSnapshotError>
capture_tracked_spec_context(const GitSnapshotRunner& git,
                             const std::filesystem::path& working_folder);

}  // namespace tarnwick::spec_drafting
