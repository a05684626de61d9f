#include "base/child_process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>

#include "base/process_journal.h"

extern char** environ;

namespace tarnwick::base {

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
  if (this != &other) {
    reset();
    fd_ = other.release();
  }
  return *this;
}

void UniqueFd::reset() {
  if (fd_ >= 0) {
    // Linux releases the descriptor even when close reports EINTR, so it is never retried.
    ::close(fd_);
    fd_ = -1;
  }
}

std::expected<std::size_t, SystemError> read_some(int fd, std::span<char> buffer) {
  for (;;) {
    ssize_t n = ::read(fd, buffer.data(), buffer.size());
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno != EINTR) return std::unexpected(SystemError{errno});
  }
}

std::expected<void, SystemError> write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(SystemError{errno});
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

void kill_process_group(pid_t group) {
  if (group > 0) ::killpg(group, SIGKILL);
}

namespace {

bool env_name_is(std::string_view entry, std::string_view name) {
  return entry.size() > name.size() && entry.starts_with(name) && entry[name.size()] == '=';
}

std::vector<std::string> build_environment(const ChildOptions& options) {
  std::vector<std::string> env;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    std::string_view text(*entry);
    bool removed = false;
    for (const std::string& name : options.env_remove) {
      if (env_name_is(text, name)) {
        removed = true;
        break;
      }
    }
    if (!removed) env.emplace_back(text);
  }
  for (const auto& [name, value] : options.env_set) {
    std::erase_if(env, [&](const std::string& entry) { return env_name_is(entry, name); });
    env.push_back(name + "=" + value);
  }
  return env;
}

bool is_executable_file(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
         ::access(path.c_str(), X_OK) == 0;
}

// A bare name is looked up the way a shell would, in the PATH the child will see.
std::expected<std::string, SystemError> resolve_program(const std::string& program,
                                                        const std::vector<std::string>& env) {
  if (program.empty()) return std::unexpected(SystemError{ENOENT});
  if (program.find('/') != std::string::npos) return program;
  std::string_view path;
  for (const std::string& entry : env) {
    if (env_name_is(entry, "PATH")) path = std::string_view(entry).substr(5);
  }
  while (true) {
    std::size_t end = path.find(':');
    std::string_view dir = path.substr(0, end);
    std::string candidate = dir.empty() ? program : std::string(dir) + "/" + program;
    if (is_executable_file(candidate)) return candidate;
    if (end == std::string_view::npos) break;
    path.remove_prefix(end + 1);
  }
  return std::unexpected(SystemError{ENOENT});
}

// Moves a descriptor to 3 or above, so that placing the child's streams on 0..2 never
// overwrites another stream's source.
std::expected<UniqueFd, SystemError> above_stdio(UniqueFd fd) {
  if (fd.get() > 2) return fd;
  int moved = ::fcntl(fd.get(), F_DUPFD_CLOEXEC, 3);
  if (moved < 0) return std::unexpected(SystemError{errno});
  return UniqueFd(moved);
}

struct Pipe {
  UniqueFd read;
  UniqueFd write;
};

std::expected<Pipe, SystemError> make_pipe() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return std::unexpected(SystemError{errno});
  Pipe pipe{UniqueFd(fds[0]), UniqueFd(fds[1])};
  auto read = above_stdio(std::move(pipe.read));
  if (!read) return std::unexpected(read.error());
  auto write = above_stdio(std::move(pipe.write));
  if (!write) return std::unexpected(write.error());
  return Pipe{std::move(*read), std::move(*write)};
}

std::expected<UniqueFd, SystemError> open_null() {
  int fd = ::open("/dev/null", O_RDWR | O_CLOEXEC);
  if (fd < 0) return std::unexpected(SystemError{errno});
  return above_stdio(UniqueFd(fd));
}

// The child's end and the parent's end of one standard stream.
struct StreamEnds {
  UniqueFd child;
  UniqueFd parent;
};

std::expected<StreamEnds, SystemError> make_stream(ChildStdio mode, bool child_reads) {
  if (mode == ChildStdio::kNull) {
    auto null = open_null();
    if (!null) return std::unexpected(null.error());
    return StreamEnds{std::move(*null), UniqueFd()};
  }
  auto pipe = make_pipe();
  if (!pipe) return std::unexpected(pipe.error());
  if (child_reads) return StreamEnds{std::move(pipe->read), std::move(pipe->write)};
  return StreamEnds{std::move(pipe->write), std::move(pipe->read)};
}

[[noreturn]] void child_fail(int report_fd) {
  int code = errno;
  // Nothing can be done about a failed report; the parent then sees an early end instead.
  [[maybe_unused]] ssize_t ignored = ::write(report_fd, &code, sizeof code);
  ::_exit(127);
}

void close_from(int first, int last, int open_max);

// What the child does between its start and exec, all built before the start.
struct ChildSetup {
  const char* path;
  char* const* argv;
  char* const* envp;
  const char* dir;
  int fds[3];
  int report_fd;
  int open_max;
  bool kill_with_parent;
  pid_t parent;
};

// Runs in the child, which shares the parent's memory until exec: only system calls on what
// `setup` holds, nothing that allocates, locks or returns.
[[noreturn]] void run_child(const ChildSetup& setup) {
  // A handler of the parent's must never run here, on the parent's memory: each handled signal
  // goes back to its default before any is unblocked. Exec would reset them anyway.
  for (int sig = 1; sig < NSIG; ++sig) {
    struct sigaction action {};
    if (::sigaction(sig, nullptr, &action) != 0) continue;
    if (action.sa_handler == SIG_DFL || action.sa_handler == SIG_IGN) continue;
    action = {};
    action.sa_handler = SIG_DFL;
    ::sigaction(sig, &action, nullptr);
  }
  ::signal(SIGPIPE, SIG_DFL);
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  if (::setpgid(0, 0) != 0) child_fail(setup.report_fd);
  if (setup.kill_with_parent) {
    if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) child_fail(setup.report_fd);
    // The parent may have gone before the request took effect.
    if (::getppid() != setup.parent) ::_exit(127);
  }
  for (int target = 0; target < 3; ++target) {
    if (::dup2(setup.fds[target], target) < 0) child_fail(setup.report_fd);
  }
  if (setup.dir != nullptr && ::chdir(setup.dir) != 0) child_fail(setup.report_fd);
  // Descriptors someone opened without close-on-exec must not leak into the child either.
  close_from(3, setup.report_fd - 1, setup.open_max);
  close_from(setup.report_fd + 1, INT_MAX, setup.open_max);
  ::execve(setup.path, setup.argv, setup.envp);
  child_fail(setup.report_fd);
}

// vfork, not fork: a forked copy of a large process marks every page of the parent
// copy-on-write, and the parent then pays a page fault for each page it writes next (measured
// here: about half a second for 130 MB after each start). The vforked child borrows the
// parent's memory and the parent waits until the child has exec'd or exited.
__attribute__((noinline)) pid_t start_child(const ChildSetup* setup) {
  pid_t pid = ::vfork();
  if (pid == 0) run_child(*setup);
  return pid;
}

void close_from(int first, int last, int open_max) {
  if (first > last) return;
  if (::close_range(static_cast<unsigned>(first), static_cast<unsigned>(last), 0) == 0) return;
  int stop = last < open_max ? last : open_max - 1;
  for (int fd = first; fd <= stop; ++fd) ::close(fd);
}

ExitStatus status_from_siginfo(const siginfo_t& info) {
  if (info.si_code == CLD_EXITED) return ExitStatus{info.si_status, std::nullopt};
  return ExitStatus{std::nullopt, info.si_status};
}

ExitStatus status_from_wait(int status) {
  if (WIFEXITED(status)) return ExitStatus{WEXITSTATUS(status), std::nullopt};
  return ExitStatus{std::nullopt, WTERMSIG(status)};
}

}  // namespace

std::expected<ChildProcess, SystemError> ChildProcess::spawn(const ChildOptions& options) {
  // Everything the child needs is built here: between its start and exec only async-signal-safe
  // calls are allowed, and other threads may hold the allocator's locks.
  std::vector<std::string> env = build_environment(options);
  auto resolved = resolve_program(options.program, env);
  if (!resolved) return std::unexpected(resolved.error());

  std::vector<char*> argv;
  argv.reserve(options.args.size() + 2);
  argv.push_back(const_cast<char*>(options.program.c_str()));
  for (const std::string& arg : options.args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp;
  envp.reserve(env.size() + 1);
  for (std::string& entry : env) envp.push_back(entry.data());
  envp.push_back(nullptr);
  auto in = make_stream(options.stdin_mode, true);
  if (!in) return std::unexpected(in.error());
  auto out = make_stream(options.stdout_mode, false);
  if (!out) return std::unexpected(out.error());
  auto err = make_stream(options.stderr_mode, false);
  if (!err) return std::unexpected(err.error());
  auto report = make_pipe();
  if (!report) return std::unexpected(report.error());

  long open_max_value = ::sysconf(_SC_OPEN_MAX);
  int open_max =
      open_max_value > 0 && open_max_value < INT_MAX ? static_cast<int>(open_max_value) : 65536;
  const ChildSetup setup{
      .path = resolved->c_str(),
      .argv = argv.data(),
      .envp = envp.data(),
      .dir = options.current_dir ? options.current_dir->c_str() : nullptr,
      .fds = {in->child.get(), out->child.get(), err->child.get()},
      .report_fd = report->write.get(),
      .open_max = open_max,
      .kill_with_parent = options.kill_with_parent,
      .parent = ::getpid(),
  };

  // All signals stay blocked across the start so that no handler of this process runs in the
  // child before it has set them back to their defaults.
  sigset_t all;
  sigset_t previous;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &previous);
  pid_t pid = start_child(&setup);
  int fork_errno = errno;
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  if (pid < 0) return std::unexpected(SystemError{fork_errno});

  report->write.reset();
  in->child.reset();
  out->child.reset();
  err->child.reset();

  // The report pipe closes at exec without a word, or carries the errno of the failed step.
  int code = 0;
  std::size_t got = 0;
  while (got < sizeof code) {
    auto n = read_some(report->read.get(),
                       std::span<char>(reinterpret_cast<char*>(&code) + got, sizeof code - got));
    if (!n || *n == 0) break;
    got += *n;
  }
  if (got != 0) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return std::unexpected(SystemError{got == sizeof code ? code : EIO});
  }

  process_journal::record(pid);
  ChildProcess child;
  child.pid_ = pid;
  child.stdin_ = std::move(in->parent);
  child.stdout_ = std::move(out->parent);
  child.stderr_ = std::move(err->parent);
  return child;
}

ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)),
      reaped_(other.reaped_),
      stdin_(std::move(other.stdin_)),
      stdout_(std::move(other.stdout_)),
      stderr_(std::move(other.stderr_)) {}

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
  if (this != &other) {
    abandon();
    pid_ = std::exchange(other.pid_, -1);
    reaped_ = other.reaped_;
    stdin_ = std::move(other.stdin_);
    stdout_ = std::move(other.stdout_);
    stderr_ = std::move(other.stderr_);
  }
  return *this;
}

ChildProcess::~ChildProcess() { abandon(); }

void ChildProcess::abandon() {
  stdin_.reset();
  stdout_.reset();
  stderr_.reset();
  if (pid_ > 0 && !reaped_) {
    kill_group();
    kill();
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    reaped_ = true;
    process_journal::forget(pid_);
  }
  pid_ = -1;
}

std::expected<std::optional<ExitStatus>, SystemError> ChildProcess::poll_exit() {
  if (pid_ <= 0 || reaped_) return std::unexpected(SystemError{ECHILD});
  for (;;) {
    siginfo_t info{};
    if (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) == 0) {
      if (info.si_pid == 0) return std::optional<ExitStatus>();
      return std::optional<ExitStatus>(status_from_siginfo(info));
    }
    if (errno != EINTR) return std::unexpected(SystemError{errno});
  }
}

std::expected<ExitStatus, SystemError> ChildProcess::wait_exit() {
  if (pid_ <= 0 || reaped_) return std::unexpected(SystemError{ECHILD});
  for (;;) {
    siginfo_t info{};
    if (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOWAIT) == 0) {
      return status_from_siginfo(info);
    }
    if (errno != EINTR) return std::unexpected(SystemError{errno});
  }
}

std::expected<ExitStatus, SystemError> ChildProcess::reap() {
  if (pid_ <= 0 || reaped_) return std::unexpected(SystemError{ECHILD});
  for (;;) {
    int status = 0;
    if (::waitpid(pid_, &status, 0) == pid_) {
      reaped_ = true;
      process_journal::forget(pid_);
      return status_from_wait(status);
    }
    if (errno != EINTR) return std::unexpected(SystemError{errno});
  }
}

void ChildProcess::disown() {
  stdin_.reset();
  stdout_.reset();
  stderr_.reset();
  if (pid_ > 0 && !reaped_) process_journal::forget(pid_);
  pid_ = -1;
}

void ChildProcess::kill_group() const {
  if (!reaped_) kill_process_group(pid_);
}

void ChildProcess::kill() const {
  if (pid_ > 0 && !reaped_) ::kill(pid_, SIGKILL);
}

}  // namespace tarnwick::base
