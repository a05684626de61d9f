#pragma once

// The Drives of a Grilling as the interface shows them, the execution record the Drive-starting
// commands answer with, and the progress step pushed while a Drive runs.

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "contract/runtime_selection.h"

namespace tarnwick::contract {

enum class DriveTargetDto { kInitial, kQuestion, kOutcome };

inline auto json_table(json::Tag<DriveTargetDto>) {
  using E = DriveTargetDto;
  return json::names<E>("DriveTargetDto",
                        {{"initial", E::kInitial}, {"question", E::kQuestion},
                         {"outcome", E::kOutcome}});
}

enum class DriveStatusDto {
  kDue,
  kRunning,
  kInterrupted,
  kFailed,
  kCancelled,
  kSucceeded,
  kWaitingForConnection,
  kIncompatibleRuntime,
};

inline auto json_table(json::Tag<DriveStatusDto>) {
  using E = DriveStatusDto;
  return json::names<E>("DriveStatusDto", {{"due", E::kDue},
                                           {"running", E::kRunning},
                                           {"interrupted", E::kInterrupted},
                                           {"failed", E::kFailed},
                                           {"cancelled", E::kCancelled},
                                           {"succeeded", E::kSucceeded},
                                           {"waiting_for_connection", E::kWaitingForConnection},
                                           {"incompatible_runtime", E::kIncompatibleRuntime}});
}

enum class DriveUsageScopeDto { kInvocation, kHarnessConversationTotal };

inline auto json_table(json::Tag<DriveUsageScopeDto>) {
  using E = DriveUsageScopeDto;
  return json::names<E>("DriveUsageScopeDto",
                        {{"invocation", E::kInvocation},
                         {"harnessConversationTotal", E::kHarnessConversationTotal}});
}

// --- DriveUsageReportDto: tagged by `state` -------------------------------------------------

struct DriveUsageReportedDto {
  std::uint64_t input_tokens = 0;
  std::optional<std::uint64_t> cached_input_tokens;
  std::uint64_t output_tokens = 0;
  std::optional<std::uint64_t> reasoning_output_tokens;
  std::optional<std::uint64_t> estimated_usd_micros;  // millionths of a US dollar
  DriveUsageScopeDto scope = DriveUsageScopeDto::kInvocation;

  bool operator==(const DriveUsageReportedDto&) const = default;
};

struct DriveUsageUnavailableDto {
  bool operator==(const DriveUsageUnavailableDto&) const = default;
};

using DriveUsageReportDto = std::variant<DriveUsageReportedDto, DriveUsageUnavailableDto>;

inline auto json_table(json::Tag<DriveUsageReportedDto>) {
  using T = DriveUsageReportedDto;
  return json::record<T>("DriveUsageReportedDto", json::field("inputTokens", &T::input_tokens),
                         json::field("cachedInputTokens", &T::cached_input_tokens),
                         json::field("outputTokens", &T::output_tokens),
                         json::field("reasoningOutputTokens", &T::reasoning_output_tokens),
                         json::field("estimatedUsdMicros", &T::estimated_usd_micros),
                         json::field("scope", &T::scope));
}

inline auto json_table(json::Tag<DriveUsageReportDto>) {
  return json::inner_tagged<DriveUsageReportDto>(
      "DriveUsageReportDto", "state", json::fields<DriveUsageReportedDto>("reported"),
      json::unit<DriveUsageUnavailableDto>("unavailable"));
}

struct DriveExecutionRecordDto {
  RuntimeSelectionDto runtime_selection;
  std::optional<DriveUsageReportDto> usage;

  bool operator==(const DriveExecutionRecordDto&) const = default;
};

inline auto json_table(json::Tag<DriveExecutionRecordDto>) {
  using T = DriveExecutionRecordDto;
  return json::record<T>("DriveExecutionRecordDto",
                         json::field("runtimeSelection", &T::runtime_selection),
                         json::field("usage", &T::usage));
}

// --- DriveResultDto and its parts: tagged by `kind` -----------------------------------------

struct InitialDriveQuestionDto {
  std::string thread_id;
  std::string title;
  std::string body;
  std::optional<std::string> routed_to;

  bool operator==(const InitialDriveQuestionDto&) const = default;
};

inline auto json_table(json::Tag<InitialDriveQuestionDto>) {
  using T = InitialDriveQuestionDto;
  return json::record<T>("InitialDriveQuestionDto", json::field("threadId", &T::thread_id),
                         json::field("title", &T::title), json::field("body", &T::body),
                         json::field("routedTo", &T::routed_to));
}

struct InitialQuestionsResultDto {
  std::vector<InitialDriveQuestionDto> questions;

  bool operator==(const InitialQuestionsResultDto&) const = default;
};

struct NextQuestionResultDto {
  std::string thread_id;
  std::string body;
  std::optional<std::string> routed_to;

  bool operator==(const NextQuestionResultDto&) const = default;
};

struct SpawnQuestionThreadResultDto {
  std::string source_thread_id;
  std::string title;
  std::string body;
  std::optional<std::string> routed_to;
  std::string resolved_understanding;

  bool operator==(const SpawnQuestionThreadResultDto&) const = default;
};

struct ResolvedUnderstandingResultDto {
  std::string thread_id;
  std::string body;

  bool operator==(const ResolvedUnderstandingResultDto&) const = default;
};

struct GrillingOutcomeResultDto {
  std::string body;

  bool operator==(const GrillingOutcomeResultDto&) const = default;
};

inline auto json_table(json::Tag<InitialQuestionsResultDto>) {
  using T = InitialQuestionsResultDto;
  return json::record<T>("InitialQuestionsResultDto", json::field("questions", &T::questions));
}

inline auto json_table(json::Tag<NextQuestionResultDto>) {
  using T = NextQuestionResultDto;
  return json::record<T>("NextQuestionResultDto", json::field("threadId", &T::thread_id),
                         json::field("body", &T::body), json::field("routedTo", &T::routed_to));
}

inline auto json_table(json::Tag<SpawnQuestionThreadResultDto>) {
  using T = SpawnQuestionThreadResultDto;
  return json::record<T>("SpawnQuestionThreadResultDto",
                         json::field("sourceThreadId", &T::source_thread_id),
                         json::field("title", &T::title), json::field("body", &T::body),
                         json::field("routedTo", &T::routed_to),
                         json::field("resolvedUnderstanding", &T::resolved_understanding));
}

inline auto json_table(json::Tag<ResolvedUnderstandingResultDto>) {
  using T = ResolvedUnderstandingResultDto;
  return json::record<T>("ResolvedUnderstandingResultDto",
                         json::field("threadId", &T::thread_id), json::field("body", &T::body));
}

inline auto json_table(json::Tag<GrillingOutcomeResultDto>) {
  using T = GrillingOutcomeResultDto;
  return json::record<T>("GrillingOutcomeResultDto", json::field("body", &T::body));
}

using QuestionDrivePrimaryDto = std::variant<NextQuestionResultDto, SpawnQuestionThreadResultDto,
                                             ResolvedUnderstandingResultDto>;

inline auto json_table(json::Tag<QuestionDrivePrimaryDto>) {
  return json::inner_tagged<QuestionDrivePrimaryDto>(
      "QuestionDrivePrimaryDto", "kind", json::fields<NextQuestionResultDto>("nextQuestion"),
      json::fields<SpawnQuestionThreadResultDto>("spawnQuestionThread"),
      json::fields<ResolvedUnderstandingResultDto>("resolvedUnderstanding"));
}

struct StillOpenAssessmentDto {
  std::string thread_id;
  std::uint32_t turn = 0;

  bool operator==(const StillOpenAssessmentDto&) const = default;
};

struct ResolvedAssessmentDto {
  std::string thread_id;
  std::uint32_t turn = 0;
  std::string understanding;

  bool operator==(const ResolvedAssessmentDto&) const = default;
};

using RelatedQuestionAssessmentDto = std::variant<StillOpenAssessmentDto, ResolvedAssessmentDto>;

inline auto json_table(json::Tag<StillOpenAssessmentDto>) {
  using T = StillOpenAssessmentDto;
  return json::record<T>("StillOpenAssessmentDto", json::field("threadId", &T::thread_id),
                         json::field("turn", &T::turn));
}

inline auto json_table(json::Tag<ResolvedAssessmentDto>) {
  using T = ResolvedAssessmentDto;
  return json::record<T>("ResolvedAssessmentDto", json::field("threadId", &T::thread_id),
                         json::field("turn", &T::turn),
                         json::field("understanding", &T::understanding));
}

inline auto json_table(json::Tag<RelatedQuestionAssessmentDto>) {
  return json::inner_tagged<RelatedQuestionAssessmentDto>(
      "RelatedQuestionAssessmentDto", "kind", json::fields<StillOpenAssessmentDto>("stillOpen"),
      json::fields<ResolvedAssessmentDto>("resolved"));
}

struct QuestionDriveResultDto {
  QuestionDrivePrimaryDto primary;
  std::vector<RelatedQuestionAssessmentDto> related_question_assessments;

  bool operator==(const QuestionDriveResultDto&) const = default;
};

inline auto json_table(json::Tag<QuestionDriveResultDto>) {
  using T = QuestionDriveResultDto;
  return json::record<T>(
      "QuestionDriveResultDto", json::field("primary", &T::primary),
      json::field("relatedQuestionAssessments", &T::related_question_assessments));
}

using DriveResultDto =
    std::variant<InitialQuestionsResultDto, NextQuestionResultDto, SpawnQuestionThreadResultDto,
                 ResolvedUnderstandingResultDto, QuestionDriveResultDto, GrillingOutcomeResultDto>;

inline auto json_table(json::Tag<DriveResultDto>) {
  return json::inner_tagged<DriveResultDto>(
      "DriveResultDto", "kind", json::fields<InitialQuestionsResultDto>("initialQuestions"),
      json::fields<NextQuestionResultDto>("nextQuestion"),
      json::fields<SpawnQuestionThreadResultDto>("spawnQuestionThread"),
      json::fields<ResolvedUnderstandingResultDto>("resolvedUnderstanding"),
      json::fields<QuestionDriveResultDto>("questionDrive"),
      json::fields<GrillingOutcomeResultDto>("grillingOutcome"));
}

// --- The Drive ----------------------------------------------------------------------------

struct DriveDto {
  std::string id;
  DriveTargetDto target = DriveTargetDto::kInitial;
  std::optional<std::string> thread_id;
  std::optional<std::uint32_t> turn;
  DriveStatusDto status = DriveStatusDto::kDue;
  std::optional<std::string> failure_message;
  std::optional<DriveExecutionRecordDto> execution;
  bool superseded = false;
  std::optional<DriveResultDto> result;

  bool operator==(const DriveDto&) const = default;
};

inline auto json_table(json::Tag<DriveDto>) {
  using T = DriveDto;
  return json::record<T>("DriveDto", json::field("id", &T::id),
                         json::field("target", &T::target), json::field("threadId", &T::thread_id),
                         json::field("turn", &T::turn), json::field("status", &T::status),
                         json::field("failureMessage", &T::failure_message),
                         json::field("execution", &T::execution),
                         json::field("superseded", &T::superseded),
                         json::field("result", &T::result));
}

enum class DriveExecutionStatusDto {
  kRunning,
  kSucceeded,
  kFailed,
  kCancelled,
  kWaitingForConnection,
  kIncompatibleRuntime,
};

inline auto json_table(json::Tag<DriveExecutionStatusDto>) {
  using E = DriveExecutionStatusDto;
  return json::names<E>("DriveExecutionStatusDto",
                        {{"running", E::kRunning},
                         {"succeeded", E::kSucceeded},
                         {"failed", E::kFailed},
                         {"cancelled", E::kCancelled},
                         {"waiting_for_connection", E::kWaitingForConnection},
                         {"incompatible_runtime", E::kIncompatibleRuntime}});
}

// The Drive a command started or queued.
struct DriveExecutionDto {
  std::string store_connection_id;
  std::string grilling_id;
  std::string drive_id;
  DriveExecutionStatusDto status = DriveExecutionStatusDto::kRunning;

  bool operator==(const DriveExecutionDto&) const = default;
};

inline auto json_table(json::Tag<DriveExecutionDto>) {
  using T = DriveExecutionDto;
  return json::record<T>("DriveExecutionDto",
                         json::field("storeConnectionId", &T::store_connection_id),
                         json::field("grillingId", &T::grilling_id),
                         json::field("driveId", &T::drive_id), json::field("status", &T::status));
}

// The payload of "grilling-drive-progress". `sequence` comes from one counter shared by all
// Drives; a stream ends with a step whose `summary` is absent.
struct DriveProgressDto {
  std::string store_connection_id;
  std::string grilling_id;
  std::string drive_id;
  std::uint64_t sequence = 0;
  std::optional<std::string> summary;

  bool operator==(const DriveProgressDto&) const = default;
};

inline auto json_table(json::Tag<DriveProgressDto>) {
  using T = DriveProgressDto;
  return json::record<T>("DriveProgressDto",
                         json::field("storeConnectionId", &T::store_connection_id),
                         json::field("grillingId", &T::grilling_id),
                         json::field("driveId", &T::drive_id),
                         json::field("sequence", &T::sequence), json::field("summary", &T::summary));
}

}  // namespace tarnwick::contract

// Each codec below is compiled once, in contract/drive.cpp, instead of in every unit that reads
// or writes the record.
extern template struct tarnwick::base::json::Codec<tarnwick::contract::DriveTargetDto>;
extern template struct tarnwick::base::json::Codec<tarnwick::contract::DriveStatusDto>;
extern template struct tarnwick::base::json::Codec<tarnwick::contract::DriveUsageScopeDto>;
extern template struct tarnwick::base::json::Codec<tarnwick::contract::DriveUsageReportedDto>;
extern template struct tarnwick::base::json::Codec<tarnwick::contract::DriveUsageReportDto>;
extern template struct tarnwick::base::json::Codec<tarnwick::contract::DriveExecutionRecordDto>;
extern template struct tarnwick::base::json::Codec<tarnwick::contract::InitialDriveQuestionDto>;
extern template struct tarnwick::base::json::Codec<tarnwick::contract::InitialQuestionsResultDto>;
extern template struct tarnwick::base::json::Codec<tarnwick::contract::NextQuestionResultDto>;
extern template struct tarnwick::base::json::Codec<
    tarnwick::contract::SpawnQuestionThreadResultDto>;
extern template struct tarnwick::base::json::Codec<
    tarnwick::contract::ResolvedUnderstandingResultDto>;
extern template struct tarnwick::base::json::Codec<tarnwick::contract::GrillingOutcomeResultDto>;
extern template struct tarnwick::base::json::Codec<tarnwick::contract::QuestionDrivePrimaryDto>;
extern template struct tarnwick::base::json::Codec<tarnwick::contract::StillOpenAssessmentDto>;
extern template struct tarnwick::base::json::Codec<tarnwick::contract::ResolvedAssessmentDto>;
extern template struct tarnwick::base::json::Codec<
    tarnwick::contract::RelatedQuestionAssessmentDto>;
extern template struct tarnwick::base::json::Codec<tarnwick::contract::QuestionDriveResultDto>;
extern template struct tarnwick::base::json::Codec<tarnwick::contract::DriveResultDto>;
extern template struct tarnwick::base::json::Codec<tarnwick::contract::DriveDto>;
extern template struct tarnwick::base::json::Codec<tarnwick::contract::DriveExecutionStatusDto>;
extern template struct tarnwick::base::json::Codec<tarnwick::contract::DriveExecutionDto>;
extern template struct tarnwick::base::json::Codec<tarnwick::contract::DriveProgressDto>;
