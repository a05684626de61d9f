#pragma once

// The private folder of one contained codex run, holding the JSON Schema the tool must answer in
// and the file it writes its last message to. Nothing here follows or trusts what it did not
// make: the folder must be a real folder with permission bits exactly 0700, its files regular
// files with exactly 0600, all judged without following a final link, and a folder is removed
// only when it holds nothing but those two names. Every creation also removes a bounded number
// of day-old folders that earlier runs, or crashed processes, left in the temporary folder.

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>

#include "spec_drafting/request.h"

namespace tarnwick::spec_drafting {

inline constexpr std::string_view kSpecArtifactsPrefix = "tarnwick-spec-v1-";
// Folders "tarnwick-spec-" + UUID are the older form: never created, only cleaned up.
inline constexpr std::string_view kLegacySpecArtifactsPrefix = "tarnwick-spec-";
inline constexpr std::string_view kSpecSchemaFileName = "schema.json";
inline constexpr std::string_view kSpecAnswerFileName = "draft.json";

inline constexpr std::size_t kMaxSpecAnswerBytes = 69'762;
inline constexpr std::size_t kStaleScanLimit = 128;
inline constexpr std::size_t kStaleRemovalLimit = 16;
inline constexpr std::chrono::seconds kStaleArtifactAge{86'400};

enum class ArtifactReadErrorKind {
  kNotFound,
  kPermissionDenied,
  kInvalidData,
  kOther,
};

struct ArtifactReadError {
  ArtifactReadErrorKind kind = ArtifactReadErrorKind::kOther;
  std::string message;

  friend bool operator==(const ArtifactReadError&, const ArtifactReadError&) = default;
};

// Creates `path` where nothing exists (a link counts as existing), mode 0600, writes every byte
// and requires a private file afterwards. kArtifactsUnavailable on any failure.
[[nodiscard]] std::expected<void, SpecGenerationError> create_private_file(
    const std::filesystem::path& path, std::string_view bytes);

// A directory, not a link, with permission bits exactly 0700.
[[nodiscard]] std::expected<void, SpecGenerationError> validate_private_directory(
    const std::filesystem::path& path);
// A regular file, not a link, with permission bits exactly 0600.
[[nodiscard]] std::expected<void, SpecGenerationError> validate_private_file(
    const std::filesystem::path& path);

// Removes `folder` only when it is a real directory owned by `owner` holding nothing but
// "draft.json" and "schema.json", each a link (removed itself, never its target) or a regular
// file owned by `owner`. Anything else refuses before anything is removed; a refusal is never
// reported further.
[[nodiscard]] std::expected<void, SpecGenerationError> remove_known_artifact_directory(
    const std::filesystem::path& folder, uid_t owner);

class SpecArtifacts {
 public:
  // A new private folder "tarnwick-spec-v1-<seconds>-<uuid>" in the system temporary folder
  // (TMPDIR), after which up to 16 day-old artifact folders of the same owner are removed.
  // `now` is the clock reading the name and the ages are taken from.
  [[nodiscard]] static std::expected<SpecArtifacts, SpecGenerationError> create(
      std::chrono::system_clock::time_point now = std::chrono::system_clock::now());

  SpecArtifacts(SpecArtifacts&& other) noexcept : folder_(std::exchange(other.folder_, {})) {}
  SpecArtifacts& operator=(SpecArtifacts&& other) noexcept;
  SpecArtifacts(const SpecArtifacts&) = delete;
  SpecArtifacts& operator=(const SpecArtifacts&) = delete;
  ~SpecArtifacts();

  const std::filesystem::path& folder() const { return folder_; }
  std::filesystem::path schema_path() const { return folder_ / kSpecSchemaFileName; }
  std::filesystem::path answer_path() const { return folder_ / kSpecAnswerFileName; }

  [[nodiscard]] std::expected<void, SpecGenerationError> write_schema(
      std::string_view schema) const;
  // The answer file, empty; the tool later writes into this existing private file.
  [[nodiscard]] std::expected<void, SpecGenerationError> prepare_output() const;
  // The answer as UTF-8 text, read only while the folder and both files are still private and
  // only up to 69,762 bytes.
  [[nodiscard]] std::expected<std::string, ArtifactReadError> read_output() const;

 private:
  explicit SpecArtifacts(std::filesystem::path folder) : folder_(std::move(folder)) {}
  void remove();

  std::filesystem::path folder_;
};

}  // namespace tarnwick::spec_drafting
