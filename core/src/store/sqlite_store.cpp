#include "store/sqlite_store.h"

#include <system_error>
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
    "SELECT payload_json FROM quorvale_grillings ORDER BY grilling_id";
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

}  // namespace

StoreResult<std::unique_ptr<SqliteStore>> SqliteStore::open_with_actor_profile(
    const std::filesystem::path& path, std::string connection_id, StoreActorProfile actor,
    SqliteStoreOptions options) {
  if (path.has_parent_path()) {
    std::error_code ec;
    std::filesystem::create_directories(path.parent_path(), ec);
    if (ec) return std::unexpected(persistence_error(ec));
  }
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
  return or_persistence(database_.execute(kUpsert, {grilling.id.to_string(), payload}));
}

StoreResult<std::vector<Grilling>> SqliteStore::load_all_grillings() {
  sqlite::Statement statement = TRY(or_persistence(database_.prepare(kSelectAll)));
  std::vector<Grilling> all;
  while (TRY(or_persistence(statement.step()))) {
    all.push_back(TRY(parse_payload(statement)));
  }
  return all;
}

StoreResult<Grilling> SqliteStore::load_for_update(const grilling::GrillingId& id) {
  std::optional<Grilling> loaded = TRY(select_one(database_, id));
  if (!loaded) return std::unexpected(StoreError::grilling_not_found(id));
  return std::move(*loaded);
}

StoreResult<void> SqliteStore::update_payload(const grilling::GrillingId& id,
                                              const Grilling& grilling) {
  const std::string payload = TRY(or_persistence(grilling::write_stored_grilling(grilling)));
  return or_persistence(database_.execute(kUpdate, {id.to_string(), payload}));
}

// The read-modify-write operations below hold the transaction object from BEGIN IMMEDIATE on;
// every early return rolls back through its destructor.

StoreResult<DeletionReceipt> SqliteStore::delete_grilling(const grilling::GrillingId& id) {
  auto transaction = TRY(or_persistence(sqlite::ImmediateTransaction::begin(database_)));
  const Grilling stored = TRY(load_for_update(id));
  TRY(validate_deletion(stored, connection_));
  TRY(or_persistence(database_.execute(kDelete, {id.to_string()})));
  TRY(or_persistence(transaction.commit()));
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
  TRY(update_payload(id, stored));
  TRY(or_persistence(transaction.commit()));
  return receipt;
}

StoreResult<grilling::QuestionTurnRef> SqliteStore::claim_current_question_atomically(
    const grilling::GrillingId& id, const grilling::QuestionThreadId& thread_id,
    std::string_view claimant) {
  auto transaction = TRY(or_persistence(sqlite::ImmediateTransaction::begin(database_)));
  Grilling stored = TRY(load_for_update(id));
  const grilling::QuestionTurnRef turn = TRY(apply_claim(stored, connection_, thread_id, claimant));
  TRY(update_payload(id, stored));
  TRY(or_persistence(transaction.commit()));
  return turn;
}

}  // namespace tarnwick::store
