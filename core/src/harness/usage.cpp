/*
 * Reads token usage for a finished Drive from a tool's standard output, and writes and reads the
 * stored usage report. The json_table functions map the tools' JSON field names onto struct
 * members for json::read. Claude output is first tried as one whole result envelope, then line by
 * line. Codex output is searched from its end for a turn.completed event with readable usage. When
 * nothing matches, the result is Unavailable. A match is wrapped as Reported, with a scope saying
 * whether the counts cover one invocation or the whole harness conversation.
 */
#include "harness/usage.h"

#include <cmath>
#include <limits>
#include <utility>
#include <vector>

#include "base/lines.h"
#include "base/unicode.h"
#include "grilling/stored_records.h"

namespace tarnwick::harness::usage {

namespace json = base::json;

json::RecordTable<ClaudeTokenUsage> json_table(json::Tag<ClaudeTokenUsage>) {
  using R = ClaudeTokenUsage;
  return json::record<R>("ClaudeTokenUsage", json::field("input_tokens", &R::input_tokens),
                         json::field("cache_read_input_tokens", &R::cache_read_input_tokens),
                         json::field("output_tokens", &R::output_tokens));
}

json::RecordTable<ClaudeUsageEnvelope> json_table(json::Tag<ClaudeUsageEnvelope>) {
  using R = ClaudeUsageEnvelope;
  return json::record<R>("ClaudeUsageEnvelope", json::field("usage", &R::usage),
                         json::field("total_cost_usd", &R::total_cost_usd));
}

json::RecordTable<CodexTokenUsage> json_table(json::Tag<CodexTokenUsage>) {
  using R = CodexTokenUsage;
  return json::record<R>("CodexTokenUsage", json::field("input_tokens", &R::input_tokens),
                         json::field("cached_input_tokens", &R::cached_input_tokens),
                         json::field("output_tokens", &R::output_tokens),
                         json::field("reasoning_output_tokens", &R::reasoning_output_tokens));
}

namespace {

// The first member named `key` when no other member has that name.
const json::Value* unique_member(const json::Value& object, std::string_view key) {
  const json::Value* found = nullptr;
  for (const json::Member& member : object.as_object()) {
    if (member.key != key) continue;
    if (found != nullptr) return nullptr;
    found = &member.value;
  }
  return found;
}

bool has_type(const json::Value& value, std::string_view type) {
  if (!value.is_object()) return false;
  const json::Value* found = unique_member(value, "type");
  return found != nullptr && found->is_string() && found->as_string() == type;
}

DriveUsageReport reported(DriveUsage usage) {
  return grilling::drive_usage_report::Reported{std::move(usage)};
}

}  // namespace

std::optional<ClaudeUsageEnvelope> ClaudeUsageEnvelope::parse(std::string_view text) {
  // Surrounding white space is trimmed, and only an object of type result is read; any missing or
  // mistyped field fails the read.
  auto value = json::parse(base::trim_white_space(text));
  if (!value || !has_type(*value, "result")) return std::nullopt;
  auto envelope = json::read<ClaudeUsageEnvelope>(*value);
  if (!envelope) return std::nullopt;
  return std::move(*envelope);
}

// Only non-negative JSON numbers give a value; strings, negative integers, NaN and negative floats
// give nothing. For example, 0.0123456 dollars is 12345.6 micros, which rounds to 12346.
std::optional<std::uint64_t> usd_to_micros(const json::Value& total_cost_usd) {
  double dollars = 0;
  if (total_cost_usd.is_unsigned()) {
    dollars = static_cast<double>(total_cost_usd.as_unsigned());
  } else if (total_cost_usd.is_negative()) {
    return std::nullopt;
  } else if (total_cost_usd.is_float()) {
    dollars = total_cost_usd.as_float();
  } else {
    return std::nullopt;
  }
  if (std::isnan(dollars) || dollars < 0.0) return std::nullopt;
  constexpr double kTwoTo64 = 18446744073709551616.0;
  const double micros = dollars * 1000000.0;
  // A cost above 2^64 micros, infinity included, gives nothing rather than wrapping.
  if (micros > kTwoTo64) return std::nullopt;
  // std::round rounds halves away from zero; 2^64 itself does not fit and is clamped.
  const double rounded = std::round(micros);
  if (rounded >= kTwoTo64) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(rounded);
}

DriveUsageReport parse_claude_drive_usage(std::string_view stdout_text) {
  std::optional<ClaudeUsageEnvelope> envelope = ClaudeUsageEnvelope::parse(stdout_text);
  if (!envelope) {
    // When the whole text is not one envelope, the first line that parses as a result envelope
    // wins and later lines are ignored.
    for (std::string_view line : base::split_lines(stdout_text)) {
      envelope = ClaudeUsageEnvelope::parse(line);
      if (envelope) break;
    }
  }
  if (!envelope) return grilling::drive_usage_report::Unavailable{};
  DriveUsage usage;
  usage.input_tokens = envelope->usage.input_tokens;
  usage.cached_input_tokens = envelope->usage.cache_read_input_tokens;
  usage.output_tokens = envelope->usage.output_tokens;
  // A missing cost and an unreadable cost both leave the estimate unset, while the token counts
  // are still reported.
  if (envelope->total_cost_usd)
    usage.estimated_usd_micros = usd_to_micros(*envelope->total_cost_usd);
  usage.scope = DriveUsageScope::kInvocation;
  return reported(std::move(usage));
}

DriveUsageReport parse_codex_drive_usage(std::string_view stdout_text) {
  std::vector<std::string_view> lines = base::split_lines(stdout_text);
  // Walking from the last line means the latest turn.completed event with readable usage wins.
  // Lines that are not JSON, are of other types, or lack usage are skipped.
  for (auto line = lines.rbegin(); line != lines.rend(); ++line) {
    auto value = json::parse(base::trim_white_space(*line));
    if (!value || !has_type(*value, "turn.completed")) continue;
    const json::Value* usage_value = value->find("usage");
    if (usage_value == nullptr) continue;
    auto counts = json::read<CodexTokenUsage>(*usage_value);
    if (!counts) continue;
    DriveUsage usage;
    usage.input_tokens = counts->input_tokens;
    usage.cached_input_tokens = counts->cached_input_tokens;
    usage.output_tokens = counts->output_tokens;
    usage.reasoning_output_tokens = counts->reasoning_output_tokens;
    // Codex counts are taken as totals for the whole harness conversation, not for this invocation
    // alone.
    usage.scope = DriveUsageScope::kHarnessConversationTotal;
    return reported(std::move(usage));
  }
  return grilling::drive_usage_report::Unavailable{};
}

std::string write_usage_report(const DriveUsageReport& report) {
  // Every value of the report has a name and a number the writer takes, so it cannot fail.
  return json::to_compact(report).value_or(std::string());
}

std::expected<DriveUsageReport, json::Error> read_usage_report(std::string_view text) {
  // The reverse of write_usage_report; a malformed or unknown report is returned as the reader's
  // error.
  return json::read_text<DriveUsageReport>(text);
}

}  // namespace tarnwick::harness::usage
