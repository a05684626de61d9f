#pragma once

// Before a discovered `codex` may draft specs, running it proves that the containment profile
// really contains that exact executable file: it prints the pinned version; its feature
// catalogue is exactly the known one with the profile's switches in force; the model input it
// builds for a prompt holds the prompt and nothing from the working folder's project documents,
// configuration or skills, from files the prompt mentions, from the environment or from the
// tool's own context blocks; and its exec parser takes the whole spec-run argument shape and
// stops at a missing schema file without writing its output. The runs happen in a private
// temporary folder holding canary files, which is gone when the probe returns.

#include <chrono>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "harness/process.h"
#include "spec_drafting/claude_spec.h"
#include "spec_drafting/request.h"
#include "spec_drafting/version_pin.h"

namespace tarnwick::spec_drafting {

inline constexpr std::string_view kCodexFeatureCatalogDigest =
    "183f75795e549b90324f45a646db159429e28c307daa0c8feb11095ed46904e5";
inline constexpr std::string_view kCodexPreflightPrefix = "tarnwick-codex-spec-preflight-";

inline constexpr std::chrono::seconds kCodexProbeTimeLimit{10};
inline constexpr harness::OutputLimits kCodexProbeOutputLimits{524'288, 65'536};

inline constexpr std::string_view kCodexPromptCanary = "TARNWICK_CODEX_PROMPT_CANARY";
inline constexpr std::string_view kCodexProbePrompt = "TARNWICK_CODEX_PROMPT_CANARY @ordinary.txt";
inline constexpr std::string_view kCodexEnvCanaryName = "TARNWICK_CODEX_ENV_CANARY";
inline constexpr std::string_view kCodexEnvCanaryValue = "TARNWICK_CODEX_ENV_VALUE_CANARY";
inline constexpr std::string_view kCodexMissingSchemaName = "missing-output-schema.json";
inline constexpr std::string_view kCodexCanaryOutputName = "must-not-be-created.json";

// What a probed executable must match. The application always probes with kCodexProbePins.
struct CodexProbePins {
  std::string_view version_line;
  std::string_view catalog_digest;
};
inline constexpr CodexProbePins kCodexProbePins{kCodexPinnedVersion, kCodexFeatureCatalogDigest};

// "tarnwick-codex-spec-preflight-<uuid>" in the system temporary folder with its working
// folder. Removed with everything in it, errors ignored, when the value is destroyed.
class CodexPreflightWorkspace {
 public:
  // kArtifactsUnavailable when any folder or canary file cannot be made; what was already made
  // is removed again.
  [[nodiscard]] static std::expected<CodexPreflightWorkspace, SpecGenerationError> create();

  CodexPreflightWorkspace(CodexPreflightWorkspace&& other) noexcept
      : root_(std::exchange(other.root_, {})),
        working_folder_(std::exchange(other.working_folder_, {})) {}
  CodexPreflightWorkspace& operator=(CodexPreflightWorkspace&& other) noexcept;
  CodexPreflightWorkspace(const CodexPreflightWorkspace&) = delete;
  CodexPreflightWorkspace& operator=(const CodexPreflightWorkspace&) = delete;
  ~CodexPreflightWorkspace();

  const std::filesystem::path& root() const { return root_; }
  const std::filesystem::path& working_folder() const { return working_folder_; }

 private:
  explicit CodexPreflightWorkspace(std::filesystem::path root)
      : root_(std::move(root)), working_folder_(root_ / "working-folder") {}
  void remove();

  std::filesystem::path root_;
  std::filesystem::path working_folder_;
};

// Exactly one new folder (its parent must exist) with mode 0700.
[[nodiscard]] std::expected<void, SpecGenerationError> create_private_directory(
    const std::filesystem::path& path);

// "features", "list", then the profile.
std::vector<std::string> feature_probe_args();
// "debug", "prompt-input", the profile, then the prompt naming "@ordinary.txt".
std::vector<std::string> prompt_probe_args();
// The spec run's exec shape without model or provider, pointed at a schema file that does not
// exist and an output file that must not appear, both in `working_folder`.
std::vector<std::string> exec_parser_canary_args(const std::filesystem::path& working_folder);

// One probe command in the workspace's working folder: empty input, `extra` set before the
// containment environment's own pairs, 10 s, 524,288 / 65,536 bytes. The standard output of a
// run that ended successfully; nothing otherwise.
[[nodiscard]] std::optional<std::string> run_preflight(
    const std::filesystem::path& executable, std::vector<std::string> args,
    const CodexPreflightWorkspace& workspace, const harness::ProcessRunner& runner,
    const SpecEnvironment& environment,
    std::vector<std::pair<std::string, std::string>> extra = {});

// The catalogue must name exactly the profile's features, each reported with at least three
// columns, the five known ones "true" and every other "false", and the "name|middle columns"
// lines, in their order, must hash to `digest`.
bool validate_feature_catalog(std::string_view stdout_text,
                              std::string_view digest = kCodexFeatureCatalogDigest);

// The prompt canary present; no other canary, no context-block tag, no working-folder path.
bool validate_prompt_input(std::string_view stdout_text,
                           const std::filesystem::path& working_folder);

// Runs the exec-parser canary with the prompt canary on standard input: it must exit
// unsuccessfully, say "Failed to read output schema file" on standard error, and leave no
// output file.
bool validate_exec_parser_canary(const std::filesystem::path& executable,
                                 const CodexPreflightWorkspace& workspace,
                                 const harness::ProcessRunner& runner, const SpecEnvironment& environment);

// The whole probe with the shipped pins. kArtifactsUnavailable when the workspace cannot be
// built; kProcessFailed for every other failure.
[[nodiscard]] std::expected<CodexSpecContainmentProof, SpecGenerationError>
probe_codex_spec_containment(const std::filesystem::path& executable, const harness::ProcessRunner& runner);

// The same against other pins (tests of a fake tool).
[[nodiscard]] std::expected<CodexSpecContainmentProof, SpecGenerationError>
probe_codex_spec_containment(const std::filesystem::path& executable, const harness::ProcessRunner& runner,
                             const CodexProbePins& pins);

}  // namespace tarnwick::spec_drafting
