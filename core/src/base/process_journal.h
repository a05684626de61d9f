#pragma once

// The journal of running child process groups. A child that spawned children of its own can
// outlive this process: the parent-death signal reaches the child, not its descendants, and a
// crash (SIGKILL, abort) runs no shutdown. So every child group ChildProcess starts while the
// journal is installed is written down with its leader's start time, and the next start kills
// what the previous run left behind before anything else looks at its work.
//
// The journal is the private file `running-children.json` of the configuration folder (0600,
// replaced whole by renaming a temporary file), for example
//
//   {"bootId":"0f4c…","groups":[{"group":4242,"startTime":1234567}]}
//
// with the kernel's boot id and, per group, the process-group id and the start time of its
// leader in clock ticks since boot (field 22 of /proc/<pid>/stat). A record is dropped when its
// child is reaped. Beside it, `running-children.lock` is held (flock) by the process that owns the
// journal, so that a second instance never kills the first one's children.
//
// The journal is best effort: a file that cannot be written is logged and otherwise ignored, and
// never stops a child from starting.
//
// Threads: any thread; one process-wide journal behind a mutex.

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <string_view>
#include <vector>

namespace tarnwick::base::process_journal {

inline constexpr std::string_view kFileName = "running-children.json";
inline constexpr std::string_view kLockFileName = "running-children.lock";

struct Group {
  std::uint32_t group = 0;
  std::uint64_t start_time = 0;

  friend bool operator==(const Group&, const Group&) = default;
};

// The start time of process `pid` in clock ticks since boot; 0 when it cannot be read (the
// process is gone, or /proc is not there).
std::uint64_t start_time(pid_t pid);

// Kills (SIGKILL to the whole group) every group recorded in the journal at `path` by a run of
// this boot that is still alive, then removes the file. A group counts as the recorded one when
// its leader runs with the recorded start time or, its leader gone (killed by the parent-death
// signal), when every member started no earlier than the leader did: a process-group id is not
// given out again while any member lives. A missing or unreadable journal kills nothing.
// Answers the groups killed.
std::vector<Group> kill_recorded_groups(const std::filesystem::path& path);

// Makes `path` (in an existing folder) this process's journal: takes the lock beside it, kills
// what an earlier run left behind (kill_recorded_groups) and writes the groups running now.
// When another process holds the lock, or the lock cannot be taken, nothing is killed or
// journalled and a warning is logged. Installing again moves the journal to the new path.
void install(const std::filesystem::path& path);

// Stops journalling: removes the file and releases the lock. For tests.
void uninstall();

// Called by ChildProcess for each group it starts and each child it reaps or gives up; they do
// nothing while no journal is installed.
void record(pid_t group);
void forget(pid_t group);

// The groups journalled now, in the order they started.
std::vector<Group> recorded();

}  // namespace tarnwick::base::process_journal
