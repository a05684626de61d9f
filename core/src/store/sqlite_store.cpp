#include "store/sqlite_store.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <system_error>
#include <unordered_map>
#include <utility>

#include "base/try.h"
#include "base/unicode.h"
#include "grilling/stored_document.h"

namespace tarnwick::store {

using grilling::Grilling;

namespace {

constexpr std::string_view kSchema =
    "PRAGMA foreign_keys = ON;\n"
    "    CREATE TABLE IF NOT EXISTS quorvale_grillings (\n"
    "        grilling_id TEXT PRIMARY KEY NOT NULL,\n"
    "        payload_json TEXT NOT NULL\n"
    "    );";

constexpr std::string_view kSelectOne =
    "SELECT payload_json FROM quorvale_grillings WHERE grilling_id = ?1";
constexpr std::string_view kSelectAll =
    "SELECT payload_json, grilling_id FROM quorvale_grillings ORDER BY grilling_id";
constexpr std::string_view kUpsert =
    "INSERT INTO quorvale_grillings (grilling_id, payload_json)\n"
    "VALUES (?1, ?2)\n"
    "ON CONFLICT(grilling_id) DO UPDATE SET payload_json = excluded.payload_json";
constexpr std::string_view kUpdate =
    "UPDATE quorvale_grillings SET payload_json = ?2 WHERE grilling_id = ?1";
constexpr std::string_view kDelete = "DELETE FROM quorvale_grillings WHERE grilling_id = ?1";

// Every SQLite, file-system and JSON failure reaches the caller with its own text, unchanged.
StoreError persistence_error(const sqlite::SqliteError& error) {
  return StoreError::persistence(error.message);
}
StoreError persistence_error(const base::json::Error& error) {
  return StoreError::persistence(error.message);
}
StoreError persistence_error(const std::error_code& error) {
  return StoreError::persistence(error.message());
}

template <class T, class E>
StoreResult<T> or_persistence(std::expected<T, E> result) {
  if (!result) return std::unexpected(persistence_error(result.error()));
  if constexpr (std::is_void_v<T>) {
    return {};
  } else {
    return std::move(*result);
  }
}

StoreResult<Grilling> parse_payload(sqlite::Statement& statement) {
  const std::string payload = TRY(or_persistence(statement.column_text(0)));
  return or_persistence(grilling::read_stored_grilling(payload));
}

// The first row of the one-row select, or none.
StoreResult<std::optional<Grilling>> select_one(sqlite::Database& db,
                                                const grilling::GrillingId& id) {
  sqlite::Statement statement = TRY(or_persistence(db.prepare(kSelectOne)));
  TRY(or_persistence(statement.bind_text(1, id.to_string())));
  const bool row = TRY(or_persistence(statement.step()));
  if (!row) return std::optional<Grilling>{};
  return TRY(parse_payload(statement));
}

// Creates the missing folders of `folder`, each 0700: a store holds Briefs, Answers and files.
// Folders that exist keep their mode.
std::error_code create_private_folders(const std::filesystem::path& folder) {
  std::filesystem::path built;
  for (const auto& part : folder) {
    built /= part;
    if (::mkdir(built.c_str(), 0700) == 0 || errno == EEXIST) continue;
    return std::error_code(errno, std::generic_category());
  }
  std::error_code ec;
  if (!std::filesystem::is_directory(folder, ec)) {
    return ec ? ec : std::make_error_code(std::errc::not_a_directory);
  }
  return {};
}

// A database file that does not exist yet is created empty and owner-only before SQLite opens
// it; SQLite's own journal files take the mode of the database file.
std::error_code create_private_file(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd >= 0) {
    ::close(fd);
    return {};
  }
  if (errno == EEXIST) return {};
  return std::error_code(errno, std::generic_category());
}

}  // namespace

std::optional<SqlitePathProblem> check_sqlite_store_path(const std::filesystem::path& path) {
  const std::string& native = path.native();
  if (native.find('\0') != std::string::npos) return SqlitePathProblem::kNul;
  if (!path.is_absolute()) return SqlitePathProblem::kNotAbsolute;
  struct stat info {};
  if (::stat(native.c_str(), &info) != 0) {
    // Missing: the store creates it. Anything else in the way shows when it is opened.
    return std::nullopt;
  }
  if (!S_ISREG(info.st_mode)) return SqlitePathProblem::kNotAFile;
  // Read the header, not the size: files under /proc report size 0 and read as something else.
  const int fd = ::open(native.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return std::nullopt;
  constexpr std::string_view kHeader{"SQLite format 3\0", 16};
  std::array<char, 16> head{};
  std::size_t got = 0;
  bool failed = false;
  while (got < head.size()) {
    const ssize_t n = ::read(fd, head.data() + got, head.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) failed = true;
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  ::close(fd);
  if (failed) return SqlitePathProblem::kNotADatabase;
  if (got == 0) return std::nullopt;  // an empty file becomes a new database
  if (std::string_view(head.data(), got) != kHeader) return SqlitePathProblem::kNotADatabase;
  return std::nullopt;
}

std::string_view describe(SqlitePathProblem problem) {
  switch (problem) {
    case SqlitePathProblem::kNotAbsolute:
      return "The SQLite path must be absolute or start with ~/.";
    case SqlitePathProblem::kNul:
      return "The SQLite path must not contain a NUL character.";
    case SqlitePathProblem::kNotAFile:
      return "The SQLite path must name a database file, not a folder, device or pipe.";
    case SqlitePathProblem::kNotADatabase:
      return "The SQLite path names a file that is not a SQLite database.";
  }
  return "The SQLite path cannot hold a Grilling store.";
}

StoreResult<std::unique_ptr<SqliteStore>> SqliteStore::open_with_actor_profile(
    const std::filesystem::path& path, std::string connection_id, config::StoreActorProfile actor,
    SqliteStoreOptions options) {
  if (auto problem = check_sqlite_store_path(path)) {
    return std::unexpected(StoreError::persistence(std::string(describe(*problem))));
  }
  if (path.has_parent_path()) {
    if (auto ec = create_private_folders(path.parent_path())) {
      return std::unexpected(persistence_error(ec));
    }
  }
  if (auto ec = create_private_file(path)) return std::unexpected(persistence_error(ec));
  sqlite::Database database = TRY(or_persistence(sqlite::Database::open(path)));
  TRY(or_persistence(database.set_busy_timeout(options.busy_timeout)));
  TRY(or_persistence(database.execute_batch(kSchema)));

  std::error_code ec;
  const std::filesystem::path canonical = std::filesystem::canonical(path, ec);
  if (ec) return std::unexpected(persistence_error(ec));
  std::string authority =
      authority_id(kSqliteAuthorityKind, base::to_utf8_lossy(canonical.native()));

  std::unique_ptr<SqliteStore> store(new SqliteStore(
      StoreConnection{std::move(connection_id), std::move(authority), std::move(actor)},
      std::move(database)));
  TRY(store->recover_interrupted_drives());
  return store;
}

StoreResult<std::optional<Grilling>> SqliteStore::load_grilling(const grilling::GrillingId& id) {
  return select_one(database_, id);
}

StoreResult<void> SqliteStore::persist_grilling(const Grilling& grilling) {
  const std::string payload = TRY(or_persistence(grilling::write_stored_grilling(grilling)));
  const std::string key = grilling.id.to_string();
  TRY(or_persistence(database_.execute(kUpsert, {key, payload})));
  note_committed_write(key, payload);
  return {};
}

StoreResult<std::vector<Grilling>> SqliteStore::load_all_grillings() {
  std::vector<SharedGrilling> shared = TRY(load_all_shared_grillings());
  std::vector<Grilling> all;
  all.reserve(shared.size());
  for (const SharedGrilling& g : shared) all.push_back(*g);
  return all;
}

StoreResult<std::vector<SharedGrilling>> SqliteStore::load_all_shared_grillings() {
  // The version is read before the rows: a commit in between makes the next call read again.
  const std::int64_t data_version = TRY(or_persistence(database_.data_version()));
  const std::int64_t total_changes = database_.total_changes();
  // Inside a transaction the rows may hold writes that are later rolled back: never cache them.
  if (database_.in_transaction()) read_cache_.reset();
  if (!read_cache_ || read_cache_->data_version != data_version ||
      read_cache_->total_changes != total_changes) {
    TRY(reread_all(data_version, total_changes));
  }
  std::vector<SharedGrilling> all;
  all.reserve(read_cache_->rows.size());
  for (const CachedRow& row : read_cache_->rows) all.push_back(row.grilling);
  if (database_.in_transaction()) read_cache_.reset();
  return all;
}

StoreResult<void> SqliteStore::reread_all(std::int64_t data_version, std::int64_t total_changes) {
  std::vector<CachedRow> previous;
  if (read_cache_) previous = std::move(read_cache_->rows);
  // A failure below leaves no cache rather than a half-moved one.
  read_cache_.reset();
  std::unordered_map<std::string_view, std::size_t> previous_by_id;
  previous_by_id.reserve(previous.size());
  for (std::size_t i = 0; i < previous.size(); ++i) {
    if (previous[i].id) previous_by_id.emplace(*previous[i].id, i);
  }

  sqlite::Statement statement = TRY(or_persistence(database_.prepare(kSelectAll)));
  std::vector<CachedRow> rows;
  rows.reserve(previous.size());
  while (TRY(or_persistence(statement.step()))) {
    // The payload is column 0, so that its failures read as they do for a single Grilling.
    std::string payload = TRY(or_persistence(statement.column_text(0)));
    // A key that is not text (a BLOB stored by another program) is read, never cached.
    std::optional<std::string> id;
    if (auto key = statement.column_text(1)) id = std::move(*key);
    const auto known = id ? previous_by_id.find(*id) : previous_by_id.end();
    if (known != previous_by_id.end() && previous[known->second].payload == payload) {
      // Only the Grilling moves: the id strings that previous_by_id points into stay put.
      rows.push_back(CachedRow{std::move(id), std::move(payload),
                               std::move(previous[known->second].grilling)});
      continue;
    }
    Grilling parsed = TRY(or_persistence(grilling::read_stored_grilling(payload)));
    rows.push_back(CachedRow{std::move(id), std::move(payload),
                             std::make_shared<const Grilling>(std::move(parsed))});
  }
  read_cache_ = ReadCache{data_version, total_changes, std::move(rows)};
  return {};
}

StoreResult<Grilling> SqliteStore::load_for_update(const grilling::GrillingId& id) {
  std::optional<Grilling> loaded = TRY(select_one(database_, id));
  if (!loaded) return std::unexpected(StoreError::grilling_not_found(id));
  return std::move(*loaded);
}

StoreResult<std::string> SqliteStore::update_payload(const grilling::GrillingId& id,
                                                     const Grilling& grilling) {
  std::string payload = TRY(or_persistence(grilling::write_stored_grilling(grilling)));
  TRY(or_persistence(database_.execute(kUpdate, {id.to_string(), payload})));
  return payload;
}

void SqliteStore::note_committed_write(const std::string& key,
                                       const std::optional<std::string>& payload) {
  if (!read_cache_) return;
  // Still inside a caller's transaction the write may yet be rolled back.
  if (database_.in_transaction()) {
    read_cache_.reset();
    return;
  }
  auto& rows = read_cache_->rows;
  auto row =
      std::find_if(rows.begin(), rows.end(), [&](const CachedRow& r) { return r.id == key; });
  const bool cached = row != rows.end();
  if (!cached) {
    // A new row takes its place in the listing's order, which is the keys' byte order while
    // every key is text. A key of another type (written by another program) sorts apart:
    // the next listing then reads everything again.
    if (!payload || std::ranges::any_of(rows, [](const CachedRow& r) { return !r.id; })) {
      read_cache_.reset();
      return;
    }
    row = std::ranges::upper_bound(rows, std::string_view(key), {},
                                   [](const CachedRow& r) { return std::string_view(*r.id); });
  }
  if (!payload) {
    rows.erase(row);
  } else {
    // Parsed from the text as stored, exactly as a listing would parse it.
    auto parsed = grilling::read_stored_grilling(*payload);
    if (!parsed) {
      read_cache_.reset();
      return;
    }
    auto grilling = std::make_shared<const Grilling>(std::move(*parsed));
    if (cached) {
      row->payload = *payload;
      row->grilling = std::move(grilling);
    } else {
      rows.insert(row, CachedRow{key, *payload, std::move(grilling)});
    }
  }
  // Every change this connection has made is now in the cache. A commit of another connection
  // since the cache was read still shows in the data version, and the next listing reads again.
  read_cache_->total_changes = database_.total_changes();
}

// The read-modify-write operations below hold the transaction object from BEGIN IMMEDIATE on;
// every early return rolls back through its destructor.

StoreResult<DeletionReceipt> SqliteStore::delete_grilling(const grilling::GrillingId& id) {
  auto transaction = TRY(or_persistence(sqlite::ImmediateTransaction::begin(database_)));
  const Grilling stored = TRY(load_for_update(id));
  TRY(validate_deletion(stored, connection_));
  const std::string key = id.to_string();
  TRY(or_persistence(database_.execute(kDelete, {key})));
  TRY(or_persistence(transaction.commit()));
  note_committed_write(key, std::nullopt);
  return DeletionReceipt{id, deletion_mode::Permanent{}};
}

StoreResult<grilling::SubmissionReceipt> SqliteStore::append_answer_response_atomically(
    const grilling::GrillingId& id, const grilling::AnswerSubmissionId& submission_id,
    const grilling::DriveId& proposed_drive_id, const grilling::QuestionTurnRef& turn,
    std::string answerer, grilling::AnswerResponse response) {
  return append_answer_submission_with_attachments_atomically(AnswerSubmissionRequest{
      std::move(answerer), std::move(response), {}, id, turn, submission_id, proposed_drive_id});
}

StoreResult<grilling::SubmissionReceipt>
SqliteStore::append_answer_submission_with_attachments_atomically(AnswerSubmissionRequest request) {
  const grilling::GrillingId id = request.grilling_id;
  auto transaction = TRY(or_persistence(sqlite::ImmediateTransaction::begin(database_)));
  Grilling stored = TRY(load_for_update(id));
  grilling::SubmissionReceipt receipt = TRY(apply_answer(stored, connection_, std::move(request)));
  const std::string payload = TRY(update_payload(id, stored));
  TRY(or_persistence(transaction.commit()));
  note_committed_write(id.to_string(), payload);
  return receipt;
}

StoreResult<grilling::QuestionTurnRef> SqliteStore::claim_current_question_atomically(
    const grilling::GrillingId& id, const grilling::QuestionThreadId& thread_id,
    std::string_view claimant) {
  auto transaction = TRY(or_persistence(sqlite::ImmediateTransaction::begin(database_)));
  Grilling stored = TRY(load_for_update(id));
  const grilling::QuestionTurnRef turn = TRY(apply_claim(stored, connection_, thread_id, claimant));
  const std::string payload = TRY(update_payload(id, stored));
  TRY(or_persistence(transaction.commit()));
  note_committed_write(id.to_string(), payload);
  return turn;
}

}  // namespace tarnwick::store
