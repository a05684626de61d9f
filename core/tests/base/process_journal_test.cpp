/*
 * Tests the process journal, a JSON file that lists the process groups of live children, each with
 * its start time, under the current boot id, so a later run can kill groups a crashed run left
 * behind. The helpers spawn a fake child script with all stdio null, read the boot id from /proc,
 * write journal text by hand and parse the file back into Group values. The fixture gives each
 * test its own temporary directory and journal path, and it uninstalls the journal after every
 * test. The tests check four things: entries are added and removed as children start and end, only
 * the expected leftover groups are killed, unreadable or foreign-boot journals are refused, and
 * write faults produce a single warning.
 */
#include "base/process_journal.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "base/child_process.h"
#include "base/json.h"
#include "base/log.h"
#include "support/child_test_support.h"

namespace tarnwick::base::process_journal {
namespace {

namespace json = base::json;
using test_support::Fifo;
using test_support::TempDir;

// The arguments passed to the script choose how it behaves in these tests: "sleep" keeps it
// running, "exit:0" makes it exit with status 0, and "grandchild:<fifo>" makes it write a
// grandchild's pid as a line to that fifo.
std::string child_py() { return (test_support::fakes_dir() / "child.py").string(); }

// Uses abort instead of an assertion because gtest's ASSERT macros can only be used in functions
// that return void.
ChildProcess spawn_ok(std::vector<std::string> args) {
  auto child = ChildProcess::spawn({.program = child_py(),
                                    .args = std::move(args),
                                    .stdin_mode = ChildStdio::kNull,
                                    .stdout_mode = ChildStdio::kNull,
                                    .stderr_mode = ChildStdio::kNull});
  if (!child) std::abort();
  return std::move(*child);
}

std::string this_boot() {
  // The kernel file ends in a newline, which is stripped so that the id compares equal to the
  // bootId read back from a journal.
  std::string id = test_support::read_file("/proc/sys/kernel/random/boot_id");
  while (!id.empty() && id.back() == '\n') id.pop_back();
  return id;
}

// Builds the same shape the journal uses. For example, boot "b" with the single group {42, 7}
// gives {"bootId":"b","groups":[{"group":42,"startTime":7}]}. The boot text is not escaped, so
// callers pass plain ids.
std::string journal_text(const std::string& boot, const std::vector<Group>& groups) {
  std::string text = "{\"bootId\":\"" + boot + "\",\"groups\":[";
  for (std::size_t i = 0; i < groups.size(); ++i) {
    if (i != 0) text += ",";
    text += "{\"group\":" + std::to_string(groups[i].group) +
            ",\"startTime\":" + std::to_string(groups[i].start_time) + "}";
  }
  return text + "]}";
}

Group group_of(const ChildProcess& child) {
  // Uses the child's pid as its group id and pairs it with the pid's start time, so an entry can
  // tell a pid that was later reused apart from the original process.
  return Group{static_cast<std::uint32_t>(child.pid()), start_time(child.pid())};
}

// The groups the file at `path` lists; fails the test when it does not read.
std::vector<Group> groups_in(const std::filesystem::path& path) {
  auto value = json::parse(test_support::read_file(path));
  EXPECT_TRUE(value.has_value()) << path;
  std::vector<Group> groups;
  if (!value) return groups;
  // If bootId is missing, "" is compared with this boot, so the check fails.
  EXPECT_EQ(value->find("bootId") ? value->find("bootId")->as_string() : "", this_boot());
  // Expects "groups" to be an array whose entries all carry both fields, because the find results
  // are dereferenced without a check.
  for (const json::Value& entry : value->find("groups")->as_array()) {
    groups.push_back(Group{static_cast<std::uint32_t>(entry.find("group")->as_unsigned()),
                           entry.find("startTime")->as_unsigned()});
  }
  return groups;
}

bool running(ChildProcess& child) {
  auto exit = child.poll_exit();
  // True only when the poll succeeds and reports that no exit has happened yet.
  return exit.has_value() && !exit->has_value();
}

class ProcessJournal : public ::testing::Test {
 protected:
  // Uninstalls here so that a test that stops at a failed ASSERT does not leave its journal
  // installed for the next test.
  void TearDown() override { uninstall(); }

  TempDir dir;
  std::filesystem::path path = dir / std::string(kFileName);
};

TEST_F(ProcessJournal, RecordsEachChildGroupUntilItIsReapedInAPrivateFile) {
  install(path);
  // Installing writes the file right away, with no groups.
  EXPECT_EQ(groups_in(path), std::vector<Group>{});
  ChildProcess first = spawn_ok({"sleep"});
  ChildProcess second = spawn_ok({"sleep"});
  const Group a = group_of(first);
  const Group b = group_of(second);
  // A zero start time would mean the lookup failed, which would defeat the pid-reuse check.
  EXPECT_NE(a.start_time, 0u);
  EXPECT_EQ(recorded(), (std::vector<Group>{a, b}));
  EXPECT_EQ(groups_in(path), (std::vector<Group>{a, b}));
  struct stat info {};
  ASSERT_EQ(::stat(path.c_str(), &info), 0);
  // Only the owner may read or write the file. The & 07777 also keeps the setuid, setgid and
  // sticky bits, so those must be clear too.
  EXPECT_EQ(info.st_mode & 07777, 0600u);

  first.kill_group();
  ASSERT_TRUE(first.reap().has_value());
  // After the first child is killed and reaped, only the second child's group is still listed.
  EXPECT_EQ(groups_in(path), std::vector<Group>{b});
  { ChildProcess dropped = std::move(second); }
  // Destroying a ChildProcess that was moved into a scope also removes its group from the journal.
  EXPECT_EQ(groups_in(path), std::vector<Group>{});
  EXPECT_EQ(recorded(), std::vector<Group>{});
}

TEST_F(ProcessJournal, KillsOnlyTheGroupsAnEarlierRunLeftAlive) {
  // Started while no journal is installed, as the children of a run that crashed.
  Fifo grandchild_ready(dir / "grandchild");
  // These children are spawned before any install, so the journal records none of them. The file
  // below is written by hand instead.
  ChildProcess same = spawn_ok({"sleep"});
  ChildProcess reused = spawn_ok({"sleep"});
  ChildProcess orphaning =
      spawn_ok({"grandchild:" + grandchild_ready.path().string(), "sleep"});
  // Waits until the grandchild has reported its pid. Killing the leader before then could leave no
  // process behind to keep the group alive.
  auto grandchild = grandchild_ready.read_line(test_support::kEventDeadline);
  ASSERT_TRUE(grandchild.has_value());
  ChildProcess ended = spawn_ok({"exit:0"});
  const Group same_group = group_of(same);
  // This pid is real but carries a different start time, which makes it look like a pid since
  // reused by another process. That group must be spared.
  const Group reused_group{group_of(reused).group, group_of(reused).start_time + 1};
  const Group orphaned_group = group_of(orphaning);
  const Group ended_group = group_of(ended);
  // The leader dies as by the parent-death signal; its grandchild keeps the group alive.
  orphaning.kill();
  ASSERT_TRUE(orphaning.reap().has_value());
  // This child has already exited and been reaped, so its group has nothing left in it and is
  // missing from the returned list.
  ASSERT_TRUE(ended.reap().has_value());
  test_support::write_file(
      path, journal_text(this_boot(), {same_group, reused_group, orphaned_group, ended_group}));

  // Only the live group and the orphaned group are reported as killed, and in journal order.
  EXPECT_EQ(kill_recorded_groups(path), (std::vector<Group>{same_group, orphaned_group}));
  EXPECT_TRUE(test_support::process_is_gone(same.pid()));
  EXPECT_TRUE(test_support::process_is_gone(std::stoi(*grandchild)));
  EXPECT_TRUE(running(reused));
  // The journal is deleted once its groups have been handled.
  EXPECT_FALSE(std::filesystem::exists(path));
}

TEST_F(ProcessJournal, AMissingOrUnreadableJournalKillsNothing) {
  ChildProcess child = spawn_ok({"sleep"});
  const Group live = group_of(child);
  const std::string boot = this_boot();
  struct Case {
    const char* name;
    std::optional<std::string> text;
  };
  // The cases run in order, and each call deletes the file. The first case relies on no file
  // existing yet. Every later case writes a fresh file.
  const Case cases[] = {
      {"missing", std::nullopt},
      {"empty", ""},
      {"not JSON", "{\"bootId\":"},
      {"groups not a list", "{\"bootId\":\"" + boot + "\",\"groups\":7}"},
      {"a group without its start", "{\"bootId\":\"" + boot + "\",\"groups\":[{\"group\":" +
                                         std::to_string(live.group) + "}]}"},
      {"another boot", journal_text("00000000-0000-0000-0000-000000000000", {live})},
      {"no boot", journal_text("", {live})},
  };
  for (const Case& c : cases) {
    if (c.text) test_support::write_file(path, *c.text);
    EXPECT_EQ(kill_recorded_groups(path), std::vector<Group>{}) << c.name;
    EXPECT_TRUE(running(child)) << c.name;
    // Even an unreadable journal is removed.
    EXPECT_FALSE(std::filesystem::exists(path)) << c.name;
  }
}

TEST_F(ProcessJournal, InstallingKillsLeftoversUnlessAnotherProcessOwnsTheJournal) {
  // The first pass lets install take the lock and kill the leftover. The second pass holds the
  // lock elsewhere first.
  for (const bool held_elsewhere : {false, true}) {
    ChildProcess leftover = spawn_ok({"sleep"});
    test_support::write_file(path, journal_text(this_boot(), {group_of(leftover)}));
    // flock locks of two open files exclude each other even within one process.
    const std::string lock_path = (dir / std::string(kLockFileName)).string();
    // This opens the lock file through a separate descriptor, so its flock competes with install's
    // lock. The descriptor closes at the end of each pass, which releases the lock.
    base::UniqueFd other(::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
    ASSERT_TRUE(other.valid());
    if (held_elsewhere) ASSERT_EQ(::flock(other.get(), LOCK_EX | LOCK_NB), 0);

    std::vector<std::string> warnings;
    // The sink is swapped in only around install, so only install's log lines are counted. The
    // previous sink is restored straight after.
    auto previous = log::set_sink([&](std::string_view line) { warnings.emplace_back(line); });
    install(path);
    log::set_sink(std::move(previous));

    if (held_elsewhere) {
      EXPECT_TRUE(running(leftover));
    } else {
      // The kill takes effect asynchronously.
      EXPECT_TRUE(test_support::process_is_gone(leftover.pid()));
    }
    EXPECT_EQ(warnings.size(), 1u) << held_elsewhere;
    if (held_elsewhere) {
      // Not ours: the other owner's journal stays as it was, and our children are not added.
      ChildProcess ours = spawn_ok({"sleep"});
      // The other owner's entry is still there, and the group of the child spawned here is not
      // appended.
      EXPECT_EQ(groups_in(path), std::vector<Group>{group_of(leftover)});
      EXPECT_EQ(recorded(), std::vector<Group>{});
    } else {
      EXPECT_EQ(groups_in(path), std::vector<Group>{});
    }
    // Uninstalls at the end of each pass so the next pass installs from a clean start.
    uninstall();
  }
}

TEST_F(ProcessJournal, AJournalThatCannotBeWrittenNeverStopsAChild) {
  const TempDir other;
  const std::filesystem::path gone = other / "config";
  std::filesystem::create_directory(gone);
  install(gone / std::string(kFileName));
  // Removing the directory after install makes every later journal write fail.
  std::filesystem::remove_all(gone);

  std::vector<std::string> warnings;
  auto previous = log::set_sink([&](std::string_view line) { warnings.emplace_back(line); });
  ChildProcess first = spawn_ok({"exit:0"});
  ChildProcess second = spawn_ok({"exit:0"});
  // Both children still run and exit normally, so a failed write never blocks or kills a child.
  EXPECT_EQ(first.reap(), (ExitStatus{0, std::nullopt}));
  EXPECT_EQ(second.reap(), (ExitStatus{0, std::nullopt}));
  log::set_sink(std::move(previous));
  // One line for the fault, not one per child.
  ASSERT_EQ(warnings.size(), 1u);
  // The warning names the journal file.
  EXPECT_NE(warnings[0].find("running-children.json"), std::string::npos) << warnings[0];
}

}  // namespace
}  // namespace tarnwick::base::process_journal
