/*
 * Tests the codex harness helpers as pure functions of their inputs: building the command line,
 * the environment changes for each provider, reading the session id and the failure reason from
 * JSONL event output, parsing the bundled model list, finding the binary, and the temporary
 * artifact directory. Most tests walk a vector of named cases under SCOPED_TRACE, so a failing
 * case is reported by its name. The runtime() helper fixes the harness, connection id, model and
 * level so that usually only the provider varies. join() builds expected argument lists from the
 * shared provider blocks and the tail. The artifact tests run under a fixture that points TMPDIR
 * at a fresh folder and restores it afterwards.
 */
#include "harness/codex.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "support/child_test_support.h"

namespace tarnwick::harness::codex {
namespace {

using L = ReasoningLevel;
using K = config::ProviderConnectionKind;
using test_support::TempDir;
using test_support::write_file;
using Args = std::vector<std::string>;

// Connection id shared by every runtime and every connection built here, so the id itself never
// decides a case.
constexpr const char* kCodexConnection = "6f1c3f2e-9a7b-4c1d-8e2f-3a4b5c6d7e8f";

// Builds a "codex" selection with resume support set to true; the defaults give gpt-5.2 at kXhigh,
// which the first case expects as --model gpt-5.2 and model_reasoning_effort="xhigh".
ResolvedRuntime runtime(Provider provider, std::string model = "gpt-5.2", L level = L::kXhigh) {
  return ResolvedRuntime{
      RuntimeSelection{"codex", provider, kCodexConnection, std::move(model), level}, true};
}

// Fixed -c overrides expected after the model flags for the subscription provider; string values
// are quoted inside the pair, while booleans are bare.
const Args kOpenAiPairs = {
    "-c", R"(model_provider="openai")", "-c", R"(model_reasoning_summary="detailed")",
    "-c", "hide_agent_reasoning=false", "-c", "show_raw_agent_reasoning=false"};
// Overrides expected for Provider::kOpenRouter: they define that provider's name, base URL, key
// variable and wire API, and they list the key variable under shell_environment_policy.exclude.
const Args kOpenRouterPairs = {
    "-c", R"(model_provider="openrouter")",
    "-c", R"(model_providers.openrouter.name="OpenRouter")",
    "-c", R"(model_providers.openrouter.base_url="https://openrouter.ai/api/v1")",
    "-c", R"(model_providers.openrouter.env_key="OPENROUTER_API_KEY")",
    "-c", R"(model_providers.openrouter.wire_api="responses")",
    "-c", R"(shell_environment_policy.exclude=["OPENROUTER_API_KEY"])",
    "-c", "allow_login_shell=false"};

// Concatenates the groups in order, e.g. {{"a"}, {"b", "c"}} gives {"a", "b", "c"}.
Args join(std::initializer_list<Args> parts) {
  Args out;
  for (const Args& part : parts) out.insert(out.end(), part.begin(), part.end());
  return out;
}

// Expected order: exec, --skip-git-repo-check, -C folder, then "resume <session>" when a session
// is given, then one -i per image, then --model, the effort override, the provider block, and this
// tail, which ends with "-".
TEST(CodexArgs, CommandLinesAreExactForBothProviders) {
  const Args tail = {"--output-schema",       "/tmp/a/drive-output.schema.json", "--json",
                     "--output-last-message", "/tmp/a/drive-output.json",        "-"};
  const std::vector<std::filesystem::path> image = {".tarnwick-drive-files-x/id--shot.png"};
  const std::vector<std::filesystem::path> two_images = {"f/1.png", "f/2.jpg"};
  struct Case {
    std::string name;
    ResolvedRuntime runtime;
    std::optional<std::string> session;
    std::vector<std::filesystem::path> images;
    std::expected<Args, CodexError> expected;
  };
  // The third case shows that images keep their given order and the model " m " is passed
  // untrimmed; both Anthropic providers give ProviderMismatch whether or not a session is given.
  const std::vector<Case> cases = {
      {"new OpenAI subscription Drive",
       runtime(Provider::kOpenAiSubscription),
       std::nullopt,
       {},
       join({{"exec", "--skip-git-repo-check", "-C", "/work/folder", "--model", "gpt-5.2", "-c",
              R"(model_reasoning_effort="xhigh")"},
             kOpenAiPairs,
             tail})},
      {"resumed OpenRouter Drive with one image",
       runtime(Provider::kOpenRouter, "anthropic/claude-x", L::kMinimal), "thread-1", image,
       join({{"exec", "--skip-git-repo-check", "-C", "/work/folder", "resume", "thread-1", "-i",
              ".tarnwick-drive-files-x/id--shot.png", "--model", "anthropic/claude-x", "-c",
              R"(model_reasoning_effort="minimal")"},
             kOpenRouterPairs,
             tail})},
      {"images in record order, model exactly as stored",
       runtime(Provider::kOpenAiSubscription, " m ", L::kUltra), std::nullopt, two_images,
       join({{"exec", "--skip-git-repo-check", "-C", "/work/folder", "-i", "f/1.png", "-i",
              "f/2.jpg", "--model", " m ", "-c", R"(model_reasoning_effort="ultra")"},
             kOpenAiPairs,
             tail})},
      {"Anthropic subscription",
       runtime(Provider::kAnthropicSubscription),
       std::nullopt,
       {},
       std::unexpected(codex_error::ProviderMismatch{})},
      {"Anthropic key",
       runtime(Provider::kAnthropicApiKey),
       "s",
       {},
       std::unexpected(codex_error::ProviderMismatch{})},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.name);
    EXPECT_EQ(
        codex_args(test.runtime, test.session, "/work/folder", "/tmp/a/drive-output.schema.json",
                   "/tmp/a/drive-output.json", test.images),
        test.expected);
  }
}

// Index 3 is the folder that follows exec, --skip-git-repo-check and -C; the invalid byte 0xFF
// comes out as U+FFFD, not as a raw byte and not as an error.
TEST(CodexArgs, PathsThatAreNotUtf8BecomeReplacementCharacters) {
  auto args =
      codex_args(runtime(Provider::kOpenAiSubscription), std::nullopt, "/w/\xff", "/s", "/o", {});
  ASSERT_TRUE(args.has_value());
  EXPECT_EQ((*args)[3], "/w/\uFFFD");
}

// Every accepted connection removes both key variables; only kOpenRouterApiKey also sets one, with
// its value kept byte for byte (trailing newline included). A key of only spaces counts as
// missing, the same as no key.
TEST(ProviderProcessEnvironment, RemovesBothKeysAndSetsOnlyTheOpenRouterKey) {
  const Args removed = {"OPENAI_API_KEY", "OPENROUTER_API_KEY"};
  struct Case {
    std::string name;
    config::ProviderConnection connection;
    std::expected<EnvironmentChanges, CodexError> expected;
  };
  const std::vector<Case> cases = {
      {"subscription",
       {K::kOpenAiSubscription, std::nullopt, kCodexConnection},
       EnvironmentChanges{{}, removed}},
      {"OpenRouter key with a trailing newline is set as held",
       {K::kOpenRouterApiKey, "sk-or\n", kCodexConnection},
       EnvironmentChanges{{{"OPENROUTER_API_KEY", "sk-or\n"}}, removed}},
      {"three spaces",
       {K::kOpenRouterApiKey, "   ", kCodexConnection},
       std::unexpected(codex_error::MissingApiKey{})},
      {"no key",
       {K::kOpenRouterApiKey, std::nullopt, kCodexConnection},
       std::unexpected(codex_error::MissingApiKey{})},
      {"Anthropic subscription",
       {K::kAnthropicSubscription, std::nullopt, kCodexConnection},
       std::unexpected(codex_error::ProviderMismatch{})},
      {"Anthropic key",
       {K::kAnthropicApiKey, "sk-ant", kCodexConnection},
       std::unexpected(codex_error::ProviderMismatch{})},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.name);
    EXPECT_EQ(provider_process_environment(test.connection), test.expected);
  }
  // The probe environment matches the subscription case: both keys are removed and nothing is set.
  EXPECT_EQ(probe_environment(), (EnvironmentChanges{{}, removed}));
}

// Lines may end in CRLF, and lines that are not JSON are skipped; only thread.started with a
// string thread_id counts, and the first such id wins as stored, even when padded or empty.
TEST(EventStream, SessionIdIsTheFirstStringThreadId) {
  struct Case {
    std::string name;
    std::string stdout_text;
    std::optional<std::string> expected;
  };
  const std::vector<Case> cases = {
      {"two starts",
       "{\"type\":\"thread.started\",\"thread_id\":\"a\"}\n"
       "{\"type\":\"thread.started\",\"thread_id\":\"b\"}\n",
       "a"},
      {"non-string id passed over, invalid lines skipped, CRLF",
       "noise\r\n{\"type\":\"thread.started\",\"thread_id\":5}\r\n{oops\r\n"
       "{\"type\":\"thread.started\",\"thread_id\":\" t \"}\r\n",
       " t "},
      {"empty id kept", "{\"type\":\"thread.started\",\"thread_id\":\"\"}", ""},
      {"other types", "{\"type\":\"turn.started\",\"thread_id\":\"a\"}\n", std::nullopt},
      {"empty output", "", std::nullopt},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.name);
    EXPECT_EQ(session_id_from_jsonl(test.stdout_text), test.expected);
  }
}

TEST(EventStream, FailureReasonIsTheLastNonBlankMessage) {
  // One character over the 300 limit, to show the cut to 300 plus U+2026.
  const std::string long_message(301, 'x');
  struct Case {
    std::string name;
    std::string stdout_text;
    std::optional<std::string> expected;
  };
  const std::vector<Case> cases = {
      {"turn.failed", "{\"type\":\"turn.failed\",\"error\":{\"message\":\"rate limited\"}}\n",
       "rate limited"},
      {"last wins",
       "{\"type\":\"error\",\"message\":\"first\"}\n"
       "{\"type\":\"error\",\"message\":\" second \\n\"}\n",
       "second"},
      {"empty last error falls back to an earlier turn.failed",
       "{\"type\":\"turn.failed\",\"error\":{\"message\":\"earlier\"}}\n"
       "{\"type\":\"error\",\"message\":\"\"}\n",
       "earlier"},
      {"turn.failed reads its error object, not its own message",
       "{\"type\":\"turn.failed\",\"message\":\"outer\"}\n", std::nullopt},
      {"error reads itself, not an error member",
       "{\"type\":\"error\",\"error\":{\"message\":\"inner\"}}\n", std::nullopt},
      {"non-string message", "{\"type\":\"error\",\"message\":1}\n", std::nullopt},
      {"301 characters cut to 300", "{\"type\":\"error\",\"message\":\"" + long_message + "\"}\n",
       std::string(300, 'x') + "\u2026"},
      {"no failure", "{\"type\":\"turn.completed\"}\n", std::nullopt},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.name);
    EXPECT_EQ(failure_reason_from_jsonl(test.stdout_text), test.expected);
  }
}

// Each listed model becomes a ModelCapability from its slug, display name, supported levels and
// default level; a list that is empty after filtering, or that fails to parse, is
// InvalidModelList.
TEST(BundledModels, ConvertListedModelsWithTheirLevels) {
  struct Case {
    std::string name;
    std::string stdout_text;
    std::expected<std::vector<ModelCapability>, CodexError> expected;
  };
  // Levels are kept once, in first-seen order, and unknown or wrongly cased names are dropped:
  // high, low, high, turbo, High gives {kHigh, kLow}. A default is kept only when it exactly names
  // a level in that list.
  const std::vector<Case> cases = {
      {"levels once in order, unknown names skipped, known default",
       R"({"models":[{"slug":"gpt","display_name":"GPT","default_reasoning_level":"low",)"
       R"("supported_reasoning_levels":[{"effort":"high"},{"effort":"low"},{"effort":"high"},)"
       R"({"effort":"turbo"},{"effort":"High"}],"visibility":"list","extra":1}]})",
       std::vector{ModelCapability::make("gpt", "GPT", {L::kHigh, L::kLow}, L::kLow)}},
      {"default outside the levels, capitalised, or null is none",
       R"({"models":[)"
       R"({"slug":"a","display_name":"A","default_reasoning_level":"xhigh",)"
       R"("supported_reasoning_levels":[{"effort":"low"}]},)"
       R"({"slug":"b","display_name":"B","default_reasoning_level":"Low",)"
       R"("supported_reasoning_levels":[{"effort":"low"}]},)"
       R"({"slug":"c","display_name":"C","default_reasoning_level":null}]})",
       std::vector{ModelCapability::make("a", "A", {L::kLow}, std::nullopt),
                   ModelCapability::make("b", "B", {L::kLow}, std::nullopt),
                   ModelCapability::make("c", "C", {}, std::nullopt)}},
      {"visibility other than list is dropped; absent and null are kept",
       R"({"models":[{"slug":"h","display_name":"H","visibility":"hide"},)"
       R"({"slug":"u","display_name":"U","visibility":"List"},)"
       R"({"slug":"n","display_name":"N","visibility":null},)"
       R"({"slug":"k","display_name":"K"}]})",
       std::vector{ModelCapability::make("n", "N", {}, std::nullopt),
                   ModelCapability::make("k", "K", {}, std::nullopt)}},
      {"slug trimmed, blank display name falls back, spaced display name kept",
       R"({"models":[{"slug":"  s  ","display_name":" "},{"slug":" ","display_name":"X"},)"
       R"({"slug":"t","display_name":" T "}]})",
       std::vector{ModelCapability::make("s", "s", {}, std::nullopt),
                   ModelCapability::make("t", " T ", {}, std::nullopt)}},
      {"array form", R"({"models":[["m","M","max",[["max"]],"list"]]})",
       std::vector{ModelCapability::make("m", "M", {L::kMax}, L::kMax)}},
      {"every model skipped", R"({"models":[{"slug":"h","display_name":"H","visibility":"hide"}]})",
       std::unexpected(codex_error::InvalidModelList{})},
      {"no models", R"({"models":[]})", std::unexpected(codex_error::InvalidModelList{})},
      {"missing display name", R"({"models":[{"slug":"m"}]})",
       std::unexpected(codex_error::InvalidModelList{})},
      {"not JSON", "models: none", std::unexpected(codex_error::InvalidModelList{})},
      {"two values", R"({"models":[]}{"models":[]})",
       std::unexpected(codex_error::InvalidModelList{})},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.name);
    EXPECT_EQ(parse_codex_bundled_models(test.stdout_text), test.expected);
  }
}

// An explicit path, when given, is the only place checked; otherwise the desktop copy comes first,
// then each PATH entry in order, trying codex and codex.exe.
TEST(DiscoverCodexBinary, SearchesTheExplicitPathThenTheDesktopCopyThenPath) {
  TempDir root;
  // Creates parent folders and writes a small script, returning its full path; a candidate is
  // found by being a file, with symlinks followed.
  const auto make_file = [&](const std::string& relative) {
    std::filesystem::create_directories((root.path() / relative).parent_path());
    write_file(root / relative, "#!/bin/sh\n");
    return root / relative;
  };
  const auto desktop = make_file("Applications/codex");
  const auto first = make_file("bin1/codex.exe");
  const auto second = make_file("bin2/codex");
  std::filesystem::create_directories(root / "dir/codex");  // a folder is not a file
  std::filesystem::create_symlink(second, root / "link");
  // Colon-separated PATH: dir holds only a folder named codex, then bin1 has codex.exe, then bin2
  // has codex.
  const std::string dirs =
      (root / "dir").string() + ":" + (root / "bin1").string() + ":" + (root / "bin2").string();
  const auto missing = root / "nothing";
  const std::expected<std::filesystem::path, CodexError> not_found =
      std::unexpected(codex_error::ExecutableNotFound{});

  struct Case {
    std::string name;
    std::optional<std::filesystem::path> explicit_path;
    std::filesystem::path desktop;
    std::optional<std::string> path_variable;
    std::expected<std::filesystem::path, CodexError> expected;
  };
  // A missing or folder explicit path gives ExecutableNotFound with no fallback. In the PATH case,
  // dir is passed over and bin1's codex.exe is found before bin2's codex.
  const std::vector<Case> cases = {
      {"explicit file", second, desktop, dirs, second},
      {"explicit link to a file", root / "link", desktop, dirs, root / "link"},
      {"explicit missing searches nowhere else", missing, desktop, dirs, not_found},
      {"explicit folder", root / "dir", desktop, dirs, not_found},
      {"desktop copy before PATH", std::nullopt, desktop, dirs, desktop},
      {"PATH in order, codex.exe too", std::nullopt, missing, dirs, first},
      {"later PATH entry", std::nullopt, missing, (root / "bin2").string(), second},
      {"PATH unset", std::nullopt, missing, std::nullopt, not_found},
      {"nothing on PATH", std::nullopt, missing, (root / "dir").string(), not_found},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.name);
    EXPECT_EQ(find_codex_binary(test.explicit_path, test.desktop, test.path_variable),
              test.expected);
  }
}

// Points TMPDIR at a fresh TempDir for each test, so created directories land where the test can
// see them.
class TmpdirTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // saved_ stays empty when TMPDIR was unset, so TearDown unsets it rather than setting it to an
    // empty string.
    if (const char* old = std::getenv("TMPDIR")) saved_ = old;
    ::setenv("TMPDIR", tmp_.path().c_str(), 1);
  }
  void TearDown() override {
    if (saved_) {
      ::setenv("TMPDIR", saved_->c_str(), 1);
    } else {
      ::unsetenv("TMPDIR");
    }
  }
  // Destroyed after TearDown has already restored TMPDIR.
  TempDir tmp_;
  std::optional<std::string> saved_;
};

using ArtifactDirectoryTest = TmpdirTest;

// Names are tarnwick-drive-<pid>-<hex>-<hex counter>, with no leading zeros, and each create()
// adds one to the counter. Leaving the scope removes each directory together with the files and
// folders inside it.
TEST_F(ArtifactDirectoryTest, NamedByProcessTimeAndCounterAndRemovedWithItsFiles) {
  std::filesystem::path first_path;
  {
    auto first = ArtifactDirectory::create();
    auto second = ArtifactDirectory::create();
    ASSERT_TRUE(first.has_value());
    ASSERT_TRUE(second.has_value());
    first_path = first->path();
    EXPECT_EQ(first_path.parent_path(), tmp_.path());
    // Group 1 captures the trailing counter, so two successive names can be compared as numbers.
    const std::regex name("tarnwick-drive-" + std::to_string(::getpid()) +
                          "-[1-9a-f][0-9a-f]*-([1-9a-f][0-9a-f]*)");
    std::smatch one, two;
    const std::string first_name = first_path.filename().string();
    const std::string second_name = second->path().filename().string();
    ASSERT_TRUE(std::regex_match(first_name, one, name)) << first_name;
    ASSERT_TRUE(std::regex_match(second_name, two, name)) << second_name;
    // E.g. if the first name ends in -9, the second must end in -a, parsed in base 16.
    EXPECT_EQ(std::stoull(two[1], nullptr, 16), std::stoull(one[1], nullptr, 16) + 1);

    EXPECT_EQ(first->schema_path(), first_path / "drive-output.schema.json");
    EXPECT_EQ(first->output_path(), first_path / "drive-output.json");
    EXPECT_TRUE(std::filesystem::is_directory(first_path));
    write_file(first->output_path(), "{}");
    std::filesystem::create_directories(first_path / "nested/deeper");

    // The moved-to object takes over the path; at the closing brace it, the moved-from first and
    // second are destroyed, and the empty TMPDIR afterwards shows both folders were removed.
    ArtifactDirectory moved = std::move(*first);
    EXPECT_EQ(moved.path(), first_path);
  }
  EXPECT_TRUE(std::filesystem::is_empty(tmp_.path()));
}

// TMPDIR names a folder that does not exist; create() does not make it and reports FilesFailed.
TEST_F(ArtifactDirectoryTest, UnusableTemporaryFolderFailsWithFilesFailed) {
  ::setenv("TMPDIR", (tmp_.path() / "missing").c_str(), 1);
  auto made = ArtifactDirectory::create();
  ASSERT_FALSE(made.has_value());
  EXPECT_EQ(made.error(), CodexError(codex_error::FilesFailed{}));
}

}  // namespace
}  // namespace tarnwick::harness::codex
