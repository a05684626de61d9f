#pragma once

// The codex harness: runs one Drive through the `codex` command-line agent in its "exec" mode,
// answering in the Drive's JSON Schema, and turns the answer file and the JSON-lines event
// stream into a Drive result; it also lists the models the tool carries and asks whether the
// tool is signed in. Two kinds of Provider Connection are served: an OpenAI subscription (the
// tool's own sign-in) and an OpenRouter API key (the tool pointed at OpenRouter's API through
// configuration overrides, the key only in the child's environment).
//
// A CodexHarness holds no state between calls; every call blocks its thread while the child
// runs, so callers use the blocking pool. One harness may serve several threads.

#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "base/json.h"
#include "config/provider_connections.h"
#include "harness/catalog.h"
#include "harness/drive_context.h"
#include "harness/process.h"
#include "harness/usage.h"

namespace tarnwick::harness::codex {

inline constexpr std::string_view kDesktopAppCopy =
    "/Applications/ChatGPT.app/Contents/Resources/codex";
inline constexpr std::string_view kSchemaFileName = "drive-output.schema.json";
inline constexpr std::string_view kAnswerFileName = "drive-output.json";
inline constexpr std::string_view kArtifactFolderPrefix = "tarnwick-drive-";

namespace codex_error {

struct ExecutableNotFound {
  friend bool operator==(const ExecutableNotFound&, const ExecutableNotFound&) = default;
};
struct RuntimeUnresolved {
  ResolutionError error;
  friend bool operator==(const RuntimeUnresolved&, const RuntimeUnresolved&) = default;
};
struct HarnessMismatch {
  friend bool operator==(const HarnessMismatch&, const HarnessMismatch&) = default;
};
struct ConnectionMismatch {
  friend bool operator==(const ConnectionMismatch&, const ConnectionMismatch&) = default;
};
struct ProviderMismatch {
  friend bool operator==(const ProviderMismatch&, const ProviderMismatch&) = default;
};
struct MissingApiKey {
  friend bool operator==(const MissingApiKey&, const MissingApiKey&) = default;
};
struct FilesFailed {
  friend bool operator==(const FilesFailed&, const FilesFailed&) = default;
};
struct PromptFailed {
  friend bool operator==(const PromptFailed&, const PromptFailed&) = default;
};
struct ProcessFailed {
  ProcessError error = ProcessError::kSpawn;
  friend bool operator==(const ProcessFailed&, const ProcessFailed&) = default;
};
struct ExitedWithFailure {
  std::optional<std::int32_t> exit_code;
  std::optional<std::string> reason;
  friend bool operator==(const ExitedWithFailure&, const ExitedWithFailure&) = default;
};
struct MissingOutput {
  std::optional<std::string> reason;
  friend bool operator==(const MissingOutput&, const MissingOutput&) = default;
};
struct InvalidResult {
  friend bool operator==(const InvalidResult&, const InvalidResult&) = default;
};
struct MissingSessionId {
  friend bool operator==(const MissingSessionId&, const MissingSessionId&) = default;
};
struct InvalidModelList {
  friend bool operator==(const InvalidModelList&, const InvalidModelList&) = default;
};

}  // namespace codex_error

// No user-facing text: only ExitedWithFailure and MissingOutput carry a reason, taken from the
// agent's own error events.
using CodexError = std::variant<
    codex_error::ExecutableNotFound, codex_error::RuntimeUnresolved, codex_error::HarnessMismatch,
    codex_error::ConnectionMismatch, codex_error::ProviderMismatch, codex_error::MissingApiKey,
    codex_error::FilesFailed, codex_error::PromptFailed, codex_error::ProcessFailed,
    codex_error::ExitedWithFailure, codex_error::MissingOutput, codex_error::InvalidResult,
    codex_error::MissingSessionId, codex_error::InvalidModelList>;

CodexError from_drive_error(DriveProtocolError error);

// --- Finding the executable -----------------------------------------------------------------

// An explicit path is taken alone, when it names a regular file (links followed). Otherwise the
// desktop application's copy, then "codex" and "codex.exe" in each folder of PATH in order.
[[nodiscard]] std::expected<std::filesystem::path, CodexError> discover_codex_binary(
    const std::optional<std::filesystem::path>& explicit_path = std::nullopt);

// The same search with the desktop copy's place and PATH's value (none: unset) given.
[[nodiscard]] std::expected<std::filesystem::path, CodexError> find_codex_binary(
    const std::optional<std::filesystem::path>& explicit_path,
    const std::filesystem::path& desktop_app_copy, std::optional<std::string_view> path_variable);

// --- Command line and environment -----------------------------------------------------------

struct EnvironmentChanges {
  std::vector<std::pair<std::string, std::string>> set;
  std::vector<std::string> remove;

  friend bool operator==(const EnvironmentChanges&, const EnvironmentChanges&) = default;
};

// Every codex child loses OPENAI_API_KEY and OPENROUTER_API_KEY; an OpenRouter Drive gets
// OPENROUTER_API_KEY back set to its key exactly as held.
[[nodiscard]] std::expected<EnvironmentChanges, CodexError> provider_process_environment(
    const config::ProviderConnection& connection);

// What the model-list and sign-in children get: the removals alone.
EnvironmentChanges probe_environment();

// The "exec" command line of one Drive. Image paths are relative to the working folder.
[[nodiscard]] std::expected<std::vector<std::string>, CodexError> codex_args(
    const ResolvedRuntime& runtime, const std::optional<std::string>& session_id,
    const std::filesystem::path& working_folder, const std::filesystem::path& schema_file,
    const std::filesystem::path& answer_file, std::span<const std::filesystem::path> image_paths);

// --- Event stream ---------------------------------------------------------------------------

// The "thread_id" of the first "thread.started" line that has it as a string, even when empty.
std::optional<std::string> session_id_from_jsonl(std::string_view stdout_text);

// The message of the last "turn.failed" (its "error") or "error" line whose "message" is not
// blank, trimmed and bounded to 300 characters.
std::optional<std::string> failure_reason_from_jsonl(std::string_view stdout_text);

// --- Model list -----------------------------------------------------------------------------

// What `codex debug models --bundled` prints. Members not listed are skipped; each record may
// also come as an array of its fields.
struct BundledReasoningLevel {
  std::string effort;
  friend bool operator==(const BundledReasoningLevel&, const BundledReasoningLevel&) = default;
};

struct BundledModel {
  std::string slug;
  std::string display_name;
  std::optional<std::string> default_reasoning_level;
  std::vector<BundledReasoningLevel> supported_reasoning_levels;
  std::optional<std::string> visibility;
  friend bool operator==(const BundledModel&, const BundledModel&) = default;
};

struct BundledModelCatalog {
  std::vector<BundledModel> models;
  friend bool operator==(const BundledModelCatalog&, const BundledModelCatalog&) = default;
};

base::json::RecordTable<BundledReasoningLevel> json_table(base::json::Tag<BundledReasoningLevel>);
base::json::RecordTable<BundledModel> json_table(base::json::Tag<BundledModel>);
base::json::RecordTable<BundledModelCatalog> json_table(base::json::Tag<BundledModelCatalog>);

// The listed models as catalogue models, in input order; never fails (an empty result is the
// caller's to judge).
std::vector<ModelCapability> convert_bundled_models(const BundledModelCatalog& catalog);

// InvalidModelList for output that does not read or leaves no model.
[[nodiscard]] std::expected<std::vector<ModelCapability>, CodexError> parse_codex_bundled_models(
    std::string_view stdout_text);

// --- Artifact folder ------------------------------------------------------------------------

// The per-Drive folder in the system temporary folder holding the schema file and the answer
// file. Removed with everything in it when the value is destroyed. Move-only.
class ArtifactDirectory {
 public:
  // "tarnwick-drive-<pid>-<epoch ns, hex>-<counter, hex>", one new folder; FilesFailed when it
  // cannot be made.
  [[nodiscard]] static std::expected<ArtifactDirectory, CodexError> create();

  ArtifactDirectory(ArtifactDirectory&& other) noexcept : path_(std::exchange(other.path_, {})) {}
  ArtifactDirectory& operator=(ArtifactDirectory&& other) noexcept;
  ArtifactDirectory(const ArtifactDirectory&) = delete;
  ArtifactDirectory& operator=(const ArtifactDirectory&) = delete;
  ~ArtifactDirectory();

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path schema_path() const { return path_ / kSchemaFileName; }
  std::filesystem::path output_path() const { return path_ / kAnswerFileName; }

 private:
  explicit ArtifactDirectory(std::filesystem::path path) : path_(std::move(path)) {}
  void remove();

  std::filesystem::path path_;
};

// --- The harness ----------------------------------------------------------------------------

using CodexDriveOutcome = std::expected<DriveResponse, DriveFailure<CodexError>>;

class CodexHarness {
 public:
  CodexHarness(std::filesystem::path executable, RuntimeCatalog catalog,
               std::shared_ptr<const ProcessRunner> runner)
      : executable_(std::move(executable)),
        catalog_(std::move(catalog)),
        runner_(std::move(runner)) {}

  // The found executable, the built-in catalogue and the system process runner.
  [[nodiscard]] static std::expected<CodexHarness, CodexError> discover(
      const std::optional<std::filesystem::path>& explicit_path = std::nullopt);

  CodexHarness with_runtime_catalog(RuntimeCatalog catalog) && {
    catalog_ = std::move(catalog);
    return std::move(*this);
  }
  // The time limit of the probes, `login status` and `debug models` (kProbeTimeLimit unless
  // changed).
  CodexHarness with_probe_time_limit(std::chrono::nanoseconds limit) && {
    probe_time_limit_ = limit;
    return std::move(*this);
  }

  // One Drive: resolve and check, write the schema and the attachments, run codex on the prompt,
  // then read usage, the answer file and the session id. The attachment folder and the artifact
  // folder are gone, in that order, when the call returns. Progress is reported only for an
  // OpenAI subscription, on the calling thread.
  [[nodiscard]] CodexDriveOutcome drive_with_usage_and_progress(
      const DriveRequest& request, const config::ProviderConnection& connection,
      const ProgressCallback& on_progress) const;

  // The models the tool carries, from `codex debug models --bundled` run in `folder`.
  [[nodiscard]] std::expected<std::vector<ModelCapability>, CodexError> discover_openai_models(
      const std::filesystem::path& folder) const;

  // Whether `codex login status`, run in `folder`, succeeds; its output is not read.
  bool native_openai_login_available(const std::filesystem::path& folder) const;

  const std::filesystem::path& executable() const { return executable_; }
  const RuntimeCatalog& catalog() const { return catalog_; }

 private:
  ProcessSpec probe_spec(std::vector<std::string> args, const std::filesystem::path& folder) const;

  std::filesystem::path executable_;
  RuntimeCatalog catalog_;
  std::shared_ptr<const ProcessRunner> runner_;
  std::chrono::nanoseconds probe_time_limit_ = kProbeTimeLimit;
};

}  // namespace tarnwick::harness::codex
