#pragma once

// What a tracker store keeps of its tracker between reads (the Grilling issues, their comments,
// what was removed and what could not be read), and the one order in which reads and own writes
// may replace it. The GitHub and the Linear tracker both keep their issues here; each decides
// what to ask its tracker and hands over what it read all at once, so that what a step sees is
// always one consistent state.
//
// The order: every read takes a stamp from one clock when it begins, and every own write when
// its answer is kept. What a read or write brings replaces what is kept when the tracker's own
// version (an updated_at) says it is later, or, where the versions do not tell, when it began
// later. A removal (a listing without the issue, a sweep, an issue the tracker no longer has, an
// own deletion) is remembered with its stamp for as long as a read begun before it may still
// answer, so that such an answer cannot bring the issue back; a read begun after it can, as a
// restore on the tracker does.
//
// What could not be read is kept with what it concerns (a failed listing until a later one is
// kept, a failed read of comments with their issue) and told from what is kept: a failure to read
// an issue's comments counts only while they are not current, so the store's health follows
// what it holds, whichever answer arrives last, and leaves with the issue.
//
// Not thread-safe: each tracker guards its Kept with its own lock.

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "store/identity.h"
#include "store/issue_tracker.h"

namespace tarnwick::store::remote_tracker {

using Stamp = std::uint64_t;

// When something kept was set, and the tracker's own version of it where the tracker gives one.
struct Version {
  Stamp stamp = 0;
  std::optional<std::string> updated_at;

  friend bool operator==(const Version&, const Version&) = default;
};

// Whether what `incoming` stands for may replace what `kept` stands for. A read that began before
// an own write may still bring another user's later write, which the versions tell; equal or
// missing versions go by the stamps.
inline bool replaces(const Version& incoming, const Version& kept) {
  if (incoming.updated_at && kept.updated_at && *incoming.updated_at != *kept.updated_at) {
    return *incoming.updated_at > *kept.updated_at;
  }
  return incoming.stamp > kept.stamp;
}

// Traits name what one tracker keeps:
//   IssueId, Record (the issue as listed), Comment, CommentId;
//   AsOf: what the listing said of an issue when its comments were read;
//   as_of(record): what the listing says of the issue now, compared with == to an AsOf: the
//     comments read at that AsOf are current while it says the same (an empty std::optional
//     never does: it tells nothing);
//   id(record), updated_at(record), comment_id(comment), comment_updated_at(comment);
//   sort(comments): the tracker's comment order, oldest first;
//   listed(record): the issue as the store is handed it (a RemoteIssue).
template <class Traits>
class Kept {
 public:
  using IssueId = typename Traits::IssueId;
  using Record = typename Traits::Record;
  using Comment = typename Traits::Comment;
  using CommentId = typename Traits::CommentId;
  using AsOf = typename Traits::AsOf;

  // An issue's comments as last read, with the own ones posted since.
  struct Comments {
    std::vector<Comment> list;
    std::map<CommentId, Version> versions;
    // Every comment of the issue was read at least once, so `list` is all it has.
    bool read = false;
    // The stamp of the last whole read, and what the listing said of the issue then.
    Stamp read_at = 0;
    AsOf as_of{};
    // The comments cannot be read for what they hold; they are not asked again while the issue
    // stays as `as_of` says.
    std::optional<StoreError> damage;
    // The last attempt to read them whole failed, and no read kept since left them current. It
    // is told only while they are not current: what is kept decides, not the order in which
    // answers arrived.
    std::optional<StoreError> failure;
  };

  struct Entry {
    Record record;
    Version version;
    // The newest read or write that showed the issue: a removal begun before it cannot tell
    // the issue is gone.
    Stamp seen = 0;
    Comments comments;
  };

  // Whether the issue's comments were read whole (or found damaged) while the listing said of it
  // what it says now: nothing needs reading.
  static bool current(const Entry& entry) {
    return (entry.comments.read || entry.comments.damage) &&
           Traits::as_of(entry.record) == entry.comments.as_of;
  }

  // --- The clock ----------------------------------------------------------------------------

  // A stamp for an own write about to be kept.
  Stamp next() { return ++clock_; }
  // A stamp for a read about to begin; end_read once its answer is kept (or dropped).
  Stamp begin_read() {
    const Stamp stamp = next();
    reading_.insert(stamp);
    began_.emplace(stamp, std::chrono::duration_cast<std::chrono::seconds>(
                              std::chrono::system_clock::now().time_since_epoch())
                              .count());
    return stamp;
  }
  void end_read(Stamp stamp) {
    if (auto at = reading_.find(stamp); at != reading_.end()) reading_.erase(at);
    began_.erase(stamp);
    // A removal needs remembering only while a read begun before it may still answer.
    const Stamp oldest = reading_.empty() ? clock_ + 1 : *reading_.begin();
    std::erase_if(removed_, [&](const auto& entry) { return entry.second < oldest; });
  }
  // What is kept, for a tracker that takes it over: the reads in progress belong to the tracker
  // it came from and will never be kept here, so they are not waited for.
  Kept taken() && {
    Kept out = std::move(*this);
    *this = Kept{};
    out.reading_.clear();
    out.began_.clear();
    out.end_read(0);
    return out;
  }

  // --- Issues -------------------------------------------------------------------------------

  // A whole read of issues and comments was kept: a step may answer from what is kept.
  bool listed() const { return listed_; }
  void set_listed() { listed_ = true; }
  // A listing of the issues was kept at least once.
  bool has_listing() const { return has_listing_; }

  std::size_t size() const { return order_.size(); }
  const Entry* find(const IssueId& id) const {
    auto found = entries_.find(id);
    return found == entries_.end() ? nullptr : &found->second;
  }
  // Each kept issue in listing order.
  template <class Visit>
  void each(Visit&& visit) const {
    for (const IssueId& id : order_) visit(entries_.at(id));
  }
  // What is kept, as a listing hands it to the store.
  std::vector<RemoteIssue<IssueId>> listing() const {
    std::vector<RemoteIssue<IssueId>> out;
    out.reserve(order_.size());
    for (const IssueId& id : order_) out.push_back(Traits::listed(entries_.at(id).record));
    return out;
  }
  bool removed_after(const IssueId& id, Stamp stamp) const {
    auto found = removed_.find(id);
    return found != removed_.end() && found->second > stamp;
  }

  // An issue as a read begun at `stamp` brought it: new ones are added after the others.
  void keep_record(Record record, Stamp stamp) {
    const IssueId id = Traits::id(record);
    if (removed_after(id, stamp)) return;
    removed_.erase(id);
    const Version version{stamp, Traits::updated_at(record)};
    if (auto found = entries_.find(id); found != entries_.end()) {
      Entry& entry = found->second;
      if (replaces(version, entry.version)) {
        entry.record = std::move(record);
        entry.version = version;
      }
      entry.seen = std::max(entry.seen, stamp);
      return;
    }
    order_.push_back(id);
    Entry& added = entries_.emplace(id, Entry{std::move(record), version, stamp, {}}).first->second;
    // Its comments could not be read before it was kept: they still are not.
    if (auto unkept = unkept_failures_.find(id); unkept != unkept_failures_.end()) {
      added.comments.failure = std::move(unkept->second.second);
      unkept_failures_.erase(unkept);
    }
  }

  // An issue as an own write answered it at `stamp`: a created one is added, an updated one is
  // only changed where it is still kept (the listing decides what is a Grilling issue).
  void keep_own_record(Record record, Stamp stamp, bool created) {
    const IssueId id = Traits::id(record);
    if (!created && !entries_.contains(id)) return;
    keep_record(std::move(record), stamp);
  }

  // Changes the kept record in place, as an own write that answers only part of it does.
  template <class Change>
  void change_record(const IssueId& id, Change&& change) {
    if (auto found = entries_.find(id); found != entries_.end()) change(found->second);
  }

  // The whole listing as a read begun at `stamp` found it: the issues in its order, the ones
  // kept after it began (own creations) after them; every other kept issue is gone.
  void keep_whole_listing(std::vector<Record> records, Stamp stamp) {
    std::vector<IssueId> order;
    std::set<IssueId> listed;
    for (Record& record : records) {
      const IssueId id = Traits::id(record);
      if (removed_after(id, stamp) || !listed.insert(id).second) continue;
      keep_record(std::move(record), stamp);
      order.push_back(id);
    }
    for (const IssueId& id : order_) {
      if (listed.contains(id)) continue;
      if (entries_.at(id).seen > stamp) {
        order.push_back(id);
      } else {
        forget(id, stamp);
      }
    }
    order_ = std::move(order);
    has_listing_ = true;
    keep_listing_outcome(std::nullopt, stamp);
  }

  // The live issues as a sweep begun at `stamp` found them: what it did not find is gone.
  void keep_live(const std::set<IssueId>& live, Stamp stamp) {
    std::vector<IssueId> gone;
    for (const IssueId& id : order_) {
      if (!live.contains(id) && entries_.at(id).seen < stamp) gone.push_back(id);
    }
    for (const IssueId& id : gone) remove(id, stamp);
    // An issue that failed to be read before it was ever kept is no longer wanted either.
    std::erase_if(unkept_failures_, [&](const auto& unkept) {
      return !live.contains(unkept.first) && unkept.second.first < stamp;
    });
  }

  // The issue is gone as of `stamp` (an own deletion, or an answer that the tracker no longer
  // has it), unless a later read showed it.
  void remove(const IssueId& id, Stamp stamp) {
    if (auto found = entries_.find(id); found != entries_.end() && found->second.seen > stamp) {
      return;
    }
    std::erase(order_, id);
    forget(id, stamp);
  }

  // --- Comments -----------------------------------------------------------------------------

  // Every comment of the issue as a read begun at `stamp` found them, when its listing said
  // `as_of`. Own comments kept after the read began stay.
  void keep_whole_comments(const IssueId& id, std::vector<Comment> read, Stamp stamp, AsOf as_of) {
    auto found = entries_.find(id);
    if (found == entries_.end()) return;
    Comments& kept = found->second.comments;
    if (kept.read_at > stamp) return;
    // By id: the read's comments, unless the kept one is newer; kept ones the read does not
    // have stay only when kept after it began (own posts), the others were deleted.
    std::map<CommentId, std::pair<Comment, Version>> merged;
    for (Comment& comment : read) {
      Version version{stamp, Traits::comment_updated_at(comment)};
      CommentId comment_id = Traits::comment_id(comment);
      merged.insert_or_assign(std::move(comment_id),
                              std::pair{std::move(comment), std::move(version)});
    }
    for (const Comment& comment : kept.list) {
      const Version& version = kept.versions.at(Traits::comment_id(comment));
      auto in_read = merged.find(Traits::comment_id(comment));
      if (in_read == merged.end()) {
        if (version.stamp > stamp)
          merged.emplace(Traits::comment_id(comment), std::pair{comment, version});
      } else if (!replaces(in_read->second.second, version)) {
        in_read->second = {comment, version};
      }
    }
    Comments whole;
    for (auto& [comment_id, kept_comment] : merged) {
      whole.versions.emplace(comment_id, std::move(kept_comment.second));
      whole.list.push_back(std::move(kept_comment.first));
    }
    Traits::sort(whole.list);
    whole.read = true;
    whole.read_at = stamp;
    whole.as_of = std::move(as_of);
    whole.failure = std::move(kept.failure);
    kept = std::move(whole);
    settle_failure(found->second);
  }

  // One comment as a read or an own post brought it.
  void keep_comment(const IssueId& id, Comment comment, Version version) {
    auto found = entries_.find(id);
    if (found == entries_.end()) return;
    Comments& kept = found->second.comments;
    const CommentId comment_id = Traits::comment_id(comment);
    auto known = kept.versions.find(comment_id);
    if (known != kept.versions.end()) {
      if (!replaces(version, known->second)) return;
      std::erase_if(kept.list,
                    [&](const Comment& c) { return Traits::comment_id(c) == comment_id; });
    }
    kept.versions[comment_id] = std::move(version);
    kept.list.push_back(std::move(comment));
    Traits::sort(kept.list);
  }

  // The comments cannot be read for what they hold, as a read begun at `stamp` found.
  void keep_comments_damage(const IssueId& id, StoreError damage, Stamp stamp, AsOf as_of) {
    auto found = entries_.find(id);
    if (found == entries_.end()) return;
    Comments& kept = found->second.comments;
    if (kept.read_at > stamp) return;
    Comments damaged;
    damaged.read_at = stamp;
    damaged.as_of = std::move(as_of);
    damaged.damage = std::move(damage);
    damaged.failure = std::move(kept.failure);
    kept = std::move(damaged);
    settle_failure(found->second);
  }

  // A read could not read the issue's comments: what is kept stays, and the failure is told
  // until a read keeps them current. Comments already current need no read, so it is not kept
  // for them; nor for an issue no longer kept, which has nothing left to read.
  void keep_comments_failure(const IssueId& id, StoreError failure) {
    auto found = entries_.find(id);
    if (found == entries_.end() || current(found->second)) return;
    found->second.comments.failure = std::move(failure);
  }

  // A read begun at `stamp` of an issue that is live but not kept yet (one a sweep found that no
  // listing brought) failed: told until it is kept and read, or a later sweep finds it is not
  // live. Once kept, it is as keep_comments_failure. An issue removed after the read began is
  // not wanted.
  void keep_unkept_failure(const IssueId& id, StoreError failure, Stamp stamp) {
    if (entries_.contains(id)) {
      keep_comments_failure(id, std::move(failure));
      return;
    }
    if (removed_after(id, stamp)) return;
    unkept_failures_.insert_or_assign(id, std::pair{stamp, std::move(failure)});
  }

  // --- What could not be read ---------------------------------------------------------------

  // What a listing begun at `stamp` came to; an older one's outcome does not replace a newer's.
  void keep_listing_outcome(std::optional<StoreError> failure, Stamp stamp) {
    if (stamp < listing_outcome_at_) return;
    listing_outcome_at_ = stamp;
    if (!failure) {
      if (auto began = began_.find(stamp); began != began_.end()) read_at_ = began->second;
    }
    listing_failure_ = std::move(failure);
  }
  // When the last listing kept that succeeded began, in seconds since the Unix epoch (0 before
  // any): the issues kept are at least as new as the tracker held them then, whatever failed
  // since.
  std::int64_t read_at() const { return read_at_; }
  const std::optional<StoreError>& listing_failure() const { return listing_failure_; }
  // Why the issue's comments are not kept: the failure of the last attempt to read them, or that
  // none was made yet (the next poll reads them, and until then their Grilling is not listed).
  StoreError not_kept(const IssueId& id, std::string_view display_name) const {
    if (auto found = entries_.find(id); found != entries_.end() && found->second.comments.failure) {
      return *found->second.comments.failure;
    }
    if (auto unkept = unkept_failures_.find(id); unkept != unkept_failures_.end()) {
      return unkept->second.second;
    }
    return StoreError::persistence(std::string(display_name) +
                                   " Answer comments were not read yet");
  }
  // Why the store cannot show everything its tracker holds, from what is kept: the listing could
  // not be read, or the comments of an issue could not, and are not current.
  std::optional<StoreError> failure() const {
    if (listing_failure_) return listing_failure_;
    for (const auto& [id, entry] : entries_) {
      if (entry.comments.failure && !current(entry)) return entry.comments.failure;
    }
    if (!unkept_failures_.empty()) return unkept_failures_.begin()->second.second;
    return std::nullopt;
  }

 private:
  // A read just kept that leaves the comments current answers the last failure to read them.
  static void settle_failure(Entry& entry) {
    if (current(entry)) entry.comments.failure.reset();
  }

  // Drops the entry; the caller keeps order_.
  void forget(const IssueId& id, Stamp stamp) {
    entries_.erase(id);
    unkept_failures_.erase(id);
    Stamp& removed = removed_[id];
    removed = std::max(removed, stamp);
  }

  Stamp clock_ = 0;
  std::multiset<Stamp> reading_;
  // When each read in progress began, in seconds since the Unix epoch.
  std::map<Stamp, std::int64_t> began_;
  std::int64_t read_at_ = 0;
  bool listed_ = false;
  bool has_listing_ = false;
  std::vector<IssueId> order_;
  std::map<IssueId, Entry> entries_;
  std::map<IssueId, Stamp> removed_;
  Stamp listing_outcome_at_ = 0;
  std::optional<StoreError> listing_failure_;
  // By issue: the stamp of the read that failed, and its failure.
  std::map<IssueId, std::pair<Stamp, StoreError>> unkept_failures_;
};

// Where a tracker that keeps what it read stands in the runtime's steps
// (GrillingStore::begin_step). Within a step reads are answered from what is kept, so that all a
// step reads of its tracker is one state: the polls keep what they read only between steps, and
// the step asks its tracker on its own only once before a change (refresh_for_change), and for a
// read-back after an own write. It remembers what its ask came to, so that nothing is asked again
// under the lock. A store never read whole answers why (unread) instead of reading it from
// scratch under the lock: a store is always read first by a poll. Not thread-safe: the tracker
// guards it.
class StepReads {
 public:
  void begin() {
    end();
    in_step_ = true;
  }
  // Wakes a poll waiting to keep what it read (keeping).
  void end() {
    in_step_ = false;
    asked_.reset();
    changing_ = false;
    forced_ = false;
    between_steps_.notify_all();
  }

  // Locks `mutex` (the tracker's, which guards this) to keep what a read brought: for a poll,
  // once no step is in progress, so that everything one step reads of its tracker is one state.
  // Nothing in a step waits for a poll, so the wait ends with the step; `mutex` is not held
  // meanwhile.
  std::unique_lock<std::mutex> keeping(std::mutex& mutex, bool poll) {
    std::unique_lock lock(mutex);
    if (poll) between_steps_.wait(lock, [&] { return !in_step_; });
    return lock;
  }

  // What a listing answers with.
  enum class Listing {
    // What is kept.
    kKept,
    // What the tracker says changed.
    kAsk,
  };
  // Outside a step, and for a read-back, the tracker is asked. Within a step what the polls and
  // the step's own ask kept answers; a store never read whole answers why.
  template <class KeptIssues>
  StoreResult<Listing> listing(const KeptIssues& kept, std::string_view display_name) {
    if (!in_step_) return Listing::kAsk;
    if (!kept.listed()) return std::unexpected(unread(kept, display_name));
    if (std::exchange(forced_, false)) return Listing::kAsk;
    return Listing::kKept;
  }

  // A change is about to be built on what is kept: within a step the tracker is asked once (none:
  // ask now, then keep_asked), and what that came to answers every later change of the step; a
  // store never read whole is not asked, and answers why. Outside a step every read asks anyway.
  template <class KeptIssues>
  std::optional<StoreResult<void>> change(const KeptIssues& kept, std::string_view display_name) {
    if (!in_step_) return StoreResult<void>{};
    changing_ = true;
    if (!kept.listed()) return StoreResult<void>(std::unexpected(unread(kept, display_name)));
    return asked_;
  }
  // What this step's own ask of the tracker came to.
  void keep_asked(StoreResult<void> outcome) {
    if (in_step_) asked_ = std::move(outcome);
  }

  // The next listing asks the tracker again, and the reads of the Grilling after it are as current
  // as the tracker can make them: a read-back after an own write.
  void force() {
    if (!in_step_) return;
    forced_ = true;
    changing_ = true;
  }

  // Whether comments are answered from what is kept, never asked: within a step, for a listing of
  // every Grilling, and for every read of a step that changes no Grilling.
  bool keeps_comments(bool listing) const { return in_step_ && (listing || !changing_); }

  // Why a store never read whole has nothing to answer a step with: its last listing failed, or
  // no poll has read it yet.
  template <class KeptIssues>
  static StoreError unread(const KeptIssues& kept, std::string_view display_name) {
    if (const auto& failure = kept.listing_failure()) return *failure;
    return StoreError::persistence(std::string(display_name) +
                                   " Grilling issues were not read yet");
  }

 private:
  bool in_step_ = false;
  std::condition_variable between_steps_;
  std::optional<StoreResult<void>> asked_;
  bool changing_ = false;
  bool forced_ = false;
};

// Tells the log when a store starts and stops being fully readable, once each time. Not
// thread-safe: the tracker guards it.
class ReadHealth {
 public:
  // `store_name` names the store in the log ("GitHub store octo/shared"); `failure` is what the
  // store cannot read now (Kept::failure).
  void note(std::string_view store_name, const std::optional<StoreError>& failure);

 private:
  bool failing_ = false;
};

}  // namespace tarnwick::store::remote_tracker
