// The refusals' codes and messages, the waiting and busy runners, the composite's dispatch by
// harness, and asking connection_available once per selection.

#include "session/runners/drive_runner.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../test_support/runner_test_support.h"

namespace tarnwick::session {
namespace {

using config::ProviderConnectionKind;
namespace err = drive_runner_error;

// The three connection ids that descriptors() configures. Each must parse as a
// ProviderConnectionId, because descriptor() dereferences the parse result without checking it.
// Tests that need an unconfigured id either change its last digits or use the upper-case spelling
// of kAnthropicKey.
const char* const kOpenAi = "0b3b6c3e-1111-4a1a-8a1a-000000000001";
const char* const kOpenRouter = "0b3b6c3e-1111-4a1a-8a1a-000000000002";
const char* const kAnthropicKey = "0b3b6c3e-1111-4a1a-8a1a-000000000003";

// Builds one configured connection. Its harness string comes from config::harness_for(kind), so
// each connection's harness follows from its kind instead of being set per test. The display name
// is a fixed placeholder.
config::ProviderConnectionDescriptor descriptor(const char* id, ProviderConnectionKind kind) {
  return config::ProviderConnectionDescriptor{*config::ProviderConnectionId::parse(id), "name",
                                              std::string(config::harness_for(kind)), kind};
}

// The metadata that every WaitingDriveRunner in these tests is made from: one connection for each
// of the three kinds.
config::ProviderConnectionsMetadata descriptors() {
  return {{descriptor(kOpenAi, ProviderConnectionKind::kOpenAiSubscription),
           descriptor(kOpenRouter, ProviderConnectionKind::kOpenRouterApiKey),
           descriptor(kAnthropicKey, ProviderConnectionKind::kAnthropicApiKey)}};
}

// Forwards the five strings to RuntimeSelection::make in this order: harness, provider,
// connection, model, level.
grilling::RuntimeSelection selection(std::string harness, std::string provider,
                                     std::string connection, std::string model,
                                     std::string level) {
  return grilling::RuntimeSelection::make(std::move(harness), std::move(provider),
                                          std::move(connection), std::move(model),
                                          std::move(level));
}

// The usual accepted selection: the claude harness on the anthropic_api_key connection. Only the
// model and the level vary between tests.
grilling::RuntimeSelection claude_key(std::string model = "any model", std::string level = "high") {
  return selection("claude", "anthropic_api_key", kAnthropicKey, std::move(model),
                   std::move(level));
}

// Maps each refusal variant to its wire code and its user message. Both DriveFailed variants share
// the code "drive_failed". Only the variant that carries a reason appends ": " and that reason to
// its message.
TEST(DriveRunnerErrorTest, EachRefusalHasItsCodeAndMessage) {
  struct Case {
    DriveRunnerError error;
    std::string code;
    std::string message;
  };
  const std::vector<Case> cases = {
      {err::IncompatibleRuntime{}, "incompatible_runtime",
       "That Harness, Provider, model, and reasoning combination is unavailable."},
      {err::ProviderConnectionUnavailable{}, "provider_connection_unavailable",
       "The Provider Connection is unavailable on this machine."},
      {err::DriveFailed{}, "drive_failed", "The local Agent Harness Drive failed."},
      {err::DriveFailedWithReason{"quota exceeded"}, "drive_failed",
       "The local Agent Harness Drive failed: quota exceeded"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(drive_runner_error_code(c.error), c.code);
    EXPECT_EQ(drive_runner_error_message(c.error), c.message);
  }
}

// Each case changes one field of an otherwise accepted selection, so each rejection points to the
// check that refused it. Every refusal, whichever field failed, must come back as
// IncompatibleRuntime, not as a more specific error.
TEST(WaitingDriveRunnerTest, ChecksConnectionHarnessProviderModelAndLevelInTurn) {
  struct Case {
    const char* name;
    grilling::RuntimeSelection selection;
    bool accepted;
  };
  // The same text as kAnthropicKey, but upper-cased. Its rejection shows that the connection is
  // matched on its exact text, not on the parsed id.
  const std::string upper_case_id = "0B3B6C3E-1111-4A1A-8A1A-000000000003";
  const std::vector<Case> cases = {
      {"claude on an API key", claude_key(), true},
      {"codex on OpenRouter, any model", selection("codex", "openrouter", kOpenRouter, "x", "minimal"),
       true},
      {"connection not configured",
       selection("claude", "anthropic_api_key", "0b3b6c3e-1111-4a1a-8a1a-000000000099", "m", "high"),
       false},
      {"connection text not exact",
       selection("claude", "anthropic_api_key", upper_case_id, "m", "high"), false},
      {"unknown harness", selection("gemini", "anthropic_api_key", kAnthropicKey, "m", "high"),
       false},
      {"codex on an anthropic connection",
       selection("codex", "anthropic_api_key", kAnthropicKey, "m", "high"), false},
      {"provider of another kind", selection("claude", "anthropic_subscription", kAnthropicKey, "m",
                                             "high"),
       false},
      {"blank model", claude_key(" \t"), false},
      {"claude does not offer minimal", claude_key("m", "minimal"), false},
      {"level not a wire name", claude_key("m", "High"), false},
  };
  // A single waiting runner checks every case in turn.
  const auto waiting = WaitingDriveRunner::make(descriptors());
  for (const auto& c : cases) {
    auto checked = waiting.validate_runtime(c.selection);
    EXPECT_EQ(checked.has_value(), c.accepted) << c.name;
    // Only rejected cases carry an error to compare. Accepted cases are checked through has_value
    // alone.
    if (!checked) EXPECT_EQ(checked.error(), DriveRunnerError{err::IncompatibleRuntime{}}) << c.name;
  }
}

// The busy runner is leased to one offered selection. Fresh validations accept only that exact
// connection, provider, model and level. Persisted validations fall back to the waiting runner's
// rules: a stored opus selection still passes, but minimal on claude is still refused. While busy,
// the runner reports no connection available.
TEST(BusyDriveRunnerTest, OffersOnlyTheLeasedChainButKeepsStoredSelectionsWaiting) {
  BusyDriveRunner busy(WaitingDriveRunner::make(descriptors()),
                       {OfferedSelection{kAnthropicKey, "anthropic_api_key", "sonnet", "high"}});
  EXPECT_TRUE(busy.validate_runtime(claude_key("sonnet")).has_value());
  EXPECT_FALSE(busy.validate_runtime(claude_key("opus")).has_value());
  EXPECT_FALSE(busy.validate_runtime(claude_key("sonnet", "low")).has_value());
  EXPECT_TRUE(busy.validate_persisted_runtime(claude_key("opus")).has_value());
  EXPECT_FALSE(busy.validate_persisted_runtime(claude_key("opus", "minimal")).has_value());
  EXPECT_FALSE(busy.connection_available(claude_key("sonnet")));

  auto g = test_support::new_grilling(claude_key("sonnet"));
  auto request = test_support::started(g, g.drives.front().id);
  // A run while busy fails with ProviderConnectionUnavailable and test_support::kUnavailable, even
  // for the selection that matches the lease.
  EXPECT_EQ(busy.run(request, "/", {}),
            (DriveRunOutcome(std::unexpected(DriveRunFailure{err::ProviderConnectionUnavailable{},
                                                             test_support::kUnavailable}))));
}

// A runner that records what reached it and answers as told.
class RecordingRunner final : public DriveRunner {
 public:
  // Holds calls by reference, so the vector must outlive the runner. Each entry is prefixed with
  // name, so a shared vector shows which runner was reached.
  explicit RecordingRunner(std::vector<std::string>& calls, std::string name)
      : calls_(calls), name_(std::move(name)) {}

  // Every check here accepts. Any refusal seen through the composite therefore comes from the
  // composite itself or from its waiting runner, never from this one.
  DriveRunCheck validate_runtime(const grilling::RuntimeSelection&) const override {
    calls_.push_back(name_ + " validate");
    return {};
  }
  DriveRunCheck validate_persisted_runtime(const grilling::RuntimeSelection&) const override {
    calls_.push_back(name_ + " persisted");
    return {};
  }
  bool connection_available(const grilling::RuntimeSelection&) override {
    calls_.push_back(name_ + " available");
    return true;
  }
  // run always records itself and fails with DriveFailed. This lets the composite test tell a run
  // that reached this runner from one refused before it.
  DriveRunOutcome run(DomainDriveRequest, const std::filesystem::path&,
                      const DriveProgressCallback&) override {
    calls_.push_back(name_ + " run");
    return std::unexpected(DriveRunFailure{err::DriveFailed{}});
  }

 private:
  // A reference member: the runner does not own the log it writes to.
  std::vector<std::string>& calls_;
  std::string name_;
};

// The composite gets a codex slot, an empty claude slot and a waiting runner for fallback checks.
// It routes each call by the selection's harness string.
TEST(CompositeDriveRunnerTest, SendsEachQuestionToTheSlotOfTheHarness) {
  std::vector<std::string> calls;
  CompositeDriveRunner composite(std::make_unique<RecordingRunner>(calls, "codex"), nullptr,
                                 WaitingDriveRunner::make(descriptors()));
  const auto codex = selection("codex", "openai_subscription", kOpenAi, "gpt", "high");

  EXPECT_TRUE(composite.validate_runtime(codex).has_value());
  EXPECT_TRUE(composite.validate_persisted_runtime(codex).has_value());
  EXPECT_TRUE(composite.connection_available(codex));
  // All three calls reached the codex runner, in order, and nothing else was recorded.
  EXPECT_EQ(calls, (std::vector<std::string>{"codex validate", "codex persisted",
                                             "codex available"}));

  // No slot for a harness spelled otherwise.
  auto capital = codex;
  // The harness lookup is case-sensitive. "Codex" finds no slot, so both checks fail with
  // IncompatibleRuntime and no connection is available, all without asking the codex runner.
  capital.harness = "Codex";
  EXPECT_EQ(composite.validate_runtime(capital).error(),
            DriveRunnerError{err::IncompatibleRuntime{}});
  EXPECT_EQ(composite.validate_persisted_runtime(capital).error(),
            DriveRunnerError{err::IncompatibleRuntime{}});
  EXPECT_FALSE(composite.connection_available(capital));

  // The claude slot has no runner: the waiting checks answer, and nothing can run.
  EXPECT_TRUE(composite.validate_runtime(claude_key("anything")).has_value());
  EXPECT_TRUE(composite.validate_persisted_runtime(claude_key("anything")).has_value());
  EXPECT_FALSE(composite.validate_runtime(claude_key("anything", "minimal")).has_value());
  EXPECT_FALSE(composite.connection_available(claude_key("anything")));
  // Still three entries: neither the capitalised harness nor the claude calls reached the
  // recording runner.
  EXPECT_EQ(calls.size(), 3u);

  struct RunCase {
    grilling::RuntimeSelection selection;
    DriveRunnerError error;
    std::size_t calls_after;
  };
  // For run, the empty claude slot gives ProviderConnectionUnavailable and the unknown harness
  // gives IncompatibleRuntime. Only codex reaches the recorder, raising its count from 3 to 4.
  // Every failure is compared with test_support::kUnavailable as its second field.
  const std::vector<RunCase> runs = {
      {claude_key(), err::ProviderConnectionUnavailable{}, 3},
      {capital, err::IncompatibleRuntime{}, 3},
      {codex, err::DriveFailed{}, 4},
  };
  for (const auto& c : runs) {
    auto g = test_support::new_grilling(c.selection);
    auto outcome = composite.run(test_support::started(g, g.drives.front().id), "/", {});
    ASSERT_FALSE(outcome.has_value());
    EXPECT_EQ(outcome.error(), (DriveRunFailure{c.error, test_support::kUnavailable}));
    EXPECT_EQ(calls.size(), c.calls_after);
  }
  // The last entry shows that the fourth call was the run itself.
  EXPECT_EQ(calls.back(), "codex run");
}

// The cache remembers one connection_available answer per selection. Three rounds over two
// selections, which differ only in model, probe just twice, and probes() counts those asks.
// RecordingRunner always answers true, so only the caching of a true answer is exercised.
TEST(ConnectionAvailabilityCacheTest, AsksTheRunnerOncePerSelection) {
  std::vector<std::string> calls;
  RecordingRunner runner(calls, "r");
  ConnectionAvailabilityCache cache(runner);
  const auto a = claude_key("a");
  const auto b = claude_key("b");
  for (int i = 0; i < 3; ++i) {
    EXPECT_TRUE(cache.available(a));
    EXPECT_TRUE(cache.available(b));
  }
  EXPECT_EQ(cache.probes(), 2u);
  EXPECT_EQ(calls.size(), 2u);
}

}  // namespace
}  // namespace tarnwick::session
