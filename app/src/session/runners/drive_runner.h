#pragma once

// The Drive runner the Grilling session holds: the interface, its four refusals, and the three
// runners that are not an agent harness themselves. The composite runner sends each question to
// the runner of the selection's harness; the waiting runner checks selections for a harness
// whose runner could not be built; the busy runner stands in the session while the real runner
// is out on a lease.
//
// Threads: validation and connection_available run under the runtime lock; run runs on a
// blocking thread while the lock is free, on a runner nobody else holds then. No runner locks
// anything itself.

#include <cstddef>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "config/provider_connections.h"
#include "grilling/grilling.h"
#include "harness/cancellation.h"
#include "harness/catalog.h"

namespace tarnwick::session {

namespace drive_runner_error {

struct IncompatibleRuntime {
  friend bool operator==(const IncompatibleRuntime&, const IncompatibleRuntime&) = default;
};
struct ProviderConnectionUnavailable {
  friend bool operator==(const ProviderConnectionUnavailable&,
                         const ProviderConnectionUnavailable&) = default;
};
struct DriveFailed {
  friend bool operator==(const DriveFailed&, const DriveFailed&) = default;
};
struct DriveFailedWithReason {
  std::string reason;  // one line, bounded
  friend bool operator==(const DriveFailedWithReason&, const DriveFailedWithReason&) = default;
};

}  // namespace drive_runner_error

using DriveRunnerError =
    std::variant<drive_runner_error::IncompatibleRuntime,
                 drive_runner_error::ProviderConnectionUnavailable,
                 drive_runner_error::DriveFailed, drive_runner_error::DriveFailedWithReason>;

// The command layer's code and message of each refusal.
std::string_view drive_runner_error_code(const DriveRunnerError& error);
std::string drive_runner_error_message(const DriveRunnerError& error);

// One Drive handed to a runner: the Grilling as re-read after the Drive was started, the Drive's
// frozen snapshot, its cancellation handle and its id.
struct DomainDriveRequest {
  grilling::Grilling grilling;
  grilling::DriveSnapshot snapshot;
  harness::DriveCancellation cancellation;
  grilling::DriveId drive_id;
};

struct DriveRunSuccess {
  grilling::DriveResult result;
  grilling::DriveUsageReport usage;

  friend bool operator==(const DriveRunSuccess&, const DriveRunSuccess&) = default;
};

// A runner that never reached the agent reports usage as unavailable.
struct DriveRunFailure {
  DriveRunnerError error;
  grilling::DriveUsageReport usage = grilling::drive_usage_report::Unavailable{};

  friend bool operator==(const DriveRunFailure&, const DriveRunFailure&) = default;
};

using DriveRunOutcome = std::expected<DriveRunSuccess, DriveRunFailure>;
using DriveRunCheck = std::expected<void, DriveRunnerError>;

// Called on the running thread with one progress summary at a time.
using DriveProgressCallback = std::function<void(std::string summary)>;

class DriveRunner {
 public:
  virtual ~DriveRunner() = default;

  // A selection being chosen or changed.
  [[nodiscard]] virtual DriveRunCheck validate_runtime(
      const grilling::RuntimeSelection& selection) const = 0;
  // The stored selection of an existing Grilling; may accept more than validate_runtime.
  [[nodiscard]] virtual DriveRunCheck validate_persisted_runtime(
      const grilling::RuntimeSelection& selection) const = 0;
  // Whether the Provider Connection can run a Drive now. May run an agent tool's sign-in check,
  // so ask it at most once per selection in a locked step (ConnectionAvailabilityCache).
  virtual bool connection_available(const grilling::RuntimeSelection& selection) = 0;
  // Takes minutes; called without the runtime lock.
  [[nodiscard]] virtual DriveRunOutcome run(DomainDriveRequest request,
                                            const std::filesystem::path& working_folder,
                                            const DriveProgressCallback& on_progress) = 0;
};

using BoxedDriveRunner = std::unique_ptr<DriveRunner>;

// The checks that need no runner: the configured connection, the built-in catalogue's harness,
// the harness and provider of the connection's kind, a model that is not blank and a level of
// the harness. Every refusal is IncompatibleRuntime.
class WaitingDriveRunner {
 public:
  static WaitingDriveRunner make(const config::ProviderConnectionsMetadata& descriptors);

  [[nodiscard]] DriveRunCheck validate_runtime(const grilling::RuntimeSelection& selection) const;

 private:
  harness::RuntimeCatalog catalog_;
  std::map<std::string, config::ProviderConnectionKind, std::less<>> kinds_;
};

// A selection the leased runner offered when it was leased.
struct OfferedSelection {
  std::string provider_connection;
  std::string provider;
  std::string model;
  std::string reasoning_level;

  friend bool operator==(const OfferedSelection&, const OfferedSelection&) = default;
};

// Stands in the session while the real runner is leased: validates from the chain that was
// current at the lease, reports no connection, so no second Drive is prepared meanwhile.
class BusyDriveRunner final : public DriveRunner {
 public:
  BusyDriveRunner(WaitingDriveRunner waiting, std::vector<OfferedSelection> offered)
      : waiting_(std::move(waiting)), offered_(std::move(offered)) {}

  [[nodiscard]] DriveRunCheck validate_runtime(
      const grilling::RuntimeSelection& selection) const override;
  DriveRunCheck validate_persisted_runtime(
      const grilling::RuntimeSelection& selection) const override;
  bool connection_available(const grilling::RuntimeSelection& selection) override;
  [[nodiscard]] DriveRunOutcome run(DomainDriveRequest request,
                                    const std::filesystem::path& working_folder,
                                    const DriveProgressCallback& on_progress) override;

 private:
  WaitingDriveRunner waiting_;
  std::vector<OfferedSelection> offered_;
};

struct HarnessSlot {
  std::string harness;
  BoxedDriveRunner runner;  // none when that harness's runner could not be built
};

class CompositeDriveRunner final : public DriveRunner {
 public:
  // Slots "codex" then "claude".
  CompositeDriveRunner(BoxedDriveRunner codex, BoxedDriveRunner claude,
                       WaitingDriveRunner waiting);

  [[nodiscard]] DriveRunCheck validate_runtime(
      const grilling::RuntimeSelection& selection) const override;
  DriveRunCheck validate_persisted_runtime(
      const grilling::RuntimeSelection& selection) const override;
  bool connection_available(const grilling::RuntimeSelection& selection) override;
  [[nodiscard]] DriveRunOutcome run(DomainDriveRequest request,
                                    const std::filesystem::path& working_folder,
                                    const DriveProgressCallback& on_progress) override;

 private:
  const HarnessSlot* slot(std::string_view harness) const;

  std::vector<HarnessSlot> slots_;
  WaitingDriveRunner waiting_;
};

// Remembers connection_available per selection, for the length of one locked step: the agent
// tools' sign-in checks take a process start each.
class ConnectionAvailabilityCache {
 public:
  explicit ConnectionAvailabilityCache(DriveRunner& runner) : runner_(&runner) {}

  bool available(const grilling::RuntimeSelection& selection);
  // How many times the runner was asked.
  std::size_t probes() const { return probes_; }

 private:
  DriveRunner* runner_;
  std::vector<std::pair<grilling::RuntimeSelection, bool>> answers_;
  std::size_t probes_ = 0;
};

}  // namespace tarnwick::session
