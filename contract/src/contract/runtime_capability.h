/*
 * Declares the plain records the interface reads to choose how a Grilling runs: Provider
 * Connections with their credential state, a capability chain that lists harnesses and, for each
 * connection, its models and reasoning levels, the account state of each harness, working folders
 * and an available update. Every enumeration gets a NameTable and every struct gets a RecordTable,
 * each through an overload of json_table that is chosen by its json::Tag argument. The json alias
 * and base/json.h come in through runtime_selection.h, so that include has to stay.
 */
#pragma once

// What the interface needs to choose how a Grilling runs and where: Provider Connections, the
// runtime capability chain, harness accounts, working folders, and an available update.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "contract/runtime_selection.h"

namespace tarnwick::contract {

// Adding a kind means adding its wire name to the NameTable returned by the json_table just below,
// and deciding what ProviderConnectionDto::provider holds for it.
enum class ProviderConnectionKindDto {
  kOpenaiSubscription,
  kOpenrouterApiKey,
  kAnthropicSubscription,
  kAnthropicApiKey,
};

// Because this overload is declared in the record's own namespace, an unqualified json_table call
// with a json::Tag<ProviderConnectionKindDto> argument can find it by argument-dependent lookup.
// The same holds for every json_table below.
json::NameTable<ProviderConnectionKindDto> json_table(json::Tag<ProviderConnectionKindDto>);

enum class ProviderCredentialStatusDto { kPresent, kMissing, kNativeLogin };

json::NameTable<ProviderCredentialStatusDto> json_table(json::Tag<ProviderCredentialStatusDto>);

// With these defaults, a default-built connection is an OpenAI subscription with credential_status
// kMissing and runtime_available false. A record that is only partly filled in therefore never
// claims a credential or a runtime it was not given.
struct ProviderConnectionDto {
  std::string id;
  std::string name;
  std::string harness;
  // "openrouter" for kOpenrouterApiKey; the kind's own wire name for the others.
  std::string provider;
  ProviderConnectionKindDto kind = ProviderConnectionKindDto::kOpenaiSubscription;
  ProviderCredentialStatusDto credential_status = ProviderCredentialStatusDto::kMissing;
  bool runtime_available = false;

  // Defaulted equality compares every member in declaration order, so a member added later joins
  // the comparison with no further change. The same is true of each operator== in this header.
  bool operator==(const ProviderConnectionDto&) const = default;
};

json::RecordTable<ProviderConnectionDto> json_table(json::Tag<ProviderConnectionDto>);

// --- The runtime capability chain ---------------------------------------------------------

struct HarnessCapabilityDto {
  std::string id;
  std::string display_name;
  std::vector<std::string> providers;
  std::vector<std::string> reasoning_levels;
  bool supports_resume = false;

  bool operator==(const HarnessCapabilityDto&) const = default;
};

json::RecordTable<HarnessCapabilityDto> json_table(json::Tag<HarnessCapabilityDto>);

struct ModelCapabilityDto {
  std::string id;
  std::string display_name;
  std::vector<std::string> reasoning_levels;
  std::optional<std::string> default_reasoning_level;

  bool operator==(const ModelCapabilityDto&) const = default;
};

json::RecordTable<ModelCapabilityDto> json_table(json::Tag<ModelCapabilityDto>);

struct ProviderRuntimeCapabilityDto {
  std::string provider_connection_id;
  std::string provider;
  bool available = false;
  std::vector<ModelCapabilityDto> models;

  bool operator==(const ProviderRuntimeCapabilityDto&) const = default;
};

json::RecordTable<ProviderRuntimeCapabilityDto> json_table(json::Tag<ProviderRuntimeCapabilityDto>);

// The values of RuntimeCapabilityChainDto::state, plain text rather than an enumeration.
inline constexpr std::string_view kRuntimeReady = "ready";
inline constexpr std::string_view kRuntimeUnavailable = "unavailable";

struct RuntimeCapabilityChainDto {
  // Only kRuntimeReady and kRuntimeUnavailable are named for this field, but the type does not
  // limit it to them. Code that compares it should use those constants rather than repeat the
  // literals.
  std::string state;
  std::string message;
  std::optional<std::string> context_root;
  std::vector<HarnessCapabilityDto> harnesses;
  std::vector<ProviderRuntimeCapabilityDto> provider_connections;

  bool operator==(const RuntimeCapabilityChainDto&) const = default;
};

json::RecordTable<RuntimeCapabilityChainDto> json_table(json::Tag<RuntimeCapabilityChainDto>);

// --- Harness accounts ---------------------------------------------------------------------

enum class HarnessAccountStateDto { kConnected, kSignedOut, kNotInstalled, kUnavailable };

json::NameTable<HarnessAccountStateDto> json_table(json::Tag<HarnessAccountStateDto>);

// identity, plan, cli_version and sign_in_command are each optional on their own, and the type
// does not tie them to state. A kNotInstalled status can still carry any of them.
struct HarnessAccountStatusDto {
  std::string harness_id;
  HarnessAccountStateDto state = HarnessAccountStateDto::kUnavailable;
  std::optional<std::string> identity;
  std::optional<std::string> plan;
  std::optional<std::string> cli_version;
  std::optional<std::string> sign_in_command;

  bool operator==(const HarnessAccountStatusDto&) const = default;
};

json::RecordTable<HarnessAccountStatusDto> json_table(json::Tag<HarnessAccountStatusDto>);

// --- Working folders ----------------------------------------------------------------------

enum class WorkingFolderSourceDto { kBound, kMachineDefault };

json::NameTable<WorkingFolderSourceDto> json_table(json::Tag<WorkingFolderSourceDto>);

struct WorkingFolderDto {
  std::string path;
  bool available = false;
  WorkingFolderSourceDto source = WorkingFolderSourceDto::kBound;
  std::optional<std::string> recent_id;

  bool operator==(const WorkingFolderDto&) const = default;
};

json::RecordTable<WorkingFolderDto> json_table(json::Tag<WorkingFolderDto>);

struct RecentWorkingFolderDto {
  std::string id;
  std::string label;

  bool operator==(const RecentWorkingFolderDto&) const = default;
};

json::RecordTable<RecentWorkingFolderDto> json_table(json::Tag<RecentWorkingFolderDto>);

// Holds the same path and optional recent_id pair as WorkingFolderDto, without the available flag
// and source that the reported folder carries.
struct WorkingFolderPickerSelectionDto {
  std::string path;
  std::optional<std::string> recent_id;

  bool operator==(const WorkingFolderPickerSelectionDto&) const = default;
};

json::RecordTable<WorkingFolderPickerSelectionDto> json_table(
    json::Tag<WorkingFolderPickerSelectionDto>);

// --- Updates ------------------------------------------------------------------------------

struct AvailableUpdateDto {
  std::string commit;
  std::string commit_short;

  bool operator==(const AvailableUpdateDto&) const = default;
};

json::RecordTable<AvailableUpdateDto> json_table(json::Tag<AvailableUpdateDto>);

}  // namespace tarnwick::contract

// Each codec below is compiled once, in contract/runtime_capability.cpp, instead of in every
// unit that reads or writes the record.
extern template struct tarnwick::base::json::Codec<tarnwick::contract::ProviderConnectionKindDto>;
// Every enumeration and record declared above has one line in this list. A new one needs its own
// extern line here and its explicit instantiation in runtime_capability.cpp, so that the codec is
// still compiled once.
extern template struct tarnwick::base::json::Codec<tarnwick::contract::ProviderCredentialStatusDto>;
extern template struct tarnwick::base::json::Codec<tarnwick::contract::ProviderConnectionDto>;
extern template struct tarnwick::base::json::Codec<tarnwick::contract::HarnessCapabilityDto>;
extern template struct tarnwick::base::json::Codec<tarnwick::contract::ModelCapabilityDto>;
extern template struct tarnwick::base::json::Codec<
    tarnwick::contract::ProviderRuntimeCapabilityDto>;
extern template struct tarnwick::base::json::Codec<tarnwick::contract::RuntimeCapabilityChainDto>;
extern template struct tarnwick::base::json::Codec<tarnwick::contract::HarnessAccountStateDto>;
extern template struct tarnwick::base::json::Codec<tarnwick::contract::HarnessAccountStatusDto>;
extern template struct tarnwick::base::json::Codec<tarnwick::contract::WorkingFolderSourceDto>;
extern template struct tarnwick::base::json::Codec<tarnwick::contract::WorkingFolderDto>;
extern template struct tarnwick::base::json::Codec<tarnwick::contract::RecentWorkingFolderDto>;
extern template struct tarnwick::base::json::Codec<
    tarnwick::contract::WorkingFolderPickerSelectionDto>;
extern template struct tarnwick::base::json::Codec<tarnwick::contract::AvailableUpdateDto>;
