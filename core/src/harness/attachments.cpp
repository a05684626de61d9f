/*
 * Writes a Drive's attachments into a new folder and records each file. create runs within_limits
 * over all attachments first, then tries up to kAttachmentFolderAttempts folder names from
 * next_id, and writes the Brief's files followed by each history group's files through write_one.
 * write_one creates each file exclusively and records it with a path relative to the working
 * folder. The value owns the folder: the destructor and move assignment call remove_folder, and a
 * move leaves the source without a folder, so only one value removes it.
 */
#include "harness/attachments.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <iterator>
#include <unordered_set>
#include <utility>

#include "base/unicode.h"
#include "base/uuid.h"

namespace tarnwick::harness {

namespace {

// Replaced by '_': the listed characters plus whatever base::is_control reports.
bool is_replaced(char32_t c) {
  switch (c) {
    case U'"':
    case U'*':
    case U':':
    case U'<':
    case U'>':
    case U'?':
    case U'|':
      return true;
    default:
      return base::is_control(c);
  }
}

bool write_all(int fd, const std::vector<std::uint8_t>& content) {
  std::size_t written = 0;
  // write may take fewer bytes than asked, so the loop resumes at the offset reached; EINTR
  // retries, and any other error fails. Empty content writes nothing and succeeds.
  while (written < content.size()) {
    ssize_t n = ::write(fd, content.data() + written, content.size() - written);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    written += static_cast<std::size_t>(n);
  }
  return true;
}

// Every limit, before anything is written.
bool within_limits(const DriveContext& context) {
  if (context.brief_attachments.size() > kMaxDriveAttachmentsPerMessage) return false;
  for (const auto& group : context.history_attachments) {
    if (group.attachments.size() > kMaxDriveAttachmentsPerMessage) return false;
  }
  // The per-file count cap applies per group, but the byte cap holds both per file and for the
  // running total over the Brief and all groups; 10,000 bytes in the Brief plus 7,000 in a group
  // pass one by one but total 17,000, above 16,384, so this returns false. An id seen twice
  // anywhere also fails.
  std::unordered_set<std::string> seen;
  std::uint64_t total = 0;
  auto admit = [&](const grilling::FileAttachment& attachment) {
    if (attachment.content.size() > kMaxDriveAttachmentBytes) return false;
    if (!seen.insert(attachment.id.to_string()).second) return false;
    total += attachment.content.size();
    return total <= kMaxDriveAttachmentBytes;
  };
  for (const auto& attachment : context.brief_attachments) {
    if (!admit(attachment)) return false;
  }
  for (const auto& group : context.history_attachments) {
    for (const auto& attachment : group.attachments) {
      if (!admit(attachment)) return false;
    }
  }
  return true;
}

}  // namespace

std::string attachment_file_name(std::string_view id, std::string_view name) {
  std::string cleaned;
  cleaned.reserve(name.size());
  std::size_t pos = 0;
  while (pos < name.size()) {
    std::size_t start = pos;
    std::optional<char32_t> c = base::decode_next(name, pos);
    if (!c) {
      // Stored names are UTF-8; a stray byte is kept rather than guessed at.
      cleaned.push_back(name[pos++]);
      continue;
    }
    if (is_replaced(*c)) {
      cleaned.push_back('_');
    } else {
      cleaned.append(name.substr(start, pos - start));
    }
  }
  while (!cleaned.empty() && (cleaned.back() == '.' || cleaned.back() == ' ')) cleaned.pop_back();
  if (cleaned.empty()) cleaned = "attachment";
  // The id prefix keeps file names distinct when two attachments share a name, since within_limits
  // admits each id only once.
  std::string file_name(id);
  file_name += "--";
  file_name += cleaned;
  return file_name;
}

bool looks_like_image(const std::vector<std::uint8_t>& content) {
  static constexpr std::uint8_t kPng[] = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};
  static constexpr std::uint8_t kJpeg[] = {0xFF, 0xD8, 0xFF};
  auto starts_with = [&](const auto& prefix) {
    return content.size() >= std::size(prefix) &&
           std::equal(std::begin(prefix), std::end(prefix), content.begin());
  };
  return starts_with(kPng) || starts_with(kJpeg);
}

std::expected<MaterializedAttachments, DriveError> MaterializedAttachments::create(
    const DriveContext& context, const std::filesystem::path& working_folder) {
  return create(context, working_folder, [] { return base::Uuid::new_v4().to_string(); });
}

std::expected<MaterializedAttachments, DriveError> MaterializedAttachments::create(
    const DriveContext& context, const std::filesystem::path& working_folder,
    const FolderIdSource& next_id) {
  if (!within_limits(context)) return std::unexpected(DriveError::kAttachmentsFailed);

  std::size_t count = context.brief_attachments.size();
  for (const auto& group : context.history_attachments) count += group.attachments.size();
  // Returns without creating any folder.
  if (count == 0) return MaterializedAttachments();

  MaterializedAttachments out;
  // The loop stops at the first successful mkdir; EEXIST means the name is taken and the next id
  // is tried, and any other error fails at once.
  for (int attempt = 0; attempt < kAttachmentFolderAttempts && !out.folder_; ++attempt) {
    std::filesystem::path folder =
        working_folder / (std::string(kAttachmentFolderPrefix) + next_id());
    if (::mkdir(folder.c_str(), 0700) == 0) {
      out.folder_ = std::move(folder);
    } else if (errno != EEXIST) {
      return std::unexpected(DriveError::kAttachmentsFailed);
    }
  }
  if (!out.folder_) return std::unexpected(DriveError::kAttachmentsFailed);

  // From here a failure returns early and `out`'s destructor removes the folder with its files.
  out.items_.reserve(count);
  for (const auto& attachment : context.brief_attachments) {
    if (!out.write_one(std::nullopt, attachment)) {
      return std::unexpected(DriveError::kAttachmentsFailed);
    }
  }
  for (const auto& group : context.history_attachments) {
    // A group pointing past the history fails the whole call; files already written go with the
    // folder when `out` is destroyed.
    if (group.history_index >= context.history.size()) {
      return std::unexpected(DriveError::kAttachmentsFailed);
    }
    for (const auto& attachment : group.attachments) {
      if (!out.write_one(group.history_index, attachment)) {
        return std::unexpected(DriveError::kAttachmentsFailed);
      }
    }
  }
  return out;
}

std::expected<void, DriveError> MaterializedAttachments::write_one(
    std::optional<std::size_t> owner, const grilling::FileAttachment& attachment) {
  // The relative path recorded below is built from the folder's last component, so a folder
  // without one is refused.
  if (!folder_ || !folder_->has_filename()) return std::unexpected(DriveError::kAttachmentsFailed);
  std::string id = attachment.id.to_string();
  std::string file_name = attachment_file_name(id, attachment.name);
  std::filesystem::path absolute = *folder_ / file_name;

  // O_EXCL refuses an existing file and O_NOFOLLOW a symbolic link at the path; mode 0600 keeps
  // the file to its owner.
  int fd = ::open(absolute.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return std::unexpected(DriveError::kAttachmentsFailed);
  const bool written = write_all(fd, attachment.content);
  // close runs even when writing failed, so the descriptor is never left open; a failed close also
  // fails the attachment.
  const bool closed = ::close(fd) == 0;
  if (!written || !closed) return std::unexpected(DriveError::kAttachmentsFailed);

  // The path is relative to the working folder, the agent's current folder; the size is that of
  // the content written.
  items_.push_back(MaterializedAttachment{
      .owner = owner,
      .id = std::move(id),
      .name = attachment.name,
      .media_type = attachment.media_type,
      .path = folder_->filename() / file_name,
      .size = attachment.content.size(),
      .image = looks_like_image(attachment.content),
  });
  return {};
}

std::vector<std::filesystem::path> MaterializedAttachments::image_paths() const {
  std::vector<std::filesystem::path> paths;
  for (const auto& item : items_) {
    if (item.image) paths.push_back(item.path);
  }
  return paths;
}

MaterializedAttachments::MaterializedAttachments(MaterializedAttachments&& other) noexcept
    : items_(std::move(other.items_)), folder_(std::exchange(other.folder_, std::nullopt)) {}

MaterializedAttachments& MaterializedAttachments::operator=(
    MaterializedAttachments&& other) noexcept {
  if (this != &other) {
    // The current folder is removed before the other value's is taken over.
    remove_folder();
    items_ = std::move(other.items_);
    folder_ = std::exchange(other.folder_, std::nullopt);
  }
  return *this;
}

MaterializedAttachments::~MaterializedAttachments() { remove_folder(); }

void MaterializedAttachments::remove_folder() {
  std::optional<std::filesystem::path> folder = std::exchange(folder_, std::nullopt);
  if (!folder) return;
  std::error_code ignored;
  // The error_code overload reports removal failures instead of throwing, and they are ignored.
  std::filesystem::remove_all(*folder, ignored);
}

}  // namespace tarnwick::harness
