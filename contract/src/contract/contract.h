#pragma once

// Every record of the interface contract, the writer of command results and event payloads,
// and the description the TypeScript generator (tools/contract_gen) works from.

#include <expected>
#include <optional>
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
[[nodiscard]] std::expected<std::string, json::Error> to_json(const T& value) {
  return json::to_compact(value);
}

// The events the back end pushes to the page.
inline constexpr std::string_view kWorkspaceUpdatedEvent = "grilling-workspace-updated";
inline constexpr std::string_view kDriveProgressEvent = "grilling-drive-progress";
inline constexpr std::string_view kHarnessAccountsUpdatedEvent = "harness-accounts-updated";

struct EventDescription {
  std::string name;
  json::TypeDescription payload;
};

// Another name under which the interface reads a record.
struct AliasDescription {
  std::string name;
  std::string target;
};

// The argument a command reads besides the state it is handed.
enum class Argument {
  kNone,
  kRequest,  // the `request` member: the command's request record
  kUrl,      // the `url` member: text
};

struct CommandDescription {
  std::string name;
  Argument argument = Argument::kNone;
  std::optional<json::TypeDescription> request;   // Argument::kRequest
  std::optional<json::TypeDescription> response;  // none: the command answers null
  std::vector<std::string> events;
  std::vector<std::string> errors;
};

struct ContractDescription {
  std::vector<json::TypeDescription> received;  // command results and event payloads
  std::vector<json::TypeDescription> sent;      // what the interface writes for the back end
  std::vector<EventDescription> events;
  std::vector<AliasDescription> aliases;
  std::vector<CommandDescription> commands;
  std::vector<std::string> error_codes;
};

ContractDescription describe_contract();

}  // namespace tarnwick::contract
