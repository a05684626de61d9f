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

inline auto json_table(json::Tag<QuestionQueueRefDto>) {
  using T = QuestionQueueRefDto;
  return json::record<T>("QuestionQueueRefDto",
                         json::field("storeConnectionId", &T::store_connection_id),
                         json::field("grillingId", &T::grilling_id),
                         json::field("threadId", &T::thread_id), json::field("turn", &T::turn),
                         json::field("grillingTitle", &T::grilling_title),
                         json::field("threadTitle", &T::thread_title),
                         json::field("question", &T::question),
                         json::field("routedTo", &T::routed_to),
                         json::field("isAuthor", &T::is_author));
}

struct GrillingWorkspaceDto {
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

inline auto json_table(json::Tag<GrillingWorkspaceDto>) {
  using T = GrillingWorkspaceDto;
  return json::record<T>(
      "GrillingWorkspaceDto",
      json::field("activeStoreConnectionId", &T::active_store_connection_id),
      json::field("activeProviderConnectionId", &T::active_provider_connection_id),
      json::field("grillings", &T::grillings),
      json::field("archivedGrillings", &T::archived_grillings),
      json::field("authoredGrillingIds", &T::authored_grilling_ids),
      json::field("pinnedGrillingIds", &T::pinned_grilling_ids),
      json::field("routedThreads", &T::routed_threads),
      json::field("openPoolThreads", &T::open_pool_threads),
      json::field("storeFailures", &T::store_failures),
      json::field("storeConnections", &T::store_connections),
      json::field("providerConnections", &T::provider_connections),
      json::field("specDrafts", &T::spec_drafts),
      json::field("specOutcomeCapabilities", &T::spec_outcome_capabilities),
      json::field("specEffects", &T::spec_effects), json::field("runtime", &T::runtime));
}

struct RefreshGrillingsResponse {
  GrillingWorkspaceDto workspace;
  std::vector<DriveExecutionDto> drives;

  bool operator==(const RefreshGrillingsResponse&) const = default;
};

inline auto json_table(json::Tag<RefreshGrillingsResponse>) {
  using T = RefreshGrillingsResponse;
  return json::record<T>("RefreshGrillingsResponse", json::field("workspace", &T::workspace),
                         json::field("drives", &T::drives));
}

}  // namespace tarnwick::contract

// Each codec below is compiled once, in contract/workspace.cpp, instead of in every unit that
// reads or writes the record.
extern template struct tarnwick::base::json::Codec<tarnwick::contract::QuestionQueueRefDto>;
extern template struct tarnwick::base::json::Codec<tarnwick::contract::GrillingWorkspaceDto>;
extern template struct tarnwick::base::json::Codec<tarnwick::contract::RefreshGrillingsResponse>;
