#include "session/grillings/connected_session.h"

#include <algorithm>
#include <set>
#include <stdexcept>
#include <utility>
#include <variant>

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

}  // namespace

ConnectedSession::Result<ConnectedSession::Opened> ConnectedSession::open_all(
    const config::StoreConnectionRegistry& registry,
    const config::ProviderConnectionsMetadata& providers, const RunnerFactory& runner_factory,
    const StoreOpenersSource& store_openers, std::uint64_t github_sign_ins,
    ConnectedSession* previous) {
  RunnerBuild built = runner_factory.build(providers);
  // Looked for once, and only when a store is to be opened: `gh` may have been installed since.
  std::optional<config::StoreOpeners> openers;
  const bool in_step = previous != nullptr && previous->session_.in_step();

  std::vector<config::StoreConnectionFailure> failures;
  std::map<std::string, Opening, std::less<>> openings;
  std::vector<std::string> unread;
  // Nothing is taken from the previous session until the new one is sure to be made: a refusal,
  // or an opener that throws, leaves it whole.
  std::map<std::string, std::size_t, std::less<>> previous_positions;
  if (previous != nullptr) {
    for (std::size_t i = 0; i < previous->session_.store_count(); ++i) {
      previous_positions.emplace(previous->session_.store_at(i).connection().id, i);
    }
  }
  // Per store of the new session, in configuration order: its position in the previous session
  // when it is kept, else the store opened anew.
  std::vector<std::variant<std::size_t, config::OwnedGrillingStore>> slots;
  // Configured stores that did not open: what their previous store kept waits for their next
  // opening.
  std::set<std::string, std::less<>> not_opened;
  for (const config::StoreConnectionDescriptor& descriptor : registry.config().connections) {
    Opening wanted{descriptor, registry.credential_digest(descriptor.id), 0};
    if (std::holds_alternative<config::store_connection_kind::Github>(descriptor.kind)) {
      wanted.github_sign_ins = github_sign_ins;
    }
    if (previous != nullptr) {
      const auto position = previous_positions.find(descriptor.id);
      const auto known = previous->openings_.find(descriptor.id);
      if (position != previous_positions.end() && known != previous->openings_.end() &&
          known->second == wanted) {
        slots.emplace_back(position->second);
        openings.emplace(descriptor.id, std::move(wanted));
        continue;
      }
    }
    if (!openers) openers = store_openers();
    auto opened = registry.connect(descriptor, *openers);
    if (!opened) {
      failures.push_back({descriptor.id, descriptor.name, opened.error()});
      not_opened.insert(descriptor.id);
      continue;
    }
    // A store joining a step that began without it takes part in it like the others.
    if (in_step) (*opened)->begin_step();
    slots.emplace_back(std::move(*opened));
    openings.emplace(descriptor.id, std::move(wanted));
    unread.push_back(descriptor.id);
  }

  std::set<std::string_view> ids;
  for (const auto& slot : slots) {
    const store::GrillingStore& store =
        std::holds_alternative<std::size_t>(slot)
            ? previous->session_.store_at(std::get<std::size_t>(slot))
            : *std::get<config::OwnedGrillingStore>(slot);
    if (!ids.insert(store.connection().id).second) {
      return std::unexpected(GrillingCommandError::from_session(
          session_error::DuplicateStoreConnection{store.connection().id}));
    }
  }
  GrillingSession::Stores stores;
  stores.reserve(slots.size());
  for (auto& slot : slots) {
    if (auto* position = std::get_if<std::size_t>(&slot)) {
      stores.push_back(std::move(previous->session_.stores()[*position]));
    } else {
      stores.push_back(std::move(std::get<config::OwnedGrillingStore>(slot)));
    }
  }
  auto session = GrillingSession::make(std::move(stores), std::move(built.runner));
  if (!session) return std::unexpected(GrillingCommandError::from_session(session.error()));
  if (in_step) session->continue_step();

  // From here on the new session is made. A store opened anew shows what the one it replaces
  // kept until it has read for itself, so that reopening it (a new secret, a sign-in) never
  // shows it emptier than it was.
  std::map<std::string, config::OwnedGrillingStore, std::less<>> set_aside;
  if (previous != nullptr) {
    for (const std::string& id : unread) {
      store::GrillingStore& opened = session->store_at(*session->position_of(id));
      if (auto waiting = previous->set_aside_.find(id); waiting != previous->set_aside_.end()) {
        opened.take_over(*waiting->second);
      } else if (auto position = previous_positions.find(id);
                 position != previous_positions.end()) {
        opened.take_over(previous->session_.store_at(position->second));
      }
    }
    for (const std::string& id : not_opened) {
      if (auto waiting = previous->set_aside_.find(id); waiting != previous->set_aside_.end()) {
        set_aside.insert(previous->set_aside_.extract(waiting));
      } else if (auto position = previous_positions.find(id);
                 position != previous_positions.end()) {
        auto& store = previous->session_.stores()[position->second];
        if (in_step) store->end_step();
        set_aside.emplace(id, std::move(store));
      }
    }
  }
  return Opened{std::move(*session), std::move(failures), std::move(built.chain),
                std::move(openings), std::move(unread),   std::move(set_aside)};
}

ConnectedSession::ConnectedSession(Opened opened,
                                   std::shared_ptr<const RunnerFactory> runner_factory,
                                   StoreOpenersSource store_openers)
    : session_(std::move(opened.session)),
      openings_(std::move(opened.openings)),
      unread_(std::move(opened.unread)),
      set_aside_(std::move(opened.set_aside)),
      failures_(std::move(opened.failures)),
      capability_chain_(std::move(opened.capability_chain)),
      runner_factory_(std::move(runner_factory)),
      store_openers_(std::move(store_openers)) {}

ConnectedSession::Result<ConnectedSession> ConnectedSession::connect(
    const config::StoreConnectionRegistry& stores,
    const config::ProviderConnectionsMetadata& providers,
    std::shared_ptr<const RunnerFactory> runner_factory, StoreOpenersSource store_openers) {
  auto opened = TRY(open_all(stores, providers, *runner_factory, store_openers, 0, nullptr));
  return ConnectedSession(std::move(opened), std::move(runner_factory), std::move(store_openers));
}

ConnectedSession::Result<void> ConnectedSession::reconnect(
    const config::StoreConnectionRegistry& stores,
    const config::ProviderConnectionsMetadata& providers) {
  if (leased_) {
    runner_invalidated_ = true;
    return {};
  }
  auto opened =
      TRY(open_all(stores, providers, *runner_factory_, store_openers_, github_sign_ins_, this));
  // The stores not kept go with the previous session.
  session_ = std::move(opened.session);
  openings_ = std::move(opened.openings);
  // A store opened anew before whose first read was never taken is read with the new ones.
  std::erase_if(unread_, [&](const std::string& id) {
    return !session_.position_of(id) || std::ranges::find(opened.unread, id) != opened.unread.end();
  });
  unread_.insert(unread_.end(), opened.unread.begin(), opened.unread.end());
  set_aside_ = std::move(opened.set_aside);
  failures_ = std::move(opened.failures);
  capability_chain_ = std::move(opened.capability_chain);
  return {};
}

std::vector<std::function<void()>> ConnectedSession::take_first_reads() {
  std::vector<std::function<void()>> polls;
  for (const std::string& id : std::exchange(unread_, {})) {
    const auto position = session_.position_of(id);
    if (!position) continue;
    if (auto poll = session_.store_at(*position).listing_poll(true))
      polls.push_back(std::move(poll));
  }
  return polls;
}

ConnectedSession::Result<std::size_t> ConnectedSession::connected_store(
    std::string_view store_connection_id) const {
  if (auto position = session_.position_of(store_connection_id)) return *position;
  return std::unexpected(GrillingCommandError::from_session(
      session_error::StoreUnavailable{std::string(store_connection_id)}));
}

BoxedDriveRunner ConnectedSession::lease_runner(
    const config::ProviderConnectionsMetadata& providers, std::optional<grilling::DriveId> drive) {
  // Unreachable: the busy runner reports no connection, so no Drive is prepared while leased.
  // Thrown so the managed step's lock is poisoned rather than two agents running at once.
  if (leased_) throw std::logic_error("only one Harness runner may be leased");
  auto busy = std::make_unique<BusyDriveRunner>(WaitingDriveRunner::make(providers),
                                                offered_selections(capability_chain_));
  BoxedDriveRunner runner = session_.replace_runner(std::move(busy));
  leased_ = true;
  leased_drive_ = std::move(drive);
  runner_invalidated_ = false;
  return runner;
}

}  // namespace tarnwick::session
