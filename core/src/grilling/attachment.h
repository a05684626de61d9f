#pragma once

// Files attached to a Grilling's Brief and to its Answers: how a file becomes a FileAttachment and
// the checks on the files of one message and of a whole Grilling. Pure functions on values.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "grilling/error.h"
#include "grilling/ids.h"

namespace tarnwick::grilling {

struct Grilling;

inline constexpr std::size_t kMaxAttachmentBytes = 16'384;
inline constexpr std::size_t kMaxAttachmentsPerMessage = 5;
inline constexpr std::uint64_t kMaxGrillingAttachmentBytes = 16'384;
inline constexpr std::size_t kMaxAttachmentNameBytes = 200;
inline constexpr std::size_t kMaxMediaTypeBytes = 127;
inline constexpr std::string_view kDefaultMediaType = "application/octet-stream";
// The padded base64 length of kMaxAttachmentBytes, the longest stored content text worth decoding.
inline constexpr std::size_t kMaxStoredContentChars = 21'848;

// Every value satisfies the file rules: made only by make() or by the stored-document reader,
// which enforce the same checks.
struct FileAttachment {
  FileAttachmentId id;
  std::string name;        // cleaned
  std::string media_type;  // normalised
  std::vector<std::uint8_t> content;

  // Checks the size, cleans the name, normalises the media type and draws a fresh id.
  [[nodiscard]] static std::expected<FileAttachment, AttachmentError> make(
      std::string name, std::string media_type, std::vector<std::uint8_t> content);

  friend bool operator==(const FileAttachment&, const FileAttachment&) = default;
};

namespace attachments {

// The text after the last slash or backslash, trimmed, with control characters turned into "_".
// Refuses an empty result, "." and "..", more than 200 bytes, and text that is not UTF-8.
[[nodiscard]] std::expected<std::string, AttachmentError> sanitize_attachment_name(
    std::string_view name);

// Trimmed and ASCII-lower-cased when it is a plausible type/subtype of at most 127 printable ASCII
// bytes without blanks; "application/octet-stream" otherwise. Never fails.
std::string normalize_attachment_media_type(std::string_view media_type);

// At most five files, no id twice. Sizes were bounded when each file was made.
[[nodiscard]] std::expected<void, AttachmentError> validate_message_attachments(
    std::span<const FileAttachment> files);

// Every message checked, then no id twice anywhere and at most 16,384 bytes in total.
[[nodiscard]] std::expected<void, AttachmentError> validate_grilling_attachments(
    const Grilling& grilling);

}  // namespace attachments

}  // namespace tarnwick::grilling
