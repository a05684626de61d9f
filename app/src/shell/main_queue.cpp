/*
 * Queues jobs from any thread for the main thread and wakes it once for each batch: wake_pending_
 * stays set from the first post until drain() finds the queue empty.
 */
#include "shell/main_queue.h"

#include <utility>

namespace tarnwick::shell {

MainQueue::MainQueue(Wake wake) : wake_(std::move(wake)) {}

void MainQueue::post(Job job) {
  bool wake = false;
  {
    std::lock_guard lock(mutex_);
    jobs_.push_back(std::move(job));
    wake = !std::exchange(wake_pending_, true);
  }
  if (wake) wake_();
}

void MainQueue::drain() {
  for (;;) {
    Job job;
    {
      std::lock_guard lock(mutex_);
      if (jobs_.empty()) {
        wake_pending_ = false;
        return;
      }
      job = std::move(jobs_.front());
      jobs_.pop_front();
    }
    // The job runs outside the lock, so it can post more jobs without deadlock, and those jobs run
    // in this same drain.
    job();
  }
}

}  // namespace tarnwick::shell
