/*
 * Builds and checks the ways a question can be answered, and builds the first question of a new
 * thread. choices trims each label, gives it a fresh id and runs validate on the result, so it
 * returns a multiple choice only if that choice passes. validate lets free text through and checks
 * a multiple choice's option count, label padding, and that ids and labels are distinct.
 * InitialQuestion::make starts as free text; with_presentation swaps in another presentation
 * without checking it.
 */
#include "grilling/presentation.h"

#include <unordered_set>
#include <utility>

#include "base/try.h"
#include "base/unicode.h"

namespace tarnwick::grilling {

namespace {

// Both bounds are inclusive: 2 and 8 options pass, 1 or 9 fail.
constexpr std::size_t kMinOptions = 2;
constexpr std::size_t kMaxOptions = 8;

GrillingError invalid_presentation() {
  return GrillingError{GrillingErrorKind::kInvalidQuestionPresentation, std::nullopt, {}};
}

}  // namespace

namespace question_presentation {

GrillingResult<QuestionPresentation> choices(std::vector<std::string> labels,
                                             ChoiceSelectionMode selection_mode,
                                             bool allow_custom_response) {
  MultipleChoice choice{{}, allow_custom_response, selection_mode};
  choice.options.reserve(labels.size());
  for (auto& label : labels) {
    // Trimming before validate means " Yes " is stored as "Yes", so padding never fails here, but
    // an all-blank label trims to empty and fails.
    choice.options.push_back(
        QuestionOption{QuestionOptionId::make(), std::string(base::trim_white_space(label))});
  }
  QuestionPresentation presentation = std::move(choice);
  TRY(validate(presentation));
  return presentation;
}

GrillingResult<void> validate(const QuestionPresentation& presentation) {
  const auto* choice = std::get_if<MultipleChoice>(&presentation);
  if (choice == nullptr) return {};
  if (choice->options.size() < kMinOptions || choice->options.size() > kMaxOptions) {
    return std::unexpected(invalid_presentation());
  }
  std::unordered_set<QuestionOptionId> ids;
  std::unordered_set<std::string> labels;
  for (const auto& option : choice->options) {
    const std::string_view trimmed = base::trim_white_space(option.label);
    // A label must equal its own trim: "Yes " trims to 3 bytes against 4 and is refused. This
    // catches presentations that were not built through choices.
    if (trimmed.empty() || trimmed.size() != option.label.size()) {
      return std::unexpected(invalid_presentation());
    }
    if (!ids.insert(option.id).second) return std::unexpected(invalid_presentation());
    // Labels are compared lower-cased, so "Yes" and "yes" count as the same label.
    if (!labels.insert(base::to_lower(option.label)).second) {
      return std::unexpected(invalid_presentation());
    }
  }
  return {};
}

}  // namespace question_presentation

InitialQuestion InitialQuestion::make(std::string title, std::string body,
                                      std::optional<std::string> routed_to) {
  return InitialQuestion{std::move(title), std::move(body), std::move(routed_to),
                         question_presentation::FreeText{}};
}

// Works only on an rvalue and moves *this out, so the object it was called on is left moved-from.
InitialQuestion InitialQuestion::with_presentation(QuestionPresentation presentation) && {
  this->presentation = std::move(presentation);
  return std::move(*this);
}

}  // namespace tarnwick::grilling
