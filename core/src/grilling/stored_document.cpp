/*
 * Converts a Grilling to compact JSON and back through one record table, built on first use and
 * shared by reader and writer. Lifecycle, question counter, pending selection and outcome fall
 * back to defaults when absent. After decoding, the reader normalizes the generated title,
 * validates attachments and repairs question numbers, so the value returned always passes these
 * checks.
 */
#include "grilling/stored_document.h"

#include <cstdint>
#include <optional>
#include <utility>

#include "base/json_record.h"
#include "grilling/stored_records.h"

namespace tarnwick::grilling {

namespace json = base::json;

namespace {

// Absent and null both start the counter at 1; the reader then raises it past every question.
struct NextQuestionNumberCodec {
  static std::expected<std::uint64_t, json::Error> read(const json::Value& value) {
    if (value.is_null()) return std::uint64_t{1};
    return json::Codec<std::uint64_t>::read(value);
  }
  static void write(json::Writer& writer, std::uint64_t value) { writer.unsigned_integer(value); }
  // The type is described as an optional integer, since null is accepted on read even though write
  // always emits a number.
  static json::TypeDescription describe() {
    return json::Codec<std::optional<std::uint64_t>>::describe();
  }
};

const json::RecordTable<Grilling>& document_table() {
  using R = Grilling;
  static const auto table = json::record<R>(
      "StoredGrilling", json::field("id", &R::id), json::field("brief", &R::brief),
      json::field("generated_title", &R::generated_title), json::field("author", &R::author),
      json::field("runtime_selection", &R::runtime_selection),
      json::field("authoritative_store", &R::authoritative_store),
      json::field("copy_state", &R::copy_state),
      json::field("lifecycle", &R::lifecycle).or_default(GrillingLifecycle::kActive),
      json::field("threads", &R::threads), json::field("drives", &R::drives),
      json::field<NextQuestionNumberCodec>("next_question_number", &R::next_question_number)
          .or_default(1),
      json::field("next_submission_order", &R::next_submission_order),
      json::field("pending_answer_selection_turn", &R::pending_answer_selection_turn).or_default(),
      json::field("outcome", &R::outcome).or_default());
  return table;
}

}  // namespace

std::expected<std::string, json::Error> write_stored_grilling(const Grilling& grilling) {
  json::Writer writer(json::Style::kCompact);
  document_table().write(writer, grilling);
  return std::move(writer).finish();
}

std::expected<Grilling, json::Error> read_stored_grilling(std::string_view text) {
  auto value = json::parse(text);
  if (!value) return std::unexpected(std::move(value).error());
  auto read = document_table().read(*value);
  if (!read) return std::unexpected(std::move(read).error());
  Grilling grilling = std::move(*read);

  if (grilling.generated_title) {
    grilling.generated_title = normalize_generated_grilling_title(*grilling.generated_title);
  }
  // An attachment error is returned as a json::Error that carries its message, so callers handle
  // one error type.
  if (auto checked = attachments::validate_grilling_attachments(grilling); !checked) {
    return std::unexpected(json::Error{std::string(message(checked.error()))});
  }
  // Renumbering runs last, after the threads are fully decoded, and raises the stored counter past
  // every question.
  grilling.normalize_question_numbers();
  return grilling;
}

}  // namespace tarnwick::grilling
