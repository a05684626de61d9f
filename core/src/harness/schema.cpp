/*
 * Builds the JSON Schema for the reply to one Drive instruction. The visit in drive_output_schema
 * picks one of four builders by instruction kind. Each builder returns a closed object from
 * object_schema, in which extra properties are refused and every listed property is required, and
 * it pins the kind and any thread id with a string enum. The chosen schema then gets the $schema
 * dialect and is written compactly. Property sets are built as nlohmann objects, so their keys
 * come out sorted whatever order they are written in here.
 */
#include "harness/schema.h"

#include <nlohmann/json.hpp>

#include "base/json_writer.h"

namespace tarnwick::harness {

namespace {

using SortedJson = nlohmann::json;

constexpr std::string_view kDialect = "https://json-schema.org/draft/2020-12/schema";

SortedJson string_type() { return SortedJson{{"type", "string"}}; }

SortedJson nullable_text() { return SortedJson{{"type", SortedJson::array({"string", "null"})}}; }

// With one value the enum admits exactly that string; duplicate values are kept as given.
SortedJson pin(const std::vector<std::string>& values) {
  return SortedJson{{"type", "string"}, {"enum", values}};
}

SortedJson answer_mode() { return pin({"free_text", "multiple_choice"}); }
SortedJson selection_mode() { return pin({"single", "multiple"}); }
SortedJson options() { return SortedJson{{"type", "array"}, {"items", string_type()}}; }
SortedJson custom_response_flag() { return SortedJson{{"type", "boolean"}}; }

// The required list is a JSON array and keeps the order given, unlike the properties. Since every
// property is required, an optional value is expressed as a nullable type instead.
SortedJson object_schema(SortedJson properties, std::vector<std::string> required) {
  return SortedJson{{"type", "object"},
                    {"additionalProperties", false},
                    {"properties", std::move(properties)},
                    {"required", std::move(required)}};
}

// Each question must carry all seven fields; routed_to may be null, and the options array has no
// length bound here.
SortedJson initial_questions() {
  SortedJson question = object_schema({{"title", string_type()},
                                       {"body", string_type()},
                                       {"routed_to", nullable_text()},
                                       {"answer_mode", answer_mode()},
                                       {"selection_mode", selection_mode()},
                                       {"options", options()},
                                       {"allow_custom_response", custom_response_flag()}},
                                      {"title", "body", "routed_to", "answer_mode",
                                       "selection_mode", "options", "allow_custom_response"});
  return object_schema(
      {{"kind", pin({"initial_questions"})},
       {"grilling_title",
        {{"type", "string"},
         {"description", "A concise two-to-four-word summary of the whole Grilling Brief."}}},
       {"questions", {{"type", "array"}, {"items", std::move(question)}}}},
      {"kind", "grilling_title", "questions"});
}

SortedJson question_drive(const drive_instruction::AdvanceQuestionThread& instruction) {
  // The primary decision is tied to the instruction's own thread through a one-value pin. Body and
  // resolved_understanding are both required for every kind, and which one carries the text is
  // stated only in their descriptions.
  SortedJson primary = object_schema(
      {{"kind", pin({"next_question", "spawn_question_thread", "resolved_understanding"})},
       {"thread_id", pin({instruction.thread_id})},
       {"title", nullable_text()},
       {"body",
        {{"type", "string"},
         {"description",
          "Nonblank Question text for next_question and the new Question for "
          "spawn_question_thread; set to an empty string for resolved_understanding."}}},
       {"routed_to", nullable_text()},
       {"resolved_understanding",
        {{"type", SortedJson::array({"string", "null"})},
         {"description",
          "The canonical conclusion for resolved_understanding and the source Thread conclusion "
          "for spawn_question_thread; set to null for next_question."}}},
       {"answer_mode", answer_mode()},
       {"selection_mode", selection_mode()},
       {"options", options()},
       {"allow_custom_response", custom_response_flag()}},
      {"kind", "thread_id", "title", "body", "routed_to", "resolved_understanding", "answer_mode",
       "selection_mode", "options", "allow_custom_response"});

  // One value per related target, repeats kept: the pin mirrors the instruction's list.
  std::vector<std::string> related_threads;
  for (const auto& turn : instruction.related_question_assessment_turns) {
    related_threads.push_back(turn.thread_id);
  }
  SortedJson assessment =
      object_schema({{"kind", pin({"still_open", "resolved"})},
                     {"thread_id", related_threads.empty() ? string_type() : pin(related_threads)},
                     {"turn", {{"type", "integer"}}},
                     {"understanding",
                      {{"type", SortedJson::array({"string", "null"})},
                       {"description",
                        "A rationale string is ignored for still_open because that assessment is "
                        "non-authoritative; understanding must be non-empty for resolved."}}}},
                    {"kind", "thread_id", "turn", "understanding"});

  return object_schema(
      {{"kind", pin({"question_drive"})},
       {"primary", std::move(primary)},
       {"related_question_assessments",
        {{"type", "array"},
         {"description",
          "Exactly one assessment for every related Question target named in the Drive "
          "instruction; freshly reassess cumulative active evidence. Resolve when human direction "
          "is established and only implementation detail remains; use still_open only when "
          "another material human preference or authority is needed."},
         {"items", std::move(assessment)}}}},
      {"kind", "primary", "related_question_assessments"});
}

// Only the instruction's thread may be resolved; body accepts any string, including an empty one.
SortedJson resolve_thread(const drive_instruction::ResolveQuestionThread& instruction) {
  return object_schema({{"kind", pin({"resolved_understanding"})},
                        {"thread_id", pin({instruction.thread_id})},
                        {"body", string_type()}},
                       {"kind", "thread_id", "body"});
}

SortedJson grilling_outcome() {
  return object_schema({{"kind", pin({"grilling_outcome"})}, {"body", string_type()}},
                       {"kind", "body"});
}

}  // namespace

std::string drive_output_schema(const DriveInstruction& instruction) {
  SortedJson schema = std::visit(
      [](const auto& variant) -> SortedJson {
        using T = std::decay_t<decltype(variant)>;
        if constexpr (std::is_same_v<T, drive_instruction::DeriveInitialQuestions>) {
          return initial_questions();
        } else if constexpr (std::is_same_v<T, drive_instruction::AdvanceQuestionThread>) {
          return question_drive(variant);
        } else if constexpr (std::is_same_v<T, drive_instruction::ResolveQuestionThread>) {
          return resolve_thread(variant);
        } else {
          return grilling_outcome();
        }
      },
      instruction);
  // Added after the visit so that every kind carries the dialect.
  schema["$schema"] = kDialect;
  base::json::Writer writer(base::json::Style::kCompact);
  base::json::write_value(writer, schema);
  // Thread ids come from a Grilling, whose texts are UTF-8; a failure here would be a bug
  // upstream, and the agent then gets the schema with that one id unusable rather than none.
  auto text = std::move(writer).finish();
  // The fallback dump writes compact text without escaping non-ASCII, and it replaces ill-formed
  // bytes with U+FFFD instead of throwing.
  return text ? std::move(*text)
              : schema.dump(-1, ' ', false, SortedJson::error_handler_t::replace);
}

}  // namespace tarnwick::harness
