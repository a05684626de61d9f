// The window as a user starts it: from starting the process to the first paint of its page, and
// the memory of the whole process tree (the web processes included) once started, held against a
// bare WebKitGTK window that serves one page from a custom scheme, in the same run.
//
// Needs an X server without a compositor and a session bus:
//   xvfb-run -a -s "-screen 0 1600x1000x24" dbus-run-session build/release/bench/window_bench
// A paint is seen by reading the screen: the page's background colour at the window's centre.

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <benchmark/benchmark.h>
#include <dirent.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/child_process.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Both pages paint hsl(0 0% 9%): neither the X server's root pattern nor the toolkit's window
// background comes near it.
bool is_page_background(unsigned long pixel, const XImage* image) {
  const auto channel = [&](unsigned long mask) {
    int shift = 0;
    while (mask != 0 && (mask & 1u) == 0) {
      mask >>= 1;
      ++shift;
    }
    return static_cast<int>((pixel >> shift) & mask);
  };
  const int r = channel(image->red_mask);
  const int g = channel(image->green_mask);
  const int b = channel(image->blue_mask);
  return r == g && g == b && r >= 15 && r <= 32;
}

// Every process whose parent chain leads to `root`, `root` included.
std::vector<pid_t> process_tree(pid_t root) {
  std::map<pid_t, pid_t> parent;
  if (DIR* proc = ::opendir("/proc")) {
    while (dirent* entry = ::readdir(proc)) {
      const pid_t pid = static_cast<pid_t>(std::atoi(entry->d_name));
      if (pid <= 0) continue;
      std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
      std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
      const auto close = text.rfind(')');
      if (close == std::string::npos) continue;
      std::istringstream fields(text.substr(close + 2));
      char state = 0;
      pid_t ppid = 0;
      fields >> state >> ppid;
      parent[pid] = ppid;
    }
    ::closedir(proc);
  }
  std::vector<pid_t> tree;
  for (const auto& [pid, ppid] : parent) {
    for (pid_t p = pid; p > 1; p = parent.contains(p) ? parent[p] : 0) {
      if (p == root) {
        tree.push_back(pid);
        break;
      }
    }
  }
  return tree;
}

// Kilobytes of a smaps_rollup line, such as "Pss:".
double rollup_kb(pid_t pid, const std::string& key) {
  std::ifstream rollup("/proc/" + std::to_string(pid) + "/smaps_rollup");
  std::string line;
  while (std::getline(rollup, line)) {
    if (line.starts_with(key)) return std::stod(line.substr(key.size()));
  }
  return 0;
}

struct Folders {
  fs::path root;
  Folders() {
    char pattern[] = "/tmp/tarnwick-window-bench-XXXXXX";
    root = ::mkdtemp(pattern);
    for (const char* name : {"home", "config", "cache", "data", "tmp", "tarnwick"}) {
      fs::create_directory(root / name);
    }
  }
  ~Folders() {
    std::error_code ignored;
    fs::remove_all(root, ignored);
  }
};

void start_to_first_paint(benchmark::State& state, const char* program) {
  const char* display_name = std::getenv("DISPLAY");
  Display* display = display_name != nullptr ? XOpenDisplay(display_name) : nullptr;
  if (display == nullptr) {
    state.SkipWithError("no X server: run under xvfb-run and dbus-run-session");
    return;
  }
  const Window root = DefaultRootWindow(display);
  double pss_mb = 0;
  double rss_mb = 0;
  double main_rss_mb = 0;
  for (auto _ : state) {
    Folders folders;
    tarnwick::base::ChildOptions options;
    options.program = program;
    options.stdin_mode = tarnwick::base::ChildStdio::kNull;
    options.stdout_mode = tarnwick::base::ChildStdio::kNull;
    options.stderr_mode = tarnwick::base::ChildStdio::kNull;
    options.env_set = {{"HOME", (folders.root / "home").string()},
                       {"XDG_CONFIG_HOME", (folders.root / "config").string()},
                       {"XDG_CACHE_HOME", (folders.root / "cache").string()},
                       {"XDG_DATA_HOME", (folders.root / "data").string()},
                       {"TMPDIR", (folders.root / "tmp").string()},
                       {"TARNWICK_CONFIG_DIR", (folders.root / "tarnwick").string()}};
    const auto started = Clock::now();
    auto child = tarnwick::base::ChildProcess::spawn(options);
    if (!child) {
      state.SkipWithError("the program did not start");
      break;
    }
    bool painted = false;
    while (Clock::now() - started < std::chrono::seconds(30)) {
      XImage* image = XGetImage(display, root, 640, 420, 1, 1, AllPlanes, ZPixmap);
      if (image != nullptr) {
        painted = is_page_background(XGetPixel(image, 0, 0), image);
        XDestroyImage(image);
      }
      if (painted) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    const auto elapsed = std::chrono::duration<double>(Clock::now() - started).count();
    if (!painted) {
      state.SkipWithError("the page never painted");
      break;
    }
    state.SetIterationTime(elapsed);
    // Memory once the page has settled: what the process tree keeps while the user reads.
    std::this_thread::sleep_for(std::chrono::seconds(2));
    pss_mb = rss_mb = 0;
    for (const pid_t pid : process_tree(child->pid())) {
      pss_mb += rollup_kb(pid, "Pss:") / 1024.0;
      rss_mb += rollup_kb(pid, "Rss:") / 1024.0;
    }
    main_rss_mb = rollup_kb(child->pid(), "Rss:") / 1024.0;
    ::kill(child->pid(), SIGTERM);
    (void)child->reap();
    // The next start must not see this one's last frame.
    while (true) {
      XImage* image = XGetImage(display, root, 640, 420, 1, 1, AllPlanes, ZPixmap);
      const bool gone = image == nullptr || !is_page_background(XGetPixel(image, 0, 0), image);
      if (image != nullptr) XDestroyImage(image);
      if (gone) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
  state.counters["tree_pss_mb"] = pss_mb;
  state.counters["tree_rss_mb"] = rss_mb;
  state.counters["main_process_rss_mb"] = main_rss_mb;
  XCloseDisplay(display);
}

void BM_TarnwickStartToFirstPaint(benchmark::State& state) {
  start_to_first_paint(state, TARNWICK_WINDOW);
}
BENCHMARK(BM_TarnwickStartToFirstPaint)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);

void BM_BareWindowStartToFirstPaint(benchmark::State& state) {
  start_to_first_paint(state, TARNWICK_BARE_WINDOW);
}
BENCHMARK(BM_BareWindowStartToFirstPaint)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);

}  // namespace
