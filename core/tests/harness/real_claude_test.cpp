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

#include "child_test_support.h"
#include "harness/claude_harness.h"

namespace tarnwick::harness {
namespace {

namespace fs = std::filesystem;
using test_support::TempDir;
using test_support::write_file;

constexpr const char* kConnection = "c0ffee00-0000-4000-8000-0000000000cc";

fs::path real_claude() {
  return test_support::fakes_dir().parent_path().parent_path() / "build" / "agent-tools" /
         "node_modules" / "@anthropic-ai" / "claude-code-linux-x64" / "claude";
}

class RealClaudeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!fs::is_regular_file(real_claude())) {
      GTEST_SKIP() << "the real claude is not installed at " << real_claude()
                   << " (scripts/setup installs it)";
    }
    SystemProcessRunner runner;
    ProcessSpec probe;
    probe.program = "/usr/bin/unshare";
    probe.args = {"--net", "--", "/bin/sh", "-c", "ip link set lo up"};
    probe.current_dir = root_.path();
    auto probed = runner.run(probe);
    if (!probed || !probed->success) {
      GTEST_SKIP() << "cannot make a network namespace here (unshare --net needs privileges)";
    }

    fs::create_directories(root_.path() / "home");
    fs::create_directories(root_.path() / "tmp");
    fs::create_directories(root_.path() / "work");
    set("HOME", (root_.path() / "home").string());
    set("TMPDIR", (root_.path() / "tmp").string());
    // The harness runs this in place of claude: the same arguments, environment and input reach
    // the real tool, but only inside the namespace and only for a bounded time.
    wrapper_ = root_.path() / "claude-in-namespace";
    write_file(wrapper_,
               "#!/bin/sh\nexec timeout -s KILL 120 unshare --net -- /bin/sh -c "
               "'ip link set lo up && exec \"$0\" \"$@\"' '" +
                   real_claude().string() + "' \"$@\"\n");
    ::chmod(wrapper_.c_str(), 0700);
  }

  void TearDown() override {
    for (const auto& [name, value] : saved_) {
      if (value) {
        ::setenv(name.c_str(), value->c_str(), 1);
      } else {
        ::unsetenv(name.c_str());
      }
    }
  }

  void set(const std::string& name, const std::string& value) {
    const char* old = std::getenv(name.c_str());
    saved_.emplace(name, old ? std::optional<std::string>(old) : std::nullopt);
    ::setenv(name.c_str(), value.c_str(), 1);
  }

  ClaudeHarness harness() const {
    return ClaudeHarness(
        wrapper_,
        RuntimeCatalog::local_default().with_models("claude", Provider::kAnthropicSubscription,
                                                    kConnection, claude::claude_bundled_models()),
        std::make_shared<SystemProcessRunner>());
  }

  TempDir root_;
  fs::path wrapper_;
  std::map<std::string, std::optional<std::string>> saved_;
};

TEST_F(RealClaudeTest, AcceptsOurDriveCommandLineAndReportsNotLoggedIn) {
  DriveRequest request;
  request.runtime_selection = RuntimeSelection{"claude", Provider::kAnthropicSubscription,
                                               kConnection, "sonnet", ReasoningLevel::kXhigh};
  request.context.brief_title = "Title";
  request.context.brief_body = "Body";
  request.context.instruction = drive_instruction::DeriveInitialQuestions{};
  request.working_folder = (root_.path() / "work").string();
  const config::ProviderConnection connection{
      config::ProviderConnectionKind::kAnthropicSubscription, std::nullopt, kConnection};

  auto outcome = harness().drive_with_usage(request, connection);
  ASSERT_FALSE(outcome.has_value());
  EXPECT_EQ(outcome.error().error,
            ClaudeError(claude_error::ReportedFailure{"Not logged in \u00b7 Please run /login"}));
}

TEST_F(RealClaudeTest, AuthStatusWithoutCredentialsIsSignedOut) {
  EXPECT_EQ(harness().account_status(root_.path() / "work"),
            (HarnessAccountStatus{"claude", std::nullopt, std::nullopt, std::nullopt,
                                  HarnessAccountState::kSignedOut}));
}

}  // namespace
}  // namespace tarnwick::harness
