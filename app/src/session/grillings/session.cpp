/*
 * Finds stores by Store Connection id, reads Grillings through them, builds queues and listings
 * across stores, and takes a Due Drive from readiness through its start to its saved end. Store
 * and runner failures travel as GrillingSessionError, and from_session turns them into the command
 * interface's fixed codes. prepare_due_now checks readiness, has the store start the run and reads
 * the Grilling back. finish_prepared_drive_with_usage later saves the end that ended_run builds
 * from the runner's outcome. Readiness answers come from the step's availability cache, which
 * replace_runner clears.
 */
#include "session/grillings/session.h"

#include <algorithm>
#include <map>
#include <type_traits>

#include "base/overloaded.h"
#include "base/try.h"

namespace tarnwick::session {

namespace {

GrillingSessionError store_error(store::StoreError error) {
  return session_error::Store{std::move(error)};
}

// Maps the store error's kind, and for a domain error the Grilling error's kind, to a fixed
// message; every other kind becomes kStoreOperationFailed.
GrillingCommandError store_command_error(const store::StoreError& error) {
  using K = store::StoreErrorKind;
  namespace fixed = contract::error;
  const auto make = [](contract::ErrorMessage e) { return GrillingCommandError::make(e); };
  switch (error.kind) {
    case K::kGrillingNotFound:
      return make(fixed::kGrillingNotFound);
    case K::kSameStore:
      return make(fixed::kSameStore);
    case K::kMigrationDriveRunning:
      return make(fixed::kMigrationDriveRunning);
    case K::kDeletionDriveRunning:
      return make(fixed::kDeleteDriveRunning);
    case K::kDomain:
      // A kDomain error without domain detail falls through to the generic message.
      if (error.domain) {
        using G = grilling::GrillingErrorKind;
        switch (error.domain->kind) {
          case G::kInvalidAttachment:
            return make(fixed::kInvalidAttachment);
          case G::kNotGrillingAuthor:
            return make(fixed::kNotGrillingAuthor);
          case G::kInvalidAnswerResponse:
            return make(fixed::kInvalidAnswerResponse);
          case G::kGrillingArchived:
            return make(fixed::kGrillingArchived);
          case G::kArchiveWhileDriveRunning:
            return make(fixed::kArchiveDriveRunning);
          default:
            break;
        }
      }
      break;
    default:
      break;
  }
  return make(fixed::kStoreOperationFailed);
}

// These two overloads let sort_by_id_text order both located copies and shared pointers by their
// Grilling's id.
const grilling::Grilling& grilling_of(const LocatedGrilling& located) { return located.grilling; }
const grilling::Grilling& grilling_of(const store::SharedGrilling& shared) { return *shared; }

// Keys are (id text, index): ids "c", "a", "b" at 0, 1, 2 sort to a1, b2, c0, and the items are
// moved into the order 1, 2, 0. The stable sort keeps listing order for equal ids.
template <class Item>
void sort_by_id_text(std::vector<Item>& grillings) {
  // The text of a UUID orders like its bytes, but keys are built once instead of per compare.
  std::vector<std::pair<std::string, std::size_t>> keys;
  keys.reserve(grillings.size());
  for (std::size_t i = 0; i < grillings.size(); ++i) {
    keys.emplace_back(grilling_of(grillings[i]).id.to_string(), i);
  }
  std::stable_sort(keys.begin(), keys.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<Item> sorted;
  sorted.reserve(grillings.size());
  for (const auto& key : keys) sorted.push_back(std::move(grillings[key.second]));
  grillings = std::move(sorted);
}

// Usage comes from the result on success and from the error on failure, so a failed run still
// reports what it used.
std::optional<grilling::DriveUsageReport> usage_of(const DriveRunOutcome& outcome) {
  return outcome ? outcome->usage : outcome.error().usage;
}

}  // namespace

base::json::RecordTable<GrillingCommandError> json_table(base::json::Tag<GrillingCommandError>) {
  using T = GrillingCommandError;
  return base::json::record<T>("GrillingCommandError", base::json::field("code", &T::code),
                               base::json::field("message", &T::message));
}

// Runner errors keep the runner's own code and message; the other kinds get a fixed one.
GrillingCommandError GrillingCommandError::from_session(const GrillingSessionError& error) {
  return std::visit(
      base::Overloaded{
          [](const session_error::Store& e) { return store_command_error(e.error); },
          [](const session_error::StoreUnavailable&) {
            return GrillingCommandError::make(contract::error::kStoreConnectionUnavailable);
          },
          [](const session_error::DuplicateStoreConnection&) {
            return GrillingCommandError::make(contract::error::kDuplicateStoreConnection);
          },
          [](const session_error::Runner& e) {
            return GrillingCommandError::make(std::string(drive_runner_error_code(e.error)),
                                              drive_runner_error_message(e.error));
          },
      },
      error);
}

bool is_live_due(const grilling::Drive& drive) {
  // A superseded Drive is not live even when its status is Due.
  return !drive.superseded && std::holds_alternative<grilling::drive_status::Due>(drive.status);
}

SessionResult<GrillingSession> GrillingSession::make(Stores stores, BoxedDriveRunner runner) {
  // Each id is compared with every id before it, so the error names the first repeat: ids a, b, a
  // fail at the third store with "a".
  for (std::size_t i = 0; i < stores.size(); ++i) {
    const std::string& id = stores[i]->connection().id;
    for (std::size_t j = 0; j < i; ++j) {
      if (stores[j]->connection().id == id) {
        return std::unexpected(session_error::DuplicateStoreConnection{id});
      }
    }
  }
  return GrillingSession(std::move(stores), std::move(runner));
}

std::optional<std::size_t> GrillingSession::position_of(
    std::string_view store_connection_id) const {
  for (std::size_t i = 0; i < stores_.size(); ++i) {
    if (stores_[i]->connection().id == store_connection_id) return i;
  }
  return std::nullopt;
}

SessionResult<std::size_t> GrillingSession::find(std::string_view store_connection_id) const {
  if (auto position = position_of(store_connection_id)) return *position;
  return std::unexpected(session_error::StoreUnavailable{std::string(store_connection_id)});
}

SessionResult<grilling::Grilling> GrillingSession::read(std::size_t position,
                                                        const grilling::GrillingId& id) {
  // A failed load and a missing Grilling are told apart; the missing one becomes
  // grilling_not_found, because callers of read need a Grilling.
  auto loaded = stores_[position]->get_grilling(id);
  if (!loaded) return std::unexpected(store_error(std::move(loaded.error())));
  if (!*loaded) return std::unexpected(store_error(store::StoreError::grilling_not_found(id)));
  return std::move(**loaded);
}

BoxedDriveRunner GrillingSession::replace_runner(BoxedDriveRunner runner) {
  // The cached sign-in answers came from the old runner, so they are cleared with the swap.
  std::swap(runner, runner_);
  availability_.reset();
  return runner;
}

SessionResult<std::size_t> GrillingSession::validate_create_grilling(
    std::string_view store_connection_id, const grilling::RuntimeSelection& selection) {
  // The runtime is checked before the store lookup, so an invalid selection is reported even for
  // an unknown store.
  if (auto checked = runner_->validate_runtime(selection); !checked) {
    return std::unexpected(session_error::Runner{checked.error()});
  }
  return find(store_connection_id);
}

std::expected<PreparedCreatedGrilling, PrepareDueError>
GrillingSession::prepare_created_grilling_deferred(std::string_view store_connection_id,
                                                   const grilling::Grilling& created) {
  auto position = find(store_connection_id);
  if (!position) return std::unexpected(PrepareDueError{position.error()});
  // A Grilling without Drives is reported as not found; the first Drive is the one prepared.
  if (created.drives.empty()) {
    return std::unexpected(
        PrepareDueError{store_error(store::StoreError::grilling_not_found(created.id))});
  }
  // TRY passes on prepare_due_now's error as is, keeping its drive_started.
  auto due = TRY(prepare_due_now(*position, created.id, created.drives.front().id));
  // The Drive may be Running by now: a failed read-back must say so.
  const bool started = due.prepared.has_value();
  auto read_back = read(*position, created.id);
  if (!read_back) return std::unexpected(PrepareDueError{std::move(read_back.error()), started});
  // The read-back copy is returned, so the caller sees the Grilling as the store holds it after
  // the start.
  return PreparedCreatedGrilling{std::move(*read_back), std::move(due.execution),
                                 std::move(due.prepared)};
}

GrillingQueue GrillingSession::queue() {
  GrillingQueue queue;
  // (authority id, Grilling id text) to the index of the kept copy and whether its store's
  // user authored it.
  std::map<std::pair<std::string, std::string>, std::pair<std::size_t, bool>> kept;
  for (auto& store : stores_) {
    const store::StoreConnection& connection = store->connection();
    auto listed = store->list_active_grillings();
    // A store that shows what it read last, because it could not be read since, says so.
    if (!listed || store->read_failure()) {
      queue.failures.push_back({connection.id, std::string(kStoreUnavailableFailure)});
    }
    if (!listed) continue;
    for (auto& grilling : *listed) {
      const bool authored = grilling.author == connection.actor.stable_id;
      auto key = std::make_pair(connection.authority_id, grilling.id.to_string());
      auto found = kept.find(key);
      // The first copy of each (authority, id) wins unless a later store's user authored it and
      // the kept copy's did not: then it is replaced at the same index. A second authored copy
      // never replaces the first.
      if (found == kept.end()) {
        kept.emplace(std::move(key), std::make_pair(queue.grillings.size(), authored));
        queue.grillings.push_back({std::move(grilling), connection.id});
      } else if (authored && !found->second.second) {
        queue.grillings[found->second.first] = {std::move(grilling), connection.id};
        found->second.second = true;
      }
    }
  }
  // The indexes in `kept` are pre-sort positions, so sorting comes after every store is listed.
  sort_by_id_text(queue.grillings);
  return queue;
}

std::vector<StoreFailure> GrillingSession::listing_failures() {
  std::vector<StoreFailure> failures;
  for (auto& store : stores_) {
    // Only a failed listing counts here; read_failure is not checked, unlike in queue.
    if (!store->list_active_shared_grillings()) {
      failures.push_back({store->connection().id, std::string(kStoreUnavailableFailure)});
    }
  }
  return failures;
}

GrillingQueue GrillingSession::queue_for_store_including_archived(
    std::string_view store_connection_id) {
  SharedListing listing = shared_listing(store_connection_id);
  GrillingQueue queue;
  queue.failures = std::move(listing.failures);
  // Each shared Grilling is copied into a LocatedGrilling for the queue.
  queue.grillings.reserve(listing.grillings.size());
  for (const store::SharedGrilling& grilling : listing.grillings) {
    queue.grillings.push_back({*grilling, std::string(store_connection_id)});
  }
  return queue;
}

SharedListing GrillingSession::shared_listing(std::string_view store_connection_id) {
  SharedListing listing;
  auto position = position_of(store_connection_id);
  // An unknown connection gives an empty listing with no failure entry.
  if (!position) return listing;
  auto& store = *stores_[*position];
  auto listed = store.list_authoritative_shared_grillings();
  if (!listed || store.read_failure()) {
    listing.failures.push_back({store.connection().id, std::string(kStoreUnavailableFailure)});
  }
  if (!listed) return listing;
  listing.grillings = std::move(*listed);
  sort_by_id_text(listing.grillings);
  return listing;
}

SessionResult<std::optional<LocatedGrilling>> GrillingSession::get_grilling(
    std::string_view store_connection_id, const grilling::GrillingId& id) {
  auto position = find(store_connection_id);
  if (!position) return std::unexpected(position.error());
  auto loaded = stores_[*position]->get_grilling(id);
  if (!loaded) return std::unexpected(store_error(std::move(loaded.error())));
  // Unlike read, a missing Grilling is a success holding nothing.
  if (!*loaded) return std::optional<LocatedGrilling>{};
  return std::optional<LocatedGrilling>{
      LocatedGrilling{std::move(**loaded), std::string(store_connection_id)}};
}

SessionResult<std::string> GrillingSession::store_user(std::string_view store_connection_id) const {
  auto position = find(store_connection_id);
  if (!position) return std::unexpected(position.error());
  return stores_[*position]->connection().actor.stable_id;
}

SessionResult<std::string> GrillingSession::store_authority_id(
    std::string_view store_connection_id) const {
  auto position = find(store_connection_id);
  if (!position) return std::unexpected(position.error());
  return stores_[*position]->connection().authority_id;
}

std::unordered_map<std::string, std::string> GrillingSession::authority_locations() const {
  std::unordered_map<std::string, std::string> locations;
  for (const auto& store : stores_) {
    // try_emplace keeps the first store in store order for each authority id.
    locations.try_emplace(store->connection().authority_id, store->connection().id);
  }
  return locations;
}

DriveReadiness GrillingSession::selection_readiness(const grilling::RuntimeSelection& selection) {
  // The persisted-runtime check comes first, so an incompatible runtime outranks waiting for a
  // connection.
  if (!runner_->validate_persisted_runtime(selection)) {
    return DriveExecutionStatus::kIncompatibleRuntime;
  }
  // availability() builds the step's cache on first use.
  if (!availability().available(selection)) return DriveExecutionStatus::kWaitingForConnection;
  return std::nullopt;
}

SessionResult<DriveReadiness> GrillingSession::drive_readiness(
    std::size_t position, const grilling::GrillingId& grilling_id) {
  auto grilling = TRY(read(position, grilling_id));
  return selection_readiness(grilling.runtime_selection);
}

SessionResult<DriveReadiness> GrillingSession::due_drive_readiness(
    std::string_view store_connection_id, const grilling::GrillingId& grilling_id,
    const grilling::DriveId& drive_id) {
  auto position = find(store_connection_id);
  if (!position) return std::unexpected(position.error());
  auto grilling = read(*position, grilling_id);
  if (!grilling) return std::unexpected(std::move(grilling.error()));
  const auto found = std::find_if(grilling->drives.begin(), grilling->drives.end(),
                                  [&](const grilling::Drive& d) { return d.id == drive_id; });
  // A missing, superseded or not-Due Drive returns an empty readiness, the same value a ready
  // Drive gets.
  if (found == grilling->drives.end() || !is_live_due(*found)) return DriveReadiness{};
  // drive_readiness reads the Grilling again, so the store is read twice here.
  return drive_readiness(*position, grilling_id);
}

std::expected<PreparedDue, PrepareDueError> GrillingSession::prepare_due_now(
    std::size_t position, const grilling::GrillingId& grilling_id,
    const grilling::DriveId& drive_id) {
  // at() throws for a position out of range.
  auto& store = *stores_.at(position);
  DriveExecution execution{store.connection().id, grilling_id, drive_id,
                           DriveExecutionStatus::kRunning};
  auto readiness = drive_readiness(position, grilling_id);
  if (!readiness) return std::unexpected(PrepareDueError{std::move(readiness.error())});
  // Held back: only the status is set and no run is started, so `prepared` stays empty.
  if (*readiness) {
    execution.status = **readiness;
    return PreparedDue{std::move(execution), std::nullopt};
  }
  // A failure here means the store started nothing, so drive_started stays false.
  auto run = store.start_run(grilling_id, drive_id);
  if (!run) return std::unexpected(PrepareDueError{store_error(std::move(run.error()))});
  auto started = read(position, grilling_id);
  // The store already marked the run Running, so this error sets drive_started and the caller can
  // queue the store for recovery.
  if (!started) return std::unexpected(PrepareDueError{std::move(started.error()), true});
  // The request gets the Grilling as re-read after the start, the run's snapshot and a fresh
  // cancellation; `execution` is copied here before the return moves it.
  PreparedDrive prepared{DomainDriveRequest{std::move(*started), run->snapshot,
                                            harness::DriveCancellation{}, drive_id},
                         execution, std::move(*run)};
  return PreparedDue{std::move(execution), std::move(prepared)};
}

grilling::OwnRun GrillingSession::ended_run(const PreparedDrive& prepared,
                                            const DriveRunOutcome& outcome) {
  grilling::OwnRun run = prepared.run;
  run.usage = usage_of(outcome);
  // Cancellation is checked first: a cancelled run ends Cancelled whatever the runner returned.
  if (prepared.request.cancellation.is_cancelled()) {
    run.end = grilling::run_end::Cancelled{};
  } else if (!outcome) {
    std::optional<std::string> reason;
    // Only DriveFailedWithReason carries a reason; every other runner error fails without one.
    if (const auto* with_reason =
            std::get_if<drive_runner_error::DriveFailedWithReason>(&outcome.error().error)) {
      reason = with_reason->reason;
    }
    run.end = grilling::run_end::Failed{"Agent Harness Drive failed", std::move(reason)};
  } else {
    run.end = grilling::run_end::Completed{outcome->result};
  }
  return run;
}

SessionResult<DriveExecution> GrillingSession::finish_prepared_drive_with_usage(
    const PreparedDrive& prepared, const DriveRunOutcome& outcome) {
  auto position = find(prepared.execution.store_connection_id);
  if (!position) return std::unexpected(position.error());
  DriveExecution execution = prepared.execution;
  const grilling::OwnRun run = ended_run(prepared, outcome);
  // Completed gives kSucceeded, Cancelled gives kCancelled, and any other end kFailed; ended_run
  // always sets an end.
  execution.status = std::visit(
      [](const auto& end) {
        using E = std::decay_t<decltype(end)>;
        if constexpr (std::is_same_v<E, grilling::run_end::Completed>) {
          return DriveExecutionStatus::kSucceeded;
        } else if constexpr (std::is_same_v<E, grilling::run_end::Cancelled>) {
          return DriveExecutionStatus::kCancelled;
        } else {
          return DriveExecutionStatus::kFailed;
        }
      },
      *run.end);
  // When the save fails, only the store's error is returned, not the execution.
  if (auto saved = stores_[*position]->finish_run(run); !saved) {
    return std::unexpected(store_error(std::move(saved.error())));
  }
  return execution;
}

std::pair<store::GrillingStore&, store::GrillingStore&> GrillingSession::two_mut(
    Stores& stores, std::size_t first, std::size_t second) {
  return {*stores.at(first), *stores.at(second)};
}

}  // namespace tarnwick::session
