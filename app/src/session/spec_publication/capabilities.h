#pragma once

// SpecPublicationCapabilities: the reviewed offers behind publication previews, by id, at most
// one per draft. Never saved: a restart withdraws every offer, and the user prepares again.
//
// Threads: owned by the runtime and used only under the runtime lock.

#include <cstddef>
#include <map>
#include <optional>

#include "base/uuid.h"
#include "grilling/ids.h"
#include "session/spec_publication/records.h"

namespace tarnwick::session {

class SpecPublicationCapabilities {
 public:
  // Issues the one capability of its draft; any earlier one of the draft is withdrawn.
  base::Uuid issue(SpecPublicationCapability capability);
  // A copy: the caller revalidates against it while the offer may be withdrawn.
  std::optional<SpecPublicationCapability> find(const base::Uuid& id) const;
  // Used up by the intent it was confirmed into.
  void consume(const base::Uuid& id);
  void withdraw_for_draft(const spec_publication::records::SpecDraftId& draft_id);
  // The Grilling moved to another working folder: what was reviewed for it no longer holds.
  void withdraw_for_grilling(const grilling::GrillingId& grilling_id);

  bool contains(const base::Uuid& id) const { return by_id_.contains(id); }
  std::size_t size() const { return by_id_.size(); }
  bool empty() const { return by_id_.empty(); }

 private:
  std::map<base::Uuid, SpecPublicationCapability> by_id_;
};

}  // namespace tarnwick::session
