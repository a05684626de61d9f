/*
 * Tests TRY, which unwraps a std::expected and yields its value, or else returns early from the
 * enclosing function with the error converted to that function's error type. sum chains three TRY
 * calls, where the first failure wins and the later calls never run. take shows that a move-only
 * value passes through unchanged.
 */
#include "base/try.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace tarnwick::base {
namespace {

enum class Err { kBad, kWorse };

std::expected<int, Err> parse(int v) {
  if (v < 0) return std::unexpected(Err::kBad);
  return v * 2;
}

std::expected<void, Err> check(bool ok) {
  if (!ok) return std::unexpected(Err::kWorse);
  return {};
}

std::expected<std::unique_ptr<std::string>, Err> make(bool ok) {
  if (!ok) return std::unexpected(Err::kBad);
  return std::make_unique<std::string>("moved");
}

struct WideErr {
  Err kind;
  // This implicit conversion lets the Err returned by parse and check come back out of sum as a
  // WideErr.
  WideErr(Err k) : kind(k) {}  // NOLINT: converting on purpose, as TRY relies on it
};

std::expected<int, WideErr> sum(int a, int b, bool ok) {
  int x = TRY(parse(a));
  TRY(check(ok));
  int y = TRY(parse(b));
  // For example, sum(1, 2, true) gives 2 + 4 = 6.
  return x + y;
}

std::expected<std::string, Err> take(bool ok) {
  auto p = TRY(make(ok));
  return *p;
}

TEST(Try, PropagatesFirstErrorAndYieldsValues) {
  EXPECT_EQ(sum(1, 2, true).value(), 6);
  // parse(-1) fails before check runs, so kBad wins even though ok is true.
  EXPECT_EQ(sum(-1, 2, true).error().kind, Err::kBad);
  EXPECT_EQ(sum(1, 2, false).error().kind, Err::kWorse);
  EXPECT_EQ(sum(1, -2, true).error().kind, Err::kBad);
}

TEST(Try, MovesMoveOnlyValues) {
  EXPECT_EQ(take(true).value(), "moved");
  EXPECT_EQ(take(false).error(), Err::kBad);
}

}  // namespace
}  // namespace tarnwick::base
