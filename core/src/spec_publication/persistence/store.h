#pragma once

// SpecPublicationStore owns the spec-publication document for the life of the loaded runtime:
// it holds the exclusive advisory lock on ".spec-publications.lock" (so one running application
// owns the document), keeps the checked document in memory, and makes every change to drafts,
// intents and blocks copy-on-write: change a copy, check it whole, save it, then swap. A failed
// save leaves memory and file as they were; the one exception is settle_stored_after_dispatch,
// which must never lose the fact that a dispatch happened.
//
// An intent is saved pending before anything is sent; opening turns a pending intent left by an
// earlier run into unknown, so no intent is ever sent twice from one claim.
//
// The store runs no process and reads no clock. It is owned by the runtime and used only under
// the runtime's lock, from whichever worker holds it; it is movable but not copyable.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "base/child_process.h"
#include "spec_publication/persistence/document.h"

namespace tarnwick::spec_publication::persistence {

namespace spec_publication_claim {
struct Claimed {
  records::ClaimedSpecPublication claim;
};
struct Existing {
  ExistingSpecPublication existing;
};
struct HistoricalConflict {
  records::SpecDraftId draft_id;
  std::vector<base::Uuid> intent_ids;
};
}  // namespace spec_publication_claim
using SpecPublicationClaim =
    std::variant<spec_publication_claim::Claimed, spec_publication_claim::Existing,
                 spec_publication_claim::HistoricalConflict>;

namespace claim_generation {
struct Created {
  records::SpecDraftId id;
};
struct Existing {
  records::SpecDraftId id;
};
}  // namespace claim_generation
using ClaimGeneration = std::variant<claim_generation::Created, claim_generation::Existing>;

// A draft's intents in document order; pointers into the store, valid until the next change.
using SpecPublicationIntentHistory = std::vector<const records::StoredSpecPublicationIntent*>;

class SpecPublicationStore {
 public:
  // Prepares the folder, takes the lock without waiting, creates or decodes the document, checks
  // it, and settles what an earlier run left half done (pending intents become unknown,
  // generating drafts failed). Any failure releases the lock again.
  [[nodiscard]] static std::expected<SpecPublicationStore, SpecPublicationError> open(
      const std::filesystem::path& config_dir);

  SpecPublicationStore(SpecPublicationStore&&) noexcept = default;
  SpecPublicationStore& operator=(SpecPublicationStore&&) noexcept = default;
  SpecPublicationStore(const SpecPublicationStore&) = delete;
  SpecPublicationStore& operator=(const SpecPublicationStore&) = delete;
  ~SpecPublicationStore();

  const std::filesystem::path& folder() const { return folder_; }
  const SpecPublicationDocument& document() const { return document_; }

  const records::StoredSpecDraft* draft(const records::SpecDraftId& id) const;
  const records::StoredSpecDraft* draft_for_revision(
      const records::OutcomeRevision& revision) const;
  const records::StoredSpecPublicationIntent* intent(const base::Uuid& id) const;
  SpecPublicationIntentHistory publication_history_for_draft(
      const records::SpecDraftId& id) const;
  const records::StoredSpecAutomaticPublicationBlock* current_automatic_publication_block_for_draft(
      const records::SpecDraftId& id) const;
  [[nodiscard]] std::expected<records::SpecPublicationReconciliationTarget, SpecPublicationError>
  reconciliation_target(const base::Uuid& intent_id) const;

  [[nodiscard]] std::expected<ClaimGeneration, SpecPublicationError> claim_generation_with_context(
      std::string locator_store_connection_id, records::OutcomeRevision revision,
      grilling::RuntimeSelection runtime, std::string source_hash,
      records::SpecDraftTrigger trigger,
      std::optional<records::SpecContextSnapshotMetadata> context_snapshot);
  [[nodiscard]] std::expected<void, SpecPublicationError> begin_queued_generation_with_context(
      const records::SpecDraftId& id,
      std::optional<records::SpecContextSnapshotMetadata> context_snapshot);
  [[nodiscard]] std::expected<void, SpecPublicationError> begin_queued_generation(
      const records::SpecDraftId& id);
  [[nodiscard]] std::expected<void, SpecPublicationError> complete_draft(
      const records::SpecDraftId& id, std::string title, std::string body);
  [[nodiscard]] std::expected<void, SpecPublicationError> fail_draft(
      const records::SpecDraftId& id, records::SpecDraftFailure failure);
  [[nodiscard]] std::expected<void, SpecPublicationError> retry_failed_draft_with_context(
      const records::SpecDraftId& id,
      std::optional<records::SpecContextSnapshotMetadata> context_snapshot);
  [[nodiscard]] std::expected<void, SpecPublicationError> rebind_draft_locator(
      const records::SpecDraftId& id, std::string locator_store_connection_id);
  // True when recorded; false when the draft already has an intent or a block.
  [[nodiscard]] std::expected<bool, SpecPublicationError> record_automatic_publication_block(
      records::StoredSpecAutomaticPublicationBlock block);

  [[nodiscard]] std::expected<SpecPublicationClaim, SpecPublicationError> claim_pending_intent(
      const records::SpecDraftId& draft_id, config::SpecPublicationDestination destination,
      records::SpecPublicationTrigger trigger);
  [[nodiscard]] std::expected<records::StoredSpecPublicationIntent, SpecPublicationError>
  settle_claimed(records::CompletedSpecPublicationDispatch completed);
  // Never fails: when the settled state cannot be saved, the intent becomes unknown in memory.
  records::StoredSpecPublicationIntent settle_stored_after_dispatch(
      records::StoredSpecPublicationIntent intent);
  [[nodiscard]] std::expected<records::StoredSpecPublicationIntent, SpecPublicationError>
  reconcile_claimed(records::CompletedSpecPublicationReconciliation completed);
  [[nodiscard]] std::expected<void, SpecPublicationError> replace_stored_intent(
      records::StoredSpecPublicationIntent intent);

  // The one change outside this class (the review edit): a whole changed copy, saved and swapped.
  [[nodiscard]] std::expected<void, SpecPublicationError> commit(SpecPublicationDocument changed);

 private:
  SpecPublicationStore(std::filesystem::path folder, SpecPublicationDocument document,
                       base::UniqueFd lock)
      : folder_(std::move(folder)), document_(std::move(document)), lock_(std::move(lock)) {}

  [[nodiscard]] std::expected<void, SpecPublicationError> change_draft(
      const records::SpecDraftId& id,
      const std::function<std::expected<void, SpecPublicationError>(records::StoredSpecDraft&)>&
          change);

  std::filesystem::path folder_;
  SpecPublicationDocument document_;
  base::UniqueFd lock_;
};

}  // namespace tarnwick::spec_publication::persistence
