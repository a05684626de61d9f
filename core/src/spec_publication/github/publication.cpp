/*
 * Builds the GitHub API command lines for issue creation and reconciliation listing, and reads
 * their JSON replies under a 1 MiB limit. Creation sends a compact {"body","title"} object on
 * standard input. Its reply counts only with a positive number and an https URL that has a host
 * and no credentials. Reconciliation takes the newest entry as a fence, then reads ascending pages
 * of 100. reconciliation_scan_from_pages gives a list only when full pages run to the fence on the
 * last page, with unique positive ids and strictly rising numbers. Any other shape gives nullopt,
 * never a partial list.
 */
#include "spec_publication/github/publication.h"

#include <set>
#include <utility>

#include "base/json.h"
#include "base/unicode.h"
#include "net/url.h"

namespace tarnwick::spec_publication::github {

namespace json = base::json;

namespace {

struct IssueRequest {
  std::string body;
  std::string title;
};

json::RecordTable<IssueRequest> json_table(json::Tag<IssueRequest>) {
  return json::record<IssueRequest>("IssueRequest", json::field("body", &IssueRequest::body),
                                    json::field("title", &IssueRequest::title));
}

struct CreatedIssueResponse {
  std::uint64_t number = 0;
  std::string html_url;
};

json::RecordTable<CreatedIssueResponse> json_table(json::Tag<CreatedIssueResponse>) {
  using R = CreatedIssueResponse;
  // Without the array form, only a JSON object is read as a reply.
  return json::record<R>("CreatedIssueResponse", json::field("number", &R::number),
                         json::field("html_url", &R::html_url))
      .without_array_form();
}

struct ReconciliationIssue {
  std::uint64_t id = 0;
  std::uint64_t number = 0;
  std::string html_url;
  // Absent or null when an issue has no body. Such an issue can never match a marker.
  std::optional<std::string> body;
  // Absent or null: an issue; anything else: a pull request.
  std::optional<json::Value> pull_request;
};

json::RecordTable<ReconciliationIssue> json_table(json::Tag<ReconciliationIssue>) {
  using R = ReconciliationIssue;
  return json::record<R>("ReconciliationIssue", json::field("id", &R::id),
                         json::field("number", &R::number),
                         json::field("html_url", &R::html_url), json::field("body", &R::body),
                         json::field("pull_request", &R::pull_request))
      .without_array_form();
}

std::optional<std::vector<ReconciliationIssue>> read_page(std::string_view text) {
  // The size is checked before parsing, so text over 1,048,576 bytes is never parsed.
  if (text.size() > kTextLimit) return std::nullopt;
  auto page = json::read_text<std::vector<ReconciliationIssue>>(text);
  if (!page) return std::nullopt;
  return std::move(*page);
}

std::string repository_path(std::string_view name_with_owner) {
  // The name is inserted verbatim, so "owner/repo" gives "/repos/owner/repo/issues".
  return "/repos/" + std::string(name_with_owner) + "/issues";
}

}  // namespace

std::expected<GhCommand, GhError> create_issue_command(std::string_view host,
                                                       std::string_view name_with_owner,
                                                       std::string_view title,
                                                       std::string_view body) {
  auto request = json::to_compact(IssueRequest{std::string(body), std::string(title)});
  // The limit applies to the serialized request, JSON escaping included, not to title plus body.
  if (!request || request->size() > kTextLimit) return std::unexpected(GhError::kInvalidData);
  GhCommand command;
  command.args = {"api",  "--hostname", std::string(host), "--method", "POST",
                  repository_path(name_with_owner), "--input", "-"};
  command.env_remove = gh::sanitized_environment_names();
  command.stdin = std::move(*request);
  return command;
}

std::expected<PublishedIssue, GhError> published_issue_from_create_output(std::string_view stdout) {
  if (stdout.size() > kTextLimit) return std::unexpected(GhError::kInvalidData);
  auto response = json::read_text<CreatedIssueResponse>(stdout);
  // Issue number 0 is refused as well as unreadable JSON.
  if (!response || response->number < 1) return std::unexpected(GhError::kInvalidData);
  auto url = net::parse_http_url(response->html_url);
  if (!url || url->scheme != "https" || url->host.empty() || url->has_credentials()) {
    return std::unexpected(GhError::kInvalidData);
  }
  return PublishedIssue{std::move(response->html_url), response->number};
}

GhCommand fence_command(std::string_view host, std::string_view name_with_owner) {
  // Newest first, one entry per page, so the single reply entry is the current newest issue or
  // pull request.
  return GhCommand::api_get(host, repository_path(name_with_owner) +
                                      "?state=all&sort=created&direction=desc&per_page=1&page=1");
}

GhCommand page_command(std::string_view host, std::string_view name_with_owner,
                       std::uint32_t page) {
  return GhCommand::api_get(host, repository_path(name_with_owner) +
                                      "?state=all&sort=created&direction=asc&per_page=" +
                                      std::to_string(kPageSize) + "&page=" + std::to_string(page));
}

// At most 256 bytes, and not white space only.
bool acceptable_marker(std::string_view marker) {
  return marker.size() <= kMaxMarkerBytes && !base::is_blank(marker);
}

std::expected<OptionalFence, GhError> reconciliation_fence_from_page(std::string_view text) {
  auto page = read_page(text);
  // More than one entry is malformed. An empty page means the repository had nothing, so there is
  // no fence.
  if (!page || page->size() > 1) return std::unexpected(GhError::kInvalidData);
  if (page->empty()) return OptionalFence();
  const ReconciliationIssue& newest = page->front();
  if (newest.id < 1 || newest.number < 1) return std::unexpected(GhError::kInvalidData);
  return OptionalFence(ReconciliationFence{newest.id, newest.number});
}

std::expected<PageSummary, GhError> summarize_page(std::string_view text,
                                                   const ReconciliationFence& fence) {
  auto page = read_page(text);
  if (!page) return std::unexpected(GhError::kInvalidData);
  PageSummary summary;
  summary.entries = page->size();
  for (const auto& entry : *page) {
    if (entry.id == fence.id && entry.number == fence.number) summary.holds_fence = true;
  }
  return summary;
}

MarkerMatches reconciliation_scan_from_pages(const OptionalFence& fence,
                                             const std::vector<std::string>& pages,
                                             std::string_view marker) {
  if (!fence) {
    // With no fence, only an empty page list is a complete, empty answer.
    if (pages.empty()) return std::vector<PublishedIssue>();
    return std::nullopt;
  }
  if (pages.empty() || pages.size() > kMaxPages) return std::nullopt;
  std::vector<PublishedIssue> matches;
  std::set<std::uint64_t> seen;
  std::uint64_t previous = 0;
  for (std::size_t index = 0; index < pages.size(); ++index) {
    const bool last = index + 1 == pages.size();
    auto page = read_page(pages[index]);
    // Every page except the last must hold exactly 100 entries. A short page in the middle means
    // the listing shifted.
    if (!page || page->size() > kPageSize || (!last && page->size() != kPageSize)) {
      return std::nullopt;
    }
    for (const auto& entry : *page) {
      // A repeated id or a number that does not rise (such as 4 after 4) means the pages
      // overlapped, and the scan gives up.
      if (entry.id < 1 || entry.number < 1 || !seen.insert(entry.id).second ||
          entry.number <= previous) {
        return std::nullopt;
      }
      // The issues listing includes pull requests. An entry whose pull_request field is present
      // and not null is skipped for matching.
      const bool pull_request = entry.pull_request && !entry.pull_request->is_null();
      if (!pull_request && entry.body && entry.body->find(marker) != std::string::npos) {
        matches.push_back(PublishedIssue{entry.html_url, entry.number});
      }
      if (entry.id == fence->id && entry.number == fence->number) {
        // The fence counts only on the last page. Found earlier, the later pages are unexplained.
        if (last) return matches;
        return std::nullopt;
      }
      // A number at or past the fence that is not the fence entry means the fence is no longer
      // where it was read.
      if (entry.number >= fence->number) return std::nullopt;
      previous = entry.number;
    }
    // Reached only for the last page. That page ended short without the fence, so entries up to
    // the fence are missing.
    if (page->size() != kPageSize) return std::nullopt;
  }
  // All pages were read without reaching the fence, for example when the fence lies past 1,000
  // entries.
  return std::nullopt;
}

}  // namespace tarnwick::spec_publication::github
