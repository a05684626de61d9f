/*
 * Maps the reasoning-level and provider enums to and from their wire names, converts a stored text
 * selection into a typed one, and holds the catalogue that a selection is checked against. Both
 * name tables are read by position, so each enum value is also its array index. A RuntimeCatalog
 * starts from local_default with its harnesses and no models. with_models then adds one model list
 * per (harness, provider, connection). resolve runs the harness checks first, then the blank
 * checks, then the model checks, and returns the first failure it meets.
 */
#include "harness/catalog.h"

#include <algorithm>
#include <array>
#include <utility>

#include "base/unicode.h"

namespace tarnwick::harness {

namespace {

// Indexed by the underlying value of ReasoningLevel, so the order here must match the enum's:
// kXhigh is 4 and reads back as "xhigh". A new level needs a new name here and a larger array
// size.
constexpr std::array<std::string_view, 7> kLevelNames = {"minimal", "low", "medium", "high",
                                                         "xhigh",   "max", "ultra"};
// Same positional rule for Provider: kAnthropicSubscription is 2 and maps to
// "anthropic_subscription".
constexpr std::array<std::string_view, 4> kProviderNames = {
    "openai_subscription", "openrouter", "anthropic_subscription", "anthropic_api_key"};

// A linear search, used on the short provider and level lists of harnesses and models.
template <class T>
bool contains(const std::vector<T>& list, const T& value) {
  return std::find(list.begin(), list.end(), value) != list.end();
}

}  // namespace

std::string_view reasoning_level_name(ReasoningLevel level) {
  // The cast turns the enumerator into its array index, so the level must be one of the seven
  // enumerators.
  return kLevelNames[static_cast<std::size_t>(level)];
}

std::optional<ReasoningLevel> reasoning_level_from_codex_value(std::string_view text) {
  // An exact byte comparison, so "High" or " high" give nullopt. The matching index i is cast
  // straight back to the enum, which is valid only because the array order matches the enum.
  for (std::size_t i = 0; i < kLevelNames.size(); ++i) {
    if (kLevelNames[i] == text) return static_cast<ReasoningLevel>(i);
  }
  return std::nullopt;
}

std::string_view provider_name(Provider provider) {
  return kProviderNames[static_cast<std::size_t>(provider)];
}

std::optional<Provider> provider_from_name(std::string_view text) {
  // The same exact-match scan as for levels. The index becomes the Provider value.
  for (std::size_t i = 0; i < kProviderNames.size(); ++i) {
    if (kProviderNames[i] == text) return static_cast<Provider>(i);
  }
  return std::nullopt;
}

ModelCapability ModelCapability::make(std::string id, std::string display_name,
                                      std::vector<ReasoningLevel> reasoning_levels,
                                      std::optional<ReasoningLevel> default_reasoning_level) {
  // Aggregate initialisation follows member declaration order: id, display_name, levels, default
  // level.
  return ModelCapability{std::move(id), std::move(display_name), std::move(reasoning_levels),
                         default_reasoning_level};
}

HarnessCapability HarnessCapability::make(std::string id, std::string display_name,
                                          std::vector<Provider> providers,
                                          std::vector<ReasoningLevel> reasoning_levels) {
  // Every harness built through make gets supports_resume set to true, which resolve later copies
  // into ResolvedRuntime.
  return HarnessCapability{std::move(id), std::move(display_name), std::move(providers),
                           std::move(reasoning_levels), true};
}

std::expected<RuntimeSelection, SelectionConversionError> RuntimeSelection::try_from(
    const grilling::RuntimeSelection& stored) {
  // Only the two known ids pass, with no catalogue lookup. The checks run in the order harness,
  // provider, level, and the first failure is returned.
  if (stored.harness != kClaudeHarnessId && stored.harness != kCodexHarnessId) {
    return std::unexpected(SelectionConversionError::kHarness);
  }
  auto provider = provider_from_name(stored.provider);
  if (!provider) return std::unexpected(SelectionConversionError::kProvider);
  auto level = reasoning_level_from_codex_value(stored.reasoning_level);
  if (!level) return std::unexpected(SelectionConversionError::kReasoningLevel);
  // Connection and model are copied unchecked. A blank model or connection is rejected later by
  // resolve, not here.
  return RuntimeSelection{stored.harness, *provider, stored.provider_connection, stored.model,
                          *level};
}

RuntimeCatalog RuntimeCatalog::local_default() {
  using L = ReasoningLevel;
  // The models start empty, so models_for gives nullptr for every key and resolve fails with
  // ModelsNotDiscovered until with_models adds a list.
  RuntimeCatalog catalog;
  catalog.harnesses.push_back(HarnessCapability::make(
      std::string(kCodexHarnessId), "OpenAI Codex",
      {Provider::kOpenAiSubscription, Provider::kOpenRouter},
      {L::kMinimal, L::kLow, L::kMedium, L::kHigh, L::kXhigh, L::kMax, L::kUltra}));
  // Claude takes low through max only, which matches the effort words claude_args can pass.
  // Minimal and ultra are refused here.
  catalog.harnesses.push_back(
      HarnessCapability::make(std::string(kClaudeHarnessId), "Claude Code",
                              {Provider::kAnthropicSubscription, Provider::kAnthropicApiKey},
                              {L::kLow, L::kMedium, L::kHigh, L::kXhigh, L::kMax}));
  return catalog;
}

RuntimeCatalog RuntimeCatalog::with_models(std::string_view harness, Provider provider,
                                           std::string_view provider_connection,
                                           std::vector<ModelCapability> list) && {
  // Removing every matching entry before appending keeps at most one entry per key. The rvalue
  // qualifier lets calls chain, as in local_default().with_models(...).with_models(...), moving
  // the catalogue along the chain.
  std::erase_if(models, [&](const ProviderModelCatalog& entry) {
    return entry.harness == harness && entry.provider == provider &&
           entry.provider_connection == provider_connection;
  });
  models.push_back(ProviderModelCatalog{std::string(harness), std::string(provider_connection),
                                        provider, std::move(list)});
  return std::move(*this);
}

const std::vector<ModelCapability>* RuntimeCatalog::models_for(
    std::string_view harness, Provider provider, std::string_view provider_connection) const {
  // The returned pointer points into `models`, so it stays valid only while that vector is
  // unchanged.
  for (const ProviderModelCatalog& entry : models) {
    if (entry.harness == harness && entry.provider == provider &&
        entry.provider_connection == provider_connection) {
      return &entry.models;
    }
  }
  return nullptr;
}

std::expected<ResolvedRuntime, ResolutionError> RuntimeCatalog::resolve(
    const RuntimeSelection& selection) const {
  namespace e = resolution_error;
  auto harness = std::find_if(harnesses.begin(), harnesses.end(), [&](const auto& candidate) {
    return candidate.id == selection.harness;
  });
  // Harness-level checks come before the blank checks, so a selection with a blank model and an
  // unoffered provider reports ProviderNotOffered.
  if (harness == harnesses.end()) return std::unexpected(e::UnknownHarness{selection.harness});
  if (!contains(harness->providers, selection.provider)) {
    return std::unexpected(e::ProviderNotOffered{selection.harness, selection.provider});
  }
  // Example: claude with kMinimal stops here with ReasoningLevelNotOffered, because Claude's list
  // starts at kLow.
  if (!contains(harness->reasoning_levels, selection.reasoning_level)) {
    return std::unexpected(
        e::ReasoningLevelNotOffered{selection.harness, selection.reasoning_level});
  }
  if (base::is_blank(selection.model)) return std::unexpected(e::BlankModel{});
  if (base::is_blank(selection.provider_connection)) {
    return std::unexpected(e::BlankProviderConnection{});
  }
  // All three keys must match: a model list found under another connection of the same provider
  // does not count.
  const auto* list =
      models_for(selection.harness, selection.provider, selection.provider_connection);
  if (list == nullptr) return std::unexpected(e::ModelsNotDiscovered{});
  auto model = std::find_if(list->begin(), list->end(),
                            [&](const ModelCapability& m) { return m.id == selection.model; });
  if (model == list->end()) return std::unexpected(e::UnknownModel{selection.model});
  // The level must be offered both by the harness, checked above, and by the chosen model.
  if (!contains(model->reasoning_levels, selection.reasoning_level)) {
    return std::unexpected(
        e::ModelReasoningLevelNotOffered{selection.model, selection.reasoning_level});
  }
  return ResolvedRuntime{selection, harness->supports_resume};
}

}  // namespace tarnwick::harness
