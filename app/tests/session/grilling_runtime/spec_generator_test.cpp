/*
 * Tests the two spec generators: a system generator that drafts only while a previously proven
 * executable is unchanged, and a deferred slot that forwards to whichever generator was installed
 * last. Each system-generator test writes a fresh shell script and proves it through
 * executable_identity. It pairs that proof with a process runner that refuses to start anything
 * and counts attempts, so every test can assert that no process ran. Cases change the script after
 * its proof (touch, rewrite, delete, same-size edit) and check which queries and which generate
 * calls refuse. The slot tests use a scripted generator with a gate to show that a generation runs
 * without holding the slot.
 */
#include "session/grilling_runtime/spec_generator.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "spec_test_support.h"

namespace tarnwick::session {
namespace {

using namespace test_support;
namespace fs = std::filesystem;
namespace spec = harness::spec;
using tarnwick::test_support::write_file;

// Starts no process and counts the ones it was asked for.
class NoProcesses final : public harness::ProcessRunner {
 public:
  // Each call counts the attempt and then fails with kSpawn, so a generator that reached the
  // runner would leave a nonzero count.
  std::expected<harness::ProcessOutput, harness::ProcessError> run(
      const harness::ProcessSpec&) const override {
    ++runs;
    return std::unexpected(harness::ProcessError::kSpawn);
  }
  std::expected<harness::ProcessOutput, harness::ProcessError> run_with_progress(
      const harness::ProcessSpec&, const harness::ProgressCallback&) const override {
    ++runs;
    return std::unexpected(harness::ProcessError::kSpawn);
  }
  // Atomic and mutable because run is const and can be called from a generation thread while the
  // test reads the count.
  mutable std::atomic<int> runs{0};
};

// Connection id, model and reasoning level are fixed; only harness, provider and folder vary. The
// context pack is dereferenced unchecked, so make must succeed for this title JSON and body, and
// the pack carries no documents.
spec::SpecGenerationRequest request_for(std::string harness, harness::Provider provider,
                                        const fs::path& folder) {
  return {harness::RuntimeSelection{std::move(harness), provider, "connection-1", "model-a",
                                    harness::ReasoningLevel::kHigh},
          folder,
          *spec::SpecContextPack::make(R"({"grillingTitle":"Add export"})", "Ship it.", {})};
}

// Its id matches the "connection-1" that request_for puts into every selection.
const config::ProviderConnection kConnection{config::ProviderConnectionKind::kAnthropicSubscription,
                                             std::nullopt, "connection-1"};

// A claude executable proven when the test began.
struct ProvenClaude {
  // Writes a script that prints a version line and makes it owner-executable before any identity
  // is taken from it.
  ProvenClaude() {
    write_file(executable, "#!/bin/sh\necho '2.1.226 (Claude Code)'\n");
    fs::permissions(executable, fs::perms::owner_all);
  }
  SystemNativeSpecGenerator generator() const {
    // The identity is taken when generator() is called, so any later change to the file no longer
    // matches this proof. abort is used because a gtest ASSERT cannot return from a function that
    // returns a value.
    auto identity = spec::executable_identity(executable);
    if (!identity) std::abort();
    // The proof pairs the identity with the pinned version constant; the shared NoProcesses is the
    // runner, so its count covers every attempt through this generator.
    return SystemNativeSpecGenerator(
        spec::SpecExecutableProof{*identity, std::string(spec::kClaudePinnedVersion)}, processes);
  }
  spec::SpecGenerationRequest claude_request() const {
    return request_for("claude", harness::Provider::kAnthropicSubscription, dir.path());
  }

  // Declared before executable because members initialise in declaration order and executable is
  // built from dir.path().
  TempDir dir;
  fs::path executable = dir.path() / "claude";
  std::shared_ptr<NoProcesses> processes = std::make_shared<NoProcesses>();
};

TEST(SystemSpecGenerator, AProvenClaudeDraftsForAnthropicProvidersOnly) {
  ProvenClaude claude;
  const SystemNativeSpecGenerator generator = claude.generator();
  struct Case {
    const char* harness;
    const char* provider;
    bool supported;
  };
  // Only the lowercase "claude" harness with one of the two anthropic provider strings is
  // supported. Case matters ("Claude" is refused), and the right provider with another harness is
  // not enough.
  const std::vector<Case> cases = {
      {"claude", "anthropic_subscription", true},
      {"claude", "anthropic_api_key", true},
      {"claude", "openrouter", false},
      {"codex", "openai_subscription", false},
      {"codex", "openrouter", false},
      {"codex", "anthropic_api_key", false},
      {"Claude", "anthropic_subscription", false},
      {"gemini", "anthropic_api_key", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(generator.supports(c.harness, c.provider), c.supported)
        << c.harness << " " << c.provider;
  }
  EXPECT_TRUE(generator.available());
  // supports and available answer from the proof and file metadata without running the executable.
  EXPECT_EQ(claude.processes->runs, 0);
}

TEST(SystemSpecGenerator, AClaudeChangedAfterItsProofIsNoLongerUsed) {
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> change;
  };
  const std::vector<Case> cases = {
      {"touched",
       [](const fs::path& file) {
         // Moves only the modification time forward by five seconds; the content is untouched, yet
         // the proof no longer holds.
         fs::last_write_time(file, fs::last_write_time(file) + std::chrono::seconds(5));
       }},
      {"replaced by a longer file",
       [](const fs::path& file) {
         // Keeps the same script text plus a trailing comment, so the size differs from the proven
         // file.
         write_file(file, "#!/bin/sh\necho '2.1.226 (Claude Code)' # upgraded\n");
       }},
      {"removed", [](const fs::path& file) { fs::remove(file); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Builds a fresh fixture per case, so each change starts from a newly proven file in its own
    // temp dir.
    ProvenClaude claude;
    const SystemNativeSpecGenerator generator = claude.generator();
    ASSERT_TRUE(generator.supports("claude", "anthropic_subscription"));
    c.change(claude.executable);

    EXPECT_FALSE(generator.supports("claude", "anthropic_subscription"));
    EXPECT_FALSE(generator.supports("claude", "anthropic_api_key"));
    EXPECT_FALSE(generator.available());
    // Once the proof no longer matches, generate reports kHarnessUnsupported, not a process
    // failure, and never reaches the runner.
    EXPECT_EQ(
        generator.generate(claude.claude_request(), kConnection),
        SpecGenerationResult(std::unexpected(spec::SpecGenerationError::kHarnessUnsupported)));
    EXPECT_EQ(claude.processes->runs, 0);
  }
}

// Asking is cheap (file metadata only); running is not: the bytes about to run must be the ones
// that were proven.
TEST(SystemSpecGenerator, GenerationRechecksTheWholeFileBeforeItRuns) {
  ProvenClaude claude;
  const SystemNativeSpecGenerator generator = claude.generator();
  const auto modified = fs::last_write_time(claude.executable);
  std::string same_size = tarnwick::test_support::read_file(claude.executable);
  // Replaces the script's final newline with a space, which keeps the size; restoring the
  // modification time below leaves the metadata the cheap check reads unchanged.
  same_size.back() = ' ';
  write_file(claude.executable, same_size);
  fs::last_write_time(claude.executable, modified);

  // Metadata still matches the proof, so supports keeps answering yes.
  EXPECT_TRUE(generator.supports("claude", "anthropic_subscription"));
  // generate rereads the whole file, sees different bytes and fails with kProcessFailed (not
  // kHarnessUnsupported), still before any process starts.
  EXPECT_EQ(generator.generate(claude.claude_request(), kConnection),
            SpecGenerationResult(std::unexpected(spec::SpecGenerationError::kProcessFailed)));
  EXPECT_EQ(claude.processes->runs, 0);
}

TEST(SystemSpecGenerator, CodexIsNeitherPreparedNorRunAndClaudeNeedsNoSnapshot) {
  ProvenClaude claude;
  const SystemNativeSpecGenerator generator = claude.generator();
  const auto codex =
      request_for("codex", harness::Provider::kOpenAiSubscription, claude.dir.path());

  // For codex, prepare_context fails with kProcessFailed, while generate refuses the same request
  // with kHarnessUnsupported, even with a default connection.
  auto codex_context = generator.prepare_context(codex);
  ASSERT_FALSE(codex_context);
  EXPECT_EQ(codex_context.error(), spec::SpecGenerationError::kProcessFailed);
  EXPECT_EQ(generator.generate(codex, config::ProviderConnection{}),
            SpecGenerationResult(std::unexpected(spec::SpecGenerationError::kHarnessUnsupported)));

  // For a supported request the prepared context is the request unchanged, still without
  // documents, and no snapshot is taken.
  auto claude_context = generator.prepare_context(claude.claude_request());
  ASSERT_TRUE(claude_context);
  EXPECT_EQ(claude_context->request, claude.claude_request());
  EXPECT_TRUE(claude_context->request.context.documents().empty());
  EXPECT_EQ(claude_context->snapshot, std::nullopt);
  EXPECT_EQ(claude.processes->runs, 0);
}

TEST(SystemSpecGenerator, WithoutAProofNothingIsSupported) {
  TempDir dir;
  const auto processes = std::make_shared<NoProcesses>();
  // With no proof the generator still builds, but every query and every generate call refuses.
  const SystemNativeSpecGenerator generator(std::nullopt, processes);
  EXPECT_FALSE(generator.available());
  EXPECT_FALSE(generator.supports("claude", "anthropic_subscription"));
  EXPECT_EQ(generator.generate(
                request_for("claude", harness::Provider::kAnthropicSubscription, dir.path()),
                kConnection),
            SpecGenerationResult(std::unexpected(spec::SpecGenerationError::kHarnessUnsupported)));
  EXPECT_EQ(processes->runs, 0);
}

// --- The deferred slot
// ----------------------------------------------------------------------------

TEST(DeferredSpecGenerator, AnEmptySlotDraftsNothingAndAnInstalledOneForwards) {
  TempDir dir;
  const auto request = request_for("claude", harness::Provider::kAnthropicSubscription, dir.path());
  DeferredNativeSpecGenerator slot;
  // An empty slot has no current generator; prepare_context and generate both fail with
  // kProcessFailed rather than kHarnessUnsupported.
  EXPECT_EQ(slot.current(), nullptr);
  EXPECT_FALSE(slot.available());
  EXPECT_FALSE(slot.supports("claude", "anthropic_subscription"));
  auto context = slot.prepare_context(request);
  ASSERT_FALSE(context);
  EXPECT_EQ(context.error(), spec::SpecGenerationError::kProcessFailed);
  EXPECT_EQ(slot.generate(request, kConnection),
            SpecGenerationResult(std::unexpected(spec::SpecGenerationError::kProcessFailed)));

  // Filler metadata of fixed lengths; the test checks only that the slot returns it unchanged.
  const sp::SpecContextSnapshotMetadata snapshot{std::string(40, 'a'), std::string(64, 'b'),
                                                 std::string(sp::kSnapshotScope), 0, 0};
  auto installed = std::make_shared<ScriptedSpecGenerator>(SpecGeneratorScript{
      .supports = [](std::string_view harness, std::string_view) { return harness == "claude"; },
      .snapshot = snapshot});
  // After install, the slot forwards every call, so supports follows the script's harness rule and
  // prepare_context returns the script's snapshot.
  slot.install(installed);
  EXPECT_EQ(slot.current(), installed);
  EXPECT_TRUE(slot.available());
  EXPECT_TRUE(slot.supports("claude", "anthropic_subscription"));
  EXPECT_FALSE(slot.supports("codex", "openrouter"));
  auto forwarded = slot.prepare_context(request);
  ASSERT_TRUE(forwarded);
  EXPECT_EQ(forwarded->snapshot, snapshot);
  EXPECT_EQ(slot.generate(request, kConnection), SpecGenerationResult(kGeneratedSpec));
  // The scripted generator counts its calls, which shows the slot's generate reached it exactly
  // once.
  EXPECT_EQ(installed->generate_calls, 1);

  auto replacement =
      std::make_shared<ScriptedSpecGenerator>(SpecGeneratorScript{.available = false});
  // A second install replaces the first, and availability follows the newest generator.
  slot.install(replacement);
  EXPECT_EQ(slot.current(), replacement);
  EXPECT_FALSE(slot.available());
}

// A generation takes minutes: it must not hold the slot, so the runtime can still ask the slot
// (and discovery install into it) meanwhile.
TEST(DeferredSpecGenerator, AGenerationDoesNotHoldTheSlot) {
  TempDir dir;
  const auto request = request_for("claude", harness::Provider::kAnthropicSubscription, dir.path());
  auto slow = std::make_shared<ScriptedSpecGenerator>(SpecGeneratorScript{.hold_generate = true});
  DeferredNativeSpecGenerator slot;
  slot.install(slow);
  // Generates on a second thread; the scripted generator blocks inside generate until its gate
  // opens.
  auto generating =
      std::async(std::launch::async, [&] { return slot.generate(request, kConnection); });
  // Waits until that one call has entered the installed generator's generate.
  ASSERT_TRUE(slow->generate_gate.wait_entered(1));

  auto replacement =
      std::make_shared<ScriptedSpecGenerator>(SpecGeneratorScript{.available = false});
  // Installs and queries from a third thread while generation is blocked; if the slot held its
  // lock across generate, this could not finish before the deadline.
  auto installing = std::async(std::launch::async, [&] {
    slot.install(replacement);
    return slot.available();
  });
  // The gate opens before the assertion, so a failing assertion cannot leave the generating thread
  // blocked and the async future's destructor waiting on it.
  const bool installed = installing.wait_for(kEventDeadline) == std::future_status::ready;
  slow->generate_gate.open();
  ASSERT_TRUE(installed) << "install waited for the running generation";
  EXPECT_FALSE(installing.get());
  // The running call finishes on the generator it started with, and the replacement never receives
  // a generate call.
  EXPECT_EQ(generating.get(), SpecGenerationResult(kGeneratedSpec));
  EXPECT_EQ(replacement->generate_calls, 0);
}

}  // namespace
}  // namespace tarnwick::session
