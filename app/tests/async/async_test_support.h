#pragma once

#include <chrono>

namespace tarnwick::async::test_support {

// How long a test waits for an event that should come at once.
inline std::chrono::steady_clock::time_point deadline() {
  return std::chrono::steady_clock::now() + std::chrono::seconds(10);
}

}  // namespace tarnwick::async::test_support
