/*
 * Tests the three commands that start a Drive (drive again, redrive outcome, retry),
 * update_runtime and prepare_background_drive, against one runtime holding three stores: "Local"
 * active, "Team" connected but inactive, and "Offline", which fails to open. Starters and refusals
 * are tables of arrange/call functions crossed in loops. Each case builds a fresh World, so no
 * store, lease or setting carries over between cases. A second MemoryStore for "bob" over Local's
 * tracker creates Grillings that are then copied into Local to test authorship. Refusal tests also
 * snapshot the store's Grillings and compare them afterwards to prove nothing was written.
 */
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "../test_support/runtime_test_support.h"
#include "../test_support/session_test_support.h"
#include "session/runtime/local_runtime.h"

namespace tarnwick::session {
namespace {

using namespace test_support;

// Expected errors are compared whole with the runtime's results, so both the code and the message
// text must match.
const GrillingCommandError kInactive{
    "inactive_store_connection",
    "Switch the global Authoritative Grilling Store before acting on this Grilling."};
const GrillingCommandError kUnavailable{"store_connection_unavailable",
                                        "The Store Connection is unavailable."};
const GrillingCommandError kNotFound{"grilling_not_found", "The Grilling could not be found."};
const GrillingCommandError kNotAuthor{"not_grilling_author",
                                      "Only the Grilling Author can do that."};
const GrillingCommandError kIncompatible{
    "incompatible_runtime",
    "That Harness, Provider, model, and reasoning combination is unavailable."};
const GrillingCommandError kStoreFailed{"store_operation_failed", "The Store operation failed."};
constexpr std::string_view kRetryWarning = "The Provider may charge again.";

// Offline is marked to fail before load() so the loaded runtime sees it configured but unopened;
// two providers give update_runtime a non-active Provider Connection to pick.
LocalGrillingRuntime& load_with_stores(RuntimeFixture& f) {
  f.add_provider();
  f.add_provider("Second codex");
  f.add_store("Team");
  f.add_store("Offline");
  f.fail_open("Offline");
  return f.load();
}

// Ada's runtime: "Local" is active, "Team" is connected but not active, "Offline" is configured
// but could not be opened.
struct World {
  // Declared first on purpose: members initialize in declaration order, and runtime and local both
  // read f.
  RuntimeFixture f;
  LocalGrillingRuntime& runtime = load_with_stores(f);
  std::string local = f.store_id("Local");

  // Every World check reads Local, the store Ada's runtime starts out treating as active.
  store::MemoryStore& store() { return f.store("Local"); }
  // A store of Bob's application over the same tracker as "Local".
  store::MemoryStore bobs{
      store::StoreConnection{local, f.store("Local").connection().authority_id,
                             config::StoreActorProfile::make("bob", "bob", std::nullopt)}};

  // Reads the store's map directly with at(), which throws if the id is absent.
  grilling::Grilling stored(const grilling::GrillingId& id) { return store().grillings().at(id); }
  // Linear search by id; on a miss it records a non-fatal failure and still returns the first
  // Drive so the caller's remaining checks run.
  grilling::Drive drive(const grilling::GrillingId& id, const grilling::DriveId& drive_id) {
    for (const auto& d : stored(id).drives) {
      if (d.id == drive_id) return d;
    }
    ADD_FAILURE() << "no Drive " << drive_id.to_string();
    return stored(id).drives.front();
  }
  // ASSERT_TRUE inside a void helper returns only from activate, not from the calling test.
  void activate(const std::string& name) {
    ASSERT_TRUE(runtime.workspace_settings().select_store_connection(f.store_id(name)));
  }
};

// Status checks by variant alternative, ignoring any payload the status carries.
bool is_due(const grilling::Drive& d) {
  return std::holds_alternative<grilling::drive_status::Due>(d.status);
}
bool is_running(const grilling::Drive& d) {
  return std::holds_alternative<grilling::drive_status::Running>(d.status);
}

// A Grilling whose one question has a selected Answer (its Question Drive is Due).
grilling::Grilling answered(World& w, store::MemoryStore& in, int id) {
  // One thread with one question, "Scope"; submitting an answer to its turn makes the Question
  // Drive Due.
  const grilling::Grilling g = create(in, id, {{"Scope", std::nullopt}}, w.f.selection());
  must(in.submit_answer(g.id, g.threads[0].questions[0].turn, "Only the API"));
  // Re-read after the submit so the returned copy includes the Drive the answer added.
  return *must(in.get_grilling(g.id));
}

// --- the three Drive starters -----------------------------------------------------------------

// What a starter needs to succeed on one Grilling.
struct Target {
  // Each starter fills only what it uses: drive again the turn, retry the drive_id, redrive
  // outcome neither.
  grilling::GrillingId grilling_id;
  grilling::QuestionTurnRef turn;
  grilling::DriveId drive_id;  // the Drive a retry names
};

// One shape for all three starters' results; warning is set only by retry.
struct Started {
  contract::DriveExecutionDto execution;
  std::optional<PreparedDrive> prepared;
  std::optional<std::string> warning;
};

// Paired arrange/call functions let every test run the same checks across all starters.
struct Starter {
  const char* name;
  // Puts into `in` a Grilling on which the starter succeeds.
  std::function<Target(World&, store::MemoryStore& in, int id)> arrange;
  std::function<RuntimeResult<Started>(World&, const std::string&, const Target&)> call;
};

// Adapts a DeferredDrive result; these two starters carry no warning, so it stays empty.
RuntimeResult<Started> from(RuntimeResult<DeferredDrive> r) {
  if (!r) return std::unexpected(r.error());
  return Started{std::move(r->execution), std::move(r->prepared), std::nullopt};
}

// Order matters: RedriveOutcome.PassesTheGuidanceAsGiven takes index 1 as the redrive outcome
// starter.
std::vector<Starter> starters() {
  return {
      {"drive again",
       [](World& w, store::MemoryStore& in, int id) {
         const auto g = answered(w, in, id);
         return Target{g.id, g.threads[0].questions[0].turn, {}};
       },
       [](World& w, const std::string& store_id, const Target& t) {
         return from(w.runtime.grillings().drive_again_deferred(
             {store_id, t.grilling_id.uuid, t.turn.thread_id.uuid, t.turn.turn}));
       }},
      {"redrive outcome",
       [](World& w, store::MemoryStore& in, int id) {
         // A Resolved thread gives the Grilling an outcome that can be driven again.
         grilling::Grilling g = create(in, id, {{"Scope", std::nullopt}}, w.f.selection());
         g.threads[0].state = grilling::question_thread_state::Resolved{"Only the API."};
         must(in.persist_grilling(g));
         return Target{g.id, {}, {}};
       },
       [](World& w, const std::string& store_id, const Target& t) {
         return from(w.runtime.grillings().redrive_outcome_deferred(
             {store_id, t.grilling_id.uuid, std::nullopt}));
       }},
      {"retry",
       [](World& w, store::MemoryStore& in, int id) {
         const auto g = answered(w, in, id);
         // The latest Drive is the one the answer made Due; starting then failing it leaves a
         // Failed Drive for retry to name.
         const grilling::DriveId failed = g.drives.back().id;
         must(in.start_drive(g.id, failed));
         must(in.fail_drive(g.id, failed, "Agent Harness Drive failed"));
         return Target{g.id, {}, failed};
       },
       [](World& w, const std::string& store_id, const Target& t) -> RuntimeResult<Started> {
         // Retry nests the execution and warning inside response, unlike the other two.
         auto r = w.runtime.grillings().retry_drive_deferred(
             {store_id, t.grilling_id.uuid, t.drive_id.uuid});
         if (!r) return std::unexpected(r.error());
         return Started{std::move(r->response.execution), std::move(r->prepared),
                        std::move(r->response.warning)};
       }},
  };
}

// arrange may switch the active store or swap the Target's Grilling id, and returns the store id
// to send.
struct StarterRefusal {
  const char* label;
  // Answers the Store Connection id the request names; may change the Target.
  std::function<std::string(World&, Target&)> arrange;
  GrillingCommandError expected;
};

// Crosses every starter with every refusal, so three starters times four refusals gives twelve
// fresh Worlds.
TEST(DriveStarters, RefuseAndChangeNothing) {
  const std::vector<StarterRefusal> refusals = {
      {"a connected store that is not active",
       [](World& w, Target&) { return w.f.store_id("Team"); }, kInactive},
      {"no active store",
       [](World& w, Target&) {
         // EXPECT rather than ASSERT, since this lambda must return a string.
         EXPECT_TRUE(w.runtime.workspace_settings().select_store_connection(std::nullopt));
         return w.local;
       },
       kInactive},
      {"an active store that is not connected",
       [](World& w, Target&) {
         // Activating Offline turns the refusal from inactive into unavailable, because the store
         // named is now active but unopened.
         w.activate("Offline");
         return w.f.store_id("Offline");
       },
       kUnavailable},
      {"an unknown Grilling",
       [](World& w, Target& t) {
         // A freshly made id that no store holds.
         t.grilling_id = grilling::GrillingId::make();
         return w.local;
       },
       kNotFound},
  };
  for (const Starter& starter : starters()) {
    for (const StarterRefusal& refusal : refusals) {
      World w;
      Target target = starter.arrange(w, w.store(), 1);
      // The snapshot is taken before the refusal's arrange, which changes only settings or the
      // Target, so any store write by the starter shows as a difference.
      const auto before = w.store().grillings();
      const std::string store_id = refusal.arrange(w, target);
      auto result = starter.call(w, store_id, target);
      ASSERT_FALSE(result) << starter.name << ": " << refusal.label;
      EXPECT_EQ(result.error(), refusal.expected) << starter.name << ": " << refusal.label;
      EXPECT_EQ(w.store().grillings(), before) << starter.name << ": " << refusal.label;
    }
  }
}

// Bob's Grilling is made in his store, then copied into Local so Ada's runtime finds it but does
// not own it.
TEST(DriveStarters, OnlyTheAuthorStartsDrives) {
  for (const Starter& starter : starters()) {
    World w;
    const Target target = starter.arrange(w, w.bobs, 1);
    must(w.store().persist_grilling(w.bobs.grillings().at(target.grilling_id)));
    auto result = starter.call(w, w.local, target);
    ASSERT_FALSE(result) << starter.name;
    EXPECT_EQ(result.error(), kNotAuthor) << starter.name;
  }
}

// On success the Drive is marked Running in the store and handed back prepared, ready to run.
TEST(DriveStarters, StartTheDueDriveAtOnce) {
  for (const Starter& starter : starters()) {
    World w;
    const Target target = starter.arrange(w, w.store(), 1);
    auto result = starter.call(w, w.local, target);
    ASSERT_TRUE(result) << starter.name << ": " << result.error().code;
    EXPECT_EQ(result->execution.status, contract::DriveExecutionStatusDto::kRunning)
        << starter.name;
    EXPECT_EQ(result->execution.store_connection_id, w.local);
    EXPECT_EQ(result->execution.grilling_id, target.grilling_id.to_string());
    ASSERT_TRUE(result->prepared) << starter.name;
    // The DTO carries the Drive id as a string; it must name the same Drive the prepared execution
    // holds.
    EXPECT_EQ(result->prepared->execution.drive_id.to_string(), result->execution.drive_id);
    EXPECT_TRUE(is_running(w.drive(target.grilling_id, result->prepared->execution.drive_id)))
        << starter.name;
    // Retry reuses the failed Drive's id instead of adding a new Drive, and always warns about a
    // second charge.
    if (std::string(starter.name) == "retry") {
      EXPECT_EQ(result->warning, kRetryWarning);
      EXPECT_EQ(result->execution.drive_id, target.drive_id.to_string());
    }
  }
}

TEST(DriveStarters, WhileTheRunnerIsLeasedTheDriveWaitsForTheConnection) {
  for (const Starter& starter : starters()) {
    World w;
    const Target target = starter.arrange(w, w.store(), 1);
    // Kept in a named variable for the whole iteration so the runner is still out on lease when
    // the starter runs.
    BoxedDriveRunner held =
        w.runtime.connected().lease_runner(w.runtime.provider_connections().metadata());
    auto result = starter.call(w, w.local, target);
    ASSERT_TRUE(result) << starter.name << ": " << result.error().code;
    EXPECT_EQ(result->execution.status, contract::DriveExecutionStatusDto::kWaitingForConnection)
        << starter.name;
    EXPECT_FALSE(result->prepared) << starter.name;
    // The DTO id is parsed back to find the Drive in the store; the dereference assumes it parses.
    const auto id = *grilling::DriveId::parse(result->execution.drive_id);
    EXPECT_TRUE(is_due(w.drive(target.grilling_id, id))) << starter.name;
    // The warning comes with every successful retry, also one that cannot run yet.
    if (std::string(starter.name) == "retry") EXPECT_EQ(result->warning, kRetryWarning);
  }
}

// The starter's own write lands but the second save fails, so the Drive it made Due is never
// marked Running.
TEST(DriveStarters, APrepareFailureIsReportedAndTheDriveStaysDue) {
  for (const Starter& starter : starters()) {
    World w;
    const Target target = starter.arrange(w, w.store(), 1);
    const auto drives_before = w.stored(target.grilling_id).drives.size();
    // The starter's own write succeeds; marking the Drive Running fails.
    w.store().fail_next_save(1);
    auto result = starter.call(w, w.local, target);
    ASSERT_FALSE(result) << starter.name;
    EXPECT_EQ(result.error(), kStoreFailed) << starter.name;
    const auto after = w.stored(target.grilling_id);
    // Retry makes the named Drive Due again; the other starters append a new Drive, found last.
    const grilling::Drive& made_due = std::string(starter.name) == "retry"
                                          ? w.drive(target.grilling_id, target.drive_id)
                                          : after.drives.back();
    EXPECT_TRUE(is_due(made_due)) << starter.name;
    // Exactly one Drive added: a failed prepare must not leave a duplicate behind.
    if (std::string(starter.name) != "retry") EXPECT_EQ(after.drives.size(), drives_before + 1);
    // Nothing was marked Running, so nothing waits for recovery.
    EXPECT_TRUE(w.runtime.grillings().recovery().pending.empty()) << starter.name;
  }
}

// The Drive this process runs, shown Interrupted by another host of the same user that found it
// Running when it started: a retry, or driving its turn again, would run it a second time and
// throw the first run's result away. Both are refused as a retry of a Running Drive is, and
// change nothing; the run's end is saved over the interruption when it ends.
TEST(DriveStarters, ADriveRunningHereIsNotRunAgainWhateverItsStoreShows) {
  // One Grilling whose Question Drive this process prepares and leases, then shows Interrupted as
  // another host would.
  World w;
  const grilling::Grilling g = answered(w, w.store(), 1);
  const grilling::DriveId drive = g.drives.back().id;
  const grilling::QuestionTurnRef turn = g.threads[0].questions[0].turn;
  const auto retry = [&] {
    return w.runtime.grillings().retry_drive_deferred({w.local, g.id.uuid, drive.uuid});
  };
  const auto drive_again = [&] {
    return w.runtime.grillings().drive_again_deferred(
        {w.local, g.id.uuid, turn.thread_id.uuid, turn.turn});
  };
  // prepare_due_now marks the Drive Running directly, as the locked steps do.
  auto due = w.runtime.connected().session().prepare_due_now(
      *w.runtime.connected().session().position_of(w.local), g.id, drive);
  ASSERT_TRUE(due && due->prepared);
  // A retry of a Running Drive is refused; its error becomes the reference for the refusals after
  // the interruption.
  const auto running_refusal = retry();
  ASSERT_FALSE(running_refusal);
  // The lease marks the Drive as run by this process, which later refusals rely on.
  RunnerLease lease = w.runtime.grillings().prepare_and_lease(std::move(*due->prepared));

  grilling::Grilling interrupted = w.stored(g.id);
  // Exactly one Drive was Running, so exactly one becomes Interrupted.
  ASSERT_EQ(interrupted.interrupt_running_drives(), 1u);
  must(w.store().persist_grilling(interrupted));
  // Snapshot after the interruption is saved, so the refusals below must leave it untouched.
  const auto before = w.store().grillings();
  const auto retried = retry();
  ASSERT_FALSE(retried);
  EXPECT_EQ(retried.error(), running_refusal.error());
  const auto again = drive_again();
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error(), running_refusal.error());
  EXPECT_EQ(w.store().grillings(), before);

  // A resolved understanding with no usage report, the result a Question Drive may end with.
  const DriveRunOutcome resolved = DriveRunSuccess{
      grilling::drive_result::ResolvedUnderstanding{turn.thread_id, "Only the API."},
      grilling::drive_usage_report::Unavailable{}};
  ASSERT_TRUE(w.runtime.grillings().finish_lease(std::move(lease), resolved));
  const grilling::Drive ended = w.drive(g.id, drive);
  // The run's end replaces the stored Interrupted status.
  EXPECT_TRUE(std::holds_alternative<grilling::drive_status::Succeeded>(ended.status));
}

// Another Answer selected while the turn's Drive runs here is driven again after it, as the
// user asked: that run works from the Answer the running one does not see.
TEST(DriveStarters, ADriveRunningHereLeavesDrivingAnotherAnswerAgain) {
  World w;
  const grilling::Grilling g = answered(w, w.store(), 1);
  const grilling::QuestionTurnRef turn = g.threads[0].questions[0].turn;
  auto due = w.runtime.connected().session().prepare_due_now(
      *w.runtime.connected().session().position_of(w.local), g.id, g.drives.back().id);
  ASSERT_TRUE(due && due->prepared);
  RunnerLease lease = w.runtime.grillings().prepare_and_lease(std::move(*due->prepared));
  // A second answer is submitted and selected while the first answer's Drive is still leased here.
  const auto other = must(w.store().submit_answer(g.id, turn, "The API and the CLI"));
  must(w.store().select_answer(g.id, other.submission.id));
  // Accepted but only waiting, since the runner is still out on the lease.
  auto again = w.runtime.grillings().drive_again_deferred(
      {w.local, g.id.uuid, turn.thread_id.uuid, turn.turn});
  ASSERT_TRUE(again) << again.error().code;
  EXPECT_EQ(again->execution.status, contract::DriveExecutionStatusDto::kWaitingForConnection);
}

// Each case pairs the guidance sent with what is stored: nothing stays nothing, and "  Keep it
// short \n" is stored trimmed as "Keep it short".
TEST(RedriveOutcome, PassesTheGuidanceAsGiven) {
  const std::vector<std::pair<std::optional<std::string>, std::optional<std::string>>> cases = {
      {std::nullopt, std::nullopt},
      {"  Keep it short \n", "Keep it short"},
  };
  for (const auto& [guidance, stored] : cases) {
    World w;
    // Index 1 of starters() is the redrive outcome arrange, which leaves a Resolved thread.
    const Target target = starters()[1].arrange(w, w.store(), 1);
    auto result = w.runtime.grillings().redrive_outcome_deferred(
        {w.local, target.grilling_id.uuid, guidance});
    ASSERT_TRUE(result) << result.error().code;
    EXPECT_EQ(w.stored(target.grilling_id).drives.back().guidance, stored);
  }
}

// --- update_runtime ---------------------------------------------------------------------------

contract::UpdateRuntimeRequest update_request(const std::string& store_id,
                                              const grilling::GrillingId& id,
                                              const grilling::RuntimeSelection& s) {
  // Copies each selection field into the DTO in the order the request expects.
  return {store_id, id.uuid,
          contract::RuntimeSelectionDto{s.harness, s.provider, s.provider_connection, s.model,
                                        s.reasoning_level}};
}

// arrange may replace the Grilling id, as the someone-else's-Grilling case does.
struct UpdateRefusal {
  const char* label;
  std::function<std::string(World&, grilling::GrillingId&)> arrange;
  GrillingCommandError expected;
};

// Each refusal runs against a fresh World holding one Grilling of Ada's with no questions.
TEST(UpdateRuntime, RefusesAndChangesNothing) {
  const std::vector<UpdateRefusal> refusals = {
      {"a connected store that is not active",
       [](World& w, grilling::GrillingId&) { return w.f.store_id("Team"); }, kInactive},
      {"a selection the runner refuses: its error comes before the store lookup",
       [](World& w, grilling::GrillingId&) {
         // Runner refusal plus an unopened active store: the incompatible error must win, showing
         // the runner is checked before the store lookup.
         w.f.control->compatible = false;
         w.activate("Offline");
         return w.f.store_id("Offline");
       },
       kIncompatible},
      {"an accepted selection for a store that is not connected",
       [](World& w, grilling::GrillingId&) {
         w.activate("Offline");
         return w.f.store_id("Offline");
       },
       kUnavailable},
      {"someone else's Grilling",
       [](World& w, grilling::GrillingId& id) {
         // Bob's Grilling, id 2, is copied into Local and its id handed back for the request.
         id = create(w.bobs, 2, {}, w.f.selection()).id;
         must(w.store().persist_grilling(w.bobs.grillings().at(id)));
         return w.local;
       },
       kNotAuthor},
  };
  for (const UpdateRefusal& refusal : refusals) {
    World w;
    grilling::GrillingId id = create(w.store(), 1, {}, w.f.selection()).id;
    const std::string store_id = refusal.arrange(w, id);
    // Taken after arrange because the someone-else's-Grilling case itself writes to the store.
    const auto before = w.store().grillings();
    auto result = w.runtime.grillings().update_runtime(
        update_request(store_id, id, w.f.selection(std::string(kOtherLevel))));
    ASSERT_FALSE(result) << refusal.label;
    EXPECT_EQ(result.error(), refusal.expected) << refusal.label;
    EXPECT_EQ(w.store().grillings(), before) << refusal.label;
  }
}

// A selection naming the non-active Provider Connection and a model outside the offered chain is
// still accepted and stored exactly as sent.
TEST(UpdateRuntime, TheRunnerAloneJudgesTheSelection) {
  World w;
  const auto id = create(w.store(), 1, {}, w.f.selection()).id;
  const auto& providers = w.runtime.provider_connections().metadata().connections;
  ASSERT_EQ(providers.size(), 2u);
  ASSERT_NE(w.runtime.workspace_settings().settings().active_provider_connection_id,
            providers[1].id);
  // Neither the active Provider Connection nor a model the capability chain offers.
  const auto wanted =
      grilling::RuntimeSelection::make("codex", "openai_subscription", providers[1].id.to_string(),
                                       "model-z", std::string(kOtherLevel));
  auto result = w.runtime.grillings().update_runtime(update_request(w.local, id, wanted));
  ASSERT_TRUE(result) << result.error().code;
  EXPECT_EQ(w.stored(id).runtime_selection, wanted);
}

// --- prepare_background_drive -----------------------------------------------------------------

struct NoDriveCase {
  // arrange leaves the store and runtime so that no background Drive may start.
  const char* label;
  std::function<void(World&)> arrange;
};

// Every case but Bob's creates one Grilling of Ada's with a Due Initial Drive, then blocks it in
// one way.
TEST(PrepareBackgroundDrive, FindsNothingToStart) {
  const std::vector<NoDriveCase> cases = {
      {"no active store",
       [](World& w) {
         create(w.store(), 1, {}, w.f.selection());
         EXPECT_TRUE(w.runtime.workspace_settings().select_store_connection(std::nullopt));
       }},
      {"the active store is not connected",
       [](World& w) {
         create(w.store(), 1, {}, w.f.selection());
         w.activate("Offline");
       }},
      {"the store cannot list its Grillings",
       [](World& w) {
         create(w.store(), 1, {}, w.f.selection());
         // An offline store fails to list its Grillings, so there is nothing to pick from.
         w.store().set_offline(true);
       }},
      {"the runner is out on a lease",
       [](World& w) {
         create(w.store(), 1, {}, w.f.selection());
         w.runtime.connected().lease_runner(w.runtime.provider_connections().metadata());
       }},
      {"only someone else's Grilling has a Due Drive",
       [](World& w) { must(w.store().persist_grilling(create(w.bobs, 1, {}, w.f.selection()))); }},
      {"the only Due Drive is superseded",
       [](World& w) {
         grilling::Grilling g = create(w.store(), 1, {}, w.f.selection());
         // A superseded Drive is skipped even though its status is still Due.
         g.drives.front().superseded = true;
         must(w.store().persist_grilling(g));
       }},
      {"the Due Drive waits for its connection",
       [](World& w) {
         create(w.store(), 1, {}, w.f.selection());
         // The fake runner reports no connection, so the Due Drive has to wait.
         w.f.control->connected = false;
       }},
  };
  for (const NoDriveCase& c : cases) {
    World w;
    c.arrange(w);
    EXPECT_FALSE(w.runtime.grillings().prepare_background_drive()) << c.label;
    w.store().set_offline(false);
    for (const auto& [id, g] : w.store().grillings()) {
      // Whatever blocked the start, no Drive may be left marked Running.
      for (const auto& d : g.drives) EXPECT_FALSE(is_running(d)) << c.label;
    }
  }
}

// Each read of a Grilling parses all of it: Due Drives that cannot run now must cost no read.
TEST(PrepareBackgroundDrive, ReadsNoGrillingWhoseDriveWaitsForItsConnection) {
  World w;
  // Five Grillings, each with one Due Initial Drive.
  for (int i = 1; i <= 5; ++i) create(w.store(), i, {}, w.f.selection());
  w.f.control->connected = false;
  // Counts loads so far, so only loads made by prepare_background_drive are measured.
  const std::size_t loads = w.store().calls().loads;
  EXPECT_FALSE(w.runtime.grillings().prepare_background_drive());
  EXPECT_EQ(w.store().calls().loads, loads);

  // Once it can run, the first Due Drive is read and started as before.
  w.f.control->connected = true;
  // The second attempt runs in a new session step.
  w.runtime.connected().session().begin_step();
  EXPECT_TRUE(w.runtime.grillings().prepare_background_drive());
}

// The listing runs by id, so Bob's Grilling (id 1) comes first and must be skipped as not Ada's.
TEST(PrepareBackgroundDrive, StartsTheFirstDueDriveOfTheUsersOwnGrillings) {
  World w;
  // Listed in id order: Bob's first, then Ada's two.
  const auto theirs = create(w.bobs, 1, {}, w.f.selection());
  must(w.store().persist_grilling(theirs));
  const auto first = create(w.store(), 2, {}, w.f.selection());
  const auto second = create(w.store(), 3, {}, w.f.selection());

  auto prepared = w.runtime.grillings().prepare_background_drive();
  ASSERT_TRUE(prepared);
  EXPECT_EQ(prepared->execution.grilling_id, first.id);
  EXPECT_EQ(prepared->execution.drive_id, first.drives.front().id);
  EXPECT_EQ(prepared->execution.status, DriveExecutionStatus::kRunning);
  EXPECT_TRUE(is_running(w.drive(first.id, first.drives.front().id)));
  EXPECT_TRUE(is_due(w.drive(theirs.id, theirs.drives.front().id)));
  EXPECT_TRUE(is_due(w.drive(second.id, second.drives.front().id)));
}

// One Grilling with two Due Drives, its Initial Drive and an appended Outcome Drive; the run with
// first_fails set makes marking the earlier one Running fail.
TEST(PrepareBackgroundDrive, TriesTheNextDriveWhenOneCannotBePrepared) {
  for (const bool first_fails : {false, true}) {
    World w;
    grilling::Grilling g = create(w.store(), 1, {}, w.f.selection());
    g.drives.push_back(
        grilling::Drive::due(grilling::DriveId::make(), grilling::drive_target::Outcome{}));
    must(w.store().persist_grilling(g));
    const grilling::DriveId earlier = g.drives[0].id;
    const grilling::DriveId later = g.drives[1].id;
    // Only the next save fails, so the earlier Drive's prepare fails and the later one's succeeds.
    if (first_fails) w.store().fail_next_save();

    auto prepared = w.runtime.grillings().prepare_background_drive();
    ASSERT_TRUE(prepared) << "first fails " << first_fails;
    // Without the failure the earlier Drive starts and the later stays Due; with it the roles
    // swap.
    EXPECT_EQ(prepared->execution.drive_id, first_fails ? later : earlier);
    EXPECT_TRUE(is_due(w.drive(g.id, first_fails ? earlier : later)));
    // The failed prepare marked nothing Running, so nothing is left for recovery.
    EXPECT_TRUE(w.runtime.grillings().recovery().pending.empty());
  }
}

}  // namespace
}  // namespace tarnwick::session
