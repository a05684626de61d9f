// SqliteStore on real database files in temporary folders. A second connection, opened with the
// same wrapper, plays the other process: it reads rows as stored and holds locks.

#include "store/sqlite_store.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "grilling/stored_document.h"
#include "store/sqlite.h"
#include "store_test_support.h"

namespace tarnwick::store {
namespace {

using namespace testing;
using namespace std::chrono_literals;
using grilling::Grilling;
using grilling::GrillingErrorKind;
namespace drive_status = grilling::drive_status;

// Exercises SqliteStore against real database files in a per-test temporary folder, checking what
// lands on disk rather than relying only on the store's own reads. A bare sqlite::Database
// connection, wrapped by raw, rows and insert_raw, reads and writes the quorvale_grillings table
// directly, so tests can compare stored payloads, plant bad rows or hold the write lock. A typical
// test persists Grillings through one store and then changes the file through that store, a second
// store, a raw connection or a separate python3 process. It then checks the store's listing,
// single loads or the raw rows. Fixtures such as new_grilling, owned_by, stored and turn_of come
// from the shared test support header.
config::StoreActorProfile actor(std::string id) {
  return config::StoreActorProfile::make(id, id, std::nullopt);
}

// Opens a store with the fixed connection id store-1 and an actor built from who alone. On failure
// it records a non-fatal failure with the described error and returns nullptr, so callers must
// check the result before dereferencing it. busy is the SQLite busy timeout, shortened in the lock
// test so each refused call waits only briefly.
std::unique_ptr<SqliteStore> open_store(const std::filesystem::path& path, std::string who = "ada",
                                        std::chrono::milliseconds busy = kSqliteBusyTimeout) {
  auto store = SqliteStore::open_with_actor_profile(path, "store-1", actor(std::move(who)),
                                                    SqliteStoreOptions{busy});
  if (!store) {
    ADD_FAILURE() << describe(store.error());
    return nullptr;
  }
  return std::move(*store);
}

// Each call opens a new, independent connection outside SqliteStore, living only as long as the
// returned object; it plays the other process.
sqlite::Database raw(const std::filesystem::path& path) {
  return sqlite::Database::open(path).value();
}

// Every row as stored: (grilling_id, payload_json), in key order.
std::vector<std::pair<std::string, std::string>> rows(const std::filesystem::path& path) {
  sqlite::Database db = raw(path);
  sqlite::Statement s =
      db.prepare("SELECT grilling_id, payload_json FROM quorvale_grillings ORDER BY grilling_id")
          .value();
  std::vector<std::pair<std::string, std::string>> out;
  while (s.step().value()) out.emplace_back(s.column_text(0).value(), s.column_text(1).value());
  return out;
}

void insert_raw(const std::filesystem::path& path, const std::string& key,
                const std::string& payload) {
  // A positional insert that bypasses the store, so the payload need not match its key;
  // ASSERT_TRUE inside a void helper returns only from this helper, and the calling test goes on.
  ASSERT_TRUE(raw(path).execute("INSERT INTO quorvale_grillings VALUES (?1, ?2)", {key, payload}));
}

// Each test gets its own TempFolder, and the database sits under data/nested, folders that do not
// exist beforehand, so opening must create them.
class SqliteStoreTest : public ::testing::Test {
 protected:
  TempFolder folder;
  std::filesystem::path path = folder / "data" / "nested" / "grillings.sqlite3";
};

TEST_F(SqliteStoreTest, OpenCreatesFoldersFileAndTableAndDerivesTheAuthorityFromTheCanonicalPath) {
  auto store = open_store(path);
  ASSERT_TRUE(store);
  EXPECT_TRUE(std::filesystem::is_regular_file(path));
  // Briefs, Answers and files are private: the folders it made and the file are owner-only.
  const auto mode = [](const std::filesystem::path& p) {
    struct stat info {};
    EXPECT_EQ(::stat(p.c_str(), &info), 0) << p;
    // Keeps the permission bits plus setuid, setgid and sticky, dropping the file-type bits, so
    // the result compares directly with 0600 or 0700.
    return info.st_mode & 07777;
  };
  EXPECT_EQ(mode(path), 0600u);
  EXPECT_EQ(mode(path.parent_path()), 0700u);
  EXPECT_EQ(mode(path.parent_path().parent_path()), 0700u);
  EXPECT_EQ(store->connection().id, "store-1");
  EXPECT_EQ(store->connection().actor, actor("ada"));
  // The expected authority is computed the same way the store should derive it: the sqlite kind
  // plus the canonical path of the file.
  EXPECT_EQ(store->connection().authority_id,
            authority_id("sqlite", std::filesystem::canonical(path).string()));
  EXPECT_EQ(store->deletion_mode(), DeletionMode(deletion_mode::Permanent{}));

  sqlite::Database db = raw(path);
  sqlite::Statement s =
      db.prepare("SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name").value();
  std::vector<std::string> tables;
  while (s.step().value()) tables.push_back(s.column_text(0).value());
  EXPECT_EQ(tables, std::vector<std::string>{"quorvale_grillings"});
}

TEST_F(SqliteStoreTest, ASymbolicLinkAndADottedPathGiveTheSameAuthorityId) {
  // Three spellings of one file follow: direct, through a symbolic link, and with dot and dot-dot
  // components; all must give the same authority.
  auto direct = open_store(path);
  ASSERT_TRUE(direct);
  const std::filesystem::path link = folder / "link.sqlite3";
  std::filesystem::create_symlink(path, link);
  auto through_link = open_store(link);
  auto dotted =
      open_store(folder / "data" / "." / "nested" / ".." / "nested" / "grillings.sqlite3");
  ASSERT_TRUE(through_link && dotted);
  EXPECT_EQ(through_link->connection().authority_id, direct->connection().authority_id);
  EXPECT_EQ(dotted->connection().authority_id, direct->connection().authority_id);
  // A different file gives a different authority.
  EXPECT_NE(open_store(folder / "other.sqlite3")->connection().authority_id,
            direct->connection().authority_id);

  // A Grilling created through one is authoritative through the other.
  const auto created =
      direct->create_grilling(CreateGrilling::make({"T", "B", {}}, sample_selection()));
  ASSERT_TRUE(created);
  EXPECT_TRUE(through_link->archive_grilling(created->id));
}

TEST_F(SqliteStoreTest, OpenFailsWithTheFileSystemsOrSqlitesOwnText) {
  // Creates the temporary folder itself, so a plain file can be placed inside it.
  std::filesystem::create_directories(folder.path());
  { std::ofstream(folder / "plain") << "x"; }
  // The plain file stands where a parent folder is needed, so creating the folders fails in the
  // file system; only the kind and non-empty text are checked, as the wording comes from the OS.
  const auto under_a_file =
      SqliteStore::open_with_actor_profile(folder / "plain" / "g.sqlite3", "store-1", actor("ada"));
  ASSERT_FALSE(under_a_file);
  EXPECT_EQ(under_a_file.error().kind, StoreErrorKind::kPersistence);
  EXPECT_FALSE(under_a_file.error().text.empty());

  { std::ofstream(folder / "not-a-database") << std::string(4096, 'x'); }
  const auto garbage =
      SqliteStore::open_with_actor_profile(folder / "not-a-database", "store-1", actor("ada"));
  // A file of non-database bytes is refused with the store's own kNotADatabase description.
  EXPECT_EQ(store_error_of(garbage),
            StoreError::persistence(std::string(describe(SqlitePathProblem::kNotADatabase))));
  // Nothing that is not a database file is opened, let alone created or written.
  for (const std::filesystem::path& odd : {folder.path(), std::filesystem::path("/dev/null"),
                                           std::filesystem::path("relative.sqlite3")}) {
    // A directory, a device and a relative path are each refused as persistence errors;
    // value_or(StoreError{}) lets an unexpected success be compared rather than dereferenced.
    const auto refused = SqliteStore::open_with_actor_profile(odd, "store-1", actor("ada"));
    EXPECT_EQ(store_error_of(refused).value_or(StoreError{}).kind, StoreErrorKind::kPersistence)
        << odd;
  }
  // The relative path must not have been created in the process's working directory.
  EXPECT_FALSE(std::filesystem::exists("relative.sqlite3"));

  // The path is built with an explicit length of 3 so the embedded NUL byte is kept; it must be
  // refused as a persistence error.
  const auto nul = SqliteStore::open_with_actor_profile(
      std::filesystem::path(std::string("a\0b", 3)), "store-1", actor("ada"));
  EXPECT_EQ(store_error_of(nul).value_or(StoreError{}).kind, StoreErrorKind::kPersistence);
}

TEST_F(SqliteStoreTest, RowsComeBackInIdTextOrderAndPersistReplaces) {
  auto store = open_store(path);
  std::vector<Grilling> grillings;
  // Six Grillings bound to this store, persisted in creation order.
  for (int i = 0; i < 6; ++i) grillings.push_back(owned_by(new_grilling(), *store));
  for (const Grilling& g : grillings) ASSERT_TRUE(store->persist_grilling(g));
  // Sorting by the text of each id gives the order the listing is expected to use.
  std::ranges::sort(grillings, {}, [](const Grilling& g) { return g.id.to_string(); });
  EXPECT_EQ(store->load_all_grillings().value(), grillings);

  Grilling changed = grillings[2];
  changed.brief.title = "Changed";
  // Persisting an existing id replaces its row: the count stays six, and index 2 in key order
  // holds exactly the output of write_stored_grilling for the changed Grilling.
  ASSERT_TRUE(store->persist_grilling(changed));
  const auto stored_rows = rows(path);
  ASSERT_EQ(stored_rows.size(), 6u);
  EXPECT_EQ(stored_rows[2],
            std::pair(changed.id.to_string(), grilling::write_stored_grilling(changed).value()));
  EXPECT_EQ(stored(*store, changed.id), changed);

  // Reopening keeps every row.
  store.reset();
  // reset closes the first connection, so a new store reads the rows back from the file;
  // grillings[2] is then updated to match the replaced row.
  store = open_store(path);
  grillings[2] = changed;
  EXPECT_EQ(store->load_all_grillings().value(), grillings);
}

// Callers key what they derive from a Grilling on the object the listing hands out, so an
// unchanged row must give the same object and a changed row, by this connection or another, a
// new one.
TEST_F(SqliteStoreTest, TheSharedListingHandsOutTheSameObjectUntilItsRowChanges) {
  auto store = open_store(path);
  std::vector<Grilling> grillings;
  for (int i = 0; i < 3; ++i) grillings.push_back(owned_by(new_grilling(), *store));
  for (const Grilling& g : grillings) ASSERT_TRUE(store->persist_grilling(g));
  std::ranges::sort(grillings, {}, [](const Grilling& g) { return g.id.to_string(); });
  // The shared listing hands out pointers, and element i must equal the i-th Grilling in id order.
  const auto first = store->load_all_shared_grillings().value();
  ASSERT_EQ(first.size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(*first[i], grillings[i]);
  // A second call with no writes in between compares the pointer vectors, so every object must be
  // the very same one.
  EXPECT_EQ(store->load_all_shared_grillings().value(), first);

  Grilling mine = grillings[0];
  mine.brief.title = "Changed here";
  ASSERT_TRUE(store->persist_grilling(mine));
  auto other = open_store(path);
  Grilling theirs = grillings[2];
  theirs.brief.title = "Changed elsewhere";
  // The second store writes grillings[2] without this store's involvement, so this store can learn
  // of it only from the file.
  ASSERT_TRUE(other->persist_grilling(theirs));

  const auto second = store->load_all_shared_grillings().value();
  ASSERT_EQ(second.size(), 3u);
  // Row 0, changed here, and row 2, changed elsewhere, get new objects, while the unchanged row 1
  // keeps its object.
  EXPECT_NE(second[0], first[0]);
  EXPECT_EQ(*second[0], mine);
  EXPECT_EQ(second[1], first[1]);
  EXPECT_NE(second[2], first[2]);
  EXPECT_EQ(*second[2], theirs);
  // The objects handed out before are untouched.
  EXPECT_EQ(*first[0], grillings[0]);
}

TEST_F(SqliteStoreTest, APayloadIsReturnedAsStoredWhateverItsRowKey) {
  auto store = open_store(path);
  const Grilling g = owned_by(new_grilling(), *store);
  // A fresh key unrelated to g's own id, so the row key and the payload's id differ.
  const auto key = grilling::GrillingId::make();
  insert_raw(path, key.to_string(), grilling::write_stored_grilling(g).value());
  // Loading by the row key returns the payload as stored, with its own id, which differs from the
  // key.
  EXPECT_EQ(store->load_grilling(key).value(), std::optional(g));
  EXPECT_EQ(store->load_all_grillings().value(), std::vector{g});
}

TEST_F(SqliteStoreTest, AnUnreadableRowFailsTheWholeListingWithTheReadersMessage) {
  auto store = open_store(path);
  const Grilling good = owned_by(new_grilling(), *store);
  ASSERT_TRUE(store->persist_grilling(good));
  struct Case {
    std::string name;
    std::string insert;  // the statement that stores the bad row under ?1
    std::string message;
  };
  // Each expected message comes from the reader itself or from the column accessors' wording, so
  // the cases follow the reader's current text.
  const Case cases[] = {
      {"malformed JSON", "INSERT INTO quorvale_grillings VALUES (?1, '{\"id\":')",
       grilling::read_stored_grilling("{\"id\":").error().message},
      {"a missing field", "INSERT INTO quorvale_grillings VALUES (?1, '{}')",
       grilling::read_stored_grilling("{}").error().message},
      {"not text", "INSERT INTO quorvale_grillings VALUES (?1, x'7b7d')",
       "column 0 does not hold text"},
      {"not UTF-8", "INSERT INTO quorvale_grillings VALUES (?1, CAST(x'7bff7d' AS TEXT))",
       "column 0 is not valid UTF-8"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto bad = grilling::GrillingId::make();
    // Plants the bad row under a fresh id, next to the good one.
    ASSERT_TRUE(raw(path).execute(c.insert, {bad.to_string()}));
    EXPECT_EQ(store_error_of(store->load_all_grillings()), StoreError::persistence(c.message));
    EXPECT_EQ(store_error_of(store->load_grilling(bad)), StoreError::persistence(c.message));
    // The good row still loads and can still be archived; only reads that reach the bad row fail.
    EXPECT_EQ(store->load_grilling(good.id).value(), std::optional(good));
    EXPECT_TRUE(store->archive_grilling(good.id));
    // Recovery at open reads every row, so the open fails too.
    EXPECT_EQ(store_error_of(SqliteStore::open_with_actor_profile(path, "store-2", actor("ada"))),
              StoreError::persistence(c.message));
    // Deleting the bad row and restoring the good one resets the table, so the next case can
    // archive the good row again.
    ASSERT_TRUE(raw(path).execute("DELETE FROM quorvale_grillings WHERE grilling_id = ?1",
                                  {bad.to_string()}));
    ASSERT_TRUE(store->restore_grilling(good.id));
  }
}

TEST_F(SqliteStoreTest, OpeningInterruptsOnlyTheActorsOwnRunningDrives) {
  std::vector<Grilling> untouched;
  Grilling mine;
  {
    auto store = open_store(path);
    // Starts the first drive as kAuthor and only then reassigns author, so the start succeeds
    // whatever author is set afterwards.
    auto running = [&](std::string author) {
      Grilling g = owned_by(new_grilling(), *store);
      must(g.start_drive(kAuthor, g.drives.front().id));
      g.author = std::move(author);
      return g;
    };
    mine = running("ada");
    Grilling mine_archived = running("ada");
    mine_archived.lifecycle = grilling::GrillingLifecycle::kArchived;
    // Four Grillings must survive reopening untouched: bob's, one on another authority, an
    // inactive copy and an archived one; only mine is by ada, on this authority, active and not
    // archived.
    untouched.push_back(running("bob"));
    untouched.push_back(running("ada"));
    untouched.back().authoritative_store = authority_id("sqlite", "/elsewhere.db");
    untouched.push_back(running("ada"));
    untouched.back().copy_state = grilling::store_copy_state::Inactive{"x"};
    untouched.push_back(mine_archived);
    ASSERT_TRUE(store->persist_grilling(mine));
    for (const Grilling& g : untouched) ASSERT_TRUE(store->persist_grilling(g));
  }
  // The first store was destroyed at the end of the block, so the reopen below runs its recovery
  // on a file no store holds open.
  const auto before = rows(path);

  auto reopened = open_store(path);
  ASSERT_TRUE(reopened);
  const Grilling recovered = stored(*reopened, mine.id);
  EXPECT_EQ(recovered.drives.front().status, grilling::DriveStatus(drive_status::Interrupted{}));
  const auto after = rows(path);
  // Five rows: mine plus the four untouched ones, each of which must appear unchanged in the
  // earlier snapshot.
  ASSERT_EQ(after.size(), 5u);
  for (const auto& row : after) {
    if (row.first == mine.id.to_string()) continue;
    EXPECT_NE(std::ranges::find(before, row), before.end()) << "row changed: " << row.first;
  }
}

// Each read-modify-write, tried while another connection holds the write lock.
struct AtomicCase {
  std::string name;
  // Each call drops its success value and passes the error on, so every case has the same
  // StoreResult<void> signature.
  std::function<StoreResult<void>(GrillingStore&, const Grilling&)> call;
};

// Delete comes last, so when all cases run in sequence the other three still find the row.
std::vector<AtomicCase> atomic_cases() {
  return {
      {"answer",
       [](GrillingStore& s, const Grilling& g) {
         auto r = s.submit_answer(g.id, turn_of(g, 0), "x");
         return r ? StoreResult<void>{} : std::unexpected(r.error());
       }},
      {"answer with files",
       [](GrillingStore& s, const Grilling& g) {
         auto r = s.submit_answer(g.id, turn_of(g, 0), {"x", {file_of_size(3)}});
         return r ? StoreResult<void>{} : std::unexpected(r.error());
       }},
      {"claim",
       [](GrillingStore& s, const Grilling& g) {
         auto r = s.claim_thread(g.id, g.threads[0].id);
         return r ? StoreResult<void>{} : std::unexpected(r.error());
       }},
      {"delete",
       [](GrillingStore& s, const Grilling& g) {
         auto r = s.delete_grilling(g.id);
         return r ? StoreResult<void>{} : std::unexpected(r.error());
       }},
  };
}

TEST_F(SqliteStoreTest, AtomicChangesWaitForTheBusyTimeoutThenFailWritingNothing) {
  // A 50 ms busy timeout keeps each refused call short.
  auto store = open_store(path, "ada", 50ms);
  const Grilling g = owned_by(grilling_with_threads(1), *store);
  ASSERT_TRUE(store->persist_grilling(g));
  const auto before = rows(path);

  sqlite::Database other = raw(path);
  for (const auto& c : atomic_cases()) {
    SCOPED_TRACE(c.name);
    // BEGIN IMMEDIATE takes the write lock at once, so the store's write must wait out its timeout
    // and fail.
    ASSERT_TRUE(other.execute("BEGIN IMMEDIATE", {}));
    EXPECT_EQ(store_error_of(c.call(*store, g)), StoreError::persistence("database is locked"));
    // The lock is taken before the read: even an unknown id waits and fails the same way.
    Grilling unknown = g;
    unknown.id = grilling::GrillingId::make();
    EXPECT_EQ(store_error_of(c.call(*store, unknown)),
              StoreError::persistence("database is locked"));
    // Releasing the lock and comparing with the snapshot shows that the refused calls wrote
    // nothing.
    ASSERT_TRUE(other.execute("ROLLBACK", {}));
    EXPECT_EQ(rows(path), before);
  }
  // With the lock released each goes through (the deletion last).
  for (const auto& c : atomic_cases()) EXPECT_TRUE(c.call(*store, g)) << c.name;
  // After the final delete the table holds no rows.
  EXPECT_TRUE(rows(path).empty());
}

TEST_F(SqliteStoreTest, AtomicChangesCommitTheirResult) {
  auto store = open_store(path, "bob");
  const Grilling g = owned_by(grilling_with_threads(2), *store);
  ASSERT_TRUE(store->persist_grilling(g));

  const auto receipt = store->submit_answer(g.id, turn_of(g, 0), "from bob");
  ASSERT_TRUE(receipt);
  // The answerer is the actor the store was opened with, and the order is the Grilling's
  // next_submission_order before the answer.
  EXPECT_EQ(receipt->submission.answerer, "bob");
  EXPECT_EQ(receipt->submission.order, g.next_submission_order);
  // claim_thread returns the claimed turn, compared with turn_of for thread 1.
  EXPECT_EQ(store->claim_thread(g.id, g.threads[1].id), turn_of(g, 1));

  // A separate store with another actor reads the committed state from the file.
  auto fresh = open_store(path, "carol");
  const Grilling after = stored(*fresh, g.id);
  EXPECT_EQ(question_at(after, 0).answers, std::vector{receipt->submission});
  EXPECT_EQ(question_at(after, 1).routed_to, "bob");
}

// A draft sent again after its submission failed carries the submission id of the first try;
// the files of each try come with ids of their own, as each request's files are decoded anew.
TEST_F(SqliteStoreTest, AnAnswerSentAgainWithItsSubmissionIdIsStoredOnceAndAChangedOneIsRefused) {
  struct Case {
    const char* name;
    std::function<AnswerInput()> answer;
    std::vector<std::function<AnswerInput()>> changed;
  };
  // Two files whose second size is a parameter, so a difference of one byte can form a changed
  // answer.
  const auto files = [](std::size_t second_size) {
    return std::vector{file_of_size(10, "a.txt"), file_of_size(second_size, "b.txt")};
  };
  // The changed variants differ in text, drop a file, or change a file's size, each sent under the
  // same submission id.
  const std::vector<Case> cases = {
      {"text",
       [] { return AnswerInput("Only the store layer"); },
       {[] { return AnswerInput("The whole application"); },
        [] { return AnswerInput("Only the store layer", {file_of_size(10, "a.txt")}); }}},
      {"text and files",
       [&] { return AnswerInput("See the notes", files(20)); },
       {[&] { return AnswerInput("Other notes", files(20)); },
        [] { return AnswerInput("See the notes", {file_of_size(10, "a.txt")}); },
        [&] { return AnswerInput("See the notes", files(21)); }}},
  };
  auto store = open_store(path);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case uses a fresh Grilling, so the cases do not share a turn.
    const Grilling g = owned_by(grilling_with_threads(1), *store);
    ASSERT_TRUE(store->persist_grilling(g));
    const auto id = grilling::AnswerSubmissionId::make();
    const auto first = store->submit_answer(g.id, turn_of(g, 0), c.answer(), id);
    ASSERT_TRUE(first) << describe(first.error());
    EXPECT_EQ(first->submission.id, id);
    ASSERT_TRUE(first->scheduled_drive_id);
    // Derived ids still read as random ones wherever ids are checked.
    EXPECT_TRUE(first->scheduled_drive_id->uuid.is_v4());
    for (const auto& file : first->submission.attachments) EXPECT_TRUE(file.id.uuid.is_v4());
    const auto saved = rows(path);

    // Resending identical input with the same id returns the identical receipt and leaves the rows
    // as saved.
    const auto again = store->submit_answer(g.id, turn_of(g, 0), c.answer(), id);
    ASSERT_TRUE(again) << describe(again.error());
    EXPECT_EQ(*again, *first);
    EXPECT_EQ(rows(path), saved);

    // Any difference under the same id is a kSubmissionConflict and writes nothing.
    for (const auto& changed : c.changed) {
      EXPECT_EQ(store_error_of(store->submit_answer(g.id, turn_of(g, 0), changed(), id)),
                domain_error(GrillingErrorKind::kSubmissionConflict));
      EXPECT_EQ(rows(path), saved);
    }
    const Grilling after = stored(*open_store(path, "carol"), g.id);
    EXPECT_EQ(question_at(after, 0).answers, std::vector{first->submission});
    // Only one drive was added across all tries.
    EXPECT_EQ(after.drives.size(), g.drives.size() + 1);
  }
}

// Without a submission id every submission is one of its own; with ids of their own, two
// submissions of one draft are two too, their files apart.
TEST_F(SqliteStoreTest, TheSameAnswerUnderTwoSubmissionIdsIsTwoAnswers) {
  auto store = open_store(path);
  for (const bool with_ids : {false, true}) {
    SCOPED_TRACE(with_ids ? "two submission ids" : "no submission id");
    const Grilling g = owned_by(grilling_with_threads(1), *store);
    ASSERT_TRUE(store->persist_grilling(g));
    // With ids on, each call makes a fresh submission id; with them off, nullopt is passed and the
    // two receipts must still carry distinct ids.
    const auto submit = [&] {
      return store->submit_answer(
          g.id, turn_of(g, 0), {"Yes", {file_of_size(10, "a.txt")}},
          with_ids ? std::optional(grilling::AnswerSubmissionId::make()) : std::nullopt);
    };
    const auto first = submit();
    const auto second = submit();
    ASSERT_TRUE(first) << describe(first.error());
    ASSERT_TRUE(second) << describe(second.error());
    EXPECT_NE(first->submission.id, second->submission.id);
    // The two submissions' files differ even though their content matches.
    EXPECT_NE(first->submission.attachments, second->submission.attachments);
    // A second answer to the same turn is stored as an alternative.
    EXPECT_EQ(second->disposition, grilling::AnswerDisposition::kAlternative);
    EXPECT_EQ(question_at(stored(*store, g.id), 0).answers,
              (std::vector{first->submission, second->submission}));
  }
}

TEST_F(SqliteStoreTest, RefusedAtomicChangesLeaveThePayloadByteForByte) {
  auto store = open_store(path);
  // Four Grillings, each refused for its own reason: archived, with a running drive, authored by
  // bob, and staged for migration.
  Grilling archived = owned_by(grilling_with_threads(1), *store);
  must(archived.archive(kAuthor));
  Grilling running = owned_by(new_grilling(), *store);
  must(running.start_drive(kAuthor, running.drives.front().id));
  Grilling theirs = owned_by(new_grilling(), *store);
  theirs.author = "bob";
  Grilling staged = owned_by(grilling_with_threads(1), *store);
  staged.copy_state = grilling::store_copy_state::MigrationStaged{"x"};
  for (const Grilling* g : {&archived, &running, &theirs, &staged}) {
    ASSERT_TRUE(store->persist_grilling(*g));
  }
  const auto before = rows(path);

  EXPECT_EQ(store_error_of(store->submit_answer(archived.id, turn_of(archived, 0), "x")),
            domain_error(GrillingErrorKind::kGrillingArchived));
  EXPECT_EQ(store_error_of(store->claim_thread(archived.id, archived.threads[0].id)),
            domain_error(GrillingErrorKind::kGrillingArchived));
  // A staged copy is not authoritative, so an answer to it is refused.
  EXPECT_EQ(store_error_of(store->submit_answer(staged.id, turn_of(staged, 0), "x")),
            StoreError::copy_not_authoritative(staged.id));
  EXPECT_EQ(store_error_of(store->delete_grilling(running.id)),
            StoreError::deletion_drive_running(running.id));
  EXPECT_EQ(store_error_of(store->delete_grilling(theirs.id)),
            StoreError::from_domain(grilling::GrillingError::not_grilling_author("bob")));
  // An id with no row is not found, both for delete and for answer.
  const auto unknown = grilling::GrillingId::make();
  EXPECT_EQ(store_error_of(store->delete_grilling(unknown)),
            StoreError::grilling_not_found(unknown));
  EXPECT_EQ(store_error_of(store->submit_answer(unknown, turn_of(archived, 0), "x")),
            StoreError::grilling_not_found(unknown));
  // None of the refusals changed the stored bytes.
  EXPECT_EQ(rows(path), before);

  // An archived Grilling can still be deleted; the receipt reports permanent mode and the row is
  // gone.
  EXPECT_EQ(store->delete_grilling(archived.id),
            (DeletionReceipt{archived.id, deletion_mode::Permanent{}}));
  EXPECT_EQ(store->load_grilling(archived.id).value(), std::nullopt);
}

TEST_F(SqliteStoreTest, CreateNeverOverwritesAndADriveRoundTripsThroughTheFile) {
  auto store = open_store(path);
  const CreateGrilling request = CreateGrilling::make({"T", "B", {}}, sample_selection());
  const Grilling created = store->create_grilling(request).value();
  const auto before = rows(path);
  // The same request, hence the same id, is refused a second time and leaves the rows as before.
  EXPECT_EQ(store_error_of(store->create_grilling(request)),
            StoreError::grilling_already_exists(request.id));
  EXPECT_EQ(rows(path), before);

  const auto drive = created.drives.front().id;
  ASSERT_TRUE(store->start_drive(created.id, drive));
  // Completing the first drive with two free-text questions yields two threads, read back from the
  // file.
  ASSERT_TRUE(store->complete_drive(
      created.id, drive, grilling::drive_result::InitialQuestions{free_text_questions(2)}));
  const Grilling after = stored(*store, created.id);
  EXPECT_EQ(after.threads.size(), 2u);
  // The Grilling is active, so it is the only entry in the active listing.
  EXPECT_EQ(store->list_active_grillings().value(), std::vector{after});
}

// Another program writing the same database: the system python3 and its own sqlite3 module (not
// a version-manager shim on PATH, which costs several times the write).
void write_from_another_process(const std::filesystem::path& db, const std::filesystem::path& work,
                                const std::string& sql, const std::vector<std::string>& params) {
  // The statement and its parameters travel in a JSON file, so neither needs escaping on the
  // command line.
  const std::filesystem::path request = work / "request.json";
  { std::ofstream(request) << nlohmann::json{{"sql", sql}, {"params", params}}.dump(); }
  // The database and request paths are passed single-quoted as argv[1] and argv[2], and the script
  // commits before exiting so other connections see the change.
  const std::string command =
      "/usr/bin/python3 -c 'import json, sqlite3, sys\n"
      "r = json.load(open(sys.argv[2]))\n"
      "c = sqlite3.connect(sys.argv[1])\n"
      "c.execute(r[\"sql\"], r[\"params\"])\n"
      "c.commit()' '" +
      db.string() + "' '" + request.string() + "'";
  // A nonzero exit status, including a Python error, fails the test and prints the command.
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
}

// What a connection that has never read the database finds in it.
std::vector<Grilling> read_from_scratch(const std::filesystem::path& path) {
  // Parses every raw payload in key order with grilling::read_stored_grilling; value() means a bad
  // row ends the test.
  std::vector<Grilling> out;
  for (const auto& [key, payload] : rows(path)) {
    out.push_back(grilling::read_stored_grilling(payload).value());
  }
  return out;
}

// The listing keeps what it parsed and reads again only what changed; whoever changes the file,
// this connection, another connection or another process, the listing equals a fresh read.
TEST_F(SqliteStoreTest, TheListingAlwaysEqualsAFreshReadOfTheFile) {
  auto store = open_store(path);
  auto other = open_store(path, "bea");
  // A fixed seed makes the 80-step sequence repeatable, so a failing step can be replayed from its
  // trace.
  std::mt19937 random(20261213);
  std::vector<Grilling> known;  // every Grilling ever written, to pick from
  // pick is reached only once known is non-empty, since action 0, which does not pick, is forced
  // while it is empty.
  auto pick = [&]() -> const Grilling& {
    return known[std::uniform_int_distribution<std::size_t>(0, known.size() - 1)(random)];
  };
  // Returns a copy with a new title; callers append it to known, so later picks may choose old or
  // new versions of a Grilling.
  auto changed = [&](Grilling g) {
    g.brief.title = "Title " + std::to_string(random() % 1000);
    return g;
  };
  for (int step = 0; step < 80; ++step) {
    // The remainder of 11 gives 0 to 10; 10 falls to the default, which writes nothing and checks
    // that the listing is stable.
    const unsigned action = known.empty() ? 0 : random() % 11;
    SCOPED_TRACE("step " + std::to_string(step) + ", action " + std::to_string(action));
    switch (action) {
      case 0:  // a new Grilling, written here
        known.push_back(owned_by(grilling_with_threads(2), *store));
        ASSERT_TRUE(store->persist_grilling(known.back()));
        break;
      case 1:  // a change written here
        known.push_back(changed(pick()));
        ASSERT_TRUE(store->persist_grilling(known.back()));
        break;
      case 2:  // a change written by another connection of this process
        known.push_back(changed(pick()));
        ASSERT_TRUE(other->persist_grilling(known.back()));
        break;
      case 3: {  // a change written by another process
        known.push_back(changed(pick()));
        write_from_another_process(
            path, folder.path(),
            "INSERT OR REPLACE INTO quorvale_grillings (grilling_id, payload_json) VALUES (?, ?)",
            {known.back().id.to_string(), grilling::write_stored_grilling(known.back()).value()});
        break;
      }
      case 4:  // a row removed by another process
        // The picked row may already be gone, in which case the delete matches nothing.
        write_from_another_process(path, folder.path(),
                                   "DELETE FROM quorvale_grillings WHERE grilling_id = ?",
                                   {pick().id.to_string()});
        break;
      case 5: {  // one row's payload copied under another row's key by another process
        const Grilling& from = pick();
        // The second pick's row now holds a payload whose id may differ from its key, which the
        // listing must still return as stored.
        write_from_another_process(
            path, folder.path(),
            "UPDATE quorvale_grillings SET payload_json = ? WHERE grilling_id = ?",
            {grilling::write_stored_grilling(from).value(), pick().id.to_string()});
        break;
      }
      // The rolled-back delete changes nothing, so the listing must still match.
      case 6: {  // a change rolled back here
        auto db = raw(path);
        ASSERT_TRUE(db.execute("BEGIN IMMEDIATE", {}));
        ASSERT_TRUE(db.execute("DELETE FROM quorvale_grillings", {}));
        ASSERT_TRUE(db.execute("ROLLBACK", {}));
        break;
      }
      // The store's own atomic changes: each may be refused (the row gone, the turn taken), and
      // the listing must show the file either way.
      case 7:  // a Grilling removed here
        (void)store->delete_grilling(pick().id);
        break;
      case 8: {  // an answer committed here
        // Every known Grilling was built with two threads, so indices 0 and 1 exist even when the
        // row is gone and the call is refused.
        const Grilling& g = pick();
        (void)store->submit_answer(g.id, turn_of(g, random() % 2), "An answer");
        break;
      }
      case 9: {  // a question claimed here
        const Grilling& g = pick();
        (void)store->claim_thread(g.id, g.threads[random() % 2].id);
        break;
      }
      default:  // nothing written
        break;
    }
    // After every step both stores are compared with a fresh parse, whichever writer acted.
    const std::vector<Grilling> fresh = read_from_scratch(path);
    ASSERT_EQ(store->load_all_grillings().value(), fresh);
    ASSERT_EQ(other->load_all_grillings().value(), fresh);
  }
}

// A Grilling begun here joins the listing in its place without the others being read again.
TEST_F(SqliteStoreTest, ANewRowWrittenHereKeepsEveryOtherObject) {
  auto store = open_store(path);
  for (int i = 0; i < 4; ++i)
    ASSERT_TRUE(store->persist_grilling(owned_by(new_grilling(), *store)));
  // The objects handed out before any of the six new rows are added.
  const auto before = store->load_all_shared_grillings().value();
  for (int i = 0; i < 6; ++i) {
    ASSERT_TRUE(store->persist_grilling(owned_by(new_grilling(), *store)));
    const auto after = store->load_all_shared_grillings().value();
    // Each new row grows the listing by exactly one.
    EXPECT_EQ(after.size(), before.size() + i + 1);
    // Compares pointers, so every earlier object must still be in the listing rather than a
    // re-read copy.
    for (const SharedGrilling& kept : before)
      EXPECT_NE(std::ranges::find(after, kept), after.end());
  }
  // In the order, and with the content, of a fresh read.
  const auto shared = store->load_all_shared_grillings().value();
  std::vector<Grilling> listed;
  for (const SharedGrilling& g : shared) listed.push_back(*g);
  // The dereferenced content, in listing order, must match a fresh parse of the file.
  EXPECT_EQ(listed, read_from_scratch(path));
}

}  // namespace
}  // namespace tarnwick::store
