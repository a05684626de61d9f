#include "async/blocking_pool.h"

#include <algorithm>
#include <deque>
#include <thread>
#include <vector>

namespace tarnwick::async {

struct BlockingPool::State {
  explicit State(BlockingPoolOptions opts) : options(std::move(opts)) {}

  BlockingPoolOptions options;
  mutable std::mutex mutex;
  std::condition_variable work;
  // Signalled whenever a counter in stats() changes.
  mutable std::condition_variable changed;
  std::deque<Task> queue;
  std::vector<std::thread> threads;
  std::vector<std::thread::id> retired;
  std::size_t live = 0;
  std::size_t idle = 0;
  std::size_t started_total = 0;
  bool stopping = false;

  BlockingPoolStats stats_locked() const {
    return {.threads = live, .idle = idle, .queued = queue.size(), .started_total = started_total};
  }

  // Threads that have retired are joined by whoever next holds the lock; collected here and
  // joined after it is released.
  std::vector<std::thread> take_retired_locked() {
    std::vector<std::thread> done;
    for (auto id : retired) {
      auto it = std::ranges::find_if(threads, [id](const std::thread& t) { return t.get_id() == id; });
      if (it != threads.end()) {
        done.push_back(std::move(*it));
        threads.erase(it);
      }
    }
    retired.clear();
    return done;
  }

  static void worker(std::shared_ptr<State> self) {
    std::unique_lock lock(self->mutex);
    for (;;) {
      if (self->queue.empty()) {
        if (self->stopping) break;
        ++self->idle;
        self->changed.notify_all();
        bool woken = self->work.wait_for(lock, self->options.idle_timeout,
                                         [&] { return !self->queue.empty() || self->stopping; });
        --self->idle;
        if (!woken) break;
        continue;
      }
      Task task = std::move(self->queue.front());
      self->queue.pop_front();
      self->changed.notify_all();
      lock.unlock();
      task.run();
      task = {};
      lock.lock();
    }
    --self->live;
    self->retired.push_back(std::this_thread::get_id());
    self->changed.notify_all();
  }
};

BlockingPool::BlockingPool(BlockingPoolOptions options)
    : state_(std::make_shared<State>(std::move(options))) {}

BlockingPool::~BlockingPool() { shutdown(std::chrono::milliseconds(0)); }

void BlockingPool::submit(Task task) {
  std::vector<std::thread> finished;
  {
    std::lock_guard lock(state_->mutex);
    if (state_->stopping) {
      task.abandon();
      return;
    }
    finished = state_->take_retired_locked();
    state_->queue.push_back(std::move(task));
    // Every queued job needs a waiting thread of its own; never let it queue behind a busy one.
    if (state_->queue.size() > state_->idle && state_->live < state_->options.max_threads) {
      ++state_->live;
      ++state_->started_total;
      state_->threads.emplace_back(&State::worker, state_);
    }
    state_->changed.notify_all();
  }
  state_->work.notify_one();
  for (auto& thread : finished) thread.join();
}

bool BlockingPool::shutdown(std::chrono::milliseconds grace) {
  std::deque<Task> abandoned;
  {
    std::lock_guard lock(state_->mutex);
    state_->stopping = true;
    abandoned.swap(state_->queue);
  }
  state_->work.notify_all();
  for (auto& task : abandoned) task.abandon();
  abandoned.clear();

  std::vector<std::thread> finished;
  std::vector<std::thread> still_running;
  bool all_ended = false;
  {
    std::unique_lock lock(state_->mutex);
    all_ended = state_->changed.wait_for(lock, grace, [&] { return state_->live == 0; });
    finished = state_->take_retired_locked();
    still_running.swap(state_->threads);
  }
  for (auto& thread : finished) thread.join();
  // Each worker holds its own share of the state, so leaving it running is safe.
  for (auto& thread : still_running) thread.detach();
  return all_ended;
}

BlockingPoolStats BlockingPool::stats() const {
  std::lock_guard lock(state_->mutex);
  return state_->stats_locked();
}

bool BlockingPool::wait_until(const std::function<bool(const BlockingPoolStats&)>& predicate,
                              std::chrono::steady_clock::time_point deadline) const {
  std::unique_lock lock(state_->mutex);
  return state_->changed.wait_until(lock, deadline,
                                    [&] { return predicate(state_->stats_locked()); });
}

}  // namespace tarnwick::async
