#pragma once

// The token usage a Drive run reports. The agent harness reads it from the agent's output; the
// Grilling keeps it in a Drive's execution record, copies it and never looks inside it.

#include <cstdint>
#include <optional>
#include <variant>

namespace tarnwick::grilling {

// What the counts of a DriveUsage cover.
enum class DriveUsageScope {
  kInvocation,                // this one run of the agent tool
  kHarnessConversationTotal,  // the running total of the agent's conversation
};

struct DriveUsage {
  std::uint64_t input_tokens = 0;
  std::optional<std::uint64_t> cached_input_tokens;
  std::uint64_t output_tokens = 0;
  std::optional<std::uint64_t> reasoning_output_tokens;
  // Millionths of a US dollar.
  std::optional<std::uint64_t> estimated_usd_micros;
  DriveUsageScope scope = DriveUsageScope::kInvocation;

  friend bool operator==(const DriveUsage&, const DriveUsage&) = default;
};

namespace drive_usage_report {

struct Reported {
  DriveUsage usage;
  friend bool operator==(const Reported&, const Reported&) = default;
};

// The harness had no usage figures.
struct Unavailable {
  friend bool operator==(const Unavailable&, const Unavailable&) = default;
};

}  // namespace drive_usage_report

using DriveUsageReport = std::variant<drive_usage_report::Reported, drive_usage_report::Unavailable>;

}  // namespace tarnwick::grilling
