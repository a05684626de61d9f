#pragma once

// The GitHub side of spec publication at the level of single `gh api` runs: the one command that
// creates an issue, reading the created issue back, and the marker search that settles an
// uncertain publication. Every run goes through a gh runner (gh/gh_runner.h), so credentials,
// account and transport are all gh's.
//
// The marker search takes a fence (the newest issue or pull request) first, then pages the
// repository in ascending creation order up to the fence; only pages that prove every entry up
// to the fence was seen exactly once, in order, give a complete answer, and only a complete
// answer may be taken as proof that no issue carries the marker.
//
// Synchronous and stateless; a search blocks for up to eleven gh runs, so never call it while
// holding the runtime's lock.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/try.h"
#include "config/publication_destination.h"
#include "spec_publication/records/intent.h"
#include "gh/gh_runner.h"

namespace tarnwick::spec_publication::github {

using records::PublishedIssue;
using gh::GhCommand;
using gh::GhError;
using gh::GhOutput;

inline constexpr std::size_t kTextLimit = 1'048'576;
inline constexpr std::size_t kMaxMarkerBytes = 256;
inline constexpr std::uint32_t kMaxPages = 10;
inline constexpr std::size_t kPageSize = 100;

struct ReconciliationFence {
  std::uint64_t id = 0;
  std::uint64_t number = 0;

  friend bool operator==(const ReconciliationFence&, const ReconciliationFence&) = default;
};

// None: the repository had no issues and no pull requests at all.
using OptionalFence = std::optional<ReconciliationFence>;
// Complete: the issues carrying the marker, oldest first. None: the search cannot vouch that it
// saw everything, which proves nothing.
using MarkerMatches = std::optional<std::vector<PublishedIssue>>;

// POST /repos/<nameWithOwner>/issues with {"body","title"} on standard input. kInvalidData when
// the request body would exceed 1 MiB.
[[nodiscard]] std::expected<GhCommand, GhError> create_issue_command(
    std::string_view host, std::string_view name_with_owner, std::string_view title,
    std::string_view body);
[[nodiscard]] std::expected<PublishedIssue, GhError> published_issue_from_create_output(
    std::string_view stdout);

GhCommand fence_command(std::string_view host, std::string_view name_with_owner);
GhCommand page_command(std::string_view host, std::string_view name_with_owner,
                       std::uint32_t page);
[[nodiscard]] std::expected<OptionalFence, GhError> reconciliation_fence_from_page(
    std::string_view text);
MarkerMatches reconciliation_scan_from_pages(const OptionalFence& fence,
                                             const std::vector<std::string>& pages,
                                             std::string_view marker);

// Whether a page text holds the fence, and how many entries it holds; kInvalidData when the
// text is not a readable page.
struct PageSummary {
  bool holds_fence = false;
  std::size_t entries = 0;
};
[[nodiscard]] std::expected<PageSummary, GhError> summarize_page(std::string_view text,
                                                                 const ReconciliationFence& fence);
bool acceptable_marker(std::string_view marker);

template <gh::GhRunner R>
[[nodiscard]] std::expected<MarkerMatches, GhError> reconcile_publication_marker(
    const R& runner, std::string_view host, std::string_view name_with_owner,
    std::string_view marker) {
  if (!acceptable_marker(marker)) return std::unexpected(GhError::kInvalidData);
  auto fenced = runner.run(fence_command(host, name_with_owner));
  if (!fenced) return std::unexpected(fenced.error());
  if (!fenced->success) return std::unexpected(GhError::kUnsuccessful);
  auto fence = reconciliation_fence_from_page(fenced->stdout);
  if (!fence) return std::unexpected(fence.error());
  std::vector<std::string> pages;
  if (*fence) {
    for (std::uint32_t page = 1; page <= kMaxPages; ++page) {
      auto output = runner.run(page_command(host, name_with_owner, page));
      if (!output) return std::unexpected(output.error());
      if (!output->success) return std::unexpected(GhError::kUnsuccessful);
      auto summary = TRY(summarize_page(output->stdout, **fence));
      pages.push_back(std::move(output->stdout));
      if (summary.holds_fence || summary.entries < kPageSize) break;
    }
  }
  return reconciliation_scan_from_pages(*fence, pages, marker);
}

// Composes the create command, one run, and the reading of its answer. Any error leaves the
// issue's existence unknown to the caller.
template <gh::GhRunner R>
[[nodiscard]] std::expected<PublishedIssue, GhError> create_exact_issue(
    const R& runner, const config::GitHubRepositoryIdentity& repository, std::string_view title,
    std::string_view body) {
  auto command = create_issue_command(repository.host, repository.name_with_owner, title, body);
  if (!command) return std::unexpected(command.error());
  auto output = runner.run(*command);
  if (!output) return std::unexpected(output.error());
  if (!output->success) return std::unexpected(GhError::kUnsuccessful);
  return published_issue_from_create_output(output->stdout);
}

// The searcher of a reconciliation, over a gh runner.
template <gh::GhRunner R>
class GhSpecSearcher final : public records::SpecGitHubSearcher {
 public:
  explicit GhSpecSearcher(R runner) : runner_(std::move(runner)) {}

  std::optional<std::string> active_login(const std::string& host) const override {
    auto status = gh::gh_auth_status(runner_, host);
    if (!status || status->kind != gh::GhAuthState::Kind::kSignedIn) {
      return std::nullopt;
    }
    return status->login;
  }

  std::optional<std::vector<PublishedIssue>> issues_matching_marker(
      const config::GitHubRepositoryIdentity& repository,
      const std::string& marker) const override {
    auto result =
        reconcile_publication_marker(runner_, repository.host, repository.name_with_owner, marker);
    if (!result) return std::nullopt;
    return std::move(*result);
  }

 private:
  R runner_;
};

}  // namespace tarnwick::spec_publication::github
