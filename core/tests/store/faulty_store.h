#pragma once

// FaultyStore: a GrillingStore that forwards to another one and injects faults into its loads and
// writes (persist_grilling). Several FaultyStores can share one FaultPlan, which numbers the
// loads and writes of all of them together from 1, so a test can name "the third write" of a
// run that spans two stores. A plan can also stop everything after a number of writes, as when
// the process ends half way through.

#include <cstddef>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "store/grilling_store.h"

namespace tarnwick::store::testing {

// What a faulty write leaves stored.
enum class WriteEffect {
  kNone,     // nothing
  kExact,    // the Grilling as passed in
  kGarbled,  // a different Grilling with the same id (see garbled)
};

struct WriteFault {
  WriteEffect effect = WriteEffect::kNone;
  // Reported as an error (StoreError::persistence("write N failed")) rather than success.
  bool reports_failure = true;

  static WriteFault fail() { return {WriteEffect::kNone, true}; }
  static WriteFault apply_then_fail() { return {WriteEffect::kExact, true}; }
  static WriteFault lose() { return {WriteEffect::kNone, false}; }
  static WriteFault garble() { return {WriteEffect::kGarbled, false}; }
};

enum class LoadFault {
  kFail,     // StoreError::persistence("load N failed")
  kMissing,  // none, as if the Grilling were not stored
};

inline constexpr std::string_view kStopped = "the run was stopped";

struct FaultPlan {
  std::map<std::size_t, WriteFault> writes;  // by write number, from 1
  std::map<std::size_t, LoadFault> loads;    // by load number, from 1
  // After this many writes every load and write fails with kStopped.
  std::optional<std::size_t> stop_after_writes;
  // Runs after each write that reached a store, with its number: another writer getting in
  // between that write and the next step of the run.
  std::function<void(std::size_t)> after_write;

  std::size_t writes_seen = 0;
  std::size_t loads_seen = 0;

  bool stopped() const { return stop_after_writes && writes_seen >= *stop_after_writes; }
};

inline StoreError write_failed(std::size_t n) {
  return StoreError::persistence("write " + std::to_string(n) + " failed");
}

inline StoreError load_failed(std::size_t n) {
  return StoreError::persistence("load " + std::to_string(n) + " failed");
}

// The Grilling a garbling write stores in place of `g`.
inline grilling::Grilling garbled(grilling::Grilling g) {
  g.brief.title += " (garbled)";
  return g;
}

class FaultyStore final : public GrillingStore {
 public:
  FaultyStore(GrillingStore& inner, FaultPlan& plan) : inner_(inner), plan_(plan) {}

  // persist_grilling calls that reached this store, including failed ones.
  std::size_t writes() const { return writes_; }

  const StoreConnection& connection() const override { return inner_.connection(); }

  StoreResult<std::optional<grilling::Grilling>> load_grilling(
      const grilling::GrillingId& id) override {
    if (plan_.stopped()) return std::unexpected(StoreError::persistence(std::string(kStopped)));
    const std::size_t n = ++plan_.loads_seen;
    if (auto it = plan_.loads.find(n); it != plan_.loads.end()) {
      if (it->second == LoadFault::kFail) return std::unexpected(load_failed(n));
      return std::optional<grilling::Grilling>{};
    }
    return inner_.load_grilling(id);
  }

  StoreResult<void> persist_grilling(const grilling::Grilling& grilling) override {
    ++writes_;
    if (plan_.stopped()) return std::unexpected(StoreError::persistence(std::string(kStopped)));
    const std::size_t n = ++plan_.writes_seen;
    StoreResult<void> written = faulty_write(n, grilling);
    if (plan_.after_write) plan_.after_write(n);
    return written;
  }

  StoreResult<std::vector<grilling::Grilling>> load_all_grillings() override {
    return inner_.load_all_grillings();
  }
  DeletionMode deletion_mode() const override { return inner_.deletion_mode(); }
  StoreResult<DeletionReceipt> delete_grilling(const grilling::GrillingId& id) override {
    return inner_.delete_grilling(id);
  }
  StoreResult<grilling::SubmissionReceipt> append_answer_response_atomically(
      const grilling::GrillingId& id, const grilling::AnswerSubmissionId& submission_id,
      const grilling::DriveId& proposed_drive_id, const grilling::QuestionTurnRef& turn,
      std::string answerer, grilling::AnswerResponse response) override {
    return inner_.append_answer_response_atomically(id, submission_id, proposed_drive_id, turn,
                                                    std::move(answerer), std::move(response));
  }
  StoreResult<grilling::SubmissionReceipt> append_answer_submission_with_attachments_atomically(
      AnswerSubmissionRequest request) override {
    return inner_.append_answer_submission_with_attachments_atomically(std::move(request));
  }
  StoreResult<grilling::QuestionTurnRef> claim_current_question_atomically(
      const grilling::GrillingId& id, const grilling::QuestionThreadId& thread_id,
      std::string_view claimant) override {
    return inner_.claim_current_question_atomically(id, thread_id, claimant);
  }

 private:
  StoreResult<void> faulty_write(std::size_t n, const grilling::Grilling& grilling) {
    auto it = plan_.writes.find(n);
    if (it == plan_.writes.end()) return inner_.persist_grilling(grilling);
    const WriteFault fault = it->second;
    if (fault.effect == WriteEffect::kExact) {
      if (auto written = inner_.persist_grilling(grilling); !written) return written;
    } else if (fault.effect == WriteEffect::kGarbled) {
      if (auto written = inner_.persist_grilling(garbled(grilling)); !written) return written;
    }
    if (fault.reports_failure) return std::unexpected(write_failed(n));
    return {};
  }

  GrillingStore& inner_;
  FaultPlan& plan_;
  std::size_t writes_ = 0;
};

}  // namespace tarnwick::store::testing
