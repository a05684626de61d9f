#pragma once

// One FIFO of jobs for the main thread. Command replies and events both go through it, so the
// page sees them in the order the back end produced them.
//
// Thread use: post() from any thread; drain() only on the main thread. The wake function is
// called from the posting thread and must only schedule drain() (never run it in place).

#include <deque>
#include <functional>
#include <mutex>

namespace tarnwick::shell {

class MainQueue {
 public:
  using Job = std::function<void()>;
  using Wake = std::function<void()>;

  explicit MainQueue(Wake wake);

  MainQueue(const MainQueue&) = delete;
  MainQueue& operator=(const MainQueue&) = delete;

  void post(Job job);

  // Runs every job in post order, including jobs posted while draining.
  void drain();

 private:
  Wake wake_;
  std::mutex mutex_;
  std::deque<Job> jobs_;
  bool wake_pending_ = false;
};

}  // namespace tarnwick::shell
