#pragma once

// The asynchronous task runtime: a multi-threaded io_context with a small fixed set of worker
// threads for tasks and timers, plus a blocking pool for store, file, process and HTTP work.
//
// Thread ownership: a Runtime is created and shut down by one owning thread; spawn, spawn_blocking
// and after may be called from any thread, including its own tasks and blocking jobs.

#include "async/blocking_pool.h"

#include <asio.hpp>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace tarnwick::async {

struct RuntimeOptions {
  std::size_t worker_threads = 2;
  BlockingPoolOptions blocking;
  // How long shutdown lets running blocking jobs end before leaving them behind.
  std::chrono::milliseconds shutdown_grace{std::chrono::seconds(2)};
};

// A one-shot timer callback. Dropping the handle does not cancel it.
class TimerHandle {
 public:
  TimerHandle() = default;

  // True when the callback has not started and now never will.
  bool cancel();

  struct State {
    explicit State(asio::strand<asio::io_context::executor_type> strand) : timer(strand) {}
    // 0 pending, 1 fired, 2 cancelled.
    std::atomic<int> phase{0};
    asio::steady_timer timer;
  };

 private:
  friend class Runtime;
  TimerHandle(std::shared_ptr<State> state, std::weak_ptr<asio::io_context> context)
      : state_(std::move(state)), context_(std::move(context)) {}

  std::shared_ptr<State> state_;
  std::weak_ptr<asio::io_context> context_;
};

class Runtime {
 public:
  explicit Runtime(RuntimeOptions options = {});
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;
  ~Runtime();

  asio::any_io_executor executor() const;

  // Starts a task: `make_task()` returns asio::awaitable<void> and is kept alive for as long as the
  // task runs, so a lambda's captures are safe to use in its body. An exception escaping the task
  // ends that task only. Returns false once shutdown has begun.
  template <class F>
  bool spawn(F&& make_task) {
    std::lock_guard lock(mutex_);
    if (stopping_) return false;
    asio::co_spawn(*context_, std::forward<F>(make_task), asio::detached);
    return true;
  }

  template <class F>
  auto spawn_blocking(F&& fn) {
    return pool_.spawn(std::forward<F>(fn));
  }

  // Runs `callback` on a worker thread after `delay` unless cancelled first. After shutdown has
  // begun the callback never runs.
  TimerHandle after(std::chrono::steady_clock::duration delay, std::move_only_function<void()> callback);

  BlockingPool& blocking() { return pool_; }

  // Refuses new tasks; shuts the blocking pool down (queued jobs are lost, running ones get the
  // grace period); then stops the io_context, so tasks still suspended (on timers, on jobs left
  // behind) are dropped without resuming; joins the worker threads. False when a job still ran
  // at the end of the grace and was left behind on its thread (see end_leaving_jobs_behind).
  // Idempotent (a later call answers true); must not be called from the runtime's own threads.
  bool shutdown();

 private:
  RuntimeOptions options_;
  std::shared_ptr<asio::io_context> context_;
  BlockingPool pool_;
  std::mutex mutex_;
  bool stopping_ = false;
  bool stopped_ = false;
  std::vector<std::thread> workers_;
};

// Ends the process once a shutdown left jobs behind: they still use the process's static state
// (its record tables, its log), which a normal end would destroy under them. The output is
// flushed and the process ends at once, as a crash would, without that teardown.
[[noreturn]] void end_leaving_jobs_behind(int status);

// Suspends the calling task for `delay`. True when the time passed, false when the wait was
// cancelled.
asio::awaitable<bool> sleep_for(std::chrono::steady_clock::duration delay);

}  // namespace tarnwick::async
