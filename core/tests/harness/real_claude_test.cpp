// The real `claude` (installed by scripts/setup into build/agent-tools) against our exact command
// lines. It runs only inside a fresh network namespace with nothing but loopback, with HOME and
// TMPDIR in temporary folders and no credential, and every run is killed after two minutes.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include "harness/claude_harness.h"
#include "support/child_test_support.h"

namespace tarnwick::harness {
namespace {

namespace fs = std::filesystem;
using test_support::TempDir;
using test_support::write_file;

constexpr const char* kRealClaudeConnection = "c0ffee00-0000-4000-8000-0000000000cc";

fs::path real_claude() {
  return test_support::agent_tools_dir() / "@anthropic-ai" / "claude-code-linux-x64" / "claude";
}

class RealClaudeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!fs::is_regular_file(real_claude())) {
      GTEST_SKIP() << "the real claude is not installed at " << real_claude()
                   << " (scripts/setup installs it)";
    }
    if (!test_support::network_namespace_available()) {
      GTEST_SKIP() << "cannot make a network namespace here (unshare --net needs privileges)";
    }

    for (const char* folder : {"home", "tmp", "work"}) fs::create_directories(root_ / folder);
    env_.set("HOME", (root_ / "home").string());
    env_.set("TMPDIR", (root_ / "tmp").string());
    // The harness runs this in place of claude: the same arguments, environment and input reach
    // the real tool, but only inside the namespace and only for a bounded time.
    wrapper_ = root_ / "claude-in-namespace";
    test_support::write_namespace_wrapper(wrapper_, real_claude(), 120);
  }

  ClaudeHarness harness() const {
    return ClaudeHarness(wrapper_,
                         RuntimeCatalog::local_default().with_models(
                             "claude", Provider::kAnthropicSubscription, kRealClaudeConnection,
                             claude::claude_bundled_models()),
                         std::make_shared<SystemProcessRunner>());
  }

  TempDir root_;
  fs::path wrapper_;
  test_support::ScopedEnv env_;
};

TEST_F(RealClaudeTest, AcceptsOurDriveCommandLineAndReportsNotLoggedIn) {
  DriveRequest request;
  request.runtime_selection =
      RuntimeSelection{"claude", Provider::kAnthropicSubscription, kRealClaudeConnection, "sonnet",
                       ReasoningLevel::kXhigh};
  request.context.brief_title = "Title";
  request.context.brief_body = "Body";
  request.context.instruction = drive_instruction::DeriveInitialQuestions{};
  request.working_folder = (root_ / "work").string();
  const config::ProviderConnection connection{
      config::ProviderConnectionKind::kAnthropicSubscription, std::nullopt, kRealClaudeConnection};

  auto outcome = harness().drive_with_usage(request, connection);
  ASSERT_FALSE(outcome.has_value());
  EXPECT_EQ(outcome.error().error,
            ClaudeError(claude_error::ReportedFailure{"Not logged in \u00b7 Please run /login"}));
}

TEST_F(RealClaudeTest, AuthStatusWithoutCredentialsIsSignedOut) {
  EXPECT_EQ(harness().account_status(root_ / "work"),
            (HarnessAccountStatus{"claude", std::nullopt, std::nullopt, std::nullopt,
                                  HarnessAccountState::kSignedOut}));
}

}  // namespace
}  // namespace tarnwick::harness
