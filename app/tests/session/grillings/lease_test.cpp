/*
 * Tests the runner lease. A Drive is prepared as Running through the session, prepare_and_lease
 * hands out the runner and leaves a BusyDriveRunner in the session, lease.run calls the fake
 * runner that f.control scripts, and finish_lease saves the outcome and returns the runner. Cases
 * cover working folder resolution before a run, save failures recorded for recovery, a finish that
 * waits for a save that may pass, rebuilding an invalidated or lost runner, and the recovery
 * journal naming the leased Drive. Only one lease can be out at once, so every test finishes or
 * drops each lease before making the next.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "../test_support/runtime_test_support.h"
#include "config/recovery_journal.h"
#include "session/runtime/local_runtime.h"

namespace tarnwick::session {
namespace {

using namespace test_support;
namespace fs = std::filesystem;

// Compared whole with results, so both code and message must match.
const GrillingCommandError kStoreOperationFailed{"store_operation_failed",
                                                 "The Store operation failed."};

// The outcome used wherever the run's result does not matter; a failed folder resolution yields
// the same value.
DriveRunOutcome drive_failed() {
  return std::unexpected(DriveRunFailure{drive_runner_error::DriveFailed{}});
}

// A successful Initial Drive with one question and no usage report.
DriveRunOutcome initial_questions() {
  return DriveRunSuccess{
      grilling::drive_result::InitialQuestions{
          {grilling::InitialQuestion::make("Scope", "What is in scope?", std::nullopt)}},
      grilling::drive_usage_report::Unavailable{}};
}

bool is_busy(DriveRunner& runner) { return dynamic_cast<BusyDriveRunner*>(&runner) != nullptr; }

class RunnerLeaseTest : public ::testing::Test {
 protected:
  // runtime points into f, which owns it; f is declared before runtime, so it outlives the
  // pointer.
  void SetUp() override {
    f.add_provider();
    runtime = &f.load();
    store_id = f.store_id("Local");
  }

  store::MemoryStore& store() { return f.store("Local"); }

  // A new Grilling whose Initial Drive is due.
  grilling::Grilling due_grilling() {
    // Aborts on failure: callers cannot go on without a Grilling, and abort ends the whole test
    // binary.
    auto created = store().create_grilling(store::CreateGrilling::make(
        grilling::GrillingBrief{"Brief", "Body", {}}, f.selection()));
    if (!created) {
      ADD_FAILURE() << store::describe(created.error());
      std::abort();
    }
    return *created;
  }

  // The Grilling's Initial Drive marked Running, as the locked steps prepare it.
  PreparedDrive prepare(const grilling::Grilling& g) {
    // The position is dereferenced without a check; Local is always loaded by SetUp.
    auto position = runtime->connected().session().position_of(store_id);
    auto due = runtime->connected().session().prepare_due_now(*position, g.id, g.drives.front().id);
    // Nothing is prepared while the runner is leased, so calling this with a lease out aborts.
    if (!due || !due->prepared) {
      ADD_FAILURE() << "the Drive was not prepared";
      std::abort();
    }
    return std::move(*due->prepared);
  }

  // Each call makes a new Grilling, so loop iterations never share a Drive.
  RunnerLease lease_new_drive() {
    return runtime->grillings().prepare_and_lease(prepare(due_grilling()));
  }

  // As stored, bypassing the store's fault switches.
  const grilling::DriveStatus& stored_status(const PreparedDrive& p) {
    // Reads the store's map directly; at() and the dereferenced index both assume the Drive
    // exists.
    const grilling::Grilling& g = store().grillings().at(p.execution.grilling_id);
    return g.drives.at(*g.drive_index(p.execution.drive_id)).status;
  }

  // The DTO finish_lease is expected to return for this Drive and status.
  contract::DriveExecutionDto execution(const PreparedDrive& p,
                                        contract::DriveExecutionStatusDto status) const {
    return {store_id, p.execution.grilling_id.to_string(), p.execution.drive_id.to_string(),
            status};
  }

  RuntimeFixture f;
  LocalGrillingRuntime* runtime = nullptr;
  std::string store_id;
};

// Each case resolves a working folder before the run: a default root, an existing binding, or a
// failure that keeps the runner from being called.
TEST_F(RunnerLeaseTest, ResolvesTheWorkingFolderBeforeTheRunnerIsCalled) {
  enum class Binding { kNone, kExisting, kRemoved };
  struct Case {
    const char* name;
    Binding binding;
    bool default_root_exists;
    bool runs;
  };
  const std::vector<Case> cases = {
      {"no binding records the default folder", Binding::kNone, true, true},
      {"an existing binding is used as it is", Binding::kExisting, true, true},
      {"a bound folder that is gone fails the Drive", Binding::kRemoved, true, false},
      {"no binding and no default folder fails the Drive", Binding::kNone, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Recreated each iteration because earlier cases delete the default root or the other folder.
    fs::create_directories(f.default_root());
    const fs::path other = f.dir().path() / "other";
    fs::create_directories(other);
    const grilling::Grilling g = due_grilling();
    if (c.binding != Binding::kNone) {
      // Canonicalized while the folder still exists, so the removed case ends up with a binding to
      // a folder that is gone.
      auto canonical = config::grilling_context_roots::canonical_directory(other);
      ASSERT_TRUE(RuntimeInternals::roots(runtime->working_folders())
                      .set_canonical(g.id, std::move(*canonical)));
    }
    if (c.binding == Binding::kRemoved) fs::remove(other);
    if (!c.default_root_exists) fs::remove(f.default_root());
    const std::optional<std::string> binding_before =
        RuntimeInternals::roots(runtime->working_folders()).binding(g.id);
    const int runs_before = f.control->runs;
    // The run's result is irrelevant here; only whether the runner is called, and in which folder,
    // is checked.
    f.control->on_run = [](auto&&...) { return drive_failed(); };

    RunnerLease lease = runtime->grillings().prepare_and_lease(prepare(g));
    const DriveRunOutcome outcome = lease.run([](std::string) {});

    if (c.runs) {
      // Compared canonically, since the runner and the binding receive resolved paths.
      const fs::path expected =
          fs::canonical(c.binding == Binding::kNone ? f.default_root() : other);
      ASSERT_TRUE(lease.working_folder.has_value());
      EXPECT_EQ(*lease.working_folder, expected);
      EXPECT_EQ(f.control->runs, runs_before + 1);
      EXPECT_EQ(f.control->folders.back(), expected);
      EXPECT_EQ(RuntimeInternals::roots(runtime->working_folders()).binding(g.id),
                expected.string());
      // The new binding is also written under the config dir, not only held in memory.
      auto saved = config::GrillingContextRoots::load_or_initialize(f.config_dir());
      ASSERT_TRUE(saved.has_value());
      EXPECT_EQ(saved->binding(g.id), expected.string());
    } else {
      // A folder failure ends the Drive as failed, does not call the runner and leaves the binding
      // as it was.
      EXPECT_EQ(outcome, drive_failed());
      EXPECT_EQ(f.control->runs, runs_before) << "the runner must not be called";
      EXPECT_EQ(RuntimeInternals::roots(runtime->working_folders()).binding(g.id), binding_before);
    }
    // Finishing returns the runner; without it the next iteration's lease would be refused.
    ASSERT_TRUE(runtime->grillings().finish_lease(std::move(lease), outcome));
  }
}

TEST_F(RunnerLeaseTest, BusyRunnerStandsInTheSessionWhileLeased) {
  RunnerLease lease = lease_new_drive();
  // Created after the lease, so its Initial Drive stays Due with the runner out.
  const grilling::Grilling waiting = due_grilling();

  EXPECT_TRUE(runtime->connected().leased());
  DriveRunner& busy = runtime->connected().session().runner();
  ASSERT_TRUE(is_busy(busy));
  // The busy runner never reports a connection, which makes new Drives wait.
  EXPECT_FALSE(busy.connection_available(f.selection()));
  // Offered: every level of every model of the chain current at the lease.
  EXPECT_TRUE(busy.validate_runtime(f.selection()));
  EXPECT_TRUE(busy.validate_runtime(f.selection(std::string(kOtherLevel))));
  grilling::RuntimeSelection unknown_model = f.selection();
  unknown_model.model = "model-b";
  EXPECT_EQ(busy.validate_runtime(unknown_model),
            DriveRunCheck(std::unexpected(drive_runner_error::IncompatibleRuntime{})));
  EXPECT_TRUE(busy.validate_persisted_runtime(unknown_model));

  // No second Drive is prepared while the runner is out.
  auto position = runtime->connected().session().position_of(store_id);
  // The session still answers, but prepares nothing and leaves the Drive Due.
  auto second = runtime->connected().session().prepare_due_now(*position, waiting.id,
                                                               waiting.drives.front().id);
  ASSERT_TRUE(second.has_value());
  EXPECT_FALSE(second->prepared.has_value());
  EXPECT_TRUE(std::holds_alternative<grilling::drive_status::Due>(
      store().grillings().at(waiting.id).drives.front().status));

  // A second lease throws logic_error and leaves the first lease and the busy runner in place.
  try {
    runtime->connected().lease_runner(runtime->provider_connections().metadata());
    ADD_FAILURE() << "a second lease was granted";
  } catch (const std::logic_error& e) {
    EXPECT_STREQ(e.what(), "only one Harness runner may be leased");
  }
  EXPECT_TRUE(runtime->connected().leased());
  EXPECT_TRUE(is_busy(runtime->connected().session().runner()));

  // Finishing puts the real runner back in the session.
  ASSERT_TRUE(runtime->grillings().finish_lease(std::move(lease), drive_failed()));
  EXPECT_FALSE(is_busy(runtime->connected().session().runner()));
}

TEST_F(RunnerLeaseTest, FinishSavesTheResultAndReturnsTheRunner) {
  using Status = contract::DriveExecutionStatusDto;
  struct Case {
    const char* name;
    // Decides the run's outcome and may act on the request, as the cancelled case does.
    std::function<DriveRunOutcome(DomainDriveRequest&)> run;
    Status status;
    grilling::DriveStatus stored;
  };
  const std::vector<Case> cases = {
      {"succeeded", [](DomainDriveRequest&) { return initial_questions(); }, Status::kSucceeded,
       grilling::drive_status::Succeeded{}},
      {"failed with a reason",
       [](DomainDriveRequest&) -> DriveRunOutcome {
         return std::unexpected(
             DriveRunFailure{drive_runner_error::DriveFailedWithReason{"agent stopped"}});
       },
       Status::kFailed, grilling::drive_status::Failed{"Agent Harness Drive failed", "agent stopped"}},
      {"cancelled while running",
       [](DomainDriveRequest& request) {
         // Cancelling through the request turns what would be a failure into a Cancelled status.
         request.cancellation.cancel();
         return drive_failed();
       },
       Status::kCancelled, grilling::drive_status::Cancelled{}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RunnerLease lease = lease_new_drive();
    // Copied before the lease is moved into finish_lease.
    const PreparedDrive prepared = lease.prepared;
    // Kept to check the same runner object comes back, not a rebuilt one.
    DriveRunner* const lent = lease.runner.get();
    const int builds_before = f.control->builds;
    std::optional<grilling::DriveId> seen_drive;
    bool shares_cancellation = false;
    // Records what the runner saw: the Drive id, whether its cancellation is the prepared one, and
    // one progress message.
    f.control->on_run = [&](DomainDriveRequest& request, const fs::path&,
                            const DriveProgressCallback& on_progress) {
      seen_drive = request.drive_id;
      shares_cancellation = request.cancellation.same_handle(prepared.request.cancellation);
      // Progress from the runner must arrive at the callback passed to lease.run.
      on_progress("Drafting questions");
      return c.run(request);
    };
    std::vector<std::string> summaries;
    const DriveRunOutcome outcome =
        lease.run([&](std::string summary) { summaries.push_back(std::move(summary)); });
    EXPECT_EQ(seen_drive, prepared.execution.drive_id);
    EXPECT_TRUE(shares_cancellation);
    EXPECT_EQ(summaries, std::vector<std::string>{"Drafting questions"});

    auto finished = runtime->grillings().finish_lease(std::move(lease), outcome);

    ASSERT_TRUE(finished.has_value()) << finished.error().code;
    EXPECT_EQ(*finished, execution(prepared, c.status));
    EXPECT_EQ(stored_status(prepared), c.stored);
    EXPECT_FALSE(runtime->connected().leased());
    EXPECT_EQ(&runtime->connected().session().runner(), lent);
    // No rebuild happens on a normal finish; the lent runner is reused.
    EXPECT_EQ(f.control->builds, builds_before);
    EXPECT_TRUE(runtime->grillings().recovery().pending.empty());
    EXPECT_TRUE(runtime->grillings().recovery().failures.empty());
  }
}

TEST_F(RunnerLeaseTest, UnsavedResultWaitsForRecovery) {
  RunnerLease lease = lease_new_drive();
  const PreparedDrive prepared = lease.prepared;
  DriveRunner* const lent = lease.runner.get();
  f.control->on_run = [](auto&&...) { return initial_questions(); };
  const DriveRunOutcome outcome = lease.run([](std::string) {});
  // Earlier failures are recorded first: Local's message is replaced in place by the
  // unsaved-result one, and other-store's entry keeps its place and text.
  runtime->grillings().record_recovery_failure(store_id, "an older message");
  runtime->grillings().record_recovery_failure("other-store", "other message");
  // Offline makes the save of the result fail.
  store().set_offline(true);

  auto finished = runtime->grillings().finish_lease(std::move(lease), outcome);

  EXPECT_EQ(finished, RuntimeResult<contract::DriveExecutionDto>(
                          std::unexpected(kStoreOperationFailed)));
  EXPECT_TRUE(runtime->grillings().recovery().pending.contains(store_id));
  EXPECT_EQ(runtime->grillings().recovery().failures,
            (std::vector<RecoveryFailure>{
                {store_id, std::string(kUnsavedResultRecoveryMessage)},
                {"other-store", "other message"},
            }));
  EXPECT_FALSE(runtime->connected().leased());
  EXPECT_EQ(&runtime->connected().session().runner(), lent)
      << "the runner comes back even when saving fails";
  // The unsaved result leaves the Drive Running in the store, for recovery to handle.
  EXPECT_TRUE(std::holds_alternative<grilling::drive_status::Running>(stored_status(prepared)));
}

// Only a save that failed in a way that may pass, with tries left, waits for another step; it
// then changes nothing: the runner stays out, so that no other Drive starts, and recovery leaves
// the Drive Running for the next try to save.
TEST_F(RunnerLeaseTest, OnlyASaveThatMayPassWaitsWithTheRunnerOut) {
  using Finished = RuntimeResult<std::optional<contract::DriveExecutionDto>>;
  // transient chooses how the save fails; may_wait is passed to the finish; waits is whether the
  // finish is expected to hold the lease.
  struct Case {
    const char* name;
    bool transient;
    bool may_wait;
    bool waits;
  };
  const std::vector<Case> cases = {
      {"may pass, with tries left", true, true, true},
      {"may pass, the last try", true, false, false},
      {"refused for good", false, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Cleared because the previous case records a failure that this case checks for.
    runtime->grillings().recovery().failures.clear();
    RunnerLease lease = lease_new_drive();
    const PreparedDrive prepared = lease.prepared;
    DriveRunner* const lent = lease.runner.get();
    if (c.transient) {
      // One transient failure of the persist, against a save refused for good.
      store().fail_next_persists_transiently(1);
    } else {
      store().fail_next_save();
    }

    // The lease is passed by reference, so a waiting finish keeps it for a second try.
    auto first = runtime->grillings().finish_lease_or_wait(lease, initial_questions(), c.may_wait);

    EXPECT_TRUE(std::holds_alternative<grilling::drive_status::Running>(stored_status(prepared)));
    if (!c.waits) {
      // Without a wait the error is returned, the runner comes back, and recovery later marks the
      // Drive Interrupted.
      EXPECT_EQ(first, Finished(std::unexpected(kStoreOperationFailed)));
      EXPECT_FALSE(runtime->connected().leased());
      EXPECT_EQ(
          runtime->grillings().recovery().failures,
          (std::vector<RecoveryFailure>{{store_id, std::string(kUnsavedResultRecoveryMessage)}}));
      runtime->grillings().run_recovery();
      EXPECT_TRUE(
          std::holds_alternative<grilling::drive_status::Interrupted>(stored_status(prepared)));
      continue;
    }
    // A wait returns nothing, keeps the runner out and records no failure; recovery leaves the
    // Drive Running.
    EXPECT_EQ(first, Finished(std::nullopt));
    EXPECT_TRUE(runtime->connected().leased());
    EXPECT_TRUE(is_busy(runtime->connected().session().runner()));
    EXPECT_TRUE(runtime->grillings().recovery().failures.empty());
    runtime->grillings().run_recovery();
    EXPECT_TRUE(std::holds_alternative<grilling::drive_status::Running>(stored_status(prepared)));

    // The second try saves, so the Drive succeeds and the runner comes back.
    auto again = runtime->grillings().finish_lease_or_wait(lease, initial_questions(), true);
    EXPECT_EQ(again, Finished(execution(prepared, contract::DriveExecutionStatusDto::kSucceeded)));
    EXPECT_TRUE(std::holds_alternative<grilling::drive_status::Succeeded>(stored_status(prepared)));
    EXPECT_FALSE(runtime->connected().leased());
    EXPECT_EQ(&runtime->connected().session().runner(), lent);
    EXPECT_TRUE(runtime->grillings().recovery().failures.empty());
  }
}

TEST_F(RunnerLeaseTest, RunnerInvalidatedDuringTheDriveIsReplacedAfterTheSave) {
  for (const bool offline : {false, true}) {
    // The store is brought back online first, since the previous iteration may have left it
    // offline.
    SCOPED_TRACE(offline ? "store offline at the finish" : "store online");
    store().set_offline(false);
    RunnerLease lease = lease_new_drive();
    const PreparedDrive prepared = lease.prepared;
    DriveRunner* const lent = lease.runner.get();
    const int builds_before = f.control->builds;

    // A rebuild requested during a lease only marks the runner invalidated; the build is put off.
    ASSERT_TRUE(runtime->rebuild());
    EXPECT_TRUE(runtime->connected().runner_invalidated());
    EXPECT_EQ(f.control->builds, builds_before) << "no rebuild under a lease";
    EXPECT_TRUE(is_busy(runtime->connected().session().runner()));

    f.control->on_run = [](auto&&...) { return initial_questions(); };
    const DriveRunOutcome outcome = lease.run([](std::string) {});
    // Offline is set after the run and before the finish, so only the save fails.
    store().set_offline(offline);
    auto finished = runtime->grillings().finish_lease(std::move(lease), outcome);

    if (offline) {
      EXPECT_EQ(finished, RuntimeResult<contract::DriveExecutionDto>(
                              std::unexpected(kStoreOperationFailed)));
      EXPECT_TRUE(runtime->grillings().recovery().pending.contains(store_id));
    } else {
      EXPECT_EQ(finished, RuntimeResult<contract::DriveExecutionDto>(
                              execution(prepared, contract::DriveExecutionStatusDto::kSucceeded)));
      EXPECT_TRUE(
          std::holds_alternative<grilling::drive_status::Succeeded>(stored_status(prepared)));
    }
    EXPECT_FALSE(runtime->connected().leased());
    // Exactly one build after the finish, whether or not the save succeeded.
    EXPECT_EQ(f.control->builds, builds_before + 1);
    DriveRunner& fresh = runtime->connected().session().runner();
    EXPECT_NE(&fresh, lent);
    EXPECT_FALSE(is_busy(fresh));
    EXPECT_TRUE(fresh.connection_available(f.selection()));
  }
}

TEST_F(RunnerLeaseTest, LostRunnerFailsTheDriveAndIsRebuilt) {
  for (const bool offline : {false, true}) {
    SCOPED_TRACE(offline ? "store offline" : "store online");
    store().set_offline(false);
    // Held in an optional so reset() can drop the lease without finishing it.
    std::optional<RunnerLease> lease = lease_new_drive();
    const PreparedDrive kept = lease->prepared;
    lease.reset();  // the task that held it ended without returning it
    const int builds_before = f.control->builds;
    store().set_offline(offline);

    // Recovery takes the prepared Drive kept from the dropped lease.
    const RuntimeResult<void> recovered = runtime->grillings().recover_lost_runner(kept);

    if (offline) {
      // Offline: the Drive stays Running and the store waits for recovery with the lost-drive
      // message.
      EXPECT_EQ(recovered, RuntimeResult<void>(std::unexpected(kStoreOperationFailed)));
      EXPECT_TRUE(runtime->grillings().recovery().pending.contains(store_id));
      EXPECT_EQ(runtime->grillings().recovery().failures,
                (std::vector<RecoveryFailure>{{store_id, std::string(kLostDriveRecoveryMessage)}}));
      EXPECT_TRUE(std::holds_alternative<grilling::drive_status::Running>(stored_status(kept)));
    } else {
      EXPECT_TRUE(recovered.has_value());
      // Online: the Drive is failed with no reason.
      EXPECT_EQ(stored_status(kept),
                grilling::DriveStatus(
                    grilling::drive_status::Failed{"Agent Harness Drive failed", std::nullopt}));
    }
    EXPECT_FALSE(runtime->connected().leased());
    // In both cases the runner is rebuilt once and the session is no longer leased.
    EXPECT_EQ(f.control->builds, builds_before + 1);
    EXPECT_FALSE(is_busy(runtime->connected().session().runner()));
  }
}

// The recovery journal names the Drive this process runs from its lease until its result is
// saved; a result that cannot be saved leaves the Drive Running in its store, and named, so that
// a start after a crash knows it was Running before that start.
TEST_F(RunnerLeaseTest, TheJournalNamesTheDriveRunHereUntilItsResultIsSaved) {
  // Loads the journal from the config dir, checks that it records no runs, and returns the Drives
  // it names.
  const auto journal = [&] {
    auto loaded = config::recovery_journal::load(f.config_dir());
    EXPECT_TRUE(loaded);
    // A store no other process writes keeps no end of a run for writing back.
    EXPECT_EQ(loaded.value_or(config::RecoveryJournal{}).runs, std::vector<config::JournalRun>{});
    return loaded.value_or(config::RecoveryJournal{}).drives;
  };
  for (bool saved : {true, false}) {
    SCOPED_TRACE(saved ? "saved" : "not saved");
    RunnerLease lease = lease_new_drive();
    const PreparedDrive prepared = lease.prepared;
    // The entry names the store, the Grilling, the Drive and the run id.
    const config::JournalDrive named{store_id, prepared.execution.grilling_id,
                                     prepared.execution.drive_id, prepared.run.run};
    // Named from the lease on, before any result exists.
    EXPECT_EQ(journal(), std::vector<config::JournalDrive>{named});
    if (!saved) store().fail_next_save();
    const auto finished = runtime->grillings().finish_lease(std::move(lease), initial_questions());
    EXPECT_EQ(finished.has_value(), saved);
    // Removed only once the result is saved; after a failed save the Drive stays named.
    EXPECT_EQ(journal(), saved ? std::vector<config::JournalDrive>{}
                               : std::vector<config::JournalDrive>{named});
  }
}

}  // namespace
}  // namespace tarnwick::session
