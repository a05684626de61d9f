#pragma once

// The JSON forms of a Grilling's records inside its stored document, one table per record (see
// base/json_record.h). Writers emit compact JSON with the keys in declaration order; readers take
// any key order, skip unknown keys, refuse a key given twice, and also read the array form of
// each record.
//
// The tables of std::variant enumerations are declared in the namespace of their alternatives,
// where argument-dependent lookup finds them. Other modules write and read single records with
// base::json::to_compact and base::json::read (an Answer comment's turn and files, for example);
// a whole Grilling goes through stored_document.h, which also applies the repairs of a load.
//
// Every FileAttachment read here has passed the same checks as FileAttachment::make: the content
// is decoded strictly and bounded, the name cleaned and the media type normalised again.

#include <expected>
#include <string>

#include "base/json_record.h"
#include "grilling/attachment.h"
#include "grilling/ids.h"
#include "grilling/presentation.h"
#include "grilling/records.h"
#include "grilling/usage.h"

namespace tarnwick::grilling {

// The read form of a file attachment, content still in base64.
struct StoredFileAttachment {
  FileAttachmentId id;
  std::string name;
  std::string media_type;
  std::string content;

  friend bool operator==(const StoredFileAttachment&, const StoredFileAttachment&) = default;
};

// The stored checks of a file attachment: content length before and after decoding, the name
// cleaned, the media type normalised, the id kept. Fails with the AttachmentError display text,
// or the base64 decoder's description of the fault.
[[nodiscard]] std::expected<FileAttachment, base::json::Error> attachment_from_stored(
    StoredFileAttachment stored);
StoredFileAttachment stored_from_attachment(const FileAttachment& attachment);

base::json::RecordTable<StoredFileAttachment> json_table(base::json::Tag<StoredFileAttachment>);
base::json::RecordTable<QuestionTurnRef> json_table(base::json::Tag<QuestionTurnRef>);
base::json::RecordTable<QuestionOption> json_table(base::json::Tag<QuestionOption>);
base::json::NameTable<ChoiceSelectionMode> json_table(base::json::Tag<ChoiceSelectionMode>);
base::json::RecordTable<InitialQuestion> json_table(base::json::Tag<InitialQuestion>);
base::json::RecordTable<ChoiceAnswerResponse> json_table(base::json::Tag<ChoiceAnswerResponse>);
base::json::NameTable<AttachmentRejection> json_table(base::json::Tag<AttachmentRejection>);
base::json::RecordTable<AnswerSubmission> json_table(base::json::Tag<AnswerSubmission>);
base::json::RecordTable<Question> json_table(base::json::Tag<Question>);
base::json::RecordTable<QuestionThread> json_table(base::json::Tag<QuestionThread>);
base::json::RecordTable<RuntimeSelection> json_table(base::json::Tag<RuntimeSelection>);
base::json::NameTable<GrillingLifecycle> json_table(base::json::Tag<GrillingLifecycle>);
base::json::RecordTable<GrillingBrief> json_table(base::json::Tag<GrillingBrief>);
base::json::RecordTable<DriveSnapshot> json_table(base::json::Tag<DriveSnapshot>);
base::json::RecordTable<DriveExecutionRecord> json_table(base::json::Tag<DriveExecutionRecord>);
base::json::RecordTable<Drive> json_table(base::json::Tag<Drive>);
base::json::NameTable<DriveUsageScope> json_table(base::json::Tag<DriveUsageScope>);
base::json::RecordTable<DriveUsage> json_table(base::json::Tag<DriveUsage>);

namespace question_presentation {
base::json::RecordTable<MultipleChoice> json_table(base::json::Tag<MultipleChoice>);
base::json::InnerTaggedTable<QuestionPresentation> json_table(
    base::json::Tag<QuestionPresentation>);
}  // namespace question_presentation

namespace question_thread_state {
base::json::RecordTable<Resolved> json_table(base::json::Tag<Resolved>);
base::json::OuterTaggedTable<QuestionThreadState> json_table(base::json::Tag<QuestionThreadState>);
}  // namespace question_thread_state

namespace thread_origin {
base::json::RecordTable<Spawned> json_table(base::json::Tag<Spawned>);
base::json::InnerTaggedTable<ThreadOrigin> json_table(base::json::Tag<ThreadOrigin>);
}  // namespace thread_origin

namespace store_copy_state {
base::json::RecordTable<MigrationStaged> json_table(base::json::Tag<MigrationStaged>);
base::json::RecordTable<Inactive> json_table(base::json::Tag<Inactive>);
base::json::OuterTaggedTable<StoreCopyState> json_table(base::json::Tag<StoreCopyState>);
}  // namespace store_copy_state

namespace drive_target {
base::json::OuterTaggedTable<DriveTarget> json_table(base::json::Tag<DriveTarget>);
}  // namespace drive_target

namespace drive_status {
base::json::RecordTable<Running> json_table(base::json::Tag<Running>);
base::json::RecordTable<Failed> json_table(base::json::Tag<Failed>);
base::json::OuterTaggedTable<DriveStatus> json_table(base::json::Tag<DriveStatus>);
}  // namespace drive_status

namespace drive_usage_report {
base::json::OuterTaggedTable<DriveUsageReport> json_table(base::json::Tag<DriveUsageReport>);
}  // namespace drive_usage_report

namespace related_question_assessment {
base::json::RecordTable<StillOpen> json_table(base::json::Tag<StillOpen>);
base::json::RecordTable<Resolved> json_table(base::json::Tag<Resolved>);
base::json::OuterTaggedTable<RelatedQuestionAssessment> json_table(
    base::json::Tag<RelatedQuestionAssessment>);
}  // namespace related_question_assessment

namespace question_drive_primary {
base::json::RecordTable<NextQuestion> json_table(base::json::Tag<NextQuestion>);
base::json::RecordTable<SpawnQuestionThread> json_table(base::json::Tag<SpawnQuestionThread>);
base::json::RecordTable<ResolvedUnderstanding> json_table(base::json::Tag<ResolvedUnderstanding>);
base::json::OuterTaggedTable<QuestionDrivePrimary> json_table(
    base::json::Tag<QuestionDrivePrimary>);
}  // namespace question_drive_primary

namespace drive_result {
base::json::RecordTable<InitialQuestionsWithTitle> json_table(
    base::json::Tag<InitialQuestionsWithTitle>);
base::json::RecordTable<NextQuestion> json_table(base::json::Tag<NextQuestion>);
base::json::RecordTable<NextQuestionWithPresentation> json_table(
    base::json::Tag<NextQuestionWithPresentation>);
base::json::RecordTable<SpawnQuestionThread> json_table(base::json::Tag<SpawnQuestionThread>);
base::json::RecordTable<ResolvedUnderstanding> json_table(base::json::Tag<ResolvedUnderstanding>);
base::json::RecordTable<GrillingOutcome> json_table(base::json::Tag<GrillingOutcome>);
base::json::RecordTable<QuestionDrive> json_table(base::json::Tag<QuestionDrive>);
base::json::OuterTaggedTable<DriveResult> json_table(base::json::Tag<DriveResult>);
}  // namespace drive_result

}  // namespace tarnwick::grilling

namespace tarnwick::base::json {

// Lower-case hyphenated UUID text; reading accepts every form base::parse_uuid does.
template <class IdTag>
struct Codec<grilling::Identifier<IdTag>> {
  [[nodiscard]] static std::expected<grilling::Identifier<IdTag>, Error> read(const Value& value) {
    if (!value.is_string()) {
      return std::unexpected(errors::invalid_type(value, "a formatted UUID string"));
    }
    auto parsed = grilling::Identifier<IdTag>::parse(value.as_string());
    if (!parsed) {
      return std::unexpected(
          Error{"UUID parsing failed: " + ::tarnwick::base::describe(parsed.error())});
    }
    return *parsed;
  }
  static void write(Writer& writer, const grilling::Identifier<IdTag>& id) {
    writer.string(id.to_string());
  }
  static TypeDescription describe() { return detail::simple(TypeDescription::Kind::kString); }
};

template <>
struct Codec<grilling::FileAttachment> {
  [[nodiscard]] static std::expected<grilling::FileAttachment, Error> read(const Value& value);
  static void write(Writer& writer, const grilling::FileAttachment& value);
  static TypeDescription describe() { return Codec<grilling::StoredFileAttachment>::describe(); }
};

}  // namespace tarnwick::base::json
