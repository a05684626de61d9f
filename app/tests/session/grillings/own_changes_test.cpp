// The Drive runs and claims of this process, in a store other processes write: written back when
// another writer's write erased them, kept across a restart, and forgotten once they no longer
// apply or reads long enough after they landed show them kept.

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "../test_support/runtime_test_support.h"
#include "config/recovery_journal.h"
#include "session/runtime/local_runtime.h"

namespace tarnwick::session {
namespace {

using namespace test_support;

DriveRunOutcome first_questions() {
  return DriveRunSuccess{grilling::drive_result::InitialQuestions{{grilling::InitialQuestion::make(
                             "Scope", "What is in scope?", std::nullopt)}},
                         grilling::drive_usage_report::Unavailable{}};
}

class OwnChangesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    f.steps->written_by_others = true;
    f.add_provider();
    runtime = &f.load();
    store_id = f.store_id("Local");
  }

  store::MemoryStore& store() { return f.store("Local"); }
  grilling::Grilling stored(const grilling::GrillingId& id) { return store().grillings().at(id); }

  grilling::Grilling created() {
    auto made = store().create_grilling(
        store::CreateGrilling::make(grilling::GrillingBrief{"Brief", "Body", {}}, f.selection()));
    if (!made) {
      ADD_FAILURE() << store::describe(made.error());
      std::abort();
    }
    return *made;
  }

  // A new Grilling whose Initial Drive ran here to its end, as it was then, and whose first
  // Question the author then claimed.
  grilling::Grilling asked_and_claimed() {
    const grilling::Grilling g = created();
    static_cast<void>(run_to_end(g));
    grilling::Grilling asked = stored(g.id);
    if (!runtime->grillings().claim_thread(
            contract::ClaimThreadRequest{store_id, g.id.uuid, asked.threads[0].id.uuid})) {
      ADD_FAILURE() << "the claim was refused";
      std::abort();
    }
    return asked;
  }

  // Runs the Grilling's Initial Drive here to its end, as the locked steps and the lease do;
  // answers the Grilling as the run's start left it.
  grilling::Grilling run_to_end(const grilling::Grilling& g) {
    auto position = runtime->connected().session().position_of(store_id);
    auto due = runtime->connected().session().prepare_due_now(*position, g.id, g.drives.front().id);
    if (!due || !due->prepared) {
      ADD_FAILURE() << "the Drive was not prepared";
      std::abort();
    }
    RunnerLease lease = runtime->grillings().prepare_and_lease(std::move(*due->prepared));
    const grilling::Grilling started = stored(g.id);
    EXPECT_TRUE(runtime->grillings().finish_lease(std::move(lease), first_questions()));
    return started;
  }

  std::size_t journalled_runs() {
    auto journal = config::recovery_journal::load(f.config_dir());
    EXPECT_TRUE(journal);
    return journal ? journal->runs.size() : 0;
  }

  RuntimeFixture f;
  LocalGrillingRuntime* runtime = nullptr;
  std::string store_id;
};

TEST_F(OwnChangesTest, ARunsEndAnotherWriterErasedIsWrittenBackUntilItStays) {
  const grilling::Grilling g = created();
  const grilling::Grilling started = run_to_end(g);
  const grilling::Grilling ended = stored(g.id);
  ASSERT_TRUE(std::holds_alternative<grilling::drive_status::Succeeded>(ended.drives[0].status));
  EXPECT_EQ(journalled_runs(), 1u);
  const std::int64_t now = unix_seconds_now();

  // Another host's write from a read older than the end lands after it.
  ASSERT_TRUE(store().persist_grilling(started));
  runtime->grillings().keep_own_changes(now);
  EXPECT_EQ(stored(g.id), ended) << "the end, with the very ids it first made";

  // Seen kept, it stays kept until reads long enough after show it so.
  runtime->grillings().keep_own_changes(now + 1);
  EXPECT_EQ(journalled_runs(), 1u);
  ASSERT_TRUE(store().persist_grilling(started));
  runtime->grillings().keep_own_changes(now + kOverwriteWindow.count() - 1);
  EXPECT_EQ(stored(g.id), ended);
  // Written again just now: the window starts again from there.
  runtime->grillings().keep_own_changes(now + kOverwriteWindow.count() + 1);
  EXPECT_EQ(journalled_runs(), 1u);
  runtime->grillings().keep_own_changes(now + 3 * kOverwriteWindow.count());
  EXPECT_EQ(journalled_runs(), 0u);
  EXPECT_TRUE(runtime->grillings().recovery().kept_runs().empty());

  // Forgotten, it is never written again.
  ASSERT_TRUE(store().persist_grilling(started));
  runtime->grillings().keep_own_changes(now + 3 * kOverwriteWindow.count() + 1);
  EXPECT_EQ(stored(g.id), started);
}

// A store whose reads fail goes on showing what it read last: a change seen kept there says
// nothing of a write landing since, however long after the change landed it is looked at. Only
// a read begun long enough after it landed lets it go.
TEST_F(OwnChangesTest, AKeptChangeIsForgottenOnlyOnAReadBegunLongEnoughAfterItLanded) {
  static_cast<void>(asked_and_claimed());
  RecoveryState& recovery = runtime->grillings().recovery();
  ASSERT_EQ(recovery.kept_runs().size(), 1u);
  ASSERT_EQ(recovery.kept_claims().size(), 1u);
  const std::int64_t first =
      std::min(recovery.kept_runs()[0].landed, recovery.kept_claims()[0].landed);
  const std::int64_t last =
      std::max(recovery.kept_runs()[0].landed, recovery.kept_claims()[0].landed);
  const std::int64_t late = last + 10 * kOverwriteWindow.count();

  f.steps->set_read_failure(
      store::StoreError::persistence("Linear could not list Grilling issues"));
  for (const std::int64_t read : {last, first + kOverwriteWindow.count() - 1}) {
    f.steps->set_read_at(read);
    runtime->grillings().keep_own_changes(late);
    EXPECT_EQ(recovery.kept_runs().size(), 1u) << "last read at " << read;
    EXPECT_EQ(recovery.kept_claims().size(), 1u) << "last read at " << read;
    EXPECT_EQ(journalled_runs(), 1u);
  }

  f.steps->set_read_failure(std::nullopt);
  f.steps->set_read_at(last + kOverwriteWindow.count());
  runtime->grillings().keep_own_changes(late);
  EXPECT_TRUE(recovery.kept_runs().empty());
  EXPECT_TRUE(recovery.kept_claims().empty());
  EXPECT_EQ(journalled_runs(), 0u);
}

// The run in progress is looked at only in a store that other processes write: elsewhere nothing
// can erase it, and the look would list the store once more at every step while a Drive runs.
TEST(OwnChangesElsewhereTest, TheRunInProgressIsLookedAtOnlyWhereOthersWrite) {
  for (const bool others : {false, true}) {
    SCOPED_TRACE(others ? "written by others" : "written by this process alone");
    RuntimeFixture f;
    f.steps->written_by_others = others;
    f.add_provider();
    LocalGrillingRuntime& runtime = f.load();
    const std::string store_id = f.store_id("Local");
    auto made = f.store("Local").create_grilling(
        store::CreateGrilling::make(grilling::GrillingBrief{"Brief", "Body", {}}, f.selection()));
    ASSERT_TRUE(made);
    auto& session = runtime.connected().session();
    auto due =
        session.prepare_due_now(*session.position_of(store_id), made->id, made->drives.front().id);
    ASSERT_TRUE(due && due->prepared);
    RunnerLease lease = runtime.grillings().prepare_and_lease(std::move(*due->prepared));
    const int listed = f.steps->listed_outside_steps;
    runtime.grillings().keep_own_changes(unix_seconds_now());
    EXPECT_EQ(f.steps->listed_outside_steps - listed, others ? 1 : 0);
    EXPECT_TRUE(runtime.grillings().finish_lease(std::move(lease), first_questions()));
  }
}

// A run retried and run again since (here or on another host of the user) is a new run: the old
// run's end is never written over it, and is forgotten.
TEST_F(OwnChangesTest, ALaterRunIsNeverUndone) {
  const grilling::Grilling g = created();
  const grilling::Grilling started = run_to_end(g);
  grilling::Grilling again = started;
  again.interrupt_running_drives();
  ASSERT_TRUE(again.retry_drive("ada", g.drives[0].id));
  ASSERT_TRUE(again.start_drive("ada", g.drives[0].id));
  ASSERT_TRUE(store().persist_grilling(again));
  runtime->grillings().keep_own_changes(unix_seconds_now());
  EXPECT_EQ(stored(g.id), again);
  EXPECT_TRUE(runtime->grillings().recovery().kept_runs().empty());
  EXPECT_EQ(journalled_runs(), 0u);
}

// A start after a crash that finds a run's end erased writes it back rather than taking the run
// for one left Running: the same step puts back what it kept, then recovers.
TEST_F(OwnChangesTest, AStartWritesBackARunsEndItKeptInsteadOfInterruptingIt) {
  const grilling::Grilling g = created();
  const grilling::Grilling started = run_to_end(g);
  const grilling::Grilling ended = stored(g.id);
  f.crash();
  ASSERT_TRUE(store().persist_grilling(started));

  runtime = &f.load();
  runtime->grillings().keep_own_changes(unix_seconds_now());
  runtime->grillings().run_recovery();
  EXPECT_EQ(stored(g.id), ended);
  EXPECT_TRUE(runtime->grillings().recovery().failures.empty());
}

// A run this process's recovery interrupted stays interrupted when another writer's older write
// shows it Running again: nobody would ever finish it otherwise.
TEST_F(OwnChangesTest, AnInterruptionAnotherWriterErasedIsWrittenBack) {
  const grilling::Grilling g = created();
  auto position = runtime->connected().session().position_of(store_id);
  auto due = runtime->connected().session().prepare_due_now(*position, g.id, g.drives.front().id);
  ASSERT_TRUE(due && due->prepared);
  const grilling::Grilling running = stored(g.id);
  runtime->grillings().run_recovery();
  const grilling::Grilling interrupted = stored(g.id);
  ASSERT_TRUE(
      std::holds_alternative<grilling::drive_status::Interrupted>(interrupted.drives[0].status));
  ASSERT_EQ(journalled_runs(), 1u);

  ASSERT_TRUE(store().persist_grilling(running));
  runtime->grillings().keep_own_changes(unix_seconds_now());
  EXPECT_EQ(stored(g.id), interrupted);
}

TEST_F(OwnChangesTest, AClaimIsWrittenBackWhileNobodyElseClaimedTheQuestion) {
  const grilling::Grilling asked = asked_and_claimed();
  const auto routed = [&] { return stored(asked.id).threads[0].questions[0].routed_to; };
  ASSERT_EQ(routed(), "ada");
  ASSERT_EQ(runtime->grillings().recovery().kept_claims().size(), 1u);

  const std::int64_t now = unix_seconds_now();
  ASSERT_TRUE(store().persist_grilling(asked));
  runtime->grillings().keep_own_changes(now);
  EXPECT_EQ(routed(), "ada");

  grilling::Grilling theirs = asked;
  theirs.threads[0].questions[0].routed_to = "bob";
  ASSERT_TRUE(store().persist_grilling(theirs));
  runtime->grillings().keep_own_changes(now + 1);
  EXPECT_EQ(routed(), "bob") << "claimed by another since";
  EXPECT_TRUE(runtime->grillings().recovery().kept_claims().empty());
}

}  // namespace
}  // namespace tarnwick::session
