// Documentation snapshots of real git repositories made in a temporary folder, the parsers of
// git's answers, and the runner against fake "git" scripts.

#include "spec_drafting/documentation_snapshot.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "base/hash.h"
#include "base/json.h"
#include "support/child_test_support.h"

namespace tarnwick::spec_drafting {
namespace {

namespace fs = std::filesystem;
using SnapshotError = SpecContextSnapshotError;
using test_support::read_file;
using test_support::ScopedEnv;
using test_support::TempDir;
using test_support::write_file;

// The scope is copied into a std::string so it can be joined into the manifest input and compared
// with metadata.scope.
const std::string kScope(spec_publication::records::kSnapshotScope);

// A git repository under a fresh temporary folder, built with the test machine's own git but
// none of its configuration.
class Repo {
 public:
  // init_options go straight onto "git init", for example "--object-format=sha256".
  explicit Repo(const std::string& init_options = "") { git("init -q " + init_options); }

  const fs::path& root() const { return dir_.path(); }

  // Parent folders are created first, so nested paths such as "docs/adr/sub/0001-x.md" can be
  // written directly.
  void write(const std::string& path, const std::string& contents) const {
    fs::create_directories((root() / path).parent_path());
    write_file(root() / path, contents);
  }

  // "add -A" stages edits, new files and deletions. Identity and signing are set on the command
  // line because no system or global configuration is read. --allow-empty lets a commit with no
  // changes succeed.
  void commit() const {
    git("add -A");
    git("-c user.name=Tester -c user.email=tester@example.com -c commit.gpgsign=false commit -q "
        "--allow-empty -m change");
  }

  // The output file lives inside .git, which is never part of the tree, so it cannot enter a later
  // commit. Trailing line feeds are stripped to leave the bare id.
  std::string head() const {
    const fs::path out = root() / ".git" / "head-for-test";
    git("rev-parse HEAD > '" + out.string() + "'");
    std::string text = read_file(out);
    fs::remove(out);
    while (!text.empty() && text.back() == '\n') text.pop_back();
    return text;
  }

  // Runs through the shell in the repository root with system and global configuration off and
  // standard error discarded. A non-zero status fails the test, though the ASSERT returns only
  // from this helper.
  void git(const std::string& args) const {
    const std::string command = "cd '" + root().string() +
                                "' && GIT_CONFIG_NOSYSTEM=1 GIT_CONFIG_GLOBAL=/dev/null git " +
                                args + " 2>/dev/null";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
  }

 private:
  TempDir dir_;
};

// Discovered once and kept for the whole test program. Without a git on PATH none of the
// real-repository tests can run, so the program aborts.
const SystemGitSnapshotRunner& system_git() {
  static const auto runner = SystemGitSnapshotRunner::discover();
  if (!runner) std::abort();
  return *runner;
}

// Hands every command to the system runner and keeps a copy of it.
class RecordingGit final : public GitSnapshotRunner {
 public:
  // Copies each command before delegating to the system runner. commands is mutable because run is
  // const.
  std::expected<GitSnapshotOutput, SnapshotError> run(
      const GitSnapshotCommand& command) const override {
    commands.push_back(command);
    return system_git().run(command);
  }
  mutable std::vector<GitSnapshotCommand> commands;
};

// Flattens the documents into path and contents pairs in capture order, for comparison with
// expected lists.
std::vector<std::pair<std::string, std::string>> documents_of(const TrackedSpecContext& context) {
  std::vector<std::pair<std::string, std::string>> out;
  for (const auto& document : context.documents)
    out.emplace_back(document.path(), document.contents());
  return out;
}

// Writes value as 8 big-endian bytes, filling from the last byte backwards; for example, 12
// becomes seven zero bytes followed by 0x0c.
void add_be64(base::Sha256& digest, std::uint64_t value) {
  std::string bytes(8, '\0');
  for (int i = 7; i >= 0; --i, value >>= 8)
    bytes[static_cast<std::size_t>(i)] = static_cast<char>(value & 0xff);
  digest.update(bytes);
}

// The manifest digest written out independently of the capture.
std::string manifest_of(const std::string& head,
                        const std::vector<std::pair<std::string, std::string>>& documents) {
  // The input starts with a version label, the head id and the scope, each followed by a NUL byte.
  // Each document then adds its path and its contents, each preceded by its length. So ("ab","c")
  // and ("a","bc") hash differently, and document order matters.
  base::Sha256 digest;
  digest.update(std::string("tarnwick-tracked-spec-context-v1") + '\0' + head + '\0' + kScope +
                '\0');
  for (const auto& [path, contents] : documents) {
    add_be64(digest, path.size());
    digest.update(path);
    add_be64(digest, contents.size());
    digest.update(contents);
  }
  return base::to_hex(digest.finish());
}

// --- Captures of real repositories --------------------------------------------------------------

TEST(DocumentationSnapshot, ReadsTheCommittedTextOnlyAndProvesItByTheManifest) {
  Repo repo;
  repo.write("README.md", "# Committed\n");
  repo.write("docs/adr/0001-start.md", "Decided.\n");
  repo.commit();
  // After the commit, the working tree differs in three ways: README is edited, AGENTS.md is
  // untracked and the ADR is deleted. The capture must still return exactly the committed files.
  repo.write("README.md", "# Edited but not committed\n");
  repo.write("AGENTS.md", "untracked\n");
  fs::remove(repo.root() / "docs/adr/0001-start.md");

  auto context = capture_tracked_spec_context(system_git(), repo.root());
  ASSERT_TRUE(context) << static_cast<int>(context.error());
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"README.md", "# Committed\n"}, {"docs/adr/0001-start.md", "Decided.\n"}};
  EXPECT_EQ(documents_of(*context), expected);
  const SpecContextSnapshotMetadata& metadata = context->metadata;
  EXPECT_EQ(metadata.head_oid, repo.head());
  EXPECT_EQ(metadata.manifest_sha256, manifest_of(repo.head(), expected));
  EXPECT_EQ(metadata.scope, kScope);
  EXPECT_EQ(metadata.document_count, 2u);
  // "# Committed\n" is 12 bytes and "Decided.\n" is 9.
  EXPECT_EQ(metadata.total_bytes, 12u + 9u);
  EXPECT_TRUE(metadata.is_valid());
}

TEST(DocumentationSnapshot, SelectsRootContextFilesAndDocsMarkdownByExactCase) {
  Repo repo;
  // Listed in git's byte order: CONTEXT-MAP.md comes before CONTEXT.md because '-' (0x2d) sorts
  // before '.' (0x2e), and upper-case root names come before "docs/".
  const std::vector<std::string> selected = {
      "AGENTS.md",        "CLAUDE.md",          "CONTEXT-MAP.md",  "CONTEXT.md",
      "README.md",        "docs/adr/0001-a.md", "docs/adr/run.md", "docs/adr/sub/0001-x.md",
      "docs/agents/x.md",
  };
  // Matching is by exact case and place. Lower-case names, other extensions, nested READMEs,
  // "Docs/", the file "docs/adr.md", and folders other than adr and agents are all skipped.
  const std::vector<std::string> skipped = {
      "readme.md",         "README.markdown", "README",      "lib/README.md",
      "docs/adr/notes.MD", "Docs/adr/x.md",   "docs/adr.md", "docs/agents/x.txt",
      "docs/other/x.md",   "CONTEXT.MD",
  };
  // Each file holds its own path, so contents can be tied to the path they came from.
  for (const auto& path : selected) repo.write(path, path);
  for (const auto& path : skipped) repo.write(path, path);
  ::chmod((repo.root() / "docs/adr/run.md").c_str(), 0755);
  // The executable run.md (mode 0755) is still a regular blob and stays selected.
  repo.commit();

  auto context = capture_tracked_spec_context(system_git(), repo.root());
  ASSERT_TRUE(context);
  std::vector<std::string> paths;
  for (const auto& document : context->documents) {
    paths.push_back(document.path());
    EXPECT_EQ(document.contents(), document.path());
  }
  EXPECT_EQ(paths, selected);
}

TEST(DocumentationSnapshot, ASubfolderReadsItsOwnFilesRelativeToItself) {
  Repo repo;
  repo.write("README.md", "root\n");
  repo.write("docs/adr/root.md", "root adr\n");
  repo.write("app/README.md", "app\n");
  repo.write("app/docs/adr/0001.md", "app adr\n");
  repo.write("application/README.md", "neighbour\n");
  repo.commit();

  RecordingGit git;
  // Through a link, so the folder the commands run in must be the canonical one.
  fs::create_directory_symlink(repo.root() / "app", repo.root() / "link");
  auto context = capture_tracked_spec_context(git, repo.root() / "link");
  ASSERT_TRUE(context);
  // Paths are relative to app. application/README.md stays out even though its name begins with
  // "app".
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"README.md", "app\n"}, {"docs/adr/0001.md", "app adr\n"}};
  EXPECT_EQ(documents_of(*context), expected);
  // The manifest hashes these relative paths under the real head.
  EXPECT_EQ(context->metadata.manifest_sha256, manifest_of(repo.head(), expected));

  ASSERT_EQ(git.commands.size(), 4u);
  // ls-tree lists the full tree at the commit id, limited to the subfolder path "app".
  EXPECT_EQ(git.commands[1].args,
            (std::vector<std::string>{"ls-tree", "-rz", "--full-tree", repo.head(), "--", "app"}));
  // Every command runs in the canonical target folder, with a positive time limit no larger than
  // kGitCommandTimeLimit.
  for (const auto& command : git.commands) {
    EXPECT_EQ(command.folder, fs::canonical(repo.root() / "app"));
    EXPECT_GT(command.time_limit.count(), 0);
    EXPECT_LE(command.time_limit, kGitCommandTimeLimit);
  }
  // Index 0 is rev-parse, 1 is ls-tree and 2 is a cat-file, each with its own output limit.
  EXPECT_EQ(git.commands[0].stdout_limit, kRevParseOutputLimit);
  EXPECT_EQ(git.commands[1].stdout_limit, kLsTreeOutputLimit);
  EXPECT_EQ(git.commands[2].stdout_limit, kCatFileOutputLimit);
}

TEST(DocumentationSnapshot, ASymbolicLinkReadmeIsSkipped) {
  Repo repo;
  repo.write("CONTEXT.md", "context\n");
  // Committed symbolic links are skipped at the root and under docs/adr, even when they point at a
  // selected file.
  fs::create_symlink("CONTEXT.md", repo.root() / "README.md");
  fs::create_directories(repo.root() / "docs/adr");
  fs::create_symlink("../../CONTEXT.md", repo.root() / "docs/adr/link.md");
  repo.commit();

  auto context = capture_tracked_spec_context(system_git(), repo.root());
  ASSERT_TRUE(context);
  EXPECT_EQ(documents_of(*context),
            (std::vector<std::pair<std::string, std::string>>{{"CONTEXT.md", "context\n"}}));
}

TEST(DocumentationSnapshot, RefusesBrokenNamesBadTextAndTooMuch) {
  struct Case {
    const char* name;
    std::function<void(const Repo&)> fill;
    SnapshotError expected;
    // Whether any document may have been read before the refusal.
    bool reads_documents;
  };
  // 65,536 bytes is the largest single document that a capture accepts.
  const std::string block(65'536, 'a');
  // The bad name and the 65 ADR files (one over 64) are refused from the ls-tree listing alone.
  // The size and encoding faults need contents: three full blocks plus "b" make 196,609 bytes, one
  // over 196,608.
  const std::vector<Case> cases = {
      {"a line feed in an unselected name",
       [](const Repo& repo) {
         repo.write("README.md", "fine\n");
         repo.write("notes\nold.txt", "x");
       },
       SnapshotError::kInvalid, false},
      {"65 documents",
       [](const Repo& repo) {
         for (int i = 0; i < 65; ++i)
           repo.write("docs/adr/" + std::to_string(1000 + i) + ".md", "x");
       },
       SnapshotError::kLimitExceeded, false},
      {"one document of 65,537 bytes",
       [&](const Repo& repo) { repo.write("README.md", block + "b"); },
       SnapshotError::kLimitExceeded, true},
      {"a total of 196,609 bytes",
       [&](const Repo& repo) {
         for (const char* name : {"AGENTS.md", "CLAUDE.md", "CONTEXT.md"}) repo.write(name, block);
         repo.write("README.md", "b");
       },
       SnapshotError::kLimitExceeded, true},
      {"Markdown that is not UTF-8",
       [](const Repo& repo) { repo.write("docs/agents/a.md", "caf\xe9\n"); },
       SnapshotError::kInvalid, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Repo repo;
    c.fill(repo);
    repo.commit();
    RecordingGit git;
    auto context = capture_tracked_spec_context(git, repo.root());
    ASSERT_FALSE(context);
    EXPECT_EQ(context.error(), c.expected);
    // Exactly two commands (rev-parse and ls-tree) means no cat-file was issued.
    if (!c.reads_documents) EXPECT_EQ(git.commands.size(), 2u);
  }
}

TEST(DocumentationSnapshot, AcceptsExactlyTheByteLimitAndAnEmptySelection) {
  Repo full;
  const std::string block(65'536, 'a');
  // 3 × 65,536 = 196,608 bytes, exactly the total limit.
  for (const char* name : {"AGENTS.md", "CLAUDE.md", "CONTEXT.md"}) full.write(name, block);
  full.commit();
  auto context = capture_tracked_spec_context(system_git(), full.root());
  ASSERT_TRUE(context);
  EXPECT_EQ(context->metadata.total_bytes, 196'608u);
  EXPECT_EQ(context->metadata.document_count, 3u);
  EXPECT_TRUE(context->metadata.is_valid());

  // Its only file is outside every selected path, so the selection is empty.
  Repo empty;
  empty.write("src/main.c", "int main;\n");
  empty.commit();
  auto nothing = capture_tracked_spec_context(system_git(), empty.root());
  ASSERT_TRUE(nothing);
  EXPECT_TRUE(nothing->documents.empty());
  EXPECT_EQ(nothing->metadata.document_count, 0u);
  EXPECT_EQ(nothing->metadata.total_bytes, 0u);
  // An empty selection still has a manifest, made from the header alone.
  EXPECT_EQ(nothing->metadata.manifest_sha256, manifest_of(empty.head(), {}));
}

TEST(DocumentationSnapshot, TheSameCommitGivesEqualEvidenceAndANewCommitChangesIt) {
  Repo repo;
  repo.write("README.md", "stable\n");
  repo.commit();
  auto first = capture_tracked_spec_context(system_git(), repo.root());
  auto second = capture_tracked_spec_context(system_git(), repo.root());
  ASSERT_TRUE(first && second);
  // Two captures of one commit give equal metadata and equal contexts.
  EXPECT_EQ(first->metadata, second->metadata);
  EXPECT_EQ(*first, *second);

  // The new commit touches only an unselected file.
  repo.write("src/unrelated.c", "\n");
  repo.commit();
  auto third = capture_tracked_spec_context(system_git(), repo.root());
  ASSERT_TRUE(third);
  EXPECT_EQ(third->documents, first->documents);
  EXPECT_NE(third->metadata.head_oid, first->metadata.head_oid);
  // The head id is part of the manifest input, so the digest changes with the commit even though
  // the documents stay the same.
  EXPECT_NE(third->metadata.manifest_sha256, first->metadata.manifest_sha256);
}

TEST(DocumentationSnapshot, ARepositoryWithSha256IdsIsAccepted) {
  Repo repo("--object-format=sha256");
  repo.write("README.md", "long ids\n");
  repo.commit();
  auto context = capture_tracked_spec_context(system_git(), repo.root());
  ASSERT_TRUE(context) << static_cast<int>(context.error());
  // SHA-256 object ids are 64 hex digits instead of 40.
  EXPECT_EQ(context->metadata.head_oid.size(), 64u);
  EXPECT_EQ(context->metadata.head_oid, repo.head());
  EXPECT_EQ(documents_of(*context),
            (std::vector<std::pair<std::string, std::string>>{{"README.md", "long ids\n"}}));
  EXPECT_TRUE(context->metadata.is_valid());
}

TEST(DocumentationSnapshot, FoldersThatHoldNoCommitAreUnavailable) {
  TempDir plain;
  write_file(plain / "README.md", "not in a repository\n");
  Repo unborn;
  unborn.write("README.md", "never committed\n");
  struct Case {
    const char* name;
    fs::path folder;
  };
  // None of these folders holds a commit to read, and all four give kUnavailable.
  const std::vector<Case> cases = {
      {"outside any repository", plain.path()},
      {"a repository without commits", unborn.root()},
      {"a folder that does not exist", plain / "missing"},
      {"a file", plain / "README.md"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto context = capture_tracked_spec_context(system_git(), c.folder);
    ASSERT_FALSE(context);
    EXPECT_EQ(context.error(), SnapshotError::kUnavailable);
  }
}

// Answers from a table instead of git, for failures a real repository cannot produce.
class ScriptedGit final : public GitSnapshotRunner {
 public:
  // Answers by the command's first argument, the git subcommand. A subcommand missing from the
  // table gets kUnavailable, and stored errors pass back unchanged.
  explicit ScriptedGit(
      std::map<std::string, std::expected<GitSnapshotOutput, SnapshotError>> answers)
      : answers_(std::move(answers)) {}
  std::expected<GitSnapshotOutput, SnapshotError> run(
      const GitSnapshotCommand& command) const override {
    auto found = answers_.find(command.args.front());
    if (found == answers_.end()) return std::unexpected(SnapshotError::kUnavailable);
    return found->second;
  }

 private:
  std::map<std::string, std::expected<GitSnapshotOutput, SnapshotError>> answers_;
};

TEST(DocumentationSnapshot, GitFailuresEndTheCapture) {
  TempDir dir;
  const std::string oid(40, 'a');
  // The rev-parse answer is a first line with the folder's prefix (empty at the root) and a second
  // line with the commit id.
  const GitSnapshotOutput revision{"\n" + oid + "\n", true};
  // This record has no closing NUL, and the successful capture below shows the last record needs
  // none.
  const GitSnapshotOutput tree{"100644 blob " + std::string(40, 'b') + "\tREADME.md", true};
  using Answers = std::map<std::string, std::expected<GitSnapshotOutput, SnapshotError>>;
  struct Case {
    const char* name;
    Answers answers;
    SnapshotError expected;
  };
  // A failed rev-parse or an upper-case id makes the capture unavailable. A limit error from the
  // runner passes through unchanged. 600 line feeds exceed rev-parse's own output limit, and a
  // failed cat-file also ends in kUnavailable.
  const std::vector<Case> cases = {
      {"rev-parse exits unsuccessfully",
       {{"rev-parse", GitSnapshotOutput{"", false}}},
       SnapshotError::kUnavailable},
      {"an upper-case commit id",
       {{"rev-parse", GitSnapshotOutput{"\n" + std::string(40, 'A') + "\n", true}}},
       SnapshotError::kUnavailable},
      {"the runner's limit error passes through",
       {{"rev-parse", revision}, {"ls-tree", std::unexpected(SnapshotError::kLimitExceeded)}},
       SnapshotError::kLimitExceeded},
      {"an answer over the command's limit",
       {{"rev-parse", GitSnapshotOutput{std::string(600, '\n'), true}}},
       SnapshotError::kLimitExceeded},
      {"cat-file exits unsuccessfully",
       {{"rev-parse", revision}, {"ls-tree", tree}, {"cat-file", GitSnapshotOutput{"x", false}}},
       SnapshotError::kUnavailable},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto context = capture_tracked_spec_context(ScriptedGit(c.answers), dir.path());
    ASSERT_FALSE(context);
    EXPECT_EQ(context.error(), c.expected);
  }
  auto fine =
      capture_tracked_spec_context(ScriptedGit({{"rev-parse", revision},
                                                {"ls-tree", tree},
                                                {"cat-file", GitSnapshotOutput{"hi", true}}}),
                                   dir.path());
  ASSERT_TRUE(fine);
  // The manifest uses the scripted commit id, with the cat-file output as contents.
  EXPECT_EQ(fine->metadata.manifest_sha256, manifest_of(oid, {{"README.md", "hi"}}));
}

// --- Reading git's answers
// ------------------------------------------------------------------------

TEST(DocumentationSnapshotParsing, RelativePaths) {
  struct Case {
    std::string path;
    bool valid;
  };
  // Paths must be non-empty, relative and normalised: no leading, doubled or trailing slash, no
  // "." or ".." segment and no backslash. Control characters and invalid UTF-8 are refused, while
  // spaces and non-ASCII UTF-8 are allowed.
  const std::vector<Case> cases = {
      {"README.md", true},
      {"docs/adr/0001.md", true},
      {"caf\xc3\xa9.md", true},
      {"a b/c.md", true},
      {"", false},
      {"/etc/passwd", false},
      {"a//b", false},
      {"a/", false},
      {"./a", false},
      {"a/../b", false},
      {"..", false},
      {"a\\b", false},
      {"a\nb", false},
      {"a\tb", false},
      {"a\x7f", false},
      {"a\xc2\x85", false},
      {"a\xff", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(valid_relative_git_path(c.path), c.valid) << testing::PrintToString(c.path);
  }
}

TEST(DocumentationSnapshotParsing, Revisions) {
  const std::string oid(40, 'c');
  const std::string long_oid = std::string(63, '0') + "f";
  struct Case {
    std::string output;
    std::expected<GitRevision, SnapshotError> expected;
  };
  // The prefix is empty or ends in "/", and the id is 40 or 64 lower-case hex digits. A trailing
  // line feed is optional and blank trailing lines are allowed, but any other extra text is
  // refused.
  const std::vector<Case> cases = {
      {"\n" + oid + "\n", GitRevision{"", oid}},
      {"sub/dir/\n" + long_oid + "\n", GitRevision{"sub/dir/", long_oid}},
      {"\n" + oid, GitRevision{"", oid}},
      {"\n" + oid + "\n\n", GitRevision{"", oid}},
      {"\n" + oid + "\nextra\n", std::unexpected(SnapshotError::kInvalid)},
      {"sub/", std::unexpected(SnapshotError::kInvalid)},
      {"sub/\n", std::unexpected(SnapshotError::kUnavailable)},
      {"", std::unexpected(SnapshotError::kInvalid)},
      {"sub\n" + oid + "\n", std::unexpected(SnapshotError::kInvalid)},
      {"/sub/\n" + oid + "\n", std::unexpected(SnapshotError::kInvalid)},
      {"a/../\n" + oid + "\n", std::unexpected(SnapshotError::kInvalid)},
      {"a\\b/\n" + oid + "\n", std::unexpected(SnapshotError::kInvalid)},
      {"a\tb/\n" + oid + "\n", std::unexpected(SnapshotError::kInvalid)},
      {"caf\xe9/\n" + oid + "\n", std::unexpected(SnapshotError::kInvalid)},
      {"\n" + std::string(40, 'C') + "\n", std::unexpected(SnapshotError::kUnavailable)},
      {"\n" + std::string(41, 'c') + "\n", std::unexpected(SnapshotError::kUnavailable)},
      {"\n" + std::string(39, 'c') + "g\n", std::unexpected(SnapshotError::kUnavailable)},
  };
  // A bad prefix or layout gives kInvalid. An empty id, an upper-case id, a 41-digit id or a
  // non-hex digit gives kUnavailable.
  for (const Case& c : cases) {
    EXPECT_EQ(parse_revision(c.output), c.expected) << testing::PrintToString(c.output);
  }
}

TEST(DocumentationSnapshotParsing, Trees) {
  const std::string a(40, 'a');
  const std::string b(64, 'b');
  // Builds one "ls-tree -z" record: mode, type and id separated by spaces, then a tab, the path
  // and a closing NUL.
  auto entry = [](const std::string& mode, const std::string& type, const std::string& id,
                  const std::string& path) {
    return mode + " " + type + " " + id + "\t" + path + '\0';
  };
  struct Case {
    const char* name;
    std::string output;
    std::string prefix;
    std::expected<std::vector<TreeDocument>, SnapshotError> expected;
  };
  // Only regular blobs (100644, 100755) at selected paths are kept, in listed order and relative
  // to the prefix. Links (120000), submodules (160000) and non-blob types are dropped.
  const std::vector<Case> cases = {
      {"selected entries in listed order",
       entry("100644", "blob", a, "README.md") + entry("100755", "blob", b, "docs/adr/x.md") +
           entry("100644", "blob", a, "src/a.c"),
       "", std::vector<TreeDocument>{{"README.md", a}, {"docs/adr/x.md", b}}},
      {"relative to the prefix; outside it skipped",
       entry("100644", "blob", a, "README.md") + entry("100644", "blob", b, "sub/README.md"),
       "sub/", std::vector<TreeDocument>{{"README.md", b}}},
      {"links, submodules and wrong types skipped",
       entry("120000", "blob", a, "README.md") + entry("160000", "commit", a, "AGENTS.md") +
           entry("100644", "tree", a, "CLAUDE.md"),
       "", std::vector<TreeDocument>{}},
      {"empty records skipped", std::string("\0\0", 2) + entry("100644", "blob", a, "README.md"),
       "", std::vector<TreeDocument>{{"README.md", a}}},
      {"a bad unselected path", entry("100644", "blob", a, "x/../y"), "",
       std::unexpected(SnapshotError::kInvalid)},
      {"no tab", "100644 blob " + a + " README.md", "", std::unexpected(SnapshotError::kInvalid)},
      {"four fields", entry("100644", "blob extra", a, "README.md"), "",
       std::unexpected(SnapshotError::kInvalid)},
      {"not UTF-8", entry("100644", "blob", a, "caf\xe9.md"), "",
       std::unexpected(SnapshotError::kInvalid)},
      {"a path ending in a slash", entry("040000", "tree", a, "sub/"), "sub/",
       std::unexpected(SnapshotError::kInvalid)},
      {"an upper-case id on a selected entry",
       entry("100644", "blob", std::string(40, 'A'), "README.md"), "",
       std::unexpected(SnapshotError::kInvalid)},
      {"an upper-case id on a skipped entry", entry("100644", "blob", std::string(40, 'A'), "a.c"),
       "", std::vector<TreeDocument>{}},
      {"a duplicate path",
       entry("100644", "blob", a, "README.md") + entry("100644", "blob", b, "README.md"), "",
       std::unexpected(SnapshotError::kInvalid)},
      {"a path of 513 bytes",
       entry("100644", "blob", a, "docs/adr/" + std::string(501, 'x') + ".md"), "",
       std::unexpected(SnapshotError::kInvalid)},
      {"a path of 512 bytes",
       entry("100644", "blob", a, "docs/adr/" + std::string(500, 'x') + ".md"), "",
       std::vector<TreeDocument>{{"docs/adr/" + std::string(500, 'x') + ".md", a}}},
  };
  // A bad path fails the whole listing even on an unselected entry, but a bad id fails it only on
  // a selected entry. The path limit is 512 bytes: "docs/adr/" (9) + 500 + ".md" (3) = 512 passes,
  // and one more x fails.
  for (const Case& c : cases) {
    EXPECT_EQ(parse_tree(c.output, c.prefix), c.expected) << c.name;
  }
}

// --- The evidence record ----------------------------------------------------------------------

TEST(SnapshotMetadata, IsValidOnlyForWhatACaptureCouldGive) {
  // Sits at every limit at once: a 40-digit head, a 64-digit digest, the capture scope, 64
  // documents and 196,608 bytes.
  const SpecContextSnapshotMetadata good{std::string(40, 'a'), std::string(64, '0'), kScope, 64,
                                         196'608};
  struct Case {
    const char* name;
    std::function<void(SpecContextSnapshotMetadata&)> change;
    bool valid;
  };
  const std::vector<Case> cases = {
      {"at every limit", [](auto&) {}, true},
      {"a 64-digit commit", [](auto& m) { m.head_oid = std::string(64, 'f'); }, true},
      {"an upper-case commit", [](auto& m) { m.head_oid = std::string(40, 'A'); }, false},
      {"a 41-digit commit", [](auto& m) { m.head_oid = std::string(41, 'a'); }, false},
      {"a 63-digit digest", [](auto& m) { m.manifest_sha256 = std::string(63, 'a'); }, false},
      {"a digest with g", [](auto& m) { m.manifest_sha256 = std::string(63, 'a') + "g"; }, false},
      {"a scope one byte off", [](auto& m) { m.scope.back() = 'X'; }, false},
      {"65 documents", [](auto& m) { m.document_count = 65; }, false},
      {"196,609 bytes", [](auto& m) { m.total_bytes = 196'609; }, false},
  };
  // Each case changes one field of a copy of good.
  for (const Case& c : cases) {
    SpecContextSnapshotMetadata metadata = good;
    c.change(metadata);
    EXPECT_EQ(metadata.is_valid(), c.valid) << c.name;
  }
}

TEST(SnapshotMetadata, JsonRoundTripAndReaderRules) {
  const SpecContextSnapshotMetadata metadata{std::string(40, 'a'), std::string(64, 'b'), kScope, 3,
                                             1234};
  auto text = base::json::to_compact(metadata);
  ASSERT_TRUE(text);
  // Members are written in declaration order with camelCase names and no spaces.
  EXPECT_EQ(*text, R"({"headOid":")" + std::string(40, 'a') + R"(","manifestSha256":")" +
                       std::string(64, 'b') + R"(","scope":")" + kScope +
                       R"(","documentCount":3,"totalBytes":1234})");
  EXPECT_EQ(base::json::read_text<SpecContextSnapshotMetadata>(*text), metadata);

  // Reading does not apply is_valid(), so these short strings are accepted as long as both counts
  // are present.
  const std::string members = R"("headOid":"a","manifestSha256":"b","scope":"s")";
  struct Case {
    std::string text;
    bool accepted;
  };
  // Unknown members are ignored, and a missing or repeated count is refused. documentCount must
  // fit 32 unsigned bits (4,294,967,295 passes, 4,294,967,296 does not), totalBytes may be any
  // unsigned 64-bit value, and negative values are refused.
  const std::vector<Case> cases = {
      {"{" + members + R"(,"documentCount":1,"totalBytes":2})", true},
      {"{" + members + R"(,"documentCount":1,"totalBytes":2,"extra":[1]})", true},
      {"{" + members + R"(,"documentCount":1})", false},
      {"{" + members + R"(,"totalBytes":2})", false},
      {"{" + members + R"(,"documentCount":1,"documentCount":1,"totalBytes":2})", false},
      {"{" + members + R"(,"documentCount":4294967296,"totalBytes":2})", false},
      {"{" + members + R"(,"documentCount":4294967295,"totalBytes":18446744073709551615})", true},
      {"{" + members + R"(,"documentCount":-1,"totalBytes":2})", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(base::json::read_text<SpecContextSnapshotMetadata>(c.text).has_value(), c.accepted)
        << c.text;
  }
}

// --- The runner -----------------------------------------------------------------------------

// A fake "git" in a private folder: a shell script with the given body.
fs::path fake_git(const TempDir& dir, const std::string& body, const std::string& folder = "bin") {
  // Creates dir/folder/git and makes it readable, writable and executable by its owner.
  fs::create_directories(dir / folder);
  const fs::path script = dir / folder / "git";
  write_file(script, "#!/bin/sh\n" + body);
  fs::permissions(script, fs::perms::owner_all);
  return script;
}

const std::expected<GitSnapshotOutput, SnapshotError> kUnavailableRun =
    std::unexpected(SnapshotError::kUnavailable);

// Runs "git status" with a 4096-byte output limit and 30 seconds unless told otherwise.
GitSnapshotCommand command_in(const fs::path& folder, std::size_t limit = 4096,
                              std::chrono::nanoseconds time_limit = std::chrono::seconds(30)) {
  return GitSnapshotCommand{folder, {"status"}, time_limit, limit};
}

TEST(SystemGitSnapshotRunner, DiscoversTheFirstRegularGitOnPath) {
  TempDir dir;
  fs::create_directories(dir / "empty");
  fs::create_directories(dir / "folder/git");
  const fs::path real = fake_git(dir, "exit 0\n", "real");
  fs::create_directories(dir / "linked");
  fs::create_symlink(real, dir / "linked/git");
  fake_git(dir, "exit 0\n", "later");

  ScopedEnv env;
  // The PATH entries are a missing folder, an empty one, one where git is a folder, a link to a
  // script, and a later script. The first three hold no regular git, so the search stops at the
  // link.
  env.set("PATH", (dir / "missing").string() + ":" + (dir / "empty").string() + ":" +
                      (dir / "folder").string() + ":" + (dir / "linked").string() + ":" +
                      (dir / "later").string());
  auto found = SystemGitSnapshotRunner::discover();
  ASSERT_TRUE(found);
  // The program found is the link's canonical target, not the link itself.
  EXPECT_EQ(found->program(), fs::canonical(real));

  env.set("PATH", (dir / "empty").string());
  EXPECT_FALSE(SystemGitSnapshotRunner::discover());
  // With PATH unset, no git is found either.
  env.unset("PATH");
  EXPECT_FALSE(SystemGitSnapshotRunner::discover());
}

TEST(SystemGitSnapshotRunner, GitSeesACleanedEnvironmentInTheCommandsFolder) {
  TempDir dir;
  // The fake prints its working folder, its arguments and its environment, plus a line from
  // standard input if one can be read.
  const fs::path script =
      fake_git(dir, "pwd\necho \"args=$*\"\nenv\nread line && echo \"stdin=$line\"\nexit 0\n");
  fs::create_directories(dir / "work");
  ScopedEnv env;
  // The names cover GIT_ in varied case, SSH agent and askpass, display, upper- and lower-case
  // proxies, token variables and GCM_ settings.
  const std::vector<std::string> removed = {
      "GIT_DIR",
      "git_work_tree",
      "Git_Index_File",
      "GIT_CONFIG_GLOBAL",
      "SSH_AUTH_SOCK",
      "SSH_ASKPASS",
      "DISPLAY",
      "HTTP_PROXY",
      "HTTPS_PROXY",
      "ALL_PROXY",
      "NO_PROXY",
      "http_proxy",
      "https_proxy",
      "all_proxy",
      "no_proxy",
      "GH_TOKEN",
      "GITHUB_TOKEN",
      "GCM_INTERACTIVE",
      "GCM_CREDENTIAL_STORE",
  };
  for (const auto& name : removed) env.set(name, "leaked");
  env.set("LC_ALL", "de_DE.UTF-8");
  env.set("TARNWICK_KEPT", "kept");
  // MYGIT_DIR contains GIT_ only after other characters, so it must pass through.
  env.set("MYGIT_DIR", "kept too");

  // "x y" is a single argument; $* joins arguments with spaces, so it appears as "x y" in the
  // output.
  auto output = SystemGitSnapshotRunner(script).run(GitSnapshotCommand{
      dir / "work", {"cat-file", "blob", "x y"}, std::chrono::seconds(30), 65'536});
  ASSERT_TRUE(output);
  EXPECT_TRUE(output->success);
  std::map<std::string, std::string> seen;
  std::istringstream lines(output->stdout);
  std::string line;
  // The first two lines are the canonical working folder and the arguments; every later line comes
  // from env.
  std::getline(lines, line);
  EXPECT_EQ(line, fs::canonical(dir / "work").string());
  std::getline(lines, line);
  EXPECT_EQ(line, "args=cat-file blob x y");
  while (std::getline(lines, line)) {
    // read gets nothing from the null device, so no "stdin=" line may appear.
    EXPECT_NE(line.rfind("stdin=", 0), 0u) << "standard input was not the null device";
    const auto equals = line.find('=');
    // Splitting at the first '=' keeps values that contain '='.
    if (equals != std::string::npos) seen[line.substr(0, equals)] = line.substr(equals + 1);
  }
  for (const auto& name : removed) {
    // The inherited GIT_CONFIG_GLOBAL is dropped but set again to /dev/null, which is checked
    // below.
    if (name == "GIT_CONFIG_GLOBAL") continue;
    EXPECT_FALSE(seen.contains(name)) << name;
  }
  // LC_ALL is forced to C in place of the inherited locale, while unrelated names keep their
  // values.
  const std::map<std::string, std::string> set = {
      {"GIT_TERMINAL_PROMPT", "0"},
      {"GIT_NO_LAZY_FETCH", "1"},
      {"GIT_NO_REPLACE_OBJECTS", "1"},
      {"GIT_OPTIONAL_LOCKS", "0"},
      {"GIT_CONFIG_NOSYSTEM", "1"},
      {"GIT_CONFIG_GLOBAL", "/dev/null"},
      {"LC_ALL", "C"},
      {"TARNWICK_KEPT", "kept"},
      {"MYGIT_DIR", "kept too"},
  };
  for (const auto& [name, value] : set) EXPECT_EQ(seen[name], value) << name;
}

TEST(SystemGitSnapshotRunner, OutputsAreHeldToTheirLimits) {
  TempDir dir;
  struct Case {
    const char* name;
    std::string body;
    std::size_t limit;
    std::expected<GitSnapshotOutput, SnapshotError> expected;
  };
  // The command sets the stdout limit, 512 here, while standard error is held to 65,536 bytes
  // regardless. A non-zero exit is not an error: it returns its output with success false.
  const std::vector<Case> cases = {
      {"standard output at its limit", "head -c 512 /dev/zero\n", 512,
       GitSnapshotOutput{std::string(512, '\0'), true}},
      {"standard output one byte over", "head -c 513 /dev/zero\n", 512,
       std::unexpected(SnapshotError::kLimitExceeded)},
      // git must not be left blocked on a full pipe until the time limit.
      {"a flood far over the limit", "head -c 50000000 /dev/zero\n", 512,
       std::unexpected(SnapshotError::kLimitExceeded)},
      {"standard error at its limit", "head -c 65536 /dev/zero >&2\necho out\n", 512,
       GitSnapshotOutput{"out\n", true}},
      {"standard error one byte over", "head -c 65537 /dev/zero >&2\n", 512,
       std::unexpected(SnapshotError::kLimitExceeded)},
      {"an unsuccessful exit keeps its output", "printf 'fatal'\nexit 128\n", 512,
       GitSnapshotOutput{"fatal", false}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir case_dir;
    const fs::path script = fake_git(case_dir, c.body);
    // Each case has its own script folder, and all of them run in dir.
    EXPECT_EQ(SystemGitSnapshotRunner(script).run(command_in(dir.path(), c.limit)), c.expected);
  }
}

TEST(SystemGitSnapshotRunner, AGitThatCannotStartIsUnavailable) {
  TempDir dir;
  const fs::path script = fake_git(dir, "exit 0\n");
  // A missing program and a missing working folder both give kUnavailable.
  EXPECT_EQ(SystemGitSnapshotRunner(dir / "missing").run(command_in(dir.path())), kUnavailableRun);
  EXPECT_EQ(SystemGitSnapshotRunner(script).run(command_in(dir / "no-such-folder")),
            kUnavailableRun);
}

TEST(SystemGitSnapshotRunner, AtItsTimeLimitGitIsKilledWithWhatItStarted) {
  TempDir dir;
  test_support::Fifo ready(dir / "ready");
  // The script starts a background sleep, writes its process id into the FIFO, then waits for it.
  const fs::path script =
      fake_git(dir, "sleep 600 &\necho $! > '" + ready.path().string() + "'\nwait\n");
  // The time limit starts at 200 ms. The lambda returns false when the script was killed before
  // writing its id, because that attempt proves nothing.
  test_support::with_growing_time_limit(std::chrono::milliseconds(200), [&](auto limit) {
    auto output = SystemGitSnapshotRunner(script).run(command_in(dir.path(), 512, limit));
    // A zero wait: the id must already be in the FIFO when run returns.
    auto pid = ready.read_line(std::chrono::milliseconds(0));
    if (!pid) return false;
    EXPECT_EQ(output, kUnavailableRun);
    // The background sleep must be gone as well, not just the script.
    EXPECT_TRUE(test_support::process_is_gone(std::stoi(*pid)));
    return true;
  });
}

}  // namespace
}  // namespace tarnwick::spec_drafting
