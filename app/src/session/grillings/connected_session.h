#pragma once

// ConnectedSession: the stores this machine has open and the one Drive runner (a GrillingSession),
// the stores that would not open, the capability chain of the runner's last build, and whether
// the runner is out on a lease to a Drive chain or a spec draft.
//
// Reconnecting opens every store again and builds a new runner. While the runner is leased that
// is deferred: the leased Drive's store must not be reopened under it, because opening runs the
// store's own crash recovery, which would mark that Drive Interrupted. The lease's holder
// reconnects when it gives the runner back.
//
// Threads: owned by the runtime and used only under the runtime lock.

#include <cstddef>
#include <expected>
#include <functional>
#include <memory>
#include <string_view>
#include <vector>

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

  // What one connect opened and built.
  struct Opened {
    GrillingSession session;
    std::vector<config::StoreConnectionFailure> failures;
    contract::RuntimeCapabilityChainDto capability_chain;
  };

  // Opens every store of `stores` and builds the runner for `providers`.
  [[nodiscard]] static Result<ConnectedSession> connect(
      const config::StoreConnectionRegistry& stores,
      const config::ProviderConnectionsMetadata& providers,
      std::shared_ptr<const RunnerFactory> runner_factory, StoreOpenersSource store_openers);

  // Opens every store and builds a new runner; only notes that this is due while leased.
  [[nodiscard]] Result<void> reconnect(const config::StoreConnectionRegistry& stores,
                                       const config::ProviderConnectionsMetadata& providers);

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
  // the runner is out already.
  BoxedDriveRunner lease_runner(const config::ProviderConnectionsMetadata& providers);
  // The lease has ended: the runner is back in the session, or a reconnect follows.
  void end_lease() { leased_ = false; }

 private:
  friend struct test_support::RuntimeInternals;

  ConnectedSession(Opened opened, std::shared_ptr<const RunnerFactory> runner_factory,
                   StoreOpenersSource store_openers);

  GrillingSession session_;
  std::vector<config::StoreConnectionFailure> failures_;
  contract::RuntimeCapabilityChainDto capability_chain_;
  std::shared_ptr<const RunnerFactory> runner_factory_;
  StoreOpenersSource store_openers_;
  bool leased_ = false;
  bool runner_invalidated_ = false;
};

}  // namespace tarnwick::session
