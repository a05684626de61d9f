#pragma once

// Token usage read from the agent tools' output, the stored form of a usage report, and the two
// outcome records of a Drive that carry it. Reading never fails: output without usable figures is
// a report of Unavailable, and the Drive itself is judged by its harness alone. Plain values and
// pure functions; any thread.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "base/json.h"
#include "grilling/usage.h"
#include "harness/answer.h"
#include "harness/drive_context.h"

namespace tarnwick::harness {

// A Drive that succeeded: what it cost, the session the next Drive may resume, and the answer.
struct DriveResponse {
  grilling::DriveUsageReport usage;
  ConversationState conversation;
  StructuredDriveResult result;

  friend bool operator==(const DriveResponse&, const DriveResponse&) = default;
};

// A Drive that failed with harness error `E` (ClaudeError, CodexError). The usage is Unavailable
// when the agent produced no output, so a failed Drive still reports the tokens it used.
template <class E>
struct DriveFailure {
  grilling::DriveUsageReport usage;
  E error;

  friend bool operator==(const DriveFailure&, const DriveFailure&) = default;
};

}  // namespace tarnwick::harness

namespace tarnwick::harness::usage {

using grilling::DriveUsage;
using grilling::DriveUsageReport;
using grilling::DriveUsageScope;

// "usage" of claude's result envelope. Further token counts are skipped.
struct ClaudeTokenUsage {
  std::uint64_t input_tokens = 0;
  std::optional<std::uint64_t> cache_read_input_tokens;
  std::uint64_t output_tokens = 0;

  friend bool operator==(const ClaudeTokenUsage&, const ClaudeTokenUsage&) = default;
};

// The usage part of claude's result envelope.
struct ClaudeUsageEnvelope {
  ClaudeTokenUsage usage;
  // Any JSON value; only a non-negative number gives a price.
  std::optional<base::json::Value> total_cost_usd;

  // One text holding exactly one JSON object whose "type" is "result" and whose "usage" reads;
  // none otherwise.
  static std::optional<ClaudeUsageEnvelope> parse(std::string_view text);

  friend bool operator==(const ClaudeUsageEnvelope&, const ClaudeUsageEnvelope&) = default;
};

// "usage" of codex's "turn.completed" event.
struct CodexTokenUsage {
  std::uint64_t input_tokens = 0;
  std::optional<std::uint64_t> cached_input_tokens;
  std::uint64_t output_tokens = 0;
  std::optional<std::uint64_t> reasoning_output_tokens;

  friend bool operator==(const CodexTokenUsage&, const CodexTokenUsage&) = default;
};

// The whole standard output of one claude run: the envelope is the whole trimmed text or, failing
// that, the first line that reads as one. Scope Invocation.
DriveUsageReport parse_claude_drive_usage(std::string_view stdout_text);

// The whole standard output of one codex run (JSON lines): the last "turn.completed" line whose
// usage reads. Scope HarnessConversationTotal; never a price.
DriveUsageReport parse_codex_drive_usage(std::string_view stdout_text);

// Dollars to millionths, rounded half away from zero; none for a value that is not a number, is
// negative, or exceeds 2^64 micros.
std::optional<std::uint64_t> usd_to_micros(const base::json::Value& total_cost_usd);

// The stored form: "Unavailable", or {"Reported":{...six members...}}, compact.
std::string write_usage_report(const DriveUsageReport& report);
[[nodiscard]] std::expected<DriveUsageReport, base::json::Error> read_usage_report(
    std::string_view text);

}  // namespace tarnwick::harness::usage
