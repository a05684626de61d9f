/*
 * Defines the JSON tables for the provider, harness, capability, working-folder and update
 * records: each NameTable pairs an enumerator with the exact string that stands for it, and each
 * RecordTable pairs a camelCase key with a member, in the order listed. The tables are found by
 * argument-dependent lookup on json::Tag, so each json::Codec reaches its table without naming it.
 * The lines after the namespace instantiate all fourteen of these codecs in this unit.
 */
#include "contract/runtime_capability.h"

namespace tarnwick::contract {

// Four enumerators, four snake_case strings; a string absent from this list has no enumerator to
// read into, and an enumerator added without a string here has nothing to be written as.
json::NameTable<ProviderConnectionKindDto> json_table(json::Tag<ProviderConnectionKindDto>) {
  using E = ProviderConnectionKindDto;
  return json::names<E>("ProviderConnectionKindDto",
                        {{"openai_subscription", E::kOpenaiSubscription},
                         {"openrouter_api_key", E::kOpenrouterApiKey},
                         {"anthropic_subscription", E::kAnthropicSubscription},
                         {"anthropic_api_key", E::kAnthropicApiKey}});
}

json::NameTable<ProviderCredentialStatusDto> json_table(json::Tag<ProviderCredentialStatusDto>) {
  using E = ProviderCredentialStatusDto;
  return json::names<E>(
      "ProviderCredentialStatusDto",
      {{"present", E::kPresent}, {"missing", E::kMissing}, {"native_login", E::kNativeLogin}});
}

// The members are snake_case and the keys camelCase, so credential_status travels as
// credentialStatus and runtime_available as runtimeAvailable; changing a key string changes what
// the page sends and receives.
json::RecordTable<ProviderConnectionDto> json_table(json::Tag<ProviderConnectionDto>) {
  using T = ProviderConnectionDto;
  return json::record<T>("ProviderConnectionDto", json::field("id", &T::id),
                         json::field("name", &T::name), json::field("harness", &T::harness),
                         json::field("provider", &T::provider), json::field("kind", &T::kind),
                         json::field("credentialStatus", &T::credential_status),
                         json::field("runtimeAvailable", &T::runtime_available));
}

json::RecordTable<HarnessCapabilityDto> json_table(json::Tag<HarnessCapabilityDto>) {
  using T = HarnessCapabilityDto;
  return json::record<T>("HarnessCapabilityDto", json::field("id", &T::id),
                         json::field("displayName", &T::display_name),
                         json::field("providers", &T::providers),
                         json::field("reasoningLevels", &T::reasoning_levels),
                         json::field("supportsResume", &T::supports_resume));
}

// defaultReasoningLevel is a separate key from reasoningLevels; the table does not tie one value
// to the other.
json::RecordTable<ModelCapabilityDto> json_table(json::Tag<ModelCapabilityDto>) {
  using T = ModelCapabilityDto;
  return json::record<T>("ModelCapabilityDto", json::field("id", &T::id),
                         json::field("displayName", &T::display_name),
                         json::field("reasoningLevels", &T::reasoning_levels),
                         json::field("defaultReasoningLevel", &T::default_reasoning_level));
}

json::RecordTable<ProviderRuntimeCapabilityDto> json_table(
    json::Tag<ProviderRuntimeCapabilityDto>) {
  using T = ProviderRuntimeCapabilityDto;
  return json::record<T>("ProviderRuntimeCapabilityDto",
                         json::field("providerConnectionId", &T::provider_connection_id),
                         json::field("provider", &T::provider),
                         json::field("available", &T::available),
                         json::field("models", &T::models));
}

json::RecordTable<RuntimeCapabilityChainDto> json_table(json::Tag<RuntimeCapabilityChainDto>) {
  using T = RuntimeCapabilityChainDto;
  return json::record<T>("RuntimeCapabilityChainDto", json::field("state", &T::state),
                         json::field("message", &T::message),
                         json::field("contextRoot", &T::context_root),
                         json::field("harnesses", &T::harnesses),
                         json::field("providerConnections", &T::provider_connections));
}

json::NameTable<HarnessAccountStateDto> json_table(json::Tag<HarnessAccountStateDto>) {
  using E = HarnessAccountStateDto;
  return json::names<E>("HarnessAccountStateDto", {{"connected", E::kConnected},
                                                   {"signed_out", E::kSignedOut},
                                                   {"not_installed", E::kNotInstalled},
                                                   {"unavailable", E::kUnavailable}});
}

json::RecordTable<HarnessAccountStatusDto> json_table(json::Tag<HarnessAccountStatusDto>) {
  using T = HarnessAccountStatusDto;
  return json::record<T>("HarnessAccountStatusDto", json::field("harnessId", &T::harness_id),
                         json::field("state", &T::state), json::field("identity", &T::identity),
                         json::field("plan", &T::plan), json::field("cliVersion", &T::cli_version),
                         json::field("signInCommand", &T::sign_in_command));
}

// Unlike the other name tables in this unit, the second spelling is camelCase, so machine_default
// does not match it.
json::NameTable<WorkingFolderSourceDto> json_table(json::Tag<WorkingFolderSourceDto>) {
  using E = WorkingFolderSourceDto;
  return json::names<E>("WorkingFolderSourceDto",
                        {{"bound", E::kBound}, {"machineDefault", E::kMachineDefault}});
}

json::RecordTable<WorkingFolderDto> json_table(json::Tag<WorkingFolderDto>) {
  using T = WorkingFolderDto;
  return json::record<T>("WorkingFolderDto", json::field("path", &T::path),
                         json::field("available", &T::available), json::field("source", &T::source),
                         json::field("recentId", &T::recent_id));
}

json::RecordTable<RecentWorkingFolderDto> json_table(json::Tag<RecentWorkingFolderDto>) {
  using T = RecentWorkingFolderDto;
  return json::record<T>("RecentWorkingFolderDto", json::field("id", &T::id),
                         json::field("label", &T::label));
}

// The same path and recentId keys as WorkingFolderDto, without available and source.
json::RecordTable<WorkingFolderPickerSelectionDto> json_table(
    json::Tag<WorkingFolderPickerSelectionDto>) {
  using T = WorkingFolderPickerSelectionDto;
  return json::record<T>("WorkingFolderPickerSelectionDto", json::field("path", &T::path),
                         json::field("recentId", &T::recent_id));
}

// commit and commitShort are separate keys; the table does not derive one from the other.
json::RecordTable<AvailableUpdateDto> json_table(json::Tag<AvailableUpdateDto>) {
  using T = AvailableUpdateDto;
  return json::record<T>("AvailableUpdateDto", json::field("commit", &T::commit),
                         json::field("commitShort", &T::commit_short));
}

}  // namespace tarnwick::contract

// Explicit instantiation definitions: each codec is compiled in this unit, so other units can
// declare them extern and link against these instead of compiling their own.
template struct tarnwick::base::json::Codec<tarnwick::contract::ProviderConnectionKindDto>;
template struct tarnwick::base::json::Codec<tarnwick::contract::ProviderCredentialStatusDto>;
template struct tarnwick::base::json::Codec<tarnwick::contract::ProviderConnectionDto>;
template struct tarnwick::base::json::Codec<tarnwick::contract::HarnessCapabilityDto>;
template struct tarnwick::base::json::Codec<tarnwick::contract::ModelCapabilityDto>;
template struct tarnwick::base::json::Codec<tarnwick::contract::ProviderRuntimeCapabilityDto>;
template struct tarnwick::base::json::Codec<tarnwick::contract::RuntimeCapabilityChainDto>;
template struct tarnwick::base::json::Codec<tarnwick::contract::HarnessAccountStateDto>;
template struct tarnwick::base::json::Codec<tarnwick::contract::HarnessAccountStatusDto>;
template struct tarnwick::base::json::Codec<tarnwick::contract::WorkingFolderSourceDto>;
template struct tarnwick::base::json::Codec<tarnwick::contract::WorkingFolderDto>;
template struct tarnwick::base::json::Codec<tarnwick::contract::RecentWorkingFolderDto>;
template struct tarnwick::base::json::Codec<tarnwick::contract::WorkingFolderPickerSelectionDto>;
template struct tarnwick::base::json::Codec<tarnwick::contract::AvailableUpdateDto>;
