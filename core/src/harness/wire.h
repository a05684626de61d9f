#pragma once

// The agent's structured reply as it is read, before its content is checked (harness/answer.h).
// Reading is strict and all or nothing: one JSON text, objects or arrays of the members by
// position, unknown members skipped, a known member twice refused, null only where a member is
// optional, enumerations by their exact names. Plain values; pure functions, any thread.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "grilling/presentation.h"
#include "harness/drive_error.h"

namespace tarnwick::harness {

// Arrays and objects nest at most this deep, the reply object counted. Values of members that the
// reply or one of its questions does not define are exempt: they only have to be well-formed.
inline constexpr std::size_t kMaxWireDepth = 127;

enum class WireResultKind {
  kInitialQuestions,  // also read from "initial_questions_with_title"
  kNextQuestion,
  kSpawnQuestionThread,
  kResolvedUnderstanding,
  kGrillingOutcome,
  kQuestionDrive,
};

enum class WireAnswerMode { kFreeText, kMultipleChoice };

namespace generated_question_presentation {

struct FreeText {
  friend bool operator==(const FreeText &, const FreeText &) = default;
};

struct MultipleChoice {
  std::vector<std::string> options;  // trimmed, in the order given
  bool allow_custom_response = false;
  grilling::ChoiceSelectionMode selection_mode = grilling::ChoiceSelectionMode::kSingle;

  friend bool operator==(const MultipleChoice &, const MultipleChoice &) = default;
};

}  // namespace generated_question_presentation

using GeneratedQuestionPresentation = std::variant<generated_question_presentation::FreeText,
                                                   generated_question_presentation::MultipleChoice>;

// One validated question of the agent.
struct GeneratedQuestion {
  std::string title;
  std::string body;
  std::optional<std::string> routed_to;
  GeneratedQuestionPresentation presentation;

  friend bool operator==(const GeneratedQuestion &, const GeneratedQuestion &) = default;
};

// Free text takes no options. A multiple choice takes 2 to 8 options, none blank and no two equal
// after trimming and full Unicode lower-casing; they are kept trimmed, in the order given.
[[nodiscard]] std::expected<GeneratedQuestionPresentation, DriveProtocolError>
parse_generated_presentation(WireAnswerMode answer_mode, std::vector<std::string> options,
                             bool allow_custom_response,
                             grilling::ChoiceSelectionMode selection_mode);

struct WireGeneratedQuestion {
  std::string title;
  std::string body;
  std::optional<std::string> routed_to;
  WireAnswerMode answer_mode = WireAnswerMode::kFreeText;
  std::vector<std::string> options;
  bool allow_custom_response = false;
  grilling::ChoiceSelectionMode selection_mode = grilling::ChoiceSelectionMode::kSingle;

  // Texts as read, the presentation from parse_generated_presentation; no other check.
  [[nodiscard]] std::expected<GeneratedQuestion, DriveProtocolError> try_into_generated() &&;

  friend bool operator==(const WireGeneratedQuestion &, const WireGeneratedQuestion &) = default;
};

namespace wire_question_drive_primary {

struct NextQuestion {
  std::string thread_id;
  std::string body;
  std::optional<std::string> routed_to;
  WireAnswerMode answer_mode = WireAnswerMode::kFreeText;
  std::vector<std::string> options;
  bool allow_custom_response = false;
  grilling::ChoiceSelectionMode selection_mode = grilling::ChoiceSelectionMode::kSingle;

  friend bool operator==(const NextQuestion &, const NextQuestion &) = default;
};

struct SpawnQuestionThread {
  std::string thread_id;
  std::string title;
  std::string body;
  std::optional<std::string> routed_to;
  std::string resolved_understanding;
  WireAnswerMode answer_mode = WireAnswerMode::kFreeText;
  std::vector<std::string> options;
  bool allow_custom_response = false;
  grilling::ChoiceSelectionMode selection_mode = grilling::ChoiceSelectionMode::kSingle;

  friend bool operator==(const SpawnQuestionThread &, const SpawnQuestionThread &) = default;
};

struct ResolvedUnderstanding {
  std::string thread_id;
  std::optional<std::string> body;
  std::optional<std::string> resolved_understanding;

  friend bool operator==(const ResolvedUnderstanding &, const ResolvedUnderstanding &) = default;
};

}  // namespace wire_question_drive_primary

using WireQuestionDrivePrimary = std::variant<wire_question_drive_primary::NextQuestion,
                                              wire_question_drive_primary::SpawnQuestionThread,
                                              wire_question_drive_primary::ResolvedUnderstanding>;

namespace wire_related_question_assessment {

struct StillOpen {
  std::string thread_id;
  std::uint32_t turn = 0;
  std::optional<std::string> understanding;

  friend bool operator==(const StillOpen &, const StillOpen &) = default;
};

struct Resolved {
  std::string thread_id;
  std::uint32_t turn = 0;
  std::optional<std::string> understanding;

  friend bool operator==(const Resolved &, const Resolved &) = default;
};

}  // namespace wire_related_question_assessment

using WireRelatedQuestionAssessment = std::variant<wire_related_question_assessment::StillOpen,
                                                   wire_related_question_assessment::Resolved>;

// One flat record for every kind of reply; "kind" says which members matter.
struct WireResult {
  WireResultKind kind = WireResultKind::kInitialQuestions;
  std::optional<std::string> grilling_title;
  std::vector<WireGeneratedQuestion> questions;
  std::optional<std::string> thread_id;
  std::optional<std::string> body;
  std::optional<std::string> routed_to;
  std::optional<std::string> title;
  std::optional<std::string> resolved_understanding;
  WireAnswerMode answer_mode = WireAnswerMode::kFreeText;
  std::vector<std::string> options;
  bool allow_custom_response = false;
  grilling::ChoiceSelectionMode selection_mode = grilling::ChoiceSelectionMode::kSingle;
  std::optional<WireQuestionDrivePrimary> primary;
  std::vector<WireRelatedQuestionAssessment> related_question_assessments;

  friend bool operator==(const WireResult &, const WireResult &) = default;
};

// No caller keeps the reason a reply was refused.
struct WireReadError {
  friend bool operator==(const WireReadError &, const WireReadError &) = default;
};

[[nodiscard]] std::expected<WireResult, WireReadError> parse_wire_result(std::string_view answer);

// Converts in order and stops at the first failure, keeping nothing.
[[nodiscard]] std::expected<std::vector<GeneratedQuestion>, DriveProtocolError>
try_into_generated_questions(std::vector<WireGeneratedQuestion> questions);

}  // namespace tarnwick::harness
