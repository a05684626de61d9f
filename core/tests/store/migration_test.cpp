// Moving a Grilling between two stores: every pair of copies a run can find, every write and
// read-back failing in each of the ways a back end fails, a tracker source that another user
// changes during the run, and a real move between two SQLite files that is stopped half way and
// finished after reopening them.

#include "store/migration.h"

#include <gtest/gtest.h>

#include <array>
#include <cctype>
#include <cstddef>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "fake_tracker.h"
#include "faulty_store.h"
#include "store/memory_store.h"
#include "store/sqlite_store.h"
#include "store/tracker_encoding.h"
#include "store_test_support.h"

namespace tarnwick::store {
namespace {

using namespace testing;
using grilling::Grilling;
using grilling::GrillingErrorKind;

constexpr std::string_view kNewAuthor = "ada@destination";
constexpr std::string_view kElsewhere = "authority-v1-memory-elsewhere";

StoreConnection connection_named(std::string id, std::string_view key, std::string_view actor) {
  StoreConnection connection = MemoryStore::connection_for(actor, key);
  connection.id = std::move(id);
  return connection;
}

// The source Grilling's Drives.
enum class Base { kAnswered, kRunning, kSupersededRunning, kFailed };

Grilling base_grilling(Base base) {
  Grilling g = grilling_with_answered_threads(2);
  if (base == Base::kAnswered) return g;
  const grilling::DriveId drive = drive_for(g, turn_of(g, 0));
  must(g.start_drive(kAuthor, drive));
  if (base == Base::kSupersededRunning) g.drives[must(g.drive_index(drive))].superseded = true;
  if (base == Base::kFailed) must(g.fail_drive_with_reason(kAuthor, drive, "boom", std::nullopt));
  return g;
}

// What a store holds for the Grilling, named after the copies of a migration.
enum class Held {
  kNothing,
  kOriginal,  // Authoritative in the source
  kStaged,
  kActivated,
  kInactive,  // retired towards the destination
  kGarbledStaged,
  kGarbledActivated,
  kGarbledInactive,
  kInactiveElsewhere,       // retired towards a third store
  kInactiveOddStore,        // migrated_to the destination, authoritative_store a third store
  kSourceStaged,            // a staged copy sitting in the source
  kAuthoritativeElsewhere,  // Authoritative, for a third store
  kStagedOtherAuthor,       // staged by a run with another new author
  kOlderStaged,             // staged by an earlier run, from the source before it changed
  kArchived,
  kArchivedInactive,
  kUnknown,
};

constexpr std::array kAllHeld = {
    Held::kNothing,           Held::kOriginal,        Held::kStaged,
    Held::kActivated,         Held::kInactive,        Held::kGarbledStaged,
    Held::kGarbledActivated,  Held::kGarbledInactive, Held::kInactiveElsewhere,
    Held::kInactiveOddStore,  Held::kSourceStaged,    Held::kAuthoritativeElsewhere,
    Held::kStagedOtherAuthor, Held::kOlderStaged,     Held::kArchived,
    Held::kArchivedInactive,
};

constexpr std::string_view held_name(Held held) {
  constexpr std::array<std::string_view, 17> kNames = {"nothing",
                                                       "original",
                                                       "staged",
                                                       "activated",
                                                       "inactive",
                                                       "garbled staged",
                                                       "garbled activated",
                                                       "garbled inactive",
                                                       "inactive elsewhere",
                                                       "inactive odd store",
                                                       "source staged",
                                                       "authoritative elsewhere",
                                                       "staged other author",
                                                       "older staged",
                                                       "archived",
                                                       "archived inactive",
                                                       "unknown"};
  return kNames[static_cast<std::size_t>(held)];
}

void PrintTo(Held held, std::ostream* os) { *os << held_name(held); }

// Two memory stores behind fault injectors sharing one plan, and the copies of one Grilling.
class Scene {
 public:
  explicit Scene(Base base = Base::kAnswered)
      : original_(owned_by(base_grilling(base), source_memory_)) {
    const std::string& from = source_memory_.connection().authority_id;
    const std::string& to = destination_memory_.connection().authority_id;
    staged_ = original_.copy_for_destination_staged(to, std::string(kNewAuthor), from);
    activated_ = staged_;
    activated_.activate_staged_destination();
    inactive_ = original_;
    inactive_.mark_migrated_source_inactive(to);
  }

  std::optional<Grilling> copy(Held held) const {
    const std::string& from = source_memory_.connection().authority_id;
    const std::string& to = destination_memory_.connection().authority_id;
    Grilling g = original_;
    switch (held) {
      case Held::kNothing:
      case Held::kUnknown:
        return std::nullopt;
      case Held::kOriginal:
        return original_;
      case Held::kStaged:
        return staged_;
      case Held::kActivated:
        return activated_;
      case Held::kInactive:
        return inactive_;
      case Held::kGarbledStaged:
        return garbled(staged_);
      case Held::kGarbledActivated:
        return garbled(activated_);
      case Held::kGarbledInactive:
        return garbled(inactive_);
      case Held::kInactiveElsewhere:
        g.mark_migrated_source_inactive(std::string(kElsewhere));
        return g;
      case Held::kInactiveOddStore:
        g = inactive_;
        g.authoritative_store = kElsewhere;
        return g;
      case Held::kSourceStaged:
        return original_.copy_for_destination_staged(from, std::string(kAuthor),
                                                     std::string(kElsewhere));
      case Held::kAuthoritativeElsewhere:
        g.authoritative_store = kElsewhere;
        return g;
      case Held::kStagedOtherAuthor:
        return original_.copy_for_destination_staged(to, "someone else", from);
      case Held::kOlderStaged:
        g.runtime_selection = sample_selection("an older model");
        return g.copy_for_destination_staged(to, std::string(kNewAuthor), from);
      case Held::kArchived:
        must(g.archive(kAuthor));
        return g;
      case Held::kArchivedInactive:
        must(g.archive(kAuthor));
        g.mark_migrated_source_inactive(to);
        return g;
    }
    return std::nullopt;
  }

  // Stores the copies directly, past the fault injectors.
  void hold(Held in_source, Held in_destination) {
    if (auto g = copy(in_source)) ASSERT_TRUE(source_memory_.persist_grilling(*g));
    if (auto g = copy(in_destination)) ASSERT_TRUE(destination_memory_.persist_grilling(*g));
  }

  Held in_source() const { return identify(source_memory_); }
  Held in_destination() const { return identify(destination_memory_); }

  StoreResult<MigrationReceipt> migrate(std::string_view new_author = kNewAuthor) {
    return migrate_grilling(source, destination, original_.id, std::string(new_author));
  }

  MigrationReceipt receipt() const {
    return MigrationReceipt{"store-source", "store-destination", original_.id};
  }
  const Grilling& original() const { return original_; }

 private:
  Held identify(const MemoryStore& store) const {
    auto it = store.grillings().find(original_.id);
    std::optional<Grilling> held;
    if (it != store.grillings().end()) held = it->second;
    for (Held candidate : kAllHeld) {
      if (copy(candidate) == held) return candidate;
    }
    return Held::kUnknown;
  }

  MemoryStore source_memory_{connection_named("store-source", "source", kAuthor)};
  MemoryStore destination_memory_{connection_named("store-destination", "destination", kNewAuthor)};

 public:
  FaultPlan plan;
  FaultyStore source{source_memory_, plan};
  FaultyStore destination{destination_memory_, plan};

 private:
  Grilling original_;
  Grilling staged_;
  Grilling activated_;
  Grilling inactive_;
};

// A test name from a case's description.
constexpr auto case_name = [](const auto& info) {
  std::string name(info.param.name);
  for (char& ch : name) {
    if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
  }
  return name;
};

StoreError expected_error(StoreErrorKind kind, const grilling::GrillingId& id) {
  switch (kind) {
    case StoreErrorKind::kGrillingNotFound:
      return StoreError::grilling_not_found(id);
    case StoreErrorKind::kMigrationDriveRunning:
      return StoreError::migration_drive_running(id);
    case StoreErrorKind::kDomain:
      return domain_error(GrillingErrorKind::kGrillingArchived);
    case StoreErrorKind::kMigrationStateConflict:
      return StoreError::migration_state_conflict();
    default:
      ADD_FAILURE() << "no expectation for " << name(kind);
      return {};
  }
}

// ---- What a run does with each pair of copies it finds ----

struct StateCase {
  std::string_view name;
  Held source;
  Held destination;
  // None: the run succeeds, leaving the retired source and the activated copy.
  std::optional<StoreErrorKind> error;
  std::size_t source_writes = 0;
  std::size_t destination_writes = 0;
  Base base = Base::kAnswered;
};

const StateCase kStateCases[] = {
    {"fresh", Held::kOriginal, Held::kNothing, {}, 1, 2},
    {"resumed after staging", Held::kOriginal, Held::kStaged, {}, 1, 1},
    {"destination already active", Held::kOriginal, Held::kActivated, {}, 1, 0},
    {"resumed after retiring", Held::kInactive, Held::kStaged, {}, 0, 1},
    {"already done", Held::kInactive, Held::kActivated, {}, 0, 0},
    {"due and failed Drives do not block",
     Held::kOriginal,
     Held::kNothing,
     {},
     1,
     2,
     Base::kFailed},
    {"a superseded running Drive does not block",
     Held::kOriginal,
     Held::kNothing,
     {},
     1,
     2,
     Base::kSupersededRunning},
    {"running Drive", Held::kOriginal, Held::kNothing, StoreErrorKind::kMigrationDriveRunning, 0, 0,
     Base::kRunning},
    {"not in the source", Held::kNothing, Held::kNothing, StoreErrorKind::kGrillingNotFound},
    {"archived", Held::kArchived, Held::kNothing, StoreErrorKind::kDomain},
    {"archived after retiring", Held::kArchivedInactive, Held::kActivated, StoreErrorKind::kDomain},
    {"retired but destination empty", Held::kInactive, Held::kNothing,
     StoreErrorKind::kMigrationStateConflict},
    {"retired but destination holds another copy", Held::kInactive, Held::kGarbledActivated,
     StoreErrorKind::kMigrationStateConflict},
    // A staged copy an earlier run made from the source as it was then gives way to the source
    // as it is now.
    {"staged from an older source", Held::kOriginal, Held::kOlderStaged, {}, 1, 2},
    {"retired, staged from an older source", Held::kInactive, Held::kOlderStaged, {}, 0, 2},
    {"retired towards another store", Held::kInactiveElsewhere, Held::kStaged,
     StoreErrorKind::kMigrationStateConflict},
    {"retired copy held for another store", Held::kInactiveOddStore, Held::kStaged,
     StoreErrorKind::kMigrationStateConflict},
    {"source is a staged copy", Held::kSourceStaged, Held::kNothing,
     StoreErrorKind::kMigrationStateConflict},
    {"source authoritative elsewhere", Held::kAuthoritativeElsewhere, Held::kNothing,
     StoreErrorKind::kMigrationStateConflict},
    {"destination holds another copy", Held::kOriginal, Held::kGarbledActivated,
     StoreErrorKind::kMigrationStateConflict},
    {"destination staged with another author", Held::kOriginal, Held::kStagedOtherAuthor,
     StoreErrorKind::kMigrationStateConflict},
};

class MigrationStateTest : public ::testing::TestWithParam<StateCase> {};

TEST_P(MigrationStateTest, ContinuesFromWhatItFindsOrRefusesWithoutWriting) {
  const StateCase& c = GetParam();
  Scene scene(c.base);
  scene.hold(c.source, c.destination);

  auto result = scene.migrate();

  if (c.error) {
    EXPECT_EQ(store_error_of(result), expected_error(*c.error, scene.original().id));
    EXPECT_EQ(scene.in_source(), c.source);
    EXPECT_EQ(scene.in_destination(), c.destination);
  } else {
    EXPECT_EQ(result, scene.receipt());
    EXPECT_EQ(scene.in_source(), Held::kInactive);
    EXPECT_EQ(scene.in_destination(), Held::kActivated);
  }
  EXPECT_EQ(scene.source.writes(), c.source_writes);
  EXPECT_EQ(scene.destination.writes(), c.destination_writes);
}

INSTANTIATE_TEST_SUITE_P(Pairs, MigrationStateTest, ::testing::ValuesIn(kStateCases), case_name);

TEST(MigrationTest, SameAuthorityIsRefusedBeforeAnythingIsRead) {
  MemoryStore first(connection_named("store-a", "shared", kAuthor));
  MemoryStore second(connection_named("store-b", "shared", kAuthor));
  Grilling g = owned_by(grilling_with_answered_threads(1), first);
  ASSERT_TRUE(first.persist_grilling(g));

  auto result = migrate_grilling(first, second, g.id, std::string(kNewAuthor));

  EXPECT_EQ(store_error_of(result), StoreError::same_store());
  EXPECT_EQ(first.calls().loads + second.calls().loads, 0u);
  EXPECT_EQ(first.grillings().at(g.id), g);
  EXPECT_TRUE(second.grillings().empty());
}

TEST(MigrationTest, SecondRunReturnsTheSameReceiptWithoutWriting) {
  Scene scene;
  scene.hold(Held::kOriginal, Held::kNothing);
  ASSERT_EQ(scene.migrate(), scene.receipt());
  ASSERT_EQ(scene.plan.writes_seen, 3u);

  EXPECT_EQ(scene.migrate(), scene.receipt());
  EXPECT_EQ(scene.plan.writes_seen, 3u);
}

TEST(MigrationTest, AfterTheMoveOnlyTheDestinationAcceptsChanges) {
  Scene scene;
  scene.hold(Held::kOriginal, Held::kNothing);
  ASSERT_EQ(scene.migrate(), scene.receipt());
  const grilling::GrillingId& id = scene.original().id;

  EXPECT_EQ(store_error_of(scene.source.archive_grilling(id)),
            StoreError::copy_not_authoritative(id));
  EXPECT_TRUE(scene.source.list_authoritative_grillings()->empty());
  ASSERT_EQ(scene.destination.list_active_grillings()->size(), 1u);
  EXPECT_EQ(scene.destination.archive_grilling(id), StoreResult<void>{});
}

TEST(MigrationTest, FailedActivationLeavesTheGrillingUsableInTheSource) {
  Scene scene;
  scene.hold(Held::kOriginal, Held::kNothing);
  scene.plan.writes[3] = WriteFault::fail();

  EXPECT_EQ(store_error_of(scene.migrate()), write_failed(3));

  const grilling::GrillingId& id = scene.original().id;
  ASSERT_EQ(scene.source.list_active_grillings()->size(), 1u);
  EXPECT_EQ(scene.source.archive_grilling(id), StoreResult<void>{});
  EXPECT_TRUE(scene.destination.list_authoritative_grillings()->empty());
}

// ---- Faults in each write and read-back ----
//
// The loads and writes of a run, numbered as the plan counts them. A write onto a copy already
// stored (all but the stage) is a change, which loads the copy right before it writes:
//   fresh:             load S, load D, write D (stage), load D, load S, write S (retire),
//                      load S, load D, write D (activate), load D, load D (final)
//   destination active: load S, load D, load S, write S (retire), load S, load D (final)
//   after retiring:    load S, load D, load D, load S, load D, write D (activate), load D,
//                      load D (final)
// When activation does not take effect, the undo loads and writes S, then loads S; when
// retiring fails, S is loaded again, and with the destination active D is loaded, written
// (demoted) and loaded.

struct FaultCase {
  std::string_view name;
  Held destination_before;
  std::map<std::size_t, WriteFault> writes;
  std::map<std::size_t, LoadFault> loads;
  std::optional<StoreError> error;  // none: the run succeeds
  Held source_after;
  Held destination_after;
  Held source_before = Held::kOriginal;
};

const StoreError kMismatch = StoreError::migration_read_back_mismatch();

const FaultCase kFaultCases[] = {
    // Reading what is there.
    {"source load fails",
     Held::kNothing,
     {},
     {{1, LoadFault::kFail}},
     load_failed(1),
     Held::kOriginal,
     Held::kNothing},
    {"destination load fails",
     Held::kNothing,
     {},
     {{2, LoadFault::kFail}},
     load_failed(2),
     Held::kOriginal,
     Held::kNothing},
    // Staging.
    {"stage fails",
     Held::kNothing,
     {{1, WriteFault::fail()}},
     {},
     write_failed(1),
     Held::kOriginal,
     Held::kNothing},
    {"stage applied but reported failed",
     Held::kNothing,
     {{1, WriteFault::apply_then_fail()}},
     {},
     write_failed(1),
     Held::kOriginal,
     Held::kStaged},
    {"stage lost",
     Held::kNothing,
     {{1, WriteFault::lose()}},
     {},
     kMismatch,
     Held::kOriginal,
     Held::kNothing},
    {"stage garbled",
     Held::kNothing,
     {{1, WriteFault::garble()}},
     {},
     kMismatch,
     Held::kOriginal,
     Held::kGarbledStaged},
    {"staged read-back fails",
     Held::kNothing,
     {},
     {{3, LoadFault::kFail}},
     load_failed(3),
     Held::kOriginal,
     Held::kStaged},
    // Retiring the source.
    {"retire fails",
     Held::kNothing,
     {{2, WriteFault::fail()}},
     {},
     write_failed(2),
     Held::kOriginal,
     Held::kStaged},
    {"retire applied but reported failed",
     Held::kNothing,
     {{2, WriteFault::apply_then_fail()}},
     {},
     std::nullopt,
     Held::kInactive,
     Held::kActivated},
    {"retire lost",
     Held::kNothing,
     {{2, WriteFault::lose()}},
     {},
     kMismatch,
     Held::kOriginal,
     Held::kStaged},
    {"retire garbled and reported failed",
     Held::kNothing,
     {{2, WriteFault{WriteEffect::kGarbled, true}}},
     {},
     write_failed(2),
     Held::kGarbledInactive,
     Held::kStaged},
    {"retire fails and the source cannot be read",
     Held::kNothing,
     {{2, WriteFault::fail()}},
     {{5, LoadFault::kFail}},
     write_failed(2),
     Held::kOriginal,
     Held::kStaged},
    {"retire fails and the source is gone",
     Held::kNothing,
     {{2, WriteFault::fail()}},
     {{5, LoadFault::kMissing}},
     write_failed(2),
     Held::kOriginal,
     Held::kStaged},
    {"source cannot be read right before the retire",
     Held::kNothing,
     {},
     {{4, LoadFault::kFail}},
     load_failed(4),
     Held::kOriginal,
     Held::kStaged},
    // Given up after the retire: the source is put back, so the Grilling stays live in one store.
    {"retired read-back fails, source restored",
     Held::kNothing,
     {},
     {{5, LoadFault::kFail}},
     load_failed(5),
     Held::kOriginal,
     Held::kStaged},
    // Retiring while the destination is already active: it goes back to staged.
    {"retire fails, destination demoted",
     Held::kActivated,
     {{1, WriteFault::fail()}},
     {},
     write_failed(1),
     Held::kOriginal,
     Held::kStaged},
    {"retire fails, demotion fails",
     Held::kActivated,
     {{1, WriteFault::fail()}, {2, WriteFault::fail()}},
     {},
     write_failed(2),
     Held::kOriginal,
     Held::kActivated},
    {"retire fails, demotion lost",
     Held::kActivated,
     {{1, WriteFault::fail()}, {2, WriteFault::lose()}},
     {},
     kMismatch,
     Held::kOriginal,
     Held::kActivated},
    {"retire fails, demoted copy cannot be read",
     Held::kActivated,
     {{1, WriteFault::fail()}},
     {{6, LoadFault::kFail}},
     load_failed(6),
     Held::kOriginal,
     Held::kStaged},
    {"retire applied but reported failed, destination active",
     Held::kActivated,
     {{1, WriteFault::apply_then_fail()}},
     {},
     std::nullopt,
     Held::kInactive,
     Held::kActivated},
    // Activating, and undoing the retirement when activation did not take effect.
    {"activation fails, source restored",
     Held::kNothing,
     {{3, WriteFault::fail()}},
     {},
     write_failed(3),
     Held::kOriginal,
     Held::kStaged},
    {"activation lost, source restored",
     Held::kNothing,
     {{3, WriteFault::lose()}},
     {},
     kMismatch,
     Held::kOriginal,
     Held::kStaged},
    {"activation applied but reported failed",
     Held::kNothing,
     {{3, WriteFault::apply_then_fail()}},
     {},
     std::nullopt,
     Held::kInactive,
     Held::kActivated},
    {"activation garbled, nothing undone",
     Held::kNothing,
     {{3, WriteFault::garble()}},
     {},
     kMismatch,
     Held::kInactive,
     Held::kGarbledActivated},
    {"activation fails and cannot be read back",
     Held::kNothing,
     {{3, WriteFault::fail()}},
     {{7, LoadFault::kFail}},
     write_failed(3),
     Held::kInactive,
     Held::kStaged},
    {"activation cannot be read back",
     Held::kNothing,
     {},
     {{7, LoadFault::kFail}},
     load_failed(7),
     Held::kInactive,
     Held::kActivated},
    {"undo fails",
     Held::kNothing,
     {{3, WriteFault::fail()}, {4, WriteFault::fail()}},
     {},
     write_failed(4),
     Held::kInactive,
     Held::kStaged},
    {"undo applied but reported failed",
     Held::kNothing,
     {{3, WriteFault::fail()}, {4, WriteFault::apply_then_fail()}},
     {},
     write_failed(3),
     Held::kOriginal,
     Held::kStaged},
    {"undo lost",
     Held::kNothing,
     {{3, WriteFault::fail()}, {4, WriteFault::lose()}},
     {},
     kMismatch,
     Held::kInactive,
     Held::kStaged},
    {"undone source cannot be read",
     Held::kNothing,
     {{3, WriteFault::fail()}},
     {{9, LoadFault::kFail}},
     load_failed(9),
     Held::kOriginal,
     Held::kStaged},
    {"final read-back misses",
     Held::kNothing,
     {},
     {{8, LoadFault::kMissing}},
     kMismatch,
     Held::kInactive,
     Held::kActivated},
    {"resumed activation fails, source restored",
     Held::kStaged,
     {{1, WriteFault::fail()}},
     {},
     write_failed(1),
     Held::kOriginal,
     Held::kStaged,
     Held::kInactive},
};

class MigrationFaultTest : public ::testing::TestWithParam<FaultCase> {};

TEST_P(MigrationFaultTest, EndsWithTheRightErrorAndCopies) {
  const FaultCase& c = GetParam();
  Scene scene;
  scene.hold(c.source_before, c.destination_before);
  scene.plan.writes = c.writes;
  scene.plan.loads = c.loads;

  auto result = scene.migrate();

  if (c.error) {
    EXPECT_EQ(store_error_of(result), c.error);
  } else {
    EXPECT_EQ(result, scene.receipt());
  }
  EXPECT_EQ(scene.in_source(), c.source_after);
  EXPECT_EQ(scene.in_destination(), c.destination_after);
}

INSTANTIATE_TEST_SUITE_P(Faults, MigrationFaultTest, ::testing::ValuesIn(kFaultCases), case_name);

// ---- A tracker source another user changes during the run ----

// Ada moves her Grilling out of a tracker that Bob uses too, into a store of her own.
class TrackerScene {
 public:
  TrackerScene() : original_(owned_by(grilling_with_threads(2), ada)) {
    EXPECT_TRUE(ada.persist_grilling(original_));
  }

  StoreResult<MigrationReceipt> migrate() {
    return migrate_grilling(ada, destination, original_.id, std::string(kNewAuthor));
  }
  MigrationReceipt receipt() const {
    return MigrationReceipt{ada.connection().id, "store-destination", original_.id};
  }
  const grilling::GrillingId& id() const { return original_.id; }
  const Grilling& original() const { return original_; }

  StoreResult<grilling::QuestionTurnRef> bob_claims(std::size_t thread) {
    return bob.claim_thread(original_.id, original_.threads[thread].id);
  }
  StoreResult<grilling::SubmissionReceipt> bob_answers(std::string_view text) {
    state->comment_author = "bob";
    return bob.submit_answer(original_.id, turn_of(original_, 0), text);
  }
  // Bob's Answer comment alone, its body write still to come.
  void bob_comments(std::string_view text) {
    const remote_tracker::StoredNativeAnswerMarker marker{original_.id,
                                                          turn_of(original_, 0),
                                                          grilling::AnswerSubmissionId::make(),
                                                          grilling::DriveId::make(),
                                                          std::nullopt,
                                                          {}};
    state->add_comment(
        state->issues.at(0).id,
        remote_tracker::answer_comment_body(text, *remote_tracker::write_answer_marker(marker)),
        "bob");
  }

  // The copy the destination holds once the Grilling moved as the source holds it now.
  Grilling moved_as_it_is() {
    Grilling activated =
        stored(ada, original_.id)
            .copy_for_destination_staged(destination_memory.connection().authority_id,
                                         std::string(kNewAuthor), ada.connection().authority_id);
    activated.activate_staged_destination();
    return activated;
  }
  // Live in exactly one of the two stores, and there as the source holds it now.
  void expect_live_only_in_the_destination() {
    EXPECT_EQ(ada.list_authoritative_grillings(), (std::vector<Grilling>{}));
    EXPECT_EQ(destination_memory.list_active_grillings(),
              (std::vector<Grilling>{moved_as_it_is()}));
  }
  // The other way round: the source authoritative, and no copy active in the destination. The
  // source as it is now.
  Grilling expect_live_only_in_the_source() {
    const Grilling source = stored(ada, id());
    EXPECT_EQ(ada.list_authoritative_grillings(), (std::vector<Grilling>{source}));
    EXPECT_EQ(destination_memory.list_active_grillings(), (std::vector<Grilling>{}));
    return source;
  }

  std::shared_ptr<FakeTrackerState> state = std::make_shared<FakeTrackerState>();
  FakeTrackerStore ada{MemoryStore::connection_for("ada"), FakeTracker(state)};
  FakeTrackerStore bob{MemoryStore::connection_for("bob"), FakeTracker(state)};
  MemoryStore destination_memory{connection_named("store-destination", "destination", kNewAuthor)};
  FaultPlan plan;
  FaultyStore destination{destination_memory, plan};

 private:
  Grilling original_;
};

std::vector<std::string> answer_bodies(const Grilling& g) {
  std::vector<std::string> out;
  for (const auto& answer : question_at(g, 0).answers) out.push_back(answer.body);
  return out;
}

// What Bob did moves with the Grilling, whenever it landed after the run read the source: before
// the retire's read of the issue right before its write, or, for an Answer comment, after it.
TEST(MigrationFromATracker, WhatATeammateDidMeanwhileMovesWithTheGrilling) {
  struct Case {
    const char* name;
    std::function<void(TrackerScene&)> meanwhile;
    std::function<void(const Grilling&)> carried;
  };
  const auto claimed = [](const Grilling& g) { EXPECT_EQ(question_at(g, 1).routed_to, "bob"); };
  const auto answered = [](const Grilling& g) {
    EXPECT_EQ(answer_bodies(g), std::vector<std::string>{"Bob's answer"});
  };
  const std::vector<Case> cases = {
      {"a claim after the stage",
       [](TrackerScene& scene) {
         scene.plan.after_write = [&](std::size_t write) {
           if (write == 1) EXPECT_TRUE(scene.bob_claims(1));
         };
       },
       claimed},
      {"an Answer after the stage",
       [](TrackerScene& scene) {
         scene.plan.after_write = [&](std::size_t write) {
           if (write == 1) EXPECT_TRUE(scene.bob_answers("Bob's answer"));
         };
       },
       answered},
      {"a claim right before the retire's write",
       [](TrackerScene& scene) {
         scene.state->before_current = [&](FakeTrackerState&) { EXPECT_TRUE(scene.bob_claims(1)); };
       },
       claimed},
      {"an Answer comment right after the retire's write",
       [](TrackerScene& scene) {
         scene.state->after_update = [&](FakeTrackerState&) { scene.bob_comments("Bob's answer"); };
       },
       answered},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TrackerScene scene;
    c.meanwhile(scene);

    EXPECT_EQ(scene.migrate(), scene.receipt());

    scene.plan.after_write = nullptr;
    scene.expect_live_only_in_the_destination();
    c.carried(stored(scene.destination, scene.id()));
    const Grilling left = stored(scene.ada, scene.id());
    EXPECT_EQ(left.copy_state, grilling::StoreCopyState{grilling::store_copy_state::Inactive{
                                   scene.destination.connection().authority_id}});
    c.carried(left);
  }
}

// A source that moves before every retire is left authoritative, as it is, and the next run
// moves it whole.
TEST(MigrationFromATracker, ASourceThatKeepsMovingStaysAuthoritativeUntilTheNextRun) {
  TrackerScene scene;
  std::size_t answers = 0;
  scene.plan.after_write = [&](std::size_t) {
    EXPECT_TRUE(scene.bob_answers("Bob's answer " + std::to_string(++answers)));
  };

  EXPECT_EQ(store_error_of(scene.migrate()), StoreError::migration_read_back_mismatch());

  scene.plan.after_write = nullptr;
  ASSERT_GT(answers, 1u);
  EXPECT_EQ(answer_bodies(scene.expect_live_only_in_the_source()).size(), answers);

  EXPECT_EQ(scene.migrate(), scene.receipt());
  scene.expect_live_only_in_the_destination();
  EXPECT_EQ(answer_bodies(stored(scene.destination, scene.id())).size(), answers);
}

// Answers that land right after the retire, and again after each staging of the retired source,
// keep the read-back from ever finding what was staged. A run that gives up then puts the source
// back with every Answer, rather than leave it retired and the destination only staged: the
// Grilling is live in exactly one store, and the next run moves it whole.
TEST(MigrationFromATracker, ARunThatGivesUpAfterTheRetirePutsTheSourceBack) {
  TrackerScene scene;
  std::size_t answers = 0;
  const auto answer = [&] { scene.bob_comments("Bob's answer " + std::to_string(++answers)); };
  scene.state->after_update = [&](FakeTrackerState&) { answer(); };
  scene.plan.after_write = [&](std::size_t write) {
    if (write > 1) answer();
  };

  EXPECT_EQ(store_error_of(scene.migrate()), StoreError::migration_read_back_mismatch());

  scene.plan.after_write = nullptr;
  ASSERT_EQ(answers, 3u) << "one Answer after each attempt's retire or staging";
  EXPECT_EQ(answer_bodies(scene.expect_live_only_in_the_source()).size(), answers);

  EXPECT_EQ(scene.migrate(), scene.receipt());
  scene.expect_live_only_in_the_destination();
  EXPECT_EQ(answer_bodies(stored(scene.destination, scene.id())).size(), answers);
}

// A run that goes on from a source retired with more than planned, and then fails to stage it,
// puts the source back as well.
TEST(MigrationFromATracker, AFailureAfterTheRetirePutsTheSourceBack) {
  TrackerScene scene;
  scene.state->after_update = [&](FakeTrackerState&) { scene.bob_comments("Bob's answer"); };
  scene.plan.writes = {{2, WriteFault::fail()}};

  EXPECT_EQ(store_error_of(scene.migrate()), write_failed(2));

  EXPECT_EQ(answer_bodies(scene.expect_live_only_in_the_source()),
            std::vector<std::string>{"Bob's answer"});
}

// A run that stopped after the retire, whose source then took an Answer that landed on the way
// (every read folds its comment in), is finished from the source as it is now.
TEST(MigrationFromATracker, ResumingFromAStaleStagedCopyMovesTheSourceAsItIsNow) {
  TrackerScene scene;
  const std::string& to = scene.destination.connection().authority_id;
  Grilling staged = scene.original().copy_for_destination_staged(
      to, std::string(kNewAuthor), scene.ada.connection().authority_id);
  ASSERT_TRUE(scene.destination_memory.persist_grilling(staged));
  Grilling retired = scene.original();
  retired.mark_migrated_source_inactive(to);
  ASSERT_TRUE(scene.ada.persist_grilling(retired));
  scene.bob_comments("Bob's answer");

  EXPECT_EQ(scene.migrate(), scene.receipt());

  scene.expect_live_only_in_the_destination();
  EXPECT_EQ(answer_bodies(stored(scene.destination, scene.id())),
            std::vector<std::string>{"Bob's answer"});
}

// ---- Between two SQLite files ----

struct SqliteStop {
  std::size_t stop_after_writes;
  // What the interrupted run left in the source.
  bool source_retired;
  std::size_t source_writes_to_finish;
};

class MigrationSqliteTest : public ::testing::TestWithParam<SqliteStop> {
 protected:
  std::unique_ptr<SqliteStore> open(const std::string& file, std::string connection_id,
                                    std::string_view actor) {
    auto store = SqliteStore::open_with_actor_profile(
        folder_ / file, std::move(connection_id),
        config::StoreActorProfile::make(std::string(actor), std::string(actor), std::nullopt));
    if (!store) {
      ADD_FAILURE() << describe(store.error());
      return nullptr;
    }
    return std::move(*store);
  }
  std::unique_ptr<SqliteStore> open_source() {
    return open("source.sqlite3", "store-source", kAuthor);
  }
  std::unique_ptr<SqliteStore> open_destination() {
    return open("destination.sqlite3", "store-destination", kNewAuthor);
  }

  TempFolder folder_;
};

TEST_P(MigrationSqliteTest, RunStoppedHalfWayIsFinishedAfterReopening) {
  const SqliteStop& stop = GetParam();
  Grilling original;
  {
    auto source = open_source();
    auto destination = open_destination();
    ASSERT_TRUE(source && destination);
    original = owned_by(grilling_with_answered_threads(2), *source);
    ASSERT_TRUE(source->persist_grilling(original));

    FaultPlan plan;
    plan.stop_after_writes = stop.stop_after_writes;
    FaultyStore faulty_source(*source, plan);
    FaultyStore faulty_destination(*destination, plan);
    EXPECT_EQ(store_error_of(migrate_grilling(faulty_source, faulty_destination, original.id,
                                              std::string(kNewAuthor))),
              StoreError::persistence(std::string(kStopped)));
  }

  auto source = open_source();
  auto destination = open_destination();
  ASSERT_TRUE(source && destination);
  const std::string& from = source->connection().authority_id;
  const std::string& to = destination->connection().authority_id;
  Grilling staged = original.copy_for_destination_staged(to, std::string(kNewAuthor), from);
  Grilling activated = staged;
  activated.activate_staged_destination();
  Grilling inactive = original;
  inactive.mark_migrated_source_inactive(to);
  EXPECT_EQ(stored(*source, original.id), stop.source_retired ? inactive : original);
  EXPECT_EQ(stored(*destination, original.id), staged);

  FaultPlan no_faults;
  FaultyStore counted_source(*source, no_faults);
  FaultyStore counted_destination(*destination, no_faults);
  auto receipt =
      migrate_grilling(counted_source, counted_destination, original.id, std::string(kNewAuthor));

  EXPECT_EQ(receipt, (MigrationReceipt{"store-source", "store-destination", original.id}));
  EXPECT_EQ(counted_source.writes(), stop.source_writes_to_finish);
  EXPECT_EQ(counted_destination.writes(), 1u);
  EXPECT_EQ(stored(*source, original.id), inactive);
  EXPECT_EQ(stored(*destination, original.id), activated);
  EXPECT_TRUE(source->list_authoritative_grillings()->empty());
  EXPECT_EQ(destination->list_active_grillings(), (std::vector<Grilling>{activated}));
}

INSTANTIATE_TEST_SUITE_P(Stops, MigrationSqliteTest,
                         ::testing::Values(SqliteStop{1, false, 1}, SqliteStop{2, true, 0}),
                         [](const auto& info) {
                           return "AfterWrite" + std::to_string(info.param.stop_after_writes);
                         });

}  // namespace
}  // namespace tarnwick::store
