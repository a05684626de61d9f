/*
 * Checks the parsers that pull token counts and cost out of claude and codex output, and the
 * stored text form of a DriveUsageReport. The claude parser takes the first "result" envelope line
 * and reports usage for one invocation, with cost in micro-dollars. The codex parser takes the
 * last usable "turn.completed" line and reports a conversation total with reasoning tokens but no
 * cost. Malformed or missing figures give Unavailable rather than an error. The stored form is
 * written with members in a fixed order. It is read back from several accepted shapes, and a
 * refusal carries a message.
 */
#include "harness/usage.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace tarnwick::harness::usage {
namespace {

using grilling::drive_usage_report::Reported;
using grilling::drive_usage_report::Unavailable;

// Expected claude report: reasoning tokens are absent and scope is kInvocation; micros is the
// priced total_cost_usd, or nullopt when there is none.
DriveUsageReport claude_usage(std::uint64_t input, std::optional<std::uint64_t> cached,
                              std::uint64_t output, std::optional<std::uint64_t> micros) {
  return Reported{
      DriveUsage{input, cached, output, std::nullopt, micros, DriveUsageScope::kInvocation}};
}

// Expected codex report: no cost figure, and scope kHarnessConversationTotal.
DriveUsageReport codex_usage(std::uint64_t input, std::optional<std::uint64_t> cached,
                             std::uint64_t output, std::optional<std::uint64_t> reasoning) {
  return Reported{DriveUsage{input, cached, output, reasoning, std::nullopt,
                             DriveUsageScope::kHarnessConversationTotal}};
}

// A named output and the report it must parse to; the claude and codex tables both use it.
struct OutputCase {
  const char* name;
  std::string output;
  DriveUsageReport expected;
};

TEST(ClaudeDriveUsage, ReadsTheEnvelopeWhereverItStands) {
  // Both cache counts are present, but only cache_read_input_tokens (800) becomes the cached
  // figure; cache_creation_input_tokens (5) is dropped.
  const std::string usage =
      R"("usage":{"input_tokens":1200,"cache_creation_input_tokens":5,"cache_read_input_tokens":800,"output_tokens":300})";
  // The envelope is sought line by line, trimming surrounding white space including a no-break
  // space, and the first result line wins. For example, 0.0123456 USD becomes 12346 micros. A
  // split envelope gives Unavailable, as does any count that is negative, fractional, in exponent
  // form, past 18446744073709551615 or given twice. So do a duplicated usage object, a missing
  // output_tokens, a type other than result, or a line that is not JSON.
  const OutputCase cases[] = {
      {"whole output", R"({"type":"result",)" + usage + R"(,"total_cost_usd":0.0123456})",
       claude_usage(1200, 800, 300, 12346)},
      {"padded with white space", "\n  {\"type\":\"result\"," + usage + "}\u00a0\n",
       claude_usage(1200, 800, 300, std::nullopt)},
      {"after progress lines",
       "Thinking...\r\n{\"type\":\"progress\"}\r\n{\"type\":\"result\"," + usage +
           "}\r\ntrailing text",
       claude_usage(1200, 800, 300, std::nullopt)},
      {"first of two envelopes",
       "log\n{\"type\":\"result\",\"usage\":{\"input_tokens\":1,\"output_tokens\":2}}\n"
       "{\"type\":\"result\",\"usage\":{\"input_tokens\":3,\"output_tokens\":4}}",
       claude_usage(1, std::nullopt, 2, std::nullopt)},
      {"cache count null",
       R"({"type":"result","usage":{"input_tokens":1,"cache_read_input_tokens":null,"output_tokens":2}})",
       claude_usage(1, std::nullopt, 2, std::nullopt)},
      {"largest counts",
       R"({"type":"result","usage":{"input_tokens":18446744073709551615,"output_tokens":0}})",
       claude_usage(18446744073709551615u, std::nullopt, 0, std::nullopt)},
      {"type other than result", R"({"type":"assistant",)" + usage + "}", Unavailable{}},
      {"no type", "{" + usage + "}", Unavailable{}},
      {"no usage", R"({"type":"result","total_cost_usd":1})", Unavailable{}},
      {"negative count", R"({"type":"result","usage":{"input_tokens":-1,"output_tokens":2}})",
       Unavailable{}},
      {"fractional count", R"({"type":"result","usage":{"input_tokens":1.0,"output_tokens":2}})",
       Unavailable{}},
      {"exponent count", R"({"type":"result","usage":{"input_tokens":1e3,"output_tokens":2}})",
       Unavailable{}},
      {"count over 64 bits",
       R"({"type":"result","usage":{"input_tokens":18446744073709551616,"output_tokens":2}})",
       Unavailable{}},
      {"output tokens missing", R"({"type":"result","usage":{"input_tokens":1}})", Unavailable{}},
      {"usage given twice",
       R"({"type":"result","usage":{"input_tokens":1,"output_tokens":2},"usage":{"input_tokens":1,"output_tokens":2}})",
       Unavailable{}},
      {"count given twice",
       R"({"type":"result","usage":{"input_tokens":1,"input_tokens":1,"output_tokens":2}})",
       Unavailable{}},
      {"envelope split over lines", "{\"type\":\"result\",\n" + usage + "}\nnoise", Unavailable{}},
      {"not JSON", "Not logged in", Unavailable{}},
      {"empty", "", Unavailable{}},
  };
  // Each row's name goes into the failure message, so a failing row can be told apart.
  for (const auto& c : cases) {
    EXPECT_EQ(parse_claude_drive_usage(c.output), c.expected) << c.name;
  }
}

TEST(ClaudeDriveUsage, PricesOnlyNonNegativeNumbers) {
  struct Case {
    const char* cost;
    std::optional<std::uint64_t> micros;
  };
  // total_cost_usd is scaled to micro-dollars and rounded. For example, 0.0000005 USD is 0.5
  // micros and gives 1, 0.00000049 gives 0, and 2 gives 2000000. Negatives, quoted numbers, null,
  // booleans, objects and amounts past the 64-bit range leave micros empty, but the token counts
  // are still reported.
  const Case cases[] = {
      {"0.0123456", 12346},
      {"0.0000025", 3},  // a half rounds away from zero
      {"0.0000005", 1},
      {"0.00000049", 0},
      {"0", 0},
      {"2", 2000000},
      {"-0.5", std::nullopt},
      {"-1", std::nullopt},
      {"\"0.5\"", std::nullopt},
      {"null", std::nullopt},
      {"true", std::nullopt},
      {"{}", std::nullopt},
      {"18446744073709.551615", 18446744073709551615u},  // 2^64 micros after rounding: clamped
      {"18446744073709.553", std::nullopt},              // over 2^64 micros
      {"1e300", std::nullopt},
  };
  for (const auto& c : cases) {
    // The token counts stay 7 and 8 throughout, so only the cost varies from case to case.
    const std::string output =
        std::string(
            R"({"type":"result","usage":{"input_tokens":7,"output_tokens":8},"total_cost_usd":)") +
        c.cost + "}";
    EXPECT_EQ(parse_claude_drive_usage(output), claude_usage(7, std::nullopt, 8, c.micros))
        << c.cost;
  }
  // Without total_cost_usd the report is still Reported, just with empty micros.
  const std::string absent = R"({"type":"result","usage":{"input_tokens":7,"output_tokens":8}})";
  EXPECT_EQ(parse_claude_drive_usage(absent), claude_usage(7, std::nullopt, 8, std::nullopt));
}

TEST(CodexDriveUsage, TakesTheLastUsableTurnCompleted) {
  const std::string thread = R"({"type":"thread.started","thread_id":"t-1"})";
  // Codex output is scanned line by line, and the last turn.completed carrying both input and
  // output counts wins. A later line without output_tokens is passed over in favour of an earlier
  // one. Non-JSON lines, other event types, extra usage members and CRLF endings do not stop the
  // scan. Counts must be non-negative integers, as for claude.
  const OutputCase cases[] = {
      {"only input and output",
       thread + "\n" + R"({"type":"turn.completed","usage":{"input_tokens":10,"output_tokens":5}})",
       codex_usage(10, std::nullopt, 5, std::nullopt)},
      {"every figure",
       R"({"type":"turn.completed","usage":{"input_tokens":10,"cached_input_tokens":4,"output_tokens":5,"reasoning_output_tokens":2,"extra":[1]}})"
       "\n",
       codex_usage(10, 4, 5, 2)},
      {"nulls for the optional figures",
       R"({"type":"turn.completed","usage":{"input_tokens":10,"cached_input_tokens":null,"output_tokens":5,"reasoning_output_tokens":null}})",
       codex_usage(10, std::nullopt, 5, std::nullopt)},
      {"later of two",
       R"({"type":"turn.completed","usage":{"input_tokens":1,"output_tokens":1}})"
       "\r\n"
       R"({"type":"turn.completed","usage":{"input_tokens":2,"output_tokens":2}})"
       "\r\n",
       codex_usage(2, std::nullopt, 2, std::nullopt)},
      {"earlier when the later lacks output tokens",
       R"({"type":"turn.completed","usage":{"input_tokens":1,"output_tokens":1}})"
       "\n"
       R"({"type":"turn.completed","usage":{"input_tokens":2}})",
       codex_usage(1, std::nullopt, 1, std::nullopt)},
      {"passes over noise after it",
       R"(  {"type":"turn.completed","usage":{"input_tokens":3,"output_tokens":4}}  )"
       "\nnot json\n{\"type\":\"turn.failed\"}\n",
       codex_usage(3, std::nullopt, 4, std::nullopt)},
      {"without usage", R"({"type":"turn.completed"})", Unavailable{}},
      {"other event type", R"({"type":"turn.failed","usage":{"input_tokens":1,"output_tokens":1}})",
       Unavailable{}},
      {"negative count",
       R"({"type":"turn.completed","usage":{"input_tokens":-1,"output_tokens":1}})", Unavailable{}},
      {"fractional count",
       R"({"type":"turn.completed","usage":{"input_tokens":1.5,"output_tokens":1}})",
       Unavailable{}},
      {"not JSON", "error: stream closed\n", Unavailable{}},
      {"empty", "", Unavailable{}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parse_codex_drive_usage(c.output), c.expected) << c.name;
  }
}

TEST(StoredUsageReport, WritesEveryMemberInTableOrderAndReadsItBack) {
  const DriveUsageReport report = codex_usage(10, std::nullopt, 5, std::nullopt);
  // All six DriveUsage members are written, empty ones as null, in this fixed order, with the
  // scope as a bare variant name.
  const std::string text = write_usage_report(report);
  EXPECT_EQ(
      text,
      R"({"Reported":{"input_tokens":10,"cached_input_tokens":null,"output_tokens":5,)"
      R"("reasoning_output_tokens":null,"estimated_usd_micros":null,"scope":"HarnessConversationTotal"}})");
  EXPECT_EQ(read_usage_report(text), report);

  // The largest values, including 18446744073709551615 micros, must survive a write followed by a
  // read.
  const DriveUsageReport full =
      Reported{DriveUsage{1, 2, 3, 4, 18446744073709551615u, DriveUsageScope::kInvocation}};
  EXPECT_EQ(read_usage_report(write_usage_report(full)), full);
  // Unavailable carries no data, so it is written as a bare string.
  EXPECT_EQ(write_usage_report(Unavailable{}), R"("Unavailable")");
}

TEST(StoredUsageReport, ReadsEveryAcceptedFormAndRefusesTheRest) {
  const DriveUsageReport invocation = claude_usage(1, std::nullopt, 2, std::nullopt);
  struct Case {
    const char* text;
    std::optional<DriveUsageReport> expected;  // none: refused
  };
  // Accepted: "Unavailable" as a bare string or as a single-key object holding null. Reported is
  // accepted as an object with members in any order and unknown members ignored, with the scope as
  // a name or single-key object, or as a six-element array. Refused: a bare "Reported", unknown
  // variants, two variants at once, a missing scope, a member given twice, a negative count, an
  // unknown scope, or an array of only five elements.
  const Case cases[] = {
      {R"("Unavailable")", Unavailable{}},
      {R"( { "Unavailable" : null } )", Unavailable{}},
      {R"({"Reported":{"scope":"Invocation","output_tokens":2,"input_tokens":1,"other":true}})",
       invocation},
      {R"({"Reported":{"input_tokens":1,"output_tokens":2,"scope":{"Invocation":null}}})",
       invocation},
      {R"({"Reported":[1,null,2,null,null,"Invocation"]})", invocation},
      {R"("Reported")", std::nullopt},
      {R"("Unknown")", std::nullopt},
      {R"({"Unavailable":null,"Reported":null})", std::nullopt},
      {R"({"Reported":{"input_tokens":1,"output_tokens":2}})", std::nullopt},
      {R"({"Reported":{"input_tokens":1,"input_tokens":1,"output_tokens":2,"scope":"Invocation"}})",
       std::nullopt},
      {R"({"Reported":{"input_tokens":-1,"output_tokens":2,"scope":"Invocation"}})", std::nullopt},
      {R"({"Reported":{"input_tokens":1,"output_tokens":2,"scope":"Other"}})", std::nullopt},
      {R"({"Reported":[1,null,2,null,null]})", std::nullopt},
  };
  for (const auto& c : cases) {
    auto read = read_usage_report(c.text);
    if (c.expected) {
      EXPECT_EQ(read, *c.expected) << c.text;
    } else {
      EXPECT_FALSE(read.has_value()) << c.text;
    }
  }
  // A refusal is an error value with a message, not just an empty result; this fixes the exact
  // wording for a bare "Reported".
  EXPECT_EQ(read_usage_report(R"("Reported")").error().message,
            "invalid type: unit variant, expected newtype variant");
}

}  // namespace
}  // namespace tarnwick::harness::usage
