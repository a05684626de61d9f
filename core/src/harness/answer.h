#pragma once

// The agent's reply to a Drive, validated against the Drive instruction: the reply is read into
// the wire records (harness/wire.h), then its content is checked (non-blank texts, answer
// options, thread pins, the related-question assessments) and it becomes a StructuredDriveResult,
// or it is refused whole. Whether the result fits the Drive's target is left to the Grilling.
// Pure; any thread.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "harness/drive_context.h"
#include "harness/drive_error.h"
#include "harness/wire.h"

namespace tarnwick::harness {

namespace structured_question_drive_primary {

struct NextQuestion {
  std::string thread_id;
  std::string body;
  std::optional<std::string> routed_to;
  GeneratedQuestionPresentation presentation;

  friend bool operator==(const NextQuestion&, const NextQuestion&) = default;
};

struct SpawnQuestionThread {
  std::string thread_id;  // the source thread
  std::string title;
  std::string body;
  std::optional<std::string> routed_to;
  std::string resolved_understanding;  // the source thread's conclusion
  GeneratedQuestionPresentation presentation;

  friend bool operator==(const SpawnQuestionThread&, const SpawnQuestionThread&) = default;
};

struct ResolvedUnderstanding {
  std::string thread_id;
  std::string understanding;

  friend bool operator==(const ResolvedUnderstanding&, const ResolvedUnderstanding&) = default;
};

}  // namespace structured_question_drive_primary

using StructuredQuestionDrivePrimary =
    std::variant<structured_question_drive_primary::NextQuestion,
                 structured_question_drive_primary::SpawnQuestionThread,
                 structured_question_drive_primary::ResolvedUnderstanding>;

namespace structured_related_question_assessment {

struct StillOpen {
  std::string thread_id;
  std::uint32_t turn = 0;

  friend bool operator==(const StillOpen&, const StillOpen&) = default;
};

struct Resolved {
  std::string thread_id;
  std::uint32_t turn = 0;
  std::string understanding;

  friend bool operator==(const Resolved&, const Resolved&) = default;
};

}  // namespace structured_related_question_assessment

using StructuredRelatedQuestionAssessment =
    std::variant<structured_related_question_assessment::StillOpen,
                 structured_related_question_assessment::Resolved>;

namespace structured_drive_result {

struct InitialQuestions {
  std::vector<GeneratedQuestion> questions;

  friend bool operator==(const InitialQuestions&, const InitialQuestions&) = default;
};

struct InitialQuestionsWithTitle {
  std::string grilling_title;  // normalised
  std::vector<GeneratedQuestion> questions;

  friend bool operator==(const InitialQuestionsWithTitle&,
                         const InitialQuestionsWithTitle&) = default;
};

using NextQuestion = structured_question_drive_primary::NextQuestion;
using SpawnQuestionThread = structured_question_drive_primary::SpawnQuestionThread;
using ResolvedUnderstanding = structured_question_drive_primary::ResolvedUnderstanding;

struct GrillingOutcome {
  std::string body;

  friend bool operator==(const GrillingOutcome&, const GrillingOutcome&) = default;
};

struct QuestionDrive {
  StructuredQuestionDrivePrimary primary;
  std::vector<StructuredRelatedQuestionAssessment> related_question_assessments;  // reply order

  friend bool operator==(const QuestionDrive&, const QuestionDrive&) = default;
};

}  // namespace structured_drive_result

using StructuredDriveResult = std::variant<
    structured_drive_result::InitialQuestions, structured_drive_result::InitialQuestionsWithTitle,
    structured_drive_result::NextQuestion, structured_drive_result::SpawnQuestionThread,
    structured_drive_result::ResolvedUnderstanding, structured_drive_result::GrillingOutcome,
    structured_drive_result::QuestionDrive>;

// Every fault, in reading or in content, is kInvalidStructuredResult; nothing of a refused reply
// is kept. Accepted texts stay exactly as written except trimmed options and the normalised title.
[[nodiscard]] std::expected<StructuredDriveResult, DriveProtocolError> parse_structured_result(
    std::string_view answer, const DriveInstruction& instruction);

}  // namespace tarnwick::harness
