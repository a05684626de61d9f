/*
 * Checks the identifier types at compile time, that distinct kinds neither convert into one
 * another nor are one type, and at run time through one template run per type: fresh ids differ,
 * are version 4, print as lower-case canonical text, parse back to an equal id and hash
 * consistently with equality.
 */
#include "grilling/ids.h"

#include <gtest/gtest.h>

#include <type_traits>
#include <unordered_set>

namespace tarnwick::grilling {
namespace {

static_assert(!std::is_convertible_v<GrillingId, DriveId>);
static_assert(!std::is_convertible_v<DriveId, QuestionThreadId>);
static_assert(!std::is_same_v<AnswerSubmissionId, FileAttachmentId>);

template <class Id>
void check_identifier_type() {
  const Id a = Id::make();
  const Id b = Id::make();
  EXPECT_NE(a, b);
  const std::string text = a.to_string();
  // The 36 characters are 32 hex digits in groups of 8, 4, 4, 4 and 12 plus four dashes, which
  // land at indexes 8, 13, 18 and 23.
  ASSERT_EQ(text.size(), 36u);
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      EXPECT_EQ(text[i], '-');
    } else {
      EXPECT_TRUE((text[i] >= '0' && text[i] <= '9') || (text[i] >= 'a' && text[i] <= 'f')) << text;
    }
  }
  EXPECT_TRUE(a.uuid.is_v4());
  EXPECT_EQ(Id::parse(text), a);
  std::unordered_set<Id> set{a, b, a};
  EXPECT_EQ(set.size(), 2u);
}

TEST(IdentifierTest, EveryTypeMakesDistinctV4IdsWithCanonicalText) {
  check_identifier_type<GrillingId>();
  check_identifier_type<QuestionThreadId>();
  check_identifier_type<QuestionOptionId>();
  check_identifier_type<AnswerSubmissionId>();
  check_identifier_type<FileAttachmentId>();
  check_identifier_type<DriveId>();
}

TEST(IdentifierTest, ParseAcceptsOtherUuidFormsAndRefusesJunk) {
  const auto upper = DriveId::parse("67E55044-10B1-426F-9247-BB680E5FE0C8");
  ASSERT_TRUE(upper.has_value());
  EXPECT_EQ(upper->to_string(), "67e55044-10b1-426f-9247-bb680e5fe0c8");
  EXPECT_FALSE(DriveId::parse("not-a-uuid").has_value());
  EXPECT_FALSE(DriveId::parse("").has_value());
}

}  // namespace
}  // namespace tarnwick::grilling
