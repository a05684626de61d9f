// The Store Connection and store credential commands through the command surface: the queries
// wait for start-up and emit nothing; a change emits one workspace before its answer; a refusal
// emits nothing.

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <tuple>
#include <vector>

#include "commands_test_support.h"

namespace tarnwick::commands {
namespace {

using namespace test_support;
using Json = nlohmann::json;

// The environment variable that the credential import and rotate steps name. One test sets it and
// later unsets it; the refusal test unsets it before its cases run.
constexpr const char* kTokenVariable = "TARNWICK_STORE_COMMANDS_TEST_TOKEN";

// Adds JSON helpers to the command surface fixture. `call` returns a reply as text. `send` returns
// an id whose reply later appears in `platform.lines()` as "reply <id> <json>".
class StoreConnectionCommands : public Surface {
 protected:
  // The envelope of a successful answer, parsed; fails the test otherwise.
  Json ok(const std::string& name, const Json& args) {
    // Calls the command and waits for its full reply text.
    const std::string reply = call(name, args.dump());
    // Parses without exceptions, so a malformed reply becomes a discarded value that fails
    // `is_object` and is reported by the expectation instead of throwing.
    const Json envelope = Json::parse(reply, nullptr, false);
    EXPECT_TRUE(envelope.is_object() && envelope.contains("ok")) << name << ": " << reply;
    // On a refusal or a bad reply, the result is null, so the caller's later checks fail instead
    // of indexing into an error envelope.
    return envelope.is_object() && envelope.contains("ok") ? envelope["ok"] : Json();
  }
  // Wraps the fields under the "request" key, the shape every command here takes.
  static Json request(Json fields) { return Json{{"request", std::move(fields)}}; }
  // Builds the exact text of a refusal for comparison with the raw reply. The default json object
  // keeps its keys sorted, which puts "code" before "message".
  static std::string error(std::string_view code, std::string_view message) {
    return Json{{"err", {{"code", std::string(code)}, {"message", std::string(message)}}}}.dump();
  }
};

TEST_F(StoreConnectionCommands, QueriesWaitForStartUpWhileChangesAnswerAtOnce) {
  // Registers a runtime without starting it. The handle is kept so the runtime can be started
  // later in this test.
  auto runtime = register_runtime(false);
  const std::string local = f.store_id("Local");
  // The two queries are only sent here: each gets an id, but no reply is written until start-up.
  const std::string listing = send("list_store_connections", "{}");
  const std::string status =
      send("store_connection_status", request({{"storeConnectionId", local}}).dump());
  // A change made before start-up is answered unavailable at once and is not held for later. The
  // listing below, with its single entry, shows that "Early" was never added.
  EXPECT_EQ(
      call(
          "add_sqlite_store_connection",
          request({{"name", "Early"}, {"path", "/data/early.sqlite3"}, {"profile", "ada"}}).dump()),
      kUnavailable);
  EXPECT_EQ(call("clear_store_credential", request({{"storeConnectionId", local}}).dump()),
            kUnavailable);
  // Checks the prefix "reply <id> " so that no line can count that belongs to another request.
  EXPECT_EQ(platform.count("reply " + listing + " "), 0u);
  EXPECT_EQ(platform.count("reply " + status + " "), 0u);

  // Starting the runtime releases the two held queries.
  start_runtime(surface, runtime);
  // Finds the reply line for an id and parses the JSON that follows its prefix. If the reply is
  // missing, the EXPECT fails and null is returned, so the test does not read out of range.
  const auto lines = [&](const std::string& id) {
    const int at = reply_index(id);
    EXPECT_GE(at, 0);
    return at < 0 ? Json() : Json::parse(platform.lines()[at].substr(("reply " + id + " ").size()));
  };
  const Json listed = lines(listing);
  const Json shown = lines(status);
  ASSERT_TRUE(listed["ok"].is_array());
  // A fresh configuration lists only the Local store.
  ASSERT_EQ(listed["ok"].size(), 1u);
  EXPECT_EQ(listed["ok"][0]["id"], local);
  // The status of a single connection is the same object as its entry in the listing.
  EXPECT_EQ(shown["ok"], listed["ok"][0]);
  // The Local store needs no login, so its login message is null.
  EXPECT_EQ(shown["ok"]["login"], (Json{{"state", "not_required"}, {"message", nullptr}}));
}

TEST_F(StoreConnectionCommands, AfterAFailedStartUpTheQueriesAnswerTheLoadError) {
  // A runtime is loaded directly on the fixture's config dir before the surface's runtime is
  // registered with true. `first` stays alive for the whole test.
  auto first =
      session::LocalGrillingRuntime::load(f.config_dir(), f.environment(), f.default_root());
  ASSERT_TRUE(first.has_value());
  register_runtime(true);
  const std::string load_error = error("connection_configuration_failed",
                                       "The machine-local Connection configuration could not be "
                                       "updated.");
  // After that failed start-up, both queries answer the load error instead of waiting.
  EXPECT_EQ(call("list_store_connections"), load_error);
  EXPECT_EQ(
      call("store_connection_status", request({{"storeConnectionId", f.store_id("Local")}}).dump()),
      load_error);
  // Changes still answer unavailable, not the load error.
  EXPECT_EQ(
      call("select_active_store", request({{"storeConnectionId", f.store_id("Local")}}).dump()),
      kUnavailable);
}

// Each change: exactly one workspace event, before the answer, showing the change.
TEST_F(StoreConnectionCommands, EveryChangeEmitsOneWorkspaceBeforeItsAnswer) {
  start_and_wait();
  const std::string local = f.store_id("Local");
  ::setenv(kTokenVariable, "lin_api_test", 1);

  // These ids are filled by the checks of earlier steps and read by the args of later steps. For
  // that reason, `args` is a function called inside the loop and not a value fixed when the vector
  // is built.
  std::string sqlite;
  std::string linear;
  struct Step {
    std::string name;
    std::function<Json()> args;
    // Checks the answer and the workspace that came with it.
    std::function<void(const Json& answer, const Json& workspace)> check;
  };
  // Finds the entry with the given id in the workspace's "storeConnections". It returns null when
  // no entry matches, which the removal step relies on.
  const auto shown = [](const Json& workspace, const std::string& id) {
    for (const auto& c : workspace["storeConnections"]) {
      if (c["id"] == id) return c;
    }
    return Json();
  };
  // The order of the steps matters. "select" uses the SQLite id from the first step. Import,
  // rotate and clear use the Linear id. The last step removes the active SQLite connection, so the
  // active store falls back to Local.
  const std::vector<Step> steps = {
      {"add_sqlite_store_connection",
       [] {
         // The padded name checks that the stored name is trimmed: " Team " becomes "Team".
         return request({{"name", " Team "}, {"path", "/data/team.sqlite3"}, {"profile", "bob"}});
       },
       [&](const Json& answer, const Json& workspace) {
         sqlite = answer["id"].get<std::string>();
         EXPECT_EQ(answer["name"], "Team");
         EXPECT_EQ(shown(workspace, sqlite), answer);
       }},
      {"add_github_store_connection",
       [] {
         return request({{"name", "Octo"}, {"owner", "octo"}, {"repo", "repo"}});
       },
       [&](const Json& answer, const Json& workspace) {
         // A new GitHub connection starts unavailable and needs a login.
         EXPECT_EQ(answer["available"], false);
         EXPECT_EQ(answer["login"]["state"], "needs_login");
         EXPECT_EQ(shown(workspace, answer["id"].get<std::string>()), answer);
       }},
      {"add_linear_store_connection",
       [] {
         return request({{"name", "Linear"},
                         {"teamId", "team-1"},
                         {"apiBase", "https://api.linear.app"},
                         {"credentialKind", "api_key"}});
       },
       [&](const Json& answer, const Json& workspace) {
         linear = answer["id"].get<std::string>();
         // The credential is absent until the import step.
         EXPECT_EQ(answer["credentialPresent"], false);
         EXPECT_EQ(shown(workspace, linear), answer);
       }},
      {"update_local_store_actor_profile",
       [&] {
         return request({{"storeConnectionId", local}, {"displayName", "Ada L"}});
       },
       [&](const Json& answer, const Json& workspace) {
         EXPECT_EQ(answer["id"], local);
         EXPECT_EQ(shown(workspace, local), answer);
       }},
      {"select_active_store",
       [&] {
         return request({{"storeConnectionId", sqlite}});
       },
       [&](const Json& answer, const Json& workspace) {
         EXPECT_EQ(answer["activeStoreConnectionId"], sqlite);
         EXPECT_EQ(workspace["activeStoreConnectionId"], sqlite);
       }},
      {"import_store_credential_from_environment",
       [&] {
         // Reads the variable that was set to "lin_api_test" at the start of this test.
         return request({{"storeConnectionId", linear}, {"environmentVariable", kTokenVariable}});
       },
       [&](const Json& answer, const Json& workspace) {
         // Credential commands answer null; only the workspace shows their effect.
         EXPECT_TRUE(answer.is_null());
         EXPECT_EQ(shown(workspace, linear)["credentialPresent"], true);
       }},
      {"rotate_store_credential_from_environment",
       [&] {
         return request({{"storeConnectionId", linear}, {"environmentVariable", kTokenVariable}});
       },
       [&](const Json& answer, const Json& workspace) {
         EXPECT_TRUE(answer.is_null());
         EXPECT_EQ(shown(workspace, linear)["credentialPresent"], true);
       }},
      {"clear_store_credential",
       [&] {
         return request({{"storeConnectionId", linear}});
       },
       [&](const Json& answer, const Json& workspace) {
         EXPECT_TRUE(answer.is_null());
         EXPECT_EQ(shown(workspace, linear)["credentialPresent"], false);
       }},
      {"remove_store_connection",
       [&] {
         return request({{"storeConnectionId", sqlite}});
       },
       [&](const Json& answer, const Json& workspace) {
         EXPECT_TRUE(answer.is_null());
         EXPECT_TRUE(shown(workspace, sqlite).is_null());
         // Removing the active connection makes Local active again.
         EXPECT_EQ(workspace["activeStoreConnectionId"], local);
       }},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.name);
    // Only lines written after this point belong to this step.
    const std::size_t before = platform.lines().size();
    const std::string id = send(step.name, step.args().dump());
    const int answered = reply_index(id);
    ASSERT_GE(answered, 0);
    const auto lines = platform.lines();
    std::vector<std::size_t> events;
    // Collects the workspace events written between the step's first line and its reply. Exactly
    // one must occur there, which also proves that it came before the answer.
    for (std::size_t i = before; i < static_cast<std::size_t>(answered); ++i) {
      if (lines[i].starts_with("event grilling-workspace-updated ")) events.push_back(i);
    }
    ASSERT_EQ(events.size(), 1u);
    // The event's payload is the JSON after the event-name prefix.
    const Json workspace = Json::parse(
        lines[events[0]].substr(std::string("event grilling-workspace-updated ").size()));
    const Json envelope = Json::parse(lines[answered].substr(("reply " + id + " ").size()));
    ASSERT_TRUE(envelope.contains("ok")) << lines[answered];
    step.check(envelope["ok"], workspace);
  }
  ::unsetenv(kTokenVariable);
}

TEST_F(StoreConnectionCommands, RefusalsAreAnsweredUnchangedAndEmitNothing) {
  start_and_wait();
  const std::string local = f.store_id("Local");
  // The two refusals most cases expect, as exact reply text.
  const std::string unavailable =
      error("store_connection_unavailable", "The Store Connection is unavailable.");
  const std::string configuration =
      error("connection_configuration_failed",
            "The machine-local Connection configuration could not be updated.");
  ::unsetenv(kTokenVariable);
  // Each case gives a command, its args and the exact reply text expected.
  const std::vector<std::tuple<std::string, Json, std::string>> cases = {
      {"store_connection_status", request({{"storeConnectionId", "store-unknown"}}), unavailable},
      {"select_active_store", request({{"storeConnectionId", "store-unknown"}}), unavailable},
      {"remove_store_connection", request({{"storeConnectionId", "store-unknown"}}), unavailable},
      {"remove_store_connection", request({{"storeConnectionId", local}}), configuration},
      {"add_sqlite_store_connection",
       request({{"name", "LOCAL"}, {"path", "/data/x.sqlite3"}, {"profile", "ada"}}),
       configuration},
      {"add_linear_store_connection",
       request({{"name", "Linear"},
                {"teamId", "t"},
                {"apiBase", "https://me:pw@api.linear.app"},
                {"credentialKind", "api_key"}}),
       error("store_url_credentials_forbidden",
             "Store URLs must not include usernames or passwords.")},
      {"update_local_store_actor_profile",
       request({{"storeConnectionId", local}, {"displayName", "  "}}), configuration},
      {"import_store_credential_from_environment",
       request({{"storeConnectionId", local}, {"environmentVariable", "1TOKEN"}}), configuration},
      {"rotate_store_credential_from_environment",
       request({{"storeConnectionId", local}, {"environmentVariable", kTokenVariable}}),
       configuration},
      {"clear_store_credential", request({{"storeConnectionId", local}}), configuration},
  };
  // A snapshot of the event count, so that any event emitted by a refusal shows up as a
  // difference.
  const std::size_t events = platform.count("event ");
  for (const auto& [name, args, answer] : cases) {
    EXPECT_EQ(call(name, args.dump()), answer) << name << " " << args.dump();
  }
  EXPECT_EQ(platform.count("event "), events);
  // The listing takes no argument; whatever comes is ignored.
  EXPECT_EQ(ok("list_store_connections", Json{{"request", 5}}).size(), 1u);
  // The listing emits no event either.
  EXPECT_EQ(platform.count("event "), events);
}

}  // namespace
}  // namespace tarnwick::commands
