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
// Not thread-safe: each tracker guards its Kept with its own lock.

#include <algorithm>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "store/identity.h"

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

// Why the comments of an issue are not kept when no read of them was made yet: the next poll
// reads them, and until then their Grilling is not listed.
inline StoreError not_read_yet(std::string_view display_name) {
  return StoreError::persistence(std::string(display_name) + " Answer comments were not read yet");
}

// Traits name what one tracker keeps:
//   using IssueId;   using Record;   (the issue as listed)
//   using Comment;   using CommentId;
//   using AsOf;      (what the issue's listing said when its comments were read;
//   equality-comparable) static IssueId id(const Record&); static std::optional<std::string>
//   updated_at(const Record&); static CommentId comment_id(const Comment&); static
//   std::optional<std::string> comment_updated_at(const Comment&); static void
//   sort(std::vector<Comment>&);   (the tracker's comment order, oldest first)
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
  };

  struct Entry {
    Record record;
    Version version;
    // The newest read or write that showed the issue: a removal begun before it cannot tell
    // the issue is gone.
    Stamp seen = 0;
    Comments comments;
  };

  // --- The clock ----------------------------------------------------------------------------

  // A stamp for an own write about to be kept.
  Stamp next() { return ++clock_; }
  // A stamp for a read about to begin; end_read once its answer is kept (or dropped).
  Stamp begin_read() {
    const Stamp stamp = next();
    reading_.insert(stamp);
    return stamp;
  }
  void end_read(Stamp stamp) {
    if (auto at = reading_.find(stamp); at != reading_.end()) reading_.erase(at);
    // A removal needs remembering only while a read begun before it may still answer.
    const Stamp oldest = reading_.empty() ? clock_ + 1 : *reading_.begin();
    std::erase_if(removed_, [&](const auto& entry) { return entry.second < oldest; });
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
    entries_.emplace(id, Entry{std::move(record), version, stamp, {}});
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
    std::erase_if(failing_, [&](const auto& failing) {
      return !entries_.contains(failing.first) && !live.contains(failing.first) &&
             failing.second.first < stamp;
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
    Comments whole;
    for (Comment& comment : read) {
      const CommentId comment_id = Traits::comment_id(comment);
      Version version{stamp, Traits::comment_updated_at(comment)};
      auto known = kept.versions.find(comment_id);
      if (known != kept.versions.end() && !replaces(version, known->second)) {
        auto same = std::find_if(kept.list.begin(), kept.list.end(), [&](const Comment& c) {
          return Traits::comment_id(c) == comment_id;
        });
        if (same != kept.list.end()) {
          whole.list.push_back(*same);
          whole.versions[comment_id] = known->second;
          continue;
        }
      }
      whole.versions[comment_id] = std::move(version);
      whole.list.push_back(std::move(comment));
    }
    for (const Comment& comment : kept.list) {
      const CommentId comment_id = Traits::comment_id(comment);
      if (whole.versions.contains(comment_id)) continue;
      const Version& version = kept.versions.at(comment_id);
      if (version.stamp <= stamp) continue;
      whole.list.push_back(comment);
      whole.versions[comment_id] = version;
    }
    Traits::sort(whole.list);
    whole.read = true;
    whole.read_at = stamp;
    whole.as_of = std::move(as_of);
    kept = std::move(whole);
    keep_comments_outcome(id, std::nullopt, stamp);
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
    kept = Comments{};
    kept.read_at = stamp;
    kept.as_of = std::move(as_of);
    kept.damage = std::move(damage);
    keep_comments_outcome(id, std::nullopt, stamp);
  }

  // A read begun at `stamp` could not read the issue's comments: what is kept stays, and the
  // failure is told until a read works.
  void keep_comments_failure(const IssueId& id, StoreError failure, Stamp stamp) {
    keep_comments_outcome(id, std::move(failure), stamp);
  }

  // --- What could not be read ---------------------------------------------------------------

  // What a listing begun at `stamp` came to; an older one's outcome does not replace a newer's.
  void keep_listing_outcome(std::optional<StoreError> failure, Stamp stamp) {
    if (stamp < listing_outcome_at_) return;
    listing_outcome_at_ = stamp;
    listing_failure_ = std::move(failure);
  }
  const std::optional<StoreError>& listing_failure() const { return listing_failure_; }
  // The failure of the last read of the issue's comments, while no later one worked.
  const StoreError* comments_failure(const IssueId& id) const {
    auto found = failing_.find(id);
    return found == failing_.end() ? nullptr : &found->second.second;
  }
  // Why the store cannot show everything its tracker holds: the listing could not be read, or
  // the comments of an issue could not.
  std::optional<StoreError> failure() const {
    if (listing_failure_) return listing_failure_;
    if (!failing_.empty()) return failing_.begin()->second.second;
    return std::nullopt;
  }

 private:
  void keep_comments_outcome(const IssueId& id, std::optional<StoreError> failure, Stamp stamp) {
    auto found = failing_.find(id);
    if (found != failing_.end() && found->second.first > stamp) return;
    if (!failure) {
      if (found != failing_.end()) failing_.erase(found);
      return;
    }
    if (auto entry = entries_.find(id);
        entry != entries_.end() && entry->second.comments.read_at > stamp) {
      return;
    }
    failing_[id] = {stamp, std::move(*failure)};
  }

  // Drops the entry; the caller keeps order_.
  void forget(const IssueId& id, Stamp stamp) {
    entries_.erase(id);
    failing_.erase(id);
    Stamp& removed = removed_[id];
    removed = std::max(removed, stamp);
  }

  Stamp clock_ = 0;
  std::multiset<Stamp> reading_;
  bool listed_ = false;
  bool has_listing_ = false;
  std::vector<IssueId> order_;
  std::map<IssueId, Entry> entries_;
  std::map<IssueId, Stamp> removed_;
  Stamp listing_outcome_at_ = 0;
  std::optional<StoreError> listing_failure_;
  std::map<IssueId, std::pair<Stamp, StoreError>> failing_;
};

// Where a tracker that keeps what it read stands in the runtime's steps
// (GrillingStore::begin_step). Within a step reads are answered from what is kept; the step asks
// its tracker at most once on its own (the first listing of a store, or refresh_for_change), and
// remembers what that came to, so that nothing is asked again under the lock. Not thread-safe: the
// tracker guards it.
class StepReads {
 public:
  void begin() {
    end();
    in_step_ = true;
  }
  void end() {
    in_step_ = false;
    asked_.reset();
    changing_ = false;
    forced_ = false;
  }
  bool in_step() const { return in_step_; }

  // What this step's own ask of the tracker came to, once it asked.
  const std::optional<StoreResult<void>>& asked() const { return asked_; }
  void keep_asked(StoreResult<void> outcome) {
    if (in_step_) asked_ = std::move(outcome);
  }

  // The step changes a Grilling: the reads of that Grilling are then as current as the tracker
  // can make them, while listings still answer from what is kept.
  bool changing() const { return changing_; }
  void set_changing() {
    if (in_step_) changing_ = true;
  }

  // The next listing asks the tracker again: a read-back after an own write.
  void force() {
    if (in_step_) forced_ = true;
  }
  bool take_forced() { return std::exchange(forced_, false); }

 private:
  bool in_step_ = false;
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
