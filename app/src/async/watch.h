#pragma once

// A latest-value broadcast: senders publish a value, every receiver can read the newest one and
// wait for the next change. Receivers that were slow see only the latest value, never a backlog.
//
// Thread ownership: senders and receivers are cheap handles to shared state and may be used from
// any thread; a single receiver handle is used by one thread or task at a time (copy it to share).

#include "async/wake.h"

#include <asio.hpp>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace tarnwick::async {

enum class WatchError {
  // Every sender is gone and the receiver has already seen the last value.
  closed,
  timed_out,
};

namespace detail {

template <class T>
struct WatchState {
  explicit WatchState(T initial) : value(std::move(initial)) {}

  std::mutex mutex;
  std::condition_variable changed;
  T value;
  std::uint64_t version = 0;
  std::size_t senders = 1;
  bool closed = false;
  std::vector<Waker> waiters;

  void wake_all(std::unique_lock<std::mutex>& lock) {
    auto woken = std::move(waiters);
    waiters.clear();
    lock.unlock();
    changed.notify_all();
    for (auto& waker : woken) waker();
  }
};

}  // namespace detail

template <class T>
class WatchReceiver {
 public:
  // The latest value; does not count as having seen a change.
  T current() const {
    std::lock_guard lock(state_->mutex);
    return state_->value;
  }

  bool has_changed() const {
    std::lock_guard lock(state_->mutex);
    return state_->version != seen_;
  }

  // Waits for a value newer than the last one this receiver returned, and returns it.
  [[nodiscard]] std::expected<T, WatchError> wait_changed_until(
      std::chrono::steady_clock::time_point deadline) {
    std::unique_lock lock(state_->mutex);
    state_->changed.wait_until(lock, deadline, [&] { return ready_locked(); });
    return settle_locked();
  }

  // Waits until the latest value satisfies `predicate` (checked at once, then on each change).
  template <class Predicate>
  [[nodiscard]] std::expected<T, WatchError> wait_for_value_until(
      Predicate predicate, std::chrono::steady_clock::time_point deadline) {
    std::unique_lock lock(state_->mutex);
    bool met = state_->changed.wait_until(
        lock, deadline, [&] { return predicate(std::as_const(state_->value)) || state_->closed; });
    if (met && predicate(std::as_const(state_->value))) {
      seen_ = state_->version;
      return state_->value;
    }
    return std::unexpected(met ? WatchError::closed : WatchError::timed_out);
  }

  asio::awaitable<std::expected<T, WatchError>> async_changed() {
    co_await suspend_until(ready_check());
    std::unique_lock lock(state_->mutex);
    co_return settle_locked();
  }

  template <class Predicate>
  asio::awaitable<std::expected<T, WatchError>> async_wait_for_value(Predicate predicate) {
    for (;;) {
      {
        std::lock_guard lock(state_->mutex);
        if (predicate(std::as_const(state_->value))) {
          seen_ = state_->version;
          co_return state_->value;
        }
        if (state_->closed) co_return std::unexpected(WatchError::closed);
        seen_ = state_->version;
      }
      co_await suspend_until(ready_check());
    }
  }

 private:
  template <class>
  friend class WatchSender;

  WatchReceiver(std::shared_ptr<detail::WatchState<T>> state, std::uint64_t seen)
      : state_(std::move(state)), seen_(seen) {}

  bool ready_locked() const { return state_->version != seen_ || state_->closed; }
  auto ready_check() const {
    return [this] { return ready_locked(); };
  }

  [[nodiscard]] std::expected<T, WatchError> settle_locked() {
    if (state_->version != seen_) {
      seen_ = state_->version;
      return state_->value;
    }
    if (state_->closed) return std::unexpected(WatchError::closed);
    return std::unexpected(WatchError::timed_out);
  }

  template <class Ready>
  asio::awaitable<void> suspend_until(Ready ready) {
    {
      std::lock_guard lock(state_->mutex);
      if (ready()) co_return;
    }
    auto register_waker = [&](detail::Waker waker) {
      std::unique_lock lock(state_->mutex);
      if (ready()) {
        lock.unlock();
        waker();
        return;
      }
      state_->waiters.push_back(std::move(waker));
    };
    co_await detail::wait_for_wake(std::ref(register_waker));
  }

  std::shared_ptr<detail::WatchState<T>> state_;
  std::uint64_t seen_ = 0;
};

template <class T>
class WatchSender {
 public:
  explicit WatchSender(T initial)
      : state_(std::make_shared<detail::WatchState<T>>(std::move(initial))) {}

  WatchSender(const WatchSender& other) : state_(other.state_) {
    std::lock_guard lock(state_->mutex);
    ++state_->senders;
  }
  WatchSender(WatchSender&& other) noexcept = default;
  WatchSender& operator=(WatchSender other) noexcept {
    std::swap(state_, other.state_);
    return *this;
  }
  // The last sender to go closes the channel and wakes every waiter.
  ~WatchSender() {
    if (!state_) return;
    std::unique_lock lock(state_->mutex);
    if (--state_->senders == 0) {
      state_->closed = true;
      state_->wake_all(lock);
    }
  }

  void send(T value) {
    std::unique_lock lock(state_->mutex);
    state_->value = std::move(value);
    ++state_->version;
    state_->wake_all(lock);
  }

  T current() const {
    std::lock_guard lock(state_->mutex);
    return state_->value;
  }

  // A new receiver counts the value present now as already seen.
  WatchReceiver<T> subscribe() const {
    std::lock_guard lock(state_->mutex);
    return WatchReceiver<T>(state_, state_->version);
  }

 private:
  std::shared_ptr<detail::WatchState<T>> state_;
};

}  // namespace tarnwick::async
