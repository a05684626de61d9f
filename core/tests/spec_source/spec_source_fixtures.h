#pragma once

// Grillings with an exact current Outcome, and a reader that turns a grilling source back into
// rows a test can compare.

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "../grilling/grilling_fixtures.h"
#include "base/json.h"
#include "spec_source/spec_source.h"

namespace tarnwick::spec_source {

inline std::ostream& operator<<(std::ostream& os, SpecSourceError error) {
  switch (error) {
    case SpecSourceError::kNotAuthoritativeHere:
      return os << "NotAuthoritativeHere";
    case SpecSourceError::kNoExactCurrentOutcome:
      return os << "NoExactCurrentOutcome";
    case SpecSourceError::kSourceUnavailable:
      return os << "SourceUnavailable";
  }
  return os << "SpecSourceError(" << static_cast<int>(error) << ")";
}

namespace testing {

using namespace grilling::testing;

inline constexpr std::string_view kOutcome = "The outcome";

// `threads` threads, each answered and resolved ("understood 1", ...), and the Outcome Drive
// completed with kOutcome through the model's own operations.
inline grilling::Grilling grilling_with_outcome(std::size_t threads = 2) {
  grilling::Grilling g = grilling_with_answered_threads(threads);
  for (std::size_t i = 0; i < threads; ++i) {
    drive_turn(g, turn_of(g, i), resolve(turn_of(g, i), "understood " + std::to_string(i + 1)));
  }
  start_and_complete(g, outcome_drive(g),
                     grilling::drive_result::GrillingOutcome{std::string(kOutcome)});
  return g;
}

// The live Outcome Drive, for edits that break one condition at a time.
inline grilling::Drive& live_outcome_drive(grilling::Grilling& g) {
  return g.drives[must(g.drive_index(outcome_drive(g)), "drive lookup")];
}

// Sets the Outcome text and the live Outcome Drive's result body together.
inline void set_outcome(grilling::Grilling& g, std::string text) {
  live_outcome_drive(g).result = grilling::drive_result::GrillingOutcome{text};
  g.outcome = std::move(text);
}

struct Row {
  std::uint64_t number = 0;
  std::uint64_t turn = 0;
  std::string thread_title;
  std::string question_body;
  std::optional<std::string> selected_answer;
  std::optional<std::string> resolved_understanding;

  friend bool operator==(const Row&, const Row&) = default;
  friend std::ostream& operator<<(std::ostream& os, const Row& row) {
    return os << "{" << row.number << "/" << row.turn << " " << row.thread_title << ": "
              << row.question_body << " -> " << row.selected_answer.value_or("null") << " | "
              << row.resolved_understanding.value_or("null") << "}";
  }
};

inline std::optional<std::string> optional_text(const base::json::Value& value) {
  if (value.is_null()) return std::nullopt;
  return value.as_string();
}

// The "questions" of a grilling source; fails the test when the source does not parse.
inline std::vector<Row> rows_of(const std::string& source) {
  auto parsed = base::json::parse(source);
  EXPECT_TRUE(parsed.has_value()) << source;
  if (!parsed) return {};
  std::vector<Row> rows;
  for (const auto& q : parsed->find("questions")->as_array()) {
    rows.push_back(Row{q.find("number")->as_unsigned(), q.find("turn")->as_unsigned(),
                       q.find("threadTitle")->as_string(), q.find("questionBody")->as_string(),
                       optional_text(*q.find("selectedAnswer")),
                       optional_text(*q.find("resolvedUnderstanding"))});
  }
  return rows;
}

inline std::string source_of(const grilling::Grilling& g) {
  auto source = grilling_source_json(g);
  EXPECT_TRUE(source.has_value()) << source.error();
  return source.value_or("");
}

}  // namespace testing
}  // namespace tarnwick::spec_source
