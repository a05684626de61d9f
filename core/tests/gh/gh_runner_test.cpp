/*
 * Tests the gh command layer from several sides. The GhCommand builders must give exact argument
 * lists, stdin text, folder and the list of variables to drop. read_included_answer must parse `gh
 * api --include` output, and GhAuthState::from_status_json must read `gh auth status` JSON.
 * SystemGhRunner is run against a fake gh under test_support::fakes_dir(). The fake takes its
 * behaviour from the JSON in FAKE_GH_SCENARIO and writes what it saw (args, cwd, stdin, env names)
 * to the file named by FAKE_GH_RECORD. The FakeGh fixture sets both variables before each test,
 * and ScopedEnv puts every touched variable back afterwards. The GhDiscovery fixture builds a
 * temporary PATH and HOME to check the order in which SystemGhRunner::discover looks for the
 * program.
 */
#include "gh/gh_runner.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <future>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "support/child_test_support.h"

namespace tarnwick::gh {

// Readable failure messages; found by argument-dependent lookup.
void PrintTo(const std::expected<GhOutput, GhError>& result, std::ostream* out) {
  // An error prints only its enumerator's number. A value prints stdout's full size but only its
  // first 80 bytes, and stderr's first 200, so the multi-limit outputs below do not flood a
  // failure message. A missing exit code, as after a signal, prints as none.
  if (!result) {
    *out << "GhError " << static_cast<int>(result.error());
    return;
  }
  *out << "GhOutput{stdout " << result->stdout.size() << " bytes \"" << result->stdout.substr(0, 80)
       << "\", stderr \"" << result->stderr.substr(0, 200) << "\", exit "
       << (result->exit_code ? std::to_string(*result->exit_code) : "none") << "}";
}

// The kind prints as a number and the login inside quotes, so leading or trailing blanks (as in
// the untrimmed-login case) stay visible in a failure.
void PrintTo(const std::expected<GhAuthState, GhError>& result, std::ostream* out) {
  if (!result) {
    *out << "GhError " << static_cast<int>(result.error());
    return;
  }
  *out << "GhAuthState{" << static_cast<int>(result->kind) << ", \"" << result->login << "\"}";
}

namespace {

using namespace std::chrono_literals;
using test_support::TempDir;

// The exact names, in this order, that every builder must put in env_remove and that
// sanitized_environment_names() must return. The run test sets each of them to "secret" and
// expects none to reach the child.
const std::vector<std::string> kRemoved = {
    "GH_TOKEN", "GITHUB_TOKEN",  "GH_ENTERPRISE_TOKEN", "GITHUB_ENTERPRISE_TOKEN",
    "GH_HOST",  "GH_CONFIG_DIR", "GH_PROMPT_DISABLED",  "GH_DEBUG",
    "DEBUG"};

// Sets environment variables for one test and puts the old values back afterwards.
class ScopedEnv {
 public:
  // Puts each name back to the value saved at its first set(), unsetting the names that were
  // absent before the test.
  ~ScopedEnv() {
    for (const auto& [name, value] : saved_) {
      if (value) {
        ::setenv(name.c_str(), value->c_str(), 1);
      } else {
        ::unsetenv(name.c_str());
      }
    }
  }
  // Saves the old value only on the first call for a name, so repeated sets in one test
  // (scenario() once per case) keep the true original. A nullopt value unsets the variable.
  void set(const std::string& name, std::optional<std::string> value) {
    if (!saved_.contains(name)) {
      const char* old = std::getenv(name.c_str());
      saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
    }
    if (value) {
      ::setenv(name.c_str(), value->c_str(), 1);
    } else {
      ::unsetenv(name.c_str());
    }
  }

 private:
  // Name to its value before the test's first set(), with nullopt meaning it was unset then.
  std::map<std::string, std::optional<std::string>> saved_;
};

class FakeGh : public ::testing::Test {
 protected:
  // The record goes into the test's own temporary folder. The scenario defaults to an empty
  // object, with which the fake prints nothing and exits 0, as the run test expects.
  FakeGh() {
    env_.set("FAKE_GH_RECORD", (dir_ / "record.json").string());
    env_.set("FAKE_GH_SCENARIO", "{}");
  }

  // The child inherits the environment when it starts, so a new scenario affects only runs started
  // after this call.
  void scenario(const nlohmann::json& value) { env_.set("FAKE_GH_SCENARIO", value.dump()); }
  // Parses whatever the fake wrote into record.json on its run, giving the args, cwd, stdin and
  // env_names checked below.
  nlohmann::json record() const {
    return nlohmann::json::parse(test_support::read_file(dir_ / "record.json"));
  }
  // Builds a new runner on the fake gh. The time-limit tests pass a short limit, and all others
  // use kGhTimeout.
  SystemGhRunner runner(std::chrono::nanoseconds timeout = kGhTimeout) const {
    return SystemGhRunner{test_support::fakes_dir() / "gh", timeout};
  }

  // Declared before env_, so the folder exists when the constructor points FAKE_GH_RECORD into it,
  // and it outlives env_'s restoring destructor.
  TempDir dir_;
  ScopedEnv env_;
};

// Runs on another thread; if the run has not ended by the deadline, kills the grandchild named in
// `pid_file` so that the test fails instead of hanging.
std::expected<GhOutput, GhError> run_within_deadline(const SystemGhRunner& runner,
                                                     const GhCommand& command,
                                                     const std::string& pid_file) {
  // The lambda captures by reference; the references stay valid because run.get() below waits
  // before this function returns.
  auto run = std::async(std::launch::async, [&] { return runner.run(command); });
  if (run.wait_for(test_support::kEventDeadline) != std::future_status::ready) {
    // Killing the grandchild named in the fake's pid file is meant to let run() return, so that
    // get() does not wait forever.
    ADD_FAILURE() << "the run did not end";
    std::string pid = test_support::read_file(pid_file);
    // An empty read means the fake had not yet started a grandchild, so there is nothing to kill.
    if (!pid.empty()) ::kill(std::stoi(pid), SIGKILL);
  }
  return run.get();
}

// The fourth field is true only when the code is exactly 0. A nullopt code (a signal death)
// compares unequal to 0, so it gives false.
GhOutput gh_output(std::string out, std::string err, std::optional<std::int32_t> code) {
  return GhOutput{std::move(out), std::move(err), code, code == 0};
}

// A tag holding CR LF would add a header line, and one ending in LF would end the header early.
// The empty tag is refused as well, each with kInvalidData.
TEST(GhCommand, AnEntityTagThatWouldAddAHeaderIsRefused) {
  for (const std::string_view tag : {std::string_view("W/\"a\"\r\nX-Evil: 1"),
                                     std::string_view("\"a\"\n"), std::string_view("")}) {
    EXPECT_EQ(GhCommand::api_get_revalidated("github.com", "p", tag),
              std::unexpected(GhError::kInvalidData))
        << tag;
  }
}

// What `gh api --include` prints: the status line (LF), the headers (CR LF each), an empty line
// and the body; a 304 has the head alone and makes `gh` exit 1 with "gh: HTTP 304".
TEST(GhIncludedAnswer, ReadsStatusEntityTagAndBody) {
  const std::string head_200 =
      "HTTP/2.0 200 OK\nContent-Type: application/json\r\nEtag: W/\"t1\"\r\n\r\n";
  const std::string head_304 = "HTTP/2.0 304 Not Modified\nEtag: W/\"t1\"\r\n\r\n";
  struct Case {
    const char* name;
    GhOutput output;
    std::expected<GhHttpAnswer, GhError> expected;
  };
  // Traces of the cases. Header names match in any case, and the value is trimmed, so "ETAG:
  // \"x\" " gives "\"x\"". A 304 is accepted without the empty line, but a 200 whose head never
  // ends is refused. A 304 head with exit 0 and empty stderr is kInvalidData. A 404, or a failure
  // with no output, is kUnsuccessful rather than invalid data.
  const Case cases[] = {
      {"200", gh_output(head_200 + "[1]\n", "", 0), GhHttpAnswer{200, "W/\"t1\"", "[1]\n"}},
      {"header names in any case",
       gh_output("HTTP/1.1 201 Created\nETAG:  \"x\" \r\n\r\n{}", "", 0),
       GhHttpAnswer{201, "\"x\"", "{}"}},
      {"no entity tag", gh_output("HTTP/2.0 200 OK\n\r\n[]", "", 0),
       GhHttpAnswer{200, std::nullopt, "[]"}},
      {"304", gh_output(head_304, "gh: HTTP 304\n", 1), GhHttpAnswer{304, "W/\"t1\"", ""}},
      {"304 without the empty line",
       gh_output("HTTP/2.0 304 Not Modified\nEtag: W/\"t1\"\r\n", "gh: HTTP 304\n", 1),
       GhHttpAnswer{304, "W/\"t1\"", ""}},
      {"304 that gh did not call one", gh_output(head_304, "", 0),
       std::unexpected(GhError::kInvalidData)},
      {"404", gh_output("HTTP/2.0 404 Not Found\n\r\n{}", "gh: Not Found (HTTP 404)\n", 1),
       std::unexpected(GhError::kUnsuccessful)},
      {"failed before any answer", gh_output("", "error connecting to api.github.com\n", 1),
       std::unexpected(GhError::kUnsuccessful)},
      {"no head", gh_output("[1]", "", 0), std::unexpected(GhError::kInvalidData)},
      {"head never ends", gh_output("HTTP/2.0 200 OK\nEtag: x\r\n", "", 0),
       std::unexpected(GhError::kInvalidData)},
      {"status not a number", gh_output("HTTP/2.0 2x0 OK\n\r\n[]", "", 0),
       std::unexpected(GhError::kInvalidData)},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(read_included_answer(c.output), c.expected) << c.name;
  }
}

TEST(GhCommand, BuildersGiveTheExactCommandLines) {
  struct Case {
    const char* name;
    GhCommand command;
    std::vector<std::string> args;
    std::optional<std::string> stdin;
    std::optional<std::filesystem::path> current_dir;
  };
  // api_json writes the body as compact JSON in insertion order, with quotes and newlines escaped,
  // and reads it through "--input -". api_get_revalidated adds --include, and with a tag adds an
  // If-None-Match header before the path. Only repo_view sets a folder, and the fields left out
  // compare as nullopt.
  const Case cases[] = {
      {"api_get",
       GhCommand::api_get("github.com", "repos/o/r/issues?per_page=100"),
       {"api", "--hostname", "github.com", "repos/o/r/issues?per_page=100"}},
      {"api_delete",
       GhCommand::api_delete("ghe.example", "repos/o/r/issues/comments/7"),
       {"api", "--hostname", "ghe.example", "--method", "DELETE", "repos/o/r/issues/comments/7"}},
      {"api_json",
       *GhCommand::api_json("github.com", "PATCH", "repos/o/r/issues/3",
                            nlohmann::ordered_json{{"title", "T \"q\""}, {"body", "a\nb"}}),
       {"api", "--hostname", "github.com", "--method", "PATCH", "repos/o/r/issues/3", "--input",
        "-"},
       R"({"title":"T \"q\"","body":"a\nb"})"},
      {"api_get_revalidated without a tag",
       *GhCommand::api_get_revalidated("github.com", "repos/o/r/issues?page=1", std::nullopt),
       {"api", "--hostname", "github.com", "--include", "repos/o/r/issues?page=1"}},
      {"api_get_revalidated with a tag",
       *GhCommand::api_get_revalidated("github.com", "repos/o/r/issues?page=1", "W/\"a1\""),
       {"api", "--hostname", "github.com", "--include", "--header", "If-None-Match: W/\"a1\"",
        "repos/o/r/issues?page=1"}},
      {"repo_view",
       GhCommand::repo_view("/work/project", "owner/name"),
       {"repo", "view", "owner/name", "--json",
        "id,nameWithOwner,url,visibility,isFork,parent,hasIssuesEnabled,isArchived"},
       std::nullopt,
       "/work/project"},
      {"auth_status",
       GhCommand::auth_status("github.com"),
       {"auth", "status", "--hostname", "github.com", "--json", "hosts"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.command.args, c.args) << c.name;
    // Every builder, whatever its subcommand, must drop the same variables.
    EXPECT_EQ(c.command.env_remove, kRemoved) << c.name;
    EXPECT_EQ(c.command.stdin, c.stdin) << c.name;
    EXPECT_EQ(c.command.current_dir, c.current_dir) << c.name;
  }
  // The login request is its own type, but it must drop the same variable list as the commands.
  GhLoginRequest login = GhLoginRequest::make("github.com");
  EXPECT_EQ(login.args,
            (std::vector<std::string>{"auth", "login", "--hostname", "github.com", "--web",
                                      "--clipboard", "--git-protocol", "https", "--skip-ssh-key"}));
  EXPECT_EQ(login.env_remove, kRemoved);
  EXPECT_EQ(sanitized_environment_names(), kRemoved);
}

TEST(GhCommand, ApiJsonBodyLimitIsOneMebibyte) {
  // {"b":"…"} is 8 bytes of framing around the text.
  auto body_of_size = [](std::size_t size) {
    // {"b":""} is 8 bytes, so size n gives n - 8 'x's and a dump of exactly n bytes.
    return nlohmann::ordered_json{{"b", std::string(size - 8, 'x')}};
  };
  auto exact = GhCommand::api_json("h", "POST", "p", body_of_size(kGhMaxRequestBody));
  ASSERT_TRUE(exact.has_value());
  // Equal to the limit is accepted, so the limit is inclusive; one byte more is refused below.
  EXPECT_EQ(exact->stdin->size(), kGhMaxRequestBody);
  EXPECT_EQ(GhCommand::api_json("h", "POST", "p", body_of_size(kGhMaxRequestBody + 1)),
            std::unexpected(GhError::kInvalidData));
  // A body that cannot be written: a string that is not UTF-8.
  EXPECT_EQ(GhCommand::api_json("h", "POST", "p", base::json::Value("\xff")),
            std::unexpected(GhError::kInvalidData));
}

TEST(GhAuthState, ReadsTheStatusOfOneHost) {
  struct Case {
    const char* name;
    const char* host;
    std::string json;
    std::expected<GhAuthState, GhError> expected;
  };
  const std::string ok = R"({"state":"success","active":true,"login":"octo"})";
  const std::string inactive = R"({"state":"success","active":false,"login":"other"})";
  // The first entry with active true decides: an active entry in state error gives not_usable,
  // even with a good entry after it. The array forms take positional [state, active, login]. A
  // repeated host key keeps its later value, and host names match with exact case. A blank login
  // is not_usable. Trailing text, a repeated member, a null active, a bad entry under any host, or
  // empty input gives kInvalidData.
  const Case cases[] = {
      {"signed in", "github.com", R"({"hosts":{"github.com":[)" + ok + "]}}",
       GhAuthState::signed_in("octo")},
      {"login kept untrimmed", "github.com",
       R"({"hosts":{"github.com":[{"state":"success","active":true,"login":" octo "}]}})",
       GhAuthState::signed_in(" octo ")},
      {"first active entry decides", "github.com",
       R"({"hosts":{"github.com":[)" + inactive + "," +
           R"({"state":"error","active":true,"login":"a"},)" + ok + "]}}",
       GhAuthState::not_usable()},
      {"array forms", "github.com", R"([{"github.com":[["success",true,"octo"]]}])",
       GhAuthState::signed_in("octo")},
      {"unknown members skipped", "github.com",
       R"({"v":1,"hosts":{"github.com":[{"x":null,"state":"success","active":true,"login":"o"}]}})",
       GhAuthState::signed_in("o")},
      {"later host member counts", "github.com",
       R"({"hosts":{"github.com":[)" + ok + R"(],"github.com":[]}})", GhAuthState::signed_out()},
      {"empty hosts", "github.com", R"({"hosts":{}})", GhAuthState::signed_out()},
      {"only inactive", "github.com", R"({"hosts":{"github.com":[)" + inactive + "]}}",
       GhAuthState::signed_out()},
      {"host letter case differs", "GitHub.com", R"({"hosts":{"github.com":[)" + ok + "]}}",
       GhAuthState::signed_out()},
      {"state not success", "github.com",
       R"({"hosts":{"github.com":[{"state":"timeout","active":true,"login":"octo"}]}})",
       GhAuthState::not_usable()},
      {"blank login", "github.com",
       R"({"hosts":{"github.com":[{"state":"success","active":true,"login":"  "}]}})",
       GhAuthState::not_usable()},
      {"white space around", "github.com", " \n{\"hosts\":{}}\n ", GhAuthState::signed_out()},
      {"text after the value", "github.com", R"({"hosts":{}} x)",
       std::unexpected(GhError::kInvalidData)},
      {"hosts missing", "github.com", R"({})", std::unexpected(GhError::kInvalidData)},
      {"active null", "github.com",
       R"({"hosts":{"github.com":[{"state":"success","active":null,"login":"o"}]}})",
       std::unexpected(GhError::kInvalidData)},
      {"member twice", "github.com",
       R"({"hosts":{"github.com":[{"state":"success","state":"success","active":true,"login":"o"}]}})",
       std::unexpected(GhError::kInvalidData)},
      {"hosts not a map", "github.com", R"({"hosts":[]})", std::unexpected(GhError::kInvalidData)},
      {"bad entry of another host", "github.com",
       R"({"hosts":{"github.com":[],"ghe.io":[{"state":1}]}})",
       std::unexpected(GhError::kInvalidData)},
      {"not JSON", "github.com", "", std::unexpected(GhError::kInvalidData)},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(GhAuthState::from_status_json(c.host, c.json), c.expected) << c.name;
  }
}

TEST_F(FakeGh, RunPassesArgumentsFolderInputAndASanitisedEnvironment) {
  // Each dropped name gets a value so its absence below proves removal. TARNWICK_GH_KEPT shows
  // that other variables pass through.
  for (const std::string& name : kRemoved) env_.set(name, "secret");
  env_.set("TARNWICK_GH_KEPT", "1");
  GhCommand command = *GhCommand::api_json("github.com", "POST", "repos/o/r/issues",
                                           nlohmann::ordered_json{{"title", "t"}});
  command.current_dir = dir_.path();
  auto result = runner().run(command);
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(*result, gh_output("", "", 0));
  nlohmann::json seen = record();
  EXPECT_EQ(seen["args"].get<std::vector<std::string>>(), command.args);
  // Compared with the canonical path, because the child reports its working folder with links
  // resolved and the temporary folder may be reached through one.
  EXPECT_EQ(seen["cwd"], std::filesystem::canonical(dir_.path()).string());
  EXPECT_EQ(seen["stdin"], R"({"title":"t"})");
  // Only the names are recorded, so the secret values never appear in the record.
  auto names = seen["env_names"].get<std::vector<std::string>>();
  EXPECT_THAT(names, ::testing::Contains("TARNWICK_GH_KEPT"));
  for (const std::string& name : kRemoved)
    EXPECT_THAT(names, ::testing::Not(::testing::Contains(name)));
}

TEST_F(FakeGh, WithoutInputTheChildReadsTheNullDevice) {
  ASSERT_TRUE(runner().run(GhCommand::api_get("github.com", "user")).has_value());
  // api_get sets no stdin text; the child then gets the null device, and the fake records null
  // rather than a string.
  EXPECT_TRUE(record()["stdin"].is_null());
}

TEST_F(FakeGh, OutputLimitsAndExitStatus) {
  struct Case {
    const char* name;
    nlohmann::json scenario;
    std::expected<GhOutput, GhError> expected;
    std::uint64_t stdout_limit = kGhStdoutLimit;
  };
  // A command's own stdout_limit replaces the default. Going one byte over either stream's limit
  // is kInvalidData. A nonzero exit still returns the output with its code, and a signal gives no
  // code. Multibyte text passes unchanged.
  const Case cases[] = {
      {"stdout at the limit",
       {{"stdout_bytes", kGhStdoutLimit}},
       gh_output(std::string(kGhStdoutLimit, 'o'), "", 0)},
      {"stdout one byte over",
       {{"stdout_bytes", kGhStdoutLimit + 1}},
       std::unexpected(GhError::kInvalidData)},
      {"a command's own larger limit",
       {{"stdout_bytes", 3 * kGhStdoutLimit}},
       gh_output(std::string(3 * kGhStdoutLimit, 'o'), "", 0),
       3 * kGhStdoutLimit},
      {"one byte over a command's own limit",
       {{"stdout_bytes", 3 * kGhStdoutLimit + 1}},
       std::unexpected(GhError::kInvalidData),
       3 * kGhStdoutLimit},
      {"stderr at the limit",
       {{"stderr_bytes", kGhStderrLimit}},
       gh_output("", std::string(kGhStderrLimit, 'e'), 0)},
      {"stderr one byte over",
       {{"stderr_bytes", kGhStderrLimit + 1}},
       std::unexpected(GhError::kInvalidData)},
      {"exit code 1", {{"stdout", "{}"}, {"exit", 1}}, gh_output("{}", "", 1)},
      {"ended by a signal", {{"stdout", "x"}, {"signal", 9}}, gh_output("x", "", std::nullopt)},
      {"both streams",
       {{"stdout", "caf\u00e9"}, {"stderr_bytes", 2}},
       gh_output("caf\u00e9", "ee", 0)},
  };
  for (const Case& c : cases) {
    scenario(c.scenario);
    GhCommand command = GhCommand::api_get("github.com", "user");
    // Set on every case, so the default cases use kGhStdoutLimit itself.
    command.stdout_limit = c.stdout_limit;
    EXPECT_EQ(runner().run(command), c.expected) << c.name;
  }
}

TEST_F(FakeGh, TimeLimitKillsTheWholeGroup) {
  struct Case {
    const char* name;
    nlohmann::json scenario;
    GhError expected;
  };
  const std::string pid_file = (dir_ / "grandchild").string();
  // A hang alone ends in kUnsuccessful. Output over the limit before the hang must still be
  // reported as kInvalidData, not as a timeout.
  const Case cases[] = {
      {"hanging with a grandchild",
       {{"grandchild", pid_file}, {"hang", true}},
       GhError::kUnsuccessful},
      {"over the stdout limit first",
       {{"grandchild", pid_file}, {"stdout_bytes", kGhStdoutLimit + 1}, {"hang", true}},
       GhError::kInvalidData},
  };
  for (const Case& c : cases) {
    scenario(c.scenario);
    // The callback returns false when a try proved nothing, so that with_growing_time_limit tries
    // again, and true once the checks have run.
    test_support::with_growing_time_limit(500ms, [&](std::chrono::milliseconds limit) {
      // Removing the file first keeps a pid from an earlier try from being read as this run's.
      std::filesystem::remove(pid_file);
      const auto result =
          run_within_deadline(runner(limit), GhCommand::api_get("github.com", "user"), pid_file);
      // The fake writes the file whole once its grandchild runs; no file, no grandchild yet.
      // A case about the output limit needs its output read before the time limit fires.
      std::string pid = test_support::read_file(pid_file);
      const bool timed_out = result == std::unexpected(GhError::kUnsuccessful);
      // Retry when no grandchild had started yet, or when the time limit fired before the
      // oversized output was read in the kInvalidData case.
      if (pid.empty() || (timed_out && c.expected != GhError::kUnsuccessful)) return false;
      EXPECT_EQ(result, std::unexpected(c.expected)) << c.name;
      // The grandchild is not the direct child, so its death shows the runner killed the whole
      // process group.
      EXPECT_TRUE(test_support::process_is_gone(std::stoi(pid))) << c.name;
      return true;
    });
  }
}

TEST_F(FakeGh, AGrandchildLeftBehindAfterANormalExitIsKilled) {
  const std::string pid_file = (dir_ / "grandchild").string();
  scenario({{"grandchild", pid_file}, {"stdout", "done"}});
  // Run on a worker thread, since a surviving grandchild could keep the output pipes open and
  // stall the run.
  EXPECT_EQ(run_within_deadline(runner(), GhCommand::api_get("github.com", "user"), pid_file),
            gh_output("done", "", 0));
  // The fake exited normally, so the runner itself had to kill the process it left behind.
  EXPECT_TRUE(test_support::process_is_gone(std::stoi(test_support::read_file(pid_file))));
}

TEST_F(FakeGh, LargeInputToAChildThatExitsEarlyIsIo) {
  scenario({{"read_stdin", false}});
  GhCommand command = GhCommand::api_get("github.com", "user");
  // 8 << 20 is 8 MiB, far beyond a pipe's buffer, so writing it to a child that exits without
  // reading fails, and that failure must come back as kIo.
  command.stdin = std::string(8 << 20, 'x');
  EXPECT_EQ(runner().run(command), std::unexpected(GhError::kIo));
}

TEST_F(FakeGh, AProgramThatCannotStartIsIo) {
  // A program that cannot start is kIo, unlike a program that started and failed, which is
  // kUnsuccessful.
  SystemGhRunner missing{dir_ / "no-gh", kGhTimeout};
  EXPECT_EQ(missing.run(GhCommand::api_get("github.com", "user")), std::unexpected(GhError::kIo));
}

TEST_F(FakeGh, AuthStatusReadsOnlyASuccessfulRun) {
  const std::string signed_in =
      R"({"hosts":{"github.com":[{"state":"success","active":true,"login":"octo"}]}})";
  scenario({{"stdout", signed_in}});
  EXPECT_EQ(gh_auth_status(runner(), "github.com"), GhAuthState::signed_in("octo"));
  EXPECT_EQ(record()["args"].get<std::vector<std::string>>(),
            GhCommand::auth_status("github.com").args);
  // A nonzero exit is kUnsuccessful even with valid JSON on stdout, so the JSON is read only after
  // a successful run.
  scenario({{"stdout", signed_in}, {"exit", 1}});
  EXPECT_EQ(gh_auth_status(runner(), "github.com"), std::unexpected(GhError::kUnsuccessful));
  scenario({{"stdout", "not json"}});
  EXPECT_EQ(gh_auth_status(runner(), "github.com"), std::unexpected(GhError::kInvalidData));
}

class GhDiscovery : public ::testing::Test {
 protected:
  // PATH lists two empty folders and HOME points into the temporary folder, so only files the test
  // makes can be found. folder-named-gh/gh is a folder, used to check that folders are skipped.
  GhDiscovery() {
    std::filesystem::create_directories(dir_ / "path-a");
    std::filesystem::create_directories(dir_ / "path-b");
    std::filesystem::create_directories(dir_ / "home/.local/bin");
    std::filesystem::create_directories(dir_ / "folder-named-gh/gh");
    env_.set("TARNWICK_GH_PATH", std::nullopt);
    env_.set("PATH", (dir_ / "path-a").string() + ":" + (dir_ / "path-b").string());
    env_.set("HOME", (dir_ / "home").string());
  }

  // The file is a bare shell script; mode defaults to 0755, and 0644 is used where execute
  // permission should not matter.
  std::filesystem::path make_file(const std::string& relative, mode_t mode = 0755) {
    std::filesystem::path path = dir_ / relative;
    test_support::write_file(path, "#!/bin/sh\n");
    ::chmod(path.c_str(), mode);
    return path;
  }

  // Every runner that discovery finds must carry a 30 second timeout.
  std::optional<std::filesystem::path> discovered() {
    auto runner = SystemGhRunner::discover();
    if (runner) {
      EXPECT_EQ(runner->timeout, 30s);
    }
    return runner ? std::optional(runner->program) : std::nullopt;
  }

  TempDir dir_;
  ScopedEnv env_;
};

TEST_F(GhDiscovery, ExplicitPathComesFirstWhenItNamesAFile) {
  auto on_path = make_file("path-b/gh");
  auto explicit_file = make_file("explicit-gh", 0644);  // execute permission plays no part
  struct Case {
    const char* name;
    std::optional<std::string> explicit_value;
    std::filesystem::path expected;
  };
  // Only an absolute path naming an existing file wins. A relative path, a folder, a missing file,
  // an empty value or no value falls back to PATH, where path-b holds the only gh.
  const Case cases[] = {
      {"absolute file", explicit_file.string(), explicit_file},
      {"relative path ignored", "explicit-gh", on_path},
      {"folder ignored", (dir_ / "folder-named-gh").string(), on_path},
      {"missing file ignored", (dir_ / "nothing").string(), on_path},
      {"empty ignored", "", on_path},
      {"unset", std::nullopt, on_path},
  };
  for (const Case& c : cases) {
    env_.set("TARNWICK_GH_PATH", c.explicit_value);
    EXPECT_EQ(discovered(), c.expected) << c.name;
  }
}

TEST_F(GhDiscovery, PathEntriesInOrderThenTheHomeFolder) {
  // The home folder's ~/.local/bin/gh is used only while no PATH entry has gh.
  auto home_gh = make_file("home/.local/bin/gh");
  EXPECT_EQ(discovered(), home_gh);
  auto later = make_file("path-b/gh");
  EXPECT_EQ(discovered(), later);
  auto first = make_file("path-a/gh");
  EXPECT_EQ(discovered(), first);
  // A folder named gh on the path is passed over.
  env_.set("PATH", (dir_ / "folder-named-gh").string() + ":" + (dir_ / "path-b").string());
  // The folder entry is skipped, so the search goes on to path-b.
  EXPECT_EQ(discovered(), later);
}

TEST_F(GhDiscovery, NothingFoundIsNone) {
  // Discovery also looks in these fixed places, so a gh there would make the result non-empty and
  // the test meaningless.
  for (const char* fixed : {"/opt/homebrew/bin/gh", "/usr/local/bin/gh", "/usr/bin/gh"}) {
    if (std::filesystem::exists(fixed)) GTEST_SKIP() << fixed << " exists on this machine";
  }
  EXPECT_EQ(discovered(), std::nullopt);
}

}  // namespace
}  // namespace tarnwick::gh
