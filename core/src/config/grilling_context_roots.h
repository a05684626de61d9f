#pragma once

// Working-folder bindings: which folder each Grilling works in, and the recently used folders,
// kept on this machine only in the private file "grilling-context-roots.json". Also the rules
// for a usable folder (absolute, existing, canonical) and for two paths naming the same folder.
//
// GrillingContextRoots lives inside the Grilling runtime and is used only under its lock; its
// file work runs on the calling thread. Changes are copy-on-write: a failed save changes nothing.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/try.h"
#include "base/uuid.h"
#include "grilling/ids.h"

namespace tarnwick::config {

inline constexpr std::string_view kGrillingContextRootsFile = "grilling-context-roots.json";
inline constexpr std::size_t kMaxRecentContextRoots = 10;

enum class GrillingContextRootsError { kUnsafe, kJson, kInvalid, kIo, kUnavailable };

struct RecentContextRootId {
  base::Uuid value;

  static RecentContextRootId new_v4() { return {base::Uuid::new_v4()}; }
  [[nodiscard]] static std::expected<RecentContextRootId, base::UuidError> parse(
      std::string_view text) {
    auto parsed = TRY(base::parse_uuid(text));
    return RecentContextRootId{parsed};
  }
  std::string to_string() const { return value.to_string(); }

  friend bool operator==(const RecentContextRootId&, const RecentContextRootId&) = default;
};

struct StoredRecentContextRoot {
  RecentContextRootId id;
  std::string path;

  friend bool operator==(const StoredRecentContextRoot&, const StoredRecentContextRoot&) = default;
};

struct RecentContextRoot {
  RecentContextRootId id;
  std::string path;

  static RecentContextRoot from(const StoredRecentContextRoot& stored) {
    return {stored.id, stored.path};
  }
  friend bool operator==(const RecentContextRoot&, const RecentContextRoot&) = default;
};

struct GrillingContextRootsConfig {
  static constexpr std::uint32_t kVersion = 1;

  std::uint32_t version = kVersion;
  std::map<grilling::GrillingId, std::string> bindings;
  // Most recently used first.
  std::vector<StoredRecentContextRoot> recent;

  static GrillingContextRootsConfig fresh() { return {}; }

  friend bool operator==(const GrillingContextRootsConfig&,
                         const GrillingContextRootsConfig&) = default;
};

class CanonicalContextRoot;

namespace grilling_context_roots {

// kUnavailable unless `path` is absolute and names an existing folder (links followed).
[[nodiscard]] std::expected<CanonicalContextRoot, GrillingContextRootsError> canonical_directory(
    const std::filesystem::path& path);

}  // namespace grilling_context_roots

// The canonical absolute path of an existing folder.
class CanonicalContextRoot {
 public:
  const std::filesystem::path& path() const { return path_; }
  // The path with its UTF-8 text; kUnavailable when it is not valid UTF-8.
  [[nodiscard]] std::expected<std::pair<std::filesystem::path, std::string>,
                              GrillingContextRootsError>
  into_utf8() &&;

  friend bool operator==(const CanonicalContextRoot&, const CanonicalContextRoot&) = default;

 private:
  friend std::expected<CanonicalContextRoot, GrillingContextRootsError>
  grilling_context_roots::canonical_directory(const std::filesystem::path&);
  explicit CanonicalContextRoot(std::filesystem::path path) : path_(std::move(path)) {}

  std::filesystem::path path_;
};

struct RecordedRecentContextRoot {
  std::string path;
  RecentContextRootId id;
  // False when saving failed with kIo and the list in memory was left as it was.
  bool remembered = false;
};

namespace grilling_context_roots {

// As canonical_directory, and the path must already be its own canonical form.
[[nodiscard]] std::expected<CanonicalContextRoot, GrillingContextRootsError>
exact_canonical_directory(const std::filesystem::path& path);

[[nodiscard]] std::expected<void, GrillingContextRootsError> validate(
    const GrillingContextRootsConfig& config);
std::expected<std::string, GrillingContextRootsError> encode(
    const GrillingContextRootsConfig& config);
[[nodiscard]] std::expected<GrillingContextRootsConfig, GrillingContextRootsError> decode(
    std::string_view text);
std::expected<void, GrillingContextRootsError> save(const std::filesystem::path& folder,
                                                    const GrillingContextRootsConfig& config);
void promote_recent(std::vector<StoredRecentContextRoot>& recent, StoredRecentContextRoot entry);

}  // namespace grilling_context_roots

class GrillingContextRoots {
 public:
  [[nodiscard]] static std::expected<GrillingContextRoots, GrillingContextRootsError>
  load_or_initialize(std::filesystem::path folder);

  const std::filesystem::path& folder() const { return folder_; }
  const GrillingContextRootsConfig& config() const { return config_; }

  // The stored path, not checked against the disk.
  std::optional<std::string> binding(const grilling::GrillingId& id) const;
  // The recent folders usable now, newest first, at most 10.
  std::vector<RecentContextRoot> recent() const;

  [[nodiscard]] std::expected<CanonicalContextRoot, GrillingContextRootsError> set_canonical(
      const grilling::GrillingId& id, CanonicalContextRoot root);
  [[nodiscard]] std::expected<std::pair<std::filesystem::path, std::string>,
                              GrillingContextRootsError>
  set_utf8_with(const grilling::GrillingId& id, std::string_view path);
  [[nodiscard]] std::expected<RecordedRecentContextRoot, GrillingContextRootsError>
  record_recent_utf8_with(std::string_view path);
  [[nodiscard]] std::expected<CanonicalContextRoot, GrillingContextRootsError> activate_recent(
      const RecentContextRootId& id);

 private:
  GrillingContextRoots(std::filesystem::path folder, GrillingContextRootsConfig config)
      : folder_(std::move(folder)), config_(std::move(config)) {}

  std::filesystem::path folder_;
  GrillingContextRootsConfig config_;
};

}  // namespace tarnwick::config
