#pragma once

// The records of a Grilling, fields in declaration order (the stored document writes its keys in
// this order). Plain values with deep copies and field-by-field equality; the rules that change
// them are the operations of Grilling (grilling.h).
//
// Enumerations that carry data are std::variant aliases; their alternatives live in a namespace
// named after the enumeration (drive_status::Running, drive_target::Question, ...).

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "grilling/attachment.h"
#include "grilling/error.h"
#include "grilling/ids.h"
#include "grilling/presentation.h"
#include "grilling/usage.h"

namespace tarnwick::grilling {

// One question: its thread and its position in the thread, from 1.
struct QuestionTurnRef {
  QuestionThreadId thread_id;
  std::uint32_t turn = 0;

  friend bool operator==(const QuestionTurnRef&, const QuestionTurnRef&) = default;
  friend auto operator<=>(const QuestionTurnRef&, const QuestionTurnRef&) = default;
};

struct ChoiceAnswerResponse {
  std::vector<QuestionOptionId> selected_option_ids;
  std::optional<std::string> custom_response;

  friend bool operator==(const ChoiceAnswerResponse&, const ChoiceAnswerResponse&) = default;
};

// The answer's files were dropped because they would have taken the Grilling past its total.
enum class AttachmentRejection { kAggregateBudgetExceeded };

struct AnswerSubmission {
  AnswerSubmissionId id;
  QuestionTurnRef turn;
  std::string answerer;
  std::string body;  // normalised for the presentation
  std::optional<ChoiceAnswerResponse> choice_response;
  std::vector<FileAttachment> attachments;
  std::optional<AttachmentRejection> attachment_rejection;
  std::uint64_t order = 0;  // unique within the Grilling

  friend bool operator==(const AnswerSubmission&, const AnswerSubmission&) = default;
};

struct Question {
  std::uint64_t number = 0;  // unique within the Grilling
  QuestionTurnRef turn;
  std::string body;
  std::optional<std::string> routed_to;
  QuestionPresentation presentation;
  std::vector<AnswerSubmission> answers;  // in ingestion order
  std::optional<AnswerSubmissionId> selected_answer;
  bool superseded = false;
  std::optional<DriveId> produced_by_drive;

  friend bool operator==(const Question&, const Question&) = default;
};

namespace question_thread_state {

struct Open {
  friend bool operator==(const Open&, const Open&) = default;
};

struct Resolved {
  std::string understanding;
  friend bool operator==(const Resolved&, const Resolved&) = default;
};

}  // namespace question_thread_state

using QuestionThreadState = std::variant<question_thread_state::Open, question_thread_state::Resolved>;

namespace thread_origin {

// Made from the first questions of the Grilling.
struct Initial {
  friend bool operator==(const Initial&, const Initial&) = default;
};

struct Spawned {
  QuestionTurnRef source_turn;  // the question whose answer led to the thread
  DriveId source_drive_id;
  friend bool operator==(const Spawned&, const Spawned&) = default;
};

}  // namespace thread_origin

using ThreadOrigin = std::variant<thread_origin::Initial, thread_origin::Spawned>;

struct QuestionThread {
  QuestionThreadId id;
  std::string title;
  std::vector<Question> questions;  // turn order, the first has turn 1
  QuestionThreadState state;
  ThreadOrigin origin;
  bool superseded = false;
  std::optional<DriveId> resolution_source_drive_id;

  // A new open thread with the id `id` holding the one question, at turn 1.
  static QuestionThread initial(InitialQuestion question, std::uint64_t number,
                                const DriveId& source_drive, QuestionThreadId id);

  friend bool operator==(const QuestionThread&, const QuestionThread&) = default;
};

struct RuntimeSelection {
  std::string harness;
  std::string provider;
  ProviderConnectionId provider_connection;
  std::string model;
  std::string reasoning_level;

  static RuntimeSelection make(std::string harness, std::string provider,
                               ProviderConnectionId provider_connection, std::string model,
                               std::string reasoning_level);

  friend bool operator==(const RuntimeSelection&, const RuntimeSelection&) = default;
};

namespace store_copy_state {

struct Authoritative {
  friend bool operator==(const Authoritative&, const Authoritative&) = default;
};

// Written to a destination store during a move and not yet activated.
struct MigrationStaged {
  StoreConnectionId source_store;
  friend bool operator==(const MigrationStaged&, const MigrationStaged&) = default;
};

// Left behind in the source store after a move.
struct Inactive {
  StoreConnectionId migrated_to;
  friend bool operator==(const Inactive&, const Inactive&) = default;
};

}  // namespace store_copy_state

using StoreCopyState = std::variant<store_copy_state::Authoritative,
                                    store_copy_state::MigrationStaged, store_copy_state::Inactive>;

enum class GrillingLifecycle { kActive, kArchived };

struct GrillingBrief {
  std::string title;
  std::string body;
  std::vector<FileAttachment> attachments;

  // The Brief carrying exactly these files (earlier ones are dropped): at most five, no id twice,
  // at most 16,384 bytes together.
  [[nodiscard]] std::expected<GrillingBrief, AttachmentError> with_attachments(
      std::vector<FileAttachment> files) &&;

  friend bool operator==(const GrillingBrief&, const GrillingBrief&) = default;
};

namespace drive_target {

struct Initial {
  friend bool operator==(const Initial&, const Initial&) = default;
};

struct Question {
  QuestionTurnRef turn;
  friend bool operator==(const Question&, const Question&) = default;
};

struct Outcome {
  friend bool operator==(const Outcome&, const Outcome&) = default;
};

}  // namespace drive_target

using DriveTarget = std::variant<drive_target::Initial, drive_target::Question, drive_target::Outcome>;

// The inputs of a Drive, frozen when it starts.
struct DriveSnapshot {
  RuntimeSelection runtime_selection;
  std::optional<AnswerSubmission> selected_answer;
  std::vector<QuestionTurnRef> related_question_assessment_turns;

  friend bool operator==(const DriveSnapshot&, const DriveSnapshot&) = default;
};

namespace drive_status {

struct Due {
  friend bool operator==(const Due&, const Due&) = default;
};

struct Running {
  DriveSnapshot snapshot;
  friend bool operator==(const Running&, const Running&) = default;
};

// The process stopped while the Drive ran.
struct Interrupted {
  friend bool operator==(const Interrupted&, const Interrupted&) = default;
};

struct Failed {
  std::string message;
  std::optional<std::string> reason;
  friend bool operator==(const Failed&, const Failed&) = default;
};

struct Cancelled {
  friend bool operator==(const Cancelled&, const Cancelled&) = default;
};

struct Succeeded {
  friend bool operator==(const Succeeded&, const Succeeded&) = default;
};

}  // namespace drive_status

using DriveStatus = std::variant<drive_status::Due, drive_status::Running, drive_status::Interrupted,
                                 drive_status::Failed, drive_status::Cancelled,
                                 drive_status::Succeeded>;

// Due, Running, Interrupted or Failed.
bool is_unfinished(const DriveStatus& status);

struct DriveExecutionRecord {
  RuntimeSelection runtime_selection;
  std::optional<DriveUsageReport> usage;
  // The run the record belongs to; none in records written before runs were told apart.
  std::optional<DriveRunId> run;

  friend bool operator==(const DriveExecutionRecord&, const DriveExecutionRecord&) = default;
};

namespace related_question_assessment {

struct StillOpen {
  QuestionTurnRef turn;
  friend bool operator==(const StillOpen&, const StillOpen&) = default;
};

struct Resolved {
  QuestionTurnRef turn;
  std::string understanding;
  friend bool operator==(const Resolved&, const Resolved&) = default;
};

}  // namespace related_question_assessment

using RelatedQuestionAssessment =
    std::variant<related_question_assessment::StillOpen, related_question_assessment::Resolved>;

namespace question_drive_primary {

struct NextQuestion {
  QuestionThreadId thread_id;
  std::string body;
  std::optional<std::string> routed_to;
  QuestionPresentation presentation;
  friend bool operator==(const NextQuestion&, const NextQuestion&) = default;
};

struct SpawnQuestionThread {
  QuestionThreadId source_thread_id;
  std::string title;
  std::string body;
  std::optional<std::string> routed_to;
  QuestionPresentation presentation;
  std::string resolved_understanding;
  friend bool operator==(const SpawnQuestionThread&, const SpawnQuestionThread&) = default;
};

struct ResolvedUnderstanding {
  QuestionThreadId thread_id;
  std::string body;
  friend bool operator==(const ResolvedUnderstanding&, const ResolvedUnderstanding&) = default;
};

}  // namespace question_drive_primary

using QuestionDrivePrimary =
    std::variant<question_drive_primary::NextQuestion, question_drive_primary::SpawnQuestionThread,
                 question_drive_primary::ResolvedUnderstanding>;

namespace drive_result {

struct InitialQuestions {
  std::vector<InitialQuestion> questions;
  friend bool operator==(const InitialQuestions&, const InitialQuestions&) = default;
};

struct InitialQuestionsWithTitle {
  std::string grilling_title;
  std::vector<InitialQuestion> questions;
  friend bool operator==(const InitialQuestionsWithTitle&, const InitialQuestionsWithTitle&) =
      default;
};

// Older documents hold it; agents' answers always come with a presentation.
struct NextQuestion {
  QuestionThreadId thread_id;
  std::string body;
  std::optional<std::string> routed_to;
  friend bool operator==(const NextQuestion&, const NextQuestion&) = default;
};

struct NextQuestionWithPresentation {
  QuestionThreadId thread_id;
  std::string body;
  std::optional<std::string> routed_to;
  QuestionPresentation presentation;
  friend bool operator==(const NextQuestionWithPresentation&,
                         const NextQuestionWithPresentation&) = default;
};

struct SpawnQuestionThread {
  QuestionThreadId source_thread_id;
  std::string title;
  std::string body;
  std::optional<std::string> routed_to;
  QuestionPresentation presentation;
  std::string resolved_understanding;
  friend bool operator==(const SpawnQuestionThread&, const SpawnQuestionThread&) = default;
};

struct ResolvedUnderstanding {
  QuestionThreadId thread_id;
  std::string body;  // the understanding
  friend bool operator==(const ResolvedUnderstanding&, const ResolvedUnderstanding&) = default;
};

struct GrillingOutcome {
  std::string body;
  friend bool operator==(const GrillingOutcome&, const GrillingOutcome&) = default;
};

struct QuestionDrive {
  QuestionDrivePrimary primary;
  std::vector<RelatedQuestionAssessment> related_question_assessments;
  friend bool operator==(const QuestionDrive&, const QuestionDrive&) = default;
};

}  // namespace drive_result

using DriveResult =
    std::variant<drive_result::InitialQuestions, drive_result::InitialQuestionsWithTitle,
                 drive_result::NextQuestion, drive_result::NextQuestionWithPresentation,
                 drive_result::SpawnQuestionThread, drive_result::ResolvedUnderstanding,
                 drive_result::GrillingOutcome, drive_result::QuestionDrive>;

struct Drive {
  DriveId id;
  DriveTarget target;
  DriveStatus status;
  std::optional<DriveResult> result;  // once Succeeded
  bool superseded = false;            // never retried once set
  std::optional<DriveExecutionRecord> execution_record;  // from the first start on
  std::optional<std::string> guidance;                   // Outcome Drives made by redrive_outcome

  // A new Drive: Due, no result, not superseded, never started.
  static Drive due(DriveId id, DriveTarget target, std::optional<std::string> guidance = {});

  friend bool operator==(const Drive&, const Drive&) = default;
};

// An answer as the answerer gave it, before it is normalised and stored.
struct AnswerResponse {
  std::string body;
  std::optional<ChoiceAnswerResponse> choice_response;

  // The body is the custom text as given; the choice response keeps the ids as given and the
  // custom text when it is not blank.
  static AnswerResponse choices(std::string custom_text,
                                std::vector<QuestionOptionId> selected_option_ids);

  friend bool operator==(const AnswerResponse&, const AnswerResponse&) = default;
};

// The body and choice response an answer is stored with.
struct NormalizedAnswerResponse {
  std::string body;
  std::optional<ChoiceAnswerResponse> choice_response;

  friend bool operator==(const NormalizedAnswerResponse&, const NormalizedAnswerResponse&) =
      default;
};

enum class AnswerDisposition {
  kSelected,     // the question's selected answer; a Drive was scheduled for it
  kAlternative,  // stored without being selected; nothing scheduled
};

struct SubmissionReceipt {
  AnswerSubmission submission;
  AnswerDisposition disposition = AnswerDisposition::kAlternative;
  std::optional<DriveId> scheduled_drive_id;

  friend bool operator==(const SubmissionReceipt&, const SubmissionReceipt&) = default;
};

}  // namespace tarnwick::grilling

template <>
struct std::hash<tarnwick::grilling::QuestionTurnRef> {
  std::size_t operator()(const tarnwick::grilling::QuestionTurnRef& ref) const noexcept {
    return std::hash<tarnwick::grilling::QuestionThreadId>{}(ref.thread_id) * 31u + ref.turn;
  }
};
