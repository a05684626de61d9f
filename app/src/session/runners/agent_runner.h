#pragma once

// What the codex and claude Drive runners share: the configured Provider Connections and their
// credentials, the agent sessions kept per Grilling and conversation lane, the steps of a Drive
// around the harness call (checks, context, request; then mapping and keeping the new session),
// and AgentDriveRunner, the runner itself, which leaves to each tool only what the tool does its
// own way.
//
// Threads: owned by one runner; touched under the runtime lock for validation and by the lease
// holder during a Drive, never both at once.

#include <expected>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "base/try.h"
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
  AgentRunnerCore(config::ProviderConnectionsMetadata descriptors,
                  std::shared_ptr<config::ProviderSecretStore> secrets,
                  std::filesystem::path folder)
      : descriptors_(descriptors),
        registry_(std::move(descriptors), std::move(secrets)),
        folder_(std::move(folder)) {}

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
  config::ProviderConnectionsMetadata descriptors_;
  config::ProviderConnectionRegistry registry_;
  std::filesystem::path folder_;
  ConversationSessions sessions_;
};

// The refusal of a Drive the agent ran and failed: with the tool's reason when it gave one.
DriveRunnerError agent_drive_failure(std::optional<std::string> reason);

// The Drive runner of one agent tool. `Agent` names the tool's Harness and Error and says what
// the tool does its own way: which connection kind signs in through the tool (kSignInKind, asked
// with signed_in) and which needs only its key (kApiKeyKind), how a Drive runs (drive), which
// failure keeps its reason (failure_reason), and whether a stored selection the catalogue cannot
// resolve waits for its connection instead of being incompatible (waits_for_models).
template <class Agent>
class AgentDriveRunner : public DriveRunner {
 public:
  using Harness = typename Agent::Harness;

  // The selection typed and resolved against this runner's catalogue.
  std::optional<harness::ResolvedRuntime> typed_runtime(
      const grilling::RuntimeSelection& selection) const {
    auto typed = harness::RuntimeSelection::try_from(selection);
    if (!typed) return std::nullopt;
    auto resolved = harness_.catalog().resolve(*typed);
    if (!resolved) return std::nullopt;
    return std::move(*resolved);
  }

  [[nodiscard]] DriveRunCheck validate_runtime(
      const grilling::RuntimeSelection& selection) const override {
    if (!typed_runtime(selection)) return incompatible();
    return {};
  }

  DriveRunCheck validate_persisted_runtime(
      const grilling::RuntimeSelection& selection) const override {
    auto typed = harness::RuntimeSelection::try_from(selection);
    if (!typed) return incompatible();
    if (harness_.catalog().resolve(*typed)) return {};
    if (Agent::waits_for_models(harness_.catalog(), core_.descriptors(), *typed)) return {};
    return incompatible();
  }

  bool connection_available(const grilling::RuntimeSelection& selection) override {
    auto typed = typed_runtime(selection);
    if (!typed) return false;
    auto connection = core_.resolve_connection(typed->selection);
    if (!connection) return false;
    if (connection->kind == Agent::kSignInKind) return Agent::signed_in(harness_, core_.folder());
    return connection->kind == Agent::kApiKeyKind;
  }

  [[nodiscard]] DriveRunOutcome run(DomainDriveRequest request,
                                    const std::filesystem::path& working_folder,
                                    const DriveProgressCallback& on_progress) override {
    auto prepared = TRY(
        core_.prepare(request, typed_runtime(request.snapshot.runtime_selection), working_folder));
    auto answered = Agent::drive(harness_, prepared.request, prepared.connection, on_progress);
    if (!answered) {
      return std::unexpected(DriveRunFailure{
          agent_drive_failure(Agent::failure_reason(answered.error().error)),
          answered.error().usage});
    }
    return core_.finish(prepared, std::move(*answered));
  }

  const harness::RuntimeCatalog& catalog() const { return harness_.catalog(); }
  const ConversationSessions& sessions() const { return core_.sessions(); }

 protected:
  // `harness` already carries the runner's catalogue.
  AgentDriveRunner(Harness harness, AgentRunnerCore core)
      : harness_(std::move(harness)), core_(std::move(core)) {}

 private:
  static DriveRunCheck incompatible() {
    return std::unexpected(DriveRunnerError{drive_runner_error::IncompatibleRuntime{}});
  }

  Harness harness_;
  AgentRunnerCore core_;
};

}  // namespace tarnwick::session
