#pragma once

// ConnectedSession: the stores this machine has open and the one Drive runner (a GrillingSession),
// the stores that would not open, the capability chain of the runner's last build, and whether
// the runner is out on a lease to a Drive chain or a spec draft.
//
// Reconnecting connects every configured store again and builds a new runner. A store whose
// opening would be the same as when it was opened (its connection unchanged, a Linear store's
// secret the same, no GitHub sign-in since for a GitHub store) stays as it is, with what it read
// and its polls: reconnecting must not read a tracker again under the runtime lock. Only the
// others are opened anew, and a store opened anew is first read by a poll without the lock
// (take_first_reads). Until then it shows what the store it replaces had read of the same place
// (GrillingStore::take_over), so a new secret or sign-in never shows a store emptier than it
// was; a store whose reopening failed is set aside for that until it opens again. While the runner
// is leased a reconnect is deferred: the leased Drive's store must not be reopened under it,
// because opening runs the store's own crash recovery, which would mark that Drive Interrupted. The
// lease's holder reconnects when it gives the runner back.
//
// Threads: owned by the runtime and used only under the runtime lock.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/hash.h"
#include "config/provider_connections.h"
#include "config/store_registry.h"
#include "contract/runtime_capability.h"
#include "session/grillings/session.h"
#include "session/runners/runner_factory.h"

namespace tarnwick::session {

namespace test_support {
struct RuntimeInternals;
}  // namespace test_support

class ConnectedSession {
 public:
  template <class T>
  using Result = std::expected<T, GrillingCommandError>;
  // Looks for `gh` and answers the openers for every kind of store; called at every connect,
  // because `gh` may have been installed in between.
  using StoreOpenersSource = std::function<config::StoreOpeners()>;

  // What a store was opened with. A store is opened anew when this changed.
  struct Opening {
    config::StoreConnectionDescriptor descriptor;
    std::optional<base::Sha256Digest> credential;
    // For a GitHub store, the GitHub sign-ins noted before it was opened.
    std::uint64_t github_sign_ins = 0;

    friend bool operator==(const Opening&, const Opening&) = default;
  };

  // What one connect opened and built.
  struct Opened {
    GrillingSession session;
    std::vector<config::StoreConnectionFailure> failures;
    contract::RuntimeCapabilityChainDto capability_chain;
    // By Store Connection id, every store of the session.
    std::map<std::string, Opening, std::less<>> openings;
    // The stores opened anew, not read yet.
    std::vector<std::string> unread;
    // By Store Connection id, the stores whose connection could not be opened again: what they
    // kept is taken over when it next opens.
    std::map<std::string, config::OwnedGrillingStore, std::less<>> set_aside;
  };

  // Opens every store of `stores` and builds the runner for `providers`.
  [[nodiscard]] static Result<ConnectedSession> connect(
      const config::StoreConnectionRegistry& stores,
      const config::ProviderConnectionsMetadata& providers,
      std::shared_ptr<const RunnerFactory> runner_factory, StoreOpenersSource store_openers);

  // Connects every store, keeping those whose opening is unchanged, and builds a new runner;
  // only notes that this is due while leased. On failure the session stays as it was.
  [[nodiscard]] Result<void> reconnect(const config::StoreConnectionRegistry& stores,
                                       const config::ProviderConnectionsMetadata& providers);
  // `gh` may act as another account since: the next reconnect opens every GitHub store anew.
  void note_github_sign_in() { ++github_sign_ins_; }
  // The first reads (GrillingStore::listing_poll) of the stores opened anew since the last call,
  // to run without the runtime lock.
  std::vector<std::function<void()>> take_first_reads();

  GrillingSession& session() { return session_; }
  const GrillingSession& session() const { return session_; }
  const std::vector<config::StoreConnectionFailure>& failures() const { return failures_; }
  const contract::RuntimeCapabilityChainDto& capability_chain() const { return capability_chain_; }

  // The session position of the connected store; "store_connection_unavailable" otherwise.
  [[nodiscard]] Result<std::size_t> connected_store(std::string_view store_connection_id) const;

  // --- The runner lease ---------------------------------------------------------------------

  bool leased() const { return leased_; }
  // A reconnect came while the runner was out; the runner that comes back is stale.
  bool runner_invalidated() const { return runner_invalidated_; }
  // Takes the runner out and leaves a busy stand-in that offers what it offered; throws when
  // the runner is out already. `drive`: the Drive it runs, none for other work.
  BoxedDriveRunner lease_runner(const config::ProviderConnectionsMetadata& providers,
                                std::optional<grilling::DriveId> drive = std::nullopt);
  // The Drive the leased runner runs; none while it is not leased to a Drive.
  const std::optional<grilling::DriveId>& leased_drive() const { return leased_drive_; }
  // The lease has ended: the runner is back in the session, or a reconnect follows.
  void end_lease() {
    leased_ = false;
    leased_drive_.reset();
  }

 private:
  friend struct test_support::RuntimeInternals;

  ConnectedSession(Opened opened, std::shared_ptr<const RunnerFactory> runner_factory,
                   StoreOpenersSource store_openers);

  // Opens each configured store, or keeps it from `previous` when its opening is unchanged.
  static Result<Opened> open_all(const config::StoreConnectionRegistry& registry,
                                 const config::ProviderConnectionsMetadata& providers,
                                 const RunnerFactory& runner_factory,
                                 const StoreOpenersSource& store_openers,
                                 std::uint64_t github_sign_ins, ConnectedSession* previous);

  GrillingSession session_;
  std::map<std::string, Opening, std::less<>> openings_;
  std::vector<std::string> unread_;
  std::map<std::string, config::OwnedGrillingStore, std::less<>> set_aside_;
  std::uint64_t github_sign_ins_ = 0;
  std::vector<config::StoreConnectionFailure> failures_;
  contract::RuntimeCapabilityChainDto capability_chain_;
  std::shared_ptr<const RunnerFactory> runner_factory_;
  StoreOpenersSource store_openers_;
  bool leased_ = false;
  std::optional<grilling::DriveId> leased_drive_;
  bool runner_invalidated_ = false;
};

}  // namespace tarnwick::session
