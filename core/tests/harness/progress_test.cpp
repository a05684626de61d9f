/*
 * Tests the two steps of progress reporting: progress_from_stdout_line picks a summary out of one
 * stdout line only when the line is a single JSON object for a completed reasoning item with
 * string text, and HarnessProgressSummary::from_provider_summary folds text into one line of at
 * most 160 Unicode scalar values. Both yield nullopt when nothing printable is left.
 */
#include "harness/progress.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "base/unicode.h"

namespace tarnwick::harness {
namespace {

// Zero or negative counts give an empty string.
std::string repeat(std::string_view piece, int count) {
  std::string out;
  for (int i = 0; i < count; ++i) out += piece;
  return out;
}

// `text_json` is pasted in as raw JSON, so a case can pass a non-string such as 42.
std::string reasoning_line(std::string_view text_json, std::string_view end = "\n") {
  return std::string(R"({"type":"item.completed","item":{"id":"x","type":"reasoning","text":)") +
         std::string(text_json) + "}}" + std::string(end);
}

TEST(ProgressFromStdoutLine, TakesOnlyCompletedReasoningItems) {
  struct Case {
    const char* name;
    std::string line;
    std::optional<std::string> summary;
  };
  // One line ending, LF, CRLF or none, is accepted, but a second value after the object, a key
  // given twice, or text of white space alone gives nothing; unknown keys at either level are
  // ignored.
  const Case cases[] = {
      {"reasoning with line feed", reasoning_line(R"("Reading the brief")"), "Reading the brief"},
      {"CRLF line end", reasoning_line(R"("Reading the brief")", "\r\n"), "Reading the brief"},
      {"no final line feed", reasoning_line(R"("Reading the brief")", ""), "Reading the brief"},
      {"unknown keys ignored",
       R"({"seq":3,"type":"item.completed","item":{"type":"reasoning","text":"a","extra":[1]}})",
       "a"},
      {"not JSON", "Thinking...\n", std::nullopt},
      {"empty line", "\n", std::nullopt},
      {"JSON array",
       R"(["item.completed"])"
       "\n",
       std::nullopt},
      {"two values", reasoning_line(R"("a")", " {}\n"), std::nullopt},
      {"other event", R"({"type":"item.started","item":{"type":"reasoning","text":"a"}})",
       std::nullopt},
      {"agent message item",
       R"({"type":"item.completed","item":{"type":"agent_message","text":"a"}})", std::nullopt},
      {"text not a string", reasoning_line("42"), std::nullopt},
      {"text missing", R"({"type":"item.completed","item":{"type":"reasoning"}})", std::nullopt},
      {"item missing", R"({"type":"item.completed"})", std::nullopt},
      {"item not an object", R"({"type":"item.completed","item":"reasoning"})", std::nullopt},
      {"type given twice",
       R"({"type":"item.completed","type":"x","item":{"type":"reasoning","text":"a"}})",
       std::nullopt},
      {"only white space text", reasoning_line(R"(" \t\n  ")"), std::nullopt},
  };
  for (const Case& c : cases) {
    auto summary = progress_from_stdout_line(c.line);
    std::optional<std::string> text;
    if (summary) text = summary->summary;
    EXPECT_EQ(text, c.summary) << c.name;
  }
}

// White space runs collapse to one space and the ends are trimmed; longer text keeps its first 159
// scalar values and ends in an ellipsis. With "ab   " repeated 60 times the collapsed text is 179
// long, so it is cut to 53 copies of "ab " (159) plus the ellipsis, which makes 160.
TEST(HarnessProgressSummary, FoldsTextIntoOneShortLine) {
  const std::string x159 = repeat("x", 159);
  const std::string emoji159 = repeat("\U0001F600", 159);
  struct Case {
    const char* name;
    std::string text;
    std::optional<std::string> summary;
  };
  const Case cases[] = {
      {"markdown kept, white space collapsed", "  **Planning**\n\n  the   next\tstep  ",
       "**Planning** the next step"},
      {"controls become spaces",
       std::string("a\x01\x7f"
                   "b\r\nc\u0085d",
                   10),
       "a b c d"},
      {"Unicode white space", "a\u00a0\u2003b\u3000", "a b"},
      {"only white space", " \t\n\r\n ", std::nullopt},
      {"empty", "", std::nullopt},
      {"exactly 160 characters", x159 + "y", x159 + "y"},
      {"161 characters", x159 + "yz", x159 + "\u2026"},
      {"astral characters count once", emoji159 + "\U0001F601", emoji159 + "\U0001F601"},
      {"astral cut keeps whole characters", emoji159 + "ab", emoji159 + "\u2026"},
      {"cut counts collapsed text", repeat("ab   ", 60), repeat("ab ", 53) + "\u2026"},
  };
  for (const Case& c : cases) {
    auto summary = HarnessProgressSummary::from_provider_summary(c.text);
    std::optional<std::string> text;
    if (summary) text = summary->summary;
    EXPECT_EQ(text, c.summary) << c.name;
    if (text) {
      // Whatever the input, a kept summary never passes 160 scalar values.
      EXPECT_LE(base::count_scalar_values(*text), 160u) << c.name;
    }
  }
}

}  // namespace
}  // namespace tarnwick::harness
