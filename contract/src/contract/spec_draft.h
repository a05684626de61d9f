/*
 * Declares the data records exchanged for spec drafts and their publishing, each with a json_table
 * overload defined in spec_draft.cpp. The structs hold plain members with default values and
 * defaulted memberwise equality. std::variant aliases group alternatives that the JSON tells apart
 * by a "kind" or "state" key. A draft summary nests an optional publication summary, which nests a
 * destination and artifacts, while the preview, confirmation and reconciliation records describe
 * GitHub publishing through a repository record directly.
 */
#pragma once

// The spec work of Grillings as the interface shows it: drafts, their publications, the preview
// before publishing to GitHub, and the results of confirming and reconciling a publication.

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "contract/runtime_selection.h"
#include "contract/spec_auto_publication.h"

namespace tarnwick::contract {

// The exact Outcome a draft is made from.
struct SpecOutcomeRevisionDto {
  // Encoded as grillingId and outcomeDriveId. The defaulted == compares both, so two revisions are
  // equal only when both ids match.
  std::string grilling_id;
  std::string outcome_drive_id;

  bool operator==(const SpecOutcomeRevisionDto&) const = default;
};

json::RecordTable<SpecOutcomeRevisionDto> json_table(json::Tag<SpecOutcomeRevisionDto>);

struct SpecOutcomeCapabilityDto {
  std::string grilling_id;
  std::string outcome_drive_id;
  // Defaults to false, so a default-constructed capability reports that generation is unavailable.
  bool generation_available = false;

  bool operator==(const SpecOutcomeCapabilityDto&) const = default;
};

json::RecordTable<SpecOutcomeCapabilityDto> json_table(json::Tag<SpecOutcomeCapabilityDto>);

struct SpecEffectAvailabilityDto {
  // Both flags default to false, and each is independent of the other.
  bool publish = false;
  bool reconcile = false;

  bool operator==(const SpecEffectAvailabilityDto&) const = default;
};

json::RecordTable<SpecEffectAvailabilityDto> json_table(json::Tag<SpecEffectAvailabilityDto>);

// The wire names are queued, generating, ready and failed. Draft records that default their state
// start at kQueued.
enum class SpecDraftStateDto { kQueued, kGenerating, kReady, kFailed };

json::NameTable<SpecDraftStateDto> json_table(json::Tag<SpecDraftStateDto>);

struct SpecRepositoryDto {
  std::string host;
  std::string name_with_owner;
  std::string visibility;
  bool is_fork = false;
  // Optional, while the other repository members are not. is_fork and this member are set
  // independently, and nothing here requires one when the other is set.
  std::optional<std::string> parent_name_with_owner;

  bool operator==(const SpecRepositoryDto&) const = default;
};

json::RecordTable<SpecRepositoryDto> json_table(json::Tag<SpecRepositoryDto>);

// --- SpecPublicationArtifactDto: tagged by `kind` ------------------------------------------

struct GithubIssueArtifactDto {
  // An unsigned 64-bit number, encoded as issueNumber.
  std::uint64_t issue_number = 0;
  std::string issue_url;

  bool operator==(const GithubIssueArtifactDto&) const = default;
};

struct LinearIssueArtifactDto {
  // The Linear artifact identifies its issue by a string rather than by a number.
  std::string issue_identifier;
  std::string issue_url;

  bool operator==(const LinearIssueArtifactDto&) const = default;
};

using SpecPublicationArtifactDto = std::variant<GithubIssueArtifactDto, LinearIssueArtifactDto>;

json::RecordTable<GithubIssueArtifactDto> json_table(json::Tag<GithubIssueArtifactDto>);

json::RecordTable<LinearIssueArtifactDto> json_table(json::Tag<LinearIssueArtifactDto>);

json::InnerTaggedTable<SpecPublicationArtifactDto> json_table(
    json::Tag<SpecPublicationArtifactDto>);

// --- SpecPublicationDestinationDto: tagged by `kind` ---------------------------------------

struct GithubPublicationDestinationDto {
  // The GitHub destination is only the repository; the Linear one names a store connection and a
  // team by id.
  SpecRepositoryDto repository;

  bool operator==(const GithubPublicationDestinationDto&) const = default;
};

struct LinearPublicationDestinationDto {
  std::string store_connection_id;
  std::string team_id;

  bool operator==(const LinearPublicationDestinationDto&) const = default;
};

using SpecPublicationDestinationDto =
    std::variant<GithubPublicationDestinationDto, LinearPublicationDestinationDto>;

json::RecordTable<GithubPublicationDestinationDto> json_table(
    json::Tag<GithubPublicationDestinationDto>);

json::RecordTable<LinearPublicationDestinationDto> json_table(
    json::Tag<LinearPublicationDestinationDto>);

json::InnerTaggedTable<SpecPublicationDestinationDto> json_table(
    json::Tag<SpecPublicationDestinationDto>);

// --- SpecPublicationSummaryDto: tagged by `state` ------------------------------------------

// An intent is recorded and its outcome not yet confirmed.
struct PublicationPendingDto {
  std::string publication_id;
  // All six publication states share publication_id and destination under the same keys; they
  // differ only in what follows.
  SpecPublicationDestinationDto destination;

  bool operator==(const PublicationPendingDto&) const = default;
};

struct PublicationPublishedDto {
  std::string publication_id;
  SpecPublicationDestinationDto destination;
  // Published and reconciled each hold a single artifact, while conflict holds a list.
  SpecPublicationArtifactDto artifact;

  bool operator==(const PublicationPublishedDto&) const = default;
};

struct PublicationUnknownDto {
  std::string publication_id;
  // Same members as pending and checked absent; only the variant alternative, and so its state
  // tag, sets them apart.
  SpecPublicationDestinationDto destination;

  bool operator==(const PublicationUnknownDto&) const = default;
};

// A check found no issue for the publication.
struct PublicationCheckedAbsentDto {
  std::string publication_id;
  SpecPublicationDestinationDto destination;

  bool operator==(const PublicationCheckedAbsentDto&) const = default;
};

// A check found the issue.
struct PublicationReconciledDto {
  std::string publication_id;
  SpecPublicationDestinationDto destination;
  SpecPublicationArtifactDto artifact;

  bool operator==(const PublicationReconciledDto&) const = default;
};

// A check found several issues.
struct PublicationConflictDto {
  std::string publication_id;
  SpecPublicationDestinationDto destination;
  // Each element is an artifact variant with its own kind.
  std::vector<SpecPublicationArtifactDto> artifacts;

  bool operator==(const PublicationConflictDto&) const = default;
};

using SpecPublicationSummaryDto =
    std::variant<PublicationPendingDto, PublicationPublishedDto, PublicationUnknownDto,
                 PublicationCheckedAbsentDto, PublicationReconciledDto, PublicationConflictDto>;

json::RecordTable<PublicationPendingDto> json_table(json::Tag<PublicationPendingDto>);
json::RecordTable<PublicationPublishedDto> json_table(json::Tag<PublicationPublishedDto>);
json::RecordTable<PublicationUnknownDto> json_table(json::Tag<PublicationUnknownDto>);
json::RecordTable<PublicationCheckedAbsentDto> json_table(json::Tag<PublicationCheckedAbsentDto>);
json::RecordTable<PublicationReconciledDto> json_table(json::Tag<PublicationReconciledDto>);
json::RecordTable<PublicationConflictDto> json_table(json::Tag<PublicationConflictDto>);

json::InnerTaggedTable<SpecPublicationSummaryDto> json_table(json::Tag<SpecPublicationSummaryDto>);

// --- SpecDraftPublicationNoticeDto: tagged by `kind` ---------------------------------------

struct AutomaticBlockedNoticeDto {
  SpecPublicationDestinationDto destination;
  // Defaults to kPublisherUnavailable, an enumerator from spec_auto_publication.h.
  SpecAutoPublicationBlockedReasonDto reason =
      SpecAutoPublicationBlockedReasonDto::kPublisherUnavailable;

  bool operator==(const AutomaticBlockedNoticeDto&) const = default;
};

// Several earlier publication records exist for the Outcome; none is chosen automatically.
struct HistoricalConflictNoticeDto {
  // This count is kept next to the destination list; nothing in these records makes the two agree.
  std::uint64_t intent_count = 0;
  std::vector<SpecPublicationDestinationDto> destinations;

  bool operator==(const HistoricalConflictNoticeDto&) const = default;
};

using SpecDraftPublicationNoticeDto =
    std::variant<AutomaticBlockedNoticeDto, HistoricalConflictNoticeDto>;

json::RecordTable<AutomaticBlockedNoticeDto> json_table(json::Tag<AutomaticBlockedNoticeDto>);

json::RecordTable<HistoricalConflictNoticeDto> json_table(json::Tag<HistoricalConflictNoticeDto>);

json::InnerTaggedTable<SpecDraftPublicationNoticeDto> json_table(
    json::Tag<SpecDraftPublicationNoticeDto>);

// --- Drafts -------------------------------------------------------------------------------

struct SpecDraftSummaryDto {
  std::string draft_id;
  SpecOutcomeRevisionDto revision;
  // When default-constructed, a summary starts at kQueued with edit_version 0.
  SpecDraftStateDto state = SpecDraftStateDto::kQueued;
  std::uint64_t edit_version = 0;
  // The publication and the notice are independent optionals, so a summary can hold either, both
  // or neither.
  std::optional<SpecPublicationSummaryDto> publication;
  std::optional<SpecDraftPublicationNoticeDto> publication_notice;
  // Nothing in this record ties a failure reason to state being kFailed.
  std::optional<std::string> failure_reason;

  bool operator==(const SpecDraftSummaryDto&) const = default;
};

json::RecordTable<SpecDraftSummaryDto> json_table(json::Tag<SpecDraftSummaryDto>);

struct SpecDraftDto {
  // Shares draft_id, revision, state and edit_version with SpecDraftSummaryDto under the same JSON
  // keys, but holds the draft text in place of publication information.
  std::string draft_id;
  SpecOutcomeRevisionDto revision;
  SpecDraftStateDto state = SpecDraftStateDto::kQueued;
  std::uint64_t edit_version = 0;
  // Optional regardless of state; no rule here links title or body to kReady.
  std::optional<std::string> title;
  std::optional<std::string> body;

  bool operator==(const SpecDraftDto&) const = default;
};

json::RecordTable<SpecDraftDto> json_table(json::Tag<SpecDraftDto>);

// --- Publishing to GitHub -----------------------------------------------------------------

// How the documentation snapshot a draft was made from compares with the working folder now.
struct SpecContextSnapshotReviewDto {
  // Always present, while the current head is optional. Together with changed, this covers a
  // snapshot whose current state could not be read.
  std::string generated_head_oid;
  std::optional<std::string> current_head_oid;
  bool current_verified = false;
  bool changed = false;  // also when the current state could not be read
  std::string scope;
  // The count is 32-bit and the byte total is 64-bit.
  std::uint32_t document_count = 0;
  std::uint64_t total_bytes = 0;

  bool operator==(const SpecContextSnapshotReviewDto&) const = default;
};

json::RecordTable<SpecContextSnapshotReviewDto> json_table(json::Tag<SpecContextSnapshotReviewDto>);

struct SpecPublicationPreviewDto {
  std::string capability_id;  // the confirmation must present it
  std::string draft_id;
  // The preview repeats the draft's revision and edit version next to the title and body it shows.
  SpecOutcomeRevisionDto revision;
  std::uint64_t edit_version = 0;
  SpecRepositoryDto repository;
  // The login is a plain string, separate from the repository record.
  std::string active_github_login;
  std::string title;
  std::string body;
  // Optional; when present, it holds the snapshot comparison declared above.
  std::optional<SpecContextSnapshotReviewDto> context_snapshot;

  bool operator==(const SpecPublicationPreviewDto&) const = default;
};

json::RecordTable<SpecPublicationPreviewDto> json_table(json::Tag<SpecPublicationPreviewDto>);

struct PublishedSpecIssueDto {
  // Encoded as number and url, unlike the artifact records, which use issueNumber and issueUrl.
  std::uint64_t number = 0;
  std::string url;

  bool operator==(const PublishedSpecIssueDto&) const = default;
};

json::RecordTable<PublishedSpecIssueDto> json_table(json::Tag<PublishedSpecIssueDto>);

// --- ConfirmSpecPublicationResultDto: tagged by `state` ------------------------------------

struct ConfirmPendingDto {
  // Pending and unknown hold only the publication id; published adds the issue.
  std::string publication_id;

  bool operator==(const ConfirmPendingDto&) const = default;
};

struct ConfirmPublishedDto {
  std::string publication_id;
  PublishedSpecIssueDto issue;

  bool operator==(const ConfirmPublishedDto&) const = default;
};

struct ConfirmUnknownDto {
  std::string publication_id;

  bool operator==(const ConfirmUnknownDto&) const = default;
};

using ConfirmSpecPublicationResultDto =
    std::variant<ConfirmPendingDto, ConfirmPublishedDto, ConfirmUnknownDto>;

json::RecordTable<ConfirmPendingDto> json_table(json::Tag<ConfirmPendingDto>);

json::RecordTable<ConfirmPublishedDto> json_table(json::Tag<ConfirmPublishedDto>);

json::RecordTable<ConfirmUnknownDto> json_table(json::Tag<ConfirmUnknownDto>);

json::InnerTaggedTable<ConfirmSpecPublicationResultDto> json_table(
    json::Tag<ConfirmSpecPublicationResultDto>);

// --- SpecReconciliationResultDto: tagged by `state` ----------------------------------------

struct ReconciliationPublishedDto {
  std::string publication_id;
  // The issue number and URL are flat members next to the repository, rather than an artifact and
  // destination as in the publication summary.
  std::uint64_t issue_number = 0;
  std::string issue_url;
  SpecRepositoryDto repository;

  bool operator==(const ReconciliationPublishedDto&) const = default;
};

struct ReconciliationNotFoundDto {
  std::string publication_id;
  SpecRepositoryDto repository;

  bool operator==(const ReconciliationNotFoundDto&) const = default;
};

struct ReconciliationConflictDto {
  std::string publication_id;
  // The conflicting issues appear only as URL strings.
  std::vector<std::string> issue_urls;
  SpecRepositoryDto repository;

  bool operator==(const ReconciliationConflictDto&) const = default;
};

struct ReconciliationUnknownDto {
  std::string publication_id;
  // Same members as ReconciliationNotFoundDto; only the state tag distinguishes the two.
  SpecRepositoryDto repository;

  bool operator==(const ReconciliationUnknownDto&) const = default;
};

using SpecReconciliationResultDto =
    std::variant<ReconciliationPublishedDto, ReconciliationNotFoundDto, ReconciliationConflictDto,
                 ReconciliationUnknownDto>;

json::RecordTable<ReconciliationPublishedDto> json_table(json::Tag<ReconciliationPublishedDto>);

json::RecordTable<ReconciliationNotFoundDto> json_table(json::Tag<ReconciliationNotFoundDto>);

json::RecordTable<ReconciliationConflictDto> json_table(json::Tag<ReconciliationConflictDto>);

json::RecordTable<ReconciliationUnknownDto> json_table(json::Tag<ReconciliationUnknownDto>);

json::InnerTaggedTable<SpecReconciliationResultDto> json_table(
    json::Tag<SpecReconciliationResultDto>);

}  // namespace tarnwick::contract

// Each codec below is compiled once, in contract/spec_draft.cpp, instead of in every unit that
// reads or writes the record.
extern template struct tarnwick::base::json::Codec<tarnwick::contract::SpecOutcomeRevisionDto>;
// Each line here must have a matching explicit instantiation at the end of spec_draft.cpp; a type
// added to one list needs adding to the other.
extern template struct tarnwick::base::json::Codec<tarnwick::contract::SpecOutcomeCapabilityDto>;
extern template struct tarnwick::base::json::Codec<tarnwick::contract::SpecEffectAvailabilityDto>;
extern template struct tarnwick::base::json::Codec<tarnwick::contract::SpecDraftStateDto>;
extern template struct tarnwick::base::json::Codec<tarnwick::contract::SpecRepositoryDto>;
extern template struct tarnwick::base::json::Codec<tarnwick::contract::GithubIssueArtifactDto>;
extern template struct tarnwick::base::json::Codec<tarnwick::contract::LinearIssueArtifactDto>;
extern template struct tarnwick::base::json::Codec<tarnwick::contract::SpecPublicationArtifactDto>;
extern template struct tarnwick::base::json::Codec<
    tarnwick::contract::GithubPublicationDestinationDto>;
extern template struct tarnwick::base::json::Codec<
    tarnwick::contract::LinearPublicationDestinationDto>;
extern template struct tarnwick::base::json::Codec<
    tarnwick::contract::SpecPublicationDestinationDto>;
extern template struct tarnwick::base::json::Codec<tarnwick::contract::PublicationPendingDto>;
extern template struct tarnwick::base::json::Codec<tarnwick::contract::PublicationPublishedDto>;
extern template struct tarnwick::base::json::Codec<tarnwick::contract::PublicationUnknownDto>;
extern template struct tarnwick::base::json::Codec<tarnwick::contract::PublicationCheckedAbsentDto>;
extern template struct tarnwick::base::json::Codec<tarnwick::contract::PublicationReconciledDto>;
extern template struct tarnwick::base::json::Codec<tarnwick::contract::PublicationConflictDto>;
extern template struct tarnwick::base::json::Codec<tarnwick::contract::SpecPublicationSummaryDto>;
extern template struct tarnwick::base::json::Codec<tarnwick::contract::AutomaticBlockedNoticeDto>;
extern template struct tarnwick::base::json::Codec<tarnwick::contract::HistoricalConflictNoticeDto>;
extern template struct tarnwick::base::json::Codec<
    tarnwick::contract::SpecDraftPublicationNoticeDto>;
extern template struct tarnwick::base::json::Codec<tarnwick::contract::SpecDraftSummaryDto>;
extern template struct tarnwick::base::json::Codec<tarnwick::contract::SpecDraftDto>;
extern template struct tarnwick::base::json::Codec<
    tarnwick::contract::SpecContextSnapshotReviewDto>;
extern template struct tarnwick::base::json::Codec<tarnwick::contract::SpecPublicationPreviewDto>;
extern template struct tarnwick::base::json::Codec<tarnwick::contract::PublishedSpecIssueDto>;
extern template struct tarnwick::base::json::Codec<tarnwick::contract::ConfirmPendingDto>;
extern template struct tarnwick::base::json::Codec<tarnwick::contract::ConfirmPublishedDto>;
extern template struct tarnwick::base::json::Codec<tarnwick::contract::ConfirmUnknownDto>;
extern template struct tarnwick::base::json::Codec<
    tarnwick::contract::ConfirmSpecPublicationResultDto>;
extern template struct tarnwick::base::json::Codec<tarnwick::contract::ReconciliationPublishedDto>;
extern template struct tarnwick::base::json::Codec<tarnwick::contract::ReconciliationNotFoundDto>;
extern template struct tarnwick::base::json::Codec<tarnwick::contract::ReconciliationConflictDto>;
extern template struct tarnwick::base::json::Codec<tarnwick::contract::ReconciliationUnknownDto>;
// The last entry is the variant type, and the alternatives it is built from are declared on the
// lines above.
extern template struct tarnwick::base::json::Codec<tarnwick::contract::SpecReconciliationResultDto>;
