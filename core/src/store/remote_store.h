#pragma once

// RemoteIssueTrackerStore: the GrillingStore over a shared issue tracker. Every Grilling is one
// issue whose body ends with the Grilling's stored JSON; every Answer given through a tracker
// store is one comment on that issue with a marker block of its own (encoding.h). The store keeps
// no Grilling between calls: each operation lists the issues (a tracker may answer from what it
// kept, as long as it asks the tracker what changed), decodes the Grilling from the first
// issue that holds it and folds the issue's Answer comments back in, so Answers posted by other
// users of the tracker become part of the Grilling on the next read. A damaged issue body or a
// damaged Answer comment costs only its own Grilling: the listing leaves it out with a log line,
// and every other Grilling stays readable. A tracker that cannot be read is not damage: no
// Grilling is left out for it. A tracker that keeps what it read goes on showing that and says
// so (read_failure); where nothing was read yet, the listing fails.
//
// The tracker has no transactions. Answers are safe against other writers because they live in
// comments identified by submission id and are written before the issue body; a claim is read
// back after it is written, so of two users claiming at once the one whose write was overwritten
// learns it. Other changes race on the issue body and the last write wins.
//
// One thread at a time, like every store.

#include <algorithm>
#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "base/log.h"
#include "base/try.h"
#include "base/unicode.h"
#include "store/grilling_store.h"
#include "store/issue_tracker.h"
#include "store/tracker_encoding.h"

namespace tarnwick::store {

namespace remote_tracker {

// An issue id as log lines show it.
template <class IssueId>
std::string issue_name(const IssueId& id) {
  if constexpr (std::is_integral_v<IssueId>) {
    return std::to_string(id);
  } else {
    return std::string(id);
  }
}

// The submission with this id, in any thread and question; nullptr when none.
const grilling::AnswerSubmission* find_submission(const grilling::Grilling& grilling,
                                                  const grilling::AnswerSubmissionId& id);
// The question at this turn; nullptr when none.
const grilling::Question* find_question(const grilling::Grilling& grilling,
                                        const grilling::QuestionTurnRef& turn);
// The response an Answer marker stands for: its choices when it has them, else the text.
grilling::AnswerResponse marker_response(const DecodedAnswer& answer);
// Whether a comment already posted for a submission says what the request says.
bool marker_matches(const DecodedAnswer& posted, const grilling::QuestionTurnRef& turn,
                    const grilling::DriveId& proposed_drive_id,
                    const grilling::NormalizedAnswerResponse& normalized,
                    const std::vector<grilling::FileAttachment>& attachments);
// Whether a tracker could be read the last time it was asked. A store whose tracker cannot be read
// goes on showing what it read last and says so; the log tells when reads start and stop
// failing, once each time. Not thread-safe: the tracker guards it with its own lock.
class ReadHealth {
 public:
  // `store_name` names the store in the log ("GitHub store octo/shared").
  void record(std::string_view store_name, const StoreResult<void>& outcome);
  const std::optional<StoreError>& failure() const { return failure_; }

 private:
  std::optional<StoreError> failure_;
};

// Where a tracker that keeps what it read stands in the runtime's steps
// (GrillingStore::begin_step): within a step reads are answered from what is kept, unless the step
// forced a read; a change asks the tracker once per step. Not thread-safe: the tracker guards it
// with its own lock.
class StepReads {
 public:
  void begin() { set(true, false, false); }
  void end() { set(false, false, false); }
  // The next read asks the tracker, also within a step.
  void force() {
    if (in_step_) set(true, false, true);
  }
  // Whether a read must ask the tracker: before anything was listed, outside a step, or forced.
  bool read_asks(bool listed) const { return !listed || !in_step_ || forced_; }
  // Whether a change must ask first: within a step that has not asked yet (outside a step every
  // read asks anyway).
  bool change_asks() const { return in_step_ && !asked_; }
  // Whether what is kept answers whatever the listing says: within a step that has not asked
  // the tracker itself, the polls keep it up to date.
  bool kept_answers() const { return in_step_ && !asked_ && !forced_; }
  // The tracker was just asked.
  void asked() {
    if (in_step_) set(true, true, false);
  }

 private:
  void set(bool in_step, bool asked, bool forced) {
    in_step_ = in_step;
    asked_ = asked;
    forced_ = forced;
  }

  bool in_step_ = false;
  bool asked_ = false;
  bool forced_ = false;
};

// Folds one Answer into the Grilling at `order`. Without `rejected`, files that would take the
// Grilling past its total are dropped and the Answer is kept marked instead of refused.
[[nodiscard]] StoreResult<grilling::SubmissionReceipt> ingest_at(
    grilling::Grilling& grilling, const grilling::AnswerSubmissionId& submission_id,
    const grilling::DriveId& proposed_drive_id, const grilling::QuestionTurnRef& turn,
    std::string answerer, grilling::AnswerResponse response,
    std::vector<grilling::FileAttachment> files, bool rejected, std::uint64_t order);

}  // namespace remote_tracker

template <IssueTracker Tracker>
class RemoteIssueTrackerStore final : public GrillingStore {
 public:
  using IssueId = typename Tracker::IssueId;
  using Comment = typename Tracker::Comment;

  struct FoundIssue {
    IssueId issue_id;
    grilling::Grilling grilling;
    std::optional<std::uint64_t> comment_count;
  };

  RemoteIssueTrackerStore(StoreConnection connection, Tracker tracker)
      : connection_(std::move(connection)), tracker_(std::move(tracker)) {}

  const StoreConnection& connection() const override { return connection_; }
  Tracker& tracker() { return tracker_; }
  const Tracker& tracker() const { return tracker_; }

  [[nodiscard]] StoreResult<std::optional<grilling::Grilling>> load_grilling(
      const grilling::GrillingId& id) override {
    auto found = TRY(find_issue(id));
    if (!found) return std::nullopt;
    return std::optional<grilling::Grilling>(std::move(found->grilling));
  }

  [[nodiscard]] StoreResult<void> persist_grilling(const grilling::Grilling& grilling) override {
    const std::string title = remote_tracker::issue_title(grilling);
    const std::string body = TRY(remote_tracker::encode_grilling(kName, grilling));
    auto found = TRY(find_issue_snapshot(grilling.id));
    if (!found) return tracker_.create_issue(title, body);
    return tracker_.update_issue(found->issue_id, title, body);
  }

  // A Grilling whose issue or Answer comments are damaged is left out (and logged): whoever may
  // comment must not be able to take every other Grilling of the store with it. Comments that
  // cannot be read fail the listing instead: the Grilling must not vanish as if it were gone.
  [[nodiscard]] StoreResult<std::vector<grilling::Grilling>> load_all_grillings() override {
    auto issues = TRY(tracker_.issues());
    std::vector<grilling::Grilling> out;
    for (auto& issue : issues) {
      auto decoded = decode_or_leave_out(issue);
      if (!decoded) continue;
      auto hydrated = hydrate_listed(issue.id, issue.comment_count, std::move(*decoded));
      if (!hydrated) {
        if (hydrated.error().unread) return std::unexpected(std::move(hydrated.error().error));
        leave_out(issue.id, hydrated.error().error);
        continue;
      }
      out.push_back(std::move(*hydrated));
    }
    return out;
  }

  DeletionMode deletion_mode() const override { return Tracker::deletion_mode(); }

  // A tracker that keeps its listing between calls takes part in the runtime's steps.
  void begin_step() override {
    if constexpr (requires { tracker_.begin_step(); }) tracker_.begin_step();
  }
  void end_step() override {
    if constexpr (requires { tracker_.end_step(); }) tracker_.end_step();
  }
  std::function<void()> listing_poll(bool asked) override {
    if constexpr (requires { tracker_.listing_poll(asked); }) {
      return tracker_.listing_poll(asked);
    } else {
      return {};
    }
  }
  [[nodiscard]] StoreResult<void> refresh_for_change() override {
    if constexpr (requires { tracker_.catch_up(); }) {
      return tracker_.catch_up();
    } else {
      return {};
    }
  }
  std::optional<StoreError> read_failure() const override {
    if constexpr (requires { tracker_.read_failure(); }) {
      return tracker_.read_failure();
    } else {
      return std::nullopt;
    }
  }

  [[nodiscard]] StoreResult<DeletionReceipt> delete_grilling(
      const grilling::GrillingId& id) override {
    TRY(refresh_for_change());
    auto found = TRY(find_issue_snapshot(id));
    if (!found) return std::unexpected(StoreError::grilling_not_found(id));
    TRY(validate_deletion(found->grilling, connection_));
    TRY(tracker_.delete_issue(found->issue_id));
    return DeletionReceipt{id, Tracker::deletion_mode()};
  }

  [[nodiscard]] StoreResult<grilling::SubmissionReceipt> append_answer_response_atomically(
      const grilling::GrillingId& id, const grilling::AnswerSubmissionId& submission_id,
      const grilling::DriveId& proposed_drive_id, const grilling::QuestionTurnRef& turn,
      std::string answerer, grilling::AnswerResponse response) override {
    return append_answer_submission_with_attachments_atomically(AnswerSubmissionRequest{
        std::move(answerer), std::move(response), {}, id, turn, submission_id, proposed_drive_id});
  }

  [[nodiscard]] StoreResult<grilling::SubmissionReceipt>
  append_answer_submission_with_attachments_atomically(AnswerSubmissionRequest request) override;

  [[nodiscard]] StoreResult<grilling::QuestionTurnRef> claim_current_question_atomically(
      const grilling::GrillingId& id, const grilling::QuestionThreadId& thread_id,
      std::string_view claimant) override;

  // The first listed issue holding the Grilling, decoded without its Answer comments. A damaged
  // issue holds no Grilling anyone can name, so it is passed over (and logged).
  [[nodiscard]] StoreResult<std::optional<FoundIssue>> find_issue_snapshot(
      const grilling::GrillingId& id) {
    auto issues = TRY(tracker_.issues());
    for (auto& issue : issues) {
      auto decoded = decode_or_leave_out(issue);
      if (decoded && decoded->id == id) {
        return std::optional<FoundIssue>(
            FoundIssue{std::move(issue.id), std::move(*decoded), issue.comment_count});
      }
    }
    return std::nullopt;
  }

  // find_issue_snapshot with the Answer comments folded in.
  [[nodiscard]] StoreResult<std::optional<FoundIssue>> find_issue(const grilling::GrillingId& id) {
    auto found = TRY(find_issue_snapshot(id));
    if (!found) return std::nullopt;
    auto hydrated =
        hydrate_listed(found->issue_id, found->comment_count, std::move(found->grilling));
    if (!hydrated) return std::unexpected(std::move(hydrated.error().error));
    found->grilling = std::move(*hydrated);
    return found;
  }

  // Folds every Answer comment of the issue into the Grilling. An archived Grilling is returned
  // as stored.
  [[nodiscard]] StoreResult<grilling::Grilling> hydrate_answers(const IssueId& issue_id,
                                                                grilling::Grilling grilling);

  // Posts the Answer comment and checks the tracker attributed it to the store actor.
  [[nodiscard]] StoreResult<Comment> post_native_answer(
      const IssueId& issue_id, std::string_view text,
      const remote_tracker::StoredNativeAnswerMarker& marker) {
    auto json = remote_tracker::write_answer_marker(marker);
    if (!json) {
      return std::unexpected(
          remote_tracker::tracker_error(kName, "could not encode Answer metadata"));
    }
    Comment comment =
        TRY(tracker_.create_comment(issue_id, remote_tracker::answer_comment_body(text, *json)));
    if (!same_user(Tracker::comment_author_id(comment))) {
      return std::unexpected(remote_tracker::tracker_error(
          kName, "attributed the Answer comment to a different user"));
    }
    return comment;
  }

 private:
  static constexpr std::string_view kName = Tracker::kDisplayName;

  // Why a Grilling's Answers could not be folded in: `unread` when the tracker could not be read,
  // else the comments or what they say are damaged.
  struct Unhydrated {
    StoreError error;
    bool unread = false;
  };

  // Reads skip the comments of an issue its listing says has none; the append protocol's own
  // re-read always lists them, since its comment was just posted.
  std::expected<grilling::Grilling, Unhydrated> hydrate_listed(
      const IssueId& issue_id, std::optional<std::uint64_t> comment_count,
      grilling::Grilling grilling) {
    if (grilling.lifecycle == grilling::GrillingLifecycle::kArchived || comment_count == 0u) {
      return grilling;
    }
    auto comments = tracker_.comments(issue_id);
    if (!comments) {
      const bool unread = !remote_tracker::damaged<Tracker>(comments.error());
      return std::unexpected(Unhydrated{std::move(comments).error(), unread});
    }
    auto posted = decode_answers(*comments);
    if (!posted) return std::unexpected(Unhydrated{std::move(posted).error(), false});
    auto folded = fold_answers(std::move(grilling), std::move(*posted));
    if (!folded) return std::unexpected(Unhydrated{std::move(folded).error(), false});
    return std::move(*folded);
  }

  // The next read asks the tracker, even within a step whose listing it keeps: the atomic
  // primitives read back what other writers may have changed meanwhile.
  void forget_listing() {
    if constexpr (requires { tracker_.forget_listing(); }) tracker_.forget_listing();
  }

  bool same_user(std::string_view author_id) const {
    return remote_tracker::same_user<Tracker>(author_id, connection_.actor.stable_id);
  }

  StoreResult<std::optional<grilling::Grilling>> decode(const RemoteIssue<IssueId>& issue) const {
    return remote_tracker::decode_grilling(
        kName, issue.body ? std::optional<std::string_view>(*issue.body) : std::nullopt);
  }

  // The issue's Grilling; none when it holds none or a damaged one.
  std::optional<grilling::Grilling> decode_or_leave_out(const RemoteIssue<IssueId>& issue) {
    auto decoded = decode(issue);
    if (decoded) return std::move(*decoded);
    leave_out(issue.id, decoded.error());
    return std::nullopt;
  }

  // Said once per issue and failure, since every refresh would find it again.
  void leave_out(const IssueId& issue_id, const StoreError& error) {
    std::string issue = remote_tracker::issue_name(issue_id);
    if (!reported_.emplace(issue, error.text).second) return;
    base::log::warning(std::string(kName) + " issue " + issue +
                       " is left out of the store's Grillings: " + describe(error));
  }

  // The Answer comments that may answer, decoded, with the comment each came from.
  struct PostedAnswer {
    remote_tracker::DecodedAnswer answer;
    std::optional<std::uint64_t> order_hint;
    std::string author_id;
  };
  StoreResult<std::vector<PostedAnswer>> posted_answers(const IssueId& issue_id) {
    auto comments = TRY(tracker_.comments(issue_id));
    return decode_answers(comments);
  }
  StoreResult<std::vector<PostedAnswer>> decode_answers(const std::vector<Comment>& comments) {
    std::vector<PostedAnswer> out;
    for (const Comment& comment : comments) {
      // A comment from someone without access to the tracker is not an Answer, whatever it
      // holds: otherwise anyone could steer the user's agent or break every read.
      if (!remote_tracker::may_answer<Tracker>(comment, connection_.actor.stable_id)) continue;
      auto decoded =
          TRY(remote_tracker::decode_native_answer(kName, Tracker::comment_body(comment)));
      if (!decoded) continue;
      out.push_back(PostedAnswer{std::move(*decoded), Tracker::comment_order_hint(comment),
                                 std::string(Tracker::comment_author_id(comment))});
    }
    return out;
  }

  // Folds decoded Answer comments into the Grilling, in comment order.
  [[nodiscard]] StoreResult<grilling::Grilling> fold_answers(grilling::Grilling grilling,
                                                             std::vector<PostedAnswer> posted);

  StoreConnection connection_;
  Tracker tracker_;
  // (issue, failure) pairs already logged.
  std::set<std::pair<std::string, std::string>> reported_;
};

template <IssueTracker Tracker>
StoreResult<grilling::Grilling> RemoteIssueTrackerStore<Tracker>::hydrate_answers(
    const IssueId& issue_id, grilling::Grilling grilling) {
  if (grilling.lifecycle == grilling::GrillingLifecycle::kArchived) return grilling;
  auto posted = TRY(posted_answers(issue_id));
  return fold_answers(std::move(grilling), std::move(posted));
}

template <IssueTracker Tracker>
StoreResult<grilling::Grilling> RemoteIssueTrackerStore<Tracker>::fold_answers(
    grilling::Grilling grilling, std::vector<PostedAnswer> posted) {
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  std::set<std::uint64_t> orders;
  for (const auto& thread : grilling.threads) {
    for (const auto& question : thread.questions) {
      for (const auto& answer : question.answers) orders.insert(answer.order);
    }
  }
  std::uint64_t next =
      orders.empty() ? 1 : (*orders.rbegin() == kMax ? kMax : *orders.rbegin() + 1);

  for (auto& entry : posted) {
    const auto& marker = entry.answer.marker;
    if (marker.grilling_id != grilling.id) continue;
    std::uint64_t order = 0;
    bool rejected = false;
    if (const auto* known = remote_tracker::find_submission(grilling, marker.submission_id)) {
      order = known->order;
      rejected = known->attachment_rejection.has_value();
    } else if (entry.order_hint && !orders.contains(*entry.order_hint)) {
      order = *entry.order_hint;
      orders.insert(order);
    } else {
      while (orders.contains(next)) {
        if (next == kMax) {
          return std::unexpected(
              remote_tracker::tracker_error(kName, "has no free Answer order number left"));
        }
        ++next;
      }
      order = next;
      orders.insert(order);
    }
    // The tracker may spell the actor's id differently (GitHub logins ignore letter case); the
    // Answer is the actor's either way, and must say so exactly to match a later re-read.
    std::string answerer =
        same_user(entry.author_id) ? connection_.actor.stable_id : std::move(entry.author_id);
    TRY(remote_tracker::ingest_at(
        grilling, marker.submission_id, marker.proposed_drive_id, marker.turn, std::move(answerer),
        remote_tracker::marker_response(entry.answer), marker.attachments, rejected, order));
  }
  return grilling;
}

template <IssueTracker Tracker>
StoreResult<grilling::SubmissionReceipt>
RemoteIssueTrackerStore<Tracker>::append_answer_submission_with_attachments_atomically(
    AnswerSubmissionRequest request) {
  TRY(refresh_for_change());
  auto found = TRY(find_issue(request.grilling_id));
  if (!found) return std::unexpected(StoreError::grilling_not_found(request.grilling_id));
  TRY(validate_active(found->grilling, connection_));
  if (!same_user(request.answerer)) {
    return std::unexpected(
        remote_tracker::tracker_error(kName, "Answer actor does not match the authenticated user"));
  }
  request.answerer = connection_.actor.stable_id;
  // The comment cannot keep trailing white space (reading it back trims it), so the Answer is
  // stored without it from the start; otherwise its own re-read would conflict with it.
  if (!request.response.choice_response) {
    request.response.body.resize(base::trim_end(request.response.body).size());
  }
  auto normalized = found->grilling.normalize_answer_response_with_attachments(
      request.turn, request.response, request.attachments);
  if (!normalized) return std::unexpected(StoreError::from_domain(std::move(normalized).error()));

  // A retry after the comment was posted must not post it again.
  std::optional<std::optional<std::uint64_t>> posted_hint;
  for (const auto& entry : TRY(posted_answers(found->issue_id))) {
    if (entry.answer.marker.submission_id != request.submission_id) continue;
    if (!remote_tracker::marker_matches(entry.answer, request.turn, request.proposed_drive_id,
                                        *normalized, request.attachments)) {
      return std::unexpected(StoreError::from_domain(
          grilling::GrillingError{grilling::GrillingErrorKind::kSubmissionConflict, {}, {}}));
    }
    posted_hint = entry.order_hint;
    break;
  }

  if (!posted_hint) {
    grilling::Grilling trial = found->grilling;
    auto tried = trial.append_answer_response_with_attachments(
        request.submission_id, request.proposed_drive_id, request.turn, request.answerer,
        request.response, request.attachments);
    if (!tried) return std::unexpected(StoreError::from_domain(std::move(tried).error()));
    const remote_tracker::StoredNativeAnswerMarker marker{
        request.grilling_id,         request.turn,
        request.submission_id,       request.proposed_drive_id,
        normalized->choice_response, request.attachments};
    Comment comment = TRY(post_native_answer(found->issue_id, normalized->body, marker));
    posted_hint = Tracker::comment_order_hint(comment);
  }

  forget_listing();
  auto reread = TRY(find_issue_snapshot(request.grilling_id));
  if (!reread) return std::unexpected(StoreError::grilling_not_found(request.grilling_id));
  grilling::Grilling grilling = TRY(hydrate_answers(found->issue_id, std::move(reread->grilling)));

  std::uint64_t order = 0;
  bool rejected = false;
  if (const auto* known = remote_tracker::find_submission(grilling, request.submission_id)) {
    order = known->order;
    rejected = known->attachment_rejection.has_value();
  } else if (*posted_hint) {
    order = **posted_hint;
  } else {
    return std::unexpected(
        remote_tracker::tracker_error(kName, "Answer comment was not visible after creation"));
  }
  grilling::SubmissionReceipt receipt = TRY(remote_tracker::ingest_at(
      grilling, request.submission_id, request.proposed_drive_id, request.turn,
      std::move(request.answerer), std::move(request.response), std::move(request.attachments),
      rejected, order));
  TRY(persist_grilling(grilling));
  return receipt;
}

template <IssueTracker Tracker>
StoreResult<grilling::QuestionTurnRef>
RemoteIssueTrackerStore<Tracker>::claim_current_question_atomically(
    const grilling::GrillingId& id, const grilling::QuestionThreadId& thread_id,
    std::string_view claimant) {
  if (!same_user(claimant)) {
    return std::unexpected(
        remote_tracker::tracker_error(kName, "claimant does not match the authenticated user"));
  }
  grilling::Grilling grilling = TRY(require_active(id));
  auto turn = grilling.claim_current_question(thread_id, connection_.actor.stable_id);
  if (!turn) return std::unexpected(StoreError::from_domain(std::move(turn).error()));
  TRY(persist_grilling(grilling));

  // Another user may have written the issue between our read and our write, or may overwrite
  // it right after; only a claim still on the issue counts.
  forget_listing();
  auto stored = TRY(load_grilling(id));
  if (!stored) return std::unexpected(StoreError::grilling_not_found(id));
  const grilling::Question* question = remote_tracker::find_question(*stored, *turn);
  if (question == nullptr || !question->routed_to || !same_user(*question->routed_to)) {
    return std::unexpected(StoreError::from_domain(
        grilling::GrillingError{grilling::GrillingErrorKind::kQuestionAlreadyRouted, {}, {}}));
  }
  return *turn;
}

}  // namespace tarnwick::store
