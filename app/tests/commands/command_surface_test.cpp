// The command surface over a runtime loaded from a temporary configuration folder with a scripted
// runner: names, parameter filling, the framework's refusals, the order of event, chain and
// answer, the window commands and the menu.

#include "commands/command_surface.h"

#include <gtest/gtest.h>

#include <set>
#include <utility>
#include <string>
#include <vector>

#include "commands/command_support.h"
#include "commands_test_support.h"
#include "contract/commands.h"

namespace tarnwick::commands {
namespace {

using namespace test_support;


// --- Names and parameters ------------------------------------------------------------------

TEST_F(Surface, DispatchesEveryCommandOfTheTable) {
  for (const auto& entry : contract::kCommands) {
    const std::string name(entry.name);
    EXPECT_NE(call(name), R"({"fw":"command )" + name + R"( not found"})") << name;
  }
}

TEST_F(Surface, NearMissesAreNotFound) {
  for (const std::string name :
       {"Begin_grilling", "begin_grilling ", " begin_grilling", "begin_grillin", "begin_grillings",
        "BEGIN_GRILLING", ""}) {
    EXPECT_EQ(call(name), R"({"fw":"command )" + name + R"( not found"})") << name;
  }
}

TEST_F(Surface, RuntimeCommandsRefuseWithoutRegisteredRuntime) {
  const std::set<std::string_view> without_runtime = {
      "get_harness_accounts", "open_login_url", "reload_tarnwick_window",
      "check_for_tarnwick_update", "apply_tarnwick_update"};
  for (const auto& entry : contract::kCommands) {
    const std::string_view name = entry.name;
    if (without_runtime.contains(name)) continue;
    EXPECT_EQ(call(std::string(name)),
              R"({"fw":"state not managed for field `runtime` on command `)" + std::string(name) +
                  R"(`"})")
        << name;
  }
  // The harness accounts are not managed state in this build.
  EXPECT_EQ(call("get_harness_accounts"),
            R"({"fw":"state not managed for field `accounts` on command `get_harness_accounts`"})");
}

// Each command reads its own record: a string in place of the request names the record.
TEST_F(Surface, EveryRequestCommandReadsItsRecord) {
  start_and_wait();
  const std::size_t events = platform.count("event ");
  // The reader's own word for the record the table declares.
  std::vector<std::pair<std::string, std::string>> cases;
  for (const auto& entry : contract::kCommands) {
    if (entry.request == nullptr) continue;
    const auto table = entry.request().table();
    const char* form = table.kind == json::TableDescription::Kind::kInnerTagged
                           ? "internally tagged enum "
                           : "struct ";
    cases.emplace_back(std::string(entry.name), form + table.name);
  }
  ASSERT_EQ(cases.size(), 51u);
  for (const auto& [name, expected] : cases) {
    EXPECT_EQ(call(name, R"({"request":7})"),
              "{\"fw\":\"invalid args `request` for command `" + name +
                  "`: invalid type: integer `7`, expected " + expected + "\"}")
        << name;
    EXPECT_EQ(call(name, "{}"), "{\"fw\":\"invalid args `request` for command `" + name +
                                    "`: command " + name + " missing required key request\"}")
        << name;
  }
  // A refused read changes nothing and emits nothing.
  EXPECT_EQ(platform.count("event "), events);
}

TEST_F(Surface, ArgumentsThatAreNotAJsonObjectAreRefused) {
  register_runtime(false);
  const std::pair<std::string, std::string> cases[] = {
      {"{", "EOF while parsing an object"},
      {"[]", "invalid type: sequence, expected a map"},
      {"null", "invalid type: null, expected a map"},
      {"7", "invalid type: integer `7`, expected a map"},
      {R"("{}")", R"(invalid type: string \"{}\", expected a map)"},
  };
  const std::size_t events = platform.count("event ");
  for (const auto& [args, message] : cases) {
    EXPECT_EQ(call("pin_grilling", args),
              "{\"fw\":\"invalid args `args` for command `pin_grilling`: " + message + "\"}")
        << args;
  }
  EXPECT_EQ(platform.count("event "), events);
}

// --- Start-up as commands see it -----------------------------------------------------------

TEST_F(Surface, BeforeStartUpLockTakersAnswerUnavailableAndTheWorkspaceQueryWaits) {
  auto runtime = register_runtime(false);
  EXPECT_EQ(call("begin_grilling", begin_args("Early")), kUnavailable);
  EXPECT_EQ(call("refresh_grillings"), kUnavailable);
  EXPECT_EQ(call("recover_grillings"), kUnavailable);
  // Cancel never takes the lock: it only looks for a running Drive.
  EXPECT_EQ(
      call("cancel_grilling_drive",
           R"({"request":{"storeConnectionId":"s","grillingId":"00000000-0000-4000-8000-000000000001","driveId":"00000000-0000-4000-8000-000000000002"}})"),
      R"({"err":{"code":"drive_not_running","message":"That Drive already finished."}})");

  const std::string waiting = send("get_grilling_workspace", "{}");
  EXPECT_EQ(platform.count("reply " + waiting + " "), 0u);
  start_runtime(surface, runtime);
  const int answered = reply_index(waiting);
  ASSERT_GE(answered, 0);
  const std::string line = platform.lines()[answered];
  EXPECT_TRUE(line.starts_with("reply " + waiting + R"( {"ok":{"sequence":)")) << line;
  EXPECT_NE(line.find(R"(,"activeStoreConnectionId":)"), std::string::npos) << line;
}

TEST_F(Surface, AfterFailedStartUpTheWorkspaceQueryAnswersTheLoadError) {
  // A second runtime on the same folder cannot take the configuration lock.
  auto first = session::LocalGrillingRuntime::load(f.config_dir(), f.environment(), f.default_root());
  ASSERT_TRUE(first.has_value());
  register_runtime(true);
  const std::string answer = call("get_grilling_workspace");
  EXPECT_TRUE(answer.starts_with(R"({"err":{"code":"connection_configuration_failed","message":)"))
      << answer;
  EXPECT_EQ(call("begin_grilling", begin_args("Late")), kUnavailable);
}

// --- Order of event, chain and answer ------------------------------------------------------

TEST_F(Surface, BeginEmitsOneWorkspaceThenStartsOneChainThenAnswers) {
  // The first run waits until the test lets it go; later runs fail at once. The gate is shared
  // with the runner, which may still run after the test body has returned.
  struct Gate {
    std::mutex mutex;
    std::condition_variable opened;
    bool open = false;
  };
  auto gate = std::make_shared<Gate>();
  f.control->on_run = [gate](session::DomainDriveRequest&, const std::filesystem::path&,
                             const session::DriveProgressCallback& progress)
      -> session::DriveRunOutcome {
    progress("reading the Brief");
    std::unique_lock lock(gate->mutex);
    gate->opened.wait(lock, [&] { return gate->open; });
    return std::unexpected(session::DriveRunFailure{session::drive_runner_error::DriveFailed{}});
  };
  start_and_wait();
  const std::size_t before = platform.lines().size();

  const std::string id = send("begin_grilling", begin_args("First"));
  const int answered = reply_index(id);
  ASSERT_GE(answered, 0);
  const auto lines = platform.lines();
  EXPECT_TRUE(lines[answered].find(R"("status":"running")") != std::string::npos)
      << lines[answered];
  // Exactly one workspace event between the call and its answer, before the answer.
  int events = 0;
  for (int i = static_cast<int>(before); i < answered; ++i) {
    if (lines[i].starts_with("event grilling-workspace-updated")) ++events;
  }
  EXPECT_EQ(events, 1);
  ASSERT_GE(platform.wait_for("event grilling-drive-progress", before), 0);

  // A second begin while the chain holds the runner stays Due and starts nothing.
  const std::string second = send("begin_grilling", begin_args("Second"));
  const int second_answer = reply_index(second);
  ASSERT_GE(second_answer, 0);
  EXPECT_NE(platform.lines()[second_answer].find(R"("status":"waiting_for_connection")"),
            std::string::npos);
  EXPECT_EQ(f.control->runs.load(), 1);

  // Once the first Drive ends, the same chain runs the second Grilling's Due Drive.
  const std::size_t released = platform.lines().size();
  {
    std::lock_guard lock(gate->mutex);
    gate->open = true;
  }
  gate->opened.notify_all();
  const int after_first = platform.wait_for("event grilling-workspace-updated", released);
  ASSERT_GE(after_first, 0);
  ASSERT_GE(platform.wait_for("event grilling-workspace-updated", after_first + 1), 0);
  EXPECT_EQ(f.control->runs.load(), 2);
}

TEST_F(Surface, AFailedStepEmitsNothing) {
  start_and_wait();
  const std::size_t events = platform.count("event ");
  EXPECT_EQ(
      call("update_grilling_runtime",
           R"({"request":{"storeConnectionId":"elsewhere","grillingId":"00000000-0000-4000-8000-000000000001","runtimeSelection":{"harness":"codex","provider":"openai_subscription","providerConnectionId":"x","model":"m","reasoningLevel":"high"}}})"),
      R"({"err":{"code":"inactive_store_connection","message":"Switch the global Authoritative Grilling Store before acting on this Grilling."}})");
  EXPECT_EQ(platform.count("event "), events);
}

TEST_F(Surface, AutomaticPublicationSettingsWithoutGithubAndTheirStrictChange) {
  start_and_wait();
  EXPECT_EQ(call("get_spec_auto_publication_settings"),
            R"({"ok":{"setting":{"state":"off"},"github":{"state":"blocked","reason":)"
            R"("publisherUnavailable"},"linear":[]}})");
  EXPECT_EQ(call("set_spec_auto_publication", R"({"request":{"state":"off"}})"),
            R"({"ok":null})");
  // A member beside the tag never reaches the runtime.
  EXPECT_EQ(call("set_spec_auto_publication", R"({"request":{"state":"off","capabilityId":"x"}})")
                .rfind(R"({"fw":"invalid args `request` for command `set_spec_auto_publication`)",
                       0),
            0u);
  const std::string stale =
      R"({"err":{"code":"spec_auto_publication_stale","message":"Automatic publication )"
      R"(settings changed. Review the destination again."}})";
  for (const char* id : {"not-a-uuid", "00000000-0000-0000-0000-000000000000",
                         "5a5a5a5a-5a5a-4a5a-8a5a-5a5a5a5a5a5a"}) {
    EXPECT_EQ(call("set_spec_auto_publication",
                   std::string(R"({"request":{"state":"linear","selectionId":")") + id + R"("}})"),
              stale)
        << id;
  }
}

// --- The window commands and the menu --------------------------------------------------------

TEST_F(Surface, LoginUrls) {
  const struct {
    const char* url;
    const char* opened;  // nullptr: refused
  } cases[] = {
      {"https://accounts.example.com:8443/login?next=1#top",
       "https://accounts.example.com:8443/login?next=1#top"},
      {"http://LOCALHOST:4567/callback", "http://localhost:4567/callback"},
      {"http://127.0.0.1:9/cb", "http://127.0.0.1:9/cb"},
      {"http://[::1]:9/cb", "http://[::1]:9/cb"},
      {"http://127.0.0.2/cb", nullptr},
      {"http://localhost.example.com/", nullptr},
      {"http://example.com/", nullptr},
      {"https://user@example.com/", nullptr},
      {"https://:secret@example.com/", nullptr},
      {"file:///etc/passwd", nullptr},
      {"not a url", nullptr},
      {"https://", nullptr},
  };
  for (const auto& c : cases) {
    const std::size_t before = platform.lines().size();
    const std::string reply = call("open_login_url", R"({"url":")" + std::string(c.url) + R"("})");
    if (c.opened != nullptr) {
      EXPECT_EQ(reply, R"({"ok":null})") << c.url;
      EXPECT_EQ(platform.lines()[before], "open " + std::string(c.opened)) << c.url;
    } else {
      EXPECT_EQ(
          reply,
          R"({"err":{"code":"invalid_login_url","message":"Tarnwick only opens HTTPS login pages or a loopback OAuth page."}})")
          << c.url;
      // Nothing reached the opener: the reply is the only new line.
      EXPECT_EQ(platform.lines().size(), before + 1) << c.url;
    }
  }
  platform.opener_works = false;
  EXPECT_EQ(
      call("open_login_url", R"({"url":"https://example.com/"})"),
      R"({"err":{"code":"login_url_open_failed","message":"The login page could not be opened in the system browser."}})");
  EXPECT_EQ(call("open_login_url", "{}"),
            R"({"fw":"invalid args `url` for command `open_login_url`: command open_login_url missing required key url"})");
  EXPECT_EQ(call("open_login_url", R"({"url":5})"),
            R"({"fw":"invalid args `url` for command `open_login_url`: invalid type: integer `5`, expected a string"})");
}

TEST_F(Surface, WindowCommandsAnswerBeforeDispatchReturns) {
  std::optional<std::string> answer;
  surface.dispatch(shell::CommandRequest{"reload_tarnwick_window", "{}"},
                   [&](shell::CommandReply reply) { answer = shell::envelope_json(reply); });
  EXPECT_EQ(answer, R"({"ok":null})");
  EXPECT_EQ(platform.lines().back(), "reload main");
  platform.windows_present = false;
  EXPECT_EQ(call("reload_tarnwick_window"),
            R"({"err":{"code":"window_reload_failed","message":"Tarnwick could not reload its window."}})");
}

TEST_F(Surface, UpdateCommands) {
  EXPECT_EQ(call("check_for_tarnwick_update"), R"({"ok":null})");
  EXPECT_EQ(call("apply_tarnwick_update"),
            R"({"err":{"code":"update_failed","message":"Tarnwick is not running from an app bundle."}})");
}

TEST_F(Surface, MenuEvents) {
  surface.handle_menu_event("app-refresh-request");
  EXPECT_EQ(platform.lines().back(),
            "script main window.dispatchEvent(new Event('tarnwick-app-refresh-requested'))");
  // Before a runtime is registered, and for unknown items, nothing happens.
  surface.handle_menu_event("refresh-stores");
  surface.handle_menu_event("quit");
  EXPECT_EQ(platform.lines().size(), 1u);

  start_and_wait();
  const std::size_t before = platform.lines().size();
  // Each refresh pushes its own snapshot. One at a time: of two refreshes running together only
  // the newer snapshot is emitted.
  surface.handle_menu_event("refresh-stores");
  const int first = platform.wait_for("event grilling-workspace-updated", before);
  ASSERT_GE(first, 0);
  surface.handle_menu_event("refresh-stores");
  ASSERT_GE(platform.wait_for("event grilling-workspace-updated", first + 1), 0);
}

}  // namespace
}  // namespace tarnwick::commands
