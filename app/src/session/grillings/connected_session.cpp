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

// Builds a new runner for the Provider Connections and hands it, with every configured store
// opened, to a new session.
ConnectedSession::Result<ConnectedSession::Opened> open_all(
    const config::StoreConnectionRegistry& registry,
    const config::ProviderConnectionsMetadata& providers, const RunnerFactory& runner_factory,
    const ConnectedSession::StoreOpenersSource& store_openers) {
  RunnerBuild built = runner_factory.build(providers);
  config::StoreConnectionReport report = registry.connect_all_with_github_runner(store_openers());
  GrillingSession::Stores stores;
  stores.reserve(report.connected.size());
  for (auto& connected : report.connected) stores.push_back(std::move(connected).into_store());
  auto session = GrillingSession::make(std::move(stores), std::move(built.runner));
  if (!session) return std::unexpected(GrillingCommandError::from_session(session.error()));
  return ConnectedSession::Opened{std::move(*session), std::move(report.failures),
                                  std::move(built.chain)};
}

}  // namespace

ConnectedSession::ConnectedSession(Opened opened,
                                   std::shared_ptr<const RunnerFactory> runner_factory,
                                   StoreOpenersSource store_openers)
    : session_(std::move(opened.session)),
      failures_(std::move(opened.failures)),
      capability_chain_(std::move(opened.capability_chain)),
      runner_factory_(std::move(runner_factory)),
      store_openers_(std::move(store_openers)) {}

ConnectedSession::Result<ConnectedSession> ConnectedSession::connect(
    const config::StoreConnectionRegistry& stores,
    const config::ProviderConnectionsMetadata& providers,
    std::shared_ptr<const RunnerFactory> runner_factory, StoreOpenersSource store_openers) {
  auto opened = TRY(open_all(stores, providers, *runner_factory, store_openers));
  return ConnectedSession(std::move(opened), std::move(runner_factory), std::move(store_openers));
}

ConnectedSession::Result<void> ConnectedSession::reconnect(
    const config::StoreConnectionRegistry& stores,
    const config::ProviderConnectionsMetadata& providers) {
  if (leased_) {
    runner_invalidated_ = true;
    return {};
  }
  auto opened = TRY(open_all(stores, providers, *runner_factory_, store_openers_));
  session_ = std::move(opened.session);
  failures_ = std::move(opened.failures);
  capability_chain_ = std::move(opened.capability_chain);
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
