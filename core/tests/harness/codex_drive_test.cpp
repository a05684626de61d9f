// Drives, model lists and the sign-in probe end to end through the fake `codex`, found first on
// PATH, with HOME and TMPDIR in private folders.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <future>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "harness/codex.h"
#include "harness/schema.h"
#include "support/child_test_support.h"

namespace tarnwick::harness::codex {
namespace {

using L = ReasoningLevel;
using K = config::ProviderConnectionKind;
using test_support::Fifo;
using namespace std::chrono_literals;
using test_support::kEventDeadline;
using test_support::process_is_gone;
using test_support::read_file;
using test_support::TempDir;
using test_support::write_file;

constexpr const char* kCodexDriveConnection = "6f1c3f2e-9a7b-4c1d-8e2f-3a4b5c6d7e8f";
constexpr const char* kAnswer =
    R"({"kind":"initial_questions","questions":[{"title":"T","body":"B"}]})";
const std::string kThreadStarted = R"({"type":"thread.started","thread_id":"thread-9"})";
const std::string kReasoning =
    R"({"type":"item.completed","item":{"id":"i","type":"reasoning","text":"Reading the brief"}})";
const std::string kTurnCompleted =
    R"({"type":"turn.completed","usage":{"input_tokens":120,"cached_input_tokens":20,)"
    R"("output_tokens":30,"reasoning_output_tokens":7}})";
const std::vector<std::uint8_t> kPng = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A, 1};

grilling::DriveUsageReport reported_usage() {
  grilling::DriveUsage usage;
  usage.input_tokens = 120;
  usage.cached_input_tokens = 20;
  usage.output_tokens = 30;
  usage.reasoning_output_tokens = 7;
  usage.scope = grilling::DriveUsageScope::kHarnessConversationTotal;
  return grilling::drive_usage_report::Reported{usage};
}

const grilling::DriveUsageReport kUnavailable = grilling::drive_usage_report::Unavailable{};

class CodexDriveTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* name : {"PATH", "HOME", "TMPDIR", "FAKE_CODEX_RECORD", "FAKE_CODEX_SCENARIO",
                             "FAKE_CODEX_ENV_VALUES", "OPENAI_API_KEY", "OPENROUTER_API_KEY"}) {
      const char* value = std::getenv(name);
      saved_.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
    }
    std::filesystem::create_directories(home());
    std::filesystem::create_directories(tmp());
    std::filesystem::create_directories(work());
    ::setenv("PATH", (test_support::fakes_dir().string() + ":/usr/bin:/bin").c_str(), 1);
    ::setenv("HOME", home().c_str(), 1);
    ::setenv("TMPDIR", tmp().c_str(), 1);
    ::setenv("FAKE_CODEX_RECORD", record_path().c_str(), 1);
    ::setenv("FAKE_CODEX_SCENARIO", scenario_path().c_str(), 1);
    ::setenv("FAKE_CODEX_ENV_VALUES", "OPENROUTER_API_KEY", 1);
    // Both must be kept from every child.
    ::setenv("OPENAI_API_KEY", "parent-openai", 1);
    ::setenv("OPENROUTER_API_KEY", "parent-openrouter", 1);
    scenario({});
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

  std::filesystem::path home() const { return root_ / "home"; }
  std::filesystem::path tmp() const { return root_ / "tmp"; }
  std::filesystem::path work() const { return root_ / "work"; }
  std::filesystem::path record_path() const { return root_ / "record.json"; }
  std::filesystem::path scenario_path() const { return root_ / "scenario.json"; }

  void scenario(const nlohmann::json& value) { write_file(scenario_path(), value.dump()); }
  nlohmann::json record() const {
    EXPECT_TRUE(std::filesystem::exists(record_path())) << "codex did not run";
    return nlohmann::json::parse(read_file(record_path()), nullptr, false);
  }

  CodexHarness harness() const {
    auto found = CodexHarness::discover();
    EXPECT_TRUE(found.has_value());
    EXPECT_EQ(found->executable(), test_support::fakes_dir() / "codex");
    auto catalog =
        RuntimeCatalog::local_default()
            .with_models("codex", Provider::kOpenAiSubscription, kCodexDriveConnection,
                         {ModelCapability::make("gpt-5.2", "GPT", {L::kLow, L::kHigh}, L::kHigh)})
            .with_models("codex", Provider::kOpenRouter, kCodexDriveConnection,
                         {ModelCapability::make("or/model", "OR", {L::kMedium}, std::nullopt)});
    return std::move(*found).with_runtime_catalog(std::move(catalog));
  }

  DriveRequest request(Provider provider = Provider::kOpenAiSubscription) const {
    DriveRequest out;
    const bool openrouter = provider == Provider::kOpenRouter;
    out.runtime_selection =
        RuntimeSelection{"codex", provider, kCodexDriveConnection,
                         openrouter ? "or/model" : "gpt-5.2", openrouter ? L::kMedium : L::kHigh};
    out.context.brief_title = "Title";
    out.context.brief_body = "Body";
    out.context.instruction = drive_instruction::DeriveInitialQuestions{};
    out.working_folder = work().string();
    return out;
  }

  static config::ProviderConnection subscription() {
    return {K::kOpenAiSubscription, std::nullopt, kCodexDriveConnection};
  }
  static config::ProviderConnection openrouter(std::string key = "sk-or-1") {
    return {K::kOpenRouterApiKey, std::move(key), kCodexDriveConnection};
  }

  CodexDriveOutcome drive(const DriveRequest& req, const config::ProviderConnection& connection) {
    progress_.clear();
    return harness().drive_with_usage_and_progress(
        req, connection, [this](HarnessProgressSummary summary) {
          progress_.push_back(std::move(summary.summary));
        });
  }

  // Nothing of the Drive is left in the working folder or the temporary folder.
  void expect_no_leftovers() const {
    EXPECT_TRUE(std::filesystem::is_empty(work()));
    EXPECT_TRUE(std::filesystem::is_empty(tmp()));
  }

  TempDir root_;
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
  std::vector<std::string> progress_;
};

TEST_F(CodexDriveTest, SubscriptionDriveRunsEndToEnd) {
  scenario(
      {{"events", {kThreadStarted, kReasoning, "not json", kTurnCompleted}}, {"answer", kAnswer}});
  DriveRequest req = request();
  auto shot = grilling::FileAttachment::make("shot.png", "image/png", kPng);
  ASSERT_TRUE(shot.has_value());
  req.context.brief_attachments.push_back(*shot);

  auto outcome = drive(req, subscription());

  ASSERT_TRUE(outcome.has_value());
  EXPECT_EQ(outcome->usage, reported_usage());
  EXPECT_EQ(outcome->conversation.session_id, "thread-9");
  EXPECT_EQ(outcome->conversation.identity,
            (ConversationIdentity{"codex", kCodexDriveConnection, Provider::kOpenAiSubscription}));
  EXPECT_TRUE(std::holds_alternative<structured_drive_result::InitialQuestions>(outcome->result));
  EXPECT_EQ(progress_, std::vector<std::string>{"Reading the brief"});

  const auto seen = record();
  const auto args = seen["args"].get<std::vector<std::string>>();
  ASSERT_GE(args.size(), 12u);
  EXPECT_EQ(args[3], work().string());
  EXPECT_EQ(args[4], "-i");
  EXPECT_EQ(seen["images"][0]["exists"], true);
  EXPECT_EQ(std::filesystem::path(args[5]).parent_path().filename().string().rfind(
                ".tarnwick-drive-files-", 0),
            0u);
  EXPECT_EQ(seen["cwd"], work().string());
  EXPECT_EQ(seen["schema"], drive_output_schema(req.context.instruction));
  EXPECT_NE(seen["stdin"].get<std::string>().find("DURABLE_GRILLING_CONTEXT"), std::string::npos);
  EXPECT_NE(seen["stdin"].get<std::string>().find("shot.png"), std::string::npos);
  const auto names = seen["env_names"].get<std::vector<std::string>>();
  EXPECT_EQ(std::count(names.begin(), names.end(), "OPENAI_API_KEY"), 0);
  EXPECT_EQ(std::count(names.begin(), names.end(), "OPENROUTER_API_KEY"), 0);
  EXPECT_EQ(std::count(names.begin(), names.end(), "HOME"), 1);
  expect_no_leftovers();
}

TEST_F(CodexDriveTest, OpenRouterDriveSetsOnlyItsKeyAndReportsNoProgress) {
  scenario({{"events", {kThreadStarted, kReasoning, kTurnCompleted}}, {"answer", kAnswer}});
  auto outcome = drive(request(Provider::kOpenRouter), openrouter(" sk-or-1\n"));

  ASSERT_TRUE(outcome.has_value());
  EXPECT_TRUE(progress_.empty());
  const auto seen = record();
  EXPECT_EQ(seen["env_values"]["OPENROUTER_API_KEY"], " sk-or-1\n");
  const auto names = seen["env_names"].get<std::vector<std::string>>();
  EXPECT_EQ(std::count(names.begin(), names.end(), "OPENAI_API_KEY"), 0);
  const auto args = seen["args"].get<std::vector<std::string>>();
  EXPECT_NE(std::find(args.begin(), args.end(), R"(model_provider="openrouter")"), args.end());
  expect_no_leftovers();
}

TEST_F(CodexDriveTest, ResumedDriveKeepsTheStoredSessionWithoutAThreadStartedLine) {
  scenario({{"events", {kTurnCompleted}}, {"answer", kAnswer}});
  DriveRequest req = request();
  req.conversation = ConversationState{
      "stored-1",
      ConversationIdentity{"codex", kCodexDriveConnection, Provider::kOpenAiSubscription}};

  auto outcome = drive(req, subscription());

  ASSERT_TRUE(outcome.has_value());
  EXPECT_EQ(outcome->conversation.session_id, "stored-1");
  const auto args = record()["args"].get<std::vector<std::string>>();
  EXPECT_EQ(std::vector<std::string>(args.begin() + 4, args.begin() + 6),
            (std::vector<std::string>{"resume", "stored-1"}));
  EXPECT_NE(
      record()["stdin"].get<std::string>().find("Continue the existing Grilling conversation."),
      std::string::npos);
}

TEST_F(CodexDriveTest, FailuresAfterTheChildRanKeepItsUsage) {
  const std::string turn_failed = R"({"type":"turn.failed","error":{"message":"rate limited"}})";
  struct Case {
    std::string name;
    nlohmann::json scenario;
    CodexError expected;
    grilling::DriveUsageReport usage;
  };
  const std::vector<Case> cases = {
      {"non-zero exit with the last message as reason",
       {{"events", {kThreadStarted, kTurnCompleted, R"({"type":"error","message":"boom"})"}},
        {"answer", kAnswer},
        {"exit", 3}},
       codex_error::ExitedWithFailure{3, "boom"},
       reported_usage()},
      {"non-zero exit without events",
       {{"exit", 1}},
       codex_error::ExitedWithFailure{1, std::nullopt},
       kUnavailable},
      {"success without an answer file",
       {{"events", {kThreadStarted, turn_failed}}},
       codex_error::MissingOutput{"rate limited"},
       kUnavailable},
      {"answer that is not JSON",
       {{"events", {kThreadStarted, kTurnCompleted}}, {"answer", "{not json"}},
       codex_error::InvalidResult{},
       reported_usage()},
      {"answer of the wrong kind for the instruction",
       {{"events", {kThreadStarted}}, {"answer", R"({"kind":"initial_questions","questions":[]})"}},
       codex_error::InvalidResult{},
       kUnavailable},
      {"answer that is not UTF-8",
       {{"events", {kThreadStarted}}, {"answer_hex", "7bff7d"}},
       codex_error::FilesFailed{},
       kUnavailable},
      {"no session id",
       {{"events", {kTurnCompleted}}, {"answer", kAnswer}},
       codex_error::MissingSessionId{},
       reported_usage()},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.name);
    scenario(test.scenario);
    auto outcome = drive(request(), subscription());
    ASSERT_FALSE(outcome.has_value());
    EXPECT_EQ(outcome.error().error, test.expected);
    EXPECT_EQ(outcome.error().usage, test.usage);
    expect_no_leftovers();
  }
}

TEST_F(CodexDriveTest, FailuresBeforeTheChildRunNothing) {
  auto runtime_of = [](std::string connection, Provider provider) {
    return RuntimeSelection{"codex", provider, std::move(connection), "gpt-5.2", L::kHigh};
  };
  struct Case {
    std::string name;
    RuntimeSelection selection;
    config::ProviderConnection connection;
    CodexError expected;
  };
  const std::vector<Case> cases = {
      {"unresolved",
       RuntimeSelection{"codex", Provider::kOpenAiSubscription, kCodexDriveConnection, "unknown",
                        L::kHigh},
       subscription(), codex_error::RuntimeUnresolved{resolution_error::UnknownModel{"unknown"}}},
      {"Anthropic credential for the named connection",
       runtime_of(kCodexDriveConnection, Provider::kOpenAiSubscription),
       {K::kAnthropicApiKey, "sk-ant", kCodexDriveConnection},
       codex_error::ProviderMismatch{}},
      {"another connection",
       runtime_of(kCodexDriveConnection, Provider::kOpenAiSubscription),
       {K::kOpenAiSubscription, std::nullopt, "7f1c3f2e-9a7b-4c1d-8e2f-3a4b5c6d7e8f"},
       codex_error::ConnectionMismatch{}},
      {"blank OpenRouter key",
       RuntimeSelection{"codex", Provider::kOpenRouter, kCodexDriveConnection, "or/model",
                        L::kMedium},
       openrouter("   "), codex_error::MissingApiKey{}},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.name);
    DriveRequest req = request();
    req.runtime_selection = test.selection;
    auto outcome = drive(req, test.connection);
    ASSERT_FALSE(outcome.has_value());
    EXPECT_EQ(outcome.error().error, test.expected);
    EXPECT_EQ(outcome.error().usage, kUnavailable);
    EXPECT_FALSE(std::filesystem::exists(record_path()));
    expect_no_leftovers();
  }
}

TEST_F(CodexDriveTest, HarnessMismatchWhenTheCatalogueResolvesAnotherHarness) {
  auto catalog = RuntimeCatalog::local_default().with_models(
      "claude", Provider::kAnthropicApiKey, kCodexDriveConnection,
      {ModelCapability::make("opus", "Opus", {L::kHigh}, std::nullopt)});
  CodexHarness claude_catalog = harness().with_runtime_catalog(std::move(catalog));
  DriveRequest req = request();
  req.runtime_selection = {"claude", Provider::kAnthropicApiKey, kCodexDriveConnection, "opus",
                           L::kHigh};
  auto outcome = claude_catalog.drive_with_usage_and_progress(
      req, {K::kAnthropicApiKey, "k", kCodexDriveConnection}, [](HarnessProgressSummary) {});
  ASSERT_FALSE(outcome.has_value());
  EXPECT_EQ(outcome.error().error, CodexError(codex_error::HarnessMismatch{}));
}

TEST_F(CodexDriveTest, BadAttachmentsFailWithFilesFailedAndLeaveNothing) {
  DriveRequest req = request();
  auto file = grilling::FileAttachment::make("a.txt", "text/plain", {1, 2, 3});
  ASSERT_TRUE(file.has_value());
  req.context.history_attachments.push_back({5, {*file}});  // no such history entry
  auto outcome = drive(req, subscription());
  ASSERT_FALSE(outcome.has_value());
  EXPECT_EQ(outcome.error().error, CodexError(codex_error::FilesFailed{}));
  EXPECT_FALSE(std::filesystem::exists(record_path()));
  expect_no_leftovers();
}

TEST_F(CodexDriveTest, CancellingAHangingDriveKillsTheGroupWithItsGrandchild) {
  Fifo ready(root_ / "ready");
  const auto grandchild_file = root_ / "grandchild";
  scenario({{"events", {kThreadStarted, kTurnCompleted}},
            {"ready", ready.path().string()},
            {"grandchild", grandchild_file.string()},
            {"hang", true}});
  DriveRequest req = request();
  auto running = std::async(std::launch::async, [&] { return drive(req, subscription()); });

  ASSERT_EQ(ready.read_line(kEventDeadline), "ready");
  req.cancellation.cancel();
  ASSERT_EQ(running.wait_for(kEventDeadline), std::future_status::ready);
  auto outcome = running.get();

  ASSERT_FALSE(outcome.has_value());
  EXPECT_EQ(outcome.error().error,
            CodexError(codex_error::ProcessFailed{ProcessError::kCancelled}));
  EXPECT_EQ(outcome.error().usage, kUnavailable);
  EXPECT_TRUE(process_is_gone(std::stoi(read_file(grandchild_file))));
  expect_no_leftovers();
}

TEST_F(CodexDriveTest, ModelListComesFromTheBundledList) {
  scenario({{"models", R"({"models":[{"slug":"gpt-5.2","display_name":"GPT-5.2",)"
                       R"("default_reasoning_level":"medium","supported_reasoning_levels":)"
                       R"([{"effort":"low"},{"effort":"medium"}],"visibility":"list"},)"
                       R"({"slug":"hidden","display_name":"H","visibility":"hide"}]})"}});
  auto models = harness().discover_openai_models(work());
  ASSERT_TRUE(models.has_value());
  EXPECT_EQ(*models, std::vector{ModelCapability::make("gpt-5.2", "GPT-5.2", {L::kLow, L::kMedium},
                                                       L::kMedium)});
  const auto seen = record();
  EXPECT_EQ(seen["args"], (nlohmann::json{"debug", "models", "--bundled"}));
  EXPECT_EQ(seen["cwd"], work().string());
  EXPECT_EQ(seen["stdin"], "");
  const auto names = seen["env_names"].get<std::vector<std::string>>();
  EXPECT_EQ(std::count(names.begin(), names.end(), "OPENAI_API_KEY"), 0);
  EXPECT_EQ(std::count(names.begin(), names.end(), "OPENROUTER_API_KEY"), 0);
}

TEST_F(CodexDriveTest, ModelListFailures) {
  struct Case {
    std::string name;
    nlohmann::json scenario;
    CodexError expected;
  };
  const std::vector<Case> cases = {
      {"exit",
       {{"models", R"({"models":[]})"}, {"models_exit", 4}},
       codex_error::ExitedWithFailure{4, std::nullopt}},
      {"invalid JSON", {{"models", "{"}}, codex_error::InvalidModelList{}},
      {"nothing usable", {{"models", R"({"models":[]})"}}, codex_error::InvalidModelList{}},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.name);
    scenario(test.scenario);
    auto models = harness().discover_openai_models(work());
    ASSERT_FALSE(models.has_value());
    EXPECT_EQ(models.error(), test.expected);
  }
  auto missing_folder = harness().discover_openai_models(root_ / "missing");
  ASSERT_FALSE(missing_folder.has_value());
  EXPECT_EQ(missing_folder.error(), CodexError(codex_error::ProcessFailed{ProcessError::kSpawn}));
}

TEST_F(CodexDriveTest, LoginProbeIsTheExitStatusOfLoginStatus) {
  scenario({{"login_exit", 0}});
  EXPECT_TRUE(harness().native_openai_login_available(work()));
  EXPECT_EQ(record()["args"], (nlohmann::json{"login", "status"}));
  scenario({{"login_exit", 1}});
  EXPECT_FALSE(harness().native_openai_login_available(work()));
  EXPECT_FALSE(harness().native_openai_login_available(root_ / "missing"));
}

TEST_F(CodexDriveTest, HungProbesEndAtTheirTimeLimit) {
  scenario({{"probe_hang", true}, {"login_exit", 0}});
  const CodexHarness bounded = harness().with_probe_time_limit(200ms);
  EXPECT_FALSE(bounded.native_openai_login_available(work()));
  auto models = bounded.discover_openai_models(work());
  ASSERT_FALSE(models.has_value());
  EXPECT_EQ(models.error(), CodexError(codex_error::ProcessFailed{ProcessError::kTimedOut}));
}

}  // namespace
}  // namespace tarnwick::harness::codex
