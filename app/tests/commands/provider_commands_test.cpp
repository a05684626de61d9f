// The Provider Connection, harness-account and capability commands through the command surface:
// what each answers, which events come before the answer, and that refusals push nothing.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/json.h"
#include "commands/command_support.h"
#include "commands_test_support.h"
#include "config/provider_connections.h"
#include "session/grillings/projection.h"
#include "session/runners/harness_accounts.h"
#include "support/child_test_support.h"

namespace tarnwick::commands {
namespace {

using namespace test_support;
using tarnwick::test_support::fakes_dir;

namespace json = base::json;

constexpr const char* kConfigurationFailed =
    R"({"err":{"code":"connection_configuration_failed","message":"The machine-local Connection configuration could not be updated."}})";
constexpr const char* kProviderUnavailable =
    R"({"err":{"code":"provider_connection_unavailable","message":"The Provider Connection is unavailable."}})";
constexpr const char* kUnknownId = "00000000-0000-4000-8000-0000000000aa";

json::Value parsed(const std::string& text) {
  auto value = json::parse(text);
  EXPECT_TRUE(value) << text;
  return value ? *value : json::Value();
}

// The surface with the harness accounts registered: the fake codex (signed out, as it answers
// without a scenario) and no claude.
class ProviderCommands : public Surface {
 protected:
  ProviderCommands() {
    surface.register_accounts(std::make_shared<const session::ManagedHarnessAccounts>(
        f.default_root(), [] { return std::optional(fakes_dir() / "codex"); },
        [] { return std::nullopt; }, std::make_shared<const harness::SystemProcessRunner>()));
  }

  // The "ok" value of a reply envelope.
  json::Value ok_of(const std::string& envelope) {
    json::Value reply = parsed(envelope);
    const json::Value* ok = reply.find("ok");
    EXPECT_NE(ok, nullptr) << envelope;
    return ok ? *ok : json::Value();
  }
  std::string id_request(const std::string& id) {
    return R"({"request":{"providerConnectionId":")" + id + R"("}})";
  }
  // Calls and checks that exactly `events` workspace events came between the call and the
  // answer, all before it.
  std::string call_counting(const std::string& name, const std::string& args, int events) {
    const std::size_t before = platform.lines().size();
    const std::string id = send(name, args);
    const int at = reply_index(id);
    EXPECT_GE(at, 0) << name;
    const auto lines = platform.lines();
    int seen = 0;
    for (int i = static_cast<int>(before); i < at; ++i) {
      if (lines[i].starts_with("event grilling-workspace-updated")) ++seen;
    }
    EXPECT_EQ(seen, events) << name << " " << args;
    return at < 0 ? "<no reply>" : lines[at].substr(("reply " + id + " ").size());
  }
  // The payload of the last workspace event.
  json::Value last_workspace() {
    const auto lines = platform.lines();
    for (auto it = lines.rbegin(); it != lines.rend(); ++it) {
      const std::string prefix = "event grilling-workspace-updated ";
      if (it->starts_with(prefix)) return parsed(it->substr(prefix.size()));
    }
    return json::Value();
  }

  // The connection the fixture configured before start-up, active once loaded.
  std::string first_provider_id() {
    auto file = config::provider_connections::decode(tarnwick::test_support::read_file(
        f.config_dir() / std::string(config::kProviderConnectionsFile)));
    EXPECT_TRUE(file && !file->connections.empty());
    return file ? file->connections.front().id.to_string() : std::string();
  }
};

TEST_F(ProviderCommands, QueriesAnswerFromTheSnapshot) {
  start_and_wait();
  const json::Value list = ok_of(call("list_provider_connections"));
  ASSERT_TRUE(list.is_array());
  ASSERT_EQ(list.as_array().size(), 1u);
  EXPECT_EQ(list.as_array()[0].find("id")->as_string(), first_provider_id());
  EXPECT_EQ(list.as_array()[0].find("credentialStatus")->as_string(), "native_login");

  EXPECT_EQ(ok_of(call("provider_connection_status", id_request(first_provider_id()))),
            list.as_array()[0]);
  // An upper-case id names the same connection.
  std::string upper = first_provider_id();
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  EXPECT_EQ(ok_of(call("provider_connection_status", id_request(upper))), list.as_array()[0]);
  EXPECT_EQ(call("provider_connection_status", id_request(kUnknownId)), kProviderUnavailable);

  const json::Value chain = ok_of(call("get_runtime_capabilities"));
  EXPECT_EQ(chain.find("state")->as_string(), "ready");
  EXPECT_EQ(chain.find("providerConnections")->as_array().size(), 1u);
  EXPECT_EQ(platform.count("event "), load_events) << "only the start-up workspace";
}

TEST_F(ProviderCommands, EachAddCommandMakesItsKindAndPushesTheWorkspace) {
  start_and_wait();
  struct Case {
    std::string command;
    std::string args;
    std::string kind;
    std::string harness;
  };
  const std::vector<Case> cases = {
      {"add_openai_subscription_connection", R"({"request":{"name":"Sub A"}})",
       "openai_subscription", "codex"},
      {"add_anthropic_subscription_connection", R"({"request":{"name":"Sub B"}})",
       "anthropic_subscription", "claude"},
      {"add_openrouter_connection", R"({"request":{"name":"Router","apiKey":"sk-or"}})",
       "openrouter_api_key", "codex"},
      {"add_anthropic_api_key_connection", R"({"request":{"name":"Key","apiKey":"sk-an"}})",
       "anthropic_api_key", "claude"},
  };
  for (const auto& c : cases) {
    const json::Value added = ok_of(call_counting(c.command, c.args, 1));
    EXPECT_EQ(added.find("kind")->as_string(), c.kind) << c.command;
    EXPECT_EQ(added.find("harness")->as_string(), c.harness) << c.command;
    const json::Value workspace = last_workspace();
    const auto& shown = workspace.find("providerConnections")->as_array();
    EXPECT_EQ(shown.back(), added) << c.command;
    // The connection configured at start-up stays active.
    EXPECT_EQ(workspace.find("activeProviderConnectionId")->as_string(), first_provider_id());
  }
}

TEST_F(ProviderCommands, RefusedChangesAnswerTheExactErrorAndPushNothing) {
  start_and_wait();
  const std::vector<std::pair<std::string, std::string>> refusals = {
      {"add_openai_subscription_connection", R"({"request":{"name":"   "}})"},
      {"add_anthropic_subscription_connection", R"({"request":{"name":""}})"},
      {"add_openrouter_connection", R"({"request":{"name":"Router","apiKey":"  "}})"},
      {"add_anthropic_api_key_connection", R"({"request":{"name":" ","apiKey":"sk"}})"},
      {"rotate_provider_credential",
       R"({"request":{"providerConnectionId":")" + first_provider_id() + R"(","apiKey":"sk"}})"},
      {"rotate_provider_credential", R"({"request":{"providerConnectionId":")" +
                                         std::string(kUnknownId) + R"(","apiKey":"sk"}})"},
      {"remove_provider_connection", id_request(kUnknownId)},
  };
  for (const auto& [command, args] : refusals) {
    EXPECT_EQ(call_counting(command, args, 0), kConfigurationFailed) << command << " " << args;
  }
  EXPECT_EQ(call_counting("select_active_provider_connection", id_request(kUnknownId), 0),
            kProviderUnavailable);
  EXPECT_EQ(platform.count("event "), load_events);
}

TEST_F(ProviderCommands, SelectAnswersTheWorkspaceItPushesAndRemoveAnswersNull) {
  start_and_wait();
  const json::Value second =
      ok_of(call("add_anthropic_subscription_connection", R"({"request":{"name":"Two"}})"));
  const std::string second_id = second.find("id")->as_string();

  const std::string answer =
      call_counting("select_active_provider_connection", id_request(second_id), 1);
  const json::Value workspace = ok_of(answer);
  EXPECT_EQ(workspace.find("activeProviderConnectionId")->as_string(), second_id);
  EXPECT_EQ(workspace, last_workspace()) << "the hook receives the answered snapshot";
  // Selecting the active one again still saves and pushes.
  call_counting("select_active_provider_connection", id_request(second_id), 1);

  EXPECT_EQ(call_counting("remove_provider_connection", id_request(second_id), 1),
            R"({"ok":null})");
  EXPECT_EQ(last_workspace().find("activeProviderConnectionId")->as_string(), first_provider_id());
  EXPECT_EQ(call_counting("remove_provider_connection", id_request(first_provider_id()), 1),
            R"({"ok":null})");
  EXPECT_TRUE(last_workspace().find("activeProviderConnectionId")->is_null());
  EXPECT_EQ(ok_of(call("list_provider_connections")), json::Value(json::Value::Array{}));
}

TEST_F(ProviderCommands, ChangesBeforeStartUpAreRefusedAtOnce) {
  register_runtime(false);
  EXPECT_EQ(call("add_openai_subscription_connection", R"({"request":{"name":"Early"}})"),
            kUnavailable);
  EXPECT_EQ(call("recheck_harness_accounts"), kUnavailable);
  EXPECT_EQ(platform.count("event "), 0u) << "neither event before the runtime loaded";
}

std::string expected_accounts() {
  harness::HarnessAccountStatus codex;
  codex.harness_id = "codex";
  codex.state = harness::HarnessAccountState::kSignedOut;
  harness::HarnessAccountStatus claude;
  claude.harness_id = "claude";
  claude.state = harness::HarnessAccountState::kNotInstalled;
  std::vector<contract::HarnessAccountStatusDto> list = {
      session::project_harness_account_status(codex),
      session::project_harness_account_status(claude)};
  return *contract::to_json(list);
}

TEST_F(ProviderCommands, AccountsAreReadWithoutTheRuntime) {
  const std::string list = expected_accounts();
  EXPECT_NE(list.find(R"("signInCommand":"codex login")"), std::string::npos);
  EXPECT_NE(list.find(R"("signInCommand":"npm install -g @anthropic-ai/claude-code")"),
            std::string::npos);
  EXPECT_EQ(call("get_harness_accounts"), R"({"ok":)" + list + "}");
  EXPECT_EQ(platform.count("event "), 0u);
}

TEST_F(ProviderCommands, RecheckRebuildsThenPushesTheWorkspaceThenTheAccountsThenAnswers) {
  start_and_wait();
  const int builds = f.control->builds;
  const std::size_t before = platform.lines().size();
  const std::string id = send("recheck_harness_accounts", "{}");
  const int answer = reply_index(id);
  ASSERT_GE(answer, 0);
  const auto lines = platform.lines();
  const std::vector<std::string> between(lines.begin() + static_cast<long>(before),
                                         lines.begin() + answer + 1);
  ASSERT_EQ(between.size(), 3u);
  EXPECT_TRUE(between[0].starts_with("event grilling-workspace-updated ")) << between[0];
  EXPECT_EQ(between[1], "event harness-accounts-updated " + expected_accounts());
  EXPECT_EQ(between[2], "reply " + id + R"( {"ok":)" + expected_accounts() + "}");
  EXPECT_EQ(f.control->builds, builds + 1);
}

}  // namespace
}  // namespace tarnwick::commands
