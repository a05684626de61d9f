#pragma once

// The runtime capability chain: which harnesses, Provider Connections, models and reasoning
// levels can be used now, built per harness when the runtime builds its runners and merged into
// the one record the interface gets. Pure functions, except that a ready chain asks its runner
// whether each connection is available (which may run an agent tool's sign-in check).

#include <filesystem>
#include <functional>
#include <span>
#include <string_view>

#include "config/provider_connections.h"
#include "contract/runtime_capability.h"
#include "grilling/records.h"
#include "harness/catalog.h"

namespace tarnwick::session {

inline constexpr std::string_view kCapabilitiesCurrent = "Local runtime capabilities are current.";
inline constexpr std::string_view kHarnessUnavailableSuffix =
    " or its Provider model discovery is unavailable; Stores remain usable.";

contract::HarnessCapabilityDto project_harness(const harness::HarnessCapability& harness);

// Asked once per listed connection that has models.
using ConnectionProbe = std::function<bool(const grilling::RuntimeSelection& selection)>;

// The chain of a harness whose runner was built, from the runner's catalogue.
contract::RuntimeCapabilityChainDto ready_capability_chain(
    std::string_view harness, const harness::RuntimeCatalog& catalog,
    const config::ProviderConnectionsMetadata& descriptors, const std::filesystem::path& folder,
    const ConnectionProbe& connection_available);

// The chain of a harness that cannot run: its connections listed without models.
contract::RuntimeCapabilityChainDto unavailable_capability_chain(
    std::string_view harness, const config::ProviderConnectionsMetadata& descriptors,
    const std::filesystem::path& folder);

contract::RuntimeCapabilityChainDto merged_capability_chain(
    std::span<const contract::RuntimeCapabilityChainDto> chains);

}  // namespace tarnwick::session
