#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "../test_support/runtime_test_support.h"
#include "session/runtime/local_runtime.h"
#include "store/sqlite_store.h"

namespace tarnwick::session {
namespace {

using namespace test_support;
namespace copy_state = grilling::store_copy_state;

// Forwards to the store the runtime opened, but lists each Grilling `copies` times and refuses
// every listing after the first `listings_allowed`.
class ListingStore final : public test_support::ForwardingStore {
 public:
  ListingStore(config::OwnedGrillingStore inner, int listings_allowed, int copies)
      : inner_(std::move(inner)), listings_left_(listings_allowed), copies_(copies) {}

  store::StoreResult<std::vector<grilling::Grilling>> load_all_grillings() override {
    if (listings_left_ == 0) return std::unexpected(store::StoreError::persistence("refused"));
    --listings_left_;
    auto all = inner_->load_all_grillings();
    if (!all) return all;
    std::vector<grilling::Grilling> listed;
    for (const auto& g : *all) listed.insert(listed.end(), static_cast<std::size_t>(copies_), g);
    return listed;
  }

 protected:
  store::GrillingStore& inner() const override { return *inner_; }

 private:
  config::OwnedGrillingStore inner_;
  int listings_left_;
  int copies_;
};

constexpr int kUnlimited = -1;

void wrap_listing(LocalGrillingRuntime& runtime, const std::string& store_id, int listings_allowed,
                  int copies = 1) {
  auto position = runtime.connected().session().position_of(store_id);
  ASSERT_TRUE(position);
  auto& slot = runtime.connected().session().stores()[*position];
  slot = config::OwnedGrillingStore(new ListingStore(std::move(slot), listings_allowed, copies),
                                    [](store::GrillingStore* s) { delete s; });
}

grilling::Grilling new_grilling(const store::GrillingStore& home,
                                const grilling::RuntimeSelection& selection) {
  return grilling::Grilling::new_with_id(grilling::GrillingId::make(),
                                         grilling::GrillingBrief{"Brief", "Body", {}}, "ada",
                                         selection, home.connection().authority_id);
}

enum class Source { kAuthoritative, kRetired, kRetiredAnsweredSince, kRetiredElsewhere, kAbsent };

// A move from `source` to `destination` stopped after its stage step (kAuthoritative) or after
// its retire step (kRetired; kRetiredAnsweredSince: with an Answer on the retired source that
// the staged copy lacks); or a staged copy whose source copy points elsewhere or is gone.
grilling::GrillingId half_moved(store::GrillingStore& source, store::GrillingStore& destination,
                                Source state, const grilling::RuntimeSelection& selection) {
  grilling::Grilling g = new_grilling(source, selection);
  const std::string& to = destination.connection().authority_id;
  if (state == Source::kRetiredAnsweredSince) {
    const grilling::DriveId initial = g.drives.front().id;
    EXPECT_TRUE(g.start_drive("ada", initial));
    EXPECT_TRUE(g.complete_drive(
        "ada", initial,
        grilling::drive_result::InitialQuestions{
            {grilling::InitialQuestion::make("Scope", "Which stores stay?", std::nullopt)}}));
  }
  EXPECT_TRUE(destination.persist_grilling(
      g.copy_for_destination_staged(to, "ada", source.connection().authority_id)));
  switch (state) {
    case Source::kAuthoritative:
      break;
    case Source::kRetired:
      g.mark_migrated_source_inactive(to);
      break;
    case Source::kRetiredAnsweredSince:
      g.mark_migrated_source_inactive(to);
      // A teammate's Answer whose comment landed right after the retire: every read of a
      // tracker folds it in.
      EXPECT_TRUE(g.append_answer_response_with_attachments(
          grilling::AnswerSubmissionId::make(), grilling::DriveId::make(),
          grilling::QuestionTurnRef{g.threads.front().id, 1}, "bob",
          grilling::AnswerResponse{"The local one.", std::nullopt}, {}));
      break;
    case Source::kRetiredElsewhere:
      g.mark_migrated_source_inactive(store::authority_id("memory", "elsewhere"));
      break;
    case Source::kAbsent:
      return g.id;
  }
  EXPECT_TRUE(source.persist_grilling(g));
  return g.id;
}

// A Grilling of the store's actor whose Initial Drive the store has marked Running.
grilling::GrillingId running_drive(store::GrillingStore& store,
                                   const grilling::RuntimeSelection& selection) {
  auto created =
      store.create_grilling(store::CreateGrilling::make({"Brief", "Body", {}}, selection));
  if (!created) {
    ADD_FAILURE() << store::describe(created.error());
    std::abort();
  }
  EXPECT_TRUE(store.start_drive(created->id, created->drives.front().id));
  return created->id;
}

template <class State>
bool copy_is(const store::MemoryStore& store, const grilling::GrillingId& id) {
  auto found = store.grillings().find(id);
  return found != store.grillings().end() &&
         std::holds_alternative<State>(found->second.copy_state);
}

template <class Status>
bool first_drive_is(const store::MemoryStore& store, const grilling::GrillingId& id) {
  return std::holds_alternative<Status>(store.grillings().at(id).drives.front().status);
}

std::vector<RecoveryFailure> failures_of(const RuntimeFixture& f,
                                         const std::vector<std::string>& names) {
  std::vector<RecoveryFailure> out;
  for (const auto& name : names) {
    out.push_back({f.store_id(name), std::string(kStoreRecoveryFailedMessage)});
  }
  return out;
}

// Two connections, "Local" (active) and "Team", each with its own in-memory store.
struct World {
  RuntimeFixture& f;
  LocalGrillingRuntime& runtime;
  store::MemoryStore& local() { return f.store("Local"); }
  store::MemoryStore& team() { return f.store("Team"); }
};

struct Case {
  std::string name;
  // Connections whose store does not open.
  std::vector<std::string> unopened;
  std::function<void(World&)> arrange;
  // Stores listed with "Store recovery failed", in order.
  std::vector<std::string> listed;
  // What the stores hold afterwards; gets what arrange left in `id`.
  std::function<void(World&, const grilling::GrillingId&)> check;
};

TEST(RecoveryTest, PassOverTheConnectedStores) {
  std::optional<grilling::GrillingId> id;
  const std::vector<Case> cases = {
      {"nothing to recover", {}, [](World&) {}, {}, {}},
      {"no connected store", {"Local", "Team"}, [](World&) {}, {}, {}},
      {"staged copy whose source is not connected",
       {"Team"},
       [&](World& w) { id = half_moved(w.team(), w.local(), Source::kRetired, w.f.selection()); },
       {"Local"},
       [](World& w, const grilling::GrillingId& g) {
         EXPECT_TRUE(copy_is<copy_state::MigrationStaged>(w.local(), g));
       }},
      {"source copy still authoritative",
       {},
       [&](World& w) {
         id = half_moved(w.local(), w.team(), Source::kAuthoritative, w.f.selection());
       },
       {"Team"},
       [](World& w, const grilling::GrillingId& g) {
         EXPECT_TRUE(copy_is<copy_state::MigrationStaged>(w.team(), g));
         EXPECT_TRUE(copy_is<copy_state::Authoritative>(w.local(), g));
       }},
      {"source copy retired towards the destination",
       {},
       [&](World& w) { id = half_moved(w.local(), w.team(), Source::kRetired, w.f.selection()); },
       {},
       [](World& w, const grilling::GrillingId& g) {
         EXPECT_TRUE(copy_is<copy_state::Authoritative>(w.team(), g));
         EXPECT_TRUE(copy_is<copy_state::Inactive>(w.local(), g));
       }},
      {"source copy retired with an Answer its staged copy lacks",
       {},
       [&](World& w) {
         id = half_moved(w.local(), w.team(), Source::kRetiredAnsweredSince, w.f.selection());
       },
       {},
       [](World& w, const grilling::GrillingId& g) {
         EXPECT_TRUE(copy_is<copy_state::Authoritative>(w.team(), g));
         EXPECT_TRUE(copy_is<copy_state::Inactive>(w.local(), g));
         const auto& moved = w.team().grillings().at(g);
         ASSERT_EQ(moved.threads.size(), 1u);
         ASSERT_EQ(moved.threads.front().questions.front().answers.size(), 1u);
         EXPECT_EQ(moved.threads.front().questions.front().answers.front().body, "The local one.");
       }},
      {"source copy retired towards another store",
       {},
       [&](World& w) {
         id = half_moved(w.local(), w.team(), Source::kRetiredElsewhere, w.f.selection());
       },
       {"Team"},
       [](World& w, const grilling::GrillingId& g) {
         EXPECT_TRUE(copy_is<copy_state::MigrationStaged>(w.team(), g));
       }},
      {"source copy gone",
       {},
       [&](World& w) { id = half_moved(w.local(), w.team(), Source::kAbsent, w.f.selection()); },
       {"Team"},
       {}},
      {"source unreadable: source and destination listed",
       {},
       [&](World& w) {
         id = half_moved(w.local(), w.team(), Source::kRetired, w.f.selection());
         w.local().set_offline(true);
       },
       {"Local", "Team"},
       [](World& w, const grilling::GrillingId& g) {
         EXPECT_TRUE(copy_is<copy_state::MigrationStaged>(w.team(), g));
       }},
      {"resumed migration fails its write",
       {},
       [&](World& w) {
         id = half_moved(w.local(), w.team(), Source::kRetired, w.f.selection());
         w.team().fail_next_save();
       },
       {"Team"},
       {}},
      {"interrupting Drives fails while listing works",
       {},
       [&](World& w) {
         id = running_drive(w.local(), w.f.selection());
         w.local().fail_next_save();
       },
       {"Local"},
       [](World& w, const grilling::GrillingId& g) {
         EXPECT_TRUE(first_drive_is<grilling::drive_status::Running>(w.local(), g));
       }},
      {"two failing steps of one store: one entry",
       {},
       [&](World& w) {
         half_moved(w.local(), w.team(), Source::kAuthoritative, w.f.selection());
         id = running_drive(w.team(), w.f.selection());
         w.team().fail_next_save();
       },
       {"Team"},
       {}},
      {"entries in the order of the first failure",
       {},
       [&](World& w) {
         id = running_drive(w.local(), w.f.selection());
         w.local().fail_next_save();
         w.team().set_offline(true);
       },
       {"Team", "Local"},
       {}},
      {"listing fails only when the queue is built",
       {},
       // One listing to find staged copies, one to interrupt Drives.
       [&](World& w) { wrap_listing(w.runtime, w.f.store_id("Team"), 2); },
       {},
       {}},
      {"listing fails from interrupting Drives on",
       {},
       [&](World& w) {
         id = running_drive(w.team(), w.f.selection());
         wrap_listing(w.runtime, w.f.store_id("Team"), 1);
       },
       {"Team"},
       {}},
      {"Running Drive interrupted",
       {},
       [&](World& w) { id = running_drive(w.team(), w.f.selection()); },
       {},
       [](World& w, const grilling::GrillingId& g) {
         EXPECT_TRUE(first_drive_is<grilling::drive_status::Interrupted>(w.team(), g));
       }},
  };

  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    id.reset();
    RuntimeFixture f;
    f.add_store("Team");
    f.add_provider();
    for (const auto& name : c.unopened) f.fail_open(name);
    World w{f, f.load()};
    c.arrange(w);
    // Whatever an earlier pass listed is replaced.
    w.runtime.grillings().recovery().failures = {
        {"store-stale", std::string(kStoreRecoveryFailedMessage)}};

    const contract::GrillingWorkspaceDto snapshot = w.runtime.recover();

    EXPECT_EQ(w.runtime.grillings().recovery().failures, failures_of(f, c.listed));
    const bool local_listed = std::ranges::count(c.listed, std::string("Local")) == 1;
    EXPECT_EQ(
        std::ranges::count(snapshot.store_failures,
                           contract::StoreFailureDto{f.store_id("Local"),
                                                     std::string(kStoreRecoveryFailedMessage)}),
        local_listed ? 1 : 0);
    if (c.check) {
      ASSERT_TRUE(id);
      c.check(w, *id);
    }
  }
}

TEST(RecoveryTest, StagedCopyListedTwiceIsResumedOnce) {
  std::vector<std::size_t> source_reads;
  for (int copies : {1, 2}) {
    SCOPED_TRACE(copies);
    RuntimeFixture f;
    f.add_store("Team");
    auto& runtime = f.load();
    const auto id = half_moved(f.store("Local"), f.store("Team"), Source::kRetired, f.selection());
    wrap_listing(runtime, f.store_id("Team"), kUnlimited, copies);
    const std::size_t before = f.store("Local").calls().loads;

    runtime.recover();

    source_reads.push_back(f.store("Local").calls().loads - before);
    EXPECT_TRUE(runtime.grillings().recovery().failures.empty());
    EXPECT_TRUE(copy_is<copy_state::Authoritative>(f.store("Team"), id));
  }
  EXPECT_EQ(source_reads[0], source_reads[1]);
}

TEST(RecoveryTest, NextPassReplacesTheList) {
  RuntimeFixture f;
  f.add_store("Team");
  auto& runtime = f.load();
  f.store("Team").set_offline(true);
  runtime.recover();
  ASSERT_EQ(runtime.grillings().recovery().failures, failures_of(f, {"Team"}));

  f.store("Team").set_offline(false);
  runtime.recover();
  EXPECT_TRUE(runtime.grillings().recovery().failures.empty());
}

// The status the workspace shows for the Grilling's first Drive; none when it is not listed.
std::optional<contract::DriveStatusDto> shown_status(const contract::GrillingWorkspaceDto& w,
                                                     const grilling::GrillingId& id) {
  for (const auto& g : w.grillings) {
    if (g.id == id.to_string()) return g.drives.front().status;
  }
  return std::nullopt;
}

// A listing that leaves out a Grilling whose Answers could not be read is a failed read: the
// pass recovers what it could read and counts the store as not recovered; each snapshot runs the
// pass for it again, before it lists anything, so the Grilling shows Interrupted the first time
// it shows at all, and what the failed pass left behind goes.
TEST(RecoveryTest, AStoreNotReadWholeIsRecoveredWhenItsGrillingsCanBeRead) {
  RuntimeFixture f;
  f.add_store("Team");
  f.add_provider();
  auto& runtime = f.load();
  store::MemoryStore& local = f.store("Local");
  const auto readable = running_drive(local, f.selection());
  const auto unreadable = running_drive(local, f.selection());
  const auto staged = half_moved(f.store("Team"), local, Source::kRetired, f.selection());
  // The staged copy's source copy, in Team, cannot be read either.
  f.steps->set_unreadable({unreadable.to_string(), staged.to_string()});

  runtime.recover();
  EXPECT_TRUE(first_drive_is<grilling::drive_status::Interrupted>(local, readable));
  EXPECT_TRUE(first_drive_is<grilling::drive_status::Running>(local, unreadable));
  EXPECT_TRUE(copy_is<copy_state::MigrationStaged>(local, staged));
  EXPECT_EQ(runtime.grillings().recovery().failures, failures_of(f, {"Local", "Team"}));

  // Still unreadable: nothing more is recovered, and nothing shows it Running.
  auto waiting = runtime.workspace();
  EXPECT_EQ(shown_status(waiting, unreadable), std::nullopt);
  EXPECT_TRUE(first_drive_is<grilling::drive_status::Running>(local, unreadable));
  EXPECT_EQ(runtime.grillings().recovery().failures, failures_of(f, {"Local", "Team"}));

  f.steps->set_unreadable({});
  auto read = runtime.workspace();
  EXPECT_EQ(shown_status(read, unreadable), contract::DriveStatusDto::kInterrupted);
  EXPECT_TRUE(first_drive_is<grilling::drive_status::Interrupted>(local, unreadable));
  EXPECT_TRUE(copy_is<copy_state::Authoritative>(local, staged));
  EXPECT_TRUE(runtime.grillings().recovery().failures.empty());
  EXPECT_TRUE(runtime.grillings().recovery().left.empty());
  EXPECT_TRUE(std::ranges::none_of(read.store_failures, [&](const contract::StoreFailureDto& f) {
    return f.message == kStoreRecoveryFailedMessage;
  }));
}

// A Drive this process runs is Running in its store for good reason: a snapshot that recovers a
// store while it runs interrupts every other Running Drive, and leaves that one be.
TEST(RecoveryTest, ARecoveryWhileADriveRunsLeavesThatDriveRunning) {
  RuntimeFixture f;
  f.add_provider();
  auto& runtime = f.load();
  store::MemoryStore& local = f.store("Local");
  const auto left = running_drive(local, f.selection());
  f.steps->set_unreadable({left.to_string()});
  runtime.recover();
  ASSERT_TRUE(first_drive_is<grilling::drive_status::Running>(local, left));

  auto created =
      local.create_grilling(store::CreateGrilling::make({"Brief", "Body", {}}, f.selection()));
  ASSERT_TRUE(created);
  auto due = runtime.connected().session().prepare_due_now(
      *runtime.connected().session().position_of(f.store_id("Local")), created->id,
      created->drives.front().id);
  ASSERT_TRUE(due && due->prepared);
  RunnerLease lease = runtime.grillings().prepare_and_lease(std::move(*due->prepared));

  f.steps->set_unreadable({});
  auto shown = runtime.workspace();
  EXPECT_EQ(shown_status(shown, left), contract::DriveStatusDto::kInterrupted);
  EXPECT_TRUE(first_drive_is<grilling::drive_status::Running>(local, created->id));
  EXPECT_TRUE(runtime.grillings().recovery().left.empty());
}

// What keeps a start from reading what it must recover, and what lets it read again.
struct Unreadable {
  const char* name;
  std::function<void(RuntimeFixture&, const grilling::GrillingId& crashed)> unreadable;
  std::function<void(RuntimeFixture&)> readable;
};
std::vector<Unreadable> unreadable_at_start() {
  return {
      {"a Grilling whose Answers could not be read",
       [](RuntimeFixture& f, const grilling::GrillingId& crashed) {
         f.steps->set_unreadable({crashed.to_string()});
       },
       [](RuntimeFixture& f) { f.steps->set_unreadable({}); }},
      {"a store that could not be listed",
       [](RuntimeFixture& f, const grilling::GrillingId&) { f.store("Local").set_offline(true); },
       [](RuntimeFixture& f) { f.store("Local").set_offline(false); }},
  };
}

// The last run crashed while it ran the Initial Drive of a new Grilling of the local store; that
// Grilling, whose Drive is Running in its store.
grilling::Grilling crashed_while_running(RuntimeFixture& f) {
  auto& last = f.load();
  store::MemoryStore& local = f.store("Local");
  auto created =
      local.create_grilling(store::CreateGrilling::make({"Brief", "Body", {}}, f.selection()));
  if (!created) std::abort();
  auto due = last.connected().session().prepare_due_now(
      *last.connected().session().position_of(f.store_id("Local")), created->id,
      created->drives.front().id);
  if (!due || !due->prepared) std::abort();
  {
    RunnerLease lease = last.grillings().prepare_and_lease(std::move(*due->prepared));
    f.crash();
  }
  EXPECT_TRUE(first_drive_is<grilling::drive_status::Running>(local, created->id));
  return *created;
}

// A Drive the same user begins on another host after this one started is never interrupted by
// what recovery tries again later: only the Drives known to be Running at the start are, once
// their store or Grilling can be read.
TEST(RecoveryTest, ARetryInterruptsOnlyWhatWasRunningAtTheStart) {
  for (const auto& c : unreadable_at_start()) {
    SCOPED_TRACE(c.name);
    RuntimeFixture f;
    f.add_provider();
    store::MemoryStore& local = f.store("Local");
    const grilling::GrillingId crashed = crashed_while_running(f).id;

    auto& runtime = f.load();
    c.unreadable(f, crashed);
    runtime.recover();
    EXPECT_TRUE(first_drive_is<grilling::drive_status::Running>(local, crashed));
    EXPECT_EQ(runtime.grillings().recovery().failures, failures_of(f, {"Local"}));

    // Meanwhile the same user begins a Drive on another host.
    c.readable(f);
    const auto later = running_drive(local, f.selection());
    const auto shown = runtime.workspace();
    EXPECT_EQ(shown_status(shown, crashed), contract::DriveStatusDto::kInterrupted);
    EXPECT_EQ(shown_status(shown, later), contract::DriveStatusDto::kRunning);
    EXPECT_TRUE(first_drive_is<grilling::drive_status::Running>(local, later));
    EXPECT_TRUE(runtime.grillings().recovery().failures.empty());
    EXPECT_TRUE(runtime.grillings().recovery().left.empty());
  }
}

// A Drive sent back by a retry and started again on the user's other host after this start keeps
// its id: recovery's later retry, whether the journal named the Drive or the start read it, leaves
// that new run Running and is done with the old one.
TEST(RecoveryTest, ARetryLeavesALaterRunOfANamedDriveRunning) {
  for (const auto& c : unreadable_at_start()) {
    SCOPED_TRACE(c.name);
    RuntimeFixture f;
    f.add_provider();
    store::MemoryStore& local = f.store("Local");
    const grilling::Grilling crashed = crashed_while_running(f);
    const grilling::DriveId drive = crashed.drives.front().id;

    auto& runtime = f.load();
    c.unreadable(f, crashed.id);
    runtime.recover();
    ASSERT_EQ(runtime.grillings().recovery().failures, failures_of(f, {"Local"}));

    // The user's other host interrupts the run, the user retries it there, and it runs again.
    c.readable(f);
    grilling::Grilling again = local.grillings().at(crashed.id);
    again.interrupt_running_drives();
    ASSERT_TRUE(again.retry_drive("ada", drive));
    ASSERT_TRUE(again.start_drive("ada", drive));
    ASSERT_TRUE(local.persist_grilling(again));

    const auto shown = runtime.workspace();
    EXPECT_EQ(shown_status(shown, crashed.id), contract::DriveStatusDto::kRunning);
    EXPECT_EQ(local.grillings().at(crashed.id), again);
    EXPECT_TRUE(runtime.grillings().recovery().failures.empty());
    EXPECT_TRUE(runtime.grillings().recovery().left.empty());
  }
}

// A retry whose write is refused leaves the store waiting, still said to have failed its
// recovery; the next snapshot tries again, and once it succeeds the failure goes.
TEST(RecoveryTest, ARefusedRetryIsTriedAgainUntilItSucceeds) {
  for (bool unread_at_start : {false, true}) {
    SCOPED_TRACE(unread_at_start ? "unread at start" : "write refused at start");
    RuntimeFixture f;
    f.add_provider();
    auto& runtime = f.load();
    store::MemoryStore& local = f.store("Local");
    const auto crashed = running_drive(local, f.selection());
    if (unread_at_start) {
      f.steps->set_unreadable({crashed.to_string()});
    } else {
      local.fail_next_save();
    }
    runtime.recover();
    ASSERT_TRUE(first_drive_is<grilling::drive_status::Running>(local, crashed));
    ASSERT_EQ(runtime.grillings().recovery().failures, failures_of(f, {"Local"}));

    f.steps->set_unreadable({});
    local.fail_next_save();
    static_cast<void>(runtime.workspace());
    EXPECT_TRUE(first_drive_is<grilling::drive_status::Running>(local, crashed));
    EXPECT_EQ(runtime.grillings().recovery().failures, failures_of(f, {"Local"}));
    EXPECT_FALSE(runtime.grillings().recovery().left.empty());

    const auto shown = runtime.workspace();
    EXPECT_EQ(shown_status(shown, crashed), contract::DriveStatusDto::kInterrupted);
    EXPECT_TRUE(runtime.grillings().recovery().failures.empty());
    EXPECT_TRUE(runtime.grillings().recovery().left.empty());
  }
}

// While a Drive is out on a lease it is Running in its store; the pass must leave it, and every
// other Running Drive, for the lease's own finish, but still resume migrations.
TEST(RecoveryTest, LeaseKeepsRunningDrivesRunning) {
  for (bool leased : {false, true}) {
    SCOPED_TRACE(leased ? "leased" : "not leased");
    RuntimeFixture f;
    f.add_store("Team");
    f.add_provider();
    auto& runtime = f.load();
    store::MemoryStore& local = f.store("Local");
    store::MemoryStore& team = f.store("Team");
    const auto other = running_drive(team, f.selection());
    const auto moved = half_moved(team, local, Source::kRetired, f.selection());

    grilling::GrillingId own;
    std::optional<RunnerLease> lease;
    if (leased) {
      auto created =
          local.create_grilling(store::CreateGrilling::make({"Brief", "Body", {}}, f.selection()));
      ASSERT_TRUE(created);
      own = created->id;
      auto due = runtime.connected().session().prepare_due_now(
          *runtime.connected().session().position_of(f.store_id("Local")), own,
          created->drives.front().id);
      ASSERT_TRUE(due && due->prepared);
      lease.emplace(runtime.grillings().prepare_and_lease(std::move(*due->prepared)));
      ASSERT_TRUE(runtime.connected().leased());
    } else {
      own = running_drive(local, f.selection());
    }

    runtime.recover();

    if (leased) {
      EXPECT_TRUE(first_drive_is<grilling::drive_status::Running>(local, own));
      EXPECT_TRUE(first_drive_is<grilling::drive_status::Running>(team, other));
    } else {
      EXPECT_TRUE(first_drive_is<grilling::drive_status::Interrupted>(local, own));
      EXPECT_TRUE(first_drive_is<grilling::drive_status::Interrupted>(team, other));
    }
    EXPECT_TRUE(copy_is<copy_state::Authoritative>(local, moved));
    EXPECT_TRUE(runtime.grillings().recovery().failures.empty());
  }
}

TEST(RecoveryTest, ResumesAMigrationBetweenSqliteFiles) {
  RuntimeFixture f(/*real_sqlite=*/true);
  const std::string team_id = f.add_store("Team");
  auto& runtime = f.load();
  store::GrillingStore& local = runtime.connected().session().store_at(
      *runtime.connected().session().position_of(f.store_id("Local")));
  store::GrillingStore& team =
      runtime.connected().session().store_at(*runtime.connected().session().position_of(team_id));
  const auto id = half_moved(local, team, Source::kRetired, f.selection());

  runtime.recover();

  EXPECT_TRUE(runtime.grillings().recovery().failures.empty());
  auto reopened = store::SqliteStore::open_with_actor_profile(
      f.config_dir() / "Team.sqlite3", team_id, config::StoreActorProfile::make("ada", "ada", {}));
  ASSERT_TRUE(reopened);
  auto moved = (*reopened)->load_grilling(id);
  ASSERT_TRUE(moved && *moved);
  EXPECT_TRUE(std::holds_alternative<copy_state::Authoritative>((*moved)->copy_state));
  EXPECT_EQ((*moved)->authoritative_store, team.connection().authority_id);
  auto retired = local.load_grilling(id);
  ASSERT_TRUE(retired && *retired);
  EXPECT_EQ((*retired)->copy_state,
            grilling::StoreCopyState(copy_state::Inactive{team.connection().authority_id}));
}

}  // namespace
}  // namespace tarnwick::session
