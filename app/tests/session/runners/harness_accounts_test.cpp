// The harness-account check: the codex app-server client against the fake `codex` (every fault
// of its line protocol, and the reply deadline that kills a silent server with its group), the
// client's framing and reply matching over scripted lines, and `claude auth status`.

#include "session/runners/harness_accounts.h"

#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

#include "base/json.h"
#include "session/runners/codex_app_server.h"
#include "support/child_test_support.h"

namespace tarnwick::session {
namespace {

using harness::HarnessAccountState;
using harness::HarnessAccountStatus;
using tarnwick::test_support::fakes_dir;
using tarnwick::test_support::process_is_gone;
using tarnwick::test_support::read_file;
using tarnwick::test_support::ScopedEnv;
using tarnwick::test_support::TempDir;
using tarnwick::test_support::with_growing_time_limit;
using tarnwick::test_support::write_file;

namespace json = base::json;
using namespace std::chrono_literals;

// Builds an expected status field by field. Identity and plan default to absent, matching statuses
// that carry neither.
HarnessAccountStatus status_of(std::string harness_id, HarnessAccountState state,
                               std::optional<std::string> identity = std::nullopt,
                               std::optional<std::string> plan = std::nullopt) {
  HarnessAccountStatus status;
  status.harness_id = std::move(harness_id);
  status.state = state;
  status.identity = std::move(identity);
  status.plan = std::move(plan);
  return status;
}

// The fake codex on its own, with a scenario and a record file per test.
class FakeCodexAccounts : public ::testing::Test {
 protected:
  // Points the fake codex at this test's scenario file and record file through environment
  // variables held by env. It also creates the working folder the fake is started in and begins
  // from an empty scenario object.
  FakeCodexAccounts() {
    std::filesystem::create_directories(work());
    env.set("FAKE_CODEX_SCENARIO", (dir / "codex-scenario.json").string());
    env.set("FAKE_CODEX_RECORD", (dir / "codex-record.json").string());
    scenario(R"({})");
  }

  // The folder passed to ManagedHarnessAccounts as the working directory. The handshake test
  // checks that the fake ran there.
  std::filesystem::path work() const { return dir / "work"; }
  // A new scenario, and no record of an earlier run.
  void scenario(const std::string& text) {
    // Removing the old record means record() shows only the next run. A run that records nothing
    // then reads as an empty json::Value.
    write_file(dir / "codex-scenario.json", text);
    std::filesystem::remove(dir / "codex-record.json");
  }
  json::Value record() const {
    auto parsed = json::parse(read_file(dir / "codex-record.json"));
    // A missing or unparsable record reads as a default json::Value. find() on it then yields
    // null, requests() returns empty and recorded_pid() returns 0.
    return parsed ? *parsed : json::Value();
  }
  // The fake's own pid, as it recorded it; 0 when it recorded nothing.
  pid_t recorded_pid() const {
    const json::Value value = record();
    const json::Value* pid = value.find("pid");
    // Anything other than an unsigned pid, including no pid at all, gives 0. Tests read 0 as "the
    // fake never recorded itself".
    return pid != nullptr && pid->is_unsigned() ? static_cast<pid_t>(pid->as_unsigned()) : 0;
  }
  std::vector<std::string> requests() const {
    std::vector<std::string> out;
    const json::Value value = record();
    // Each request is recorded as the text line the fake received, and tests compare it verbatim
    // against kInitialize and the other constants.
    if (const auto* list = value.find("requests"); list != nullptr && list->is_array()) {
      for (const auto& line : list->as_array()) out.push_back(line.as_string());
    }
    return out;
  }

  // The codex finder returns the fake's path only when codex_installed is set, and the claude
  // finder never finds anything. The real system process runner starts the children, and deadline
  // bounds each wait for a reply.
  ManagedHarnessAccounts accounts(bool codex_installed = true,
                                  std::chrono::nanoseconds deadline = kCodexReplyDeadline) const {
    ManagedHarnessAccounts::Finder codex = [installed = codex_installed] {
      return installed ? std::optional(fakes_dir() / "codex") : std::nullopt;
    };
    return ManagedHarnessAccounts(
        work(), codex, [] { return std::nullopt; },
        std::make_shared<const harness::SystemProcessRunner>(), deadline);
  }
  // statuses() lists codex first and then claude. With claude never found, the list has two
  // entries and the first is codex.
  HarnessAccountStatus codex_status(std::chrono::nanoseconds deadline = kCodexReplyDeadline) {
    auto list = accounts(true, deadline).statuses();
    EXPECT_EQ(list.size(), 2u);
    return list.front();
  }

  TempDir dir;
  ScopedEnv env;
};

// The exact lines the client must write, in order: initialize with id 1, the initialized
// notification without an id, then account/read with id 2. Tests compare them byte for byte, so
// key order and spacing matter.
constexpr const char* kInitialize =
    R"({"id":1,"method":"initialize","params":{"capabilities":{"experimentalApi":true},"clientInfo":{"name":"Tarnwick","version":"0.1.0"}}})";
constexpr const char* kInitialized = R"({"method":"initialized"})";
constexpr const char* kAccountRead =
    R"({"id":2,"method":"account/read","params":{"refreshToken":false}})";

// With neither finder returning a path, both harnesses report kNotInstalled, codex first.
TEST_F(FakeCodexAccounts, NeitherToolInstalledGivesTwoNotInstalledStatuses) {
  EXPECT_EQ(accounts(false).statuses(),
            (std::vector{status_of("codex", HarnessAccountState::kNotInstalled),
                         status_of("claude", HarnessAccountState::kNotInstalled)}));
}

// The API keys are set in this process's environment first. The record's env_names must list
// neither, which shows the codex child starts without them. The test also checks the three
// handshake lines, the working folder, and that the account's email and planType become identity
// and plan.
TEST_F(FakeCodexAccounts, ShakesHandsAndReadsTheAccountWithoutApiKeysInTheFolder) {
  env.set("OPENAI_API_KEY", "sk-must-not-reach-codex");
  env.set("OPENROUTER_API_KEY", "or-must-not-reach-codex");
  scenario(R"({"app_server":{"account":{"account":{"type":"chatgpt","email":"ada@example.invalid",
      "planType":"pro"},"requiresOpenaiAuth":true}}})");

  EXPECT_EQ(codex_status(),
            status_of("codex", HarnessAccountState::kConnected, "ada@example.invalid", "pro"));
  EXPECT_EQ(requests(), (std::vector<std::string>{kInitialize, kInitialized, kAccountRead}));
  const json::Value seen = record();
  ASSERT_NE(seen.find("cwd"), nullptr);
  EXPECT_EQ(seen.find("cwd")->as_string(), work().string());
  for (const auto& name : seen.find("env_names")->as_array()) {
    EXPECT_NE(name.as_string(), "OPENAI_API_KEY");
    EXPECT_NE(name.as_string(), "OPENROUTER_API_KEY");
  }
  // Each check starts and ends its own server.
  ASSERT_NE(recorded_pid(), 0);
  // By the time statuses() returns, the pid the fake recorded must no longer exist.
  EXPECT_TRUE(process_is_gone(recorded_pid()));
}

TEST_F(FakeCodexAccounts, AnswersThatReadAsAStatus) {
  // Scenario replies paired with the status each must produce. An empty scenario reads as signed
  // out. The apiKey and amazonBedrock types connect with no identity and give snake_case plan
  // names. An unknown type or a null account is unavailable.
  const std::vector<std::pair<std::string, HarnessAccountStatus>> cases = {
      {R"({})", status_of("codex", HarnessAccountState::kSignedOut)},
      {R"({"app_server":{"notifications":true,"account":{"account":{"type":"apiKey"},
          "requiresOpenaiAuth":false}}})",
       status_of("codex", HarnessAccountState::kConnected, std::nullopt, "api_key")},
      {R"({"app_server":{"spaces":true,"account":{"account":{"type":"amazonBedrock"},
          "requiresOpenaiAuth":false}}})",
       status_of("codex", HarnessAccountState::kConnected, std::nullopt, "amazon_bedrock")},
      {R"({"app_server":{"account":{"account":{"type":"somethingElse"},
          "requiresOpenaiAuth":false}}})",
       status_of("codex", HarnessAccountState::kUnavailable)},
      {R"({"app_server":{"account":{"account":null}}})",
       status_of("codex", HarnessAccountState::kUnavailable)},
  };
  for (const auto& [text, expected] : cases) {
    scenario(text);
    EXPECT_EQ(codex_status(), expected) << text;
  }
}

TEST_F(FakeCodexAccounts, EveryProtocolFaultMakesCodexUnavailable) {
  // Each fault kind is injected at each of the two requests, twelve runs in all.
  for (const std::string at : {"initialize", "account/read"}) {
    for (const std::string kind :
         {"error", "wrong_id", "invalid_json", "array", "no_result", "eof"}) {
      // The scenario text is built by concatenation. at and kind are plain words, so no JSON
      // escaping is needed.
      scenario(R"({"app_server":{"fault":{"at":")" + at + R"(","kind":")" + kind + R"("}}})");
      EXPECT_EQ(codex_status(), status_of("codex", HarnessAccountState::kUnavailable))
          << at << " " << kind;
      // Whether the fault came at the first or the second request, the fake must have started and
      // then be gone. The request count checked next is 1 for initialize and 3 for account/read.
      ASSERT_NE(recorded_pid(), 0) << at << " " << kind;
      EXPECT_TRUE(process_is_gone(recorded_pid())) << at << " " << kind;
      // A broken handshake sends nothing after it.
      EXPECT_EQ(requests().size(), at == "initialize" ? 1u : 3u) << at << " " << kind;
    }
  }
}

// Each hang point gets its own grandchild file, named by the length of at (10 or 12 characters),
// so the two runs never share one. The lambda returns false for an attempt too short for the fake
// to write both files.
TEST_F(FakeCodexAccounts, ASilentServerIsKilledWithItsGroupAtTheDeadline) {
  for (const std::string at : {"initialize", "account/read"}) {
    const auto grandchild_file = dir / ("grandchild-" + std::to_string(at.size()));
    scenario(R"({"grandchild":")" + grandchild_file.string() +
             R"(","app_server":{"fault":{"at":")" + at + R"(","kind":"hang"}}})");
    with_growing_time_limit(500ms, [&](std::chrono::milliseconds deadline) {
      // Both files are removed before each attempt, so leftovers from an earlier attempt cannot
      // pass for this one.
      std::filesystem::remove(grandchild_file);
      std::filesystem::remove(dir / "codex-record.json");
      EXPECT_EQ(codex_status(deadline), status_of("codex", HarnessAccountState::kUnavailable))
          << at;
      // The fake starts its grandchild, then records itself: both or it was killed too early.
      const std::string grandchild = read_file(grandchild_file);
      if (grandchild.empty() || recorded_pid() == 0) return false;
      EXPECT_TRUE(process_is_gone(recorded_pid())) << at;
      // The grandchild file holds the grandchild's pid as decimal text. That process must be gone
      // too, which shows the kill reached the fake's whole group and not only the fake.
      EXPECT_TRUE(process_is_gone(static_cast<pid_t>(std::stol(grandchild)))) << at;
      return true;
    });
  }
}

// The claude check runs the fake claude with the arguments auth and status in the given folder. It
// maps loggedIn, email and subscriptionType to a connected status with identity and plan. Codex is
// never found here, so it stays not installed.
TEST(ClaudeAccount, IsReadFromAuthStatusInTheWorkingFolder) {
  TempDir dir;
  ScopedEnv env;
  env.set("FAKE_CLAUDE_SCENARIO", (dir / "claude.json").string());
  env.set("FAKE_CLAUDE_LOG", (dir / "claude-log.jsonl").string());
  // The scenario's stdout value is itself a JSON string, hence the escaped quotes inside the raw
  // literal.
  write_file(dir / "claude.json",
             R"({"auth":{"stdout":"{\"loggedIn\":true,\"authMethod\":\"claude.ai\",)"
             R"(\"email\":\"grace@example.invalid\",\"subscriptionType\":\"max\"}"}})");
  ManagedHarnessAccounts accounts(
      dir.path(), [] { return std::nullopt; }, [] { return std::optional(fakes_dir() / "claude"); },
      std::make_shared<const harness::SystemProcessRunner>());

  EXPECT_EQ(accounts.statuses(),
            (std::vector{status_of("codex", HarnessAccountState::kNotInstalled),
                         status_of("claude", HarnessAccountState::kConnected,
                                   "grace@example.invalid", "max")}));
  // The log is parsed as a single JSON value, so this expects exactly one logged invocation.
  auto logged = json::parse(read_file(dir / "claude-log.jsonl"));
  ASSERT_TRUE(logged);
  EXPECT_EQ(logged->find("cwd")->as_string(), dir.path().string());
  EXPECT_EQ(logged->find("args")->as_array(), (json::Value::Array{"auth", "status"}));
}

// --- The client over scripted lines -------------------------------------------------------------

struct Script {
  std::deque<std::string> replies;  // handed out one per read; empty: end of output
  std::vector<std::string> written;
  // spawned counts the factory's spawns. dropped counts ScriptedProcess destructions, that is, the
  // servers the client has let go.
  int spawned = 0;
  int dropped = 0;
  bool silent = false;  // reads time out instead of ending
};

// Stands in for a server process. Writes are logged. Each read pops the next scripted reply and
// appends a newline. An empty queue reads as the process ending (kProcess), and silent reads as a
// timeout (kTimedOut). The deadline argument is ignored.
class ScriptedProcess final : public JsonLineProcess {
 public:
  explicit ScriptedProcess(std::shared_ptr<Script> script) : script_(std::move(script)) {}
  // Counting destructions lets tests see when the transport discards its server.
  ~ScriptedProcess() override { ++script_->dropped; }
  AppServerResult<void> write_line(std::string_view text) override {
    script_->written.emplace_back(text);
    return {};
  }
  AppServerResult<std::string> read_line(AppServerClock::time_point) override {
    if (script_->silent) {
      return std::unexpected(CodexAppServerError{CodexAppServerErrorKind::kTimedOut});
    }
    if (script_->replies.empty()) {
      return std::unexpected(CodexAppServerError{CodexAppServerErrorKind::kProcess});
    }
    std::string line = script_->replies.front() + "\n";
    script_->replies.pop_front();
    return line;
  }

 private:
  std::shared_ptr<Script> script_;
};

// Each spawn returns a new process over the same shared Script, so replies and logs carry across
// respawns.
class ScriptedFactory final : public CodexAppServerProcessFactory {
 public:
  explicit ScriptedFactory(std::shared_ptr<Script> script) : script_(std::move(script)) {}
  AppServerResult<std::unique_ptr<JsonLineProcess>> spawn(
      const std::filesystem::path&) const override {
    ++script_->spawned;
    return std::make_unique<ScriptedProcess>(script_);
  }

 private:
  std::shared_ptr<Script> script_;
};

// Two calls on one transport spawn only once. The handshake with id 1 runs only before the first
// call. account/read then goes out with ids 2 and 3, carrying each call's argument as
// refreshToken.
TEST(CodexAppServerClient, ReusesItsServerWithCountingIds) {
  auto script = std::make_shared<Script>();
  script->replies = {R"({"id":1,"result":{}})", R"({"id":2,"result":"first"})",
                     R"({"id":3,"result":"second"})"};
  StdioCodexAppServerTransport transport(std::make_shared<ScriptedFactory>(script), "/");

  EXPECT_EQ(transport.call(false), json::Value("first"));
  EXPECT_EQ(transport.call(true), json::Value("second"));
  EXPECT_EQ(script->spawned, 1);
  EXPECT_EQ(script->written,
            (std::vector<std::string>{
                kInitialize, kInitialized, kAccountRead,
                R"({"id":3,"method":"account/read","params":{"refreshToken":true}})"}));
}

// Follows when the transport keeps or drops its process. An error reply to initialize drops it. A
// stream that ends after the handshake keeps it. A timeout drops it. After a drop, the next call
// spawns a new server and shakes hands again.
TEST(CodexAppServerClient, AFailedHandshakeOrALateReplyDropsTheServer) {
  auto script = std::make_shared<Script>();
  StdioCodexAppServerTransport transport(std::make_shared<ScriptedFactory>(script), "/");

  script->replies = {R"({"id":1,"error":{"code":1}})"};
  EXPECT_EQ(transport.call(false),
            std::unexpected(CodexAppServerError{CodexAppServerErrorKind::kProtocol}));
  EXPECT_EQ(script->dropped, 1);

  // A failure after the handshake keeps the server.
  script->replies = {R"({"id":1,"result":{}})", R"({"method":"note"})"};
  // The handshake succeeds on a newly spawned second server. The notification is skipped, then the
  // empty queue ends the read with kProcess. dropped stays 1, so this server is kept.
  EXPECT_EQ(transport.call(false),
            std::unexpected(CodexAppServerError{CodexAppServerErrorKind::kProcess}));
  EXPECT_EQ(script->spawned, 2);
  EXPECT_EQ(script->dropped, 1);

  // A reply that does not come in time drops it.
  script->silent = true;
  // The kept server is reused, so no handshake is sent and spawned stays 2. The read times out,
  // and the server is destroyed.
  EXPECT_EQ(transport.call(false),
            std::unexpected(CodexAppServerError{CodexAppServerErrorKind::kTimedOut}));
  EXPECT_EQ(script->spawned, 2);
  EXPECT_EQ(script->dropped, 2);

  // The next call starts a new server whose ids count from 2 again.
  script->silent = false;
  script->written.clear();
  script->replies = {R"({"id":1,"result":{}})", R"({"id":2,"result":"fresh"})"};
  // The third server repeats the handshake, so the ids go 1 and then 2 again, and the written
  // lines match the first call's exactly.
  EXPECT_EQ(transport.call(false), json::Value("fresh"));
  EXPECT_EQ(script->spawned, 3);
  EXPECT_EQ(script->written, (std::vector<std::string>{kInitialize, kInitialized, kAccountRead}));
}

// read_response reads lines until it finds id 7. Notifications and requests with non-numeric ids
// are skipped. The matched reply's result is returned even when it is null, and surrounding
// whitespace is accepted. Every other line is a protocol error: a top-level array, broken JSON,
// another numeric id, 7 written as 7.0, "7" or -7, a missing id, or an error reply. Running out of
// lines gives kProcess.
TEST(CodexAppServerClient, ReadResponseMatchesOnlyItsOwnReply) {
  const auto ok = [](json::Value v) { return AppServerResult<json::Value>(std::move(v)); };
  const AppServerResult<json::Value> protocol =
      std::unexpected(CodexAppServerError{CodexAppServerErrorKind::kProtocol});
  const AppServerResult<json::Value> ended =
      std::unexpected(CodexAppServerError{CodexAppServerErrorKind::kProcess});
  const std::vector<std::pair<std::vector<std::string>, AppServerResult<json::Value>>> cases = {
      {{R"({"id":7,"result":{"a":1}})"}, ok(json::Value::Object{{"a", 1}})},
      {{R"(  {"id":7,"result":null}   )"}, ok(json::Value())},
      {{R"({"method":"n"})", R"({"id":"x","method":"ask"})", R"({"id":7,"result":1})"}, ok(1)},
      {{R"([{"id":7,"result":1}])"}, protocol},
      {{R"({"id":7,"result":)"}, protocol},
      {{R"({"id":8,"result":1})", R"({"id":7,"result":1})"}, protocol},
      {{R"({"id":7.0,"result":1})"}, protocol},
      {{R"({"id":"7","result":1})"}, protocol},
      {{R"({"id":-7,"result":1})"}, protocol},
      {{R"({"result":1})"}, protocol},
      {{R"({"id":7,"error":{"code":-1}})"}, protocol},
      {{R"({"method":"n"})"}, ended},
  };
  for (const auto& [lines, expected] : cases) {
    auto script = std::make_shared<Script>();
    script->replies.assign(lines.begin(), lines.end());
    ScriptedProcess process(script);
    // The deadline passed is now. ScriptedProcess ignores it, so no case times out.
    EXPECT_EQ(read_response(process, 7, AppServerClock::now()), expected) << lines.front();
  }
}

}  // namespace
}  // namespace tarnwick::session
