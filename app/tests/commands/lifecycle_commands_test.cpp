// The lifecycle and placement commands and the Grilling detail through the command surface:
// what each answers, and that a success emits one workspace event before its answer while a
// refusal emits none.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../session/test_support/session_test_support.h"
#include "commands_test_support.h"

namespace tarnwick::commands {
namespace {

using namespace test_support;

// The envelope every command answers when its request names a Store Connection other than the
// active one.
constexpr const char* kInactive =
    R"({"err":{"code":"inactive_store_connection","message":"Switch the global Authoritative Grilling Store before acting on this Grilling."}})";

// Surface with a second store, Team, beside Local, and two Grillings in Local whose ids each case
// puts into its request.
class LifecycleCommands : public Surface {
 protected:
  // The Surface constructor has already written the configuration; it is written again so that the
  // Team store is in it before SetUp loads the runtime.
  LifecycleCommands() {
    team = f.add_store("Team", "ada.team");
    f.write_configuration();
  }

  // Loads the runtime and puts two of Ada's Grillings into the active store.
  void SetUp() override {
    start_and_wait();
    local = f.store_id("Local");
    // The ids are kept as strings because they are only spliced into JSON request text.
    first = session::test_support::create(f.store("Local"), 1, {}, f.selection()).id.to_string();
    second = session::test_support::create(f.store("Local"), 2, {}, f.selection()).id.to_string();
  }

  // Builds the request for a command that acts on one Grilling in one store.
  static std::string located(const std::string& store, const std::string& id) {
    return R"({"request":{"storeConnectionId":")" + store + R"(","grillingId":")" + id + R"("}})";
  }
  // The author is the one the destination store expects; the refusal test passes "ada" against
  // Team's "ada.team" to get not_grilling_author.
  std::string migration(const std::string& source, const std::string& destination,
                        const std::string& id, const std::string& author) {
    return R"({"request":{"sourceStoreConnectionId":")" + source +
           R"(","destinationStoreConnectionId":")" + destination + R"(","grillingId":")" + id +
           R"(","destinationAuthor":")" + author + R"("}})";
  }

  // One reply: the envelope without its "reply <id> " prefix, and the workspace events counted for
  // that call.
  struct Answered {
    std::string envelope;
    // Workspace events between the call and its answer, and whether the last came first.
    int events = 0;
  };
  // Only lines added after `before` and ahead of the reply's index are counted, so an event that
  // comes after the answer is not counted.
  Answered run(const std::string& name, const std::string& args) {
    const std::size_t before = platform.lines().size();
    const std::string id = send(name, args);
    const int at = reply_index(id);
    // At the deadline reply_index gives -1, and the placeholder envelope then fails the caller's
    // comparison.
    if (at < 0) return {"<no reply>", 0};
    const auto lines = platform.lines();
    Answered answered{lines[at].substr(("reply " + id + " ").size()), 0};
    for (int i = static_cast<int>(before); i < at; ++i) {
      if (lines[i].starts_with("event grilling-workspace-updated")) ++answered.events;
    }
    return answered;
  }

  std::string team;
  std::string local;
  std::string first;
  std::string second;
};

// The cases share state and run in order: the repeated pin and the read-only detail query must
// each still emit exactly one event, and the last two cases delete the first Grilling and move the
// second to Team.
TEST_F(LifecycleCommands, EachSuccessEmitsOneWorkspaceBeforeItsAnswer) {
  const struct {
    std::string name;
    std::string args;
    std::string answer_prefix;
    std::string answer_contains;
  } cases[] = {
      {"get_grilling_detail", located(local, first), R"({"ok":{"id":")" + first + "\"", ""},
      {"pin_grilling", located(local, first), R"({"ok":null})", ""},
      {"pin_grilling", located(local, first), R"({"ok":null})", ""},
      {"unpin_grilling", located(local, first), R"({"ok":null})", ""},
      {"archive_grilling", located(local, first), R"({"ok":null})", ""},
      {"restore_grilling", located(local, first), R"({"ok":null})", ""},
      {"pin_grilling", located(local, first), R"({"ok":null})", ""},
      {"delete_grilling", located(local, first),
       R"({"ok":{"storeConnectionId":")" + local + R"(","grillingId":")" + first +
           R"(","deletion":{"mode":"permanent",)",
       R"("localCleanupWarning":null}})"},
      {"migrate_grilling", migration(local, team, second, "ada.team"),
       R"({"ok":{"grillingId":")" + second + R"(","sourceStoreConnectionId":")" + local +
           R"(","destinationStoreConnectionId":")" + team + R"("}})",
       ""},
  };
  // An empty answer_contains is always found, so it only constrains the delete case.
  for (const auto& c : cases) {
    const Answered answered = run(c.name, c.args);
    EXPECT_TRUE(answered.envelope.starts_with(c.answer_prefix))
        << c.name << ": " << answered.envelope;
    EXPECT_NE(answered.envelope.find(c.answer_contains), std::string::npos)
        << c.name << ": " << answered.envelope;
    EXPECT_EQ(answered.events, 1) << c.name;
  }

  // The last event shows the state after every command: nothing pinned (the deletion took the
  // pin), and neither Grilling held by the active store any more.
  const auto lines = platform.lines();
  // Keeps the last workspace event of the whole run, which reflects every case above.
  std::string last;
  for (const auto& line : lines) {
    if (line.starts_with("event grilling-workspace-updated")) last = line;
  }
  EXPECT_NE(last.find(R"("grillings":[],"archivedGrillings":[])"), std::string::npos) << last;
  EXPECT_NE(last.find(R"("pinnedGrillingIds":[])"), std::string::npos) << last;
}

// Each case is refused before anything changes: an inactive store, a migration to the same store,
// a destination author who is not the Grilling Author, and an id that matches no Grilling.
TEST_F(LifecycleCommands, RefusalsEmitNothing) {
  const std::string elsewhere = "store-elsewhere";
  const struct {
    std::string name;
    std::string args;
    std::string answer;
  } cases[] = {
      {"get_grilling_detail", located(elsewhere, first), kInactive},
      {"pin_grilling", located(elsewhere, first), kInactive},
      {"unpin_grilling", located(elsewhere, first), kInactive},
      {"archive_grilling", located(elsewhere, first), kInactive},
      {"restore_grilling", located(elsewhere, first), kInactive},
      {"delete_grilling", located(elsewhere, first), kInactive},
      {"migrate_grilling", migration(elsewhere, team, first, "ada.team"), kInactive},
      {"migrate_grilling", migration(local, local, first, "ada"),
       R"({"err":{"code":"same_store","message":"Choose a different destination Store Connection."}})"},
      {"migrate_grilling", migration(local, team, first, "ada"),
       R"({"err":{"code":"not_grilling_author","message":"Only the Grilling Author can do that."}})"},
      {"pin_grilling", located(local, "00000000-0000-4000-8000-000000000009"),
       R"({"err":{"code":"grilling_not_found","message":"The Grilling could not be found."}})"},
  };
  for (const auto& c : cases) {
    const Answered answered = run(c.name, c.args);
    EXPECT_EQ(answered.envelope, c.answer) << c.name;
    EXPECT_EQ(answered.events, 0) << c.name;
  }
  // Beyond the per-call counts, no workspace event appears anywhere after the load, not even after
  // a reply.
  EXPECT_EQ(platform.count("event grilling-workspace-updated"), load_events);
}

}  // namespace
}  // namespace tarnwick::commands
