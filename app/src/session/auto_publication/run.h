#pragma once

// What an automatic publication carries from the probe, taken when a draft's generation ends,
// through the unlocked verification of its destination to the locked claim or block. Never
// saved: a run is one background task per probe and is never retried.

#include <cstdint>
#include <optional>
#include <string>

#include "base/uuid.h"
#include "config/publication_destination.h"
#include "session/auto_publication/linear_publisher.h"
#include "session/grillings/session.h"
#include "session/spec_publication/records.h"
#include "spec_publication/records/draft.h"

namespace tarnwick::session {

struct AutomaticSpecPublicationProbe {
  SpecPublicationLocalAuthority local_authority;
  std::string review_hash;
  config::SpecPublicationDestination destination;
  // For a Linear destination: its Store Connection's descriptor when one was configured.
  std::optional<LinearAuthorityDescriptor> linear_descriptor;
  spec_publication::records::SpecDraftId draft_id;
  base::Uuid authority_id;
  // The settings epoch read just before the probe.
  std::uint64_t epoch = 0;
};

// A failure with a reason is recorded as a block on the draft; one without ends the run.
struct AutomaticSpecPublicationVerificationFailure {
  GrillingCommandError error;
  std::optional<spec_publication::records::SpecAutomaticPublicationBlockedReason> reason;
};

}  // namespace tarnwick::session
