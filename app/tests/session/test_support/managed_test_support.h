#pragma once

// Running managed steps from a test thread.

#include <gtest/gtest.h>

#include <cstdlib>
#include <future>
#include <memory>

#include "async/runtime.h"
#include "support/child_test_support.h"

namespace tarnwick::session::test_support {

// Runs a managed step from a test thread and waits for its answer.
template <class T>
T block_on(async::Runtime& tasks, asio::awaitable<T> step) {
  auto promise = std::make_shared<std::promise<T>>();
  auto future = promise->get_future();
  auto shared = std::make_shared<asio::awaitable<T>>(std::move(step));
  tasks.spawn([promise, shared]() -> asio::awaitable<void> {
    promise->set_value(co_await std::move(*shared));
  });
  if (future.wait_for(tarnwick::test_support::kEventDeadline) != std::future_status::ready) {
    ADD_FAILURE() << "managed step did not answer";
    std::abort();
  }
  return future.get();
}

}  // namespace tarnwick::session::test_support
