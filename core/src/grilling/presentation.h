#pragma once

// How a question is answered (free text or a choice among options) and the first question of a
// new Question Thread.

#include <expected>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "grilling/error.h"
#include "grilling/ids.h"

namespace tarnwick::grilling {

struct QuestionOption {
  QuestionOptionId id;
  std::string label;

  friend bool operator==(const QuestionOption&, const QuestionOption&) = default;
};

enum class ChoiceSelectionMode {
  kSingle,    // exactly one option, or only a custom answer
  kMultiple,  // one or more options, with or without a custom answer, or only a custom answer
};

namespace question_presentation {

struct FreeText {
  friend bool operator==(const FreeText&, const FreeText&) = default;
};

struct MultipleChoice {
  std::vector<QuestionOption> options;  // in the order they are offered
  bool allow_custom_response = false;
  ChoiceSelectionMode selection_mode = ChoiceSelectionMode::kSingle;

  friend bool operator==(const MultipleChoice&, const MultipleChoice&) = default;
};

}  // namespace question_presentation

using QuestionPresentation =
    std::variant<question_presentation::FreeText, question_presentation::MultipleChoice>;

namespace question_presentation {

// Trims each label and gives it a fresh id; the result must validate.
[[nodiscard]] GrillingResult<QuestionPresentation> choices(std::vector<std::string> labels,
                                                           ChoiceSelectionMode selection_mode,
                                                           bool allow_custom_response);

// A multiple choice needs 2 to 8 options, labels that are not blank and not padded with white
// space, distinct ids and labels distinct under the full Unicode lower-case mapping.
[[nodiscard]] GrillingResult<void> validate(const QuestionPresentation& presentation);

}  // namespace question_presentation

struct InitialQuestion {
  std::string title;  // becomes the thread title
  std::string body;
  std::optional<std::string> routed_to;
  QuestionPresentation presentation;

  // A free-text question.
  static InitialQuestion make(std::string title, std::string body,
                              std::optional<std::string> routed_to);

  // Not validated here: the Drive result that carries the question is validated when applied.
  InitialQuestion with_presentation(QuestionPresentation presentation) &&;

  friend bool operator==(const InitialQuestion&, const InitialQuestion&) = default;
};

}  // namespace tarnwick::grilling
