#pragma once

// DriveProgressReporter: turns the runner's progress summaries for one Drive into
// DriveProgressDto records, numbered from the one counter every Drive of the process shares, and
// ends the Drive's stream with exactly one record whose summary is null, so the window knows the
// Drive stopped reporting even when its run ended abnormally.
//
// Threads: made, updated and finished by the Drive chain's run step on one blocking thread at a
// time; the runner never calls update twice at once. The sink and the counter are shared with
// every other reporter and may be used from several threads together.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "contract/drive.h"
#include "session/grillings/session.h"

namespace tarnwick::session {

// Emits "grilling-drive-progress"; an emit error is dropped by the sink itself.
using DriveProgressSink = std::function<void(contract::DriveProgressDto)>;
using SharedDriveProgressSink = std::shared_ptr<const DriveProgressSink>;
// The next sequence number; starts at 1 when the runtime handle is made, never reset.
using SharedProgressSequence = std::shared_ptr<std::atomic<std::uint64_t>>;

class DriveProgressReporter {
 public:
  static DriveProgressReporter make(const PreparedDrive& prepared, SharedDriveProgressSink sink,
                                    SharedProgressSequence sequence);

  DriveProgressReporter(DriveProgressReporter&& other) noexcept;
  DriveProgressReporter& operator=(DriveProgressReporter&&) = delete;
  DriveProgressReporter(const DriveProgressReporter&) = delete;
  DriveProgressReporter& operator=(const DriveProgressReporter&) = delete;
  ~DriveProgressReporter();

  // One record with this summary; dropped once finished.
  void update(std::string summary);
  // Draws the next number and hands one record to the sink.
  void emit(std::optional<std::string> summary);
  // The closing record, once.
  void finish();

  bool finished() const { return finished_.load(std::memory_order_acquire); }

 private:
  DriveProgressReporter(std::string store_connection_id, std::string grilling_id,
                        std::string drive_id, SharedDriveProgressSink sink,
                        SharedProgressSequence sequence);

  std::string store_connection_id_;
  std::string grilling_id_;
  std::string drive_id_;
  SharedDriveProgressSink sink_;
  SharedProgressSequence sequence_;
  std::atomic<bool> finished_{false};
};

}  // namespace tarnwick::session
