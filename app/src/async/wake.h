#pragma once

// Suspending a task until a plain callback fires. Jobs and watches complete from arbitrary threads;
// this bridges such a completion back onto the task's own executor.

#include <asio.hpp>

#include <functional>
#include <memory>
#include <utility>

namespace tarnwick::async::detail {

// Wakes one suspended task. Safe to call from any thread, once.
using Waker = std::move_only_function<void()>;

// Lets a waker keep its io_context alive: a waker can outlive the Runtime (a detached blocking
// job, a watch whose sender lives on), and posting into a destroyed context would be fatal.
class ContextKeepAlive : public asio::execution_context::service {
 public:
  static inline asio::execution_context::id id;

  explicit ContextKeepAlive(asio::execution_context& context) : service(context) {}

  std::weak_ptr<asio::io_context> self;

 private:
  void shutdown() override {}
};

// Suspends the calling task; `register_waker` receives the waker and either stores it for later
// or calls it at once when the awaited condition already holds.
template <class Register>
asio::awaitable<void> wait_for_wake(Register register_waker) {
  co_await asio::async_initiate<const asio::use_awaitable_t<>&, void()>(
      [&register_waker](auto handler) {
        auto executor = asio::get_associated_executor(handler);
        auto& context = asio::query(executor, asio::execution::context);
        std::shared_ptr<void> keep_alive;
        if (asio::has_service<ContextKeepAlive>(context)) {
          keep_alive = asio::use_service<ContextKeepAlive>(context).self.lock();
        }
        register_waker(Waker([handler = std::move(handler), executor,
                              keep_alive = std::move(keep_alive)]() mutable {
          asio::post(executor, std::move(handler));
        }));
      },
      asio::use_awaitable);
}

}  // namespace tarnwick::async::detail
