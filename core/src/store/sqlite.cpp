/*
 * Wraps the SQLite C API in move-only owners that report every failure as a SqliteResult holding a
 * code and message. Database owns one connection and hands out Statement objects through prepare;
 * each Statement keeps the raw connection pointer only to fetch error messages. execute chains
 * prepare, text binding and stepping to completion. ImmediateTransaction opens a write transaction
 * through execute and rolls it back from its destructor unless commit succeeded.
 */
#include "store/sqlite.h"

#include <sqlite3.h>

#include <climits>
#include <utility>

#include "base/log.h"
#include "base/unicode.h"

namespace tarnwick::store::sqlite {

namespace {

SqliteError error_of(sqlite3* db, int code) {
  // The connection's last message is preferred because it is usually more specific than the
  // generic text for the code.
  const char* message = db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(code);
  return SqliteError{code, message != nullptr ? message : sqlite3_errstr(code)};
}

}  // namespace

Statement::Statement(Statement&& other) noexcept
    : db_(std::exchange(other.db_, nullptr)), stmt_(std::exchange(other.stmt_, nullptr)) {}

Statement& Statement::operator=(Statement&& other) noexcept {
  if (this != &other) {
    // The statement held before the move is finalised first so it is not leaked.
    sqlite3_finalize(stmt_);
    db_ = std::exchange(other.db_, nullptr);
    stmt_ = std::exchange(other.stmt_, nullptr);
  }
  return *this;
}

Statement::~Statement() { sqlite3_finalize(stmt_); }

SqliteResult<void> Statement::bind_text(int index, std::string_view text) {
  // SQLite takes the byte length as an int, so longer text is refused before the cast could wrap
  // negative.
  if (text.size() > static_cast<std::size_t>(INT_MAX)) {
    return std::unexpected(SqliteError{SQLITE_TOOBIG, sqlite3_errstr(SQLITE_TOOBIG)});
  }
  const int rc =
      sqlite3_bind_text(stmt_, index, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
  if (rc != SQLITE_OK) return std::unexpected(error_of(db_, rc));
  return {};
}

SqliteResult<bool> Statement::step() {
  const int rc = sqlite3_step(stmt_);
  // True means a row is ready to read; false means the statement ran to completion.
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  return std::unexpected(error_of(db_, rc));
}

SqliteResult<std::string> Statement::column_text(int index) {
  // Checking the type first refuses NULL, numbers and blobs instead of letting sqlite3_column_text
  // convert them.
  const int type = sqlite3_column_type(stmt_, index);
  if (type != SQLITE_TEXT) {
    return std::unexpected(
        SqliteError{SQLITE_MISMATCH, "column " + std::to_string(index) + " does not hold text"});
  }
  const auto* data = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, index));
  // The size is read after the text pointer so it measures that same buffer.
  const int size = sqlite3_column_bytes(stmt_, index);
  if (data == nullptr) return std::unexpected(error_of(db_, sqlite3_errcode(db_)));
  std::string text(data, static_cast<std::size_t>(size));
  if (!base::is_valid_utf8(text)) {
    return std::unexpected(
        SqliteError{SQLITE_MISMATCH, "column " + std::to_string(index) + " is not valid UTF-8"});
  }
  return text;
}

SqliteResult<Database> Database::open(const std::filesystem::path& path) {
  const std::string& native = path.native();
  // A NUL would cut the C string short and open a different file.
  if (native.find('\0') != std::string::npos) {
    return std::unexpected(
        SqliteError{SQLITE_CANTOPEN, "the database path contains a NUL character"});
  }
  sqlite3* db = nullptr;
  const int rc = sqlite3_open_v2(
      native.c_str(), &db,
      SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
  if (rc != SQLITE_OK) {
    SqliteError error = error_of(db, rc);
    // A handle may exist even when opening fails; it is closed only after the message is copied
    // out.
    sqlite3_close(db);
    return std::unexpected(std::move(error));
  }
  sqlite3_extended_result_codes(db, 1);
  return Database(db);
}

Database::Database(Database&& other) noexcept : db_(std::exchange(other.db_, nullptr)) {}

Database& Database::operator=(Database&& other) noexcept {
  if (this != &other) {
    sqlite3_close(db_);
    db_ = std::exchange(other.db_, nullptr);
  }
  return *this;
}

// Every statement is finalised by its own destructor first, so close never finds one open.
Database::~Database() { sqlite3_close(db_); }

SqliteResult<void> Database::set_busy_timeout(std::chrono::milliseconds timeout) {
  // Values beyond int are clamped; 3,000,000,000 ms becomes INT_MAX.
  const auto ms = timeout.count() > INT_MAX ? INT_MAX : static_cast<int>(timeout.count());
  const int rc = sqlite3_busy_timeout(db_, ms);
  if (rc != SQLITE_OK) return std::unexpected(error_of(db_, rc));
  return {};
}

SqliteResult<void> Database::execute_batch(std::string_view sql) {
  const std::string text(sql);
  // The copy supplies the NUL terminator sqlite3_exec needs; it runs each statement in order and
  // stops at the first error.
  const int rc = sqlite3_exec(db_, text.c_str(), nullptr, nullptr, nullptr);
  if (rc != SQLITE_OK) return std::unexpected(error_of(db_, rc));
  return {};
}

SqliteResult<Statement> Database::prepare(std::string_view sql) {
  sqlite3_stmt* stmt = nullptr;
  // Only the first statement in sql is compiled; any remaining text is ignored.
  const int rc = sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &stmt, nullptr);
  if (rc != SQLITE_OK) {
    sqlite3_finalize(stmt);
    return std::unexpected(error_of(db_, rc));
  }
  return Statement(db_, stmt);
}

SqliteResult<void> Database::execute(std::string_view sql,
                                     std::initializer_list<std::string_view> texts) {
  auto statement = prepare(sql);
  if (!statement) return std::unexpected(std::move(statement).error());
  // Parameters count from 1, so {"a", "b"} binds ?1 to "a" and ?2 to "b".
  int index = 1;
  for (std::string_view text : texts) {
    if (auto bound = statement->bind_text(index++, text); !bound) return bound;
  }
  while (true) {
    auto row = statement->step();
    if (!row) return std::unexpected(std::move(row).error());
    // Result rows are discarded; only completion or an error matters.
    if (!*row) return {};
  }
}

// SQLite turns autocommit off while an explicit transaction is open.
bool Database::in_transaction() const { return sqlite3_get_autocommit(db_) == 0; }

SqliteResult<std::int64_t> Database::data_version() {
  auto statement = prepare("PRAGMA data_version");
  if (!statement) return std::unexpected(std::move(statement).error());
  auto row = statement->step();
  if (!row) return std::unexpected(std::move(row).error());
  if (!*row) {
    return std::unexpected(SqliteError{SQLITE_ERROR, "PRAGMA data_version returned no row"});
  }
  return sqlite3_column_int64(statement->stmt_, 0);
}

std::int64_t Database::total_changes() const { return sqlite3_total_changes64(db_); }

SqliteResult<ImmediateTransaction> ImmediateTransaction::begin(Database& db) {
  // IMMEDIATE takes the write lock at once, so a busy database fails here rather than at the first
  // write.
  if (auto begun = db.execute("BEGIN IMMEDIATE", {}); !begun) {
    return std::unexpected(std::move(begun).error());
  }
  return ImmediateTransaction(&db);
}

ImmediateTransaction::~ImmediateTransaction() {
  // Skipping ROLLBACK when SQLite already ended the transaction avoids a spurious error; failures
  // are only logged because a destructor cannot return them.
  if (db_ != nullptr && db_->in_transaction() && !db_->execute("ROLLBACK", {})) {
    base::log::error("a SQLite transaction could not be rolled back");
  }
}

SqliteResult<void> ImmediateTransaction::commit() {
  auto committed = db_->execute("COMMIT", {});
  // db_ is cleared only on success, so a failed commit is still rolled back by the destructor.
  if (committed) db_ = nullptr;
  return committed;
}

}  // namespace tarnwick::store::sqlite
