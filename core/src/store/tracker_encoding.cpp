/*
 * Packs a Grilling or an answer into tracker text and unpacks it again. The text is followed by a
 * blank line and a start marker, then JSON, then an end marker. Decoding takes the last start
 * marker and the first end marker after it, and parses the JSON between them. Finding no marker
 * yields nothing, while a start without an end, or bad JSON, becomes a persistence StoreError
 * beginning with the display name. Answers use a StoredNativeAnswerMarker record as their JSON,
 * and decoding hands back the comment text that came before the marker.
 */
#include "store/tracker_encoding.h"

#include <utility>

#include "base/unicode.h"
#include "grilling/stored_document.h"
#include "grilling/stored_records.h"

namespace tarnwick::store::remote_tracker {

namespace json = base::json;

json::RecordTable<StoredNativeAnswerMarker> json_table(json::Tag<StoredNativeAnswerMarker>) {
  using R = StoredNativeAnswerMarker;
  // choice_response is left out of the JSON when absent, and attachments uses or_default when it
  // is missing.
  return json::record<R>("StoredNativeAnswerMarker", json::field("grilling_id", &R::grilling_id),
                         json::field("turn", &R::turn),
                         json::field("submission_id", &R::submission_id),
                         json::field("proposed_drive_id", &R::proposed_drive_id),
                         json::field("choice_response", &R::choice_response).omit_when_absent(),
                         json::field("attachments", &R::attachments).or_default());
}

StoreError persistence_failure(std::string_view display_name, std::string_view operation,
                               std::optional<std::uint16_t> status) {
  // For example, display name "Tracker", operation "save" and status 409 give "Tracker could not
  // save (HTTP 409)".
  std::string message = std::string(display_name) + " could not " + std::string(operation);
  if (status) message += " (HTTP " + std::to_string(*status) + ")";
  return StoreError::persistence(std::move(message));
}

StoreError tracker_error(std::string_view display_name, std::string_view text) {
  return StoreError::persistence(std::string(display_name) + " " + std::string(text));
}

std::string issue_title(const grilling::Grilling& grilling) {
  return std::string(kIssueTitlePrefix) + std::string(grilling.title());
}

StoreResult<std::string> encode_grilling(std::string_view display_name,
                                         const grilling::Grilling& grilling) {
  auto document = grilling::write_stored_grilling(grilling);
  if (!document) return std::unexpected(tracker_error(display_name, "could not encode Grilling"));
  std::string body;
  // The 2 is the "\n\n" that separates the Brief body from the start marker.
  body.reserve(grilling.brief.body.size() + 2 + kGrillingStartMarker.size() + document->size() +
               kGrillingEndMarker.size());
  body += grilling.brief.body;
  body += "\n\n";
  body += kGrillingStartMarker;
  body += *document;
  body += kGrillingEndMarker;
  return body;
}

StoreResult<std::optional<grilling::Grilling>> decode_grilling(
    std::string_view display_name, std::optional<std::string_view> body) {
  if (!body) return std::nullopt;
  // rfind picks the last start marker, so a marker quoted inside the Brief body is passed over for
  // the one appended after it.
  const std::size_t start = body->rfind(kGrillingStartMarker);
  // A body without a start marker yields no Grilling rather than an error.
  if (start == std::string_view::npos) return std::nullopt;
  const std::string_view rest = body->substr(start + kGrillingStartMarker.size());
  // The end marker is searched for only after the chosen start.
  const std::size_t end = rest.find(kGrillingEndMarker);
  if (end == std::string_view::npos) {
    return std::unexpected(tracker_error(display_name, "Grilling marker is incomplete"));
  }
  auto grilling = grilling::read_stored_grilling(rest.substr(0, end));
  if (!grilling) return std::unexpected(tracker_error(display_name, "Grilling state is invalid"));
  return std::optional<grilling::Grilling>(std::move(*grilling));
}

std::expected<std::string, json::Error> write_answer_marker(
    const StoredNativeAnswerMarker& marker) {
  return json::to_compact(marker);
}

std::string answer_comment_body(std::string_view text, std::string_view marker_json) {
  std::string body;
  body.reserve(text.size() + 2 + kAnswerStartMarker.size() + marker_json.size() +
               kAnswerEndMarker.size());
  body += text;
  body += "\n\n";
  body += kAnswerStartMarker;
  body += marker_json;
  body += kAnswerEndMarker;
  return body;
}

StoreResult<std::optional<DecodedAnswer>> decode_native_answer(std::string_view display_name,
                                                               std::string_view body) {
  const std::size_t start = body.rfind(kAnswerStartMarker);
  if (start == std::string_view::npos) return std::nullopt;
  const std::string_view rest = body.substr(start + kAnswerStartMarker.size());
  const std::size_t end = rest.find(kAnswerEndMarker);
  if (end == std::string_view::npos) {
    return std::unexpected(tracker_error(display_name, "Answer marker is incomplete"));
  }
  auto marker = json::read_text<StoredNativeAnswerMarker>(rest.substr(0, end));
  if (!marker) return std::unexpected(tracker_error(display_name, "Answer metadata is invalid"));
  // Trimming the end drops the "\n\n" that answer_comment_body puts before the marker.
  return std::optional<DecodedAnswer>(
      DecodedAnswer{std::string(base::trim_end(body.substr(0, start))), std::move(*marker)});
}

}  // namespace tarnwick::store::remote_tracker
