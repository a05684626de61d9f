/*
 * Builds the JSON mapping for every spec draft contract type, then compiles each type's codec once
 * in this unit. Each json_table overload is picked by its Tag argument and returns one of three
 * tables: a record table pairing JSON keys with data members, a name table pairing strings with
 * enum values, or a tagged table. A tagged table lists each variant alternative with the string
 * its discriminator key carries. Tables nest, because a member that is itself a contract type or
 * variant is handled by that type's own table; SpecDraftSummaryDto reaches through the publication
 * summary down to destinations and artifacts. The explicit instantiations at the end pair with the
 * extern declarations in the header.
 */
#include "contract/spec_draft.h"

namespace tarnwick::contract {

namespace {

// Shared by the three publication states that carry only an id and a destination: pending, unknown
// and checked absent. T must have members publication_id and destination, so a type without them
// fails to compile here, not at run time. Because the keys are written once, the three states
// always use identical key names.
template <class T>
auto publication_table(std::string name) {
  return json::record<T>(std::move(name), json::field("publicationId", &T::publication_id),
                         json::field("destination", &T::destination));
}

// The same two keys plus "artifact", for the published and reconciled states, whose T also needs
// an artifact member. Conflict is written out separately below because it holds a list under
// "artifacts" instead.
template <class T>
auto publication_with_artifact_table(std::string name) {
  return json::record<T>(std::move(name), json::field("publicationId", &T::publication_id),
                         json::field("destination", &T::destination),
                         json::field("artifact", &T::artifact));
}

}  // namespace

// Each string is the JSON key read and written for the member beside it. Renaming a C++ member
// leaves the JSON unchanged. Editing a string changes the contract for every reader and writer of
// the record.
json::RecordTable<SpecOutcomeRevisionDto> json_table(json::Tag<SpecOutcomeRevisionDto>) {
  using T = SpecOutcomeRevisionDto;
  return json::record<T>("SpecOutcomeRevisionDto", json::field("grillingId", &T::grilling_id),
                         json::field("outcomeDriveId", &T::outcome_drive_id));
}

// Uses the same two keys as SpecOutcomeRevisionDto plus generationAvailable, so the identifying
// part of both records reads the same on the wire.
json::RecordTable<SpecOutcomeCapabilityDto> json_table(json::Tag<SpecOutcomeCapabilityDto>) {
  using T = SpecOutcomeCapabilityDto;
  return json::record<T>("SpecOutcomeCapabilityDto", json::field("grillingId", &T::grilling_id),
                         json::field("outcomeDriveId", &T::outcome_drive_id),
                         json::field("generationAvailable", &T::generation_available));
}

// Two booleans, keyed by their member names unchanged.
json::RecordTable<SpecEffectAvailabilityDto> json_table(json::Tag<SpecEffectAvailabilityDto>) {
  using T = SpecEffectAvailabilityDto;
  return json::record<T>("SpecEffectAvailabilityDto", json::field("publish", &T::publish),
                         json::field("reconcile", &T::reconcile));
}

// Each of the four enumerators gets one string. An enumerator added to SpecDraftStateDto without
// an entry here has no string form in this table.
json::NameTable<SpecDraftStateDto> json_table(json::Tag<SpecDraftStateDto>) {
  using E = SpecDraftStateDto;
  return json::names<E>("SpecDraftStateDto", {{"queued", E::kQueued},
                                              {"generating", E::kGenerating},
                                              {"ready", E::kReady},
                                              {"failed", E::kFailed}});
}

// This record is nested in GitHub destinations, in the publication preview and in every
// reconciliation result, so a key changed here shows up in all of them.
json::RecordTable<SpecRepositoryDto> json_table(json::Tag<SpecRepositoryDto>) {
  using T = SpecRepositoryDto;
  return json::record<T>("SpecRepositoryDto", json::field("host", &T::host),
                         json::field("nameWithOwner", &T::name_with_owner),
                         json::field("visibility", &T::visibility),
                         json::field("isFork", &T::is_fork),
                         json::field("parentNameWithOwner", &T::parent_name_with_owner));
}

// The GitHub artifact names its issue by number under issueNumber, while the Linear one below uses
// an identifier string. Both use the issueUrl key.
json::RecordTable<GithubIssueArtifactDto> json_table(json::Tag<GithubIssueArtifactDto>) {
  using T = GithubIssueArtifactDto;
  return json::record<T>("GithubIssueArtifactDto", json::field("issueNumber", &T::issue_number),
                         json::field("issueUrl", &T::issue_url));
}

json::RecordTable<LinearIssueArtifactDto> json_table(json::Tag<LinearIssueArtifactDto>) {
  using T = LinearIssueArtifactDto;
  return json::record<T>("LinearIssueArtifactDto",
                         json::field("issueIdentifier", &T::issue_identifier),
                         json::field("issueUrl", &T::issue_url));
}

// The discriminator key is "kind": a GitHub artifact carries "githubIssue" and a Linear one
// "linearIssue", together with the fields from the matching record table above. A new artifact
// type needs both a variant alternative in the header and an entry here with its own tag.
json::InnerTaggedTable<SpecPublicationArtifactDto> json_table(
    json::Tag<SpecPublicationArtifactDto>) {
  return json::inner_tagged<SpecPublicationArtifactDto>(
      "SpecPublicationArtifactDto", "kind", json::fields<GithubIssueArtifactDto>("githubIssue"),
      json::fields<LinearIssueArtifactDto>("linearIssue"));
}

// Holds only the nested repository, whose keys come from the SpecRepositoryDto table.
json::RecordTable<GithubPublicationDestinationDto> json_table(
    json::Tag<GithubPublicationDestinationDto>) {
  return json::record<GithubPublicationDestinationDto>(
      "GithubPublicationDestinationDto",
      json::field("repository", &GithubPublicationDestinationDto::repository));
}

// Names the Linear target by two string ids, with no repository.
json::RecordTable<LinearPublicationDestinationDto> json_table(
    json::Tag<LinearPublicationDestinationDto>) {
  using T = LinearPublicationDestinationDto;
  return json::record<T>("LinearPublicationDestinationDto",
                         json::field("storeConnectionId", &T::store_connection_id),
                         json::field("teamId", &T::team_id));
}

// Tags "github" and "linear" under "kind". A GitHub destination is therefore written with kind
// "github" and a repository object whose keys come from SpecRepositoryDto.
json::InnerTaggedTable<SpecPublicationDestinationDto> json_table(
    json::Tag<SpecPublicationDestinationDto>) {
  return json::inner_tagged<SpecPublicationDestinationDto>(
      "SpecPublicationDestinationDto", "kind",
      json::fields<GithubPublicationDestinationDto>("github"),
      json::fields<LinearPublicationDestinationDto>("linear"));
}

// Pending, unknown and checked absent get the same two-key shape from publication_table; only the
// table name passed in differs.
json::RecordTable<PublicationPendingDto> json_table(json::Tag<PublicationPendingDto>) {
  return publication_table<PublicationPendingDto>("PublicationPendingDto");
}

// Published and reconciled share the three-key shape that holds a single artifact.
json::RecordTable<PublicationPublishedDto> json_table(json::Tag<PublicationPublishedDto>) {
  return publication_with_artifact_table<PublicationPublishedDto>("PublicationPublishedDto");
}

json::RecordTable<PublicationUnknownDto> json_table(json::Tag<PublicationUnknownDto>) {
  return publication_table<PublicationUnknownDto>("PublicationUnknownDto");
}

json::RecordTable<PublicationCheckedAbsentDto> json_table(json::Tag<PublicationCheckedAbsentDto>) {
  return publication_table<PublicationCheckedAbsentDto>("PublicationCheckedAbsentDto");
}

// Same shape as published; only the state tag given in the summary table below tells the two
// apart.
json::RecordTable<PublicationReconciledDto> json_table(json::Tag<PublicationReconciledDto>) {
  return publication_with_artifact_table<PublicationReconciledDto>("PublicationReconciledDto");
}

// Written by hand because "artifacts" maps a vector of the artifact variant, and each element
// carries its own kind tag.
json::RecordTable<PublicationConflictDto> json_table(json::Tag<PublicationConflictDto>) {
  using T = PublicationConflictDto;
  return json::record<T>("PublicationConflictDto", json::field("publicationId", &T::publication_id),
                         json::field("destination", &T::destination),
                         json::field("artifacts", &T::artifacts));
}

// Six states under the key "state", not "kind", so the state tag sits at summary level while the
// nested destination and artifact keep their own kind tags. For example, a published GitHub
// summary carries state "published", a publicationId, a destination with kind "github" and an
// artifact with kind "githubIssue".
json::InnerTaggedTable<SpecPublicationSummaryDto> json_table(json::Tag<SpecPublicationSummaryDto>) {
  return json::inner_tagged<SpecPublicationSummaryDto>(
      "SpecPublicationSummaryDto", "state", json::fields<PublicationPendingDto>("pending"),
      json::fields<PublicationPublishedDto>("published"),
      json::fields<PublicationUnknownDto>("unknown"),
      json::fields<PublicationCheckedAbsentDto>("checkedAbsent"),
      json::fields<PublicationReconciledDto>("reconciled"),
      json::fields<PublicationConflictDto>("conflict"));
}

// reason is encoded through the table for SpecAutoPublicationBlockedReasonDto, which comes from
// its own header.
json::RecordTable<AutomaticBlockedNoticeDto> json_table(json::Tag<AutomaticBlockedNoticeDto>) {
  using T = AutomaticBlockedNoticeDto;
  return json::record<T>("AutomaticBlockedNoticeDto", json::field("destination", &T::destination),
                         json::field("reason", &T::reason));
}

// intentCount and destinations are mapped independently; nothing here makes the count equal the
// length of the list.
json::RecordTable<HistoricalConflictNoticeDto> json_table(json::Tag<HistoricalConflictNoticeDto>) {
  using T = HistoricalConflictNoticeDto;
  return json::record<T>("HistoricalConflictNoticeDto",
                         json::field("intentCount", &T::intent_count),
                         json::field("destinations", &T::destinations));
}

// The two notice kinds are tagged "automaticBlocked" and "historicalConflict" under "kind".
json::InnerTaggedTable<SpecDraftPublicationNoticeDto> json_table(
    json::Tag<SpecDraftPublicationNoticeDto>) {
  return json::inner_tagged<SpecDraftPublicationNoticeDto>(
      "SpecDraftPublicationNoticeDto", "kind",
      json::fields<AutomaticBlockedNoticeDto>("automaticBlocked"),
      json::fields<HistoricalConflictNoticeDto>("historicalConflict"));
}

// The first four keys match those of SpecDraftDto, so both records name the shared draft fields
// the same way. publication, publicationNotice and failureReason map optional members.
json::RecordTable<SpecDraftSummaryDto> json_table(json::Tag<SpecDraftSummaryDto>) {
  using T = SpecDraftSummaryDto;
  return json::record<T>("SpecDraftSummaryDto", json::field("draftId", &T::draft_id),
                         json::field("revision", &T::revision), json::field("state", &T::state),
                         json::field("editVersion", &T::edit_version),
                         json::field("publication", &T::publication),
                         json::field("publicationNotice", &T::publication_notice),
                         json::field("failureReason", &T::failure_reason));
}

// title and body map optional members, unlike the plain strings of the same names in the
// publication preview.
json::RecordTable<SpecDraftDto> json_table(json::Tag<SpecDraftDto>) {
  using T = SpecDraftDto;
  return json::record<T>("SpecDraftDto", json::field("draftId", &T::draft_id),
                         json::field("revision", &T::revision), json::field("state", &T::state),
                         json::field("editVersion", &T::edit_version),
                         json::field("title", &T::title), json::field("body", &T::body));
}

// Seven keys, two of which map optional or flag members whose meaning is documented on the struct.
json::RecordTable<SpecContextSnapshotReviewDto> json_table(
    json::Tag<SpecContextSnapshotReviewDto>) {
  using T = SpecContextSnapshotReviewDto;
  return json::record<T>(
      "SpecContextSnapshotReviewDto", json::field("generatedHeadOid", &T::generated_head_oid),
      json::field("currentHeadOid", &T::current_head_oid),
      json::field("currentVerified", &T::current_verified), json::field("changed", &T::changed),
      json::field("scope", &T::scope), json::field("documentCount", &T::document_count),
      json::field("totalBytes", &T::total_bytes));
}

// repository nests the SpecRepositoryDto table, and contextSnapshot maps an optional review
// record.
json::RecordTable<SpecPublicationPreviewDto> json_table(json::Tag<SpecPublicationPreviewDto>) {
  using T = SpecPublicationPreviewDto;
  return json::record<T>(
      "SpecPublicationPreviewDto", json::field("capabilityId", &T::capability_id),
      json::field("draftId", &T::draft_id), json::field("revision", &T::revision),
      json::field("editVersion", &T::edit_version), json::field("repository", &T::repository),
      json::field("activeGithubLogin", &T::active_github_login), json::field("title", &T::title),
      json::field("body", &T::body), json::field("contextSnapshot", &T::context_snapshot));
}

// Uses the short keys "number" and "url", unlike the issueNumber and issueUrl keys of the artifact
// and reconciliation records.
json::RecordTable<PublishedSpecIssueDto> json_table(json::Tag<PublishedSpecIssueDto>) {
  using T = PublishedSpecIssueDto;
  return json::record<T>("PublishedSpecIssueDto", json::field("number", &T::number),
                         json::field("url", &T::url));
}

// Each confirmation state carries publicationId. Only published adds an issue object, encoded with
// the PublishedSpecIssueDto table.
json::RecordTable<ConfirmPendingDto> json_table(json::Tag<ConfirmPendingDto>) {
  return json::record<ConfirmPendingDto>(
      "ConfirmPendingDto", json::field("publicationId", &ConfirmPendingDto::publication_id));
}

json::RecordTable<ConfirmPublishedDto> json_table(json::Tag<ConfirmPublishedDto>) {
  using T = ConfirmPublishedDto;
  return json::record<T>("ConfirmPublishedDto", json::field("publicationId", &T::publication_id),
                         json::field("issue", &T::issue));
}

json::RecordTable<ConfirmUnknownDto> json_table(json::Tag<ConfirmUnknownDto>) {
  return json::record<ConfirmUnknownDto>(
      "ConfirmUnknownDto", json::field("publicationId", &ConfirmUnknownDto::publication_id));
}

// Three states under the key "state": "pending", "published" and "unknown".
json::InnerTaggedTable<ConfirmSpecPublicationResultDto> json_table(
    json::Tag<ConfirmSpecPublicationResultDto>) {
  return json::inner_tagged<ConfirmSpecPublicationResultDto>(
      "ConfirmSpecPublicationResultDto", "state", json::fields<ConfirmPendingDto>("pending"),
      json::fields<ConfirmPublishedDto>("published"), json::fields<ConfirmUnknownDto>("unknown"));
}

// Reconciliation results hold a SpecRepositoryDto directly instead of a destination variant, with
// the issue number and URL as flat keys instead of an artifact.
json::RecordTable<ReconciliationPublishedDto> json_table(json::Tag<ReconciliationPublishedDto>) {
  using T = ReconciliationPublishedDto;
  return json::record<T>(
      "ReconciliationPublishedDto", json::field("publicationId", &T::publication_id),
      json::field("issueNumber", &T::issue_number), json::field("issueUrl", &T::issue_url),
      json::field("repository", &T::repository));
}

json::RecordTable<ReconciliationNotFoundDto> json_table(json::Tag<ReconciliationNotFoundDto>) {
  using T = ReconciliationNotFoundDto;
  return json::record<T>("ReconciliationNotFoundDto",
                         json::field("publicationId", &T::publication_id),
                         json::field("repository", &T::repository));
}

// issueUrls maps a list of plain strings, not tagged artifacts.
json::RecordTable<ReconciliationConflictDto> json_table(json::Tag<ReconciliationConflictDto>) {
  using T = ReconciliationConflictDto;
  return json::record<T>(
      "ReconciliationConflictDto", json::field("publicationId", &T::publication_id),
      json::field("issueUrls", &T::issue_urls), json::field("repository", &T::repository));
}

json::RecordTable<ReconciliationUnknownDto> json_table(json::Tag<ReconciliationUnknownDto>) {
  using T = ReconciliationUnknownDto;
  return json::record<T>("ReconciliationUnknownDto",
                         json::field("publicationId", &T::publication_id),
                         json::field("repository", &T::repository));
}

// Four states under "state"; "notFound" is the only tag here that differs from the names used by
// the publication summary.
json::InnerTaggedTable<SpecReconciliationResultDto> json_table(
    json::Tag<SpecReconciliationResultDto>) {
  return json::inner_tagged<SpecReconciliationResultDto>(
      "SpecReconciliationResultDto", "state", json::fields<ReconciliationPublishedDto>("published"),
      json::fields<ReconciliationNotFoundDto>("notFound"),
      json::fields<ReconciliationConflictDto>("conflict"),
      json::fields<ReconciliationUnknownDto>("unknown"));
}

}  // namespace tarnwick::contract

// Explicit instantiation definitions: each one emits the whole Codec for its type in this unit.
// Every type on the header's extern template list needs a line here too, because those
// declarations stop other units from compiling the codec themselves.
template struct tarnwick::base::json::Codec<tarnwick::contract::SpecOutcomeRevisionDto>;
template struct tarnwick::base::json::Codec<tarnwick::contract::SpecOutcomeCapabilityDto>;
template struct tarnwick::base::json::Codec<tarnwick::contract::SpecEffectAvailabilityDto>;
template struct tarnwick::base::json::Codec<tarnwick::contract::SpecDraftStateDto>;
template struct tarnwick::base::json::Codec<tarnwick::contract::SpecRepositoryDto>;
template struct tarnwick::base::json::Codec<tarnwick::contract::GithubIssueArtifactDto>;
template struct tarnwick::base::json::Codec<tarnwick::contract::LinearIssueArtifactDto>;
template struct tarnwick::base::json::Codec<tarnwick::contract::SpecPublicationArtifactDto>;
template struct tarnwick::base::json::Codec<tarnwick::contract::GithubPublicationDestinationDto>;
template struct tarnwick::base::json::Codec<tarnwick::contract::LinearPublicationDestinationDto>;
template struct tarnwick::base::json::Codec<tarnwick::contract::SpecPublicationDestinationDto>;
template struct tarnwick::base::json::Codec<tarnwick::contract::PublicationPendingDto>;
template struct tarnwick::base::json::Codec<tarnwick::contract::PublicationPublishedDto>;
template struct tarnwick::base::json::Codec<tarnwick::contract::PublicationUnknownDto>;
template struct tarnwick::base::json::Codec<tarnwick::contract::PublicationCheckedAbsentDto>;
template struct tarnwick::base::json::Codec<tarnwick::contract::PublicationReconciledDto>;
template struct tarnwick::base::json::Codec<tarnwick::contract::PublicationConflictDto>;
template struct tarnwick::base::json::Codec<tarnwick::contract::SpecPublicationSummaryDto>;
template struct tarnwick::base::json::Codec<tarnwick::contract::AutomaticBlockedNoticeDto>;
template struct tarnwick::base::json::Codec<tarnwick::contract::HistoricalConflictNoticeDto>;
template struct tarnwick::base::json::Codec<tarnwick::contract::SpecDraftPublicationNoticeDto>;
template struct tarnwick::base::json::Codec<tarnwick::contract::SpecDraftSummaryDto>;
template struct tarnwick::base::json::Codec<tarnwick::contract::SpecDraftDto>;
template struct tarnwick::base::json::Codec<tarnwick::contract::SpecContextSnapshotReviewDto>;
template struct tarnwick::base::json::Codec<tarnwick::contract::SpecPublicationPreviewDto>;
template struct tarnwick::base::json::Codec<tarnwick::contract::PublishedSpecIssueDto>;
template struct tarnwick::base::json::Codec<tarnwick::contract::ConfirmPendingDto>;
template struct tarnwick::base::json::Codec<tarnwick::contract::ConfirmPublishedDto>;
template struct tarnwick::base::json::Codec<tarnwick::contract::ConfirmUnknownDto>;
template struct tarnwick::base::json::Codec<tarnwick::contract::ConfirmSpecPublicationResultDto>;
template struct tarnwick::base::json::Codec<tarnwick::contract::ReconciliationPublishedDto>;
template struct tarnwick::base::json::Codec<tarnwick::contract::ReconciliationNotFoundDto>;
template struct tarnwick::base::json::Codec<tarnwick::contract::ReconciliationConflictDto>;
template struct tarnwick::base::json::Codec<tarnwick::contract::ReconciliationUnknownDto>;
// The variant codecs on this list depend on the codecs of their alternatives, which are
// instantiated earlier in this same list.
template struct tarnwick::base::json::Codec<tarnwick::contract::SpecReconciliationResultDto>;
