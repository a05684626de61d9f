// The real `codex` (installed by scripts/setup into build/agent-tools) against our exact command
// lines and the formats we read. It runs only inside a fresh network namespace with nothing but
// loopback, with HOME and TMPDIR in temporary folders and no credential, and every run is bounded
// in time.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include "harness/codex.h"
#include "support/child_test_support.h"

namespace tarnwick::harness::codex {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test_support::TempDir;
using test_support::write_file;

constexpr const char* kRealCodexConnection = "c0ffee00-0000-4000-8000-0000000000dd";

fs::path real_codex() {
  return test_support::agent_tools_dir() / "@openai" / "codex" / "vendor" /
         "x86_64-unknown-linux-musl" / "bin" / "codex";
}

class RealCodexTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!fs::is_regular_file(real_codex())) {
      GTEST_SKIP() << "the real codex is not installed at " << real_codex()
                   << " (scripts/setup installs it)";
    }
    if (!test_support::network_namespace_available()) {
      GTEST_SKIP() << "cannot make a network namespace here (unshare --net needs privileges)";
    }

    for (const char* folder : {"home", "tmp", "work"}) fs::create_directories(root_ / folder);
    env_.set("HOME", (root_ / "home").string());
    env_.set("TMPDIR", (root_ / "tmp").string());
    // The harness runs this in place of codex: the same arguments, environment and input reach
    // the real tool, but only inside the namespace and only for a bounded time.
    wrapper_ = root_ / "codex-in-namespace";
    test_support::write_namespace_wrapper(wrapper_, real_codex(), 60);
  }

  CodexHarness harness() const {
    return CodexHarness(wrapper_, RuntimeCatalog::local_default(),
                        std::make_shared<SystemProcessRunner>());
  }

  TempDir root_;
  fs::path wrapper_;
  test_support::ScopedEnv env_;
};

TEST_F(RealCodexTest, LoginStatusWithoutCredentialsIsSignedOut) {
  EXPECT_FALSE(harness().native_openai_login_available(root_ / "work"));
}

TEST_F(RealCodexTest, BundledModelListConvertsIntoCatalogueModels) {
  auto models = harness().discover_openai_models(root_ / "work");
  ASSERT_TRUE(models.has_value());
  ASSERT_FALSE(models->empty());
  for (const ModelCapability& model : *models) {
    SCOPED_TRACE(model.id);
    EXPECT_FALSE(model.id.empty());
    EXPECT_FALSE(model.display_name.empty());
    EXPECT_FALSE(model.reasoning_levels.empty());
    if (model.default_reasoning_level) {
      EXPECT_NE(std::find(model.reasoning_levels.begin(), model.reasoning_levels.end(),
                          *model.default_reasoning_level),
                model.reasoning_levels.end());
    }
  }
}

// Parsing is all that happens before codex reaches for the network, so a command line the
// parser refuses ends at once with status 2; one it accepts either runs into the time limit
// while codex retries, or ends in a failure of its own.
TEST_F(RealCodexTest, ExecCommandLinesAreAcceptedByTheRealParser) {
  const fs::path work = root_ / "work";
  auto artifacts = ArtifactDirectory::create();
  ASSERT_TRUE(artifacts.has_value());
  write_file(artifacts->schema_path(), R"({"type":"object","properties":{},"required":[],)"
                                       R"("additionalProperties":false})");
  fs::create_directories(work / "files");
  write_file(work / "files" / "shot.png", std::string("\x89PNG\r\n\x1a\n1", 9));
  const std::vector<fs::path> image = {"files/shot.png"};

  struct Case {
    std::string name;
    Provider provider;
    std::optional<std::string> session;
    std::vector<fs::path> images;
    bool bogus = false;
  };
  const std::vector<Case> cases = {
      {"new OpenAI subscription Drive", Provider::kOpenAiSubscription, std::nullopt, {}},
      {"resumed OpenRouter Drive with an image", Provider::kOpenRouter,
       "0199a213-81c0-7800-8aa1-bbab2a035a53", image},
      // Shows that the check can fail.
      {"an unknown option is refused", Provider::kOpenAiSubscription, std::nullopt, {}, true},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.name);
    ResolvedRuntime runtime{RuntimeSelection{"codex", test.provider, kRealCodexConnection,
                                             "gpt-5.2", ReasoningLevel::kHigh},
                            true};
    auto args = codex_args(runtime, test.session, work, artifacts->schema_path(),
                           artifacts->output_path(), test.images);
    ASSERT_TRUE(args.has_value());
    if (test.bogus) args->insert(args->end() - 1, "--no-such-option");

    ProcessSpec spec;
    spec.program = wrapper_;
    spec.args = *args;
    spec.current_dir = work;
    spec.stdin = "Say nothing.";
    spec.env_remove = {"OPENAI_API_KEY", "OPENROUTER_API_KEY"};
    if (test.provider == Provider::kOpenRouter) {
      spec.env.emplace_back("OPENROUTER_API_KEY", "not-a-key");
    }
    spec.output_limits = OutputLimits{1 << 20, 1 << 20};
    // Generous, so that a slow machine still parses before the limit; accepted lines run into it.
    spec.timeout = 10s;
    auto run = SystemProcessRunner().run(spec);

    const bool refused =
        run && run->exit_code == 2 && run->stderr.find("unexpected argument") != std::string::npos;
    EXPECT_EQ(refused, test.bogus) << (run ? run->stderr : "timed out");
    if (!run) {
      EXPECT_EQ(run.error(), ProcessError::kTimedOut);
    }
  }
}

}  // namespace
}  // namespace tarnwick::harness::codex
