/*
 * Tests the watch channel: a WatchSender holds the latest value, send replaces it, and each
 * receiver from subscribe tracks whether it has seen the current value. Receivers wait for a
 * change or for a value meeting a predicate, either blocking until a deadline or awaiting inside a
 * Runtime task, and they see the channel close once the last sender copy is dropped, after any
 * final value.
 */
#include "async/watch.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <latch>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "async/runtime.h"
#include "async_test_support.h"

namespace tarnwick::async {
namespace {

using namespace std::chrono_literals;

enum class Phase { pending, ready, failed };

using test_support::deadline;

TEST(WatchTest, LateReceiverReadsTheLatestValueOnly) {
  WatchSender<int> sender(0);
  auto early = sender.subscribe();
  sender.send(1);
  sender.send(2);
  auto late = sender.subscribe();
  // A receiver made after the sends starts with 2 marked as seen, while the early one skips 1 and
  // sees only 2.
  EXPECT_EQ(late.current(), 2);
  EXPECT_FALSE(late.has_changed());
  EXPECT_TRUE(early.has_changed());
  // A slow receiver skips straight to the newest value, then has nothing more to see.
  EXPECT_EQ(early.wait_changed_until(deadline()), 2);
  // Having read 2, the early receiver has nothing new, so a deadline of now times out.
  EXPECT_EQ(early.wait_changed_until(std::chrono::steady_clock::now()),
            std::unexpected(WatchError::timed_out));
}

TEST(WatchTest, SendWakesEveryBlockedWaiter) {
  WatchSender<Phase> sender(Phase::pending);
  constexpr int kWaiters = 8;
  std::latch waiting(kWaiters);
  std::vector<std::future<std::expected<Phase, WatchError>>> results;
  std::vector<std::jthread> threads;
  for (int i = 0; i < kWaiters; ++i) {
    std::promise<std::expected<Phase, WatchError>> result;
    results.push_back(result.get_future());
    threads.emplace_back(
        [&waiting, receiver = sender.subscribe(), result = std::move(result)]() mutable {
          waiting.count_down();
          result.set_value(receiver.wait_changed_until(deadline()));
        });
  }
  // The latch shows only that each thread started; since every receiver subscribed before the
  // send, it sees the change whether it starts waiting before or after it.
  waiting.wait();
  sender.send(Phase::ready);
  for (auto& result : results) EXPECT_EQ(result.get(), Phase::ready);
}

TEST(WatchTest, WaitForValueSeesAValueAlreadyPresentOrALaterOne) {
  WatchSender<Phase> sender(Phase::failed);
  auto receiver = sender.subscribe();
  auto settled = [](Phase p) { return p != Phase::pending; };
  // The current value is tested first, so failed, already present, is returned without any send.
  EXPECT_EQ(receiver.wait_for_value_until(settled, deadline()), Phase::failed);

  sender.send(Phase::pending);
  EXPECT_EQ(receiver.wait_for_value_until(settled, std::chrono::steady_clock::now()),
            std::unexpected(WatchError::timed_out));
  std::jthread later([&] { sender.send(Phase::ready); });
  EXPECT_EQ(receiver.wait_for_value_until(settled, deadline()), Phase::ready);
}

TEST(WatchTest, DroppingTheLastSenderClosesAfterTheFinalValue) {
  std::optional<WatchSender<std::string>> sender(std::in_place, "a");
  auto receiver = sender->subscribe();
  std::optional<WatchSender<std::string>> copy(std::in_place, *sender);
  sender->send("b");
  sender.reset();
  // The remaining copy keeps the watch open, and "b" is already unseen, so even a deadline of now
  // returns it.
  EXPECT_EQ(receiver.wait_changed_until(std::chrono::steady_clock::now()), "b");
  EXPECT_FALSE(receiver.has_changed());
  copy.reset();
  // Only dropping the last copy closes the watch; the last value stays readable.
  EXPECT_EQ(receiver.wait_changed_until(deadline()), std::unexpected(WatchError::closed));
  EXPECT_EQ(receiver.current(), "b");
}

TEST(WatchTest, TasksAwaitChangesAndValues) {
  Runtime runtime;
  WatchSender<Phase> sender(Phase::pending);
  constexpr int kTasks = 6;
  std::latch subscribed(kTasks);
  std::vector<std::future<std::expected<Phase, WatchError>>> results;
  for (int i = 0; i < kTasks; ++i) {
    auto result = std::make_shared<std::promise<std::expected<Phase, WatchError>>>();
    results.push_back(result->get_future());
    // Subscribing before the task starts means the send counts as a change even if a task runs
    // after it.
    auto receiver = sender.subscribe();
    runtime.spawn([&subscribed, receiver, result, i]() mutable -> asio::awaitable<void> {
      subscribed.count_down();
      // Even tasks wait for any change, odd ones for the value ready; both must end with ready.
      if (i % 2 == 0) {
        result->set_value(co_await receiver.async_changed());
      } else {
        result->set_value(
            co_await receiver.async_wait_for_value([](Phase p) { return p == Phase::ready; }));
      }
    });
  }
  subscribed.wait();
  sender.send(Phase::ready);
  for (auto& result : results) {
    ASSERT_EQ(result.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(result.get(), Phase::ready);
  }
}

TEST(WatchTest, TaskWaitingOnAClosedWatchIsWoken) {
  Runtime runtime;
  std::optional<WatchSender<int>> sender(std::in_place, 0);
  std::promise<std::expected<int, WatchError>> result;
  std::latch suspended(1);
  runtime.spawn([&, receiver = sender->subscribe()]() mutable -> asio::awaitable<void> {
    suspended.count_down();
    result.set_value(co_await receiver.async_wait_for_value([](int v) { return v > 0; }));
  });
  suspended.wait();
  // Dropping the only sender wakes the suspended task with closed, since 0 never passes v > 0.
  sender.reset();
  auto future = result.get_future();
  ASSERT_EQ(future.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(future.get(), std::unexpected(WatchError::closed));
}

}  // namespace
}  // namespace tarnwick::async
