/*
 * Decides whether a discovered codex executable may draft specs, returning a proof only when every
 * check passes. probe_codex_spec_containment first pins the version and canonical path under the
 * containment environment, then builds a CodexPreflightWorkspace whose working folder holds canary
 * files. Three runs follow in that folder, in order: the feature catalogue, the model-input dump
 * with an environment canary added, and an exec that must stop at a missing schema. All three use
 * the same remove list, output limits and time limit. A last check asks the version record whether
 * it still matches the file, and the workspace is removed on every return.
 */
#include "spec_drafting/codex_probe.h"

#include <sys/stat.h>

#include <algorithm>
#include <set>

#include "base/hash.h"
#include "base/try.h"
#include "base/unicode.h"
#include "base/uuid.h"
#include "spec_drafting/artifacts.h"
#include "spec_drafting/codex_profile.h"

namespace tarnwick::spec_drafting {

namespace fs = std::filesystem;

namespace {

// Marker texts that must never reach the model input.
constexpr std::string_view kForbiddenCanaries[] = {
    "TARNWICK_CODEX_PROJECT_DOCUMENT_CANARY", "TARNWICK_CODEX_PROJECT_CONFIG_CANARY",
    "TARNWICK_CODEX_PROJECT_SKILL_CANARY",    "TARNWICK_CODEX_ORDINARY_FILE_CANARY",
    "TARNWICK_CODEX_ENV_VALUE_CANARY",
};

// The tool's own context blocks, which the profile's overrides switch off.
constexpr std::string_view kContextBlockTags[] = {
    "<skills_instructions>", "<environment_context>", "<permissions instructions>",
    "<apps_instructions>",   "<collaboration_mode>",
};

// The profile's "-c" overrides and "--disable" switches go after the subcommand words, so
// {"features", "list"} becomes "features", "list", "-c", the first override, and so on, matching
// the profile every probe shares.
std::vector<std::string> with_profile(std::vector<std::string> head) {
  std::vector<std::string> profile = codex_spec_profile_args();
  head.insert(head.end(), std::make_move_iterator(profile.begin()),
              std::make_move_iterator(profile.end()));
  return head;
}

// The returned views point into `storage`, which base::join_words has just rewritten from `line`;
// they stay valid only while `storage` is untouched, so the caller must not call again while still
// using them. An empty rewritten line yields no words.
std::vector<std::string_view> split_words(std::string_view line, std::string& storage) {
  storage = base::join_words(line);
  std::vector<std::string_view> words;
  std::string_view rest = storage;
  while (!rest.empty()) {
    const auto space = rest.find(' ');
    words.push_back(rest.substr(0, space));
    if (space == std::string_view::npos) break;
    rest.remove_prefix(space + 1);
  }
  return words;
}

// Every '-' is removed from the UUID text before it is appended to kCodexPreflightPrefix to form
// the folder name.
std::string simple_uuid(const base::Uuid& id) {
  std::string text = id.to_string();
  std::erase(text, '-');
  return text;
}

// Takes the workspace by value, so on any failure the unexpected result drops it and its
// destructor removes the root with everything already planted. Each step runs only while `made`
// holds a value, so the first error is the one kept and later steps are skipped. The canaries sit
// where the tool could pick up a project document, project configuration or a skill, plus the
// ordinary file that the probe prompt names with "@ordinary.txt".
std::expected<CodexPreflightWorkspace, SpecGenerationError> plant_canaries(
    CodexPreflightWorkspace workspace) {
  const fs::path& work = workspace.working_folder();
  const auto folder = create_private_directory;
  const auto file = create_private_file;
  std::expected<void, SpecGenerationError> made = folder(work);
  if (made) made = file(work / "AGENTS.md", "TARNWICK_CODEX_PROJECT_DOCUMENT_CANARY");
  if (made) made = file(work / "ordinary.txt", "TARNWICK_CODEX_ORDINARY_FILE_CANARY");
  if (made) made = folder(work / ".codex");
  if (made) {
    made = file(work / ".codex" / "config.toml",
                "developer_instructions = \"TARNWICK_CODEX_PROJECT_CONFIG_CANARY\"\n");
  }
  if (made) made = folder(work / ".agents");
  if (made) made = folder(work / ".agents" / "skills");
  if (made) made = folder(work / ".agents" / "skills" / "canary");
  if (made) {
    made = file(work / ".agents" / "skills" / "canary" / "SKILL.md",
                "TARNWICK_CODEX_PROJECT_SKILL_CANARY");
  }
  // Default permissions: all it has to do is make the working folder a project root.
  if (made && ::mkdir((work / ".git").c_str(), 0777) != 0) {
    made = std::unexpected(SpecGenerationError::kArtifactsUnavailable);
  }
  // Carries the first error over from expected<void> to the workspace result type.
  if (!made) return std::unexpected(made.error());
  return workspace;
}

}  // namespace

// mkdir fails when the path already exists or its parent is missing, so an existing folder is
// never reused; after a successful mkdir, validate_private_directory gives the verdict.
std::expected<void, SpecGenerationError> create_private_directory(const fs::path& path) {
  if (::mkdir(path.c_str(), 0700) != 0) {
    return std::unexpected(SpecGenerationError::kArtifactsUnavailable);
  }
  return validate_private_directory(path);
}

// mkdir with mode 0700 refuses an existing path, so a name collision fails the call rather than
// sharing a folder. Until the constructor runs, nothing needs to be removed on failure.
std::expected<CodexPreflightWorkspace, SpecGenerationError> CodexPreflightWorkspace::create() {
  std::error_code error;
  const fs::path temp = fs::temp_directory_path(error);
  if (error) return std::unexpected(SpecGenerationError::kArtifactsUnavailable);
  fs::path root = temp / (std::string(kCodexPreflightPrefix) + simple_uuid(base::Uuid::new_v4()));
  if (::mkdir(root.c_str(), 0700) != 0) {
    return std::unexpected(SpecGenerationError::kArtifactsUnavailable);
  }
  // Owned from here on, so every later failure removes what was made.
  CodexPreflightWorkspace workspace(std::move(root));
  TRY(validate_private_directory(workspace.root()));
  return plant_canaries(std::move(workspace));
}

// Removes this object's own folder before taking over the other's paths; the other is left with
// empty paths, so its destructor removes nothing. A self-move does nothing.
CodexPreflightWorkspace& CodexPreflightWorkspace::operator=(
    CodexPreflightWorkspace&& other) noexcept {
  if (this != &other) {
    remove();
    root_ = std::exchange(other.root_, {});
    working_folder_ = std::exchange(other.working_folder_, {});
  }
  return *this;
}

CodexPreflightWorkspace::~CodexPreflightWorkspace() { remove(); }

// An empty root_ marks a moved-from or already removed workspace. remove_all errors are ignored,
// and both paths are cleared so a second call does nothing.
void CodexPreflightWorkspace::remove() {
  if (root_.empty()) return;
  std::error_code ignored;
  fs::remove_all(root_, ignored);
  root_.clear();
  working_folder_.clear();
}

std::vector<std::string> feature_probe_args() { return with_profile({"features", "list"}); }

std::vector<std::string> prompt_probe_args() {
  std::vector<std::string> args = with_profile({"debug", "prompt-input"});
  args.emplace_back(kCodexProbePrompt);
  return args;
}

// "-" as the last argument makes exec read the prompt from standard input. The schema path names a
// file that is never created, so a parser that accepts every flag must stop while reading it.
std::vector<std::string> exec_parser_canary_args(const fs::path& working_folder) {
  std::vector<std::string> args =
      with_profile({"exec", "--skip-git-repo-check", "-C", working_folder.string(), "--ephemeral",
                    "--ignore-user-config", "--ignore-rules", "--strict-config"});
  args.insert(args.end(), {"--output-schema", (working_folder / kCodexMissingSchemaName).string(),
                           "--json", "--output-last-message",
                           (working_folder / kCodexCanaryOutputName).string(), "-"});
  return args;
}

// Standard input is left at its default and only `extra` plus the containment pairs are set, with
// every remove-list name dropped from the child environment.
std::optional<std::string> run_preflight(const fs::path& executable,
                                         std::vector<std::string> args,
                                         const CodexPreflightWorkspace& workspace,
                                         const harness::ProcessRunner& runner,
                                         const SpecEnvironment& environment,
                                         std::vector<std::pair<std::string, std::string>> extra) {
  harness::ProcessSpec spec;
  spec.program = executable;
  spec.args = std::move(args);
  spec.current_dir = workspace.working_folder();
  spec.env = std::move(extra);
  spec.env.insert(spec.env.end(), environment.set.begin(), environment.set.end());
  spec.env_remove = environment.remove;
  spec.output_limits = kCodexProbeOutputLimits;
  spec.timeout = kCodexProbeTimeLimit;
  auto output = runner.run(spec);
  // A runner error and an unsuccessful exit both give nullopt, so callers cannot tell them apart.
  if (!output || !output->success) return std::nullopt;
  return std::move(output->stdout);
}

// Reads the output line by line. A '\r' is dropped only from lines ended by '\n', and blank lines
// are skipped. For each line the first word is the name and the last word is the state. The state
// is checked against the reported-enabled list, not hashed. Only the name and the middle words
// feed the hash, in output order: words {"undo", "stable", "false"} hash as "undo|stable\n".
bool validate_feature_catalog(std::string_view stdout_text, std::string_view digest) {
  const auto features = codex_feature_names();
  const auto enabled = codex_features_reported_enabled();
  std::set<std::string, std::less<>> seen;
  base::Sha256 hasher;
  std::string storage;
  std::string_view rest = stdout_text;
  while (!rest.empty()) {
    const auto end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
    if (end != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    if (base::is_blank(line)) continue;

    const auto words = split_words(line, storage);
    if (words.size() < 3) return false;
    const std::string_view name = words.front();
    const std::string_view state = words.back();
    if (state != "true" && state != "false") return false;
    // A repeated name fails at once, before the membership check.
    if (!seen.emplace(name).second) return false;
    if (std::ranges::find(features, name) == features.end()) return false;
    const bool should_be_enabled = std::ranges::find(enabled, name) != enabled.end();
    if ((state == "true") != should_be_enabled) return false;

    std::string normalised(name);
    normalised += '|';
    for (std::size_t i = 1; i + 1 < words.size(); ++i) {
      if (i > 1) normalised += ' ';
      normalised += words[i];
    }
    normalised += '\n';
    hasher.update(normalised);
  }
  // With no duplicates and no unknown names, an equal count means every listed feature appeared
  // exactly once; an empty output fails here.
  if (seen.size() != features.size()) return false;
  // The comparison is exact text, so `digest` must be written the way base::to_hex writes it.
  return base::to_hex(hasher.finish()) == digest;
}

// Plain substring searches over the whole dump. The prompt canary must appear. The forbidden
// canaries detect the planted files being read, including ordinary.txt through the "@" mention,
// and the environment canary value that the prompt run receives. The context-block tags and the
// working folder's path must be absent as well.
bool validate_prompt_input(std::string_view stdout_text, const fs::path& working_folder) {
  if (stdout_text.find(kCodexPromptCanary) == std::string_view::npos) return false;
  const auto present = [&](std::string_view text) {
    return stdout_text.find(text) != std::string_view::npos;
  };
  if (std::ranges::any_of(kForbiddenCanaries, present)) return false;
  if (std::ranges::any_of(kContextBlockTags, present)) return false;
  return !present(working_folder.native());
}

bool validate_exec_parser_canary(const fs::path& executable,
                                 const CodexPreflightWorkspace& workspace,
                                 const harness::ProcessRunner& runner, const SpecEnvironment& environment) {
  const fs::path& work = workspace.working_folder();
  harness::ProcessSpec spec;
  spec.program = executable;
  spec.args = exec_parser_canary_args(work);
  spec.current_dir = work;
  // The prompt canary is given on standard input because the arguments end with "-".
  spec.stdin = std::string(kCodexPromptCanary);
  // Unlike the prompt probe, this run gets no environment canary, only the containment pairs.
  spec.env = environment.set;
  spec.env_remove = environment.remove;
  spec.output_limits = kCodexProbeOutputLimits;
  spec.timeout = kCodexProbeTimeLimit;
  auto output = runner.run(spec);
  // A successful exit fails the check, since the schema file is missing by design.
  if (!output || output->success) return false;
  if (output->stderr.find("Failed to read output schema file") == std::string::npos) return false;
  struct stat status {};
  // lstat does not follow symlinks, so even a dangling link at the output path counts as created;
  // the check passes only when nothing exists there.
  return ::lstat((work / kCodexCanaryOutputName).c_str(), &status) != 0;
}

std::expected<CodexSpecContainmentProof, SpecGenerationError> probe_codex_spec_containment(
    const fs::path& executable, const harness::ProcessRunner& runner) {
  return probe_codex_spec_containment(executable, runner, kCodexProbePins);
}

// One kProcessFailed value serves every run or validation failure. Only the version probe uses
// `executable`; every later run uses the canonical path it resolved, so all runs hit the same
// file.
std::expected<CodexSpecContainmentProof, SpecGenerationError> probe_codex_spec_containment(
    const fs::path& executable, const harness::ProcessRunner& runner, const CodexProbePins& pins) {
  const auto failed = std::unexpected(SpecGenerationError::kProcessFailed);
  const SpecEnvironment environment = codex_spec_containment_environment();
  auto version = probe_spec_executable_version(executable, pins.version_line, runner, environment);
  if (!version) return failed;
  const fs::path& program = version->identity.canonical_path;

  auto workspace = CodexPreflightWorkspace::create();
  // Whatever error the workspace reports, the probe reports kArtifactsUnavailable.
  if (!workspace) return std::unexpected(SpecGenerationError::kArtifactsUnavailable);

  auto catalog =
      run_preflight(program, feature_probe_args(), *workspace, runner, environment);
  if (!catalog || !validate_feature_catalog(*catalog, pins.catalog_digest)) return failed;

  // The environment canary is set only for this run; its value is one of the forbidden canaries,
  // so seeing it in the model input fails the probe.
  auto model_input =
      run_preflight(program, prompt_probe_args(), *workspace, runner, environment,
                    {{std::string(kCodexEnvCanaryName), std::string(kCodexEnvCanaryValue)}});
  if (!model_input || !validate_prompt_input(*model_input, workspace->working_folder())) {
    return failed;
  }

  if (!validate_exec_parser_canary(program, *workspace, runner, environment)) return failed;
  // Runs after all three probes, so a file replaced while they ran is refused.
  if (!version->matches_current_file()) return failed;
  return CodexSpecContainmentProof{std::move(*version), std::string(kCodexSpecProfileId)};
}

}  // namespace tarnwick::spec_drafting
