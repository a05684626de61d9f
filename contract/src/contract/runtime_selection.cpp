/*
 * Maps RuntimeSelectionDto's five string members to camelCase keys, in the same order as the
 * struct declares them, and compiles that record's codec once to match the header's extern line.
 */
#include "contract/runtime_selection.h"

namespace tarnwick::contract {

json::RecordTable<RuntimeSelectionDto> json_table(json::Tag<RuntimeSelectionDto>) {
  using T = RuntimeSelectionDto;
  return json::record<T>("RuntimeSelectionDto", json::field("harness", &T::harness),
                         json::field("provider", &T::provider),
                         json::field("providerConnectionId", &T::provider_connection_id),
                         json::field("model", &T::model),
                         json::field("reasoningLevel", &T::reasoning_level));
}

}  // namespace tarnwick::contract

template struct tarnwick::base::json::Codec<tarnwick::contract::RuntimeSelectionDto>;
