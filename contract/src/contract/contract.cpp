/*
 * Builds the description the TypeScript generator works from by walking the event, command and
 * error-code tables, and supplies a fallback Grilling deletion policy and readers for two records
 * the interface sends.
 */
#include "contract/contract.h"

#include "contract/commands.h"
#include "contract/requests.h"

namespace tarnwick::contract {

// The policy for a Store that cannot delete: every text says nothing is removed, and
// retention_days stays empty.
GrillingDeletionPolicyDto GrillingDeletionPolicyDto::default_policy() {
  return GrillingDeletionPolicyDto{
      .mode = DeletionModeDto::kUnsupported,
      .action_label = "Delete unavailable",
      .confirmation = "This Store does not support deleting Grillings.",
      .receipt = "The Grilling was not deleted.",
      .retention_days = std::nullopt,
  };
}

std::expected<RuntimeSelectionDto, json::Error> read_runtime_selection(const json::Value& value) {
  return json::read<RuntimeSelectionDto>(json::with_sorted_members(value));
}

std::expected<StrictSetSpecAutoPublicationRequest, json::Error>
read_set_spec_auto_publication_request(const json::Value& value) {
  return json::read<StrictSetSpecAutoPublicationRequest>(value);
}

ContractDescription describe_contract() {
  ContractDescription out;
  for (const EventEntry& event : kEvents) {
    out.events.push_back({std::string(event.name), event.payload()});
  }
  for (const CommandEntry& entry : kCommands) {
    CommandDescription command{.name = std::string(entry.name), .argument = entry.argument};
    if (entry.request != nullptr) command.request = entry.request();
    if (entry.response != nullptr) command.response = entry.response();
    // Bit i of entry.events names kEvents[i], so a mask of 0b101 lists the first and third events,
    // in table order.
    for (std::size_t i = 0; i < kEvents.size(); ++i) {
      if ((entry.events & (1U << i)) != 0) command.events.emplace_back(kEvents[i].name);
    }
    entry.errors.for_each([&](ErrorCode code) { command.errors.emplace_back(code.text); });
    out.commands.push_back(std::move(command));
  }
  for (const ErrorCode code : kErrorCodes) out.error_codes.emplace_back(code.text);
  // Lets the interface read the strict status record under the plain record's name.
  out.aliases = {
      {"StrictSpecAutoPublicationAuthorityStatusDto", "SpecAutoPublicationAuthorityStatusDto"},
  };
  return out;
}

}  // namespace tarnwick::contract
