#pragma once

// MemoryStore: a GrillingStore over an ordered map, for the tests of the modules that use
// stores. Grillings are kept as values, ordered by id as the SQLite store orders them. Switches
// make it fail like a back end does: offline (every primitive but connection and deletion_mode
// fails), only the next write, or the next persists as a tracker fails that may answer the next
// time; counters tell how often each primitive ran.
//
// One thread at a time, like every store.

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "store/grilling_store.h"

namespace tarnwick::store {

inline constexpr std::string_view kMemoryStoreOffline = "the store is offline";
inline constexpr std::string_view kMemoryStoreSaveFailed = "the save failed";

struct MemoryStoreCalls {
  std::size_t loads = 0;      // load_grilling
  std::size_t load_alls = 0;  // load_all_grillings
  std::size_t persists = 0;   // persist_grilling, counted also when it fails
  std::size_t deletes = 0;
  std::size_t answers = 0;  // both atomic appends
  std::size_t claims = 0;
};

class MemoryStore final : public GrillingStore {
 public:
  explicit MemoryStore(StoreConnection connection) : connection_(std::move(connection)) {}

  // Connection id "store-memory", the authority id of kind "memory" and key `key`, acting as
  // `actor` (also its display name).
  static StoreConnection connection_for(std::string_view actor, std::string_view key = "memory");

  const StoreConnection& connection() const override { return connection_; }
  [[nodiscard]] StoreResult<std::optional<grilling::Grilling>> load_grilling(
      const grilling::GrillingId& id) override;
  [[nodiscard]] StoreResult<void> persist_grilling(const grilling::Grilling& grilling) override;
  StoreResult<std::vector<grilling::Grilling>> load_all_grillings() override;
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

  // Every primitive that reaches the back end fails with kMemoryStoreOffline while set.
  void set_offline(bool offline) { offline_ = offline; }
  // After `skip` more successful writes (persist, an atomic change or a deletion), one write
  // fails with kMemoryStoreSaveFailed and stores nothing; later writes succeed again.
  void fail_next_save(std::size_t skip = 0) { failing_save_ = skip + 1; }
  // The next `count` persists fail with kMemoryStoreSaveFailed marked transient, as a tracker's
  // 5xx answer does; with `landed`, each stores the Grilling first, as a write whose answer was
  // lost on its way back; with `timed_out`, marked timed out too, as a call to a tracker that
  // never answers ends when its time limit runs out.
  void fail_next_persists_transiently(std::size_t count, bool landed = false,
                                      bool timed_out = false) {
    transient_failures_ = count;
    transient_landed_ = landed;
    transient_timed_out_ = timed_out;
  }

  const MemoryStoreCalls& calls() const { return calls_; }
  // What is stored, bypassing the switches and the counters.
  const std::map<grilling::GrillingId, grilling::Grilling>& grillings() const { return grillings_; }

 private:
  [[nodiscard]] StoreResult<void> reachable() const;
  StoreResult<void> take_save();
  [[nodiscard]] StoreResult<grilling::Grilling*> find_for_update(const grilling::GrillingId& id);

  StoreConnection connection_;
  std::map<grilling::GrillingId, grilling::Grilling> grillings_;
  MemoryStoreCalls calls_;
  bool offline_ = false;
  // 0: no failure armed; n: the nth write from now fails.
  std::size_t failing_save_ = 0;
  std::size_t transient_failures_ = 0;
  bool transient_landed_ = false;
  bool transient_timed_out_ = false;
};

}  // namespace tarnwick::store
