#pragma once

// SpecPublications: publishing a ready spec draft, by hand (review, confirm, reconcile) or
// automatically once a draft is generated, and the locked steps between which every GitHub,
// Linear and `git` call happens without the lock.
//
// Each step re-derives what it relies on and answers "spec_publication_stale" (automatic:
// "spec_auto_publication_stale") on any difference from what the earlier step saw.
//
// Threads: owned by the runtime and used only under the runtime lock.

#include <cstdint>
#include <filesystem>
#include <optional>

#include "base/uuid.h"
#include "config/publication_destination.h"
#include "config/workspace_settings.h"
#include "contract/contract.h"
#include "contract/requests.h"
#include "session/auto_publication/run.h"
#include "session/connections/store_connections.h"
#include "session/grillings/connected_session.h"
#include "session/grillings/operation_results.h"
#include "session/grillings/working_folders.h"
#include "session/spec_publication/capabilities.h"
#include "session/spec_publication/records.h"
#include "spec_publication/persistence/store.h"

namespace tarnwick::session {

class SpecPublications {
 public:
  SpecPublications(ConnectedSession& connected, WorkingFolders& working_folders,
                   const StoreConnections& store_connections,
                   const config::WorkspaceSettingsStore& settings,
                   spec_publication::persistence::SpecPublicationStore& spec_publications,
                   SpecPublicationCapabilities& capabilities);

  SpecPublications(const SpecPublications&) = delete;
  SpecPublications& operator=(const SpecPublications&) = delete;

  // The reviewed publication offers.
  const SpecPublicationCapabilities& capabilities() const { return capabilities_; }

  // --- By hand ------------------------------------------------------------------------------

  // The draft is ready and still drafts the Grilling's exact current Outcome; the Store's
  // current user is the Grilling's author.
  [[nodiscard]] RuntimeResult<SpecPublicationSourceAuthority> revalidate_draft_source_authority(
      const spec_publication::records::SpecDraftId& draft_id);
  // Also the Grilling's canonical working folder (an unbound Grilling gets the default one
  // recorded), the draft's recorded snapshot and the Grilling's lifecycle.
  [[nodiscard]] RuntimeResult<SpecPublicationLocalAuthority> revalidate_draft_local_authority(
      const spec_publication::records::SpecDraftId& draft_id);
  // Records the reviewed text as a new edit (a draft with any intent accepts only its stored
  // text) and withdraws the draft's capability.
  [[nodiscard]] RuntimeResult<SpecPublicationReviewProbe> begin_prepare_spec_publication(
      const contract::PrepareSpecPublicationRequest& request);
  // Issues the one capability of the draft.
  [[nodiscard]] RuntimeResult<contract::SpecPublicationPreviewDto> finish_prepare_spec_publication(
      const SpecPublicationReviewProbe& probe, const SpecPublicationEvidence& evidence);
  [[nodiscard]] RuntimeResult<SpecPublicationConfirmationProbe> begin_confirm_spec_publication(
      const base::Uuid& capability_id);
  // Claims the intent, saved pending before anything is sent, and consumes the capability.
  [[nodiscard]] RuntimeResult<PendingSpecPublicationDispatch> finish_confirm_spec_publication(
      const SpecPublicationConfirmationProbe& probe, const SpecPublicationEvidence& evidence);
  [[nodiscard]] RuntimeResult<contract::ConfirmSpecPublicationResultDto>
  finish_spec_publication_dispatch(
      spec_publication::records::CompletedSpecPublicationDispatch completed);

  // --- Reconciliation -----------------------------------------------------------------------

  [[nodiscard]] RuntimeResult<SpecPublicationIntentReconciliationProbe>
  begin_spec_publication_intent_reconciliation(const base::Uuid& intent_id);
  // GitHub intents of manual publications only.
  [[nodiscard]] RuntimeResult<SpecReconciliationProbe> begin_spec_reconciliation(
      const base::Uuid& intent_id);
  [[nodiscard]] RuntimeResult<void> revalidate_spec_publication_intent_reconciliation(
      const SpecPublicationIntentReconciliationGuard& guard);
  // None: the search did not run to an answer; the intent keeps its state.
  [[nodiscard]] RuntimeResult<contract::SpecPublicationSummaryDto>
  finish_generic_spec_publication_intent_reconciliation(
      SpecPublicationIntentReconciliationGuard guard,
      std::optional<spec_publication::records::CompletedSpecPublicationReconciliation> completed);
  [[nodiscard]] RuntimeResult<contract::SpecReconciliationResultDto> finish_spec_reconciliation(
      SpecPublicationIntentReconciliationGuard guard,
      std::optional<spec_publication::records::CompletedSpecPublicationReconciliation> completed);

  // --- Automatic ----------------------------------------------------------------------------
  //
  // The probe is taken in the step that records a generated draft; the destination is verified
  // without the lock; the claim or the block re-checks everything under it.

  // None: automatic publication does not apply to this draft.
  [[nodiscard]] RuntimeResult<std::optional<AutomaticSpecPublicationProbe>>
  automatic_spec_publication_probe(const spec_publication::records::SpecDraftId& draft_id,
                                   const std::filesystem::path& working_folder,
                                   std::uint64_t epoch);
  // The dispatch of the intent claimed and saved pending; none when nothing is to be published.
  [[nodiscard]] RuntimeResult<std::optional<spec_publication::records::SpecPublicationDispatch>>
  claim_automatic_spec_publication(const AutomaticSpecPublicationProbe& probe,
                                   const config::SpecPublicationDestination& verified);
  // Whether the block was recorded.
  [[nodiscard]] RuntimeResult<bool> record_automatic_spec_publication_block(
      const AutomaticSpecPublicationProbe& probe,
      spec_publication::records::SpecAutomaticPublicationBlockedReason reason);

 private:
  ConnectedSession& connected_;
  WorkingFolders& working_folders_;
  const StoreConnections& store_connections_;
  const config::WorkspaceSettingsStore& settings_;
  spec_publication::persistence::SpecPublicationStore& spec_publications_;
  SpecPublicationCapabilities& capabilities_;
};

}  // namespace tarnwick::session
