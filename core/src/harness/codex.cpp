/*
 * Locates the codex executable, builds its command line and environment, reads its JSONL stdout
 * and last-message file, and runs Drives and probes through a ProcessRunner. A Drive writes the
 * output schema into a fresh ArtifactDirectory under the temp folder and passes its path and the
 * answer-file path on the command line. It then runs `codex exec` with the prompt on standard
 * input, reads the answer file, parses the structured result and takes the session id from a
 * `thread.started` event, falling back to the resumed id. ArtifactDirectory owns its folder and
 * removes it on destruction or move-assignment. Probes share one environment that strips both
 * API-key variables and run under a time limit.
 */
#include "harness/codex.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <system_error>

#include "base/try.h"
#include "base/unicode.h"
#include "harness/attachments.h"
#include "harness/openrouter.h"
#include "harness/prompt.h"
#include "harness/schema.h"

namespace tarnwick::harness::codex {

namespace json = base::json;

namespace {

constexpr std::string_view kOpenAiKeyVariable = "OPENAI_API_KEY";
constexpr std::string_view kOpenRouterKeyVariable = "OPENROUTER_API_KEY";

// Errors such as a denied permission read as "not a regular file", so discovery moves on to the
// next candidate instead of failing.
bool names_regular_file(const std::filesystem::path& path) {
  std::error_code ignored;
  return std::filesystem::is_regular_file(path, ignored);
}

// Paths that are not valid UTF-8 still yield argument text rather than an error.
std::string path_text(const std::filesystem::path& path) {
  return base::to_utf8_lossy(path.native());
}

// Each line of the stream that reads as JSON, first to last. A carriage return before the line
// feed is dropped.
std::vector<json::Value> json_lines(std::string_view text) {
  // Lines that do not parse are skipped silently; "{\"a\":1}\r\nnoise\n{\"b\":2}" yields two
  // values, the last kept although it has no line feed.
  std::vector<json::Value> out;
  while (!text.empty()) {
    std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    // A final piece without a line feed is still processed, while a trailing line feed leaves the
    // rest empty and ends the loop.
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (auto value = json::parse(line)) out.push_back(std::move(*value));
  }
  return out;
}

bool has_type(const json::Value& line, std::string_view type) {
  const json::Value* found = line.find("type");
  return found != nullptr && found->is_string() && found->as_string() == type;
}

std::string hex(std::uint64_t value) {
  // Sixteen hex digits plus the terminator hold any 64-bit value, so snprintf never truncates.
  char buffer[17];
  std::snprintf(buffer, sizeof buffer, "%llx", static_cast<unsigned long long>(value));
  return buffer;
}

// Process-wide and incremented atomically, so two directories created in the same nanosecond by
// different threads still get distinct names.
std::atomic<std::uint64_t> artifact_counter{1};

enum class AnswerFileError { kMissing, kUnreadable };

// The last message codex wrote, as UTF-8 text.
std::expected<std::string, AnswerFileError> read_answer_file(const std::filesystem::path& path) {
  // ENOENT is kept apart from other failures: a missing file means codex wrote no final message.
  // O_CLOEXEC keeps the descriptor out of any child started meanwhile.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    return std::unexpected(errno == ENOENT ? AnswerFileError::kMissing
                                           : AnswerFileError::kUnreadable);
  }
  std::string text;
  char buffer[65536];
  for (;;) {
    ssize_t got = ::read(fd, buffer, sizeof buffer);
    // A read interrupted by a signal is retried rather than treated as an I/O failure.
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      ::close(fd);
      return std::unexpected(AnswerFileError::kUnreadable);
    }
    if (got == 0) break;
    text.append(buffer, static_cast<std::size_t>(got));
  }
  ::close(fd);
  // Content that is not valid UTF-8 is reported exactly like an I/O failure.
  if (!base::is_valid_utf8(text)) return std::unexpected(AnswerFileError::kUnreadable);
  return text;
}

}  // namespace

// kWriteFailed becomes PromptFailed and kAttachmentFailed becomes FilesFailed; a value outside the
// enumerators becomes InvalidResult.
CodexError from_drive_error(DriveProtocolError error) {
  switch (error) {
    case DriveProtocolError::kConnectionMismatch:
      return codex_error::ConnectionMismatch{};
    case DriveProtocolError::kProviderMismatch:
      return codex_error::ProviderMismatch{};
    case DriveProtocolError::kWriteFailed:
      return codex_error::PromptFailed{};
    case DriveProtocolError::kAttachmentFailed:
      return codex_error::FilesFailed{};
    case DriveProtocolError::kInvalidStructuredResult:
      return codex_error::InvalidResult{};
  }
  return codex_error::InvalidResult{};
}

// An explicit path is used alone, with no fallback when it is missing. Otherwise the desktop app
// copy comes first, then each PATH entry in order, trying codex before codex.exe. For PATH
// "/a::/b" the order is /a/codex, /a/codex.exe, codex and codex.exe relative to the current
// folder, then /b.
std::expected<std::filesystem::path, CodexError> find_codex_binary(
    const std::optional<std::filesystem::path>& explicit_path,
    const std::filesystem::path& desktop_app_copy, std::optional<std::string_view> path_variable) {
  if (explicit_path) {
    if (names_regular_file(*explicit_path)) return *explicit_path;
    return std::unexpected(codex_error::ExecutableNotFound{});
  }
  if (names_regular_file(desktop_app_copy)) return desktop_app_copy;
  if (!path_variable) return std::unexpected(codex_error::ExecutableNotFound{});
  std::string_view rest = *path_variable;
  for (;;) {
    std::size_t colon = rest.find(':');
    std::filesystem::path folder(std::string(rest.substr(0, colon)));
    for (const char* name : {"codex", "codex.exe"}) {
      std::filesystem::path candidate = folder / name;
      if (names_regular_file(candidate)) return candidate;
    }
    // The last entry is checked before the loop ends, since a missing colon means nothing follows
    // it.
    if (colon == std::string_view::npos) break;
    rest.remove_prefix(colon + 1);
  }
  return std::unexpected(codex_error::ExecutableNotFound{});
}

std::expected<std::filesystem::path, CodexError> discover_codex_binary(
    const std::optional<std::filesystem::path>& explicit_path) {
  // An unset PATH skips the search, but an empty PATH is still searched as one empty entry.
  const char* path = std::getenv("PATH");
  return find_codex_binary(explicit_path, std::filesystem::path(kDesktopAppCopy),
                           path == nullptr ? std::nullopt : std::optional<std::string_view>(path));
}

// Both key variables are removed and none is set, so a process started with this cannot pick up an
// inherited key.
EnvironmentChanges probe_environment() {
  return EnvironmentChanges{{},
                            {std::string(kOpenAiKeyVariable), std::string(kOpenRouterKeyVariable)}};
}

std::expected<EnvironmentChanges, CodexError> provider_process_environment(
    const config::ProviderConnection& connection) {
  // Starting from the probe environment removes both keys for every connection kind; only the
  // OpenRouter case adds a key back through set.
  EnvironmentChanges changes = probe_environment();
  switch (connection.kind) {
    case config::ProviderConnectionKind::kOpenAiSubscription:
      return changes;
    case config::ProviderConnectionKind::kOpenRouterApiKey:
      // A missing or blank key fails before any process starts; the Anthropic kinds end in
      // ProviderMismatch.
      if (!connection.api_key || base::is_blank(*connection.api_key)) {
        return std::unexpected(codex_error::MissingApiKey{});
      }
      changes.set.emplace_back(kOpenRouterKeyVariable, *connection.api_key);
      return changes;
    case config::ProviderConnectionKind::kAnthropicSubscription:
    case config::ProviderConnectionKind::kAnthropicApiKey:
      break;
  }
  return std::unexpected(codex_error::ProviderMismatch{});
}

// Arguments go in this order: exec options and working folder, an optional `resume <id>`, images,
// model and reasoning effort, provider overrides, then schema, JSON events, answer file and `-`.
// Anthropic providers yield ProviderMismatch.
std::expected<std::vector<std::string>, CodexError> codex_args(
    const ResolvedRuntime& runtime, const std::optional<std::string>& session_id,
    const std::filesystem::path& working_folder, const std::filesystem::path& schema_file,
    const std::filesystem::path& answer_file, std::span<const std::filesystem::path> image_paths) {
  const RuntimeSelection& selection = runtime.selection;
  std::vector<std::string> args = {"exec", "--skip-git-repo-check", "-C",
                                   path_text(working_folder)};
  if (session_id) {
    args.push_back("resume");
    args.push_back(*session_id);
  }
  for (const auto& image : image_paths) {
    args.push_back("-i");
    args.push_back(path_text(image));
  }
  args.push_back("--model");
  args.push_back(selection.model);
  args.push_back("-c");
  args.push_back("model_reasoning_effort=\"" +
                 std::string(reasoning_level_name(selection.reasoning_level)) + "\"");

  std::vector<std::string> overrides;
  switch (selection.provider) {
    case Provider::kOpenRouter:
      // The env_key and the excluded variable named here must match kOpenRouterKeyVariable, which
      // provider_process_environment sets for OpenRouter connections.
      overrides = {
          R"(model_provider="openrouter")",
          R"(model_providers.openrouter.name="OpenRouter")",
          "model_providers.openrouter.base_url=\"" + std::string(openrouter::kOpenRouterApiBase) +
              "\"",
          R"(model_providers.openrouter.env_key="OPENROUTER_API_KEY")",
          R"(model_providers.openrouter.wire_api="responses")",
          R"(shell_environment_policy.exclude=["OPENROUTER_API_KEY"])",
          "allow_login_shell=false",
      };
      break;
    case Provider::kOpenAiSubscription:
      overrides = {
          R"(model_provider="openai")",
          R"(model_reasoning_summary="detailed")",
          "hide_agent_reasoning=false",
          "show_raw_agent_reasoning=false",
      };
      break;
    case Provider::kAnthropicSubscription:
    case Provider::kAnthropicApiKey:
      return std::unexpected(codex_error::ProviderMismatch{});
  }
  for (auto& value : overrides) {
    args.push_back("-c");
    args.push_back(std::move(value));
  }
  args.push_back("--output-schema");
  args.push_back(path_text(schema_file));
  args.push_back("--json");
  args.push_back("--output-last-message");
  args.push_back(path_text(answer_file));
  // `-` tells codex to read the prompt from standard input, where the Drive writes it.
  args.push_back("-");
  return args;
}

// The first `thread.started` event with a string thread_id wins; no such event gives nullopt.
std::optional<std::string> session_id_from_jsonl(std::string_view stdout_text) {
  for (const json::Value& line : json_lines(stdout_text)) {
    if (!has_type(line, "thread.started")) continue;
    const json::Value* id = line.find("thread_id");
    if (id != nullptr && id->is_string()) return id->as_string();
  }
  return std::nullopt;
}

// Lines are scanned last to first, so the latest failure wins. A `turn.failed` event contributes
// its nested error object and an `error` event contributes itself. Messages that are missing, not
// strings or only white space are skipped, and the message kept is passed through
// bounded_failure_reason.
std::optional<std::string> failure_reason_from_jsonl(std::string_view stdout_text) {
  std::vector<json::Value> lines = json_lines(stdout_text);
  for (auto line = lines.rbegin(); line != lines.rend(); ++line) {
    const json::Value* looked_at = nullptr;
    if (has_type(*line, "turn.failed")) {
      looked_at = line->find("error");
    } else if (has_type(*line, "error")) {
      looked_at = &*line;
    }
    if (looked_at == nullptr) continue;
    const json::Value* message = looked_at->find("message");
    if (message == nullptr || !message->is_string()) continue;
    std::string_view trimmed = base::trim_white_space(message->as_string());
    if (!trimmed.empty()) return bounded_failure_reason(trimmed);
  }
  return std::nullopt;
}

json::RecordTable<BundledReasoningLevel> json_table(json::Tag<BundledReasoningLevel>) {
  return json::record<BundledReasoningLevel>("BundledReasoningLevel",
                                             json::field("effort", &BundledReasoningLevel::effort));
}

json::RecordTable<BundledModel> json_table(json::Tag<BundledModel>) {
  using T = BundledModel;
  // supported_reasoning_levels may be absent, which leaves the model with an empty list.
  return json::record<T>(
      "BundledModel", json::field("slug", &T::slug), json::field("display_name", &T::display_name),
      json::field("default_reasoning_level", &T::default_reasoning_level),
      json::field("supported_reasoning_levels", &T::supported_reasoning_levels).or_default(),
      json::field("visibility", &T::visibility));
}

json::RecordTable<BundledModelCatalog> json_table(json::Tag<BundledModelCatalog>) {
  return json::record<BundledModelCatalog>("BundledModelCatalog",
                                           json::field("models", &BundledModelCatalog::models));
}

// Models whose visibility is present and not "list" are dropped, as are ones with a blank slug.
// Efforts are deduplicated in first-seen order and unknown ones skipped; the default survives only
// if it is among the kept levels. Offered A, B, A with default C gives [A, B] and no default.
std::vector<ModelCapability> convert_bundled_models(const BundledModelCatalog& catalog) {
  std::vector<ModelCapability> out;
  for (const BundledModel& model : catalog.models) {
    if (model.visibility && *model.visibility != "list") continue;
    std::string id(base::trim_white_space(model.slug));
    if (id.empty()) continue;
    std::vector<ReasoningLevel> levels;
    for (const BundledReasoningLevel& offered : model.supported_reasoning_levels) {
      auto level = reasoning_level_from_codex_value(offered.effort);
      if (level && std::find(levels.begin(), levels.end(), *level) == levels.end()) {
        levels.push_back(*level);
      }
    }
    std::optional<ReasoningLevel> default_level;
    if (model.default_reasoning_level) {
      auto named = reasoning_level_from_codex_value(*model.default_reasoning_level);
      if (named && std::find(levels.begin(), levels.end(), *named) != levels.end()) {
        default_level = named;
      }
    }
    // A blank display name falls back to the trimmed slug.
    std::string display = base::is_blank(model.display_name) ? id : model.display_name;
    out.push_back(
        ModelCapability::make(std::move(id), std::move(display), std::move(levels), default_level));
  }
  return out;
}

std::expected<std::vector<ModelCapability>, CodexError> parse_codex_bundled_models(
    std::string_view stdout_text) {
  // A catalogue that fails to parse and one that leaves no model after filtering both give
  // InvalidModelList.
  auto catalog = json::read_text<BundledModelCatalog>(stdout_text);
  if (!catalog) return std::unexpected(codex_error::InvalidModelList{});
  std::vector<ModelCapability> models = convert_bundled_models(*catalog);
  if (models.empty()) return std::unexpected(codex_error::InvalidModelList{});
  return models;
}

// The folder name is the prefix, the process id, the clock in hex nanoseconds and the counter in
// hex, joined by dashes. With pid 412 and counter 10 it ends in "412-<nanos>-a". A clock before
// the epoch counts as 0.
std::expected<ArtifactDirectory, CodexError> ArtifactDirectory::create() {
  using namespace std::chrono;
  const auto since_epoch = system_clock::now().time_since_epoch();
  const std::uint64_t nanos =
      since_epoch.count() < 0
          ? 0
          : static_cast<std::uint64_t>(duration_cast<nanoseconds>(since_epoch).count());
  const std::uint64_t counter = artifact_counter.fetch_add(1);
  std::error_code error;
  std::filesystem::path temp = std::filesystem::temp_directory_path(error);
  if (error) return std::unexpected(codex_error::FilesFailed{});
  std::filesystem::path folder =
      temp / (std::string(kArtifactFolderPrefix) + std::to_string(::getpid()) + "-" + hex(nanos) +
              "-" + hex(counter));
  // create_directory answers false for a folder that is already there; only a new one will do.
  if (!std::filesystem::create_directory(folder, error) || error) {
    return std::unexpected(codex_error::FilesFailed{});
  }
  return ArtifactDirectory(std::move(folder));
}

// The folder this object holds is removed before it takes the other's, and the other is left empty
// so its destructor removes nothing.
ArtifactDirectory& ArtifactDirectory::operator=(ArtifactDirectory&& other) noexcept {
  if (this != &other) {
    remove();
    path_ = std::exchange(other.path_, {});
  }
  return *this;
}

ArtifactDirectory::~ArtifactDirectory() { remove(); }

// An empty path means nothing is owned, so repeated calls are harmless. Removal errors are ignored
// and the path is cleared either way.
void ArtifactDirectory::remove() {
  if (path_.empty()) return;
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
  path_.clear();
}

std::expected<CodexHarness, CodexError> CodexHarness::discover(
    const std::optional<std::filesystem::path>& explicit_path) {
  // TRY returns the discovery error early.
  auto executable = TRY(discover_codex_binary(explicit_path));
  return CodexHarness(std::move(executable), RuntimeCatalog::local_default(),
                      std::make_shared<SystemProcessRunner>());
}

// Runtime, harness id and connection are checked first, then artifacts, schema file, attachments,
// prompt, environment and arguments are prepared; every failure up to the run reports unavailable
// usage.
CodexDriveOutcome CodexHarness::drive_with_usage_and_progress(
    const DriveRequest& request, const config::ProviderConnection& connection,
    const ProgressCallback& on_progress) const {
  using Failure = DriveFailure<CodexError>;
  const grilling::DriveUsageReport unavailable = grilling::drive_usage_report::Unavailable{};
  auto fail = [](grilling::DriveUsageReport usage, CodexError error) {
    return std::unexpected(Failure{std::move(usage), std::move(error)});
  };

  auto runtime = catalog_.resolve(request.runtime_selection);
  if (!runtime) return fail(unavailable, codex_error::RuntimeUnresolved{runtime.error()});
  if (runtime->selection.harness != kCodexHarnessId) {
    return fail(unavailable, codex_error::HarnessMismatch{});
  }
  if (auto valid = validate_connection(*runtime, connection); !valid) {
    return fail(unavailable, from_drive_error(valid.error()));
  }
  // The stored id selects the resume arguments and the prompt mode, and it is the fallback session
  // id if codex reports none.
  const std::optional<std::string> resumed = resumable_session(request, *runtime);

  // Declared before the attachments, so the attachment folder goes first on every way out.
  auto artifacts = ArtifactDirectory::create();
  if (!artifacts) return fail(unavailable, artifacts.error());
  const DriveInstruction& instruction = request.context.instruction;
  {
    // The stream is written and closed inside its own scope so the schema is flushed before codex
    // reads it; a failed close shows in the stream state.
    std::ofstream schema(artifacts->schema_path(), std::ios::binary | std::ios::trunc);
    schema << drive_output_schema(instruction);
    schema.close();
    if (!schema) return fail(unavailable, codex_error::FilesFailed{});
  }
  auto attachments = MaterializedAttachments::create(request.context, request.working_folder);
  if (!attachments) return fail(unavailable, from_drive_error(attachments.error()));
  auto prompt = render_prompt(request.context, resumed.has_value(), attachments->items());
  if (!prompt) return fail(unavailable, from_drive_error(prompt.error()));
  auto environment = provider_process_environment(connection);
  if (!environment) return fail(unavailable, environment.error());
  const std::vector<std::filesystem::path> images = attachments->image_paths();
  auto args = codex_args(*runtime, resumed, request.working_folder, artifacts->schema_path(),
                         artifacts->output_path(), images);
  if (!args) return fail(unavailable, args.error());

  ProcessSpec spec;
  spec.program = executable_;
  spec.args = std::move(*args);
  spec.current_dir = request.working_folder;
  spec.stdin = std::move(*prompt);
  spec.env = std::move(environment->set);
  spec.env_remove = std::move(environment->remove);
  // OpenRouter's reasoning summaries are not the tool's own; only a subscription reports them.
  spec.stdout_progress = connection.kind == config::ProviderConnectionKind::kOpenAiSubscription;
  spec = std::move(spec).with_cancellation(request.cancellation);

  auto output = runner_->run_with_progress(spec, on_progress);
  if (!output) return fail(unavailable, codex_error::ProcessFailed{output.error()});

  // Usage is parsed before the exit status is checked, so each later failure still reports it.
  grilling::DriveUsageReport usage = usage::parse_codex_drive_usage(output->stdout);
  // A failed exit carries the exit code and the latest error message from the event stream.
  if (!output->success) {
    return fail(std::move(usage),
                codex_error::ExitedWithFailure{output->exit_code,
                                               failure_reason_from_jsonl(output->stdout)});
  }
  auto answer = read_answer_file(artifacts->output_path());
  if (!answer) {
    // A successful run with no answer file means codex wrote no final message; the event stream
    // may explain why.
    if (answer.error() == AnswerFileError::kMissing) {
      return fail(std::move(usage),
                  codex_error::MissingOutput{failure_reason_from_jsonl(output->stdout)});
    }
    return fail(std::move(usage), codex_error::FilesFailed{});
  }
  auto result = parse_structured_result(*answer, instruction);
  if (!result) return fail(std::move(usage), from_drive_error(result.error()));
  std::optional<std::string> session = session_id_from_jsonl(output->stdout);
  // Without a `thread.started` event a resumed Drive keeps its stored id; a new session without
  // one fails.
  if (!session) session = resumed;
  if (!session) return fail(std::move(usage), codex_error::MissingSessionId{});
  return DriveResponse{std::move(usage), ConversationState::make(std::move(*session), *runtime),
                       std::move(*result)};
}

// Every probe shares probe_environment, so neither API key reaches it, and runs under
// probe_time_limit_.
ProcessSpec CodexHarness::probe_spec(std::vector<std::string> args,
                                     const std::filesystem::path& folder) const {
  ProcessSpec spec;
  spec.program = executable_;
  spec.args = std::move(args);
  spec.current_dir = folder;
  EnvironmentChanges environment = probe_environment();
  spec.env = std::move(environment.set);
  spec.env_remove = std::move(environment.remove);
  return probe(std::move(spec), probe_time_limit_);
}

std::expected<std::vector<ModelCapability>, CodexError> CodexHarness::discover_openai_models(
    const std::filesystem::path& folder) const {
  auto output = runner_->run(probe_spec({"debug", "models", "--bundled"}, folder));
  if (!output) return std::unexpected(codex_error::ProcessFailed{output.error()});
  // A failed probe exit carries only its exit code; no reason is read from its output.
  if (!output->success) {
    return std::unexpected(codex_error::ExitedWithFailure{output->exit_code, std::nullopt});
  }
  return parse_codex_bundled_models(output->stdout);
}

bool CodexHarness::native_openai_login_available(const std::filesystem::path& folder) const {
  auto output = runner_->run(probe_spec({"login", "status"}, folder));
  // A run that could not complete, or any failed exit, counts as no login.
  return output && output->success;
}

}  // namespace tarnwick::harness::codex
