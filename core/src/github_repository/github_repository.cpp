/*
 * Turns a folder into one verified GitHub repository identity in steps. canonical_folder resolves
 * the folder and remote_candidates runs `git remote -v` there. parse_remote_urls then keeps each
 * distinct URL on the public GitHub host with an owner/name path, and a remote carrying
 * credentials for that host fails the whole listing as unsafe. verified_identity reads a `gh repo
 * view --json` run into a GitHubRepositoryIdentity, and VerifiedRepositories gathers those
 * identities until unique() yields exactly one.
 */
#include "github_repository/github_repository.h"

#include <algorithm>
#include <system_error>

#include "base/json.h"
#include "base/lines.h"
#include "base/unicode.h"

namespace tarnwick::github_repository {

namespace json = base::json;
using config::GitHubRepositoryIdentity;

namespace {

char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Only the host's ASCII letters are lowercased before a byte-for-byte comparison with
// kGitHubPublicHost, so a host with a port or any extra character never matches.
bool is_public_host(std::string_view host) {
  return host.size() == kGitHubPublicHost.size() &&
         std::equal(host.begin(), host.end(), kGitHubPublicHost.begin(),
                    [](char a, char b) { return ascii_lower(a) == b; });
}

enum class Verdict {
  kSkip,
  kCandidate,
  kUnsafe,
};

Verdict judge_path(std::string_view path) {
  // A path that is not owner/name is only skipped, never unsafe.
  return valid_repository_path(path) ? Verdict::kCandidate : Verdict::kSkip;
}

// The host is judged before the user part, so credentials in a URL for another host are that
// host's business and only skip the URL.
Verdict judge_url(std::string_view url) {
  if (const std::size_t scheme_end = url.find("://"); scheme_end != std::string_view::npos) {
    const std::string_view scheme = url.substr(0, scheme_end);
    if (scheme != "https" && scheme != "http" && scheme != "ssh") return Verdict::kSkip;
    const std::string_view rest = url.substr(scheme_end + 3);
    const std::size_t slash = rest.find('/');
    const std::string_view authority = rest.substr(0, slash);
    // The last '@' splits the user part from the host, so a user part containing '@' still leaves
    // the true host after it.
    const std::size_t at = authority.rfind('@');
    const std::string_view host =
        at == std::string_view::npos ? authority : authority.substr(at + 1);
    if (!is_public_host(host)) return Verdict::kSkip;
    if (at != std::string_view::npos && !(scheme == "ssh" && authority.substr(0, at) == "git")) {
      return Verdict::kUnsafe;
    }
    // An authority with no following slash gives an empty path, which is skipped.
    return judge_path(slash == std::string_view::npos ? std::string_view()
                                                      : rest.substr(slash + 1));
  }
  // scp-like: user@host:path. Without "@" it is a local path or a host alias, never GitHub's.
  const std::size_t at = url.find('@');
  if (at == std::string_view::npos) return Verdict::kSkip;
  // The host runs to the first ':' after '@' and the rest is the path, so "git@HOST:o/r.git" is a
  // candidate and "me@HOST:o/r.git" is Unsafe.
  const std::size_t colon = url.find(':', at + 1);
  if (colon == std::string_view::npos) return Verdict::kSkip;
  if (!is_public_host(url.substr(at + 1, colon - at - 1))) return Verdict::kSkip;
  if (url.substr(0, at) != "git") return Verdict::kUnsafe;
  return judge_path(url.substr(colon + 1));
}

// Splits the text that join_words returns at each single space; when that text is empty, no tokens
// result.
std::vector<std::string> split_at_white_space(std::string_view line) {
  std::vector<std::string> tokens;
  const std::string words = base::join_words(line);
  if (words.empty()) return tokens;
  std::string_view rest(words);
  for (;;) {
    const std::size_t space = rest.find(' ');
    tokens.emplace_back(rest.substr(0, space));
    if (space == std::string_view::npos) return tokens;
    rest.remove_prefix(space + 1);
  }
}

struct RepositoryParent {
  std::string name_with_owner;
};

json::RecordTable<RepositoryParent> json_table(json::Tag<RepositoryParent>) {
  return json::record<RepositoryParent>(
             "RepositoryParent", json::field("nameWithOwner", &RepositoryParent::name_with_owner))
      .without_array_form();
}

// The answer of `gh repo view --json`, which is always an object.
struct RepositoryMetadata {
  std::string id;
  std::string name_with_owner;
  std::string url;
  std::string visibility;
  bool is_fork = false;
  std::optional<RepositoryParent> parent;
  bool has_issues_enabled = false;
  bool is_archived = false;
};

json::RecordTable<RepositoryMetadata> json_table(json::Tag<RepositoryMetadata>) {
  return json::record<RepositoryMetadata>(
             "RepositoryMetadata", json::field("id", &RepositoryMetadata::id),
             json::field("nameWithOwner", &RepositoryMetadata::name_with_owner),
             json::field("url", &RepositoryMetadata::url),
             json::field("visibility", &RepositoryMetadata::visibility),
             json::field("isFork", &RepositoryMetadata::is_fork),
             json::field("parent", &RepositoryMetadata::parent),
             json::field("hasIssuesEnabled", &RepositoryMetadata::has_issues_enabled),
             json::field("isArchived", &RepositoryMetadata::is_archived))
      .without_array_form();
}

}  // namespace

std::expected<std::vector<std::string>, RepositoryResolutionError> parse_remote_urls(
    std::string_view stdout) {
  constexpr auto kMalformed = RepositoryResolutionError::kNotGitHubRepository;
  // Output over kGitOutputLimit, or any non-blank line other than "name url (fetch)" or "name url
  // (push)", makes the whole listing NotGitHubRepository.
  if (stdout.size() > kGitOutputLimit) return std::unexpected(kMalformed);
  std::vector<std::string> candidates;
  for (std::string_view line : base::split_lines(stdout)) {
    if (base::is_blank(line)) continue;
    // The candidate cap is checked on every further non-blank line, even one that would be
    // skipped, so a full list followed by any line fails.
    if (line.size() > kRemoteLineLimit || candidates.size() >= kCandidateLimit) {
      return std::unexpected(kMalformed);
    }
    std::vector<std::string> tokens = split_at_white_space(line);
    if (tokens.size() != 3 || (tokens[2] != "(fetch)" && tokens[2] != "(push)")) {
      return std::unexpected(kMalformed);
    }
    switch (judge_url(tokens[1])) {
      case Verdict::kSkip:
        break;
      case Verdict::kUnsafe:
        // One unsafe remote fails the whole listing, whatever candidates came before it.
        return std::unexpected(RepositoryResolutionError::kUnsafeRemote);
      case Verdict::kCandidate:
        // A URL listed for both fetch and push is kept once, at its first position.
        if (std::find(candidates.begin(), candidates.end(), tokens[1]) == candidates.end()) {
          candidates.push_back(std::move(tokens[1]));
        }
        break;
    }
  }
  return candidates;
}

// One ".git" suffix is dropped; then owner and name are split at the first '/' and each must be
// non-blank and free of '#', ':', '?' and '/'. So "o/r.git" passes as "o/r", "o/r/x" and "o/"
// fail, and ".git" alone becomes empty and fails.
bool valid_repository_path(std::string_view path) {
  if (path.size() > 3 && path.ends_with(".git")) path.remove_suffix(4);
  const std::size_t slash = path.find('/');
  if (slash == std::string_view::npos) return false;
  const std::string_view owner = path.substr(0, slash);
  const std::string_view name = path.substr(slash + 1);
  auto valid_piece = [](std::string_view piece) {
    return !base::is_blank(piece) && piece.find_first_of("#:?/") == std::string_view::npos;
  };
  return valid_piece(owner) && valid_piece(name);
}

std::expected<GitHubRepositoryIdentity, RepositoryResolutionError> parse_repository_identity(
    std::string_view stdout) {
  constexpr auto kUnverifiable = RepositoryResolutionError::kUnverifiable;
  auto metadata = json::read_text<RepositoryMetadata>(stdout);
  if (!metadata) return std::unexpected(kUnverifiable);
  constexpr std::string_view kScheme = "https://";
  const std::string_view url(metadata->url);
  if (url.size() <= 7 || !url.starts_with(kScheme)) return std::unexpected(kUnverifiable);
  const std::string_view after_scheme = url.substr(kScheme.size());
  const std::string_view host = after_scheme.substr(0, after_scheme.find('/'));
  if (base::is_blank(host)) return std::unexpected(kUnverifiable);

  GitHubRepositoryIdentity identity;
  identity.host.resize(host.size());
  std::transform(host.begin(), host.end(), identity.host.begin(), ascii_lower);
  identity.node_id = std::move(metadata->id);
  identity.name_with_owner = std::move(metadata->name_with_owner);
  identity.url = std::move(metadata->url);
  identity.visibility = std::move(metadata->visibility);
  identity.is_fork = metadata->is_fork;
  if (metadata->parent)
    identity.parent_name_with_owner = std::move(metadata->parent->name_with_owner);
  identity.issues_enabled = metadata->has_issues_enabled;
  identity.archived = metadata->is_archived;
  return identity;
}

namespace detail {

std::expected<std::filesystem::path, RepositoryResolutionError> canonical_folder(
    const std::filesystem::path& folder) {
  std::error_code error;
  std::filesystem::path canonical = std::filesystem::canonical(folder, error);
  // Symlinks and relative parts are resolved first; a missing path, a non-directory or an error
  // from either step is FolderUnavailable.
  if (error || !std::filesystem::is_directory(canonical, error) || error) {
    return std::unexpected(RepositoryResolutionError::kFolderUnavailable);
  }
  return canonical;
}

std::expected<std::vector<std::string>, RepositoryResolutionError> remote_candidates(
    const GitRemoteRunner& git, const std::filesystem::path& canonical) {
  // A failed run and a non-zero git exit both count as not a GitHub repository.
  auto listing = git.run(GitRemoteCommand{canonical, {"remote", "-v"}});
  if (!listing || !listing->success) {
    return std::unexpected(RepositoryResolutionError::kNotGitHubRepository);
  }
  return parse_remote_urls(listing->stdout);
}

std::expected<GitHubRepositoryIdentity, RepositoryResolutionError> verified_identity(
    const std::expected<gh::GhOutput, gh::GhError>& run) {
  // A failed `gh` run is Unverifiable, while an identity that reads but fails validate() is
  // RepositoryRejected.
  if (!run || !run->success) return std::unexpected(RepositoryResolutionError::kUnverifiable);
  GitHubRepositoryIdentity identity = TRY(parse_repository_identity(run->stdout));
  if (!identity.validate()) return std::unexpected(RepositoryResolutionError::kRepositoryRejected);
  return identity;
}

std::expected<void, RepositoryResolutionError> VerifiedRepositories::add(
    GitHubRepositoryIdentity identity) {
  // Identities are matched by node_id: a new id is appended, an identical repeat is ignored, and
  // the same id with any other field different is Unverifiable.
  auto same_node = std::find_if(kept_.begin(), kept_.end(),
                                [&](const auto& kept) { return kept.node_id == identity.node_id; });
  if (same_node == kept_.end()) {
    kept_.push_back(std::move(identity));
    return {};
  }
  // One node under two descriptions means gh's answers cannot be trusted to name one repository.
  if (*same_node != identity) return std::unexpected(RepositoryResolutionError::kUnverifiable);
  return {};
}

std::expected<GitHubRepositoryIdentity, RepositoryResolutionError>
VerifiedRepositories::unique() && {
  // This consumes the collection: nothing kept is NotGitHubRepository and more than one is
  // MoreThanOneRepository.
  if (kept_.empty()) return std::unexpected(RepositoryResolutionError::kNotGitHubRepository);
  if (kept_.size() > 1) return std::unexpected(RepositoryResolutionError::kMoreThanOneRepository);
  return std::move(kept_.front());
}

}  // namespace detail

}  // namespace tarnwick::github_repository
