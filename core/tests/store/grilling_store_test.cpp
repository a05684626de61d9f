// The provided operations of GrillingStore, run over the in-memory back end so that every load,
// write and refusal can be counted.

#include "store/grilling_store.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "store/memory_store.h"
#include "store_test_support.h"

namespace tarnwick::store {
namespace {

using namespace testing;
using grilling::DriveId;
using grilling::Grilling;
using grilling::GrillingErrorKind;
namespace drive_status = grilling::drive_status;

grilling::DriveUsageReport usage_of(std::uint64_t input) {
  return grilling::drive_usage_report::Reported{grilling::DriveUsage{input, {}, 7, {}, {}, {}}};
}

// A Grilling whose Initial Drive is Running.
Grilling with_running_initial() {
  Grilling g = new_grilling();
  must(g.start_drive(kAuthor, g.drives.front().id));
  return g;
}

Grilling with_resolved_thread() {
  Grilling g = grilling_with_answered_threads(1);
  drive_turn(g, turn_of(g, 0), resolve(turn_of(g, 0)));
  return g;
}

// One mutating provided operation: the Grilling it starts from, the call, and what the stored
// Grilling must show after it succeeded.
struct MutationCase {
  std::string name;
  std::function<Grilling()> start;
  std::function<StoreResult<void>(GrillingStore&, const Grilling&)> call;
  std::function<void(const Grilling& before, const Grilling& after)> verify;
};

template <class T>
StoreResult<void> drop_value(StoreResult<T> result) {
  if (!result) return std::unexpected(result.error());
  return {};
}

std::vector<MutationCase> mutation_cases() {
  const auto initial = [](const Grilling& g) { return g.drives.front().id; };
  return {
      {"archive", new_grilling,
       [](GrillingStore& s, const Grilling& g) { return s.archive_grilling(g.id); },
       [](const Grilling&, const Grilling& after) {
         EXPECT_EQ(after.lifecycle, grilling::GrillingLifecycle::kArchived);
       }},
      {"restore",
       [] {
         Grilling g = new_grilling();
         must(g.archive(kAuthor));
         return g;
       },
       [](GrillingStore& s, const Grilling& g) { return s.restore_grilling(g.id); },
       [](const Grilling&, const Grilling& after) {
         EXPECT_EQ(after.lifecycle, grilling::GrillingLifecycle::kActive);
       }},
      {"select_answer",
       [] {
         Grilling g = grilling_with_answered_threads(1);
         answer(g, turn_of(g, 0), "second");
         return g;
       },
       [](GrillingStore& s, const Grilling& g) {
         return s.select_answer(g.id, question_at(g, 0).answers.back().id);
       },
       [](const Grilling& before, const Grilling& after) {
         EXPECT_EQ(question_at(after, 0).selected_answer, question_at(before, 0).answers.back().id);
       }},
      {"update_runtime_selection", new_grilling,
       [](GrillingStore& s, const Grilling& g) {
         return s.update_runtime_selection(g.id, sample_selection("model-b"));
       },
       [](const Grilling&, const Grilling& after) {
         EXPECT_EQ(after.runtime_selection, sample_selection("model-b"));
       }},
      {"drive_again", [] { return grilling_with_answered_threads(1); },
       [](GrillingStore& s, const Grilling& g) {
         auto id = s.drive_again(g.id, turn_of(g, 0));
         if (id) EXPECT_EQ(*id, drive_for(stored(s, g.id), turn_of(g, 0)));
         return drop_value(id);
       },
       [](const Grilling& before, const Grilling& after) {
         EXPECT_EQ(after.drives.size(), before.drives.size() + 1);
       }},
      {"redrive_outcome", with_resolved_thread,
       [](GrillingStore& s, const Grilling& g) {
         auto id = s.redrive_outcome(g.id, std::string("sharper"));
         if (id) EXPECT_EQ(*id, outcome_drive(stored(s, g.id)));
         return drop_value(id);
       },
       [](const Grilling&, const Grilling& after) {
         EXPECT_EQ(after.drives.back().guidance, "sharper");
       }},
      {"start_drive", new_grilling,
       [=](GrillingStore& s, const Grilling& g) {
         auto snapshot = s.start_drive(g.id, initial(g));
         if (snapshot) EXPECT_EQ(snapshot->runtime_selection, sample_selection());
         return drop_value(snapshot);
       },
       [](const Grilling&, const Grilling& after) {
         EXPECT_TRUE(std::holds_alternative<drive_status::Running>(after.drives.front().status));
       }},
      {"complete_drive", with_running_initial,
       [=](GrillingStore& s, const Grilling& g) {
         return s.complete_drive(g.id, initial(g),
                                 grilling::drive_result::InitialQuestions{free_text_questions(2)});
       },
       [](const Grilling&, const Grilling& after) {
         EXPECT_EQ(after.drives.front().status, grilling::DriveStatus(drive_status::Succeeded{}));
         EXPECT_EQ(after.threads.size(), 2u);
         EXPECT_EQ(after.drives.front().execution_record->usage, std::nullopt);
       }},
      {"complete_drive_with_usage", with_running_initial,
       [=](GrillingStore& s, const Grilling& g) {
         return s.complete_drive(
             g.id, initial(g), grilling::drive_result::InitialQuestions{free_text_questions(1)},
             usage_of(11));
       },
       [](const Grilling&, const Grilling& after) {
         EXPECT_EQ(after.drives.front().status, grilling::DriveStatus(drive_status::Succeeded{}));
         EXPECT_EQ(after.drives.front().execution_record->usage, usage_of(11));
       }},
      {"fail_drive", with_running_initial,
       [=](GrillingStore& s, const Grilling& g) { return s.fail_drive(g.id, initial(g), "boom"); },
       [](const Grilling&, const Grilling& after) {
         EXPECT_EQ(after.drives.front().status,
                   grilling::DriveStatus(drive_status::Failed{"boom", std::nullopt}));
       }},
      {"fail_drive_with_usage", with_running_initial,
       [=](GrillingStore& s, const Grilling& g) {
         return s.fail_drive(g.id, initial(g), "boom", "why", usage_of(12));
       },
       [](const Grilling&, const Grilling& after) {
         EXPECT_EQ(after.drives.front().status,
                   grilling::DriveStatus(drive_status::Failed{"boom", "why"}));
         EXPECT_EQ(after.drives.front().execution_record->usage, usage_of(12));
       }},
      {"cancel_drive_with_usage", with_running_initial,
       [=](GrillingStore& s, const Grilling& g) {
         return s.cancel_drive_with_usage(g.id, initial(g), usage_of(13));
       },
       [](const Grilling&, const Grilling& after) {
         EXPECT_EQ(after.drives.front().status, grilling::DriveStatus(drive_status::Cancelled{}));
         EXPECT_EQ(after.drives.front().execution_record->usage, usage_of(13));
       }},
      {"retry_drive",
       [] {
         Grilling g = with_running_initial();
         must(g.fail_drive_with_reason(kAuthor, g.drives.front().id, "boom", std::nullopt));
         return g;
       },
       [=](GrillingStore& s, const Grilling& g) {
         auto id = s.retry_drive(g.id, initial(g));
         if (id) EXPECT_EQ(*id, initial(g));
         return drop_value(id);
       },
       [](const Grilling&, const Grilling& after) {
         EXPECT_EQ(after.drives.front().status, grilling::DriveStatus(drive_status::Due{}));
       }},
      {"reopen_thread", with_resolved_thread,
       [](GrillingStore& s, const Grilling& g) { return s.reopen_thread(g.id, g.threads[0].id); },
       [](const Grilling&, const Grilling& after) { EXPECT_FALSE(is_resolved(after.threads[0])); }},
  };
}

TEST(ProvidedMutations, LoadChangeAndSaveOnceForTheAuthor) {
  for (const auto& c : mutation_cases()) {
    SCOPED_TRACE(c.name);
    MemoryStore store(MemoryStore::connection_for("ada"));
    const Grilling before = owned_by(c.start(), store);
    ASSERT_TRUE(store.persist_grilling(before));
    const MemoryStoreCalls calls = store.calls();

    const auto result = c.call(store, before);
    ASSERT_TRUE(result) << describe(result.error());
    EXPECT_EQ(store.calls().persists, calls.persists + 1);
    const Grilling after = stored(store, before.id);
    EXPECT_NE(after, before);
    c.verify(before, after);
  }
}

// Each refusal happens at a different step: the load, the authority check, the Grilling's own
// rule, or the write. Nothing is stored in any of them.
TEST(ProvidedMutations, EveryRefusalLeavesTheStoredGrillingAlone) {
  struct Refusal {
    std::string name;
    std::string actor;
    std::function<void(Grilling&)> shape;   // before it is stored
    std::function<void(MemoryStore&)> arm;  // after it is stored
    std::function<bool(const StoreError&, const Grilling&)> expected;
  };
  const std::string elsewhere = authority_id("memory", "elsewhere");
  const Refusal refusals[] = {
      {"not the author", "bob", [](Grilling&) {}, [](MemoryStore&) {},
       [](const StoreError& e, const Grilling&) {
         return e == StoreError::from_domain(
                         grilling::GrillingError::not_grilling_author(std::string(kAuthor)));
       }},
      {"staged copy", "ada",
       [&](Grilling& g) { g.copy_state = grilling::store_copy_state::MigrationStaged{elsewhere}; },
       [](MemoryStore&) {},
       [](const StoreError& e, const Grilling& g) {
         return e == StoreError::copy_not_authoritative(g.id);
       }},
      {"authoritative elsewhere", "ada", [&](Grilling& g) { g.authoritative_store = elsewhere; },
       [](MemoryStore&) {},
       [](const StoreError& e, const Grilling& g) {
         return e == StoreError::authoritative_elsewhere(g.id);
       }},
      {"the write fails", "ada", [](Grilling&) {}, [](MemoryStore& s) { s.fail_next_save(); },
       [](const StoreError& e, const Grilling&) {
         return e == StoreError::persistence(std::string(kMemoryStoreSaveFailed));
       }},
      {"the store is offline", "ada", [](Grilling&) {}, [](MemoryStore& s) { s.set_offline(true); },
       [](const StoreError& e, const Grilling&) {
         return e == StoreError::persistence(std::string(kMemoryStoreOffline));
       }},
  };
  for (const auto& c : mutation_cases()) {
    for (const auto& refusal : refusals) {
      SCOPED_TRACE(c.name + ", " + refusal.name);
      MemoryStore store(MemoryStore::connection_for(refusal.actor));
      Grilling before = owned_by(c.start(), store);
      refusal.shape(before);
      ASSERT_TRUE(store.persist_grilling(before));
      refusal.arm(store);

      const auto result = c.call(store, before);
      ASSERT_FALSE(result);
      EXPECT_TRUE(refusal.expected(result.error(), before)) << describe(result.error());
      EXPECT_EQ(store.grillings().at(before.id), before);
    }
  }
}

TEST(ProvidedMutations, UnknownIdIsNotFoundWhileGetYieldsNone) {
  MemoryStore store(MemoryStore::connection_for("ada"));
  for (const auto& c : mutation_cases()) {
    const Grilling g = owned_by(c.start(), store);
    EXPECT_EQ(store.get_grilling(g.id).value(), std::optional<Grilling>{});
    EXPECT_EQ(store_error_of(c.call(store, g)), StoreError::grilling_not_found(g.id)) << c.name;
  }
  const Grilling g = owned_by(grilling_with_threads(1), store);
  EXPECT_EQ(store_error_of(store.submit_answer(g.id, turn_of(g, 0), "x")),
            StoreError::grilling_not_found(g.id));
  EXPECT_EQ(store_error_of(store.claim_thread(g.id, g.threads[0].id)),
            StoreError::grilling_not_found(g.id));
  EXPECT_EQ(store_error_of(store.delete_grilling(g.id)), StoreError::grilling_not_found(g.id));
  EXPECT_EQ(store.calls().persists, 0u);
}

TEST(ProvidedMutations, ARecordedReportIsLostWhenTheDriveChangeIsRefused) {
  MemoryStore store(MemoryStore::connection_for("ada"));
  const Grilling g = owned_by(new_grilling(), store);  // the Initial Drive is Due, not Running
  ASSERT_TRUE(store.persist_grilling(g));
  const DriveId drive = g.drives.front().id;
  const auto result = store.complete_drive(
      g.id, drive, grilling::drive_result::InitialQuestions{free_text_questions(1)}, usage_of(5));
  EXPECT_EQ(store_error_of(result), domain_error(GrillingErrorKind::kDriveStatusMismatch));
  EXPECT_EQ(store.calls().persists, 1u);
  EXPECT_EQ(store.grillings().at(g.id), g);
  // A report for an unknown Drive is refused before the Drive change is tried.
  const DriveId unknown = DriveId::make();
  EXPECT_EQ(store_error_of(store.cancel_drive_with_usage(g.id, unknown, usage_of(5))),
            StoreError::from_domain(grilling::GrillingError::drive_not_found(unknown)));
}

TEST(ProvidedReads, ListsKeepOnlyGrillingsAuthoritativeHereInLoadOrder) {
  MemoryStore store(MemoryStore::connection_for("ada"));
  const std::string elsewhere = authority_id("memory", "elsewhere");
  std::vector<Grilling> active, archived;
  for (int i = 0; i < 3; ++i) active.push_back(owned_by(new_grilling(), store));
  Grilling a = owned_by(new_grilling(), store);
  must(a.archive(kAuthor));
  archived.push_back(a);
  Grilling staged = owned_by(new_grilling(), store);
  staged.copy_state = grilling::store_copy_state::MigrationStaged{elsewhere};
  Grilling inactive = owned_by(new_grilling(), store);
  inactive.copy_state = grilling::store_copy_state::Inactive{elsewhere};
  Grilling foreign = new_grilling();
  foreign.authoritative_store = elsewhere;
  for (const Grilling* g : std::initializer_list<const Grilling*>{
           &active[0], &active[1], &active[2], &archived[0], &staged, &inactive, &foreign}) {
    ASSERT_TRUE(store.persist_grilling(*g));
  }
  auto sorted = [](std::vector<Grilling> v) {
    std::ranges::sort(v, {}, &Grilling::id);
    return v;
  };
  std::vector<Grilling> authoritative = active;
  authoritative.push_back(archived[0]);

  EXPECT_EQ(store.list_authoritative_grillings(), sorted(authoritative));
  EXPECT_EQ(store.list_active_grillings(), sorted(active));
  EXPECT_EQ(store.list_archived_grillings(), archived);
  EXPECT_EQ(store.load_all_grillings()->size(), 7u);
  EXPECT_EQ(store.get_grilling(staged.id).value(), std::optional(staged));
  EXPECT_EQ(store.get_grilling(inactive.id).value(), std::optional(inactive));

  store.set_offline(true);
  EXPECT_EQ(store_error_of(store.list_active_grillings()),
            StoreError::persistence(std::string(kMemoryStoreOffline)));
}

TEST(CreateGrillingInStore, BuildsAnAuthoritativeGrillingAndNeverOverwrites) {
  MemoryStore store(MemoryStore::connection_for("ada"));
  const CreateGrilling request =
      CreateGrilling::make(grilling::GrillingBrief{"T", "B", {}}, sample_selection());
  const auto created = store.create_grilling(request);
  ASSERT_TRUE(created);
  EXPECT_EQ(created->id, request.id);
  EXPECT_EQ(created->brief, request.brief);
  EXPECT_EQ(created->author, "ada");
  EXPECT_EQ(created->runtime_selection, sample_selection());
  EXPECT_EQ(created->authoritative_store, store.connection().authority_id);
  EXPECT_EQ(created->copy_state,
            grilling::StoreCopyState(grilling::store_copy_state::Authoritative{}));
  EXPECT_EQ(created->lifecycle, grilling::GrillingLifecycle::kActive);
  ASSERT_EQ(created->drives.size(), 1u);
  EXPECT_EQ(created->drives[0].status, grilling::DriveStatus(drive_status::Due{}));
  EXPECT_EQ(stored(store, request.id), *created);

  CreateGrilling again = request;
  again.brief.title = "Other";
  EXPECT_EQ(store_error_of(store.create_grilling(again)),
            StoreError::grilling_already_exists(request.id));
  EXPECT_EQ(stored(store, request.id), *created);
  EXPECT_EQ(store.calls().persists, 1u);

  store.fail_next_save();
  EXPECT_EQ(store_error_of(store.create_grilling(CreateGrilling::make({}, sample_selection()))),
            StoreError::persistence(std::string(kMemoryStoreSaveFailed)));
  EXPECT_EQ(store.grillings().size(), 1u);
}

TEST(ProvidedAnswers, SubmissionsActAsTheStoreActorWithFreshIds) {
  MemoryStore store(MemoryStore::connection_for("ada"));
  const Grilling g = owned_by(grilling_with_threads(1), store);
  ASSERT_TRUE(store.persist_grilling(g));
  const auto turn = turn_of(g, 0);

  const auto first = store.submit_answer(g.id, turn, "same");
  const auto second =
      store.submit_answer(g.id, turn, {"same", {file_of_size(10, "a.txt")}});
  const auto third = store.submit_answer(g.id, turn, free_text("other"));
  ASSERT_TRUE(first && second && third);
  EXPECT_NE(first->submission.id, second->submission.id);
  EXPECT_EQ(first->disposition, grilling::AnswerDisposition::kSelected);
  EXPECT_EQ(second->submission.attachments.size(), 1u);
  for (const auto* receipt : {&*first, &*second, &*third}) {
    EXPECT_EQ(receipt->submission.answerer, "ada");
  }
  EXPECT_EQ(question_at(stored(store, g.id), 0).answers.size(), 3u);
}

TEST(ProvidedAnswers, CallerChosenIdsAndAnswererAreKept) {
  MemoryStore store(MemoryStore::connection_for("ada"));
  const Grilling g = owned_by(grilling_with_threads(1), store);
  ASSERT_TRUE(store.persist_grilling(g));
  const auto submission = grilling::AnswerSubmissionId::make();
  const auto drive = DriveId::make();

  const auto first = store.append_answer_submission_atomically(g.id, submission, drive,
                                                               turn_of(g, 0), "carol", "hi");
  ASSERT_TRUE(first) << describe(first.error());
  EXPECT_EQ(first->submission.id, submission);
  EXPECT_EQ(first->submission.answerer, "carol");
  EXPECT_EQ(first->submission.body, "hi");
  EXPECT_EQ(first->scheduled_drive_id, drive);

  // A repeat with the same ids is left to the Grilling's ingestion: it never stores a second
  // submission under one id.
  (void)store.append_answer_submission_atomically(g.id, submission, drive, turn_of(g, 0), "carol",
                                                  "hi");
  const auto conflict = store.append_answer_submission_atomically(
      g.id, submission, drive, turn_of(g, 0), "carol", "changed");
  EXPECT_EQ(store_error_of(conflict), domain_error(GrillingErrorKind::kSubmissionConflict));
  EXPECT_EQ(question_at(stored(store, g.id), 0).answers, std::vector{first->submission});
}

TEST(ProvidedAnswers, ClaimRoutesTheCurrentQuestionToTheStoreActor) {
  MemoryStore store(MemoryStore::connection_for("bob"));
  const Grilling g = owned_by(grilling_with_threads(1), store);
  ASSERT_TRUE(store.persist_grilling(g));
  EXPECT_EQ(store.claim_thread(g.id, g.threads[0].id), turn_of(g, 0));
  EXPECT_EQ(question_at(stored(store, g.id), 0).routed_to, "bob");
  EXPECT_EQ(store_error_of(store.claim_thread(g.id, g.threads[0].id)),
            domain_error(GrillingErrorKind::kQuestionAlreadyRouted));
}

TEST(ProvidedAnswers, AtomicRefusalsStoreNothing) {
  MemoryStore store(MemoryStore::connection_for("ada"));
  Grilling archived = owned_by(grilling_with_threads(1), store);
  must(archived.archive(kAuthor));
  Grilling foreign = grilling_with_threads(1);
  foreign.authoritative_store = authority_id("memory", "elsewhere");
  ASSERT_TRUE(store.persist_grilling(archived));
  ASSERT_TRUE(store.persist_grilling(foreign));

  EXPECT_EQ(store_error_of(store.submit_answer(archived.id, turn_of(archived, 0), "x")),
            domain_error(GrillingErrorKind::kGrillingArchived));
  EXPECT_EQ(store_error_of(store.claim_thread(archived.id, archived.threads[0].id)),
            domain_error(GrillingErrorKind::kGrillingArchived));
  EXPECT_EQ(store_error_of(store.submit_answer(foreign.id, turn_of(foreign, 0), "x")),
            StoreError::authoritative_elsewhere(foreign.id));
  EXPECT_EQ(store.grillings().at(archived.id), archived);
  EXPECT_EQ(store.grillings().at(foreign.id), foreign);
}

TEST(RecoverInterruptedDrives, OnlyTheActorsOwnAuthoritativeGrillingsAreTouched) {
  MemoryStore store(MemoryStore::connection_for("ada"));
  auto running = [&](std::string author) {
    Grilling g = owned_by(grilling_with_answered_threads(2), store);
    must(g.start_drive(kAuthor, drive_for(g, turn_of(g, 0))));
    must(g.start_drive(kAuthor, drive_for(g, turn_of(g, 1))));
    g.author = std::move(author);
    return g;
  };
  const Grilling mine = running("ada");
  const Grilling theirs = running("bob");
  Grilling staged = running("ada");
  staged.copy_state = grilling::store_copy_state::MigrationStaged{"x"};
  Grilling foreign = running("ada");
  foreign.authoritative_store = authority_id("memory", "elsewhere");
  const Grilling idle = owned_by(new_grilling(), store);
  for (const Grilling* g :
       std::initializer_list<const Grilling*>{&mine, &theirs, &staged, &foreign, &idle}) {
    ASSERT_TRUE(store.persist_grilling(*g));
  }
  const std::size_t writes = store.calls().persists;

  EXPECT_EQ(store.recover_interrupted_drives(), 2u);
  EXPECT_EQ(store.calls().persists, writes + 1);
  const Grilling recovered = stored(store, mine.id);
  EXPECT_EQ(drive_of(recovered, drive_for(mine, turn_of(mine, 0))).status,
            grilling::DriveStatus(drive_status::Interrupted{}));
  for (const Grilling* g :
       std::initializer_list<const Grilling*>{&theirs, &staged, &foreign, &idle}) {
    EXPECT_EQ(store.grillings().at(g->id), *g);
  }
  EXPECT_EQ(store.recover_interrupted_drives(), 0u);
  EXPECT_EQ(store.calls().persists, writes + 1);
}

TEST(RecoverInterruptedDrives, AFailedWriteEndsTheWalkAndEarlierWritesStay) {
  MemoryStore store(MemoryStore::connection_for("ada"));
  std::vector<Grilling> grillings;
  for (int i = 0; i < 3; ++i) {
    Grilling g = owned_by(new_grilling(), store);
    must(g.start_drive(kAuthor, g.drives.front().id));
    ASSERT_TRUE(store.persist_grilling(g));
    grillings.push_back(g);
  }
  std::ranges::sort(grillings, {}, &Grilling::id);
  store.fail_next_save(1);

  EXPECT_EQ(store_error_of(store.recover_interrupted_drives()),
            StoreError::persistence(std::string(kMemoryStoreSaveFailed)));
  EXPECT_EQ(store.grillings().at(grillings[0].id).drives.front().status,
            grilling::DriveStatus(drive_status::Interrupted{}));
  EXPECT_EQ(store.grillings().at(grillings[1].id), grillings[1]);
  EXPECT_EQ(store.grillings().at(grillings[2].id), grillings[2]);
}

TEST(RecoverInterruptedDrives, AFailedListingChangesNothing) {
  MemoryStore store(MemoryStore::connection_for("ada"));
  store.set_offline(true);
  EXPECT_EQ(store_error_of(store.recover_interrupted_drives()),
            StoreError::persistence(std::string(kMemoryStoreOffline)));
  EXPECT_EQ(store.calls().persists, 0u);
}

}  // namespace
}  // namespace tarnwick::store
