#pragma once

// Progress summaries: while a codex Drive runs, each reasoning summary the tool prints becomes
// one short line the user sees. Stateless; safe from any thread.

#include <optional>
#include <string>
#include <string_view>

namespace tarnwick::harness {

inline constexpr std::size_t kMaxProgressSummaryCharacters = 160;

struct HarnessProgressSummary {
  // One non-empty line of at most 160 characters, without control characters and without
  // leading, trailing or repeated white space.
  std::string summary;

  // Nothing when the text holds nothing but white space and control characters.
  static std::optional<HarnessProgressSummary> from_provider_summary(std::string_view text);

  friend bool operator==(const HarnessProgressSummary&, const HarnessProgressSummary&) = default;
};

// One line of standard output, possibly ending in "\n" or "\r\n": the summary of a completed
// reasoning item, or nothing for any other line.
std::optional<HarnessProgressSummary> progress_from_stdout_line(std::string_view line);

}  // namespace tarnwick::harness
