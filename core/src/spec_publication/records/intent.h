#pragma once

// Publication intents and the records that carry one claimed intent through a single dispatch to
// its settlement, and one uncertain intent through a marker search to its reconciliation:
//
//   claim (saved pending) -> into_dispatch -> dispatch_github / complete / fail
//     -> CompletedSpecPublicationDispatch -> settle (published or unknown)
//   reconciliation target -> reconcile_github -> CompletedSpecPublicationReconciliation
//
// The records are values that move between a locked step, unlocked work on a blocking worker
// and the next locked step; nothing here holds a lock. dispatch_github sends at most one create
// request and never reports an error: every doubt becomes a dispatch without artifact.

#include <cstdint>
#include <exception>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/json.h"
#include "base/log.h"
#include "base/uuid.h"
#include "config/publication_destination.h"
#include "gh/gh_runner.h"
#include "spec_publication/records/draft.h"

namespace tarnwick::spec_publication::records {

// A GitHub issue as `gh` reports it.
struct PublishedIssue {
  std::string url;
  std::uint64_t number = 0;

  friend bool operator==(const PublishedIssue&, const PublishedIssue&) = default;
};

namespace published_spec_artifact {
struct GithubIssue {
  std::uint64_t number = 0;
  std::string url;
  friend bool operator==(const GithubIssue&, const GithubIssue&) = default;
};
struct LinearIssue {
  std::string id;
  std::string identifier;
  std::string url;
  friend bool operator==(const LinearIssue&, const LinearIssue&) = default;
};
base::json::RecordTable<GithubIssue> json_table(base::json::Tag<GithubIssue>);
base::json::RecordTable<LinearIssue> json_table(base::json::Tag<LinearIssue>);
base::json::InnerTaggedTable<std::variant<GithubIssue, LinearIssue>> json_table(
    base::json::Tag<std::variant<GithubIssue, LinearIssue>>);
}  // namespace published_spec_artifact
using PublishedSpecArtifact =
    std::variant<published_spec_artifact::GithubIssue, published_spec_artifact::LinearIssue>;

namespace spec_publication_trigger {
struct Manual {
  friend bool operator==(const Manual&, const Manual&) = default;
};
struct Automatic {
  base::Uuid authority_id;
  friend bool operator==(const Automatic&, const Automatic&) = default;
};
base::json::RecordTable<Automatic> json_table(base::json::Tag<Automatic>);
base::json::InnerTaggedTable<std::variant<Manual, Automatic>> json_table(
    base::json::Tag<std::variant<Manual, Automatic>>);
}  // namespace spec_publication_trigger
using SpecPublicationTrigger =
    std::variant<spec_publication_trigger::Manual, spec_publication_trigger::Automatic>;

namespace spec_publication_intent_state {
struct Pending {
  friend bool operator==(const Pending&, const Pending&) = default;
};
struct Published {
  PublishedSpecArtifact artifact;
  friend bool operator==(const Published&, const Published&) = default;
};
struct Unknown {
  bool checked_absent = false;
  friend bool operator==(const Unknown&, const Unknown&) = default;
};
struct Reconciled {
  PublishedSpecArtifact artifact;
  friend bool operator==(const Reconciled&, const Reconciled&) = default;
};
struct Conflict {
  std::vector<PublishedSpecArtifact> matches;
  friend bool operator==(const Conflict&, const Conflict&) = default;
};
base::json::RecordTable<Published> json_table(base::json::Tag<Published>);
base::json::RecordTable<Unknown> json_table(base::json::Tag<Unknown>);
base::json::RecordTable<Reconciled> json_table(base::json::Tag<Reconciled>);
base::json::RecordTable<Conflict> json_table(base::json::Tag<Conflict>);
base::json::InnerTaggedTable<std::variant<Pending, Published, Unknown, Reconciled, Conflict>>
json_table(base::json::Tag<std::variant<Pending, Published, Unknown, Reconciled, Conflict>>);
}  // namespace spec_publication_intent_state
using SpecPublicationIntentState =
    std::variant<spec_publication_intent_state::Pending, spec_publication_intent_state::Published,
                 spec_publication_intent_state::Unknown, spec_publication_intent_state::Reconciled,
                 spec_publication_intent_state::Conflict>;

struct StoredSpecPublicationIntent {
  base::Uuid id;
  SpecDraftId draft_id;
  OutcomeRevision revision;
  std::string source_hash;
  std::uint64_t edit_version = 0;
  config::SpecPublicationDestination destination;
  SpecPublicationTrigger trigger;
  std::string content_hash;
  std::string marker;
  std::string title;
  // As stored in the draft, without the marker.
  std::string body;
  SpecPublicationIntentState state;

  friend bool operator==(const StoredSpecPublicationIntent&,
                         const StoredSpecPublicationIntent&) = default;
};

struct SpecPublicationSettlementToken {
  std::string content_hash;
  config::SpecPublicationDestination destination;
  base::Uuid intent_id;

  friend bool operator==(const SpecPublicationSettlementToken&,
                         const SpecPublicationSettlementToken&) = default;
};

struct CompletedSpecPublicationDispatch {
  SpecPublicationSettlementToken settlement;
  // Absent: whether an issue was created is in doubt.
  std::optional<PublishedSpecArtifact> artifact;

  friend bool operator==(const CompletedSpecPublicationDispatch&,
                         const CompletedSpecPublicationDispatch&) = default;
};

// Creates exactly one issue in the repository; a failure or a thrown exception means "in doubt".
using GitHubIssueCreator = std::function<std::expected<PublishedIssue, gh::GhError>(
    const config::GitHubRepositoryIdentity& repository, const std::string& title,
    const std::string& body)>;

struct SpecPublicationDispatch {
  SpecPublicationSettlementToken settlement;
  std::string title;
  // The intent's body, its trailing white space removed, "\n\n", the marker.
  std::string body;
  config::SpecPublicationDestination destination;
  base::Uuid intent_id;

  CompletedSpecPublicationDispatch complete(std::optional<PublishedSpecArtifact> artifact) &&;
  CompletedSpecPublicationDispatch fail() &&;

  template <gh::GhRunner R>
  CompletedSpecPublicationDispatch dispatch_github(const R& runner,
                                                   const GitHubIssueCreator& create) &&;

  friend bool operator==(const SpecPublicationDispatch&, const SpecPublicationDispatch&) = default;
};

// A claimed intent, exactly as the claim saved it in state pending. Only the store makes one.
class ClaimedSpecPublication {
 public:
  const StoredSpecPublicationIntent& intent() const { return intent_; }
  SpecPublicationDispatch into_dispatch() &&;

  friend bool operator==(const ClaimedSpecPublication&, const ClaimedSpecPublication&) = default;

 private:
  friend class SpecPublicationClaimMaker;
  explicit ClaimedSpecPublication(StoredSpecPublicationIntent intent)
      : intent_(std::move(intent)) {}
  StoredSpecPublicationIntent intent_;
};

// The store's only door to making claims.
class SpecPublicationClaimMaker {
 public:
  static ClaimedSpecPublication make(StoredSpecPublicationIntent intent) {
    return ClaimedSpecPublication(std::move(intent));
  }
};

// The body that is sent for an intent body and marker.
std::string issue_body(std::string_view body, std::string_view marker);

// What a marker search needs to find the intent's issues and to check, afterwards, that the
// intent has not changed meanwhile.
struct SpecPublicationReconciliationTarget;

struct CompletedSpecPublicationReconciliation;

// The GitHub side of a reconciliation: the login `gh` acts as on a host, none when unavailable;
// and the complete list of issues whose body carries a marker, none when the search could not
// vouch for completeness or failed. Implementations may be called from any worker thread.
class SpecGitHubSearcher {
 public:
  virtual ~SpecGitHubSearcher() = default;
  virtual std::optional<std::string> active_login(const std::string& host) const = 0;
  virtual std::optional<std::vector<PublishedIssue>> issues_matching_marker(
      const config::GitHubRepositoryIdentity& repository, const std::string& marker) const = 0;
};

struct SpecPublicationReconciliationTarget {
  base::Uuid intent_id;
  SpecDraftId draft_id;
  OutcomeRevision revision;
  std::string source_hash;
  std::uint64_t edit_version = 0;
  config::SpecPublicationDestination destination;
  SpecPublicationTrigger trigger;
  std::string content_hash;
  std::string marker;

  CompletedSpecPublicationReconciliation reconcile_github(const SpecGitHubSearcher& searcher) &&;

  friend bool operator==(const SpecPublicationReconciliationTarget&,
                         const SpecPublicationReconciliationTarget&) = default;
};

struct CompletedSpecPublicationReconciliation {
  SpecPublicationReconciliationTarget target;
  // Absent: the search did not complete and proves nothing. Present, even empty: every issue at
  // the destination whose body carries the marker.
  std::optional<std::vector<PublishedSpecArtifact>> matches;

  friend bool operator==(const CompletedSpecPublicationReconciliation&,
                         const CompletedSpecPublicationReconciliation&) = default;
};

base::json::RecordTable<PublishedIssue> json_table(base::json::Tag<PublishedIssue>);
base::json::RecordTable<StoredSpecPublicationIntent> json_table(
    base::json::Tag<StoredSpecPublicationIntent>);

template <gh::GhRunner R>
CompletedSpecPublicationDispatch SpecPublicationDispatch::dispatch_github(
    const R& runner, const GitHubIssueCreator& create) && {
  const auto* github = std::get_if<config::GitHubDestination>(&destination.target);
  if (github == nullptr) return std::move(*this).complete(std::nullopt);
  auto status = gh::gh_auth_status(runner, github->repository.host);
  if (!status || status->kind != gh::GhAuthState::Kind::kSignedIn ||
      status->login != github->account_login) {
    return std::move(*this).complete(std::nullopt);
  }
  std::optional<PublishedSpecArtifact> artifact;
  try {
    auto created = create(github->repository, title, body);
    if (created) {
      artifact = published_spec_artifact::GithubIssue{created->number, created->url};
    }
  } catch (...) {
    // The request may have reached GitHub before the fault: the outcome stays in doubt.
    base::log::warning("publishing an issue failed with an exception: " +
                       base::log::current_exception_text());
  }
  return std::move(*this).complete(std::move(artifact));
}

}  // namespace tarnwick::spec_publication::records
