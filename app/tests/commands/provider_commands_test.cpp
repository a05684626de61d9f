// The Provider Connection, harness-account and capability commands through the command surface:
// what each answers, which events come before the answer, and that refusals push nothing.

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdint>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "../session/test_support/managed_test_support.h"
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
constexpr const char* kWorkspaceEvent = "event grilling-workspace-updated ";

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
  // Starts the runtime with a second Provider Connection, not yet selected; its id.
  std::string start_with_second_connection() {
    start_and_wait();
    return ok_of(call("add_anthropic_subscription_connection", R"({"request":{"name":"Two"}})"))
        .find("id")
        ->as_string();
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

// Occupies every thread of a task runtime until released: a task that is due to go on then waits
// for them, while the test does what must come first. The holding tasks share what they wait on,
// so that a test that ends before they have woken leaves them nothing gone to wait on.
class HeldThreads {
 public:
  // Returns once every thread is held.
  bool hold(async::Runtime& tasks) {
    const std::size_t threads = async::RuntimeOptions{}.worker_threads;
    for (std::size_t i = 0; i < threads; ++i) {
      tasks.spawn([state = state_]() -> asio::awaitable<void> {
        std::unique_lock lock(state->mutex);
        ++state->held;
        state->changed.notify_all();
        state->changed.wait(lock, [&] { return state->released; });
        co_return;
      });
    }
    std::unique_lock lock(state_->mutex);
    return state_->changed.wait_for(lock, kEventDeadline,
                                    [&] { return state_->held == threads; });
  }
  void release() {
    std::lock_guard lock(state_->mutex);
    state_->released = true;
    state_->changed.notify_all();
  }

 private:
  struct State {
    std::mutex mutex;
    std::condition_variable changed;
    std::size_t held = 0;
    bool released = false;
  };
  std::shared_ptr<State> state_ = std::make_shared<State>();
};

// The selection's snapshot is written out after the runtime lock is let go, like every other, so a
// newer snapshot can go out first; the page must then not be handed the older one after it.
TEST_F(ProviderCommands, ASelectionWhoseSnapshotANewerOneOvertookIsNotEmitted) {
  const std::string second_id = start_with_second_connection();
  auto local = session::test_support::block_on(
      tasks,
      started_runtime->inspect(
          [](session::LocalGrillingRuntime& runtime)
              -> session::RuntimeResult<session::LocalGrillingRuntime*> { return &runtime; }));
  ASSERT_TRUE(local);

  // At the end of the selection's locked step a newer snapshot is taken, and the task threads are
  // held before the lock is let go: the selection's emission waits behind them.
  std::optional<session::WorkspaceSnapshot> newer;
  HeldThreads held;
  std::promise<bool> in_gap;
  // Let go before what it uses, however the test ends.
  const std::shared_ptr<void> unhook(nullptr, [this](void*) { f.steps->on_end_step = nullptr; });
  f.steps->on_end_step = [&, runtime = *local] {
    const auto& active = runtime->workspace_settings().settings().active_provider_connection_id;
    if (newer || !active || active->to_string() != second_id) return;
    newer = runtime->workspace_snapshot();
    in_gap.set_value(held.hold(tasks));
  };
  const std::size_t before = platform.lines().size();
  const std::string id = send("select_active_provider_connection", id_request(second_id));
  auto gap = in_gap.get_future();
  const bool in_between = gap.wait_for(kEventDeadline) == std::future_status::ready && gap.get();
  if (in_between) started_runtime->emit_workspace(*newer);
  held.release();
  ASSERT_TRUE(in_between);
  const std::uint64_t newer_number = newer->rest.sequence;
  const int at = reply_index(id);
  ASSERT_GE(at, 0);

  const auto lines = platform.lines();
  std::vector<json::Value> events;
  for (std::size_t i = before; i < lines.size(); ++i) {
    if (lines[i].starts_with(kWorkspaceEvent)) {
      events.push_back(parsed(lines[i].substr(std::string_view(kWorkspaceEvent).size())));
    }
  }
  ASSERT_EQ(events.size(), 1u) << "only the newer snapshot";
  EXPECT_EQ(events[0].find("sequence")->as_unsigned(), newer_number);
  const json::Value answer = ok_of(lines[at].substr(("reply " + id + " ").size()));
  EXPECT_EQ(answer.find("sequence")->as_unsigned(), newer_number - 1);
  EXPECT_EQ(answer.find("activeProviderConnectionId")->as_string(), second_id);
}

// The selection's emission is one of the order: a snapshot taken before it does not go out after
// it, and a periodic refresh that finds nothing new since leaves its snapshot out.
TEST_F(ProviderCommands, ASelectionKeepsTheOrderOfEmittedSnapshots) {
  const std::string second_id = start_with_second_connection();
  auto older = session::test_support::block_on(
      tasks, started_runtime->inspect([](session::LocalGrillingRuntime& runtime)
                                          -> session::RuntimeResult<session::WorkspaceSnapshot> {
        return runtime.workspace_snapshot();
      }));
  ASSERT_TRUE(older);
  const json::Value selected =
      ok_of(call_counting("select_active_provider_connection", id_request(second_id), 1));
  EXPECT_GT(selected.find("sequence")->as_unsigned(), older->rest.sequence);
  const std::size_t events = platform.count(kWorkspaceEvent);

  ASSERT_TRUE(session::test_support::block_on(tasks, started_runtime->periodic_refresh()));
  started_runtime->emit_workspace(*older);
  EXPECT_EQ(platform.count(kWorkspaceEvent), events);
  EXPECT_EQ(last_workspace(), selected);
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
