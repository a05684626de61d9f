#pragma once

// IssueTracker: what a shared issue tracker (a GitHub repository, a Linear team) offers the
// remote Grilling store. A tracker only moves issues and comments; which issue holds which
// Grilling, the issue and comment texts, and the authorship and claim checks belong to the store
// (remote_store.h) and the encoding (encoding.h).
//
// A tracker type provides, besides the six operations:
//   using IssueId = ...;            // the tracker's issue id (text, or a number)
//   using Comment = ...;            // the comment record `comments` and `create_comment` return
//   static constexpr std::string_view kDisplayName;  // "GitHub", "Linear": first word of messages
//   static DeletionMode deletion_mode();
//   static std::string_view comment_body(const Comment&);
//   static std::string_view comment_author_id(const Comment&);  // the id answers are attributed to
//   static std::optional<std::uint64_t> comment_order_hint(const Comment&);  // none when unordered
// and may provide two hooks, whose defaults are shown:
//   // Whether two author ids name the same user (default: byte for byte).
//   static bool same_user(std::string_view author_id, std::string_view actor_id);
//   // Whether an Answer marker in this comment may be folded in; others are skipped like
//   // comments without a marker (default: every comment may answer).
//   static bool may_answer(const Comment&, std::string_view actor_id);
//   // Whether a failure of `comments` comes from what the tracker holds (a page an outsider made
//   // too large to read) rather than from failing to reach the tracker; it then costs only its
//   // own Grilling, which is left out with a log line (default: never).
//   static bool damaged(const StoreError&);
//   // Whether a failure says the issue no longer exists on the tracker (moved to the trash,
//   // deleted): its Grilling is gone, not unreadable (default: never).
//   static bool gone(const StoreError&);
// A tracker that keeps what it read may also provide
//   // The comments as a listing of every Grilling needs them: within a step never asked of the
//   // tracker (an issue whose comments were never read answers why), so that no listing waits
//   // on the network (default: `comments`).
//   listed_comments(id)
//   // Every comment of the issue asked of the tracker now, whatever is kept: whether a post
//   // whose answer was lost landed (default: `comments`).
//   fresh_comments(id)
//
// Every failure is a StoreError of kind Persistence, normally built with
// remote_tracker::persistence_failure, and marked transient where the same call may go through
// when made again (the tracker answered 5xx, or no answer came). Calls are synchronous; the store
// calls one tracker from one thread at a time.

#include <concepts>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "store/identity.h"

namespace tarnwick::store {

template <class IssueId>
struct RemoteIssue {
  IssueId id;
  // Absent when the tracker reports none.
  std::optional<std::string> body;
  // How many comments the tracker says the issue has, when its listing says so. Zero lets a
  // read skip listing the comments of an issue nobody answered; absent, they are always listed.
  std::optional<std::uint64_t> comment_count;

  friend bool operator==(const RemoteIssue&, const RemoteIssue&) = default;
};

// What a read of one issue answers: the issue, or none when it is no Grilling issue any more.
template <class IssueId>
using CurrentIssue = StoreResult<std::optional<RemoteIssue<IssueId>>>;

template <class T>
concept IssueTracker = requires(T& tracker, const typename T::IssueId& id, std::string_view text,
                                const typename T::Comment& comment) {
  typename T::IssueId;
  typename T::Comment;
  { T::kDisplayName } -> std::convertible_to<std::string_view>;
  { T::deletion_mode() } -> std::same_as<DeletionMode>;
  { T::comment_body(comment) } -> std::convertible_to<std::string_view>;
  { T::comment_author_id(comment) } -> std::convertible_to<std::string_view>;
  { T::comment_order_hint(comment) } -> std::same_as<std::optional<std::uint64_t>>;

  // Every issue that may hold a Grilling (all pages), in the tracker's listing order.
  { tracker.issues() } -> std::same_as<StoreResult<std::vector<RemoteIssue<typename T::IssueId>>>>;
  // Every comment of the issue (all pages), oldest first, in a deterministic order.
  { tracker.comments(id) } -> std::same_as<StoreResult<std::vector<typename T::Comment>>>;
  // A new issue that the next `issues` lists with exactly this body; its id.
  { tracker.create_issue(text, text) } -> std::same_as<StoreResult<typename T::IssueId>>;
  // The one issue as the tracker has it now, asked right before a write of it; none when it is
  // no longer a Grilling issue of the tracker's scope. A tracker that keeps what it read keeps it.
  { tracker.current_issue(id) } -> std::same_as<CurrentIssue<typename T::IssueId>>;
  // Replaces title and body.
  { tracker.update_issue(id, text, text) } -> std::same_as<StoreResult<void>>;
  // The comment as the tracker recorded it, with the author it attributed it to.
  { tracker.create_comment(id, text) } -> std::same_as<StoreResult<typename T::Comment>>;
  // The issue is no longer listed by `issues`.
  { tracker.delete_issue(id) } -> std::same_as<StoreResult<void>>;
};

namespace remote_tracker {

template <IssueTracker T>
bool same_user(std::string_view author_id, std::string_view actor_id) {
  if constexpr (requires { T::same_user(author_id, actor_id); }) {
    return T::same_user(author_id, actor_id);
  } else {
    return author_id == actor_id;
  }
}

template <IssueTracker T>
bool may_answer(const typename T::Comment& comment, std::string_view actor_id) {
  if constexpr (requires { T::may_answer(comment, actor_id); }) {
    return T::may_answer(comment, actor_id);
  } else {
    return true;
  }
}

template <IssueTracker T>
bool damaged(const StoreError& error) {
  if constexpr (requires { T::damaged(error); }) {
    return T::damaged(error);
  } else {
    return false;
  }
}

template <IssueTracker T>
bool gone(const StoreError& error) {
  if constexpr (requires { T::gone(error); }) {
    return T::gone(error);
  } else {
    return false;
  }
}

}  // namespace remote_tracker

}  // namespace tarnwick::store
