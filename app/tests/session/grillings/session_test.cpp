#include "session/grillings/session.h"

#include <gtest/gtest.h>

#include "../test_support/session_test_support.h"
#include "session/runtime/workspace.h"

namespace tarnwick::session {
namespace {

using namespace test_support;

// A MemoryStore whose reads start failing after a set number of successful ones.
class FailingReadsStore final : public store::GrillingStore {
 public:
  explicit FailingReadsStore(store::StoreConnection c) : inner_(std::move(c)) {}
  void fail_loads_after(int n) { loads_left_ = n; }
  store::MemoryStore& inner() { return inner_; }

  const store::StoreConnection& connection() const override { return inner_.connection(); }
  store::StoreResult<std::optional<grilling::Grilling>> load_grilling(
      const grilling::GrillingId& id) override {
    if (loads_left_ == 0) return std::unexpected(store::StoreError::persistence("read failed"));
    if (loads_left_ > 0) --loads_left_;
    return inner_.load_grilling(id);
  }
  store::StoreResult<void> persist_grilling(const grilling::Grilling& g) override {
    return inner_.persist_grilling(g);
  }
  store::StoreResult<std::vector<grilling::Grilling>> load_all_grillings() override {
    return inner_.load_all_grillings();
  }
  store::DeletionMode deletion_mode() const override { return inner_.deletion_mode(); }
  store::StoreResult<store::DeletionReceipt> delete_grilling(const grilling::GrillingId& id) override {
    return inner_.delete_grilling(id);
  }
  store::StoreResult<grilling::SubmissionReceipt> append_answer_response_atomically(
      const grilling::GrillingId& id, const grilling::AnswerSubmissionId& s,
      const grilling::DriveId& d, const grilling::QuestionTurnRef& t, std::string a,
      grilling::AnswerResponse r) override {
    return inner_.append_answer_response_atomically(id, s, d, t, std::move(a), std::move(r));
  }
  store::StoreResult<grilling::SubmissionReceipt>
  append_answer_submission_with_attachments_atomically(store::AnswerSubmissionRequest r) override {
    return inner_.append_answer_submission_with_attachments_atomically(std::move(r));
  }
  store::StoreResult<grilling::QuestionTurnRef> claim_current_question_atomically(
      const grilling::GrillingId& id, const grilling::QuestionThreadId& t,
      std::string_view c) override {
    return inner_.claim_current_question_atomically(id, t, c);
  }

 private:
  store::MemoryStore inner_;
  int loads_left_ = -1;
};

GrillingSession session_of(std::vector<std::unique_ptr<store::GrillingStore>> stores,
                           BoxedDriveRunner runner) {
  GrillingSession::Stores owned;
  for (auto& s : stores) owned.push_back(own(std::move(s)));
  auto session = GrillingSession::make(std::move(owned), std::move(runner));
  if (!session) std::abort();
  return std::move(*session);
}

TEST(GrillingSession, RefusesTwoStoresUnderOneIdAndNamesTheFirstOfAnAuthority) {
  GrillingSession::Stores twice;
  twice.push_back(own(std::make_unique<store::MemoryStore>(connection("store-a", "ada", "k"))));
  twice.push_back(own(std::make_unique<store::MemoryStore>(connection("store-a", "bob", "j"))));
  auto refused = GrillingSession::make(std::move(twice), scripted({}));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), GrillingSessionError{session_error::DuplicateStoreConnection{"store-a"}});

  std::vector<std::unique_ptr<store::GrillingStore>> shared;
  shared.push_back(std::make_unique<store::MemoryStore>(connection("store-b", "ada", "same")));
  shared.push_back(std::make_unique<store::MemoryStore>(connection("store-a", "bob", "same")));
  GrillingSession session = session_of(std::move(shared), scripted({}));
  const auto locations = session.authority_locations();
  ASSERT_EQ(locations.size(), 1u);
  EXPECT_EQ(locations.begin()->second, "store-b");
}

TEST(GrillingSession, QueueSortsByIdKeepsTheAuthorsCopyAndReportsAnUnreachableStore) {
  auto foreign = std::make_unique<store::MemoryStore>(connection("store-bob", "bob", "shared"));
  auto mine = std::make_unique<store::MemoryStore>(connection("store-ada", "ada", "shared"));
  auto offline = std::make_unique<store::MemoryStore>(connection("store-off", "ada", "other"));
  // Created by ada; bob's connection to the same place sees the same Grilling.
  const grilling::Grilling shared = create(*mine, 2);
  must(foreign->persist_grilling(shared));
  create(*mine, 3);
  create(*foreign, 1);
  offline->set_offline(true);
  std::vector<std::unique_ptr<store::GrillingStore>> stores;
  stores.push_back(std::move(foreign));
  stores.push_back(std::move(mine));
  stores.push_back(std::move(offline));
  GrillingSession session = session_of(std::move(stores), scripted({}));

  const GrillingQueue queue = session.queue();
  std::vector<std::pair<std::string, std::string>> seen;
  for (const auto& located : queue.grillings) {
    seen.emplace_back(located.grilling.id.to_string(), located.store_connection_id);
  }
  EXPECT_EQ(seen, (std::vector<std::pair<std::string, std::string>>{
                      {fixed_id(1).to_string(), "store-bob"},
                      {fixed_id(2).to_string(), "store-ada"},
                      {fixed_id(3).to_string(), "store-ada"}}));
  EXPECT_EQ(queue.failures,
            (std::vector<StoreFailure>{{"store-off", std::string(kStoreUnavailableFailure)}}));
}

struct ReadinessCase {
  const char* name;
  ScriptedRunner::Script script;
  DriveReadiness readiness;
};

class SessionReadiness : public ::testing::TestWithParam<ReadinessCase> {};

TEST_P(SessionReadiness, DecidesWhetherPrepareStartsTheDrive) {
  auto memory = std::make_unique<store::MemoryStore>(connection("store-a", "ada", "k"));
  store::MemoryStore& store = *memory;
  const grilling::Grilling g = create(store, 1);
  std::vector<std::unique_ptr<store::GrillingStore>> stores;
  stores.push_back(std::move(memory));
  GrillingSession session = session_of(std::move(stores), scripted(GetParam().script));
  const grilling::DriveId drive = g.drives.front().id;

  EXPECT_EQ(session.due_drive_readiness("store-a", g.id, drive).value(), GetParam().readiness);
  auto prepared = session.prepare_due_now(0, g.id, drive);
  ASSERT_TRUE(prepared);
  const auto status = store.grillings().at(g.id).drives.front().status;
  if (GetParam().readiness) {
    EXPECT_EQ(prepared->execution.status, *GetParam().readiness);
    EXPECT_FALSE(prepared->prepared);
    EXPECT_TRUE(std::holds_alternative<grilling::drive_status::Due>(status));
  } else {
    EXPECT_EQ(prepared->execution.status, DriveExecutionStatus::kRunning);
    ASSERT_TRUE(prepared->prepared);
    EXPECT_EQ(prepared->prepared->request.grilling, store.grillings().at(g.id));
    EXPECT_TRUE(std::holds_alternative<grilling::drive_status::Running>(status));
    // A Running Drive is not held back by anything.
    EXPECT_EQ(session.due_drive_readiness("store-a", g.id, drive).value(), DriveReadiness{});
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SessionReadiness,
    ::testing::Values(
        ReadinessCase{"ready", {true, true}, std::nullopt},
        ReadinessCase{"signed_out", {true, false}, DriveExecutionStatus::kWaitingForConnection},
        ReadinessCase{"rejected", {false, true}, DriveExecutionStatus::kIncompatibleRuntime}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(GrillingSession, UnknownStoresAndGrillingsAreErrors) {
  std::vector<std::unique_ptr<store::GrillingStore>> stores;
  stores.push_back(std::make_unique<store::MemoryStore>(connection("store-a", "ada", "k")));
  GrillingSession session = session_of(std::move(stores), scripted({}));
  const auto missing = fixed_id(9);
  EXPECT_EQ(session.store_user("store-x").error(),
            GrillingSessionError{session_error::StoreUnavailable{"store-x"}});
  EXPECT_EQ(session.get_grilling("store-a", missing).value(), std::nullopt);
  EXPECT_EQ(session.due_drive_readiness("store-a", missing, grilling::DriveId::make()).error(),
            GrillingSessionError{
                session_error::Store{store::StoreError::grilling_not_found(missing)}});
  EXPECT_EQ(GrillingCommandError::from_session(session_error::StoreUnavailable{"store-x"}),
            GrillingCommandError::make("store_connection_unavailable",
                                       "The Store Connection is unavailable."));
}

struct FinishCase {
  const char* name;
  bool cancelled;
  DriveRunOutcome outcome;
  DriveExecutionStatus status;
  std::optional<std::string> reason;
};

class SessionFinish : public ::testing::TestWithParam<FinishCase> {};

TEST_P(SessionFinish, SavesWhatTheRunEndedWith) {
  auto memory = std::make_unique<store::MemoryStore>(connection("store-a", "ada", "k"));
  store::MemoryStore& store = *memory;
  const grilling::Grilling g = create(store, 1);
  std::vector<std::unique_ptr<store::GrillingStore>> stores;
  stores.push_back(std::move(memory));
  GrillingSession session = session_of(std::move(stores), scripted({}));
  auto due = session.prepare_due_now(0, g.id, g.drives.front().id);
  ASSERT_TRUE(due && due->prepared);
  if (GetParam().cancelled) due->prepared->request.cancellation.cancel();

  auto finished = session.finish_prepared_drive_with_usage(*due->prepared, GetParam().outcome);
  ASSERT_TRUE(finished);
  EXPECT_EQ(finished->status, GetParam().status);
  const auto& status = store.grillings().at(g.id).drives.front().status;
  switch (GetParam().status) {
    case DriveExecutionStatus::kCancelled:
      EXPECT_TRUE(std::holds_alternative<grilling::drive_status::Cancelled>(status));
      break;
    case DriveExecutionStatus::kFailed:
      EXPECT_EQ(status, grilling::DriveStatus(grilling::drive_status::Failed{
                            "Agent Harness Drive failed", GetParam().reason}));
      break;
    default:
      EXPECT_TRUE(std::holds_alternative<grilling::drive_status::Succeeded>(status));
  }
}

DriveRunOutcome initial_result() {
  return DriveRunSuccess{
      grilling::drive_result::InitialQuestions{
          {grilling::InitialQuestion::make("T", "Q", std::nullopt)}},
      grilling::drive_usage_report::Unavailable{}};
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SessionFinish,
    ::testing::Values(
        FinishCase{"succeeded", false, initial_result(), DriveExecutionStatus::kSucceeded, {}},
        FinishCase{"cancelled_despite_result", true, initial_result(),
                   DriveExecutionStatus::kCancelled, {}},
        FinishCase{"failed_without_reason", false,
                   std::unexpected(DriveRunFailure{drive_runner_error::DriveFailed{}}),
                   DriveExecutionStatus::kFailed, std::nullopt},
        FinishCase{"failed_with_reason", false,
                   std::unexpected(DriveRunFailure{
                       drive_runner_error::DriveFailedWithReason{"quota exceeded"}}),
                   DriveExecutionStatus::kFailed, "quota exceeded"}),
    [](const auto& info) { return std::string(info.param.name); });

// A prepare that fails after the store marked the Drive Running leaves it Running; its store
// must wait for recovery, or the Drive stays Running until a restart.
TEST(GrillingSession, FailedReadAfterStartQueuesTheStoreForRecovery) {
  auto flaky = std::make_unique<FailingReadsStore>(connection("store-a", "ada", "k"));
  FailingReadsStore& store = *flaky;
  const grilling::Grilling g = create(store.inner(), 1);
  std::vector<std::unique_ptr<store::GrillingStore>> stores;
  stores.push_back(std::move(flaky));
  GrillingSession session = session_of(std::move(stores), scripted({}));

  // Readiness reads once, start_drive reads once, then the re-read fails.
  store.fail_loads_after(2);
  auto failed = session.prepare_due_now(0, g.id, g.drives.front().id);
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().drive_started);
  EXPECT_TRUE(std::holds_alternative<grilling::drive_status::Running>(
      store.inner().grillings().at(g.id).drives.front().status));

  RecoveryState leased_recovery;
  leased_recovery.note_prepare_failure(failed.error(), "store-a", /*leased=*/true);
  EXPECT_TRUE(leased_recovery.pending.empty());
  RecoveryState recovery;
  recovery.note_prepare_failure(failed.error(), "store-a", /*leased=*/false);
  EXPECT_TRUE(recovery.pending.contains("store-a"));

  // A failure before anything started leaves the store alone.
  store.fail_loads_after(0);
  auto early = session.prepare_due_now(0, g.id, g.drives.front().id);
  ASSERT_FALSE(early);
  EXPECT_FALSE(early.error().drive_started);
}

}  // namespace
}  // namespace tarnwick::session
