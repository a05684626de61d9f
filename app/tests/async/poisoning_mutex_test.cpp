/*
 * Tests PoisoningMutex: with_lock runs a step on the guarded value and returns its result or a
 * LockError, lock returns a guard, and an exception that escapes either one poisons the mutex for
 * every later call.
 */
#include "async/poisoning_mutex.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <vector>

namespace tarnwick::async {
namespace {

TEST(PoisoningMutexTest, StepsSeeEachOthersChangesAndReturnTheirValue) {
  PoisoningMutex<std::vector<int>> mutex;
  ASSERT_TRUE(mutex.with_lock([](std::vector<int>& v) { v.push_back(1); }).has_value());
  EXPECT_EQ(mutex.with_lock([](std::vector<int>& v) { return v.size(); }), 1u);
  // lock yields an expected holding a guard, hence the double dereference to reach the vector.
  auto guard = mutex.lock();
  ASSERT_TRUE(guard.has_value());
  EXPECT_EQ((**guard).front(), 1);
}

TEST(PoisoningMutexTest, EscapingExceptionPoisonsForGood) {
  PoisoningMutex<int> mutex(0);
  auto failed = mutex.with_lock([](int& v) -> int {
    v = 42;
    throw std::runtime_error("half way");
  });
  EXPECT_EQ(failed, std::unexpected(LockError::poisoned));
  EXPECT_TRUE(mutex.poisoned());
  // Three retries all fail, showing that a failed attempt does not clear the poisoning.
  for (int attempt = 0; attempt < 3; ++attempt) {
    EXPECT_EQ(mutex.with_lock([](int& v) { return v; }), std::unexpected(LockError::poisoned));
    EXPECT_FALSE(mutex.lock().has_value());
  }
}

TEST(PoisoningMutexTest, GuardUnwoundByAnExceptionPoisons) {
  PoisoningMutex<int> mutex(0);
  try {
    auto guard = mutex.lock();
    ASSERT_TRUE(guard.has_value());
    **guard = 1;
    throw std::runtime_error("escape");
  } catch (const std::runtime_error&) {
  }
  EXPECT_TRUE(mutex.poisoned());
  EXPECT_EQ(mutex.with_lock([](int& v) { return v; }), std::unexpected(LockError::poisoned));
}

TEST(PoisoningMutexTest, ExceptionCaughtInsideTheStepDoesNotPoison) {
  PoisoningMutex<int> mutex(0);
  // Only an exception leaving the step poisons; one caught inside leaves the value 2 and the mutex
  // usable.
  auto result = mutex.with_lock([](int& v) {
    try {
      throw std::runtime_error("handled");
    } catch (const std::runtime_error&) {
      v = 2;
    }
    return v;
  });
  EXPECT_EQ(result, 2);
  EXPECT_FALSE(mutex.poisoned());
}

}  // namespace
}  // namespace tarnwick::async
