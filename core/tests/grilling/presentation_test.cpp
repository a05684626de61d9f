/*
 * Tests question presentations: choices builds a multiple-choice presentation from labels,
 * trimming each and refusing lists with fewer than two or more than eight labels, labels that
 * match once trimmed and case-folded, or blank labels; validate checks a presentation already
 * built, as one read back from storage; an initial question stays free text until given a
 * presentation.
 */
#include "grilling/presentation.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "grilling_fixtures.h"

namespace tarnwick::grilling {
namespace {

using namespace testing;
using question_presentation::MultipleChoice;

TEST(PresentationTest, ChoicesTrimsLabelsAndValidates) {
  struct Case {
    std::vector<std::string> labels;
    // None means choices must refuse the labels; otherwise the labels it should store, trimmed and
    // in input order.
    std::optional<std::vector<std::string>> stored;  // none: refused
  };
  const Case cases[] = {
      {{" Yes ", "No"}, std::vector<std::string>{"Yes", "No"}},
      {{"1", "2", "3", "4", "5", "6", "7", "8"},
       std::vector<std::string>{"1", "2", "3", "4", "5", "6", "7", "8"}},
      {{}, std::nullopt},
      {{"only"}, std::nullopt},
      {{"1", "2", "3", "4", "5", "6", "7", "8", "9"}, std::nullopt},
      {{"Yes", "yes"}, std::nullopt},
      {{"Yes", " YES\t"}, std::nullopt},
      {{"\xC3\x89" "cole", "\xC3\xA9" "cole"}, std::nullopt},  // full Unicode lower-casing
      {{"Yes", "   "}, std::nullopt},
      {{"Yes", "\xE2\x80\x83"}, std::nullopt},  // an em space only
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.labels));
    // Multiple selection with custom responses allowed, so the checks below see both settings
    // carried into the result.
    const auto made = question_presentation::choices(c.labels, ChoiceSelectionMode::kMultiple, true);
    if (!c.stored) {
      ASSERT_FALSE(made.has_value());
      EXPECT_EQ(made.error(), error(GrillingErrorKind::kInvalidQuestionPresentation));
      continue;
    }
    ASSERT_TRUE(made.has_value());
    const auto& choice = std::get<MultipleChoice>(*made);
    EXPECT_TRUE(choice.allow_custom_response);
    EXPECT_EQ(choice.selection_mode, ChoiceSelectionMode::kMultiple);
    std::vector<std::string> labels;
    for (const auto& option : choice.options) labels.push_back(option.label);
    EXPECT_EQ(labels, *c.stored);
    // Every accepted case has at least two labels, so options 0 and 1 exist.
    EXPECT_NE(choice.options[0].id, choice.options[1].id);
  }
}

TEST(PresentationTest, SameLabelsTwiceGetDifferentIds) {
  const auto a = colours(ChoiceSelectionMode::kSingle, false);
  const auto b = colours(ChoiceSelectionMode::kSingle, false);
  // Option ids are made fresh on each call, not derived from labels, so two presentations built
  // from the same labels compare unequal.
  EXPECT_NE(options_of(a)[0].id, options_of(b)[0].id);
  EXPECT_NE(a, b);
}

TEST(PresentationTest, ValidateCatchesWhatAReaderCanProduce) {
  EXPECT_TRUE(question_presentation::validate(question_presentation::FreeText{}).has_value());
  const QuestionPresentation good = colours(ChoiceSelectionMode::kSingle, false);
  EXPECT_TRUE(question_presentation::validate(good).has_value());

  // Each copy of a valid presentation breaks one rule that choices enforces when building: an
  // untrimmed label, an option id shared by two options, an empty label.
  auto padded = std::get<MultipleChoice>(good);
  padded.options[1].label = "Green ";
  auto shared_id = std::get<MultipleChoice>(good);
  shared_id.options[2].id = shared_id.options[0].id;
  auto empty_label = std::get<MultipleChoice>(good);
  empty_label.options[0].label = "";
  for (const auto& bad : {padded, shared_id, empty_label}) {
    EXPECT_EQ(question_presentation::validate(bad).error(),
              error(GrillingErrorKind::kInvalidQuestionPresentation));
  }
}

TEST(PresentationTest, InitialQuestionIsFreeTextUntilGivenAPresentation) {
  InitialQuestion question = InitialQuestion::make("Title", "Body?", "dana");
  EXPECT_EQ(question.presentation, QuestionPresentation(question_presentation::FreeText{}));
  EXPECT_EQ(question.routed_to, "dana");
  const QuestionPresentation choice = colours(ChoiceSelectionMode::kSingle, true);
  const InitialQuestion with = std::move(question).with_presentation(choice);
  EXPECT_EQ(with.presentation, choice);
  EXPECT_EQ(with.title, "Title");
  EXPECT_EQ(with.body, "Body?");
  // Not validated here: an invalid presentation is taken as given.
  MultipleChoice invalid;
  EXPECT_EQ(InitialQuestion::make("t", "b", std::nullopt).with_presentation(invalid).presentation,
            QuestionPresentation(invalid));
}

}  // namespace
}  // namespace tarnwick::grilling
