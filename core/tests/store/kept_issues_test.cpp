#include "store/kept_issues.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "store_test_support.h"

namespace tarnwick::store::remote_tracker {
namespace {

struct Issue {
  int id = 0;
  std::string body;
  std::optional<std::string> updated_at;
  // What the listing says of the issue's comments: they are current while read at the same.
  int revision = 0;

  friend bool operator==(const Issue&, const Issue&) = default;
};

struct Note {
  std::string id;
  std::string body;
  std::optional<std::string> updated_at;

  friend bool operator==(const Note&, const Note&) = default;
};

struct Traits {
  using IssueId = int;
  using Record = Issue;
  using Comment = Note;
  using CommentId = std::string;
  using AsOf = int;
  static int as_of(const Issue& issue) { return issue.revision; }
  static int id(const Issue& issue) { return issue.id; }
  static std::optional<std::string> updated_at(const Issue& issue) { return issue.updated_at; }
  static std::string comment_id(const Note& note) { return note.id; }
  static std::optional<std::string> comment_updated_at(const Note& note) { return note.updated_at; }
  static void sort(std::vector<Note>& notes) { std::ranges::sort(notes, {}, &Note::id); }
  static RemoteIssue<int> listed(const Issue& issue) { return {issue.id, issue.body, {}}; }
};

using TestKept = Kept<Traits>;

std::vector<int> ids(const TestKept& kept) {
  std::vector<int> out;
  for (const auto& issue : kept.listing()) out.push_back(issue.id);
  return out;
}

std::string body_of(const TestKept& kept, int id) {
  const auto* entry = kept.find(id);
  return entry == nullptr ? "<gone>" : entry->record.body;
}

std::vector<std::string> notes_of(const TestKept& kept, int id) {
  std::vector<std::string> out;
  for (const Note& note : kept.find(id)->comments.list) out.push_back(note.id + "=" + note.body);
  return out;
}

StoreError failed(std::string text) { return StoreError::persistence(std::move(text)); }

TEST(KeptIssuesOrder, TheLaterVersionWinsAndOtherwiseWhatBeganLater) {
  struct Case {
    const char* name;
    std::optional<std::string> kept_version;
    bool read_began_first;  // else the write was kept first
    std::optional<std::string> read_version;
    std::string want;
  };
  const Case cases[] = {
      // A poll that asked before an own write was kept brings what GitHub had then.
      {"older read, same second", "t1", true, "t1", "written"},
      {"older read, no versions", std::nullopt, true, std::nullopt, "written"},
      {"older read, older version", "t2", true, "t1", "written"},
      // ...unless it brings another user's later write.
      {"older read, later version", "t1", true, "t2", "read"},
      {"newer read, same version", "t1", false, "t1", "read"},
      {"newer read, older version", "t2", false, "t1", "written"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestKept kept;
    const Stamp first = kept.begin_read();
    kept.keep_whole_listing({Issue{1, "listed", "t0"}}, first);
    kept.end_read(first);
    Stamp read = 0;
    if (c.read_began_first) read = kept.begin_read();
    kept.keep_own_record(Issue{1, "written", c.kept_version}, kept.next(), false);
    if (!c.read_began_first) read = kept.begin_read();
    kept.keep_record(Issue{1, "read", c.read_version}, read);
    kept.end_read(read);
    EXPECT_EQ(body_of(kept, 1), c.want);
  }
}

TEST(KeptIssuesOrder, WhatALaterListingMissesIsGoneAndOnlyALaterReadBringsItBack) {
  TestKept kept;
  const Stamp listed = kept.begin_read();
  kept.keep_whole_listing({Issue{1, "a"}, Issue{2, "b"}, Issue{3, "c"}}, listed);
  kept.end_read(listed);

  const Stamp older = kept.begin_read();  // asked before the listing below
  const Stamp listing = kept.begin_read();
  // Created here while the listing ran: GitHub may have answered before it existed.
  kept.keep_own_record(Issue{4, "mine"}, kept.next(), true);
  kept.keep_whole_listing({Issue{3, "c"}, Issue{1, "a"}}, listing);
  kept.end_read(listing);
  EXPECT_EQ(ids(kept), (std::vector<int>{3, 1, 4}));

  // An answer asked before the listing found 2 gone cannot bring it back...
  kept.keep_record(Issue{2, "b"}, older);
  EXPECT_EQ(kept.find(2), nullptr);
  kept.end_read(older);
  // ...one asked after it can: it was restored (a label put back, taken out of the trash).
  const Stamp restored = kept.begin_read();
  kept.keep_record(Issue{2, "b again"}, restored);
  kept.end_read(restored);
  EXPECT_EQ(body_of(kept, 2), "b again");
  EXPECT_EQ(ids(kept), (std::vector<int>{3, 1, 4, 2}));
}

TEST(KeptIssuesOrder, ARemovalIsRememberedOnlyWhileAReadBegunBeforeItMayAnswer) {
  TestKept kept;
  const Stamp listed = kept.begin_read();
  kept.keep_whole_listing({Issue{1, "a"}, Issue{2, "b"}}, listed);
  kept.end_read(listed);
  const Stamp slow = kept.begin_read();
  const Stamp sweep = kept.begin_read();
  kept.keep_live({1}, sweep);
  kept.end_read(sweep);
  EXPECT_TRUE(kept.removed_after(2, slow));
  kept.end_read(slow);
  // Nothing asked before the sweep is still out: nothing is remembered of 2 any more.
  EXPECT_FALSE(kept.removed_after(2, 0));
  EXPECT_EQ(ids(kept), std::vector<int>{1});
}

TEST(KeptIssuesOrder, ASweepRemovesOnlyWhatNoLaterReadShowed) {
  TestKept kept;
  const Stamp listed = kept.begin_read();
  kept.keep_whole_listing({Issue{1, "a"}, Issue{2, "b"}}, listed);
  kept.end_read(listed);
  const Stamp sweep = kept.begin_read();
  // 2 is created, or listed by a read begun after the sweep asked, before the sweep's answer.
  const Stamp later = kept.begin_read();
  kept.keep_record(Issue{2, "b2"}, later);
  kept.keep_own_record(Issue{3, "new"}, kept.next(), true);
  kept.keep_live({1}, sweep);
  EXPECT_EQ(ids(kept), (std::vector<int>{1, 2, 3}));
  // An own deletion removes whatever showed it before.
  kept.remove(1, kept.next());
  EXPECT_EQ(ids(kept), (std::vector<int>{2, 3}));
  // A "no such issue" answer to a read begun before a later read showed it live does not.
  kept.remove(2, sweep);
  EXPECT_EQ(ids(kept), (std::vector<int>{2, 3}));
}

TEST(KeptIssuesComments, AWholeReadKeepsOwnPostsAfterItAndDropsDeletedOnes) {
  TestKept kept;
  const Stamp listed = kept.begin_read();
  kept.keep_whole_listing({Issue{1, "a"}}, listed);
  kept.keep_whole_comments(1, {Note{"c1", "first"}, Note{"c2", "deleted later"}}, listed, 1);
  kept.end_read(listed);

  const Stamp read = kept.begin_read();
  kept.keep_comment(1, Note{"c3", "mine"}, Version{kept.next(), std::nullopt});
  kept.keep_whole_comments(1, {Note{"c1", "first"}}, read, 2);
  kept.end_read(read);
  EXPECT_EQ(notes_of(kept, 1), (std::vector<std::string>{"c1=first", "c3=mine"}));
  EXPECT_EQ(kept.find(1)->comments.as_of, 2);

  // A whole read that began before the last one kept does not replace it.
  kept.keep_whole_comments(1, {}, listed, 3);
  EXPECT_EQ(notes_of(kept, 1), (std::vector<std::string>{"c1=first", "c3=mine"}));
}

TEST(KeptIssuesComments, AnEditIsNotUndoneByAnAnswerAskedBeforeIt) {
  TestKept kept;
  const Stamp listed = kept.begin_read();
  kept.keep_whole_listing({Issue{1, "a"}}, listed);
  kept.keep_whole_comments(1, {Note{"c1", "before the edit", "t1"}}, listed, 0);
  kept.end_read(listed);

  const Stamp changes = kept.begin_read();  // a listing of changes, asked before the edit
  const Stamp whole = kept.begin_read();
  kept.keep_whole_comments(1, {Note{"c1", "edited", "t2"}}, whole, 0);
  kept.end_read(whole);
  kept.keep_comment(1, Note{"c1", "before the edit", "t1"}, Version{changes, "t1"});
  // Versions aside, the stamps alone tell the same.
  kept.keep_comment(1, Note{"c1", "before the edit"}, Version{changes, std::nullopt});
  kept.end_read(changes);
  EXPECT_EQ(notes_of(kept, 1), std::vector<std::string>{"c1=edited"});
}

TEST(KeptIssuesHealth, ItSaysWhatCouldNotBeReadUntilALaterReadWorks) {
  TestKept kept;
  const Stamp first = kept.begin_read();
  kept.keep_whole_listing({Issue{1, "a"}, Issue{2, "b"}}, first);
  kept.end_read(first);
  EXPECT_EQ(kept.failure(), std::nullopt);

  // A poll reads the listing but not 2's comments.
  const Stamp poll = kept.begin_read();
  const Stamp step = kept.begin_read();
  kept.keep_whole_listing({Issue{1, "a"}, Issue{2, "b"}}, poll);
  kept.keep_comments_failure(2, failed("comments of 2"));
  EXPECT_EQ(kept.failure(), failed("comments of 2"));
  EXPECT_EQ(kept.not_kept(2, "Tracker"), failed("comments of 2"));
  EXPECT_EQ(kept.not_kept(1, "Tracker"),
            StoreError::persistence("Tracker Answer comments were not read yet"));
  // A later listing alone does not read 2's comments: the failure stays.
  kept.keep_whole_listing({Issue{1, "a"}, Issue{2, "b"}}, step);
  EXPECT_EQ(kept.failure(), failed("comments of 2"));
  // A listing failure comes first, until a later listing works; an older one's outcome counts
  // for nothing.
  const Stamp late = kept.begin_read();
  kept.keep_listing_outcome(failed("listing"), late);
  EXPECT_EQ(kept.failure(), failed("listing"));
  kept.keep_listing_outcome(std::nullopt, step);
  EXPECT_EQ(kept.failure(), failed("listing"));
  kept.keep_listing_outcome(std::nullopt, kept.begin_read());
  EXPECT_EQ(kept.failure(), failed("comments of 2"));
  // A whole read of 2's comments that leaves them current answers it, whenever it began.
  kept.keep_whole_comments(2, {}, first, 0);
  EXPECT_EQ(kept.failure(), std::nullopt);

  // An issue that is gone takes its failure with it.
  const Stamp again = kept.begin_read();
  kept.keep_comments_failure(1, failed("comments of 1"));
  EXPECT_EQ(kept.failure(), failed("comments of 1"));
  kept.remove(1, again);
  EXPECT_EQ(kept.failure(), std::nullopt);
}

// What is kept is as new as the last listing that worked, whatever failed since: that is when
// it began, and no failure after it moves it.
TEST(KeptIssuesHealth, ItTellsWhenTheLastListingThatWorkedBegan) {
  const auto seconds = [] {
    return std::chrono::duration_cast<std::chrono::seconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
  };
  TestKept kept;
  EXPECT_EQ(kept.read_at(), 0);
  const std::int64_t before = seconds();
  const Stamp first = kept.begin_read();
  const std::int64_t after = seconds();
  kept.keep_whole_listing({Issue{1, "a"}}, first);
  kept.end_read(first);
  const std::int64_t read = kept.read_at();
  EXPECT_GE(read, before);
  EXPECT_LE(read, after);
  const Stamp failing = kept.begin_read();
  kept.keep_listing_outcome(failed("listing"), failing);
  kept.end_read(failing);
  EXPECT_EQ(kept.read_at(), read);
}

// A read of an issue's comments may fail in a step while a poll's read of them, begun earlier,
// works and is kept after it, or the other way round: the store's health follows what is kept,
// not the order of the answers. The failure counts while the comments kept are not current.
TEST(KeptIssuesHealth, ACommentFailureCountsOnlyWhileTheCommentsAreNotCurrent) {
  const StoreError failure = failed("comments of 1");
  struct Case {
    const char* name;
    // Runs once issue 1 has moved (revision 2) since its comments were read (revision 1).
    std::function<void(TestKept&)> then;
    std::optional<StoreError> want;
  };
  const Case cases[] = {
      {"a step's read fails, then a poll's read begun before it is kept",
       [&](TestKept& kept) {
         const Stamp poll = kept.begin_read();
         const Stamp step = kept.begin_read();
         kept.keep_comments_failure(1, failure);
         kept.end_read(step);
         kept.keep_whole_comments(1, {}, poll, 2);
         kept.end_read(poll);
       },
       std::nullopt},
      {"a poll's read is kept, then a read begun after it fails",
       [&](TestKept& kept) {
         const Stamp poll = kept.begin_read();
         const Stamp step = kept.begin_read();
         kept.keep_whole_comments(1, {}, poll, 2);
         kept.end_read(poll);
         kept.keep_comments_failure(1, failure);
         kept.end_read(step);
       },
       std::nullopt},
      {"a read fails and none reads them since",
       [&](TestKept& kept) { kept.keep_comments_failure(1, failure); }, failure},
      {"a read kept after the issue moved on again leaves them stale",
       [&](TestKept& kept) {
         const Stamp poll = kept.begin_read();
         kept.keep_comments_failure(1, failure);
         kept.keep_record(Issue{1, "a", "t3", 3}, kept.begin_read());
         kept.keep_whole_comments(1, {}, poll, 2);
         kept.end_read(poll);
       },
       failure},
      {"a failed read while they are current is moot once the issue moves",
       [&](TestKept& kept) {
         kept.keep_whole_comments(1, {}, kept.begin_read(), 2);
         kept.keep_comments_failure(1, failure);
         kept.keep_record(Issue{1, "a", "t3", 3}, kept.begin_read());
       },
       std::nullopt},
      {"damage found since answers it",
       [&](TestKept& kept) {
         kept.keep_comments_failure(1, failure);
         kept.keep_comments_damage(1, failed("damaged"), kept.begin_read(), 2);
       },
       std::nullopt},
      {"the issue left the listing before its read failed",
       [&](TestKept& kept) {
         const Stamp step = kept.begin_read();
         kept.keep_whole_listing({}, kept.begin_read());
         kept.keep_comments_failure(1, failure);
         kept.end_read(step);
       },
       std::nullopt},
      {"the issue left after its read failed",
       [&](TestKept& kept) {
         kept.keep_comments_failure(1, failure);
         kept.remove(1, kept.next());
       },
       std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestKept kept;
    const Stamp listed = kept.begin_read();
    kept.keep_whole_listing({Issue{1, "a", "t1", 1}}, listed);
    kept.keep_whole_comments(1, {Note{"c1", "first"}}, listed, 1);
    kept.end_read(listed);
    kept.keep_record(Issue{1, "a", "t2", 2}, kept.begin_read());
    ASSERT_EQ(kept.failure(), std::nullopt);
    c.then(kept);
    EXPECT_EQ(kept.failure(), c.want);
    if (c.want && kept.find(1) != nullptr) EXPECT_EQ(kept.not_kept(1, "Tracker"), *c.want);
  }
}

// A live issue no listing brought (restored on the tracker) whose read failed is not kept, and
// its failure is told all the same: until it is kept and read, or a later sweep finds it is not
// live. One removed after the read began is not wanted.
TEST(KeptIssuesHealth, AFailureOfAnIssueNotKeptYetLastsUntilItIsReadOrNotLive) {
  const StoreError failure = failed("restored 9");
  TestKept kept;
  const Stamp listed = kept.begin_read();
  kept.keep_whole_listing({Issue{1, "a"}}, listed);
  kept.keep_whole_comments(1, {}, listed, 0);
  kept.end_read(listed);

  const Stamp sweep = kept.begin_read();
  kept.keep_unkept_failure(9, failure, sweep);
  EXPECT_EQ(kept.failure(), failure);
  EXPECT_EQ(kept.not_kept(9, "Tracker"), failure);
  // Kept by a later listing, its comments still were not read: the failure stays, until they are.
  const Stamp changes = kept.begin_read();
  kept.keep_record(Issue{9, "restored"}, changes);
  EXPECT_EQ(kept.failure(), failure);
  kept.keep_whole_comments(9, {}, changes, 0);
  EXPECT_EQ(kept.failure(), std::nullopt);
  kept.end_read(changes);
  kept.end_read(sweep);

  // A sweep begun before the failure does not drop it; a later one that does not find it live
  // does.
  const Stamp early_sweep = kept.begin_read();
  const Stamp read = kept.begin_read();
  kept.keep_unkept_failure(8, failure, read);
  kept.end_read(read);
  kept.keep_live({1, 9}, early_sweep);
  kept.end_read(early_sweep);
  EXPECT_EQ(kept.failure(), failure);
  const Stamp later_sweep = kept.begin_read();
  kept.keep_live({1, 8, 9}, later_sweep);
  EXPECT_EQ(kept.failure(), failure);
  kept.keep_live({1, 9}, later_sweep);
  kept.end_read(later_sweep);
  EXPECT_EQ(kept.failure(), std::nullopt);

  // Removed after the read began: nothing to tell.
  const Stamp slow = kept.begin_read();
  kept.remove(1, kept.next());
  kept.keep_unkept_failure(1, failure, slow);
  kept.end_read(slow);
  EXPECT_EQ(kept.failure(), std::nullopt);
}

}  // namespace
}  // namespace tarnwick::store::remote_tracker
