// What a GitHub store costs a team while nobody changes anything: the headless host on a
// repository of 200 Grillings, 50 of them with an Answer comment, served by the fake `gh`, which
// counts every REST call and answers 304 Not Modified to a conditional request whose entity tag
// still matches, as GitHub does. Each iteration is one refresh (the "Refresh Stores" menu
// item); the counters give the requests per refresh, the share GitHub counts against the rate
// limit, those per hour at the 5-second refresh, and the longest time a refresh held the runtime
// lock. The lock figures need a build with TARNWICK_TEST_SEAMS (the debug preset has it).
// Requests made by the host's own 5-second refreshes during a run are counted with the others.
//
// The same for a Linear team of 5,000 ordinary issues and 200 Grilling issues, 50 of them with an
// Answer comment, served by the fake Linear server over loopback http, which logs every GraphQL
// request with the complexity Linear would score it with: the requests and points of a refresh
// asked for through the menu (each asks Linear), once with the team as the active store (its
// Grillings decoded in each refresh's locked step) and once not. The host runs against a private
// Secret Service (tests/keyring/run_with_keyring), where the Linear key is kept; "warm_up_*" is
// what the first refreshes of a cold host cost. Run with TARNWICK_BENCH_HEADLESS naming another
// build's host, it measures that build on the same team.
//
// An idle hour of the Linear store itself, in moments: the store of the product with its clock
// moved on five seconds per refresh, 720 refreshes of a poll and a locked step each, as the
// host's periodic refresh makes them. Its requests and points per hour are what Linear counts
// against each API key's two hourly limits (a few thousand requests and 250,000 points); an
// idle host is meant to stay within 1,000 requests and 50,000 points. The same hour on a team
// of the 200 Grilling issues alone is its floor.
//
// What a refresh of a busy repository costs (150 Grillings, a comment arriving during every
// page read of the listing), beside the same repository with nobody commenting, and whether the
// store stays readable.
//
// How long the window's workspace queries wait while GitHub is down, a host started with the
// repository's store, beside the same host with GitHub up.
//
// What a settings change costs beside such a store: adding a Provider Connection, "Check again"
// (recheck_harness_accounts) and the workspace query after them, with the GitHub repository's
// store active and read, GitHub up or down (every listing slow and failing), and with the Linear
// team's; the floor is the same host with the local store alone. The counters give each
// command's longest time, and what the tracker was asked meanwhile: GitHub's counted requests and
// the `gh` runs that were no revalidation of the listing, Linear's requests that read the team
// from scratch (the host's own periodic refreshes run beside them and are not counted there).
//
// And how long a teammate's Answer takes to reach the author: another user's Linear store posts
// the Answer comment, and its write of the issue description fails, so the comment is all there
// is of it; the time until the author's host shows the Answer in a workspace event, with its
// periodic refreshes alone, and (the floor) with a refresh asked for right after the comment.
//
// And what the window shows while a store is opened anew in place: a GitHub sign-in from the
// window (`gh` already signed in) on the repository's store, and a rotation of the Linear team's
// key, each with workspace queries back to back and an Answer submitted while the fake holds the
// new store's first read: the command's time, the queries answered meanwhile, those queries and
// workspace events that showed fewer Grillings or a store failure (none may), whether the Answer
// landed, and the longest query; the floor is the same queries with the local store alone.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "base/child_process.h"
#include "bench_grillings.h"
#include "gh/gh_runner.h"
#include "headless_host.h"
#include "store/github_tracker.h"
#include "store/identity.h"
#include "store/linear_tracker.h"
#include "store/tracker_encoding.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using tarnwick::base::ChildOptions;
using tarnwick::base::ChildProcess;
using tarnwick::base::ChildStdio;
using tarnwick::bench::interpreter_path;
using tarnwick::bench::write_file;

constexpr std::size_t kIssues = 200;
constexpr std::size_t kAnswered = 50;
constexpr double kRefreshesPerHour = 3600.0 / 5.0;

std::string read_file(const fs::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

std::string github_authority() {
  return tarnwick::store::authority_id("github", "github.com\nocto\nshared");
}

// The repository: `count` (200) labelled Grilling issues of the size teams keep most, oldest
// first; the first 50 carry an Answer comment by Ada repeating the Answer the Grilling already
// holds. The last one is `open`, when given (its questions wait for Answers).
json repository(std::string* first_grilling_id = nullptr, std::size_t count = kIssues,
                const std::optional<tarnwick::grilling::Grilling>& open = {}) {
  const std::string authority = github_authority();
  json issues = json::array();
  json comments = json::array();
  for (std::size_t n = 1; n <= count; ++n) {
    const auto g = open && n == count
                       ? *open
                       : tarnwick::bench::realistic_grilling(authority, {500, 3, 1}, "ada");
    if (n == 1 && first_grilling_id != nullptr) *first_grilling_id = g.id.to_string();
    issues.push_back({{"id", 9000 + n},
                      {"number", n},
                      {"title", "[Tarnwick] " + std::string(g.title())},
                      {"body", *tarnwick::store::remote_tracker::encode_grilling("GitHub", g)},
                      {"labels", {"quorvale-grilling"}}});
    if (n > kAnswered) continue;
    const auto& answer = g.threads[0].questions[0].answers[0];
    const tarnwick::store::remote_tracker::StoredNativeAnswerMarker marker{
        g.id, answer.turn, answer.id, tarnwick::grilling::DriveId::make(), std::nullopt, {}};
    comments.push_back(
        {{"id", 5000 + n},
         {"issue", n},
         {"body", tarnwick::store::remote_tracker::answer_comment_body(
                      answer.body, *tarnwick::store::remote_tracker::write_answer_marker(marker))},
         {"user", {{"login", "ada"}}},
         {"author_association", "OWNER"}});
  }
  return {{"login", "ada"},
          {"labels", {"quorvale-grilling"}},
          {"issues", issues},
          {"comments", comments},
          {"associations", {{"ada", "OWNER"}}}};
}

struct Folders {
  fs::path root;
  // With a repository of `issues` Grillings, the last of them `open` when given.
  explicit Folders(std::size_t issues = kIssues,
                   const std::optional<tarnwick::grilling::Grilling>& open = {}) {
    char pattern[] = "/tmp/tarnwick-tracker-bench-XXXXXX";
    root = ::mkdtemp(pattern);
    for (const char* name : {"config", "work", "home", "tmp"}) fs::create_directory(root / name);
    ::chmod((root / "config").c_str(), 0700);
    write_file(root / "github.json", repository(&first_grilling_id, issues, open).dump());
  }
  ~Folders() {
    std::error_code ignored;
    fs::remove_all(root, ignored);
  }
  std::string first_grilling_id;
  fs::path lock_log() const { return root / "refresh-lock.log"; }
  std::vector<std::pair<std::string, std::string>> environment() const {
    const json scenario = {{"repository", (root / "github.json").string()},
                           {"log", (root / "gh-log.jsonl").string()},
                           {"login", "ada"}};
    return {{"PATH", interpreter_path()},
            {"HOME", (root / "home").string()},
            {"TMPDIR", (root / "tmp").string()},
            {"TARNWICK_CONFIG_DIR", (root / "config").string()},
            {"TARNWICK_CONTEXT_ROOT", (root / "work").string()},
            {"TARNWICK_GH_PATH", std::string(TARNWICK_FAKES) + "/gh"},
            {"FAKE_GH_SCENARIO", scenario.dump()},
            {"TARNWICK_TEST_REFRESH_LOCK_LOG", lock_log().string()},
            {"USER", "ada"}};
  }
  json counts() const {
    const json repo = json::parse(read_file(root / "github.json"));
    return repo.value("counts", json{{"requests", 0}, {"not_modified", 0}});
  }
  // Every run of the fake gh so far, whatever it was asked.
  std::size_t gh_runs() const {
    std::ifstream in(root / "gh-log.jsonl");
    std::size_t lines = 0;
    for (std::string line; std::getline(in, line);) ++lines;
    return lines;
  }
  // Lock holds in microseconds, one line per refresh.
  std::vector<long long> lock_holds() const {
    std::vector<long long> out;
    std::ifstream in(lock_log());
    for (long long held = 0; in >> held;) out.push_back(held);
    return out;
  }
};

// The headless host with its output read, and thrown away, on a thread of its own: a workspace
// of 200 Grillings is a large line, and a host that cannot write stops. With `keyring`, under a
// private Secret Service of its own, with `extra` set in its environment.
class Host {
 public:
  explicit Host(const Folders& folders, bool keyring = false,
                const std::vector<std::pair<std::string, std::string>>& extra = {}) {
    ChildOptions options;
    options.program = tarnwick::bench::host_program(TARNWICK_HEADLESS);
    if (keyring) {
      options.program = TARNWICK_KEYRING;
      options.args = {tarnwick::bench::host_program(TARNWICK_HEADLESS)};
    }
    options.env_remove = {"FAKE_CODEX_SCENARIO", "FAKE_CODEX_RECORD"};
    options.env_set = folders.environment();
    options.env_set.insert(options.env_set.end(), extra.begin(), extra.end());
    options.stderr_mode = ChildStdio::kNull;
    auto child = ChildProcess::spawn(options);
    if (!child) std::abort();
    child_.emplace(std::move(*child));
    in_ = ::fdopen(child_->take_stdin().release(), "w");
    out_ = ::fdopen(child_->take_stdout().release(), "r");
    reader_ = std::thread([this] {
      char* buffer = nullptr;
      std::size_t capacity = 0;
      while (::getline(&buffer, &capacity, out_) >= 0) {
        const std::string_view line(buffer);
        if (line.starts_with("{\"event\":\"grilling-workspace-updated\"")) {
          std::lock_guard lock(mutex_);
          if (recording_) events_.push_back({std::string(line), Clock::now()});
          if (!watched_.empty() && line.find(watched_) != std::string_view::npos) {
            watched_.clear();
            seen_.notify_all();
          }
          continue;
        }
        if (!line.starts_with("{\"id\":")) continue;
        {
          std::lock_guard lock(mutex_);
          last_answer_ = line;
          const int id = std::atoi(buffer + 6);
          if (awaited_.erase(id) != 0) {
            received_.emplace(id, Received{std::string(line), Clock::now()});
            arrived_.notify_all();
          }
        }
        answers_.fetch_add(1);
      }
      std::free(buffer);
    });
  }
  ~Host() {
    std::fclose(in_);
    reader_.join();
    std::fclose(out_);
    (void)child_->reap();
  }
  void send(const std::string& line) {
    std::fputs(line.c_str(), in_);
    std::fputc('\n', in_);
    std::fflush(in_);
  }
  // From now on, until a workspace event holds `text`.
  void watch(std::string text) {
    std::lock_guard lock(mutex_);
    watched_ = std::move(text);
  }
  // Whether a workspace event held the watched text within `deadline`.
  bool wait_watched(std::chrono::milliseconds deadline) {
    std::unique_lock lock(mutex_);
    return seen_.wait_for(lock, deadline, [&] { return watched_.empty(); });
  }
  using Clock = std::chrono::steady_clock;
  // A line of the host and when it was read whole.
  struct Received {
    std::string line;
    Clock::time_point at;
  };
  // Sends a command without waiting for its answer; its id, for answer() and answered(). Only
  // these are kept by id: call() would take another command's answer for its own while one is
  // outstanding, so the two are not mixed.
  int send_command(const std::string& name, const std::string& args) {
    const int id = next_id_++;
    {
      std::lock_guard lock(mutex_);
      awaited_.insert(id);
    }
    send(R"({"id":)" + std::to_string(id) + R"(,"cmd":")" + name + R"(","args":)" + args + "}");
    return id;
  }
  bool answered(int id) {
    std::lock_guard lock(mutex_);
    return received_.contains(id);
  }
  // The answer of a command sent with send_command, once; none after `deadline`.
  std::optional<Received> answer(int id, std::chrono::milliseconds deadline) {
    std::unique_lock lock(mutex_);
    if (!arrived_.wait_for(lock, deadline, [&] { return received_.contains(id); })) {
      return std::nullopt;
    }
    auto node = received_.extract(id);
    return std::move(node.mapped());
  }
  // Keeps every workspace event from now on, until take_events().
  void record_events() {
    std::lock_guard lock(mutex_);
    recording_ = true;
    events_.clear();
  }
  std::vector<Received> take_events() {
    std::lock_guard lock(mutex_);
    recording_ = false;
    return std::exchange(events_, {});
  }
  // Sends a command and waits for its answer.
  std::string call(const std::string& name, const std::string& args) {
    const int before = answers_.load();
    send(R"({"id":)" + std::to_string(next_id_++) + R"(,"cmd":")" + name + R"(","args":)" + args +
         "}");
    while (answers_.load() == before) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    std::lock_guard lock(mutex_);
    return last_answer_;
  }

 private:
  std::optional<ChildProcess> child_;
  std::FILE* in_ = nullptr;
  std::FILE* out_ = nullptr;
  std::thread reader_;
  std::atomic<int> answers_{0};
  std::mutex mutex_;
  std::string last_answer_;
  std::string watched_;
  std::condition_variable seen_;
  std::set<int> awaited_;
  std::map<int, Received> received_;
  std::condition_variable arrived_;
  bool recording_ = false;
  std::vector<Received> events_;
  int next_id_ = 1;
};

// Until the refresh log holds `count` lines; false after a minute.
bool await_refreshes(const Folders& folders, std::size_t count) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  while (folders.lock_holds().size() < count) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

// Adds the repository's store and makes it the workspace's store; its connection id.
std::string add_active_github_store(Host& host) {
  host.call("get_grilling_workspace", "{}");
  const json added =
      json::parse(host.call("add_github_store_connection",
                            R"({"request":{"name":"Team","owner":"octo","repo":"shared"}})"));
  const std::string id = added["ok"]["id"];
  host.call("select_active_store", json{{"request", {{"storeConnectionId", id}}}}.dump());
  return id;
}

// Each iteration is one refresh, asked for through the "Refresh Stores" menu item, followed by
// `after_each` when given.
void refresh_each_iteration(benchmark::State& state, Host& host, const Folders& folders,
                            const std::function<void()>& after_each = {}) {
  for (auto _ : state) {
    const std::size_t done = folders.lock_holds().size();
    host.send(R"({"control":"menu","id":"refresh-stores"})");
    if (!await_refreshes(folders, done + 1)) {
      state.SkipWithError("the refresh did not end");
      break;
    }
    if (after_each) after_each();
  }
}

void BM_IdleGithubRefresh(benchmark::State& state) {
  Folders folders;
  Host host(folders);
  host.call("get_grilling_workspace", "{}");
  host.call("add_github_store_connection",
            R"({"request":{"name":"Team","owner":"octo","repo":"shared"}})");
  // The first refreshes read everything; the store is warm after them.
  host.send(R"({"control":"menu","id":"refresh-stores"})");
  if (!await_refreshes(folders, 2)) {
    state.SkipWithError("the host did not refresh");
    return;
  }
  const json before = folders.counts();
  const std::size_t runs_before = folders.gh_runs();
  const std::size_t refreshes_before = folders.lock_holds().size();
  refresh_each_iteration(state, host, folders);
  const json after = folders.counts();
  const auto holds = folders.lock_holds();
  // The host's own 5-second refreshes count too: they are refreshes like the others.
  const double refreshes = static_cast<double>(holds.size() - refreshes_before);
  const double requests = after["requests"].get<double>() - before["requests"].get<double>();
  const double uncounted =
      after["not_modified"].get<double>() - before["not_modified"].get<double>();
  state.counters["requests_per_refresh"] = requests / refreshes;
  state.counters["gh_runs_per_refresh"] =
      static_cast<double>(folders.gh_runs() - runs_before) / refreshes;
  state.counters["counted_per_refresh"] = (requests - uncounted) / refreshes;
  state.counters["requests_per_hour"] = requests / refreshes * kRefreshesPerHour;
  state.counters["counted_per_hour"] = (requests - uncounted) / refreshes * kRefreshesPerHour;
  state.counters["counted_share"] = requests > 0 ? (requests - uncounted) / requests : 0.0;
  const auto idle_holds = std::vector<long long>(holds.begin() + refreshes_before, holds.end());
  state.counters["lock_max_us"] =
      idle_holds.empty() ? 0.0 : *std::max_element(idle_holds.begin(), idle_holds.end());
  state.counters["lock_max_warm_up_us"] =
      refreshes_before == 0 ? 0.0
                            : *std::max_element(holds.begin(), holds.begin() + refreshes_before);
}
BENCHMARK(BM_IdleGithubRefresh)->Unit(benchmark::kMillisecond)->Iterations(20);

// A step that is not a refresh has no poll before it, and reads what the polls kept: reading one
// Grilling's detail asks GitHub nothing (the counters hold the requests of the host's own
// refreshes during the run), and its round trip bounds how long it holds the lock.
void BM_GrillingDetailOnIdleGithubStore(benchmark::State& state) {
  Folders folders;
  Host host(folders);
  const std::string store = add_active_github_store(host);
  const std::string request =
      json{{"request", {{"storeConnectionId", store}, {"grillingId", folders.first_grilling_id}}}}
          .dump();
  if (const std::string read = host.call("get_grilling_detail", request);
      !json::parse(read).contains("ok")) {
    state.SkipWithError(("the Grilling could not be read: " + read.substr(0, 300)).c_str());
    return;
  }
  const json before = folders.counts();
  for (auto _ : state) host.call("get_grilling_detail", request);
  const json after = folders.counts();
  const double iterations = static_cast<double>(state.iterations());
  // The host's own refreshes during the run add a few.
  state.counters["requests_per_read"] =
      (after["requests"].get<double>() - before["requests"].get<double>()) / iterations;
  state.counters["counted_per_read"] =
      (after["requests"].get<double>() - after["not_modified"].get<double>() -
       before["requests"].get<double>() + before["not_modified"].get<double>()) /
      iterations;
}
BENCHMARK(BM_GrillingDetailOnIdleGithubStore)->Unit(benchmark::kMillisecond)->Iterations(20);

// A refresh of a busy repository: 150 Grillings (two pages of the listing) as the workspace's
// store, and another user's comment arriving during every page read of the listing (the fake
// `gh`'s "churn" member, on an issue of the first page), which moves that issue's updated_at and
// so its page's entity tag each time, as a team commenting every few seconds does. Each iteration
// is one refresh asked for through the menu, then a workspace query; the counters give the `gh`
// runs and the requests GitHub counts against the rate limit per refresh, and the share of
// workspace queries that found the store readable (none said "Store is unavailable"). The
// churned issue's comments are read again each time it moved, and grow by a few comments per
// refresh. Argument 0 is the floor: the same repository with nobody commenting.
void BM_BusyGithubRefresh(benchmark::State& state) {
  constexpr std::size_t kBusyIssues = 150;
  const bool churn = state.range(0) != 0;
  Folders folders(kBusyIssues);
  if (churn) {
    json repo = json::parse(read_file(folders.root / "github.json"));
    repo["churn"] = {{"issue", 120}, {"every", "list_issues"}};
    write_file(folders.root / "github.json", repo.dump());
  }
  Host host(folders);
  add_active_github_store(host);
  // The first refreshes read everything; the store is warm after them.
  const std::size_t warm_from = folders.lock_holds().size();
  host.send(R"({"control":"menu","id":"refresh-stores"})");
  if (!await_refreshes(folders, warm_from + 1)) {
    state.SkipWithError("the host did not refresh");
    return;
  }
  const json before = folders.counts();
  const std::size_t runs_before = folders.gh_runs();
  const std::size_t refreshes_before = folders.lock_holds().size();
  std::size_t readable = 0;
  refresh_each_iteration(state, host, folders, [&] {
    const std::string workspace = host.call("get_grilling_workspace", "{}");
    if (workspace.find("Store is unavailable") == std::string::npos) ++readable;
  });
  const json after = folders.counts();
  // The host's own 5-second refreshes count too: they are refreshes like the others.
  const double refreshes = static_cast<double>(folders.lock_holds().size() - refreshes_before);
  const double requests = after["requests"].get<double>() - before["requests"].get<double>();
  const double uncounted =
      after["not_modified"].get<double>() - before["not_modified"].get<double>();
  state.counters["gh_runs_per_refresh"] =
      static_cast<double>(folders.gh_runs() - runs_before) / refreshes;
  state.counters["requests_per_refresh"] = requests / refreshes;
  state.counters["counted_per_refresh"] = (requests - uncounted) / refreshes;
  state.counters["readable_share"] =
      static_cast<double>(readable) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_BusyGithubRefresh)
    ->ArgName("churn")
    ->Arg(1)
    ->Arg(0)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(20);

// How long the window's workspace queries wait while GitHub is down: the host starts with the
// repository's store as its workspace's store, and every listing of it takes 6 seconds and then
// fails, as a GitHub answering 502 slowly does. The first query waits for the host's start-up; the
// next ten, a second apart while the host's periodic refreshes poll GitHub in the background, show
// the longest a later query waited. Argument 0 is the floor: the same host with GitHub up.
void BM_WorkspaceQueriesWhileGithubIsDown(benchmark::State& state) {
  using Clock = std::chrono::steady_clock;
  const bool down = state.range(0) == 1;
  const auto seconds_since = [](Clock::time_point from) {
    return std::chrono::duration<double>(Clock::now() - from).count();
  };
  for (auto _ : state) {
    Folders folders;
    {
      Host setup(folders);
      add_active_github_store(setup);
    }
    if (down) {
      json repo = json::parse(read_file(folders.root / "github.json"));
      repo["slow"] = {{"call", "list_issues"}, {"seconds", 6}};
      repo["faults"] = json::array({{{"call", "list_issues"}, {"times", -1}, {"status", 502}}});
      write_file(folders.root / "github.json", repo.dump());
    }
    const auto started = Clock::now();
    Host host(folders);
    host.call("get_grilling_workspace", "{}");
    state.counters["first_query_s"] = seconds_since(started);
    double later = 0;
    for (int query = 0; query < 10; ++query) {
      std::this_thread::sleep_for(std::chrono::seconds(1));
      const auto asked = Clock::now();
      host.call("get_grilling_workspace", "{}");
      later = std::max(later, seconds_since(asked));
    }
    state.counters["later_query_max_s"] = later;
  }
}
// The settings commands of one iteration, each timed; the longest of each across the run.
struct SettingsTimes {
  double add_s = 0;
  double recheck_s = 0;
  double next_query_s = 0;
};
void time_settings_commands(benchmark::State& state, Host& host, SettingsTimes& times) {
  using Clock = std::chrono::steady_clock;
  const auto timed = [&](const std::string& name, const std::string& args, double& longest) {
    const auto began = Clock::now();
    const json answer = json::parse(host.call(name, args));
    longest = std::max(longest, std::chrono::duration<double>(Clock::now() - began).count());
    if (!answer.contains("ok")) {
      state.SkipWithError((name + " failed: " + answer.dump().substr(0, 300)).c_str());
    }
  };
  int added = 0;
  for (auto _ : state) {
    timed("add_anthropic_subscription_connection",
          json{{"request", {{"name", "Claude " + std::to_string(++added)}}}}.dump(), times.add_s);
    timed("recheck_harness_accounts", "{}", times.recheck_s);
    timed("get_grilling_workspace", "{}", times.next_query_s);
  }
  state.counters["add_provider_max_s"] = times.add_s;
  state.counters["recheck_max_s"] = times.recheck_s;
  state.counters["next_query_max_s"] = times.next_query_s;
}

// The `gh` runs in the log from line `from` on that are not a revalidation of the listing with
// its entity tag: what a command asked of GitHub beyond what the periodic refresh asks.
std::size_t gh_runs_beyond_revalidation(const Folders& folders, std::size_t from) {
  std::ifstream in(folders.root / "gh-log.jsonl");
  std::size_t line_number = 0;
  std::size_t beyond = 0;
  for (std::string line; std::getline(in, line); ++line_number) {
    if (line_number < from) continue;
    const json run = json::parse(line, nullptr, false);
    if (!run.is_object()) continue;
    const std::string args = run["args"].dump();
    const bool revalidation = args.find("If-None-Match") != std::string::npos;
    if (!revalidation) ++beyond;
  }
  return beyond;
}

// Argument: 0, the local store alone (the floor); 1, the repository's store active and GitHub
// up; 2, the same with GitHub down.
void BM_SettingsCommandsBesideAGithubStore(benchmark::State& state) {
  Folders folders;
  Host host(folders);
  host.call("get_grilling_workspace", "{}");
  if (state.range(0) != 0) {
    add_active_github_store(host);
    const json listed = json::parse(host.call("get_grilling_workspace", "{}"));
    if (listed["ok"]["grillings"].size() != kIssues) {
      state.SkipWithError("the repository's Grillings were not read when its store was added");
      return;
    }
  }
  if (state.range(0) == 2) {
    json repo = json::parse(read_file(folders.root / "github.json"));
    repo["slow"] = {{"call", "list_issues"}, {"seconds", 6}};
    repo["faults"] = json::array({{{"call", "list_issues"}, {"times", -1}, {"status", 502}}});
    write_file(folders.root / "github.json", repo.dump());
  }
  const json before = folders.counts();
  const std::size_t runs_before = folders.gh_runs();
  SettingsTimes times;
  time_settings_commands(state, host, times);
  const json after = folders.counts();
  state.counters["counted_requests"] =
      after["requests"].get<double>() - after["not_modified"].get<double>() -
      before["requests"].get<double>() + before["not_modified"].get<double>();
  state.counters["gh_runs_beyond_revalidation"] =
      static_cast<double>(gh_runs_beyond_revalidation(folders, runs_before));
}
BENCHMARK(BM_SettingsCommandsBesideAGithubStore)
    ->ArgName("github")
    ->Arg(0)
    ->Arg(1)
    ->Arg(2)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);

BENCHMARK(BM_WorkspaceQueriesWhileGithubIsDown)
    ->ArgName("down")
    ->Arg(1)
    ->Arg(0)
    ->Unit(benchmark::kSecond)
    ->Iterations(1);

// --- A store opened anew in place, as the window sees it ----------------------------------------

// The questions of the Grilling the reopen benchmarks answer, one per reopen: it waits on all of
// them, as a Grilling just begun does. More than the iterations, for the reopens done again.
constexpr std::size_t kOpenQuestions = 8;
// Queries answered after the fake holds the first read, before the change is sent.
constexpr int kQueriesBeforeChange = 10;
// The queries of one iteration of the floors.
constexpr int kFloorQueries = 20;
constexpr auto kAnswerDeadline = std::chrono::minutes(2);

double seconds(Host::Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// Whether a workspace, a query's answer (`member` "ok") or an event's ("payload"), shows fewer
// than `grillings` Grillings or any store failure; one that cannot be read counts as such.
bool shows_less(const std::string& line, const char* member, std::size_t grillings) {
  const json read = json::parse(line, nullptr, false);
  if (!read.is_object() || !read.contains(member)) return true;
  const json& workspace = read[member];
  return !workspace.contains("grillings") || workspace["grillings"].size() < grillings ||
         !workspace.contains("storeFailures") || !workspace["storeFailures"].empty();
}

// The lines appended to a log since the last look; a line not yet written whole waits for the
// next look.
class LogTail {
 public:
  explicit LogTail(fs::path path) : path_(std::move(path)) {}
  // From now on: what the log holds now is not new.
  void skip() {
    std::error_code missing;
    const auto size = fs::file_size(path_, missing);
    offset_ = missing ? 0 : size;
  }
  std::vector<std::string> lines() {
    std::ifstream in(path_, std::ios::binary);
    if (!in) return {};
    in.seekg(static_cast<std::streamoff>(offset_));
    const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    std::vector<std::string> out;
    std::size_t start = 0;
    for (std::size_t end = 0; (end = text.find('\n', start)) != std::string::npos;
         start = end + 1) {
      out.push_back(text.substr(start, end - start));
    }
    offset_ += start;
    return out;
  }

 private:
  fs::path path_;
  std::uintmax_t offset_ = 0;
};

// One reopen: the command that opens the store anew, how to tell from the fake's log that the
// new store's first read has begun (the fake then holds it), and the change sent meanwhile.
struct Reopen {
  std::string command;
  std::string args;
  std::function<bool()> first_read_held;
  std::string change_args;
};

// What the window saw during one reopen.
struct ReopenSeen {
  bool answered = false;
  double command_s = 0;
  std::string command_answer;
  // Queries answered before the command was.
  std::size_t queries = 0;
  std::vector<double> query_s;
  // The longest of those sent before the change: what the reopen alone made a query wait.
  double query_before_change_max_s = 0;
  std::size_t short_queries = 0;
  std::size_t events = 0;
  std::size_t short_events = 0;
  // Whether the change was sent while the command still waited on the first read.
  bool change_within = false;
  double change_s = 0;
  std::string change_answer;
};

// Sends the reopening command and, until it answers, workspace queries back to back; once the
// fake holds the store's first read and kQueriesBeforeChange more queries were answered, the
// change too. A change the reopen did not wait for is sent after it, so that every reopen makes
// one. Every query and every workspace event up to the command's answer is looked at for a
// workspace showing fewer than `grillings` Grillings or a store failure.
ReopenSeen reopen_under_queries(Host& host, const Reopen& reopen, std::size_t grillings) {
  using Clock = Host::Clock;
  ReopenSeen seen;
  std::vector<Host::Received> answers;
  host.record_events();
  const auto began = Clock::now();
  const int command = host.send_command(reopen.command, reopen.args);
  int change = -1;
  Clock::time_point change_sent;
  int after_hold = -1;
  while (!host.answered(command)) {
    if (after_hold < 0 && reopen.first_read_held()) after_hold = 0;
    if (change < 0 && after_hold >= kQueriesBeforeChange) {
      change_sent = Clock::now();
      change = host.send_command("submit_grilling_answer", reopen.change_args);
    }
    const auto asked = Clock::now();
    auto answer = host.answer(host.send_command("get_grilling_workspace", "{}"), kAnswerDeadline);
    if (!answer) return seen;
    seen.query_s.push_back(seconds(answer->at - asked));
    if (change < 0) {
      seen.query_before_change_max_s =
          std::max(seen.query_before_change_max_s, seen.query_s.back());
    }
    answers.push_back(std::move(*answer));
    if (after_hold >= 0) ++after_hold;
  }
  const auto done = host.answer(command, kAnswerDeadline);
  seen.command_s = seconds(done->at - began);
  seen.command_answer = done->line;
  seen.change_within = change >= 0;
  if (change < 0) {
    change_sent = Clock::now();
    change = host.send_command("submit_grilling_answer", reopen.change_args);
  }
  const auto changed = host.answer(change, kAnswerDeadline);
  const auto events = host.take_events();
  if (!changed) return seen;
  seen.change_s = seconds(changed->at - change_sent);
  seen.change_answer = changed->line;
  for (const auto& answer : answers) {
    if (answer.at <= done->at) ++seen.queries;
    if (shows_less(answer.line, "ok", grillings)) ++seen.short_queries;
  }
  for (const auto& event : events) {
    if (event.at > done->at) continue;
    ++seen.events;
    if (shows_less(event.line, "payload", grillings)) ++seen.short_events;
  }
  seen.answered = true;
  return seen;
}

// The figures of every reopen of a run, as counters.
struct ReopenFigures {
  std::size_t reopens = 0;
  std::size_t redone = 0;
  double command_max_s = 0;
  double queries = 0;
  std::size_t queries_min = SIZE_MAX;
  std::size_t short_queries = 0;
  std::size_t events = 0;
  std::size_t short_events = 0;
  std::size_t landed = 0;
  double query_max_s = 0;
  double query_before_change_max_s = 0;
  double query_sum_s = 0;
  std::size_t query_count = 0;
  double change_max_s = 0;

  // A reopen the change was not made within is done again, up to twice; whatever any reopen
  // showed counts.
  void add(const ReopenSeen& seen, bool landed_now, bool counted) {
    short_queries += seen.short_queries;
    short_events += seen.short_events;
    if (!counted) {
      ++redone;
      return;
    }
    ++reopens;
    if (landed_now) ++landed;
    command_max_s = std::max(command_max_s, seen.command_s);
    queries += static_cast<double>(seen.queries);
    queries_min = std::min(queries_min, seen.queries);
    events += seen.events;
    for (double q : seen.query_s) {
      query_max_s = std::max(query_max_s, q);
      query_sum_s += q;
      ++query_count;
    }
    query_before_change_max_s = std::max(query_before_change_max_s, seen.query_before_change_max_s);
    change_max_s = std::max(change_max_s, seen.change_s);
  }
  void report(benchmark::State& state) const {
    const double n = std::max<double>(1.0, static_cast<double>(reopens));
    state.counters["command_max_s"] = command_max_s;
    state.counters["queries_during"] = queries / n;
    state.counters["queries_during_min"] = queries_min == SIZE_MAX ? 0.0 : queries_min;
    state.counters["short_or_failed_queries"] = static_cast<double>(short_queries);
    state.counters["events_during"] = static_cast<double>(events) / n;
    state.counters["short_or_failed_events"] = static_cast<double>(short_events);
    state.counters["change_landed_share"] = static_cast<double>(landed) / n;
    state.counters["change_max_s"] = change_max_s;
    state.counters["query_max_s"] = query_max_s;
    state.counters["query_max_before_change_s"] = query_before_change_max_s;
    state.counters["query_mean_s"] =
        query_count == 0 ? 0.0 : query_sum_s / static_cast<double>(query_count);
    state.counters["reopens_redone"] = static_cast<double>(redone);
  }
};

// The request of an Answer to the open Grilling's question `question`, first turn.
std::string answer_request(const std::string& store, const tarnwick::grilling::Grilling& open,
                           std::size_t question, const std::string& text) {
  return json{{"request",
               {{"storeConnectionId", store},
                {"grillingId", open.id.to_string()},
                {"threadId", open.threads[question].id.to_string()},
                {"turn", 1},
                {"body", text}}}}
      .dump();
}

// Whether the Grilling's detail, asked now, holds `text`.
bool detail_holds(Host& host, const std::string& store, const tarnwick::grilling::Grilling& open,
                  const std::string& text) {
  const std::string detail = host.call(
      "get_grilling_detail",
      json{{"request", {{"storeConnectionId", store}, {"grillingId", open.id.to_string()}}}}
          .dump());
  return detail.find(R"("ok")") != std::string::npos && detail.find(text) != std::string::npos;
}

// Changes the repository file as the fake `gh` lets a test between its runs: under the file's
// flock, replaced whole.
void change_repository(const Folders& folders, const std::function<void(json&)>& change) {
  const fs::path path = folders.root / "github.json";
  const int lock = ::open((path.string() + ".lock").c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0600);
  if (lock < 0) std::abort();
  ::flock(lock, LOCK_EX);
  json repo = json::parse(read_file(path));
  change(repo);
  write_file(path.string() + ".bench", repo.dump());
  fs::rename(path.string() + ".bench", path);
  ::flock(lock, LOCK_UN);
  ::close(lock);
}

// One reopen of a store with an Answer submitted meanwhile, and whether the Answer is in the
// tracker and shown in the Grilling's detail afterwards.
struct ReopenAttempt {
  ReopenSeen seen;
  std::function<bool()> landed;
};

// The iterations of a reopen benchmark: each reopens the store once (`attempt` with the next
// question to answer) and is timed by the reopening command. A reopen whose first read the fake
// did not slow before the command answered (the host's own poll took the hold or the delay) is
// done again, at most three times; its figures are kept all the same.
void run_reopens(benchmark::State& state, std::size_t questions, std::string_view reopening,
                 std::string_view slowed,
                 const std::function<ReopenAttempt(std::size_t question)>& attempt) {
  ReopenFigures figures;
  std::size_t question = 0;
  for (auto _ : state) {
    bool counted = false;
    for (int tries = 0; tries < 3 && !counted; ++tries) {
      if (question == questions) {
        state.SkipWithError("no question left to answer");
        return;
      }
      const ReopenAttempt tried = attempt(question++);
      const ReopenSeen& seen = tried.seen;
      if (!seen.answered) {
        state.SkipWithError("the host did not answer within two minutes");
        return;
      }
      if (seen.command_answer.find(R"("ok")") == std::string::npos) {
        state.SkipWithError(
            ("the " + std::string(reopening) + " failed: " + seen.command_answer.substr(0, 300))
                .c_str());
        return;
      }
      state.SetIterationTime(seen.command_s);
      const bool landed = seen.change_answer.find(R"("ok")") != std::string::npos && tried.landed();
      counted = seen.change_within;
      figures.add(seen, landed, counted);
    }
    if (!counted) {
      state.SkipWithError(
          ("the first read of three reopens in a row was not " + std::string(slowed)).c_str());
      return;
    }
  }
  figures.report(state);
}

// What a GitHub sign-in from the window shows while it reopens the repository's store: `gh` is
// signed in already, so the command skips the browser, opens the store anew as the signed-in
// account and waits for its first read. The fake `gh` holds that read (its "hold" member on the
// Grilling listing, for two runs): it goes on only once the Answer, sent when the store was
// opened (`gh api /user`) and a listing run begun after it, lists the repository before its
// write. Each iteration is one sign-in (its time is the iteration's), with workspace queries back
// to back throughout. The host's own periodic poll of the replaced store may take the hold's
// first place instead, so that the first read is not held and the sign-in answers before the
// Answer is sent; such a sign-in is done again (reopens_redone), its queries and events looked
// at all the same. short_or_failed_* must be 0 and change_landed_share 1: the Answer is answered
// ok, its comment is in the repository, and the Grilling's detail shows it after the sign-in.
// The Answer's own step asks GitHub under the runtime lock; query_max_before_change_s is the
// longest query before it was sent, and the floor's argument 2 is that step without a reopen.
void BM_ReopenGithubSignIn(benchmark::State& state) {
  const auto open =
      tarnwick::bench::realistic_grilling(github_authority(), {500, kOpenQuestions, 0}, "ada");
  Folders folders(kIssues, open);
  Host host(folders);
  const std::string store = add_active_github_store(host);
  if (json::parse(host.call("get_grilling_workspace", "{}"))["ok"]["grillings"].size() != kIssues) {
    state.SkipWithError("the repository's Grillings were not read when its store was added");
    return;
  }
  LogTail gh_runs(folders.root / "gh-log.jsonl");
  run_reopens(state, open.threads.size(), "sign-in", "held", [&](std::size_t question) {
    const std::string text = "Answer given during a sign-in, number " + std::to_string(question);
    change_repository(folders, [](json& repo) {
      repo["hold"] = {{"call", "list_issues"}, {"count", 2}};
    });
    gh_runs.skip();
    bool opened = false;
    const Reopen reopen{"begin_github_store_login",
                        json{{"request", {{"storeConnectionId", store}}}}.dump(),
                        [&] {
                          for (const std::string& line : gh_runs.lines()) {
                            if (line.find(R"("/user")") != std::string::npos) opened = true;
                            if (opened && line.find("/issues?labels=") != std::string::npos)
                              return true;
                          }
                          return false;
                        },
                        answer_request(store, open, question, text)};
    ReopenSeen seen = reopen_under_queries(host, reopen, kIssues);
    change_repository(folders, [](json& repo) { repo.erase("hold"); });
    return ReopenAttempt{
        std::move(seen), [&host, &folders, &store, &open, text] {
          const json repo = json::parse(read_file(folders.root / "github.json"));
          const bool in_repository = std::ranges::any_of(repo["comments"], [&](const json& c) {
            return c["issue"] == kIssues &&
                   c["body"].get<std::string>().find(text) != std::string::npos;
          });
          return in_repository && detail_holds(host, store, open, text);
        }};
  });
}
BENCHMARK(BM_ReopenGithubSignIn)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

// The floor of the reopen benchmarks: the same workspace queries back to back, kFloorQueries of
// them an iteration (its time), with the local store alone (argument 0). For reference, with the
// repository's store active and read and nothing reopened (1), and the same with an Answer
// submitted after kQueriesBeforeChange of the queries, the queries going on until it is answered
// (2): what the change alone makes a query wait.
void BM_ReopenFloorQueries(benchmark::State& state) {
  using Clock = Host::Clock;
  const auto open =
      tarnwick::bench::realistic_grilling(github_authority(), {500, kOpenQuestions, 0}, "ada");
  Folders folders(kIssues, open);
  Host host(folders);
  host.call("get_grilling_workspace", "{}");
  const std::size_t grillings = state.range(0) == 0 ? 0 : kIssues;
  std::string store;
  if (state.range(0) != 0) store = add_active_github_store(host);
  if (json::parse(host.call("get_grilling_workspace", "{}"))["ok"]["grillings"].size() !=
      grillings) {
    state.SkipWithError("the workspace does not show the Grillings expected");
    return;
  }
  double longest = 0;
  double sum = 0;
  std::size_t count = 0;
  std::size_t short_queries = 0;
  double change_longest = 0;
  std::size_t landed = 0;
  std::size_t question = 0;
  for (auto _ : state) {
    const std::string text = "Answer given beside queries, number " + std::to_string(question);
    const auto began = Clock::now();
    int change = -1;
    Clock::time_point change_sent;
    for (int n = 0; n < kFloorQueries || (change >= 0 && !host.answered(change)); ++n) {
      if (state.range(0) == 2 && change < 0 && n == kQueriesBeforeChange) {
        change_sent = Clock::now();
        change = host.send_command("submit_grilling_answer",
                                   answer_request(store, open, question++, text));
      }
      const auto asked = Clock::now();
      auto answer = host.answer(host.send_command("get_grilling_workspace", "{}"), kAnswerDeadline);
      if (!answer) {
        state.SkipWithError("a query was not answered within two minutes");
        return;
      }
      const double took = seconds(answer->at - asked);
      longest = std::max(longest, took);
      sum += took;
      ++count;
      if (shows_less(answer->line, "ok", grillings)) ++short_queries;
    }
    state.SetIterationTime(seconds(Clock::now() - began));
    if (change >= 0) {
      const auto changed = host.answer(change, kAnswerDeadline);
      if (!changed) {
        state.SkipWithError("the Answer was not answered within two minutes");
        return;
      }
      change_longest = std::max(change_longest, seconds(changed->at - change_sent));
      if (changed->line.find(R"("ok")") != std::string::npos &&
          detail_holds(host, store, open, text)) {
        ++landed;
      }
    }
  }
  state.counters["query_max_s"] = longest;
  state.counters["query_mean_s"] = count == 0 ? 0.0 : sum / static_cast<double>(count);
  state.counters["short_or_failed_queries"] = static_cast<double>(short_queries);
  if (state.range(0) == 2) {
    state.counters["change_max_s"] = change_longest;
    state.counters["change_landed_share"] =
        static_cast<double>(landed) / static_cast<double>(state.iterations());
  }
}
BENCHMARK(BM_ReopenFloorQueries)
    ->ArgName("github")
    ->Arg(0)
    ->Arg(1)
    ->Arg(2)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);

}  // namespace

namespace {

constexpr const char* kLinearTeam = "team-shared";
constexpr const char* kLinearKey = "lin_api_ada";
constexpr const char* kTeammateKey = "lin_api_bob";
constexpr std::size_t kOrdinaryIssues = 5000;
// When the team last changed, as an idle team's issues and comments say: long before the run.
constexpr const char* kLastChange = "2026-01-01T00:00:00.000Z";

// Requests and the complexity Linear would score them with.
struct Usage {
  double requests = 0;
  double points = 0;
};
using UsageByOperation = std::map<std::string, Usage>;

// The fake Linear server over loopback http, its state, request log and ready file in `root`.
class LinearTeam {
 public:
  explicit LinearTeam(const fs::path& root) : root_(root) {
    write_state(json{
        {"tokens", {{kLinearKey, "user-ada"}, {kTeammateKey, "user-bob"}}},
        {"users", {{"user-ada", {{"displayName", "Ada"}}}, {"user-bob", {{"displayName", "Bob"}}}}},
        {"teams", {{kLinearTeam, {{"key", "ENG"}, {"members", {"user-ada", "user-bob"}}}}}}});
    ChildOptions options;
    options.program = "/usr/bin/python3";
    options.args = {std::string(TARNWICK_FAKES) + "/linear_server.py",
                    "--state",
                    state_path().string(),
                    "--log",
                    log_path().string(),
                    "--cert-dir",
                    (root_ / "linear-ca").string(),
                    "--ready-file",
                    (root_ / "linear-ready.json").string(),
                    "--exit-on-stdin-eof",
                    "--plain-http"};
    options.stdout_mode = ChildStdio::kNull;
    options.stderr_mode = ChildStdio::kNull;
    auto child = ChildProcess::spawn(options);
    if (!child) std::abort();
    child_.emplace(std::move(*child));
    stdin_ = child_->take_stdin();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (!fs::exists(root_ / "linear-ready.json")) {
      if (std::chrono::steady_clock::now() > deadline) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    url_ = json::parse(read_file(root_ / "linear-ready.json"))["url"].get<std::string>();
  }
  ~LinearTeam() {
    stdin_ = {};
    if (child_) (void)child_->reap();
  }

  bool ready() const { return !url_.empty(); }
  const std::string& url() const { return url_; }
  std::string authority() const {
    return tarnwick::store::authority_id("linear", url_ + "/graphql\n" + std::string(kLinearTeam));
  }

  // `ordinary` issues as a team has them, then 200 Grilling issues of the size teams keep most,
  // oldest first; the first 50 carry an Answer comment by Ada repeating the Answer the Grilling
  // already holds. The last Grilling is `open`, when given (its questions wait for Answers).
  void stock(std::size_t ordinary, std::optional<tarnwick::grilling::Grilling> open = {}) const {
    json state = json::parse(read_file(state_path()));
    json issues = json::array();
    json comments = json::array();
    for (std::size_t n = 1; n <= ordinary; ++n) {
      issues.push_back({{"id", "ordinary-" + std::to_string(n)},
                        {"identifier", "ENG-" + std::to_string(n)},
                        {"url", "https://linear.app/tarnwick-test/issue/ENG-" + std::to_string(n)},
                        {"title", "Issue " + std::to_string(n)},
                        {"description", "An ordinary issue of the team, number " +
                                            std::to_string(n) + ", with a line or two of text."},
                        {"teamId", kLinearTeam},
                        {"createdAt", kLastChange},
                        {"updatedAt", kLastChange}});
    }
    for (std::size_t n = 1; n <= kIssues; ++n) {
      const auto g = open && n == kIssues ? *open
                                          : tarnwick::bench::realistic_grilling(
                                                authority(), {500, 3, 1}, "user-ada");
      const std::string id = "issue-" + std::to_string(n);
      const std::string number = std::to_string(ordinary + n);
      issues.push_back(
          {{"id", id},
           {"identifier", "ENG-" + number},
           {"url", "https://linear.app/tarnwick-test/issue/ENG-" + number},
           {"title", "[Tarnwick] " + std::string(g.title())},
           {"description", *tarnwick::store::remote_tracker::encode_grilling("Linear", g)},
           {"teamId", kLinearTeam},
           {"createdAt", kLastChange},
           {"updatedAt", kLastChange}});
      if (n > kAnswered) continue;
      const auto& answer = g.threads[0].questions[0].answers[0];
      const tarnwick::store::remote_tracker::StoredNativeAnswerMarker marker{
          g.id, answer.turn, answer.id, tarnwick::grilling::DriveId::make(), std::nullopt, {}};
      comments.push_back(
          {{"id", "comment-" + std::to_string(n)},
           {"issueId", id},
           {"body",
            tarnwick::store::remote_tracker::answer_comment_body(
                answer.body, *tarnwick::store::remote_tracker::write_answer_marker(marker))},
           {"createdAt", kLastChange},
           {"updatedAt", kLastChange},
           {"userId", "user-ada"}});
    }
    state["issues"] = issues;
    state["comments"] = comments;
    write_state(state);
  }

  // The next request of `operation` fails with HTTP 500.
  void fail_next(const std::string& operation) const {
    json state = json::parse(read_file(state_path()));
    state["fault"] = {
        {"mode", "status"}, {"status", 500}, {"operation", operation}, {"remaining", 1}};
    write_state(state);
  }

  // Changes the state as the fake lets another process between its requests: under the state's
  // flock, replaced whole.
  void update_state(const std::function<void(json&)>& change) const {
    const int lock =
        ::open((state_path().string() + ".lock").c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0600);
    if (lock < 0) std::abort();
    ::flock(lock, LOCK_EX);
    json state = json::parse(read_file(state_path()));
    change(state);
    write_state(state);
    ::flock(lock, LOCK_UN);
    ::close(lock);
  }

  // Whether the issue holds a comment with `text`.
  bool commented(const std::string& issue, const std::string& text) const {
    const json state = json::parse(read_file(state_path()));
    return std::ranges::any_of(state["comments"], [&](const json& comment) {
      return comment["issueId"] == issue &&
             comment["body"].get<std::string>().find(text) != std::string::npos;
    });
  }

  fs::path request_log() const { return log_path(); }

  // GraphQL requests and their points, by operation, so far.
  UsageByOperation requests() const {
    UsageByOperation out;
    std::ifstream in(log_path());
    for (std::string line; std::getline(in, line);) {
      const json request = json::parse(line, nullptr, false);
      if (request.is_object() && request.contains("operation") &&
          request["operation"].is_string()) {
        Usage& usage = out[request["operation"].get<std::string>()];
        usage.requests += 1;
        usage.points += request.value("complexity", 0.0);
      }
    }
    return out;
  }

 private:
  fs::path state_path() const { return root_ / "linear-state.json"; }
  fs::path log_path() const { return root_ / "linear-requests.jsonl"; }
  // Replaced whole, as the fake allows between its requests.
  void write_state(const json& state) const {
    write_file(root_ / "linear-state.json.next", state.dump());
    fs::rename(root_ / "linear-state.json.next", state_path());
  }

  fs::path root_;
  std::optional<ChildProcess> child_;
  tarnwick::base::UniqueFd stdin_;
  std::string url_;
};

Usage total(const UsageByOperation& usage) {
  Usage sum;
  for (const auto& [operation, one] : usage) {
    sum.requests += one.requests;
    sum.points += one.points;
  }
  return sum;
}

Usage since(const Usage& after, const Usage& before) {
  return {after.requests - before.requests, after.points - before.points};
}

// Adds a Linear Store Connection with the key kept in the host's keyring; its id, or none.
std::optional<json> add_linear_store(Host& host, const LinearTeam& team, benchmark::State& state) {
  const json added =
      json::parse(host.call("add_linear_store_connection", json{{"request",
                                                                 {{"name", "Team"},
                                                                  {"teamId", kLinearTeam},
                                                                  {"apiBase", team.url()},
                                                                  {"credentialKind", "api_key"}}}}
                                                               .dump()));
  if (!added.contains("ok")) {
    state.SkipWithError(("the store could not be added: " + added.dump().substr(0, 300)).c_str());
    return std::nullopt;
  }
  const json id = added["ok"]["id"];
  const json imported = json::parse(host.call(
      "import_store_credential_from_environment",
      json{{"request",
            {{"storeConnectionId", id}, {"environmentVariable", "TARNWICK_BENCH_LINEAR_KEY"}}}}
          .dump()));
  if (!imported.contains("ok")) {
    state.SkipWithError(("the key could not be kept: " + imported.dump().substr(0, 300)).c_str());
    return std::nullopt;
  }
  return id;
}

// The fake team stocked with its ordinary issues and Grillings, and a started host whose
// keyring can keep the team's key; `host` is none when the fake did not start (and says so).
struct TeamBeside {
  explicit TeamBeside(benchmark::State& state) : team(folders.root) {
    if (!team.ready()) {
      state.SkipWithError("the fake Linear server did not start");
      return;
    }
    team.stock(kOrdinaryIssues);
    host.emplace(folders, /*keyring=*/true,
                 std::vector<std::pair<std::string, std::string>>{
                     {"TARNWICK_BENCH_LINEAR_KEY", kLinearKey}});
    host->call("get_grilling_workspace", "{}");
  }
  Folders folders;
  LinearTeam team;
  std::optional<Host> host;
};

void BM_IdleLinearRefresh(benchmark::State& state) {
  TeamBeside beside(state);
  if (!beside.host) return;
  Folders& folders = beside.folders;
  LinearTeam& team = beside.team;
  Host& host = *beside.host;
  const auto id = add_linear_store(host, team, state);
  if (!id) return;
  // As the active store its 200 Grillings are decoded in every refresh's locked step; as the
  // GitHub benchmark's store, it is not.
  if (state.range(0) != 0) {
    host.call("select_active_store", json{{"request", {{"storeConnectionId", *id}}}}.dump());
  }
  // The first refreshes read everything; the store is warm after them.
  const std::size_t warm_from = folders.lock_holds().size();
  host.send(R"({"control":"menu","id":"refresh-stores"})");
  if (!await_refreshes(folders, warm_from + 2)) {
    state.SkipWithError("the host did not refresh");
    return;
  }
  const Usage warm = total(team.requests());
  const Usage before = total(team.requests());
  const std::size_t refreshes_before = folders.lock_holds().size();
  refresh_each_iteration(state, host, folders);
  const Usage idle = since(total(team.requests()), before);
  const auto holds = folders.lock_holds();
  // The host's own 5-second refreshes count too: they are refreshes like the others.
  const double refreshes = static_cast<double>(holds.size() - refreshes_before);
  state.counters["requests_per_refresh"] = idle.requests / refreshes;
  state.counters["points_per_refresh"] = idle.points / refreshes;
  // What an hour costs where every refresh asks Linear, as each of these does.
  state.counters["requests_per_hour_all_asking"] = idle.requests / refreshes * kRefreshesPerHour;
  state.counters["points_per_hour_all_asking"] = idle.points / refreshes * kRefreshesPerHour;
  state.counters["warm_up_requests"] = warm.requests;
  state.counters["warm_up_points"] = warm.points;
  const auto idle_holds = std::vector<long long>(holds.begin() + refreshes_before, holds.end());
  state.counters["lock_max_us"] =
      idle_holds.empty() ? 0.0 : *std::max_element(idle_holds.begin(), idle_holds.end());
}
BENCHMARK(BM_IdleLinearRefresh)
    ->ArgName("active")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(20);

// An idle hour of the Linear store, as the host's periodic refresh makes it: a poll, then a
// locked step reading every Grilling, every five seconds; the store's clock is moved on instead
// of waited for. The argument is the team's ordinary issues (0: its floor, the Grillings alone).
void BM_IdleLinearHour(benchmark::State& state) {
  Folders folders;
  LinearTeam team(folders.root);
  if (!team.ready()) {
    state.SkipWithError("the fake Linear server did not start");
    return;
  }
  team.stock(static_cast<std::size_t>(state.range(0)));
  auto now =
      std::make_shared<std::chrono::steady_clock::time_point>(std::chrono::steady_clock::now());
  tarnwick::store::LinearTiming timing;
  timing.now = [now] { return *now; };
  auto store = tarnwick::store::linear::connect(
      team.url(), tarnwick::store::LinearCredential{kLinearKey}, kLinearTeam, "bench",
      tarnwick::store::linear::kRequestTimeLimit, timing);
  if (!store) {
    state.SkipWithError(("the store did not connect: " + store.error().text).c_str());
    return;
  }
  const auto refresh = [&](bool asked) {
    (*store)->listing_poll(asked)();
    (*store)->begin_step();
    auto listed = (*store)->load_all_grillings();
    (*store)->end_step();
    return listed && listed->size() == kIssues;
  };
  if (!refresh(true)) {
    state.SkipWithError("the first listing did not read every Grilling");
    return;
  }
  const Usage warm = total(team.requests());
  UsageByOperation before = team.requests();
  for (auto _ : state) {
    before = team.requests();
    for (int i = 0; i < static_cast<int>(kRefreshesPerHour); ++i) {
      *now += std::chrono::seconds(5);
      if (!refresh(false)) {
        state.SkipWithError("a refresh did not list every Grilling");
        return;
      }
    }
  }
  const UsageByOperation after = team.requests();
  const Usage hour = since(total(after), total(before));
  state.counters["requests_per_hour"] = hour.requests;
  state.counters["points_per_hour"] = hour.points;
  for (const auto& [operation, usage] : after) {
    const auto was = before.find(operation);
    const Usage spent = was == before.end() ? usage : since(usage, was->second);
    if (spent.requests == 0) continue;
    state.counters[operation + "_requests"] = spent.requests;
    state.counters[operation + "_points"] = spent.points;
  }
  state.counters["warm_up_requests"] = warm.requests;
  state.counters["warm_up_points"] = warm.points;
}
BENCHMARK(BM_IdleLinearHour)
    ->ArgName("ordinary_issues")
    ->Arg(static_cast<int64_t>(kOrdinaryIssues))
    ->Arg(0)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

// Argument: 0, the local store alone (the floor); 1, the Linear team's store active and read.
void BM_SettingsCommandsBesideALinearTeam(benchmark::State& state) {
  TeamBeside beside(state);
  if (!beside.host) return;
  LinearTeam& team = beside.team;
  Host& host = *beside.host;
  if (state.range(0) != 0) {
    const auto id = add_linear_store(host, team, state);
    if (!id) return;
    host.call("select_active_store", json{{"request", {{"storeConnectionId", *id}}}}.dump());
    const json listed = json::parse(host.call("get_grilling_workspace", "{}"));
    if (listed["ok"]["grillings"].size() != kIssues) {
      state.SkipWithError("the team's Grillings were not read when its store was added");
      return;
    }
  }
  const UsageByOperation before = team.requests();
  SettingsTimes times;
  time_settings_commands(state, host, times);
  const UsageByOperation after = team.requests();
  double from_scratch = 0;
  for (const char* operation : {"QuorvaleViewer", "QuorvaleGrillingIds", "QuorvaleGrillingIssues",
                                "QuorvaleGrillingAnswers", "QuorvaleAnswerComments"}) {
    const auto now = after.find(operation);
    if (now == after.end()) continue;
    const auto was = before.find(operation);
    from_scratch += now->second.requests - (was == before.end() ? 0 : was->second.requests);
  }
  state.counters["whole_reads_and_viewers"] = from_scratch;
  state.counters["requests"] = since(total(after), total(before)).requests;
}
BENCHMARK(BM_SettingsCommandsBesideALinearTeam)
    ->ArgName("linear")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);

// From a teammate's Answer comment, whose issue description was not written after it, to the
// author's workspace. The argument 1 asks for a refresh right after the comment: the floor.
void BM_TeammateAnswerReachesAuthor(benchmark::State& state) {
  Folders folders;
  LinearTeam team(folders.root);
  if (!team.ready()) {
    state.SkipWithError("the fake Linear server did not start");
    return;
  }
  const auto open = tarnwick::bench::realistic_grilling(team.authority(), {500, 3, 0}, "user-ada");
  team.stock(kOrdinaryIssues, open);
  // Bob holds every question before the author's host first reads the team, so that from then
  // on the issue's description never changes: his Answers are comments alone.
  auto bob = tarnwick::store::linear::connect(
      team.url(), tarnwick::store::LinearCredential{kTeammateKey}, kLinearTeam, "bob");
  if (!bob) {
    state.SkipWithError(("the teammate's store did not connect: " + bob.error().text).c_str());
    return;
  }
  for (const auto& thread : open.threads) {
    if (!(*bob)->claim_thread(open.id, thread.id)) {
      state.SkipWithError("the teammate could not claim a question");
      return;
    }
  }
  Host host(folders, /*keyring=*/true, {{"TARNWICK_BENCH_LINEAR_KEY", kLinearKey}});
  host.call("get_grilling_workspace", "{}");
  const auto id = add_linear_store(host, team, state);
  if (!id) return;
  host.watch(open.id.to_string());
  host.call("select_active_store", json{{"request", {{"storeConnectionId", *id}}}}.dump());
  if (!host.wait_watched(std::chrono::seconds(90))) {
    state.SkipWithError("the author's host did not list the Grilling");
    return;
  }
  std::size_t thread = 0;
  for (auto _ : state) {
    if (thread == open.threads.size()) {
      state.SkipWithError("no question left to answer");
      break;
    }
    const std::string text = "Teammate answer " + std::to_string(thread);
    host.watch(text);
    team.fail_next("QuorvaleUpdateGrilling");
    const auto posted = std::chrono::steady_clock::now();
    // The comment is posted; the write of the description after it fails.
    static_cast<void>((*bob)->submit_answer(open.id, {open.threads[thread].id, 1}, text));
    if (state.range(0) != 0) host.send(R"({"control":"menu","id":"refresh-stores"})");
    if (!host.wait_watched(std::chrono::seconds(90))) {
      state.SkipWithError("the Answer did not reach the author within 90 seconds");
      break;
    }
    state.SetIterationTime(
        std::chrono::duration<double>(std::chrono::steady_clock::now() - posted).count());
    ++thread;
  }
}
BENCHMARK(BM_TeammateAnswerReachesAuthor)
    ->ArgName("asked")
    ->Arg(0)
    ->Arg(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

// What rotating a Linear team's key shows while it reopens the team's store: a second key of the
// same user is in the fake's tokens and in the host's environment, and each iteration imports the
// other of the two (rotate_store_credential_from_environment names the variable), so the store is
// opened anew with a new secret and the command waits for its first read. The fake's "delay"
// fault on QuorvaleGrillingChanges answers that read kFirstReadDelay late; once the fake has
// logged it after the new store's QuorvaleViewer, the Answer is sent. The read's answer is made
// when it arrives, so it comes back without the Answer written meanwhile. Each iteration is one
// rotation (its time is the iteration's), with workspace queries back to back throughout; one
// whose delayed read was a periodic poll of the replaced store, so that the rotation answered
// before the Answer was sent, is done again (reopens_redone). short_or_failed_* must be 0 and
// change_landed_share 1: the Answer is answered ok, its comment is on the issue, and the Grilling's
// detail shows it after the rotation.
constexpr const char* kRotatedKey = "lin_api_ada_rotated";
constexpr double kFirstReadDelay = 3.0;

void BM_ReopenLinearKeyRotation(benchmark::State& state) {
  Folders folders;
  LinearTeam team(folders.root);
  if (!team.ready()) {
    state.SkipWithError("the fake Linear server did not start");
    return;
  }
  const auto open =
      tarnwick::bench::realistic_grilling(team.authority(), {500, kOpenQuestions, 0}, "user-ada");
  team.stock(kOrdinaryIssues, open);
  const std::string open_issue = "issue-" + std::to_string(kIssues);
  team.update_state([](json& s) { s["tokens"][kRotatedKey] = "user-ada"; });
  Host host(folders, /*keyring=*/true,
            {{"TARNWICK_BENCH_LINEAR_KEY", kLinearKey},
             {"TARNWICK_BENCH_LINEAR_KEY_ROTATED", kRotatedKey}});
  host.call("get_grilling_workspace", "{}");
  const auto id = add_linear_store(host, team, state);
  if (!id) return;
  const std::string store = id->get<std::string>();
  host.call("select_active_store", json{{"request", {{"storeConnectionId", store}}}}.dump());
  if (json::parse(host.call("get_grilling_workspace", "{}"))["ok"]["grillings"].size() != kIssues) {
    state.SkipWithError("the team's Grillings were not read when its store was added");
    return;
  }
  LogTail requests(team.request_log());
  std::size_t rotations = 0;
  run_reopens(state, open.threads.size(), "rotation", "delayed", [&](std::size_t question) {
    const std::string text =
        "Answer given during a key rotation, number " + std::to_string(question);
    const char* variable =
        rotations++ % 2 == 0 ? "TARNWICK_BENCH_LINEAR_KEY_ROTATED" : "TARNWICK_BENCH_LINEAR_KEY";
    team.update_state([](json& s) {
      s["fault"] = {{"mode", "delay"},
                    {"seconds", kFirstReadDelay},
                    {"operation", "QuorvaleGrillingChanges"},
                    {"remaining", 1}};
    });
    requests.skip();
    bool opened = false;
    const Reopen reopen{
        "rotate_store_credential_from_environment",
        json{{"request", {{"storeConnectionId", store}, {"environmentVariable", variable}}}}.dump(),
        [&] {
          for (const std::string& line : requests.lines()) {
            const json request = json::parse(line, nullptr, false);
            if (!request.is_object()) continue;
            const json operation = request.value("operation", json());
            if (operation == "QuorvaleViewer") opened = true;
            if (opened && operation == "QuorvaleGrillingChanges") return true;
          }
          return false;
        },
        answer_request(store, open, question, text)};
    ReopenSeen seen = reopen_under_queries(host, reopen, kIssues);
    // A delay no request took is not left for the next iteration's setup to meet.
    team.update_state([](json& s) { s["fault"] = nullptr; });
    return ReopenAttempt{std::move(seen), [&host, &team, &store, &open, &open_issue, text] {
                           return team.commented(open_issue, text) &&
                                  detail_holds(host, store, open, text);
                         }};
  });
}

BENCHMARK(BM_ReopenLinearKeyRotation)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);

}  // namespace

// What the read right before a write costs, per write of a Grilling's issue. A change reads the
// issue again right before writing it, so that the write builds on what is there: on GitHub a
// request revalidated with the entity tag of the last answer about the issue (the write's own
// included), which GitHub answers 304 without counting it while nobody else wrote; on Linear one
// small QuorvaleGrillingIssue. Each iteration is one change of the first of the 200 Grillings (its
// runtime selection) in a step of the store of the product, in process; argument 1 has a teammate
// write the issue before each change, so the read finds it moved. The counters give, per write,
// the reads before it and what the tracker counts of them, and their time beside the write's own
// request (its floor: the write without the read before it), from the same run.
namespace {

std::string call_kind(const tarnwick::gh::GhCommand& command) {
  const auto& args = command.args;
  const auto method = std::find(args.begin(), args.end(), "--method");
  const auto path = std::find_if(args.rbegin(), args.rend(),
                                 [](const std::string& a) { return a.starts_with("/"); });
  if (path == args.rend()) return "other";
  const std::string& target = *path;
  if (method != args.end()) return *std::next(method) == "PATCH" ? "update" : "other";
  if (target.find("/issues?labels=") != std::string::npos) return "listing";
  if (target.find("/comments") != std::string::npos) return "comments";
  if (target.find("/issues/") != std::string::npos) return "issue_read";
  return "other";
}

// The fake `gh` as Ada, each run timed by the kind of call, and the reads of one issue that
// were answered 304 Not Modified counted.
struct TimedGhRunner {
  tarnwick::gh::SystemGhRunner inner;
  std::shared_ptr<std::map<std::string, std::vector<double>>> times =
      std::make_shared<std::map<std::string, std::vector<double>>>();
  std::shared_ptr<std::size_t> unchanged_reads = std::make_shared<std::size_t>(0);
  std::expected<tarnwick::gh::GhOutput, tarnwick::gh::GhError> run(
      const tarnwick::gh::GhCommand& command) const {
    const auto start = std::chrono::steady_clock::now();
    auto output = inner.run(command);
    const std::string kind = call_kind(command);
    (*times)[kind].push_back(
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
            .count());
    if (kind == "issue_read" && output && !output->success &&
        output->stderr.find("HTTP 304") != std::string::npos) {
      ++*unchanged_reads;
    }
    return output;
  }
};

double mean(const std::vector<double>& values) {
  if (values.empty()) return 0;
  double sum = 0;
  for (double v : values) sum += v;
  return sum / static_cast<double>(values.size());
}

// The Grilling of an issue body, its generated title changed: another user's write of it.
std::string written_by_teammate(const std::string& body, std::string_view display_name, int n) {
  auto g = tarnwick::store::remote_tracker::decode_grilling(display_name, body);
  if (!g || !*g) std::abort();
  (*g)->generated_title = "Renamed by a teammate " + std::to_string(n);
  return *tarnwick::store::remote_tracker::encode_grilling(display_name, **g);
}

tarnwick::grilling::RuntimeSelection selection(int n) {
  return tarnwick::grilling::RuntimeSelection::make(
      "claude", "anthropic", "provider-1", n % 2 == 0 ? "bench-model-a" : "bench-model-b", "high");
}

// Changes the Grilling's runtime selection once per iteration, in a step of `store`, after
// `teammate_writes(n)` and before `after_write()` (both untimed, and none when empty). False when
// a write failed or `after_write` said so: the run ends there.
template <class Store>
bool write_each_iteration(benchmark::State& state, Store& store,
                          const tarnwick::grilling::GrillingId& id,
                          const std::function<void(int)>& teammate_writes,
                          const std::function<bool()>& after_write = {}) {
  int n = 0;
  for (auto _ : state) {
    if (teammate_writes) {
      state.PauseTiming();
      teammate_writes(n);
      state.ResumeTiming();
    }
    store.begin_step();
    const auto changed = store.update_runtime_selection(id, selection(n++));
    store.end_step();
    if (!changed) {
      state.SkipWithError(("a write failed: " + changed.error().text).c_str());
      return false;
    }
    if (after_write) {
      state.PauseTiming();
      const bool went_on = after_write();
      state.ResumeTiming();
      if (!went_on) return false;
    }
  }
  return true;
}

void BM_GithubReadBeforeAWrite(benchmark::State& state) {
  const bool teammate = state.range(0) != 0;
  Folders folders;
  const json scenario = {{"repository", (folders.root / "github.json").string()},
                         {"log", (folders.root / "gh-log.jsonl").string()},
                         {"login", "ada"}};
  const fs::path script = folders.root / "gh-ada";
  write_file(script, "#!/bin/sh\nFAKE_GH_SCENARIO='" + scenario.dump() + "' exec '" +
                         std::string(TARNWICK_FAKES) + "/gh' \"$@\"\n");
  ::chmod(script.c_str(), 0755);
  TimedGhRunner runner{tarnwick::gh::SystemGhRunner{script, tarnwick::gh::kGhTimeout}};
  auto times = runner.times;
  auto unchanged_reads = runner.unchanged_reads;
  auto store = tarnwick::store::github::connect_with_runner("https://github.com", "octo", "shared",
                                                            "bench", runner);
  if (!store) {
    state.SkipWithError(("the store did not connect: " + store.error().text).c_str());
    return;
  }
  (*store)->listing_poll(true)();
  const auto id = tarnwick::grilling::GrillingId::parse(folders.first_grilling_id).value();
  const json before = folders.counts();
  times->clear();
  *unchanged_reads = 0;
  std::function<void(int)> teammate_writes;
  if (teammate) {
    teammate_writes = [&](int n) {
      json repo = json::parse(read_file(folders.root / "github.json"));
      json& issue = repo["issues"][0];
      issue["body"] = written_by_teammate(issue["body"].get<std::string>(), "GitHub", n);
      issue["updated_at"] =
          "2026-06-01T00:00:" + std::string(n % 60 < 10 ? "0" : "") + std::to_string(n % 60) + "Z";
      write_file(folders.root / "github.json", repo.dump());
    };
  }
  if (!write_each_iteration(state, **store, id, teammate_writes)) return;
  const json after = folders.counts();
  const double writes = static_cast<double>(state.iterations());
  const auto by_kind = [&](const json& counts, const char* kind) {
    return counts.contains("by_kind") ? counts["by_kind"].value(kind, 0.0) : 0.0;
  };
  const double reads = by_kind(after, "issue_read") - by_kind(before, "issue_read");
  const double uncounted =
      after["not_modified"].get<double>() - before["not_modified"].get<double>();
  const double requests = after["requests"].get<double>() - before["requests"].get<double>();
  state.counters["reads_before_a_write"] = reads / writes;
  state.counters["counted_reads_before_a_write"] =
      (reads - static_cast<double>(*unchanged_reads)) / writes;
  state.counters["counted_per_write"] = (requests - uncounted) / writes;
  state.counters["requests_per_write"] = requests / writes;
  state.counters["read_ms"] = mean((*times)["issue_read"]);
  state.counters["write_request_ms"] = mean((*times)["update"]);
  state.counters["listing_revalidation_ms"] = mean((*times)["listing"]);
}
BENCHMARK(BM_GithubReadBeforeAWrite)
    ->ArgName("teammate_wrote")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(20);

void BM_LinearReadBeforeAWrite(benchmark::State& state) {
  const bool teammate = state.range(0) != 0;
  Folders folders;
  LinearTeam team(folders.root);
  if (!team.ready()) {
    state.SkipWithError("the fake Linear server did not start");
    return;
  }
  team.stock(kOrdinaryIssues);
  auto store = tarnwick::store::linear::connect(
      team.url(), tarnwick::store::LinearCredential{kLinearKey}, kLinearTeam, "bench");
  if (!store) {
    state.SkipWithError(("the store did not connect: " + store.error().text).c_str());
    return;
  }
  (*store)->listing_poll(true)();
  const json first =
      json::parse(read_file(folders.root / "linear-state.json"))["issues"][kOrdinaryIssues];
  const auto id = tarnwick::store::remote_tracker::decode_grilling(
                      "Linear", first["description"].get<std::string>())
                      .value()
                      .value()
                      .id;
  const std::string issue_id = first["id"].get<std::string>();
  const UsageByOperation before = team.requests();
  std::vector<double> read_ms;
  std::function<void(int)> teammate_writes;
  if (teammate) {
    teammate_writes = [&](int n) {
      team.update_state([&](json& s) {
        for (json& issue : s["issues"]) {
          if (issue["id"] != issue_id) continue;
          issue["description"] =
              written_by_teammate(issue["description"].get<std::string>(), "Linear", n);
        }
      });
    };
  }
  // The read on its own, as the write asked it.
  const auto read_alone = [&] {
    const auto start = std::chrono::steady_clock::now();
    if (!(*store)->tracker().current_issue(issue_id)) {
      state.SkipWithError("the issue could not be read");
      return false;
    }
    read_ms.push_back(
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
            .count());
    return true;
  };
  if (!write_each_iteration(state, **store, id, teammate_writes, read_alone)) return;
  const UsageByOperation after = team.requests();
  const double writes = static_cast<double>(state.iterations());
  const auto spent = [&](const std::string& operation) {
    const auto now = after.find(operation);
    if (now == after.end()) return Usage{};
    const auto was = before.find(operation);
    return was == before.end() ? now->second : since(now->second, was->second);
  };
  // The reads timed on their own are one more per write than the writes asked.
  const Usage reads = spent("QuorvaleGrillingIssue");
  const Usage all = since(total(after), total(before));
  state.counters["reads_before_a_write"] = reads.requests / writes - 1;
  state.counters["read_points"] = reads.requests > 0 ? reads.points / reads.requests : 0;
  state.counters["requests_per_write"] = (all.requests - writes) / writes;
  state.counters["points_per_write"] = (all.points - reads.points / 2) / writes;
  state.counters["floor_requests_per_write"] = (all.requests - reads.requests) / writes;
  state.counters["floor_points_per_write"] = (all.points - reads.points) / writes;
  state.counters["read_ms"] = mean(read_ms);
}
BENCHMARK(BM_LinearReadBeforeAWrite)
    ->ArgName("teammate_wrote")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(20);

}  // namespace
