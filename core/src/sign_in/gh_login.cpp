#include "sign_in/gh_login.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <optional>
#include <vector>

#include "base/child_process.h"
#include "base/process_journal.h"
#include "base/unicode.h"

extern char** environ;

namespace tarnwick::sign_in {

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::string_view kPrompts[] = {"one-time code", "press enter", "github.com/login/device"};

bool env_name_is(std::string_view entry, std::string_view name) {
  return entry.size() > name.size() && entry.starts_with(name) && entry[name.size()] == '=';
}

// The application's environment without the request's names, with the C locale so that `gh`
// prints the prompts we look for in English.
std::vector<std::string> login_environment(const gh::GhLoginRequest& request) {
  std::vector<std::string> env;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    const std::string_view text(*entry);
    bool dropped = env_name_is(text, "LANG") || env_name_is(text, "LC_ALL");
    for (const std::string& name : request.env_remove) dropped = dropped || env_name_is(text, name);
    if (!dropped) env.emplace_back(text);
  }
  env.emplace_back("LANG=C");
  env.emplace_back("LC_ALL=C");
  return env;
}

int remaining_ms(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  if (left.count() <= 0) return 0;
  return left.count() > INT_MAX ? INT_MAX : static_cast<int>(left.count());
}

// Waits for the child to end without reaping it, so that its group id stays reserved for the
// kill that follows. False when the deadline passed or waiting failed.
bool wait_until_exited(pid_t pid, Clock::time_point deadline) {
  const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  if (pidfd >= 0) {
    const base::UniqueFd owned(pidfd);
    ::fcntl(pidfd, F_SETFD, FD_CLOEXEC);
    for (;;) {
      pollfd entry{pidfd, POLLIN, 0};
      const int ready = ::poll(&entry, 1, remaining_ms(deadline));
      if (ready > 0) return true;
      if (ready == 0) return false;
      if (errno != EINTR) return false;
    }
  }
  // Kernels without pidfd_open: look again every 50 ms.
  for (;;) {
    siginfo_t info{};
    if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (info.si_pid == pid) return true;
    if (remaining_ms(deadline) == 0) return false;
    ::usleep(50'000);
  }
}

// Kills whatever is left of the group and reaps the child. The exit status, when it ended by
// itself.
std::optional<base::ExitStatus> finish_child(pid_t pid, bool exited) {
  base::kill_process_group(pid);
  int status = 0;
  pid_t reaped;
  do {
    reaped = ::waitpid(pid, &status, 0);
  } while (reaped < 0 && errno == EINTR);
  base::process_journal::forget(pid);
  if (reaped != pid || !exited) return std::nullopt;
  if (WIFEXITED(status)) return base::ExitStatus{WEXITSTATUS(status), std::nullopt};
  return base::ExitStatus{std::nullopt, WTERMSIG(status)};
}

}  // namespace

bool GhLoginPromptWatcher::feed(std::string_view piece) {
  if (answered_) return false;
  tail_.append(piece);
  if (tail_.size() > kGhLoginTailCap) tail_.erase(0, tail_.size() - kGhLoginTailCap);
  std::string lowered = base::to_utf8_lossy(tail_);
  for (char& c : lowered) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  for (std::string_view prompt : kPrompts) {
    if (lowered.find(prompt) != std::string::npos) {
      answered_ = true;
      tail_.clear();
      return true;
    }
  }
  return false;
}

GhLoginOutcome run_github_login(const std::filesystem::path& gh, const gh::GhLoginRequest& request,
                                GhLoginOptions options) {
  const auto deadline = Clock::now() + options.deadline;
  // Everything the child needs is built before forking: only async-signal-safe calls between
  // fork and exec.
  std::vector<std::string> env = login_environment(request);
  const std::string program = gh.string();
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const std::string& arg : request.args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (std::string& entry : env) envp.push_back(entry.data());
  envp.push_back(nullptr);

  // Closes at exec without a word, or carries the errno of a failed exec.
  int report_fds[2];
  if (::pipe2(report_fds, O_CLOEXEC) != 0) return GhLoginOutcome::kFailedToStart;
  base::UniqueFd report_read(report_fds[0]);
  base::UniqueFd report_write(report_fds[1]);
  const int report_fd = report_write.get();
  const pid_t parent = ::getpid();

  winsize size{};
  size.ws_row = 24;
  size.ws_col = 100;
  int master_fd = -1;
  sigset_t all;
  sigset_t previous;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &previous);
  const pid_t pid = ::forkpty(&master_fd, nullptr, nullptr, &size);
  if (pid == 0) {
    // A new session whose group id is the child's pid, with the terminal as its three streams.
    ::signal(SIGPIPE, SIG_DFL);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || ::getppid() != parent) ::_exit(127);
    if (report_fd > 3) ::close_range(3, static_cast<unsigned>(report_fd - 1), 0);
    ::close_range(static_cast<unsigned>(report_fd + 1), UINT_MAX, 0);
    ::execve(program.c_str(), argv.data(), envp.data());
    const int code = errno;
    [[maybe_unused]] ssize_t ignored = ::write(report_fd, &code, sizeof code);
    ::_exit(127);
  }
  // At once: another thread's child must not inherit the controlling side.
  if (master_fd >= 0) ::fcntl(master_fd, F_SETFD, FD_CLOEXEC);
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  if (pid < 0) return GhLoginOutcome::kFailedToStart;
  base::process_journal::record(pid);
  base::UniqueFd master(master_fd);
  report_write.reset();

  int exec_errno = 0;
  ssize_t got;
  do {
    got = ::read(report_read.get(), &exec_errno, sizeof exec_errno);
  } while (got < 0 && errno == EINTR);
  if (got != 0) {
    finish_child(pid, false);
    return GhLoginOutcome::kFailedToStart;
  }

  GhLoginPromptWatcher watcher;
  bool output_ok = true;
  bool timed_out = false;
  char buffer[kGhLoginReadChunk];
  for (;;) {
    pollfd entry{master.get(), POLLIN, 0};
    const int ready = ::poll(&entry, 1, remaining_ms(deadline));
    if (ready < 0) {
      if (errno == EINTR) continue;
      output_ok = false;
      break;
    }
    if (ready == 0) {
      timed_out = true;
      break;
    }
    auto piece = base::read_some(master.get(), buffer);
    if (!piece) {
      // Linux reports the end of a terminal whose last child side closed as EIO.
      if (piece.error().code != EIO) output_ok = false;
      break;
    }
    if (*piece == 0) break;
    if (watcher.feed(std::string_view(buffer, *piece))) {
      if (!base::write_all(master.get(), "\r\n")) {
        output_ok = false;
        break;
      }
    }
  }

  const bool exited = !timed_out && output_ok && wait_until_exited(pid, deadline);
  master.reset();
  const auto status = finish_child(pid, exited);
  if (!status || !output_ok) return GhLoginOutcome::kUnsuccessful;
  return status->success() ? GhLoginOutcome::kSucceeded : GhLoginOutcome::kUnsuccessful;
}

}  // namespace tarnwick::sign_in
