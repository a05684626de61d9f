#include "async/side_by_side.h"

#include <atomic>
#include <memory>
#include <system_error>
#include <utility>

#include "base/log.h"

namespace tarnwick::async {

void run_side_by_side(std::vector<std::function<void()>> jobs,
                      const std::function<void(std::size_t remaining)>& on_each_end,
                      const ThreadStarter& start) {
  auto left = std::make_shared<std::atomic<std::size_t>>(jobs.size());
  const auto wrapped = [&](std::function<void()>& job) {
    return [job = std::move(job), left, &on_each_end] {
      job();
      const std::size_t remaining = left->fetch_sub(1) - 1;
      if (on_each_end) on_each_end(remaining);
    };
  };
  std::vector<std::thread> running;
  running.reserve(jobs.size());
  std::vector<std::function<void()>> here;
  for (auto& job : jobs) {
    std::function<void()> run = wrapped(job);
    try {
      // A copy goes to the thread, so that the job is still here when it cannot be started.
      running.push_back(start ? start(run) : std::thread(run));
    } catch (const std::system_error& error) {
      base::log::warning(std::string("a thread could not be started (") + error.what() +
                         "); its job runs on the thread that asked for it");
      here.push_back(std::move(run));
    }
  }
  for (auto& run : here) run();
  for (std::thread& thread : running) thread.join();
}

}  // namespace tarnwick::async
