// The contained claude spec run: its environment and command line, and whole runs against the
// fake `claude` of tests/fakes.

#include "spec_drafting/claude_spec.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "config/store_registry.h"
#include "spec_drafting/prompt.h"
#include "support/child_test_support.h"

namespace tarnwick::spec_drafting {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::chrono_literals;
using test_support::Fifo;
using test_support::read_file;
using test_support::TempDir;
using test_support::write_file;
using Error = SpecGenerationError;
using Kind = config::ProviderConnectionKind;

constexpr const char* kClaudeSpecConnection = "c0ffee00-0000-4000-8000-0000000000bb";

const std::vector<std::pair<std::string, std::string>> kSwitches = {
    {"CLAUDE_CODE_DISABLE_NONESSENTIAL_TRAFFIC", "1"},
    {"DISABLE_TELEMETRY", "1"},
    {"DISABLE_ERROR_REPORTING", "1"},
    {"DISABLE_AUTOUPDATER", "1"},
    {"DISABLE_UPDATES", "1"},
    {"DISABLE_AUTO_INSTALL", "1"},
};

const std::vector<std::string> kClaudeFixedRemovals = {
    "ANTHROPIC_API_KEY",
    "ANTHROPIC_AUTH_TOKEN",
    "ANTHROPIC_BASE_URL",
    "CLAUDE_CODE_OAUTH_TOKEN",
    "ANTHROPIC_MODEL",
    "ANTHROPIC_SMALL_FAST_MODEL",
    "CLAUDE_CODE_USE_BEDROCK",
    "CLAUDE_CODE_USE_VERTEX",
    "CLAUDE_CODE_USE_FOUNDRY",
    "CLAUDE_CODE_OAUTH_TOKEN_FILE_DESCRIPTOR",
    "CLAUDE_CODE_API_KEY_FILE_DESCRIPTOR",
    "CLAUDE_CODE_SESSION_ACCESS_TOKEN",
    "ANTHROPIC_IDENTITY_TOKEN",
    "ANTHROPIC_IDENTITY_TOKEN_FILE",
    "ANTHROPIC_CUSTOM_HEADERS",
    "ANTHROPIC_PROFILE",
    "ANTHROPIC_BETAS",
    "CLAUDE_CODE_EXTRA_BODY",
    "CLAUDE_CODE_EXTRA_METADATA",
    "CLAUDE_CODE_SESSION_ID",
    "CLAUDE_CODE_SESSION_KIND",
    "CLAUDE_CODE_SESSION_LOG",
    "CLAUDE_CODE_SESSION_NAME",
    "CLAUDE_CODE_DEBUG_LOG_LEVEL",
    "CLAUDE_CODE_DEBUG_LOGS_DIR",
    "CLAUDE_CODE_DEBUG_REPAINTS",
    "ANTHROPIC_SESSION_ID",
    "ANTHROPIC_LOG",
    "DEBUG",
    "CLAUDE_CODE_ENABLE_TELEMETRY",
    "OTEL_EXPORTER_OTLP_ENDPOINT",
    "OTEL_EXPORTER_OTLP_HEADERS",
    "OTEL_LOG_USER_PROMPTS",
    "OTEL_LOG_RAW_API_BODIES",
};

const std::vector<std::string> kGithubTokenNames = {"GH_TOKEN", "GITHUB_TOKEN",
                                                    "GH_ENTERPRISE_TOKEN",
                                                    "GITHUB_ENTERPRISE_TOKEN"};

std::vector<std::string> joined(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

std::vector<std::string> sorted(std::vector<std::string> names) {
  std::ranges::sort(names);
  return names;
}

SpecContextPack pack() {
  return *SpecContextPack::make(R"({"decisions":[{"question":"Q","answer":"A"}]})",
                                "Import \"CSV\" files\n", {});
}

SpecGenerationRequest request(fs::path folder, harness::ReasoningLevel level = harness::ReasoningLevel::kHigh,
                              harness::Provider provider = harness::Provider::kAnthropicSubscription,
                              std::string model = "claude-sonnet-4-5") {
  return SpecGenerationRequest{
      harness::RuntimeSelection{"claude", provider, kClaudeSpecConnection, std::move(model), level},
      std::move(folder), pack()};
}

config::ProviderConnection subscription() {
  return {Kind::kAnthropicSubscription, std::nullopt, kClaudeSpecConnection};
}

config::ProviderConnection api_key(std::optional<std::string> key) {
  return {Kind::kAnthropicApiKey, std::move(key), kClaudeSpecConnection};
}

TEST(ClaudeSpecContainmentEnvironment, SetsTheSwitchesAndRemovesTheNamesAndEveryOtelName) {
  ASSERT_EQ(kClaudeFixedRemovals.size(), 34u);
  const SpecEnvironment env = claude_spec_containment_environment(
      {"PATH", "OTEL_RESOURCE_ATTRIBUTES", "OTEL_EXPORTER_OTLP_ENDPOINT", "OTEL_", "OTEL_\xff",
       "XOTEL_A", "otel_service_name", "OTEL", "OTEL_RESOURCE_ATTRIBUTES"});
  EXPECT_EQ(env.set, kSwitches);
  std::vector<std::string> expected = joined(kClaudeFixedRemovals, kGithubTokenNames);
  expected.insert(expected.end(), {"OTEL_RESOURCE_ATTRIBUTES", "OTEL_"});
  EXPECT_EQ(env.remove, sorted(expected));

  EXPECT_EQ(claude_spec_containment_environment({}),
            (SpecEnvironment{kSwitches, sorted(joined(kClaudeFixedRemovals, kGithubTokenNames))}));
  // The variables Store credentials were imported from, once each.
  EXPECT_EQ(claude_spec_containment_environment({}, {"LINEAR_KEY", "GH_TOKEN", "LINEAR_KEY"}),
            (SpecEnvironment{kSwitches, sorted(joined(joined(kClaudeFixedRemovals,
                                                             kGithubTokenNames),
                                                      {"LINEAR_KEY"}))}));
}

TEST(ClaudeSpecContainmentEnvironment, ReadsTheNamesOfThisProcess) {
  test_support::ScopedEnv env;
  env.set("OTEL_SPEC_DRAFTING_TEST", "x");
  env.set("OTEL_EXPORTER_OTLP_HEADERS", "authorization=secret");
  const auto removed = claude_spec_containment_environment().remove;
  EXPECT_TRUE(std::ranges::binary_search(removed, std::string("OTEL_SPEC_DRAFTING_TEST")));
  EXPECT_TRUE(std::ranges::is_sorted(removed));
  EXPECT_EQ(std::ranges::adjacent_find(removed), removed.end());
  env.unset("OTEL_SPEC_DRAFTING_TEST");
  EXPECT_FALSE(std::ranges::binary_search(claude_spec_containment_environment().remove,
                                          std::string("OTEL_SPEC_DRAFTING_TEST")));
}

TEST(ClaudeEnvironment, AddsOnlyAnApiKeyAsStored) {
  const SpecEnvironment contained = claude_spec_containment_environment();
  SpecEnvironment with_key = contained;
  with_key.set.emplace_back("ANTHROPIC_API_KEY", " sk-ant key ");
  struct Case {
    const char* name;
    config::ProviderConnection connection;
    std::expected<SpecEnvironment, Error> environment;
  };
  const Case cases[] = {
      {"subscription", subscription(), contained},
      {"api key with spaces kept", api_key(" sk-ant key "), with_key},
      {"blank api key", api_key(" \t\u3000"), std::unexpected(Error::kCredentialMissing)},
      {"empty api key", api_key(""), std::unexpected(Error::kCredentialMissing)},
      {"no api key", api_key(std::nullopt), std::unexpected(Error::kCredentialMissing)},
      {"openai",
       {Kind::kOpenAiSubscription, std::nullopt, kClaudeSpecConnection},
       std::unexpected(Error::kCredentialUnsupported)},
      {"openrouter",
       {Kind::kOpenRouterApiKey, "sk-or", kClaudeSpecConnection},
       std::unexpected(Error::kCredentialUnsupported)},
  };
  for (const auto& c : cases) EXPECT_EQ(claude_environment(c.connection), c.environment) << c.name;
}

TEST(ClaudeSpecArgs, GivesTheTwentyTwoArgumentsWithTheModelUnchanged) {
  const std::string schema(output_schema());
  auto args = claude_spec_args(
      request("/w", harness::ReasoningLevel::kXhigh, harness::Provider::kAnthropicApiKey, " claude-opus-4 [1m] "),
      schema);
  ASSERT_TRUE(args.has_value());
  EXPECT_EQ(*args,
            (std::vector<std::string>{"-p",
                                      "--safe-mode",
                                      "--setting-sources",
                                      "",
                                      "--tools",
                                      "",
                                      "--permission-mode",
                                      "plan",
                                      "--disable-slash-commands",
                                      "--no-session-persistence",
                                      "--no-chrome",
                                      "--strict-mcp-config",
                                      "--system-prompt",
                                      "Draft a reviewable implementation spec only from the "
                                      "bounded Grilling and Outcome source supplied by Tarnwick. "
                                      "You have no tools. Never inspect the filesystem, use "
                                      "external network resources, publish, mutate state, or "
                                      "invoke commands. Return only the requested structured "
                                      "title and body.",
                                      "--output-format",
                                      "json",
                                      "--json-schema",
                                      schema,
                                      "--model",
                                      " claude-opus-4 [1m] ",
                                      "--effort",
                                      "xhigh"}));
  EXPECT_EQ((*args)[13].size(), 287u);
}

TEST(ClaudeSpecArgs, MapsLevelsAndRefusesWhatClaudeCannotRun) {
  const std::pair<harness::ReasoningLevel, std::expected<std::string, Error>> levels[] = {
      {harness::ReasoningLevel::kLow, "low"},
      {harness::ReasoningLevel::kMedium, "medium"},
      {harness::ReasoningLevel::kHigh, "high"},
      {harness::ReasoningLevel::kXhigh, "xhigh"},
      {harness::ReasoningLevel::kMax, "max"},
      {harness::ReasoningLevel::kMinimal, std::unexpected(Error::kInvalidContext)},
      {harness::ReasoningLevel::kUltra, std::unexpected(Error::kInvalidContext)},
  };
  for (const auto& [level, word] : levels) {
    auto args = claude_spec_args(request("/w", level), "{}");
    if (!word) {
      EXPECT_EQ(args.error(), word.error()) << harness::reasoning_level_name(level);
      continue;
    }
    ASSERT_TRUE(args.has_value()) << harness::reasoning_level_name(level);
    ASSERT_EQ(args->size(), 22u);
    EXPECT_EQ(args->back(), *word);
  }
  for (harness::Provider provider : {harness::Provider::kOpenAiSubscription, harness::Provider::kOpenRouter}) {
    EXPECT_EQ(claude_spec_args(request("/w", harness::ReasoningLevel::kUltra, provider), "{}").error(),
              Error::kCredentialUnsupported)
        << harness::provider_name(provider);
  }
}

// Records the one process request and answers with a canned result.
class RecordingRunner final : public harness::ProcessRunner {
 public:
  explicit RecordingRunner(std::expected<harness::ProcessOutput, harness::ProcessError> answer)
      : answer_(std::move(answer)) {}

  std::expected<harness::ProcessOutput, harness::ProcessError> run(const harness::ProcessSpec& spec) const override {
    seen_.push_back(spec);
    return answer_;
  }
  std::expected<harness::ProcessOutput, harness::ProcessError> run_with_progress(
      const harness::ProcessSpec&, const harness::ProgressCallback&) const override {
    ADD_FAILURE() << "a spec run reads no progress";
    return std::unexpected(harness::ProcessError::kIo);
  }

  mutable std::vector<harness::ProcessSpec> seen_;

 private:
  std::expected<harness::ProcessOutput, harness::ProcessError> answer_;
};

harness::ProcessOutput succeeded(std::string stdout_text) {
  return harness::ProcessOutput{std::move(stdout_text), "", 0, true};
}

TEST(ClaudeSpecGenerator, HandsTheRunnerTheBoundedContainedRequest) {
  test_support::ScopedEnv env;
  env.set("OTEL_RESOURCE_ATTRIBUTES", "service.name=tarnwick");
  auto runner = std::make_shared<RecordingRunner>(succeeded(
      R"({"type":"result","subtype":"success","structured_output":{"title":"T","body":"B"}})"));
  const ClaudeSpecGenerator generator("/opt/claude/bin/claude", runner);
  const SpecGenerationRequest spec_request =
      request("/home/u/project", harness::ReasoningLevel::kHigh, harness::Provider::kAnthropicApiKey);

  EXPECT_EQ(generator.generate(spec_request, api_key("k")), (GeneratedSpec{"T", "B"}));
  ASSERT_EQ(runner->seen_.size(), 1u);
  const harness::ProcessSpec& spec = runner->seen_[0];
  EXPECT_EQ(spec.program, "/opt/claude/bin/claude");
  EXPECT_EQ(spec.args, *claude_spec_args(spec_request, output_schema()));
  EXPECT_EQ(spec.current_dir, "/home/u/project");
  EXPECT_EQ(spec.stdin, *render_prompt(spec_request.context));
  const SpecEnvironment expected_env = *claude_environment(api_key("k"));
  EXPECT_EQ(spec.env, expected_env.set);
  EXPECT_EQ(spec.env_remove, expected_env.remove);
  EXPECT_TRUE(std::ranges::binary_search(spec.env_remove, std::string("OTEL_RESOURCE_ATTRIBUTES")));
  EXPECT_EQ(spec.output_limits, (harness::OutputLimits{131'072, 65'536}));
  EXPECT_EQ(spec.timeout, std::chrono::nanoseconds(600s));
  EXPECT_FALSE(spec.cancellation.has_value());
}

TEST(ClaudeSpecGenerator, EveryRunnerErrorOrUnsuccessfulExitIsAProcessFailure) {
  const harness::ProcessError errors[] = {harness::ProcessError::kSpawn,    harness::ProcessError::kStdin,
                                 harness::ProcessError::kIo,       harness::ProcessError::kOutputLimitExceeded,
                                 harness::ProcessError::kTimedOut, harness::ProcessError::kCancelled};
  for (harness::ProcessError error : errors) {
    const ClaudeSpecGenerator generator("claude",
                                        std::make_shared<RecordingRunner>(std::unexpected(error)));
    EXPECT_EQ(generator.generate(request("/w"), subscription()),
              std::unexpected(Error::kProcessFailed));
  }
  harness::ProcessOutput killed = succeeded(
      R"({"type":"result","subtype":"success","structured_output":{"title":"T","body":"B"}})");
  killed.exit_code = std::nullopt;
  killed.success = false;
  const ClaudeSpecGenerator generator("claude", std::make_shared<RecordingRunner>(killed));
  EXPECT_EQ(generator.generate(request("/w"), subscription()),
            std::unexpected(Error::kProcessFailed));
}

class MemoryCredentials final : public config::StoreCredentialStore {
 public:
  std::expected<void, config::CredentialStoreFailed> put(std::string_view id,
                                                         std::string_view secret) override {
    secrets_[std::string(id)] = std::string(secret);
    return {};
  }
  std::expected<std::optional<std::string>, config::CredentialStoreFailed> get(
      std::string_view id) override {
    auto found = secrets_.find(std::string(id));
    if (found == secrets_.end()) return std::nullopt;
    return found->second;
  }
  std::expected<void, config::CredentialStoreFailed> remove(std::string_view id) override {
    secrets_.erase(std::string(id));
    return {};
  }

 private:
  std::map<std::string, std::string> secrets_;
};

class ClaudeSpecRunTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(root_.path() / "home");
    fs::create_directories(work());
    env_.set("HOME", (root_.path() / "home").string());
    env_.set("FAKE_CLAUDE_SCENARIO", (root_.path() / "scenario.json").string());
    env_.set("FAKE_CLAUDE_LOG", (root_.path() / "log.jsonl").string());
    // Inherited settings that would steer claude elsewhere or export what it does.
    env_.set("OTEL_RESOURCE_ATTRIBUTES", "service.name=tarnwick");
    env_.set("ANTHROPIC_API_KEY", "inherited-key");
    env_.set("ANTHROPIC_BASE_URL", "http://127.0.0.1:9");
    env_.set("DEBUG", "1");
    env_.set("TARNWICK_SPEC_TEST_KEPT", "kept value");
  }

  fs::path work() const { return root_.path() / "work"; }

  void scenario(json spec) {
    std::vector<std::string> shown{"ANTHROPIC_API_KEY", "PATH", "TARNWICK_SPEC_TEST_KEPT"};
    for (const auto& [name, value] : kSwitches) shown.push_back(name);
    write_file(root_.path() / "scenario.json",
               json{{"specs", json::array({std::move(spec)})}, {"env_values", shown}}.dump());
  }

  std::vector<json> runs() const {
    std::vector<json> out;
    std::istringstream lines(read_file(root_.path() / "log.jsonl"));
    for (std::string line; std::getline(lines, line);) out.push_back(json::parse(line));
    return out;
  }

  ClaudeSpecGenerator generator(std::chrono::nanoseconds limit = kClaudeSpecTimeLimit) const {
    return ClaudeSpecGenerator(test_support::fakes_dir() / "claude",
                               std::make_shared<harness::SystemProcessRunner>(), limit);
  }

  // The bytes of the fake's envelope for `spec`, from a run of the same command line.
  std::size_t envelope_size(const json& spec) {
    scenario(spec);
    harness::ProcessSpec run;
    run.program = test_support::fakes_dir() / "claude";
    run.args = *claude_spec_args(request(work()), output_schema());
    run.current_dir = work();
    auto output = harness::SystemProcessRunner().run(run);
    EXPECT_TRUE(output.has_value() && output->success);
    return output ? output->stdout.size() : 0;
  }

  TempDir root_;
  test_support::ScopedEnv env_;
};

const json kDraft = {{"title", "  Import CSV \n"}, {"body", "## Problem Statement\n\nCSV.\n"}};
const GeneratedSpec kTrimmedDraft{"Import CSV", "## Problem Statement\n\nCSV."};

TEST_F(ClaudeSpecRunTest, RunsTheContainedCommandLineInTheWorkingFolder) {
  scenario({{"reply", kDraft}});
  const SpecGenerationRequest spec_request = request(work());
  EXPECT_EQ(generator().generate(spec_request, subscription()), kTrimmedDraft);

  const auto log = runs();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0]["args"], json(*claude_spec_args(spec_request, output_schema())));
  EXPECT_EQ(log[0]["cwd"], work().string());
  EXPECT_EQ(log[0]["stdin"], *render_prompt(spec_request.context));
  const std::vector<std::string> names = log[0]["env_names"];
  for (const char* gone :
       {"OTEL_RESOURCE_ATTRIBUTES", "ANTHROPIC_API_KEY", "ANTHROPIC_BASE_URL", "DEBUG"}) {
    EXPECT_FALSE(std::ranges::binary_search(names, std::string(gone))) << gone;
  }
  EXPECT_TRUE(std::ranges::binary_search(names, std::string("FAKE_CLAUDE_LOG")));
  // The interpreter's launcher may put folders in front of PATH, but never drops it.
  EXPECT_TRUE(std::ranges::binary_search(names, std::string("PATH")));
  EXPECT_TRUE(log[0]["env"]["PATH"].get<std::string>().ends_with(std::getenv("PATH")));
  EXPECT_EQ(log[0]["env"]["TARNWICK_SPEC_TEST_KEPT"], "kept value");
  for (const auto& [name, value] : kSwitches) EXPECT_EQ(log[0]["env"][name], value) << name;
}

// GitHub tokens and a Linear key imported from the environment stay in this process's
// environment; the contained run is given neither.
TEST_F(ClaudeSpecRunTest, NoCredentialOfTheApplicationReachesTheRun) {
  env_.set("GH_TOKEN", "ghp_must_not_reach_claude");
  env_.set("GITHUB_ENTERPRISE_TOKEN", "ghe_must_not_reach_claude");
  env_.set("TARNWICK_SPEC_TEST_LINEAR_KEY", "lin_api_must_not_reach_claude");
  config::StoreConnectionRegistry registry(
      root_.path(), config::StoreConnectionsConfig::fresh(root_.path()),
      std::make_unique<MemoryCredentials>());
  const auto linear =
      registry.add_descriptor("Linear", config::store_connection_kind::Linear{
                                            "team", "https://api.linear.app",
                                            config::LinearCredentialKind::kApiKey, {}, {}});
  ASSERT_TRUE(linear);
  ASSERT_TRUE(
      registry.import_credential_from_environment_with(linear->id, "TARNWICK_SPEC_TEST_LINEAR_KEY"));

  scenario({{"reply", kDraft}});
  EXPECT_EQ(generator().generate(request(work()), subscription()), kTrimmedDraft);
  const auto log = runs();
  ASSERT_EQ(log.size(), 1u);
  const std::vector<std::string> names = log[0]["env_names"];
  for (const char* gone :
       {"GH_TOKEN", "GITHUB_ENTERPRISE_TOKEN", "TARNWICK_SPEC_TEST_LINEAR_KEY"}) {
    EXPECT_FALSE(std::ranges::binary_search(names, std::string(gone))) << gone;
  }
  EXPECT_TRUE(std::ranges::binary_search(names, std::string("TARNWICK_SPEC_TEST_KEPT")));
}

TEST_F(ClaudeSpecRunTest, PassesAnApiKeyWithItsSpaces) {
  scenario({{"reply", kDraft}});
  EXPECT_EQ(generator().generate(request(work(), harness::ReasoningLevel::kLow, harness::Provider::kAnthropicApiKey),
                                 api_key(" sk-ant-test ")),
            kTrimmedDraft);
  const auto log = runs();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0]["env"]["ANTHROPIC_API_KEY"], " sk-ant-test ");
  EXPECT_EQ(log[0]["args"].back(), "low");
}

TEST_F(ClaudeSpecRunTest, RefusalsBeforeTheRunStartNoProcess) {
  scenario({{"reply", kDraft}});
  auto broken_pack = SpecContextPack::make("source", "bad \xff byte", {});
  ASSERT_TRUE(broken_pack.has_value());
  SpecGenerationRequest unwritable = request(work());
  unwritable.context = *broken_pack;
  SpecGenerationRequest codex = request(work());
  codex.runtime.harness = "codex";

  struct Case {
    const char* name;
    SpecGenerationRequest request;
    config::ProviderConnection connection;
    std::string_view message;
  };
  const Case cases[] = {
      {"codex harness", codex, subscription(),
       "the selected Agent Harness cannot generate this spec"},
      {"other connection",
       request(work()),
       {Kind::kAnthropicSubscription, std::nullopt, "c0ffee00-0000-4000-8000-0000000000cc"},
       "the selected Provider Connection does not match this spec"},
      {"kind differs from the request", request(work()), api_key("k"),
       "the selected Provider credential cannot generate this spec"},
      {"openai on claude",
       request(work(), harness::ReasoningLevel::kHigh, harness::Provider::kOpenAiSubscription),
       {Kind::kOpenAiSubscription, std::nullopt, kClaudeSpecConnection},
       "the selected Provider credential cannot generate this spec"},
      {"blank key", request(work(), harness::ReasoningLevel::kHigh, harness::Provider::kAnthropicApiKey),
       api_key("   "), "the selected Provider Connection has no credential"},
      {"ultra", request(work(), harness::ReasoningLevel::kUltra), subscription(),
       "the spec context is invalid"},
      {"minimal", request(work(), harness::ReasoningLevel::kMinimal), subscription(),
       "the spec context is invalid"},
      {"pack not writable", unwritable, subscription(), "the spec context is invalid"},
  };
  for (const auto& c : cases) {
    auto generated = generator().generate(c.request, c.connection);
    ASSERT_FALSE(generated.has_value()) << c.name;
    EXPECT_EQ(message(generated.error()), c.message) << c.name;
  }
  EXPECT_FALSE(fs::exists(root_.path() / "log.jsonl")) << "a process was started";
}

TEST_F(ClaudeSpecRunTest, MapsEachFaultOfTheRunToItsMessage) {
  const json perfect = {{"title", "T"}, {"body", "B"}};
  const std::size_t envelope = envelope_size({{"reply", perfect}});
  ASSERT_GT(envelope, 0u);
  ASSERT_LT(envelope, 131'072u);

  constexpr std::string_view kProcessFailed = "the Agent Harness process could not run";
  constexpr std::string_view kDraftMissing = "the Agent Harness did not return a spec draft";
  constexpr std::string_view kDraftMalformed = "the Agent Harness returned a malformed spec draft";
  struct Case {
    const char* name;
    json spec;
    std::expected<GeneratedSpec, std::string_view> result;
  };
  const Case cases[] = {
      {"success", {{"reply", kDraft}, {"stderr", "warning: ignored\n"}}, kTrimmedDraft},
      {"is_error with a perfect draft",
       {{"reply", perfect}, {"is_error", true}},
       std::unexpected(kProcessFailed)},
      {"another subtype",
       {{"reply", perfect}, {"subtype", "error_max_structured_output_retries"}},
       std::unexpected(kProcessFailed)},
      {"type not result",
       {{"reply", perfect}, {"extra", {{"type", "assistant"}}}},
       std::unexpected(kProcessFailed)},
      {"non-zero exit", {{"reply", perfect}, {"exit", 1}}, std::unexpected(kProcessFailed)},
      {"structured output null", {{"reply", nullptr}}, std::unexpected(kDraftMissing)},
      {"structured output absent", {{"subtype", "success"}}, std::unexpected(kDraftMissing)},
      {"extra member in the draft",
       {{"reply", {{"title", "T"}, {"body", "B"}, {"notes", "n"}}}},
       std::unexpected(kDraftMalformed)},
      {"draft breaking the content rule",
       {{"reply", {{"title", "T"}, {"body", "B <!-- tarnwick-spec:1 -->"}}}},
       std::unexpected(kDraftMalformed)},
      {"is_error not a boolean",
       {{"reply", perfect}, {"extra", {{"is_error", "no"}}}},
       std::unexpected(kDraftMalformed)},
      {"text after the envelope",
       {{"reply", perfect}, {"stdout", "\ndone"}},
       std::unexpected(kDraftMalformed)},
      {"no output", json::object(), std::unexpected(kDraftMalformed)},
      {"stdout of exactly 131,072 bytes",
       {{"reply", perfect}, {"pad", 131'072 - envelope}},
       GeneratedSpec{"T", "B"}},
      {"stdout of 131,073 bytes",
       {{"reply", perfect}, {"pad", 131'073 - envelope}},
       std::unexpected(kProcessFailed)},
  };
  for (const auto& c : cases) {
    scenario(c.spec);
    auto generated = generator().generate(request(work()), subscription());
    if (c.result) {
      EXPECT_EQ(generated, *c.result) << c.name;
    } else {
      ASSERT_FALSE(generated.has_value()) << c.name;
      EXPECT_EQ(message(generated.error()), c.result.error()) << c.name;
    }
  }
}

TEST_F(ClaudeSpecRunTest, AMissingWorkingFolderIsAProcessFailure) {
  scenario({{"reply", kDraft}});
  EXPECT_EQ(generator().generate(request(root_.path() / "gone"), subscription()),
            std::unexpected(Error::kProcessFailed));
}

TEST_F(ClaudeSpecRunTest, ARunPastItsTimeLimitIsKilledWithItsWholeGroup) {
  Fifo grandchild(root_.path() / "grandchild");
  scenario({{"grandchild", grandchild.path().string()}, {"hang", true}});
  test_support::with_growing_time_limit(500ms, [&](std::chrono::milliseconds limit) {
    EXPECT_EQ(generator(limit).generate(request(work()), subscription()),
              std::unexpected(Error::kProcessFailed));
    auto pid = grandchild.read_line(0ms);
    if (!pid) return false;
    EXPECT_TRUE(test_support::process_is_gone(std::stoi(*pid)));
    return true;
  });
}

}  // namespace
}  // namespace tarnwick::spec_drafting
