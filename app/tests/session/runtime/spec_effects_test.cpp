/*
 * Checks that apply_spec_effects asks the spec generator about each harness and provider pair
 * once, however many Outcome Drives ran on it. It then marks each Grilling's outcome capability by
 * that single answer. A counting generator stands in for the real one, and helpers build
 * connections and Grillings whose Outcome Drive records its connection.
 */
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <utility>

#include "session/runtime/managed_runtime.h"

namespace tarnwick::session {
namespace {

// Answers `supports` from a table and counts how often each harness and provider is asked:
// the real generator checks its tool's file on disk for every answer.
class CountingGenerator final : public NativeSpecGenerator {
 public:
  explicit CountingGenerator(std::map<std::pair<std::string, std::string>, bool> table)
      : table_(std::move(table)) {}

  bool available() const override { return true; }
  bool supports(std::string_view harness, std::string_view provider) const override {
    const std::pair<std::string, std::string> key{std::string(harness), std::string(provider)};
    ++asked[key];
    // A pair missing from the table counts as unsupported.
    auto found = table_.find(key);
    return found != table_.end() && found->second;
  }
  // Both of these fail with kProcessFailed; only supports is exercised here.
  std::expected<PreparedSpecGenerationContext, spec_drafting::SpecGenerationError> prepare_context(
      spec_drafting::SpecGenerationRequest) const override {
    return std::unexpected(spec_drafting::SpecGenerationError::kProcessFailed);
  }
  SpecGenerationResult generate(const spec_drafting::SpecGenerationRequest&,
                                const config::ProviderConnection&) const override {
    return std::unexpected(spec_drafting::SpecGenerationError::kProcessFailed);
  }

  // It is mutable so that the const supports can count, keyed by (harness, provider).
  mutable std::map<std::pair<std::string, std::string>, int> asked;

 private:
  std::map<std::pair<std::string, std::string>, bool> table_;
};

contract::ProviderConnectionDto connection(std::string id, std::string harness,
                                           std::string provider) {
  contract::ProviderConnectionDto dto;
  dto.id = std::move(id);
  dto.harness = std::move(harness);
  dto.provider = std::move(provider);
  // Every connection is runtime-available, so only the generator's table tells the cases apart.
  dto.runtime_available = true;
  return dto;
}

// Grillings whose one Outcome Drive ran on the connection, each offered for drafting.
void add_outcomes(contract::GrillingWorkspaceDto& snapshot,
                  const contract::ProviderConnectionDto& on, int count) {
  for (int i = 0; i < count; ++i) {
    contract::GrillingDto g;
    g.id = on.harness + "-grilling-" + std::to_string(i);
    contract::DriveDto drive;
    drive.id = g.id + "-outcome";
    // The execution record names the connection's harness, provider and id, which ties each
    // Outcome Drive to a pair.
    drive.execution = contract::DriveExecutionRecordDto{
        contract::RuntimeSelectionDto{on.harness, on.provider, on.id, "model", "high"},
        std::nullopt};
    g.drives.push_back(std::move(drive));
    // Each capability starts available, so a false afterwards comes only from apply_spec_effects.
    snapshot.spec_outcome_capabilities.push_back({g.id, g.id + "-outcome", true});
    snapshot.grillings.push_back(std::move(g));
  }
}

TEST(SpecEffects, EachHarnessIsAskedOnceWhateverTheNumberOfOutcomes) {
  const auto claude = connection("p-claude", "claude", "anthropic");
  const auto codex = connection("p-codex", "codex", "openai");
  contract::GrillingWorkspaceDto snapshot;
  snapshot.provider_connections = {claude, codex};
  add_outcomes(snapshot, claude, 40);
  add_outcomes(snapshot, codex, 25);
  // The first pair is supported and the second is not: 40 capabilities should stay available and
  // 25 turn false.
  CountingGenerator generator({{{"claude", "anthropic"}, true}, {{"codex", "openai"}, false}});

  // The two flags come back as spec_effects.publish and spec_effects.reconcile.
  apply_spec_effects(snapshot, true, false, generator);

  using Key = std::pair<std::string, std::string>;
  // 65 Outcomes over two pairs must cost exactly one supports call per pair.
  EXPECT_EQ(generator.asked,
            (std::map<Key, int>{{{"claude", "anthropic"}, 1}, {{"codex", "openai"}, 1}}));
  int available = 0;
  for (const auto& capability : snapshot.spec_outcome_capabilities) {
    EXPECT_EQ(capability.generation_available, capability.grilling_id.starts_with("claude"))
        << capability.grilling_id;
    available += capability.generation_available ? 1 : 0;
  }
  EXPECT_EQ(available, 40);
  EXPECT_TRUE(snapshot.spec_effects.publish);
  EXPECT_FALSE(snapshot.spec_effects.reconcile);
}

}  // namespace
}  // namespace tarnwick::session
