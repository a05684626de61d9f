/*
 * Records the process groups of running children in a JSON file, with each group's start time and
 * the boot id, so that a later run using the same path can kill groups an earlier run left behind.
 * A process-wide Journal under one mutex holds the path, a lock on a sibling file and the list;
 * install takes the lock, kills what the old file records and rewrites it, record and forget edit
 * the list and rewrite the whole file, and uninstall removes it. Kill decisions read
 * /proc/<pid>/stat to check that a group still matches its recorded start.
 */
#include "base/process_journal.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <utility>

#include "base/child_process.h"
#include "base/json.h"
#include "base/log.h"

namespace tarnwick::base::process_journal {

namespace {

struct Document {
  std::string boot_id;
  std::vector<Group> groups;
};

}  // namespace

static auto json_table(json::Tag<Group>) {
  return json::record<Group>("RunningChildGroup", json::field("group", &Group::group),
                             json::field("startTime", &Group::start_time));
}

namespace {

auto json_table(json::Tag<Document>) {
  return json::record<Document>("RunningChildren", json::field("bootId", &Document::boot_id),
                                json::field("groups", &Document::groups));
}

// Reads to end of file in 4096-byte pieces; any open or read failure gives nullopt, and O_NOFOLLOW
// refuses a symbolic link as the last component.
std::optional<std::string> read_small_file(const std::string& path) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  if (!fd.valid()) return std::nullopt;
  std::string text;
  char buffer[4096];
  for (;;) {
    auto n = read_some(fd.get(), buffer);
    if (!n) return std::nullopt;
    if (*n == 0) return text;
    text.append(buffer, *n);
  }
}

// Ties the start times, which count from boot, to the boot they were taken in.
std::string boot_id() {
  // Empty when unreadable; kill_recorded_groups treats an empty id as no match.
  auto text = read_small_file("/proc/sys/kernel/random/boot_id");
  if (!text) return {};
  while (!text->empty() && text->back() == '\n') text->pop_back();
  return *text;
}

struct ProcessStat {
  pid_t group = 0;
  std::uint64_t start_time = 0;
  bool zombie = false;
};

// Fields of /proc/<pid>/stat, counted from 1; the name (field 2) is in parentheses and may
// hold spaces or parentheses itself, so counting starts after the last ')'.
std::optional<ProcessStat> read_stat(pid_t pid) {
  auto text = read_small_file("/proc/" + std::to_string(pid) + "/stat");
  if (!text) return std::nullopt;
  // For the text 12 (a) b) S 1 12 ..., the last ')' is the one after b, so fields[0] is S.
  const std::size_t close = text->rfind(')');
  if (close == std::string::npos) return std::nullopt;
  std::string_view rest = std::string_view(*text).substr(close + 1);
  std::vector<std::string_view> fields;
  while (!rest.empty()) {
    const std::size_t begin = rest.find_first_not_of(' ');
    if (begin == std::string_view::npos) break;
    rest.remove_prefix(begin);
    const std::size_t end = std::min(rest.find(' '), rest.size());
    fields.push_back(rest.substr(0, end));
    rest.remove_prefix(end);
  }
  // fields[0] is field 3 (state), fields[2] field 5 (process group), fields[19] field 22.
  if (fields.size() < 20) return std::nullopt;
  ProcessStat stat;
  auto group = std::from_chars(fields[2].data(), fields[2].data() + fields[2].size(), stat.group);
  auto start = std::from_chars(fields[19].data(), fields[19].data() + fields[19].size(),
                               stat.start_time);
  if (group.ec != std::errc() || start.ec != std::errc()) return std::nullopt;
  // States Z and X mark a process that has exited; it is not counted as living.
  stat.zombie = fields[0] == "Z" || fields[0] == "X";
  return stat;
}

struct Members {
  std::optional<std::uint64_t> leader_start;
  std::uint64_t earliest_start = UINT64_MAX;
  bool any = false;
};

// The living members of each wanted group, from one pass over /proc.
std::map<pid_t, Members> living_members(const std::vector<Group>& wanted) {
  std::map<pid_t, Members> members;
  // Every wanted group is entered up front, so members.at() in kill_recorded_groups finds each
  // recorded id even when /proc holds none of its processes.
  for (const Group& group : wanted) members[static_cast<pid_t>(group.group)];
  DIR* dir = ::opendir("/proc");
  if (dir == nullptr) return members;
  while (const dirent* entry = ::readdir(dir)) {
    pid_t pid = 0;
    const char* name = entry->d_name;
    auto parsed = std::from_chars(name, name + std::strlen(name), pid);
    if (parsed.ec != std::errc() || *parsed.ptr != '\0' || pid <= 0) continue;
    auto stat = read_stat(pid);
    if (!stat || stat->zombie) continue;
    auto found = members.find(stat->group);
    if (found == members.end()) continue;
    Members& group = found->second;
    group.any = true;
    group.earliest_start = std::min(group.earliest_start, stat->start_time);
    if (pid == stat->group) group.leader_start = stat->start_time;
  }
  ::closedir(dir);
  return members;
}

std::string describe_error(int code) { return std::error_code(code, std::generic_category()).message(); }

// path is empty while nothing is installed; lock holds the flock on the lock file for as long as
// this process owns the journal.
struct Journal {
  std::mutex mutex;
  std::optional<std::filesystem::path> path;
  UniqueFd lock;
  std::string boot_id;
  std::vector<Group> groups;
  // One warning per kind of failure, not one per child.
  bool write_failure_logged = false;
};

Journal& journal() {
  // Never deleted, so calls made while static objects are destroyed still find it.
  static Journal* instance = new Journal();
  return *instance;
}

// Writes path + ".new" and renames it over the journal, so a reader sees the old or the new whole
// text, never a partial one.
std::expected<void, SystemError> write_whole(const std::filesystem::path& path,
                                            std::string_view text) {
  const std::string temporary = path.string() + ".new";
  UniqueFd fd(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW,
                     0600));
  if (!fd.valid()) return std::unexpected(SystemError{errno});
  // A temporary left by another run may carry another mode.
  if (::fchmod(fd.get(), 0600) != 0) return std::unexpected(SystemError{errno});
  if (auto written = write_all(fd.get(), text); !written) return written;
  fd.reset();
  // No fsync: the journal guards against this process ending, not the machine, whose restart
  // ends every recorded child anyway (and the boot id tells the records apart).
  if (::rename(temporary.c_str(), path.c_str()) != 0) return std::unexpected(SystemError{errno});
  return {};
}

// Called with the mutex held.
void save(Journal& state) {
  // A document that cannot be serialized counts as EINVAL. Failures are logged once until a write
  // succeeds and clears the flag.
  if (!state.path) return;
  auto text = json::to_compact(Document{state.boot_id, state.groups});
  std::expected<void, SystemError> written =
      text ? write_whole(*state.path, *text) : std::unexpected(SystemError{EINVAL});
  if (written) {
    state.write_failure_logged = false;
    return;
  }
  if (state.write_failure_logged) return;
  state.write_failure_logged = true;
  log::warning("the journal of running children " + state.path->string() +
               " could not be written: " + describe_error(written.error().code));
}

// LOCK_NB makes a second process fail at once with EWOULDBLOCK instead of waiting; EINTR is
// retried.
std::expected<UniqueFd, SystemError> take_lock(const std::filesystem::path& path) {
  UniqueFd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (!fd.valid()) return std::unexpected(SystemError{errno});
  int locked;
  do {
    locked = ::flock(fd.get(), LOCK_EX | LOCK_NB);
  } while (locked != 0 && errno == EINTR);
  if (locked != 0) return std::unexpected(SystemError{errno});
  return fd;
}

}  // namespace

// Field 22 of the stat file, clock ticks since boot; 0 for a non-positive pid or an unreadable
// entry.
std::uint64_t start_time(pid_t pid) {
  if (pid <= 0) return 0;
  auto stat = read_stat(pid);
  return stat ? stat->start_time : 0;
}

std::vector<Group> kill_recorded_groups(const std::filesystem::path& path) {
  std::vector<Group> killed;
  auto text = read_small_file(path.string());
  if (!text) return killed;
  auto document = json::read_text<Document>(*text);
  if (!document) {
    log::warning("the journal of running children " + path.string() +
                 " is unreadable and was dropped: " + document.error().message);
  } else if (!document->boot_id.empty() && document->boot_id == boot_id()) {
    const auto members = living_members(document->groups);
    for (const Group& group : document->groups) {
      const pid_t id = static_cast<pid_t>(group.group);
      // Ids 0 and 1 and entries without a start time are never killed.
      if (id <= 1 || group.start_time == 0) continue;
      const Members& found = members.at(id);
      if (!found.any) continue;
      // With the leader alive its start must equal the recorded one; otherwise the earliest living
      // member must have started no earlier. Recorded 5000: a leader at 5000 is killed, a leader
      // at 7000 means a reused id and is kept; without a leader, a member from 6000 is killed and
      // one from 4000 kept.
      const bool same = found.leader_start ? *found.leader_start == group.start_time
                                           : found.earliest_start >= group.start_time;
      if (!same) continue;
      kill_process_group(id);
      killed.push_back(group);
    }
    if (!killed.empty()) {
      log::warning("killed " + std::to_string(killed.size()) +
                   " child process group(s) left running by an earlier run");
    }
  }
  // The file goes whether it was unreadable, from another boot or acted on.
  std::error_code ignored;
  std::filesystem::remove(path, ignored);
  return killed;
}

void install(const std::filesystem::path& path) {
  std::filesystem::path lock_path = path;
  lock_path.replace_filename(kLockFileName);
  Journal& state = journal();
  std::lock_guard guard(state.mutex);
  // Installing the path already in use does nothing. The lock is taken before the old file is
  // read, so only one process kills and rewrites it; recorded groups carry over and are saved at
  // the new path.
  if (state.path == path) return;
  auto lock = take_lock(lock_path);
  if (!lock) {
    log::warning("child processes are not journalled: " + lock_path.string() + ": " +
                 (lock.error().code == EWOULDBLOCK ? std::string("held by another process")
                                                   : describe_error(lock.error().code)));
    return;
  }
  kill_recorded_groups(path);
  if (state.path) {
    std::error_code ignored;
    std::filesystem::remove(*state.path, ignored);
  }
  state.lock = std::move(*lock);
  state.path = path;
  state.boot_id = boot_id();
  state.write_failure_logged = false;
  save(state);
}

void uninstall() {
  Journal& state = journal();
  std::lock_guard guard(state.mutex);
  if (state.path) {
    std::error_code ignored;
    std::filesystem::remove(*state.path, ignored);
  }
  state.path.reset();
  state.lock.reset();
  state.groups.clear();
}

void record(pid_t group) {
  Journal& state = journal();
  std::lock_guard guard(state.mutex);
  if (!state.path || group <= 0) return;
  // A start time of 0, when the stat file cannot be read, makes kill_recorded_groups skip the
  // entry.
  state.groups.push_back(Group{static_cast<std::uint32_t>(group), start_time(group)});
  save(state);
}

void forget(pid_t group) {
  Journal& state = journal();
  std::lock_guard guard(state.mutex);
  if (!state.path) return;
  // Every entry with that id goes; the file is rewritten only when one did.
  const auto removed = std::erase_if(
      state.groups, [&](const Group& g) { return g.group == static_cast<std::uint32_t>(group); });
  if (removed != 0) save(state);
}

std::vector<Group> recorded() {
  Journal& state = journal();
  std::lock_guard guard(state.mutex);
  return state.groups;
}

}  // namespace tarnwick::base::process_journal
