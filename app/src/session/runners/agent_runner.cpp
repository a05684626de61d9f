/*
 * Prepares and finishes agent Drives. It resolves the runtime's provider connection, validates the
 * target, and builds the harness request with any stored conversation. After the run it maps the
 * harness result and stores the returned conversation. finish takes the PreparedAgentDrive that
 * prepare produced, so prepare comes first. Conversations are kept per Grilling and per lane: a
 * question thread, "initial" or "outcome". A Grilling's conversations are all dropped when a Drive
 * arrives under a different runtime identity.
 */
#include "session/runners/agent_runner.h"

#include <algorithm>
#include <iterator>

#include "config/libsecret_store.h"
#include "session/runners/drive_mapping.h"

namespace tarnwick::session {

RunnerServices RunnerServices::system() {
  // Wires the keyring-backed provider secret store over libsecret and the HTTP OpenRouter model
  // transport.
  return RunnerServices{
      std::make_shared<config::KeyringProviderSecretStore>(
          std::make_shared<config::LibsecretSecretStore>()),
      std::make_shared<harness::openrouter::HttpOpenRouterModelTransport>(
          harness::openrouter::HttpOpenRouterModelTransport::make()),
  };
}

std::string conversation_lane(const grilling::DriveTarget& target) {
  if (const auto* question = std::get_if<grilling::drive_target::Question>(&target)) {
    return question->turn.thread_id.to_string();
  }
  // Question Drives share one conversation per thread id. Any target that is neither Question nor
  // Initial falls into the single "outcome" lane.
  return std::holds_alternative<grilling::drive_target::Initial>(target) ? "initial" : "outcome";
}

std::optional<harness::ConversationState> ConversationSessions::find(
    const ConversationKey& key) const {
  auto found = sessions_.find(key);
  if (found == sessions_.end()) return std::nullopt;
  // Returns a copy of the stored state. An empty result means the Drive starts a new conversation.
  return found->second;
}

void ConversationSessions::store(const ConversationKey& key, harness::ConversationState state) {
  sessions_.insert_or_assign(key, std::move(state));
}

void ConversationSessions::forget_if_other_identity(const grilling::GrillingId& grilling,
                                                    const harness::ConversationIdentity& identity) {
  // If any entry of this Grilling has a different identity, all of the Grilling's entries are
  // erased, including matching ones. Other Grillings are untouched.
  const bool other = std::ranges::any_of(sessions_, [&](const auto& entry) {
    return entry.first.grilling == grilling && entry.second.identity != identity;
  });
  if (!other) return;
  std::erase_if(sessions_, [&](const auto& entry) { return entry.first.grilling == grilling; });
}

const config::ProviderConnectionDescriptor* AgentRunnerCore::matching_descriptor(
    const harness::RuntimeSelection& selection) const {
  // Returns nullptr unless the id parses, is listed, and matches the selection's harness and
  // provider kind. A stale or mismatched selection therefore never resolves to another connection.
  auto id = config::ProviderConnectionId::parse(selection.provider_connection);
  if (!id) return nullptr;
  auto found = std::ranges::find(descriptors_.connections, *id,
                                 &config::ProviderConnectionDescriptor::id);
  if (found == descriptors_.connections.end()) return nullptr;
  if (found->harness != selection.harness) return nullptr;
  if (harness::provider_for(found->kind) != selection.provider) return nullptr;
  return &*found;
}

std::optional<config::ProviderConnection> AgentRunnerCore::resolve_connection(
    const harness::RuntimeSelection& selection) {
  const config::ProviderConnectionDescriptor* descriptor = matching_descriptor(selection);
  if (descriptor == nullptr) return std::nullopt;
  auto resolved = registry_.resolve(descriptor->id);
  if (!resolved) return std::nullopt;
  return std::move(*resolved);
}

std::expected<PreparedAgentDrive, DriveRunFailure> AgentRunnerCore::prepare(
    const DomainDriveRequest& request, const std::optional<harness::ResolvedRuntime>& typed,
    const std::filesystem::path& working_folder) {
  // Without a typed runtime the Drive fails as IncompatibleRuntime before any connection is
  // resolved.
  if (!typed) return std::unexpected(DriveRunFailure{drive_runner_error::IncompatibleRuntime{}});
  auto connection = resolve_connection(typed->selection);
  if (!connection) {
    return std::unexpected(DriveRunFailure{drive_runner_error::ProviderConnectionUnavailable{}});
  }
  auto target = validated_target(request);
  if (!target) return std::unexpected(DriveRunFailure{target.error()});

  const grilling::GrillingId& grilling = request.grilling.id;
  // This must run before sessions_.find(key) below, so a conversation from a different runtime is
  // never resumed.
  sessions_.forget_if_other_identity(grilling, harness::ConversationIdentity::from_runtime(*typed));
  ConversationKey key{grilling, conversation_lane(*target)};

  auto context = build_drive_context(request, *target);
  if (!context) return std::unexpected(DriveRunFailure{context.error()});

  harness::DriveRequest drive{
      .runtime_selection = typed->selection,
      .context = std::move(*context),
      .working_folder = working_folder.string(),
      .conversation = sessions_.find(key),
      .cancellation = request.cancellation,
  };
  // The related assessment turns are carried along because finish needs them to map the result.
  return PreparedAgentDrive{*typed,
                            std::move(*connection),
                            *target,
                            std::move(key),
                            std::move(drive),
                            request.snapshot.related_question_assessment_turns};
}

DriveRunnerError agent_drive_failure(std::optional<std::string> reason) {
  // A harness reason is kept in the error when one is given; otherwise the plain DriveFailed is
  // returned.
  if (reason) return drive_runner_error::DriveFailedWithReason{std::move(*reason)};
  return drive_runner_error::DriveFailed{};
}

DriveRunOutcome AgentRunnerCore::finish(const PreparedAgentDrive& prepared,
                                        harness::DriveResponse response) {
  auto mapped = map_result(prepared.target, prepared.related_turns, response.result);
  // When mapping fails, usage is still reported but the conversation is not stored. The lane keeps
  // its earlier state for the next Drive.
  if (!mapped) return std::unexpected(DriveRunFailure{mapped.error(), response.usage});
  sessions_.store(prepared.key, std::move(response.conversation));
  return DriveRunSuccess{std::move(*mapped), response.usage};
}

}  // namespace tarnwick::session
