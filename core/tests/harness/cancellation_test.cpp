#include "harness/cancellation.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

namespace tarnwick::harness {
namespace {

// Records the groups a handle would kill instead of killing them.
struct KillLog {
  std::mutex mutex;
  std::vector<std::int32_t> groups;

  DriveCancellation handle() {
    return DriveCancellation([this](std::int32_t group) {
      std::lock_guard lock(mutex);
      groups.push_back(group);
    });
  }
  std::vector<std::int32_t> seen() {
    std::lock_guard lock(mutex);
    return groups;
  }
};

TEST(DriveCancellation, StartsNotCancelledAndWatchRegisters) {
  KillLog log;
  DriveCancellation handle = log.handle();
  EXPECT_FALSE(handle.is_cancelled());
  EXPECT_TRUE(handle.watch(4242));
  EXPECT_TRUE(log.seen().empty());
}

TEST(DriveCancellation, CancelBeforeWatchKillsTheNewGroupAtOnce) {
  KillLog log;
  DriveCancellation handle = log.handle();
  handle.cancel();
  EXPECT_TRUE(log.seen().empty());
  EXPECT_FALSE(handle.watch(4242));
  EXPECT_EQ(log.seen(), std::vector<std::int32_t>{4242});
  EXPECT_TRUE(handle.is_cancelled());
  // Not registered: a later cancel finds nothing.
  handle.cancel();
  EXPECT_EQ(log.seen(), std::vector<std::int32_t>{4242});
}

TEST(DriveCancellation, CancelWhileWatchedKillsTheGroupAndKeepsTheRegistration) {
  KillLog log;
  DriveCancellation handle = log.handle();
  ASSERT_TRUE(handle.watch(4242));
  handle.cancel();
  handle.cancel();
  EXPECT_EQ(log.seen(), (std::vector<std::int32_t>{4242, 4242}));
  handle.release();
  handle.cancel();
  EXPECT_EQ(log.seen(), (std::vector<std::int32_t>{4242, 4242}));
}

TEST(DriveCancellation, CancelAfterReleaseOnlySetsTheFlag) {
  KillLog log;
  DriveCancellation handle = log.handle();
  ASSERT_TRUE(handle.watch(4242));
  handle.release();
  handle.cancel();
  EXPECT_TRUE(handle.is_cancelled());
  EXPECT_TRUE(log.seen().empty());
}

TEST(DriveCancellation, NeverSignalsGroupZeroOrNegativeIds) {
  for (std::int32_t group : {0, -1, -4242}) {
    KillLog log;
    DriveCancellation watched = log.handle();
    EXPECT_TRUE(watched.watch(group)) << group;
    watched.cancel();
    DriveCancellation already = log.handle();
    already.cancel();
    EXPECT_FALSE(already.watch(group)) << group;
    EXPECT_TRUE(log.seen().empty()) << group;
  }
}

TEST(DriveCancellation, CopiesShareOneRecord) {
  KillLog log;
  DriveCancellation handle = log.handle();
  DriveCancellation copy = handle;
  EXPECT_TRUE(copy.same_handle(handle));
  ASSERT_TRUE(handle.watch(4242));
  copy.cancel();
  EXPECT_TRUE(handle.is_cancelled());
  EXPECT_EQ(log.seen(), std::vector<std::int32_t>{4242});
  EXPECT_FALSE(DriveCancellation().same_handle(handle));
}

// Whichever way cancel and watch interleave, the group is killed exactly once.
TEST(DriveCancellation, ExactlyOnePartyKillsWhenCancelRacesWatch) {
  for (int round = 0; round < 200; ++round) {
    KillLog log;
    DriveCancellation handle = log.handle();
    std::thread canceller([&] { handle.cancel(); });
    (void)handle.watch(4242);
    canceller.join();
    EXPECT_EQ(log.seen(), std::vector<std::int32_t>{4242}) << "round " << round;
    EXPECT_TRUE(handle.is_cancelled());
  }
}

}  // namespace
}  // namespace tarnwick::harness
