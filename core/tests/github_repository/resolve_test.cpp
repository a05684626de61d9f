// Resolving folders: real repositories made with git, the fake `gh` of tests/fakes describing
// them, and scripted runners where a failure cannot be had from the real ones.

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "github_repository/github_repository.h"
#include "repository_test_support.h"
#include "support/child_test_support.h"

namespace tarnwick::github_repository {
namespace {

using config::GitHubRepositoryIdentity;
using gh::GhCommand;
using gh::GhError;
using gh::GhOutput;
using test::repo_identity;
using test::repo_metadata;
using test::with;
using test_support::ScopedEnv;
using test_support::TempDir;
using Error = RepositoryResolutionError;
using Resolved = std::expected<GitHubRepositoryIdentity, Error>;

// The real git, with every command it was given kept.
class RecordingGit final : public GitRemoteRunner {
 public:
  std::expected<GitRemoteListing, GitRemoteError> run(
      const GitRemoteCommand& command) const override {
    commands.push_back(command);
    return inner_.run(command);
  }

  mutable std::vector<GitRemoteCommand> commands;

 private:
  SystemGitRemoteRunner inner_ = SystemGitRemoteRunner::discover().value();
};

class Resolution : public ::testing::Test {
 protected:
  Resolution() {
    env_.set("FAKE_GH_SCENARIO", nlohmann::json{{"repository", (dir_ / "github.json").string()},
                                                {"log", (dir_ / "gh-log.jsonl").string()}}
                                     .dump());
    env_.unset("FAKE_GH_RECORD");
    github(nlohmann::json::object());
  }

  // What the fake gh answers for each remote URL.
  void github(const nlohmann::json& repositories) const {
    test_support::write_file(
        dir_ / "github.json",
        nlohmann::json{{"login", "octocat"}, {"repositories", repositories}}.dump());
  }

  std::vector<nlohmann::json> gh_runs() const {
    std::vector<nlohmann::json> runs;
    std::ifstream in(dir_ / "gh-log.jsonl");
    for (std::string line; std::getline(in, line);) runs.push_back(nlohmann::json::parse(line));
    return runs;
  }

  Resolved resolve(const std::filesystem::path& folder) const {
    return resolve_unique_github_repository(git_, gh_, folder);
  }

  TempDir dir_;
  ScopedEnv env_;
  RecordingGit git_;
  gh::SystemGhRunner gh_{test_support::fakes_dir() / "gh"};
};

// Runners that answer from the test: cheaper than the fake gh, and able to give failures the
// real programs cannot be made to give.
class ScriptedGit final : public GitRemoteRunner {
 public:
  explicit ScriptedGit(std::expected<GitRemoteListing, GitRemoteError> answer)
      : answer_(std::move(answer)) {}
  std::expected<GitRemoteListing, GitRemoteError> run(const GitRemoteCommand&) const override {
    return answer_;
  }

 private:
  std::expected<GitRemoteListing, GitRemoteError> answer_;
};

GhOutput answered(const nlohmann::json& metadata) {
  return GhOutput{metadata.dump() + "\n", "", 0, true};
}

struct ScriptedGh {
  std::map<std::string, std::expected<GhOutput, GhError>> answers;
  mutable std::vector<GhCommand> commands;

  // Answers as the fake gh does from its "repositories" member.
  static ScriptedGh like_fake(const nlohmann::json& repositories) {
    ScriptedGh gh;
    for (const auto& [url, answer] : repositories.items()) {
      gh.answers[url] = answer.contains("exit") ? GhOutput{"", "", answer["exit"].get<int>(), false}
                                                : answered(answer);
    }
    return gh;
  }

  std::expected<GhOutput, GhError> run(const GhCommand& command) const {
    commands.push_back(command);
    auto found = answers.find(command.args.at(2));
    if (found == answers.end()) return GhOutput{"", "not found", 1, false};
    return found->second;
  }
};
static_assert(gh::GhRunner<ScriptedGh>);

nlohmann::json fork_of(const std::string& name_with_owner, const std::string& id,
                       const std::string& parent) {
  return with(repo_metadata(name_with_owner, id),
              {{"isFork", true}, {"parent", {{"nameWithOwner", parent}}}});
}

struct ResolutionCase {
  const char* name;
  test::Remotes remotes;
  // gh's answers, in the fake's form.
  nlohmann::json github;
  Resolved expected;
  // The repository arguments gh was given, in order.
  std::vector<std::string> asked;
};

TEST_F(Resolution, FindsTheOneRepositoryOfARealRepositorysRemotes) {
  const std::string o_r = "https://github.com/o/r";
  const ResolutionCase cases[] = {
      {"fetch and push of one remote",
       {{"origin", o_r}},
       {{o_r, repo_metadata("o/r", "R_1")}},
       repo_identity("o/r", "R_1"),
       {o_r}},
      {"https and scp-like forms of one repository",
       {{"a", "https://github.com/o/r.git"}, {"b", "git@github.com:o/r.git"}},
       {{"https://github.com/o/r.git", repo_metadata("o/r", "R_1")},
        {"git@github.com:o/r.git", repo_metadata("o/r", "R_1")}},
       repo_identity("o/r", "R_1"),
       {"https://github.com/o/r.git", "git@github.com:o/r.git"}},
      {"a fork and its parent",
       {{"origin", "https://github.com/me/r"}, {"upstream", "https://github.com/up/r"}},
       {{"https://github.com/me/r", fork_of("me/r", "R_2", "up/r")},
        {"https://github.com/up/r", repo_metadata("up/r", "R_3")}},
       std::unexpected(Error::kMoreThanOneRepository),
       {"https://github.com/me/r", "https://github.com/up/r"}},
      {"a fork alone",
       {{"origin", "https://github.com/me/r"}},
       {{"https://github.com/me/r", fork_of("me/r", "R_2", "up/r")}},
       [] {
         GitHubRepositoryIdentity fork = repo_identity("me/r", "R_2");
         fork.is_fork = true;
         fork.parent_name_with_owner = "up/r";
         return fork;
       }(),
       {"https://github.com/me/r"}},
      {"host in capitals",
       {{"origin", "https://GitHub.COM/o/r"}},
       {{"https://GitHub.COM/o/r", repo_metadata("o/r", "R_1")}},
       repo_identity("o/r", "R_1"),
       {"https://GitHub.COM/o/r"}},
      {"ssh with user git",
       {{"origin", "ssh://git@github.com/o/r.git"}},
       {{"ssh://git@github.com/o/r.git", repo_metadata("o/r", "R_1")}},
       repo_identity("o/r", "R_1"),
       {"ssh://git@github.com/o/r.git"}},
      {"of a doubled .git only the last is dropped",
       {{"a", "https://github.com/o/r/"}, {"b", "https://github.com/o/r.git.git"}},
       {{"https://github.com/o/r.git.git", repo_metadata("o/r.git", "R_4")}},
       repo_identity("o/r.git", "R_4"),
       {"https://github.com/o/r.git.git"}},
      {"no remotes",
       {},
       nlohmann::json::object(),
       std::unexpected(Error::kNotGitHubRepository),
       {}},
      {"only a port after the host",
       {{"origin", "https://github.com:443/o/r"}},
       {{"https://github.com:443/o/r", repo_metadata("o/r", "R_1")}},
       std::unexpected(Error::kNotGitHubRepository),
       {}},
      {"only local and other hosts' remotes, one with a token",
       {{"a", "/srv/git/o/r.git"}, {"b", "https://token@gitlab.com/o/r"}},
       nlohmann::json::object(),
       std::unexpected(Error::kNotGitHubRepository),
       {}},
      {"a token on GitHub, before any gh run",
       {{"a", o_r}, {"b", "https://ghp_secret@github.com/o/r"}},
       {{o_r, repo_metadata("o/r", "R_1")}},
       std::unexpected(Error::kUnsafeRemote),
       {}},
      {"ssh with another user",
       {{"origin", "ssh://deploy@github.com/o/r"}},
       nlohmann::json::object(),
       std::unexpected(Error::kUnsafeRemote),
       {}},
      {"issues disabled",
       {{"origin", o_r}},
       {{o_r, with(repo_metadata("o/r", "R_1"), {{"hasIssuesEnabled", false}})}},
       std::unexpected(Error::kRepositoryRejected),
       {o_r}},
      {"archived",
       {{"origin", o_r}},
       {{o_r, with(repo_metadata("o/r", "R_1"), {{"isArchived", true}})}},
       std::unexpected(Error::kRepositoryRejected),
       {o_r}},
      {"a fork without its parent",
       {{"origin", o_r}},
       {{o_r, with(repo_metadata("o/r", "R_1"), {{"isFork", true}})}},
       std::unexpected(Error::kRepositoryRejected),
       {o_r}},
      {"gh's url with its host in capitals no longer matches",
       {{"origin", o_r}},
       {{o_r, with(repo_metadata("o/r", "R_1"), {{"url", "https://GitHub.com/o/r"}})}},
       std::unexpected(Error::kRepositoryRejected),
       {o_r}},
      {"gh's url over http",
       {{"origin", o_r}},
       {{o_r, with(repo_metadata("o/r", "R_1"), {{"url", "http://github.com/o/r"}})}},
       std::unexpected(Error::kUnverifiable),
       {o_r}},
      {"gh exits unsuccessfully",
       {{"origin", o_r}},
       {{o_r, {{"exit", 4}}}},
       std::unexpected(Error::kUnverifiable),
       {o_r}},
      {"one node id, two identities",
       {{"a", "https://github.com/o/r.git"}, {"b", o_r}},
       {{"https://github.com/o/r.git", repo_metadata("o/r", "R_1")},
        {o_r, with(repo_metadata("o/r", "R_1"), {{"visibility", "PRIVATE"}})}},
       std::unexpected(Error::kUnverifiable),
       {"https://github.com/o/r.git", o_r}},
      {"the first failure ends the resolution",
       {{"a", "https://github.com/o/a"}, {"b", o_r}},
       {{"https://github.com/o/a", {{"exit", 1}}}, {o_r, repo_metadata("o/r", "R_1")}},
       std::unexpected(Error::kUnverifiable),
       {"https://github.com/o/a"}},
  };
  int index = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::filesystem::path folder = dir_ / ("repo-" + std::to_string(index++));
    test::make_repository(folder, c.remotes);
    const ScriptedGh gh = ScriptedGh::like_fake(c.github);

    EXPECT_EQ(resolve_unique_github_repository(git_, gh, folder), c.expected);
    std::vector<std::string> asked;
    for (const GhCommand& command : gh.commands) {
      asked.push_back(command.args.at(2));
      EXPECT_EQ(command, GhCommand::repo_view(std::filesystem::canonical(folder), asked.back()));
    }
    EXPECT_EQ(asked, c.asked);
  }
}

// The same flow through the real runner and the fake gh: the arguments it is given and the folder
// it runs in.
TEST_F(Resolution, AsksTheFakeGhAboutEachCandidateOnce) {
  const std::string https = "https://github.com/o/r";
  const std::string scp = "git@github.com:o/r.git";
  const ResolutionCase cases[] = {
      {"two forms of one repository",
       {{"mirror", scp}, {"origin", https}},
       {{https, repo_metadata("o/r", "R_1")}, {scp, repo_metadata("o/r", "R_1")}},
       repo_identity("o/r", "R_1"),
       {scp, https}},
      {"an unsuccessful exit",
       {{"origin", https}},
       {{https, {{"exit", 4}}}},
       std::unexpected(Error::kUnverifiable),
       {https}},
      {"an unknown repository",
       {{"origin", https}},
       nlohmann::json::object(),
       std::unexpected(Error::kUnverifiable),
       {https}},
  };
  int index = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::filesystem::path folder = dir_ / ("repo-" + std::to_string(index++));
    test::make_repository(folder, c.remotes);
    github(c.github);
    std::filesystem::remove(dir_ / "gh-log.jsonl");

    EXPECT_EQ(resolve(folder), c.expected);
    std::vector<std::string> asked;
    for (const nlohmann::json& run : gh_runs()) {
      asked.push_back(run["args"][2]);
      EXPECT_EQ(run["args"], nlohmann::json(GhCommand::repo_view(folder, asked.back()).args));
      EXPECT_EQ(run["cwd"], std::filesystem::canonical(folder).string());
    }
    EXPECT_EQ(asked, c.asked);
  }
}

TEST_F(Resolution, AFolderGivenThroughALinkIsResolvedInItsTarget) {
  const std::filesystem::path target = dir_ / "real";
  test::make_repository(target, {{"origin", "https://github.com/o/r"}});
  std::filesystem::create_directory(dir_ / "links");
  std::filesystem::create_directory_symlink(target, dir_ / "links" / "work");
  github({{"https://github.com/o/r", repo_metadata("o/r", "R_1")}});

  EXPECT_EQ(resolve(dir_ / "links" / "work"), Resolved(repo_identity("o/r", "R_1")));
  const std::filesystem::path canonical = std::filesystem::canonical(target);
  EXPECT_EQ(git_.commands, (std::vector<GitRemoteCommand>{{canonical, {"remote", "-v"}}}));
  const auto runs = gh_runs();
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0]["cwd"], canonical.string());
}

TEST_F(Resolution, AFolderThatIsNoDirectoryIsRefusedBeforeGitRuns) {
  test_support::write_file(dir_ / "file", "");
  std::filesystem::create_symlink(dir_ / "file", dir_ / "link-to-file");
  std::filesystem::create_symlink(dir_ / "nowhere", dir_ / "dangling");
  for (const std::filesystem::path& folder :
       {dir_ / "missing", dir_ / "file", dir_ / "link-to-file", dir_ / "dangling",
        dir_ / "file" / "below", std::filesystem::path()}) {
    EXPECT_EQ(resolve(folder), Resolved(std::unexpected(Error::kFolderUnavailable))) << folder;
  }
  EXPECT_TRUE(git_.commands.empty());
  EXPECT_TRUE(gh_runs().empty());
}

TEST_F(Resolution, AFolderOutsideAnyRepositoryIsNotAGitHubRepository) {
  std::filesystem::create_directory(dir_ / "plain");
  EXPECT_EQ(resolve(dir_ / "plain"), Resolved(std::unexpected(Error::kNotGitHubRepository)));
  EXPECT_EQ(git_.commands.size(), 1u);
  EXPECT_TRUE(gh_runs().empty());
}

TEST(ScriptedResolution, GitFailuresMeanNoGitHubRepository) {
  TempDir dir;
  const std::string listed = "origin https://github.com/o/r (fetch)\n";
  const std::expected<GitRemoteListing, GitRemoteError> answers[] = {
      std::unexpected(GitRemoteError::kCouldNotStart),
      std::unexpected(GitRemoteError::kInvalidOutput),
      GitRemoteListing{"", false},
      GitRemoteListing{listed, false},
      GitRemoteListing{"origin https://github.com/o/r\n", true},
  };
  for (const auto& answer : answers) {
    ScriptedGh gh{{{"https://github.com/o/r", answered(repo_metadata("o/r", "R_1"))}}};
    EXPECT_EQ(resolve_unique_github_repository(ScriptedGit(answer), gh, dir.path()),
              Resolved(std::unexpected(Error::kNotGitHubRepository)));
    EXPECT_TRUE(gh.commands.empty());
  }
}

TEST(ScriptedResolution, GhFailuresMakeTheRepositoryUnverifiable) {
  TempDir dir;
  const ScriptedGit git(GitRemoteListing{"origin https://github.com/o/r (fetch)\n", true});
  const std::expected<GhOutput, GhError> answers[] = {
      std::unexpected(GhError::kIo),
      std::unexpected(GhError::kInvalidData),
      std::unexpected(GhError::kUnsuccessful),
      GhOutput{repo_metadata("o/r", "R_1").dump(), "", 1, false},
      GhOutput{"", "", std::nullopt, false},
      GhOutput{"{", "", 0, true},
  };
  for (const auto& answer : answers) {
    ScriptedGh gh{{{"https://github.com/o/r", answer}}};
    EXPECT_EQ(resolve_unique_github_repository(git, gh, dir.path()),
              Resolved(std::unexpected(Error::kUnverifiable)));
  }

  ScriptedGh gh{{{"https://github.com/o/r", answered(repo_metadata("o/r", "R_1"))}}};
  EXPECT_EQ(resolve_unique_github_repository(git, gh, dir.path()),
            Resolved(repo_identity("o/r", "R_1")));
  EXPECT_EQ(gh.commands, (std::vector<GhCommand>{GhCommand::repo_view(
                             std::filesystem::canonical(dir.path()), "https://github.com/o/r")}));
}

}  // namespace
}  // namespace tarnwick::github_repository
