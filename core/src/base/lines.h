#pragma once

#include <string_view>
#include <vector>

namespace tarnwick::base {

// The lines of a tool's output: split at line feeds, a carriage return before a feed dropped.
// Text without a final feed still yields its last line; the views borrow `text`.
inline std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (true) {
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (end != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

}  // namespace tarnwick::base
