#pragma once

// The values a spec publication carries between its locked steps and the unlocked work between
// them. None is saved: they live for one command, except the capability, which lives in the
// runtime's memory until it is redeemed, replaced or withdrawn. Each locked step re-derives what
// it relies on and compares it with these records, since anything may change while the lock is
// free.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <variant>

#include "base/uuid.h"
#include "config/publication_destination.h"
#include "contract/contract.h"
#include "grilling/records.h"
#include "session/auto_publication/linear_publisher.h"
#include "session/spec_publication/services.h"
#include "spec_publication/records/draft.h"
#include "spec_publication/records/intent.h"

namespace tarnwick::session {

// What a publication of a draft stands on: the draft still drafts the Grilling's exact current
// Outcome, and the Store's current user is its author.
struct SpecPublicationSourceAuthority {
  std::string source_hash;
  std::string author;
  spec_publication::records::OutcomeRevision revision;
  std::uint64_t edit_version = 0;

  friend bool operator==(const SpecPublicationSourceAuthority&,
                         const SpecPublicationSourceAuthority&) = default;
};

// The source authority and the local facts a GitHub publication depends on.
struct SpecPublicationLocalAuthority {
  SpecPublicationSourceAuthority source;
  std::filesystem::path working_folder;
  std::optional<spec_publication::records::SpecContextSnapshotMetadata> context_snapshot;
  grilling::GrillingLifecycle lifecycle = grilling::GrillingLifecycle::kActive;

  friend bool operator==(const SpecPublicationLocalAuthority&,
                         const SpecPublicationLocalAuthority&) = default;
};

// The documentation snapshot a draft was generated from, and the one captured again now (none
// when it could not be captured).
struct SpecContextSnapshotEvidence {
  spec_publication::records::SpecContextSnapshotMetadata generated;
  std::optional<spec_publication::records::SpecContextSnapshotMetadata> current;

  contract::SpecContextSnapshotReviewDto review() const;

  friend bool operator==(const SpecContextSnapshotEvidence&,
                         const SpecContextSnapshotEvidence&) = default;
};

struct SpecPublicationReviewProbe {
  SpecPublicationLocalAuthority local;
  spec_publication::records::SpecDraftId draft_id;
  std::string title;
  std::string body;
};

// The reviewed offer behind a preview; confirm must find everything here unchanged.
struct SpecPublicationCapability {
  spec_publication::records::SpecDraftId draft_id;
  spec_publication::records::OutcomeRevision revision;
  std::uint64_t edit_version = 0;
  grilling::GrillingLifecycle lifecycle = grilling::GrillingLifecycle::kActive;
  std::string source_hash;
  std::string author;
  config::GitHubRepositoryIdentity repository;
  std::string account_login;
  std::string title;
  std::string body;
  std::string review_hash;
  std::optional<SpecContextSnapshotEvidence> context_evidence;
};

struct SpecPublicationConfirmationProbe {
  base::Uuid capability_id;
  std::filesystem::path working_folder;
  std::optional<spec_publication::records::SpecContextSnapshotMetadata> context_snapshot;
};

struct PendingSpecPublicationDispatch {
  std::filesystem::path working_folder;
  base::Uuid intent_id;
  config::GitHubRepositoryIdentity repository;
  spec_publication::records::SpecPublicationDispatch dispatch;
};

using SpecContextCapture =
    std::function<std::optional<spec_publication::records::SpecContextSnapshotMetadata>(
        const std::filesystem::path& working_folder)>;

// What the unlocked evidence step read: the folder's repository, the `gh` login for its host
// (asked only when the repository resolved) and a fresh documentation snapshot (only when the
// draft records one and it could be captured).
struct SpecPublicationEvidence {
  std::expected<config::GitHubRepositoryIdentity, RepositoryResolutionError> repository =
      std::unexpected(RepositoryResolutionError::kUnverifiable);
  std::optional<std::string> login;
  std::optional<spec_publication::records::SpecContextSnapshotMetadata> current_snapshot;
};

// --- Reconciliation ---------------------------------------------------------------------------

struct SpecPublicationIntentReconciliationGuard {
  SpecPublicationSourceAuthority authority;
  config::SpecPublicationDestination destination;
  std::optional<LinearAuthorityDescriptor> linear_descriptor;
  base::Uuid intent_id;
  spec_publication::records::SpecDraftId draft_id;
  spec_publication::records::SpecPublicationTrigger trigger;
};

namespace spec_reconciliation_effect {
struct Github {
  spec_publication::records::SpecPublicationReconciliationTarget target;
};
struct Linear {
  LinearAuthorityDescriptor descriptor;
  spec_publication::records::SpecPublicationReconciliationTarget target;
};
}  // namespace spec_reconciliation_effect
using SpecPublicationIntentReconciliationEffect =
    std::variant<spec_reconciliation_effect::Github, spec_reconciliation_effect::Linear>;

struct SpecPublicationIntentReconciliationProbe {
  SpecPublicationIntentReconciliationGuard guard;
  SpecPublicationIntentReconciliationEffect effect;
};

struct SpecReconciliationProbe {
  SpecPublicationIntentReconciliationGuard guard;
  spec_publication::records::SpecPublicationReconciliationTarget target;
};

}  // namespace tarnwick::session
