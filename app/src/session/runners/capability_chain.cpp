/*
 * Builds the records that tell the interface which harnesses, Provider Connections, models and
 * reasoning levels can be used. A ready chain projects one runner's catalogue and lists every
 * configured connection of that harness with its models, asking the caller's probe whether each
 * connection with at least one model is available. An unavailable chain takes the harness entry
 * and display name from the built-in catalogue and lists the connections without models.
 * merged_capability_chain then joins the per-harness chains, in the order given, into the one
 * record the interface receives.
 */
#include "session/runners/capability_chain.h"

#include <algorithm>
#include <string>
#include <utility>

#include "base/unicode.h"
#include "harness/drive_context.h"

namespace tarnwick::session {

namespace {

// Keeps the catalogue's order of levels, so the projected names line up one to one with the enum
// values.
std::vector<std::string> level_names(const std::vector<harness::ReasoningLevel>& levels) {
  std::vector<std::string> out;
  for (auto level : levels) out.emplace_back(harness::reasoning_level_name(level));
  return out;
}

// A model with no default level projects with an empty default rather than a guessed one.
contract::ModelCapabilityDto project_model(const harness::ModelCapability& model) {
  std::optional<std::string> default_level;
  if (model.default_reasoning_level) {
    default_level = std::string(harness::reasoning_level_name(*model.default_reasoning_level));
  }
  return contract::ModelCapabilityDto{model.id, model.display_name,
                                      level_names(model.reasoning_levels), default_level};
}

// Paths that are not valid UTF-8 still yield text, with the bad bytes replaced, so building a
// chain never fails on the folder name.
std::string folder_text(const std::filesystem::path& folder) {
  return base::to_utf8_lossy(folder.native());
}

// Collects every catalogue entry whose id matches; a harness the catalogue lacks yields an empty
// list, not an error.
std::vector<contract::HarnessCapabilityDto> harness_entries(const harness::RuntimeCatalog& catalog,
                                                            std::string_view harness) {
  std::vector<contract::HarnessCapabilityDto> out;
  for (const auto& entry : catalog.harnesses) {
    if (entry.id == harness) out.push_back(project_harness(entry));
  }
  return out;
}

// The level a connection is probed with: the first model's default, else its first level.
std::string probe_level(const harness::ModelCapability& model) {
  // The connection's declared default is preferred, so the probe selection matches what a Drive
  // would most likely use.
  if (model.default_reasoning_level) {
    return std::string(harness::reasoning_level_name(*model.default_reasoning_level));
  }
  if (!model.reasoning_levels.empty()) {
    return std::string(harness::reasoning_level_name(model.reasoning_levels.front()));
  }
  // Reached only when the model lists no levels at all.
  return "medium";
}

}  // namespace

contract::HarnessCapabilityDto project_harness(const harness::HarnessCapability& harness) {
  contract::HarnessCapabilityDto out;
  out.id = harness.id;
  out.display_name = harness.display_name;
  for (auto provider : harness.providers) out.providers.emplace_back(harness::provider_name(provider));
  out.reasoning_levels = level_names(harness.reasoning_levels);
  out.supports_resume = harness.supports_resume;
  return out;
}

// Connections of other harnesses are skipped, so each runner contributes only its own entries and
// merging does not duplicate them.
contract::RuntimeCapabilityChainDto ready_capability_chain(
    std::string_view harness, const harness::RuntimeCatalog& catalog,
    const config::ProviderConnectionsMetadata& descriptors, const std::filesystem::path& folder,
    const ConnectionProbe& connection_available) {
  contract::RuntimeCapabilityChainDto chain;
  chain.state = std::string(contract::kRuntimeReady);
  chain.message = std::string(kCapabilitiesCurrent);
  chain.context_root = folder_text(folder);
  chain.harnesses = harness_entries(catalog, harness);
  for (const auto& descriptor : descriptors.connections) {
    if (descriptor.harness != harness) continue;
    const harness::Provider provider = harness::provider_for(descriptor.kind);
    const std::string id = descriptor.id.to_string();
    contract::ProviderRuntimeCapabilityDto entry;
    entry.provider_connection_id = id;
    entry.provider = std::string(harness::provider_name(provider));
    // Models are looked up per connection id, so two connections of the same provider may list
    // different models.
    const auto* models = catalog.models_for(harness, provider, id);
    if (models != nullptr) {
      for (const auto& model : *models) entry.models.push_back(project_model(model));
    }
    // The probe runs only for a connection with models, using the first model and its probe level;
    // otherwise `available` keeps its default.
    if (models != nullptr && !models->empty()) {
      const auto& first = models->front();
      entry.available = connection_available(grilling::RuntimeSelection::make(
          descriptor.harness, entry.provider, id, first.id, probe_level(first)));
    }
    chain.provider_connections.push_back(std::move(entry));
  }
  return chain;
}

// The built-in catalogue is used because no runner exists to supply one; an unknown harness id
// falls back to the id itself as its display name.
contract::RuntimeCapabilityChainDto unavailable_capability_chain(
    std::string_view harness, const config::ProviderConnectionsMetadata& descriptors,
    const std::filesystem::path& folder) {
  const auto builtin = harness::RuntimeCatalog::local_default();
  auto known = std::ranges::find(builtin.harnesses, harness, &harness::HarnessCapability::id);
  const std::string name =
      known == builtin.harnesses.end() ? std::string(harness) : known->display_name;

  contract::RuntimeCapabilityChainDto chain;
  chain.state = std::string(contract::kRuntimeUnavailable);
  chain.message = name + std::string(kHarnessUnavailableSuffix);
  chain.context_root = folder_text(folder);
  chain.harnesses = harness_entries(builtin, harness);
  for (const auto& descriptor : descriptors.connections) {
    if (descriptor.harness != harness) continue;
    contract::ProviderRuntimeCapabilityDto entry;
    entry.provider_connection_id = descriptor.id.to_string();
    entry.provider = std::string(harness::provider_name(harness::provider_for(descriptor.kind)));
    chain.provider_connections.push_back(std::move(entry));
  }
  return chain;
}

// State is ready if any chain is ready; the message joins the messages of the other chains with
// single spaces. For example, one ready and one unavailable chain give state ready with just the
// unavailable chain's message. An empty span gives state unavailable with the "current" message,
// since nothing is ready and no message was collected.
contract::RuntimeCapabilityChainDto merged_capability_chain(
    std::span<const contract::RuntimeCapabilityChainDto> chains) {
  contract::RuntimeCapabilityChainDto merged;
  std::vector<std::string> messages;
  bool any_ready = false;
  for (const auto& chain : chains) {
    if (chain.state == contract::kRuntimeReady) {
      any_ready = true;
    } else {
      messages.push_back(chain.message);
    }
    // The first chain that has a context root supplies it; later roots are ignored.
    if (!merged.context_root && chain.context_root) merged.context_root = chain.context_root;
    merged.harnesses.insert(merged.harnesses.end(), chain.harnesses.begin(), chain.harnesses.end());
    merged.provider_connections.insert(merged.provider_connections.end(),
                                       chain.provider_connections.begin(),
                                       chain.provider_connections.end());
  }
  merged.state = std::string(any_ready ? contract::kRuntimeReady : contract::kRuntimeUnavailable);
  if (messages.empty()) {
    merged.message = std::string(kCapabilitiesCurrent);
  } else {
    for (std::size_t i = 0; i < messages.size(); ++i) {
      if (i > 0) merged.message += ' ';
      merged.message += messages[i];
    }
  }
  return merged;
}

}  // namespace tarnwick::session
