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

  // The Grilling's first Question answered by the author and its Drive run here to its end,
  // asking the next Question of the thread; answers the Grilling as the run's start left it.
  grilling::Grilling turn_run_to_end(const grilling::GrillingId& id) {
    const grilling::Grilling asked = stored(id);
    const grilling::QuestionTurnRef turn = asked.threads[0].questions[0].turn;
    auto answered = store().submit_answer(id, turn, "Everything.");
    if (!answered || !answered->scheduled_drive_id) {
      ADD_FAILURE() << "the Answer scheduled no Drive";
      std::abort();
    }
    return run_here(id, *answered->scheduled_drive_id, asked_on(turn));
  }

  static DriveRunOutcome asked_on(const grilling::QuestionTurnRef& turn) {
    return DriveRunSuccess{
        grilling::drive_result::NextQuestionWithPresentation{
            turn.thread_id, "And then?", std::nullopt, grilling::question_presentation::FreeText{}},
        grilling::drive_usage_report::Unavailable{}};
  }

  // Runs the Drive here to its end with `outcome`; answers the Grilling as the run's start left
  // it.
  grilling::Grilling run_here(const grilling::GrillingId& id, const grilling::DriveId& drive,
                              const DriveRunOutcome& outcome) {
    auto position = runtime->connected().session().position_of(store_id);
    auto due = runtime->connected().session().prepare_due_now(*position, id, drive);
    if (!due || !due->prepared) {
      ADD_FAILURE() << "the Drive was not prepared";
      std::abort();
    }
    RunnerLease lease = runtime->grillings().prepare_and_lease(std::move(*due->prepared));
    const grilling::Grilling started = stored(id);
    EXPECT_TRUE(runtime->grillings().finish_lease(std::move(lease), outcome));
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

// Another writer's older write erased the end of the turn's run, and the author drove the turn
// again (on her other host). The end waits while the newer Drive runs: completing the older run
// would cancel it. Once the newer Drive failed, the end is written back, so that the older Drive
// never stays Running with nobody to end it.
TEST_F(OwnChangesTest, AnErasedEndWaitsForANewerDriveOfItsTurnAndLandsOnceThatFailed) {
  const grilling::Grilling g = created();
  static_cast<void>(run_to_end(g));
  const grilling::Grilling started = turn_run_to_end(g.id);
  const grilling::Grilling ended = stored(g.id);
  const grilling::DriveId older = ended.drives.back().id;
  ASSERT_TRUE(
      std::holds_alternative<grilling::drive_status::Succeeded>(ended.drives.back().status));
  const grilling::QuestionTurnRef turn = ended.threads[0].questions[0].turn;
  const std::int64_t now = unix_seconds_now();

  grilling::Grilling again = started;
  const grilling::DriveId newer = *again.drive_again("ada", turn);
  ASSERT_TRUE(again.start_drive("ada", newer));
  ASSERT_TRUE(store().persist_grilling(again));
  runtime->grillings().keep_own_changes(now);
  EXPECT_EQ(stored(g.id), again);
  runtime->grillings().keep_own_changes(now + 3 * kOverwriteWindow.count());
  EXPECT_EQ(stored(g.id), again);
  const auto& kept = runtime->grillings().recovery().kept_runs();
  EXPECT_TRUE(std::ranges::any_of(kept, [&](const KeptRun& k) { return k.run.drive_id == older; }))
      << "kept while the newer Drive runs, however long";

  grilling::Grilling failed = again;
  ASSERT_TRUE(failed.fail_drive_with_reason("ada", newer, "Agent Harness Drive failed", {}));
  ASSERT_TRUE(store().persist_grilling(failed));
  runtime->grillings().keep_own_changes(now + 3 * kOverwriteWindow.count() + 1);
  const grilling::Grilling after = stored(g.id);
  const auto drive = [&](const grilling::DriveId& id) {
    return *std::ranges::find(after.drives, id, &grilling::Drive::id);
  };
  EXPECT_TRUE(std::holds_alternative<grilling::drive_status::Succeeded>(drive(older).status));
  EXPECT_EQ(drive(older).result,
            std::ranges::find(ended.drives, older, &grilling::Drive::id)->result);
  EXPECT_FALSE(std::ranges::any_of(after.drives, [](const grilling::Drive& d) {
    return std::holds_alternative<grilling::drive_status::Running>(d.status);
  }));
}

// A run begun by driving a turn again or by a retry, whose start (with the Drive itself where
// the command made it) another writer's older write erased while the run goes on here: the start
// is written back as it was, the run's own, and its end then lands.
TEST_F(OwnChangesTest, ARunsStartIsWrittenBackWhateverBeganIt) {
  struct Case {
    const char* name;
    // The older write's Grilling, and the command begun on it.
    std::function<std::pair<grilling::Grilling, std::optional<PreparedDrive>>()> begin;
  };
  const std::vector<Case> cases = {
      {"drive again",
       [&] {
         const grilling::Grilling g = created();
         static_cast<void>(run_to_end(g));
         static_cast<void>(turn_run_to_end(g.id));
         const grilling::Grilling before = stored(g.id);
         const grilling::QuestionTurnRef turn = before.threads[0].questions[0].turn;
         auto deferred = runtime->grillings().drive_again_deferred(
             contract::QuestionTurnRequest{store_id, g.id.uuid, turn.thread_id.uuid, turn.turn});
         EXPECT_TRUE(deferred);
         return std::pair{before, deferred ? std::move(deferred->prepared) : std::nullopt};
       }},
      {"retry",
       [&] {
         grilling::Grilling g = created();
         EXPECT_TRUE(g.start_drive("ada", g.drives[0].id));
         g.interrupt_running_drives();
         EXPECT_TRUE(store().persist_grilling(g));
         auto deferred = runtime->grillings().retry_drive_deferred(
             contract::RetryDriveRequest{store_id, g.id.uuid, g.drives[0].id.uuid});
         EXPECT_TRUE(deferred);
         return std::pair{g, deferred ? std::move(deferred->prepared) : std::nullopt};
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto [before, prepared] = c.begin();
    ASSERT_TRUE(prepared);
    const grilling::GrillingId id = before.id;
    const grilling::DriveId drive = prepared->execution.drive_id;
    const grilling::DriveRunId run = prepared->run.run;
    RunnerLease lease = runtime->grillings().prepare_and_lease(std::move(*prepared));
    const grilling::Grilling started = stored(id);

    ASSERT_TRUE(store().persist_grilling(before));
    runtime->grillings().keep_own_changes(unix_seconds_now());
    EXPECT_EQ(stored(id), started);

    ASSERT_TRUE(store().persist_grilling(before));
    const grilling::Drive ran = *std::ranges::find(started.drives, drive, &grilling::Drive::id);
    const DriveRunOutcome outcome =
        std::holds_alternative<grilling::drive_target::Initial>(ran.target)
            ? first_questions()
            : asked_on(std::get<grilling::drive_target::Question>(ran.target).turn);
    ASSERT_TRUE(runtime->grillings().finish_lease(std::move(lease), outcome))
        << "the end lands on the older write, start and all";
    const grilling::Grilling after = stored(id);
    const auto saved = std::ranges::find(after.drives, drive, &grilling::Drive::id);
    ASSERT_NE(saved, after.drives.end());
    EXPECT_TRUE(std::holds_alternative<grilling::drive_status::Succeeded>(saved->status));
    EXPECT_EQ(grilling::current_run(*saved), run);
  }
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

// Ada moves her Grilling out of a store her teammates write ("Local") into one of her own
// ("Mine").
class OwnRetireTest : public ::testing::Test {
 protected:
  OwnRetireTest() {
    f.steps->written_by_others = true;
    f.add_provider();
    mine = f.add_store("Mine");
    runtime = &f.load();
  }

  grilling::Grilling made() {
    auto created = source().create_grilling(
        store::CreateGrilling::make(grilling::GrillingBrief{"Brief", "Body", {}}, f.selection()));
    EXPECT_TRUE(created);
    return *created;
  }
  bool moved(const grilling::GrillingId& id) {
    return runtime->grillings().migrate({f.store_id("Local"), mine, id.uuid, "ada"}).has_value();
  }
  store::MemoryStore& source() { return f.store("Local"); }
  store::MemoryStore& destination() { return f.store("Mine"); }
  std::string destination_authority() { return destination().connection().authority_id; }
  Grillings& grillings() { return runtime->grillings(); }

  RuntimeFixture f;
  std::string mine;
  LocalGrillingRuntime* runtime = nullptr;
};

// A teammate's write built on a read from before the retire puts the source back as it was: the
// retire is written back, so the Grilling is never live in both. An Answer his host posted from
// such a read lands on the retired copy alone: it is carried to the live copy, where it makes its
// Drive due as any Answer there does.
TEST_F(OwnRetireTest, AMigrationsRetireIsWrittenBackAndAnswersLandingOnTheRetiredCopyMove) {
  grilling::Grilling asked = made();
  const grilling::GrillingId id = asked.id;
  ASSERT_TRUE(asked.start_drive("ada", asked.drives[0].id));
  ASSERT_TRUE(asked.complete_drive("ada", asked.drives[0].id, first_questions()->result));
  ASSERT_TRUE(source().persist_grilling(asked));
  const grilling::QuestionTurnRef turn = asked.threads[0].questions[0].turn;

  ASSERT_TRUE(moved(id));
  const grilling::Grilling retired = source().grillings().at(id);
  const std::string to = destination_authority();
  ASSERT_EQ(retired.copy_state, grilling::StoreCopyState(grilling::store_copy_state::Inactive{to}));
  const std::int64_t now = unix_seconds_now();

  // Bob claims from a read made before the retire; his write lands after it.
  grilling::Grilling claimed = asked;
  ASSERT_TRUE(claimed.claim_current_question(turn.thread_id, "bob"));
  ASSERT_TRUE(source().persist_grilling(claimed));
  grillings().keep_own_changes(now);
  grilling::Grilling expected = claimed;
  expected.mark_migrated_source_inactive(to);
  EXPECT_EQ(source().grillings().at(id), expected) << "retired again, Bob's claim and all";

  // Bob's Answer, posted from an older read, lands on the retired copy.
  grilling::Grilling answered = source().grillings().at(id);
  const auto bobs = grilling::AnswerSubmissionId::make();
  const auto proposed = grilling::DriveId::make();
  ASSERT_TRUE(answered.ingest_answer_response_with_attachments(
      bobs, proposed, turn, "bob", grilling::AnswerResponse{"Bob's answer", {}}, {},
      answered.next_submission_order));
  ASSERT_TRUE(source().persist_grilling(answered));
  grillings().keep_own_changes(now + 1);
  const grilling::Grilling live = destination().grillings().at(id);
  const grilling::Question& question = live.threads[0].questions[0];
  ASSERT_EQ(question.answers.size(), 1u);
  EXPECT_EQ(question.answers[0].id, bobs);
  EXPECT_EQ(question.answers[0].answerer, "bob");
  EXPECT_EQ(question.answers[0].body, "Bob's answer");
  EXPECT_EQ(question.selected_answer, bobs);
  const auto due = std::ranges::find(live.drives, proposed, &grilling::Drive::id);
  ASSERT_NE(due, live.drives.end());
  EXPECT_TRUE(std::holds_alternative<grilling::drive_status::Due>(due->status));
  grillings().keep_own_changes(now + 2);
  EXPECT_EQ(destination().grillings().at(id), live) << "carried once";

  // Seen kept by reads long enough after, it is forgotten, and never written again.
  grillings().keep_own_changes(now + 3 * kOverwriteWindow.count());
  EXPECT_TRUE(grillings().recovery().kept_retires().empty());
  ASSERT_TRUE(source().persist_grilling(claimed));
  grillings().keep_own_changes(now + 3 * kOverwriteWindow.count() + 1);
  EXPECT_EQ(source().grillings().at(id), claimed);
}

// A retire is never written back over a move that no longer stands: the destination copy deleted
// or moved on since.
TEST_F(OwnRetireTest, ARetireIsForgottenOnceTheDestinationCopyIsNoLongerTheGrilling) {
  const grilling::Grilling original = made();
  ASSERT_TRUE(moved(original.id));
  ASSERT_TRUE(destination().delete_grilling(original.id));

  ASSERT_TRUE(source().persist_grilling(original));
  grillings().keep_own_changes(unix_seconds_now());
  EXPECT_EQ(source().grillings().at(original.id), original);
  EXPECT_TRUE(grillings().recovery().kept_retires().empty());
}

// A source put back with a Drive running on it (the user's other host started it there) is not
// retired under that run, whose result would then be refused; once the run ended, it is.
TEST_F(OwnRetireTest, ARetireWaitsForADriveRunningOnTheSourcePutBack) {
  const grilling::Grilling original = made();
  ASSERT_TRUE(moved(original.id));
  const std::int64_t now = unix_seconds_now();

  grilling::Grilling running = original;
  ASSERT_TRUE(running.start_drive("ada", running.drives[0].id));
  ASSERT_TRUE(source().persist_grilling(running));
  grillings().keep_own_changes(now);
  EXPECT_EQ(source().grillings().at(original.id), running);
  ASSERT_EQ(grillings().recovery().kept_retires().size(), 1u);

  grilling::Grilling ended = running;
  ASSERT_TRUE(ended.cancel_drive("ada", ended.drives[0].id));
  ASSERT_TRUE(source().persist_grilling(ended));
  grillings().keep_own_changes(now + 3 * kOverwriteWindow.count());
  grilling::Grilling expected = ended;
  expected.mark_migrated_source_inactive(destination_authority());
  EXPECT_EQ(source().grillings().at(original.id), expected);
}

}  // namespace
}  // namespace tarnwick::session
