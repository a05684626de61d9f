#pragma once

// The texts a remote store keeps in a tracker, byte for byte: the issue title, the issue body
// ending with the Grilling's stored JSON in a marker block, and the Answer comment ending with
// its own marker block. Also the one message form of tracker failures. Pure functions.
//
// Every message starts with the tracker's display name ("GitHub", "Linear") and one space.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json_record.h"
#include "grilling/grilling.h"
#include "store/identity.h"

namespace tarnwick::store::remote_tracker {

inline constexpr std::string_view kGrillingStartMarker = "<!-- quorvale:grilling:v1\n";
inline constexpr std::string_view kGrillingEndMarker = "\nquorvale:grilling:end -->";
inline constexpr std::string_view kAnswerStartMarker = "<!-- quorvale:answer:v1\n";
inline constexpr std::string_view kAnswerEndMarker = "\nquorvale:answer:end -->";
inline constexpr std::string_view kIssueTitlePrefix = "[Tarnwick] ";

// The record inside an Answer marker.
struct StoredNativeAnswerMarker {
  grilling::GrillingId grilling_id;
  grilling::QuestionTurnRef turn;
  grilling::AnswerSubmissionId submission_id;
  grilling::DriveId proposed_drive_id;
  // Written only when present; missing or null reads as none.
  std::optional<grilling::ChoiceAnswerResponse> choice_response;
  // Always written; missing reads as empty, null is refused.
  std::vector<grilling::FileAttachment> attachments;

  friend bool operator==(const StoredNativeAnswerMarker&,
                         const StoredNativeAnswerMarker&) = default;
};

base::json::RecordTable<StoredNativeAnswerMarker> json_table(
    base::json::Tag<StoredNativeAnswerMarker>);

// An Answer comment read back.
struct DecodedAnswer {
  // Everything before the marker block, trailing white space removed.
  std::string text;
  StoredNativeAnswerMarker marker;

  friend bool operator==(const DecodedAnswer&, const DecodedAnswer&) = default;
};

// "<display name> could not <operation>", then " (HTTP <status>)" when a status is known.
StoreError persistence_failure(std::string_view display_name, std::string_view operation,
                               std::optional<std::uint16_t> status = std::nullopt);
// "<display name> <text>", for the fixed sentences.
StoreError tracker_error(std::string_view display_name, std::string_view text);

// "[Tarnwick] " and the Grilling's display title.
std::string issue_title(const grilling::Grilling& grilling);

// Brief body, LF LF, start marker, compact stored JSON, end marker.
[[nodiscard]] StoreResult<std::string> encode_grilling(std::string_view display_name,
                                                       const grilling::Grilling& grilling);

// None when the body holds no Grilling start marker. The block is read from the last start
// marker: compact JSON never holds a raw line feed, so an earlier one can only be quoted text
// (a Brief that quotes the marker line must not break every listing of the store).
[[nodiscard]] StoreResult<std::optional<grilling::Grilling>> decode_grilling(
    std::string_view display_name, std::optional<std::string_view> body);

// Compact JSON with the keys in declaration order.
[[nodiscard]] std::expected<std::string, base::json::Error> write_answer_marker(
    const StoredNativeAnswerMarker& marker);

// Answer text, LF LF, start marker, the marker JSON as written, end marker.
std::string answer_comment_body(std::string_view text, std::string_view marker_json);

// None when the body holds no Answer start marker; the last one counts.
[[nodiscard]] StoreResult<std::optional<DecodedAnswer>> decode_native_answer(
    std::string_view display_name, std::string_view body);

}  // namespace tarnwick::store::remote_tracker
