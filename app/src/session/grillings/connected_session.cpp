#include "session/grillings/connected_session.h"

#include <stdexcept>
#include <utility>

#include "base/try.h"

namespace tarnwick::session {

namespace {

// Every model and level of every Provider Connection the chain lists: what the leased runner
// offered, so selections keep being checked against it while it is away.
std::vector<OfferedSelection> offered_selections(const contract::RuntimeCapabilityChainDto& chain) {
  std::vector<OfferedSelection> offered;
  for (const auto& connection : chain.provider_connections) {
    for (const auto& model : connection.models) {
      for (const auto& level : model.reasoning_levels) {
        offered.push_back(OfferedSelection{connection.provider_connection_id, connection.provider,
                                           model.id, level});
      }
    }
  }
  return offered;
}

struct Opened {
  GrillingSession session;
  std::vector<config::StoreConnectionFailure> failures;
};

// Opens every configured store and hands them, with the runner, to a new session.
ConnectedSession::Result<Opened> open_stores(const config::StoreConnectionRegistry& registry,
                                             const config::StoreOpeners& openers,
                                             BoxedDriveRunner runner) {
  config::StoreConnectionReport report = registry.connect_all_with_github_runner(openers);
  GrillingSession::Stores stores;
  stores.reserve(report.connected.size());
  for (auto& connected : report.connected) stores.push_back(std::move(connected).into_store());
  auto session = GrillingSession::make(std::move(stores), std::move(runner));
  if (!session) return std::unexpected(GrillingCommandError::from_session(session.error()));
  return Opened{std::move(*session), std::move(report.failures)};
}

}  // namespace

ConnectedSession::ConnectedSession(GrillingSession session,
                                   std::vector<config::StoreConnectionFailure> failures,
                                   contract::RuntimeCapabilityChainDto capability_chain,
                                   std::shared_ptr<const RunnerFactory> runner_factory,
                                   StoreOpenersSource store_openers)
    : session_(std::move(session)),
      failures_(std::move(failures)),
      capability_chain_(std::move(capability_chain)),
      runner_factory_(std::move(runner_factory)),
      store_openers_(std::move(store_openers)) {}

ConnectedSession::Result<ConnectedSession> ConnectedSession::connect(
    const config::StoreConnectionRegistry& stores,
    const config::ProviderConnectionsMetadata& providers,
    std::shared_ptr<const RunnerFactory> runner_factory, StoreOpenersSource store_openers) {
  RunnerBuild built = runner_factory->build(providers);
  auto opened = TRY(open_stores(stores, store_openers(), std::move(built.runner)));
  return ConnectedSession(std::move(opened.session), std::move(opened.failures),
                          std::move(built.chain), std::move(runner_factory),
                          std::move(store_openers));
}

ConnectedSession::Result<void> ConnectedSession::reconnect(
    const config::StoreConnectionRegistry& stores,
    const config::ProviderConnectionsMetadata& providers) {
  if (leased_) {
    runner_invalidated_ = true;
    return {};
  }
  RunnerBuild built = runner_factory_->build(providers);
  auto opened = TRY(open_stores(stores, store_openers_(), std::move(built.runner)));
  session_ = std::move(opened.session);
  failures_ = std::move(opened.failures);
  capability_chain_ = std::move(built.chain);
  return {};
}

ConnectedSession::Result<std::size_t> ConnectedSession::connected_store(
    std::string_view store_connection_id) const {
  if (auto position = session_.position_of(store_connection_id)) return *position;
  return std::unexpected(GrillingCommandError::from_session(
      session_error::StoreUnavailable{std::string(store_connection_id)}));
}

BoxedDriveRunner ConnectedSession::lease_runner(
    const config::ProviderConnectionsMetadata& providers) {
  // Unreachable: the busy runner reports no connection, so no Drive is prepared while leased.
  // Thrown so the managed step's lock is poisoned rather than two agents running at once.
  if (leased_) throw std::logic_error("only one Harness runner may be leased");
  auto busy = std::make_unique<BusyDriveRunner>(WaitingDriveRunner::make(providers),
                                                offered_selections(capability_chain_));
  BoxedDriveRunner runner = session_.replace_runner(std::move(busy));
  leased_ = true;
  runner_invalidated_ = false;
  return runner;
}

}  // namespace tarnwick::session
