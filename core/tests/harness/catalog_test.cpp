#include "harness/catalog.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tarnwick::harness {
namespace {

using L = ReasoningLevel;
namespace e = resolution_error;

constexpr const char* kCatalogConnection = "6f1c3f2e-9a7b-4c1d-8e2f-3a4b5c6d7e8f";
constexpr const char* kOtherConnection = "7f1c3f2e-9a7b-4c1d-8e2f-3a4b5c6d7e8f";

TEST(ReasoningLevelNames, ReadExactlyTheSevenWireNames) {
  const std::vector<std::pair<std::string, std::optional<L>>> cases = {
      {"minimal", L::kMinimal},  {"low", L::kLow},         {"medium", L::kMedium},
      {"high", L::kHigh},        {"xhigh", L::kXhigh},     {"max", L::kMax},
      {"ultra", L::kUltra},      {"Medium", std::nullopt}, {" medium", std::nullopt},
      {"medium ", std::nullopt}, {"", std::nullopt},       {"turbo", std::nullopt},
  };
  for (const auto& [text, level] : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(reasoning_level_from_codex_value(text), level);
    if (level) {
      EXPECT_EQ(reasoning_level_name(*level), text);
    }
  }
  EXPECT_EQ(static_cast<int>(L::kHigh), 3);
  EXPECT_EQ(static_cast<int>(L::kXhigh), 4);
}

TEST(ProviderNames, RoundTripInConnectionKindOrder) {
  const std::vector<std::pair<std::string, Provider>> cases = {
      {"openai_subscription", Provider::kOpenAiSubscription},
      {"openrouter", Provider::kOpenRouter},
      {"anthropic_subscription", Provider::kAnthropicSubscription},
      {"anthropic_api_key", Provider::kAnthropicApiKey},
  };
  for (const auto& [text, provider] : cases) {
    EXPECT_EQ(provider_from_name(text), provider);
    EXPECT_EQ(provider_name(provider), text);
  }
  EXPECT_EQ(provider_from_name("OpenRouter"), std::nullopt);
  EXPECT_EQ(provider_from_name("openrouter_api_key"), std::nullopt);
}

TEST(RuntimeSelectionConversion, ChecksHarnessThenProviderThenLevel) {
  struct Case {
    std::string name;
    grilling::RuntimeSelection stored;
    std::expected<RuntimeSelection, SelectionConversionError> expected;
  };
  const std::vector<Case> cases = {
      {"codex",
       {"codex", "openrouter", " conn ", " m ", "xhigh"},
       RuntimeSelection{"codex", Provider::kOpenRouter, " conn ", " m ", L::kXhigh}},
      {"claude keeps an unresolvable level",
       {"claude", "anthropic_api_key", "c", "m", "ultra"},
       RuntimeSelection{"claude", Provider::kAnthropicApiKey, "c", "m", L::kUltra}},
      {"harness first",
       {"Codex", "nope", "c", "m", "nope"},
       std::unexpected(SelectionConversionError::kHarness)},
      {"provider before level",
       {"codex", "openai", "c", "m", "nope"},
       std::unexpected(SelectionConversionError::kProvider)},
      {"level",
       {"codex", "openrouter", "c", "m", "High"},
       std::unexpected(SelectionConversionError::kReasoningLevel)},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.name);
    EXPECT_EQ(RuntimeSelection::try_from(test.stored), test.expected);
  }
}

TEST(RuntimeCatalog, LocalDefaultHoldsTwoHarnessesAndNoModels) {
  const RuntimeCatalog catalog = RuntimeCatalog::local_default();
  ASSERT_EQ(catalog.harnesses.size(), 2u);
  EXPECT_EQ(catalog.harnesses[0],
            (HarnessCapability{
                "codex",
                "OpenAI Codex",
                {Provider::kOpenAiSubscription, Provider::kOpenRouter},
                {L::kMinimal, L::kLow, L::kMedium, L::kHigh, L::kXhigh, L::kMax, L::kUltra},
                true}));
  EXPECT_EQ(catalog.harnesses[1],
            (HarnessCapability{"claude",
                               "Claude Code",
                               {Provider::kAnthropicSubscription, Provider::kAnthropicApiKey},
                               {L::kLow, L::kMedium, L::kHigh, L::kXhigh, L::kMax},
                               true}));
  EXPECT_TRUE(catalog.models.empty());
}

ModelCapability model(std::string id, std::vector<L> levels) {
  return ModelCapability::make(id, id, std::move(levels), std::nullopt);
}

TEST(RuntimeCatalog, WithModelsReplacesOnlyTheSameTripleAndAppends) {
  RuntimeCatalog catalog =
      RuntimeCatalog::local_default()
          .with_models("codex", Provider::kOpenRouter, kCatalogConnection, {model("a", {L::kLow})})
          .with_models("codex", Provider::kOpenRouter, kOtherConnection, {model("b", {L::kLow})})
          .with_models("codex", Provider::kOpenAiSubscription, kCatalogConnection,
                       {model("c", {L::kLow})})
          .with_models("codex", Provider::kOpenRouter, kCatalogConnection,
                       {model("d", {L::kHigh})});
  ASSERT_EQ(catalog.models.size(), 3u);
  EXPECT_EQ(catalog.models[0].models[0].id, "b");
  EXPECT_EQ(catalog.models[1].models[0].id, "c");
  EXPECT_EQ(catalog.models[2],
            (ProviderModelCatalog{
                "codex", kCatalogConnection, Provider::kOpenRouter, {model("d", {L::kHigh})}}));

  const auto* found = catalog.models_for("codex", Provider::kOpenRouter, kCatalogConnection);
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(found->front().id, "d");
  EXPECT_EQ(catalog.models_for("claude", Provider::kOpenRouter, kCatalogConnection), nullptr);
}

TEST(RuntimeCatalog, ResolveChecksInOrderAndTheFirstFailureDecides) {
  const RuntimeCatalog catalog =
      RuntimeCatalog::local_default()
          .with_models("codex", Provider::kOpenAiSubscription, kCatalogConnection,
                       {model("gpt", {L::kLow, L::kHigh}), model("gpt", {L::kUltra})})
          .with_models("claude", Provider::kAnthropicApiKey, kCatalogConnection,
                       {model("opus", {L::kMax})});
  auto codex = [](std::string model_id, L level = L::kHigh,
                  Provider provider = Provider::kOpenAiSubscription,
                  std::string connection = kCatalogConnection) {
    return RuntimeSelection{"codex", provider, std::move(connection), std::move(model_id), level};
  };
  struct Case {
    std::string name;
    RuntimeSelection selection;
    std::expected<ResolvedRuntime, ResolutionError> expected;
  };
  const std::vector<Case> cases = {
      {"resolves", codex("gpt"), ResolvedRuntime{codex("gpt"), true}},
      {"claude",
       {"claude", Provider::kAnthropicApiKey, kCatalogConnection, "opus", L::kMax},
       ResolvedRuntime{{"claude", Provider::kAnthropicApiKey, kCatalogConnection, "opus", L::kMax},
                       true}},
      {"unknown harness",
       {"gemini", Provider::kOpenRouter, "", "", L::kLow},
       std::unexpected(e::UnknownHarness{"gemini"})},
      {"provider not offered", codex("gpt", L::kHigh, Provider::kAnthropicApiKey),
       std::unexpected(e::ProviderNotOffered{"codex", Provider::kAnthropicApiKey})},
      {"claude below low",
       {"claude", Provider::kAnthropicApiKey, kCatalogConnection, "opus", L::kMinimal},
       std::unexpected(e::ReasoningLevelNotOffered{"claude", L::kMinimal})},
      {"claude above max",
       {"claude", Provider::kAnthropicApiKey, kCatalogConnection, "opus", L::kUltra},
       std::unexpected(e::ReasoningLevelNotOffered{"claude", L::kUltra})},
      {"blank model before the lists", codex(" \t", L::kHigh, Provider::kOpenRouter, "none"),
       std::unexpected(e::BlankModel{})},
      {"blank connection", codex("gpt", L::kHigh, Provider::kOpenAiSubscription, "\u3000"),
       std::unexpected(e::BlankProviderConnection{})},
      {"no list for the provider", codex("gpt", L::kHigh, Provider::kOpenRouter),
       std::unexpected(e::ModelsNotDiscovered{})},
      {"no list for the connection",
       codex("gpt", L::kHigh, Provider::kOpenAiSubscription, kOtherConnection),
       std::unexpected(e::ModelsNotDiscovered{})},
      {"model compared exactly", codex("GPT"), std::unexpected(e::UnknownModel{"GPT"})},
      {"first match decides the level", codex("gpt", L::kUltra),
       std::unexpected(e::ModelReasoningLevelNotOffered{"gpt", L::kUltra})},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.name);
    EXPECT_EQ(catalog.resolve(test.selection), test.expected);
  }
}

TEST(RuntimeCatalog, BuiltInCatalogueAloneResolvesNothing) {
  EXPECT_EQ(RuntimeCatalog::local_default().resolve(
                {"codex", Provider::kOpenAiSubscription, kCatalogConnection, "gpt", L::kHigh}),
            std::unexpected(ResolutionError(e::ModelsNotDiscovered{})));
}

}  // namespace
}  // namespace tarnwick::harness
