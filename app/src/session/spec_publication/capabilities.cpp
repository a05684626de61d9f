/*
 * Keeps publication capabilities in memory, keyed by a fresh random v4 UUID. A draft has at most
 * one, because issue first withdraws any earlier capability of that draft. find returns copies,
 * consume removes a single id, and the withdraw calls erase every entry matching a draft or a
 * Grilling.
 */
#include "session/spec_publication/capabilities.h"

#include <utility>

namespace tarnwick::session {

base::Uuid SpecPublicationCapabilities::issue(SpecPublicationCapability capability) {
  withdraw_for_draft(capability.draft_id);
  const base::Uuid id = base::Uuid::new_v4();
  by_id_.emplace(id, std::move(capability));
  return id;
}

std::optional<SpecPublicationCapability> SpecPublicationCapabilities::find(
    const base::Uuid& id) const {
  const auto found = by_id_.find(id);
  if (found == by_id_.end()) return std::nullopt;
  return found->second;
}

void SpecPublicationCapabilities::consume(const base::Uuid& id) { by_id_.erase(id); }

void SpecPublicationCapabilities::withdraw_for_draft(
    const spec_publication::records::SpecDraftId& draft_id) {
  std::erase_if(by_id_, [&](const auto& entry) { return entry.second.draft_id == draft_id; });
}

void SpecPublicationCapabilities::withdraw_for_grilling(const grilling::GrillingId& grilling_id) {
  std::erase_if(by_id_, [&](const auto& entry) {
    return entry.second.revision.grilling_id == grilling_id;
  });
}

}  // namespace tarnwick::session
