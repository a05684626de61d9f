// Whole Drives and account checks against the fake `claude` of tests/fakes.

#include "harness/claude_harness.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/unicode.h"
#include "base/uuid.h"
#include "harness/schema.h"
#include "support/child_test_support.h"

namespace tarnwick::harness {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using test_support::Fifo;
using namespace std::chrono_literals;
using test_support::kEventDeadline;
using test_support::read_file;
using test_support::TempDir;
using test_support::write_file;

constexpr const char* kClaudeConnection = "c0ffee00-0000-4000-8000-0000000000aa";
constexpr const char* kApiKey = " sk-ant-test ";

const json kAnswer =
    json::parse(R"({"kind":"initial_questions","questions":[{"title":"T","body":"B"}]})");

// Sets variables for one test and puts the old values back, since later tests in the same
// process make their temporary folders under TMPDIR.
class ScopedEnv {
 public:
  void set(const std::string& name, const std::string& value) {
    if (!saved_.contains(name)) {
      const char* old = std::getenv(name.c_str());
      saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
    }
    ::setenv(name.c_str(), value.c_str(), 1);
  }
  ~ScopedEnv() {
    for (const auto& [name, value] : saved_) {
      if (value) {
        ::setenv(name.c_str(), value->c_str(), 1);
      } else {
        ::unsetenv(name.c_str());
      }
    }
  }

 private:
  std::map<std::string, std::optional<std::string>> saved_;
};

bool is_uuid_v4(const std::string& text) {
  auto id = base::parse_uuid(text);
  return id && id->is_v4() && id->to_string() == text;
}

class ClaudeHarnessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(root_.path() / "home");
    fs::create_directories(root_.path() / "tmp");
    fs::create_directories(work());
    env_.set("HOME", (root_.path() / "home").string());
    env_.set("TMPDIR", (root_.path() / "tmp").string());
    env_.set("TARNWICK_CLAUDE_PATH", (test_support::fakes_dir() / "claude").string());
    env_.set("FAKE_CLAUDE_SCENARIO", (root_.path() / "scenario.json").string());
    env_.set("FAKE_CLAUDE_LOG", (root_.path() / "log.jsonl").string());
    // Inherited settings that would send claude elsewhere; every run must drop them.
    env_.set("ANTHROPIC_API_KEY", "inherited-key");
    env_.set("ANTHROPIC_BASE_URL", "http://127.0.0.1:9");
    env_.set("CLAUDE_CODE_USE_BEDROCK", "1");
  }

  fs::path work() const { return root_.path() / "work"; }

  void scenario(json drives, json auth = json::object()) {
    write_file(root_.path() / "scenario.json", json{{"drives", std::move(drives)},
                                                    {"auth", std::move(auth)},
                                                    {"env_values", {"ANTHROPIC_API_KEY"}}}
                                                   .dump());
  }

  std::vector<json> runs() const {
    std::vector<json> out;
    std::istringstream lines(read_file(root_.path() / "log.jsonl"));
    for (std::string line; std::getline(lines, line);) out.push_back(json::parse(line));
    return out;
  }

  ClaudeHarness harness() const {
    auto found = ClaudeHarness::discover();
    EXPECT_TRUE(found.has_value());
    EXPECT_EQ(found->executable(), test_support::fakes_dir() / "claude");
    return std::move(*found).with_runtime_catalog(
        RuntimeCatalog::local_default()
            .with_models("claude", Provider::kAnthropicApiKey, kClaudeConnection,
                         claude::claude_bundled_models())
            .with_models("codex", Provider::kOpenAiSubscription, kClaudeConnection,
                         {ModelCapability::make("gpt", "GPT", {ReasoningLevel::kHigh}, {})}));
  }

  DriveRequest request(std::optional<ConversationState> conversation = std::nullopt) const {
    DriveRequest out;
    out.runtime_selection = RuntimeSelection{"claude", Provider::kAnthropicApiKey,
                                             kClaudeConnection, "sonnet", ReasoningLevel::kHigh};
    out.context.brief_title = "Title";
    out.context.brief_body = "Body";
    grilling::FileAttachment file;
    file.id = grilling::FileAttachmentId{base::Uuid::new_v4()};
    file.name = "notes?.txt";
    file.media_type = "text/plain";
    file.content = {'h', 'i'};
    out.context.brief_attachments.push_back(file);
    out.context.instruction = drive_instruction::DeriveInitialQuestions{};
    out.working_folder = work().string();
    out.conversation = std::move(conversation);
    return out;
  }

  ConversationState stored(std::string id) const {
    return ConversationState{std::move(id), ConversationIdentity{"claude", kClaudeConnection,
                                                                 Provider::kAnthropicApiKey}};
  }

  static config::ProviderConnection connection(std::optional<std::string> key = kApiKey) {
    return config::ProviderConnection{config::ProviderConnectionKind::kAnthropicApiKey,
                                      std::move(key), kClaudeConnection};
  }

  // Nothing of a Drive may stay in the working folder.
  void expect_work_folder_empty() const {
    EXPECT_TRUE(fs::is_empty(work())) << "attachment folder left behind";
  }

  static const grilling::DriveUsageReport& reported_usage() {
    static const grilling::DriveUsageReport usage =
        grilling::drive_usage_report::Reported{grilling::DriveUsage{
            1200, 800, 300, std::nullopt, 12346, grilling::DriveUsageScope::kInvocation}};
    return usage;
  }

  TempDir root_;
  ScopedEnv env_;
};

TEST_F(ClaudeHarnessTest, NewSessionRunsTheExactCommandLine) {
  scenario({{{"reply", kAnswer}}});
  auto outcome = harness().drive_with_usage(request(), connection());
  ASSERT_TRUE(outcome.has_value());

  const auto log = runs();
  ASSERT_EQ(log.size(), 1u);
  const json& run = log[0];
  const std::vector<std::string> args = run["args"];
  ASSERT_EQ(args.size(), 11u);
  const std::string schema = drive_output_schema(request().context.instruction);
  EXPECT_EQ(std::vector<std::string>(args.begin(), args.begin() + 10),
            (std::vector<std::string>{"-p", "--output-format", "json", "--json-schema",
                                      claude::schema_argument(schema), "--model", "sonnet",
                                      "--effort", "high", "--session-id"}));
  EXPECT_EQ(args[4].find("$schema"), std::string::npos);
  EXPECT_TRUE(is_uuid_v4(args[10])) << args[10];
  EXPECT_EQ(run["cwd"], work().string());

  const std::vector<std::string> names = run["env_names"];
  for (const auto& removed : claude::sanitized_claude_environment_names()) {
    if (removed == "ANTHROPIC_API_KEY") continue;
    EXPECT_EQ(std::count(names.begin(), names.end(), removed), 0) << removed;
  }
  EXPECT_EQ(run["env"]["ANTHROPIC_API_KEY"], kApiKey);

  const std::string stdin_text = run["stdin"];
  EXPECT_NE(stdin_text.find("Start from this complete durable Grilling snapshot"),
            std::string::npos);
  EXPECT_TRUE(base::trim_white_space(stdin_text).ends_with("}"));

  // The attachment existed, private, while claude ran.
  ASSERT_EQ(run["files"].size(), 1u);
  const json& file = run["files"][0];
  EXPECT_EQ(file["content"], "hi");
  EXPECT_EQ(file["mode"], "0o600");
  EXPECT_EQ(file["folder_mode"], "0o700");
  EXPECT_TRUE(std::string(file["path"]).ends_with("--notes_.txt"));
  EXPECT_NE(stdin_text.find(std::string(file["path"])), std::string::npos);
  expect_work_folder_empty();

  EXPECT_EQ(outcome->usage, reported_usage());
  EXPECT_EQ(outcome->conversation,
            ConversationState::make(args[10], ResolvedRuntime{request().runtime_selection, true}));
  EXPECT_TRUE(std::holds_alternative<structured_drive_result::InitialQuestions>(outcome->result));
}

TEST_F(ClaudeHarnessTest, ResumesAStoredSessionWithTheModelOfThisDrive) {
  scenario({{{"reply", kAnswer}, {"session_id", "  next-session "}}});
  auto outcome = harness().drive_with_usage(request(stored("stored-session")), connection());
  ASSERT_TRUE(outcome.has_value());
  const auto log = runs();
  ASSERT_EQ(log.size(), 1u);
  const std::vector<std::string> args = log[0]["args"];
  EXPECT_EQ(std::vector<std::string>(args.begin() + 5, args.end()),
            (std::vector<std::string>{"--model", "sonnet", "--effort", "high", "--resume",
                                      "stored-session"}));
  EXPECT_NE(std::string(log[0]["stdin"]).find("Continue the existing Grilling conversation."),
            std::string::npos);
  EXPECT_EQ(outcome->conversation.session_id, "next-session");
}

TEST_F(ClaudeHarnessTest, StartsANewSessionWhenTheStoredOneBelongsElsewhere) {
  scenario({{{"reply", kAnswer}}});
  ConversationState other = stored("stored-session");
  other.identity.provider_connection = "c0ffee00-0000-4000-8000-0000000000bb";
  for (ConversationState conversation : {other, stored("   ")}) {
    ASSERT_TRUE(harness().drive_with_usage(request(conversation), connection()).has_value());
  }
  for (const auto& run : runs()) EXPECT_EQ(run["args"][9], "--session-id");
}

TEST_F(ClaudeHarnessTest, FallsBackToANewSessionExactlyOnce) {
  scenario({{{"lost_session", true}, {"reply", kAnswer}}});
  auto outcome = harness().drive_with_usage(request(stored("gone")), connection());
  ASSERT_TRUE(outcome.has_value());
  const auto log = runs();
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0]["args"][9], "--resume");
  EXPECT_EQ(log[0]["args"][10], "gone");
  EXPECT_EQ(log[1]["args"][9], "--session-id");
  const std::string fresh = log[1]["args"][10];
  EXPECT_TRUE(is_uuid_v4(fresh));
  EXPECT_NE(std::string(log[1]["stdin"]).find("Start from this complete durable"),
            std::string::npos);
  EXPECT_EQ(outcome->conversation.session_id, fresh);
  EXPECT_EQ(outcome->usage, reported_usage());
  expect_work_folder_empty();

  // The new session failing as well ends the Drive; there is no third run.
  fs::remove(root_.path() / "log.jsonl");
  scenario({{{"lost_session", true},
             {"stderr", "No conversation found with session ID: x\n"},
             {"exit", 1}}});
  auto failed = harness().drive_with_usage(request(stored("gone")), connection());
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().error, ClaudeError(claude_error::ExitedWithFailure{
                                      1, "No conversation found with session ID: x"}));
  EXPECT_EQ(runs().size(), 2u);
}

TEST_F(ClaudeHarnessTest, MapsWhatClaudePrints) {
  const std::string long_reason = [] {
    std::string text;
    for (int i = 0; i < 50; ++i) text += "failure\n";  // 400 characters over many lines
    return text;
  }();
  const std::string bounded = [] {
    std::string text;
    for (int i = 0; i < 38; ++i) text += "failure ";
    return text.substr(0, 300) + "\u2026";
  }();
  const grilling::DriveUsageReport unavailable = grilling::drive_usage_report::Unavailable{};
  struct Case {
    const char* name;
    json drive;
    std::optional<ClaudeError> error;  // none: success
    grilling::DriveUsageReport usage;
  };
  const Case cases[] = {
      {"progress text before the envelope",
       {{"progress", {"Reading files...", "{\"type\":\"system\"}"}}, {"reply", kAnswer}},
       std::nullopt,
       reported_usage()},
      {"non-zero exit with a good envelope",
       {{"reply", kAnswer}, {"exit", 1}},
       std::nullopt,
       reported_usage()},
      {"answer in result when structured output is null",
       {{"reply", nullptr}, {"result", kAnswer.dump()}},
       std::nullopt,
       reported_usage()},
      {"refused reply",
       {{"is_error", true}, {"result", long_reason}, {"exit", 1}},
       claude_error::ReportedFailure{bounded},
       reported_usage()},
      {"envelope without an answer",
       {{"is_error", false}, {"result", "  "}},
       claude_error::UnreadableOutput{},
       reported_usage()},
      {"answer the instruction refuses",
       {{"reply", json::parse(R"({"kind":"initial_questions","questions":[]})")}},
       claude_error::InvalidResult{},
       reported_usage()},
      {"session id of spaces",
       {{"reply", kAnswer}, {"session_id", "   "}},
       claude_error::MissingSessionId{},
       reported_usage()},
      {"no session id",
       {{"reply", kAnswer}, {"session_id", nullptr}},
       claude_error::MissingSessionId{},
       reported_usage()},
      {"non-zero exit without an envelope",
       {{"stderr", "\n  boom  here \n"}, {"exit", 7}},
       claude_error::ExitedWithFailure{7, "boom here"},
       unavailable},
      {"invalid JSON",
       {{"stdout", "{\"type\":\"result\",\n"}},
       claude_error::UnreadableOutput{"{\"type\":\"result\","},
       unavailable},
      {"lost session words during a new session",
       {{"stderr", "No conversation found with session ID: x"}, {"exit", 1}},
       claude_error::ExitedWithFailure{1, "No conversation found with session ID: x"},
       unavailable},
  };
  for (const auto& c : cases) {
    fs::remove(root_.path() / "log.jsonl");
    scenario({c.drive});
    auto outcome = harness().drive_with_usage(request(), connection());
    EXPECT_EQ(runs().size(), 1u) << c.name;
    if (!c.error) {
      ASSERT_TRUE(outcome.has_value()) << c.name;
      EXPECT_EQ(outcome->usage, c.usage) << c.name;
    } else {
      ASSERT_FALSE(outcome.has_value()) << c.name;
      EXPECT_EQ(outcome.error().error, *c.error) << c.name;
      EXPECT_EQ(outcome.error().usage, c.usage) << c.name;
    }
    expect_work_folder_empty();
  }
}

TEST_F(ClaudeHarnessTest, RefusesBeforeStartingClaude) {
  auto with = [this](auto change) {
    DriveRequest out = request();
    change(out);
    return out;
  };
  struct Case {
    const char* name;
    DriveRequest request;
    config::ProviderConnection connection;
    ClaudeError error;
  };
  const Case cases[] = {
      {"model not listed", with([](DriveRequest& r) { r.runtime_selection.model = "opus-9"; }),
       connection(), claude_error::RuntimeUnresolved{resolution_error::UnknownModel{"opus-9"}}},
      {"level claude does not take", with([](DriveRequest& r) {
         r.runtime_selection.reasoning_level = ReasoningLevel::kMinimal;
       }),
       connection(),
       claude_error::RuntimeUnresolved{
           resolution_error::ReasoningLevelNotOffered{"claude", ReasoningLevel::kMinimal}}},
      {"a codex runtime", with([](DriveRequest& r) {
         r.runtime_selection = RuntimeSelection{"codex", Provider::kOpenAiSubscription,
                                                kClaudeConnection, "gpt", ReasoningLevel::kHigh};
       }),
       connection(), claude_error::HarnessMismatch{}},
      {"another connection", request(),
       config::ProviderConnection{config::ProviderConnectionKind::kAnthropicApiKey, kApiKey,
                                  "c0ffee00-0000-4000-8000-0000000000bb"},
       claude_error::ConnectionMismatch{}},
      {"another provider kind", request(),
       config::ProviderConnection{config::ProviderConnectionKind::kAnthropicSubscription,
                                  std::nullopt, kClaudeConnection},
       claude_error::ProviderMismatch{}},
      {"blank key", request(), connection("  "), claude_error::MissingApiKey{}},
      {"too many files", with([](DriveRequest& r) {
         r.context.brief_attachments.resize(6, r.context.brief_attachments[0]);
       }),
       connection(), claude_error::AttachmentsFailed{}},
  };
  scenario({{{"reply", kAnswer}}});
  for (const auto& c : cases) {
    auto outcome = harness().drive_with_usage(c.request, c.connection);
    ASSERT_FALSE(outcome.has_value()) << c.name;
    EXPECT_EQ(outcome.error().error, c.error) << c.name;
    EXPECT_EQ(outcome.error().usage,
              grilling::DriveUsageReport(grilling::drive_usage_report::Unavailable{}))
        << c.name;
  }
  EXPECT_TRUE(runs().empty());
  expect_work_folder_empty();
}

TEST_F(ClaudeHarnessTest, CancellationKillsTheWholeGroupAndIsNotRetried) {
  Fifo started(root_.path() / "started");
  Fifo grandchild(root_.path() / "grandchild");
  scenario({{{"started", started.path().string()},
             {"grandchild", grandchild.path().string()},
             {"hang", true}}});
  const ClaudeHarness claude = harness();
  const DriveRequest drive = request(stored("stored-session"));
  std::optional<ClaudeDriveOutcome> outcome;
  std::thread runner([&] { outcome = claude.drive_with_usage(drive, connection()); });

  ASSERT_TRUE(started.read_line(kEventDeadline).has_value());
  auto grandchild_pid = grandchild.read_line(kEventDeadline);
  ASSERT_TRUE(grandchild_pid.has_value());
  drive.cancellation.cancel();
  runner.join();

  ASSERT_TRUE(outcome.has_value());
  ASSERT_FALSE(outcome->has_value());
  EXPECT_EQ(outcome->error().error,
            ClaudeError(claude_error::ProcessFailed{ProcessError::kCancelled}));
  EXPECT_EQ(outcome->error().usage,
            grilling::DriveUsageReport(grilling::drive_usage_report::Unavailable{}));
  EXPECT_TRUE(test_support::process_is_gone(std::stoi(*grandchild_pid)));
  EXPECT_EQ(runs().size(), 1u);
  expect_work_folder_empty();
}

TEST_F(ClaudeHarnessTest, AccountStatusReadsAuthStatus) {
  scenario(
      {},
      {{"stdout",
        R"({"loggedIn":true,"authMethod":"claude.ai","email":"a@b.c","subscriptionType":"max"})"},
       {"exit", 1}});
  const HarnessAccountStatus connected = harness().account_status(work());
  EXPECT_EQ(connected, (HarnessAccountStatus{"claude", "a@b.c", "max", std::nullopt,
                                             HarnessAccountState::kConnected}));
  const auto log = runs();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0]["args"], json({"auth", "status"}));
  EXPECT_EQ(log[0]["cwd"], work().string());
  EXPECT_EQ(log[0]["stdin"], "");
  const std::vector<std::string> names = log[0]["env_names"];
  for (const auto& removed : claude::sanitized_claude_environment_names()) {
    EXPECT_EQ(std::count(names.begin(), names.end(), removed), 0) << removed;
  }

  scenario({}, {{"stdout", "Checking credentials\n{\"loggedIn\":true}"}});
  EXPECT_EQ(harness().account_status(work()),
            (HarnessAccountStatus{"claude", std::nullopt, std::nullopt, std::nullopt,
                                  HarnessAccountState::kUnavailable}));

  const ClaudeHarness missing(root_.path() / "no-such-claude", RuntimeCatalog::local_default(),
                              std::make_shared<SystemProcessRunner>());
  EXPECT_EQ(missing.account_status(work()),
            (HarnessAccountStatus{"claude", std::nullopt, std::nullopt, std::nullopt,
                                  HarnessAccountState::kNotInstalled}));
}

TEST_F(ClaudeHarnessTest, AHungAuthStatusIsKilledWithItsGroupAtItsLimitAndCountsUnavailable) {
  Fifo grandchild(root_.path() / "grandchild");
  scenario({}, {{"grandchild", grandchild.path().string()}, {"hang", true}});
  test_support::with_growing_time_limit(500ms, [&](std::chrono::milliseconds limit) {
    EXPECT_EQ(harness().with_probe_time_limit(limit).account_status(work()),
              (HarnessAccountStatus{"claude", std::nullopt, std::nullopt, std::nullopt,
                                    HarnessAccountState::kUnavailable}));
    auto pid = grandchild.read_line(0ms);
    if (!pid) return false;
    EXPECT_TRUE(test_support::process_is_gone(std::stoi(*pid)));
    return true;
  });
}

TEST_F(ClaudeHarnessTest, FakeRefusesACommandLineThatIsNotOurs) {
  SystemProcessRunner runner;
  ProcessSpec spec;
  spec.program = test_support::fakes_dir() / "claude";
  spec.args = {"-p", "--output-format", "json", "--model", "sonnet"};
  spec.current_dir = work();
  scenario({{{"reply", kAnswer}}});
  auto output = runner.run(spec);
  ASSERT_TRUE(output.has_value());
  EXPECT_EQ(output->exit_code, 2);
}

}  // namespace
}  // namespace tarnwick::harness
