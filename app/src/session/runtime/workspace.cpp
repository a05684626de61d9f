/*
 * Builds the workspace snapshot: it retries waiting store recoveries, lists the active store's
 * Grillings, and projects each one through a ProjectionCache that reuses a shared projection whose
 * JSON is already written. It then gathers store failures, connections, spec-draft summaries and
 * Outcome capabilities into `rest`. WorkspaceSnapshot::json writes `rest` with its codec and
 * splices the kept texts in place of the four projected members. If any kept text is missing, it
 * encodes the whole record instead. A cache expects one project() call per listed Grilling, then
 * one end_snapshot() per snapshot.
 */
#include "session/runtime/workspace.h"

#include <algorithm>
#include <optional>
#include <unordered_map>

#include "base/overloaded.h"
#include "contract/contract.h"
#include "session/grillings/projection.h"
#include "session/spec_drafts/specs.h"
#include "session/spec_publication/views.h"

namespace tarnwick::session {

namespace {

namespace sp = spec_publication::records;

// Each pending store gets one recovery attempt. The id stays pending and gets
// kRecoveryWaitingMessage recorded if the session no longer has the id or
// recover_interrupted_drives() returns false. It leaves pending only on success.
void retry_waiting_recoveries(const WorkspaceSources& sources) {
  RecoveryState& recovery = sources.recovery;
  // The ids are copied because the loop erases from `recovery.pending`, which would break
  // iteration over the container itself.
  std::vector<std::string> ids(recovery.pending.begin(), recovery.pending.end());
  // Sorting makes stores retry, and failures get recorded, in id order whatever order `pending`
  // keeps.
  std::sort(ids.begin(), ids.end());
  for (const std::string& id : ids) {
    const auto position = sources.session.position_of(id);
    if (position && sources.session.store_at(*position).recover_interrupted_drives()) {
      recovery.pending.erase(id);
      continue;
    }
    recovery.record_failure(id, kRecoveryWaitingMessage);
  }
}

// The view points into `users`, so it stays valid only while that map lives unchanged.
std::optional<std::string_view> user_of(
    const std::unordered_map<std::string, std::string>& users, const std::string& id) {
  auto found = users.find(id);
  if (found == users.end()) return std::nullopt;
  return std::string_view(found->second);
}

// An Outcome capability is added only for an authored Grilling with an outcome, and only when
// exactly one Drive qualifies. That Drive must be a non-superseded Outcome-target Drive that
// Succeeded, with an execution and a GrillingOutcomeResultDto result. For example, two such Drives
// give candidates = 2, and nothing is added.
void add_outcome_capability(const contract::GrillingDto& g,
                            std::vector<contract::SpecOutcomeCapabilityDto>& out) {
  if (!g.is_author || !g.outcome) return;
  const contract::DriveDto* candidate = nullptr;
  std::size_t candidates = 0;
  for (const auto& drive : g.drives) {
    if (drive.superseded || drive.target != contract::DriveTargetDto::kOutcome ||
        drive.status != contract::DriveStatusDto::kSucceeded || !drive.execution ||
        !drive.result ||
        !std::holds_alternative<contract::GrillingOutcomeResultDto>(*drive.result)) {
      continue;
    }
    candidate = &drive;
    ++candidates;
  }
  // Zero candidates means none to offer. More than one leaves the Drive ambiguous, so neither case
  // adds a capability.
  if (candidates != 1) return;
  // Support is judged from the harness and provider of the single candidate's runtime selection.
  const auto& selection = candidate->execution->runtime_selection;
  out.push_back({g.id, candidate->id,
                 spec_generation_runtime_supported(selection.harness, selection.provider)});
}

// Maps each blocked reason one-to-one to its contract value of the same name.
contract::SpecAutoPublicationBlockedReasonDto project_block_reason(
    sp::SpecAutomaticPublicationBlockedReason reason) {
  using R = sp::SpecAutomaticPublicationBlockedReason;
  using D = contract::SpecAutoPublicationBlockedReasonDto;
  switch (reason) {
    case R::kPublisherUnavailable: return D::kPublisherUnavailable;
    case R::kGithubSignedOut: return D::kGithubSignedOut;
    case R::kRepositoryUnavailable: return D::kRepositoryUnavailable;
    case R::kRepositoryMismatch: return D::kRepositoryMismatch;
    case R::kAccountMismatch: return D::kAccountMismatch;
    case R::kLinearConnectionUnavailable: return D::kLinearConnectionUnavailable;
    case R::kLinearSignedOut: return D::kLinearSignedOut;
    case R::kLinearTeamMismatch: return D::kLinearTeamMismatch;
    case R::kLinearActorMismatch: return D::kLinearActorMismatch;
  }
  // Reached only for a value outside the named enumerators.
  return D::kPublisherUnavailable;
}

// std::visit needs a lambda for every alternative of the state variant, so a new state without a
// case here fails to compile.
contract::SpecDraftStateDto project_draft_state(const sp::SpecDraftState& state) {
  using D = contract::SpecDraftStateDto;
  return std::visit(base::Overloaded{
                        [](const sp::spec_draft_state::Queued&) { return D::kQueued; },
                        [](const sp::spec_draft_state::Generating&) { return D::kGenerating; },
                        [](const sp::spec_draft_state::Ready&) { return D::kReady; },
                        [](const sp::spec_draft_state::Failed&) { return D::kFailed; },
                    },
                    state);
}


}  // namespace

std::string_view store_connection_failure_message(config::StoreConnectionFailureKind kind) {
  switch (kind) {
    case config::StoreConnectionFailureKind::kUnavailable:
      return "Store Connection is unavailable.";
    case config::StoreConnectionFailureKind::kCredentialMissing:
      return "Store credential is missing.";
    case config::StoreConnectionFailureKind::kCredentialUnreadable:
      return "The machine credential store is unavailable.";
  }
  // Reached only for a kind outside the named enumerators.
  return "Store Connection failed.";
}

// The full draft, with its title and body. The summary form in project_spec_drafts carries
// neither, only state, version, failure and publication.
contract::SpecDraftDto project_draft(const sp::StoredSpecDraft& draft) {
  return contract::SpecDraftDto{draft.id.to_string(),
                                {draft.revision.grilling_id.to_string(),
                                 draft.revision.outcome_drive_id.to_string()},
                                project_draft_state(draft.state),
                                draft.edit_version,
                                draft.title,
                                draft.body};
}

// Dereferences `sources.spec_publications` without a check, so callers must pass an open store.
// Drafts come out in document order.
std::vector<contract::SpecDraftSummaryDto> project_spec_drafts(const WorkspaceSources& sources) {
  const auto& store = *sources.spec_publications;
  std::vector<contract::SpecDraftSummaryDto> drafts;
  drafts.reserve(store.document().drafts.size());
  for (const auto& draft : store.document().drafts) {
    contract::SpecDraftSummaryDto dto;
    dto.draft_id = draft.id.to_string();
    dto.revision = {draft.revision.grilling_id.to_string(),
                    draft.revision.outcome_drive_id.to_string()};
    dto.state = project_draft_state(draft.state);
    dto.edit_version = draft.edit_version;
    if (draft.failure) dto.failure_reason = sp::sentence(*draft.failure);
    const auto history = store.publication_history_for_draft(draft.id);
    // Publication history decides the notice. One entry gives a publication summary, and two or
    // more give a conflict notice. With none, a blocked notice appears only if a current automatic
    // block exists and its source is still current; otherwise the draft has neither.
    if (history.size() == 1) {
      dto.publication = project_publication_summary(*history.front());
    } else if (history.size() > 1) {
      dto.publication_notice = project_historical_publication_conflict(history);
    } else if (const auto* block = store.current_automatic_publication_block_for_draft(draft.id);
               block != nullptr && automatic_block_has_current_source(
                                       sources.session, sources.settings, store, *block)) {
      dto.publication_notice = contract::AutomaticBlockedNoticeDto{
          project_publication_destination(block->destination),
          project_block_reason(block->reason)};
    }
    drafts.push_back(std::move(dto));
  }
  return drafts;
}

// --- Projections ------------------------------------------------------------------------------

namespace {

// The JSON texts of `refs` joined by commas: a run of array elements.
std::optional<std::string> joined_json(const std::vector<contract::QuestionQueueRefDto>& refs) {
  // An empty list yields an empty string, not none, and write_texts skips that. One ref that fails
  // to encode makes the whole run none, so a partial run is never kept.
  std::string joined;
  for (const auto& ref : refs) {
    auto text = contract::to_json(ref);
    if (!text) return std::nullopt;
    if (!joined.empty()) joined.push_back(',');
    joined += *text;
  }
  return joined;
}

// The record is always projected, but its JSON stays none when encoding fails. Queue entries come
// only from active Grillings and from threads not Resolved.
ProjectedGrilling project_listed(const grilling::Grilling& g, std::string_view store_connection_id,
                                 std::optional<std::string_view> user,
                                 const ReadinessMap& readiness, const AuthorityMap& authorities) {
  ProjectedGrilling out;
  out.record = project_grilling(g, store_connection_id, user, readiness, authorities);
  if (auto text = contract::to_json(out.record)) out.json = std::move(*text);
  if (g.lifecycle == grilling::GrillingLifecycle::kActive) {
    for (const auto& thread : g.threads) {
      if (std::holds_alternative<grilling::question_thread_state::Resolved>(thread.state)) continue;
      // Searching from the back picks the newest question that is not superseded. A thread whose
      // questions are all superseded adds no entry.
      const auto current = std::find_if(thread.questions.rbegin(), thread.questions.rend(),
                                        [](const grilling::Question& q) { return !q.superseded; });
      if (current == thread.questions.rend()) continue;
      contract::QuestionQueueRefDto ref =
          project_queue_ref(g, store_connection_id, thread, *current, user);
      // An unrouted entry joins the open pool. A routed one is kept only when it is routed to this
      // user, so with no user every routed entry is dropped.
      if (!ref.routed_to) {
        out.open_pool_threads.push_back(std::move(ref));
      } else if (user && *ref.routed_to == *user) {
        out.routed_threads.push_back(std::move(ref));
      }
    }
  }
  out.open_pool_json = joined_json(out.open_pool_threads);
  out.routed_json = joined_json(out.routed_threads);
  // Kept until the Grilling changes, for every Grilling: without the room the writing grew
  // them by, they take about a third less.
  for (auto* text : {&out.json, &out.open_pool_json, &out.routed_json}) {
    if (*text) (*text)->shrink_to_fit();
  }
  return out;
}

}  // namespace

// Reuses the entry for this Grilling id when the connection, user and readiness match what it was
// projected with. The Grilling must also be the same shared object or compare equal.
SharedProjection ProjectionCache::project(const store::SharedGrilling& grilling,
                                          std::string_view store_connection_id,
                                          std::optional<std::string_view> user,
                                          const ReadinessMap& readiness,
                                          const AuthorityMap& authorities) {
  // Copy states name stores through the authority map, so a new map may change any projection.
  if (authorities != authorities_) {
    entries_.clear();
    authorities_ = authorities;
  }
  // A new id gets a default Entry, and `inserted` then forces a projection below.
  auto [found, inserted] = entries_.try_emplace(grilling->id);
  Entry& entry = found->second;
  const bool same_inputs = !inserted && entry.store_connection_id == store_connection_id &&
                           entry.user == user && entry.readiness == readiness;
  // Another equal object (a store that reads afresh each time) shows the same.
  if (same_inputs && (entry.source == grilling || *entry.source == *grilling)) {
    // Keeping the newest pointer lets the next call match by identity and skip the deep
    // comparison.
    entry.source = grilling;
    entry.listed = true;
    return entry.projection;
  }
  entry.projection = std::make_shared<const ProjectedGrilling>(
      project_listed(*grilling, store_connection_id, user, readiness, authorities));
  entry.source = grilling;
  entry.store_connection_id = std::string(store_connection_id);
  entry.user = user ? std::optional<std::string>(*user) : std::nullopt;
  entry.readiness = readiness;
  // Marks the entry as listed in this snapshot so end_snapshot keeps it.
  entry.listed = true;
  return entry.projection;
}

// Removes every entry not projected since the last call, then clears the marks for the next
// snapshot. For example, if the last snapshot listed A and B and this one lists only A, then B is
// dropped here. Skipping this call leaves stale entries and marks in place.
void ProjectionCache::end_snapshot() {
  std::erase_if(entries_, [](const auto& item) { return !item.second.listed; });
  for (auto& [id, entry] : entries_) entry.listed = false;
}

// --- The snapshot -----------------------------------------------------------------------------

namespace {

// The members a snapshot keeps as projections; the rest of the record is written by its codec.
constexpr std::string_view kGrillingsKey = "grillings";
constexpr std::string_view kArchivedGrillingsKey = "archivedGrillings";
constexpr std::string_view kRoutedThreadsKey = "routedThreads";
constexpr std::string_view kOpenPoolThreadsKey = "openPoolThreads";

using ProjectedText = std::optional<std::string> ProjectedGrilling::*;

// Each kept text goes in as already-written JSON. A queue run holds several comma-joined elements,
// so it goes in as one written value that adds many array elements.
void write_texts(base::json::Writer& writer, const std::vector<SharedProjection>& projections,
                 ProjectedText text) {
  writer.begin_array();
  for (const auto& projection : projections) {
    const auto& value = (*projection).*text;
    // An empty run of queue entries adds no element.
    if (value && !value->empty()) writer.written_value(*value);
  }
  writer.end_array();
}

std::size_t text_size(const std::vector<SharedProjection>& projections) {
  std::size_t bytes = 0;
  for (const auto& projection : projections) {
    for (const auto* text :
         {&projection->json, &projection->open_pool_json, &projection->routed_json}) {
      // The extra byte per text covers the comma that separates it from its neighbour.
      if (*text) bytes += (*text)->size() + 1;
    }
  }
  return bytes;
}

}  // namespace

// Queue entries are concatenated in Grilling order. Archived Grillings add only their records,
// since their queue lists stay empty.
contract::GrillingWorkspaceDto WorkspaceSnapshot::record() const {
  contract::GrillingWorkspaceDto out = rest;
  out.grillings.reserve(grillings.size());
  for (const auto& projection : grillings) {
    out.grillings.push_back(projection->record);
    out.open_pool_threads.insert(out.open_pool_threads.end(), projection->open_pool_threads.begin(),
                                 projection->open_pool_threads.end());
    out.routed_threads.insert(out.routed_threads.end(), projection->routed_threads.begin(),
                              projection->routed_threads.end());
  }
  out.archived_grillings.reserve(archived_grillings.size());
  for (const auto& projection : archived_grillings) {
    out.archived_grillings.push_back(projection->record);
  }
  return out;
}

// All three texts must exist, even for an archived Grilling, whose queue texts are empty strings
// rather than none.
bool WorkspaceSnapshot::writable() const {
  for (const auto* list : {&grillings, &archived_grillings}) {
    for (const auto& projection : *list) {
      if (!projection->json || !projection->open_pool_json || !projection->routed_json) {
        return false;
      }
    }
  }
  return true;
}

// The codec writes `rest` member by member and calls the lambda for each key. Returning true means
// the lambda wrote that member from the kept texts, and false lets the codec write `rest`'s own
// value. Both queue members come only from `grillings`, since archived Grillings have no entries.
void WorkspaceSnapshot::write(base::json::Writer& writer) const {
  base::json::write_record_replacing(
      writer, rest, [&](std::string_view key, base::json::Writer& out) {
        if (key == kGrillingsKey) {
          write_texts(out, grillings, &ProjectedGrilling::json);
        } else if (key == kArchivedGrillingsKey) {
          write_texts(out, archived_grillings, &ProjectedGrilling::json);
        } else if (key == kRoutedThreadsKey) {
          write_texts(out, grillings, &ProjectedGrilling::routed_json);
        } else if (key == kOpenPoolThreadsKey) {
          write_texts(out, grillings, &ProjectedGrilling::open_pool_json);
        } else {
          return false;
        }
        return true;
      });
}

std::expected<std::string, base::json::Error> WorkspaceSnapshot::json() const {
  // The codec then names the text it could not write.
  if (!writable()) return contract::to_json(record());
  base::json::Writer writer;
  // Growing the buffer would copy megabytes of written Grillings, so it is sized once: the kept
  // texts, and for the other members a share per Grilling (their ids, Outcome capabilities and
  // spec-draft summaries grow with the number of Grillings) above a fixed part.
  const std::size_t listed = grillings.size() + archived_grillings.size();
  // For example, 100 listed Grillings, 20 drafts and 2,000,000 bytes of kept text reserve
  // 2,000,000 + 65,536 + 120 × 512 = 2,126,976 bytes.
  writer.reserve(text_size(grillings) + text_size(archived_grillings) + 64 * 1024 +
                 (listed + rest.spec_drafts.size()) * 512);
  write(writer);
  return std::move(writer).finish();
}

// Order matters here. Recoveries run first, then users and authorities are read, then the active
// store is listed and projected. The cache is closed next, then the rest of the record is
// gathered.
WorkspaceSnapshot build_workspace_snapshot(const WorkspaceSources& sources) {
  GrillingSession& session = sources.session;
  const config::WorkspaceSettings& settings = sources.settings;

  // Before anything is listed: a store recovered now shows its Grillings recovered the first
  // time they show at all.
  retry_left_recoveries(session, sources.recovery, sources.drives_running_here,
                        sources.store_failures);
  // A recovery pass would turn this process's own Running Drive into Interrupted, and its
  // result could then no longer be saved.
  if (!sources.leased && !sources.holds_prepared_drive) {
    retry_waiting_recoveries(sources);
    sources.recovery.keep_interrupted(session, unix_seconds_now());
  }

  // Only connections for which the session reports a user get an entry. Their Grillings are
  // projected with no user otherwise.
  std::unordered_map<std::string, std::string> users;
  for (const auto& connection : sources.store_connections) {
    if (auto user = session.store_user(connection.id)) users.try_emplace(connection.id, *user);
  }
  const AuthorityMap authorities = session.authority_locations();

  WorkspaceSnapshot snapshot;
  contract::GrillingWorkspaceDto& workspace = snapshot.rest;
  workspace.active_store_connection_id = settings.active_store_connection_id;
  if (settings.active_provider_connection_id) {
    workspace.active_provider_connection_id = settings.active_provider_connection_id->to_string();
  }

  // Without a shared cache, a local one projects every Grilling anew and is discarded on return,
  // while the snapshot keeps its projections.
  ProjectionCache uncached;
  ProjectionCache& cache = sources.projections != nullptr ? *sources.projections : uncached;
  std::vector<StoreFailure> listing_failures;
  if (const auto& active_id = settings.active_store_connection_id) {
    auto listing = session.shared_listing(*active_id);
    listing_failures = std::move(listing.failures);
    const auto user = user_of(users, *active_id);
    // Archived Grillings are projected with an empty readiness map. Only active ones compute
    // readiness from the session and the lease.
    const ReadinessMap none;
    for (const store::SharedGrilling& g : listing.grillings) {
      if (g->lifecycle == grilling::GrillingLifecycle::kArchived) {
        snapshot.archived_grillings.push_back(
            cache.project(g, *active_id, user, none, authorities));
      } else {
        const ReadinessMap readiness =
            readiness_of(session, *g, sources.capability_chain, sources.leased);
        snapshot.grillings.push_back(cache.project(g, *active_id, user, readiness, authorities));
      }
    }
  }
  // Called even with no active store, which then empties the cache.
  cache.end_snapshot();

  // Authored ids list active Grillings first, then archived ones, each in listing order.
  for (const auto* list : {&snapshot.grillings, &snapshot.archived_grillings}) {
    for (const auto& projection : *list) {
      if (projection->record.is_author) {
        workspace.authored_grilling_ids.push_back(projection->record.id);
      }
    }
  }
  for (const auto& id : settings.pinned_grilling_ids) {
    workspace.pinned_grilling_ids.push_back(id.to_string());
  }

  workspace.runtime = sources.capability_chain;

  // Failures are gathered in a fixed order. First come connection failures of the active store,
  // then listing failures, then recovery failures of the active store, then the
  // provider-configuration failure.
  if (const auto& active_id = settings.active_store_connection_id) {
    for (const auto& failure : sources.store_failures) {
      if (failure.connection_id == *active_id) {
        workspace.store_failures.push_back(
            {failure.connection_id, std::string(store_connection_failure_message(failure.kind))});
      }
    }
  }
  // Listing failures are not filtered by id, because they come from the active store's listing.
  for (auto& failure : listing_failures) {
    workspace.store_failures.push_back(
        {std::move(failure.store_connection_id), std::move(failure.message)});
  }
  if (const auto& active_id = settings.active_store_connection_id) {
    for (const auto& failure : sources.recovery.failures) {
      if (failure.store_connection_id == *active_id) {
        workspace.store_failures.push_back({failure.store_connection_id, failure.message});
      }
    }
  }
  if (sources.provider_configuration_failed) {
    workspace.store_failures.push_back({std::string(kProviderConnectionsFailureId),
                                        std::string(kProviderConnectionsFailureMessage)});
  }

  workspace.store_connections.assign(sources.store_connections.begin(),
                                     sources.store_connections.end());
  workspace.provider_connections.assign(sources.provider_connections.begin(),
                                        sources.provider_connections.end());
  // Spec drafts stay empty while the spec-publication store is not open.
  if (sources.spec_publications != nullptr) {
    workspace.spec_drafts = project_spec_drafts(sources);
  }
  for (const auto* list : {&snapshot.grillings, &snapshot.archived_grillings}) {
    for (const auto& projection : *list) {
      add_outcome_capability(projection->record, workspace.spec_outcome_capabilities);
    }
  }
  return snapshot;
}

// Runs the full snapshot, recovery retries included, and returns the assembled record, not the
// shared projections.
contract::GrillingWorkspaceDto build_workspace(const WorkspaceSources& sources) {
  return build_workspace_snapshot(sources).record();
}

}  // namespace tarnwick::session
