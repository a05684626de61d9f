#pragma once

// An IssueTracker held in memory, for the tests of the remote store. Its state is shared, so
// that several stores (several users of one tracker) and the test see and change the same
// issues. Logins compare ignoring ASCII case and only trusted comments (or the actor's own) may
// answer, as on GitHub; comments carry an order hint unless `order_hints` is off, as on Linear.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "store/issue_tracker.h"
#include "store/remote_store.h"

namespace tarnwick::store::testing {

struct FakeComment {
  std::uint64_t id = 0;
  std::string body;
  std::string author;
  bool trusted = true;
  std::optional<std::uint64_t> order_hint;
};

struct FakeTrackerState {
  std::vector<RemoteIssue<int>> issues;  // listing order
  std::map<int, std::vector<FakeComment>> comments;
  std::map<int, std::string> titles;
  int next_issue = 1;
  std::uint64_t next_comment = 100;
  // Who the tracker says wrote a new comment.
  std::string comment_author = "ada";
  bool order_hints = true;
  // New comments are recorded but not listed.
  bool hide_new_comments = false;
  // Every operation fails with this text.
  std::optional<std::string> offline;
  // Listing the comments fails with this text.
  std::optional<std::string> comments_unreachable;
  // This many of the next update_issue calls fail.
  std::size_t failing_updates = 0;
  // Runs once after the next update_issue (another writer getting in).
  std::function<void(FakeTrackerState&)> after_update;
  // Runs once before the next read of one issue is answered: another writer getting in between
  // a step's read and its write.
  std::function<void(FakeTrackerState&)> before_current;
  // Runs before every listing is answered, with how many were asked before it.
  std::function<void(FakeTrackerState&, std::size_t)> on_issues;

  std::size_t issue_lists = 0, comment_lists = 0, creates = 0, updates = 0, posts = 0, deletes = 0,
              current_reads = 0;

  RemoteIssue<int>* find(int id) {
    for (auto& issue : issues) {
      if (issue.id == id) return &issue;
    }
    return nullptr;
  }
  void add_comment(int issue, std::string body, std::string author, bool trusted = true,
                   std::optional<std::uint64_t> hint = std::nullopt) {
    const std::uint64_t id = next_comment++;
    comments[issue].push_back(
        FakeComment{id, std::move(body), std::move(author), trusted,
                    hint ? hint : (order_hints ? std::optional(id) : std::nullopt)});
  }
};

class FakeTracker {
 public:
  using IssueId = int;
  using Comment = FakeComment;
  static constexpr std::string_view kDisplayName = "Tracker";

  explicit FakeTracker(std::shared_ptr<FakeTrackerState> state) : state_(std::move(state)) {}

  static DeletionMode deletion_mode() { return deletion_mode::Recoverable{30}; }
  static std::string_view comment_body(const FakeComment& c) { return c.body; }
  static std::string_view comment_author_id(const FakeComment& c) { return c.author; }
  static std::optional<std::uint64_t> comment_order_hint(const FakeComment& c) {
    return c.order_hint;
  }
  static bool same_user(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
      if (std::tolower(static_cast<unsigned char>(a[i])) !=
          std::tolower(static_cast<unsigned char>(b[i]))) {
        return false;
      }
    }
    return true;
  }
  static bool may_answer(const FakeComment& c, std::string_view actor) {
    return c.trusted || same_user(c.author, actor);
  }

  StoreResult<std::vector<RemoteIssue<int>>> issues() {
    TRY(reachable());
    if (state_->on_issues) state_->on_issues(*state_, state_->issue_lists);
    ++state_->issue_lists;
    return state_->issues;
  }
  StoreResult<std::optional<RemoteIssue<int>>> current_issue(const int& id) {
    TRY(reachable());
    ++state_->current_reads;
    if (auto hook = std::exchange(state_->before_current, nullptr)) hook(*state_);
    if (const RemoteIssue<int>* issue = state_->find(id)) {
      return std::optional<RemoteIssue<int>>(*issue);
    }
    return std::nullopt;
  }
  StoreResult<std::vector<FakeComment>> comments(const int& id) {
    TRY(reachable());
    if (state_->comments_unreachable) {
      return std::unexpected(StoreError::persistence(*state_->comments_unreachable));
    }
    ++state_->comment_lists;
    return state_->comments[id];
  }
  StoreResult<int> create_issue(std::string_view title, std::string_view body) {
    TRY(reachable());
    ++state_->creates;
    const int id = state_->next_issue++;
    state_->issues.push_back(RemoteIssue<int>{id, std::string(body)});
    state_->titles[id] = std::string(title);
    return id;
  }
  StoreResult<void> update_issue(const int& id, std::string_view title, std::string_view body) {
    TRY(reachable());
    ++state_->updates;
    if (state_->failing_updates > 0) {
      --state_->failing_updates;
      return std::unexpected(StoreError::persistence("Tracker could not update Grilling issue"));
    }
    RemoteIssue<int>* issue = state_->find(id);
    if (issue == nullptr) return std::unexpected(StoreError::persistence("no such issue"));
    issue->body = std::string(body);
    state_->titles[id] = std::string(title);
    if (auto hook = std::exchange(state_->after_update, nullptr)) hook(*state_);
    return {};
  }
  StoreResult<FakeComment> create_comment(const int& id, std::string_view body) {
    TRY(reachable());
    ++state_->posts;
    const std::uint64_t comment_id = state_->next_comment++;
    FakeComment comment{comment_id, std::string(body), state_->comment_author, true,
                        state_->order_hints ? std::optional(comment_id) : std::nullopt};
    if (!state_->hide_new_comments) state_->comments[id].push_back(comment);
    return comment;
  }
  StoreResult<void> delete_issue(const int& id) {
    TRY(reachable());
    ++state_->deletes;
    std::erase_if(state_->issues, [&](const RemoteIssue<int>& issue) { return issue.id == id; });
    return {};
  }

 private:
  StoreResult<void> reachable() const {
    if (state_->offline) return std::unexpected(StoreError::persistence(*state_->offline));
    return {};
  }

  std::shared_ptr<FakeTrackerState> state_;
};

static_assert(IssueTracker<FakeTracker>);

using FakeTrackerStore = RemoteIssueTrackerStore<FakeTracker>;

}  // namespace tarnwick::store::testing
