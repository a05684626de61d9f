/*
 * Checks logging: format_line renders a tag, a time, a thread number, a level and an escaped
 * message into one line, and the logging calls pass each line to a replaceable sink. Captured
 * installs a collecting sink and restores the previous one when destroyed, so it must outlive the
 * logging it checks.
 */
#include "base/log.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace tarnwick::base::log {
namespace {

class Captured {
 public:
  Captured() {
    // set_sink returns the sink it replaces, which is kept so the destructor can put it back.
    previous_ = set_sink([this](std::string_view line) { lines_.emplace_back(line); });
  }
  ~Captured() { set_sink(std::move(previous_)); }
  const std::vector<std::string>& lines() const { return lines_; }

 private:
  Sink previous_;
  std::vector<std::string> lines_;
};

// Time is printed with six decimals, so 12.5 becomes 12.500000, and 42 appears in brackets.
// Newline and CR become \n and \r, other controls and 0x7f become \xNN, and backslash is doubled
// so escapes stay unambiguous, while UTF-8 letters pass through.
TEST(Log, LinesCarryTimeThreadLevelAndStayOnOneLine) {
  struct Case {
    Level level;
    std::string message;
    std::string expected;
  };
  const Case cases[] = {
      {Level::kWarning, "store offline", "tarnwick 12.500000 [42] warning: store offline\n"},
      {Level::kError, "two\nlines\r", "tarnwick 12.500000 [42] error: two\\nlines\\r\n"},
      {Level::kError, "tab\there\\ \x7f", "tarnwick 12.500000 [42] error: tab\\x09here\\\\ \\x7f\n"},
      {Level::kWarning, "caf\xc3\xa9", "tarnwick 12.500000 [42] warning: caf\xc3\xa9\n"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(format_line(c.level, 12.5, 42, c.message), c.expected) << c.message;
  }
}

TEST(Log, EveryEventIsOneWholeLineFromAnyThread) {
  Captured captured;
  std::vector<std::thread> threads;
  for (int i = 0; i < 4; ++i) {
    threads.emplace_back([i] {
      for (int j = 0; j < 50; ++j) warning("event " + std::to_string(i));
    });
  }
  for (auto& t : threads) t.join();
  // 4 threads times 50 warnings give 200 lines.
  ASSERT_EQ(captured.lines().size(), 200u);
  for (const auto& line : captured.lines()) {
    EXPECT_TRUE(line.starts_with("tarnwick ")) << line;
    EXPECT_NE(line.find("] warning: event "), std::string::npos) << line;
    // The only newline must be the last character, so no two events were merged into or split
    // across lines.
    EXPECT_EQ(line.find('\n'), line.size() - 1) << line;
  }
}

// current_exception_text reads the exception being handled, so it is called inside catch: what()
// for a std::exception, fixed text for anything else.
TEST(Log, CurrentExceptionIsDescribed) {
  try {
    throw std::runtime_error("disk gone");
  } catch (...) {
    EXPECT_EQ(current_exception_text(), "disk gone");
  }
  try {
    throw 7;
  } catch (...) {
    EXPECT_EQ(current_exception_text(), "an exception of unknown type");
  }
}

}  // namespace
}  // namespace tarnwick::base::log
