// The contained codex spec run: its environment and command line, and whole runs against a copy
// of the fake `codex` of tests/fakes, with a temporary folder (TMPDIR) of the test's own.

#include "spec_drafting/codex_spec.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "spec_drafting/codex_profile.h"
#include "spec_drafting/prompt.h"
#include "support/child_test_support.h"

namespace tarnwick::spec_drafting {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using test_support::read_file;
using test_support::TempDir;
using test_support::write_file;
using Error = SpecGenerationError;
using Kind = config::ProviderConnectionKind;

// Requests and connections below share this id; a connection with a different id is refused as not
// matching.
constexpr const char* kCodexSpecConnection = "c0ffee00-0000-4000-8000-0000000000ee";

// Builds a codex request with a fixed one-decision context pack. It defaults to an OpenAI
// subscription, high reasoning and "gpt-5.2".
SpecGenerationRequest request(fs::path folder, harness::Provider provider = harness::Provider::kOpenAiSubscription,
                              harness::ReasoningLevel level = harness::ReasoningLevel::kHigh,
                              std::string model = "gpt-5.2") {
  return SpecGenerationRequest{
      harness::RuntimeSelection{"codex", provider, kCodexSpecConnection, std::move(model), level},
      std::move(folder),
      *SpecContextPack::make(R"({"decisions":[{"question":"Q","answer":"A"}]})",
                             "Import \"CSV\" files\n", {})};
}

// A subscription connection carries no stored key.
config::ProviderConnection subscription() {
  return {Kind::kOpenAiSubscription, std::nullopt, kCodexSpecConnection};
}

config::ProviderConnection openrouter(std::optional<std::string> key) {
  return {Kind::kOpenRouterApiKey, std::move(key), kCodexSpecConnection};
}

// Copies count entries starting at index from; callers must keep from + count within args.size().
std::vector<std::string> slice(const std::vector<std::string>& args, std::size_t from,
                               std::size_t count) {
  return {args.begin() + from, args.begin() + from + count};
}

TEST(CodexSpecArgs, PlacesTheProfileBetweenTheExecFlagsAndTheModel) {
  auto args = codex_spec_args(request("/home/u/project", harness::Provider::kOpenAiSubscription,
                                      harness::ReasoningLevel::kXhigh, " gpt-5.2 [fast] "),
                              "/t/schema.json", "/t/draft.json");
  ASSERT_TRUE(args.has_value());
  // 264 = 8 exec flags + 244 profile entries + 12 closing entries for the model, effort, provider,
  // schema, event output and answer file.
  ASSERT_EQ(args->size(), 264u);
  EXPECT_EQ(slice(*args, 0, 8),
            (std::vector<std::string>{"exec", "--skip-git-repo-check", "-C", "/home/u/project",
                                      "--ephemeral", "--ignore-user-config", "--ignore-rules",
                                      "--strict-config"}));
  // The profile is copied unchanged into indexes 8 through 251.
  EXPECT_EQ(slice(*args, 8, 244), codex_spec_profile_args());
  // The model name is passed exactly as given, spaces and brackets included. The closing "-" pairs
  // with the prompt arriving on standard input, which the run test checks.
  EXPECT_EQ(slice(*args, 252, 12),
            (std::vector<std::string>{
                "--model", " gpt-5.2 [fast] ", "-c", R"(model_reasoning_effort="xhigh")", "-c",
                R"(model_provider="openai")", "--output-schema", "/t/schema.json", "--json",
                "--output-last-message", "/t/draft.json", "-"}));

  auto routed = codex_spec_args(request("/w", harness::Provider::kOpenRouter, harness::ReasoningLevel::kMinimal),
                                "/t/schema.json", "/t/draft.json");
  ASSERT_TRUE(routed.has_value());
  // OpenRouter adds six more "-c" pairs of provider settings to the subscription's two, so 264 +
  // 12 = 276. Indexes 254 to 269 hold all eight pairs.
  ASSERT_EQ(routed->size(), 276u);
  EXPECT_EQ(slice(*routed, 254, 16),
            (std::vector<std::string>{
                "-c", R"(model_reasoning_effort="minimal")", "-c", R"(model_provider="openrouter")",
                "-c", R"(model_providers.openrouter.name="OpenRouter")", "-c",
                R"(model_providers.openrouter.base_url="https://openrouter.ai/api/v1")", "-c",
                R"(model_providers.openrouter.env_key="OPENROUTER_API_KEY")", "-c",
                R"(model_providers.openrouter.wire_api="responses")", "-c",
                R"(shell_environment_policy.exclude=["OPENROUTER_API_KEY"])", "-c",
                "allow_login_shell=false"}));
  EXPECT_EQ(routed->back(), "-");
}

TEST(CodexSpecArgs, AllowsEveryLevelAndRefusesAnthropicKinds) {
  const std::pair<harness::ReasoningLevel, const char*> levels[] = {
      {harness::ReasoningLevel::kMinimal, "minimal"}, {harness::ReasoningLevel::kLow, "low"},
      {harness::ReasoningLevel::kMedium, "medium"},   {harness::ReasoningLevel::kHigh, "high"},
      {harness::ReasoningLevel::kXhigh, "xhigh"},     {harness::ReasoningLevel::kMax, "max"},
      {harness::ReasoningLevel::kUltra, "ultra"},
  };
  for (const auto& [level, word] : levels) {
    auto args = codex_spec_args(request("/w", harness::Provider::kOpenAiSubscription, level), "s", "a");
    ASSERT_TRUE(args.has_value()) << word;
    // Index 255 is the effort value, after "--model" at 252, the model at 253 and "-c" at 254.
    // Each of the seven levels is spelled as its lower-case word.
    EXPECT_EQ((*args)[255], "model_reasoning_effort=\"" + std::string(word) + "\"");
  }
  // Both Anthropic providers are refused instead of producing arguments.
  for (harness::Provider provider : {harness::Provider::kAnthropicSubscription, harness::Provider::kAnthropicApiKey}) {
    EXPECT_EQ(codex_spec_args(request("/w", provider), "s", "a"),
              std::unexpected(Error::kCredentialUnsupported))
        << harness::provider_name(provider);
  }
  // Paths that are not UTF-8 are converted lossily, with the invalid byte becoming U+FFFD (EF BF
  // BD). This shows in the folder at index 3 and in the schema path, five from the end.
  auto lossy = codex_spec_args(request("/w/caf\xe9"), "/t/s\xff", "a");
  ASSERT_TRUE(lossy.has_value());
  EXPECT_EQ((*lossy)[3], "/w/caf\xef\xbf\xbd");
  EXPECT_EQ((*lossy)[lossy->size() - 5], "/t/s\xef\xbf\xbd");
}

TEST(CodexEnvironment, AddsOnlyAnOpenRouterKeyAsStored) {
  const SpecEnvironment contained = codex_spec_containment_environment();
  // The expected key is appended to set after the contained removals, with its value stored
  // exactly as given, spaces included.
  SpecEnvironment with_key = contained;
  with_key.set.emplace_back("OPENROUTER_API_KEY", " sk-or key ");
  struct Case {
    const char* name;
    config::ProviderConnection connection;
    std::expected<SpecEnvironment, Error> environment;
  };
  // A key made only of whitespace, including U+3000, counts as missing, the same as having no key.
  const Case cases[] = {
      {"subscription", subscription(), contained},
      {"openrouter key with spaces kept", openrouter(" sk-or key "), with_key},
      {"blank key", openrouter(" \t\u3000"), std::unexpected(Error::kCredentialMissing)},
      {"no key", openrouter(std::nullopt), std::unexpected(Error::kCredentialMissing)},
      {"anthropic subscription",
       {Kind::kAnthropicSubscription, std::nullopt, kCodexSpecConnection},
       std::unexpected(Error::kCredentialUnsupported)},
      {"anthropic key",
       {Kind::kAnthropicApiKey, "sk-ant", kCodexSpecConnection},
       std::unexpected(Error::kCredentialUnsupported)},
  };
  // codex_environment is checked against whole expected environments, so order in set and remove
  // matters.
  for (const auto& c : cases) EXPECT_EQ(codex_environment(c.connection), c.environment) << c.name;
}

// Each test gets its own root folder. It holds a copy of the fake codex, a private TMPDIR folder,
// a working folder, and the scenario and record files.
class CodexSpecRunTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const fs::path& folder : {tools(), temp(), work()}) fs::create_directories(folder);
    std::string script = read_file(test_support::fakes_dir() / "codex");
    // Replaces the script's first line with a python3 interpreter line and keeps the rest. The
    // copy is then made owner-executable so it can be run directly.
    script.replace(0, script.find('\n'), "#!/usr/bin/python3");
    write_file(tool(), script);
    fs::permissions(tool(), fs::perms::owner_all);
    // Pointing TMPDIR at temp() lets temp_is_empty() show whether the run's artifacts folder was
    // removed.
    env_.set("TMPDIR", temp().string());
    // scenario() writes the file named here and record() reads the one named next. If no record
    // file exists, no process was run.
    env_.set("FAKE_CODEX_SCENARIO", (root_.path() / "scenario.json").string());
    env_.set("FAKE_CODEX_RECORD", record_path().string());
    // The record reports values only for these two names, which shows which key reached the child.
    env_.set("FAKE_CODEX_ENV_VALUES", "OPENROUTER_API_KEY,OPENAI_API_KEY");
    env_.unset("FAKE_CODEX_LOG");
    // Inherited settings that would steer codex elsewhere.
    env_.set("OPENAI_API_KEY", "inherited-openai");
    env_.set("OPENROUTER_API_KEY", "inherited-openrouter");
    env_.set("OTEL_EXPORTER_OTLP_ENDPOINT", "http://127.0.0.1:9");
    env_.set("GITHUB_TOKEN", "ghp_must_not_reach_codex");
  }

  fs::path tools() const { return root_.path() / "tools"; }
  fs::path tool() const { return tools() / "codex"; }
  fs::path temp() const { return root_.path() / "tmp"; }
  fs::path work() const { return root_.path() / "work"; }
  fs::path record_path() const { return root_.path() / "record.json"; }

  void scenario(const json& members) { write_file(root_.path() / "scenario.json", members.dump()); }

  // Pairs the tool's current identity with the pinned version and the profile id. It is empty when
  // the identity cannot be read.
  std::optional<CodexSpecContainmentProof> proof() const {
    auto identity = executable_identity(tool());
    if (!identity) return std::nullopt;
    return CodexSpecContainmentProof{{*identity, std::string(kCodexPinnedVersion)},
                                     std::string(kCodexSpecProfileId)};
  }

  // A fresh generator is built on each call, so its proof matches the tool as it is at that
  // moment.
  CodexSpecGenerator generator() const {
    return CodexSpecGenerator(tool(), proof(), std::make_shared<harness::SystemProcessRunner>());
  }

  json record() const { return json::parse(read_file(record_path())); }
  // Any leftover entry means an artifacts folder outlived the run.
  bool temp_is_empty() const { return fs::is_empty(temp()); }

  TempDir root_;
  test_support::ScopedEnv env_;
};

// The title has surrounding spaces and a line feed, and the body ends in a line feed.
// kTrimmedDraft is the result with both trimmed.
const std::string kDraft = R"({"title":"  Import CSV \n","body":"## Problem Statement\n\nCSV.\n"})";
const GeneratedSpec kTrimmedDraft{"Import CSV", "## Problem Statement\n\nCSV."};

TEST_F(CodexSpecRunTest, RunsTheContainedSubscriptionCommandLineInTheWorkingFolder) {
  scenario({{"answer", kDraft}, {"events", {R"({"type":"thread.started"})"}}});
  const SpecGenerationRequest spec_request = request(work());
  EXPECT_EQ(generator().generate(spec_request, subscription()), kTrimmedDraft);
  EXPECT_TRUE(temp_is_empty()) << "the artifacts folder outlived the run";

  const json run = record();
  const std::vector<std::string> args = run["args"];
  ASSERT_EQ(args.size(), 264u);
  // The schema path is five entries from the end and the answer path two from the end, just before
  // "-".
  const fs::path schema = args[args.size() - 5];
  const fs::path answer = args[args.size() - 2];
  // Both artifacts sit in one folder made directly under the private TMPDIR, and that folder's
  // name starts with "tarnwick-spec-v1-".
  EXPECT_EQ(schema.parent_path().parent_path(), temp());
  EXPECT_TRUE(schema.parent_path().filename().string().starts_with("tarnwick-spec-v1-"));
  EXPECT_EQ(schema.filename(), "schema.json");
  EXPECT_EQ(answer, schema.parent_path() / "draft.json");
  EXPECT_EQ(args, *codex_spec_args(spec_request, schema, answer));
  EXPECT_EQ(run["schema"], output_schema());
  // The prompt is rendered from the request's context and fed to standard input.
  EXPECT_EQ(run["stdin"], *render_prompt(spec_request.context));
  EXPECT_EQ(run["cwd"], work().string());
  // Both values are null, so a subscription run removes both inherited keys.
  EXPECT_EQ(run["env_values"]["OPENAI_API_KEY"], nullptr);
  EXPECT_EQ(run["env_values"]["OPENROUTER_API_KEY"], nullptr);
  const std::vector<std::string> names = run["env_names"];
  // binary_search relies on env_names being recorded in sorted order. The OTEL and token names are
  // gone, while unrelated names such as FAKE_CODEX_RECORD pass through.
  EXPECT_FALSE(std::ranges::binary_search(names, std::string("OTEL_EXPORTER_OTLP_ENDPOINT")));
  EXPECT_FALSE(std::ranges::binary_search(names, std::string("GITHUB_TOKEN")));
  EXPECT_TRUE(std::ranges::binary_search(names, std::string("FAKE_CODEX_RECORD")));
}

TEST_F(CodexSpecRunTest, AnOpenRouterRunGetsItsKeyInPlaceOfTheInheritedOne) {
  scenario({{"answer", kDraft}});
  // The connection's key, spaces kept, replaces the inherited OPENROUTER_API_KEY, while
  // OPENAI_API_KEY is still removed.
  EXPECT_EQ(generator().generate(request(work(), harness::Provider::kOpenRouter, harness::ReasoningLevel::kMinimal),
                                 openrouter(" sk-or-test ")),
            kTrimmedDraft);
  const json run = record();
  // Same 276-entry layout as in the routed argument test.
  EXPECT_EQ(run["args"].size(), 276u);
  EXPECT_EQ(run["args"][255], R"(model_reasoning_effort="minimal")");
  EXPECT_EQ(run["env_values"]["OPENROUTER_API_KEY"], " sk-or-test ");
  EXPECT_EQ(run["env_values"]["OPENAI_API_KEY"], nullptr);
  EXPECT_TRUE(temp_is_empty());
}

TEST_F(CodexSpecRunTest, RefusalsBeforeTheRunStartNoProcessAndLeaveNoFolder) {
  scenario({{"answer", kDraft}});
  // A valid request changed only in its harness.
  SpecGenerationRequest claude = request(work());
  claude.runtime.harness = "claude";
  const SpecGenerationRequest anthropic = request(work(), harness::Provider::kAnthropicApiKey);

  struct Case {
    const char* name;
    SpecGenerationRequest request;
    config::ProviderConnection connection;
    std::string_view message;
  };
  // Each case differs from a working run in one place: the harness, the connection id, the
  // connection kind, an Anthropic credential, or a blank key.
  const Case cases[] = {
      {"claude harness", claude, subscription(),
       "the selected Agent Harness cannot generate this spec"},
      {"other connection",
       request(work()),
       {Kind::kOpenAiSubscription, std::nullopt, "c0ffee00-0000-4000-8000-0000000000ff"},
       "the selected Provider Connection does not match this spec"},
      {"kind differs from the request", request(work()), openrouter("k"),
       "the selected Provider credential cannot generate this spec"},
      {"anthropic key",
       anthropic,
       {Kind::kAnthropicApiKey, "sk-ant", kCodexSpecConnection},
       "the selected Provider credential cannot generate this spec"},
      {"blank openrouter key", request(work(), harness::Provider::kOpenRouter), openrouter("  "),
       "the selected Provider Connection has no credential"},
  };
  for (const auto& c : cases) {
    auto generated = generator().generate(c.request, c.connection);
    ASSERT_FALSE(generated.has_value()) << c.name;
    // message() maps each error to its user-facing text, which is compared here.
    EXPECT_EQ(message(generated.error()), c.message) << c.name;
    // Refusals happen before the artifacts folder is made, so temp stays empty.
    EXPECT_TRUE(temp_is_empty()) << c.name;
  }
  // The record file is written only by the fake, so its absence after all five cases means no
  // child was started.
  EXPECT_FALSE(fs::exists(record_path())) << "a process was started";
}

TEST_F(CodexSpecRunTest, AnExecutableThatIsNotTheProbedOneNeverRuns) {
  scenario({{"answer", kDraft}});
  // With no proof at all, generation fails as kProcessFailed.
  const CodexSpecGenerator unproven(tool(), std::nullopt, std::make_shared<harness::SystemProcessRunner>());
  EXPECT_EQ(unproven.generate(request(work()), subscription()),
            std::unexpected(Error::kProcessFailed));

  auto other_profile = proof();
  // A proof for a different profile id is treated like no proof.
  other_profile->profile_id = "tarnwick-codex-spec-0.147-no-tools-v1";
  EXPECT_EQ(CodexSpecGenerator(tool(), other_profile, std::make_shared<harness::SystemProcessRunner>())
                .generate(request(work()), subscription()),
            std::unexpected(Error::kProcessFailed));

  // The generator, and so its proof, is made before the tool changes.
  const CodexSpecGenerator probed = generator();
  // The appended comment changes the file, so its identity no longer matches the proof and the run
  // is refused before any start.
  std::ofstream(tool(), std::ios::app) << "\n# changed after the probes\n";
  auto generated = probed.generate(request(work()), subscription());
  ASSERT_FALSE(generated.has_value());
  EXPECT_EQ(message(generated.error()), "the Agent Harness process could not run");
  EXPECT_TRUE(temp_is_empty());
  EXPECT_FALSE(fs::exists(record_path())) << "a process was started";
}

TEST_F(CodexSpecRunTest, MapsEachFaultOfTheRunToItsMessage) {
  constexpr std::string_view kProcessFailed = "the Agent Harness process could not run";
  constexpr std::string_view kArtifacts = "temporary spec artifacts could not be prepared";
  constexpr std::string_view kMalformed = "the Agent Harness returned a malformed spec draft";
  // With its line feed, one event line of 65,536 bytes.
  const std::string long_event =
      R"({"type":"item.completed","text":")" + std::string(65'500, 'x') + R"("})";
  struct Case {
    const char* name;
    json scenario;
    std::expected<GeneratedSpec, std::string_view> result;
  };
  // The event line is a 33-byte prefix, 65,500 x's and 2 closing bytes, 65,535 in all; its line
  // feed makes 65,536. Two lines give 131,072 bytes, and a third, empty line adds one byte more.
  const Case cases[] = {
      {"answer replaced by a new file of mode 0600",
       {{"answer", kDraft}, {"answer_mode", 0600}},
       kTrimmedDraft},
      {"nothing written to the answer file", json::object(), std::unexpected(kMalformed)},
      {"answer that is not a draft", {{"answer", R"({"title":"T"})"}}, std::unexpected(kMalformed)},
      {"answer breaking the content rule",
       {{"answer", R"({"title":"T","body":"B <!-- tarnwick-spec:1 -->"})"}},
       std::unexpected(kMalformed)},
      {"answer replaced by one of mode 0644",
       {{"answer", kDraft}, {"answer_mode", 0644}},
       std::unexpected(kArtifacts)},
      {"answer over 69,762 bytes",
       {{"answer", R"({"title":"T","body":")" + std::string(69'800, 'b') + R"("})"}},
       std::unexpected(kArtifacts)},
      {"answer not UTF-8", {{"answer_hex", "7bff7d"}}, std::unexpected(kArtifacts)},
      {"non-zero exit with a good answer",
       {{"answer", kDraft}, {"exit", 1}},
       std::unexpected(kProcessFailed)},
      {"events of 131,073 bytes with a good answer",
       {{"answer", kDraft}, {"events", {long_event, long_event, ""}}},
       std::unexpected(kProcessFailed)},
      {"events of exactly 131,072 bytes",
       {{"answer", kDraft}, {"events", {long_event, long_event}}},
       kTrimmedDraft},
  };
  // An answer file of mode 0600 is accepted, while 0644, the non-UTF-8 answer and the oversized
  // answer (21 + 69,800 + 2 = 69,823 bytes, over 69,762) are artifact faults. An answer that is
  // not a valid draft is malformed. A non-zero exit, or event output one byte over 131,072, fails
  // even with a good answer.
  for (const Case& c : cases) {
    scenario(c.scenario);
    auto generated = generator().generate(request(work()), subscription());
    // c.result holds either the expected draft or the expected message.
    if (c.result) {
      EXPECT_EQ(generated, *c.result) << c.name;
    } else {
      ASSERT_FALSE(generated.has_value()) << c.name;
      EXPECT_EQ(message(generated.error()), c.result.error()) << c.name;
    }
    // Every outcome, success or fault, must leave the artifacts folder removed.
    EXPECT_TRUE(temp_is_empty()) << c.name;
  }
}

TEST_F(CodexSpecRunTest, AWorkingFolderThatIsNotUtf8IsTheChildsFolderUnchanged) {
  // The folder name ends in byte 0xff, which is not valid UTF-8.
  const fs::path odd = root_.path() / "caf\xff";
  fs::create_directory(odd);
  scenario({{"answer", kDraft}});
  // Generation still succeeds in this folder.
  EXPECT_EQ(generator().generate(request(odd), subscription()), kTrimmedDraft);
  // The record names the folder as the interpreter decoded it: the raw byte survives as an
  // escaped surrogate, which JSON readers refuse, so the text is searched.
  const std::string record = read_file(record_path());
  EXPECT_NE(record.find(R"("cwd": ")" + (root_.path() / "caf").string() + R"(\udcff")"),
            std::string::npos)
      << record.substr(0, 400);
  EXPECT_NE(record.find(R"("-C", ")" + (root_.path() / "caf").string() + R"(\ufffd")"),
            std::string::npos);
}

}  // namespace
}  // namespace tarnwick::spec_drafting
