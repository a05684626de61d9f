/*
 * Supplies the claude-specific parts of AgentDriveRunner: a catalogue of bundled models per claude
 * connection, the sign-in check, the Drive call and the extraction of a failure reason.
 */
#include "session/runners/claude_runner.h"

#include <utility>

#include "harness/claude.h"

namespace tarnwick::session {

harness::RuntimeCatalog claude_runtime_catalog(
    const config::ProviderConnectionsMetadata& descriptors) {
  // Each claude connection adds the same bundled model list under its own id, with the provider
  // derived from its kind; connections of other harnesses leave the catalogue unchanged.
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

bool ClaudeAgent::signed_in(const Harness& tool, const std::filesystem::path& folder) {
  // Any account state other than connected, including an error reading it, counts as not signed
  // in.
  return tool.account_status(folder).state == harness::HarnessAccountState::kConnected;
}

harness::ClaudeDriveOutcome ClaudeAgent::drive(const Harness& tool,
                                               const harness::DriveRequest& request,
                                               const config::ProviderConnection& connection,
                                               const DriveProgressCallback&) {
  // The progress callback is unnamed and dropped, so claude Drives report only their final
  // outcome.
  return tool.drive_with_usage(request, connection);
}

std::optional<std::string> ClaudeAgent::failure_reason(const Error& error) {
  namespace ce = harness::claude_error;
  // Only these two error kinds carry a reason; every other claude error returns none, and the
  // runner reports a failure without one.
  if (const auto* exited = std::get_if<ce::ExitedWithFailure>(&error)) return exited->reason;
  if (const auto* stated = std::get_if<ce::ReportedFailure>(&error)) return stated->reason;
  return std::nullopt;
}

// Explicit instantiation matching the extern declaration in the header, so the template's members
// are compiled once here.
template class AgentDriveRunner<ClaudeAgent>;

}  // namespace tarnwick::session
