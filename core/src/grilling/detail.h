#pragma once

// Helpers shared by the operations of Grilling; not part of the module's interface.

#include <cstdint>
#include <expected>
#include <limits>
#include <optional>

#include "grilling/grilling.h"

namespace tarnwick::grilling::detail {

inline std::unexpected<GrillingError> fail(GrillingErrorKind kind) {
  return std::unexpected(GrillingError{kind, std::nullopt, {}});
}

inline std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  constexpr auto kMax = std::numeric_limits<std::uint64_t>::max();
  return b > kMax - a ? kMax : a + b;
}

inline bool is_open(const QuestionThread& thread) {
  return std::holds_alternative<question_thread_state::Open>(thread.state);
}

inline const QuestionTurnRef* question_target(const Drive& drive) {
  const auto* target = std::get_if<drive_target::Question>(&drive.target);
  return target == nullptr ? nullptr : &target->turn;
}

inline bool targets_turn(const Drive& drive, const QuestionTurnRef& turn) {
  const QuestionTurnRef* target = question_target(drive);
  return target != nullptr && *target == turn;
}

inline bool targets_outcome(const Drive& drive) {
  return std::holds_alternative<drive_target::Outcome>(drive.target);
}

// The Grilling's author check followed by the lifecycle check, as every author-only operation
// starts.
[[nodiscard]] inline GrillingResult<void> require_author_and_active(const Grilling& grilling,
                                                                    std::string_view actor) {
  if (auto author = grilling.require_author(actor); !author) return author;
  if (grilling.lifecycle == GrillingLifecycle::kArchived) {
    return fail(GrillingErrorKind::kGrillingArchived);
  }
  return {};
}

// A live, open thread with the turn's thread id holds a live question at that turn.
bool is_current_turn(const Grilling& grilling, const QuestionTurnRef& turn);

// The first question, threads in order and questions in order, whose turn equals `turn`.
const Question* first_question_at(const Grilling& grilling, const QuestionTurnRef& turn);

// The first thread with this id, superseded or not.
QuestionThread* find_thread(Grilling& grilling, const QuestionThreadId& id);
const QuestionThread* find_thread(const Grilling& grilling, const QuestionThreadId& id);

// At least one live thread, and every live thread resolved.
bool every_live_thread_resolved(const Grilling& grilling);

// The counter's value; the counter grows by one and stays at the largest value once there.
std::uint64_t draw_question_number(Grilling& grilling);

}  // namespace tarnwick::grilling::detail
