/*
 * Tests BlockingPool: spawn hands a callable to the pool and returns a BlockingJob whose
 * wait_until yields the value or a JobError, and the pool's own wait_until checks its stats
 * (threads, idle, queued, started_total) until a predicate holds or the deadline passes. The cases
 * cover growth per blocked job, reuse and retirement of idle threads, exceptions turned into lost,
 * timed-out waits that can be retried, and shutdown with and without grace.
 */
#include "async/blocking_pool.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <latch>
#include <memory>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

#include "async_test_support.h"

namespace tarnwick::async {
namespace {

using namespace std::chrono_literals;

using test_support::deadline;

TEST(BlockingPoolTest, GrowsSoThatEveryBlockedJobStarts) {
  BlockingPool pool;
  constexpr int kJobs = 20;
  // Shared pointers let each job copy its own handle to the latches, so they live as long as any
  // job that uses them.
  auto all_started = std::make_shared<std::latch>(kJobs);
  auto release = std::make_shared<std::latch>(1);
  std::vector<BlockingJob<int>> jobs;
  for (int i = 0; i < kJobs; ++i) {
    jobs.push_back(pool.spawn([=] {
      all_started->count_down();
      release->wait();
      return i;
    }));
  }
  // Would never finish if a job queued behind a blocked one.
  ASSERT_TRUE(pool.wait_until(
      [](const BlockingPoolStats& s) { return s.threads == kJobs && s.queued == 0; }, deadline()));
  // A started thread has not necessarily reached count_down yet; this wait makes sure every body
  // is inside before the release.
  all_started->wait();
  release->count_down();
  for (int i = 0; i < kJobs; ++i) EXPECT_EQ(jobs[i].wait_until(deadline()), i);
}

TEST(BlockingPoolTest, ReusesIdleThreads) {
  BlockingPool pool;
  std::set<std::thread::id> ids;
  for (int round = 0; round < 5; ++round) {
    // In the first round the pool has no threads, so 0 == 0 holds at once; later rounds wait for
    // the one thread to go back to idle, which is what lets it be reused.
    ASSERT_TRUE(pool.wait_until([&](const BlockingPoolStats& s) { return s.idle == s.threads; },
                                deadline()));
    auto job = pool.spawn([] { return std::this_thread::get_id(); });
    auto id = job.wait_until(deadline());
    ASSERT_TRUE(id.has_value());
    ids.insert(*id);
  }
  EXPECT_EQ(ids.size(), 1u);
  EXPECT_EQ(pool.stats().started_total, 1u);
}

TEST(BlockingPoolTest, IdleThreadsRetire) {
  BlockingPool pool(BlockingPoolOptions{.idle_timeout = 20ms});
  EXPECT_EQ(pool.spawn([] { return 1; }).wait_until(deadline()), 1);
  EXPECT_TRUE(
      pool.wait_until([](const BlockingPoolStats& s) { return s.threads == 0; }, deadline()));
  // A retired pool starts a fresh thread for the next job.
  EXPECT_EQ(pool.spawn([] { return 2; }).wait_until(deadline()), 2);
  // Two starts: the first thread retired after its 20 ms idle timeout, and the second job needed a
  // new one.
  EXPECT_EQ(pool.stats().started_total, 2u);
}

TEST(BlockingPoolTest, ThrowingJobIsReportedLost) {
  BlockingPool pool;
  auto typed = pool.spawn([]() -> int { throw std::runtime_error("boom"); });
  // A non-standard exception from a job with no result is also turned into lost.
  auto untyped = pool.spawn([] { throw 7; });
  EXPECT_EQ(typed.wait_until(deadline()), std::unexpected(JobError::lost));
  EXPECT_EQ(untyped.wait_until(deadline()), std::unexpected(JobError::lost));
  // The thread survives and serves the next job.
  EXPECT_EQ(pool.spawn([] { return 3; }).wait_until(deadline()), 3);
}

TEST(BlockingPoolTest, DeadlineBeforeTheJobEndsTimesOutAndCanWaitAgain) {
  BlockingPool pool;
  std::promise<void> release;
  auto job = pool.spawn([gate = release.get_future()]() mutable {
    gate.wait();
    return 5;
  });
  // A deadline of now times out while the job is still gated; the job keeps running and the same
  // handle can wait again.
  EXPECT_EQ(job.wait_until(std::chrono::steady_clock::now()), std::unexpected(JobError::timed_out));
  EXPECT_FALSE(job.ready());
  release.set_value();
  EXPECT_EQ(job.wait_until(deadline()), 5);
}

TEST(BlockingPoolTest, ShutdownLeavesABlockedJobBehindWithoutHanging) {
  auto pool = std::make_unique<BlockingPool>(BlockingPoolOptions{.max_threads = 1});
  auto started = std::make_shared<std::latch>(1);
  auto release = std::make_shared<std::latch>(1);
  auto running = pool->spawn([=] {
    started->count_down();
    release->wait();
    return 1;
  });
  started->wait();
  // With one thread busy this job can only queue; shutdown abandons it.
  auto queued = pool->spawn([] { return 2; });

  // Zero grace with a job still blocked, so shutdown reports that not everything ended.
  EXPECT_FALSE(pool->shutdown(0ms));
  EXPECT_EQ(queued.wait_until(deadline()), std::unexpected(JobError::lost));
  EXPECT_EQ(pool->spawn([] { return 3; }).wait_until(deadline()), std::unexpected(JobError::lost));
  // Destroying the pool must not wait for the blocked job, which is only released afterwards.
  pool.reset();

  // The job left behind still completes normally.
  release->count_down();
  EXPECT_EQ(running.wait_until(deadline()), 1);
}

TEST(BlockingPoolTest, ShutdownWaitsForRunningJobsWithinGrace) {
  BlockingPool pool;
  auto started = std::make_shared<std::latch>(1);
  std::promise<void> release;
  auto job = pool.spawn([started, gate = release.get_future()]() mutable {
    started->count_down();
    gate.wait();
    return 9;
  });
  started->wait();
  std::jthread releaser([&] { release.set_value(); });
  EXPECT_TRUE(pool.shutdown(std::chrono::minutes(1)));
  EXPECT_EQ(job.wait_until(deadline()), 9);
}

}  // namespace
}  // namespace tarnwick::async
