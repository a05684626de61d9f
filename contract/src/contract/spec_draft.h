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
  std::string grilling_id;
  std::string outcome_drive_id;

  bool operator==(const SpecOutcomeRevisionDto&) const = default;
};

inline auto json_table(json::Tag<SpecOutcomeRevisionDto>) {
  using T = SpecOutcomeRevisionDto;
  return json::record<T>("SpecOutcomeRevisionDto", json::field("grillingId", &T::grilling_id),
                         json::field("outcomeDriveId", &T::outcome_drive_id));
}

struct SpecOutcomeCapabilityDto {
  std::string grilling_id;
  std::string outcome_drive_id;
  bool generation_available = false;

  bool operator==(const SpecOutcomeCapabilityDto&) const = default;
};

inline auto json_table(json::Tag<SpecOutcomeCapabilityDto>) {
  using T = SpecOutcomeCapabilityDto;
  return json::record<T>("SpecOutcomeCapabilityDto", json::field("grillingId", &T::grilling_id),
                         json::field("outcomeDriveId", &T::outcome_drive_id),
                         json::field("generationAvailable", &T::generation_available));
}

struct SpecEffectAvailabilityDto {
  bool publish = false;
  bool reconcile = false;

  bool operator==(const SpecEffectAvailabilityDto&) const = default;
};

inline auto json_table(json::Tag<SpecEffectAvailabilityDto>) {
  using T = SpecEffectAvailabilityDto;
  return json::record<T>("SpecEffectAvailabilityDto", json::field("publish", &T::publish),
                         json::field("reconcile", &T::reconcile));
}

enum class SpecDraftStateDto { kQueued, kGenerating, kReady, kFailed };

inline auto json_table(json::Tag<SpecDraftStateDto>) {
  using E = SpecDraftStateDto;
  return json::names<E>("SpecDraftStateDto", {{"queued", E::kQueued},
                                              {"generating", E::kGenerating},
                                              {"ready", E::kReady},
                                              {"failed", E::kFailed}});
}

struct SpecRepositoryDto {
  std::string host;
  std::string name_with_owner;
  std::string visibility;
  bool is_fork = false;
  std::optional<std::string> parent_name_with_owner;

  bool operator==(const SpecRepositoryDto&) const = default;
};

inline auto json_table(json::Tag<SpecRepositoryDto>) {
  using T = SpecRepositoryDto;
  return json::record<T>("SpecRepositoryDto", json::field("host", &T::host),
                         json::field("nameWithOwner", &T::name_with_owner),
                         json::field("visibility", &T::visibility),
                         json::field("isFork", &T::is_fork),
                         json::field("parentNameWithOwner", &T::parent_name_with_owner));
}

// --- SpecPublicationArtifactDto: tagged by `kind` ------------------------------------------

struct GithubIssueArtifactDto {
  std::uint64_t issue_number = 0;
  std::string issue_url;

  bool operator==(const GithubIssueArtifactDto&) const = default;
};

struct LinearIssueArtifactDto {
  std::string issue_identifier;
  std::string issue_url;

  bool operator==(const LinearIssueArtifactDto&) const = default;
};

using SpecPublicationArtifactDto = std::variant<GithubIssueArtifactDto, LinearIssueArtifactDto>;

inline auto json_table(json::Tag<GithubIssueArtifactDto>) {
  using T = GithubIssueArtifactDto;
  return json::record<T>("GithubIssueArtifactDto", json::field("issueNumber", &T::issue_number),
                         json::field("issueUrl", &T::issue_url));
}

inline auto json_table(json::Tag<LinearIssueArtifactDto>) {
  using T = LinearIssueArtifactDto;
  return json::record<T>("LinearIssueArtifactDto",
                         json::field("issueIdentifier", &T::issue_identifier),
                         json::field("issueUrl", &T::issue_url));
}

inline auto json_table(json::Tag<SpecPublicationArtifactDto>) {
  return json::inner_tagged<SpecPublicationArtifactDto>(
      "SpecPublicationArtifactDto", "kind", json::fields<GithubIssueArtifactDto>("githubIssue"),
      json::fields<LinearIssueArtifactDto>("linearIssue"));
}

// --- SpecPublicationDestinationDto: tagged by `kind` ---------------------------------------

struct GithubPublicationDestinationDto {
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

inline auto json_table(json::Tag<GithubPublicationDestinationDto>) {
  return json::record<GithubPublicationDestinationDto>(
      "GithubPublicationDestinationDto",
      json::field("repository", &GithubPublicationDestinationDto::repository));
}

inline auto json_table(json::Tag<LinearPublicationDestinationDto>) {
  using T = LinearPublicationDestinationDto;
  return json::record<T>("LinearPublicationDestinationDto",
                         json::field("storeConnectionId", &T::store_connection_id),
                         json::field("teamId", &T::team_id));
}

inline auto json_table(json::Tag<SpecPublicationDestinationDto>) {
  return json::inner_tagged<SpecPublicationDestinationDto>(
      "SpecPublicationDestinationDto", "kind",
      json::fields<GithubPublicationDestinationDto>("github"),
      json::fields<LinearPublicationDestinationDto>("linear"));
}

// --- SpecPublicationSummaryDto: tagged by `state` ------------------------------------------

// An intent is recorded and its outcome not yet confirmed.
struct PublicationPendingDto {
  std::string publication_id;
  SpecPublicationDestinationDto destination;

  bool operator==(const PublicationPendingDto&) const = default;
};

struct PublicationPublishedDto {
  std::string publication_id;
  SpecPublicationDestinationDto destination;
  SpecPublicationArtifactDto artifact;

  bool operator==(const PublicationPublishedDto&) const = default;
};

struct PublicationUnknownDto {
  std::string publication_id;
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
  std::vector<SpecPublicationArtifactDto> artifacts;

  bool operator==(const PublicationConflictDto&) const = default;
};

using SpecPublicationSummaryDto =
    std::variant<PublicationPendingDto, PublicationPublishedDto, PublicationUnknownDto,
                 PublicationCheckedAbsentDto, PublicationReconciledDto, PublicationConflictDto>;

template <class T>
auto publication_table(std::string name) {
  return json::record<T>(std::move(name), json::field("publicationId", &T::publication_id),
                         json::field("destination", &T::destination));
}

template <class T>
auto publication_with_artifact_table(std::string name) {
  return json::record<T>(std::move(name), json::field("publicationId", &T::publication_id),
                         json::field("destination", &T::destination),
                         json::field("artifact", &T::artifact));
}

inline auto json_table(json::Tag<PublicationPendingDto>) {
  return publication_table<PublicationPendingDto>("PublicationPendingDto");
}
inline auto json_table(json::Tag<PublicationPublishedDto>) {
  return publication_with_artifact_table<PublicationPublishedDto>("PublicationPublishedDto");
}
inline auto json_table(json::Tag<PublicationUnknownDto>) {
  return publication_table<PublicationUnknownDto>("PublicationUnknownDto");
}
inline auto json_table(json::Tag<PublicationCheckedAbsentDto>) {
  return publication_table<PublicationCheckedAbsentDto>("PublicationCheckedAbsentDto");
}
inline auto json_table(json::Tag<PublicationReconciledDto>) {
  return publication_with_artifact_table<PublicationReconciledDto>("PublicationReconciledDto");
}
inline auto json_table(json::Tag<PublicationConflictDto>) {
  using T = PublicationConflictDto;
  return json::record<T>("PublicationConflictDto",
                         json::field("publicationId", &T::publication_id),
                         json::field("destination", &T::destination),
                         json::field("artifacts", &T::artifacts));
}

inline auto json_table(json::Tag<SpecPublicationSummaryDto>) {
  return json::inner_tagged<SpecPublicationSummaryDto>(
      "SpecPublicationSummaryDto", "state", json::fields<PublicationPendingDto>("pending"),
      json::fields<PublicationPublishedDto>("published"),
      json::fields<PublicationUnknownDto>("unknown"),
      json::fields<PublicationCheckedAbsentDto>("checkedAbsent"),
      json::fields<PublicationReconciledDto>("reconciled"),
      json::fields<PublicationConflictDto>("conflict"));
}

// --- SpecDraftPublicationNoticeDto: tagged by `kind` ---------------------------------------

struct AutomaticBlockedNoticeDto {
  SpecPublicationDestinationDto destination;
  SpecAutoPublicationBlockedReasonDto reason =
      SpecAutoPublicationBlockedReasonDto::kPublisherUnavailable;

  bool operator==(const AutomaticBlockedNoticeDto&) const = default;
};

// Several earlier publication records exist for the Outcome; none is chosen automatically.
struct HistoricalConflictNoticeDto {
  std::uint64_t intent_count = 0;
  std::vector<SpecPublicationDestinationDto> destinations;

  bool operator==(const HistoricalConflictNoticeDto&) const = default;
};

using SpecDraftPublicationNoticeDto =
    std::variant<AutomaticBlockedNoticeDto, HistoricalConflictNoticeDto>;

inline auto json_table(json::Tag<AutomaticBlockedNoticeDto>) {
  using T = AutomaticBlockedNoticeDto;
  return json::record<T>("AutomaticBlockedNoticeDto",
                         json::field("destination", &T::destination),
                         json::field("reason", &T::reason));
}

inline auto json_table(json::Tag<HistoricalConflictNoticeDto>) {
  using T = HistoricalConflictNoticeDto;
  return json::record<T>("HistoricalConflictNoticeDto",
                         json::field("intentCount", &T::intent_count),
                         json::field("destinations", &T::destinations));
}

inline auto json_table(json::Tag<SpecDraftPublicationNoticeDto>) {
  return json::inner_tagged<SpecDraftPublicationNoticeDto>(
      "SpecDraftPublicationNoticeDto", "kind",
      json::fields<AutomaticBlockedNoticeDto>("automaticBlocked"),
      json::fields<HistoricalConflictNoticeDto>("historicalConflict"));
}

// --- Drafts -------------------------------------------------------------------------------

struct SpecDraftSummaryDto {
  std::string draft_id;
  SpecOutcomeRevisionDto revision;
  SpecDraftStateDto state = SpecDraftStateDto::kQueued;
  std::uint64_t edit_version = 0;
  std::optional<SpecPublicationSummaryDto> publication;
  std::optional<SpecDraftPublicationNoticeDto> publication_notice;
  std::optional<std::string> failure_reason;

  bool operator==(const SpecDraftSummaryDto&) const = default;
};

inline auto json_table(json::Tag<SpecDraftSummaryDto>) {
  using T = SpecDraftSummaryDto;
  return json::record<T>("SpecDraftSummaryDto", json::field("draftId", &T::draft_id),
                         json::field("revision", &T::revision), json::field("state", &T::state),
                         json::field("editVersion", &T::edit_version),
                         json::field("publication", &T::publication),
                         json::field("publicationNotice", &T::publication_notice),
                         json::field("failureReason", &T::failure_reason));
}

struct SpecDraftDto {
  std::string draft_id;
  SpecOutcomeRevisionDto revision;
  SpecDraftStateDto state = SpecDraftStateDto::kQueued;
  std::uint64_t edit_version = 0;
  std::optional<std::string> title;
  std::optional<std::string> body;

  bool operator==(const SpecDraftDto&) const = default;
};

inline auto json_table(json::Tag<SpecDraftDto>) {
  using T = SpecDraftDto;
  return json::record<T>("SpecDraftDto", json::field("draftId", &T::draft_id),
                         json::field("revision", &T::revision), json::field("state", &T::state),
                         json::field("editVersion", &T::edit_version),
                         json::field("title", &T::title), json::field("body", &T::body));
}

// --- Publishing to GitHub -----------------------------------------------------------------

// How the documentation snapshot a draft was made from compares with the working folder now.
struct SpecContextSnapshotReviewDto {
  std::string generated_head_oid;
  std::optional<std::string> current_head_oid;
  bool current_verified = false;
  bool changed = false;  // also when the current state could not be read
  std::string scope;
  std::uint32_t document_count = 0;
  std::uint64_t total_bytes = 0;

  bool operator==(const SpecContextSnapshotReviewDto&) const = default;
};

inline auto json_table(json::Tag<SpecContextSnapshotReviewDto>) {
  using T = SpecContextSnapshotReviewDto;
  return json::record<T>("SpecContextSnapshotReviewDto",
                         json::field("generatedHeadOid", &T::generated_head_oid),
                         json::field("currentHeadOid", &T::current_head_oid),
                         json::field("currentVerified", &T::current_verified),
                         json::field("changed", &T::changed), json::field("scope", &T::scope),
                         json::field("documentCount", &T::document_count),
                         json::field("totalBytes", &T::total_bytes));
}

struct SpecPublicationPreviewDto {
  std::string capability_id;  // the confirmation must present it
  std::string draft_id;
  SpecOutcomeRevisionDto revision;
  std::uint64_t edit_version = 0;
  SpecRepositoryDto repository;
  std::string active_github_login;
  std::string title;
  std::string body;
  std::optional<SpecContextSnapshotReviewDto> context_snapshot;

  bool operator==(const SpecPublicationPreviewDto&) const = default;
};

inline auto json_table(json::Tag<SpecPublicationPreviewDto>) {
  using T = SpecPublicationPreviewDto;
  return json::record<T>("SpecPublicationPreviewDto",
                         json::field("capabilityId", &T::capability_id),
                         json::field("draftId", &T::draft_id),
                         json::field("revision", &T::revision),
                         json::field("editVersion", &T::edit_version),
                         json::field("repository", &T::repository),
                         json::field("activeGithubLogin", &T::active_github_login),
                         json::field("title", &T::title), json::field("body", &T::body),
                         json::field("contextSnapshot", &T::context_snapshot));
}

struct PublishedSpecIssueDto {
  std::uint64_t number = 0;
  std::string url;

  bool operator==(const PublishedSpecIssueDto&) const = default;
};

inline auto json_table(json::Tag<PublishedSpecIssueDto>) {
  using T = PublishedSpecIssueDto;
  return json::record<T>("PublishedSpecIssueDto", json::field("number", &T::number),
                         json::field("url", &T::url));
}

// --- ConfirmSpecPublicationResultDto: tagged by `state` ------------------------------------

struct ConfirmPendingDto {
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

inline auto json_table(json::Tag<ConfirmPendingDto>) {
  return json::record<ConfirmPendingDto>(
      "ConfirmPendingDto", json::field("publicationId", &ConfirmPendingDto::publication_id));
}

inline auto json_table(json::Tag<ConfirmPublishedDto>) {
  using T = ConfirmPublishedDto;
  return json::record<T>("ConfirmPublishedDto", json::field("publicationId", &T::publication_id),
                         json::field("issue", &T::issue));
}

inline auto json_table(json::Tag<ConfirmUnknownDto>) {
  return json::record<ConfirmUnknownDto>(
      "ConfirmUnknownDto", json::field("publicationId", &ConfirmUnknownDto::publication_id));
}

inline auto json_table(json::Tag<ConfirmSpecPublicationResultDto>) {
  return json::inner_tagged<ConfirmSpecPublicationResultDto>(
      "ConfirmSpecPublicationResultDto", "state", json::fields<ConfirmPendingDto>("pending"),
      json::fields<ConfirmPublishedDto>("published"), json::fields<ConfirmUnknownDto>("unknown"));
}

// --- SpecReconciliationResultDto: tagged by `state` ----------------------------------------

struct ReconciliationPublishedDto {
  std::string publication_id;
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
  std::vector<std::string> issue_urls;
  SpecRepositoryDto repository;

  bool operator==(const ReconciliationConflictDto&) const = default;
};

struct ReconciliationUnknownDto {
  std::string publication_id;
  SpecRepositoryDto repository;

  bool operator==(const ReconciliationUnknownDto&) const = default;
};

using SpecReconciliationResultDto =
    std::variant<ReconciliationPublishedDto, ReconciliationNotFoundDto, ReconciliationConflictDto,
                 ReconciliationUnknownDto>;

inline auto json_table(json::Tag<ReconciliationPublishedDto>) {
  using T = ReconciliationPublishedDto;
  return json::record<T>("ReconciliationPublishedDto",
                         json::field("publicationId", &T::publication_id),
                         json::field("issueNumber", &T::issue_number),
                         json::field("issueUrl", &T::issue_url),
                         json::field("repository", &T::repository));
}

inline auto json_table(json::Tag<ReconciliationNotFoundDto>) {
  using T = ReconciliationNotFoundDto;
  return json::record<T>("ReconciliationNotFoundDto",
                         json::field("publicationId", &T::publication_id),
                         json::field("repository", &T::repository));
}

inline auto json_table(json::Tag<ReconciliationConflictDto>) {
  using T = ReconciliationConflictDto;
  return json::record<T>("ReconciliationConflictDto",
                         json::field("publicationId", &T::publication_id),
                         json::field("issueUrls", &T::issue_urls),
                         json::field("repository", &T::repository));
}

inline auto json_table(json::Tag<ReconciliationUnknownDto>) {
  using T = ReconciliationUnknownDto;
  return json::record<T>("ReconciliationUnknownDto",
                         json::field("publicationId", &T::publication_id),
                         json::field("repository", &T::repository));
}

inline auto json_table(json::Tag<SpecReconciliationResultDto>) {
  return json::inner_tagged<SpecReconciliationResultDto>(
      "SpecReconciliationResultDto", "state",
      json::fields<ReconciliationPublishedDto>("published"),
      json::fields<ReconciliationNotFoundDto>("notFound"),
      json::fields<ReconciliationConflictDto>("conflict"),
      json::fields<ReconciliationUnknownDto>("unknown"));
}

}  // namespace tarnwick::contract

// Each codec below is compiled once, in contract/spec_draft.cpp, instead of in every unit that
// reads or writes the record.
extern template struct tarnwick::base::json::Codec<tarnwick::contract::SpecOutcomeRevisionDto>;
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
extern template struct tarnwick::base::json::Codec<tarnwick::contract::SpecReconciliationResultDto>;
