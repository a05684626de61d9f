/*
 * Builds FileAttachments from a raw name, media type and bytes, and checks the files of one
 * message and of a whole Grilling. make() bounds the size, cleans the name and normalises the
 * media type before drawing a fresh id. validate_grilling_attachments walks every message twice
 * through for_each_message: first checking each message on its own, then checking ids across
 * messages and the byte total. Sums saturate instead of wrapping.
 */
#include "grilling/attachment.h"

#include <limits>
#include <optional>
#include <unordered_set>
#include <utility>

#include "base/unicode.h"
#include "grilling/grilling.h"

namespace tarnwick::grilling {

namespace {

// Clamps instead of wrapping: with a = max - 1 and b = 5, the result is max.
std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  return b > std::numeric_limits<std::uint64_t>::max() - a ? std::numeric_limits<std::uint64_t>::max()
                                                           : a + b;
}

// Calls `visit` with the files of the Brief and then of every answer, superseded ones included.
template <class Visit>
std::expected<void, AttachmentError> for_each_message(const Grilling& grilling, Visit&& visit) {
  // The Brief is visited first, then answers in thread and question order. The first error stops
  // the walk and is returned as is.
  if (auto checked = visit(std::span<const FileAttachment>(grilling.brief.attachments));
      !checked) {
    return checked;
  }
  for (const auto& thread : grilling.threads) {
    for (const auto& question : thread.questions) {
      for (const auto& answer : question.answers) {
        if (auto checked = visit(std::span<const FileAttachment>(answer.attachments)); !checked) {
          return checked;
        }
      }
    }
  }
  return {};
}

}  // namespace

std::expected<FileAttachment, AttachmentError> FileAttachment::make(
    std::string name, std::string media_type, std::vector<std::uint8_t> content) {
  // Size is checked before the name, so an oversized file with a bad name reports kFileTooLarge.
  // Exactly 16,384 bytes is allowed.
  if (content.size() > kMaxAttachmentBytes) return std::unexpected(AttachmentError::kFileTooLarge);
  auto cleaned = attachments::sanitize_attachment_name(name);
  if (!cleaned) return std::unexpected(cleaned.error());
  return FileAttachment{FileAttachmentId::make(), std::move(*cleaned),
                        attachments::normalize_attachment_media_type(media_type),
                        std::move(content)};
}

namespace attachments {

std::expected<std::string, AttachmentError> sanitize_attachment_name(std::string_view name) {
  // Text is UTF-8 throughout the system; bytes that are not cannot be a name.
  if (!base::is_valid_utf8(name)) return std::unexpected(AttachmentError::kInvalidName);
  // Drops any path: "docs/a\\b.txt" becomes "b.txt". A name ending in a separator leaves nothing
  // and is refused below.
  const std::size_t last_separator = name.find_last_of("/\\");
  if (last_separator != std::string_view::npos) name.remove_prefix(last_separator + 1);
  const std::string_view trimmed = base::trim_white_space(name);

  std::string cleaned;
  cleaned.reserve(trimmed.size());
  std::size_t pos = 0;
  while (pos < trimmed.size()) {
    const std::size_t start = pos;
    // decode_next advances pos past one character. A control character becomes a single "_"
    // whatever its byte length, and every other character is copied as its original bytes.
    const std::optional<char32_t> c = base::decode_next(trimmed, pos);
    if (!c) return std::unexpected(AttachmentError::kInvalidName);
    if (base::is_control(*c)) {
      cleaned += '_';
    } else {
      cleaned.append(trimmed.substr(start, pos - start));
    }
  }
  // The byte limit applies after replacement, so 150 two-byte characters (300 bytes) are refused.
  if (cleaned.empty() || cleaned == "." || cleaned == ".." ||
      cleaned.size() > kMaxAttachmentNameBytes) {
    return std::unexpected(AttachmentError::kInvalidName);
  }
  return cleaned;
}

std::string normalize_attachment_media_type(std::string_view media_type) {
  const std::string_view trimmed = base::trim_white_space(media_type);
  if (trimmed.empty() || trimmed.size() > kMaxMediaTypeBytes) return std::string(kDefaultMediaType);
  std::string folded;
  folded.reserve(trimmed.size());
  bool has_slash = false;
  for (const char raw : trimmed) {
    const auto byte = static_cast<unsigned char>(raw);
    // Any space, control or non-ASCII byte gives the default, so "text/plain; charset=utf-8"
    // becomes application/octet-stream.
    if (byte < 0x21 || byte >= 0x7F) return std::string(kDefaultMediaType);
    if (byte == '/') has_slash = true;
    // Only ASCII letters are folded, so "Text/HTML" becomes "text/html".
    folded += (byte >= 'A' && byte <= 'Z') ? static_cast<char>(byte - 'A' + 'a') : raw;
  }
  // A single slash anywhere is all that is required; "text" gets the default.
  if (!has_slash) return std::string(kDefaultMediaType);
  return folded;
}

std::expected<void, AttachmentError> validate_message_attachments(
    std::span<const FileAttachment> files) {
  // Six or more files fail before any id is looked at.
  if (files.size() > kMaxAttachmentsPerMessage) {
    return std::unexpected(AttachmentError::kTooManyFiles);
  }
  std::unordered_set<FileAttachmentId> seen(files.size());
  for (const auto& file : files) {
    if (!seen.insert(file.id).second) return std::unexpected(AttachmentError::kDuplicateId);
  }
  return {};
}

std::expected<void, AttachmentError> validate_grilling_attachments(const Grilling& grilling) {
  std::size_t count = 0;
  // The first pass checks each message and counts files to size the id set. The second pass finds
  // ids repeated across messages and sums bytes.
  auto checked = for_each_message(grilling, [&](std::span<const FileAttachment> files) {
    count += files.size();
    return validate_message_attachments(files);
  });
  if (!checked) return checked;

  std::unordered_set<FileAttachmentId> seen(count);
  std::uint64_t total = 0;
  checked = for_each_message(
      grilling,
      [&](std::span<const FileAttachment> files) -> std::expected<void, AttachmentError> {
        for (const auto& file : files) {
          if (!seen.insert(file.id).second) return std::unexpected(AttachmentError::kDuplicateId);
          total = saturating_add(total, file.content.size());
        }
        return {};
      });
  if (!checked) return checked;
  // Compared once all files are summed; a total of exactly 16,384 bytes passes.
  if (total > kMaxGrillingAttachmentBytes) {
    return std::unexpected(AttachmentError::kGrillingTotalExceeded);
  }
  return {};
}

}  // namespace attachments

}  // namespace tarnwick::grilling
