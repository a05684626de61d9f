/*
 * Tests Runtime: spawn starts a coroutine task and reports whether it was accepted, spawn_blocking
 * passes work to a blocking pool and returns a job that tasks co_await through async_wait, after
 * sets timers, and shutdown reports whether every job ended within the grace. Results leave the
 * tasks through std::promise, and each wait is bounded by kWait, so a broken runtime fails a test
 * instead of hanging it.
 */
#include "async/runtime.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <latch>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/log.h"
#include "base/try.h"

namespace tarnwick::async {
namespace {

using namespace std::chrono_literals;

constexpr auto kWait = 10s;

TEST(RuntimeTest, TaskAwaitsBlockingJobsIncludingLostOnes) {
  Runtime runtime;
  std::promise<std::pair<std::expected<int, JobError>, std::expected<int, JobError>>> outcome;
  ASSERT_TRUE(runtime.spawn([&]() -> asio::awaitable<void> {
    auto good_job = runtime.spawn_blocking([] { return 41 + 1; });
    // The throw stays inside the job; the awaiting task receives JobError::lost instead of an
    // exception.
    auto bad_job = runtime.spawn_blocking([]() -> int { throw std::runtime_error("x"); });
    auto good = co_await good_job.async_wait();
    auto bad = co_await bad_job.async_wait();
    outcome.set_value({good, bad});
  }));
  auto future = outcome.get_future();
  ASSERT_EQ(future.wait_for(kWait), std::future_status::ready);
  auto [good, bad] = future.get();
  EXPECT_EQ(good, 42);
  EXPECT_EQ(bad, std::unexpected(JobError::lost));
}

asio::awaitable<std::expected<int, JobError>> doubled(Runtime& runtime, bool lose) {
  auto job = runtime.spawn_blocking([lose]() -> int {
    if (lose) throw std::runtime_error("disk gone");
    return 21;
  });
  // As the test expects, a lost job makes CO_TRY end doubled with that error, so only the kept
  // path reaches 21 * 2 = 42.
  CO_TRY(const int value, co_await job.async_wait());
  auto check = std::expected<void, JobError>();
  CO_TRY_VOID(check);
  co_return value * 2;
}

TEST(RuntimeTest, CoTryPropagatesALostJobAndTheLossIsLogged) {
  std::vector<std::string> lines;
  auto previous = base::log::set_sink([&](std::string_view line) { lines.emplace_back(line); });
  Runtime runtime;
  std::promise<std::pair<std::expected<int, JobError>, std::expected<int, JobError>>> outcome;
  ASSERT_TRUE(runtime.spawn([&]() -> asio::awaitable<void> {
    auto kept = co_await doubled(runtime, false);
    auto lost = co_await doubled(runtime, true);
    outcome.set_value({kept, lost});
  }));
  auto future = outcome.get_future();
  ASSERT_EQ(future.wait_for(kWait), std::future_status::ready);
  auto [kept, lost] = future.get();
  base::log::set_sink(std::move(previous));
  EXPECT_EQ(kept, 42);
  EXPECT_EQ(lost, std::unexpected(JobError::lost));
  // Exactly one line: the lost job is logged once, and the kept run adds nothing.
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("error: a blocking job was lost: it threw (disk gone)"),
            std::string::npos)
      << lines[0];
}

TEST(RuntimeTest, ManyTasksWaitOnBlockedJobsWithoutStallingTheWorkers) {
  // One worker and twenty tasks all awaiting blocked jobs: the timer can fire only if awaiting
  // suspends the task rather than holding the worker.
  Runtime runtime(RuntimeOptions{.worker_threads = 1});
  constexpr int kTasks = 20;
  auto release = std::make_shared<std::latch>(1);
  std::atomic<int> sum = 0;
  std::latch done(kTasks);
  for (int i = 0; i < kTasks; ++i) {
    runtime.spawn([&, i]() -> asio::awaitable<void> {
      auto job = runtime.spawn_blocking([release, i] {
        release->wait();
        return i;
      });
      auto value = co_await job.async_wait();
      // A lost job adds -1000, pushing the sum far from 0 + 1 + ... + 19 = 190.
      sum += value.value_or(-1000);
      done.count_down();
    });
  }
  // A timer still fires on the single worker while every task is suspended.
  std::promise<void> fired;
  runtime.after(0ms, [&] { fired.set_value(); });
  ASSERT_EQ(fired.get_future().wait_for(kWait), std::future_status::ready);
  release->count_down();
  std::promise<void> all;
  // done is a latch, so a helper thread turns its end into a future that can be waited on with
  // kWait.
  std::jthread waiter([&] { done.wait(); all.set_value(); });
  ASSERT_EQ(all.get_future().wait_for(kWait), std::future_status::ready);
  EXPECT_EQ(sum.load(), kTasks * (kTasks - 1) / 2);
}

TEST(RuntimeTest, CancelledTimerNeverFires) {
  Runtime runtime;
  std::atomic<bool> cancelled_ran = false;
  auto timer = runtime.after(1h, [&] { cancelled_ran = true; });
  EXPECT_TRUE(timer.cancel());
  // Cancelling succeeds once; a second cancel, or cancelling a timer that already fired, returns
  // false.
  EXPECT_FALSE(timer.cancel());

  std::promise<void> fired;
  auto fires = runtime.after(1ms, [&] { fired.set_value(); });
  ASSERT_EQ(fired.get_future().wait_for(kWait), std::future_status::ready);
  EXPECT_FALSE(fires.cancel());
  // Shutting down first means no timer callback can still run when cancelled_ran is read.
  runtime.shutdown();
  EXPECT_FALSE(cancelled_ran.load());
}

TEST(RuntimeTest, SleepInATaskEndsAfterTheDelay) {
  Runtime runtime;
  std::promise<bool> slept;
  runtime.spawn([&]() -> asio::awaitable<void> { slept.set_value(co_await sleep_for(1ms)); });
  auto future = slept.get_future();
  ASSERT_EQ(future.wait_for(kWait), std::future_status::ready);
  EXPECT_TRUE(future.get());
}

TEST(RuntimeTest, ThrowingTaskEndsAloneAndTheRuntimeGoesOn) {
  Runtime runtime;
  runtime.spawn([]() -> asio::awaitable<void> {
    throw std::runtime_error("task failure");
    // Unreachable, but the co_return makes the lambda a coroutine, which its awaitable<void>
    // return type needs.
    co_return;
  });
  std::promise<int> later;
  runtime.spawn([&]() -> asio::awaitable<void> {
    auto job = runtime.spawn_blocking([] { return 1; });
    auto value = co_await job.async_wait();
    later.set_value(value.value_or(0));
  });
  auto future = later.get_future();
  ASSERT_EQ(future.wait_for(kWait), std::future_status::ready);
  EXPECT_EQ(future.get(), 1);
}

TEST(RuntimeTest, ShutdownDoesNotHangOnSuspendedTasksOrBlockedJobs) {
  auto release = std::make_shared<std::latch>(1);
  // Both jobs must be running when shutdown starts: a job still queued then is lost, not left
  // behind.
  auto job_started = std::make_shared<std::latch>(2);
  std::latch tasks_suspended(2);
  std::atomic<bool> resumed_after_timer = false;
  // Held in an optional so the job handle, made inside the runtime's scope, can be read after the
  // runtime is destroyed.
  std::optional<BlockingJob<int>> left_behind;
  {
    Runtime runtime(RuntimeOptions{.shutdown_grace = 0ms});
    runtime.spawn([&]() -> asio::awaitable<void> {
      tasks_suspended.count_down();
      co_await sleep_for(1h);
      resumed_after_timer = true;
    });
    runtime.spawn([&]() -> asio::awaitable<void> {
      auto job = runtime.spawn_blocking([=] {
        job_started->count_down();
        release->wait();
        return 7;
      });
      tasks_suspended.count_down();
      co_await job.async_wait();
    });
    left_behind.emplace(runtime.spawn_blocking([=] {
      job_started->count_down();
      release->wait();
      return 8;
    }));
    // Both waits are needed: shutdown must find both tasks suspended and both jobs running, not
    // queued.
    tasks_suspended.wait();
    job_started->wait();
    EXPECT_FALSE(runtime.shutdown()) << "two jobs were left behind";
    EXPECT_TRUE(runtime.shutdown()) << "a second call has nothing left to wait for";
    EXPECT_FALSE(runtime.spawn([]() -> asio::awaitable<void> { co_return; }));
    // After shutdown a task is refused and a blocking job comes back lost at once.
    EXPECT_EQ(runtime.spawn_blocking([] { return 1; }).wait(), std::unexpected(JobError::lost));
  }
  // The sleeping task was dropped at shutdown without resuming.
  EXPECT_FALSE(resumed_after_timer.load());
  release->count_down();
  EXPECT_EQ(left_behind->wait_for(kWait), 8);
}

TEST(RuntimeTest, ShutdownSaysWhetherEveryJobEndedWithinTheGrace) {
  Runtime runtime(RuntimeOptions{.shutdown_grace = std::chrono::minutes(1)});
  auto release = std::make_shared<std::latch>(1);
  auto started = std::make_shared<std::latch>(1);
  auto job = runtime.spawn_blocking([=] {
    started->count_down();
    release->wait();
    return 3;
  });
  started->wait();
  // The job ends within the grace: nothing is left behind.
  release->count_down();
  EXPECT_TRUE(runtime.shutdown());
  EXPECT_EQ(job.wait_for(kWait), 3);
}

}  // namespace
}  // namespace tarnwick::async
