/*
 * Defines the JSON tables for every Drive record, one json_table overload per type, chosen by
 * overload resolution on its Tag argument. Each table names its record and pairs each wire key or
 * name with the member or enumerator it maps to. Enumerations get name tables, structs get record
 * tables, and variants get tables whose discriminator key ("state" or "kind") carries a label that
 * picks the alternative. Records nest: DriveDto holds an execution record and a result variant,
 * and the question-drive alternative of that result holds two further variants. The explicit
 * instantiations at the end compile each codec here.
 */
#include "contract/drive.h"

namespace tarnwick::contract {

// The names follow the enumerators in order; a new DriveTargetDto value needs its own pair here or
// it has no wire name.
json::NameTable<DriveTargetDto> json_table(json::Tag<DriveTargetDto>) {
  using E = DriveTargetDto;
  return json::names<E>(
      "DriveTargetDto",
      {{"initial", E::kInitial}, {"question", E::kQuestion}, {"outcome", E::kOutcome}});
}

// These strings are the wire values, so renaming one changes the contract; the multi-word names
// are snake_case, unlike the camelCase record keys.
json::NameTable<DriveStatusDto> json_table(json::Tag<DriveStatusDto>) {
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

// The two scope names are camelCase, unlike the snake_case status names, so each table's spelling
// must be kept exactly as written.
json::NameTable<DriveUsageScopeDto> json_table(json::Tag<DriveUsageScopeDto>) {
  using E = DriveUsageScopeDto;
  return json::names<E>(
      "DriveUsageScopeDto",
      {{"invocation", E::kInvocation}, {"harnessConversationTotal", E::kHarnessConversationTotal}});
}

// Three of the six keys map optional members (cachedInputTokens, reasoningOutputTokens,
// estimatedUsdMicros); estimatedUsdMicros counts millionths of a dollar, so 1500000 stands for
// 1.50 USD.
json::RecordTable<DriveUsageReportedDto> json_table(json::Tag<DriveUsageReportedDto>) {
  using T = DriveUsageReportedDto;
  return json::record<T>("DriveUsageReportedDto", json::field("inputTokens", &T::input_tokens),
                         json::field("cachedInputTokens", &T::cached_input_tokens),
                         json::field("outputTokens", &T::output_tokens),
                         json::field("reasoningOutputTokens", &T::reasoning_output_tokens),
                         json::field("estimatedUsdMicros", &T::estimated_usd_micros),
                         json::field("scope", &T::scope));
}

// The "state" key picks the alternative: "reported" carries the six DriveUsageReportedDto fields,
// while "unavailable" uses json::unit because DriveUsageUnavailableDto has no members; labels
// follow the variant's alternative order.
json::InnerTaggedTable<DriveUsageReportDto> json_table(json::Tag<DriveUsageReportDto>) {
  return json::inner_tagged<DriveUsageReportDto>(
      "DriveUsageReportDto", "state", json::fields<DriveUsageReportedDto>("reported"),
      json::unit<DriveUsageUnavailableDto>("unavailable"));
}

// usage is optional on top of having its own unavailable state, so a record can hold no usage,
// usage marked unavailable, or reported counts.
json::RecordTable<DriveExecutionRecordDto> json_table(json::Tag<DriveExecutionRecordDto>) {
  using T = DriveExecutionRecordDto;
  return json::record<T>("DriveExecutionRecordDto",
                         json::field("runtimeSelection", &T::runtime_selection),
                         json::field("usage", &T::usage));
}

// routedTo is the only optional key; the other three map plain strings.
json::RecordTable<InitialDriveQuestionDto> json_table(json::Tag<InitialDriveQuestionDto>) {
  using T = InitialDriveQuestionDto;
  return json::record<T>("InitialDriveQuestionDto", json::field("threadId", &T::thread_id),
                         json::field("title", &T::title), json::field("body", &T::body),
                         json::field("routedTo", &T::routed_to));
}

// Wraps a list of InitialDriveQuestionDto records, each read and written through the table above.
json::RecordTable<InitialQuestionsResultDto> json_table(json::Tag<InitialQuestionsResultDto>) {
  using T = InitialQuestionsResultDto;
  return json::record<T>("InitialQuestionsResultDto", json::field("questions", &T::questions));
}

// The same keys as an initial question minus title; threadId here maps a plain string, unlike the
// optional threadId of DriveDto.
json::RecordTable<NextQuestionResultDto> json_table(json::Tag<NextQuestionResultDto>) {
  using T = NextQuestionResultDto;
  return json::record<T>("NextQuestionResultDto", json::field("threadId", &T::thread_id),
                         json::field("body", &T::body), json::field("routedTo", &T::routed_to));
}

// Uses sourceThreadId where the other question results use threadId, and adds
// resolvedUnderstanding as a required string.
json::RecordTable<SpawnQuestionThreadResultDto> json_table(
    json::Tag<SpawnQuestionThreadResultDto>) {
  using T = SpawnQuestionThreadResultDto;
  return json::record<T>("SpawnQuestionThreadResultDto",
                         json::field("sourceThreadId", &T::source_thread_id),
                         json::field("title", &T::title), json::field("body", &T::body),
                         json::field("routedTo", &T::routed_to),
                         json::field("resolvedUnderstanding", &T::resolved_understanding));
}

json::RecordTable<ResolvedUnderstandingResultDto> json_table(
    json::Tag<ResolvedUnderstandingResultDto>) {
  using T = ResolvedUnderstandingResultDto;
  return json::record<T>("ResolvedUnderstandingResultDto", json::field("threadId", &T::thread_id),
                         json::field("body", &T::body));
}

// The outcome result has only a body and no thread key.
json::RecordTable<GrillingOutcomeResultDto> json_table(json::Tag<GrillingOutcomeResultDto>) {
  using T = GrillingOutcomeResultDto;
  return json::record<T>("GrillingOutcomeResultDto", json::field("body", &T::body));
}

// Reuses three result records under the same "kind" labels that DriveResultDto gives them, so each
// of those objects has one shape in both places.
json::InnerTaggedTable<QuestionDrivePrimaryDto> json_table(json::Tag<QuestionDrivePrimaryDto>) {
  return json::inner_tagged<QuestionDrivePrimaryDto>(
      "QuestionDrivePrimaryDto", "kind", json::fields<NextQuestionResultDto>("nextQuestion"),
      json::fields<SpawnQuestionThreadResultDto>("spawnQuestionThread"),
      json::fields<ResolvedUnderstandingResultDto>("resolvedUnderstanding"));
}

json::RecordTable<StillOpenAssessmentDto> json_table(json::Tag<StillOpenAssessmentDto>) {
  using T = StillOpenAssessmentDto;
  return json::record<T>("StillOpenAssessmentDto", json::field("threadId", &T::thread_id),
                         json::field("turn", &T::turn));
}

// Differs from the still-open assessment only by understanding; otherwise the two alternatives are
// told apart by their "kind" label alone.
json::RecordTable<ResolvedAssessmentDto> json_table(json::Tag<ResolvedAssessmentDto>) {
  using T = ResolvedAssessmentDto;
  return json::record<T>("ResolvedAssessmentDto", json::field("threadId", &T::thread_id),
                         json::field("turn", &T::turn),
                         json::field("understanding", &T::understanding));
}

// "stillOpen" and "resolved" are listed in the order of the variant's alternatives.
json::InnerTaggedTable<RelatedQuestionAssessmentDto> json_table(
    json::Tag<RelatedQuestionAssessmentDto>) {
  return json::inner_tagged<RelatedQuestionAssessmentDto>(
      "RelatedQuestionAssessmentDto", "kind", json::fields<StillOpenAssessmentDto>("stillOpen"),
      json::fields<ResolvedAssessmentDto>("resolved"));
}

// Each element of relatedQuestionAssessments is a tagged assessment carrying its own "kind" key.
json::RecordTable<QuestionDriveResultDto> json_table(json::Tag<QuestionDriveResultDto>) {
  using T = QuestionDriveResultDto;
  return json::record<T>(
      "QuestionDriveResultDto", json::field("primary", &T::primary),
      json::field("relatedQuestionAssessments", &T::related_question_assessments));
}

// Six labels for six alternatives, in variant order; "questionDrive" nests a second "kind"-tagged
// object under its "primary" key, so the two "kind" keys sit at different levels and do not clash.
json::InnerTaggedTable<DriveResultDto> json_table(json::Tag<DriveResultDto>) {
  return json::inner_tagged<DriveResultDto>(
      "DriveResultDto", "kind", json::fields<InitialQuestionsResultDto>("initialQuestions"),
      json::fields<NextQuestionResultDto>("nextQuestion"),
      json::fields<SpawnQuestionThreadResultDto>("spawnQuestionThread"),
      json::fields<ResolvedUnderstandingResultDto>("resolvedUnderstanding"),
      json::fields<QuestionDriveResultDto>("questionDrive"),
      json::fields<GrillingOutcomeResultDto>("grillingOutcome"));
}

// threadId, turn, failureMessage, execution and result map optional members, so the smallest
// DriveDto value carries only id, target, status and superseded.
json::RecordTable<DriveDto> json_table(json::Tag<DriveDto>) {
  using T = DriveDto;
  return json::record<T>(
      "DriveDto", json::field("id", &T::id), json::field("target", &T::target),
      json::field("threadId", &T::thread_id), json::field("turn", &T::turn),
      json::field("status", &T::status), json::field("failureMessage", &T::failure_message),
      json::field("execution", &T::execution), json::field("superseded", &T::superseded),
      json::field("result", &T::result));
}

// Omits "due" and "interrupted", which DriveStatusDto has; the six shared names are spelled the
// same in both tables.
json::NameTable<DriveExecutionStatusDto> json_table(json::Tag<DriveExecutionStatusDto>) {
  using E = DriveExecutionStatusDto;
  return json::names<E>("DriveExecutionStatusDto",
                        {{"running", E::kRunning},
                         {"succeeded", E::kSucceeded},
                         {"failed", E::kFailed},
                         {"cancelled", E::kCancelled},
                         {"waiting_for_connection", E::kWaitingForConnection},
                         {"incompatible_runtime", E::kIncompatibleRuntime}});
}

// Identifies one Drive by three ids, store connection, Grilling and Drive, alongside its execution
// status.
json::RecordTable<DriveExecutionDto> json_table(json::Tag<DriveExecutionDto>) {
  using T = DriveExecutionDto;
  return json::record<T>("DriveExecutionDto",
                         json::field("storeConnectionId", &T::store_connection_id),
                         json::field("grillingId", &T::grilling_id),
                         json::field("driveId", &T::drive_id), json::field("status", &T::status));
}

// summary is the only optional key, and its absence marks the final step of a progress stream.
json::RecordTable<DriveProgressDto> json_table(json::Tag<DriveProgressDto>) {
  using T = DriveProgressDto;
  return json::record<T>(
      "DriveProgressDto", json::field("storeConnectionId", &T::store_connection_id),
      json::field("grillingId", &T::grilling_id), json::field("driveId", &T::drive_id),
      json::field("sequence", &T::sequence), json::field("summary", &T::summary));
}

}  // namespace tarnwick::contract

// One instantiation per record, in the same order as the extern declarations in drive.h; keep the
// two lists in step.
template struct tarnwick::base::json::Codec<tarnwick::contract::DriveTargetDto>;
template struct tarnwick::base::json::Codec<tarnwick::contract::DriveStatusDto>;
template struct tarnwick::base::json::Codec<tarnwick::contract::DriveUsageScopeDto>;
template struct tarnwick::base::json::Codec<tarnwick::contract::DriveUsageReportedDto>;
template struct tarnwick::base::json::Codec<tarnwick::contract::DriveUsageReportDto>;
template struct tarnwick::base::json::Codec<tarnwick::contract::DriveExecutionRecordDto>;
template struct tarnwick::base::json::Codec<tarnwick::contract::InitialDriveQuestionDto>;
template struct tarnwick::base::json::Codec<tarnwick::contract::InitialQuestionsResultDto>;
template struct tarnwick::base::json::Codec<tarnwick::contract::NextQuestionResultDto>;
template struct tarnwick::base::json::Codec<tarnwick::contract::SpawnQuestionThreadResultDto>;
template struct tarnwick::base::json::Codec<tarnwick::contract::ResolvedUnderstandingResultDto>;
template struct tarnwick::base::json::Codec<tarnwick::contract::GrillingOutcomeResultDto>;
template struct tarnwick::base::json::Codec<tarnwick::contract::QuestionDrivePrimaryDto>;
template struct tarnwick::base::json::Codec<tarnwick::contract::StillOpenAssessmentDto>;
template struct tarnwick::base::json::Codec<tarnwick::contract::ResolvedAssessmentDto>;
template struct tarnwick::base::json::Codec<tarnwick::contract::RelatedQuestionAssessmentDto>;
template struct tarnwick::base::json::Codec<tarnwick::contract::QuestionDriveResultDto>;
template struct tarnwick::base::json::Codec<tarnwick::contract::DriveResultDto>;
template struct tarnwick::base::json::Codec<tarnwick::contract::DriveDto>;
template struct tarnwick::base::json::Codec<tarnwick::contract::DriveExecutionStatusDto>;
template struct tarnwick::base::json::Codec<tarnwick::contract::DriveExecutionDto>;
template struct tarnwick::base::json::Codec<tarnwick::contract::DriveProgressDto>;
