#pragma once

// SqliteStore: the local Grilling store, one SQLite database file holding every Grilling as one
// row of stored Grilling JSON in the table "quorvale_grillings". Its authority id is derived from
// the file's canonical path, so two Store Connections naming one file by different paths share
// it.
//
// Owned and used by one thread at a time (the runtime calls stores under its lock). Other
// connections to the same file, in this or another process, are kept apart by SQLite's file
// locking: a statement waits up to the busy timeout for a competing lock, and answers, claims
// and deletions take the write lock (BEGIN IMMEDIATE) before they read, so two writers never
// both change the same version of a Grilling.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "store/grilling_store.h"
#include "store/sqlite.h"

namespace tarnwick::store {

inline constexpr std::string_view kSqliteTable = "quorvale_grillings";
inline constexpr std::chrono::milliseconds kSqliteBusyTimeout = std::chrono::seconds(5);

// Why a path cannot hold a Grilling store. A store path is absolute (a relative one would
// depend on the folder the application happened to start in), has no NUL (the system would cut
// the path there), and names nothing yet or a regular file that is empty or a SQLite database.
// Folders, devices, FIFOs and other files are never opened, let alone written.
enum class SqlitePathProblem {
  kNotAbsolute,
  kNul,
  kNotAFile,
  kNotADatabase,
};
std::optional<SqlitePathProblem> check_sqlite_store_path(const std::filesystem::path& path);
std::string_view describe(SqlitePathProblem problem);

struct SqliteStoreOptions {
  // How long a statement waits for another connection's lock before failing.
  std::chrono::milliseconds busy_timeout = kSqliteBusyTimeout;
};

class SqliteStore final : public GrillingStore {
 public:
  // Refuses a path check_sqlite_store_path refuses. Creates the missing parent folders (0700)
  // and the database (0600) when missing, creates the table, derives the authority id from the
  // canonical path, and turns the actor's own Running Drives into Interrupted before returning.
  // Any failure leaves nothing open.
  [[nodiscard]] static StoreResult<std::unique_ptr<SqliteStore>> open_with_actor_profile(
      const std::filesystem::path& path, std::string connection_id, config::StoreActorProfile actor,
      SqliteStoreOptions options = {});

  const StoreConnection& connection() const override { return connection_; }
  [[nodiscard]] StoreResult<std::optional<grilling::Grilling>> load_grilling(
      const grilling::GrillingId& id) override;
  [[nodiscard]] StoreResult<void> persist_grilling(const grilling::Grilling& grilling) override;
  // Ordered by grilling_id text. One unreadable row fails the whole list.
  [[nodiscard]] StoreResult<std::vector<grilling::Grilling>> load_all_grillings() override;
  // The same objects for as long as their rows' payloads stay the same.
  [[nodiscard]] StoreResult<std::vector<SharedGrilling>> load_all_shared_grillings() override;
  DeletionMode deletion_mode() const override { return deletion_mode::Permanent{}; }
  [[nodiscard]] StoreResult<DeletionReceipt> delete_grilling(
      const grilling::GrillingId& id) override;
  StoreResult<grilling::SubmissionReceipt> append_answer_response_atomically(
      const grilling::GrillingId& id, const grilling::AnswerSubmissionId& submission_id,
      const grilling::DriveId& proposed_drive_id, const grilling::QuestionTurnRef& turn,
      std::string answerer, grilling::AnswerResponse response) override;
  [[nodiscard]] StoreResult<grilling::SubmissionReceipt>
  append_answer_submission_with_attachments_atomically(AnswerSubmissionRequest request) override;
  [[nodiscard]] StoreResult<grilling::QuestionTurnRef> claim_current_question_atomically(
      const grilling::GrillingId& id, const grilling::QuestionThreadId& thread_id,
      std::string_view claimant) override;

 private:
  SqliteStore(StoreConnection connection, sqlite::Database database)
      : connection_(std::move(connection)), database_(std::move(database)) {}

  // Reads the row inside the caller's transaction; GrillingNotFound when there is none.
  [[nodiscard]] StoreResult<grilling::Grilling> load_for_update(const grilling::GrillingId& id);
  // Writes inside the caller's transaction; returns the payload written.
  StoreResult<std::string> update_payload(const grilling::GrillingId& id,
                                          const grilling::Grilling& grilling);

  // What load_all_grillings last read: a row whose payload text is unchanged is not parsed
  // again, and nothing is read while no connection has written since.
  struct CachedRow {
    std::optional<std::string> id;
    std::string payload;
    SharedGrilling grilling;
  };
  struct ReadCache {
    std::int64_t data_version = 0;
    std::int64_t total_changes = 0;
    std::vector<CachedRow> rows;  // in load_all_grillings order
  };
  [[nodiscard]] StoreResult<void> reread_all(std::int64_t data_version, std::int64_t total_changes);
  // After this connection committed `payload` under `key` (none: deleted the row), brings the
  // cache up to date without reading, or drops it when that cannot be done exactly.
  void note_committed_write(const std::string& key, const std::optional<std::string>& payload);

  StoreConnection connection_;
  sqlite::Database database_;
  std::optional<ReadCache> read_cache_;
};

}  // namespace tarnwick::store
