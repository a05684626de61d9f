/*
 * Tests SystemNativeSpecGenerator and DeferredNativeSpecGenerator. The fixtures write shell
 * scripts as fake executables and record their identity as a proof. They inject NoProcesses, so
 * nothing is ever spawned, and its count shows whether a generation got as far as starting a
 * process. Tests check which harness and provider pairs are supported, and that changing a file
 * after its proof withdraws support: by metadata when asked, by full contents before a run. They
 * also check that codex needs git and gets a snapshot of committed documentation, and that the
 * deferred slot forwards to whatever was installed without being held during a generation.
 */
#include "session/spec_drafts/spec_generator.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "../test_support/spec_test_support.h"
#include "spec_drafting/codex_profile.h"

namespace tarnwick::session {
namespace {

using namespace test_support;
namespace fs = std::filesystem;
namespace spec = spec_drafting;
using tarnwick::test_support::write_file;

// Starts no process and counts the ones it was asked for.
class NoProcesses final : public harness::ProcessRunner {
 public:
  // Counts the request and fails it with kSpawn; the codex test shows a generation that reaches
  // this point ending in kProcessFailed.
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
  // Mutable and atomic because run() is const and may be called from another thread.
  mutable std::atomic<int> runs{0};
};

// The runtime uses connection-1, model-a and high reasoning, with a context pack whose make()
// result is dereferenced unchecked.
spec::SpecGenerationRequest request_for(std::string harness, harness::Provider provider,
                                        const fs::path& folder) {
  return {harness::RuntimeSelection{std::move(harness), provider, "connection-1", "model-a",
                                    harness::ReasoningLevel::kHigh},
          folder,
          *spec::SpecContextPack::make(R"({"grillingTitle":"Add export"})", "Ship it.", {})};
}

// Uses the same connection id as request_for, with a subscription kind.
const config::ProviderConnection kConnection{config::ProviderConnectionKind::kAnthropicSubscription,
                                             std::nullopt, "connection-1"};

// A claude executable proven when the test began.
struct ProvenClaude {
  ProvenClaude() {
    write_file(executable, "#!/bin/sh\necho '2.1.226 (Claude Code)'\n");
    // owner_all makes the script executable for the test user.
    fs::permissions(executable, fs::perms::owner_all);
  }
  SystemNativeSpecGenerator generator() const {
    // The identity is taken when generator() is called, so later changes to the file are measured
    // against it; if the file cannot be identified the test binary aborts.
    auto identity = spec::executable_identity(executable);
    if (!identity) std::abort();
    return SystemNativeSpecGenerator(
        spec::SpecExecutableProof{*identity, std::string(spec::kClaudePinnedVersion)}, processes);
  }
  spec::SpecGenerationRequest claude_request() const {
    return request_for("claude", harness::Provider::kAnthropicSubscription, dir.path());
  }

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
  // Only the exact lowercase "claude" harness with the two anthropic providers is supported;
  // "Claude" shows the match is case-sensitive.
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
  // Asking about support and availability starts no process.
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
         // A five-second timestamp change with the same contents is already enough to withdraw
         // support.
         fs::last_write_time(file, fs::last_write_time(file) + std::chrono::seconds(5));
       }},
      {"replaced by a longer file",
       [](const fs::path& file) {
         write_file(file, "#!/bin/sh\necho '2.1.226 (Claude Code)' # upgraded\n");
       }},
      {"removed", [](const fs::path& file) { fs::remove(file); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ProvenClaude claude;
    const SystemNativeSpecGenerator generator = claude.generator();
    ASSERT_TRUE(generator.supports("claude", "anthropic_subscription"));
    c.change(claude.executable);

    EXPECT_FALSE(generator.supports("claude", "anthropic_subscription"));
    EXPECT_FALSE(generator.supports("claude", "anthropic_api_key"));
    EXPECT_FALSE(generator.available());
    // Once the proof fails, generate answers kHarnessUnsupported without reaching the process
    // runner.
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
  // Same size and, below, the same timestamp, so the metadata check in supports() still passes.
  same_size.back() = ' ';
  write_file(claude.executable, same_size);
  fs::last_write_time(claude.executable, modified);

  EXPECT_TRUE(generator.supports("claude", "anthropic_subscription"));
  // generate rereads the whole file, sees different bytes and answers kProcessFailed before
  // anything runs.
  EXPECT_EQ(generator.generate(claude.claude_request(), kConnection),
            SpecGenerationResult(std::unexpected(spec::SpecGenerationError::kProcessFailed)));
  EXPECT_EQ(claude.processes->runs, 0);
}

TEST(SystemSpecGenerator, WithoutGitCodexIsNeitherPreparedNorRunAndClaudeNeedsNoSnapshot) {
  ProvenClaude claude;
  const SystemNativeSpecGenerator generator = claude.generator();
  const auto codex =
      request_for("codex", harness::Provider::kOpenAiSubscription, claude.dir.path());

  // A generator with only a claude proof fails codex preparation with kProcessFailed and codex
  // generation with kHarnessUnsupported.
  auto codex_context = generator.prepare_context(codex);
  ASSERT_FALSE(codex_context);
  EXPECT_EQ(codex_context.error(), spec::SpecGenerationError::kProcessFailed);
  EXPECT_EQ(generator.generate(codex, config::ProviderConnection{}),
            SpecGenerationResult(std::unexpected(spec::SpecGenerationError::kHarnessUnsupported)));

  auto claude_context = generator.prepare_context(claude.claude_request());
  ASSERT_TRUE(claude_context);
  EXPECT_EQ(claude_context->request, claude.claude_request());
  // A claude request passes through unchanged, with no documents added and no snapshot.
  EXPECT_TRUE(claude_context->request.context.documents().empty());
  EXPECT_EQ(claude_context->snapshot, std::nullopt);
  EXPECT_EQ(claude.processes->runs, 0);
}

TEST(SystemSpecGenerator, WithoutAProofNothingIsSupported) {
  TempDir dir;
  const auto processes = std::make_shared<NoProcesses>();
  // With no proof at all nothing is available or supported, and generation answers
  // kHarnessUnsupported.
  const SystemNativeSpecGenerator generator(std::nullopt, processes);
  EXPECT_FALSE(generator.available());
  EXPECT_FALSE(generator.supports("claude", "anthropic_subscription"));
  EXPECT_EQ(generator.generate(
                request_for("claude", harness::Provider::kAnthropicSubscription, dir.path()),
                kConnection),
            SpecGenerationResult(std::unexpected(spec::SpecGenerationError::kHarnessUnsupported)));
  EXPECT_EQ(processes->runs, 0);
}

// --- Codex and its documentation snapshot ----------------------------------------------------

// A codex executable proven for the spec profile, and a git work tree with committed docs.
struct ProvenCodex {
  ProvenCodex() {
    // The README is committed and then edited, so the working copy differs from the commit and the
    // test can tell which one the snapshot read.
    write_file(executable, "#!/bin/sh\necho 'codex-cli'\n");
    fs::permissions(executable, fs::perms::owner_all);
    fs::create_directories(repository);
    write_file(repository / "README.md", "# Committed\n");
    git("init -q");
    git("add -A");
    git("-c user.name=Tester -c user.email=tester@example.com -c commit.gpgsign=false commit -q "
        "-m start");
    write_file(repository / "README.md", "# Not committed\n");
  }
  void git(const std::string& args) const {
    // The system and global git configuration are disabled so settings on the host cannot change
    // the result; the command must exit 0.
    const std::string command = "cd '" + repository.string() +
                                "' && GIT_CONFIG_NOSYSTEM=1 GIT_CONFIG_GLOBAL=/dev/null git " +
                                args + " >/dev/null 2>&1";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
  }
  spec::CodexSpecContainmentProof proof() const {
    auto identity = spec::executable_identity(executable);
    if (!identity) std::abort();
    return {spec::SpecExecutableProof{*identity, std::string(spec::kCodexPinnedVersion)},
            std::string(spec::kCodexSpecProfileId)};
  }
  // A git runner is discovered only when asked for, and the binary aborts if none is found; a
  // claude proof is added only when with_claude is set.
  SystemNativeSpecGenerator generator(bool with_git, bool with_claude = false) const {
    std::shared_ptr<const spec::GitSnapshotRunner> git;
    if (with_git) {
      auto found = spec::SystemGitSnapshotRunner::discover();
      if (!found) std::abort();
      git = std::make_shared<const spec::SystemGitSnapshotRunner>(std::move(*found));
    }
    std::optional<spec::SpecExecutableProof> claude_proof;
    if (with_claude) claude_proof = claude.generator_proof();
    return SystemNativeSpecGenerator(proof(), std::move(claude_proof), std::move(git), processes);
  }
  spec::SpecGenerationRequest codex_request(const fs::path& folder) const {
    return request_for("codex", harness::Provider::kOpenAiSubscription, folder);
  }

  struct Claude {
    // Writes the claude script when called, and returns a proof of that file.
    spec::SpecExecutableProof generator_proof() const {
      write_file(executable, "#!/bin/sh\necho '2.1.226 (Claude Code)'\n");
      auto identity = spec::executable_identity(executable);
      if (!identity) std::abort();
      return {*identity, std::string(spec::kClaudePinnedVersion)};
    }
    TempDir dir;
    fs::path executable = dir.path() / "claude";
  };

  TempDir dir;
  fs::path executable = dir.path() / "codex";
  fs::path repository = dir.path() / "repository";
  Claude claude;
  std::shared_ptr<NoProcesses> processes = std::make_shared<NoProcesses>();
};

const config::ProviderConnection kCodexConnection{
    config::ProviderConnectionKind::kOpenAiSubscription, std::nullopt, "connection-1"};

TEST(SystemSpecGenerator, CodexDraftsOnlyWithGitBesideItsProof) {
  ProvenCodex codex;
  struct Case {
    const char* name;
    bool git;
    bool claude;
    bool available;
    bool codex_supported;
  };
  // Without git, codex is not supported for any provider, and availability then depends on whether
  // claude was proven.
  const std::vector<Case> cases = {
      {"codex and git", true, false, true, true},
      {"codex without git", false, false, false, false},
      {"codex without git, claude proven", false, true, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const SystemNativeSpecGenerator generator = codex.generator(c.git, c.claude);
    EXPECT_EQ(generator.available(), c.available);
    EXPECT_EQ(generator.supports("codex", "openai_subscription"), c.codex_supported);
    EXPECT_EQ(generator.supports("codex", "openrouter"), c.codex_supported);
    // Codex never supports the anthropic_api_key provider in any case.
    EXPECT_FALSE(generator.supports("codex", "anthropic_api_key"));
    EXPECT_EQ(generator.supports("claude", "anthropic_subscription"), c.claude);
  }

  // A codex replaced after its proof is no longer offered.
  const SystemNativeSpecGenerator generator = codex.generator(true);
  // The rewrite changes the file's size, so the metadata check alone withdraws support.
  write_file(codex.executable, "#!/bin/sh\necho 'codex-cli' # upgraded\n");
  EXPECT_FALSE(generator.supports("codex", "openai_subscription"));
  EXPECT_FALSE(generator.available());
  EXPECT_EQ(generator.generate(codex.codex_request(codex.repository), kCodexConnection),
            SpecGenerationResult(std::unexpected(spec::SpecGenerationError::kHarnessUnsupported)));
  EXPECT_EQ(codex.processes->runs, 0);
}

TEST(SystemSpecGenerator, ACodexRequestGetsTheCommittedDocumentationAndItsEvidence) {
  ProvenCodex codex;
  const SystemNativeSpecGenerator generator = codex.generator(true);
  const auto request = codex.codex_request(codex.repository);

  auto context = generator.prepare_context(request);
  ASSERT_TRUE(context);
  ASSERT_EQ(context->request.context.documents().size(), 1u);
  EXPECT_EQ(context->request.context.documents()[0].path(), "README.md");
  // The document holds the committed contents, not the edited working copy.
  EXPECT_EQ(context->request.context.documents()[0].contents(), "# Committed\n");
  EXPECT_EQ(context->request.runtime, request.runtime);
  EXPECT_EQ(context->request.context.outcome(), request.context.outcome());
  ASSERT_TRUE(context->snapshot);
  EXPECT_TRUE(context->snapshot->is_valid());
  // A fresh capture of the same repository must give equal snapshot metadata.
  auto fresh = spec::capture_tracked_spec_context(*spec::SystemGitSnapshotRunner::discover(),
                                                  codex.repository);
  ASSERT_TRUE(fresh);
  EXPECT_EQ(context->snapshot, fresh->metadata);
  EXPECT_EQ(codex.processes->runs, 0);
}

TEST(SystemSpecGenerator, ACodexRequestWithoutASnapshotIsRefused) {
  ProvenCodex codex;
  TempDir outside;
  struct Case {
    const char* name;
    bool git;
    fs::path folder;
    spec::SpecGenerationError expected;
  };
  // Outside a work tree the context is invalid; with no git runner preparation fails as
  // kProcessFailed.
  const std::vector<Case> cases = {
      {"outside any git work tree", true, outside.path(),
       spec::SpecGenerationError::kInvalidContext},
      {"no git found", false, codex.repository, spec::SpecGenerationError::kProcessFailed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto context = codex.generator(c.git).prepare_context(codex.codex_request(c.folder));
    ASSERT_FALSE(context);
    EXPECT_EQ(context.error(), c.expected);
  }
  EXPECT_EQ(codex.processes->runs, 0);
}

// Asking uses file metadata; running hands the proof to the codex run, which checks every byte
// before it starts anything.
TEST(SystemSpecGenerator, CodexGenerationRunsOnlyTheProvenFile) {
  ProvenCodex codex;
  const SystemNativeSpecGenerator generator = codex.generator(true);
  auto context = generator.prepare_context(codex.codex_request(codex.repository));
  ASSERT_TRUE(context);

  EXPECT_EQ(generator.generate(context->request, kCodexConnection),
            SpecGenerationResult(std::unexpected(spec::SpecGenerationError::kProcessFailed)));
  // The proven file passes the full check and reaches the process runner once, where NoProcesses
  // fails the spawn.
  EXPECT_EQ(codex.processes->runs, 1) << "the proven codex was not run";

  const auto modified = fs::last_write_time(codex.executable);
  std::string same_size = tarnwick::test_support::read_file(codex.executable);
  same_size.back() = ' ';
  write_file(codex.executable, same_size);
  fs::last_write_time(codex.executable, modified);
  // Same size and timestamp keep supports() true, but the run checks every byte and refuses before
  // a second process request.
  ASSERT_TRUE(generator.supports("codex", "openai_subscription"));
  EXPECT_EQ(generator.generate(context->request, kCodexConnection),
            SpecGenerationResult(std::unexpected(spec::SpecGenerationError::kProcessFailed)));
  EXPECT_EQ(codex.processes->runs, 1);
}

// --- The deferred slot
// ----------------------------------------------------------------------------

TEST(DeferredSpecGenerator, AnEmptySlotDraftsNothingAndAnInstalledOneForwards) {
  TempDir dir;
  const auto request = request_for("claude", harness::Provider::kAnthropicSubscription, dir.path());
  DeferredNativeSpecGenerator slot;
  EXPECT_EQ(slot.current(), nullptr);
  EXPECT_FALSE(slot.available());
  EXPECT_FALSE(slot.supports("claude", "anthropic_subscription"));
  auto context = slot.prepare_context(request);
  ASSERT_FALSE(context);
  // An empty slot answers kProcessFailed for preparation and generation, where a system generator
  // without a proof answers kHarnessUnsupported.
  EXPECT_EQ(context.error(), spec::SpecGenerationError::kProcessFailed);
  EXPECT_EQ(slot.generate(request, kConnection),
            SpecGenerationResult(std::unexpected(spec::SpecGenerationError::kProcessFailed)));

  // Filler metadata, checked only for being forwarded unchanged.
  const sp::SpecContextSnapshotMetadata snapshot{std::string(40, 'a'), std::string(64, 'b'),
                                                 std::string(sp::kSnapshotScope), 0, 0};
  auto installed = std::make_shared<ScriptedSpecGenerator>(SpecGeneratorScript{
      .supports = [](std::string_view harness, std::string_view) { return harness == "claude"; },
      .snapshot = snapshot});
  slot.install(installed);
  EXPECT_EQ(slot.current(), installed);
  EXPECT_TRUE(slot.available());
  EXPECT_TRUE(slot.supports("claude", "anthropic_subscription"));
  EXPECT_FALSE(slot.supports("codex", "openrouter"));
  auto forwarded = slot.prepare_context(request);
  ASSERT_TRUE(forwarded);
  EXPECT_EQ(forwarded->snapshot, snapshot);
  EXPECT_EQ(slot.generate(request, kConnection), SpecGenerationResult(kGeneratedSpec));
  EXPECT_EQ(installed->generate_calls, 1);

  auto replacement =
      std::make_shared<ScriptedSpecGenerator>(SpecGeneratorScript{.available = false});
  // Installing again replaces the generator; current() and available() follow the latest install.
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
  auto generating =
      std::async(std::launch::async, [&] { return slot.generate(request, kConnection); });
  ASSERT_TRUE(slow->generate_gate.wait_entered(1));

  auto replacement =
      std::make_shared<ScriptedSpecGenerator>(SpecGeneratorScript{.available = false});
  auto installing = std::async(std::launch::async, [&] {
    slot.install(replacement);
    return slot.available();
  });
  // The install must finish within the deadline while the generation is still blocked; the gate is
  // opened before the assertion so a failure does not leave the generation thread blocked when the
  // futures are destroyed.
  const bool installed = installing.wait_for(kEventDeadline) == std::future_status::ready;
  slow->generate_gate.open();
  ASSERT_TRUE(installed) << "install waited for the running generation";
  EXPECT_FALSE(installing.get());
  EXPECT_EQ(generating.get(), SpecGenerationResult(kGeneratedSpec));
  // The running generation finishes on the generator it started with; the replacement is never
  // called.
  EXPECT_EQ(replacement->generate_calls, 0);
}

}  // namespace
}  // namespace tarnwick::session
