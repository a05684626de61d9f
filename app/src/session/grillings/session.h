#pragma once

// GrillingSession: the connected Grilling stores and the one Drive runner. Every Grilling
// operation of the runtime finds its store here by Store Connection id, and every Drive is made
// ready, started and finished through it. The session keeps no Grillings of its own: each call
// reads from, or writes through, a store.
//
// Threads: owned by the runtime and used only under the runtime lock; store calls (HTTP requests
// and `gh` runs for remote stores) happen under that lock. The runner's `run` is never called
// from here: the leased runner runs outside the lock.

#include <cstddef>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include "base/json.h"
#include "config/store_registry.h"
#include "contract/errors.h"
#include "grilling/grilling.h"
#include "session/runners/drive_runner.h"
#include "store/grilling_store.h"

namespace tarnwick::session {

inline constexpr std::string_view kStoreUnavailableFailure = "Store is unavailable";

struct LocatedGrilling {
  grilling::Grilling grilling;
  std::string store_connection_id;

  friend bool operator==(const LocatedGrilling&, const LocatedGrilling&) = default;
};

struct StoreFailure {
  std::string store_connection_id;
  std::string message;

  friend bool operator==(const StoreFailure&, const StoreFailure&) = default;
};

struct GrillingQueue {
  std::vector<LocatedGrilling> grillings;
  std::vector<StoreFailure> failures;
};

// One store's Grillings as the store hands them out, uncopied.
struct SharedListing {
  std::vector<store::SharedGrilling> grillings;
  std::vector<StoreFailure> failures;
};

// The order and words of DriveExecutionStatusDto.
enum class DriveExecutionStatus {
  kRunning,
  kSucceeded,
  kFailed,
  kCancelled,
  kWaitingForConnection,
  kIncompatibleRuntime,
};

struct DriveExecution {
  std::string store_connection_id;
  grilling::GrillingId grilling_id;
  grilling::DriveId drive_id;
  DriveExecutionStatus status = DriveExecutionStatus::kRunning;

  friend bool operator==(const DriveExecution&, const DriveExecution&) = default;
};

// A Drive its store has marked Running: what the runner gets, and the runtime's record of it.
struct PreparedDrive {
  DomainDriveRequest request;
  DriveExecution execution;
  // The run the store started, as this host keeps it.
  grilling::OwnRun run;
};

// What holds a Due Drive back: kWaitingForConnection or kIncompatibleRuntime; none when nothing.
using DriveReadiness = std::optional<DriveExecutionStatus>;

namespace session_error {

struct Store {
  store::StoreError error;
  friend bool operator==(const Store&, const Store&) = default;
};
struct StoreUnavailable {
  std::string store_connection_id;
  friend bool operator==(const StoreUnavailable&, const StoreUnavailable&) = default;
};
struct DuplicateStoreConnection {
  std::string store_connection_id;
  friend bool operator==(const DuplicateStoreConnection&,
                         const DuplicateStoreConnection&) = default;
};
struct Runner {
  DriveRunnerError error;
  friend bool operator==(const Runner&, const Runner&) = default;
};

}  // namespace session_error

using GrillingSessionError =
    std::variant<session_error::Store, session_error::StoreUnavailable,
                 session_error::DuplicateStoreConnection, session_error::Runner>;

template <class T>
using SessionResult = std::expected<T, GrillingSessionError>;

// The one error of the command interface.
struct GrillingCommandError {
  std::string code;
  std::string message;

  static GrillingCommandError make(std::string code, std::string message) {
    return {std::move(code), std::move(message)};
  }
  static GrillingCommandError make(contract::ErrorMessage error) {
    return {std::string(error.code.text), std::string(error.message)};
  }
  // For a code whose message is put together where it is raised.
  static GrillingCommandError make(contract::ErrorCode code, std::string message) {
    return {std::string(code.text), std::move(message)};
  }
  // The fixed code and message of the failure's kind.
  static GrillingCommandError from_session(const GrillingSessionError& error);

  friend bool operator==(const GrillingCommandError&, const GrillingCommandError&) = default;
};

// The failure value a command answers with: {"code":...,"message":...}, nothing else.
base::json::RecordTable<GrillingCommandError> json_table(base::json::Tag<GrillingCommandError>);

// A prepare_due_now that failed. `drive_started` tells that the store had already marked the
// Drive Running, so it stays Running until a recovery pass interrupts it.
struct PrepareDueError {
  GrillingSessionError error;
  bool drive_started = false;

  friend bool operator==(const PrepareDueError&, const PrepareDueError&) = default;
};

struct PreparedDue {
  DriveExecution execution;
  std::optional<PreparedDrive> prepared;
};

struct PreparedCreatedGrilling {
  grilling::Grilling grilling;
  DriveExecution execution;
  std::optional<PreparedDrive> prepared;
};

// True for a Drive that is neither superseded nor anything but Due.
bool is_live_due(const grilling::Drive& drive);

class GrillingSession {
 public:
  using Stores = std::vector<config::OwnedGrillingStore>;

  // DuplicateStoreConnection at the first repeated Store Connection id.
  [[nodiscard]] static SessionResult<GrillingSession> make(Stores stores, BoxedDriveRunner runner);

  GrillingSession(GrillingSession&&) noexcept = default;
  GrillingSession& operator=(GrillingSession&&) noexcept = default;

  std::size_t store_count() const { return stores_.size(); }
  store::GrillingStore& store_at(std::size_t position) { return *stores_.at(position); }
  std::optional<std::size_t> position_of(std::string_view store_connection_id) const;

  DriveRunner& runner() { return *runner_; }
  // Forgets the sign-in answers remembered so far; called as each locked step begins, so that
  // a step asks each selection at most once and the next step asks again. The stores are told
  // too, so that a step lists each store at most once (GrillingStore::begin_step).
  void begin_step() {
    availability_.reset();
    in_step_ = true;
    for (auto& store : stores_) store->begin_step();
  }
  void end_step() {
    in_step_ = false;
    for (auto& store : stores_) store->end_step();
  }
  bool in_step() const { return in_step_; }
  // A session made within a step, from stores that have each begun it already.
  void continue_step() { in_step_ = true; }
  // The stores' polls (GrillingStore::listing_poll), to run without the runtime lock; `asked`
  // for a refresh the user asked for.
  std::vector<std::function<void()>> listing_polls(bool asked) {
    std::vector<std::function<void()>> out;
    for (auto& store : stores_) {
      if (auto poll = store->listing_poll(asked)) out.push_back(std::move(poll));
    }
    return out;
  }
  // The current step's memory of connection_available answers.
  ConnectionAvailabilityCache& availability() {
    if (!availability_) availability_.emplace(*runner_);
    return *availability_;
  }
  // Puts `runner` in the slot and hands back the one that was there (the lease swaps in a busy
  // runner and back).
  BoxedDriveRunner replace_runner(BoxedDriveRunner runner);

  // The runner's validate_runtime, then the store's position.
  [[nodiscard]] SessionResult<std::size_t> validate_create_grilling(
      std::string_view store_connection_id, const grilling::RuntimeSelection& selection);
  [[nodiscard]] std::expected<PreparedCreatedGrilling, PrepareDueError>
  prepare_created_grilling_deferred(std::string_view store_connection_id,
                                    const grilling::Grilling& created);

  // Every store's active Grillings, one copy per (authority, Grilling id), sorted by id text. A
  // store that cannot be listed, or that shows what it read last because it could not be read
  // since (GrillingStore::read_failure), is a failure.
  GrillingQueue queue();
  // The stores that cannot be listed, in store order, without copying any Grilling.
  std::vector<StoreFailure> listing_failures();
  GrillingQueue queue_for_store_including_archived(std::string_view store_connection_id);
  // The store's authoritative Grillings, archived ones included, sorted by id text; nothing for
  // an unknown connection.
  SharedListing shared_listing(std::string_view store_connection_id);
  [[nodiscard]] SessionResult<std::optional<LocatedGrilling>> get_grilling(
      std::string_view store_connection_id, const grilling::GrillingId& id);
  [[nodiscard]] SessionResult<std::string> store_user(std::string_view store_connection_id) const;
  SessionResult<std::string> store_authority_id(std::string_view store_connection_id) const;
  // Authority id to the first connected store with it.
  std::unordered_map<std::string, std::string> authority_locations() const;

  // connection_available is answered from the step's memory (begin_step), so one selection costs
  // one sign-in check per locked step however many Drives and snapshots ask.
  [[nodiscard]] SessionResult<DriveReadiness> due_drive_readiness(
      std::string_view store_connection_id, const grilling::GrillingId& grilling_id,
      const grilling::DriveId& drive_id);
  [[nodiscard]] SessionResult<DriveReadiness> drive_readiness(
      std::size_t position, const grilling::GrillingId& grilling_id);
  // The readiness of a selection read already: no store call.
  DriveReadiness selection_readiness(const grilling::RuntimeSelection& selection);

  [[nodiscard]] std::expected<PreparedDue, PrepareDueError> prepare_due_now(
      std::size_t position, const grilling::GrillingId& grilling_id,
      const grilling::DriveId& drive_id);
  // Saves how the prepared run ended (ended_run), on the Grilling as its store holds it now.
  [[nodiscard]] SessionResult<DriveExecution> finish_prepared_drive_with_usage(
      const PreparedDrive& prepared, const DriveRunOutcome& outcome);
  // The prepared run with the end the outcome gives it: cancelled when cancellation was asked,
  // failed when the runner failed, else completed with its result; with the run's usage.
  static grilling::OwnRun ended_run(const PreparedDrive& prepared, const DriveRunOutcome& outcome);

  // Both stores writable at once, in the order asked. The positions differ and are in range.
  static std::pair<store::GrillingStore&, store::GrillingStore&> two_mut(Stores& stores,
                                                                         std::size_t first,
                                                                         std::size_t second);
  Stores& stores() { return stores_; }

 private:
  GrillingSession(Stores stores, BoxedDriveRunner runner)
      : stores_(std::move(stores)), runner_(std::move(runner)) {}

  [[nodiscard]] SessionResult<std::size_t> find(std::string_view store_connection_id) const;
  SessionResult<grilling::Grilling> read(std::size_t position, const grilling::GrillingId& id);

  Stores stores_;
  BoxedDriveRunner runner_;
  // The current step's sign-in answers from `runner_`; cleared with every new step and runner.
  std::optional<ConnectionAvailabilityCache> availability_;
  bool in_step_ = false;
};

}  // namespace tarnwick::session
