/*
 * Implements MemoryStore's primitives over its map of Grillings, and every primitive runs the same
 * fixed order: count the call, check reachability, find the Grilling, validate or apply the change
 * on a copy, take any armed save failure, then store. The switch logic lives in reachable and
 * take_save, so offline wins over every other failure. An armed save failure fires only on a write
 * that got past its own checks. Atomic changes replace the stored value only after every step has
 * succeeded.
 */
#include "store/memory_store.h"

#include <utility>

#include "base/try.h"

namespace tarnwick::store {

using grilling::Grilling;

StoreConnection MemoryStore::connection_for(std::string_view actor, std::string_view key) {
  return StoreConnection{
      "store-memory", authority_id("memory", key),
      config::StoreActorProfile::make(std::string(actor), std::string(actor), std::nullopt)};
}

StoreResult<void> MemoryStore::reachable() const {
  if (offline_) return std::unexpected(StoreError::persistence(std::string(kMemoryStoreOffline)));
  return {};
}

// Counts down the armed write. For example, fail_next_save(1) sets 2: the first call leaves 1 and
// succeeds, and the second reaches 0 and fails. A value of 0 means nothing is armed and is never
// decremented.
StoreResult<void> MemoryStore::take_save() {
  if (failing_save_ == 0) return {};
  if (--failing_save_ == 0) {
    return std::unexpected(StoreError::persistence(std::string(kMemoryStoreSaveFailed)));
  }
  return {};
}

StoreResult<Grilling*> MemoryStore::find_for_update(const grilling::GrillingId& id) {
  TRY(reachable());
  auto it = grillings_.find(id);
  if (it == grillings_.end()) return std::unexpected(StoreError::grilling_not_found(id));
  return &it->second;
}

StoreResult<std::optional<Grilling>> MemoryStore::load_grilling(const grilling::GrillingId& id) {
  ++calls_.loads;
  TRY(reachable());
  auto it = grillings_.find(id);
  if (it == grillings_.end()) return std::optional<Grilling>{};
  return std::optional<Grilling>{it->second};
}

StoreResult<void> MemoryStore::persist_grilling(const Grilling& grilling) {
  ++calls_.persists;
  TRY(reachable());
  TRY(take_save());
  // Checked after take_save, so an armed save failure wins. A landed transient failure stores the
  // Grilling before failing, so a retry finds it already there.
  if (transient_failures_ > 0) {
    --transient_failures_;
    if (transient_landed_) grillings_.insert_or_assign(grilling.id, grilling);
    StoreError failed = StoreError::persistence(std::string(kMemoryStoreSaveFailed));
    failed.transient = true;
    failed.timed_out = transient_timed_out_;
    return std::unexpected(std::move(failed));
  }
  grillings_.insert_or_assign(grilling.id, grilling);
  return {};
}

StoreResult<std::vector<Grilling>> MemoryStore::load_all_grillings() {
  ++calls_.load_alls;
  TRY(reachable());
  std::vector<Grilling> all;
  all.reserve(grillings_.size());
  for (const auto& [id, grilling] : grillings_) all.push_back(grilling);
  return all;
}

StoreResult<DeletionReceipt> MemoryStore::delete_grilling(const grilling::GrillingId& id) {
  ++calls_.deletes;
  Grilling* stored = TRY(find_for_update(id));
  TRY(validate_deletion(*stored, connection_));
  TRY(take_save());
  // Erased only after validation and the save switch have passed, so a refused or failed deletion
  // leaves the Grilling in place.
  grillings_.erase(id);
  return DeletionReceipt{id, deletion_mode::Permanent{}};
}

StoreResult<grilling::SubmissionReceipt> MemoryStore::append_answer_response_atomically(
    const grilling::GrillingId& id, const grilling::AnswerSubmissionId& submission_id,
    const grilling::DriveId& proposed_drive_id, const grilling::QuestionTurnRef& turn,
    std::string answerer, grilling::AnswerResponse response) {
  // Delegates with no attachments, so both appends share one counter and one path.
  return append_answer_submission_with_attachments_atomically(AnswerSubmissionRequest{
      std::move(answerer), std::move(response), {}, id, turn, submission_id, proposed_drive_id});
}

StoreResult<grilling::SubmissionReceipt>
MemoryStore::append_answer_submission_with_attachments_atomically(AnswerSubmissionRequest request) {
  ++calls_.answers;
  Grilling* stored = TRY(find_for_update(request.grilling_id));
  // Works on a copy, so a failing apply_answer or a failed save leaves the stored Grilling
  // unchanged.
  Grilling working = *stored;
  grilling::SubmissionReceipt receipt = TRY(apply_answer(working, connection_, std::move(request)));
  TRY(take_save());
  *stored = std::move(working);
  return receipt;
}

StoreResult<grilling::QuestionTurnRef> MemoryStore::claim_current_question_atomically(
    const grilling::GrillingId& id, const grilling::QuestionThreadId& thread_id,
    std::string_view claimant) {
  ++calls_.claims;
  Grilling* stored = TRY(find_for_update(id));
  Grilling working = *stored;
  const grilling::QuestionTurnRef turn =
      TRY(apply_claim(working, connection_, thread_id, claimant));
  TRY(take_save());
  *stored = std::move(working);
  return turn;
}

}  // namespace tarnwick::store
