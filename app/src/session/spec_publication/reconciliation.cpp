// The locked steps of a reconciliation: a begin step that records what it saw in a guard and
// prescribes the search, and a finish step that applies a search result only when the guard
// still holds. Two reconciliations of one intent may overlap; the first finish that moves the
// intent out of doubt makes every later one stale.

#include <algorithm>

#include "base/try.h"
#include "session/spec_publication/spec_publications.h"
#include "session/spec_publication/views.h"

namespace tarnwick::session {

namespace sp = spec_publication::records;

namespace {

// True only for an Unknown intent not yet checked absent. Every other state, and an Unknown
// already checked, gives false.
bool unknown_unchecked(const sp::StoredSpecPublicationIntent& intent) {
  const auto* unknown = std::get_if<sp::spec_publication_intent_state::Unknown>(&intent.state);
  return unknown != nullptr && !unknown->checked_absent;
}

}  // namespace

// Reads the reconciliation target and requires it to be the draft's only intent, still unchecked.
// It rechecks the source authority against the target and the intent, and for a Linear destination
// requires a current descriptor. It then records all of this in the guard and picks the search
// effect.
RuntimeResult<SpecPublicationIntentReconciliationProbe>
SpecPublications::begin_spec_publication_intent_reconciliation(const base::Uuid& intent_id) {
  auto target = spec_publications_.reconciliation_target(intent_id);
  if (!target) return std::unexpected(publication_error(target.error()));
  const auto history = spec_publications_.publication_history_for_draft(target->draft_id);
  // A draft with several intents is never reconciled, and an intent already proven absent is
  // not searched again.
  if (history.size() != 1 || history.front()->id != intent_id ||
      !unknown_unchecked(*history.front())) {
    return std::unexpected(publication_stale());
  }
  const sp::StoredSpecPublicationIntent& intent = *history.front();
  // An authority failure, such as a non-author user, is passed on unchanged rather than reported
  // as stale.
  auto authority = TRY(revalidate_draft_source_authority(target->draft_id));
  // The target's stored revision, hash and edit version must equal the freshly derived authority,
  // and its destination and trigger must equal the stored intent's.
  if (target->revision != authority.revision || target->source_hash != authority.source_hash ||
      target->edit_version != authority.edit_version || target->destination != intent.destination ||
      target->trigger != intent.trigger) {
    return std::unexpected(publication_stale());
  }
  std::optional<LinearAuthorityDescriptor> descriptor;
  if (const auto* linear = std::get_if<config::LinearDestination>(&target->destination.target)) {
    // The actor is checked by the search itself.
    descriptor = current_linear_descriptor(store_connections_.registry().config(), *linear);
    if (!descriptor) return std::unexpected(publication_stale());
  }
  SpecPublicationIntentReconciliationGuard guard{std::move(authority), target->destination,
                                                 descriptor,           intent_id,
                                                 target->draft_id,     target->trigger};
  // A descriptor is set only for a Linear destination, so the effect's alternative follows the
  // destination.
  SpecPublicationIntentReconciliationEffect effect =
      descriptor ? SpecPublicationIntentReconciliationEffect{spec_reconciliation_effect::Linear{
                       *descriptor, std::move(*target)}}
                 : SpecPublicationIntentReconciliationEffect{
                       spec_reconciliation_effect::Github{std::move(*target)}};
  return SpecPublicationIntentReconciliationProbe{std::move(guard), std::move(effect)};
}

// A narrower begin that accepts only GitHub intents with a Manual trigger. Linear or other
// triggers are reported as stale.
RuntimeResult<SpecReconciliationProbe> SpecPublications::begin_spec_reconciliation(
    const base::Uuid& intent_id) {
  auto probe = TRY(begin_spec_publication_intent_reconciliation(intent_id));
  auto* github = std::get_if<spec_reconciliation_effect::Github>(&probe.effect);
  if (github == nullptr ||
      !std::holds_alternative<sp::spec_publication_trigger::Manual>(github->target.trigger)) {
    return std::unexpected(publication_stale());
  }
  return SpecReconciliationProbe{std::move(probe.guard), std::move(github->target)};
}

// Re-reads the history and requires the same single intent, still Unknown and unchecked. The
// unchecked test is how a finish that already moved the intent out of doubt stales later ones. It
// then compares the authority with the guard and, for Linear, requires the recorded descriptor to
// still be among the configured ones.
RuntimeResult<void> SpecPublications::revalidate_spec_publication_intent_reconciliation(
    const SpecPublicationIntentReconciliationGuard& guard) {
  const auto history = spec_publications_.publication_history_for_draft(guard.draft_id);
  if (history.size() != 1) return std::unexpected(publication_stale());
  const sp::StoredSpecPublicationIntent& intent = *history.front();
  if (intent.id != guard.intent_id || intent.destination != guard.destination ||
      intent.trigger != guard.trigger || !unknown_unchecked(intent) ||
      intent.draft_id != guard.draft_id) {
    return std::unexpected(publication_stale());
  }
  auto authority = revalidate_draft_source_authority(guard.draft_id);
  if (!authority) return std::unexpected(std::move(authority).error());
  if (*authority != guard.authority) return std::unexpected(publication_stale());
  if (guard.linear_descriptor) {
    const auto current = linear_authority_descriptors(store_connections_.registry().config());
    if (std::find(current.begin(), current.end(), *guard.linear_descriptor) == current.end()) {
      return std::unexpected(publication_stale());
    }
  }
  return {};
}

RuntimeResult<contract::SpecPublicationSummaryDto>
SpecPublications::finish_generic_spec_publication_intent_reconciliation(
    SpecPublicationIntentReconciliationGuard guard,
    std::optional<sp::CompletedSpecPublicationReconciliation> completed) {
  // Nothing is applied unless the guard still holds.
  if (auto valid = revalidate_spec_publication_intent_reconciliation(guard); !valid) {
    return std::unexpected(std::move(valid).error());
  }
  // With no completion, nothing is written and the current intent is only summarized.
  if (completed) {
    if (auto applied = spec_publications_.reconcile_claimed(std::move(*completed)); !applied) {
      return std::unexpected(publication_error(applied.error()));
    }
  }
  // After applying, the draft must still have exactly this one intent for its summary to be
  // returned.
  const auto history = spec_publications_.publication_history_for_draft(guard.draft_id);
  if (history.size() != 1 || history.front()->id != guard.intent_id) {
    return std::unexpected(publication_stale());
  }
  return project_publication_summary(*history.front());
}

// Same guard check as the generic finish. The result is projected from the applied intent, or,
// with no completion, from the intent as stored.
RuntimeResult<contract::SpecReconciliationResultDto> SpecPublications::finish_spec_reconciliation(
    SpecPublicationIntentReconciliationGuard guard,
    std::optional<sp::CompletedSpecPublicationReconciliation> completed) {
  if (auto valid = revalidate_spec_publication_intent_reconciliation(guard); !valid) {
    return std::unexpected(std::move(valid).error());
  }
  if (completed) {
    auto applied = spec_publications_.reconcile_claimed(std::move(*completed));
    if (!applied) return std::unexpected(publication_error(applied.error()));
    return project_reconciliation_result(*applied);
  }
  const sp::StoredSpecPublicationIntent* intent = spec_publications_.intent(guard.intent_id);
  if (intent == nullptr) return std::unexpected(publication_stale());
  return project_reconciliation_result(*intent);
}

}  // namespace tarnwick::session
