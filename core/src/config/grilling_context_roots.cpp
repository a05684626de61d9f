/*
 * Keeps two things in a private JSON file in the configuration folder: a map from Grilling id to a
 * context-root path, and a most-recent-first list of recent roots capped at
 * kMaxRecentContextRoots. load_or_initialize prepares the folder, then either writes a fresh file
 * or decodes and validates the existing one. Each change builds a modified copy of the config,
 * saves it (validate, encode, private write), and adopts the copy only once the save succeeds. A
 * path entering through the UTF-8 setters is resolved with realpath to an existing folder and must
 * be valid UTF-8. recent() checks every stored path again each time it is read.
 */
#include "config/grilling_context_roots.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <memory>

#include "base/json.h"
#include "base/try.h"
#include "base/unicode.h"
#include "config/json_codecs.h"
#include "config/private_config.h"

namespace tarnwick::config {

namespace json = base::json;
namespace fs = std::filesystem;
using Error = GrillingContextRootsError;

json::RecordTable<StoredRecentContextRoot> json_table(json::Tag<StoredRecentContextRoot>) {
  using R = StoredRecentContextRoot;
  return json::record<R>("StoredRecentContextRoot",
                         json::field<IdCodec<RecentContextRootId>>("id", &R::id),
                         json::field("path", &R::path))
      .without_array_form();
}

namespace {

// Grilling ids as member names; a Grilling given twice keeps its last path.
struct BindingsCodec {
  using Map = std::map<grilling::GrillingId, std::string>;

  // Any key that is not a UUID fails the whole map, not just that entry.
  static std::expected<Map, json::Error> read(const json::Value& value) {
    if (!value.is_object()) return std::unexpected(json::errors::invalid_type(value, "a map"));
    Map out;
    for (const json::Member& member : value.as_object()) {
      auto id = grilling::GrillingId::parse(member.key);
      if (!id) {
        return std::unexpected(json::errors::invalid_value(json::Value(member.key), "a UUID"));
      }
      auto path = json::Codec<std::string>::read(member.value);
      if (!path) return std::unexpected(std::move(path).error());
      out[*id] = std::move(*path);
    }
    return out;
  }
  // Members are written in std::map key order, so the order in the file follows the ids, not the
  // order in which they were bound.
  static void write(json::Writer& writer, const Map& bindings) {
    writer.begin_object();
    for (const auto& [id, path] : bindings) {
      writer.key(id.to_string());
      writer.string(path);
    }
    writer.end_object();
  }
};

}  // namespace

json::RecordTable<GrillingContextRootsConfig> json_table(json::Tag<GrillingContextRootsConfig>) {
  using R = GrillingContextRootsConfig;
  // Only "recent" is given or_default, so it is the one member that may be absent when the file is
  // read.
  return json::record<R>(
             "GrillingContextRootsConfig", json::field("version", &R::version),
             json::field<BindingsCodec>("bindings", &R::bindings),
             json::field<ObjectListCodec<StoredRecentContextRoot>>("recent", &R::recent)
                 .or_default())
      .without_array_form();
}

// Consumes the root. A path whose native text is not valid UTF-8 is refused, because the file
// stores paths as JSON strings.
std::expected<std::pair<fs::path, std::string>, Error> CanonicalContextRoot::into_utf8() && {
  std::string text = path_.string();
  if (!base::is_valid_utf8(text)) return std::unexpected(Error::kUnavailable);
  return std::pair<fs::path, std::string>(std::move(path_), std::move(text));
}

namespace grilling_context_roots {

namespace {

// stat follows symbolic links, so a link to a folder counts as a folder.
bool is_folder(const fs::path& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// kUnsafe maps to kUnsafe; every other private-config error becomes kIo.
std::expected<void, Error> from_private(PrivateConfigError error) {
  return std::unexpected(error == PrivateConfigError::kUnsafe ? Error::kUnsafe : Error::kIo);
}

}  // namespace

std::expected<CanonicalContextRoot, Error> canonical_directory(const fs::path& path) {
  // The system would read the path only up to a NUL: "/a\0/../../etc" would become "/a".
  if (path.native().find('\0') != std::string::npos) return std::unexpected(Error::kUnavailable);
  // A relative path is refused before it is resolved, so the result never depends on the working
  // directory of the process.
  if (!path.is_absolute() || !is_folder(path)) return std::unexpected(Error::kUnavailable);
  // With a null buffer, realpath allocates the result itself; the unique_ptr frees it with
  // std::free on every return path.
  std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(path.c_str(), nullptr),
                                                       &std::free);
  if (!resolved) return std::unexpected(Error::kUnavailable);
  fs::path canonical(resolved.get());
  // The resolved path is checked again, so the root returned is a folder as it stands after
  // resolution.
  if (!is_folder(canonical)) return std::unexpected(Error::kUnavailable);
  return CanonicalContextRoot(std::move(canonical));
}

std::expected<CanonicalContextRoot, Error> exact_canonical_directory(const fs::path& path) {
  auto root = TRY(canonical_directory(path));
  // The given path must already be its own canonical form as judged by same_path. A path that
  // reaches its folder through a link or ".." resolves to a different path and is refused.
  if (!private_config::same_path(root.path(), path)) return std::unexpected(Error::kUnavailable);
  return root;
}

std::expected<void, Error> validate(const GrillingContextRootsConfig& config) {
  // Every rule gives the same kInvalid. The pairwise loop compares each recent entry with all the
  // entries before it, so [{1,"/a"},{2,"/a"}] fails at the second entry on its path.
  auto invalid = std::unexpected(Error::kInvalid);
  if (config.version != GrillingContextRootsConfig::kVersion) return invalid;
  for (const auto& [id, path] : config.bindings) {
    if (!fs::path(path).is_absolute()) return invalid;
  }
  const auto& recent = config.recent;
  if (recent.size() > kMaxRecentContextRoots) return invalid;
  for (auto it = recent.begin(); it != recent.end(); ++it) {
    for (auto earlier = recent.begin(); earlier != it; ++earlier) {
      if (earlier->id == it->id || private_config::same_path(earlier->path, it->path)) {
        return invalid;
      }
    }
    if (!fs::path(it->path).is_absolute()) return invalid;
  }
  return {};
}

std::expected<std::string, Error> encode(const GrillingContextRootsConfig& config) {
  auto text = json::to_pretty(config);
  if (!text) return std::unexpected(Error::kIo);
  return std::move(*text);
}

// Text that is not JSON and JSON of the wrong shape both give kJson. Decoding does not validate;
// callers run validate separately.
std::expected<GrillingContextRootsConfig, Error> decode(std::string_view text) {
  auto document = json::parse(text);
  if (!document) return std::unexpected(Error::kJson);
  auto config = ObjectOnly<GrillingContextRootsConfig>::read(*document);
  if (!config) return std::unexpected(Error::kJson);
  return std::move(*config);
}

std::expected<void, Error> save(const fs::path& folder, const GrillingContextRootsConfig& config) {
  // Validation comes first, so a config that breaks the rules is never written.
  TRY(validate(config));
  const std::string text = TRY(encode(config));
  auto saved =
      private_config::save_private_json_with(folder, kGrillingContextRootsFile, text, false);
  if (!saved) return from_private(saved.error());
  return {};
}

// Any entry that shares the id or the path is removed before the new entry goes to the front. With
// the list full and a new path, the list briefly holds one entry too many, and the oldest is
// dropped.
void promote_recent(std::vector<StoredRecentContextRoot>& recent,
                    StoredRecentContextRoot entry) {
  std::erase_if(recent, [&](const StoredRecentContextRoot& stored) {
    return stored.id == entry.id || private_config::same_path(stored.path, entry.path);
  });
  recent.insert(recent.begin(), std::move(entry));
  if (recent.size() > kMaxRecentContextRoots) recent.resize(kMaxRecentContextRoots);
}

}  // namespace grilling_context_roots

std::expected<GrillingContextRoots, Error> GrillingContextRoots::load_or_initialize(
    fs::path folder) {
  namespace roots = grilling_context_roots;
  if (auto prepared = private_config::prepare_private_directory(folder); !prepared) {
    return std::unexpected(prepared.error() == PrivateConfigError::kUnsafe ? Error::kUnsafe
                                                                           : Error::kIo);
  }
  auto file = private_config::open_private_json(folder / kGrillingContextRootsFile);
  if (!file) {
    return std::unexpected(file.error() == PrivateConfigError::kUnsafe ? Error::kUnsafe
                                                                       : Error::kIo);
  }
  // With no file, a fresh config is written at once, so the next load finds a file.
  if (!*file) {
    auto config = GrillingContextRootsConfig::fresh();
    TRY(roots::save(folder, config));
    TRY(roots::validate(config));
    return GrillingContextRoots(std::move(folder), std::move(config));
  }
  auto text = (*file)->read_all();
  // Text that cannot be read, or that is not valid UTF-8, is reported as kUnsafe rather than kIo.
  if (!text || !base::is_valid_utf8(*text)) return std::unexpected(Error::kUnsafe);
  auto config = TRY(roots::decode(*text));
  TRY(roots::validate(config));
  return GrillingContextRoots(std::move(folder), std::move(config));
}

// Returns the stored path as written, without checking that it still exists, unlike recent().
std::optional<std::string> GrillingContextRoots::binding(const grilling::GrillingId& id) const {
  auto found = config_.bindings.find(id);
  if (found == config_.bindings.end()) return std::nullopt;
  return found->second;
}

// Filters a copy and leaves the stored list as it is. An entry whose path is no longer an exact
// canonical folder is skipped. For a repeated id or path, the first entry wins. The id is marked
// as seen before the path check, so an entry dropped for its path still blocks later entries with
// its id.
std::vector<RecentContextRoot> GrillingContextRoots::recent() const {
  std::vector<RecentContextRoot> out;
  std::vector<RecentContextRootId> seen_ids;
  std::vector<std::string> seen_paths;
  for (const auto& stored : config_.recent) {
    if (out.size() == kMaxRecentContextRoots) break;
    if (!grilling_context_roots::exact_canonical_directory(stored.path)) continue;
    if (std::find(seen_ids.begin(), seen_ids.end(), stored.id) != seen_ids.end()) continue;
    seen_ids.push_back(stored.id);
    const bool path_seen = std::any_of(seen_paths.begin(), seen_paths.end(), [&](const auto& p) {
      return private_config::same_path(p, stored.path);
    });
    if (path_seen) continue;
    seen_paths.push_back(stored.path);
    out.push_back(RecentContextRoot::from(stored));
  }
  return out;
}

std::expected<CanonicalContextRoot, Error> GrillingContextRoots::set_canonical(
    const grilling::GrillingId& id, CanonicalContextRoot root) {
  // set_canonical stores root.path().string() without the UTF-8 check that set_utf8_with makes
  // through into_utf8. If the save fails, config_ is left as it was.
  GrillingContextRootsConfig changed = config_;
  changed.bindings[id] = root.path().string();
  TRY(grilling_context_roots::save(folder_, changed));
  config_ = std::move(changed);
  return root;
}

std::expected<std::pair<fs::path, std::string>, Error> GrillingContextRoots::set_utf8_with(
    const grilling::GrillingId& id, std::string_view path) {
  auto root = TRY(grilling_context_roots::canonical_directory(fs::path(path)));
  auto pair = TRY(std::move(root).into_utf8());
  GrillingContextRootsConfig changed = config_;
  changed.bindings[id] = pair.second;
  TRY(grilling_context_roots::save(folder_, changed));
  config_ = std::move(changed);
  return pair;
}

std::expected<RecordedRecentContextRoot, Error> GrillingContextRoots::record_recent_utf8_with(
    std::string_view path) {
  auto root = TRY(grilling_context_roots::canonical_directory(fs::path(path)));
  auto [canonical, text] = TRY(std::move(root).into_utf8());
  // A path that is already listed keeps its existing id, so its id stays the same when it is
  // recorded again.
  RecentContextRootId id = RecentContextRootId::new_v4();
  for (const auto& stored : config_.recent) {
    if (private_config::same_path(stored.path, canonical)) {
      id = stored.id;
      break;
    }
  }
  GrillingContextRootsConfig changed = config_;
  grilling_context_roots::promote_recent(changed.recent, StoredRecentContextRoot{id, text});
  auto saved = grilling_context_roots::save(folder_, changed);
  // A plain kIo write failure still reports the root as recorded, with the last field false and
  // the in-memory list unchanged; kInvalid and kUnsafe are returned as errors.
  if (!saved) {
    if (saved.error() != Error::kIo) return std::unexpected(saved.error());
    return RecordedRecentContextRoot{std::move(text), id, false};
  }
  config_ = std::move(changed);
  return RecordedRecentContextRoot{std::move(text), id, true};
}

std::expected<CanonicalContextRoot, Error> GrillingContextRoots::activate_recent(
    const RecentContextRootId& id) {
  auto found = std::find_if(config_.recent.begin(), config_.recent.end(),
                            [&](const auto& stored) { return stored.id == id; });
  // Searches the stored list, not the filtered list that recent() returns.
  if (found == config_.recent.end()) return std::unexpected(Error::kUnavailable);
  auto root = TRY(grilling_context_roots::exact_canonical_directory(found->path));
  GrillingContextRootsConfig changed = config_;
  grilling_context_roots::promote_recent(changed.recent, *found);
  auto saved = grilling_context_roots::save(folder_, changed);
  // As when recording, a kIo failure still returns the root; the new order is simply neither saved
  // nor adopted.
  if (saved) {
    config_ = std::move(changed);
  } else if (saved.error() != Error::kIo) {
    return std::unexpected(saved.error());
  }
  return root;
}

}  // namespace tarnwick::config
