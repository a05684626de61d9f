// What a GitHub store costs a team while nobody changes anything: the headless host on a
// repository of 200 Grillings, 50 of them with an Answer comment, served by the fake `gh`, which
// counts every REST call and answers 304 Not Modified to a conditional request whose entity tag
// still matches, as GitHub does. Each iteration is one refresh (the "Refresh Stores" menu
// item); the counters give the requests per refresh, the share GitHub counts against the rate
// limit, those per hour at the 5-second refresh, and the longest time a refresh held the runtime
// lock. The lock figures need a build with TARNWICK_TEST_SEAMS (the debug preset has it).
// Requests made by the host's own 5-second refreshes during a run are counted with the others.

#include <benchmark/benchmark.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/child_process.h"
#include "bench_grillings.h"
#include "store/identity.h"
#include "store/tracker_encoding.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using tarnwick::base::ChildOptions;
using tarnwick::base::ChildProcess;
using tarnwick::base::ChildStdio;

constexpr std::size_t kIssues = 200;
constexpr std::size_t kAnswered = 50;
constexpr double kRefreshesPerHour = 3600.0 / 5.0;

void write_file(const fs::path& path, const std::string& text) {
  std::ofstream(path, std::ios::trunc) << text;
  ::chmod(path.c_str(), 0600);
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// PATH with the folder of the real Python interpreter first, so that a version manager's shim
// does not add its own start-up to every run of the fake.
std::string interpreter_path() {
  std::string inherited = std::getenv("PATH") != nullptr ? std::getenv("PATH") : "";
  std::FILE* pipe = ::popen("python3 -c 'import sys; print(sys.executable)'", "r");
  if (pipe == nullptr) return inherited;
  char buffer[4096] = {};
  const bool read = std::fgets(buffer, sizeof buffer, pipe) != nullptr;
  ::pclose(pipe);
  std::string executable = read ? buffer : "";
  while (!executable.empty() && executable.back() == '\n') executable.pop_back();
  if (executable.empty()) return inherited;
  return fs::path(executable).parent_path().string() + ":" + inherited;
}

// The repository: 200 labelled Grilling issues of the size teams keep most, oldest first; the
// first 50 carry an Answer comment by Ada repeating the Answer the Grilling already holds.
json repository(std::string* first_grilling_id = nullptr) {
  const std::string authority = tarnwick::store::authority_id("github", "github.com\nocto\nshared");
  json issues = json::array();
  json comments = json::array();
  for (std::size_t n = 1; n <= kIssues; ++n) {
    const auto g = tarnwick::bench::realistic_grilling(authority, {500, 3, 1}, "ada");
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
  Folders() {
    char pattern[] = "/tmp/tarnwick-tracker-bench-XXXXXX";
    root = ::mkdtemp(pattern);
    for (const char* name : {"config", "work", "home", "tmp"}) fs::create_directory(root / name);
    ::chmod((root / "config").c_str(), 0700);
    write_file(root / "github.json", repository(&first_grilling_id).dump());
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
// of 200 Grillings is a large line, and a host that cannot write stops.
class Host {
 public:
  explicit Host(const Folders& folders) {
    ChildOptions options;
    options.program = TARNWICK_HEADLESS;
    options.env_remove = {"FAKE_CODEX_SCENARIO", "FAKE_CODEX_RECORD"};
    options.env_set = folders.environment();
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
        if (!line.starts_with("{\"id\":")) continue;
        {
          std::lock_guard lock(mutex_);
          last_answer_ = line;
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
  for (auto _ : state) {
    const std::size_t done = folders.lock_holds().size();
    host.send(R"({"control":"menu","id":"refresh-stores"})");
    if (!await_refreshes(folders, done + 1)) {
      state.SkipWithError("the refresh did not end");
      break;
    }
  }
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

// A step that is not a refresh has no poll before it: its listing asks GitHub under the lock
// (three conditional requests here, answered 304) before it reads the Grilling. Reading one
// Grilling's detail is such a step; its round trip bounds how long it holds the lock.
void BM_GrillingDetailOnIdleGithubStore(benchmark::State& state) {
  Folders folders;
  Host host(folders);
  host.call("get_grilling_workspace", "{}");
  const json added =
      json::parse(host.call("add_github_store_connection",
                            R"({"request":{"name":"Team","owner":"octo","repo":"shared"}})"));
  host.call("select_active_store",
            json{{"request", {{"storeConnectionId", added["ok"]["id"]}}}}.dump());
  const std::string request =
      json{{"request",
            {{"storeConnectionId", added["ok"]["id"]}, {"grillingId", folders.first_grilling_id}}}}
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

}  // namespace
