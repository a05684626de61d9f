#pragma once

// Runs jobs side by side, each on a thread of its own, and returns once all have ended: one slow
// job keeps no other waiting. A thread that cannot be started is no reason to end the process or
// to drop the job: that job runs on the calling thread instead.
//
// Thread ownership: called from any thread; the jobs and `on_each_end` run on the threads started
// here, or on the calling thread.

#include <cstddef>
#include <functional>
#include <thread>
#include <vector>

namespace tarnwick::async {

// Starts `job` on a new thread; throws std::system_error when it cannot, as std::thread does.
using ThreadStarter = std::function<std::thread(std::function<void()> job)>;

// `on_each_end(remaining)` is called as each job ends, with how many of the others have not
// ended yet (0 for the last one).
void run_side_by_side(std::vector<std::function<void()>> jobs,
                      const std::function<void(std::size_t remaining)>& on_each_end = {},
                      const ThreadStarter& start = {});

}  // namespace tarnwick::async
