#include "harness/claude.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "base/unicode.h"
#include "support/child_test_support.h"

namespace tarnwick::harness {
namespace {

namespace fs = std::filesystem;
using test_support::TempDir;
using test_support::write_file;

ResolvedRuntime runtime(ReasoningLevel level = ReasoningLevel::kHigh,
                        std::string model = "sonnet") {
  return ResolvedRuntime{
      RuntimeSelection{"claude", Provider::kAnthropicSubscription,
                       "c0ffee00-0000-4000-8000-000000000001", std::move(model), level},
      true};
}

TEST(ClaudeArgs, GivesTheExactCommandLineForBothSessions) {
  const std::string schema = R"({"type":"object","required":["kind"]})";
  auto fresh =
      claude::claude_args(runtime(ReasoningLevel::kXhigh, "claude-opus-4 "),
                          claude_session::New{"11111111-1111-4111-8111-111111111111"}, schema);
  ASSERT_TRUE(fresh.has_value());
  EXPECT_EQ(*fresh,
            (std::vector<std::string>{"-p", "--output-format", "json", "--json-schema", schema,
                                      "--model", "claude-opus-4 ", "--effort", "xhigh",
                                      "--session-id", "11111111-1111-4111-8111-111111111111"}));
  auto resumed =
      claude::claude_args(runtime(ReasoningLevel::kLow), claude_session::Resume{"s-1"}, schema);
  ASSERT_TRUE(resumed.has_value());
  EXPECT_EQ(*resumed,
            (std::vector<std::string>{"-p", "--output-format", "json", "--json-schema", schema,
                                      "--model", "sonnet", "--effort", "low", "--resume", "s-1"}));
}

TEST(ClaudeArgs, MapsEveryReasoningLevel) {
  const std::pair<ReasoningLevel, const char*> taken[] = {
      {ReasoningLevel::kLow, "low"},   {ReasoningLevel::kMedium, "medium"},
      {ReasoningLevel::kHigh, "high"}, {ReasoningLevel::kXhigh, "xhigh"},
      {ReasoningLevel::kMax, "max"},
  };
  for (const auto& [level, word] : taken) {
    auto args = claude::claude_args(runtime(level), claude_session::New{"id"}, "{}");
    ASSERT_TRUE(args.has_value()) << word;
    EXPECT_EQ((*args)[8], word);
  }
  for (ReasoningLevel level : {ReasoningLevel::kMinimal, ReasoningLevel::kUltra}) {
    auto args = claude::claude_args(runtime(level), claude_session::New{"id"}, "{}");
    ASSERT_FALSE(args.has_value());
    EXPECT_EQ(args.error(), ClaudeError(claude_error::RuntimeUnresolved{
                                resolution_error::ReasoningLevelNotOffered{"claude", level}}));
  }
}

TEST(ClaudeArgs, DropsATopLevelSchemaMemberAndSortsOnlyThen) {
  const std::pair<std::string, std::string> cases[] = {
      {R"({"type":"object","$schema":"https://json-schema.org/draft/2020-12/schema","properties":{"b":{"type":"string"},"a":{"type":"integer"}}})",
       R"({"properties":{"a":{"type":"integer"},"b":{"type":"string"}},"type":"object"})"},
      {"{ \"$schema\" : \"x\" }", "{}"},
      {R"({"type":"object", "properties":{"b":1,"a":2}})",
       R"({"type":"object", "properties":{"b":1,"a":2}})"},
      {R"({"properties":{"$schema":"nested"}})", R"({"properties":{"$schema":"nested"}})"},
      {R"([{"$schema":"x"}])", R"([{"$schema":"x"}])"},
      {"not json {", "not json {"},
      {R"({"$schema":"x","$schema":"y"})", R"({"$schema":"x","$schema":"y"})"},
  };
  for (const auto& [schema, passed] : cases) {
    EXPECT_EQ(claude::schema_argument(schema), passed) << schema;
    auto args = claude::claude_args(runtime(), claude_session::New{"id"}, schema);
    ASSERT_TRUE(args.has_value());
    EXPECT_EQ((*args)[4], passed);
  }
}

TEST(ClaudeEnvironment, RemovesTheNineNamesAndSetsOnlyAnApiKey) {
  const std::vector<std::string> removed{
      "ANTHROPIC_API_KEY",       "ANTHROPIC_AUTH_TOKEN",   "ANTHROPIC_BASE_URL",
      "CLAUDE_CODE_OAUTH_TOKEN", "ANTHROPIC_MODEL",        "ANTHROPIC_SMALL_FAST_MODEL",
      "CLAUDE_CODE_USE_BEDROCK", "CLAUDE_CODE_USE_VERTEX", "CLAUDE_CODE_USE_FOUNDRY"};
  EXPECT_EQ(claude::sanitized_claude_environment_names(), removed);

  using Kind = config::ProviderConnectionKind;
  struct Case {
    const char* name;
    config::ProviderConnection connection;
    std::expected<ClaudeEnvironment, ClaudeError> expected;
  };
  const Case cases[] = {
      {"subscription",
       {Kind::kAnthropicSubscription, std::nullopt, "id"},
       ClaudeEnvironment{{}, removed}},
      {"api key kept with its spaces",
       {Kind::kAnthropicApiKey, " sk-ant-1 ", "id"},
       ClaudeEnvironment{{{"ANTHROPIC_API_KEY", " sk-ant-1 "}}, removed}},
      {"blank api key",
       {Kind::kAnthropicApiKey, " \t ", "id"},
       std::unexpected(claude_error::MissingApiKey{})},
      {"no api key",
       {Kind::kAnthropicApiKey, std::nullopt, "id"},
       std::unexpected(claude_error::MissingApiKey{})},
      {"openai",
       {Kind::kOpenAiSubscription, std::nullopt, "id"},
       std::unexpected(claude_error::ProviderMismatch{})},
      {"openrouter",
       {Kind::kOpenRouterApiKey, "sk-or", "id"},
       std::unexpected(claude_error::ProviderMismatch{})},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(claude::provider_process_environment(c.connection), c.expected) << c.name;
  }
}

TEST(ResultEnvelope, FindsTheEnvelopeInMixedOutput) {
  struct Case {
    const char* name;
    std::string stdout_text;
    std::optional<std::string> session;  // of the envelope found; none: no envelope
  };
  const Case cases[] = {
      {"alone", R"({"type":"result","session_id":"a"})", "a"},
      {"pretty over several lines", "{\n  \"type\": \"result\",\n  \"session_id\": \"a\"\n}\n",
       "a"},
      {"after progress text", "Working...\r\n{\"type\":\"result\",\"session_id\":\"b\"}\r\n", "b"},
      {"first envelope line wins",
       "{\"type\":\"system\"}\n{\"type\":\"result\",\"session_id\":\"c\"}\n"
       "{\"type\":\"result\",\"session_id\":\"d\"}",
       "c"},
      {"members it does not list",
       R"({"type":"result","usage":{"x":[1]},"session_id":"e","n":1.5})", "e"},
      {"type not result", R"({"type":"assistant","session_id":"a"})", std::nullopt},
      {"no type", R"({"session_id":"a"})", std::nullopt},
      {"a member twice", R"({"type":"result","session_id":"a","session_id":"b"})", std::nullopt},
      {"is_error not boolean", R"({"type":"result","is_error":"yes"})", std::nullopt},
      {"an array", R"(["result"])", std::nullopt},
      {"invalid JSON", "{\"type\":\"result\",", std::nullopt},
      {"empty", "", std::nullopt},
  };
  for (const auto& c : cases) {
    auto envelope = ResultEnvelope::from_stdout(c.stdout_text);
    ASSERT_EQ(envelope.has_value(), c.session.has_value()) << c.name;
    if (envelope) {
      EXPECT_EQ(envelope->reported_session_id(), c.session) << c.name;
    }
  }
}

TEST(ResultEnvelope, TakesTheAnswerFromStructuredOutputThenResult) {
  struct Case {
    const char* envelope;
    std::optional<std::string> payload;
  };
  const Case cases[] = {
      {R"({"type":"result","structured_output":{"kind":"x","n":[1, 2]},"result":"ignored"})",
       R"({"kind":"x","n":[1,2]})"},
      {R"({"type":"result","structured_output":null,"result":" {\"kind\":\"x\"} "})",
       R"( {"kind":"x"} )"},
      {R"({"type":"result","result":"  \n "})", std::nullopt},
      {R"({"type":"result","result":null})", std::nullopt},
      {R"({"type":"result"})", std::nullopt},
  };
  for (const auto& c : cases) {
    auto envelope = ResultEnvelope::parse(c.envelope);
    ASSERT_TRUE(envelope.has_value()) << c.envelope;
    EXPECT_EQ(envelope->structured_payload(), c.payload) << c.envelope;
  }
}

TEST(ResultEnvelope, ReportsTrimmedSessionAndOneLineReason) {
  auto envelope = ResultEnvelope::parse(R"({"type":"result","session_id":"  s-1\t"})");
  ASSERT_TRUE(envelope);
  EXPECT_EQ(envelope->reported_session_id(), "s-1");
  for (const char* blank :
       {R"({"type":"result","session_id":"   "})", R"({"type":"result","session_id":null})"}) {
    EXPECT_EQ(ResultEnvelope::parse(blank)->reported_session_id(), std::nullopt) << blank;
  }

  std::string long_result;
  for (int i = 0; i < 40; ++i) long_result += "line " + std::to_string(i % 10) + "...\\n";
  auto failed =
      ResultEnvelope::parse(R"({"type":"result","is_error":true,"result":")" + long_result + "\"}");
  ASSERT_TRUE(failed);
  EXPECT_TRUE(failed->is_error);
  auto reason = failed->stated_failure_reason();
  ASSERT_TRUE(reason);
  EXPECT_EQ(reason->find('\n'), std::string::npos);
  EXPECT_TRUE(reason->starts_with("line 0... line 1... line 2..."));
  EXPECT_EQ(base::count_scalar_values(*reason), 301u);
  EXPECT_TRUE(reason->ends_with("…"));
}

TEST(OneLineReason, CollapsesWhiteSpaceAndBounds) {
  const std::pair<std::string, std::optional<std::string>> cases[] = {
      {"  Not logged in · Please run /login\n", "Not logged in · Please run /login"},
      {"a\t\r\n b　c", "a b c"},
      {" \n\t ", std::nullopt},
      {"", std::nullopt},
      {std::string(300, 'x'), std::string(300, 'x')},
      {std::string(301, 'x'), std::string(300, 'x') + "…"},
  };
  for (const auto& [text, reason] : cases) {
    EXPECT_EQ(claude::one_line_reason(text), reason) << text;
  }
}

TEST(UnreadableOutput, NamesALostSessionOnlyWhenResuming) {
  const ClaudeSession resume = claude_session::Resume{"s"};
  const ClaudeSession fresh = claude_session::New{"s"};
  auto output = [](std::string out, std::string err, std::optional<std::int32_t> code) {
    return ProcessOutput{std::move(out), std::move(err), code, code == 0};
  };
  struct Case {
    const char* name;
    ProcessOutput output;
    ClaudeSession session;
    ClaudeError expected;
  };
  const Case cases[] = {
      {"lost session on standard error",
       output("", "Error: No Conversation Found With Session ID: s\n", 1), resume,
       claude_error::SessionNotFound{}},
      {"lost session on standard output", output("NO CONVERSATION FOUND WITH SESSION ID s", "", 0),
       resume, claude_error::SessionNotFound{}},
      {"the same words in a new session",
       output("", "No conversation found with session ID: s\n", 1), fresh,
       claude_error::ExitedWithFailure{1, "No conversation found with session ID: s"}},
      {"reason from the first non-blank output line",
       output("\n  \n  first   line \nsecond", "err", 3), resume,
       claude_error::ExitedWithFailure{3, "first line"}},
      {"reason from standard error when output is blank", output(" \n", "\n boom \n", 0), fresh,
       claude_error::UnreadableOutput{"boom"}},
      {"no reason at all", output("", "", 0), fresh, claude_error::UnreadableOutput{}},
      {"ended by a signal", output("", "", std::nullopt), fresh,
       claude_error::ExitedWithFailure{std::nullopt, std::nullopt}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(claude::unreadable_output_error(c.output, c.session), c.expected) << c.name;
  }
}

TEST(ClaudeAuthStatus, MapsTheAccountCheck) {
  auto status = [](HarnessAccountState state, std::optional<std::string> identity = std::nullopt,
                   std::optional<std::string> plan = std::nullopt) {
    return HarnessAccountStatus{"claude", std::move(identity), std::move(plan), std::nullopt,
                                state};
  };
  using S = HarnessAccountState;
  struct Case {
    std::string text;
    std::expected<HarnessAccountStatus, ClaudeError> expected;
  };
  const Case cases[] = {
      {R"({"loggedIn":false,"authMethod":"none","apiProvider":"firstParty"})",
       status(S::kSignedOut)},
      {R"({"email":"a@b.c"})", status(S::kSignedOut)},
      {R"( {"loggedIn":true,"authMethod":"claude.ai","email":" a@b.c ","subscriptionType":"max"} )",
       status(S::kConnected, " a@b.c ", "max")},
      {R"({"loggedIn":true,"email":"a@b.c","subscriptionType":"pro"})",
       status(S::kConnected, "a@b.c", "pro")},
      {R"({"loggedIn":true,"authMethod":"api_key","email":" ","subscriptionType":"pro"})",
       status(S::kConnected, std::nullopt, "api_key")},
      {R"({"loggedIn":true,"authMethod":" ","subscriptionType":"pro"})", status(S::kConnected)},
      {R"({"loggedIn":true,"authMethod":null,"email":null,"subscriptionType":" "})",
       status(S::kConnected)},
      {"Checking...\n{\"loggedIn\":true}", std::unexpected(claude_error::UnreadableAuthStatus{})},
      {R"({"loggedIn":"yes"})", std::unexpected(claude_error::UnreadableAuthStatus{})},
      {R"({"loggedIn":true,"loggedIn":false})",
       std::unexpected(claude_error::UnreadableAuthStatus{})},
      {"", std::unexpected(claude_error::UnreadableAuthStatus{})},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(claude::parse_claude_auth_status(c.text), c.expected) << c.text;
  }
}

TEST(ClaudeModels, OffersFourFixedModels) {
  const std::vector<ReasoningLevel> levels{ReasoningLevel::kLow, ReasoningLevel::kMedium,
                                           ReasoningLevel::kHigh, ReasoningLevel::kXhigh,
                                           ReasoningLevel::kMax};
  const auto models = claude::claude_bundled_models();
  const std::pair<const char*, const char*> expected[] = {{"opus", "Claude Opus"},
                                                          {"sonnet", "Claude Sonnet"},
                                                          {"haiku", "Claude Haiku"},
                                                          {"fable", "Claude Fable"}};
  ASSERT_EQ(models.size(), 4u);
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(models[i], ModelCapability::make(expected[i].first, expected[i].second, levels,
                                               ReasoningLevel::kMedium));
  }
}

class ClaudeDiscovery : public ::testing::Test {
 protected:
  fs::path make_file(const fs::path& relative) {
    fs::path path = root_.path() / relative;
    fs::create_directories(path.parent_path());
    write_file(path, "#!/bin/sh\n");
    return path;
  }
  fs::path folder(const fs::path& relative) {
    fs::create_directories(root_.path() / relative);
    return root_.path() / relative;
  }
  std::string path_of(const fs::path& relative) { return (root_.path() / relative).string(); }

  TempDir root_;
};

TEST_F(ClaudeDiscovery, FollowsTheSearchOrder) {
  const fs::path variable = make_file("var/claude");
  const fs::path first_both = make_file("bin1/claude");
  make_file("bin1/claude.exe");
  make_file("bin2/claude");
  const fs::path exe_only = make_file("bin3/claude.exe");
  folder("bin4/claude");  // a folder is no candidate
  const fs::path local = make_file("home/.claude/local/claude");
  const fs::path dot_local = make_file("home2/.local/bin/claude");

  struct Case {
    const char* name;
    claude::DiscoveryEnvironment env;
    fs::path expected;
  };
  const std::string bins = path_of("bin1") + ":" + path_of("bin2");
  const Case cases[] = {
      {"absolute variable first", {variable.string(), bins, root_.path() / "home"}, variable},
      {"relative variable ignored", {"var/claude", bins, std::nullopt}, first_both},
      {"variable naming a folder ignored", {path_of("var"), bins, std::nullopt}, first_both},
      {"claude before claude.exe, later folders unread",
       {std::nullopt, bins, std::nullopt},
       first_both},
      {"claude.exe",
       {std::nullopt, path_of("missing") + ":" + path_of("bin4") + ":" + path_of("bin3"),
        std::nullopt},
       exe_only},
      {"home local install", {std::nullopt, path_of("missing"), root_.path() / "home"}, local},
      {"home .local/bin", {std::nullopt, std::nullopt, root_.path() / "home2"}, dot_local},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(claude::discover_claude_binary(std::nullopt, c.env), c.expected) << c.name;
  }
}

TEST_F(ClaudeDiscovery, ExplicitPathIsTheOnlyCandidate) {
  const fs::path explicit_file = make_file("explicit/claude");
  const fs::path on_path = make_file("bin/claude");
  const claude::DiscoveryEnvironment env{on_path.string(), path_of("bin"), std::nullopt};
  EXPECT_EQ(claude::discover_claude_binary(explicit_file, env), explicit_file);
  EXPECT_EQ(claude::discover_claude_binary(root_.path() / "explicit/none", env),
            std::unexpected(ClaudeError(claude_error::ExecutableNotFound{})));
}

TEST_F(ClaudeDiscovery, NvmInstallsCompareAsTextNotAsVersions) {
  if (fs::is_regular_file("/opt/homebrew/bin/claude") ||
      fs::is_regular_file("/usr/local/bin/claude") || fs::is_regular_file("/usr/bin/claude")) {
    GTEST_SKIP() << "a system-wide claude is installed and would be found first";
  }
  const fs::path home = folder("home");
  make_file("home/.nvm/versions/node/v22.1.0/bin/claude");
  const fs::path nine = make_file("home/.nvm/versions/node/v9.0.0/bin/claude");
  folder("home/.nvm/versions/node/v99.0.0/bin");  // no claude in it
  const claude::DiscoveryEnvironment env{std::nullopt, path_of("empty"), home};
  EXPECT_EQ(claude::discover_claude_binary(std::nullopt, env), nine);

  const claude::DiscoveryEnvironment nothing{std::nullopt, path_of("empty"), root_.path() / "none"};
  EXPECT_EQ(claude::discover_claude_binary(std::nullopt, nothing),
            std::unexpected(ClaudeError(claude_error::ExecutableNotFound{})));
}

TEST_F(ClaudeDiscovery, AnEmptyPathEntryLooksInTheCurrentFolder) {
  const fs::path here = folder("cwd");
  make_file("cwd/claude");
  const fs::path previous = fs::current_path();
  fs::current_path(here);
  auto found = claude::discover_claude_binary(
      std::nullopt,
      claude::DiscoveryEnvironment{std::nullopt, ":" + path_of("none"), std::nullopt});
  fs::current_path(previous);
  EXPECT_EQ(found, fs::path("claude"));
}

}  // namespace
}  // namespace tarnwick::harness
