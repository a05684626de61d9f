#include "store/remote_store.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>

#include "base/log.h"
#include "fake_tracker.h"
#include "store/memory_store.h"
#include "store/tracker_encoding.h"
#include "store_test_support.h"

namespace tarnwick::store {
namespace {

using namespace store::testing;
using grilling::AnswerSubmissionId;
using grilling::DriveId;
using grilling::Grilling;
using grilling::GrillingErrorKind;
using remote_tracker::StoredNativeAnswerMarker;

// One tracker shared by the stores of several users.
struct Tracker {
  std::shared_ptr<FakeTrackerState> state = std::make_shared<FakeTrackerState>();

  std::unique_ptr<FakeTrackerStore> store(std::string_view actor = "ada") const {
    return std::make_unique<FakeTrackerStore>(MemoryStore::connection_for(actor),
                                              FakeTracker(state));
  }
  // The issue body as the store would write it, added to the listing as a new issue.
  int add_issue(const Grilling& g) const {
    const int id = state->next_issue++;
    state->issues.push_back(RemoteIssue<int>{id, *remote_tracker::encode_grilling("Tracker", g)});
    return id;
  }
};

StoredNativeAnswerMarker marker_for(const Grilling& g, const grilling::QuestionTurnRef& turn,
                                    AnswerSubmissionId submission = AnswerSubmissionId::make()) {
  return StoredNativeAnswerMarker{g.id, turn, submission, DriveId::make(), std::nullopt, {}};
}

std::string comment(std::string_view text, const StoredNativeAnswerMarker& marker) {
  return remote_tracker::answer_comment_body(text, *remote_tracker::write_answer_marker(marker));
}

// Every Answer of the Grilling's first question as (answerer, body, order).
std::vector<std::tuple<std::string, std::string, std::uint64_t>> answers_of(const Grilling& g) {
  std::vector<std::tuple<std::string, std::string, std::uint64_t>> out;
  for (const auto& a : question_at(g, 0).answers) out.emplace_back(a.answerer, a.body, a.order);
  return out;
}

TEST(RemoteStoreWrites, CreateThenUpdateTheSameIssueAndReadItBack) {
  Tracker tracker;
  auto store = tracker.store();
  Grilling g = owned_by(grilling_with_threads(1), *store);
  ASSERT_TRUE(store->persist_grilling(g));
  g.brief.title = "Renamed";
  ASSERT_TRUE(store->persist_grilling(g));

  EXPECT_EQ(tracker.state->creates, 1u);
  EXPECT_EQ(tracker.state->updates, 1u);
  ASSERT_EQ(tracker.state->issues.size(), 1u);
  EXPECT_EQ(tracker.state->titles[1], "[Tarnwick] Renamed");
  EXPECT_EQ(tracker.state->issues[0].body, *remote_tracker::encode_grilling("Tracker", g));
  EXPECT_EQ(stored(*store, g.id), g);
}

// Right before a write the issue is read again: another writer's change that landed since the
// step's read stays, a change that no longer applies is refused, and nothing is written over a
// body that was damaged or an issue that is gone.
TEST(RemoteStoreWrites, AChangeBuildsOnTheIssueAsItIsRightBeforeTheWrite) {
  struct Case {
    const char* name;
    // Another writer, between the step's read and the write.
    std::function<void(FakeTrackerState&, const Grilling&)> meanwhile;
    // Ada's change.
    std::function<StoreResult<void>(GrillingStore&, const Grilling&)> change;
    std::function<std::optional<StoreError>(const Grilling&)> error;
    // What the issue holds afterwards (decoded); none: exactly what the other writer left.
    std::function<void(const Grilling&)> holds;
  };
  const auto body_of = [](const Grilling& g) {
    return *remote_tracker::encode_grilling("Tracker", g);
  };
  const auto bob_claims = [&](std::size_t thread) {
    return [&, thread](FakeTrackerState& state, const Grilling& g) {
      Grilling theirs = g;
      must(theirs.claim_current_question(g.threads[thread].id, "bob"));
      state.issues[0].body = body_of(theirs);
    };
  };
  const auto selection = grilling::RuntimeSelection::make("codex", "openai", "p-2", "m", "high");
  const auto no_error = [](const Grilling&) { return std::optional<StoreError>(); };
  const std::vector<Case> cases = {
      {"nothing moved", [](FakeTrackerState&, const Grilling&) {},
       [&](GrillingStore& store, const Grilling& g) {
         return store.update_runtime_selection(g.id, selection);
       },
       no_error, [&](const Grilling& g) { EXPECT_EQ(g.runtime_selection, selection); }},
      {"another writer's claim landed", bob_claims(1),
       [&](GrillingStore& store, const Grilling& g) {
         return store.update_runtime_selection(g.id, selection);
       },
       no_error,
       [&](const Grilling& g) {
         EXPECT_EQ(g.runtime_selection, selection);
         EXPECT_EQ(question_at(g, 1).routed_to, "bob");
       }},
      {"the Question was claimed by another", bob_claims(0),
       [](GrillingStore& store, const Grilling& g) -> StoreResult<void> {
         if (auto claimed = store.claim_thread(g.id, g.threads[0].id); !claimed) {
           return std::unexpected(claimed.error());
         }
         return {};
       },
       [](const Grilling&) { return domain_error(GrillingErrorKind::kQuestionAlreadyRouted); },
       nullptr},
      {"the body was damaged",
       [](FakeTrackerState& state, const Grilling&) {
         state.issues[0].body = std::string(remote_tracker::kGrillingStartMarker) + "{}" +
                                std::string(remote_tracker::kGrillingEndMarker);
       },
       [&](GrillingStore& store, const Grilling& g) {
         return store.update_runtime_selection(g.id, selection);
       },
       [](const Grilling&) { return StoreError::persistence("Tracker Grilling state is invalid"); },
       nullptr},
      {"the issue is gone", [](FakeTrackerState& state, const Grilling&) { state.issues.clear(); },
       [&](GrillingStore& store, const Grilling& g) {
         return store.update_runtime_selection(g.id, selection);
       },
       [](const Grilling& g) { return StoreError::grilling_not_found(g.id); }, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Tracker tracker;
    auto ada = tracker.store("ada");
    const Grilling g = owned_by(grilling_with_threads(2), *ada);
    tracker.add_issue(g);
    const auto left = [&] {
      return tracker.state->issues.empty() ? std::nullopt : tracker.state->issues[0].body;
    };
    std::optional<std::optional<std::string>> theirs;
    tracker.state->before_current = [&](FakeTrackerState& state) {
      c.meanwhile(state, g);
      theirs = left();
    };
    const StoreResult<void> changed = c.change(*ada, g);
    EXPECT_EQ(tracker.state->current_reads, 1u);
    EXPECT_EQ(store_error_of(changed), c.error(g));
    if (!c.holds) {
      EXPECT_EQ(tracker.state->updates, 0u) << "nothing is written over another writer";
      ASSERT_TRUE(theirs);
      EXPECT_EQ(left(), *theirs);
      continue;
    }
    EXPECT_EQ(tracker.state->updates, 1u);
    c.holds(stored(*ada, g.id));
  }
}

// Two issues holding one Grilling (a write of an older version, a restore) are one Grilling:
// the issue listed first counts, for every read and write, and the other is said once.
TEST(RemoteStoreReads, IssuesWithoutAGrillingAreIgnoredAndACopyIsListedOnce) {
  Tracker tracker;
  auto store = tracker.store();
  tracker.state->issues.push_back(RemoteIssue<int>{90, std::nullopt});
  tracker.state->issues.push_back(RemoteIssue<int>{91, "an ordinary issue"});
  Grilling first = owned_by(grilling_with_threads(1), *store);
  Grilling second = first;
  second.brief.title = "the later copy";
  const int first_issue = tracker.add_issue(first);
  const int copy_issue = tracker.add_issue(second);
  const Grilling other = owned_by(new_grilling(), *store);
  tracker.add_issue(other);

  LoggedLines logged;
  EXPECT_EQ(stored(*store, first.id), first);
  for (int i = 0; i < 2; ++i) {
    auto all = store->load_all_grillings();
    ASSERT_TRUE(all);
    EXPECT_EQ(*all, (std::vector<Grilling>{first, other}));
  }
  EXPECT_EQ(logged.containing("Tracker issue " + std::to_string(copy_issue) +
                              " is left out of the store's Grillings: issue " +
                              std::to_string(first_issue) + " holds Grilling " +
                              first.id.to_string() + " too, and is listed first"),
            1u)
      << ::testing::PrintToString(logged.lines);
  // A write goes to the first issue holding the Grilling.
  ASSERT_TRUE(store->persist_grilling(second));
  EXPECT_EQ(tracker.state->find(first_issue)->body,
            *remote_tracker::encode_grilling("Tracker", second));
  EXPECT_EQ(tracker.state->creates, 0u);
}

// Anyone who can edit one issue could otherwise take every Grilling of the store with it.
TEST(RemoteStoreReads, ADamagedIssueCostsOnlyItselfAndIsLoggedOnce) {
  const std::string start(remote_tracker::kGrillingStartMarker);
  const std::vector<std::pair<std::string, std::string>> damages = {
      {start + "{", "Tracker Grilling marker is incomplete"},
      {start + "{}" + std::string(remote_tracker::kGrillingEndMarker),
       "Tracker Grilling state is invalid"},
  };
  for (const auto& [body, message] : damages) {
    SCOPED_TRACE(message);
    LoggedLines logged;
    Tracker tracker;
    auto store = tracker.store();
    tracker.state->issues.push_back(RemoteIssue<int>{50, body});
    const Grilling g = owned_by(grilling_with_threads(1), *store);
    tracker.add_issue(g);

    EXPECT_EQ(stored(*store, g.id), g);
    EXPECT_EQ(store->load_all_grillings(), std::vector<Grilling>{g});
    Grilling renamed = g;
    renamed.generated_title = "Renamed";
    ASSERT_TRUE(store->persist_grilling(renamed));
    EXPECT_EQ(stored(*store, g.id), renamed);
    EXPECT_EQ(tracker.state->find(50)->body, body);
    ASSERT_TRUE(store->delete_grilling(g.id));
    EXPECT_EQ(store->load_all_grillings(), std::vector<Grilling>{});
    EXPECT_EQ(tracker.state->deletes, 1u);

    EXPECT_EQ(logged.containing("Tracker issue 50 is left out of the store's Grillings: "
                                "Persistence(" +
                                message + ")"),
              1u)
        << ::testing::PrintToString(logged.lines);
  }
}

TEST(RemoteStoreHydration, FoldsAnswerCommentsWithOrdersAndSkipsWhatMayNotAnswer) {
  for (const bool hints : {true, false}) {
    SCOPED_TRACE(hints ? "with order hints" : "without order hints");
    Tracker tracker;
    tracker.state->order_hints = hints;
    auto store = tracker.store();
    Grilling g = owned_by(grilling_with_threads(1), *store);
    const auto turn = turn_of(g, 0);
    answer(g, turn, "first");   // order 1
    answer(g, turn, "second");  // order 2
    const int issue = tracker.add_issue(g);
    const Grilling other = owned_by(new_grilling(), *store);

    auto& s = *tracker.state;
    s.add_comment(issue, "just chatting", "bob");
    s.add_comment(issue, comment("for another Grilling", marker_for(other, turn)), "bob");
    // Someone without access: skipped before the marker is read, so its damage breaks nothing.
    s.add_comment(issue, "x\n\n" + std::string(remote_tracker::kAnswerStartMarker), "eve", false);
    s.add_comment(issue, comment("from eve", marker_for(g, turn)), "eve", false);
    s.add_comment(issue, comment("by hint", marker_for(g, turn)), "bob", true,
                  hints ? std::optional<std::uint64_t>(4711) : std::nullopt);
    s.add_comment(issue, comment("hint taken", marker_for(g, turn)), "bob", true,
                  hints ? std::optional<std::uint64_t>(1) : std::nullopt);
    // The tracker spells the actor's login in its own letter case.
    s.add_comment(issue, comment("  mine  \n", marker_for(g, turn)), "ADA", false,
                  hints ? std::optional<std::uint64_t>(2) : std::nullopt);

    const Grilling loaded = stored(*store, g.id);
    using A = std::tuple<std::string, std::string, std::uint64_t>;
    const std::vector<A> expected = hints ? std::vector<A>{{"carol", "first", 1},
                                                           {"carol", "second", 2},
                                                           {"bob", "by hint", 4711},
                                                           {"bob", "hint taken", 3},
                                                           {"ada", "  mine", 4}}
                                          : std::vector<A>{{"carol", "first", 1},
                                                           {"carol", "second", 2},
                                                           {"bob", "by hint", 3},
                                                           {"bob", "hint taken", 4},
                                                           {"ada", "  mine", 5}};
    EXPECT_EQ(answers_of(loaded), expected);

    // Writing the folded Grilling and reading again changes nothing.
    ASSERT_TRUE(store->persist_grilling(loaded));
    EXPECT_EQ(stored(*store, g.id), loaded);
  }
}

TEST(RemoteStoreHydration, ReadFailuresOfComments) {
  Tracker tracker;
  auto store = tracker.store();
  const Grilling g = owned_by(grilling_with_threads(1), *store);
  const int issue = tracker.add_issue(g);
  // A member of the tracker whose comment is damaged breaks every read of the Grilling.
  tracker.state->add_comment(issue, comment("x", marker_for(g, turn_of(g, 0))) + "", "bob");
  tracker.state->comments[issue].back().body.resize(
      tracker.state->comments[issue].back().body.size() - 5);
  EXPECT_EQ(store_error_of(store->load_grilling(g.id)),
            StoreError::persistence("Tracker Answer marker is incomplete"));
  // Only that Grilling: the listing leaves it out and goes on with the others.
  {
    LoggedLines logged;
    const Grilling other = owned_by(new_grilling(), *store);
    tracker.add_issue(other);
    EXPECT_EQ(store->load_all_grillings(), std::vector<Grilling>{other});
    EXPECT_EQ(stored(*store, other.id), other);
    EXPECT_EQ(logged.containing("Tracker issue " + std::to_string(issue) + " is left out"), 1u);
  }

  // An Answer with the id of a stored one but other content is a conflict.
  Tracker conflicting;
  auto store2 = conflicting.store();
  Grilling answered = owned_by(grilling_with_threads(1), *store2);
  const auto receipt = answer(answered, turn_of(answered, 0), "stored text");
  const int issue2 = conflicting.add_issue(answered);
  conflicting.state->add_comment(
      issue2,
      comment("other text", marker_for(answered, turn_of(answered, 0), receipt.submission.id)),
      "bob");
  EXPECT_EQ(store_error_of(store2->load_grilling(answered.id)),
            domain_error(GrillingErrorKind::kSubmissionConflict));

  // Comments that cannot be read are no damage, and cost no other Grilling: the listing leaves
  // that one out while nothing of its comments could be read, says why in read_failure, and logs
  // nothing as left out. A single read of it fails.
  {
    LoggedLines logged;
    const Grilling quiet = owned_by(new_grilling(), *store2);
    // Its listing says it has no comments to read.
    conflicting.state->find(conflicting.add_issue(quiet))->comment_count = 0;
    conflicting.state->comments_unreachable = "Tracker could not list Answer comments (HTTP 502)";
    EXPECT_EQ(store2->load_all_grillings(), std::vector<Grilling>{quiet});
    EXPECT_EQ(store2->read_failure(),
              StoreError::persistence("Tracker could not list Answer comments (HTTP 502)"));
    EXPECT_EQ(store_error_of(store2->load_grilling(answered.id)),
              StoreError::persistence("Tracker could not list Answer comments (HTTP 502)"));
    EXPECT_EQ(logged.containing("is left out"), 0u);
    // Once they can be read, the Grilling is back and nothing is said.
    conflicting.state->comments_unreachable.reset();
    conflicting.state->comments[issue2].clear();
    EXPECT_EQ(store2->load_all_grillings(), (std::vector<Grilling>{answered, quiet}));
    EXPECT_EQ(store2->read_failure(), std::nullopt);
  }
}

TEST(RemoteStoreHydration, CommentsAreListedUnlessTheIssueListingSaysThereAreNone) {
  Tracker tracker;
  auto store = tracker.store();
  const Grilling g = owned_by(grilling_with_threads(1), *store);
  const int issue = tracker.add_issue(g);
  tracker.state->add_comment(issue, comment("late", marker_for(g, turn_of(g, 0))), "bob");
  for (const std::optional<std::uint64_t> count :
       {std::optional<std::uint64_t>(), std::optional<std::uint64_t>(1)}) {
    tracker.state->issues[0].comment_count = count;
    EXPECT_EQ(question_at(stored(*store, g.id), 0).answers.size(), 1u);
  }
  tracker.state->issues[0].comment_count = 0;
  const std::size_t lists = tracker.state->comment_lists;
  EXPECT_EQ(stored(*store, g.id), g);
  EXPECT_EQ(store->load_all_grillings(), std::vector<Grilling>{g});
  EXPECT_EQ(tracker.state->comment_lists, lists);
  // An append lists them anyway: it looks for its own earlier post and reads its new one back.
  ASSERT_TRUE(store->submit_answer(g.id, turn_of(g, 0), "Yes"));
  EXPECT_EQ(tracker.state->comment_lists, lists + 2);
}

TEST(RemoteStoreHydration, AnArchivedGrillingIsReadFromItsBodyAlone) {
  Tracker tracker;
  auto store = tracker.store();
  Grilling g = owned_by(grilling_with_threads(1), *store);
  must(g.archive(kAuthor));
  const int issue = tracker.add_issue(g);
  tracker.state->add_comment(issue, comment("late", marker_for(g, turn_of(g, 0))), "bob");
  EXPECT_EQ(stored(*store, g.id), g);
  EXPECT_EQ(tracker.state->comment_lists, 0u);
}

TEST(RemoteStoreHydration, FilesPastTheGrillingTotalAreDroppedAndStayDropped) {
  Tracker tracker;
  auto store = tracker.store();
  Grilling g = owned_by(grilling_with_threads(1), *store);
  const int issue = tracker.add_issue(g);
  auto big = marker_for(g, turn_of(g, 0));
  big.attachments = {file_of_size(9000, "a.txt"), file_of_size(9000, "b.txt")};
  tracker.state->add_comment(issue, comment("with files", big), "bob");

  const Grilling loaded = stored(*store, g.id);
  const auto& submission = question_at(loaded, 0).answers.at(0);
  EXPECT_TRUE(submission.attachments.empty());
  EXPECT_EQ(submission.attachment_rejection,
            grilling::AttachmentRejection::kAggregateBudgetExceeded);
  ASSERT_TRUE(store->persist_grilling(loaded));
  EXPECT_EQ(stored(*store, g.id), loaded);
}

TEST(RemoteStoreAnswers, PostTheCommentThenWriteTheBodyAndRetryWithoutReposting) {
  Tracker tracker;
  auto store = tracker.store();
  const Grilling g = owned_by(grilling_with_threads(1), *store);
  const int issue = tracker.add_issue(g);
  const auto turn = turn_of(g, 0);
  const auto submission = AnswerSubmissionId::make();
  const auto drive = DriveId::make();

  auto receipt = store->append_answer_submission_atomically(g.id, submission, drive, turn, "ada",
                                                            "Use Postgres.  ");
  ASSERT_TRUE(receipt) << describe(receipt.error());
  EXPECT_EQ(receipt->submission.order, 100u);  // the comment's id
  EXPECT_EQ(receipt->scheduled_drive_id, drive);
  ASSERT_EQ(tracker.state->comments[issue].size(), 1u);
  auto posted =
      remote_tracker::decode_native_answer("Tracker", tracker.state->comments[issue][0].body);
  ASSERT_TRUE(posted && posted->has_value());
  EXPECT_EQ((*posted)->marker.submission_id, submission);
  // The body now carries the Answer even without its comment.
  tracker.state->comments[issue].clear();
  EXPECT_EQ(answers_of(stored(*store, g.id)),
            (std::vector<std::tuple<std::string, std::string, std::uint64_t>>{
                {"ada", "Use Postgres.", 100}}));
}

TEST(RemoteStoreAnswers, AnAnswerWhoseBodyWriteFailedLandedWithItsComment) {
  Tracker tracker;
  auto store = tracker.store();
  const Grilling g = owned_by(grilling_with_threads(1), *store);
  const int issue = tracker.add_issue(g);
  const auto turn = turn_of(g, 0);
  const auto submission = AnswerSubmissionId::make();
  const auto drive = DriveId::make();
  const auto append = [&](std::string_view body) {
    return store->append_answer_submission_atomically(g.id, submission, drive, turn, "ada", body);
  };

  // The comment is the Answer: a failed body write after it does not make it a failure, which the
  // user would answer again.
  tracker.state->failing_updates = 1;
  auto landed = append("Yes");
  ASSERT_TRUE(landed) << describe(landed.error());
  EXPECT_EQ(landed->submission.body, "Yes");
  EXPECT_EQ(landed->scheduled_drive_id, drive);
  ASSERT_EQ(tracker.state->comments[issue].size(), 1u);
  // Every read folds the posted Answer in, once.
  EXPECT_EQ(question_at(stored(*store, g.id), 0).answers.size(), 1u);

  // The same submission sent again finds its comment; its write carries it into the body.
  auto retried = append("Yes");
  ASSERT_TRUE(retried) << describe(retried.error());
  EXPECT_EQ(tracker.state->posts, 1u);
  EXPECT_EQ(retried->submission.order, landed->submission.order);
  tracker.state->comments[issue].clear();
  EXPECT_EQ(question_at(stored(*store, g.id), 0).answers.size(), 1u);

  EXPECT_EQ(store_error_of(append("No")), domain_error(GrillingErrorKind::kSubmissionConflict));
  EXPECT_EQ(tracker.state->posts, 1u);
}

// The page never got the reply to a submission whose comment landed, and sends the draft again
// with the same submission id: the comment is found by it, and nothing is posted twice.
TEST(RemoteStoreAnswers, ADraftSentAgainWithItsSubmissionIdFindsItsCommentAndPostsNothing) {
  Tracker tracker;
  auto store = tracker.store();
  const Grilling g = owned_by(grilling_with_threads(1), *store);
  const int issue = tracker.add_issue(g);
  const auto turn = turn_of(g, 0);
  const auto submission = AnswerSubmissionId::make();
  // Each try's file is decoded anew, with an id of its own.
  const auto draft = [] { return AnswerInput("Use Postgres.", {file_of_size(10, "schema.sql")}); };
  // The body write after the comment fails: the comment alone holds the Answer.
  tracker.state->failing_updates = 1;
  const auto first = store->submit_answer(g.id, turn, draft(), submission);
  ASSERT_TRUE(first) << describe(first.error());
  ASSERT_EQ(tracker.state->posts, 1u);

  // From a store that kept nothing of the first try, as after a restart.
  auto restarted = tracker.store();
  const auto again = restarted->submit_answer(g.id, turn, draft(), submission);
  ASSERT_TRUE(again) << describe(again.error());
  EXPECT_EQ(*again, *first);
  EXPECT_EQ(tracker.state->posts, 1u);
  EXPECT_EQ(tracker.state->comments[issue].size(), 1u);
  EXPECT_EQ(question_at(stored(*restarted, g.id), 0).answers, std::vector{first->submission});

  EXPECT_EQ(store_error_of(restarted->submit_answer(g.id, turn, "Use SQLite.", submission)),
            domain_error(GrillingErrorKind::kSubmissionConflict));
  EXPECT_EQ(tracker.state->posts, 1u);
}

TEST(RemoteStoreAnswers, RefusalsAndTheirTrackerEffects) {
  struct Case {
    const char* name;
    std::string actor;
    std::string answerer;
    std::function<void(FakeTrackerState&)> arm;
    std::optional<StoreError> error;  // none: succeeds
    std::size_t posts;
  };
  const std::vector<Case> cases = {
      {"another answerer", "ada", "bob", [](FakeTrackerState&) {},
       StoreError::persistence("Tracker Answer actor does not match the authenticated user"), 0},
      {"the tracker attributes the comment to another user", "ada", "ada",
       [](FakeTrackerState& s) { s.comment_author = "mallory"; },
       StoreError::persistence("Tracker attributed the Answer comment to a different user"), 1},
      {"the comment is not listed after it was posted, without order hints", "ada", "ada",
       [](FakeTrackerState& s) {
         s.order_hints = false;
         s.hide_new_comments = true;
       },
       std::nullopt, 1},
      {"not listed yet, but its order hint is known", "ada", "ada",
       [](FakeTrackerState& s) { s.hide_new_comments = true; }, std::nullopt, 1},
      {"the tracker writes the login in another letter case", "Ada", "Ada",
       [](FakeTrackerState& s) { s.comment_author = "ada"; }, std::nullopt, 1},
      {"the tracker is offline", "ada", "ada",
       [](FakeTrackerState& s) { s.offline = "Tracker could not list Grilling issues"; },
       StoreError::persistence("Tracker could not list Grilling issues"), 0},
  };
  for (const auto& c : cases) {
    Tracker tracker;
    auto store = tracker.store(c.actor);
    Grilling g = grilling_with_threads(1);
    g.author = c.actor;
    g = owned_by(g, *store);
    tracker.add_issue(g);
    c.arm(*tracker.state);
    auto result = store->append_answer_submission_atomically(
        g.id, AnswerSubmissionId::make(), DriveId::make(), turn_of(g, 0), c.answerer, "Yes");
    EXPECT_EQ(store_error_of(result), c.error) << c.name;
    EXPECT_EQ(tracker.state->posts, c.posts) << c.name;
    if (result) EXPECT_EQ(result->submission.answerer, c.actor) << c.name;
    if (c.error) EXPECT_EQ(tracker.state->updates, 0u) << c.name;
  }
}

// A Grilling left out of the listing because its comments could not be read may hold a Running
// Drive too: recovery interrupts those it could read, and fails until that one can be read.
TEST(RemoteStoreRecovery, AGrillingLeftOutUnreadFailsRecoveryAfterTheOthersAreRecovered) {
  Tracker tracker;
  auto store = tracker.store();
  const auto running = [&] {
    Grilling g = owned_by(new_grilling(), *store);
    EXPECT_TRUE(g.start_drive("ada", g.drives.front().id));
    return g;
  };
  const Grilling readable = running();
  const Grilling unread = running();
  // Its listing says it has no comments: it is read without them.
  tracker.state->find(tracker.add_issue(readable))->comment_count = 0;
  tracker.add_issue(unread);
  const auto interrupted = [&](const Grilling& g) {
    return std::holds_alternative<grilling::drive_status::Interrupted>(
        stored(*store, g.id).drives.front().status);
  };

  tracker.state->comments_unreachable = "Tracker could not list Answer comments (HTTP 502)";
  EXPECT_EQ(store_error_of(store->recover_interrupted_drives()),
            StoreError::persistence("Tracker could not list Answer comments (HTTP 502)"));
  EXPECT_TRUE(interrupted(readable));

  tracker.state->comments_unreachable.reset();
  auto recovered = store->recover_interrupted_drives();
  ASSERT_TRUE(recovered) << describe(recovered.error());
  EXPECT_EQ(*recovered, 1u);
  EXPECT_TRUE(interrupted(unread));
  EXPECT_EQ(store->recover_interrupted_drives(), StoreResult<std::uint64_t>(0u));
}

// Recovery's walk goes by the listing it makes right before its writes: a Grilling that listing
// leaves out unread is still to do, whatever the listing before it said.
TEST(RemoteStoreRecovery, AGrillingTheListingBeforeTheWriteLeavesOutUnreadStaysToDo) {
  Tracker tracker;
  auto store = tracker.store();
  Grilling g = owned_by(new_grilling(), *store);
  ASSERT_TRUE(g.start_drive("ada", g.drives.front().id));
  tracker.add_issue(g);
  const DrivesByGrilling wanted = store->running_drives(std::vector<Grilling>{g});
  ASSERT_EQ(wanted.size(), 1u);

  const std::size_t first = tracker.state->issue_lists;
  tracker.state->on_issues = [&](FakeTrackerState& state, std::size_t asked) {
    if (asked > first) state.comments_unreachable = "Tracker could not list Answer comments";
  };
  EXPECT_EQ(store->interrupt_drives(wanted), wanted);
  EXPECT_EQ(tracker.state->updates, 0u);

  tracker.state->on_issues = nullptr;
  tracker.state->comments_unreachable.reset();
  EXPECT_EQ(store->interrupt_drives(wanted), DrivesByGrilling{});
  EXPECT_TRUE(std::holds_alternative<grilling::drive_status::Interrupted>(
      stored(*store, g.id).drives.front().status));
}

// Recovery interrupts the run it named, never a later run of the same Drive: one sent back by a
// retry and started again on the user's other host keeps the Drive's id.
TEST(RemoteStoreRecovery, OnlyTheNamedRunOfADriveIsInterrupted) {
  Tracker tracker;
  auto store = tracker.store();
  Grilling g = owned_by(new_grilling(), *store);
  const grilling::DriveId drive = g.drives.front().id;
  ASSERT_TRUE(g.start_drive("ada", drive));
  const int issue = tracker.add_issue(g);
  const DrivesByGrilling named = store->running_drives(std::vector<Grilling>{g});

  // Meanwhile the run was interrupted, retried and run again elsewhere.
  Grilling again = g;
  again.interrupt_running_drives();
  ASSERT_TRUE(again.retry_drive("ada", drive));
  ASSERT_TRUE(again.start_drive("ada", drive));
  tracker.state->find(issue)->body = *remote_tracker::encode_grilling("Tracker", again);

  EXPECT_EQ(store->interrupt_drives(named), DrivesByGrilling{});
  EXPECT_EQ(tracker.state->updates, 0u);
  EXPECT_EQ(stored(*store, g.id), again);
  // The run that is Running now is the one a recovery of now would name.
  EXPECT_NE(store->running_drives(std::vector<Grilling>{again}), named);
}

TEST(RemoteStoreClaims, OnlyAClaimStillOnTheIssueAfterTheWriteWins) {
  Tracker tracker;
  auto ada = tracker.store("ada");
  auto bob = tracker.store("bob");
  const Grilling g = owned_by(grilling_with_threads(2), *ada);
  tracker.add_issue(g);

  // Bob's claim lands between Ada's write and her read-back: his body wins, so Ada loses.
  tracker.state->after_update = [&](FakeTrackerState& state) {
    Grilling theirs = g;
    must(theirs.claim_current_question(g.threads[0].id, "bob"));
    state.issues[0].body = *remote_tracker::encode_grilling("Tracker", theirs);
  };
  EXPECT_EQ(store_error_of(ada->claim_thread(g.id, g.threads[0].id)),
            domain_error(GrillingErrorKind::kQuestionAlreadyRouted));
  EXPECT_EQ(question_at(stored(*bob, g.id), 0).routed_to, "bob");

  auto claimed = ada->claim_thread(g.id, g.threads[1].id);
  ASSERT_TRUE(claimed) << describe(claimed.error());
  EXPECT_EQ(*claimed, turn_of(g, 1));
  EXPECT_EQ(store_error_of(bob->claim_thread(g.id, g.threads[1].id)),
            domain_error(GrillingErrorKind::kQuestionAlreadyRouted));
  EXPECT_EQ(question_at(stored(*bob, g.id), 1).routed_to, "ada");

  const std::size_t lists = tracker.state->issue_lists;
  EXPECT_EQ(store_error_of(ada->claim_current_question_atomically(g.id, g.threads[1].id, "bob")),
            StoreError::persistence("Tracker claimant does not match the authenticated user"));
  EXPECT_EQ(tracker.state->issue_lists, lists);
}

// A write built on a read older than the claim lands right after it and erases it, claiming
// nothing: the claim was made, and stands (its writer writes it back); nobody else has it.
TEST(RemoteStoreClaims, AClaimAnOlderWriteErasedStands) {
  Tracker tracker;
  auto bob = tracker.store("bob");
  const Grilling g = owned_by(grilling_with_threads(1), *bob);
  tracker.add_issue(g);
  tracker.state->after_update = [&](FakeTrackerState& state) {
    state.issues[0].body = *remote_tracker::encode_grilling("Tracker", g);
  };
  auto claimed = bob->claim_thread(g.id, g.threads[0].id);
  ASSERT_TRUE(claimed) << describe(claimed.error());
  EXPECT_EQ(*claimed, turn_of(g, 0));
  EXPECT_EQ(question_at(stored(*bob, g.id), 0).routed_to, std::nullopt);
}

TEST(RemoteStoreDeletion, HandsTheIssueToTheTracker) {
  Tracker tracker;
  auto store = tracker.store();
  const Grilling g = owned_by(new_grilling(), *store);
  tracker.add_issue(g);
  EXPECT_EQ(store->deletion_mode(), DeletionMode(deletion_mode::Recoverable{30}));
  EXPECT_EQ(store_error_of(tracker.store("bob")->delete_grilling(g.id)).has_value(), true);
  EXPECT_EQ(tracker.state->deletes, 0u);

  auto receipt = store->delete_grilling(g.id);
  ASSERT_TRUE(receipt);
  EXPECT_EQ(*receipt, (DeletionReceipt{g.id, deletion_mode::Recoverable{30}}));
  EXPECT_TRUE(tracker.state->issues.empty());
  EXPECT_EQ(store_error_of(store->delete_grilling(g.id)), StoreError::grilling_not_found(g.id));
}

}  // namespace
}  // namespace tarnwick::store
