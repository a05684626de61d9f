// Merging per-harness chains, and the probe a ready chain asks for each connection.

#include "session/runners/capability_chain.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tarnwick::session {
namespace {

using contract::RuntimeCapabilityChainDto;

RuntimeCapabilityChainDto chain(std::string state, std::string message,
                                std::optional<std::string> root, std::string harness) {
  RuntimeCapabilityChainDto out;
  out.state = std::move(state);
  out.message = std::move(message);
  out.context_root = std::move(root);
  out.harnesses.push_back(contract::HarnessCapabilityDto{harness, harness, {}, {}, true});
  out.provider_connections.push_back(
      contract::ProviderRuntimeCapabilityDto{harness + "-connection", "p", false, {}});
  return out;
}

TEST(MergedCapabilityChainTest, ReadyWhenAnyChainIsReadyWithTheOthersMessagesJoined) {
  struct Case {
    const char* name;
    std::vector<RuntimeCapabilityChainDto> chains;
    std::string state;
    std::string message;
    std::optional<std::string> root;
  };
  const std::vector<Case> cases = {
      {"none", {}, "unavailable", "Local runtime capabilities are current.", std::nullopt},
      {"both ready",
       {chain("ready", "x", "/a", "codex"), chain("ready", "y", "/b", "claude")},
       "ready", "Local runtime capabilities are current.", "/a"},
      {"one unavailable",
       {chain("unavailable", "Codex gone.", std::nullopt, "codex"),
        chain("ready", "ignored", "/b", "claude")},
       "ready", "Codex gone.", "/b"},
      {"both unavailable",
       {chain("unavailable", "A.", "/a", "codex"), chain("unavailable", "B.", "/b", "claude")},
       "unavailable", "A. B.", "/a"},
      {"state compared exactly",
       {chain("Ready", "Odd.", "/a", "codex")}, "unavailable", "Odd.", "/a"},
  };
  for (const auto& c : cases) {
    auto merged = merged_capability_chain(c.chains);
    EXPECT_EQ(merged.state, c.state) << c.name;
    EXPECT_EQ(merged.message, c.message) << c.name;
    EXPECT_EQ(merged.context_root, c.root) << c.name;
    EXPECT_EQ(merged.harnesses.size(), c.chains.size()) << c.name;
    EXPECT_EQ(merged.provider_connections.size(), c.chains.size()) << c.name;
    if (c.chains.size() == 2) {
      EXPECT_EQ(merged.harnesses[0].id, "codex") << c.name;
      EXPECT_EQ(merged.provider_connections[1].provider_connection_id, "claude-connection");
    }
  }
}

TEST(ReadyCapabilityChainTest, ProbesTheFirstModelAtItsDefaultElseFirstElseMediumLevel) {
  using L = harness::ReasoningLevel;
  const char* ids[] = {"9d000000-0000-4000-8000-000000000001",
                       "9d000000-0000-4000-8000-000000000002",
                       "9d000000-0000-4000-8000-000000000003",
                       "9d000000-0000-4000-8000-000000000004"};
  config::ProviderConnectionsMetadata descriptors;
  for (const char* id : ids) {
    descriptors.connections.push_back(config::ProviderConnectionDescriptor{
        *config::ProviderConnectionId::parse(id), id, "codex",
        config::ProviderConnectionKind::kOpenRouterApiKey});
  }
  descriptors.connections.push_back(config::ProviderConnectionDescriptor{
      *config::ProviderConnectionId::parse("9d000000-0000-4000-8000-000000000005"), "c", "claude",
      config::ProviderConnectionKind::kAnthropicApiKey});
  auto catalog =
      harness::RuntimeCatalog::local_default()
          .with_models("codex", harness::Provider::kOpenRouter, ids[0],
                       {harness::ModelCapability::make("m0", "M0", {L::kLow, L::kHigh}, L::kHigh)})
          .with_models("codex", harness::Provider::kOpenRouter, ids[1],
                       {harness::ModelCapability::make("m1", "M1", {L::kLow, L::kHigh}, {})})
          .with_models("codex", harness::Provider::kOpenRouter, ids[2],
                       {harness::ModelCapability::make("m2", "M2", {}, {})});

  std::vector<grilling::RuntimeSelection> probes;
  auto ready = ready_capability_chain("codex", catalog, descriptors, "/work", [&](const auto& s) {
    probes.push_back(s);
    return true;
  });
  EXPECT_EQ(probes, (std::vector<grilling::RuntimeSelection>{
                        grilling::RuntimeSelection::make("codex", "openrouter", ids[0], "m0", "high"),
                        grilling::RuntimeSelection::make("codex", "openrouter", ids[1], "m1", "low"),
                        grilling::RuntimeSelection::make("codex", "openrouter", ids[2], "m2",
                                                         "medium")}));
  ASSERT_EQ(ready.provider_connections.size(), 4u);  // the claude connection is not codex's
  EXPECT_FALSE(ready.provider_connections[3].available) << "no models, no probe";
  EXPECT_EQ(ready.harnesses, (std::vector<contract::HarnessCapabilityDto>{
                                 {"codex", "OpenAI Codex", {"openai_subscription", "openrouter"},
                                  {"minimal", "low", "medium", "high", "xhigh", "max", "ultra"},
                                  true}}));
  EXPECT_EQ(ready.context_root, "/work");

  auto missing = unavailable_capability_chain("claude", descriptors, "/work");
  EXPECT_EQ(missing.state, "unavailable");
  EXPECT_EQ(missing.message,
            "Claude Code or its Provider model discovery is unavailable; Stores remain usable.");
  ASSERT_EQ(missing.provider_connections.size(), 1u);
  EXPECT_EQ(missing.provider_connections[0].provider, "anthropic_api_key");
  EXPECT_EQ(unavailable_capability_chain("gemini", descriptors, "/w").message,
            "gemini or its Provider model discovery is unavailable; Stores remain usable.");
}

}  // namespace
}  // namespace tarnwick::session
