#pragma once

// The runtime catalogue: which agent harnesses exist, which provider kinds and reasoning levels
// each accepts, and which models each Provider Connection offers; and the typed runtime
// selection a Drive resolves against it. A selection that does not resolve is never run.
//
// Plain values and pure functions, safe to copy between threads. The runtime builds a catalogue
// when it builds its Drive runners and never changes it afterwards.

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "grilling/records.h"

namespace tarnwick::harness {

// Listed everywhere in this order.
enum class ReasoningLevel : std::uint8_t { kMinimal, kLow, kMedium, kHigh, kXhigh, kMax, kUltra };

inline constexpr ReasoningLevel kAllReasoningLevels[] = {
    ReasoningLevel::kMinimal, ReasoningLevel::kLow, ReasoningLevel::kMedium, ReasoningLevel::kHigh,
    ReasoningLevel::kXhigh,   ReasoningLevel::kMax, ReasoningLevel::kUltra,
};

// "minimal", "low", "medium", "high", "xhigh", "max", "ultra".
std::string_view reasoning_level_name(ReasoningLevel level);
// The level whose wire name is exactly `text` (no trimming, case-sensitive). Used for every
// harness and for model lists read from the agents and from OpenRouter.
std::optional<ReasoningLevel> reasoning_level_from_codex_value(std::string_view text);

// In the order of the Provider Connection kinds, so that a connection's kind stands for the
// provider in the same position.
enum class Provider : std::uint8_t {
  kOpenAiSubscription,
  kOpenRouter,
  kAnthropicSubscription,
  kAnthropicApiKey,
};

// "openai_subscription", "openrouter", "anthropic_subscription", "anthropic_api_key": the
// provider texts of stored selections and of the capability records.
std::string_view provider_name(Provider provider);
std::optional<Provider> provider_from_name(std::string_view text);

struct ModelCapability {
  std::string id;  // the model name passed to the harness
  std::string display_name;
  std::vector<ReasoningLevel> reasoning_levels;
  std::optional<ReasoningLevel> default_reasoning_level;

  static ModelCapability make(std::string id, std::string display_name,
                              std::vector<ReasoningLevel> reasoning_levels,
                              std::optional<ReasoningLevel> default_reasoning_level);

  friend bool operator==(const ModelCapability&, const ModelCapability&) = default;
};

struct HarnessCapability {
  std::string id;
  std::string display_name;
  std::vector<Provider> providers;
  std::vector<ReasoningLevel> reasoning_levels;  // ascending
  bool supports_resume = true;

  static HarnessCapability make(std::string id, std::string display_name,
                                std::vector<Provider> providers,
                                std::vector<ReasoningLevel> reasoning_levels);

  friend bool operator==(const HarnessCapability&, const HarnessCapability&) = default;
};

// The models of one Provider Connection under one harness.
struct ProviderModelCatalog {
  std::string harness;
  std::string provider_connection;  // lower-case hyphenated UUID text
  Provider provider = Provider::kOpenAiSubscription;
  std::vector<ModelCapability> models;

  friend bool operator==(const ProviderModelCatalog&, const ProviderModelCatalog&) = default;
};

enum class SelectionConversionError { kHarness, kProvider, kReasoningLevel };

struct RuntimeSelection {
  std::string harness;
  Provider provider = Provider::kOpenAiSubscription;
  std::string provider_connection;
  std::string model;
  ReasoningLevel reasoning_level = ReasoningLevel::kMedium;

  // The Grilling's stored text selection, typed. Harness, connection and model are copied as
  // they stand; only harness, provider and level are checked, in that order.
  [[nodiscard]] static std::expected<RuntimeSelection, SelectionConversionError> try_from(
      const grilling::RuntimeSelection& stored);

  friend bool operator==(const RuntimeSelection&, const RuntimeSelection&) = default;
};

// A selection the catalogue accepted.
struct ResolvedRuntime {
  RuntimeSelection selection;
  bool supports_resume = false;

  friend bool operator==(const ResolvedRuntime&, const ResolvedRuntime&) = default;
};

namespace resolution_error {

struct UnknownHarness {
  std::string harness;
  friend bool operator==(const UnknownHarness&, const UnknownHarness&) = default;
};
struct ProviderNotOffered {
  std::string harness;
  Provider provider = Provider::kOpenAiSubscription;
  friend bool operator==(const ProviderNotOffered&, const ProviderNotOffered&) = default;
};
struct ReasoningLevelNotOffered {
  std::string harness;
  ReasoningLevel level = ReasoningLevel::kMedium;
  friend bool operator==(const ReasoningLevelNotOffered&,
                         const ReasoningLevelNotOffered&) = default;
};
struct BlankModel {
  friend bool operator==(const BlankModel&, const BlankModel&) = default;
};
struct BlankProviderConnection {
  friend bool operator==(const BlankProviderConnection&, const BlankProviderConnection&) = default;
};
struct ModelsNotDiscovered {
  friend bool operator==(const ModelsNotDiscovered&, const ModelsNotDiscovered&) = default;
};
struct UnknownModel {
  std::string model;
  friend bool operator==(const UnknownModel&, const UnknownModel&) = default;
};
struct ModelReasoningLevelNotOffered {
  std::string model;
  ReasoningLevel level = ReasoningLevel::kMedium;
  friend bool operator==(const ModelReasoningLevelNotOffered&,
                         const ModelReasoningLevelNotOffered&) = default;
};

}  // namespace resolution_error

// Why a selection does not resolve; no message text of its own, the runners map it.
using ResolutionError =
    std::variant<resolution_error::UnknownHarness, resolution_error::ProviderNotOffered,
                 resolution_error::ReasoningLevelNotOffered, resolution_error::BlankModel,
                 resolution_error::BlankProviderConnection, resolution_error::ModelsNotDiscovered,
                 resolution_error::UnknownModel, resolution_error::ModelReasoningLevelNotOffered>;

inline constexpr std::string_view kCodexHarnessId = "codex";
inline constexpr std::string_view kClaudeHarnessId = "claude";

struct RuntimeCatalog {
  std::vector<HarnessCapability> harnesses;
  // At most one entry per (harness, provider, provider connection).
  std::vector<ProviderModelCatalog> models;

  // "codex" then "claude", with no models.
  static RuntimeCatalog local_default();

  // Replaces the entry of the same (harness, provider, connection), if any, by a new one at the
  // end; the other entries keep their order.
  RuntimeCatalog with_models(std::string_view harness, Provider provider,
                             std::string_view provider_connection,
                             std::vector<ModelCapability> models) &&;

  // The models of the first entry whose three keys are all equal.
  const std::vector<ModelCapability>* models_for(std::string_view harness, Provider provider,
                                                 std::string_view provider_connection) const;

  [[nodiscard]] std::expected<ResolvedRuntime, ResolutionError> resolve(
      const RuntimeSelection& selection) const;

  friend bool operator==(const RuntimeCatalog&, const RuntimeCatalog&) = default;
};

}  // namespace tarnwick::harness
