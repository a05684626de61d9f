#include "async/side_by_side.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <set>
#include <system_error>
#include <thread>
#include <vector>

namespace tarnwick::async {
namespace {

// Every job runs once and every end is told, with how many are left, whether or not its thread
// could be started: a job whose thread cannot be started runs on the caller's, and the process
// goes on.
TEST(SideBySide, AJobWhoseThreadCannotStartRunsOnTheCaller) {
  for (const std::set<int>& refused : {std::set<int>{}, std::set<int>{1}, std::set<int>{0, 1, 2}}) {
    SCOPED_TRACE(refused.size());
    std::mutex mutex;
    std::vector<int> ran;
    std::vector<std::thread::id> ran_on;
    std::vector<std::size_t> remaining;
    std::vector<std::function<void()>> jobs;
    for (int i = 0; i < 3; ++i) {
      jobs.push_back([&, i] {
        std::lock_guard lock(mutex);
        ran.push_back(i);
        ran_on.push_back(std::this_thread::get_id());
      });
    }
    int started = 0;
    run_side_by_side(
        std::move(jobs),
        [&](std::size_t left) {
          std::lock_guard lock(mutex);
          remaining.push_back(left);
        },
        [&](std::function<void()> job) {
          if (refused.contains(started++)) {
            throw std::system_error(
                std::make_error_code(std::errc::resource_unavailable_try_again));
          }
          return std::thread(std::move(job));
        });

    std::ranges::sort(ran);
    EXPECT_EQ(ran, (std::vector<int>{0, 1, 2}));
    std::ranges::sort(remaining);
    EXPECT_EQ(remaining, (std::vector<std::size_t>{0, 1, 2}));
    const auto on_caller = std::ranges::count(ran_on, std::this_thread::get_id());
    EXPECT_EQ(static_cast<std::size_t>(on_caller), refused.size());
  }
}

}  // namespace
}  // namespace tarnwick::async
