#pragma once

// Which Drive of a Grilling is its exact current Outcome, and the bounded, durable source a spec
// is drafted from. A pure computation over a Grilling value: the same Grilling in the same state
// always gives byte for byte the same source and source hash. A stored draft remembers the hash
// it was made from, and every later step recomputes the source and compares, so the JSON form,
// its key order and its escaping are part of every stored draft's identity.

#include <expected>
#include <string>
#include <string_view>

#include "grilling/grilling.h"
#include "spec_drafting/request.h"
#include "spec_publication/records/draft.h"

namespace tarnwick::spec_source {

struct SpecSourceSnapshot {
  // The Store Connection the Grilling was read through.
  std::string locator_store_connection_id;
  // Recorded in the Outcome Drive's execution record: the spec is drafted by the same runtime.
  grilling::RuntimeSelection runtime;
  // SHA-256 of the grilling source, 64 lower-case hex digits.
  std::string source_hash;
  // grillingSource, the Outcome text, no documents.
  spec_drafting::SpecContextPack context_pack;
  spec_publication::records::OutcomeRevision revision;

  friend bool operator==(const SpecSourceSnapshot&, const SpecSourceSnapshot&) = default;
};

enum class SpecSourceError {
  kNotAuthoritativeHere,
  kNoExactCurrentOutcome,
  kSourceUnavailable,
};

// The one Drive that is the exact current Outcome, or none.
const grilling::Drive* exact_current_outcome_drive(const grilling::Grilling& grilling);
bool has_exact_current_outcome(const grilling::Grilling& grilling);

// The compact grilling-source JSON of the Grilling's durable decisions; kSourceUnavailable when
// it cannot be written.
[[nodiscard]] std::expected<std::string, SpecSourceError> grilling_source_json(
    const grilling::Grilling& grilling);

[[nodiscard]] std::expected<SpecSourceSnapshot, SpecSourceError> spec_source_for_current_outcome_at(
    std::string_view locator_store_connection_id, std::string_view store_authority_id,
    const grilling::Grilling& grilling);

}  // namespace tarnwick::spec_source
