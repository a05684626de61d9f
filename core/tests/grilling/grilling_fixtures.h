#pragma once

// Builders of Grillings in common shapes, for the tests of this module and of the modules that
// store Grillings. A builder that fails aborts the test binary: it means the fixture itself is
// wrong, not the code under test.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "grilling/grilling.h"

namespace tarnwick::grilling {

inline void PrintTo(const GrillingError& error, std::ostream* os) { *os << describe(error); }
inline void PrintTo(const QuestionTurnRef& ref, std::ostream* os) {
  *os << ref.thread_id.to_string() << "#" << ref.turn;
}

namespace testing {

inline constexpr std::string_view kAuthor = "ada";
inline constexpr std::string_view kStranger = "bob";
inline constexpr std::string_view kStore = "authority-a";

template <class T>
T must(GrillingResult<T> result, const char* what = "fixture step") {
  if (!result) {
    std::fprintf(stderr, "%s failed: %s\n", what, describe(result.error()).c_str());
    std::abort();
  }
  if constexpr (!std::is_void_v<T>) return std::move(*result);
}

// The error of a result, or none when it succeeded.
template <class T>
std::optional<GrillingError> error_of(const GrillingResult<T>& result) {
  if (result) return std::nullopt;
  return result.error();
}

inline GrillingError error(GrillingErrorKind kind) { return GrillingError{kind, std::nullopt, {}}; }

inline RuntimeSelection sample_selection(std::string model = "model-a") {
  return RuntimeSelection::make("claude", "anthropic", "provider-1", std::move(model), "high");
}

inline Grilling new_grilling() {
  return Grilling::new_with_id(GrillingId::make(), GrillingBrief{"Brief title", "Brief body", {}},
                               std::string(kAuthor), sample_selection(), std::string(kStore));
}

inline const Drive& drive_of(const Grilling& g, const DriveId& id) {
  return g.drives[must(g.drive_index(id), "drive lookup")];
}

// The newest Drive targeting the turn.
inline DriveId drive_for(const Grilling& g, const QuestionTurnRef& turn) {
  for (auto it = g.drives.rbegin(); it != g.drives.rend(); ++it) {
    const auto* target = std::get_if<drive_target::Question>(&it->target);
    if (target != nullptr && target->turn == turn) return it->id;
  }
  std::fprintf(stderr, "no Drive for the turn\n");
  std::abort();
}

// The newest Outcome Drive.
inline DriveId outcome_drive(const Grilling& g) {
  for (auto it = g.drives.rbegin(); it != g.drives.rend(); ++it) {
    if (std::holds_alternative<drive_target::Outcome>(it->target)) return it->id;
  }
  std::fprintf(stderr, "no Outcome Drive\n");
  std::abort();
}

inline QuestionTurnRef turn_of(const Grilling& g, std::size_t thread, std::uint32_t turn = 1) {
  return QuestionTurnRef{g.threads.at(thread).id, turn};
}

inline const Question& question_at(const Grilling& g, std::size_t thread, std::size_t index = 0) {
  return g.threads.at(thread).questions.at(index);
}

inline void start_and_complete(Grilling& g, const DriveId& id, DriveResult result) {
  must(g.start_drive(kAuthor, id), "start_drive");
  must(g.complete_drive(kAuthor, id, std::move(result)), "complete_drive");
}

inline std::vector<InitialQuestion> free_text_questions(std::size_t count) {
  std::vector<InitialQuestion> questions;
  for (std::size_t i = 0; i < count; ++i) {
    questions.push_back(InitialQuestion::make("Thread " + std::to_string(i + 1),
                                              "Question " + std::to_string(i + 1), std::nullopt));
  }
  return questions;
}

// A Grilling whose Initial Drive produced `threads` open free-text threads.
inline Grilling grilling_with_threads(std::size_t threads) {
  Grilling g = new_grilling();
  start_and_complete(g, g.drives.front().id,
                     drive_result::InitialQuestions{free_text_questions(threads)});
  return g;
}

inline AnswerResponse free_text(std::string body) { return AnswerResponse{std::move(body), {}}; }

// Answers on this machine; the first answer to a current question schedules a Drive.
inline SubmissionReceipt answer(Grilling& g, const QuestionTurnRef& turn,
                                std::string body = "an answer",
                                std::vector<FileAttachment> files = {}) {
  return must(g.append_answer_response_with_attachments(AnswerSubmissionId::make(),
                                                        DriveId::make(), turn, "carol",
                                                        free_text(std::move(body)),
                                                        std::move(files)),
              "answer");
}

// Every thread's first question answered, each with its Due Question Drive.
inline Grilling grilling_with_answered_threads(std::size_t threads) {
  Grilling g = grilling_with_threads(threads);
  for (std::size_t i = 0; i < threads; ++i) answer(g, turn_of(g, i));
  return g;
}

// Starts the newest Drive of the turn and completes it with `result`.
inline void drive_turn(Grilling& g, const QuestionTurnRef& turn, DriveResult result) {
  start_and_complete(g, drive_for(g, turn), std::move(result));
}

inline DriveResult resolve(const QuestionTurnRef& turn, std::string understanding = "understood") {
  return drive_result::ResolvedUnderstanding{turn.thread_id, std::move(understanding)};
}

inline DriveResult next_question(const QuestionTurnRef& turn, std::string body = "and then?") {
  return drive_result::NextQuestionWithPresentation{turn.thread_id, std::move(body), std::nullopt,
                                                    question_presentation::FreeText{}};
}

// Labels "Red", "Green", "Blue".
inline QuestionPresentation colours(ChoiceSelectionMode mode, bool allow_custom) {
  return must(question_presentation::choices({"Red", "Green", "Blue"}, mode, allow_custom),
              "choices");
}

inline const std::vector<QuestionOption>& options_of(const QuestionPresentation& presentation) {
  return std::get<question_presentation::MultipleChoice>(presentation).options;
}

inline FileAttachment file_of_size(std::size_t bytes, std::string name = "notes.txt") {
  auto file =
      FileAttachment::make(std::move(name), "text/plain", std::vector<std::uint8_t>(bytes, 'x'));
  if (!file) {
    std::fprintf(stderr, "file failed: %s\n", std::string(message(file.error())).c_str());
    std::abort();
  }
  return std::move(*file);
}

inline bool is_resolved(const QuestionThread& thread) {
  return std::holds_alternative<question_thread_state::Resolved>(thread.state);
}

// Runs `call` on a copy of `g` and checks that it is refused with `expected` and leaves the copy
// exactly as it was.
inline void expect_refused(const Grilling& g,
                           const std::function<std::optional<GrillingError>(Grilling&)>& call,
                           const GrillingError& expected) {
  Grilling working = g;
  const std::optional<GrillingError> got = call(working);
  ASSERT_TRUE(got.has_value()) << "the call succeeded";
  EXPECT_EQ(*got, expected);
  EXPECT_TRUE(working == g) << "a refused call changed the Grilling";
}

}  // namespace testing
}  // namespace tarnwick::grilling
