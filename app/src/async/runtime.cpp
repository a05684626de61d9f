#include "async/runtime.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "base/log.h"

namespace tarnwick::async {

namespace {

BlockingPoolOptions with_keep_alive(BlockingPoolOptions options, std::shared_ptr<void> keep_alive) {
  options.keep_alive = std::move(keep_alive);
  return options;
}

}  // namespace

bool TimerHandle::cancel() {
  if (!state_) return false;
  int expected = 0;
  if (!state_->phase.compare_exchange_strong(expected, 2)) return false;
  // Frees the wait early; the phase alone already keeps the callback from running.
  if (auto context = context_.lock()) {
    asio::post(state_->timer.get_executor(), [state = state_] { state->timer.cancel(); });
  }
  return true;
}

Runtime::Runtime(RuntimeOptions options)
    : options_(std::move(options)),
      context_(std::make_shared<asio::io_context>(static_cast<int>(std::max<std::size_t>(options_.worker_threads, 1)))),
      pool_(with_keep_alive(options_.blocking, context_)) {
  asio::use_service<detail::ContextKeepAlive>(*context_).self = context_;
  // Keeps run() going while there is nothing to do; it returns only after stop().
  auto guard = std::make_shared<asio::executor_work_guard<asio::io_context::executor_type>>(
      context_->get_executor());
  for (std::size_t i = 0; i < std::max<std::size_t>(options_.worker_threads, 1); ++i) {
    workers_.emplace_back([context = context_.get(), guard] { context->run(); });
  }
}

Runtime::~Runtime() { shutdown(); }

asio::any_io_executor Runtime::executor() const { return context_->get_executor(); }

TimerHandle Runtime::after(std::chrono::steady_clock::duration delay,
                           std::move_only_function<void()> callback) {
  auto state = std::make_shared<TimerHandle::State>(asio::make_strand(*context_));
  {
    std::lock_guard lock(mutex_);
    if (stopping_) {
      state->phase = 2;
      return TimerHandle(std::move(state), context_);
    }
    state->timer.expires_after(delay);
    state->timer.async_wait([state, callback = std::move(callback)](const asio::error_code&) mutable {
      int expected = 0;
      if (state->phase.compare_exchange_strong(expected, 1)) callback();
    });
  }
  return TimerHandle(std::move(state), context_);
}

bool Runtime::shutdown() {
  {
    std::lock_guard lock(mutex_);
    if (stopped_) return true;
    stopping_ = true;
  }
  const bool ended = pool_.shutdown(options_.shutdown_grace);
  context_->stop();
  for (auto& worker : workers_) worker.join();
  workers_.clear();
  std::lock_guard lock(mutex_);
  stopped_ = true;
  return ended;
}

void end_leaving_jobs_behind(int status) {
  base::log::warning("a job was still running at exit; the process ends without waiting for it");
  std::fflush(nullptr);
  std::quick_exit(status);
}

asio::awaitable<bool> sleep_for(std::chrono::steady_clock::duration delay) {
  asio::steady_timer timer(co_await asio::this_coro::executor, delay);
  asio::error_code error;
  co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, error));
  co_return !error;
}

}  // namespace tarnwick::async
