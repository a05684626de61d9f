#pragma once

// RemoteIssueTrackerStore: the GrillingStore over a shared issue tracker. Every Grilling is one
// issue whose body ends with the Grilling's stored JSON; every Answer given through a tracker
// store is one comment on that issue with a marker block of its own (encoding.h). The store keeps
// no Grilling between calls: each operation lists the issues (a tracker may answer from what it
// kept, as long as it asks the tracker what changed), decodes the Grilling from the first
// issue that holds it and folds the issue's Answer comments back in, so Answers posted by other
// users of the tracker become part of the Grilling on the next read.
//
// One issue's trouble costs only its own Grilling. A damaged issue body or a damaged Answer
// comment leaves the Grilling out with a log line; comments that cannot be read leave it out
// only while nothing was ever read of them (read_failure says why), and a tracker that keeps what
// it read goes on showing what it read last; an issue the tracker no longer has is no Grilling.
// Where nothing of the tracker was read yet, the listing fails. A second issue holding a Grilling
// already listed is left out with a log line: the first listed counts.
//
// The tracker has no transactions. Answers are safe against other writers because they live in
// comments identified by submission id and are written before the issue body. Every other change
// (change_grilling) builds on the issue as it is right before the write: the issue is asked for
// once more, and when it moved since the step's read the change runs again on what is there, or
// refuses as the domain says with nothing written. A write landing over another within that one
// round trip is put right by the writer whose change it erased (own_changes.h). A claim is read
// back after it is written, so of two users claiming at once the one whose write was overwritten
// learns it. Within a step a write goes to the issue the step's own read found, so that only the
// creation of a Grilling makes an issue; and a write that landed is not reported as failed
// because the read after it failed.
//
// One thread at a time, like every store.

#include <algorithm>
#include <cstdint>
#include <functional>
#include <limits>
#include <map>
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
    // The issue's body as read: a write compares it with the issue as it is right before.
    std::optional<std::string> body;
  };

  RemoteIssueTrackerStore(StoreConnection connection, Tracker tracker)
      : connection_(std::move(connection)), tracker_(std::move(tracker)) {}
  // A store dropped within a step (a rebuild that opens it anew) ends its part in it, so that
  // nothing of its tracker waits for a step that will never end.
  ~RemoteIssueTrackerStore() override {
    if (in_step_) end_step();
  }

  const StoreConnection& connection() const override { return connection_; }
  Tracker& tracker() { return tracker_; }
  const Tracker& tracker() const { return tracker_; }

  [[nodiscard]] StoreResult<std::optional<grilling::Grilling>> load_grilling(
      const grilling::GrillingId& id) override {
    auto found = TRY(find_issue(id));
    if (!found) return std::nullopt;
    return std::optional<grilling::Grilling>(std::move(found->grilling));
  }

  // A write goes to the issue this step's own read found for the Grilling, whatever a poll kept
  // since; only a Grilling no read of the step found (one being created) gets a new issue.
  [[nodiscard]] StoreResult<void> persist_grilling(const grilling::Grilling& grilling) override {
    const std::string title = remote_tracker::issue_title(grilling);
    const std::string body = TRY(remote_tracker::encode_grilling(kName, grilling));
    const std::optional<IssueId> issue = TRY(issue_of(grilling.id));
    if (!issue) {
      IssueId created = TRY(tracker_.create_issue(title, body));
      if (in_step_) step_issues_.insert_or_assign(grilling.id.to_string(), std::move(created));
      return {};
    }
    return written(grilling.id, tracker_.update_issue(*issue, title, body));
  }

  // The change runs on the Grilling as this step read it, and is written onto the issue as it is
  // right before the write: the issue is asked for once more, and when it moved since the step's
  // read, the change runs again on what is there now. So no write puts back an older read over
  // another writer's change; what another writer's write can still erase within that one round
  // trip, its writer writes back (own_changes.h).
  [[nodiscard]] StoreResult<void> change_grilling(const grilling::GrillingId& id,
                                                  const GrillingChange& change) override {
    return write_change(id, change, false);
  }

  // A Grilling whose issue or Answer comments are damaged is left out (and logged): whoever may
  // comment must not be able to take every other Grilling of the store with it. So is one whose
  // comments could not be read and were never read before, until a read works (read_failure says
  // why meanwhile), and one whose issue the tracker no longer has. Where two issues hold one
  // Grilling, the one listed first counts; the other is left out (and logged).
  [[nodiscard]] StoreResult<std::vector<grilling::Grilling>> load_all_grillings() override {
    auto issues = TRY(tracker_.issues());
    std::vector<grilling::Grilling> out;
    std::map<std::string, IssueId> holders;
    std::optional<StoreError> unread;
    std::vector<grilling::Grilling> unread_grillings;
    for (auto& issue : issues) {
      auto decoded = decode_or_leave_out(issue);
      if (!decoded) continue;
      std::string key = decoded->id.to_string();
      if (auto first = holders.find(key); first != holders.end()) {
        leave_out_copy(issue.id, first->second, key);
        continue;
      }
      holders.emplace(key, issue.id);
      remember_issue(key, issue.id);
      auto hydrated = hydrate_listed(issue.id, issue.comment_count, std::move(*decoded), true);
      if (!hydrated) {
        if (hydrated.error().reason == Unhydrated::kDamaged) {
          leave_out(issue.id, hydrated.error().error);
        } else if (hydrated.error().reason == Unhydrated::kUnread) {
          if (!unread) unread = std::move(hydrated.error().error);
          // Decoded once more: rare, and the listing's copy went into the failed hydration.
          if (auto body = decode_or_leave_out(issue)) unread_grillings.push_back(std::move(*body));
        }
        continue;
      }
      out.push_back(std::move(*hydrated));
    }
    unread_ = std::move(unread);
    unread_grillings_ = std::move(unread_grillings);
    return out;
  }

  DeletionMode deletion_mode() const override { return Tracker::deletion_mode(); }
  bool written_by_others() const override { return true; }

  // A tracker that keeps its listing between calls takes part in the runtime's steps.
  void begin_step() override {
    in_step_ = true;
    step_issues_.clear();
    if constexpr (requires { tracker_.begin_step(); }) tracker_.begin_step();
  }
  void end_step() override {
    in_step_ = false;
    step_issues_.clear();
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
  [[nodiscard]] StoreResult<std::optional<grilling::Grilling>> load_current_grilling(
      const grilling::GrillingId& id) override {
    forget_listing();
    return load_grilling(id);
  }
  // A tracker that keeps what it read tells when its last listing began; without one, every
  // listing asks the tracker afresh.
  std::optional<std::int64_t> read_at() const override {
    if constexpr (requires { tracker_.read_at(); }) {
      return tracker_.read_at();
    } else {
      return std::nullopt;
    }
  }
  std::optional<StoreError> unread_left_out() const override { return unread_; }
  std::vector<grilling::Grilling> unread_left_out_grillings() const override {
    return unread_grillings_;
  }
  // Only a tracker store of the same place has anything to give.
  void take_over(GrillingStore& replaced) override {
    auto* same = dynamic_cast<RemoteIssueTrackerStore*>(&replaced);
    if (same == nullptr || same == this ||
        same->connection_.authority_id != connection_.authority_id) {
      return;
    }
    if constexpr (requires { tracker_.take_over(same->tracker_); }) {
      tracker_.take_over(same->tracker_);
    }
    // What was left out is said once, whichever store reads it.
    reported_.merge(same->reported_);
  }
  // The tracker's own account where it keeps what it read; otherwise why the last listing left
  // a Grilling out for comments it could not read.
  std::optional<StoreError> read_failure() const override {
    if constexpr (requires { tracker_.read_failure(); }) {
      return tracker_.read_failure();
    } else {
      return unread_;
    }
  }

  [[nodiscard]] StoreResult<DeletionReceipt> delete_grilling(
      const grilling::GrillingId& id) override {
    TRY(refresh_for_change());
    auto found = TRY(find_issue_snapshot(id));
    if (!found) return std::unexpected(StoreError::grilling_not_found(id));
    TRY(validate_deletion(found->grilling, connection_));
    TRY(written(id, tracker_.delete_issue(found->issue_id)));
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
  // issue holds no Grilling anyone can name, so it is passed over (and logged). Within a step the
  // issue found is remembered for the step's writes.
  [[nodiscard]] StoreResult<std::optional<FoundIssue>> find_issue_snapshot(
      const grilling::GrillingId& id) {
    auto issues = TRY(tracker_.issues());
    const std::string key = id.to_string();
    for (auto& issue : issues) {
      auto decoded = decode_or_leave_out(issue);
      if (decoded && decoded->id == id) {
        remember_issue(key, issue.id);
        return std::optional<FoundIssue>(FoundIssue{std::move(issue.id), std::move(*decoded),
                                                    issue.comment_count, std::move(issue.body)});
      }
    }
    if (in_step_) step_issues_.try_emplace(key, std::nullopt);
    return std::nullopt;
  }

  // find_issue_snapshot with the Answer comments folded in. None also when the tracker answers
  // that the issue is gone.
  [[nodiscard]] StoreResult<std::optional<FoundIssue>> find_issue(const grilling::GrillingId& id) {
    auto found = TRY(find_issue_snapshot(id));
    if (!found) return std::nullopt;
    auto hydrated =
        hydrate_listed(found->issue_id, found->comment_count, std::move(found->grilling), false);
    if (!hydrated) {
      if (hydrated.error().reason == Unhydrated::kGone) return std::nullopt;
      return std::unexpected(std::move(hydrated.error().error));
    }
    found->grilling = std::move(*hydrated);
    return found;
  }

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

  // Why a Grilling's Answers could not be folded in.
  struct Unhydrated {
    enum Reason {
      // The comments could not be read (the tracker could not be reached, or they were never
      // read and the step may not ask): nothing is known of them.
      kUnread,
      // The tracker no longer has the issue.
      kGone,
      // The comments, or what they say, are damaged.
      kDamaged,
    };
    StoreError error;
    Reason reason = kUnread;
  };

  // Reads skip the comments of an issue its listing says has none; the append protocol's own
  // re-read always lists them, since its comment was just posted. `listing`: for a listing of
  // every Grilling, which within a step never waits on the tracker.
  std::expected<grilling::Grilling, Unhydrated> hydrate_listed(
      const IssueId& issue_id, std::optional<std::uint64_t> comment_count,
      grilling::Grilling grilling, bool listing) {
    if (grilling.lifecycle == grilling::GrillingLifecycle::kArchived || comment_count == 0u) {
      return grilling;
    }
    auto comments = read_comments(issue_id, listing);
    if (!comments) {
      const StoreError& error = comments.error();
      const auto reason = remote_tracker::gone<Tracker>(error)      ? Unhydrated::kGone
                          : remote_tracker::damaged<Tracker>(error) ? Unhydrated::kDamaged
                                                                    : Unhydrated::kUnread;
      return std::unexpected(Unhydrated{std::move(comments).error(), reason});
    }
    auto posted = decode_answers(*comments);
    if (!posted) {
      return std::unexpected(Unhydrated{std::move(posted).error(), Unhydrated::kDamaged});
    }
    auto folded = fold_answers(std::move(grilling), std::move(*posted));
    if (!folded) {
      return std::unexpected(Unhydrated{std::move(folded).error(), Unhydrated::kDamaged});
    }
    return std::move(*folded);
  }

  StoreResult<std::vector<Comment>> read_comments(const IssueId& issue_id, bool listing) {
    if constexpr (requires { tracker_.listed_comments(issue_id); }) {
      if (listing) return tracker_.listed_comments(issue_id);
    }
    return tracker_.comments(issue_id);
  }

  // The issue a write of the Grilling goes to: the one this step's own read found, or, without
  // one, what a read finds now; none when the Grilling is not on the tracker.
  StoreResult<std::optional<IssueId>> issue_of(const grilling::GrillingId& id) {
    if (in_step_) {
      if (auto known = step_issues_.find(id.to_string()); known != step_issues_.end()) {
        return known->second;
      }
    }
    auto found = TRY(find_issue_snapshot(id));
    if (!found) return std::nullopt;
    return std::optional<IssueId>(std::move(found->issue_id));
  }

  // The first issue a read of this step found holding the Grilling stays the one its writes go
  // to, even should a later listing of the step no longer show it.
  void remember_issue(const std::string& key, const IssueId& issue_id) {
    if (!in_step_) return;
    auto [at, added] = step_issues_.try_emplace(key, issue_id);
    if (!added && !at->second) at->second = issue_id;
  }

  // A write to an issue the tracker no longer has finds the Grilling gone.
  template <class T>
  StoreResult<T> written(const grilling::GrillingId& id, StoreResult<T> result) const {
    if (!result && remote_tracker::gone<Tracker>(result.error())) {
      return std::unexpected(StoreError::grilling_not_found(id));
    }
    return result;
  }

  // change_grilling on the Grilling as `found` read it. With `catch_up` the Grilling is written
  // also when the change leaves it as read but its issue body does not show it yet (Answers folded
  // in from their comments); otherwise nothing is written for a change that changes nothing.
  StoreResult<void> write_onto(FoundIssue found, const GrillingChange& change, bool catch_up) {
    const grilling::GrillingId id = found.grilling.id;
    grilling::Grilling working = found.grilling;
    TRY(change(working));
    std::string body = TRY(remote_tracker::encode_grilling(kName, working));
    if (catch_up ? found.body == body : working == found.grilling) return {};
    // The issue as it is now: a write from the step's read would put that read back over whatever
    // another writer wrote since.
    auto now = TRY(written(id, tracker_.current_issue(found.issue_id)));
    if (!now) return std::unexpected(StoreError::grilling_not_found(id));
    if (now->body != found.body) {
      const std::optional<std::string> there_body = now->body;
      const grilling::Grilling there = TRY(reread(id, std::move(*now)));
      working = there;
      TRY(change(working));
      body = TRY(remote_tracker::encode_grilling(kName, working));
      if (catch_up ? there_body == body : working == there) return {};
    }
    return written(
        id, tracker_.update_issue(found.issue_id, remote_tracker::issue_title(working), body));
  }

  StoreResult<void> write_change(const grilling::GrillingId& id, const GrillingChange& change,
                                 bool catch_up) {
    TRY(refresh_for_change());
    auto found = TRY(find_issue(id));
    if (!found) return std::unexpected(StoreError::grilling_not_found(id));
    return write_onto(std::move(*found), change, catch_up);
  }

  // The Grilling of an issue just read anew, with its Answers folded in. GrillingNotFound when the
  // issue no longer holds it; a damaged body's own error, so that nothing is written over it.
  StoreResult<grilling::Grilling> reread(const grilling::GrillingId& id,
                                         RemoteIssue<IssueId> issue) {
    auto decoded = TRY(decode(issue));
    if (!decoded || decoded->id != id) return std::unexpected(StoreError::grilling_not_found(id));
    auto hydrated = hydrate_listed(issue.id, issue.comment_count, std::move(*decoded), false);
    if (!hydrated) {
      if (hydrated.error().reason == Unhydrated::kGone) {
        return std::unexpected(StoreError::grilling_not_found(id));
      }
      return std::unexpected(std::move(hydrated.error().error));
    }
    return std::move(*hydrated);
  }

  // Of the issue's comments, the one an earlier post of this submission left: none when no
  // Answer comment carries the submission; the conflict of a reused submission when one carries
  // it with other content.
  StoreResult<std::optional<Comment>> posted_submission(
      const std::vector<Comment>& comments, const AnswerSubmissionRequest& request,
      const grilling::NormalizedAnswerResponse& normalized) {
    for (const Comment& comment : comments) {
      if (!remote_tracker::may_answer<Tracker>(comment, connection_.actor.stable_id)) continue;
      auto decoded =
          TRY(remote_tracker::decode_native_answer(kName, Tracker::comment_body(comment)));
      if (!decoded || decoded->marker.submission_id != request.submission_id) continue;
      if (!remote_tracker::marker_matches(*decoded, request.turn, request.proposed_drive_id,
                                          normalized, request.attachments)) {
        return std::unexpected(StoreError::from_domain(
            grilling::GrillingError{grilling::GrillingErrorKind::kSubmissionConflict, {}, {}}));
      }
      return std::optional<Comment>(comment);
    }
    return std::nullopt;
  }

  // Every comment of the issue asked of the tracker now, whatever it kept.
  StoreResult<std::vector<Comment>> fresh_comments(const IssueId& issue_id) {
    if constexpr (requires { tracker_.fresh_comments(issue_id); }) {
      return tracker_.fresh_comments(issue_id);
    } else {
      return tracker_.comments(issue_id);
    }
  }

  // The next read asks the tracker, even within a step whose listing it keeps: the atomic
  // primitives read back what other writers may have changed meanwhile.
  void forget_listing() {
    if constexpr (requires { tracker_.forget_listing(); }) tracker_.forget_listing();
  }

  // What the Grilling is after the Answer comment of an append was posted: read back from the
  // tracker, with whatever other writers added meanwhile, and with the comment posted. It is on
  // the tracker whether or not the read lists it yet (a tracker may list it a moment later), and
  // should the read fail, the Grilling as read before it stands.
  StoreResult<FoundIssue> read_back(const FoundIssue& before, const std::optional<Comment>& posted);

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
    say_left_out(issue_id, error.text, describe(error));
  }
  void leave_out_copy(const IssueId& issue_id, const IssueId& first, const std::string& grilling) {
    say_left_out(issue_id, "copy of " + grilling,
                 "issue " + remote_tracker::issue_name(first) + " holds Grilling " + grilling +
                     " too, and is listed first");
  }
  void say_left_out(const IssueId& issue_id, std::string reason, const std::string& why) {
    std::string issue = remote_tracker::issue_name(issue_id);
    if (!reported_.emplace(issue, std::move(reason)).second) return;
    base::log::warning(std::string(kName) + " issue " + issue +
                       " is left out of the store's Grillings: " + why);
  }

  // The Answer comments that may answer, decoded, with the comment each came from.
  struct PostedAnswer {
    remote_tracker::DecodedAnswer answer;
    std::optional<std::uint64_t> order_hint;
    std::string author_id;
  };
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
  // Within a step (begin_step): by Grilling id, the issue the step's reads found holding it, or
  // none when a read of the step found it on no issue.
  bool in_step_ = false;
  std::map<std::string, std::optional<IssueId>> step_issues_;
  // Why the last listing left a Grilling out for comments it could not read, and those Grillings
  // as their issue bodies hold them.
  std::optional<StoreError> unread_;
  std::vector<grilling::Grilling> unread_grillings_;
};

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
    if (const auto* known = find_submission(grilling, marker.submission_id)) {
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
  std::optional<Comment> posted =
      TRY(posted_submission(TRY(tracker_.comments(found->issue_id)), request, *normalized));
  if (!posted) {
    grilling::Grilling trial = found->grilling;
    auto tried = trial.append_answer_response_with_attachments(
        request.submission_id, request.proposed_drive_id, request.turn, request.answerer,
        request.response, request.attachments);
    if (!tried) return std::unexpected(StoreError::from_domain(std::move(tried).error()));
    const remote_tracker::StoredNativeAnswerMarker marker{
        request.grilling_id,         request.turn,
        request.submission_id,       request.proposed_drive_id,
        normalized->choice_response, request.attachments};
    auto created = post_native_answer(found->issue_id, normalized->body, marker);
    if (!created) {
      // The post may have landed and only its answer been lost: the comment is looked for as a
      // retry would, and the post's failure stands only when it is not found or cannot be.
      auto fresh = fresh_comments(found->issue_id);
      auto landed = fresh ? posted_submission(*fresh, request, *normalized)
                          : StoreResult<std::optional<Comment>>(std::nullopt);
      if (!landed && landed.error().kind == StoreErrorKind::kDomain) {
        return std::unexpected(std::move(landed).error());
      }
      if (!landed || !*landed || !same_user(Tracker::comment_author_id(**landed))) {
        return std::unexpected(written(request.grilling_id, std::move(created)).error());
      }
      created = std::move(**landed);
    }
    posted = std::move(*created);
  }
  const std::optional<std::uint64_t> posted_hint = Tracker::comment_order_hint(*posted);

  forget_listing();
  FoundIssue after = TRY(read_back(*found, posted));

  std::uint64_t order = 0;
  bool rejected = false;
  if (const auto* known = find_submission(after.grilling, request.submission_id)) {
    order = known->order;
    rejected = known->attachment_rejection.has_value();
  } else if (posted_hint) {
    order = *posted_hint;
  } else {
    return std::unexpected(
        remote_tracker::tracker_error(kName, "Answer comment was not visible after creation"));
  }
  // Folds the Answer in at its order, unless the Grilling holds it already.
  const auto answered = [&](grilling::Grilling& g) -> StoreResult<grilling::SubmissionReceipt> {
    return remote_tracker::ingest_at(g, request.submission_id, request.proposed_drive_id,
                                     request.turn, request.answerer, request.response,
                                     request.attachments, rejected, order);
  };
  grilling::Grilling folded = after.grilling;
  grilling::SubmissionReceipt receipt = TRY(answered(folded));
  // The Answer landed with its comment: every read folds the comment in, and the Grilling's next
  // write carries it into the body. Reported as failed, it would be answered again, and the
  // Grilling would hold the Answer twice.
  const IssueId issue_id = after.issue_id;
  auto persisted = write_onto(
      std::move(after),
      [&](grilling::Grilling& g) -> StoreResult<void> {
        if (find_submission(g, request.submission_id) != nullptr) return {};
        TRY(answered(g));
        return {};
      },
      true);
  if (!persisted) {
    base::log::warning(
        std::string(kName) + " issue " + remote_tracker::issue_name(issue_id) +
        " holds an Answer its body does not show yet: " + describe(persisted.error()));
  }
  return receipt;
}

template <IssueTracker Tracker>
StoreResult<typename RemoteIssueTrackerStore<Tracker>::FoundIssue>
RemoteIssueTrackerStore<Tracker>::read_back(const FoundIssue& before,
                                            const std::optional<Comment>& posted) {
  const grilling::GrillingId& id = before.grilling.id;
  auto reread = find_issue_snapshot(id);
  if (reread && !*reread) return std::unexpected(StoreError::grilling_not_found(id));
  // Folding is idempotent per submission: a read that lists the comment already is unchanged.
  const auto with_posted = [&](FoundIssue read) -> StoreResult<FoundIssue> {
    if (!posted) return read;
    std::vector<Comment> own{*posted};
    read.grilling = TRY(fold_answers(std::move(read.grilling), TRY(decode_answers(own))));
    return read;
  };
  if (reread) {
    FoundIssue found = std::move(**reread);
    auto hydrated = hydrate_listed(before.issue_id, std::nullopt, std::move(found.grilling), false);
    if (hydrated) {
      found.issue_id = before.issue_id;
      found.grilling = std::move(*hydrated);
      return with_posted(std::move(found));
    }
    if (hydrated.error().reason == Unhydrated::kGone) {
      return std::unexpected(StoreError::grilling_not_found(id));
    }
    if (hydrated.error().reason == Unhydrated::kDamaged) {
      return std::unexpected(std::move(hydrated.error().error));
    }
  }
  // The comment is posted, and the read before it saw everything else.
  return with_posted(before);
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
  std::optional<grilling::QuestionTurnRef> turn;
  TRY(change_grilling(id, [&](grilling::Grilling& g) -> StoreResult<void> {
    turn = TRY(apply_claim(g, connection_, thread_id, connection_.actor.stable_id));
    return {};
  }));

  // Another user may have claimed the Question between our read and our write, or right after:
  // of two claims the one still on the issue counts. A write built on a read older than the
  // claim may also have erased it without claiming anything: the claim stands, and its writer
  // writes it back (own_changes.h). Should the read-back fail, the claim stands as written: it
  // did land.
  forget_listing();
  auto stored = load_grilling(id);
  if (!stored) return *turn;
  if (!*stored) return std::unexpected(StoreError::grilling_not_found(id));
  const grilling::Question* question = remote_tracker::find_question(**stored, *turn);
  if (question != nullptr && question->routed_to && !same_user(*question->routed_to)) {
    return std::unexpected(StoreError::from_domain(
        grilling::GrillingError{grilling::GrillingErrorKind::kQuestionAlreadyRouted, {}, {}}));
  }
  return *turn;
}

}  // namespace tarnwick::store
