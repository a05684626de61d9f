#pragma once

// A thin RAII layer over SQLite's C API: a connection, prepared statements with positional text
// parameters and text columns, and a write transaction that rolls back unless committed.
//
// A Database and everything prepared on it belong to one thread at a time; connections are
// opened without SQLite's per-connection mutex. Failures carry SQLite's own message.

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>

struct sqlite3;
struct sqlite3_stmt;

namespace tarnwick::store::sqlite {

struct SqliteError {
  // SQLite's primary or extended result code; 0 for failures found before SQLite was called.
  int code = 0;
  std::string message;

  friend bool operator==(const SqliteError&, const SqliteError&) = default;
};

template <class T>
using SqliteResult = std::expected<T, SqliteError>;

class Statement {
 public:
  Statement(Statement&& other) noexcept;
  Statement& operator=(Statement&& other) noexcept;
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  ~Statement();

  // `index` counts from 1, as ?1 does. The text is copied.
  [[nodiscard]] SqliteResult<void> bind_text(int index, std::string_view text);
  // True when a row is available, false once the statement is done.
  [[nodiscard]] SqliteResult<bool> step();
  // Column `index` (from 0) of the current row; a value that is not text, or is not valid
  // UTF-8, fails.
  [[nodiscard]] SqliteResult<std::string> column_text(int index);

 private:
  friend class Database;
  Statement(sqlite3* db, sqlite3_stmt* stmt) : db_(db), stmt_(stmt) {}

  sqlite3* db_ = nullptr;
  sqlite3_stmt* stmt_ = nullptr;
};

class Database {
 public:
  // Read-write, created when missing, no per-connection mutex. The path is a file name, never
  // read as a URI.
  [[nodiscard]] static SqliteResult<Database> open(const std::filesystem::path& path);

  Database(Database&& other) noexcept;
  Database& operator=(Database&& other) noexcept;
  Database(const Database&) = delete;
  Database& operator=(const Database&) = delete;
  ~Database();

  [[nodiscard]] SqliteResult<void> set_busy_timeout(std::chrono::milliseconds timeout);
  // Runs a batch of statements that return no rows.
  [[nodiscard]] SqliteResult<void> execute_batch(std::string_view sql);
  SqliteResult<Statement> prepare(std::string_view sql);
  // Prepares, binds the texts to ?1, ?2, ... and steps the statement to its end.
  [[nodiscard]] SqliteResult<void> execute(std::string_view sql,
                                           std::initializer_list<std::string_view> texts);
  // False in autocommit mode.
  bool in_transaction() const;
  // PRAGMA data_version: changes whenever another connection, in this process or another,
  // commits to the database. This connection's own writes leave it as it is.
  [[nodiscard]] SqliteResult<std::int64_t> data_version();
  // Rows this connection has inserted, updated or deleted since it was opened.
  std::int64_t total_changes() const;

 private:
  explicit Database(sqlite3* db) : db_(db) {}

  sqlite3* db_ = nullptr;
};

// BEGIN IMMEDIATE: the write lock is taken before anything is read. Rolled back on destruction
// unless committed; a failed roll-back is ignored, as there is nothing better to do with it.
class ImmediateTransaction {
 public:
  [[nodiscard]] static SqliteResult<ImmediateTransaction> begin(Database& db);

  ImmediateTransaction(ImmediateTransaction&& other) noexcept
      : db_(std::exchange(other.db_, nullptr)) {}
  ImmediateTransaction& operator=(ImmediateTransaction&&) = delete;
  ImmediateTransaction(const ImmediateTransaction&) = delete;
  ImmediateTransaction& operator=(const ImmediateTransaction&) = delete;
  ~ImmediateTransaction();

  // A COMMIT that fails while the transaction is still open is rolled back on destruction.
  [[nodiscard]] SqliteResult<void> commit();

 private:
  explicit ImmediateTransaction(Database* db) : db_(db) {}

  Database* db_ = nullptr;
};

}  // namespace tarnwick::store::sqlite
