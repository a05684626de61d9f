/*
 * Tests the Grilling aggregate outside Drive transitions. These cover construction,
 * generated-title normalization, title choice, the author check and Drive lookup, archive and
 * restore, deep equality, and the copy-state moves used when a Grilling changes store. The copy
 * tests follow one path: copy_for_destination_staged builds a staged copy.
 * activate_staged_destination makes it authoritative once. mark_migrated_source_inactive retires
 * the source, and restore_migrated_source_authoritative rolls it back only when its store and
 * state match the destination given.
 */
#include "grilling/grilling.h"

#include <gtest/gtest.h>

#include <string>

#include "grilling_fixtures.h"

namespace tarnwick::grilling {
namespace {

using namespace testing;

TEST(GrillingTest, NewGrillingHasOneDueInitialDrive) {
  const GrillingId id = GrillingId::make();
  const Grilling g = Grilling::new_with_id(id, GrillingBrief{"T", "B", {}}, "ada",
                                           sample_selection(), "authority-a");
  EXPECT_EQ(g.id, id);
  EXPECT_EQ(g.author, "ada");
  EXPECT_EQ(g.authoritative_store, "authority-a");
  EXPECT_EQ(g.copy_state, StoreCopyState(store_copy_state::Authoritative{}));
  EXPECT_EQ(g.lifecycle, GrillingLifecycle::kActive);
  EXPECT_TRUE(g.threads.empty());
  ASSERT_EQ(g.drives.size(), 1u);
  // The single Drive is a Due Initial Drive with an id made at construction.
  EXPECT_EQ(g.drives[0], Drive::due(g.drives[0].id, drive_target::Initial{}));
  EXPECT_EQ(g.next_question_number, 1u);
  EXPECT_EQ(g.next_submission_order, 1u);
  EXPECT_FALSE(g.generated_title || g.outcome || g.pending_answer_selection_turn);
  // Two new Grillings get distinct Initial Drive ids.
  EXPECT_NE(new_grilling().drives[0].id, new_grilling().drives[0].id);
}

// The cases show runs of whitespace, including the two multi-byte sequences, collapsing to one
// space, with the ends trimmed. Blank text gives no title, as does text containing either control
// byte. The zero-width sequence is kept.
TEST(GrillingTest, NormalizeGeneratedTitle) {
  const std::string three_byte = "\xE2\x82\xAC";
  std::string forty, forty_one;
  for (int i = 0; i < 40; ++i) forty += three_byte;
  // Forty 3-byte sequences are 120 bytes and pass, while forty-one are 123 bytes and fail. Since
  // 41 characters would pass a character limit, the 120 limit counts bytes, matching the 120- and
  // 121-'a' cases.
  forty_one = forty + three_byte;
  const std::pair<std::string, std::optional<std::string>> cases[] = {
      {"  Plan\tthe\nmove  of   files ", "Plan the move of files"},
      {"no\xC2\xA0" "break", "no break"},
      {"ideographic\xE3\x80\x80space", "ideographic space"},
      {" \t\r\n ", std::nullopt},
      {"", std::nullopt},
      {std::string(120, 'a'), std::string(120, 'a')},
      {std::string(121, 'a'), std::nullopt},
      {forty, forty},
      {forty_one, std::nullopt},
      {"bell\x07", std::nullopt},
      {"del\x7F", std::nullopt},
      {"zero\xE2\x80\x8Bwidth", "zero\xE2\x80\x8Bwidth"},
  };
  for (const auto& [text, expected] : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(normalize_generated_grilling_title(text), expected);
  }
}

// title() falls back to the brief's title whenever generated_title is absent or blank, even if the
// brief's title is itself blank.
TEST(GrillingTest, TitlePrefersAGeneratedTitleThatIsNotBlank) {
  Grilling g = new_grilling();
  g.brief.title = "  ";
  EXPECT_EQ(g.title(), "  ");
  g.generated_title = "Generated";
  EXPECT_EQ(g.title(), "Generated");
  g.generated_title = " ";
  EXPECT_EQ(g.title(), "  ");
}

TEST(GrillingTest, AuthorCheckAndDriveLookupCarryTheirPayloads) {
  const Grilling g = new_grilling();
  EXPECT_TRUE(g.require_author("ada").has_value());
  // The author match is exact: case, trailing space and the empty string all fail.
  for (std::string_view actor : {"Ada", "ada ", "bob", ""}) {
    EXPECT_EQ(g.require_author(actor).error(), GrillingError::not_grilling_author("ada"));
  }
  EXPECT_EQ(g.drive_index(g.drives[0].id), 0u);
  const DriveId missing = DriveId::make();
  const auto lookup = g.drive_index(missing);
  ASSERT_FALSE(lookup.has_value());
  EXPECT_EQ(lookup.error().kind, GrillingErrorKind::kDriveNotFound);
  // A failed lookup carries the missing id's text in its error.
  EXPECT_EQ(lookup.error().text, missing.to_string());
}

TEST(GrillingTest, ArchiveAndRestore) {
  const Grilling fresh = new_grilling();
  Grilling running = fresh;
  must(running.start_drive(kAuthor, running.drives[0].id));

  // Each refusal also checks that the Grilling is left unchanged.
  expect_refused(fresh, [](Grilling& g) { return error_of(g.archive("Ada")); },
                 GrillingError::not_grilling_author("ada"));
  expect_refused(running, [](Grilling& g) { return error_of(g.archive(kAuthor)); },
                 error(GrillingErrorKind::kArchiveWhileDriveRunning));
  expect_refused(fresh, [](Grilling& g) { return error_of(g.restore(kStranger)); },
                 GrillingError::not_grilling_author("ada"));

  // A superseded Running Drive does not block.
  Grilling superseded = running;
  // Only a live Running Drive blocks archiving.
  superseded.drives[0].superseded = true;
  EXPECT_TRUE(superseded.archive(kAuthor).has_value());
  EXPECT_EQ(superseded.lifecycle, GrillingLifecycle::kArchived);

  Grilling g = fresh;
  ASSERT_TRUE(g.archive(kAuthor).has_value());
  Grilling archived = g;
  // Archiving and restoring are idempotent. A round trip gives back exactly the fresh Grilling,
  // and its Due Drive is never touched.
  ASSERT_TRUE(g.archive(kAuthor).has_value());
  EXPECT_EQ(g, archived);
  EXPECT_EQ(g.drives, fresh.drives);  // the Due Drive stays Due
  ASSERT_TRUE(g.restore(kAuthor).has_value());
  EXPECT_EQ(g, fresh);
  ASSERT_TRUE(g.restore(kAuthor).has_value());
  EXPECT_EQ(g, fresh);
}

// Equality compares contents deeply, including attachment bytes, Drive guidance and the order of
// answers. A copy shares nothing with its source, so editing one leaves the other as it was.
TEST(GrillingTest, EqualityIsDeepAndCopiesAreIndependent) {
  Grilling a = grilling_with_answered_threads(2);
  a.brief.attachments.push_back(file_of_size(3));
  Grilling b = a;
  EXPECT_EQ(a, b);

  b.brief.attachments[0].content[2] = 'y';
  EXPECT_NE(a, b);

  b = a;
  b.drives.back().guidance = "more";
  EXPECT_NE(a, b);

  b = a;
  answer(b, turn_of(b, 0), "second");
  Grilling c = b;
  std::swap(c.threads[0].questions[0].answers[0], c.threads[0].questions[0].answers[1]);
  EXPECT_NE(b, c);

  b = a;
  b.threads[0].title = "changed";
  EXPECT_EQ(a.threads[0].title, "Thread 1");
}

// The staged copy differs only in author, store and copy state. It keeps the source's Archived
// lifecycle, and the source itself is not modified.
TEST(CopiesTest, StagedCopyDiffersInExactlyThreeFields) {
  Grilling source = grilling_with_answered_threads(2);
  must(source.archive(kAuthor));
  const Grilling before = source;
  Grilling staged = source.copy_for_destination_staged("authority-b", "dest-user", "authority-a");
  EXPECT_EQ(source, before);
  EXPECT_EQ(staged.author, "dest-user");
  EXPECT_EQ(staged.authoritative_store, "authority-b");
  EXPECT_EQ(staged.copy_state, StoreCopyState(store_copy_state::MigrationStaged{"authority-a"}));
  EXPECT_EQ(staged.lifecycle, GrillingLifecycle::kArchived);
  Grilling restored = staged;
  restored.author = source.author;
  restored.authoritative_store = source.authoritative_store;
  restored.copy_state = source.copy_state;
  EXPECT_EQ(restored, source);

  Grilling activated = staged;
  // Activation changes only the copy state, to Authoritative.
  EXPECT_TRUE(activated.activate_staged_destination());
  EXPECT_EQ(activated.copy_state, StoreCopyState(store_copy_state::Authoritative{}));
  activated.copy_state = staged.copy_state;
  EXPECT_EQ(activated, staged);
}

TEST(CopiesTest, ActivationAppliesOnlyToStagedCopies) {
  Grilling staged = new_grilling().copy_for_destination_staged("b", "u", "a");
  // Activation succeeds once. Calling it again on the now-authoritative copy, or on an inactive
  // source, returns false and changes nothing.
  EXPECT_TRUE(staged.activate_staged_destination());
  const Grilling once = staged;
  EXPECT_FALSE(staged.activate_staged_destination());
  EXPECT_EQ(staged, once);

  Grilling inactive = new_grilling();
  inactive.mark_migrated_source_inactive("b");
  const Grilling before = inactive;
  EXPECT_FALSE(inactive.activate_staged_destination());
  EXPECT_EQ(inactive, before);
}

TEST(CopiesTest, RetireAndRollBackTheSource) {
  const Grilling source = grilling_with_threads(1);
  Grilling retired = source;
  retired.mark_migrated_source_inactive("authority-b");
  EXPECT_EQ(retired.authoritative_store, "authority-b");
  EXPECT_EQ(retired.copy_state, StoreCopyState(store_copy_state::Inactive{"authority-b"}));

  // Retiring again replaces both the destination in the Inactive state and the authoritative
  // store.
  Grilling moved_again = retired;
  moved_again.mark_migrated_source_inactive("authority-c");
  EXPECT_EQ(moved_again.copy_state, StoreCopyState(store_copy_state::Inactive{"authority-c"}));
  EXPECT_EQ(moved_again.authoritative_store, "authority-c");

  struct Case {
    const char* name;
    Grilling copy;
    std::string destination;
  };
  Grilling mismatched_store = retired;
  mismatched_store.authoritative_store = "authority-x";
  // Each row fails one condition: the destination named differs, the stored authority no longer
  // equals the destination, or the copy is still authoritative.
  const Case refusals[] = {
      {"other destination", retired, "authority-c"},
      {"store not the destination", mismatched_store, "authority-b"},
      {"authoritative copy", source, std::string(kStore)},
  };
  for (const auto& c : refusals) {
    SCOPED_TRACE(c.name);
    Grilling copy = c.copy;
    EXPECT_FALSE(copy.restore_migrated_source_authoritative("authority-a", c.destination));
    EXPECT_EQ(copy, c.copy);
  }

  Grilling rolled_back = retired;
  // A matching rollback restores both the authoritative store and the Authoritative state, making
  // the copy equal to the source again.
  EXPECT_TRUE(rolled_back.restore_migrated_source_authoritative(std::string(kStore), "authority-b"));
  EXPECT_EQ(rolled_back, source);
}

}  // namespace
}  // namespace tarnwick::grilling
