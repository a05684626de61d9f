/*
 * Exercises DriveProgressReporter, which turns progress updates for one prepared Drive into
 * DriveProgressDto records sent to a shared sink. Records are numbered from a shared atomic
 * counter. Each reporter ends its stream with one record that has no summary, sent by finish() or
 * by destruction, and drops any update after that. Because the counter is shared across reporters
 * and threads, numbers never repeat and keep rising across Drives. A sink that throws is absorbed
 * and does not stop the count.
 */
#include "session/runners/progress.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace tarnwick::session {
namespace {

// Only execution is filled in. Each call makes fresh grilling and drive ids, so two drives with
// the same store connection id are still told apart by drive id.
PreparedDrive prepared_drive(std::string store_connection_id) {
  PreparedDrive prepared;
  prepared.execution = DriveExecution{std::move(store_connection_id), grilling::GrillingId::make(),
                                      grilling::DriveId::make(), DriveExecutionStatus::kRunning};
  return prepared;
}

// The records the window would receive, from any thread.
struct Recorder {
  // The mutex lets records arrive from several reporter threads at once. Tests read records
  // directly only after those threads are joined or the reporters destroyed.
  std::mutex mutex;
  std::vector<contract::DriveProgressDto> records;

  SharedDriveProgressSink sink() {
    // The sink captures this, so the Recorder must outlive every reporter that holds the sink.
    return std::make_shared<const DriveProgressSink>([this](contract::DriveProgressDto record) {
      std::lock_guard lock(mutex);
      records.push_back(std::move(record));
    });
  }
};

SharedProgressSequence fresh_sequence() {
  // The counter starts at 1 and holds the next number to hand out, so after n records it reads n +
  // 1.
  return std::make_shared<std::atomic<std::uint64_t>>(1);
}

// An expected record. A nullopt summary marks the closing record.
contract::DriveProgressDto record_of(const PreparedDrive& prepared, std::uint64_t sequence,
                                     std::optional<std::string> summary) {
  return {prepared.execution.store_connection_id, prepared.execution.grilling_id.to_string(),
          prepared.execution.drive_id.to_string(), sequence, std::move(summary)};
}

// Two reporters share one counter. The first sends 1 and 2 and closes with 3 through finish(). The
// second sends 4 and closes with 5 on destruction, leaving the counter at 6.
TEST(DriveProgressReporterTest, NumbersFromOneAcrossDrivesAndClosesEachStream) {
  Recorder recorder;
  auto sink = recorder.sink();
  auto sequence = fresh_sequence();
  const PreparedDrive first = prepared_drive("store-a");
  const PreparedDrive second = prepared_drive("store-b");
  {
    auto reporter = DriveProgressReporter::make(first, sink, sequence);
    reporter.update("Reading the brief");
    reporter.update("Drafting questions");
    reporter.finish();
  }
  {
    auto reporter = DriveProgressReporter::make(second, sink, sequence);
    reporter.update("Assessing the answer");
  }
  EXPECT_EQ(recorder.records,
            (std::vector<contract::DriveProgressDto>{
                record_of(first, 1, "Reading the brief"),
                record_of(first, 2, "Drafting questions"),
                record_of(first, 3, std::nullopt),
                record_of(second, 4, "Assessing the answer"),
                record_of(second, 5, std::nullopt),
            }));
  EXPECT_EQ(sequence->load(), 6u);
}

TEST(DriveProgressReporterTest, EachStreamEndsWithExactlyOneClosingRecord) {
  enum class Step { kUpdate, kFinish };
  struct Case {
    const char* name;
    std::vector<Step> steps;
    std::vector<std::optional<std::string>> expected;
  };
  // The expected summaries for each sequence of steps, where updates send "1", "2" in order.
  // Finishing twice, or destroying after finish, adds no second closing record. An update after
  // finish sends nothing.
  const std::vector<Case> cases = {
      {"silent Drive closed by destruction", {}, {std::nullopt}},
      {"finish, then destruction", {Step::kFinish}, {std::nullopt}},
      {"finish twice", {Step::kFinish, Step::kFinish}, {std::nullopt}},
      {"updates, then destruction", {Step::kUpdate, Step::kUpdate}, {"1", "2", std::nullopt}},
      {"update after finish is dropped",
       {Step::kUpdate, Step::kFinish, Step::kUpdate},
       {"1", std::nullopt}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Recorder recorder;
    auto sequence = fresh_sequence();
    const PreparedDrive prepared = prepared_drive("store-a");
    {
      auto reporter = DriveProgressReporter::make(prepared, recorder.sink(), sequence);
      int updates = 0;
      for (Step step : c.steps) {
        if (step == Step::kUpdate) {
          reporter.update(std::to_string(++updates));
        } else {
          reporter.finish();
        }
      }
    }
    std::vector<std::optional<std::string>> summaries;
    for (std::size_t i = 0; i < recorder.records.size(); ++i) {
      // With a fresh counter per case, records must be numbered 1, 2 and so on, in the order the
      // sink received them.
      EXPECT_EQ(recorder.records[i].sequence, i + 1);
      summaries.push_back(recorder.records[i].summary);
    }
    EXPECT_EQ(summaries, c.expected);
  }
}

// Moving the reporter leaves the moved-from one with no stream to close. Only two records arrive:
// the update numbered 1 and one closing record numbered 2.
TEST(DriveProgressReporterTest, MovedReporterClosesOnlyOnce) {
  Recorder recorder;
  const PreparedDrive prepared = prepared_drive("store-a");
  {
    auto original = DriveProgressReporter::make(prepared, recorder.sink(), fresh_sequence());
    DriveProgressReporter moved(std::move(original));
    moved.update("working");
  }
  ASSERT_EQ(recorder.records.size(), 2u);
  EXPECT_EQ(recorder.records[1], record_of(prepared, 2, std::nullopt));
}

// Two threads each send 500 updates and one closing record, through reporters that share a sink
// and a counter. Both use store-a, so only their drive ids tell them apart. Each drive's numbers
// must rise in the order the sink recorded them, and each drive must close exactly once.
TEST(DriveProgressReporterTest, TwoDrivesReportingTogetherNeverShareANumber) {
  constexpr int kUpdates = 500;
  Recorder recorder;
  auto sink = recorder.sink();
  auto sequence = fresh_sequence();
  const PreparedDrive first = prepared_drive("store-a");
  const PreparedDrive second = prepared_drive("store-a");
  auto drive = [&](const PreparedDrive& prepared) {
    auto reporter = DriveProgressReporter::make(prepared, sink, sequence);
    for (int i = 0; i < kUpdates; ++i) reporter.update("step " + std::to_string(i));
  };
  std::thread a(drive, std::cref(first));
  std::thread b(drive, std::cref(second));
  a.join();
  b.join();

  // 2 * (500 + 1) = 1002 records, which must be distinct and cover exactly 1 to 1002.
  constexpr std::size_t kTotal = 2 * (kUpdates + 1);
  ASSERT_EQ(recorder.records.size(), kTotal);
  std::set<std::uint64_t> numbers;
  std::map<std::string, std::uint64_t> last_of_drive;
  std::map<std::string, int> closings;
  for (const auto& record : recorder.records) {
    numbers.insert(record.sequence);
    auto& last = last_of_drive[record.drive_id];
    EXPECT_GT(record.sequence, last) << "numbers of one Drive go up";
    last = record.sequence;
    if (!record.summary) ++closings[record.drive_id];
  }
  EXPECT_EQ(numbers.size(), kTotal);
  EXPECT_EQ(*numbers.begin(), 1u);
  EXPECT_EQ(*numbers.rbegin(), kTotal);
  EXPECT_EQ(closings[first.execution.drive_id.to_string()], 1);
  EXPECT_EQ(closings[second.execution.drive_id.to_string()], 1);
}

// The sink throws on every record, yet update returns normally. The counter still advances for the
// update and for the closing record, from 1 to 3.
TEST(DriveProgressReporterTest, FailingSinkNeitherEscapesNorStopsTheCount) {
  auto sequence = fresh_sequence();
  auto throwing = std::make_shared<const DriveProgressSink>(
      [](contract::DriveProgressDto) { throw std::runtime_error("window gone"); });
  {
    auto reporter = DriveProgressReporter::make(prepared_drive("store-a"), throwing, sequence);
    EXPECT_NO_THROW(reporter.update("working"));
  }
  EXPECT_EQ(sequence->load(), 3u);
}

}  // namespace
}  // namespace tarnwick::session
