// The locked steps of a manual publication: prepare (record the reviewed edit, then issue a
// capability once the repository, the `gh` login and the documentation were read without the
// lock) and confirm (revalidate, claim the intent saved pending, then settle what the one send
// gave).

#include <algorithm>
#include <limits>

#include "base/try.h"
#include "base/unicode.h"
#include "session/spec_publication/spec_publications.h"
#include "session/spec_publication/views.h"
#include "spec_source/spec_source.h"

namespace tarnwick::session {

// Binds the collaborators that the locked steps read and write: the connected session, the working
// folders, the store connections, the settings, the persisted publication document and the
// in-memory capabilities.
SpecPublications::SpecPublications(
    ConnectedSession& connected, WorkingFolders& working_folders,
    const StoreConnections& store_connections, const config::WorkspaceSettingsStore& settings,
    spec_publication::persistence::SpecPublicationStore& spec_publications,
    SpecPublicationCapabilities& capabilities)
    : connected_(connected),
      working_folders_(working_folders),
      store_connections_(store_connections),
      settings_(settings),
      spec_publications_(spec_publications),
      capabilities_(capabilities) {}

namespace sp = spec_publication::records;
namespace ce = contract::error;

namespace {

// Returned only when the Store's current user differs from the Grilling's author. Every other
// failed lookup in revalidation reports staleness instead.
GrillingCommandError not_author_to_publish() {
  return GrillingCommandError::make(contract::code::kNotGrillingAuthor,
                                    "Only the Grilling Author can publish this spec.");
}

// One error covers both a missing login and a malformed one, so the caller cannot tell them apart.
GrillingCommandError github_account_unavailable() {
  return GrillingCommandError::make(contract::code::kSpecGithubAccountUnavailable,
                                    "Tarnwick could not verify the active GitHub account.");
}

// The login, unchanged, when `gh` gave a usable one.
RuntimeResult<std::string> require_active_github_login(const std::optional<std::string>& login) {
  if (!login) return std::unexpected(github_account_unavailable());
  // Surrounding white space makes the login unusable rather than being trimmed away. For example,
  // "octo\n" trims to "octo", which differs from the input, so it is rejected; an empty or
  // all-blank login trims to empty and is rejected too.
  const std::string_view trimmed = base::trim_white_space(*login);
  if (trimmed.empty() || trimmed != *login) return std::unexpected(github_account_unavailable());
  return *login;
}

// Only the first GitHub intent in the draft's history is examined, and Linear intents are skipped.
// With no GitHub intent nothing blocks. Otherwise the review is blocked unless that intent has the
// same repository and login, the same review hash, and is Unknown with checked_absent set. For
// example, a checked-absent intent for the same account does not block, but the same intent under
// another login does.
bool has_github_intent_blocking_review(
    const spec_publication::persistence::SpecPublicationIntentHistory& history,
    const config::GitHubDestination& reviewed, std::string_view review_hash) {
  const auto first = std::find_if(history.begin(), history.end(), [](const auto* intent) {
    return std::holds_alternative<config::GitHubDestination>(intent->destination.target);
  });
  if (first == history.end()) return false;
  const auto& intent = **first;
  // Null for every state other than Unknown, so a published or still-pending intent always blocks.
  const auto* unknown = std::get_if<sp::spec_publication_intent_state::Unknown>(&intent.state);
  // Only an issue proven absent may be published again, and only exactly as reviewed before.
  return !(std::get<config::GitHubDestination>(intent.destination.target) == reviewed &&
           intent.content_hash == review_hash && unknown != nullptr && unknown->checked_absent);
}

// The draft as it stands now still is what the capability's review saw: the same revision,
// source, author, lifecycle, edit and reviewed text.
RuntimeResult<void> still_as_reviewed(const SpecPublicationLocalAuthority& local,
                                      const SpecPublicationCapability& capability) {
  // The hash is recomputed from the draft's current revision and the capability's reviewed text. A
  // new Outcome revision therefore changes it even when the text is the same.
  auto review_hash =
      sp::publication_review_hash(local.source.revision, capability.title, capability.body);
  if (!review_hash) return std::unexpected(publication_error(review_hash.error()));
  // A mismatch in any single field makes the whole capability stale. A failure to compute the hash
  // is reported as a publication error, not as staleness.
  if (local.source.revision != capability.revision ||
      local.source.source_hash != capability.source_hash ||
      local.source.author != capability.author || local.lifecycle != capability.lifecycle ||
      local.source.edit_version != capability.edit_version ||
      *review_hash != capability.review_hash) {
    return std::unexpected(publication_stale());
  }
  return {};
}

}  // namespace

// Projects the two snapshots for the preview. When no current snapshot could be captured,
// current_head_oid stays unset, current_verified is false and changed is true.
contract::SpecContextSnapshotReviewDto SpecContextSnapshotEvidence::review() const {
  contract::SpecContextSnapshotReviewDto dto;
  dto.generated_head_oid = generated.head_oid;
  if (current) dto.current_head_oid = current->head_oid;
  dto.current_verified = current.has_value();
  // A missing current snapshot counts as changed, so an unverifiable snapshot is never shown as
  // unchanged.
  dto.changed = !current || *current != generated;
  dto.scope = generated.scope;
  dto.document_count = generated.document_count;
  dto.total_bytes = generated.total_bytes;
  return dto;
}

// The draft must exist and be Ready. Its Grilling is found through the store connection recorded
// on the draft, and the Store user must be that Grilling's author. The spec source is then derived
// afresh for the current Outcome, and its revision and hash must match the draft. The returned
// authority carries the draft's stored values.
RuntimeResult<SpecPublicationSourceAuthority> SpecPublications::revalidate_draft_source_authority(
    const sp::SpecDraftId& draft_id) {
  const sp::StoredSpecDraft* draft = spec_publications_.draft(draft_id);
  if (draft == nullptr || !draft->is<sp::spec_draft_state::Ready>()) {
    return std::unexpected(publication_stale());
  }
  const std::string& locator = draft->locator_store_connection_id;
  auto located = connected_.session().get_grilling(locator, draft->revision.grilling_id);
  // Both a failed lookup and an absent Grilling count as stale.
  if (!located || !*located) return std::unexpected(publication_stale());
  const grilling::Grilling& g = (*located)->grilling;
  auto user = connected_.session().store_user(locator);
  if (!user) return std::unexpected(publication_stale());
  if (g.author != *user) return std::unexpected(not_author_to_publish());
  auto authority = connected_.session().store_authority_id(locator);
  if (!authority) return std::unexpected(publication_stale());
  // Deriving the source again is what detects a newer Outcome. For example, a draft built on an
  // older revision no longer matches source->revision.
  auto source = spec_source::spec_source_for_current_outcome_at(locator, *authority, g);
  if (!source || source->revision != draft->revision || source->source_hash != draft->source_hash) {
    return std::unexpected(publication_stale());
  }
  return SpecPublicationSourceAuthority{draft->source_hash, g.author, draft->revision,
                                        draft->edit_version};
}

// Adds what the local publication depends on to the source authority: the draft's bound working
// folder, its recorded context snapshot, and the Grilling's current lifecycle. The draft and
// Grilling are looked up again here rather than reused from the source check.
RuntimeResult<SpecPublicationLocalAuthority> SpecPublications::revalidate_draft_local_authority(
    const sp::SpecDraftId& draft_id) {
  auto source = TRY(revalidate_draft_source_authority(draft_id));
  const sp::StoredSpecDraft* draft = spec_publications_.draft(draft_id);
  if (draft == nullptr) return std::unexpected(publication_stale());
  auto folder = working_folders_.bound_working_folder(draft->revision.grilling_id);
  if (!folder) return std::unexpected(publication_stale());
  auto located = connected_.session().get_grilling(draft->locator_store_connection_id,
                                                   draft->revision.grilling_id);
  if (!located || !*located) return std::unexpected(publication_stale());
  return SpecPublicationLocalAuthority{std::move(source), std::move(*folder),
                                       draft->context_snapshot, (*located)->grilling.lifecycle};
}

// Validates the request's text, decides from the draft's intents and edit version whether this
// prepare records a new edit, and withdraws earlier capabilities for the draft. It returns a probe
// holding the stored text and version for the unlocked evidence step.
RuntimeResult<SpecPublicationReviewProbe> SpecPublications::begin_prepare_spec_publication(
    const contract::PrepareSpecPublicationRequest& request) {
  const sp::SpecDraftId draft_id{request.draft_id};
  auto local = TRY(revalidate_draft_local_authority(draft_id));
  auto content = sp::normalize_and_validate_draft_content(request.title, request.body);
  if (!content) return std::unexpected(publication_error(content.error()));

  // The edit is recorded on a copy of the whole document, saved, and only then kept.
  spec_publication::persistence::SpecPublicationDocument changed = spec_publications_.document();
  const auto held = std::find_if(changed.drafts.begin(), changed.drafts.end(),
                                 [&](const sp::StoredSpecDraft& d) { return d.id == draft_id; });
  // These checks repeat on the copy about to be changed, because the earlier revalidation read the
  // stored document, not this copy.
  if (held == changed.drafts.end()) {
    return std::unexpected(publication_error(sp::SpecPublicationError::kDraftNotFound));
  }
  if (!held->is<sp::spec_draft_state::Ready>()) {
    return std::unexpected(publication_error(sp::SpecPublicationError::kDraftNotReady));
  }
  // Compares against the normalized text, so input that only normalizes to the stored text counts
  // as unchanged.
  const bool unchanged = held->title == content->title && held->body == content->body;
  // Once any intent exists for the draft, its text is fixed. Identical text still passes, without
  // a new edit version.
  const bool frozen = std::any_of(
      changed.intents.begin(), changed.intents.end(),
      [&](const sp::StoredSpecPublicationIntent& intent) { return intent.draft_id == draft_id; });
  if (frozen) {
    if (!unchanged) {
      return std::unexpected(publication_error(sp::SpecPublicationError::kStateConflict));
    }
  } else if (request.expected_edit_version != held->edit_version) {
    if (!unchanged) {
      return std::unexpected(publication_error(sp::SpecPublicationError::kEditStale));
    }
  } else {
    // Adding one to the largest version would wrap to 0, so that version is refused as a conflict.
    if (request.expected_edit_version == std::numeric_limits<std::uint64_t>::max()) {
      return std::unexpected(publication_error(sp::SpecPublicationError::kStateConflict));
    }
    // Every prepare that presents the current version records a new edit, even of equal text.
    held->edit_version = request.expected_edit_version + 1;
    held->title = content->title;
    held->body = content->body;
    // A failed save is returned as a publication error before anything else in this step changes.
    if (auto saved = spec_publications_.commit(std::move(changed)); !saved) {
      return std::unexpected(publication_error(saved.error()));
    }
  }

  // Every path that gets past the checks above reaches this point, including frozen and
  // stale-but-unchanged ones. Each prepare therefore withdraws what earlier prepares of this draft
  // issued.
  capabilities_.withdraw_for_draft(draft_id);
  // The text and version come from the saved document, so the probe holds what was actually
  // stored.
  const sp::StoredSpecDraft* stored = spec_publications_.draft(draft_id);
  if (stored == nullptr || !stored->title || !stored->body) {
    return std::unexpected(publication_stale());
  }
  // The local authority was read before the edit was recorded. For example, expected version 3 is
  // saved as 4, and local is set to 4 so that finish's fresh revalidation compares equal.
  local.source.edit_version = stored->edit_version;
  return SpecPublicationReviewProbe{std::move(local), draft_id, *stored->title, *stored->body};
}

// Runs after the unlocked evidence step. It checks that nothing local moved since begin, that a
// repository and a usable login were found, and that no earlier GitHub intent blocks this review.
// It then issues the capability and projects the preview from it.
RuntimeResult<contract::SpecPublicationPreviewDto>
SpecPublications::finish_prepare_spec_publication(const SpecPublicationReviewProbe& probe,
                                                  const SpecPublicationEvidence& evidence) {
  auto local = revalidate_draft_local_authority(probe.draft_id);
  if (!local) return std::unexpected(std::move(local).error());
  // Any difference stales the preview, such as a rebound folder, a lifecycle change or another
  // prepare's edit.
  if (*local != probe.local) return std::unexpected(publication_stale());
  // Staleness is checked before the repository error, so a stale draft reports stale even when the
  // repository did not resolve.
  if (!evidence.repository) return std::unexpected(repository_error(evidence.repository.error()));
  const config::GitHubRepositoryIdentity& repository = *evidence.repository;
  auto login = TRY(require_active_github_login(evidence.login));
  const sp::OutcomeRevision& revision = probe.local.source.revision;
  auto review_hash = sp::publication_review_hash(revision, probe.title, probe.body);
  if (!review_hash) return std::unexpected(publication_error(review_hash.error()));
  // Evidence exists only when the draft recorded a snapshot. Its current half may be empty if it
  // could not be captured.
  std::optional<SpecContextSnapshotEvidence> context_evidence;
  if (probe.local.context_snapshot) {
    context_evidence =
        SpecContextSnapshotEvidence{*probe.local.context_snapshot, evidence.current_snapshot};
  }
  // The destination is the resolved repository under the active login, and the same values go into
  // the capability.
  if (has_github_intent_blocking_review(
          spec_publications_.publication_history_for_draft(probe.draft_id),
          config::GitHubDestination{repository, login}, *review_hash)) {
    return std::unexpected(publication_stale());
  }

  // The capability keeps every value that confirm compares again, including the context evidence
  // exactly as reviewed.
  const base::Uuid capability_id = capabilities_.issue(SpecPublicationCapability{
      probe.draft_id, revision, probe.local.source.edit_version, probe.local.lifecycle,
      probe.local.source.source_hash, probe.local.source.author, repository, login, probe.title,
      probe.body, *review_hash, context_evidence});

  contract::SpecPublicationPreviewDto preview;
  preview.capability_id = capability_id.to_string();
  preview.draft_id = probe.draft_id.to_string();
  preview.revision = project_revision(revision);
  preview.edit_version = probe.local.source.edit_version;
  preview.repository = project_repository(repository);
  preview.active_github_login = login;
  preview.title = probe.title;
  preview.body = probe.body;
  if (context_evidence) preview.context_snapshot = context_evidence->review();
  return preview;
}

// Looks the capability up without consuming it and checks that the draft is still as reviewed. The
// probe passes only the folder and snapshot that the unlocked evidence step needs.
RuntimeResult<SpecPublicationConfirmationProbe> SpecPublications::begin_confirm_spec_publication(
    const base::Uuid& capability_id) {
  const auto found = capabilities_.find(capability_id);
  if (!found) return std::unexpected(publication_stale());
  const SpecPublicationCapability& capability = *found;
  auto local = TRY(revalidate_draft_local_authority(capability.draft_id));
  TRY(still_as_reviewed(local, capability));
  return SpecPublicationConfirmationProbe{capability_id, std::move(local.working_folder),
                                          std::move(local.context_snapshot)};
}

// The capability is looked up again because it may have been withdrawn while the lock was free.
// Evidence is read afresh, and the folder must equal the probe's. Repository, login and the
// rebuilt context evidence must equal the capability's, so a snapshot that could be captured at
// review but not now is stale too.
RuntimeResult<PendingSpecPublicationDispatch> SpecPublications::finish_confirm_spec_publication(
    const SpecPublicationConfirmationProbe& probe, const SpecPublicationEvidence& evidence) {
  const auto found = capabilities_.find(probe.capability_id);
  if (!found) return std::unexpected(publication_stale());
  const SpecPublicationCapability& capability = *found;
  auto local = TRY(revalidate_draft_local_authority(capability.draft_id));
  if (!evidence.repository) return std::unexpected(repository_error(evidence.repository.error()));
  auto login = TRY(require_active_github_login(evidence.login));
  TRY(still_as_reviewed(local, capability));
  std::optional<SpecContextSnapshotEvidence> context_evidence;
  if (local.context_snapshot) {
    context_evidence =
        SpecContextSnapshotEvidence{*local.context_snapshot, evidence.current_snapshot};
  }
  if (local.working_folder != probe.working_folder ||
      *evidence.repository != capability.repository || login != capability.account_login ||
      context_evidence != capability.context_evidence) {
    return std::unexpected(publication_stale());
  }

  // Claims the pending intent under the reviewed destination with a Manual trigger.
  auto claim = spec_publications_.claim_pending_intent(
      capability.draft_id,
      config::SpecPublicationDestination{
          config::GitHubDestination{capability.repository, capability.account_login}},
      sp::spec_publication_trigger::Manual{});
  if (!claim) return std::unexpected(publication_error(claim.error()));
  // Any claim outcome other than Claimed is reported as stale.
  auto* claimed =
      std::get_if<spec_publication::persistence::spec_publication_claim::Claimed>(&*claim);
  if (claimed == nullptr) return std::unexpected(publication_stale());
  // Consumed only after a successful claim. Every earlier failure returns before this line and
  // leaves the capability in place.
  capabilities_.consume(probe.capability_id);
  const base::Uuid intent_id = claimed->claim.intent().id;
  return PendingSpecPublicationDispatch{std::move(local.working_folder), intent_id,
                                        capability.repository,
                                        std::move(claimed->claim).into_dispatch()};
}

RuntimeResult<contract::ConfirmSpecPublicationResultDto>
SpecPublications::finish_spec_publication_dispatch(sp::CompletedSpecPublicationDispatch completed) {
  auto intent = spec_publications_.settle_claimed(std::move(completed));
  if (!intent) return std::unexpected(publication_error(intent.error()));
  return project_confirmation_result(*intent);
}

}  // namespace tarnwick::session
