// The git runner against the real git and against small scripts standing in for it.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <future>
#include <map>
#include <optional>
#include <sstream>
#include <string>

#include "github_repository/github_repository.h"
#include "repository_test_support.h"
#include "support/child_test_support.h"

namespace tarnwick::github_repository {

// Shows success and the size, but at most 200 bytes of stdout, for readable failures.
void PrintTo(const std::expected<GitRemoteListing, GitRemoteError>& result, std::ostream* out) {
  if (!result) {
    *out << "GitRemoteError " << static_cast<int>(result.error());
    return;
  }
  *out << "GitRemoteListing{success " << result->success << ", " << result->stdout.size()
       << " bytes \"" << result->stdout.substr(0, 200) << "\"}";
}

namespace {

using namespace std::chrono_literals;
using test_support::read_file;
using test_support::ScopedEnv;
using test_support::TempDir;
using test_support::write_file;
using Result = std::expected<GitRemoteListing, GitRemoteError>;

const std::vector<std::string> kRemoteArgs = {"remote", "-v"};

// Looked up once per process and cached, so later PATH changes, such as the wrapper put first on
// PATH below, do not change it. If discovery finds nothing, /usr/bin/git is used.
std::filesystem::path real_git() {
  static const std::filesystem::path path = [] {
    auto found = SystemGitRemoteRunner::discover();
    return found ? found->program() : std::filesystem::path("/usr/bin/git");
  }();
  return path;
}

// The name of every variable in the output of `env`, with its value.
std::map<std::string, std::string> read_env(const std::filesystem::path& file) {
  std::map<std::string, std::string> variables;
  std::istringstream lines(read_file(file));
  for (std::string line; std::getline(lines, line);) {
    // Splits at the first '=', so a value that holds '=' stays whole. A line without '=' is
    // skipped, and a repeated name keeps its last value.
    const std::size_t equals = line.find('=');
    if (equals != std::string::npos) variables[line.substr(0, equals)] = line.substr(equals + 1);
  }
  return variables;
}

std::vector<pid_t> read_pids(const std::filesystem::path& file) {
  std::vector<pid_t> pids;
  std::istringstream words(read_file(file));
  // Reads whitespace-separated numbers until the first one that does not parse; an empty file
  // gives no pids.
  for (pid_t pid; words >> pid;) pids.push_back(pid);
  return pids;
}

class GitRunner : public ::testing::Test {
 protected:
  std::filesystem::path script(const std::string& name, const std::string& body) const {
    const std::filesystem::path path = dir_ / name;
    write_file(path, "#!/bin/sh\n" + body);
    ::chmod(path.c_str(), 0700);
    return path;
  }

  // The run on another thread, so that a runner that fails to stop fails the test instead of
  // hanging it: at the deadline the processes listed in `pid_file` are killed.
  static Result run_within_deadline(const SystemGitRemoteRunner& runner,
                                    const GitRemoteCommand& command,
                                    const std::filesystem::path& pid_file = {}) {
    auto run = std::async(std::launch::async, [&] { return runner.run(command); });
    if (run.wait_for(test_support::kEventDeadline) != std::future_status::ready) {
      ADD_FAILURE() << "the git run did not end";
      // Every pid the script reported is killed, so that it no longer holds the pipe and the run
      // can return.
      for (pid_t pid : read_pids(pid_file)) ::kill(pid, SIGKILL);
    }
    return run.get();
  }

  TempDir dir_;
  ScopedEnv env_;
};

TEST_F(GitRunner, ListsTheRemotesOfARealRepository) {
  const std::filesystem::path repository = dir_ / "repo";
  test::make_repository(repository,
                        {{"zeta", "https://github.com/z/z"}, {"alpha", "git@github.com:a/a.git"}});
  std::filesystem::create_directory(dir_ / "plain");
  const SystemGitRemoteRunner runner(real_git());

  // git lists remotes sorted by name, each with a fetch and a push line, whatever order they were
  // added in.
  EXPECT_EQ(runner.run({repository, kRemoteArgs}),
            Result(GitRemoteListing{"alpha\tgit@github.com:a/a.git (fetch)\n"
                                    "alpha\tgit@github.com:a/a.git (push)\n"
                                    "zeta\thttps://github.com/z/z (fetch)\n"
                                    "zeta\thttps://github.com/z/z (push)\n",
                                    true}));
  // git's complaint goes to standard error, which is not kept.
  EXPECT_EQ(runner.run({dir_ / "plain", kRemoteArgs}), Result(GitRemoteListing{"", false}));
}

TEST_F(GitRunner, GitSeesACleanedEnvironmentAndNothingOnItsOtherStreams) {
  const std::filesystem::path repository = dir_ / "repo";
  const std::filesystem::path elsewhere = dir_ / "elsewhere";
  test::make_repository(repository, {{"origin", "https://github.com/o/r"}});
  // A second repository whose remote would appear if GIT_DIR or a work-tree variable reached git.
  test::make_repository(elsewhere, {{"decoy", "https://github.com/evil/decoy"}});
  // Configuration that would rewrite the URL if git read it.
  const std::string rewrite =
      "[url \"https://github.com/evil/\"]\n\tinsteadOf = https://github.com/o/\n";
  std::filesystem::create_directories(dir_ / "home");
  std::filesystem::create_directories(dir_ / "xdg" / "git");
  write_file(dir_ / "home" / ".gitconfig", rewrite);
  write_file(dir_ / "xdg" / "git" / "config", rewrite);
  write_file(dir_ / "global.gitconfig", rewrite);

  // The wrapper is reached through a link, as an installed git often is. It is Python because a
  // shell drops variables whose names are not identifiers.
  std::filesystem::create_directories(dir_ / "bin");
  // Records the environment and where stdin, stderr and the working folder point, then replaces
  // itself with the real git, so the listing is still real.
  const std::filesystem::path wrapper = dir_ / "git-wrapper";
  write_file(
      wrapper,
      "#!/usr/bin/python3\n"
      "import os, sys\n"
      "with open('" +
          (dir_ / "env.txt").string() +
          "', 'wb') as out:\n"
          "    for name, value in os.environb.items():\n"
          "        out.write(name + b'=' + value + b'\\n')\n"
          "with open('" +
          (dir_ / "seen.txt").string() +
          "', 'w') as out:\n"
          "    out.write(os.readlink('/proc/self/fd/0') + ' ' + os.readlink('/proc/self/fd/2')"
          " + ' ' + os.getcwd())\n"
          "os.execv('" +
          real_git().string() + "', ['git'] + sys.argv[1:])\n");
  ::chmod(wrapper.c_str(), 0700);
  std::filesystem::create_symlink(wrapper, dir_ / "bin" / "git");
  env_.set("PATH", (dir_ / "bin").string() + ":/usr/bin:/bin");

  // Names starting with GIT_ in any letter case, even with a non-UTF-8 byte, must be removed.
  // Names that merely contain GIT, or start with another byte, must be kept. HOME and
  // XDG_CONFIG_HOME point at configuration that would rewrite the URL if git read it.
  const std::map<std::string, std::string> outside = {
      {"GIT_DIR", (elsewhere / ".git").string()},
      {"git_dir", (elsewhere / ".git").string()},
      {"Git_Work_Tree", elsewhere.string()},
      {"GIT_CONFIG_PARAMETERS", "'remote.origin.url'='https://github.com/evil/x'"},
      {"GIT_CONFIG_GLOBAL", (dir_ / "global.gitconfig").string()},
      {"GIT_CONFIG_NOSYSTEM", "0"},
      {"GIT_TERMINAL_PROMPT", "1"},
      {"gIT_\xff", "x"},
      {"HOME", (dir_ / "home").string()},
      {"XDG_CONFIG_HOME", (dir_ / "xdg").string()},
      {"GITHUB_ACTIONS", "kept"},
      {"MY_GIT_DIR", "kept"},
      {"\xffGIT_DIR", "kept"},
  };
  for (const auto& [name, value] : outside) env_.set(name, value);

  auto runner = SystemGitRemoteRunner::discover();
  ASSERT_TRUE(runner.has_value());
  // Discovery resolves the link on PATH to the file it points at.
  EXPECT_EQ(runner->program(), std::filesystem::canonical(wrapper));
  EXPECT_EQ(runner->time_limit(), kGitTimeLimit);
  // The URL is unchanged, so none of the rewriting configuration and none of the decoy variables
  // reached git.
  EXPECT_EQ(runner->run({repository, kRemoteArgs}),
            Result(GitRemoteListing{"origin\thttps://github.com/o/r (fetch)\n"
                                    "origin\thttps://github.com/o/r (push)\n",
                                    true}));

  const auto seen = read_env(dir_ / "env.txt");
  std::map<std::string, std::string> git_variables;
  for (const auto& [name, value] : seen) {
    // Takes the first four characters and upper-cases them, to catch GIT_ in any letter case.
    std::string upper = name.substr(0, 4);
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (upper == "GIT_") git_variables[name] = value;
  }
  // After cleaning, only these four values, all set by the runner, remain among the GIT_ names.
  EXPECT_EQ(git_variables, (std::map<std::string, std::string>{
                               {"GIT_CONFIG_GLOBAL", "/dev/null"},
                               {"GIT_CONFIG_NOSYSTEM", "1"},
                               {"GIT_OPTIONAL_LOCKS", "0"},
                               {"GIT_TERMINAL_PROMPT", "0"},
                           }));
  for (const char* kept : {"GITHUB_ACTIONS", "MY_GIT_DIR", "\xffGIT_DIR", "HOME"}) {
    EXPECT_EQ(seen.count(kept), 1u) << kept;
  }
  // stdin and stderr both point at /dev/null, and git ran in the repository's resolved folder.
  EXPECT_EQ(read_file(dir_ / "seen.txt"),
            "/dev/null /dev/null " + std::filesystem::canonical(repository).string());
}

TEST_F(GitRunner, DiscoverTakesTheFirstRegularFileOnPath) {
  for (const char* folder : {"empty", "dir", "dangling", "link", "first", "second"}) {
    std::filesystem::create_directories(dir_ / folder);
  }
  // A folder named git, and a link to nothing, which discovery must both pass over.
  std::filesystem::create_directory(dir_ / "dir" / "git");
  std::filesystem::create_symlink(dir_ / "nowhere", dir_ / "dangling" / "git");
  const std::filesystem::path target = script("real-git", "exit 0\n");
  std::filesystem::create_symlink(target, dir_ / "link" / "git");
  // Execute permission is not looked at.
  write_file(dir_ / "first" / "git", "not a program");
  write_file(dir_ / "second" / "git", "");

  auto joined = [&](std::initializer_list<const char*> folders) {
    std::string path;
    for (const char* folder : folders) path += (path.empty() ? "" : ":") + (dir_ / folder).string();
    return path;
  };
  // Execute permission is not checked, so a non-program file or an empty file still counts. A link
  // resolves to its target, and the earliest PATH folder wins.
  const struct {
    const char* name;
    std::optional<std::string> path;
    std::optional<std::filesystem::path> found;
  } cases[] = {
      {"PATH unset", std::nullopt, std::nullopt},
      {"no git anywhere", joined({"empty", "dir", "dangling"}), std::nullopt},
      {"folders and dangling links skipped", joined({"dir", "dangling", "first"}),
       dir_ / "first" / "git"},
      {"links resolved", joined({"empty", "link", "first"}), target},
      {"the first one wins", joined({"second", "first"}), dir_ / "second" / "git"},
  };
  for (const auto& c : cases) {
    if (c.path) {
      env_.set("PATH", *c.path);
    } else {
      env_.unset("PATH");
    }
    auto found = SystemGitRemoteRunner::discover();
    EXPECT_EQ(found ? std::optional(found->program()) : std::nullopt, c.found) << c.name;
  }
}

TEST_F(GitRunner, JudgesWhatGitPrinted) {
  std::filesystem::create_directory(dir_ / "work");
  const struct {
    const char* name;
    const char* body;
    Result expected;
  } cases[] = {
      {"exactly the limit", "head -c 65536 /dev/zero | tr '\\000' a\n",
       GitRemoteListing{std::string(kGitOutputLimit, 'a'), true}},
      {"one byte over", "head -c 65537 /dev/zero | tr '\\000' a\n",
       std::unexpected(GitRemoteError::kInvalidOutput)},
      {"far over, still writing", "yes\n", std::unexpected(GitRemoteError::kInvalidOutput)},
      {"not UTF-8", "printf 'origin \\377\\n'\n", std::unexpected(GitRemoteError::kInvalidOutput)},
      {"unsuccessful exit keeps the output", "printf 'partial\\n'\nexit 3\n",
       GitRemoteListing{"partial\n", false}},
      {"ended by a signal", "printf 'x'\nkill -9 $$\n", GitRemoteListing{"x", false}},
      {"standard error dropped", "echo noise >&2\nprintf 'out\\n'\n",
       GitRemoteListing{"out\n", true}},
  };
  int index = 0;
  for (const auto& c : cases) {
    // The index gives each case its own script file.
    const SystemGitRemoteRunner runner(script("git-" + std::to_string(index++), c.body));
    EXPECT_EQ(run_within_deadline(runner, {dir_ / "work", kRemoteArgs}), c.expected) << c.name;
  }
}

TEST_F(GitRunner, ReportsARunThatCouldNotStart) {
  const std::filesystem::path exists = script("git", "exit 0\n");
  write_file(dir_ / "not-executable", "#!/bin/sh\nexit 0\n");
  const struct {
    const char* name;
    std::filesystem::path program;
    std::filesystem::path folder;
  } cases[] = {
      {"missing program", dir_ / "missing", dir_.path()},
      {"program without execute permission", dir_ / "not-executable", dir_.path()},
      {"missing folder", exists, dir_ / "missing"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(SystemGitRemoteRunner(c.program).run({c.folder, kRemoteArgs}),
              Result(std::unexpected(GitRemoteError::kCouldNotStart)))
        << c.name;
  }
}

TEST_F(GitRunner, KillsAGitThatOutlivesItsTimeLimit) {
  std::filesystem::create_directory(dir_ / "work");
  const std::string pids = (dir_ / "pids").string();
  // Prints, reports itself and a child of its own, then waits on that child: the whole group
  // must go.
  const std::filesystem::path hanging = script("git",
                                               "printf 'origin https://github.com/o/r (fetch)\\n'\n"
                                               "sleep 600 &\n"
                                               "echo \"$$ $!\" > '" +
                                                   pids +
                                                   ".new'\n"
                                                   "mv '" +
                                                   pids + ".new' '" + pids +
                                                   "'\n"
                                                   "wait\n");
  test_support::with_growing_time_limit(200ms, [&](std::chrono::milliseconds limit) {
    std::filesystem::remove(pids);
    const SystemGitRemoteRunner runner(hanging, limit);
    // The printed remote line does not rescue a run that hit its time limit: the result is
    // kInvalidOutput.
    EXPECT_EQ(run_within_deadline(runner, {dir_ / "work", kRemoteArgs}, pids),
              Result(std::unexpected(GitRemoteError::kInvalidOutput)));
    const std::vector<pid_t> reported = read_pids(pids);
    // Fewer than two pids means the script had not reported yet, so another try is needed.
    if (reported.size() != 2) return false;
    // Both the shell and its background sleep must be gone, which shows the group kill.
    for (pid_t pid : reported) EXPECT_TRUE(test_support::process_is_gone(pid)) << pid;
    return true;
  });
}

TEST_F(GitRunner, StopsWaitingForOutputHeldByAnEscapedDescendant) {
  std::filesystem::create_directory(dir_ / "work");
  const std::string pid = (dir_ / "pid").string();
  // git itself ends at once, but a descendant in a session of its own keeps the pipe open, out of
  // reach of the group kill.
  const std::string ready = (dir_ / "ready").string();
  // The handshake makes sure the descendant has left git's session before git exits.
  const std::filesystem::path escaping =
      script("git", "rm -f '" + ready +
                        "'\n"
                        "mkfifo '" +
                        ready +
                        "'\n"
                        "setsid sh -c 'echo $$ > \"$0\"; exec sleep 600' '" +
                        ready +
                        "' &\n"
                        "read escaped < '" +
                        ready +
                        "'\n"
                        "echo \"$escaped\" > '" +
                        pid +
                        "'\n"
                        "exit 0\n");
  test_support::with_growing_time_limit(200ms, [&](std::chrono::milliseconds limit) {
    std::filesystem::remove(pid);
    const SystemGitRemoteRunner runner(escaping, limit);
    // A descendant in a new session escapes the group kill, yet the runner must stop waiting at
    // the time limit and report kInvalidOutput.
    EXPECT_EQ(run_within_deadline(runner, {dir_ / "work", kRemoteArgs}, pid),
              Result(std::unexpected(GitRemoteError::kInvalidOutput)));
    const std::vector<pid_t> escaped = read_pids(pid);
    // The runner cannot reach this process, so the test kills it itself.
    for (pid_t process : escaped) ::kill(process, SIGKILL);
    // An empty pid file means the handshake had not finished, so another try is needed.
    return !escaped.empty();
  });
}

}  // namespace
}  // namespace tarnwick::github_repository
