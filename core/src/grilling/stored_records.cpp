/*
 * Gives each Grilling record its JSON shape, as a table of key strings and member pointers, and
 * stores file attachments in a base64 form. The base::json reader and writer find each json_table
 * overload through the record's Tag, so one table sets the keys for both writing and reading, and
 * renaming a key string changes the stored format. Attachments are the one record with extra
 * logic. Codec<FileAttachment> first reads a StoredFileAttachment and then passes it through
 * attachment_from_stored, so every attachment nested in any table gets the size, base64 and name
 * checks. On the way out it converts back with stored_from_attachment.
 */
#include "grilling/stored_records.h"

#include <utility>

#include "base/base64.h"
#include "base/unicode.h"

namespace tarnwick::grilling {

namespace json = base::json;

namespace {

// Wraps an AttachmentError's display text in a json::Error, so attachment faults reach the caller
// the same way as any other malformed record.
json::Error attachment_failure(AttachmentError error) {
  return json::Error{std::string(message(error))};
}

}  // namespace

// The checks run in a fixed order: encoded length, base64 decoding, decoded length, then the name.
// A file that is both oversized and badly named therefore reports kFileTooLarge. The media type is
// normalised with no failure case, and the id is carried over unchanged.
std::expected<FileAttachment, json::Error> attachment_from_stored(StoredFileAttachment stored) {
  // Measured before decoding, so that an oversized text is never decoded. The bound is in
  // characters, which only a text longer in bytes can exceed.
  if (stored.content.size() > kMaxStoredContentChars &&
      base::count_scalar_values(stored.content) > kMaxStoredContentChars) {
    // This failure and the one after decoding carry the same error, so a caller cannot tell which
    // length check tripped.
    return std::unexpected(attachment_failure(AttachmentError::kFileTooLarge));
  }
  // Base64 carries three bytes in every four characters, so eight stored characters decode to at
  // most six bytes. The two bounds measure different things, characters before decoding and bytes
  // after, and each is checked on its own.
  auto content = base::base64_decode(stored.content);
  // A decoding fault is reported with the decoder's own description rather than with an
  // AttachmentError text.
  if (!content) return std::unexpected(json::Error{base::describe(content.error())});
  // Checks the decoded bytes against the attachment byte limit. The content is moved into the
  // result only after this check passes.
  if (content->size() > kMaxAttachmentBytes) {
    return std::unexpected(attachment_failure(AttachmentError::kFileTooLarge));
  }
  // sanitize_attachment_name can refuse a name outright. Its AttachmentError becomes the read
  // error, and the whole record is refused.
  auto name = attachments::sanitize_attachment_name(stored.name);
  if (!name) return std::unexpected(attachment_failure(name.error()));
  return FileAttachment{stored.id, std::move(*name),
                        attachments::normalize_attachment_media_type(stored.media_type),
                        std::move(*content)};
}

// The reverse of attachment_from_stored, used for writing. It copies the id, name and media type,
// base64-encodes the bytes and runs no checks of its own.
StoredFileAttachment stored_from_attachment(const FileAttachment& attachment) {
  return StoredFileAttachment{attachment.id, attachment.name, attachment.media_type,
                              base::base64_encode(attachment.content)};
}

// None of the four keys has or_default, so none of them falls back to a default value when the key
// is missing.
json::RecordTable<StoredFileAttachment> json_table(json::Tag<StoredFileAttachment>) {
  using R = StoredFileAttachment;
  return json::record<R>("StoredFileAttachment", json::field("id", &R::id),
                         json::field("name", &R::name), json::field("media_type", &R::media_type),
                         json::field("content", &R::content));
}

json::RecordTable<QuestionTurnRef> json_table(json::Tag<QuestionTurnRef>) {
  using R = QuestionTurnRef;
  return json::record<R>("QuestionTurnRef", json::field("thread_id", &R::thread_id),
                         json::field("turn", &R::turn));
}

json::RecordTable<QuestionOption> json_table(json::Tag<QuestionOption>) {
  using R = QuestionOption;
  return json::record<R>("QuestionOption", json::field("id", &R::id),
                         json::field("label", &R::label));
}

// Each pair maps a stored string to an enumerator. The document holds these strings, not the
// enumerator names.
json::NameTable<ChoiceSelectionMode> json_table(json::Tag<ChoiceSelectionMode>) {
  return json::names<ChoiceSelectionMode>(
      "ChoiceSelectionMode",
      {{"single", ChoiceSelectionMode::kSingle}, {"multiple", ChoiceSelectionMode::kMultiple}});
}

// presentation is the only key here with a default, so an initial question stored without it still
// reads.
json::RecordTable<InitialQuestion> json_table(json::Tag<InitialQuestion>) {
  using R = InitialQuestion;
  return json::record<R>("InitialQuestion", json::field("title", &R::title),
                         json::field("body", &R::body), json::field("routed_to", &R::routed_to),
                         json::field("presentation", &R::presentation).or_default());
}

// custom_response pairs or_default with omit_when_absent, the same pairing that
// DriveExecutionRecord uses for run.
json::RecordTable<ChoiceAnswerResponse> json_table(json::Tag<ChoiceAnswerResponse>) {
  using R = ChoiceAnswerResponse;
  return json::record<R>(
      "ChoiceAnswerResponse", json::field("selected_option_ids", &R::selected_option_ids),
      json::field("custom_response", &R::custom_response).or_default().omit_when_absent());
}

// Only one rejection reason exists, stored under the snake_case name aggregate_budget_exceeded.
json::NameTable<AttachmentRejection> json_table(json::Tag<AttachmentRejection>) {
  return json::names<AttachmentRejection>(
      "AttachmentRejection",
      {{"aggregate_budget_exceeded", AttachmentRejection::kAggregateBudgetExceeded}});
}

// attachments reads as its default when the key is missing. choice_response uses omit_when_absent
// without or_default, and attachment_rejection and order have neither.
json::RecordTable<AnswerSubmission> json_table(json::Tag<AnswerSubmission>) {
  using R = AnswerSubmission;
  return json::record<R>("AnswerSubmission", json::field("id", &R::id),
                         json::field("turn", &R::turn), json::field("answerer", &R::answerer),
                         json::field("body", &R::body),
                         json::field("choice_response", &R::choice_response).omit_when_absent(),
                         json::field("attachments", &R::attachments).or_default(),
                         json::field("attachment_rejection", &R::attachment_rejection),
                         json::field("order", &R::order));
}

// Apart from number, only presentation and produced_by_drive have defaults. answers,
// selected_answer and superseded have none.
json::RecordTable<Question> json_table(json::Tag<Question>) {
  using R = Question;
  // A missing number reads as 0, which the document reader's renumbering then replaces.
  return json::record<R>(
      "Question", json::field("number", &R::number).or_default(), json::field("turn", &R::turn),
      json::field("body", &R::body), json::field("routed_to", &R::routed_to),
      json::field("presentation", &R::presentation).or_default(),
      json::field("answers", &R::answers), json::field("selected_answer", &R::selected_answer),
      json::field("superseded", &R::superseded),
      json::field("produced_by_drive", &R::produced_by_drive).or_default());
}

// origin, superseded and resolution_source_drive_id fall back to their defaults when missing; id,
// title, questions and state do not.
json::RecordTable<QuestionThread> json_table(json::Tag<QuestionThread>) {
  using R = QuestionThread;
  return json::record<R>(
      "QuestionThread", json::field("id", &R::id), json::field("title", &R::title),
      json::field("questions", &R::questions), json::field("state", &R::state),
      json::field("origin", &R::origin).or_default(),
      json::field("superseded", &R::superseded).or_default(),
      json::field("resolution_source_drive_id", &R::resolution_source_drive_id).or_default());
}

// All five runtime choices are plain fields, and none of them has a default.
json::RecordTable<RuntimeSelection> json_table(json::Tag<RuntimeSelection>) {
  using R = RuntimeSelection;
  return json::record<R>("RuntimeSelection", json::field("harness", &R::harness),
                         json::field("provider", &R::provider),
                         json::field("provider_connection", &R::provider_connection),
                         json::field("model", &R::model),
                         json::field("reasoning_level", &R::reasoning_level));
}

// A Grilling's lifecycle is stored as the lower-case words active and archived.
json::NameTable<GrillingLifecycle> json_table(json::Tag<GrillingLifecycle>) {
  return json::names<GrillingLifecycle>(
      "GrillingLifecycle",
      {{"active", GrillingLifecycle::kActive}, {"archived", GrillingLifecycle::kArchived}});
}

json::RecordTable<GrillingBrief> json_table(json::Tag<GrillingBrief>) {
  using R = GrillingBrief;
  return json::record<R>("GrillingBrief", json::field("title", &R::title),
                         json::field("body", &R::body),
                         json::field("attachments", &R::attachments).or_default());
}

// Only related_question_assessment_turns falls back to a default; runtime_selection and
// selected_answer have none.
json::RecordTable<DriveSnapshot> json_table(json::Tag<DriveSnapshot>) {
  using R = DriveSnapshot;
  return json::record<R>(
      "DriveSnapshot", json::field("runtime_selection", &R::runtime_selection),
      json::field("selected_answer", &R::selected_answer),
      json::field("related_question_assessment_turns", &R::related_question_assessment_turns)
          .or_default());
}

// usage has no default. run both defaults when missing and carries omit_when_absent.
json::RecordTable<DriveExecutionRecord> json_table(json::Tag<DriveExecutionRecord>) {
  using R = DriveExecutionRecord;
  return json::record<R>(
      "DriveExecutionRecord", json::field("runtime_selection", &R::runtime_selection),
      json::field("usage", &R::usage), json::field("run", &R::run).or_default().omit_when_absent());
}

// execution_record and guidance default when missing. target, status and result are written
// through the tagged tables further down.
json::RecordTable<Drive> json_table(json::Tag<Drive>) {
  using R = Drive;
  return json::record<R>("Drive", json::field("id", &R::id), json::field("target", &R::target),
                         json::field("status", &R::status), json::field("result", &R::result),
                         json::field("superseded", &R::superseded),
                         json::field("execution_record", &R::execution_record).or_default(),
                         json::field("guidance", &R::guidance).or_default());
}

// Unlike the other name tables, these names are capitalised: Invocation and
// HarnessConversationTotal.
json::NameTable<DriveUsageScope> json_table(json::Tag<DriveUsageScope>) {
  return json::names<DriveUsageScope>(
      "DriveUsageScope",
      {{"Invocation", DriveUsageScope::kInvocation},
       {"HarnessConversationTotal", DriveUsageScope::kHarnessConversationTotal}});
}

// None of these keys has or_default, including the counts whose members are optional.
json::RecordTable<DriveUsage> json_table(json::Tag<DriveUsage>) {
  using R = DriveUsage;
  return json::record<R>("DriveUsage", json::field("input_tokens", &R::input_tokens),
                         json::field("cached_input_tokens", &R::cached_input_tokens),
                         json::field("output_tokens", &R::output_tokens),
                         json::field("reasoning_output_tokens", &R::reasoning_output_tokens),
                         json::field("estimated_usd_micros", &R::estimated_usd_micros),
                         json::field("scope", &R::scope));
}

namespace question_presentation {

// selection_mode defaults when missing, so a stored multiple-choice presentation without it still
// reads.
json::RecordTable<MultipleChoice> json_table(json::Tag<MultipleChoice>) {
  using R = MultipleChoice;
  return json::record<R>("MultipleChoice", json::field("options", &R::options),
                         json::field("allow_custom_response", &R::allow_custom_response),
                         json::field("selection_mode", &R::selection_mode).or_default());
}

// A presentation is a single object whose kind key names the alternative. free_text carries no
// other keys, while multiple_choice carries the MultipleChoice keys next to kind.
json::InnerTaggedTable<QuestionPresentation> json_table(json::Tag<QuestionPresentation>) {
  return json::inner_tagged<QuestionPresentation>(
      "QuestionPresentation", "kind", json::unit<FreeText>("free_text"),
      json::fields<MultipleChoice>("multiple_choice", "MultipleChoice"));
}

}  // namespace question_presentation

namespace question_thread_state {

json::RecordTable<Resolved> json_table(json::Tag<Resolved>) {
  return json::record<Resolved>("Resolved", json::field("understanding", &Resolved::understanding));
}

// Open carries no data and Resolved carries its understanding. The outer-tagged form takes no key
// name, unlike the inner-tagged tables with their kind key.
json::OuterTaggedTable<QuestionThreadState> json_table(json::Tag<QuestionThreadState>) {
  return json::outer_tagged<QuestionThreadState>("QuestionThreadState", json::unit<Open>("Open"),
                                                 json::fields<Resolved>("Resolved"));
}

}  // namespace question_thread_state

namespace thread_origin {

json::RecordTable<Spawned> json_table(json::Tag<Spawned>) {
  return json::record<Spawned>("Spawned", json::field("source_turn", &Spawned::source_turn),
                               json::field("source_drive_id", &Spawned::source_drive_id));
}

// The tag values initial and spawned are lower-case, as in QuestionPresentation, while the
// outer-tagged tables use capitalised names such as Open and Resolved.
json::InnerTaggedTable<ThreadOrigin> json_table(json::Tag<ThreadOrigin>) {
  return json::inner_tagged<ThreadOrigin>("ThreadOrigin", "kind", json::unit<Initial>("initial"),
                                          json::fields<Spawned>("spawned", "Spawned"));
}

}  // namespace thread_origin

namespace store_copy_state {

json::RecordTable<MigrationStaged> json_table(json::Tag<MigrationStaged>) {
  return json::record<MigrationStaged>("MigrationStaged",
                                       json::field("source_store", &MigrationStaged::source_store));
}

json::RecordTable<Inactive> json_table(json::Tag<Inactive>) {
  return json::record<Inactive>("Inactive", json::field("migrated_to", &Inactive::migrated_to));
}

// Authoritative carries no data. MigrationStaged keeps source_store and Inactive keeps
// migrated_to.
json::OuterTaggedTable<StoreCopyState> json_table(json::Tag<StoreCopyState>) {
  return json::outer_tagged<StoreCopyState>(
      "StoreCopyState", json::unit<Authoritative>("Authoritative"),
      json::fields<MigrationStaged>("MigrationStaged"), json::fields<Inactive>("Inactive"));
}

}  // namespace store_copy_state

namespace drive_target {

// Inside this namespace, Question refers to drive_target's own alternative. newtype stores it as
// its turn value alone rather than as a record with keys.
json::OuterTaggedTable<DriveTarget> json_table(json::Tag<DriveTarget>) {
  return json::outer_tagged<DriveTarget>("DriveTarget", json::unit<Initial>("Initial"),
                                         json::newtype("Question", &Question::turn),
                                         json::unit<Outcome>("Outcome"));
}

}  // namespace drive_target

namespace drive_status {

// A running drive keeps only its snapshot.
json::RecordTable<Running> json_table(json::Tag<Running>) {
  return json::record<Running>("Running", json::field("snapshot", &Running::snapshot));
}

// reason defaults when missing; message does not.
json::RecordTable<Failed> json_table(json::Tag<Failed>) {
  return json::record<Failed>("Failed", json::field("message", &Failed::message),
                              json::field("reason", &Failed::reason).or_default());
}

// Of the six statuses, only Running and Failed carry data. The tag strings must stay exactly as
// written for stored drives to read back.
json::OuterTaggedTable<DriveStatus> json_table(json::Tag<DriveStatus>) {
  return json::outer_tagged<DriveStatus>(
      "DriveStatus", json::unit<Due>("Due"), json::fields<Running>("Running"),
      json::unit<Interrupted>("Interrupted"), json::fields<Failed>("Failed"),
      json::unit<Cancelled>("Cancelled"), json::unit<Succeeded>("Succeeded"));
}

}  // namespace drive_status

namespace drive_usage_report {

// newtype writes Reported as its usage record alone; Unavailable carries nothing.
json::OuterTaggedTable<DriveUsageReport> json_table(json::Tag<DriveUsageReport>) {
  return json::outer_tagged<DriveUsageReport>("DriveUsageReport",
                                              json::newtype("Reported", &Reported::usage),
                                              json::unit<Unavailable>("Unavailable"));
}

}  // namespace drive_usage_report

namespace related_question_assessment {

json::RecordTable<StillOpen> json_table(json::Tag<StillOpen>) {
  return json::record<StillOpen>("StillOpen", json::field("turn", &StillOpen::turn));
}

// This Resolved belongs to related_question_assessment and is separate from
// question_thread_state::Resolved; it adds a turn to the understanding.
json::RecordTable<Resolved> json_table(json::Tag<Resolved>) {
  return json::record<Resolved>("Resolved", json::field("turn", &Resolved::turn),
                                json::field("understanding", &Resolved::understanding));
}

json::OuterTaggedTable<RelatedQuestionAssessment> json_table(json::Tag<RelatedQuestionAssessment>) {
  return json::outer_tagged<RelatedQuestionAssessment>("RelatedQuestionAssessment",
                                                       json::fields<StillOpen>("StillOpen"),
                                                       json::fields<Resolved>("Resolved"));
}

}  // namespace related_question_assessment

namespace question_drive_primary {

// presentation defaults when missing here, unlike drive_result::NextQuestionWithPresentation,
// which has no default for it.
json::RecordTable<NextQuestion> json_table(json::Tag<NextQuestion>) {
  using R = NextQuestion;
  return json::record<R>("NextQuestion", json::field("thread_id", &R::thread_id),
                         json::field("body", &R::body), json::field("routed_to", &R::routed_to),
                         json::field("presentation", &R::presentation).or_default());
}

// presentation defaults when missing here, but resolved_understanding does not.
json::RecordTable<SpawnQuestionThread> json_table(json::Tag<SpawnQuestionThread>) {
  using R = SpawnQuestionThread;
  return json::record<R>("SpawnQuestionThread",
                         json::field("source_thread_id", &R::source_thread_id),
                         json::field("title", &R::title), json::field("body", &R::body),
                         json::field("routed_to", &R::routed_to),
                         json::field("presentation", &R::presentation).or_default(),
                         json::field("resolved_understanding", &R::resolved_understanding));
}

json::RecordTable<ResolvedUnderstanding> json_table(json::Tag<ResolvedUnderstanding>) {
  using R = ResolvedUnderstanding;
  return json::record<R>("ResolvedUnderstanding", json::field("thread_id", &R::thread_id),
                         json::field("body", &R::body));
}

// Three primary kinds, each stored with its record's keys.
json::OuterTaggedTable<QuestionDrivePrimary> json_table(json::Tag<QuestionDrivePrimary>) {
  return json::outer_tagged<QuestionDrivePrimary>(
      "QuestionDrivePrimary", json::fields<NextQuestion>("NextQuestion"),
      json::fields<SpawnQuestionThread>("SpawnQuestionThread"),
      json::fields<ResolvedUnderstanding>("ResolvedUnderstanding"));
}

}  // namespace question_drive_primary

namespace drive_result {

json::RecordTable<InitialQuestionsWithTitle> json_table(json::Tag<InitialQuestionsWithTitle>) {
  using R = InitialQuestionsWithTitle;
  return json::record<R>("InitialQuestionsWithTitle",
                         json::field("grilling_title", &R::grilling_title),
                         json::field("questions", &R::questions));
}

// drive_result's NextQuestion has no presentation key at all; the NextQuestionWithPresentation
// form below is the one that stores one.
json::RecordTable<NextQuestion> json_table(json::Tag<NextQuestion>) {
  using R = NextQuestion;
  return json::record<R>("NextQuestion", json::field("thread_id", &R::thread_id),
                         json::field("body", &R::body), json::field("routed_to", &R::routed_to));
}

json::RecordTable<NextQuestionWithPresentation> json_table(
    json::Tag<NextQuestionWithPresentation>) {
  using R = NextQuestionWithPresentation;
  return json::record<R>("NextQuestionWithPresentation", json::field("thread_id", &R::thread_id),
                         json::field("body", &R::body), json::field("routed_to", &R::routed_to),
                         json::field("presentation", &R::presentation));
}

// Unlike question_drive_primary::SpawnQuestionThread, presentation here has no or_default.
json::RecordTable<SpawnQuestionThread> json_table(json::Tag<SpawnQuestionThread>) {
  using R = SpawnQuestionThread;
  return json::record<R>(
      "SpawnQuestionThread", json::field("source_thread_id", &R::source_thread_id),
      json::field("title", &R::title), json::field("body", &R::body),
      json::field("routed_to", &R::routed_to), json::field("presentation", &R::presentation),
      json::field("resolved_understanding", &R::resolved_understanding));
}

json::RecordTable<ResolvedUnderstanding> json_table(json::Tag<ResolvedUnderstanding>) {
  using R = ResolvedUnderstanding;
  return json::record<R>("ResolvedUnderstanding", json::field("thread_id", &R::thread_id),
                         json::field("body", &R::body));
}

json::RecordTable<GrillingOutcome> json_table(json::Tag<GrillingOutcome>) {
  return json::record<GrillingOutcome>("GrillingOutcome",
                                       json::field("body", &GrillingOutcome::body));
}

// A question drive stores its primary result through the QuestionDrivePrimary table, alongside its
// related-question assessments.
json::RecordTable<QuestionDrive> json_table(json::Tag<QuestionDrive>) {
  using R = QuestionDrive;
  return json::record<R>(
      "QuestionDrive", json::field("primary", &R::primary),
      json::field("related_question_assessments", &R::related_question_assessments));
}

// There are eight result kinds. newtype stores InitialQuestions as its questions value alone,
// while the other seven carry their record's keys.
json::OuterTaggedTable<DriveResult> json_table(json::Tag<DriveResult>) {
  return json::outer_tagged<DriveResult>(
      "DriveResult", json::newtype("InitialQuestions", &InitialQuestions::questions),
      json::fields<InitialQuestionsWithTitle>("InitialQuestionsWithTitle"),
      json::fields<NextQuestion>("NextQuestion"),
      json::fields<NextQuestionWithPresentation>("NextQuestionWithPresentation"),
      json::fields<SpawnQuestionThread>("SpawnQuestionThread"),
      json::fields<ResolvedUnderstanding>("ResolvedUnderstanding"),
      json::fields<GrillingOutcome>("GrillingOutcome"),
      json::fields<QuestionDrive>("QuestionDrive"));
}

}  // namespace drive_result

}  // namespace tarnwick::grilling

namespace tarnwick::base::json {

// Reads the base64 form first and then runs the stored checks. A failure at either step refuses
// the record, and with it the document that holds it.
std::expected<grilling::FileAttachment, Error> Codec<grilling::FileAttachment>::read(
    const Value& value) {
  auto stored = Codec<grilling::StoredFileAttachment>::read(value);
  // Passes the structural error from the StoredFileAttachment table on unchanged.
  if (!stored) return std::unexpected(std::move(stored).error());
  return grilling::attachment_from_stored(std::move(*stored));
}

// Writes the same keys the reader expects, with the content base64-encoded by
// stored_from_attachment.
void Codec<grilling::FileAttachment>::write(Writer& writer, const grilling::FileAttachment& value) {
  Codec<grilling::StoredFileAttachment>::write(writer, grilling::stored_from_attachment(value));
}

}  // namespace tarnwick::base::json
