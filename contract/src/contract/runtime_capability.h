#pragma once

// What the interface needs to choose how a Grilling runs and where: Provider Connections, the
// runtime capability chain, harness accounts, working folders, and an available update.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "contract/runtime_selection.h"

namespace tarnwick::contract {

enum class ProviderConnectionKindDto {
  kOpenaiSubscription,
  kOpenrouterApiKey,
  kAnthropicSubscription,
  kAnthropicApiKey,
};

inline auto json_table(json::Tag<ProviderConnectionKindDto>) {
  using E = ProviderConnectionKindDto;
  return json::names<E>("ProviderConnectionKindDto",
                        {{"openai_subscription", E::kOpenaiSubscription},
                         {"openrouter_api_key", E::kOpenrouterApiKey},
                         {"anthropic_subscription", E::kAnthropicSubscription},
                         {"anthropic_api_key", E::kAnthropicApiKey}});
}

enum class ProviderCredentialStatusDto { kPresent, kMissing, kNativeLogin };

inline auto json_table(json::Tag<ProviderCredentialStatusDto>) {
  using E = ProviderCredentialStatusDto;
  return json::names<E>("ProviderCredentialStatusDto", {{"present", E::kPresent},
                                                        {"missing", E::kMissing},
                                                        {"native_login", E::kNativeLogin}});
}

struct ProviderConnectionDto {
  std::string id;
  std::string name;
  std::string harness;
  // "openrouter" for kOpenrouterApiKey; the kind's own wire name for the others.
  std::string provider;
  ProviderConnectionKindDto kind = ProviderConnectionKindDto::kOpenaiSubscription;
  ProviderCredentialStatusDto credential_status = ProviderCredentialStatusDto::kMissing;
  bool runtime_available = false;

  bool operator==(const ProviderConnectionDto&) const = default;
};

inline auto json_table(json::Tag<ProviderConnectionDto>) {
  using T = ProviderConnectionDto;
  return json::record<T>("ProviderConnectionDto", json::field("id", &T::id),
                         json::field("name", &T::name), json::field("harness", &T::harness),
                         json::field("provider", &T::provider), json::field("kind", &T::kind),
                         json::field("credentialStatus", &T::credential_status),
                         json::field("runtimeAvailable", &T::runtime_available));
}

// --- The runtime capability chain ---------------------------------------------------------

struct HarnessCapabilityDto {
  std::string id;
  std::string display_name;
  std::vector<std::string> providers;
  std::vector<std::string> reasoning_levels;
  bool supports_resume = false;

  bool operator==(const HarnessCapabilityDto&) const = default;
};

inline auto json_table(json::Tag<HarnessCapabilityDto>) {
  using T = HarnessCapabilityDto;
  return json::record<T>("HarnessCapabilityDto", json::field("id", &T::id),
                         json::field("displayName", &T::display_name),
                         json::field("providers", &T::providers),
                         json::field("reasoningLevels", &T::reasoning_levels),
                         json::field("supportsResume", &T::supports_resume));
}

struct ModelCapabilityDto {
  std::string id;
  std::string display_name;
  std::vector<std::string> reasoning_levels;
  std::optional<std::string> default_reasoning_level;

  bool operator==(const ModelCapabilityDto&) const = default;
};

inline auto json_table(json::Tag<ModelCapabilityDto>) {
  using T = ModelCapabilityDto;
  return json::record<T>("ModelCapabilityDto", json::field("id", &T::id),
                         json::field("displayName", &T::display_name),
                         json::field("reasoningLevels", &T::reasoning_levels),
                         json::field("defaultReasoningLevel", &T::default_reasoning_level));
}

struct ProviderRuntimeCapabilityDto {
  std::string provider_connection_id;
  std::string provider;
  bool available = false;
  std::vector<ModelCapabilityDto> models;

  bool operator==(const ProviderRuntimeCapabilityDto&) const = default;
};

inline auto json_table(json::Tag<ProviderRuntimeCapabilityDto>) {
  using T = ProviderRuntimeCapabilityDto;
  return json::record<T>("ProviderRuntimeCapabilityDto",
                         json::field("providerConnectionId", &T::provider_connection_id),
                         json::field("provider", &T::provider),
                         json::field("available", &T::available),
                         json::field("models", &T::models));
}

// The values of RuntimeCapabilityChainDto::state, plain text rather than an enumeration.
inline constexpr std::string_view kRuntimeReady = "ready";
inline constexpr std::string_view kRuntimeUnavailable = "unavailable";

struct RuntimeCapabilityChainDto {
  std::string state;
  std::string message;
  std::optional<std::string> context_root;
  std::vector<HarnessCapabilityDto> harnesses;
  std::vector<ProviderRuntimeCapabilityDto> provider_connections;

  bool operator==(const RuntimeCapabilityChainDto&) const = default;
};

inline auto json_table(json::Tag<RuntimeCapabilityChainDto>) {
  using T = RuntimeCapabilityChainDto;
  return json::record<T>("RuntimeCapabilityChainDto", json::field("state", &T::state),
                         json::field("message", &T::message),
                         json::field("contextRoot", &T::context_root),
                         json::field("harnesses", &T::harnesses),
                         json::field("providerConnections", &T::provider_connections));
}

// --- Harness accounts ---------------------------------------------------------------------

enum class HarnessAccountStateDto { kConnected, kSignedOut, kNotInstalled, kUnavailable };

inline auto json_table(json::Tag<HarnessAccountStateDto>) {
  using E = HarnessAccountStateDto;
  return json::names<E>("HarnessAccountStateDto", {{"connected", E::kConnected},
                                                   {"signed_out", E::kSignedOut},
                                                   {"not_installed", E::kNotInstalled},
                                                   {"unavailable", E::kUnavailable}});
}

struct HarnessAccountStatusDto {
  std::string harness_id;
  HarnessAccountStateDto state = HarnessAccountStateDto::kUnavailable;
  std::optional<std::string> identity;
  std::optional<std::string> plan;
  std::optional<std::string> cli_version;
  std::optional<std::string> sign_in_command;

  bool operator==(const HarnessAccountStatusDto&) const = default;
};

inline auto json_table(json::Tag<HarnessAccountStatusDto>) {
  using T = HarnessAccountStatusDto;
  return json::record<T>("HarnessAccountStatusDto", json::field("harnessId", &T::harness_id),
                         json::field("state", &T::state), json::field("identity", &T::identity),
                         json::field("plan", &T::plan),
                         json::field("cliVersion", &T::cli_version),
                         json::field("signInCommand", &T::sign_in_command));
}

// --- Working folders ----------------------------------------------------------------------

enum class WorkingFolderSourceDto { kBound, kMachineDefault };

inline auto json_table(json::Tag<WorkingFolderSourceDto>) {
  using E = WorkingFolderSourceDto;
  return json::names<E>("WorkingFolderSourceDto",
                        {{"bound", E::kBound}, {"machineDefault", E::kMachineDefault}});
}

struct WorkingFolderDto {
  std::string path;
  bool available = false;
  WorkingFolderSourceDto source = WorkingFolderSourceDto::kBound;
  std::optional<std::string> recent_id;

  bool operator==(const WorkingFolderDto&) const = default;
};

inline auto json_table(json::Tag<WorkingFolderDto>) {
  using T = WorkingFolderDto;
  return json::record<T>("WorkingFolderDto", json::field("path", &T::path),
                         json::field("available", &T::available),
                         json::field("source", &T::source),
                         json::field("recentId", &T::recent_id));
}

struct RecentWorkingFolderDto {
  std::string id;
  std::string label;

  bool operator==(const RecentWorkingFolderDto&) const = default;
};

inline auto json_table(json::Tag<RecentWorkingFolderDto>) {
  using T = RecentWorkingFolderDto;
  return json::record<T>("RecentWorkingFolderDto", json::field("id", &T::id),
                         json::field("label", &T::label));
}

struct WorkingFolderPickerSelectionDto {
  std::string path;
  std::optional<std::string> recent_id;

  bool operator==(const WorkingFolderPickerSelectionDto&) const = default;
};

inline auto json_table(json::Tag<WorkingFolderPickerSelectionDto>) {
  using T = WorkingFolderPickerSelectionDto;
  return json::record<T>("WorkingFolderPickerSelectionDto", json::field("path", &T::path),
                         json::field("recentId", &T::recent_id));
}

// --- Updates ------------------------------------------------------------------------------

struct AvailableUpdateDto {
  std::string commit;
  std::string commit_short;

  bool operator==(const AvailableUpdateDto&) const = default;
};

inline auto json_table(json::Tag<AvailableUpdateDto>) {
  using T = AvailableUpdateDto;
  return json::record<T>("AvailableUpdateDto", json::field("commit", &T::commit),
                         json::field("commitShort", &T::commit_short));
}

}  // namespace tarnwick::contract

// Each codec below is compiled once, in contract/runtime_capability.cpp, instead of in every
// unit that reads or writes the record.
extern template struct tarnwick::base::json::Codec<tarnwick::contract::ProviderConnectionKindDto>;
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
