#pragma once

// The values a spec draft passes between the locked and unlocked steps of its preparation. Each
// is self-contained: it holds copies, never a reference into the locked runtime, so it can cross
// threads while the lock is free.

#include <optional>
#include <string>
#include <variant>

#include "config/provider_connections.h"
#include "contract/contract.h"
#include "grilling/records.h"
#include "session/runners/drive_runner.h"
#include "spec_drafting/request.h"
#include "spec_publication/records/draft.h"

namespace tarnwick::session {

enum class SpecPreparationKind {
  kManual,  // a first draft of an Outcome, asked for by the user
  kRetry,   // a failed draft regenerated at the user's request
  kQueued,  // a queued automatic draft taken up by the queue
};

// Everything one generation needs, captured under the lock.
struct SpecDraftGenerationProbe {
  std::string locator_store_connection_id;
  std::string source_hash;
  grilling::RuntimeSelection runtime_selection;
  spec_drafting::SpecGenerationRequest generation_request;
  spec_publication::records::OutcomeRevision revision;
  // Present for kRetry and kQueued.
  std::optional<spec_publication::records::SpecDraftId> draft_id;
  SpecPreparationKind kind = SpecPreparationKind::kManual;

  spec_drafting::SpecGenerationRequest request() const { return generation_request; }
};

// The begin step's answer: the stored draft when nothing is to be generated, else a probe.
using SpecDraftPreparationProbe = std::variant<contract::SpecDraftDto, SpecDraftGenerationProbe>;

// One generation ready to run. It holds the Drive runner for its whole length, so no Drive and no
// other generation starts until finish_spec_draft_job gives the runner back.
struct SpecDraftJob {
  config::ProviderConnection connection;
  spec_drafting::SpecGenerationRequest request;
  BoxedDriveRunner runner;
  spec_publication::records::SpecDraftId draft_id;
  std::string draft_id_text;
  contract::SpecOutcomeRevisionDto revision;
};

// The finish step's answer; no job when another preparation recorded the draft meanwhile.
struct PreparedSpecDraft {
  contract::SpecDraftDto draft;
  std::optional<SpecDraftJob> job;
};

contract::SpecDraftDto project_draft(const spec_publication::records::StoredSpecDraft& draft);

}  // namespace tarnwick::session
