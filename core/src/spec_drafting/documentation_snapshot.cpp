/*
 * Captures the documentation committed at `HEAD` of a working folder. It uses only git's object
 * commands, run through a `GitSnapshotRunner`. `SystemGitSnapshotRunner` launches the `git` found
 * on PATH with a stripped environment and capped output. The capture canonicalizes the folder and
 * runs `rev-parse` for the folder's prefix and the commit. It then runs `ls-tree` over that
 * commit, limited to the prefix, and keeps only selected Markdown files, sorted by path. Each kept
 * file is read with `cat-file`, while a running byte total is kept and a manifest digest is built
 * over commit, scope, paths and contents. Every command draws its timeout from one budget measured
 * from the capture's start.
 */
#include "spec_drafting/documentation_snapshot.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <set>
#include <system_error>
#include <utility>

#include "base/bounded_child.h"
#include "base/git_environment.h"
#include "base/hash.h"
#include "base/unicode.h"

namespace tarnwick::spec_drafting {

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using Error = SpecContextSnapshotError;

// How long reading outlives the command's limit: the child's whole group is killed at the limit,
// so its pipes close at once unless something escaped the group and holds them.
constexpr auto kReaderGrace = std::chrono::seconds(1);

// Besides every GIT_ variable: credentials, agents, prompts and proxies git could reach for.
constexpr std::array<std::string_view, 15> kRemovedByName = {
    "SSH_AUTH_SOCK", "SSH_ASKPASS", "DISPLAY",      "HTTP_PROXY",      "HTTPS_PROXY",
    "ALL_PROXY",     "NO_PROXY",    "http_proxy",   "https_proxy",     "all_proxy",
    "no_proxy",      "GH_TOKEN",    "GITHUB_TOKEN", "GCM_INTERACTIVE", "GCM_CREDENTIAL_STORE",
};

// Accepts lengths 40 and 64 (SHA-1 and SHA-256 object ids) in lowercase only; "ABC…" is refused
// even when it is valid hex.
bool is_lower_hex_id(std::string_view id) {
  if (id.size() != 40 && id.size() != 64) return false;
  return std::ranges::all_of(
      id, [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// Ill-formed UTF-8 makes `decode_next` fail, which counts as a hit, so invalid bytes are refused
// along with control characters and backslashes.
bool has_control_or_backslash(std::string_view text) {
  std::size_t pos = 0;
  while (pos < text.size()) {
    auto c = base::decode_next(text, pos);
    if (!c || *c == U'\\' || base::is_control(*c)) return true;
  }
  return false;
}

bool dot_part(std::string_view part) { return part == "." || part == ".."; }

// Each "/"-separated part of `text`; the parts of "a/b/" are "a", "b" and "".
template <class F>
bool all_parts(std::string_view text, F accept) {
  // With no slash left, `substr(0, npos)` yields the remaining text, so the last part is always
  // visited. Empty text gives one empty part, and "a//b" gives "a", "" and "b".
  for (;;) {
    const std::size_t slash = text.find('/');
    if (!accept(text.substr(0, slash))) return false;
    if (slash == std::string_view::npos) return true;
    text.remove_prefix(slash + 1);
  }
}

// An empty prefix means the top of the repository. The trailing slash is cut before splitting so
// that its empty last part is not checked, and only "." and ".." parts are refused here.
bool valid_prefix(std::string_view prefix) {
  if (prefix.empty()) return true;
  if (prefix.back() != '/' || prefix.front() == '/' || has_control_or_backslash(prefix)) {
    return false;
  }
  return all_parts(prefix.substr(0, prefix.size() - 1),
                   [](std::string_view part) { return !dot_part(part); });
}

// The five root files match only at the working folder's top. Markdown files under docs/adr/ or
// docs/agents/ match at any depth, so "docs/adr/old/x.md" is selected; every comparison is
// case-sensitive.
bool is_selected(std::string_view path) {
  constexpr std::array<std::string_view, 5> kRootFiles = {"README.md", "AGENTS.md", "CLAUDE.md",
                                                          "CONTEXT.md", "CONTEXT-MAP.md"};
  if (std::ranges::find(kRootFiles, path) != kRootFiles.end()) return true;
  return (path.starts_with("docs/adr/") || path.starts_with("docs/agents/")) &&
         path.ends_with(".md");
}

// Space plus tab, line feed, vertical tab, form feed and carriage return (9 to 13).
bool is_ascii_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// Runs of whitespace separate fields and leading or trailing whitespace yields none, so "100644
// blob  ab12" gives three fields.
std::vector<std::string_view> split_fields(std::string_view text) {
  std::vector<std::string_view> fields;
  std::size_t pos = 0;
  while (pos < text.size()) {
    while (pos < text.size() && is_ascii_space(text[pos])) ++pos;
    const std::size_t start = pos;
    while (pos < text.size() && !is_ascii_space(text[pos])) ++pos;
    if (pos > start) fields.push_back(text.substr(start, pos - start));
  }
  return fields;
}

// Eight bytes, most significant first: a length of 300 (0x12C) becomes 00 00 00 00 00 00 01 2C.
// Fixed-width lengths keep path and content boundaries unambiguous in the digest.
void add_length(base::Sha256& digest, std::uint64_t length) {
  std::array<std::uint8_t, 8> bytes;
  for (int i = 7; i >= 0; --i) {
    bytes[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(length & 0xff);
    length >>= 8;
  }
  digest.update(bytes);
}

}  // namespace

// --- Running git ------------------------------------------------------------------------------

std::optional<SystemGitSnapshotRunner> SystemGitSnapshotRunner::discover() {
  // An unset PATH finds nothing. Entries are tried in order, and a candidate whose
  // canonicalization fails is skipped instead of ending the search.
  const char* search = std::getenv("PATH");
  if (search == nullptr) return std::nullopt;
  std::string_view rest(search);
  for (;;) {
    const std::size_t end = rest.find(':');
    const fs::path candidate = fs::path(rest.substr(0, end)) / "git";
    std::error_code error;
    if (fs::is_regular_file(candidate, error)) {
      fs::path canonical = fs::canonical(candidate, error);
      if (!error) return SystemGitSnapshotRunner(std::move(canonical));
    }
    if (end == std::string_view::npos) return std::nullopt;
    rest.remove_prefix(end + 1);
  }
}

std::expected<GitSnapshotOutput, Error> SystemGitSnapshotRunner::run(
    const GitSnapshotCommand& command) const {
  base::BoundedChildOptions run;
  run.child.program = program_.string();
  run.child.args = command.args;
  run.child.current_dir = command.folder.string();
  run.child.env_remove = base::git_env_remove(kRemovedByName);
  // These are applied on top of the removals. They give no terminal prompt, no lazy fetch and no
  // replace objects, take no optional locks, skip the system config, read the global config from
  // an empty file and use the C locale.
  run.child.env_set = {{"GIT_TERMINAL_PROMPT", "0"},
                       {"GIT_NO_LAZY_FETCH", "1"},
                       {"GIT_NO_REPLACE_OBJECTS", "1"},
                       {"GIT_OPTIONAL_LOCKS", "0"},
                       {"GIT_CONFIG_NOSYSTEM", "1"},
                       {"GIT_CONFIG_GLOBAL", "/dev/null"},
                       {"LC_ALL", "C"}};
  // With stdin closed, git can never block waiting for input.
  run.child.stdin_mode = base::ChildStdio::kNull;
  // The calling thread waits for the child, so the child can die with it.
  run.child.kill_with_parent = true;
  // Standard output takes the caller's per-command cap; standard error always takes the fixed cap.
  run.stdout_bound.cap = command.stdout_limit;
  run.stderr_bound.cap = kGitStderrLimit;
  run.time_limit = command.time_limit;
  run.read_grace = kReaderGrace;
  run.log_name = "git";

  auto ran = base::run_bounded_child(run);
  // A launch failure, a missing exit status and a timeout all count as git being unavailable.
  if (!ran || !ran->status || ran->timed_out) return std::unexpected(Error::kUnavailable);
  // Both streams must end at end of file. Either one over its cap is kLimitExceeded, and any other
  // ending is kUnavailable.
  for (const base::OutputRead* read : {&ran->out, &ran->err}) {
    if (read->end == base::OutputEnd::kTooLarge) return std::unexpected(Error::kLimitExceeded);
    if (read->end != base::OutputEnd::kEndOfFile) return std::unexpected(Error::kUnavailable);
  }
  // A failing exit is not an error here; `success` carries it so the caller decides.
  return GitSnapshotOutput{std::move(ran->out.bytes), ran->status->success()};
}

// --- Reading git's answers --------------------------------------------------------------------

bool valid_relative_git_path(std::string_view path) {
  // Unlike `valid_prefix`, empty parts are refused too, so "a//b" and "a/" fail.
  if (path.empty() || path.front() == '/' || has_control_or_backslash(path)) return false;
  return all_parts(path, [](std::string_view part) { return !part.empty() && !dot_part(part); });
}

// Splitting on line feeds turns "docs/\n<oid>\n" into "docs/", the id and "". Any lines after the
// second must be empty, so trailing line feeds are allowed and extra text is not.
std::expected<GitRevision, Error> parse_revision(std::string_view output) {
  if (!base::is_valid_utf8(output)) return std::unexpected(Error::kInvalid);
  std::vector<std::string_view> lines;
  for (;;) {
    const std::size_t end = output.find('\n');
    lines.push_back(output.substr(0, end));
    if (end == std::string_view::npos) break;
    output.remove_prefix(end + 1);
  }
  if (lines.size() < 2) return std::unexpected(Error::kInvalid);
  if (std::ranges::any_of(lines.begin() + 2, lines.end(),
                          [](std::string_view line) { return !line.empty(); })) {
    return std::unexpected(Error::kInvalid);
  }
  if (!valid_prefix(lines[0])) return std::unexpected(Error::kInvalid);
  // A malformed id is kUnavailable rather than kInvalid, matching the enum's grouping of malformed
  // commit ids.
  if (!is_lower_hex_id(lines[1])) return std::unexpected(Error::kUnavailable);
  return GitRevision{std::string(lines[0]), std::string(lines[1])};
}

// Records are separated by NUL, and an empty record, such as after the final NUL, is skipped.
std::expected<std::vector<TreeDocument>, Error> parse_tree(std::string_view output,
                                                           std::string_view prefix) {
  std::vector<TreeDocument> documents;
  std::set<std::string, std::less<>> seen;
  while (!output.empty()) {
    const std::size_t end = output.find('\0');
    const std::string_view record = output.substr(0, end);
    output.remove_prefix(end == std::string_view::npos ? output.size() : end + 1);
    if (record.empty()) continue;

    if (!base::is_valid_utf8(record)) return std::unexpected(Error::kInvalid);
    // A record is "<mode> <type> <id>", a tab and the path; the path is everything after the first
    // tab.
    const std::size_t tab = record.find('\t');
    if (tab == std::string_view::npos) return std::unexpected(Error::kInvalid);
    const std::vector<std::string_view> fields = split_fields(record.substr(0, tab));
    const std::string_view path = record.substr(tab + 1);
    // Every listed path is validated before the prefix and selection filters, so one malformed
    // path anywhere fails the whole capture.
    if (fields.size() != 3 || !valid_relative_git_path(path)) {
      return std::unexpected(Error::kInvalid);
    }
    if (!path.starts_with(prefix)) continue;
    // With the prefix "pkg/", "pkg/README.md" becomes "README.md"; the remainder must itself be a
    // valid relative path.
    const std::string_view relative = path.substr(prefix.size());
    if (!valid_relative_git_path(relative)) return std::unexpected(Error::kInvalid);

    if (!is_selected(relative)) continue;
    const std::string_view mode = fields[0];
    // Symbolic links, submodules and trees never become documents.
    if ((mode != "100644" && mode != "100755") || fields[1] != "blob") continue;
    // These checks apply only to kept entries: a bad id, an overlong path or a repeated path
    // refuses the capture.
    if (!is_lower_hex_id(fields[2]) || relative.size() > kMaxSnapshotPathBytes ||
        !seen.emplace(relative).second) {
      return std::unexpected(Error::kInvalid);
    }
    documents.push_back(TreeDocument{std::string(relative), std::string(fields[2])});
  }
  return documents;
}

// --- The capture ------------------------------------------------------------------------------

std::expected<TrackedSpecContext, Error> capture_tracked_spec_context(
    const GitSnapshotRunner& git, const fs::path& working_folder) {
  std::error_code error;
  // Canonicalizing resolves links, and a missing folder fails here as kUnavailable before any git
  // command runs.
  const fs::path folder = fs::canonical(working_folder, error);
  if (error || !fs::is_directory(folder, error)) return std::unexpected(Error::kUnavailable);
  const Clock::time_point start = Clock::now();

  // Runs one command within what is left of the budget; only a successful exit counts.
  auto run_required = [&](std::vector<std::string> args,
                          std::size_t limit) -> std::expected<std::string, Error> {
    // Each command gets the smaller of the remaining budget and the per-command limit. After 17 s,
    // for example, the next command gets 3 s rather than 5 s.
    const auto elapsed = Clock::now() - start;
    if (elapsed >= kSnapshotTimeBudget) return std::unexpected(Error::kUnavailable);
    const auto time_limit =
        std::min<std::chrono::nanoseconds>(kSnapshotTimeBudget - elapsed, kGitCommandTimeLimit);
    auto output = git.run(GitSnapshotCommand{folder, std::move(args), time_limit, limit});
    if (!output) return std::unexpected(output.error());
    if (!output->success) return std::unexpected(Error::kUnavailable);
    // The cap is checked again here, so it holds for any runner and not only the bounded system
    // one.
    if (output->stdout.size() > limit) return std::unexpected(Error::kLimitExceeded);
    return std::move(output->stdout);
  };

  // `--show-prefix` prints its line before the commit id, which is the order `parse_revision`
  // reads.
  auto revision_output = run_required({"rev-parse", "--show-prefix", "--verify", "HEAD^{commit}"},
                                      kRevParseOutputLimit);
  if (!revision_output) return std::unexpected(revision_output.error());
  auto revision = parse_revision(*revision_output);
  if (!revision) return std::unexpected(revision.error());

  // `--full-tree` makes listed paths relative to the repository root, and `parse_tree` strips the
  // prefix from them. The pathspec after "--" is the prefix without its trailing slash, for
  // example "pkg/docs".
  std::vector<std::string> ls_tree = {"ls-tree", "-rz", "--full-tree", revision->head_oid, "--"};
  std::string_view trimmed = revision->prefix;
  while (trimmed.ends_with('/')) trimmed.remove_suffix(1);
  // At the repository top no pathspec is passed, so the whole tree is listed.
  if (!trimmed.empty()) ls_tree.emplace_back(trimmed);
  auto tree_output = run_required(std::move(ls_tree), kLsTreeOutputLimit);
  if (!tree_output) return std::unexpected(tree_output.error());
  auto tree = parse_tree(*tree_output, revision->prefix);
  if (!tree) return std::unexpected(tree.error());

  // `std::string` compares bytes as unsigned, so the order, and with it the digest, does not
  // depend on locale.
  std::ranges::sort(*tree, {}, &TreeDocument::path);
  // The count is checked before any `cat-file` runs, so an oversized selection spends no budget on
  // reading.
  if (tree->size() > kMaxSnapshotDocuments) return std::unexpected(Error::kLimitExceeded);

  const std::string_view scope = spec_publication::records::kSnapshotScope;
  // The header is the domain, the commit id and the scope, each ended by NUL; per-document entries
  // follow in sorted order.
  base::Sha256 digest;
  digest.update(kSnapshotManifestDomain);
  digest.update(std::string_view("\0", 1));
  digest.update(revision->head_oid);
  digest.update(std::string_view("\0", 1));
  digest.update(scope);
  digest.update(std::string_view("\0", 1));

  TrackedSpecContext result;
  std::uint64_t total = 0;
  for (const TreeDocument& entry : *tree) {
    auto contents = run_required({"cat-file", "blob", entry.blob_id}, kCatFileOutputLimit);
    if (!contents) return std::unexpected(contents.error());
    // The running total is checked before UTF-8 validity, so an over-large capture reports
    // kLimitExceeded even if a later file would be invalid.
    total += contents->size();
    if (total > kMaxSnapshotBytes) return std::unexpected(Error::kLimitExceeded);
    if (!base::is_valid_utf8(*contents)) return std::unexpected(Error::kInvalid);
    add_length(digest, entry.path.size());
    digest.update(entry.path);
    add_length(digest, contents->size());
    digest.update(*contents);
    auto document = SpecContextDocument::make(entry.path, std::move(*contents));
    // A document that `make` refuses is reported as a limit overrun.
    if (!document) return std::unexpected(Error::kLimitExceeded);
    result.documents.push_back(std::move(*document));
  }

  result.metadata.head_oid = revision->head_oid;
  result.metadata.manifest_sha256 = base::to_hex(digest.finish());
  result.metadata.scope = std::string(scope);
  // The narrowing cast cannot lose anything, since the count was already bounded to 64.
  result.metadata.document_count = static_cast<std::uint32_t>(result.documents.size());
  result.metadata.total_bytes = total;
  return result;
}

}  // namespace tarnwick::spec_drafting
