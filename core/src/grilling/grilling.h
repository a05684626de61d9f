#pragma once

// The Grilling aggregate and every operation that changes it.
//
// A Grilling is a plain value with no storage, clock, process or network access and no internal
// locking: one caller changes it at a time (the stores work on a private copy and save it only
// after an operation succeeded). Every operation checks everything before its first change, so a
// refused operation leaves the value exactly as it was.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "grilling/attachment.h"
#include "grilling/error.h"
#include "grilling/ids.h"
#include "grilling/presentation.h"
#include "grilling/records.h"
#include "grilling/usage.h"

namespace tarnwick::grilling {

inline constexpr std::size_t kMaxGeneratedTitleBytes = 120;

// Collapses every run of Unicode white space into one space and trims the ends; none when the
// result is empty, longer than 120 bytes or holds a control character.
std::optional<std::string> normalize_generated_grilling_title(std::string_view text);

struct Grilling {
  GrillingId id;
  GrillingBrief brief;
  std::optional<std::string> generated_title;  // normalised
  GrillingAuthor author;
  RuntimeSelection runtime_selection;  // what the next Drive uses
  StoreConnectionId authoritative_store;
  StoreCopyState copy_state;
  GrillingLifecycle lifecycle = GrillingLifecycle::kActive;
  std::vector<QuestionThread> threads;  // creation order, never removed
  std::vector<Drive> drives;            // creation order, append only
  std::uint64_t next_question_number = 1;
  std::uint64_t next_submission_order = 1;
  std::optional<QuestionTurnRef> pending_answer_selection_turn;
  std::optional<std::string> outcome;

  // ---- Creating, titling, archiving and restoring ----

  // Active, authoritative, no threads, one Due Initial Drive, both counters at 1. The caller has
  // checked the Brief, the author and the runtime selection.
  static Grilling new_with_id(GrillingId id, GrillingBrief brief, GrillingAuthor author,
                              RuntimeSelection runtime_selection,
                              StoreConnectionId authoritative_store);

  // The generated title when it is not blank, else the Brief's title as typed.
  std::string_view title() const;

  // Byte-for-byte comparison with the author.
  [[nodiscard]] GrillingResult<void> require_author(std::string_view actor) const;
  GrillingResult<std::size_t> drive_index(const DriveId& drive_id) const;

  // Refused while a Drive that is not superseded is Running. Archiving twice is fine.
  [[nodiscard]] GrillingResult<void> archive(std::string_view actor);
  GrillingResult<void> restore(std::string_view actor);

  // ---- Drive state machine ----

  [[nodiscard]] GrillingResult<DriveSnapshot> start_drive(std::string_view actor,
                                                          const DriveId& drive_id);
  GrillingResult<void> record_drive_usage(std::string_view actor, const DriveId& drive_id,
                                          DriveUsageReport usage);
  [[nodiscard]] GrillingResult<void> cancel_drive(std::string_view actor, const DriveId& drive_id);
  GrillingResult<void> fail_drive_with_reason(std::string_view actor, const DriveId& drive_id,
                                              std::string message,
                                              std::optional<std::string> reason);
  [[nodiscard]] GrillingResult<DriveId> retry_drive(std::string_view actor,
                                                    const DriveId& drive_id);
  // Whether a Drive not superseded is Running: archiving, deleting and moving the Grilling wait
  // for its end.
  bool has_running_drive() const;
  // Recovery after the process ended: Running Drives become Interrupted. Returns how many; 0
  // means the value is unchanged (always so while archived).
  std::uint64_t interrupt_running_drives();
  // The same for those of `drives` that are Running; the others are left as they are.
  std::uint64_t interrupt_running_drives(std::span<const DriveId> drives);
  [[nodiscard]] GrillingResult<DriveId> drive_again(std::string_view actor,
                                                    const QuestionTurnRef& turn);
  GrillingResult<DriveId> redrive_outcome(std::string_view actor,
                                          std::optional<std::string> guidance);
  [[nodiscard]] GrillingResult<void> reopen_thread(std::string_view actor,
                                                   const QuestionThreadId& thread_id);
  GrillingResult<void> update_runtime_selection(std::string_view actor,
                                                RuntimeSelection runtime_selection);

  // For each other open line of questioning, the one question still waiting for an answer, that
  // a Drive for `turn` is asked to assess.
  std::vector<QuestionTurnRef> related_question_turns(const QuestionTurnRef& turn) const;

  // ---- Applying a Drive result ----

  [[nodiscard]] GrillingResult<void> complete_drive(std::string_view actor, const DriveId& drive_id,
                                                    DriveResult result);
  // Supersedes the questions after `turn` in its thread and, transitively, the threads spawned
  // from superseded turns, with their Drives. Returns the Drives it newly superseded.
  std::unordered_set<DriveId> supersede_later_question_work(const QuestionTurnRef& turn);
  // Reopens the threads these Drives resolved as a side effect, unless resolved since by another.
  void rollback_collateral_resolutions(const std::unordered_set<DriveId>& drive_ids);
  // Renumbers all questions 1..N when the numbers are not exactly 1..N, and raises the counter
  // above the largest number. Run after reading a stored Grilling.
  void normalize_question_numbers();

  // ---- Answers, selection and claims ----

  [[nodiscard]] static GrillingResult<NormalizedAnswerResponse>
  normalize_answer_response_for_presentation(const QuestionPresentation& presentation,
                                             const AnswerResponse& response, bool has_files);
  [[nodiscard]] GrillingResult<NormalizedAnswerResponse> normalize_answer_response_with_attachments(
      const QuestionTurnRef& turn, const AnswerResponse& response,
      std::span<const FileAttachment> files) const;

  // Anybody may answer. Idempotent per submission id; a Drive with `proposed_drive_id` is added
  // when the answer becomes the question's selected answer.
  [[nodiscard]] GrillingResult<SubmissionReceipt> ingest_answer_response_with_attachment_policy(
      const AnswerSubmissionId& submission_id, const DriveId& proposed_drive_id,
      const QuestionTurnRef& turn, std::string answerer, AnswerResponse response,
      std::vector<FileAttachment> files, bool attachments_rejected, std::uint64_t order,
      bool automatic_selection_allowed);
  // An answer given on this machine: takes next_submission_order as its order.
  [[nodiscard]] GrillingResult<SubmissionReceipt> append_answer_response_with_attachments(
      const AnswerSubmissionId& submission_id, const DriveId& proposed_drive_id,
      const QuestionTurnRef& turn, std::string answerer, AnswerResponse response,
      std::vector<FileAttachment> files);
  // An answer read back from an issue tracker, with its order there.
  [[nodiscard]] GrillingResult<SubmissionReceipt> ingest_answer_response_with_attachments(
      const AnswerSubmissionId& submission_id, const DriveId& proposed_drive_id,
      const QuestionTurnRef& turn, std::string answerer, AnswerResponse response,
      std::vector<FileAttachment> files, std::uint64_t order);
  // An answer read back from an issue tracker whose files would exceed the Grilling's total: kept
  // without them, never selected.
  [[nodiscard]] GrillingResult<SubmissionReceipt> ingest_answer_response_with_rejected_attachments(
      const AnswerSubmissionId& submission_id, const DriveId& proposed_drive_id,
      const QuestionTurnRef& turn, std::string answerer, AnswerResponse response,
      std::uint64_t order);

  // Content bytes of the Brief's and every answer's files (saturating).
  std::uint64_t attachment_bytes_used() const;

  [[nodiscard]] GrillingResult<void> select_answer(std::string_view actor,
                                                   const AnswerSubmissionId& answer_id);
  // Routes the thread's current question to the claimant. Anybody may claim.
  [[nodiscard]] GrillingResult<QuestionTurnRef> claim_current_question(
      const QuestionThreadId& thread_id, std::string claimant);

  // ---- Copies between stores (no actor, lifecycle or Drive checks) ----

  Grilling copy_for_destination_staged(StoreConnectionId destination_store,
                                       GrillingAuthor destination_author,
                                       StoreConnectionId source_store) const;
  bool activate_staged_destination();
  void mark_migrated_source_inactive(StoreConnectionId destination_store);
  bool restore_migrated_source_authoritative(StoreConnectionId source_store,
                                             std::string_view destination_store);

  friend bool operator==(const Grilling&, const Grilling&) = default;
};

}  // namespace tarnwick::grilling
