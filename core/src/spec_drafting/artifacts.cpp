/*
 * Makes, checks, reads and removes the private temporary folder of one spec run, judging every
 * path with lstat so a final link is never followed. SpecArtifacts::create makes a new 0700
 * folder, checks it, then sweeps the temporary folder for old artifact folders of the same owner.
 * write_schema and prepare_output create the two 0600 files with O_EXCL, and read_output rechecks
 * the folder and both files before it reads a bounded answer. Removal goes through
 * remove_known_artifact_directory, which empties a folder only through a descriptor it has
 * verified and refuses any name beyond the two known ones; a link found in the folder's place is
 * unlinked itself.
 */
#include "spec_drafting/artifacts.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <optional>
#include <vector>

#include "base/child_process.h"
#include "base/unicode.h"
#include "base/uuid.h"

namespace tarnwick::spec_drafting {

namespace fs = std::filesystem;
using std::chrono::system_clock;

namespace {

// Every creation, check and clean-up failure collapses to this one error, so callers cannot tell
// which step failed.
constexpr auto kUnavailable = SpecGenerationError::kArtifactsUnavailable;

// lstat, not stat: a link is described as itself, so a link to a private directory still fails the
// checks below. Any failure, a missing path included, gives nullopt.
std::optional<struct stat> link_status(const fs::path& path) {
  struct stat status {};
  if (::lstat(path.c_str(), &status) != 0) return std::nullopt;
  return status;
}

// Only the permission bits are compared, so setuid, setgid or sticky bits are ignored, while 0750
// or 0500 both fail.
bool is_private_directory(const struct stat& status) {
  return S_ISDIR(status.st_mode) && (status.st_mode & 0777) == 0700;
}

bool is_private_file(const struct stat& status) {
  return S_ISREG(status.st_mode) && (status.st_mode & 0777) == 0600;
}

// Drops every '-' from the id's text, so after the prefix the name's only dash is the one after
// the seconds.
std::string simple_uuid(const base::Uuid& id) {
  std::string text = id.to_string();
  std::erase(text, '-');
  return text;
}

// Seconds since the epoch as a time point, or nullopt when the count exceeds what system_clock can
// hold; a name carrying 2^64-1 seconds is rejected instead of wrapping to an early time.
std::optional<system_clock::time_point> from_epoch_seconds(std::uint64_t count) {
  using std::chrono::seconds;
  const auto max_seconds =
      std::chrono::duration_cast<seconds>(system_clock::time_point::max().time_since_epoch());
  if (count > static_cast<std::uint64_t>(max_seconds.count())) return std::nullopt;
  return system_clock::time_point(std::chrono::duration_cast<system_clock::duration>(
      seconds(static_cast<seconds::rep>(count))));
}

// "<seconds>-<uuid>" after the versioned prefix: the seconds give the folder's birth.
std::optional<system_clock::time_point> versioned_birth(std::string_view rest) {
  // Splits at the first dash: in "42-<hex>" the number is "42" and the rest must parse as a UUID.
  const auto dash = rest.find('-');
  if (dash == std::string_view::npos) return std::nullopt;
  std::string_view number = rest.substr(0, dash);
  // A single leading '+' is allowed because from_chars rejects it; "+42" reads as 42, while "-42",
  // "++42" and "" fail.
  if (number.starts_with('+')) number.remove_prefix(1);
  std::uint64_t seconds = 0;
  const auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), seconds);
  // Rejects an empty number, a non-digit, trailing text such as "42x", and a value too large for
  // 64 bits.
  if (number.empty() || error != std::errc() || end != number.data() + number.size()) {
    return std::nullopt;
  }
  if (!base::parse_uuid(rest.substr(dash + 1))) return std::nullopt;
  return from_epoch_seconds(seconds);
}

// When a leftover folder of this name was made, if its name says it is one of ours at all.
std::optional<system_clock::time_point> artifact_birth(std::string_view name,
                                                       const struct stat& status) {
  // Checked first because the legacy prefix is also a prefix of this one. The versioned form
  // carries its birth in its name, so writes into the folder do not change its age.
  if (name.starts_with(kSpecArtifactsPrefix)) {
    return versioned_birth(name.substr(kSpecArtifactsPrefix.size()));
  }
  // The legacy form has no time in its name, so its age comes from its modification time; a write
  // into it makes it look younger.
  if (name.starts_with(kLegacySpecArtifactsPrefix) &&
      base::parse_uuid(name.substr(kLegacySpecArtifactsPrefix.size()))) {
    const auto since_epoch = std::chrono::seconds(status.st_mtim.tv_sec) +
                             std::chrono::nanoseconds(status.st_mtim.tv_nsec);
    return system_clock::time_point(
        std::chrono::duration_cast<system_clock::duration>(since_epoch));
  }
  return std::nullopt;
}

// Lists at most kStaleScanLimit (128) entries and sorts them by name, so the removal order does
// not depend on directory order, then removes at most kStaleRemovalLimit (16). Only failing to
// open the listing fails the creation.
std::expected<void, SpecGenerationError> remove_stale_folders(const fs::path& temp,
                                                              const fs::path& own_folder,
                                                              uid_t owner,
                                                              system_clock::time_point now) {
  std::error_code error;
  fs::directory_iterator listing(temp, error);
  if (error) return std::unexpected(kUnavailable);
  std::vector<fs::path> entries;
  for (; listing != fs::directory_iterator() && entries.size() < kStaleScanLimit;
       listing.increment(error)) {
    // An error partway through the listing ends it quietly, and the sweep works with the entries
    // already read.
    if (error) break;
    entries.push_back(listing->path());
  }
  std::ranges::sort(entries, {}, [](const fs::path& path) { return path.filename().native(); });

  std::size_t removed = 0;
  for (const fs::path& entry : entries) {
    // Only successful removals are counted, so refused folders do not use up the limit.
    if (removed >= kStaleRemovalLimit) break;
    const std::string name = entry.filename().native();
    if (entry == own_folder || !base::is_valid_utf8(name)) continue;
    const auto status = link_status(entry);
    // Only real directories owned by the same user as the new folder qualify; a link or another
    // user's folder is passed over.
    if (!status || !S_ISDIR(status->st_mode) || status->st_uid != owner) continue;
    const auto birth = artifact_birth(name, *status);
    // A birth in the future is skipped, not treated as old. A folder exactly 86,400 seconds old is
    // removed, while one 86,399 seconds old is kept.
    if (!birth || *birth > now || now - *birth < kStaleArtifactAge) continue;
    // A refusal is dropped here, and the sweep goes on to the next entry.
    if (remove_known_artifact_directory(entry, owner)) ++removed;
  }
  return {};
}

}  // namespace

std::expected<void, SpecGenerationError> create_private_file(const fs::path& path,
                                                             std::string_view bytes) {
  base::UniqueFd fd(
      ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!fd.valid()) return std::unexpected(kUnavailable);
  if (!base::write_all(fd.get(), bytes)) return std::unexpected(kUnavailable);
  // The descriptor is released and closed by hand so a failed close is reported. The path is then
  // rechecked, because the process umask could have removed bits from 0600.
  if (::close(fd.release()) != 0) return std::unexpected(kUnavailable);
  return validate_private_file(path);
}

std::expected<void, SpecGenerationError> validate_private_directory(const fs::path& path) {
  const auto status = link_status(path);
  if (!status || !is_private_directory(*status)) return std::unexpected(kUnavailable);
  return {};
}

std::expected<void, SpecGenerationError> validate_private_file(const fs::path& path) {
  const auto status = link_status(path);
  if (!status || !is_private_file(*status)) return std::unexpected(kUnavailable);
  return {};
}

std::expected<void, SpecGenerationError> remove_known_artifact_directory(const fs::path& folder,
                                                                         uid_t owner) {
  const auto refused = std::unexpected(kUnavailable);
  const auto status = link_status(folder);
  // First check by path, without following a link; the descriptor check below compares against
  // this status.
  if (!status || !S_ISDIR(status->st_mode) || status->st_uid != owner) return refused;

  // Listed and emptied through a descriptor of that very folder, so a folder swapped for a link
  // after the check is never entered.
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return refused;
  // fdopendir takes over fd on success, so only its failure path closes fd directly. After that,
  // closedir in DirCloser closes both.
  DIR* dir = ::fdopendir(fd);
  if (dir == nullptr) {
    ::close(fd);
    return refused;
  }
  struct DirCloser {
    DIR* dir;
    ~DirCloser() { ::closedir(dir); }
  } closer{dir};
  struct stat opened {};
  // The opened descriptor must name the same device and inode that lstat saw; a folder replaced
  // between the two is refused.
  if (::fstat(fd, &opened) != 0 || opened.st_dev != status->st_dev ||
      opened.st_ino != status->st_ino) {
    return refused;
  }

  std::vector<std::string> names;
  for (;;) {
    // errno is cleared so that a null from readdir can tell the end of the listing (errno still 0)
    // from a read error.
    errno = 0;
    const dirent* entry = ::readdir(dir);
    if (entry == nullptr) {
      if (errno != 0) return refused;
      break;
    }
    const std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    // Any third name refuses the whole removal before anything is unlinked, so a folder holding
    // other content stays intact.
    if (name != kSpecAnswerFileName && name != kSpecSchemaFileName) return refused;
    struct stat inner {};
    // Judged relative to the open descriptor and without following a link, so a link entry is
    // judged as a link.
    if (::fstatat(fd, entry->d_name, &inner, AT_SYMLINK_NOFOLLOW) != 0) return refused;
    const bool own_file = S_ISREG(inner.st_mode) && inner.st_uid == owner;
    // A link is accepted whatever it points to, because unlinkat removes the link and not its
    // target. A subdirectory or another user's file refuses.
    if (!S_ISLNK(inner.st_mode) && !own_file) return refused;
    names.emplace_back(name);
  }
  for (const std::string& name : names) {
    // Unlinking starts only after every entry has passed; with flags 0 it removes only
    // non-directories.
    if (::unlinkat(fd, name.c_str(), 0) != 0) return refused;
  }
  // rmdir fails on a folder that is not empty, so an entry that appeared after the listing stops
  // the removal instead of being deleted.
  if (::rmdir(folder.c_str()) != 0) return refused;
  return {};
}

std::expected<SpecArtifacts, SpecGenerationError> SpecArtifacts::create(
    system_clock::time_point now) {
  // A time before the epoch would give a negative seconds count, which versioned_birth could not
  // read back.
  if (now < system_clock::time_point()) return std::unexpected(kUnavailable);
  // Whole seconds, truncated: 12.9 seconds after the epoch names the folder with 12.
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch());

  std::error_code error;
  const fs::path temp = fs::temp_directory_path(error);
  if (error) return std::unexpected(kUnavailable);
  // The seconds are the birth the sweep later reads back, and the random id keeps runs started in
  // the same second apart.
  fs::path folder = temp / (std::string(kSpecArtifactsPrefix) + std::to_string(seconds.count()) +
                            "-" + simple_uuid(base::Uuid::new_v4()));
  // mkdir fails if the name already exists, so an existing folder or link is never adopted.
  if (::mkdir(folder.c_str(), 0700) != 0) return std::unexpected(kUnavailable);
  // A folder that came out otherwise is left alone; a later clean-up takes it once it is old.
  if (!validate_private_directory(folder)) return std::unexpected(kUnavailable);

  // From here ownership is held by artifacts, so every later failure return removes the new folder
  // through its destructor.
  SpecArtifacts artifacts(std::move(folder));
  // The owner recorded for the new folder is the owner the sweep matches.
  const auto status = link_status(artifacts.folder_);
  if (!status) return std::unexpected(kUnavailable);
  if (auto cleaned = remove_stale_folders(temp, artifacts.folder_, status->st_uid, now);
      !cleaned) {
    return std::unexpected(cleaned.error());
  }
  return artifacts;
}

// Self-assignment does nothing. Otherwise this object's folder is removed first, and the other
// object is left with an empty path, so its destructor removes nothing.
SpecArtifacts& SpecArtifacts::operator=(SpecArtifacts&& other) noexcept {
  if (this != &other) {
    remove();
    folder_ = std::exchange(other.folder_, {});
  }
  return *this;
}

SpecArtifacts::~SpecArtifacts() { remove(); }

void SpecArtifacts::remove() {
  // An empty path marks a moved-from or already removed object. A refused removal leaves the
  // folder in place, and the path is cleared either way, so removal is tried once per folder.
  if (folder_.empty()) return;
  if (const auto status = link_status(folder_)) {
    if (S_ISLNK(status->st_mode)) {
      ::unlink(folder_.c_str());
    } else {
      (void)remove_known_artifact_directory(folder_, status->st_uid);
    }
  }
  folder_.clear();
}

std::expected<void, SpecGenerationError> SpecArtifacts::write_schema(
    std::string_view schema) const {
  // Fails if the schema file already exists, so the schema is written at most once per folder.
  return create_private_file(schema_path(), schema);
}

std::expected<void, SpecGenerationError> SpecArtifacts::prepare_output() const {
  return create_private_file(answer_path(), "");
}

std::expected<std::string, ArtifactReadError> SpecArtifacts::read_output() const {
  using Kind = ArtifactReadErrorKind;
  // Each failure gets its own kind and message: path checks first, then checks of the opened
  // answer file.
  const auto error = [](Kind kind, std::string message) {
    return std::unexpected(ArtifactReadError{kind, std::move(message)});
  };
  if (!validate_private_directory(folder_)) {
    return error(Kind::kPermissionDenied, "spec artifact directory is not private");
  }
  if (!validate_private_file(schema_path())) {
    return error(Kind::kPermissionDenied, "spec schema artifact is not private");
  }
  const fs::path answer = answer_path();
  if (!validate_private_file(answer)) {
    return error(Kind::kPermissionDenied, "spec output artifact is not private");
  }

  // Non-blocking, so a FIFO swapped in after the check cannot stall the open.
  base::UniqueFd fd(::open(answer.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
  if (!fd.valid()) {
    const int code = errno;
    // ENOENT gives kNotFound, EACCES or EPERM give kPermissionDenied, and anything else, such as
    // ELOOP from a link swapped in, gives kOther.
    const Kind kind = code == ENOENT                   ? Kind::kNotFound
                      : code == EACCES || code == EPERM ? Kind::kPermissionDenied
                                                        : Kind::kOther;
    return error(kind, std::strerror(code));
  }
  struct stat opened {};
  if (::fstat(fd.get(), &opened) != 0) return error(Kind::kOther, std::strerror(errno));
  // The opened object must still be a regular file; a FIFO or device swapped in after the path
  // check is refused here.
  if (!S_ISREG(opened.st_mode)) {
    return error(Kind::kPermissionDenied, "spec output artifact is not private");
  }
  constexpr std::string_view kTooLarge = "spec output exceeds its bounded envelope";
  // Too large a file is rejected from its size alone, before the buffer is allocated.
  if (static_cast<std::uint64_t>(opened.st_size) > kMaxSpecAnswerBytes) {
    return error(Kind::kInvalidData, std::string(kTooLarge));
  }

  // One byte past the limit shows a file that grew after its size was read.
  std::string text(kMaxSpecAnswerBytes + 1, '\0');
  std::size_t filled = 0;
  // Reads until end of file or until all kMaxSpecAnswerBytes + 1 bytes are filled; a short read
  // just loops.
  while (filled < text.size()) {
    auto n = base::read_some(fd.get(), std::span(text).subspan(filled));
    if (!n) return error(Kind::kOther, std::strerror(n.error().code));
    if (*n == 0) break;
    filled += *n;
  }
  // Filling the extra byte means the file grew past the limit after fstat.
  if (filled > kMaxSpecAnswerBytes) return error(Kind::kInvalidData, std::string(kTooLarge));
  text.resize(filled);
  if (!base::is_valid_utf8(text)) return error(Kind::kInvalidData, "invalid UTF-8");
  return text;
}

}  // namespace tarnwick::spec_drafting
