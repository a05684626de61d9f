#pragma once

// The complete snapshot the interface renders, pushed after every change, and the result of
// `refresh_grillings`. The writer appends straight into one buffer; no JSON tree is built.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "contract/drive.h"
#include "contract/grilling.h"
#include "contract/runtime_capability.h"
#include "contract/spec_draft.h"
#include "contract/store_connection.h"

namespace tarnwick::contract {

// The current question of one open Question Thread, as listed in a queue.
struct QuestionQueueRefDto {
  std::string store_connection_id;
  std::string grilling_id;
  std::string thread_id;
  std::uint32_t turn = 0;
  std::string grilling_title;
  std::string thread_title;
  std::string question;
  std::optional<std::string> routed_to;
  bool is_author = false;

  bool operator==(const QuestionQueueRefDto&) const = default;
};

json::RecordTable<QuestionQueueRefDto> json_table(json::Tag<QuestionQueueRefDto>);

struct GrillingWorkspaceDto {
  // Numbers the runtime's snapshots in the order it took them; an answer and the event that carry
  // the same snapshot carry the same number. Both are written out after the runtime lock is let
  // go, so they can reach the page in another order: the page applies only a higher number.
  std::uint64_t sequence = 0;
  std::optional<std::string> active_store_connection_id;
  std::optional<std::string> active_provider_connection_id;
  std::vector<GrillingDto> grillings;
  std::vector<GrillingDto> archived_grillings;
  std::vector<std::string> authored_grilling_ids;
  std::vector<std::string> pinned_grilling_ids;
  std::vector<QuestionQueueRefDto> routed_threads;
  std::vector<QuestionQueueRefDto> open_pool_threads;
  std::vector<StoreFailureDto> store_failures;
  std::vector<StoreConnectionDto> store_connections;
  std::vector<ProviderConnectionDto> provider_connections;
  std::vector<SpecDraftSummaryDto> spec_drafts;
  std::vector<SpecOutcomeCapabilityDto> spec_outcome_capabilities;
  SpecEffectAvailabilityDto spec_effects;
  RuntimeCapabilityChainDto runtime;

  bool operator==(const GrillingWorkspaceDto&) const = default;
};

json::RecordTable<GrillingWorkspaceDto> json_table(json::Tag<GrillingWorkspaceDto>);

struct RefreshGrillingsResponse {
  GrillingWorkspaceDto workspace;
  std::vector<DriveExecutionDto> drives;

  bool operator==(const RefreshGrillingsResponse&) const = default;
};

json::RecordTable<RefreshGrillingsResponse> json_table(json::Tag<RefreshGrillingsResponse>);

}  // namespace tarnwick::contract

// Each codec below is compiled once, in contract/workspace.cpp, instead of in every unit that
// reads or writes the record.
extern template struct tarnwick::base::json::Codec<tarnwick::contract::QuestionQueueRefDto>;
extern template struct tarnwick::base::json::Codec<tarnwick::contract::GrillingWorkspaceDto>;
extern template struct tarnwick::base::json::Codec<tarnwick::contract::RefreshGrillingsResponse>;
