#pragma once

// GrillingStore: the one interface through which the rest of the program reads and changes
// Grillings. A back end implements the nine primitives; every other operation is written once
// here on top of them and behaves the same for every back end.
//
// Each provided change is a GrillingChange run by change_grilling: it checks that this store may
// change the Grilling and calls one operation of the Grilling on a private copy with the store's
// actor as the acting user; the Grilling is written only when the operation succeeded. A back end
// that others write too (a tracker) applies the change to the Grilling as it finds it right before
// writing, so a write never puts back an older read over another writer's change. Answers and
// claims go through the atomic primitives, which each back end guards against other writers.
//
// A store keeps no locks: one thread uses it at a time (the Grilling runtime calls it under its
// runtime lock).

#include <concepts>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "grilling/grilling.h"
#include "grilling/own_changes.h"
#include "store/identity.h"

namespace tarnwick::store {

// A Grilling as a listing hands it out: shared, never changed. A back end that keeps what it read
// hands out the same object for as long as the stored Grilling stays the same, so a caller may
// keep what it derived from one and reuse it while the listing returns the same pointer.
using SharedGrilling = std::shared_ptr<const grilling::Grilling>;

using grilling::OwnClaim;
using grilling::OwnRun;
using grilling::Standing;

// One run of a Drive: recovery interrupts the run it found Running, never a later run of the
// same Drive (one sent back by a retry and started again, here or on another host).
struct DriveRun {
  grilling::DriveId drive_id;
  // None for a run recorded before runs were told apart.
  std::optional<grilling::DriveRunId> run;

  friend bool operator==(const DriveRun&, const DriveRun&) = default;
  friend auto operator<=>(const DriveRun&, const DriveRun&) = default;
};

// Drive runs, by the Grilling that holds them.
using DrivesByGrilling = std::map<grilling::GrillingId, std::vector<DriveRun>>;

// One change of one Grilling: refuses (the change is dropped and nothing is written), or changes
// the Grilling in place. A store may run it more than once, each time on a fresh copy, so it must
// take nothing it cannot take again.
using GrillingChange = std::function<StoreResult<void>(grilling::Grilling&)>;

// What one Answer says: its response (text, or chosen options with optional text) and its files.
// Plain text converts, as does a response without files.
struct AnswerInput {
  template <std::convertible_to<std::string_view> Text>
  AnswerInput(const Text& body, std::vector<grilling::FileAttachment> attachments = {})
      : response{std::string(std::string_view(body)), std::nullopt},
        attachments(std::move(attachments)) {}
  AnswerInput(grilling::AnswerResponse response,
              std::vector<grilling::FileAttachment> attachments = {})
      : response(std::move(response)), attachments(std::move(attachments)) {}

  grilling::AnswerResponse response;
  std::vector<grilling::FileAttachment> attachments;
};

struct AnswerSubmissionRequest {
  // The provided operations always put the store actor here.
  std::string answerer;
  grilling::AnswerResponse response;
  std::vector<grilling::FileAttachment> attachments;
  grilling::GrillingId grilling_id;
  grilling::QuestionTurnRef turn;
  // Makes a repeated submission harmless.
  grilling::AnswerSubmissionId submission_id;
  // The id a Question Drive gets if this answer schedules one.
  grilling::DriveId proposed_drive_id;

  friend bool operator==(const AnswerSubmissionRequest&, const AnswerSubmissionRequest&) = default;
};

// The submission with this id, in any thread and question; nullptr when none.
const grilling::AnswerSubmission* find_submission(const grilling::Grilling& grilling,
                                                  const grilling::AnswerSubmissionId& id);

class GrillingStore {
 public:
  GrillingStore() = default;
  GrillingStore(const GrillingStore&) = delete;
  GrillingStore& operator=(const GrillingStore&) = delete;
  virtual ~GrillingStore() = default;

  // ---- Primitives ----

  // Fixed for the life of the store.
  virtual const StoreConnection& connection() const = 0;
  // None, not an error, when no Grilling has the id.
  [[nodiscard]] virtual StoreResult<std::optional<grilling::Grilling>> load_grilling(
      const grilling::GrillingId& id) = 0;
  // Inserts, or replaces the Grilling with the same id, exactly as passed in.
  [[nodiscard]] virtual StoreResult<void> persist_grilling(const grilling::Grilling& grilling) = 0;
  // Every stored Grilling, migration copies and archived ones included, in the back end's order.
  [[nodiscard]] virtual StoreResult<std::vector<grilling::Grilling>> load_all_grillings() = 0;
  // load_all_grillings without copies. A back end that keeps no Grillings between calls hands
  // out fresh objects each time.
  [[nodiscard]] virtual StoreResult<std::vector<SharedGrilling>> load_all_shared_grillings();
  virtual DeletionMode deletion_mode() const = 0;
  // Runs validate_deletion before deleting.
  [[nodiscard]] virtual StoreResult<DeletionReceipt> delete_grilling(
      const grilling::GrillingId& id) = 0;
  // Load, validate_active, Grilling::append_answer_response_with_attachments without files,
  // write; GrillingNotFound when absent. The same submission again answers its first receipt
  // and changes nothing.
  [[nodiscard]] virtual StoreResult<grilling::SubmissionReceipt> append_answer_response_atomically(
      const grilling::GrillingId& id, const grilling::AnswerSubmissionId& submission_id,
      const grilling::DriveId& proposed_drive_id, const grilling::QuestionTurnRef& turn,
      std::string answerer, grilling::AnswerResponse response) = 0;
  // The same with the request's files.
  [[nodiscard]] virtual StoreResult<grilling::SubmissionReceipt>
  append_answer_submission_with_attachments_atomically(AnswerSubmissionRequest request) = 0;
  // Load, validate_active, Grilling::claim_current_question, write.
  [[nodiscard]] virtual StoreResult<grilling::QuestionTurnRef> claim_current_question_atomically(
      const grilling::GrillingId& id, const grilling::QuestionThreadId& thread_id,
      std::string_view claimant) = 0;
  // Loads the Grilling (GrillingNotFound when absent), runs `change` on it and writes it, unless
  // the change refused or left the Grilling as the store holds it. A back end that other
  // processes write asks for the Grilling once more right before writing and, when it moved,
  // runs `change` again on what is there now; a change that no longer applies then refuses with
  // nothing written.
  [[nodiscard]] virtual StoreResult<void> change_grilling(const grilling::GrillingId& id,
                                                          const GrillingChange& change);

  // ---- Reading steps ----

  // The runtime calls the store in steps, one at a time, and says when each begins and ends. A
  // store that keeps what it read (a tracker store's listing) may answer the reads of a step from
  // what it kept; outside a step it asks its back end again.
  virtual void begin_step() {}
  virtual void end_step() {}
  // Brings what a change is about to read up to date with the back end, once per step, so that
  // no change builds on a listing older than its step. Its failure is the change's: nothing may
  // be written on what may be stale. require_active calls it.
  [[nodiscard]] virtual StoreResult<void> refresh_for_change() { return {}; }
  // load_grilling asked of the back end, even within a step: a read-back after a write sees what
  // other writers added meanwhile (a tracker's Answer comments), not what the step read before.
  [[nodiscard]] virtual StoreResult<std::optional<grilling::Grilling>> load_current_grilling(
      const grilling::GrillingId& id) {
    return load_grilling(id);
  }
  // Brings the store's kept listing up to date from any thread, without the caller's lock, so
  // that the next step need not wait on the network; the steps then read from it. A store may
  // ask its back end less often than it is polled unless `asked` (a refresh the user asked for).
  // Empty when the store keeps nothing worth polling.
  virtual std::function<void()> listing_poll(bool /*asked*/) { return {}; }
  // Why the store could not be read the last time it asked its back end, while its listings show
  // what it read before; none when the last attempt succeeded.
  virtual std::optional<StoreError> read_failure() const { return std::nullopt; }
  // When the read that what the store shows now comes from began, in seconds since the Unix
  // epoch: what it shows is at least as new as its back end was then, whatever failed since.
  // None for a store that asks its back end afresh on every call.
  virtual std::optional<std::int64_t> read_at() const { return std::nullopt; }
  // Why the last load_all_grillings left out a Grilling whose Answers could not be read (it is
  // listed again once they can be); none when it left none out for that.
  virtual std::optional<StoreError> unread_left_out() const { return std::nullopt; }
  // The Grillings the last load_all_grillings left out for that, as their own record says
  // without those Answers (a tracker's issue body): which of their Drives are Running, for one.
  virtual std::vector<grilling::Grilling> unread_left_out_grillings() const { return {}; }
  // Whether other processes write the store's Grillings too (a shared tracker): a write of this
  // one can then be erased by theirs, and what it must keep is written back (own_changes.h).
  virtual bool written_by_others() const { return false; }
  // Takes over what `replaced` kept of the same place (the store this one is opened in place of,
  // with a new secret or sign-in): its reads, and what it told the log of them. Until this store
  // has read for itself it then shows what `replaced` showed, never less. `replaced` is dropped
  // afterwards, and what its reads in progress bring is no longer kept. A store of another
  // place, or one that keeps nothing, takes nothing.
  virtual void take_over(GrillingStore& /*replaced*/) {}

  // ---- Provided operations ----

  // The answerer and both ids come from the caller; the body carries no choices.
  [[nodiscard]] StoreResult<grilling::SubmissionReceipt> append_answer_submission_atomically(
      const grilling::GrillingId& id, const grilling::AnswerSubmissionId& submission_id,
      const grilling::DriveId& proposed_drive_id, const grilling::QuestionTurnRef& turn,
      std::string answerer, std::string_view body);

  // Exactly load_grilling: any copy state.
  [[nodiscard]] StoreResult<std::optional<grilling::Grilling>> get_grilling(
      const grilling::GrillingId& id);
  // Authoritative here, in load_all_grillings order.
  [[nodiscard]] StoreResult<std::vector<grilling::Grilling>> list_authoritative_grillings();
  StoreResult<std::vector<grilling::Grilling>> list_active_grillings();
  // The two listings above, shared.
  [[nodiscard]] StoreResult<std::vector<SharedGrilling>> list_authoritative_shared_grillings();
  [[nodiscard]] StoreResult<std::vector<SharedGrilling>> list_active_shared_grillings();
  [[nodiscard]] StoreResult<std::vector<grilling::Grilling>> list_archived_grillings();

  // Never overwrites: GrillingAlreadyExists when the id is taken. Returns the Grilling as built.
  [[nodiscard]] StoreResult<grilling::Grilling> create_grilling(CreateGrilling request);
  StoreResult<void> archive_grilling(const grilling::GrillingId& id);
  [[nodiscard]] StoreResult<void> restore_grilling(const grilling::GrillingId& id);

  // The answerer is the store actor. Without a submission id, draws a fresh one and a fresh
  // proposed Drive id. With one, the proposed Drive id and the ids of the files are derived from
  // it, so that the same answer submitted again with the same id is the same submission: the
  // store answers the first receipt and changes nothing (a tracker posts no second comment), and
  // an answer that differs is refused as a submission conflict.
  [[nodiscard]] StoreResult<grilling::SubmissionReceipt> submit_answer(
      const grilling::GrillingId& id, const grilling::QuestionTurnRef& turn, AnswerInput answer,
      std::optional<grilling::AnswerSubmissionId> submission_id = std::nullopt);

  [[nodiscard]] StoreResult<void> select_answer(const grilling::GrillingId& id,
                                                const grilling::AnswerSubmissionId& submission_id);
  // Claims for the store actor.
  [[nodiscard]] StoreResult<grilling::QuestionTurnRef> claim_thread(
      const grilling::GrillingId& id, const grilling::QuestionThreadId& thread_id);
  [[nodiscard]] StoreResult<void> update_runtime_selection(const grilling::GrillingId& id,
                                                           grilling::RuntimeSelection selection);
  [[nodiscard]] StoreResult<grilling::DriveId> drive_again(const grilling::GrillingId& id,
                                                           const grilling::QuestionTurnRef& turn);
  [[nodiscard]] StoreResult<grilling::DriveId> redrive_outcome(const grilling::GrillingId& id,
                                                               std::optional<std::string> guidance);
  [[nodiscard]] StoreResult<grilling::DriveSnapshot> start_drive(const grilling::GrillingId& id,
                                                                 const grilling::DriveId& drive_id);
  // start_drive, answering the run it started as this host keeps it (OwnRun, without an end).
  [[nodiscard]] StoreResult<OwnRun> start_run(const grilling::GrillingId& id,
                                              const grilling::DriveId& drive_id);
  // Saves how the run ended (`run.end`, with its usage) on the Grilling as the store holds it
  // now, the run's start put back first where another writer erased it. When the run no longer
  // stands there (a later run of the Drive, the Drive gone) nothing is written and the domain's
  // refusal is the error (DriveStatusMismatch where it has none).
  [[nodiscard]] StoreResult<void> finish_run(const OwnRun& run);
  // Writes the change back where the Grilling no longer shows it (see own_changes.h); what it
  // found. kOverridden writes nothing and is no error. GrillingNotFound when absent.
  [[nodiscard]] StoreResult<Standing> restore_run(const OwnRun& run);
  [[nodiscard]] StoreResult<Standing> restore_claim(const OwnClaim& claim);
  // A usage report is recorded first, so it lands on the Drive the same call finishes; it is lost
  // with the discarded copy when the finishing operation refuses.
  [[nodiscard]] StoreResult<void> complete_drive(
      const grilling::GrillingId& id, const grilling::DriveId& drive_id,
      grilling::DriveResult result, std::optional<grilling::DriveUsageReport> usage = std::nullopt);
  [[nodiscard]] StoreResult<void> fail_drive(
      const grilling::GrillingId& id, const grilling::DriveId& drive_id, std::string message,
      std::optional<std::string> reason = std::nullopt,
      std::optional<grilling::DriveUsageReport> usage = std::nullopt);
  [[nodiscard]] StoreResult<void> cancel_drive_with_usage(
      const grilling::GrillingId& id, const grilling::DriveId& drive_id,
      std::optional<grilling::DriveUsageReport> usage);
  [[nodiscard]] StoreResult<grilling::DriveId> retry_drive(const grilling::GrillingId& id,
                                                           const grilling::DriveId& drive_id);
  [[nodiscard]] StoreResult<void> reopen_thread(const grilling::GrillingId& id,
                                                const grilling::QuestionThreadId& thread_id);

  // Running Drives of the actor's own Grillings held authoritatively here become Interrupted.
  // Stops at the first failed write (earlier writes stay) and returns its error. A listing that
  // left out a Grilling it could not read is a failed read: the Grillings it did list are
  // recovered, and the error says the store is not recovered yet.
  // A Grilling holding one of `running_here` (Drives this process runs now) is left as it is.
  [[nodiscard]] StoreResult<std::uint64_t> recover_interrupted_drives(
      std::span<const grilling::DriveId> running_here = {});

  // The runs that the two calls above interrupted since the last call, each as an OwnRun that
  // ended Interrupted: another process's write may still erase an interruption (own_changes.h).
  // Runs recorded before runs were told apart are not among them.
  std::vector<OwnRun> take_interrupted() { return std::exchange(interrupted_, {}); }

  // Whether recovery may interrupt the Grilling's Drives here: the actor's own Grilling, held
  // authoritatively by this store.
  bool recovers(const grilling::Grilling& g) const;
  // The Running Drives of each of `grillings` that this store recovers.
  DrivesByGrilling running_drives(std::span<const grilling::Grilling> grillings) const;
  // Of each Grilling named that this store recovers, those of its named Drives that are still
  // Running in the named run become Interrupted, and no other Drive: a Drive begun since they
  // were named, or a later run of a named one, is never touched. A Grilling holding one of
  // `running_here` is left for later. Answers what is left to do: the Grillings not read (a
  // failed listing leaves everything; a listing that leaves one out for Answers it could not read
  // leaves that one) and those whose write failed. A Grilling no longer listed, or whose named
  // runs are no longer Running, needs nothing more.
  [[nodiscard]] DrivesByGrilling interrupt_drives(
      DrivesByGrilling wanted, std::span<const grilling::DriveId> running_here = {});

  // The loaded Grilling when this store may change it; GrillingNotFound when absent.
  [[nodiscard]] StoreResult<grilling::Grilling> require_active(const grilling::GrillingId& id);
  std::string current_author() const;

 protected:
  // The validated change every back end's atomic primitives apply to the Grilling they read. A
  // submission the Grilling already holds is taken at its own order, so that the same one again
  // changes nothing.
  [[nodiscard]] static StoreResult<grilling::SubmissionReceipt> apply_answer(
      grilling::Grilling& grilling, const StoreConnection& connection,
      AnswerSubmissionRequest request);
  [[nodiscard]] static StoreResult<grilling::QuestionTurnRef> apply_claim(
      grilling::Grilling& grilling, const StoreConnection& connection,
      const grilling::QuestionThreadId& thread_id, std::string_view claimant);

 private:
  // What one pass of interrupt_listed came to: what is left to do, how many Drives it
  // interrupted, and the first failure it met.
  struct InterruptPass {
    DrivesByGrilling left;
    std::uint64_t interrupted = 0;
    std::optional<StoreError> failure;
  };
  // interrupt_drives on a listing already made; with `stop_at_failure` the pass ends at the first
  // failed write, the writes before it staying.
  InterruptPass interrupt_listed(const std::vector<SharedGrilling>& listed, DrivesByGrilling wanted,
                                 std::span<const grilling::DriveId> running_here,
                                 bool stop_at_failure);

  std::vector<OwnRun> interrupted_;
};

}  // namespace tarnwick::store
