// What a user feels of the command surface: the round trip of a command that needs no I/O
// through the headless host's JSON lines, and the time from begin_grilling to the first
// questions with a fake agent that answers at once. The fake agent's own start-up is measured
// alone too, so the application's overhead per Drive is the difference.

#include <benchmark/benchmark.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/child_process.h"
#include "base/json.h"

namespace {

namespace fs = std::filesystem;
using tarnwick::base::ChildOptions;
using tarnwick::base::ChildProcess;
using tarnwick::base::ChildStdio;

constexpr const char* kProviderId = "6f1c2a4e-3b5d-4e7f-8a9b-0c1d2e3f4a5b";

void write_file(const fs::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::trunc);
  out << text;
  out.close();
  ::chmod(path.c_str(), 0600);
}

// PATH with the folder of the real Python interpreter first. A version manager's shim found
// first on PATH would cost each start of a fake several times the fake's own run; asking the
// interpreter where it lives once takes the shim out of every measured start.
const std::string& interpreter_path() {
  static const std::string path = [] {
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
  }();
  return path;
}

// A configuration with one claude subscription connection and a fake claude whose every Drive
// answers one initial question at once.
struct Folders {
  fs::path root;
  Folders() {
    char pattern[] = "/tmp/tarnwick-headless-bench-XXXXXX";
    root = ::mkdtemp(pattern);
    for (const char* name : {"config", "work", "home", "tmp"}) fs::create_directory(root / name);
    ::chmod((root / "config").c_str(), 0700);
    write_file(root / "config" / "provider-connections.json",
               std::string(R"({"connections":[{"id":")") + kProviderId +
                   R"(","name":"Claude","harness":"claude","kind":"anthropic_subscription"}]})");
    write_file(
        root / "scenario.json",
        R"({"drives":[{"reply":{"kind":"initial_questions","questions":[{"title":"Scope","body":"What is in scope?","routed_to":null,"answer_mode":"free_text","selection_mode":"single","options":[],"allow_custom_response":false}]}}],)"
        R"("auth":{"stdout":"{\"loggedIn\":true,\"authMethod\":\"claude.ai\",\"email\":\"bench@example.invalid\",\"subscriptionType\":\"max\"}"}})");
  }
  ~Folders() {
    std::error_code ignored;
    fs::remove_all(root, ignored);
  }
  std::vector<std::pair<std::string, std::string>> environment() const {
    return {{"PATH", interpreter_path()},
            {"HOME", (root / "home").string()},
            {"TMPDIR", (root / "tmp").string()},
            {"TARNWICK_CONFIG_DIR", (root / "config").string()},
            {"TARNWICK_CONTEXT_ROOT", (root / "work").string()},
            {"TARNWICK_CLAUDE_PATH", std::string(TARNWICK_FAKES) + "/claude"},
            {"FAKE_CLAUDE_SCENARIO", (root / "scenario.json").string()},
            {"FAKE_CLAUDE_LOG", (root / "claude-log.jsonl").string()}};
  }
};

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
  }
  ~Host() {
    std::fclose(in_);
    std::string line;
    while (read_line(line)) {
    }
    std::fclose(out_);
    (void)child_->reap();
  }

  void send(const std::string& line) {
    std::fputs(line.c_str(), in_);
    std::fputc('\n', in_);
    std::fflush(in_);
  }
  bool read_line(std::string& line) {
    line.clear();
    for (int c; (c = std::fgetc(out_)) != EOF;) {
      if (c == '\n') return true;
      line.push_back(static_cast<char>(c));
    }
    return false;
  }
  // Reads until a line starts with `prefix`; returns it.
  std::string until(const std::string& prefix) {
    std::string line;
    while (read_line(line)) {
      if (line.starts_with(prefix)) return line;
    }
    std::abort();
  }
  // Sends a command and waits for its answer.
  std::string call(const std::string& name, const std::string& args = "{}") {
    const std::string id = std::to_string(next_id_++);
    send(R"({"id":)" + id + R"(,"cmd":")" + name + R"(","args":)" + args + "}");
    return until(R"({"id":)" + id + ",");
  }

 private:
  std::optional<ChildProcess> child_;
  std::FILE* in_ = nullptr;
  std::FILE* out_ = nullptr;
  int next_id_ = 1;
};

void BM_WorkspaceRoundTrip(benchmark::State& state) {
  Folders folders;
  Host host(folders);
  host.call("get_grilling_workspace");  // waits for start-up
  for (auto _ : state) {
    benchmark::DoNotOptimize(host.call("get_grilling_workspace"));
  }
}
BENCHMARK(BM_WorkspaceRoundTrip)->Unit(benchmark::kMicrosecond);

// The text after `key":"` up to the next quotation mark.
std::string text_after(std::string_view line, std::string_view key) {
  const std::string marker = "\"" + std::string(key) + "\":\"";
  const auto at = line.find(marker);
  if (at == std::string_view::npos) return {};
  const auto start = at + marker.size();
  return std::string(line.substr(start, line.find('"', start) - start));
}

// The status of the Drive `drive_id` in a workspace event.
std::string drive_status(std::string_view event, const std::string& drive_id) {
  const auto at = event.find("{\"id\":\"" + drive_id + "\"");
  if (at == std::string_view::npos) return {};
  return text_after(event.substr(at), "status");
}

void BM_BeginToFirstQuestions(benchmark::State& state) {
  Folders folders;
  Host host(folders);
  host.call("get_grilling_workspace");
  const std::string begin =
      R"({"request":{"title":"Bench","brief":"Measure the loop.","model":"sonnet","reasoningLevel":"high"}})";
  for (auto _ : state) {
    const std::string answer = host.call("begin_grilling", begin);
    if (answer.find(R"("status":"running")") == std::string::npos) {
      state.SkipWithError("the initial Drive did not start");
      break;
    }
    // The snapshot in which the initial Drive has succeeded holds its questions.
    const std::string drive_id = text_after(answer, "driveId");
    while (drive_status(host.until(R"({"event":"grilling-workspace-updated")"), drive_id) !=
           "succeeded") {
    }
  }
}
BENCHMARK(BM_BeginToFirstQuestions)->Unit(benchmark::kMillisecond)->Iterations(20);

// The fake agent alone, started with exactly the command line and input a Drive gives it (taken
// from the fake's own log of one Drive), to subtract from the loop above.
void BM_FakeAgentAlone(benchmark::State& state) {
  Folders folders;
  {
    Host host(folders);
    host.call("get_grilling_workspace");
    const std::string answer = host.call(
        "begin_grilling",
        R"({"request":{"title":"Bench","brief":"Measure the loop.","model":"sonnet","reasoningLevel":"high"}})");
    const std::string drive_id = text_after(answer, "driveId");
    while (drive_status(host.until(R"({"event":"grilling-workspace-updated")"), drive_id) !=
           "succeeded") {
    }
  }
  // The log's last line is the Drive (the sign-in check comes before it).
  std::ifstream log(folders.root / "claude-log.jsonl");
  std::string line, last;
  while (std::getline(log, line)) last = line;
  const auto parsed = tarnwick::base::json::parse(last);
  if (!parsed || parsed->find("args") == nullptr || parsed->find("stdin") == nullptr) {
    state.SkipWithError("the fake logged no Drive");
    return;
  }
  std::vector<std::string> args;
  for (const auto& arg : parsed->find("args")->as_array()) args.push_back(arg.as_string());
  const std::string input = parsed->find("stdin")->as_string();
  for (auto _ : state) {
    ChildOptions options;
    options.program = std::string(TARNWICK_FAKES) + "/claude";
    options.args = args;
    options.current_dir = (folders.root / "work").string();
    options.env_set = folders.environment();
    options.stdout_mode = ChildStdio::kNull;
    options.stderr_mode = ChildStdio::kNull;
    auto child = ChildProcess::spawn(options);
    if (!child) std::abort();
    {
      auto in = child->take_stdin();
      (void)tarnwick::base::write_all(in.get(), input);
    }
    (void)child->reap();
  }
}
BENCHMARK(BM_FakeAgentAlone)->Unit(benchmark::kMillisecond)->Iterations(20);

}  // namespace
