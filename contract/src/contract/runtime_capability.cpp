#include "contract/runtime_capability.h"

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
