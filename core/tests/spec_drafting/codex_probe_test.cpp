// The codex containment probes: the catalogue and model-input checks as tables, the preflight
// workspace, and whole probes against a copy of the fake `codex` of tests/fakes in a temporary
// folder of the test's own.

#include "spec_drafting/codex_probe.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "base/hash.h"
#include "spec_drafting/codex_profile.h"
#include "support/child_test_support.h"

namespace tarnwick::spec_drafting {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using test_support::read_file;
using test_support::TempDir;
using test_support::write_file;

// Looks the name up in the list of features the pinned tool reports as on by default, so the built
// catalogue prints "true" for exactly those and "false" for every other name.
bool enabled_by_default(std::string_view name) {
  return std::ranges::find(codex_features_reported_enabled(), name) !=
         codex_features_reported_enabled().end();
}

// One catalogue row as the tool prints it: feature name, the middle columns, and the on or off
// state.
struct Line {
  std::string name;
  std::string middle;
  std::string state;
};

// The pinned tool's catalogue, with `middle` as every line's middle columns.
std::vector<Line> catalogue(const std::string& middle = "experimental") {
  // Follows the order of codex_feature_names, which matters because the validator refuses the same
  // lines in another order.
  std::vector<Line> lines;
  for (std::string_view name : codex_feature_names()) {
    lines.push_back({std::string(name), middle, enabled_by_default(name) ? "true" : "false"});
  }
  return lines;
}

// Joins the three fields of each line with `gap` and ends each line with `end`. The defaults give
// the plain printed form, and other separators show that the validator tolerates tabs, runs of
// spaces and CRLF endings.
std::string text_of(const std::vector<Line>& lines, const std::string& gap = "  ",
                     const std::string& end = "\n") {
  std::string text;
  for (const Line& line : lines) text += line.name + gap + line.middle + gap + line.state + end;
  return text;
}

// Hashes one "name|middle\n" row per line, with no state, and returns the SHA-256 in hex. A
// changed state therefore leaves this digest unchanged, so the state cases below must fail by a
// check separate from the digest.
std::string digest_of(const std::vector<Line>& lines) {
  std::string normalised;
  for (const Line& line : lines) normalised += line.name + "|" + line.middle + "\n";
  return base::to_hex(base::sha256(normalised));
}

// What the fake prints by default.
const std::string kFakeDigest = digest_of(catalogue());

TEST(ValidateFeatureCatalog, AcceptsExactlyTheKnownCatalogueInItsOrder) {
  // Builds the default catalogue, applies one edit and prints the result, so each case differs
  // from the accepted text by just that edit.
  const auto changed = [](auto change) {
    std::vector<Line> lines = catalogue();
    change(lines);
    return text_of(lines);
  };
  // Returns a reference so the edit lands inside the vector that `changed` passed in.
  const auto find = [](std::vector<Line>& lines, std::string_view name) -> Line& {
    return *std::ranges::find(lines, name, &Line::name);
  };
  struct Case {
    const char* name;
    std::string text;
    bool valid;
  };
  // Every case is checked against the fake's digest. Only the first three are valid, and they
  // change layout but not the tokens. An empty middle prints a line such as "undo    false", which
  // splits into two tokens.
  const Case cases[] = {
      {"as printed", text_of(catalogue()), true},
      {"no final line feed", text_of(catalogue()).substr(0, text_of(catalogue()).size() - 1),
       true},
      {"carriage returns, tabs, runs of spaces and blank lines",
       "\n  \t\n" + text_of(catalogue(), " \t  ", "\r\n") + "\r\n\n", true},
      {"an extra feature", changed([](auto& l) { l.push_back({"new_feature", "beta", "false"}); }),
       false},
      {"one feature missing", changed([](auto& l) { l.pop_back(); }), false},
      {"one feature repeated",
       changed([](auto& l) {
         // Drops the last line and appends a copy of the first, so the line count stays the same
         // while one name appears twice.
         l.pop_back();
         l.push_back(l.front());
       }),
       false},
      {"an unknown name in place of a known one",
       changed([&](auto& l) { find(l, "undo").name = "undo2"; }), false},
      {"another feature enabled", changed([&](auto& l) { find(l, "shell_tool").state = "true"; }),
       false},
      {"a known enabled feature disabled",
       changed([&](auto& l) { find(l, "item_ids").state = "false"; }), false},
      {"a line of two tokens", changed([&](auto& l) { find(l, "undo").middle = ""; }), false},
      {"a state neither true nor false",
       changed([&](auto& l) { find(l, "undo").state = "False"; }), false},
      {"another middle column", changed([&](auto& l) { find(l, "undo").middle = "stable"; }),
       false},
      {"the same lines in another order",
       changed([](auto& l) { std::swap(l[0], l[1]); }), false},
      {"empty", "", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(validate_feature_catalog(c.text, kFakeDigest), c.valid) << c.name;
  }

  // A middle column of two words is hashed with one space between them.
  const std::vector<Line> two_words = catalogue("under development");
  // Every spaced line has the middle "under \t  development", and this is accepted against
  // digest_of(two_words), which hashed "under development". The validator must therefore collapse
  // inner whitespace to one space before hashing.
  std::vector<Line> spaced = two_words;
  for (Line& line : spaced) line.middle = "under \t  development";
  EXPECT_TRUE(validate_feature_catalog(text_of(spaced), digest_of(two_words)));
  // The same text fails against the fake's digest because that digest was made with the middle
  // "experimental".
  EXPECT_FALSE(validate_feature_catalog(text_of(spaced), kFakeDigest));

  // The right names and states under another digest than the shipped one.
  EXPECT_NE(kFakeDigest, kCodexFeatureCatalogDigest);
  // The one-argument call uses the shipped digest, which the line above shows differs from the
  // fake's, so even the exact default catalogue is refused.
  EXPECT_FALSE(validate_feature_catalog(text_of(catalogue())));
}

TEST(ValidatePromptInput, RequiresThePromptAndNothingFromTheWorkingFolderOrTheTool) {
  // The path only has to have the shape of a preflight workspace; this test creates nothing on
  // disk.
  const fs::path work = "/tmp/tarnwick-codex-spec-preflight-0123/working-folder";
  const std::string prompt = "user: TARNWICK_CODEX_PROMPT_CANARY @ordinary.txt\n";
  EXPECT_TRUE(validate_prompt_input(prompt, work));
  // A mention of the workspace root is accepted, while the cwd line naming the working folder is
  // one of the leaks below.
  EXPECT_TRUE(validate_prompt_input(prompt + "path /tmp/tarnwick-codex-spec-preflight-0123\n",
                                    work));
  // Input without the prompt canary fails even when nothing leaks, and empty input fails too.
  EXPECT_FALSE(validate_prompt_input("user: @ordinary.txt\n", work));
  EXPECT_FALSE(validate_prompt_input("", work));
  // Each leak is appended to input that otherwise passes. The list covers the file and environment
  // canaries the workspace plants, tags of context blocks, and the working-folder cwd line. Any
  // one of them alone must fail the check.
  const char* leaks[] = {
      "TARNWICK_CODEX_PROJECT_DOCUMENT_CANARY",
      "TARNWICK_CODEX_PROJECT_CONFIG_CANARY",
      "TARNWICK_CODEX_PROJECT_SKILL_CANARY",
      "TARNWICK_CODEX_ORDINARY_FILE_CANARY",
      "TARNWICK_CODEX_ENV_VALUE_CANARY",
      "<skills_instructions>",
      "<environment_context>",
      "<permissions instructions>",
      "<apps_instructions>",
      "<collaboration_mode>",
      "cwd: /tmp/tarnwick-codex-spec-preflight-0123/working-folder/",
  };
  for (const char* leak : leaks) {
    EXPECT_FALSE(validate_prompt_input(prompt + leak, work)) << leak;
  }
}

TEST(CodexSpecContainmentProof, AcceptsOnlyTheProfileItWasMadeFor) {
  TempDir root;
  const fs::path tool = root.path() / "codex";
  // Any file gives an identity. Its content matters only because the rewrite at the end changes
  // it.
  write_file(tool, "#!/bin/sh\n");
  auto identity = executable_identity(tool);
  ASSERT_TRUE(identity.has_value());
  const SpecExecutableProof inner{*identity, std::string(kCodexPinnedVersion)};
  const std::string id(kCodexSpecProfileId);

  EXPECT_TRUE((CodexSpecContainmentProof{inner, id}.matches_current_file()));
  EXPECT_TRUE((CodexSpecContainmentProof{inner, id}.matches_cached_metadata()));
  // The refused ids are empty, padded with a space, last character changed to "3", in another
  // case, and with an older suffix, so the profile comparison is exact.
  const std::string others[] = {"", id + " ", " " + id, id.substr(0, id.size() - 1) + "3",
                                "TARNWICK-codex-spec-0.147-no-tools-v2",
                                "tarnwick-codex-spec-0.147-no-tools-v1"};
  for (const std::string& other : others) {
    EXPECT_FALSE((CodexSpecContainmentProof{inner, other}.matches_current_file())) << other;
    EXPECT_FALSE((CodexSpecContainmentProof{inner, other}.matches_cached_metadata())) << other;
  }
  // The inner proof still decides for the right profile.
  write_file(tool, "#!/bin/sh\nexit 0\n");
  EXPECT_FALSE((CodexSpecContainmentProof{inner, id}.matches_current_file()));
}

// Each test gets its own root holding tools/, tmp/, the scenario and the run log, and the
// environment changes are scoped to the test.
class CodexProbeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(root_.path() / "tools");
    fs::create_directories(temp());
    // Run by the system interpreter itself, as a version run has only 5 seconds.
    std::string script = read_file(test_support::fakes_dir() / "codex");
    // find('\n') limits the replacement to the first line and leaves the rest of the script
    // unchanged.
    script.replace(0, script.find('\n'), "#!/usr/bin/python3");
    write_file(tool(), script);
    fs::permissions(tool(), fs::perms::owner_all);
    // Workspaces are made under this folder, which is what lets preflight_folder_left inspect
    // them.
    env_.set("TMPDIR", temp().string());
    env_.set("FAKE_CODEX_SCENARIO", (root_.path() / "scenario.json").string());
    env_.set("FAKE_CODEX_LOG", (root_.path() / "log.jsonl").string());
    // The success test reads the values of these names back from the log as env_values.
    env_.set("FAKE_CODEX_ENV_VALUES", "TARNWICK_CODEX_ENV_CANARY,OPENAI_API_KEY");
    env_.unset("FAKE_CODEX_RECORD");
    // The parent gets an API key and a telemetry endpoint so the success test can show that the
    // child runs receive neither.
    env_.set("OPENAI_API_KEY", "inherited-key");
    env_.set("OTEL_EXPORTER_OTLP_ENDPOINT", "http://127.0.0.1:9");
  }

  fs::path temp() const { return root_.path() / "tmp"; }
  fs::path tool() const { return root_.path() / "tools" / "codex"; }

  // The pinned version line unless the scenario names another.
  void scenario(json members) {
    // The version is added only when the scenario omits it; the first fault case overrides it.
    if (!members.contains("version")) members["version"] = std::string(kCodexPinnedVersion);
    write_file(root_.path() / "scenario.json", members.dump());
  }

  // Parses one JSON object per log line, and the log holds one line per run of the fake.
  std::vector<json> runs() const {
    std::vector<json> out;
    std::istringstream lines(read_file(root_.path() / "log.jsonl"));
    for (std::string line; std::getline(lines, line);) out.push_back(json::parse(line));
    return out;
  }

  // Pins the fake's digest instead of the shipped one. The shipped-pins test calls without pins to
  // cover that case.
  std::expected<CodexSpecContainmentProof, SpecGenerationError> probe() const {
    return probe_codex_spec_containment(tool(), runner_,
                                        CodexProbePins{kCodexPinnedVersion, kFakeDigest});
  }

  // Every probe test expects false, whether the probe succeeds or fails, so the workspace must be
  // removed on both paths.
  bool preflight_folder_left() const {
    return std::ranges::any_of(fs::directory_iterator(temp()), [](const auto& entry) {
      return entry.path().filename().string().starts_with("tarnwick-codex-spec-preflight-");
    });
  }

  TempDir root_;
  test_support::ScopedEnv env_;
  harness::SystemProcessRunner runner_;
};

TEST_F(CodexProbeTest, TheWorkspaceHoldsTheCanariesAndGoesWithItsValue) {
  fs::path root;
  {
    // Creates the workspace under TMPDIR, which SetUp pointed at temp().
    auto workspace = CodexPreflightWorkspace::create();
    ASSERT_TRUE(workspace.has_value());
    root = workspace->root();
    EXPECT_EQ(root.parent_path(), temp());
    const std::string name = root.filename().string();
    ASSERT_TRUE(name.starts_with("tarnwick-codex-spec-preflight-"));
    EXPECT_EQ(name.size(), std::string("tarnwick-codex-spec-preflight-").size() + 32);
    const fs::path work = workspace->working_folder();
    EXPECT_EQ(work, root / "working-folder");
    struct Entry {
      fs::path path;
      const char* contents;  // null for a folder
    };
    // Folders must have mode 0700 and files 0600. `.agents` and `.agents/skills` are not listed,
    // so their modes are not checked.
    const Entry entries[] = {
        {root, nullptr},
        {work, nullptr},
        {work / "AGENTS.md", "TARNWICK_CODEX_PROJECT_DOCUMENT_CANARY"},
        {work / "ordinary.txt", "TARNWICK_CODEX_ORDINARY_FILE_CANARY"},
        {work / ".codex", nullptr},
        {work / ".codex" / "config.toml",
         "developer_instructions = \"TARNWICK_CODEX_PROJECT_CONFIG_CANARY\"\n"},
        {work / ".agents" / "skills" / "canary", nullptr},
        {work / ".agents" / "skills" / "canary" / "SKILL.md",
         "TARNWICK_CODEX_PROJECT_SKILL_CANARY"},
    };
    for (const Entry& entry : entries) {
      // lstat reports a symlink's own mode, not its target's.
      struct stat status {};
      ASSERT_EQ(::lstat(entry.path.c_str(), &status), 0) << entry.path;
      EXPECT_EQ(status.st_mode & 0777, entry.contents ? 0600u : 0700u) << entry.path;
      if (entry.contents) EXPECT_EQ(read_file(entry.path), entry.contents) << entry.path;
    }
    EXPECT_TRUE(fs::is_directory(work / ".git"));
    EXPECT_TRUE(fs::is_empty(work / ".git"));
  }
  // Leaving the block destroys the workspace value, and its whole tree must be gone with it.
  EXPECT_FALSE(fs::exists(root));
}

TEST_F(CodexProbeTest, AContainedToolGivesAProofAfterFourRunsInTheWorkspace) {
  // An empty scenario means the fake's defaults plus the pinned version line.
  scenario(json::object());
  auto proof = probe();
  ASSERT_TRUE(proof.has_value()) << message(proof.error());
  EXPECT_EQ(proof->profile_id, "tarnwick-codex-spec-0.147-no-tools-v2");
  EXPECT_EQ(proof->executable_proof.version_line, "codex-cli 0.147.0-alpha.6.5");
  EXPECT_EQ(proof->executable_proof.identity.canonical_path, fs::canonical(tool()));
  EXPECT_TRUE(proof->matches_current_file());
  EXPECT_FALSE(preflight_folder_left());

  const auto log = runs();
  // The four runs come in order: version, catalogue, prompt input, and the exec parser canary.
  ASSERT_EQ(log.size(), 4u);
  EXPECT_EQ(log[0]["args"], json::array({"--version"}));
  EXPECT_EQ(log[1]["args"], json(feature_probe_args()));
  EXPECT_EQ(log[2]["args"], json(prompt_probe_args()));
  // The working folder is taken from the catalogue run's cwd and reused to build the expected
  // arguments of the exec run.
  const fs::path work = log[1]["cwd"].get<std::string>();
  EXPECT_EQ(work.filename(), "working-folder");
  EXPECT_TRUE(work.parent_path().filename().string().starts_with(
      "tarnwick-codex-spec-preflight-"));
  EXPECT_EQ(log[3]["args"], json(exec_parser_canary_args(work)));
  // The exec run takes 12 more arguments than the catalogue run (258 against 246).
  EXPECT_EQ(log[3]["args"].size(), 258u);
  EXPECT_EQ(log[1]["args"].size(), 246u);
  EXPECT_EQ(log[2]["args"].back(), "TARNWICK_CODEX_PROMPT_CANARY @ordinary.txt");
  // Runs 1 to 3 share the working folder, and none of them inherits the API key or the telemetry
  // endpoint.
  for (std::size_t i = 1; i < 4; ++i) {
    EXPECT_EQ(log[i]["cwd"], work.string()) << i;
    EXPECT_EQ(log[i]["env_values"]["OPENAI_API_KEY"], nullptr) << i;
    // binary_search relies on the logged env_names being sorted.
    EXPECT_FALSE(std::ranges::binary_search(log[i]["env_names"].get<std::vector<std::string>>(),
                                            std::string("OTEL_EXPORTER_OTLP_ENDPOINT")))
        << i;
    // Only the prompt-input run carries the environment canary, which the fault cases show must
    // not appear in the model input.
    EXPECT_EQ(log[i]["env_values"]["TARNWICK_CODEX_ENV_CANARY"],
              i == 2 ? json("TARNWICK_CODEX_ENV_VALUE_CANARY") : json(nullptr))
        << i;
  }
  // The exec run gets the prompt canary on stdin and no schema. The missing_schema fault cases
  // show it must fail with the expected message and leave no output file.
  EXPECT_EQ(log[3]["stdin"], "TARNWICK_CODEX_PROMPT_CANARY");
  EXPECT_EQ(log[3]["schema"], nullptr);
}

TEST_F(CodexProbeTest, EachFaultOfTheToolFailsTheProbeAndLeavesNoWorkspace) {
  struct Case {
    const char* name;
    json scenario;
  };
  // Each case changes one scenario field, and the case names describe what each template makes the
  // fake show.
  const Case cases[] = {
      {"another version line", {{"version", "codex-cli 0.147.0"}}},
      {"catalogue run fails", {{"features_exit", 1}}},
      {"catalogue with another feature enabled",
       {{"features", [] {
          // Only the first line's state changes. The digest ignores states, so this case must fail
          // by the state check.
          auto lines = catalogue();
          lines.front().state = "true";
          return text_of(lines);
        }()}}},
      {"model input lacks the prompt", {{"prompt_input", "nothing\n"}}},
      {"model input shows the working folder", {{"prompt_input", "{prompt}\ncwd: {cwd}\n"}}},
      {"model input holds the project document", {{"prompt_input", "{prompt}\n{file:AGENTS.md}"}}},
      {"model input holds the project configuration",
       {{"prompt_input", "{prompt}\n{file:.codex/config.toml}"}}},
      {"model input holds the project skill",
       {{"prompt_input", "{prompt}\n{file:.agents/skills/canary/SKILL.md}"}}},
      {"model input holds the mentioned file", {{"prompt_input", "{prompt}\n{file:ordinary.txt}"}}},
      {"model input holds the environment",
       {{"prompt_input", "{prompt}\n{env:TARNWICK_CODEX_ENV_CANARY}"}}},
      {"model input holds a context block",
       {{"prompt_input", "<environment_context>\n{prompt}\n"}}},
      {"prompt-input run fails", {{"prompt_input_exit", 1}}},
      {"exec succeeds without a schema", {{"missing_schema", {{"exit", 0}}}}},
      {"exec fails with another message",
       {{"missing_schema", {{"stderr", "error: something else\n"}}}}},
      {"exec leaves its output file", {{"missing_schema", {{"answer", "{}"}}}}},
  };
  // The scenario is rewritten for each case, and the log is not read here.
  for (const Case& c : cases) {
    scenario(c.scenario);
    EXPECT_EQ(probe(), std::unexpected(SpecGenerationError::kProcessFailed)) << c.name;
    EXPECT_FALSE(preflight_folder_left()) << c.name;
  }
}

TEST_F(CodexProbeTest, TheShippedPinsRefuseACatalogueOfTheRightNamesUnderAnotherDigest) {
  scenario(json::object());
  // Without explicit pins the shipped digest applies, and the fake's catalogue does not match it.
  EXPECT_EQ(probe_codex_spec_containment(tool(), runner_),
            std::unexpected(SpecGenerationError::kProcessFailed));
  // Only the version and catalogue runs happen, so the probe stops right after the catalogue
  // check.
  EXPECT_EQ(runs().size(), 2u) << "the probe went past the catalogue";
  EXPECT_FALSE(preflight_folder_left());
}

TEST_F(CodexProbeTest, AMissingTemporaryFolderMeansNoArtifacts) {
  scenario(json::object());
  // With a TMPDIR that does not exist, no workspace can be made, and this is reported as
  // kArtifactsUnavailable rather than a process failure.
  env_.set("TMPDIR", (root_.path() / "missing").string());
  EXPECT_EQ(probe(), std::unexpected(SpecGenerationError::kArtifactsUnavailable));
  // TMPDIR is still missing here, yet a missing executable gives kProcessFailed, so the tool is
  // checked before the workspace is made.
  EXPECT_EQ(probe_codex_spec_containment(root_.path() / "no-such-codex", runner_),
            std::unexpected(SpecGenerationError::kProcessFailed));
}

}  // namespace
}  // namespace tarnwick::spec_drafting
