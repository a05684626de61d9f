#include "session/runners/claude_runner.h"

#include <utility>

#include "harness/claude.h"

namespace tarnwick::session {

namespace {

using config::ProviderConnectionKind;

// The failed agent process and a failure the agent states itself keep its reason.
DriveRunnerError runner_error(const harness::ClaudeError& error) {
  namespace ce = harness::claude_error;
  std::optional<std::string> reason;
  if (const auto* exited = std::get_if<ce::ExitedWithFailure>(&error)) reason = exited->reason;
  if (const auto* stated = std::get_if<ce::ReportedFailure>(&error)) reason = stated->reason;
  if (reason) return drive_runner_error::DriveFailedWithReason{std::move(*reason)};
  return drive_runner_error::DriveFailed{};
}

}  // namespace

harness::RuntimeCatalog claude_runtime_catalog(
    const config::ProviderConnectionsMetadata& descriptors) {
  auto catalog = harness::RuntimeCatalog::local_default();
  for (const auto& descriptor : descriptors.connections) {
    if (descriptor.harness != harness::kClaudeHarnessId) continue;
    catalog = std::move(catalog).with_models(harness::kClaudeHarnessId,
                                             harness::provider_for(descriptor.kind),
                                             descriptor.id.to_string(),
                                             harness::claude::claude_bundled_models());
  }
  return catalog;
}

std::optional<harness::ResolvedRuntime> ClaudeDriveRunner::typed_runtime(
    const grilling::RuntimeSelection& selection) const {
  auto typed = harness::RuntimeSelection::try_from(selection);
  if (!typed) return std::nullopt;
  auto resolved = harness_.catalog().resolve(*typed);
  if (!resolved) return std::nullopt;
  return std::move(*resolved);
}

DriveRunCheck ClaudeDriveRunner::validate_runtime(
    const grilling::RuntimeSelection& selection) const {
  if (!typed_runtime(selection)) {
    return std::unexpected(DriveRunnerError{drive_runner_error::IncompatibleRuntime{}});
  }
  return {};
}

DriveRunCheck ClaudeDriveRunner::validate_persisted_runtime(
    const grilling::RuntimeSelection& selection) const {
  return validate_runtime(selection);
}

bool ClaudeDriveRunner::connection_available(const grilling::RuntimeSelection& selection) {
  auto typed = typed_runtime(selection);
  if (!typed) return false;
  auto connection = core_.resolve_connection(typed->selection);
  if (!connection) return false;
  switch (connection->kind) {
    case ProviderConnectionKind::kAnthropicSubscription:
      return harness_.account_status(core_.folder()).state ==
             harness::HarnessAccountState::kConnected;
    case ProviderConnectionKind::kAnthropicApiKey:
      return true;
    case ProviderConnectionKind::kOpenAiSubscription:
    case ProviderConnectionKind::kOpenRouterApiKey:
      return false;
  }
  return false;
}

DriveRunOutcome ClaudeDriveRunner::run(DomainDriveRequest request,
                                       const std::filesystem::path& working_folder,
                                       const DriveProgressCallback&) {
  auto prepared =
      core_.prepare(request, typed_runtime(request.snapshot.runtime_selection), working_folder);
  if (!prepared) return std::unexpected(std::move(prepared.error()));
  auto answered = harness_.drive_with_usage(prepared->request, prepared->connection);
  if (!answered) {
    return std::unexpected(DriveRunFailure{runner_error(answered.error().error),
                                           answered.error().usage});
  }
  return core_.finish(*prepared, std::move(*answered));
}

}  // namespace tarnwick::session
