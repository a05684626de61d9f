#pragma once

// A pool of blocking threads that grows on demand. Drives and sign-ins hold a thread for minutes,
// so a job never waits for another job to finish: when no idle thread is free a new one starts
// (up to a generous ceiling). Idle threads are reused and retire after an idle period.
//
// Thread ownership: a BlockingPool may be used from any thread. A BlockingJob is a single-consumer
// handle: one thread or task at a time waits on it, and its result is taken once.

#include "async/wake.h"
#include "base/log.h"

#include <asio.hpp>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <type_traits>
#include <utility>

namespace tarnwick::async {

enum class JobError {
  // The job threw, or shutdown abandoned it before it ran.
  lost,
  // A deadline passed first; the job goes on and can be waited on again.
  timed_out,
};

namespace detail {

template <class T>
struct JobState {
  std::mutex mutex;
  std::condition_variable done;
  std::optional<std::expected<T, JobError>> outcome;
  Waker waker;

  void complete(std::expected<T, JobError> value) {
    Waker wake;
    {
      std::lock_guard lock(mutex);
      if (outcome) return;
      outcome.emplace(std::move(value));
      wake = std::move(waker);
    }
    done.notify_all();
    if (wake) wake();
  }
};

}  // namespace detail

template <class T>
class BlockingJob {
 public:
  explicit BlockingJob(std::shared_ptr<detail::JobState<T>> state) : state_(std::move(state)) {}

  bool ready() const {
    std::lock_guard lock(state_->mutex);
    return state_->outcome.has_value();
  }

  [[nodiscard]] std::expected<T, JobError> wait() {
    std::unique_lock lock(state_->mutex);
    state_->done.wait(lock, [&] { return state_->outcome.has_value(); });
    return take(lock);
  }

  [[nodiscard]] std::expected<T, JobError> wait_until(
      std::chrono::steady_clock::time_point deadline) {
    std::unique_lock lock(state_->mutex);
    if (!state_->done.wait_until(lock, deadline, [&] { return state_->outcome.has_value(); })) {
      return std::unexpected(JobError::timed_out);
    }
    return take(lock);
  }

  [[nodiscard]] std::expected<T, JobError> wait_for(std::chrono::steady_clock::duration timeout) {
    return wait_until(std::chrono::steady_clock::now() + timeout);
  }

  // Awaits the job from a task without holding one of the task runtime's threads. Name the job
  // before awaiting it: g++ 12 can destroy temporaries of a co_await full-expression twice.
  asio::awaitable<std::expected<T, JobError>> async_wait() {
    auto state = state_;
    auto register_waker = [&state](detail::Waker waker) {
      std::unique_lock lock(state->mutex);
      if (state->outcome) {
        lock.unlock();
        waker();
        return;
      }
      state->waker = std::move(waker);
    };
    co_await detail::wait_for_wake(std::ref(register_waker));
    std::unique_lock lock(state->mutex);
    co_return take(lock);
  }

 private:
  [[nodiscard]] std::expected<T, JobError> take(std::unique_lock<std::mutex>&) {
    auto result = std::move(*state_->outcome);
    // A second take would see a moved-from value; report it as lost instead.
    state_->outcome.emplace(std::unexpected(JobError::lost));
    return result;
  }

  std::shared_ptr<detail::JobState<T>> state_;
};

struct BlockingPoolOptions {
  std::chrono::milliseconds idle_timeout{std::chrono::seconds(10)};
  std::size_t max_threads = 512;
  // Held by every worker thread, so whatever a job's completion touches outlives detached workers.
  std::shared_ptr<void> keep_alive;
};

struct BlockingPoolStats {
  std::size_t threads = 0;
  std::size_t idle = 0;
  std::size_t queued = 0;
  std::size_t started_total = 0;
};

class BlockingPool {
 public:
  explicit BlockingPool(BlockingPoolOptions options = {});
  BlockingPool(const BlockingPool&) = delete;
  BlockingPool& operator=(const BlockingPool&) = delete;
  // Shuts down without grace: running jobs are left to finish on detached threads.
  ~BlockingPool();

  // Runs `fn` on a pool thread. After shutdown the job is refused and reported lost.
  template <class F>
  auto spawn(F&& fn) -> BlockingJob<std::invoke_result_t<std::decay_t<F>&>> {
    using T = std::invoke_result_t<std::decay_t<F>&>;
    auto state = std::make_shared<detail::JobState<T>>();
    Task task{
        .run =
            [state, fn = std::forward<F>(fn)]() mutable {
              try {
                if constexpr (std::is_void_v<T>) {
                  fn();
                  state->complete({});
                } else {
                  state->complete(fn());
                }
              } catch (...) {
                base::log::error("a blocking job was lost: it threw (" +
                                 base::log::current_exception_text() + ")");
                state->complete(std::unexpected(JobError::lost));
              }
            },
        .abandon =
            [state] {
              base::log::warning("a blocking job was lost: dropped before it ran at shutdown");
              state->complete(std::unexpected(JobError::lost));
            },
    };
    submit(std::move(task));
    return BlockingJob<T>(std::move(state));
  }

  // Refuses new jobs, reports every queued job lost, then waits up to `grace` for running jobs.
  // Running jobs are never interrupted: those still running at the deadline keep their (detached)
  // threads and complete normally later. Returns whether every thread ended. Idempotent.
  bool shutdown(std::chrono::milliseconds grace);

  BlockingPoolStats stats() const;
  // Waits until `predicate` holds for the pool's counters or the deadline passes.
  bool wait_until(const std::function<bool(const BlockingPoolStats&)>& predicate,
                  std::chrono::steady_clock::time_point deadline) const;

  struct State;

 private:
  struct Task {
    std::move_only_function<void()> run;
    std::move_only_function<void()> abandon;
  };

  void submit(Task task);

  std::shared_ptr<State> state_;
};

}  // namespace tarnwick::async
