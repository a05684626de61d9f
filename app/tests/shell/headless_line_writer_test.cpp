#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "../headless/headless_platform.h"

namespace tarnwick::headless {
namespace {

// Lines far larger than a pipe's buffer, written as pieces by two threads at once, come out whole
// and one after the other: each gather write goes out in many parts, and a line is never cut by
// another thread's.
TEST(HeadlessLineWriter, WritesLargeLinesWholeFromSeveralThreads) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  LineWriter writer(fds[1]);
  constexpr int kLinesPerThread = 12;
  const auto value_of = [](int thread, int line) {
    return std::string(300'000 + line, static_cast<char>('a' + thread * kLinesPerThread + line));
  };
  std::string read;
  std::thread reader([&] {
    char buffer[65536];
    for (ssize_t n; (n = ::read(fds[0], buffer, sizeof buffer)) > 0;) read.append(buffer, n);
  });
  std::vector<std::thread> writers;
  for (int t = 0; t < 2; ++t) {
    writers.emplace_back([&, t] {
      for (int line = 0; line < kLinesPerThread; ++line) {
        const std::string value = value_of(t, line);
        writer.write({"{\"id\":", std::to_string(t * 100 + line), ",\"ok\":\"", "", value, "\"}"});
      }
    });
  }
  for (auto& w : writers) w.join();
  ::close(fds[1]);
  reader.join();
  ::close(fds[0]);

  std::set<std::string> expected;
  for (int t = 0; t < 2; ++t) {
    for (int line = 0; line < kLinesPerThread; ++line) {
      expected.insert("{\"id\":" + std::to_string(t * 100 + line) + ",\"ok\":\"" +
                      value_of(t, line) + "\"}");
    }
  }
  std::set<std::string> lines;
  std::size_t count = 0;
  for (std::size_t at = 0; at < read.size();) {
    const std::size_t end = read.find('\n', at);
    ASSERT_NE(end, std::string::npos) << "the last line has no line feed";
    lines.insert(read.substr(at, end - at));
    ++count;
    at = end + 1;
  }
  EXPECT_EQ(count, expected.size());
  EXPECT_TRUE(lines == expected);
}

}  // namespace
}  // namespace tarnwick::headless
