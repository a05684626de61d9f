// The real `claude` (installed by scripts/setup into build/agent-tools) against the version probe
// and the exact contained spec command line. Runs that reach the model run only inside a fresh
// network namespace with nothing but loopback, with HOME and TMPDIR in temporary folders and no
// credential, and are killed after two minutes.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "base/json.h"
#include "base/unicode.h"
#include "spec_drafting/claude_spec.h"
#include "spec_drafting/prompt.h"
#include "spec_drafting/version_pin.h"
#include "support/child_test_support.h"

namespace tarnwick::spec_drafting {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test_support::TempDir;

constexpr const char* kRealClaudeSpecConnection = "c0ffee00-0000-4000-8000-0000000000dd";

fs::path real_claude() {
  return test_support::agent_tools_dir() / "@anthropic-ai" / "claude-code-linux-x64" / "claude";
}

class RealClaudeSpecTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!fs::is_regular_file(real_claude())) {
      GTEST_SKIP() << "the real claude is not installed at " << real_claude()
                   << " (scripts/setup installs it)";
    }
    for (const char* folder : {"home", "tmp", "work"}) fs::create_directories(root_ / folder);
    env_.set("HOME", (root_ / "home").string());
    env_.set("TMPDIR", (root_ / "tmp").string());
  }

  SpecGenerationRequest request() const {
    return SpecGenerationRequest{
        harness::RuntimeSelection{"claude", harness::Provider::kAnthropicSubscription, kRealClaudeSpecConnection,
                         "sonnet", harness::ReasoningLevel::kHigh},
        root_ / "work",
        *SpecContextPack::make(R"({"decisions":[{"question":"Q","answer":"A"}]})",
                               "Import CSV files.", {})};
  }

  TempDir root_;
  test_support::ScopedEnv env_;
};

// "--version" answers from the executable alone, so the proof can name the real file; the
// probe's own time limit ends a run that hangs.
TEST_F(RealClaudeSpecTest, TheInstalledToolProvesThePinnedVersion) {
  auto proof =
      probe_spec_executable_version(real_claude(), kClaudePinnedVersion, harness::SystemProcessRunner(),
                                    claude_spec_containment_environment());
  ASSERT_TRUE(proof.has_value()) << "the tool at " << real_claude()
                                 << " did not prove \"2.1.226 (Claude Code)\"";
  EXPECT_EQ(proof->version_line, "2.1.226 (Claude Code)");
  EXPECT_EQ(proof->identity.canonical_path, fs::canonical(real_claude()));
  EXPECT_EQ(proof->identity.size, fs::file_size(real_claude()));
  EXPECT_TRUE(proof->matches_cached_metadata());
}

TEST_F(RealClaudeSpecTest, OurCommandLinePassesTheToolsParserAndASignedOutRunFails) {
  if (!test_support::network_namespace_available()) {
    GTEST_SKIP() << "cannot make a network namespace here (unshare --net needs privileges)";
  }
  // Run in place of claude: the same arguments, environment and input reach the real tool, but
  // only inside the namespace and only for a bounded time.
  const fs::path wrapper = root_ / "claude-in-namespace";
  test_support::write_namespace_wrapper(wrapper, real_claude(), 120);
  const SpecGenerationRequest spec_request = request();
  const config::ProviderConnection signed_out{
      config::ProviderConnectionKind::kAnthropicSubscription, std::nullopt,
      kRealClaudeSpecConnection};

  // The generator keeps only its error, so the same run is made once by hand to see what the
  // tool said about our command line.
  const SpecEnvironment environment = *claude_environment(signed_out);
  harness::ProcessSpec run;
  run.program = wrapper;
  run.args = *claude_spec_args(spec_request, output_schema());
  run.current_dir = spec_request.working_folder;
  run.env = environment.set;
  run.env_remove = environment.remove;
  run.stdin = *render_prompt(spec_request.context);
  run.output_limits = kClaudeSpecOutputLimits;
  run.timeout = 150s;
  auto output = harness::SystemProcessRunner().run(run);
  ASSERT_TRUE(output.has_value()) << "the tool could not be run to its end";
  const std::string printed = "exit " +
                              (output->exit_code ? std::to_string(*output->exit_code) : "none") +
                              "\nstdout: " + output->stdout + "\nstderr: " + output->stderr;
  EXPECT_EQ(base::to_lower(output->stderr).find("unknown"), std::string::npos) << printed;
  auto envelope = base::json::parse(output->stdout);
  ASSERT_TRUE(envelope.has_value() && envelope->is_object())
      << "no result envelope, so the arguments were refused\n"
      << printed;
  const base::json::Value* type = envelope->find("type");
  EXPECT_TRUE(type != nullptr && type->is_string() && type->as_string() == "result") << printed;
  const base::json::Value* is_error = envelope->find("is_error");
  EXPECT_TRUE(is_error != nullptr && is_error->is_bool() && is_error->as_bool()) << printed;

  auto generated = ClaudeSpecGenerator(wrapper, std::make_shared<harness::SystemProcessRunner>())
                       .generate(spec_request, signed_out);
  EXPECT_EQ(generated, std::unexpected(SpecGenerationError::kProcessFailed)) << printed;
}

}  // namespace
}  // namespace tarnwick::spec_drafting
