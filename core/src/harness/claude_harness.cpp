/*
 * Drives the claude executable for one request and probes its sign-in state. drive_with_usage
 * resolves the runtime selection, checks the harness id and the connection, and builds the output
 * schema and process environment once. It then hands a session choice to run_drive, which
 * materializes attachments, renders the prompt, builds arguments, runs the child through the
 * shared ProcessRunner, and turns the stdout envelope into a DriveResponse or a DriveFailure.
 * Failures before the child runs carry an unavailable usage report; failures after it carry the
 * usage parsed from its stdout.
 */
#include "harness/claude_harness.h"

#include <utility>

#include "harness/answer.h"
#include "harness/attachments.h"
#include "harness/prompt.h"
#include "harness/schema.h"

namespace tarnwick::harness {

namespace {

// Maps the shared drive error onto claude's error variant; kInvalidResult has no case of its own
// and falls through to the final return.
ClaudeError from_drive_error(DriveError error) {
  switch (error) {
    case DriveError::kConnectionMismatch:
      return claude_error::ConnectionMismatch{};
    case DriveError::kProviderMismatch:
      return claude_error::ProviderMismatch{};
    case DriveError::kPromptFailed:
      return claude_error::PromptFailed{};
    case DriveError::kAttachmentsFailed:
      return claude_error::AttachmentsFailed{};
    case DriveError::kInvalidResult:
      break;
  }
  // Reached for kInvalidResult and for any value outside the listed enumerators, so the function
  // returns on every input.
  return claude_error::InvalidResult{};
}

// Failures before the child has produced output report no usage.
std::unexpected<DriveFailure<ClaudeError>> early_failure(ClaudeError error) {
  return std::unexpected(
      DriveFailure<ClaudeError>{grilling::drive_usage_report::Unavailable{}, std::move(error)});
}

// Used once the child has run, so the usage parsed from its stdout travels with the error.
std::unexpected<DriveFailure<ClaudeError>> failure(grilling::DriveUsageReport usage,
                                                   ClaudeError error) {
  return std::unexpected(DriveFailure<ClaudeError>{std::move(usage), std::move(error)});
}

}  // namespace

ClaudeHarness::ClaudeHarness(std::filesystem::path executable, RuntimeCatalog catalog,
                             std::shared_ptr<const ProcessRunner> runner)
    : executable_(std::move(executable)),
      catalog_(std::move(catalog)),
      runner_(std::move(runner)) {}

// Fails only when discover_claude_binary fails; otherwise the harness gets the local default
// catalogue and a new SystemProcessRunner.
std::expected<ClaudeHarness, ClaudeError> ClaudeHarness::discover(
    const std::optional<std::filesystem::path>& explicit_path) {
  auto executable = claude::discover_claude_binary(explicit_path);
  if (!executable) return std::unexpected(std::move(executable).error());
  return ClaudeHarness(std::move(*executable), RuntimeCatalog::local_default(),
                       std::make_shared<SystemProcessRunner>());
}

// Rvalue-qualified: it changes the expiring object and moves it out, so it is called on a
// temporary or through std::move, as in std::move(h).with_runtime_catalog(c).
ClaudeHarness ClaudeHarness::with_runtime_catalog(RuntimeCatalog catalog) && {
  catalog_ = std::move(catalog);
  return std::move(*this);
}

ClaudeHarness ClaudeHarness::with_probe_time_limit(std::chrono::nanoseconds limit) && {
  probe_time_limit_ = limit;
  return std::move(*this);
}

// Runtime resolution, the harness id and the connection are checked in that order, each failing
// with no usage. The schema and environment built here are shared by a resume attempt and its
// fallback.
ClaudeDriveOutcome ClaudeHarness::drive_with_usage(
    const DriveRequest& request, const config::ProviderConnection& connection) const {
  auto runtime = catalog_.resolve(request.runtime_selection);
  if (!runtime) return early_failure(claude_error::RuntimeUnresolved{std::move(runtime).error()});
  if (runtime->selection.harness != kClaudeHarnessId) {
    return early_failure(claude_error::HarnessMismatch{});
  }
  if (auto valid = validate_connection(*runtime, connection); !valid) {
    return early_failure(from_drive_error(valid.error()));
  }
  const std::string schema = drive_output_schema(request.context.instruction);
  auto environment = claude::provider_process_environment(connection);
  if (!environment) return early_failure(std::move(environment).error());

  // A stored session is resumed first. Only a SessionNotFound failure falls through to a new
  // session; success or any other failure is returned as it is, so one call runs claude at most
  // twice.
  if (std::optional<std::string> stored = resumable_session(request, *runtime)) {
    ClaudeDriveOutcome resumed =
        run_drive(request, *runtime, claude_session::Resume{*stored}, schema, *environment);
    if (resumed || !std::holds_alternative<claude_error::SessionNotFound>(resumed.error().error)) {
      return resumed;
    }
  }
  // The new session id is generated here, so a fallback after SessionNotFound never reuses the
  // stale id.
  return run_drive(request, *runtime, claude_session::New{claude::new_session_id()}, schema,
                   *environment);
}

ClaudeDriveOutcome ClaudeHarness::run_drive(const DriveRequest& request,
                                            const ResolvedRuntime& runtime,
                                            const ClaudeSession& session, std::string_view schema,
                                            const ClaudeEnvironment& environment) const {
  // Held to the end of this invocation, so the files exist exactly while claude runs.
  auto attachments = MaterializedAttachments::create(request.context, request.working_folder);
  if (!attachments) return early_failure(from_drive_error(attachments.error()));

  // Tells render_prompt whether this run continues an existing conversation.
  const bool resumed = std::holds_alternative<claude_session::Resume>(session);
  auto prompt = render_prompt(request.context, resumed, attachments->items());
  if (!prompt) return early_failure(from_drive_error(prompt.error()));

  auto args = claude::claude_args(runtime, session, schema);
  if (!args) return early_failure(std::move(args).error());

  ProcessSpec spec;
  spec.program = executable_;
  spec.args = std::move(*args);
  spec.current_dir = request.working_folder;
  spec.stdin = std::move(*prompt);
  spec.env = environment.set;
  spec.env_remove = environment.remove;
  auto output = runner_->run(std::move(spec).with_cancellation(request.cancellation));
  // A run the runner could not complete reports no usage.
  if (!output) return early_failure(claude_error::ProcessFailed{output.error()});

  // Usage is parsed before the envelope is checked, so every later failure still reports what the
  // child consumed.
  grilling::DriveUsageReport usage = usage::parse_claude_drive_usage(output->stdout);

  std::optional<ResultEnvelope> envelope = ResultEnvelope::from_stdout(output->stdout);
  // Output with no readable envelope is classified by unreadable_output_error from the whole
  // output and the session that was attempted.
  if (!envelope)
    return failure(std::move(usage), claude::unreadable_output_error(*output, session));
  if (envelope->is_error) {
    return failure(std::move(usage),
                   claude_error::ReportedFailure{envelope->stated_failure_reason()});
  }
  std::optional<std::string> answer = envelope->structured_payload();
  if (!answer) return failure(std::move(usage), claude_error::UnreadableOutput{});
  auto result = parse_structured_result(*answer, request.context.instruction);
  if (!result) return failure(std::move(usage), from_drive_error(result.error()));
  // The conversation keeps the id claude reports, not the one passed in, so a later resume uses
  // what claude itself named.
  std::optional<std::string> session_id = envelope->reported_session_id();
  if (!session_id) return failure(std::move(usage), claude_error::MissingSessionId{});

  return DriveResponse{
      .usage = std::move(usage),
      .conversation = ConversationState::make(std::move(*session_id), runtime),
      .result = std::move(*result),
  };
}

// The probe removes the environment names from sanitized_claude_environment_names and runs under
// probe_time_limit_ through probe().
HarnessAccountStatus ClaudeHarness::account_status(const std::filesystem::path& folder) const {
  ProcessSpec spec;
  spec.program = executable_;
  spec.args = {"auth", "status"};
  spec.current_dir = folder;
  spec.env_remove = claude::sanitized_claude_environment_names();
  auto output = runner_->run(probe(std::move(spec), probe_time_limit_));

  HarnessAccountStatus status;
  status.harness_id = std::string(kClaudeHarnessId);
  if (!output) {
    // A timeout or an exceeded output limit means claude exists but did not answer usefully; every
    // other process error is taken as not installed.
    status.state = output.error() == ProcessError::kTimedOut ||
                           output.error() == ProcessError::kOutputLimitExceeded
                       ? HarnessAccountState::kUnavailable
                       : HarnessAccountState::kNotInstalled;
    return status;
  }
  auto parsed = claude::parse_claude_auth_status(output->stdout);
  if (!parsed) {
    status.state = HarnessAccountState::kUnavailable;
    return status;
  }
  // The parser's status is returned whole; the harness_id set above applies only to the two
  // failure paths.
  return std::move(*parsed);
}

}  // namespace tarnwick::harness
