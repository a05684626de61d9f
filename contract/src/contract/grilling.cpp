/*
 * Defines the JSON tables for the Grilling contract's types and makes this file emit their codecs.
 * Each json_table overload is chosen by its json::Tag argument. Enum tables pair each enumerator
 * with its wire string, record tables pair each JSON key with a data member, and
 * QuestionPresentationDto's table picks a branch by a key inside the object. The explicit
 * instantiations at the end put each listed Codec's code in this translation unit.
 */
#include "contract/grilling.h"

namespace tarnwick::contract {

// Each string is the exact wire spelling of its enumerator, so renaming one changes what the
// interface must send and expect. The first argument names the type.
json::NameTable<GrillingLifecycleDto> json_table(json::Tag<GrillingLifecycleDto>) {
  using E = GrillingLifecycleDto;
  return json::names<E>("GrillingLifecycleDto",
                        {{"active", E::kActive}, {"archived", E::kArchived}});
}

json::NameTable<StoreCopyStateDto> json_table(json::Tag<StoreCopyStateDto>) {
  using E = StoreCopyStateDto;
  // Enumerator wire strings keep underscores, as in "migration_staged", while record keys below
  // are camelCase.
  return json::names<E>("StoreCopyStateDto", {{"authoritative", E::kAuthoritative},
                                              {"migration_staged", E::kMigrationStaged},
                                              {"inactive", E::kInactive}});
}

json::NameTable<QuestionThreadStateDto> json_table(json::Tag<QuestionThreadStateDto>) {
  using E = QuestionThreadStateDto;
  return json::names<E>("QuestionThreadStateDto", {{"open", E::kOpen}, {"resolved", E::kResolved}});
}

json::NameTable<ChoiceSelectionModeDto> json_table(json::Tag<ChoiceSelectionModeDto>) {
  using E = ChoiceSelectionModeDto;
  return json::names<E>("ChoiceSelectionModeDto",
                        {{"single", E::kSingle}, {"multiple", E::kMultiple}});
}

json::NameTable<AnswerDispositionDto> json_table(json::Tag<AnswerDispositionDto>) {
  using E = AnswerDispositionDto;
  return json::names<E>("AnswerDispositionDto",
                        {{"selected", E::kSelected}, {"alternative", E::kAlternative}});
}

// Each json::field pairs a camelCase JSON key with the snake_case member pointer it maps to, so
// keys and member names change independently.
json::RecordTable<QuestionTurnDto> json_table(json::Tag<QuestionTurnDto>) {
  using T = QuestionTurnDto;
  return json::record<T>("QuestionTurnDto", json::field("threadId", &T::thread_id),
                         json::field("turn", &T::turn));
}

json::RecordTable<QuestionOptionDto> json_table(json::Tag<QuestionOptionDto>) {
  using T = QuestionOptionDto;
  return json::record<T>("QuestionOptionDto", json::field("id", &T::id),
                         json::field("label", &T::label));
}

json::RecordTable<MultipleChoicePresentationDto> json_table(
    json::Tag<MultipleChoicePresentationDto>) {
  using T = MultipleChoicePresentationDto;
  // These two keys are written with underscores, "allow_custom_response" and "selection_mode", and
  // those literal strings are the wire names.
  return json::record<T>("MultipleChoicePresentationDto", json::field("options", &T::options),
                         json::field("allow_custom_response", &T::allow_custom_response),
                         json::field("selection_mode", &T::selection_mode));
}

json::InnerTaggedTable<QuestionPresentationDto> json_table(json::Tag<QuestionPresentationDto>) {
  // The branch is named by the key "kind". "free_text" selects FreeTextPresentationDto, registered
  // with json::unit. "multiple_choice" selects MultipleChoicePresentationDto, registered with
  // json::fields, so the record table above describes that branch.
  return json::inner_tagged<QuestionPresentationDto>(
      "QuestionPresentationDto", "kind", json::unit<FreeTextPresentationDto>("free_text"),
      json::fields<MultipleChoicePresentationDto>("multiple_choice"));
}

json::RecordTable<ChoiceAnswerResponseDto> json_table(json::Tag<ChoiceAnswerResponseDto>) {
  using T = ChoiceAnswerResponseDto;
  return json::record<T>("ChoiceAnswerResponseDto",
                         json::field("selectedOptionIds", &T::selected_option_ids),
                         json::field("customResponse", &T::custom_response));
}

json::RecordTable<AttachmentMetadataDto> json_table(json::Tag<AttachmentMetadataDto>) {
  using T = AttachmentMetadataDto;
  return json::record<T>("AttachmentMetadataDto", json::field("id", &T::id),
                         json::field("name", &T::name), json::field("mediaType", &T::media_type),
                         json::field("sizeBytes", &T::size_bytes));
}

// answerer, body, order and selected each travel under their own key, and each key maps one to one
// to a member.
json::RecordTable<AnswerDto> json_table(json::Tag<AnswerDto>) {
  using T = AnswerDto;
  return json::record<T>(
      "AnswerDto", json::field("id", &T::id), json::field("answerer", &T::answerer),
      json::field("body", &T::body), json::field("choiceResponse", &T::choice_response),
      json::field("attachments", &T::attachments),
      json::field("attachmentRejectionWarning", &T::attachment_rejection_warning),
      json::field("order", &T::order), json::field("selected", &T::selected));
}

// threadId and turn use the same key names as QuestionTurnDto's table, so a question and a turn
// reference spell them alike.
json::RecordTable<QuestionDto> json_table(json::Tag<QuestionDto>) {
  using T = QuestionDto;
  return json::record<T>(
      "QuestionDto", json::field("threadId", &T::thread_id), json::field("turn", &T::turn),
      json::field("number", &T::number), json::field("presentation", &T::presentation),
      json::field("body", &T::body), json::field("routedTo", &T::routed_to),
      json::field("selectedAnswerId", &T::selected_answer_id),
      json::field("producedByDriveId", &T::produced_by_drive_id),
      json::field("superseded", &T::superseded), json::field("answers", &T::answers));
}

json::RecordTable<QuestionThreadDto> json_table(json::Tag<QuestionThreadDto>) {
  using T = QuestionThreadDto;
  return json::record<T>(
      "QuestionThreadDto", json::field("id", &T::id), json::field("title", &T::title),
      json::field("state", &T::state), json::field("understanding", &T::understanding),
      json::field("resolutionSourceDriveId", &T::resolution_source_drive_id),
      json::field("superseded", &T::superseded), json::field("questions", &T::questions));
}

// storeConnectionId and copyStoreConnectionId map to separate members, store_connection_id and
// copy_store_connection_id, so both connection ids travel side by side with lifecycle and
// copyState.
json::RecordTable<GrillingDto> json_table(json::Tag<GrillingDto>) {
  using T = GrillingDto;
  return json::record<T>(
      "GrillingDto", json::field("id", &T::id),
      json::field("storeConnectionId", &T::store_connection_id), json::field("title", &T::title),
      json::field("brief", &T::brief), json::field("briefAttachments", &T::brief_attachments),
      json::field("attachmentBytesUsed", &T::attachment_bytes_used),
      json::field("author", &T::author), json::field("isAuthor", &T::is_author),
      json::field("runtimeSelection", &T::runtime_selection),
      json::field("lifecycle", &T::lifecycle), json::field("copyState", &T::copy_state),
      json::field("copyStoreConnectionId", &T::copy_store_connection_id),
      json::field("pendingAnswerSelectionTurn", &T::pending_answer_selection_turn),
      json::field("threads", &T::threads), json::field("drives", &T::drives),
      json::field("outcome", &T::outcome), json::field("complete", &T::complete));
}

json::RecordTable<BeginGrillingResponse> json_table(json::Tag<BeginGrillingResponse>) {
  using T = BeginGrillingResponse;
  return json::record<T>("BeginGrillingResponse", json::field("grilling", &T::grilling),
                         json::field("initialDrive", &T::initial_drive));
}

// The reply to an answer: the stored answer, its disposition, and the id of the Drive it scheduled
// under scheduledDriveId.
json::RecordTable<SubmitAnswerResponse> json_table(json::Tag<SubmitAnswerResponse>) {
  using T = SubmitAnswerResponse;
  return json::record<T>("SubmitAnswerResponse", json::field("answer", &T::answer),
                         json::field("disposition", &T::disposition),
                         json::field("scheduledDriveId", &T::scheduled_drive_id));
}

json::RecordTable<RetryDriveResponse> json_table(json::Tag<RetryDriveResponse>) {
  using T = RetryDriveResponse;
  return json::record<T>("RetryDriveResponse", json::field("warning", &T::warning),
                         json::field("execution", &T::execution));
}

// A migration reply names the Grilling and both Store Connections, source and destination, under
// separate keys.
json::RecordTable<MigrationResponse> json_table(json::Tag<MigrationResponse>) {
  using T = MigrationResponse;
  return json::record<T>(
      "MigrationResponse", json::field("grillingId", &T::grilling_id),
      json::field("sourceStoreConnectionId", &T::source_store_connection_id),
      json::field("destinationStoreConnectionId", &T::destination_store_connection_id));
}

}  // namespace tarnwick::contract

// Explicit instantiation definitions: each line makes this file emit Codec for one type, after
// every json_table overload above has been declared.
template struct tarnwick::base::json::Codec<tarnwick::contract::GrillingLifecycleDto>;
template struct tarnwick::base::json::Codec<tarnwick::contract::StoreCopyStateDto>;
template struct tarnwick::base::json::Codec<tarnwick::contract::QuestionThreadStateDto>;
template struct tarnwick::base::json::Codec<tarnwick::contract::ChoiceSelectionModeDto>;
template struct tarnwick::base::json::Codec<tarnwick::contract::AnswerDispositionDto>;
template struct tarnwick::base::json::Codec<tarnwick::contract::QuestionTurnDto>;
template struct tarnwick::base::json::Codec<tarnwick::contract::QuestionOptionDto>;
template struct tarnwick::base::json::Codec<tarnwick::contract::MultipleChoicePresentationDto>;
template struct tarnwick::base::json::Codec<tarnwick::contract::QuestionPresentationDto>;
template struct tarnwick::base::json::Codec<tarnwick::contract::ChoiceAnswerResponseDto>;
template struct tarnwick::base::json::Codec<tarnwick::contract::AttachmentMetadataDto>;
template struct tarnwick::base::json::Codec<tarnwick::contract::AnswerDto>;
template struct tarnwick::base::json::Codec<tarnwick::contract::QuestionDto>;
template struct tarnwick::base::json::Codec<tarnwick::contract::QuestionThreadDto>;
template struct tarnwick::base::json::Codec<tarnwick::contract::GrillingDto>;
template struct tarnwick::base::json::Codec<tarnwick::contract::BeginGrillingResponse>;
template struct tarnwick::base::json::Codec<tarnwick::contract::SubmitAnswerResponse>;
template struct tarnwick::base::json::Codec<tarnwick::contract::RetryDriveResponse>;
template struct tarnwick::base::json::Codec<tarnwick::contract::MigrationResponse>;
