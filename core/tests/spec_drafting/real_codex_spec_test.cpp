// The real `codex` (installed by scripts/setup into build/agent-tools) against the containment
// probes. The installed release is not the pinned build, so it must never be proven; its exec
// parser must still take the canary's command line, the whole containment profile included.
// Runs happen only inside a fresh network namespace with nothing but loopback, with HOME and
// TMPDIR in temporary folders and no credential, and are bounded in time.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "spec_drafting/codex_probe.h"
#include "spec_drafting/codex_profile.h"
#include "support/child_test_support.h"

namespace tarnwick::spec_drafting {
namespace {

namespace fs = std::filesystem;
using test_support::TempDir;

fs::path real_codex() {
  return test_support::agent_tools_dir() / "@openai" / "codex" / "vendor" /
         "x86_64-unknown-linux-musl" / "bin" / "codex";
}

class RealCodexSpecTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!fs::is_regular_file(real_codex())) {
      GTEST_SKIP() << "the real codex is not installed at " << real_codex()
                   << " (scripts/setup installs it)";
    }
    for (const char* folder : {"home", "tmp"}) fs::create_directories(root_ / folder);
    env_.set("HOME", (root_ / "home").string());
    env_.set("TMPDIR", (root_ / "tmp").string());
  }

  TempDir root_;
  test_support::ScopedEnv env_;
};

// "--version" answers from the executable alone, before anything reaches for the network.
TEST_F(RealCodexSpecTest, TheInstalledReleaseIsNotProven) {
  EXPECT_EQ(probe_codex_spec_containment(real_codex(), harness::SystemProcessRunner()),
            std::unexpected(SpecGenerationError::kProcessFailed));
  EXPECT_TRUE(fs::is_empty(root_ / "tmp")) << "the probe went past the version run";
}

TEST_F(RealCodexSpecTest, ItsExecParserTakesTheCanaryCommandLineAndStopsAtTheSchema) {
  if (!test_support::network_namespace_available()) {
    GTEST_SKIP() << "cannot make a network namespace here (unshare --net needs privileges)";
  }
  const fs::path wrapper = root_ / "codex-in-namespace";
  test_support::write_namespace_wrapper(wrapper, real_codex(), 30);
  auto workspace = CodexPreflightWorkspace::create();
  ASSERT_TRUE(workspace.has_value());

  // Made once by hand to show what the tool said, then through the check itself.
  harness::ProcessSpec spec;
  spec.program = wrapper;
  spec.args = exec_parser_canary_args(workspace->working_folder());
  spec.current_dir = workspace->working_folder();
  spec.stdin = std::string(kCodexPromptCanary);
  const SpecEnvironment environment = codex_spec_containment_environment();
  spec.env_remove = environment.remove;
  spec.output_limits = kCodexProbeOutputLimits;
  spec.timeout = std::chrono::seconds(40);
  auto output = harness::SystemProcessRunner().run(spec);
  ASSERT_TRUE(output.has_value()) << "the tool could not be run to its end";
  EXPECT_FALSE(output->success);
  EXPECT_NE(output->stderr.find("Failed to read output schema file"), std::string::npos)
      << "exit " << (output->exit_code ? std::to_string(*output->exit_code) : "none")
      << "\nstderr: " << output->stderr;
  EXPECT_FALSE(fs::exists(workspace->working_folder() / "must-not-be-created.json"));

  EXPECT_TRUE(
      validate_exec_parser_canary(wrapper, *workspace, harness::SystemProcessRunner(), environment));
}

}  // namespace
}  // namespace tarnwick::spec_drafting
