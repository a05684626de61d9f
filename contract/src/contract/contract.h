#pragma once

// Every record of the interface contract, the writer of command results and event payloads,
// and the description the TypeScript generator (tools/contract_gen) works from.

#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "contract/drive.h"
#include "contract/grilling.h"
#include "contract/runtime_capability.h"
#include "contract/runtime_selection.h"
#include "contract/spec_auto_publication.h"
#include "contract/spec_draft.h"
#include "contract/store_connection.h"
#include "contract/workspace.h"

namespace tarnwick::contract {

// Writes a command result or an event payload (a record, a list of records, or an optional
// record that is null when absent) as compact JSON. Fails only on text that is not valid UTF-8.
template <class T>
std::expected<std::string, json::Error> to_json(const T& value) {
  return json::to_compact(value);
}

struct EventDescription {
  std::string name;
  json::TypeDescription payload;
};

// Another name under which the interface reads a record.
struct AliasDescription {
  std::string name;
  std::string target;
};

struct ContractDescription {
  std::vector<json::TypeDescription> received;  // command results and event payloads
  std::vector<json::TypeDescription> sent;      // what the interface writes for the back end
  std::vector<EventDescription> events;
  std::vector<AliasDescription> aliases;
};

ContractDescription describe_contract();

}  // namespace tarnwick::contract
