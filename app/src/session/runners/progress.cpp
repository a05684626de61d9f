/*
 * Carries one Drive's store connection, grilling and drive ids as text, and sends numbered records
 * to a shared sink. update emits only while the reporter is not finished. finish sets the flag
 * once and emits the closing record with no summary. The destructor calls finish, so the stream
 * closes on every path out of a run. A move passes the finished state to the new object and marks
 * the source finished, so exactly one object closes the stream.
 */
#include "session/runners/progress.h"

#include <utility>

#include "base/log.h"

namespace tarnwick::session {

DriveProgressReporter DriveProgressReporter::make(const PreparedDrive& prepared,
                                                  SharedDriveProgressSink sink,
                                                  SharedProgressSequence sequence) {
  return DriveProgressReporter(prepared.execution.store_connection_id,
                               prepared.execution.grilling_id.to_string(),
                               prepared.execution.drive_id.to_string(), std::move(sink),
                               std::move(sequence));
}

DriveProgressReporter::DriveProgressReporter(std::string store_connection_id,
                                             std::string grilling_id, std::string drive_id,
                                             SharedDriveProgressSink sink,
                                             SharedProgressSequence sequence)
    : store_connection_id_(std::move(store_connection_id)),
      grilling_id_(std::move(grilling_id)),
      drive_id_(std::move(drive_id)),
      sink_(std::move(sink)),
      sequence_(std::move(sequence)) {}

// Exchanging true marks the moved-from reporter as finished, so its destructor emits nothing. The
// new reporter inherits whether the closing record was already sent.
DriveProgressReporter::DriveProgressReporter(DriveProgressReporter&& other) noexcept
    : store_connection_id_(std::move(other.store_connection_id_)),
      grilling_id_(std::move(other.grilling_id_)),
      drive_id_(std::move(other.drive_id_)),
      sink_(std::move(other.sink_)),
      sequence_(std::move(other.sequence_)),
      finished_(other.finished_.exchange(true, std::memory_order_acq_rel)) {}

DriveProgressReporter::~DriveProgressReporter() { finish(); }

void DriveProgressReporter::update(std::string summary) {
  if (finished()) return;
  emit(std::move(summary));
}

// With no counter nothing is sent, yet finish still marks the reporter finished.
void DriveProgressReporter::emit(std::optional<std::string> summary) {
  if (!sequence_) return;
  // The number is drawn before the sink is checked, so a missing sink still uses up numbers. For
  // example, if 5 and 6 go to no sink, the next record anywhere is 7.
  const std::uint64_t number = sequence_->fetch_add(1, std::memory_order_relaxed);
  if (!sink_ || !*sink_) return;
  contract::DriveProgressDto record{store_connection_id_, grilling_id_, drive_id_, number,
                                    std::move(summary)};
  // A window that is gone must not end the Drive, and finish runs from the destructor.
  try {
    (*sink_)(std::move(record));
  } catch (...) {
    base::log::warning("a Drive progress record was not delivered: " +
                       base::log::current_exception_text());
  }
}

void DriveProgressReporter::finish() {
  // The exchange makes finish run at most once. An explicit finish followed by the destructor
  // sends only one closing record.
  if (finished_.exchange(true, std::memory_order_acq_rel)) return;
  emit(std::nullopt);
}

}  // namespace tarnwick::session
