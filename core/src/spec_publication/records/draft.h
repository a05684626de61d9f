#pragma once

// Spec drafts, the records of refused automatic publications, and the content rules every title
// and body obeys before it is stored, hashed or published. Plain values and pure functions: no
// file, lock or clock is touched here, so everything may run on any thread. The JSON readers do
// not validate; the document check and the store do.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "base/json.h"
#include "base/uuid.h"
#include "config/publication_destination.h"
#include "grilling/ids.h"
#include "grilling/records.h"
#include "grilling/stored_records.h"
#include "spec_publication/records/error.h"

namespace tarnwick::spec_publication::records {

using SpecDraftId = grilling::Identifier<struct SpecDraftIdTag>;

// The opening of a publication marker; no title or body may contain it.
inline constexpr std::string_view kMarkerOpening = "<!-- tarnwick-spec:";
inline constexpr std::size_t kMaxTitleBytes = 256;
inline constexpr std::size_t kMaxBodyBytes = 65'410;
// body + "\n\n" + marker.
inline constexpr std::size_t kMaxPublishedBodyBytes = 65'536;

inline constexpr std::string_view kSnapshotScope =
    "tracked HEAD documentation: root context/readme/agent files and docs/adr or docs/agents "
    "markdown";

struct OutcomeRevision {
  grilling::GrillingId grilling_id;
  grilling::DriveId outcome_drive_id;

  friend bool operator==(const OutcomeRevision&, const OutcomeRevision&) = default;
};

enum class SpecDraftTrigger {
  kManual,
  kDraftOnOutcome,
};

namespace spec_draft_state {
struct Queued {
  friend bool operator==(const Queued&, const Queued&) = default;
};
struct Generating {
  friend bool operator==(const Generating&, const Generating&) = default;
};
struct Ready {
  friend bool operator==(const Ready&, const Ready&) = default;
};
struct Failed {
  friend bool operator==(const Failed&, const Failed&) = default;
};
base::json::InnerTaggedTable<std::variant<Queued, Generating, Ready, Failed>> json_table(
    base::json::Tag<std::variant<Queued, Generating, Ready, Failed>>);
}  // namespace spec_draft_state
using SpecDraftState = std::variant<spec_draft_state::Queued, spec_draft_state::Generating,
                                    spec_draft_state::Ready, spec_draft_state::Failed>;

namespace spec_draft_failure {
struct Interrupted {
  friend bool operator==(const Interrupted&, const Interrupted&) = default;
};
struct Provider {
  std::string message;
  friend bool operator==(const Provider&, const Provider&) = default;
};
struct Blocked {
  std::string message;
  friend bool operator==(const Blocked&, const Blocked&) = default;
};
struct Unrecorded {
  friend bool operator==(const Unrecorded&, const Unrecorded&) = default;
};
base::json::RecordTable<Provider> json_table(base::json::Tag<Provider>);
base::json::RecordTable<Blocked> json_table(base::json::Tag<Blocked>);
base::json::InnerTaggedTable<std::variant<Interrupted, Provider, Blocked, Unrecorded>> json_table(
    base::json::Tag<std::variant<Interrupted, Provider, Blocked, Unrecorded>>);
}  // namespace spec_draft_failure
using SpecDraftFailure = std::variant<spec_draft_failure::Interrupted, spec_draft_failure::Provider,
                                      spec_draft_failure::Blocked, spec_draft_failure::Unrecorded>;

// The user-facing sentence of a failure.
std::string sentence(const SpecDraftFailure& failure);

// The evidence of the documentation snapshot a generation received.
struct SpecContextSnapshotMetadata {
  std::string head_oid;
  std::string manifest_sha256;
  std::string scope;
  std::uint32_t document_count = 0;
  std::uint64_t total_bytes = 0;

  bool is_valid() const;

  friend bool operator==(const SpecContextSnapshotMetadata&,
                         const SpecContextSnapshotMetadata&) = default;
};

struct StoredSpecDraft {
  SpecDraftId id;
  OutcomeRevision revision;
  grilling::StoreConnectionId locator_store_connection_id;
  grilling::RuntimeSelection runtime;
  std::string source_hash;
  SpecDraftTrigger trigger = SpecDraftTrigger::kManual;
  SpecDraftState state;
  std::uint64_t edit_version = 0;
  // Present exactly when the state is ready.
  std::optional<std::string> title;
  std::optional<std::string> body;
  std::optional<SpecContextSnapshotMetadata> context_snapshot;
  std::optional<SpecDraftFailure> failure;

  template <class S>
  bool is() const {
    return std::holds_alternative<S>(state);
  }

  friend bool operator==(const StoredSpecDraft&, const StoredSpecDraft&) = default;
};

enum class SpecAutomaticPublicationBlockedReason {
  kPublisherUnavailable,
  kGithubSignedOut,
  kRepositoryUnavailable,
  kRepositoryMismatch,
  kAccountMismatch,
  kLinearConnectionUnavailable,
  kLinearSignedOut,
  kLinearTeamMismatch,
  kLinearActorMismatch,
};

// Whether a block reason can apply to a destination of that kind.
bool reason_fits(SpecAutomaticPublicationBlockedReason reason,
                 const config::SpecPublicationDestination& destination);

struct StoredSpecAutomaticPublicationBlock {
  SpecDraftId draft_id;
  OutcomeRevision revision;
  std::string source_hash;
  std::uint64_t edit_version = 0;
  base::Uuid authority_id;
  config::SpecPublicationDestination destination;
  SpecAutomaticPublicationBlockedReason reason =
      SpecAutomaticPublicationBlockedReason::kPublisherUnavailable;

  friend bool operator==(const StoredSpecAutomaticPublicationBlock&,
                         const StoredSpecAutomaticPublicationBlock&) = default;
};

struct DraftContent {
  std::string title;
  std::string body;

  friend bool operator==(const DraftContent&, const DraftContent&) = default;
};

// Leading and trailing Unicode White_Space removed; nothing inside changes.
std::string normalize_content(std::string_view text);
// kInvalidContent unless both are non-empty, already normalised, within their byte limits and
// free of the marker opening.
[[nodiscard]] std::expected<void, SpecPublicationError> validate_content(std::string_view title,
                                                                         std::string_view body);
[[nodiscard]] std::expected<DraftContent, SpecPublicationError>
normalize_and_validate_draft_content(std::string_view title, std::string_view body);
// SHA-256 over grillingId bytes, 0, outcomeDriveId bytes, 0, title, 0, body; lower-case hex.
// Hashes its arguments as given.
std::string content_hash(const OutcomeRevision& revision, std::string_view title,
                         std::string_view body);
[[nodiscard]] std::expected<std::string, SpecPublicationError> publication_review_hash(
    const OutcomeRevision& revision, std::string_view title, std::string_view body);

base::json::RecordTable<OutcomeRevision> json_table(base::json::Tag<OutcomeRevision>);
base::json::NameTable<SpecDraftTrigger> json_table(base::json::Tag<SpecDraftTrigger>);
base::json::RecordTable<SpecContextSnapshotMetadata> json_table(
    base::json::Tag<SpecContextSnapshotMetadata>);
base::json::RecordTable<StoredSpecDraft> json_table(base::json::Tag<StoredSpecDraft>);
base::json::NameTable<SpecAutomaticPublicationBlockedReason> json_table(
    base::json::Tag<SpecAutomaticPublicationBlockedReason>);
base::json::RecordTable<StoredSpecAutomaticPublicationBlock> json_table(
    base::json::Tag<StoredSpecAutomaticPublicationBlock>);

}  // namespace tarnwick::spec_publication::records
