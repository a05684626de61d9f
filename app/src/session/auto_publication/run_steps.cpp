// The locked steps of an automatic publication: the probe taken when a draft's generation is
// recorded, and the claim or the block after the unlocked verification. Between them the lock was
// free, so each step re-derives the setting, the Linear descriptor, the draft and its local
// authority, and compares them with the probe.

#include <algorithm>

#include "base/try.h"
#include "session/auto_publication/authority.h"
#include "session/spec_publication/spec_publications.h"
#include "session/spec_publication/views.h"

namespace tarnwick::session {

namespace sp = spec_publication::records;
namespace claim = spec_publication::persistence::spec_publication_claim;

namespace {

// Still enabled with the probe's authority and destination.
bool setting_still_holds(const config::WorkspaceSettings& settings,
                         const AutomaticSpecPublicationProbe& probe) {
  // Only an enabled setting passes. Both the authority id and the destination must match, so a
  // setting that was turned off and then enabled again on the same destination fails because its
  // authority id differs.
  const auto* enabled =
      std::get_if<config::SpecAutoPublicationEnabled>(&settings.spec_auto_publication.state);
  return enabled != nullptr && enabled->authority_id == probe.authority_id &&
         enabled->destination == probe.destination;
}

// Generated on the Outcome, never edited, with content.
bool untouched_automatic_draft(const sp::StoredSpecDraft* draft) {
  // A null draft fails too. Edit version 1 is the version generation leaves, so a draft edited
  // once or more is never probed, claimed or blocked here, and a draft without a title or body is
  // not one either.
  return draft != nullptr && draft->trigger == sp::SpecDraftTrigger::kDraftOnOutcome &&
         draft->edit_version == 1 && draft->title && draft->body;
}

// Empty for a GitHub destination, and also empty for a Linear destination whose connection no
// longer matches on id, team and API origin. The block step compares this optional with the
// probe's, so both cases equal a probe that had no descriptor.
std::optional<LinearAuthorityDescriptor> linear_descriptor_now(
    const config::StoreConnectionRegistry& registry,
    const config::SpecPublicationDestination& destination) {
  const auto* linear = std::get_if<config::LinearDestination>(&destination.target);
  if (linear == nullptr) return std::nullopt;
  return current_linear_descriptor(registry.config(), *linear);
}

}  // namespace

// Automatic publication being off gives an empty optional, and the caller then quietly does
// nothing. Every other reason to skip is the stale error. A Linear destination without a matching
// connection still yields a probe; verification then blocks it as an unavailable connection.
RuntimeResult<std::optional<AutomaticSpecPublicationProbe>>
SpecPublications::automatic_spec_publication_probe(const sp::SpecDraftId& draft_id,
                                                   const std::filesystem::path& working_folder,
                                                   std::uint64_t epoch) {
  const auto* enabled = std::get_if<config::SpecAutoPublicationEnabled>(
      &settings_.settings().spec_auto_publication.state);
  if (enabled == nullptr) return std::optional<AutomaticSpecPublicationProbe>{};
  // Copied by value, because the lock is released before these values are used again.
  const config::SpecPublicationDestination destination = enabled->destination;
  const base::Uuid authority_id = enabled->authority_id;
  // An enabled setting whose destination no longer validates is stale, not off.
  if (!destination.validate()) return std::unexpected(auto_publication_stale());
  std::optional<LinearAuthorityDescriptor> descriptor =
      linear_descriptor_now(store_connections_.registry(), destination);

  const sp::StoredSpecDraft* draft = spec_publications_.draft(draft_id);
  if (draft == nullptr || !draft->is<sp::spec_draft_state::Ready>() ||
      !untouched_automatic_draft(draft)) {
    return std::unexpected(auto_publication_stale());
  }
  // The hash binds the revision, title and body. The claim and the block recompute it, so what is
  // sent is exactly the content probed here.
  auto review_hash = sp::publication_review_hash(draft->revision, *draft->title, *draft->body);
  if (!review_hash) return std::unexpected(auto_publication_stale());

  // An archived grilling, or a working folder other than the one whose generation just ended,
  // makes the draft stale.
  auto local = TRY(revalidate_draft_local_authority(draft_id));
  if (local.lifecycle == grilling::GrillingLifecycle::kArchived ||
      local.working_folder != working_folder) {
    return std::unexpected(auto_publication_stale());
  }
  return AutomaticSpecPublicationProbe{std::move(local),
                                       std::move(*review_hash),
                                       destination,
                                       std::move(descriptor),
                                       draft_id,
                                       authority_id,
                                       epoch};
}

// Re-checks under the lock everything the unlocked verification relied on. Any drift gives the
// stale error. An empty optional means the store answered without a new claim, and the run then
// sends and emits nothing.
RuntimeResult<std::optional<sp::SpecPublicationDispatch>>
SpecPublications::claim_automatic_spec_publication(
    const AutomaticSpecPublicationProbe& probe,
    const config::SpecPublicationDestination& verified) {
  if (verified != probe.destination || !setting_still_holds(settings_.settings(), probe)) {
    return std::unexpected(auto_publication_stale());
  }
  // The probe's descriptor must be present among the current connections, compared field by field
  // including the OAuth metadata. A probe without a descriptor skips this check.
  if (probe.linear_descriptor) {
    const auto current = linear_authority_descriptors(store_connections_.registry().config());
    if (std::find(current.begin(), current.end(), *probe.linear_descriptor) == current.end()) {
      return std::unexpected(auto_publication_stale());
    }
  }
  auto local = TRY(revalidate_draft_local_authority(probe.draft_id));
  // The local authority is compared as a whole, so any change in its source revision, edit
  // version, folder or lifecycle makes the claim stale.
  if (local != probe.local_authority || local.lifecycle == grilling::GrillingLifecycle::kArchived) {
    return std::unexpected(auto_publication_stale());
  }
  const sp::StoredSpecDraft* draft = spec_publications_.draft(probe.draft_id);
  // The Ready state is not checked again here. A null draft fails untouched_automatic_draft before
  // it is dereferenced.
  if (!untouched_automatic_draft(draft)) return std::unexpected(auto_publication_stale());
  auto review_hash = sp::publication_review_hash(draft->revision, *draft->title, *draft->body);
  if (!review_hash || *review_hash != probe.review_hash) {
    return std::unexpected(auto_publication_stale());
  }

  auto claimed = spec_publications_.claim_pending_intent(
      probe.draft_id, probe.destination,
      sp::spec_publication_trigger::Automatic{probe.authority_id});
  // A refusal here includes the store's refusal of an automatic claim on a blocked draft.
  if (!claimed) return std::unexpected(configuration_failed());
  // Any claim outcome other than Claimed turns into an empty optional rather than an error.
  auto* made = std::get_if<claim::Claimed>(&*claimed);
  if (made == nullptr) return std::optional<sp::SpecPublicationDispatch>{};
  return std::optional<sp::SpecPublicationDispatch>{std::move(made->claim).into_dispatch()};
}

// Drift in the setting, the connection, the local authority or the review hash returns false, not
// an error: no block is written against state that moved. Only a draft missing content, a hash
// that cannot be computed, or a store failure is an error. The run emits a snapshot only on true.
RuntimeResult<bool> SpecPublications::record_automatic_spec_publication_block(
    const AutomaticSpecPublicationProbe& probe, sp::SpecAutomaticPublicationBlockedReason reason) {
  if (!setting_still_holds(settings_.settings(), probe)) return false;
  // A Store Connection removed or edited since the probe: the block would name what no longer
  // exists, or what the user changed on purpose.
  if (std::holds_alternative<config::LinearDestination>(probe.destination.target) &&
      linear_descriptor_now(store_connections_.registry(), probe.destination) !=
          probe.linear_descriptor) {
    return false;
  }
  // Here a failed revalidation is false, while the claim propagates it as an error.
  auto local = revalidate_draft_local_authority(probe.draft_id);
  if (!local || *local != probe.local_authority ||
      local->lifecycle == grilling::GrillingLifecycle::kArchived) {
    return false;
  }
  const sp::StoredSpecDraft* draft = spec_publications_.draft(probe.draft_id);
  if (draft == nullptr || !draft->title || !draft->body) {
    return std::unexpected(auto_publication_stale());
  }
  auto review_hash = sp::publication_review_hash(draft->revision, *draft->title, *draft->body);
  if (!review_hash) return std::unexpected(auto_publication_stale());
  // The content changed after the probe, so a block would describe content that was never
  // verified.
  if (*review_hash != probe.review_hash) return false;

  // The block pins the source revision, source hash and edit version as they are now, with the
  // authority id. It stays current only while the setting keeps that authority id.
  sp::StoredSpecAutomaticPublicationBlock block{
      probe.draft_id,   local->source.revision, draft->source_hash, local->source.edit_version,
      probe.authority_id, probe.destination,    reason};
  auto recorded = spec_publications_.record_automatic_publication_block(std::move(block));
  // A store failure becomes configuration_failed. Otherwise the store's bool decides whether the
  // run emits a snapshot.
  if (!recorded) return std::unexpected(configuration_failed());
  return *recorded;
}

}  // namespace tarnwick::session
