// Pinning, archiving, restoring, deleting, the Grilling detail and moving a Grilling between
// stores, on a runtime loaded from a temporary configuration folder.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "../test_support/runtime_test_support.h"
#include "../test_support/session_test_support.h"
#include "session/grillings/projection.h"
#include "session/runtime/local_runtime.h"
#include "spec_publication/persistence/document.h"
#include "store/sqlite_store.h"

namespace tarnwick::session {
namespace {

using namespace test_support;
namespace copy_state = grilling::store_copy_state;

const GrillingCommandError kInactive{
    "inactive_store_connection",
    "Switch the global Authoritative Grilling Store before acting on this Grilling."};
const GrillingCommandError kUnavailable{"store_connection_unavailable",
                                        "The Store Connection is unavailable."};
const GrillingCommandError kNotFound{"grilling_not_found", "The Grilling could not be found."};
const GrillingCommandError kNotAuthor{"not_grilling_author",
                                      "Only the Grilling Author can do that."};
const GrillingCommandError kStoreFailed{"store_operation_failed", "The Store operation failed."};
const GrillingCommandError kConfiguration{
    "connection_configuration_failed",
    "The machine-local Connection configuration could not be updated."};
const GrillingCommandError kSameStore{"same_store",
                                      "Choose a different destination Store Connection."};
const GrillingCommandError kArchiveRunning{
    "archive_drive_running",
    "Wait for the running Drive to finish or fail before archiving this Grilling."};
const GrillingCommandError kDeleteRunning{
    "delete_drive_running",
    "Wait for the running Drive to finish or fail before deleting this Grilling."};
const GrillingCommandError kMigrationRunning{
    "migration_drive_running",
    "Wait for the running Drive to finish or fail before migrating this Grilling."};
const GrillingCommandError kArchived{
    "grilling_archived", "Restore this archived Grilling before changing or migrating it."};
// Unlike the errors above, this text is not a refusal: the deletion succeeds and the response
// carries it in local_cleanup_warning.
constexpr std::string_view kPinWarning =
    "The Grilling was deleted, but Tarnwick could not remove its machine-local pin.";

// The team store's user is another identity of Ada's: the move must name it as the new author.
constexpr std::string_view kTeamActor = "ada.team";

// Keeps only success or the error of a result that carries a value, so that delete_grilling,
// detail and migrate fit the single Operation signature alongside the commands that return
// nothing.
template <class T>
RuntimeResult<void> drop(RuntimeResult<T> result) {
  if (!result) return std::unexpected(std::move(result).error());
  return {};
}

// Makes the next save of a machine-local file fail: an atomic replace cannot rename over a
// folder that holds something.
void block_file(const std::filesystem::path& file) {
  // The plain file has to go first, since create_directories throws when the path already exists
  // as a file; the child folder is what makes the later rename onto this path fail.
  std::filesystem::remove(file);
  std::filesystem::create_directories(file / "occupied");
}

// Ada's runtime over in-memory stores: "Local" is active, "Team" (acting as ada.team) is
// connected, "Offline" is configured but could not be opened.
class Lifecycle : public ::testing::Test {
 protected:
  // Offline is marked to fail before load() so that its open fails while the runtime starts,
  // leaving it configured but not connected. Local is never added here, yet store_id resolves it,
  // and the check confirms the runtime made it active.
  Lifecycle() {
    f.add_provider();
    team = f.add_store("Team", std::string(kTeamActor));
    offline = f.add_store("Offline");
    f.fail_open("Offline");
    // The runtime used by every test is the one f.load() returns, reached through this pointer.
    runtime = &f.load();
    local = f.store_id("Local");
    EXPECT_EQ(runtime->workspace_settings().settings().active_store_connection_id, local);
  }

  // Direct handles on the in-memory stores let tests set up state and check outcomes without going
  // through the runtime under test.
  store::MemoryStore& home() { return f.store("Local"); }
  store::MemoryStore& team_store() { return f.store("Team"); }
  // Re-read from the settings on each call, so it always shows the runtime's current pin list.
  std::vector<grilling::GrillingId> pinned() const {
    return runtime->workspace_settings().settings().pinned_grilling_ids;
  }
  // Only the uuid part of the id goes into the request, alongside the Store Connection id as a
  // string.
  contract::GrillingLocationRequest at(const std::string& store, const grilling::GrillingId& id) {
    return {store, id.uuid};
  }
  // Always moves from Local to Team. The default author is the user Team acts as, which migration
  // requires; tests pass other authors to check the refusal.
  contract::MigrateGrillingRequest move(const grilling::GrillingId& id,
                                        std::string author = std::string(kTeamActor)) {
    return {local, team, id.uuid, std::move(author)};
  }
  // A Grilling of Bob's in Ada's local store.
  grilling::GrillingId bobs(int n) {
    // Built with author "bob" and Local's authority id, then persisted straight into the store, so
    // the runtime meets a Grilling that Ada did not write.
    auto g =
        grilling::Grilling::new_with_id(fixed_id(n), grilling::GrillingBrief{"B", "Bob's", {}},
                                        "bob", f.selection(), home().connection().authority_id);
    must(home().persist_grilling(g));
    return g.id;
  }
  // Starting the first Drive in the store makes the store itself show it Running, unlike the
  // lease-based case further down.
  grilling::GrillingId running(int n) {
    const auto g = create(home(), n, {}, f.selection());
    must(home().start_drive(g.id, g.drives.front().id));
    return g.id;
  }
  grilling::GrillingId archived(int n) {
    const auto g = create(home(), n, {}, f.selection());
    must(home().archive_grilling(g.id));
    return g.id;
  }

  // Owns the configuration folder, the stores and the loaded runtime that the members below refer
  // to.
  RuntimeFixture f;
  // Connection ids as strings: team is connected but inactive, and offline's open was made to
  // fail.
  std::string team;
  std::string offline;
  std::string local;
  LocalGrillingRuntime* runtime = nullptr;
};

using Operation = std::function<RuntimeResult<void>(LocalGrillingRuntime&,
                                                    const contract::GrillingLocationRequest&)>;

// Every operation of the group, by the Store Connection and Grilling it names; migration names
// them as its source and moves to "Team".
std::vector<std::pair<std::string, Operation>> operations(const std::string& team) {
  // The list is rebuilt on each call. team is captured by value, so the migrate lambda keeps its
  // own copy of the destination id.
  return {
      {"pin", [](auto& r, const auto& at) { return r.grillings().pin_grilling({at}); }},
      {"unpin", [](auto& r, const auto& at) { return r.grillings().unpin_grilling({at}); }},
      {"archive", [](auto& r, const auto& at) { return r.grillings().archive_grilling({at}); }},
      {"restore", [](auto& r, const auto& at) { return r.grillings().restore_grilling({at}); }},
      {"delete", [](auto& r, const auto& at) { return drop(r.grillings().delete_grilling({at})); }},
      {"detail", [](auto& r, const auto& at) { return drop(r.grillings().detail(at)); }},
      {"migrate",
       [team](auto& r, const auto& at) {
         return drop(r.grillings().migrate(
             {at.store_connection_id, team, at.grilling_id, std::string(kTeamActor)}));
       }},
  };
}

// Each operation is tried against three stores that are not active: Team (connected),
// "store-elsewhere" (never configured) and Offline (unopened). Then all of them are tried against
// Local once no store is active at all. Every attempt must fail with kInactive.
TEST_F(Lifecycle, EveryOperationActsOnlyOnTheActiveStore) {
  // Team holds the Grilling too: being there is not enough.
  const auto id = create(home(), 1, {}, f.selection()).id;
  // Team holds the same id under another author, so a refusal there cannot come from the Grilling
  // being absent.
  must(team_store().persist_grilling(grilling::Grilling::new_with_id(
      id, grilling::GrillingBrief{"T", "Team's", {}}, std::string(kTeamActor), f.selection(),
      team_store().connection().authority_id)));
  // The pin is made while Local is active, so the final check shows that no refused unpin or
  // delete touched it.
  ASSERT_TRUE(runtime->grillings().pin_grilling({at(local, id)}));
  // These snapshots are compared at the end to prove no refused operation wrote to either store.
  const auto local_before = home().grillings();
  const auto team_before = team_store().grillings();

  for (const auto& [name, op] : operations(team)) {
    for (const std::string& store : {team, std::string("store-elsewhere"), offline}) {
      auto result = op(*runtime, at(store, id));
      ASSERT_FALSE(result) << name << " " << store;
      EXPECT_EQ(result.error(), kInactive) << name << " " << store;
    }
  }
  // Passing nullopt clears the active Store Connection, so even Local, which holds the Grilling,
  // is now inactive.
  ASSERT_TRUE(runtime->workspace_settings().select_store_connection(std::nullopt));
  for (const auto& [name, op] : operations(team)) {
    auto result = op(*runtime, at(local, id));
    ASSERT_FALSE(result) << name << " with no active store";
    EXPECT_EQ(result.error(), kInactive) << name;
  }
  EXPECT_EQ(home().grillings(), local_before);
  EXPECT_EQ(team_store().grillings(), team_before);
  EXPECT_EQ(pinned(), std::vector{id});
}

// With no connected store behind the active id, each operation except unpin fails with
// kUnavailable; unpin is skipped because it would succeed.
TEST_F(Lifecycle, AnActiveStoreThatIsNotConnectedIsUnavailable) {
  ASSERT_TRUE(runtime->workspace_settings().select_store_connection(offline));
  for (const auto& [name, op] : operations(team)) {
    if (name == "unpin") continue;  // needs no store
    // fixed_id(1) was never created, so unavailability must be reported before any lookup could
    // answer not-found.
    auto result = op(*runtime, at(offline, fixed_id(1)));
    ASSERT_FALSE(result) << name;
    EXPECT_EQ(result.error(), kUnavailable) << name;
  }
}

// Pinning first, second, then first again leaves [first, second]: a repeat neither duplicates an
// entry nor moves it to the end.
TEST_F(Lifecycle, PinsAreOneListOfIdsWithoutRepeats) {
  const auto first = create(home(), 1, {}, f.selection()).id;
  const auto second = create(home(), 2, {}, f.selection()).id;

  ASSERT_TRUE(runtime->grillings().pin_grilling({at(local, first)}));
  ASSERT_TRUE(runtime->grillings().pin_grilling({at(local, second)}));
  ASSERT_TRUE(runtime->grillings().pin_grilling({at(local, first)}));
  EXPECT_EQ(pinned(), (std::vector{first, second}));
  // The workspace snapshot renders the same list as strings, in the same order.
  EXPECT_EQ(runtime->workspace().pinned_grilling_ids,
            (std::vector{first.to_string(), second.to_string()}));

  // Pinning looks the Grilling up, so an id the store does not hold is refused and not added.
  auto unknown = runtime->grillings().pin_grilling({at(local, fixed_id(9))});
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error(), kNotFound);

  ASSERT_TRUE(runtime->grillings().unpin_grilling({at(local, first)}));
  ASSERT_TRUE(runtime->grillings().unpin_grilling({at(local, first)}));
  // Never held by any store; unpinning does not look.
  ASSERT_TRUE(runtime->grillings().unpin_grilling({at(local, fixed_id(9))}));
  EXPECT_EQ(pinned(), std::vector{second});

  // The list survives a restart of the runtime.
  auto reloaded = config::WorkspaceSettingsStore::load_or_initialize(f.config_dir(), std::nullopt,
                                                                     std::nullopt);
  ASSERT_TRUE(reloaded);
  EXPECT_EQ(reloaded->settings().pinned_grilling_ids, std::vector{second});
}

// The offline store gives kStoreFailed because pinning must read the Grilling. The store is
// brought back before the file is blocked, so the next refusals come only from the settings save.
TEST_F(Lifecycle, RefusedPinsChangeNothing) {
  const auto id = create(home(), 1, {}, f.selection()).id;
  ASSERT_TRUE(runtime->grillings().pin_grilling({at(local, id)}));
  const auto other = create(home(), 2, {}, f.selection()).id;

  home().set_offline(true);
  auto offline_store = runtime->grillings().pin_grilling({at(local, other)});
  ASSERT_FALSE(offline_store);
  EXPECT_EQ(offline_store.error(), kStoreFailed);
  home().set_offline(false);

  // With the settings file blocked, pin and unpin both fail and the in-memory list stays [id]. A
  // failed save therefore leaves the list it was about to write unchanged.
  block_file(f.config_dir() / config::kWorkspaceSettingsFile);
  auto pin = runtime->grillings().pin_grilling({at(local, other)});
  ASSERT_FALSE(pin);
  EXPECT_EQ(pin.error(), kConfiguration);
  auto unpin = runtime->grillings().unpin_grilling({at(local, id)});
  ASSERT_FALSE(unpin);
  EXPECT_EQ(unpin.error(), kConfiguration);
  EXPECT_EQ(pinned(), std::vector{id});
}

TEST_F(Lifecycle, ArchiveAndRestoreMoveTheGrillingBetweenTheLists) {
  const auto id = create(home(), 1, {}, f.selection()).id;
  // Returns the sizes of the active and archived lists of a fresh workspace snapshot, as a pair.
  const auto listed = [&] {
    const auto snapshot = runtime->workspace();
    std::pair<std::size_t, std::size_t> counts{snapshot.grillings.size(),
                                               snapshot.archived_grillings.size()};
    return counts;
  };

  // Twice each: archiving an archived Grilling and restoring an active one are not refused.
  for (int i = 0; i < 2; ++i) {
    ASSERT_TRUE(runtime->grillings().archive_grilling({at(local, id)})) << i;
    EXPECT_EQ(home().grillings().at(id).lifecycle, grilling::GrillingLifecycle::kArchived);
    EXPECT_EQ(listed(), std::make_pair(std::size_t{0}, std::size_t{1}));
  }
  for (int i = 0; i < 2; ++i) {
    ASSERT_TRUE(runtime->grillings().restore_grilling({at(local, id)})) << i;
    EXPECT_EQ(home().grillings().at(id).lifecycle, grilling::GrillingLifecycle::kActive);
    EXPECT_EQ(listed(), std::make_pair(std::size_t{1}, std::size_t{0}));
  }
}

// Each refusal the store raises (wrong author, running Drive, missing id) must reach the caller as
// the matching error, and none may write anything.
TEST_F(Lifecycle, StoreRefusalsPassThrough) {
  const auto bob = bobs(1);
  const auto busy = running(2);
  const auto missing = fixed_id(3);
  const struct {
    std::string label;
    Operation op;
    grilling::GrillingId id;
    GrillingCommandError expected;
  } cases[] = {
      {"archive Bob's", [](auto& r, const auto& a) { return r.grillings().archive_grilling({a}); },
       bob, kNotAuthor},
      {"restore Bob's", [](auto& r, const auto& a) { return r.grillings().restore_grilling({a}); },
       bob, kNotAuthor},
      {"delete Bob's",
       [](auto& r, const auto& a) { return drop(r.grillings().delete_grilling({a})); }, bob,
       kNotAuthor},
      {"archive running",
       [](auto& r, const auto& a) { return r.grillings().archive_grilling({a}); }, busy,
       kArchiveRunning},
      {"delete running",
       [](auto& r, const auto& a) { return drop(r.grillings().delete_grilling({a})); }, busy,
       kDeleteRunning},
      {"archive missing",
       [](auto& r, const auto& a) { return r.grillings().archive_grilling({a}); }, missing,
       kNotFound},
      {"restore missing",
       [](auto& r, const auto& a) { return r.grillings().restore_grilling({a}); }, missing,
       kNotFound},
      {"delete missing",
       [](auto& r, const auto& a) { return drop(r.grillings().delete_grilling({a})); }, missing,
       kNotFound},
      {"detail missing", [](auto& r, const auto& a) { return drop(r.grillings().detail(a)); },
       missing, kNotFound},
  };
  // busy is pinned so that the refused "delete running" case can be shown to leave its pin.
  ASSERT_TRUE(runtime->grillings().pin_grilling({at(local, busy)}));
  const auto before = home().grillings();
  for (const auto& c : cases) {
    auto result = c.op(*runtime, at(local, c.id));
    ASSERT_FALSE(result) << c.label;
    EXPECT_EQ(result.error(), c.expected) << c.label;
  }
  EXPECT_EQ(home().grillings(), before);
  // A refused deletion leaves the pin alone.
  EXPECT_EQ(pinned(), std::vector{busy});

  // With Local offline, every operation but unpin fails with kStoreFailed, even on Bob's Grilling,
  // whose author check would otherwise refuse it.
  home().set_offline(true);
  for (const auto& [name, op] : operations(team)) {
    if (name == "unpin") continue;
    auto result = op(*runtime, at(local, bob));
    ASSERT_FALSE(result) << name;
    EXPECT_EQ(result.error(), kStoreFailed) << name;
  }
}

// kept is pinned before id, so the expected pin list after the deletion shows that only id's entry
// was removed.
TEST_F(Lifecycle, DeletionRemovesTheGrillingAndThenItsPin) {
  const auto id = create(home(), 1, {}, f.selection()).id;
  const auto kept = create(home(), 2, {}, f.selection()).id;
  ASSERT_TRUE(runtime->grillings().pin_grilling({at(local, kept)}));
  ASSERT_TRUE(runtime->grillings().pin_grilling({at(local, id)}));

  auto deleted = runtime->grillings().delete_grilling({at(local, id)});
  ASSERT_TRUE(deleted) << deleted.error().code;
  // The response names the Store Connection and the id, gives the permanent deletion policy, and
  // carries no warning when the pin was removed.
  EXPECT_EQ(*deleted,
            (contract::DeleteGrillingResponse{
                local, id.to_string(), project_deletion_policy(store::deletion_mode::Permanent{}),
                std::nullopt}));
  EXPECT_FALSE(home().grillings().contains(id));
  EXPECT_EQ(pinned(), std::vector{kept});

  // A pin that cannot be removed is a warning; the deletion stands and the pin stays listed.
  block_file(f.config_dir() / config::kWorkspaceSettingsFile);
  auto warned = runtime->grillings().delete_grilling({at(local, kept)});
  ASSERT_TRUE(warned) << warned.error().code;
  EXPECT_EQ(warned->local_cleanup_warning, std::string(kPinWarning));
  EXPECT_FALSE(home().grillings().contains(kept));
  EXPECT_EQ(pinned(), std::vector{kept});
}

// Each case sets the control's compatible and connected flags and expects the single Drive's
// status: both true gives Due, not connected gives WaitingForConnection, and not compatible gives
// IncompatibleRuntime even while connected.
TEST_F(Lifecycle, DetailShowsWhatHoldsItsDueDrives) {
  const auto id = create(home(), 1, {}, f.selection()).id;
  const struct {
    bool compatible;
    bool connected;
    contract::DriveStatusDto status;
  } cases[] = {
      {true, true, contract::DriveStatusDto::kDue},
      {true, false, contract::DriveStatusDto::kWaitingForConnection},
      {false, true, contract::DriveStatusDto::kIncompatibleRuntime},
  };
  for (const auto& c : cases) {
    f.control->compatible = c.compatible;
    f.control->connected = c.connected;
    runtime->connected()
        .session()
        .begin_step();  // each case is a step of its own, as the managed runtime runs it
    auto dto = runtime->grillings().detail(at(local, id));
    ASSERT_TRUE(dto) << dto.error().code;
    EXPECT_EQ(dto->id, id.to_string());
    EXPECT_EQ(dto->store_connection_id, local);
    // create() wrote the Grilling as Ada, the runtime's user, so detail marks her as its author.
    EXPECT_TRUE(dto->is_author);
    ASSERT_EQ(dto->drives.size(), 1u);
    EXPECT_EQ(dto->drives[0].status, c.status) << c.compatible << c.connected;
  }

  // Another author's Grilling is shown, but not as the user's own.
  auto other = runtime->grillings().detail(at(local, bobs(2)));
  ASSERT_TRUE(other);
  EXPECT_EQ(other->author, "bob");
  EXPECT_FALSE(other->is_author);
}

// Every case must be refused with its own error, and neither store may change. The order of checks
// shows in the cases: the active-store check comes before the same-store check, and store
// availability comes before any lookup of the Grilling.
TEST_F(Lifecycle, MigrationRefusals) {
  const auto mine = create(home(), 1, {}, f.selection()).id;
  const auto bob = bobs(2);
  const auto busy = running(3);
  const auto stored = archived(4);
  const struct {
    std::string label;
    contract::MigrateGrillingRequest request;
    GrillingCommandError expected;
  } cases[] = {
      {"same store", {local, local, mine.uuid, "ada"}, kSameStore},
      // The active check comes first, even for equal stores.
      {"inactive source and destination", {team, team, mine.uuid, "ada"}, kInactive},
      {"destination not connected", {local, offline, mine.uuid, "ada"}, kUnavailable},
      {"destination not configured", {local, "store-elsewhere", mine.uuid, "ada"}, kUnavailable},
      {"missing Grilling", move(fixed_id(9)), kNotFound},
      {"Bob's Grilling", move(bob), kNotAuthor},
      {"author other than the destination's user", move(mine, "ada"), kNotAuthor},
      {"blank author", move(mine, ""), kNotAuthor},
      {"running Drive", move(busy), kMigrationRunning},
      {"archived", move(stored), kArchived},
  };
  const auto before = home().grillings();
  for (const auto& c : cases) {
    auto result = runtime->grillings().migrate(c.request);
    ASSERT_FALSE(result) << c.label;
    EXPECT_EQ(result.error(), c.expected) << c.label;
  }
  EXPECT_EQ(home().grillings(), before);
  EXPECT_TRUE(team_store().grillings().empty());
}

// A Drive whose run goes on here is Running whatever its store shows: another host of Ada's that
// started meanwhile took it for one a crash left and shows it Interrupted. Archiving, deleting or
// moving its Grilling is refused as while the store shows it Running, so that the run's result,
// paid for, is saved when it ends.
TEST_F(Lifecycle, AGrillingWhoseDriveRunsHereStaysUntilItsResultIsSaved) {
  // operation() dereferences the find result without a check, so it relies on each label below
  // naming an entry of operations().
  const std::vector<std::pair<std::string, Operation>> all = operations(team);
  const auto operation = [&](std::string_view name) {
    return std::ranges::find(all, name, &std::pair<std::string, Operation>::first)->second;
  };
  const struct {
    const char* label;
    GrillingCommandError expected;
  } cases[] = {
      {"archive", kArchiveRunning},
      {"delete", kDeleteRunning},
      {"migrate", kMigrationRunning},
  };
  // Each case uses a new Grilling, since the final operation of a case succeeds and archives,
  // deletes or moves it.
  int n = 1;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const grilling::Grilling g = create(home(), n++, {}, f.selection());
    auto& session = runtime->connected().session();
    // Preparing and leasing the first Drive makes its run go on in this runtime; the lease is held
    // until finish_lease below.
    auto due = session.prepare_due_now(*session.position_of(local), g.id, g.drives.front().id);
    ASSERT_TRUE(due && due->prepared);
    RunnerLease lease = runtime->grillings().prepare_and_lease(std::move(*due->prepared));
    // This copy is marked Interrupted and persisted, standing for what another host would write to
    // the store.
    grilling::Grilling shown = home().grillings().at(g.id);
    shown.interrupt_running_drives();
    must(home().persist_grilling(shown));

    auto refused = operation(c.label)(*runtime, at(local, g.id));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), c.expected);
    // The refusal leaves the stored copy exactly as the other host wrote it.
    EXPECT_EQ(home().grillings().at(g.id), shown);
    // migrate is the last case, so Team is still empty whenever this check runs.
    EXPECT_TRUE(team_store().grillings().empty());

    // A successful result with one initial question and no usage report; saving it turns the Drive
    // Succeeded and adds one thread.
    const DriveRunOutcome questions = DriveRunSuccess{
        grilling::drive_result::InitialQuestions{
            {grilling::InitialQuestion::make("Scope", "What is in scope?", std::nullopt)}},
        grilling::drive_usage_report::Unavailable{}};
    ASSERT_TRUE(runtime->grillings().finish_lease(std::move(lease), questions));
    const grilling::Grilling saved = home().grillings().at(g.id);
    EXPECT_TRUE(std::holds_alternative<grilling::drive_status::Succeeded>(saved.drives[0].status));
    EXPECT_EQ(saved.threads.size(), 1u);
    // Once the run ended here, the store alone decides.
    EXPECT_TRUE(operation(c.label)(*runtime, at(local, g.id)));
  }
}

// Spec drafts of Outcome revisions of `id`, and of one other Grilling, all located in `store`.
std::vector<spec_publication::records::SpecDraftId> drafts_for(
    LocalGrillingRuntime& runtime, const std::string& store,
    const std::vector<grilling::GrillingId>& ids, const grilling::RuntimeSelection& selection) {
  // One generation is claimed per entry, each with a fresh DriveId, so an id listed twice yields
  // two drafts. A failed claim is recorded as a test failure and skipped. A claim that is not
  // Created throws bad_variant_access from std::get.
  std::vector<spec_publication::records::SpecDraftId> made;
  for (const auto& id : ids) {
    auto claimed = runtime.spec_publication_store().claim_generation_with_context(
        store, {id, grilling::DriveId::make()}, selection, "source-hash",
        spec_publication::records::SpecDraftTrigger::kManual, std::nullopt);
    EXPECT_TRUE(claimed);
    if (!claimed) continue;
    made.push_back(std::get<spec_publication::persistence::claim_generation::Created>(*claimed).id);
  }
  return made;
}

// Returns the Store Connection id of each draft, in the document's order, so a comparison checks
// both which drafts moved and their order.
std::vector<std::string> locators(const spec_publication::persistence::SpecPublicationDocument& d) {
  std::vector<std::string> found;
  for (const auto& draft : d.drafts) found.push_back(draft.locator_store_connection_id);
  return found;
}

// Reads the document file from disk and decodes it, so the tests check what was saved and not only
// the runtime's in-memory copy. A decode failure fails the test and yields an empty document.
spec_publication::persistence::SpecPublicationDocument saved_document(LocalGrillingRuntime& r) {
  std::ifstream in(r.spec_publication_store().folder() /
                   spec_publication::persistence::kDocumentFileName);
  std::ostringstream text;
  text << in.rdbuf();
  auto decoded = spec_publication::persistence::decode_document(text.str());
  EXPECT_TRUE(decoded);
  return decoded ? decoded->document : spec_publication::persistence::SpecPublicationDocument{};
}

TEST_F(Lifecycle, MigrationMovesTheGrillingAndRebindsItsDrafts) {
  const auto id = create(home(), 1, {}, f.selection()).id;
  const auto other = create(home(), 2, {}, f.selection()).id;
  ASSERT_TRUE(runtime->grillings().pin_grilling({at(local, id)}));
  // Three drafts are made, two of id and one of other; after the move only id's drafts, the first
  // and third, should name Team.
  drafts_for(*runtime, local, {id, other, id}, f.selection());

  auto moved = runtime->grillings().migrate(move(id));
  ASSERT_TRUE(moved) << moved.error().code;
  EXPECT_EQ(*moved, (contract::MigrationResponse{id.to_string(), local, team}));

  // The Team copy must name ada.team as author, be Authoritative and hold Team's authority, while
  // Local keeps an Inactive copy that points at Team.
  const grilling::Grilling& copy = team_store().grillings().at(id);
  EXPECT_EQ(copy.author, kTeamActor);
  EXPECT_TRUE(std::holds_alternative<copy_state::Authoritative>(copy.copy_state));
  EXPECT_EQ(copy.authoritative_store, team_store().connection().authority_id);
  EXPECT_EQ(home().grillings().at(id).copy_state,
            grilling::StoreCopyState(copy_state::Inactive{team_store().connection().authority_id}));

  const std::vector<std::string> expected{team, local, team};
  EXPECT_EQ(locators(runtime->spec_publication_store().document()), expected);
  // Both the in-memory document and the saved file must show the rebinding.
  EXPECT_EQ(locators(saved_document(*runtime)), expected);
  // The active store and the pin stay as they were.
  EXPECT_EQ(runtime->workspace_settings().settings().active_store_connection_id, local);
  EXPECT_EQ(pinned(), std::vector{id});
}

// With the document file blocked, migration reports kConfiguration, yet the Grilling is already
// authoritative in Team. Both drafts still name Local in memory, so a failed save rebinds none of
// them.
TEST_F(Lifecycle, AFailedRebindLeavesEveryDraftWhereItWas) {
  const auto id = create(home(), 1, {}, f.selection()).id;
  drafts_for(*runtime, local, {id, id}, f.selection());
  block_file(runtime->spec_publication_store().folder() /
             spec_publication::persistence::kDocumentFileName);

  auto moved = runtime->grillings().migrate(move(id));
  ASSERT_FALSE(moved);
  EXPECT_EQ(moved.error(), kConfiguration);
  // The move itself stands.
  EXPECT_TRUE(std::holds_alternative<copy_state::Authoritative>(
      team_store().grillings().at(id).copy_state));
  EXPECT_EQ(locators(runtime->spec_publication_store().document()),
            (std::vector<std::string>{local, local}));
}

// Forwards to a store the runtime opened; after `writes` more successful persists, every
// persist fails as if the process had stopped there.
class StoppingStore final : public test_support::ForwardingStore {
 public:
  // Takes ownership of the store it wraps; every call other than persist_grilling reaches it
  // unchanged through inner().
  StoppingStore(config::OwnedGrillingStore inner, int writes)
      : inner_(std::move(inner)), writes_left_(writes) {}

  // Only persists are counted. With writes = 1, the first persist goes through and every later one
  // fails; the counter stops at zero and never goes below it.
  store::StoreResult<void> persist_grilling(const grilling::Grilling& g) override {
    if (writes_left_ == 0) return std::unexpected(store::StoreError::persistence("stopped"));
    --writes_left_;
    return inner_->persist_grilling(g);
  }

 protected:
  store::GrillingStore& inner() const override { return *inner_; }

 private:
  config::OwnedGrillingStore inner_;
  int writes_left_;
};

// The store's slot in the session is replaced by a StoppingStore that takes the old owned store,
// so the runtime keeps using the same store underneath. The ASSERT only returns from this
// function, so the caller goes on.
void stop_after(LocalGrillingRuntime& runtime, const std::string& store_id, int writes) {
  auto position = runtime.connected().session().position_of(store_id);
  ASSERT_TRUE(position);
  auto& slot = runtime.connected().session().stores()[*position];
  slot = config::OwnedGrillingStore(new StoppingStore(std::move(slot), writes),
                                    [](store::GrillingStore* s) { delete s; });
}

// Opens the SQLite file apart from any runtime, acting as the given actor. It returns nullopt when
// the open or the load fails, and also when the load finds nothing.
std::optional<grilling::Grilling> read_file(const std::filesystem::path& file,
                                            const std::string& id, const std::string& actor,
                                            const grilling::GrillingId& grilling_id) {
  auto opened = store::SqliteStore::open_with_actor_profile(
      file, id, config::StoreActorProfile::make(actor, actor, {}));
  EXPECT_TRUE(opened);
  if (!opened) return std::nullopt;
  auto loaded = (*opened)->load_grilling(grilling_id);
  EXPECT_TRUE(loaded);
  return loaded ? *loaded : std::nullopt;
}

// The process stops after the source copy is retired and before the destination copy is made
// authoritative; the recovery pass of the next start-up finishes the move.
TEST(LifecycleSqlite, AMoveStoppedHalfWayIsFinishedByTheNextStartUp) {
  // Real SQLite files are used so that the state written by the first runtime is still there when
  // the second one starts.
  RuntimeFixture f(/*real_sqlite=*/true);
  f.add_provider();
  const std::string team = f.add_store("Team", std::string(kTeamActor));
  const std::filesystem::path local_file = f.config_dir() / config::kLocalDatabaseFile;
  const std::filesystem::path team_file = f.config_dir() / "Team.sqlite3";
  grilling::GrillingId id;
  std::string local;
  std::string team_authority;
  {
    // The first runtime lives only in this block; the files are read after it ends.
    auto first = f.try_load();
    ASSERT_TRUE(first) << first.error().code;
    LocalGrillingRuntime& runtime = *first;
    local = *runtime.workspace_settings().settings().active_store_connection_id;
    store::GrillingStore& home =
        runtime.connected().session().store_at(*runtime.connected().session().position_of(local));
    team_authority = runtime.connected()
                         .session()
                         .store_at(*runtime.connected().session().position_of(team))
                         .connection()
                         .authority_id;
    id = create(home, 1, {}, f.selection()).id;

    // Stage in Team, retire in Local, then nothing more is written anywhere.
    stop_after(runtime, local, 1);
    stop_after(runtime, team, 1);
    auto moved = runtime.grillings().migrate({local, team, id.uuid, std::string(kTeamActor)});
    ASSERT_FALSE(moved);
    EXPECT_EQ(moved.error(), kStoreFailed);
  }
  // Between the two runs, Team holds a staged copy and Local an Inactive one that already points
  // to Team's authority.
  auto staged = read_file(team_file, team, std::string(kTeamActor), id);
  ASSERT_TRUE(staged);
  EXPECT_TRUE(std::holds_alternative<copy_state::MigrationStaged>(staged->copy_state));
  auto retired = read_file(local_file, local, "ada", id);
  ASSERT_TRUE(retired);
  EXPECT_EQ(retired->copy_state, grilling::StoreCopyState(copy_state::Inactive{team_authority}));

  // A second load over the same folder. recover() must report no failures and finish the move:
  // Team's copy becomes Authoritative under ada.team, and Local's copy stays Inactive.
  LocalGrillingRuntime& restarted = f.load();
  restarted.recover();
  EXPECT_TRUE(restarted.grillings().recovery().failures.empty());
  auto finished = read_file(team_file, team, std::string(kTeamActor), id);
  ASSERT_TRUE(finished);
  EXPECT_TRUE(std::holds_alternative<copy_state::Authoritative>(finished->copy_state));
  EXPECT_EQ(finished->authoritative_store, team_authority);
  EXPECT_EQ(finished->author, kTeamActor);
  retired = read_file(local_file, local, "ada", id);
  ASSERT_TRUE(retired);
  EXPECT_EQ(retired->copy_state, grilling::StoreCopyState(copy_state::Inactive{team_authority}));
}

}  // namespace
}  // namespace tarnwick::session
