#pragma once

// What the runtime's services answer: the command error of every failed operation, the Drives a
// locked step prepared but did not run, and the runner lent out to run one.
//
// Operations that make a Drive due never run it: they answer a PreparedDrive, and the managed
// step turns it into a RunnerLease that a Drive chain runs outside the runtime lock.

#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string_view>
#include <type_traits>
#include <utility>

#include "config/workspace_settings.h"
#include "contract/contract.h"
#include "contract/requests.h"
#include "session/grillings/session.h"
#include "session/runners/drive_runner.h"
#include "store/grilling_store.h"

namespace tarnwick::session {

inline constexpr std::string_view kUnsavedResultRecoveryMessage =
    "The returned Drive result could not be saved. It will be interrupted without rerunning AI "
    "when this Store is available.";
inline constexpr std::string_view kLostDriveRecoveryMessage =
    "The lost Drive could not be marked failed. It will be interrupted without rerunning AI when "
    "this Store is available.";
inline constexpr std::string_view kStoreRecoveryFailedMessage = "Store recovery failed";

template <class T>
using RuntimeResult = std::expected<T, GrillingCommandError>;

// Opens every store again and builds a new runner (deferred while the runner is leased). Given
// to the services whose changes need it; the runtime owns what it reads.
using Reconnect = std::function<RuntimeResult<void>()>;

GrillingCommandError runtime_unavailable();
GrillingCommandError configuration_failed();
// "inactive_store_connection": the request names a store other than the active one.
GrillingCommandError inactive_store_connection();

// The request's store must be the active one; "inactive_store_connection" otherwise.
[[nodiscard]] RuntimeResult<void> require_active_store(
    const config::WorkspaceSettingsStore& settings, std::string_view store_connection_id);

// A store's own failure as the command error it shows.
template <class T>
[[nodiscard]] RuntimeResult<T> from_store(store::StoreResult<T> result) {
  if (!result) {
    return std::unexpected(
        GrillingCommandError::from_session(session_error::Store{std::move(result.error())}));
  }
  if constexpr (std::is_void_v<T>) {
    return {};
  } else {
    return std::move(*result);
  }
}

// The Drive runner lent out of the session with one prepared Drive. At most one exists.
struct RunnerLease {
  // The Drive's canonical working folder, or the failure the run reports without the agent.
  std::expected<std::filesystem::path, DriveRunnerError> working_folder;
  PreparedDrive prepared;
  BoxedDriveRunner runner;

  // Runs the agent to its end or until the Drive's cancellation handle fires. No lock held.
  [[nodiscard]] DriveRunOutcome run(const DriveProgressCallback& on_progress);
};

// A Drive an operation started, finished or held back, and the PreparedDrive when the locked
// step started it.
struct DeferredDrive {
  contract::DriveExecutionDto execution;
  std::optional<PreparedDrive> prepared;
};

struct BeginDeferred {
  contract::BeginGrillingResponse response;
  std::optional<PreparedDrive> prepared;
};

struct SubmitAnswerDeferred {
  contract::SubmitAnswerResponse response;
  std::optional<PreparedDrive> prepared;
};

struct RetryDriveDeferred {
  contract::RetryDriveResponse response;
  std::optional<PreparedDrive> prepared;
};

}  // namespace tarnwick::session
