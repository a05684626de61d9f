// The working-folder commands through the command surface: the folder dialog and what each of
// its answers leads to, the recent folders, and the working folder of one Grilling with the
// checks that guard it.

#include <gtest/gtest.h>

#include <cctype>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <mutex>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

#include "../session/test_support/session_test_support.h"
#include "commands/command_support.h"
#include "commands_test_support.h"

namespace tarnwick::commands {
namespace {

using namespace test_support;
using session::test_support::create;
using session::test_support::fixed_id;
using session::test_support::must;
namespace fs = std::filesystem;
using nlohmann::json;
// Expected answers are written in the members' own order.
using ordered = nlohmann::ordered_json;

// Pick requests in this file carry no fields, so the dialog starts from the default folder.
constexpr const char* kPick = R"({"request":{}})";
// The line the platform writes when a dialog opens; it is followed by " from <start folder>".
const std::string kPickLine = "pick Choose a working folder";

// Uses ordered json so that the text keeps "code" before "message". Replies are compared as exact
// text.
std::string error(const std::string& code, const std::string& message) {
  return ordered{{"err", {{"code", code}, {"message", message}}}}.dump();
}
// Refusals shared by several tests, as exact reply text.
const std::string kChooseAvailable =
    error("context_root_unavailable", "Choose an available working folder for this Grilling.");
const std::string kPickerIncomplete =
    error("context_root_unavailable", "The working-folder picker did not complete.");
const std::string kNotRepresentable = error(
    "context_root_unavailable", "That working folder cannot be represented safely by this app.");
const std::string kInactiveStore =
    error("inactive_store_connection",
          "Switch the global Authoritative Grilling Store before acting on this Grilling.");
const std::string kNotFound = error("grilling_not_found", "The Grilling could not be found.");

class WorkingFolderCommands : public Surface {
 protected:
  // Installs the platform's dialog hook. A queued answer completes the dialog at once. With no
  // answer queued, the completion is held until `answer_held` supplies one, which leaves the
  // dialog open.
  WorkingFolderCommands() {
    platform.on_pick = [this](std::function<void(shell::FolderChoice)> done) {
      // The lock guards both queues, which the test thread and the thread running the hook share.
      std::unique_lock lock(mutex_);
      if (answers_.empty()) {
        held_.push_back(std::move(done));
        // Wakes `answer_held`, which may be waiting for a dialog to open.
        held_changed_.notify_all();
        return;
      }
      shell::FolderChoice next = std::move(answers_.front());
      answers_.pop_front();
      // The mutex is released before `done` runs, so the completion never runs while the fixture's
      // queues are locked.
      lock.unlock();
      done(std::move(next));
    };
  }

  // The next dialogs answer these, in order; a dialog with none left stays open (answer_held).
  void answer_dialogs(std::vector<shell::FolderChoice> answers) {
    // Appends to the queue, so the answers of earlier calls are used first.
    std::lock_guard lock(mutex_);
    answers_.insert(answers_.end(), answers.begin(), answers.end());
  }
  // Answers the oldest open dialog, waiting for one to open.
  void answer_held(shell::FolderChoice choice) {
    std::function<void(shell::FolderChoice)> done;
    {
      std::unique_lock lock(mutex_);
      // Waits at most `kEventDeadline`. If no dialog opened, the ASSERT fails and returns from
      // this function.
      held_changed_.wait_for(lock, kEventDeadline, [&] { return !held_.empty(); });
      ASSERT_FALSE(held_.empty());
      done = std::move(held_.front());
      held_.pop_front();
    }
    // Completes the dialog outside the lock, for the same reason as in the hook.
    done(std::move(choice));
  }

  // A new folder under the test's folder; its canonical path.
  std::string folder(const std::string& name) {
    // Each call creates the folder if it is missing.
    const fs::path path = f.dir().path() / "folders" / name;
    fs::create_directories(path);
    // Canonical, so it compares equal to the normalized paths that the commands answer with.
    return fs::canonical(path).string();
  }
  std::string default_folder() { return fs::canonical(f.default_root()).string(); }

  // Picks `path` in the dialog; the recent id the answer gives it.
  std::string pick(const std::string& path) {
    // Queues the answer first, so that the synchronous call finds it.
    answer_dialogs({shell::folder_choice::Path{path}});
    const json answer = json::parse(call("pick_grilling_context_root", kPick));
    EXPECT_EQ(answer["ok"]["path"], path) << answer.dump();
    // Gives an empty string if no recent id came back, so callers' comparisons fail instead of
    // throwing.
    return answer["ok"]["recentId"].is_string() ? answer["ok"]["recentId"].get<std::string>()
                                                : std::string();
  }
  // The machine's recent folders as (id, label) pairs, in the order listed.
  std::vector<std::pair<std::string, std::string>> recent() {
    std::vector<std::pair<std::string, std::string>> entries;
    const json answer = json::parse(call("list_recent_working_folders"));
    for (const auto& entry : answer["ok"]) {
      entries.emplace_back(entry["id"].get<std::string>(), entry["label"].get<std::string>());
    }
    return entries;
  }

  std::string local_store() { return f.store_id("Local"); }
  // Builds a JSON fragment by concatenation. The store id and the Grilling id are inserted without
  // escaping.
  std::string location(const std::string& store, int id) {
    return R"("storeConnectionId":")" + store + R"(","grillingId":")" + fixed_id(id).to_string() +
           '"';
  }
  std::string located(const std::string& store, int id, const std::string& more = "") {
    // Any `more` fragment must begin with a comma, as `explicit_folder` and `kMachineDefault` do.
    return R"({"request":{)" + location(store, id) + more + "}}";
  }
  std::string explicit_folder(const std::string& path) {
    return R"(,"selection":{"mode":"explicit","path":")" + path + R"("})";
  }
  static constexpr const char* kMachineDefault = R"(,"selection":{"mode":"machineDefault"})";

  // The lines written since `from`.
  std::vector<std::string> lines_since(std::size_t from) {
    // `from` must not exceed the current number of lines.
    auto all = platform.lines();
    return {all.begin() + static_cast<std::ptrdiff_t>(from), all.end()};
  }

 private:
  std::mutex mutex_;
  // Dialog answers queued by `answer_dialogs`, used oldest first.
  std::deque<shell::FolderChoice> answers_;
  // Completions of dialogs that opened with no answer queued.
  std::deque<std::function<void(shell::FolderChoice)>> held_;
  // Signalled whenever a completion is added to `held_`.
  std::condition_variable held_changed_;
};

// --- The folder dialog ---------------------------------------------------------------------------

TEST_F(WorkingFolderCommands, EachDialogAnswerGivesItsReplyRightAfterTheDialog) {
  start_and_wait();
  const std::string chosen = folder("chosen");
  const struct {
    shell::FolderChoice choice;
    std::string reply;  // empty: the folder is answered with a fresh recent id
  } cases[] = {
      {shell::folder_choice::Cancelled{}, R"({"ok":null})"},
      {shell::folder_choice::Closed{}, kPickerIncomplete},
      {shell::folder_choice::NonLocal{}, kNotRepresentable},
      {shell::folder_choice::Path{(f.dir().path() / "missing").string()}, kChooseAvailable},
      {shell::folder_choice::Path{"relative/folder"}, kChooseAvailable},
      {shell::folder_choice::Path{chosen + "/../chosen/."}, ""},
  };
  for (const auto& c : cases) {
    // Each case must write exactly two lines, the dialog line and then the reply, with no event
    // between them.
    const std::size_t before = platform.lines().size();
    answer_dialogs({c.choice});
    const std::string id = send("pick_grilling_context_root", kPick);
    ASSERT_GE(reply_index(id), 0);
    const auto lines = lines_since(before);
    ASSERT_EQ(lines.size(), 2u);
    // The request names no current root, so the dialog starts in the canonical default folder.
    EXPECT_EQ(lines[0], kPickLine + " from " + default_folder());
    const std::string reply = lines[1].substr(("reply " + id + " ").size());
    if (c.reply.empty()) {
      const json answer = json::parse(reply);
      EXPECT_EQ(answer["ok"]["path"], chosen);
      // The path case comes last, so a recent list holding only "chosen" also shows that none of
      // the earlier cases recorded anything.
      EXPECT_EQ(recent(), (std::vector<std::pair<std::string, std::string>>{
                              {answer["ok"]["recentId"].get<std::string>(), "chosen"}}));
    } else {
      EXPECT_EQ(reply, c.reply);
      // Nothing but a folder that was chosen and is usable is ever recorded.
      EXPECT_EQ(call("list_recent_working_folders"), R"({"ok":[]})");
    }
  }
  EXPECT_EQ(platform.count("event "), load_events);  // the load's, no more
}

TEST_F(WorkingFolderCommands, TheDialogOpensInTheCurrentRootWhenUsableElseTheDefault) {
  const std::string current = folder("current");
  const fs::path linked = f.dir().path() / "link-to-current";
  // The link is to the current folder; it tests that the start folder is resolved to `current`.
  fs::create_directory_symlink(current, linked);
  const fs::path root = f.default_root();
  const struct {
    std::optional<std::string> current_root;
    fs::path default_root;
    std::optional<std::string> start;
  } cases[] = {
      {current, root, current},
      {linked.string() + "/.", root, current},
      {std::nullopt, root, default_folder()},
      {"relative/current", root, default_folder()},
      {(f.dir().path() / "missing").string(), root, default_folder()},
      {(f.dir().path() / "missing").string(), f.dir().path() / "gone", std::nullopt},
      {std::nullopt, "relative", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(folder_picker_start(c.current_root, c.default_root), c.start)
        << c.current_root.value_or("<none>") << " " << c.default_root;
  }

  // The same choice through the command: the current root is given as the link, and the dialog
  // line shows the resolved folder.
  start_and_wait();
  // The dialog is cancelled, so nothing is recorded as recent.
  answer_dialogs({shell::folder_choice::Cancelled{}});
  EXPECT_EQ(call("pick_grilling_context_root",
                 R"({"request":{"currentRoot":")" + linked.string() + R"("}})"),
            R"({"ok":null})");
  EXPECT_EQ(platform.count(kPickLine + " from " + current), 1u);
}

TEST_F(WorkingFolderCommands, RecentFoldersKeepTheTenNewestWithStableIds) {
  start_and_wait();
  std::vector<std::string> ids;
  // Picks f0 to f10, oldest first: 11 folders, one more than the list keeps.
  for (int i = 0; i < 11; ++i) ids.push_back(pick(folder("f" + std::to_string(i))));
  // Picking a folder again moves it to the front under its first id.
  EXPECT_EQ(pick(folder("f3")), ids[3]);

  // Worked case: after 11 picks, the ten newest are f10 down to f1, and f0 is dropped. Picking f3
  // again gives f3, f10, f9, f8, f7, f6, f5, f4, f2, f1, which is still ten entries.
  std::vector<std::pair<std::string, std::string>> expected = {{ids[3], "f3"}};
  for (int i = 10; i >= 1; --i) {
    if (i != 3) expected.emplace_back(ids[i], "f" + std::to_string(i));
  }
  EXPECT_EQ(recent(), expected);
  // All eleven ids are distinct, so an id is not reused after its folder is dropped.
  EXPECT_EQ(std::set<std::string>(ids.begin(), ids.end()).size(), 11u);
  // Recording recent folders changes nothing the workspace shows.
  EXPECT_EQ(platform.count("event "), load_events);
}

TEST_F(WorkingFolderCommands, AnOpenDialogHoldsNoLock) {
  start_and_wait();
  create(f.store("Local"), 1);
  const std::string chosen = folder("chosen");
  // Nothing is queued, so this dialog stays open and its completion is held.
  const std::string picking = send("pick_grilling_context_root", kPick);
  // Confirms that the dialog has opened before the other commands run.
  ASSERT_GE(platform.wait_for(kPickLine), 0);

  // Commands that take the runtime lock run while the dialog is open.
  EXPECT_EQ(call("list_recent_working_folders"), R"({"ok":[]})");
  EXPECT_TRUE(
      call("update_grilling_working_folder", located(local_store(), 1, explicit_folder(chosen)))
          .starts_with(R"({"ok":{"path":)"));
  // The pick is still unanswered while the other commands complete.
  EXPECT_EQ(platform.count("reply " + picking + " "), 0u);

  // Answering the held dialog produces the pick's reply with the path and a fresh recent id.
  answer_held(shell::folder_choice::Path{chosen});
  const int answered = reply_index(picking);
  ASSERT_GE(answered, 0);
  EXPECT_TRUE(platform.lines()[answered].starts_with("reply " + picking + R"( {"ok":{"path":")" +
                                                     chosen + R"(","recentId":")"));
}

TEST_F(WorkingFolderCommands, BeforeTheRuntimeLoadsTheDialogStillOpens) {
  register_runtime(false);
  const std::string chosen = folder("chosen");
  // Two answers are queued: a chosen path for the first dialog and a cancellation for the second.
  answer_dialogs({shell::folder_choice::Path{chosen}, shell::folder_choice::Cancelled{}});
  // Both dialogs open without a runtime. A chosen path is then answered unavailable, which the
  // recent listing also answers below.
  EXPECT_EQ(call("pick_grilling_context_root", kPick), kUnavailable);
  // A cancelled dialog needs no runtime at all.
  EXPECT_EQ(call("pick_grilling_context_root", kPick), R"({"ok":null})");
  EXPECT_EQ(platform.count(kPickLine), 2u);
  EXPECT_EQ(call("list_recent_working_folders"), kUnavailable);
}

// --- Recent folders ------------------------------------------------------------------------------

TEST_F(WorkingFolderCommands, ActivatingARecentFolderMovesItToTheFront) {
  start_and_wait();
  const std::string first = folder("first");
  const std::string gone = folder("gone");
  const std::string first_id = pick(first);
  const std::string gone_id = pick(gone);
  const std::string last_id = pick(folder("last"));
  // The folder is removed after it was recorded, so its entry now names a missing folder.
  fs::remove(gone);

  std::string upper = first_id;
  // Upper-cases the id. The cast to unsigned char keeps `std::toupper` defined for any byte.
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // Answered back in the one written form of the id.
  EXPECT_EQ(
      call("activate_recent_working_folder", R"({"request":{"recentId":")" + upper + R"("}})"),
      ordered({{"ok", {{"path", first}, {"recentId", first_id}}}}).dump());
  // "first" moves to the front, and "gone", whose folder was removed, is no longer listed.
  EXPECT_EQ(recent(), (std::vector<std::pair<std::string, std::string>>{{first_id, "first"},
                                                                        {last_id, "last"}}));

  // Refused: the entry of the removed folder, a malformed id, and a well-formed id that no pick
  // returned.
  for (const std::string& refused :
       {gone_id, std::string("not-a-uuid"), std::string("00000000-0000-4000-8000-000000000009")}) {
    EXPECT_EQ(
        call("activate_recent_working_folder", R"({"request":{"recentId":")" + refused + R"("}})"),
        kChooseAvailable)
        << refused;
  }
  EXPECT_EQ(platform.count("event "), load_events);
}

// --- The working folder of one Grilling ----------------------------------------------------------

TEST_F(WorkingFolderCommands, OnlyTheAuthorOfAnActiveGrillingOfTheActiveStoreGetsThrough) {
  // A second store is added to the configuration before start-up. The Local store stays the one
  // these commands accept, so Team is refused as inactive.
  const std::string team = f.add_store("Team");
  f.write_configuration();
  start_and_wait();
  auto& store = f.store("Local");
  // Grilling 1 is created normally, 2 is archived and 3 is written with "bob" as author. Grilling
  // 9 never exists.
  create(store, 1);
  create(store, 2);
  must(store.archive_grilling(fixed_id(2)));
  must(store.persist_grilling(grilling::Grilling::new_with_id(
      fixed_id(3), grilling::GrillingBrief{"B", "B", {}}, "bob", session::test_support::selection(),
      store.connection().authority_id)));
  const std::string some_id = pick(folder("some"));

  // Each case is refused with the same reply by all four Grilling commands, and the refusal names
  // the failed guard.
  const struct {
    std::string store;
    int grilling;
    std::string reply;
  } cases[] = {
      {team, 1, kInactiveStore},
      {local_store(), 9, kNotFound},
      {local_store(), 2,
       error("grilling_archived",
             "Restore this archived Grilling before changing or migrating it.")},
      {local_store(), 3, error("not_grilling_author", "Only the Grilling Author can do that.")},
  };
  const std::size_t events = platform.count("event ");
  for (const auto& c : cases) {
    const std::vector<std::pair<std::string, std::string>> commands = {
        {"list_grilling_recent_working_folders", located(c.store, c.grilling)},
        {"get_grilling_working_folder", located(c.store, c.grilling)},
        {"activate_grilling_recent_working_folder",
         located(c.store, c.grilling, R"(,"recentId":")" + some_id + '"')},
        {"update_grilling_working_folder", located(c.store, c.grilling, kMachineDefault)},
    };
    // Each command is reported by name, so a failure shows which command let the case through.
    for (const auto& [name, args] : commands) {
      EXPECT_EQ(call(name, args), c.reply) << name << " " << c.grilling;
    }
  }
  // No refusal emitted an event.
  EXPECT_EQ(platform.count("event "), events);

  // The author passes; the list is the machine's, not the Grilling's.
  EXPECT_EQ(json::parse(call("list_grilling_recent_working_folders", located(local_store(), 1))),
            json::parse(R"({"ok":[{"id":")" + some_id + R"(","label":"some"}]})"));
}

TEST_F(WorkingFolderCommands, UpdatingBindsTheGrillingAndEmitsOnceBeforeItsAnswer) {
  start_and_wait();
  create(f.store("Local"), 1);
  const std::string chosen = folder("chosen");
  const std::string chosen_id = pick(chosen);

  // Before any binding, the Grilling reports the machine default: the default root as given,
  // available, with no recent id.
  EXPECT_EQ(call("get_grilling_working_folder", located(local_store(), 1)),
            ordered({{"ok",
                      {{"path", f.default_root().string()},
                       {"available", true},
                       {"source", "machineDefault"},
                       {"recentId", nullptr}}}})
                .dump());

  // Activating for a Grilling binds nothing.
  EXPECT_TRUE(call("activate_grilling_recent_working_folder",
                   located(local_store(), 1, R"(,"recentId":")" + chosen_id + '"'))
                  .starts_with(R"({"ok":)"));
  EXPECT_TRUE(call("get_grilling_working_folder", located(local_store(), 1))
                  .find(R"("source":"machineDefault")") != std::string::npos);

  const std::size_t before = platform.lines().size();
  // The path given is not normalized. The answer below shows the normalized `chosen`.
  const std::string id = send("update_grilling_working_folder",
                              located(local_store(), 1, explicit_folder(chosen + "/../chosen")));
  ASSERT_GE(reply_index(id), 0);
  const auto lines = lines_since(before);
  // Exactly two lines: the workspace event and then the reply.
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_TRUE(lines[0].starts_with("event grilling-workspace-updated "));
  // The bound path equals the picked recent folder, so the answer carries that folder's recent id.
  const std::string bound =
      ordered(
          {{"ok",
            {{"path", chosen}, {"available", true}, {"source", "bound"}, {"recentId", chosen_id}}}})
          .dump();
  EXPECT_EQ(lines[1], "reply " + id + " " + bound);
  EXPECT_EQ(call("get_grilling_working_folder", located(local_store(), 1)), bound);

  // A bound folder that went away is still the Grilling's, shown unavailable.
  fs::remove(chosen);
  EXPECT_EQ(
      call("get_grilling_working_folder", located(local_store(), 1)),
      ordered(
          {{"ok",
            {{"path", chosen}, {"available", false}, {"source", "bound"}, {"recentId", nullptr}}}})
          .dump());

  // Failures emit nothing and keep the binding.
  const std::size_t events = platform.count("event ");
  // Refused: the removed folder, a relative path, and a folder that does not exist.
  for (const std::string& path :
       {chosen, std::string("relative"), f.dir().path().string() + "/x"}) {
    EXPECT_EQ(
        call("update_grilling_working_folder", located(local_store(), 1, explicit_folder(path))),
        kChooseAvailable)
        << path;
  }
  EXPECT_EQ(platform.count("event "), events);

  // The machine default becomes an explicit binding to the default folder.
  EXPECT_EQ(call("update_grilling_working_folder", located(local_store(), 1, kMachineDefault)),
            ordered({{"ok",
                      {{"path", default_folder()},
                       {"available", true},
                       {"source", "bound"},
                       {"recentId", nullptr}}}})
                .dump());
  // That one successful update emitted exactly one event.
  EXPECT_EQ(platform.count("event "), events + 1);
}

}  // namespace
}  // namespace tarnwick::commands
