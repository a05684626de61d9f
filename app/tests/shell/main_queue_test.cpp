/*
 * Checks MainQueue, which takes jobs from any thread through post, calls its wake callback when a
 * new batch starts, and runs queued jobs on the calling thread in drain. The first test shows that
 * posts from 4 threads wake once before a drain and once more after it, with each thread's jobs
 * kept in order. The second shows that a job posted by a running job runs in the same drain.
 */
#include "shell/main_queue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <utility>
#include <vector>

namespace tarnwick::shell {
namespace {

TEST(MainQueue, KeepsEachThreadsOrderAndWakesOncePerBatch) {
  std::atomic<int> wakes = 0;
  MainQueue queue([&] { ++wakes; });
  constexpr int kThreads = 4;
  constexpr int kJobs = 500;
  std::vector<std::pair<int, int>> ran;  // touched only by drain(), on this thread

  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kJobs; ++i) queue.post([&ran, t, i] { ran.emplace_back(t, i); });
    });
  }
  for (auto& thread : threads) thread.join();
  // 2000 posts, one wake, because none was drained in between.
  EXPECT_EQ(wakes.load(), 1);

  queue.drain();
  ASSERT_EQ(ran.size(), static_cast<std::size_t>(kThreads * kJobs));
  std::vector<int> next(kThreads, 0);
  for (const auto& [t, i] : ran) EXPECT_EQ(i, next[t]++);

  queue.post([] {});
  // The drain ended the batch, so the next post wakes again.
  EXPECT_EQ(wakes.load(), 2);
}

TEST(MainQueue, RunsJobsPostedWhileDrainingInTheSameDrain) {
  int wakes = 0;
  MainQueue queue([&] { ++wakes; });
  std::vector<int> ran;
  queue.post([&] {
    ran.push_back(1);
    queue.post([&] { ran.push_back(3); });
  });
  queue.post([&] { ran.push_back(2); });
  queue.drain();
  // The job posted from inside the first job runs after the one already queued.
  EXPECT_EQ(ran, (std::vector<int>{1, 2, 3}));
  EXPECT_EQ(wakes, 1);
}

}  // namespace
}  // namespace tarnwick::shell
