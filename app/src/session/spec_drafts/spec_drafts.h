#pragma once

// SpecDrafts: the spec drafts of Outcomes, prepared, generated, read, queued for automatic
// drafting and recovered. A draft's generation holds the one Drive runner as a Drive does.
//
// Every step that touches a draft recomputes the spec source and compares it with what the draft
// or probe recorded: answers, Drives and connections may change while the lock is free between a
// begin step and its finish step.
//
// Threads: owned by the runtime and used only under the runtime lock.

#include <filesystem>
#include <optional>
#include <string_view>

#include "contract/contract.h"
#include "contract/requests.h"
#include "grilling/ids.h"
#include "session/connections/provider_connections.h"
#include "session/grillings/connected_session.h"
#include "session/grillings/operation_results.h"
#include "session/grillings/working_folders.h"
#include "session/spec_drafts/spec_generator.h"
#include "session/spec_drafts/specs.h"
#include "spec_publication/persistence/store.h"

namespace tarnwick::session {

class SpecDrafts {
 public:
  SpecDrafts(ConnectedSession& connected, WorkingFolders& working_folders,
             ProviderConnections& providers,
             spec_publication::persistence::SpecPublicationStore& spec_publications,
             Reconnect reconnect);

  SpecDrafts(const SpecDrafts&) = delete;
  SpecDrafts& operator=(const SpecDrafts&) = delete;

  [[nodiscard]] RuntimeResult<SpecDraftPreparationProbe> begin_spec_draft_preparation(
      const contract::PrepareSpecDraftRequest& request, const NativeSpecGenerator& generator);
  [[nodiscard]] RuntimeResult<PreparedSpecDraft> finish_spec_draft_preparation(
      const SpecDraftGenerationProbe& probe, PreparedSpecGenerationContext context,
      const NativeSpecGenerator& generator);
  // Stores the outcome and gives the runner back, on every path.
  [[nodiscard]] RuntimeResult<contract::SpecDraftDto> finish_spec_draft_job(
      SpecDraftJob job, const SpecGenerationResult& result);
  // The generation's task was lost together with its job: the draft fails as interrupted and a
  // new runner replaces the lost one.
  [[nodiscard]] RuntimeResult<void> recover_lost_spec_job(
      const spec_publication::records::SpecDraftId& draft_id);
  [[nodiscard]] RuntimeResult<contract::SpecDraftDto> read_spec_draft(
      const contract::ReadSpecDraftRequest& request);
  // "spec_generation_busy" while the runner is leased or a Drive is Due or Running.
  [[nodiscard]] RuntimeResult<void> ensure_spec_generation_available();
  // The Grilling's canonical working folder; an unbound Grilling gets the default one recorded.
  [[nodiscard]] RuntimeResult<std::filesystem::path> spec_working_directory(
      const grilling::GrillingId& grilling_id);

  // Queues the automatic draft of a just-succeeded Outcome Drive of the author's own Grilling.
  [[nodiscard]] RuntimeResult<void> claim_automatic_spec_draft(
      std::string_view store_connection_id, const grilling::GrillingId& grilling_id,
      const grilling::DriveId& drive_id);
  // The first queued draft that can still be drafted; impossible ones are failed on the way.
  [[nodiscard]] RuntimeResult<std::optional<SpecDraftGenerationProbe>>
  begin_next_queued_spec_draft_preparation(const NativeSpecGenerator& generator);
  [[nodiscard]] RuntimeResult<void> fail_queued_spec_draft_preparation(
      const SpecDraftGenerationProbe& probe);
  bool has_queued_spec_draft() const;

 private:
  ConnectedSession& connected_;
  WorkingFolders& working_folders_;
  ProviderConnections& providers_;
  spec_publication::persistence::SpecPublicationStore& spec_publications_;
  Reconnect reconnect_;
};

}  // namespace tarnwick::session
