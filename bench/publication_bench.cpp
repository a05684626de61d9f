// The local work of an uncertain publication's marker search, at its largest: ten pages of 100
// GitHub issues scanned for one marker, and ten pages of 50 Linear issues read and checked. And
// reading a working folder's remote listing of 63 GitHub remotes (126 lines). Network and `gh`
// time are not measured: only what this program does with the answers.

#include <benchmark/benchmark.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "base/uuid.h"
#include "github_repository/github_repository.h"
#include "spec_publication/github/publication.h"
#include "spec_publication/linear/graphql.h"
#include "spec_publication/persistence/document.h"

namespace {

using namespace tarnwick;
namespace gh = spec_publication::github;
namespace linear = spec_publication::linear;

constexpr int kGithubPages = 10;
constexpr int kLinearPages = 10;
// Linear pages hold 50 nodes each, so issue numbers there run from 1 to 500.
constexpr int kLinearPageSize = 50;

// A short heading plus 2,000 filler bytes gives the scan real text to search; only issue 777 has
// the marker appended, after a blank line.
std::string body_of(int n, const std::string& marker) {
  std::string body = "## Issue " + std::to_string(n) + "\n\n" + std::string(2'000, 'x');
  if (n == 777) body += "\n\n" + marker;
  return body;
}

// Oldest first, ascending by number; the fence is the newest.
std::vector<std::string> github_pages(const std::string& marker) {
  std::vector<std::string> pages;
  for (int page = 0; page < kGithubPages; ++page) {
    nlohmann::json entries = nlohmann::json::array();
    for (int i = 0; i < static_cast<int>(gh::kPageSize); ++i) {
      // Numbers run on across pages from 1 in ascending order, and each id is 1000 plus the
      // number, which the fence below mirrors.
      const int n = page * static_cast<int>(gh::kPageSize) + i + 1;
      entries.push_back({{"id", 1'000 + n},
                         {"number", n},
                         {"html_url", "https://github.com/o/r/issues/" + std::to_string(n)},
                         {"body", body_of(n, marker)}});
    }
    // Each page is kept as serialized JSON text, the form an answer arrives in, and built once
    // before any timing.
    pages.push_back(entries.dump());
  }
  return pages;
}

void BM_GithubMarkerScan(benchmark::State& state) {
  // A fresh random UUID each run makes the marker differ between runs; the second argument is
  // passed as it stands.
  const std::string marker =
      spec_publication::persistence::marker_for(base::Uuid::new_v4(), std::string(64, 'a'));
  const auto pages = github_pages(marker);
  // The fence holds the id and number of the newest issue: for the last n = kGithubPages ×
  // gh::kPageSize, id is 1000 + n and number is n, matching the entries built above.
  const gh::ReconciliationFence fence{1'000 + kGithubPages * gh::kPageSize,
                                      kGithubPages * gh::kPageSize};
  for (auto _ : state) {
    auto matches = gh::reconciliation_scan_from_pages(fence, pages, marker);
    benchmark::DoNotOptimize(matches);
  }
  // One item per issue on every page.
  state.SetItemsProcessed(state.iterations() * kGithubPages * gh::kPageSize);
}
BENCHMARK(BM_GithubMarkerScan)->Unit(benchmark::kMillisecond);

std::vector<std::string> linear_pages(const std::string& marker) {
  std::vector<std::string> pages;
  for (int page = 0; page < kLinearPages; ++page) {
    nlohmann::json nodes = nlohmann::json::array();
    for (int i = 0; i < kLinearPageSize; ++i) {
      const int n = page * kLinearPageSize + i + 1;
      // Every node names the same team, team-1, which the answer below also carries.
      nodes.push_back({{"id", "issue-" + std::to_string(n)},
                       {"identifier", "ENG-" + std::to_string(n)},
                       {"url", "https://linear.app/acme/issue/ENG-" + std::to_string(n)},
                       {"description", body_of(n, marker)},
                       {"team", {{"id", "team-1"}}}});
    }
    // Wraps the nodes in the data.team.issues shape with pageInfo; hasNextPage is true on pages 0
    // to 8 and false on page 9, and endCursor names the page.
    nlohmann::json answer = {{"data",
                              {{"team",
                                {{"id", "team-1"},
                                 {"issues",
                                  {{"nodes", nodes},
                                   {"pageInfo",
                                    {{"hasNextPage", page + 1 < kLinearPages},
                                     {"endCursor", "cursor-" + std::to_string(page)}}}}}}}}}};
    pages.push_back(answer.dump());
  }
  return pages;
}

void BM_LinearMarkerPages(benchmark::State& state) {
  const std::string marker =
      spec_publication::persistence::marker_for(base::Uuid::new_v4(), std::string(64, 'a'));
  const auto pages = linear_pages(marker);
  for (auto _ : state) {
    // Reset in each iteration and summed over every description, then passed to DoNotOptimize so
    // the counting is kept.
    std::size_t found = 0;
    for (const auto& page : pages) {
      // Each page is parsed inside the timed loop, so reading the answer is measured together with
      // the search.
      auto data = linear::read_answer<linear::FindIssuesData>(page);
      if (!data || !data->team) state.SkipWithError("unreadable page");
      for (const auto& node : data->team->issues.nodes) {
        // Counts marker occurrences in each description, with the third argument 2 passed as it
        // stands.
        found += linear::count_occurrences(node.description, marker, 2);
      }
    }
    benchmark::DoNotOptimize(found);
  }
  state.SetItemsProcessed(state.iterations() * kLinearPages * kLinearPageSize);
}
BENCHMARK(BM_LinearMarkerPages)->Unit(benchmark::kMillisecond);

void BM_ParseRemoteListing(benchmark::State& state) {
  std::string listing;
  // Two lines per remote, fetch and push, 126 in all, in the tab-separated form of a remote
  // listing, each with a distinct owner in its URL.
  for (int i = 0; i < 63; ++i) {
    const std::string url = "https://github.com/owner-" + std::to_string(i) + "/repo.git";
    listing += "remote" + std::to_string(i) + "\t" + url + " (fetch)\n";
    listing += "remote" + std::to_string(i) + "\t" + url + " (push)\n";
  }
  // The listing is built before the loop, so only parse_remote_urls is timed.
  for (auto _ : state) {
    auto candidates = github_repository::parse_remote_urls(listing);
    if (!candidates) state.SkipWithError("refused");
    benchmark::DoNotOptimize(candidates);
  }
}
BENCHMARK(BM_ParseRemoteListing)->Unit(benchmark::kMicrosecond);

}  // namespace
