#pragma once

// What the codex and claude Drive runners share: the configured Provider Connections and their
// credentials, the agent sessions kept per Grilling and conversation lane, and the steps of a
// Drive around the harness call (checks, context, request; then mapping and keeping the new
// session). Each runner adds only its harness.
//
// Threads: owned by one runner; touched under the runtime lock for validation and by the lease
// holder during a Drive, never both at once.

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "config/provider_connections.h"
#include "grilling/grilling.h"
#include "harness/catalog.h"
#include "harness/drive_context.h"
#include "harness/openrouter.h"
#include "harness/usage.h"
#include "session/runners/drive_runner.h"

namespace tarnwick::session {

// What the runners need from outside that tests replace: the keyring and OpenRouter.
struct RunnerServices {
  std::shared_ptr<config::ProviderSecretStore> secrets;
  std::shared_ptr<const harness::openrouter::OpenRouterModelTransport> openrouter;

  // The system keyring and OpenRouter's API; nothing is touched until used.
  static RunnerServices system();
};

// Initial Drives share one lane, the Question Drives of one thread another, Outcome Drives a
// third: "initial", the thread id's text, or "outcome".
std::string conversation_lane(const grilling::DriveTarget& target);

struct ConversationKey {
  grilling::GrillingId grilling;
  std::string lane;

  friend bool operator==(const ConversationKey&, const ConversationKey&) = default;
  friend auto operator<=>(const ConversationKey&, const ConversationKey&) = default;
};

// Agent sessions, in memory only: a rebuilt runner starts without any.
class ConversationSessions {
 public:
  std::optional<harness::ConversationState> find(const ConversationKey& key) const;
  void store(const ConversationKey& key, harness::ConversationState state);
  // Every session of the Grilling goes when one of them belongs to another identity.
  void forget_if_other_identity(const grilling::GrillingId& grilling,
                                const harness::ConversationIdentity& identity);
  std::size_t size() const { return sessions_.size(); }

 private:
  std::map<ConversationKey, harness::ConversationState> sessions_;
};

// A Drive checked and ready for the harness.
struct PreparedAgentDrive {
  harness::ResolvedRuntime runtime;
  config::ProviderConnection connection;
  grilling::DriveTarget target;
  ConversationKey key;
  harness::DriveRequest request;
  std::vector<grilling::QuestionTurnRef> related_turns;
};

class AgentRunnerCore {
 public:
  AgentRunnerCore(std::string harness, config::ProviderConnectionsMetadata descriptors,
                  std::shared_ptr<config::ProviderSecretStore> secrets,
                  std::filesystem::path folder)
      : harness_(std::move(harness)),
        descriptors_(descriptors),
        registry_(std::move(descriptors), std::move(secrets)),
        folder_(std::move(folder)) {}

  const std::string& harness() const { return harness_; }
  const config::ProviderConnectionsMetadata& descriptors() const { return descriptors_; }
  const std::filesystem::path& folder() const { return folder_; }
  const ConversationSessions& sessions() const { return sessions_; }
  config::ProviderConnectionRegistry& registry() { return registry_; }

  // The configured connection the selection names by a valid id, with the selection's harness
  // and a kind that stands for the selection's provider.
  const config::ProviderConnectionDescriptor* matching_descriptor(
      const harness::RuntimeSelection& selection) const;
  // That connection with its credential, or none.
  std::optional<config::ProviderConnection> resolve_connection(
      const harness::RuntimeSelection& selection);

  // Everything up to the harness call; the harness is the caller's. `typed` is the runner's
  // typed_runtime of the snapshot's selection.
  [[nodiscard]] std::expected<PreparedAgentDrive, DriveRunFailure> prepare(
      const DomainDriveRequest& request, const std::optional<harness::ResolvedRuntime>& typed,
      const std::filesystem::path& working_folder);

  // Maps a harness answer and keeps its session; a failure keeps the stored session.
  [[nodiscard]] DriveRunOutcome finish(const PreparedAgentDrive& prepared,
                                       harness::DriveResponse response);

 private:
  std::string harness_;
  config::ProviderConnectionsMetadata descriptors_;
  config::ProviderConnectionRegistry registry_;
  std::filesystem::path folder_;
  ConversationSessions sessions_;
};

}  // namespace tarnwick::session
