/*
 * Gives the workspace snapshot, its queue entries and the refresh response their JSON tables, and
 * compiles their Codecs once here for the extern declarations in workspace.h. Keys are written in
 * table order and every member is always present, with empty lists as [] and empty optionals as
 * null.
 */
#include "contract/workspace.h"

namespace tarnwick::contract {

json::RecordTable<QuestionQueueRefDto> json_table(json::Tag<QuestionQueueRefDto>) {
  using T = QuestionQueueRefDto;
  // Nine keys. "routedTo" is null when the thread is routed to nobody, which is how the golden
  // open-pool entry differs from the routed one.
  return json::record<T>(
      "QuestionQueueRefDto", json::field("storeConnectionId", &T::store_connection_id),
      json::field("grillingId", &T::grilling_id), json::field("threadId", &T::thread_id),
      json::field("turn", &T::turn), json::field("grillingTitle", &T::grilling_title),
      json::field("threadTitle", &T::thread_title), json::field("question", &T::question),
      json::field("routedTo", &T::routed_to), json::field("isAuthor", &T::is_author));
}

json::RecordTable<GrillingWorkspaceDto> json_table(json::Tag<GrillingWorkspaceDto>) {
  using T = GrillingWorkspaceDto;
  // Sixteen keys in this order. The description test checks position 0 (sequence, 64-bit
  // unsigned), 5 (authoredGrillingIds, a list of strings) and 15 (runtime), so inserting or moving
  // a key breaks those checks and the golden workspace texts.
  return json::record<T>(
      "GrillingWorkspaceDto", json::field("sequence", &T::sequence),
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

json::RecordTable<RefreshGrillingsResponse> json_table(json::Tag<RefreshGrillingsResponse>) {
  using T = RefreshGrillingsResponse;
  // "drives" lists the executions the refresh started, written as [] when it started none.
  return json::record<T>("RefreshGrillingsResponse", json::field("workspace", &T::workspace),
                         json::field("drives", &T::drives));
}

}  // namespace tarnwick::contract

// Definitions for the extern template declarations at the end of workspace.h.
template struct tarnwick::base::json::Codec<tarnwick::contract::QuestionQueueRefDto>;
template struct tarnwick::base::json::Codec<tarnwick::contract::GrillingWorkspaceDto>;
template struct tarnwick::base::json::Codec<tarnwick::contract::RefreshGrillingsResponse>;
