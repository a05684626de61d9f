/*
 * Declares the Drive records the interface receives, each with a json_table overload defined in
 * drive.cpp. Structs with defaulted equality model records, std::variant aliases model tagged
 * unions, and optional members model keys that may be absent. DriveDto is the outer record: its
 * execution holds the runtime selection and an optional usage report, and its result holds one of
 * six result kinds, one of which nests a primary result and a list of related assessments.
 * DriveExecutionDto and DriveProgressDto stand apart, each keyed by store connection, Grilling and
 * Drive ids.
 */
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

// Each enumerator has a lower-case wire name in drive.cpp's table.
enum class DriveTargetDto { kInitial, kQuestion, kOutcome };

json::NameTable<DriveTargetDto> json_table(json::Tag<DriveTargetDto>);

// Holds every DriveExecutionStatusDto value plus kDue and kInterrupted; the shared values use the
// same wire names in both enums.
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

json::NameTable<DriveStatusDto> json_table(json::Tag<DriveStatusDto>);

enum class DriveUsageScopeDto { kInvocation, kHarnessConversationTotal };

json::NameTable<DriveUsageScopeDto> json_table(json::Tag<DriveUsageScopeDto>);

// --- DriveUsageReportDto: tagged by `state` -------------------------------------------------

struct DriveUsageReportedDto {
  // Input and output counts are plain integers that default to zero; the cached, reasoning and
  // cost figures are optional and may be absent from a report.
  std::uint64_t input_tokens = 0;
  std::optional<std::uint64_t> cached_input_tokens;
  std::uint64_t output_tokens = 0;
  std::optional<std::uint64_t> reasoning_output_tokens;
  std::optional<std::uint64_t> estimated_usd_micros;  // millionths of a US dollar
  // Defaults to kInvocation, so a report built without a scope is read as per invocation.
  DriveUsageScopeDto scope = DriveUsageScopeDto::kInvocation;

  bool operator==(const DriveUsageReportedDto&) const = default;
};

// Has no members, so the "unavailable" alternative writes only its label, and any two values
// compare equal.
struct DriveUsageUnavailableDto {
  bool operator==(const DriveUsageUnavailableDto&) const = default;
};

using DriveUsageReportDto = std::variant<DriveUsageReportedDto, DriveUsageUnavailableDto>;

json::RecordTable<DriveUsageReportedDto> json_table(json::Tag<DriveUsageReportedDto>);

json::InnerTaggedTable<DriveUsageReportDto> json_table(json::Tag<DriveUsageReportDto>);

struct DriveExecutionRecordDto {
  RuntimeSelectionDto runtime_selection;
  // Optional as well as possibly unavailable, which gives three cases: absent, unavailable or
  // reported.
  std::optional<DriveUsageReportDto> usage;

  bool operator==(const DriveExecutionRecordDto&) const = default;
};

json::RecordTable<DriveExecutionRecordDto> json_table(json::Tag<DriveExecutionRecordDto>);

// --- DriveResultDto and its parts: tagged by `kind` -----------------------------------------

struct InitialDriveQuestionDto {
  std::string thread_id;
  std::string title;
  std::string body;
  // The only optional member of an initial question.
  std::optional<std::string> routed_to;

  bool operator==(const InitialDriveQuestionDto&) const = default;
};

json::RecordTable<InitialDriveQuestionDto> json_table(json::Tag<InitialDriveQuestionDto>);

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
  // Required, unlike routed_to, and absent from the other question results.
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

json::RecordTable<InitialQuestionsResultDto> json_table(json::Tag<InitialQuestionsResultDto>);

json::RecordTable<NextQuestionResultDto> json_table(json::Tag<NextQuestionResultDto>);

json::RecordTable<SpawnQuestionThreadResultDto> json_table(json::Tag<SpawnQuestionThreadResultDto>);

json::RecordTable<ResolvedUnderstandingResultDto> json_table(
    json::Tag<ResolvedUnderstandingResultDto>);

json::RecordTable<GrillingOutcomeResultDto> json_table(json::Tag<GrillingOutcomeResultDto>);

using QuestionDrivePrimaryDto = std::variant<NextQuestionResultDto, SpawnQuestionThreadResultDto,
                                             ResolvedUnderstandingResultDto>;

json::InnerTaggedTable<QuestionDrivePrimaryDto> json_table(json::Tag<QuestionDrivePrimaryDto>);

struct StillOpenAssessmentDto {
  std::string thread_id;
  // Defaults to 0 when a value is built without a turn.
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

json::RecordTable<StillOpenAssessmentDto> json_table(json::Tag<StillOpenAssessmentDto>);

json::RecordTable<ResolvedAssessmentDto> json_table(json::Tag<ResolvedAssessmentDto>);

json::InnerTaggedTable<RelatedQuestionAssessmentDto> json_table(
    json::Tag<RelatedQuestionAssessmentDto>);

struct QuestionDriveResultDto {
  QuestionDrivePrimaryDto primary;
  // May be empty; each element is one of the two assessment kinds.
  std::vector<RelatedQuestionAssessmentDto> related_question_assessments;

  bool operator==(const QuestionDriveResultDto&) const = default;
};

json::RecordTable<QuestionDriveResultDto> json_table(json::Tag<QuestionDriveResultDto>);

using DriveResultDto =
    std::variant<InitialQuestionsResultDto, NextQuestionResultDto, SpawnQuestionThreadResultDto,
                 ResolvedUnderstandingResultDto, QuestionDriveResultDto, GrillingOutcomeResultDto>;

json::InnerTaggedTable<DriveResultDto> json_table(json::Tag<DriveResultDto>);

// --- The Drive ----------------------------------------------------------------------------

struct DriveDto {
  std::string id;
  DriveTargetDto target = DriveTargetDto::kInitial;
  // Optional together with turn, so a Drive need not point at a thread.
  std::optional<std::string> thread_id;
  std::optional<std::uint32_t> turn;
  // Defaults to kDue, the first enumerator.
  DriveStatusDto status = DriveStatusDto::kDue;
  std::optional<std::string> failure_message;
  std::optional<DriveExecutionRecordDto> execution;
  // Defaults to false, so a Drive is not superseded unless set.
  bool superseded = false;
  // Empty until a result exists; when set it holds one of the six result kinds.
  std::optional<DriveResultDto> result;

  bool operator==(const DriveDto&) const = default;
};

json::RecordTable<DriveDto> json_table(json::Tag<DriveDto>);

enum class DriveExecutionStatusDto {
  kRunning,
  kSucceeded,
  kFailed,
  kCancelled,
  kWaitingForConnection,
  kIncompatibleRuntime,
};

json::NameTable<DriveExecutionStatusDto> json_table(json::Tag<DriveExecutionStatusDto>);

// The Drive a command started or queued.
struct DriveExecutionDto {
  std::string store_connection_id;
  std::string grilling_id;
  std::string drive_id;
  // Defaults to kRunning, the first enumerator.
  DriveExecutionStatusDto status = DriveExecutionStatusDto::kRunning;

  bool operator==(const DriveExecutionDto&) const = default;
};

json::RecordTable<DriveExecutionDto> json_table(json::Tag<DriveExecutionDto>);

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

json::RecordTable<DriveProgressDto> json_table(json::Tag<DriveProgressDto>);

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
