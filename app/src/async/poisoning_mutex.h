#pragma once

// A mutex around a value that poisons for good when an exception escapes a locked step: the value
// may be half-changed, so no later step may see it. Every lock attempt then reports poisoned.
//
// Thread ownership: shared by any number of threads; the value is reached only under the lock.

#include <exception>
#include <expected>
#include <functional>
#include <mutex>
#include <type_traits>
#include <utility>

#include "base/log.h"

namespace tarnwick::async {

enum class LockError { poisoned };

template <class T>
class PoisoningMutex {
 public:
  PoisoningMutex()
    requires std::is_default_constructible_v<T>
  = default;
  explicit PoisoningMutex(T value) : value_(std::move(value)) {}

  PoisoningMutex(const PoisoningMutex&) = delete;
  PoisoningMutex& operator=(const PoisoningMutex&) = delete;

  // Runs `step` with the value under the lock. An exception escaping the step poisons the mutex
  // and is reported as poisoned; it never leaves this call.
  template <class Step>
  auto with_lock(Step&& step) -> std::expected<std::invoke_result_t<Step, T&>, LockError> {
    using R = std::invoke_result_t<Step, T&>;
    std::lock_guard lock(mutex_);
    if (poisoned_) return std::unexpected(LockError::poisoned);
    try {
      if constexpr (std::is_void_v<R>) {
        std::invoke(std::forward<Step>(step), value_);
        return {};
      } else {
        return std::invoke(std::forward<Step>(step), value_);
      }
    } catch (...) {
      poisoned_ = true;
      base::log::error("a lock is poisoned for good: a step under it threw (" +
                       base::log::current_exception_text() + ")");
      return std::unexpected(LockError::poisoned);
    }
  }

  // A scoped lock for callers that hold it across several statements. If the guard is destroyed
  // by an exception unwinding through its scope, the mutex is poisoned.
  class Guard {
   public:
    Guard(Guard&& other) noexcept
        : owner_(std::exchange(other.owner_, nullptr)), exceptions_(other.exceptions_) {}
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;
    Guard& operator=(Guard&&) = delete;
    ~Guard() {
      if (!owner_) return;
      if (std::uncaught_exceptions() > exceptions_) {
        owner_->poisoned_ = true;
        base::log::error("a lock is poisoned for good: an exception left its scope");
      }
      owner_->mutex_.unlock();
    }

    T& operator*() const { return owner_->value_; }
    T* operator->() const { return &owner_->value_; }

   private:
    friend class PoisoningMutex;
    explicit Guard(PoisoningMutex* owner) : owner_(owner), exceptions_(std::uncaught_exceptions()) {}

    PoisoningMutex* owner_;
    int exceptions_;
  };

  [[nodiscard]] std::expected<Guard, LockError> lock() {
    mutex_.lock();
    if (poisoned_) {
      mutex_.unlock();
      return std::unexpected(LockError::poisoned);
    }
    return Guard(this);
  }

  bool poisoned() const {
    std::lock_guard lock(mutex_);
    return poisoned_;
  }

 private:
  mutable std::mutex mutex_;
  bool poisoned_ = false;
  T value_{};
};

}  // namespace tarnwick::async
