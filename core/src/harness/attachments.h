#pragma once

// The files attached to a Grilling, written for one Drive into a fresh private folder inside the
// Drive's working folder, so that the agent (whose current folder that is) opens each one by a
// short relative path. The folder lives exactly as long as the value: destroying it removes the
// folder and everything in it, whatever the Drive's outcome.
//
// Made and destroyed on the thread that runs the Drive. Several Drives may share one working
// folder: the random folder name, the retry on a taken name and the exclusive creation of every
// file keep them apart.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "grilling/attachment.h"
#include "harness/drive_context.h"
#include "harness/drive_error.h"
#include "harness/materialized_attachment.h"

namespace tarnwick::harness {

inline constexpr std::string_view kAttachmentFolderPrefix = ".tarnwick-drive-files-";
inline constexpr std::size_t kMaxDriveAttachmentsPerMessage = 5;
inline constexpr std::uint64_t kMaxDriveAttachmentBytes = 16'384;
inline constexpr int kAttachmentFolderAttempts = 8;

class MaterializedAttachments {
 public:
  // Gives the UUID text that names the next folder attempt.
  using FolderIdSource = std::function<std::string()>;

  // Checks every limit first, then writes the Brief's files and each history group's files in
  // order. No attachment at all: an empty value and nothing on disk. Every failure is
  // kAttachmentsFailed and leaves no folder behind.
  [[nodiscard]] static std::expected<MaterializedAttachments, DriveError> create(
      const DriveContext& context, const std::filesystem::path& working_folder);
  // The same with the folder ids drawn from `next_id` instead of fresh random UUIDs.
  [[nodiscard]] static std::expected<MaterializedAttachments, DriveError> create(
      const DriveContext& context, const std::filesystem::path& working_folder,
      const FolderIdSource& next_id);

  MaterializedAttachments() = default;
  MaterializedAttachments(MaterializedAttachments&& other) noexcept;
  MaterializedAttachments& operator=(MaterializedAttachments&& other) noexcept;
  MaterializedAttachments(const MaterializedAttachments&) = delete;
  MaterializedAttachments& operator=(const MaterializedAttachments&) = delete;
  ~MaterializedAttachments();

  // In the order written: the Brief's files, then each group's.
  const std::vector<MaterializedAttachment>& items() const { return items_; }
  // Absolute; none when there was nothing to write.
  const std::optional<std::filesystem::path>& folder() const { return folder_; }
  // Relative paths of the image files, in record order.
  std::vector<std::filesystem::path> image_paths() const;

 private:
  [[nodiscard]] std::expected<void, DriveError> write_one(
      std::optional<std::size_t> owner, const grilling::FileAttachment& attachment);
  void remove_folder();

  std::vector<MaterializedAttachment> items_;
  std::optional<std::filesystem::path> folder_;
};

// "<id>--<cleaned name>": quotes, '*', ':', '<', '>', '?', '|' and controls become '_', trailing
// full stops and spaces go, and an empty result is "attachment".
std::string attachment_file_name(std::string_view id, std::string_view name);

// PNG signature or JPEG start marker; the media type is not consulted.
bool looks_like_image(const std::vector<std::uint8_t>& content);

}  // namespace tarnwick::harness
