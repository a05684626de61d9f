// Spec drafts in the runtime: deciding whether an Outcome needs a draft, proving it is still the
// exact current Outcome, reserving the one AI slot (the Drive runner) for the generation, storing
// its result, and the queue of automatic drafts. Every operation runs under the runtime lock; the
// documentation context and the agent run happen between them, without it.

#include <utility>

#include "base/overloaded.h"
#include "base/try.h"
#include "config/grilling_context_roots.h"
#include "harness/catalog.h"
#include "session/grillings/projection.h"
#include "session/spec_drafts/spec_drafts.h"
#include "spec_source/spec_source.h"

namespace tarnwick::session {

// Decides, under the runtime lock, whether an Outcome gets a spec draft, and carries a generation
// through separate locked steps with unlocked work between them. begin_spec_draft_preparation or
// begin_next_queued_spec_draft_preparation derive the Outcome's current spec source and answer
// with either the stored draft or a SpecDraftGenerationProbe. finish_spec_draft_preparation checks
// that probe again against fresh state, records the draft as generating and leases the Drive
// runner into a SpecDraftJob. finish_spec_draft_job stores the result and returns the runner,
// while recover_lost_spec_job marks the draft Interrupted and rebuilds the runner. Each step reads
// the Grilling, store user and authority again and compares revision, source hash and runtime, so
// a changed Outcome ends as a stale error. The constructor binds the session, working folders,
// providers and publication store, and takes over the reconnect callback.
SpecDrafts::SpecDrafts(ConnectedSession& connected, WorkingFolders& working_folders,
                       ProviderConnections& providers,
                       spec_publication::persistence::SpecPublicationStore& spec_publications,
                       Reconnect reconnect)
    : connected_(connected),
      working_folders_(working_folders),
      providers_(providers),
      spec_publications_(spec_publications),
      reconnect_(std::move(reconnect)) {}

namespace {

namespace sp = spec_publication::records;
namespace ce = contract::error;
namespace code = contract::code;

using spec_source::SpecSourceSnapshot;

// Each helper below builds a fresh GrillingCommandError. runner_busy and drives_pending share
// kSpecGenerationBusy, and the two kNotGrillingAuthor errors share one code, so only their
// messages tell them apart.
GrillingCommandError outcome_stale() { return GrillingCommandError::make(ce::kSpecOutcomeStale); }
GrillingCommandError draft_stale() {
  return GrillingCommandError::make(
      code::kSpecDraftStale, "The local Spec Draft is no longer current for this exact Outcome.");
}
GrillingCommandError not_author_to_prepare() {
  return GrillingCommandError::make(code::kNotGrillingAuthor,
                                    "Only the Grilling Author can prepare this spec.");
}
GrillingCommandError not_author_to_read() {
  return GrillingCommandError::make(code::kNotGrillingAuthor,
                                    "Only the Grilling Author can read this spec draft.");
}
GrillingCommandError harness_not_available() {
  return GrillingCommandError::make(
      code::kSpecGenerationUnsupported,
      "The Outcome's exact Agent Harness is not available for contained spec drafting.");
}
GrillingCommandError harness_cannot_draft() {
  return GrillingCommandError::make(
      code::kSpecGenerationUnsupported,
      "The Outcome's exact Agent Harness cannot prepare a contained spec draft.");
}
GrillingCommandError context_unavailable() {
  return GrillingCommandError::make(ce::kSpecContextUnavailable);
}
GrillingCommandError working_folder_unavailable() {
  return GrillingCommandError::make(code::kContextRootUnavailable,
                                    "The exact Working Folder for this Grilling is unavailable.");
}
GrillingCommandError runtime_cannot_draft() {
  return GrillingCommandError::make(code::kIncompatibleRuntime,
                                    "The Outcome's exact Runtime cannot generate a spec.");
}
GrillingCommandError outcome_connection_unavailable() {
  return GrillingCommandError::make(code::kProviderConnectionUnavailable,
                                    "The Outcome's exact Provider Connection is unavailable.");
}
GrillingCommandError runner_busy() {
  return GrillingCommandError::make(
      code::kSpecGenerationBusy,
      "Wait for the current AI work to finish before preparing this spec.");
}
GrillingCommandError drives_pending() {
  return GrillingCommandError::make(code::kSpecGenerationBusy,
                                    "Finish pending Grilling AI work before preparing this spec.");
}

// Stored as Blocked failure text. The two queued messages are used through fail_queued, for queued
// drafts that end before any provider call.
constexpr std::string_view kUnsavedDraftMessage =
    "Tarnwick generated this Spec but could not save the draft.";
constexpr std::string_view kQueuedImpossibleMessage =
    "This Spec draft was accepted automatically, but became impossible or lost its authority "
    "before Tarnwick called the provider. Nothing was charged.";
constexpr std::string_view kQueuedNotStartedMessage =
    "Tarnwick could not start this Spec draft's generation. Nothing was charged.";

// Turns the request's raw ids into the revision key (Grilling id plus the Outcome's Drive id).
// Drafts are looked up by this key and compared on it.
sp::OutcomeRevision revision_of(const contract::SpecOutcomeRevisionRequest& request) {
  return {grilling::GrillingId{request.grilling_id}, grilling::DriveId{request.outcome_drive_id}};
}

// What the invocation inputs resolve to.
struct InvocationInputs {
  // Resolved from the Outcome's own recorded connection id, then moved into the SpecDraftJob.
  config::ProviderConnection connection;
  harness::RuntimeSelection selection;
  // Holds the selection, the working folder and the context pack. finish_spec_draft_preparation
  // compares it with the probe's copy to catch drift between steps.
  spec_drafting::SpecGenerationRequest request;
};

}  // namespace

// --- Shared checks --------------------------------------------------------------------------

RuntimeResult<void> SpecDrafts::ensure_spec_generation_available() {
  // A lease still in place means the Drive runner is already out with a generation, so at most one
  // spec generation holds it at a time.
  if (connected_.leased()) return std::unexpected(runner_busy());
  // Drives always go first: a draft never waits on the runner while a Drive is due.
  for (const auto& located : connected_.session().queue().grillings) {
    const grilling::Grilling& g = located.grilling;
    // Archived Grillings are skipped, so a Due or Running Drive left on one never blocks drafting.
    if (g.lifecycle == grilling::GrillingLifecycle::kArchived) continue;
    for (const auto& drive : g.drives) {
      if (std::holds_alternative<grilling::drive_status::Due>(drive.status) ||
          std::holds_alternative<grilling::drive_status::Running>(drive.status)) {
        // One Due or Running Drive in any live Grilling blocks every draft, not only drafts of the
        // same Grilling.
        return std::unexpected(drives_pending());
      }
    }
  }
  return {};
}

RuntimeResult<std::filesystem::path> SpecDrafts::spec_working_directory(
    const grilling::GrillingId& grilling_id) {
  // Only the folder bound to this Grilling is used. With no binding, no draft can be generated.
  auto folder = working_folders_.bound_working_folder(grilling_id);
  if (!folder) return std::unexpected(working_folder_unavailable());
  return std::move(*folder);
}

namespace {

// The draft is always made by the Outcome's own runtime and Provider Connection, never by what
// the workspace has selected now.
RuntimeResult<InvocationInputs> spec_invocation_inputs(
    ProviderConnections& providers, const SpecSourceSnapshot& snapshot,
    const std::filesystem::path& working_folder) {
  // The Outcome's recorded runtime must convert into a harness RuntimeSelection. A record that
  // does not convert is reported as a runtime that cannot draft.
  auto selection = harness::RuntimeSelection::try_from(snapshot.runtime);
  if (!selection) return std::unexpected(runtime_cannot_draft());
  if (!spec_generation_runtime_supported(selection->harness,
                                         harness::provider_name(selection->provider))) {
    return std::unexpected(harness_cannot_draft());
  }
  // The connection id stored in the selection must both parse and still resolve among the current
  // Provider Connections. Either miss gives the same unavailable error.
  auto id = config::ProviderConnectionId::parse(selection->provider_connection);
  if (!id) return std::unexpected(outcome_connection_unavailable());
  auto connection = providers.resolve(*id);
  if (!connection) return std::unexpected(outcome_connection_unavailable());
  spec_drafting::SpecGenerationRequest request{*selection, working_folder, snapshot.context_pack};
  return InvocationInputs{std::move(*connection), std::move(*selection), std::move(request)};
}

}  // namespace

// --- Manual drafts ----------------------------------------------------------------------------

RuntimeResult<SpecDraftPreparationProbe> SpecDrafts::begin_spec_draft_preparation(
    const contract::PrepareSpecDraftRequest& request, const NativeSpecGenerator& generator) {
  // Runs wholly under the lock. It locates the Grilling, requires the caller to be its author, and
  // derives the current spec source. A missing source, or one with another revision, means the
  // requested Outcome is no longer current.
  const sp::OutcomeRevision revision = revision_of(request.revision);
  auto located =
      connected_.session().get_grilling(request.store_connection_id, revision.grilling_id);
  if (!located) return std::unexpected(GrillingCommandError::from_session(located.error()));
  if (!*located) return std::unexpected(GrillingCommandError::make(ce::kGrillingNotFound));
  const grilling::Grilling& g = (*located)->grilling;
  auto user = connected_.session().store_user(request.store_connection_id);
  if (!user) return std::unexpected(GrillingCommandError::from_session(user.error()));
  if (g.author != *user) return std::unexpected(not_author_to_prepare());
  auto authority = connected_.session().store_authority_id(request.store_connection_id);
  if (!authority) return std::unexpected(GrillingCommandError::from_session(authority.error()));
  auto source =
      spec_source::spec_source_for_current_outcome_at(request.store_connection_id, *authority, g);
  if (!source || source->revision != revision) return std::unexpected(outcome_stale());

  // Asked once here but reported only inside probe_for. An existing draft can therefore still be
  // read when the harness is unsupported.
  const bool supported = generator.supports(source->runtime.harness, source->runtime.provider);
  // Builds a generation probe with checks in a fixed order: harness support, bound folder, free
  // runner with no pending Drives, then the Outcome's provider inputs. draft_id is empty for a
  // first manual draft and names the failed draft for a retry.
  const auto probe_for = [&](std::optional<sp::SpecDraftId> draft_id,
                             SpecPreparationKind kind) -> RuntimeResult<SpecDraftPreparationProbe> {
    if (!supported) return std::unexpected(harness_not_available());
    auto folder = TRY(spec_working_directory(g.id));
    if (auto free = ensure_spec_generation_available(); !free) {
      return std::unexpected(std::move(free).error());
    }
    auto inputs = TRY(spec_invocation_inputs(providers_, *source, folder));
    return SpecDraftGenerationProbe{source->locator_store_connection_id,
                                    source->source_hash,
                                    source->runtime,
                                    std::move(inputs.request),
                                    source->revision,
                                    std::move(draft_id),
                                    kind};
  };

  // With no stored draft for the revision, a first manual draft is probed. An existing draft whose
  // source hash differs from the current source means the Outcome changed while keeping the same
  // revision.
  const sp::StoredSpecDraft* existing = spec_publications_.draft_for_revision(revision);
  if (existing == nullptr) return probe_for(std::nullopt, SpecPreparationKind::kManual);
  if (existing->source_hash != source->source_hash) return std::unexpected(outcome_stale());
  const sp::SpecDraftId id = existing->id;
  // Points the stored draft at the store connection this request came through before it is read
  // back.
  if (!spec_publications_.rebind_draft_locator(id, request.store_connection_id)) {
    return std::unexpected(configuration_failed());
  }
  // Read again after the rebind, so the projection shows the record as it is now stored.
  const sp::StoredSpecDraft* draft = spec_publications_.draft(id);
  if (draft == nullptr) return std::unexpected(configuration_failed());
  // Only a Failed draft with regenerate set is generated again. Every other case, including
  // regenerate on any draft that is not Failed, returns the stored draft unchanged.
  if (!(draft->is<sp::spec_draft_state::Failed>() && request.regenerate)) {
    return project_draft(*draft);
  }
  return probe_for(id, SpecPreparationKind::kRetry);
}

RuntimeResult<PreparedSpecDraft> SpecDrafts::finish_spec_draft_preparation(
    const SpecDraftGenerationProbe& probe, PreparedSpecGenerationContext context,
    const NativeSpecGenerator& generator) {
  // Runs after the unlocked context step, so the begin checks are repeated against state that may
  // have moved meanwhile. That covers the runner and Drives, harness support, and the prepared
  // request's runtime and folder against the probe's.
  if (auto free = ensure_spec_generation_available(); !free) {
    return std::unexpected(std::move(free).error());
  }
  if (!generator.supports(probe.runtime_selection.harness, probe.runtime_selection.provider)) {
    return std::unexpected(harness_not_available());
  }
  const auto& prepared = context.request;
  const auto& expected = probe.generation_request;
  if (prepared.runtime != expected.runtime ||
      !spec_drafting::same_folder(prepared.working_folder, expected.working_folder)) {
    return std::unexpected(outcome_stale());
  }
  // A claude draft reads no documentation; a codex draft must carry a valid snapshot of it.
  const bool is_codex = prepared.runtime.harness == "codex";
  // The snapshot rule depends on the harness. Harness "codex" needs a present and valid snapshot,
  // and any other harness must arrive with none. A non-codex request carrying a snapshot is
  // therefore rejected as context_unavailable.
  if (is_codex ? !(context.snapshot && context.snapshot->is_valid())
               : context.snapshot.has_value()) {
    return std::unexpected(context_unavailable());
  }

  auto located = connected_.session().get_grilling(probe.locator_store_connection_id,
                                                   probe.revision.grilling_id);
  if (!located) return std::unexpected(GrillingCommandError::from_session(located.error()));
  // A Grilling that disappeared since the probe is reported as a stale Outcome, not as not found.
  if (!*located) return std::unexpected(outcome_stale());
  const grilling::Grilling& g = (*located)->grilling;
  // Only queued drafts stop at archiving. A manual or retry preparation of an archived Grilling
  // carries on.
  if (probe.kind == SpecPreparationKind::kQueued &&
      g.lifecycle == grilling::GrillingLifecycle::kArchived) {
    return std::unexpected(outcome_stale());
  }
  auto user = connected_.session().store_user(probe.locator_store_connection_id);
  if (!user) return std::unexpected(GrillingCommandError::from_session(user.error()));
  if (g.author != *user) return std::unexpected(not_author_to_prepare());
  auto authority = connected_.session().store_authority_id(probe.locator_store_connection_id);
  if (!authority) return std::unexpected(GrillingCommandError::from_session(authority.error()));
  auto source = spec_source::spec_source_for_current_outcome_at(probe.locator_store_connection_id,
                                                                *authority, g);
  // The source must still match the probe on revision, hash and runtime. Otherwise the context
  // prepared outside the lock could describe a different Outcome.
  if (!source || source->revision != probe.revision || source->source_hash != probe.source_hash ||
      source->runtime != probe.runtime_selection) {
    return std::unexpected(outcome_stale());
  }
  auto folder = TRY(spec_working_directory(g.id));
  // The inputs are built again and must equal the probe's request. A folder binding or connection
  // that changed after begin therefore ends as a stale error.
  auto inputs = TRY(spec_invocation_inputs(providers_, *source, folder));
  if (source->runtime != probe.runtime_selection || inputs.request != probe.generation_request) {
    return std::unexpected(outcome_stale());
  }

  // Recorded as generating; from here the draft is the job's.
  sp::SpecDraftId draft_id;
  // Each kind records the generating state its own way, always with the context snapshot. Manual
  // claims a draft for the revision, retry restarts its Failed draft, and queued starts its Queued
  // draft. A store refusal becomes configuration_failed.
  switch (probe.kind) {
    case SpecPreparationKind::kManual: {
      auto claimed = spec_publications_.claim_generation_with_context(
          probe.locator_store_connection_id, probe.revision, probe.runtime_selection,
          probe.source_hash, sp::SpecDraftTrigger::kManual, context.snapshot);
      if (!claimed) return std::unexpected(configuration_failed());
      // Another preparation recorded a draft for this revision first. Its draft is returned with
      // no job, and no runner is leased.
      if (const auto* existing =
              std::get_if<spec_publication::persistence::claim_generation::Existing>(&*claimed)) {
        const sp::StoredSpecDraft* draft = spec_publications_.draft(existing->id);
        if (draft == nullptr) return std::unexpected(configuration_failed());
        return PreparedSpecDraft{project_draft(*draft), std::nullopt};
      }
      draft_id = std::get<spec_publication::persistence::claim_generation::Created>(*claimed).id;
      break;
    }
    case SpecPreparationKind::kRetry:
      if (!probe.draft_id ||
          !spec_publications_.retry_failed_draft_with_context(*probe.draft_id, context.snapshot)) {
        return std::unexpected(configuration_failed());
      }
      draft_id = *probe.draft_id;
      break;
    case SpecPreparationKind::kQueued:
      if (!probe.draft_id || !spec_publications_.begin_queued_generation_with_context(
                                 *probe.draft_id, context.snapshot)) {
        return std::unexpected(configuration_failed());
      }
      draft_id = *probe.draft_id;
      break;
  }
  const sp::StoredSpecDraft* draft = spec_publications_.draft(draft_id);
  if (draft == nullptr) return std::unexpected(configuration_failed());
  contract::SpecDraftDto dto = project_draft(*draft);

  // Leased only once the draft is recorded as generating, so every earlier return leaves the
  // runner with the session. The job holds it until finish_spec_draft_job.
  BoxedDriveRunner runner = connected_.lease_runner(providers_.metadata());
  // The revision is carried as string ids, in the form the contract DTO expects; draft_id_text is
  // the same draft id as text.
  SpecDraftJob job{
      std::move(inputs.connection),
      std::move(context.request),
      std::move(runner),
      draft_id,
      draft_id.to_string(),
      {probe.revision.grilling_id.to_string(), probe.revision.outcome_drive_id.to_string()}};
  return PreparedSpecDraft{std::move(dto), std::move(job)};
}

RuntimeResult<contract::SpecDraftDto> SpecDrafts::finish_spec_draft_job(
    SpecDraftJob job, const SpecGenerationResult& result) {
  // The outcome first, so a runner rebuild below cannot lose it.
  std::optional<GrillingCommandError> store_failure;
  // A result that cannot be stored is then recorded as a Blocked failure, and the outcome of that
  // second write is ignored. The store error is still returned, but only after the runner has been
  // handled below.
  if (result) {
    if (!spec_publications_.complete_draft(job.draft_id, result->title, result->body)) {
      store_failure = configuration_failed();
      static_cast<void>(spec_publications_.fail_draft(
          job.draft_id, sp::spec_draft_failure::Blocked{std::string(kUnsavedDraftMessage)}));
    }
  } else if (!spec_publications_.fail_draft(
                 job.draft_id, sp::spec_draft_failure::Provider{
                                   std::string(spec_drafting::message(result.error()))})) {
    // A provider error is stored as a Provider failure carrying spec_drafting's message for it. A
    // store refusal here is also held until the runner is handled.
    store_failure = configuration_failed();
  }

  std::optional<GrillingCommandError> rebuild_failure;
  if (connected_.runner_invalidated()) {
    // Connections changed while the job ran: its runner is stale and a new one is built.
    connected_.end_lease();
    if (auto rebuilt = reconnect_(); !rebuilt) {
      // The session still holds the busy stand-in, which never runs anything: the stale runner
      // goes back rather than leaving every later Drive waiting for a rebuild that may not come.
      connected_.session().replace_runner(std::move(job.runner));
      rebuild_failure = std::move(rebuilt).error();
    }
  } else {
    // Connections unchanged: the job's runner is reinstalled as the session's runner and the lease
    // ends.
    connected_.session().replace_runner(std::move(job.runner));
    connected_.end_lease();
  }

  // A store failure takes precedence over a rebuild failure. The draft is projected only when both
  // steps succeeded.
  if (store_failure) return std::unexpected(std::move(*store_failure));
  if (rebuild_failure) return std::unexpected(std::move(*rebuild_failure));
  const sp::StoredSpecDraft* draft = spec_publications_.draft(job.draft_id);
  if (draft == nullptr) return std::unexpected(configuration_failed());
  return project_draft(*draft);
}

RuntimeResult<void> SpecDrafts::recover_lost_spec_job(const sp::SpecDraftId& draft_id) {
  // The job ended without a result, so the draft is marked Interrupted. Whether the store accepts
  // that is ignored, and the runner is rebuilt anyway.
  static_cast<void>(spec_publications_.fail_draft(draft_id, sp::spec_draft_failure::Interrupted{}));
  // Cleared first: with the lease still set, rebuild would only note that one is due.
  connected_.end_lease();
  return reconnect_();
}

RuntimeResult<contract::SpecDraftDto> SpecDrafts::read_spec_draft(
    const contract::ReadSpecDraftRequest& request) {
  // Readable only while the draft is Ready, for the requested revision and edit version. Every
  // mismatch and every session lookup failure answers draft_stale; the one exception is a reader
  // who is not the author.
  const sp::OutcomeRevision revision = revision_of(request.revision);
  const sp::StoredSpecDraft* draft = spec_publications_.draft(sp::SpecDraftId{request.draft_id});
  if (draft == nullptr || !draft->is<sp::spec_draft_state::Ready>() ||
      draft->revision != revision || draft->edit_version != request.expected_edit_version) {
    return std::unexpected(draft_stale());
  }
  auto located =
      connected_.session().get_grilling(request.store_connection_id, revision.grilling_id);
  if (!located || !*located) return std::unexpected(draft_stale());
  const grilling::Grilling& g = (*located)->grilling;
  auto user = connected_.session().store_user(request.store_connection_id);
  if (!user) return std::unexpected(draft_stale());
  if (g.author != *user) return std::unexpected(not_author_to_read());
  auto authority = connected_.session().store_authority_id(request.store_connection_id);
  if (!authority) return std::unexpected(draft_stale());
  auto source =
      spec_source::spec_source_for_current_outcome_at(request.store_connection_id, *authority, g);
  // The draft must still describe the current Outcome, with the same revision and source hash as
  // the freshly derived source.
  if (!source || source->revision != draft->revision || source->source_hash != draft->source_hash) {
    return std::unexpected(draft_stale());
  }
  return project_draft(*draft);
}

// --- Automatic drafts and the queue -----------------------------------------------------------

RuntimeResult<void> SpecDrafts::claim_automatic_spec_draft(std::string_view store_connection_id,
                                                           const grilling::GrillingId& grilling_id,
                                                           const grilling::DriveId& drive_id) {
  // A Drive that is missing, does not target an Outcome, or has not Succeeded returns success with
  // nothing recorded. Only a finished Outcome Drive can lead to an automatic draft.
  auto located = connected_.session().get_grilling(store_connection_id, grilling_id);
  if (!located) return std::unexpected(GrillingCommandError::from_session(located.error()));
  if (!*located) return std::unexpected(outcome_stale());
  const grilling::Grilling& g = (*located)->grilling;
  const grilling::Drive* drive = nullptr;
  // Scans every Drive and keeps the last one with a matching id.
  for (const auto& candidate : g.drives) {
    if (candidate.id == drive_id) drive = &candidate;
  }
  if (drive == nullptr || !std::holds_alternative<grilling::drive_target::Outcome>(drive->target) ||
      !std::holds_alternative<grilling::drive_status::Succeeded>(drive->status)) {
    return {};
  }
  auto user = connected_.session().store_user(store_connection_id);
  if (!user) return std::unexpected(GrillingCommandError::from_session(user.error()));
  // Only the author's own runtime drafts automatically.
  if (g.author != *user) return {};
  auto authority = connected_.session().store_authority_id(store_connection_id);
  if (!authority) return std::unexpected(GrillingCommandError::from_session(authority.error()));
  auto source = spec_source::spec_source_for_current_outcome_at(store_connection_id, *authority, g);
  if (!source) return std::unexpected(outcome_stale());
  // Also a quiet no-op when the Grilling is archived, a draft already exists for the current
  // revision, or this Drive is not the current Outcome's Drive, for example when a later Outcome
  // Drive has taken its place.
  if (g.lifecycle == grilling::GrillingLifecycle::kArchived ||
      spec_publications_.draft_for_revision(source->revision) != nullptr ||
      source->revision.outcome_drive_id != drive_id) {
    return {};
  }
  // Recorded with trigger kDraftOnOutcome and no snapshot. The context snapshot is attached only
  // when finish_spec_draft_preparation starts the queued generation.
  auto claimed = spec_publications_.claim_generation_with_context(
      std::string(store_connection_id), source->revision, source->runtime, source->source_hash,
      sp::SpecDraftTrigger::kDraftOnOutcome, std::nullopt);
  if (!claimed) return std::unexpected(configuration_failed());
  return {};
}

// Scans every stored draft and stops at the first Queued one.
bool SpecDrafts::has_queued_spec_draft() const {
  for (const auto& draft : spec_publications_.document().drafts) {
    if (draft.is<sp::spec_draft_state::Queued>()) return true;
  }
  return false;
}

namespace {

// Moves a queued draft through generating to failed, so the record says it never reached a
// provider.
RuntimeResult<void> fail_queued(spec_publication::persistence::SpecPublicationStore& store,
                                const sp::SpecDraftId& id, std::string_view message) {
  // Either store refusal is reported as configuration_failed.
  if (!store.begin_queued_generation_with_context(id, std::nullopt) ||
      !store.fail_draft(id, sp::spec_draft_failure::Blocked{std::string(message)})) {
    return std::unexpected(configuration_failed());
  }
  return {};
}

}  // namespace

RuntimeResult<std::optional<SpecDraftGenerationProbe>>
SpecDrafts::begin_next_queued_spec_draft_preparation(const NativeSpecGenerator& generator) {
  // Checked once, before the loop, because each pass only changes draft records and never the
  // runner or Drives.
  if (auto free = ensure_spec_generation_available(); !free) {
    return std::unexpected(std::move(free).error());
  }
  // Takes the first Queued draft in document order. Each draft that can no longer be generated is
  // failed and the scan starts again, so the loop ends with a probe, with none when nothing is
  // queued, or with a store error.
  for (;;) {
    const sp::StoredSpecDraft* queued = nullptr;
    for (const auto& draft : spec_publications_.document().drafts) {
      if (draft.is<sp::spec_draft_state::Queued>()) {
        queued = &draft;
        break;
      }
    }
    if (queued == nullptr) return std::optional<SpecDraftGenerationProbe>{};
    const sp::SpecDraftId id = queued->id;

    // Makes the same checks as the manual path, but every failure collapses to nullopt, so an
    // impossible queued draft is failed instead of ending the loop. Unlike the manual path, an
    // archived Grilling or a non-author also disqualifies the draft.
    auto probe = [&]() -> std::optional<SpecDraftGenerationProbe> {
      if (!generator.supports(queued->runtime.harness, queued->runtime.provider)) {
        return std::nullopt;
      }
      const std::string& locator = queued->locator_store_connection_id;
      auto located = connected_.session().get_grilling(locator, queued->revision.grilling_id);
      if (!located || !*located) return std::nullopt;
      const grilling::Grilling& g = (*located)->grilling;
      if (g.lifecycle == grilling::GrillingLifecycle::kArchived) return std::nullopt;
      auto user = connected_.session().store_user(locator);
      if (!user || g.author != *user) return std::nullopt;
      auto authority = connected_.session().store_authority_id(locator);
      if (!authority) return std::nullopt;
      auto source = spec_source::spec_source_for_current_outcome_at(locator, *authority, g);
      // The runtime must match as well: a queued draft is generated only by the runtime it was
      // queued with.
      if (!source || source->revision != queued->revision ||
          source->source_hash != queued->source_hash || source->runtime != queued->runtime) {
        return std::nullopt;
      }
      auto folder = spec_working_directory(g.id);
      if (!folder) return std::nullopt;
      auto inputs = spec_invocation_inputs(providers_, *source, *folder);
      if (!inputs) return std::nullopt;
      return SpecDraftGenerationProbe{
          source->locator_store_connection_id, source->source_hash, source->runtime,
          std::move(inputs->request),          source->revision,    id,
          SpecPreparationKind::kQueued};
    }();
    if (probe) return probe;
    // The draft is failed by its copied id, and the next pass scans the drafts again from the
    // start.
    if (auto failed = fail_queued(spec_publications_, id, kQueuedImpossibleMessage); !failed) {
      return std::unexpected(std::move(failed).error());
    }
  }
}

RuntimeResult<void> SpecDrafts::fail_queued_spec_draft_preparation(
    const SpecDraftGenerationProbe& probe) {
  // Only a queued probe that carries a draft id can be failed here. Manual and retry probes are
  // rejected.
  if (probe.kind != SpecPreparationKind::kQueued || !probe.draft_id) {
    return std::unexpected(configuration_failed());
  }
  return fail_queued(spec_publications_, *probe.draft_id, kQueuedNotStartedMessage);
}

}  // namespace tarnwick::session
