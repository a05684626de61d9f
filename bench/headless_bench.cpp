// What a user feels of the command surface: the round trip of a command that needs no I/O
// through the headless host's JSON lines, and the time from begin_grilling to the first
// questions with a fake agent that answers at once. The fake agent's own start-up is measured
// alone too, so the application's overhead per Drive is the difference.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/child_process.h"
#include "base/json.h"
#include "bench_grillings.h"
#include "headless_host.h"
#include "store/sqlite_store.h"
#include "user_made_store.h"

namespace {

namespace fs = std::filesystem;
using tarnwick::base::ChildOptions;
using tarnwick::base::ChildProcess;
using tarnwick::base::ChildStdio;
using tarnwick::bench::interpreter_path;
using tarnwick::bench::read_one_line;
using tarnwick::bench::write_file;

constexpr const char* kProviderId = "6f1c2a4e-3b5d-4e7f-8a9b-0c1d2e3f4a5b";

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
        R"({"drives":[{"reply":{"kind":"initial_questions","questions":[{"title":"Scope","body":"What is in scope?","routed_to":null,"answer_mode":"free_text","selection_mode":"single","options":[],"allow_custom_response":false}]}}],)" +
            std::string(tarnwick::bench::kSignedInAuth) + "}");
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
            {"FAKE_CLAUDE_LOG", (root / "claude-log.jsonl").string()},
            {"USER", "ada"}};
  }
};

class Host : public tarnwick::bench::Host {
 public:
  explicit Host(const Folders& folders)
      : tarnwick::bench::Host(tarnwick::bench::host_program(TARNWICK_HEADLESS),
                              folders.environment()) {}
};

// One run the fake claude logged: its command line and its standard input.
struct LoggedRun {
  std::vector<std::string> args;
  std::string input;
};

// The last run in the fake's log whose line holds `marker`.
std::optional<LoggedRun> last_logged_run(const Folders& folders, std::string_view marker) {
  std::ifstream log(folders.root / "claude-log.jsonl");
  std::string line, found;
  while (std::getline(log, line)) {
    if (line.find(marker) != std::string::npos) found = line;
  }
  const auto parsed = tarnwick::base::json::parse(found);
  if (!parsed || parsed->find("args") == nullptr || parsed->find("stdin") == nullptr) {
    return std::nullopt;
  }
  LoggedRun run;
  for (const auto& arg : parsed->find("args")->as_array()) run.args.push_back(arg.as_string());
  run.input = parsed->find("stdin")->as_string();
  return run;
}

// The fake claude started again with a logged run's command line and input, in the working
// folder.
ChildProcess start_fake(const Folders& folders, const LoggedRun& run) {
  ChildOptions options;
  options.program = std::string(TARNWICK_FAKES) + "/claude";
  options.args = run.args;
  options.current_dir = (folders.root / "work").string();
  options.env_set = folders.environment();
  options.stdout_mode = ChildStdio::kNull;
  options.stderr_mode = ChildStdio::kNull;
  auto child = ChildProcess::spawn(options);
  if (!child) std::abort();
  {
    auto in = child->take_stdin();
    (void)tarnwick::base::write_all(in.get(), run.input);
  }
  return std::move(*child);
}

void BM_WorkspaceRoundTrip(benchmark::State& state) {
  Folders folders;
  Host host(folders);
  host.call("get_grilling_workspace");  // waits for start-up
  for (auto _ : state) {
    benchmark::DoNotOptimize(host.call("get_grilling_workspace"));
  }
}
BENCHMARK(BM_WorkspaceRoundTrip)->Unit(benchmark::kMicrosecond);

double milliseconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
      .count();
}

double median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::nth_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(values.size() / 2),
                   values.end());
  return values[values.size() / 2];
}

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
  const auto drive = last_logged_run(folders, "");
  if (!drive) {
    state.SkipWithError("the fake logged no Drive");
    return;
  }
  for (auto _ : state) {
    (void)start_fake(folders, *drive).reap();
  }
}
BENCHMARK(BM_FakeAgentAlone)->Unit(benchmark::kMillisecond)->Iterations(20);

// --- From an Outcome to its spec draft -------------------------------------------------------------

constexpr std::string_view kBenchOutcome = "Keep the local store.";

std::size_t occurrences(std::string_view text, std::string_view needle) {
  std::size_t count = 0;
  for (auto at = text.find(needle); at != std::string_view::npos;
       at = text.find(needle, at + needle.size())) {
    ++count;
  }
  return count;
}

// The fake claude's scenario for the Grillings of one benchmark: Drive runs come in threes
// (initial questions, the answered question resolved, the Outcome); the resolution names the
// thread of the Grilling being run, so the scenario is rewritten once its thread is known. Every
// spec run reports its start on the FIFO `started` and answers a draft at once.
void write_spec_scenario(const Folders& folders, const fs::path& started,
                         const std::vector<std::string>& thread_ids) {
  const std::string initial =
      R"({"reply":{"kind":"initial_questions","questions":[{"title":"Scope","body":"What is in scope?","routed_to":null,"answer_mode":"free_text","selection_mode":"single","options":[],"allow_custom_response":false}]}})";
  std::string drives = "[";
  for (const auto& thread : thread_ids) {
    drives += initial + ",";
    drives +=
        R"({"reply":{"kind":"question_drive","primary":{"kind":"resolved_understanding","thread_id":")" +
        thread +
        R"(","title":null,"body":"","routed_to":null,"resolved_understanding":"Settled.","answer_mode":"free_text","selection_mode":"single","options":[],"allow_custom_response":false},"related_question_assessments":[]}},)";
    drives += R"({"reply":{"kind":"grilling_outcome","body":")" + std::string(kBenchOutcome) +
              R"("}},)";
  }
  drives += initial + "]";
  const std::string scenario =
      R"({"drives":)" + drives + R"(,"specs":[{"started":")" + started.string() +
      R"(","reply":{"title":"Bench spec","body":"## Problem Statement\n\nMeasured."}}],)" +
      std::string(tarnwick::bench::kSignedInAuth) + "}";
  write_file(folders.root / "scenario.json.new", scenario);
  fs::rename(folders.root / "scenario.json.new", folders.root / "scenario.json");
}

// Waits for one pid line on the FIFO, which the benchmark holds open for reading and writing so
// that a spec run never blocks opening it.
void await_started(int fifo) {
  char c = 0;
  while (::read(fifo, &c, 1) == 1 && c != '\n') {
  }
}

// The time from the snapshot that shows a Grilling's Outcome (its Outcome Drive has ended) to the
// moment the contained spec run has started and read its prompt, with no command in between: the
// automatic draft is queued, prepared and handed to the spec chain by the runtime alone. The fake
// claude's own start-up is measured in the same run ("fake_start_ms") to set against it; the
// difference is what the application adds.
void BM_OutcomeToSpecRun(benchmark::State& state) {
  Folders folders;
  const fs::path started = folders.root / "spec-started";
  if (::mkfifo(started.c_str(), 0600) != 0) std::abort();
  const int fifo = ::open(started.c_str(), O_RDWR | O_CLOEXEC);
  if (fifo < 0) std::abort();
  std::vector<std::string> threads;
  write_spec_scenario(folders, started, threads);
  Host host(folders);
  host.call("get_grilling_workspace");
  const std::string begin =
      R"({"request":{"title":"Bench","brief":"Measure the spec loop.","model":"sonnet","reasoningLevel":"high"}})";
  const std::string outcome_text = "\"outcome\":\"" + std::string(kBenchOutcome) + "\"";
  std::size_t done = 0;
  for (auto _ : state) {
    const std::string answer = host.call("begin_grilling", begin);
    const std::string grilling_id = text_after(answer, "id");
    const std::string drive_id = text_after(answer, "driveId");
    std::string event;
    do {
      event = host.until(R"({"event":"grilling-workspace-updated")");
    } while (drive_status(event, drive_id) != "succeeded");
    const auto grilling_at = event.find("{\"id\":\"" + grilling_id + "\"");
    const std::string thread_id =
        text_after(std::string_view(event).substr(event.find("\"threads\":[", grilling_at)), "id");
    threads.push_back(thread_id);
    write_spec_scenario(folders, started, threads);
    host.call("submit_grilling_answer",
              R"({"request":{"storeConnectionId":")" + text_after(answer, "storeConnectionId") +
                  R"(","grillingId":")" + grilling_id + R"(","threadId":")" + thread_id +
                  R"(","turn":1,"body":"Only this."}})");
    do {
      event = host.until(R"({"event":"grilling-workspace-updated")");
    } while (occurrences(event, outcome_text) < done + 1);
    const auto outcome_seen = std::chrono::steady_clock::now();
    await_started(fifo);
    const auto spec_started = std::chrono::steady_clock::now();
    state.SetIterationTime(std::chrono::duration<double>(spec_started - outcome_seen).count());
    // The draft is stored before the next Grilling begins, so runs do not overlap.
    ++done;
    do {
      event = host.until(R"({"event":"grilling-workspace-updated")");
    } while (occurrences(event, R"("state":"ready")") < done);
  }

  // The fake alone: the same spec command line and prompt (from its log), from its start to the
  // moment it reports having started.
  const auto spec_run = last_logged_run(folders, "--safe-mode");
  if (!spec_run) {
    state.SkipWithError("the fake logged no spec run");
    ::close(fifo);
    return;
  }
  constexpr int kFakeRuns = 10;
  double fake_seconds = 0;
  for (int i = 0; i < kFakeRuns; ++i) {
    const auto spawned = std::chrono::steady_clock::now();
    auto child = start_fake(folders, *spec_run);
    await_started(fifo);
    fake_seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - spawned).count();
    (void)child.reap();
  }
  state.counters["fake_start_ms"] = 1000.0 * fake_seconds / kFakeRuns;
  ::close(fifo);
}
BENCHMARK(BM_OutcomeToSpecRun)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(10);

// Clock ticks of user and system time the process has used.
long cpu_ticks(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  const auto close = text.rfind(')');
  std::istringstream fields(text.substr(close + 2));
  std::string field;
  long utime = 0, stime = 0;
  for (int i = 3; fields >> field; ++i) {
    if (i == 14) utime = std::stol(field);
    if (i == 15) {
      stime = std::stol(field);
      break;
    }
  }
  return utime + stime;
}

// --- A local store of 1,000 realistic Grillings --------------------------------------------------

// The configuration above whose local store already holds 1,000 Grillings of its user, of about
// 6 KB each.
struct LargeFolders : Folders {
  LargeFolders() {
    auto store = tarnwick::store::SqliteStore::open_with_actor_profile(
                     root / "config" / "grillings.sqlite3", "bench-seed",
                     tarnwick::config::StoreActorProfile::make("ada", "Ada", std::nullopt))
                     .value();
    for (std::size_t i = 0; i < tarnwick::bench::kGrillings; ++i) {
      store
          ->persist_grilling(
              tarnwick::bench::realistic_grilling(store->connection().authority_id, {500, 3, 1}))
          .value();
    }
  }
};

// The same configuration whose local store holds 1,000 Grillings as users make them (Briefs of
// paragraphs, Questions with choices in the Open Pool, Answers, Outcomes), made through the host
// with the fake claude.
struct UserFolders : Folders {
  UserFolders() {
    tarnwick::bench::make_user_store(tarnwick::bench::host_program(TARNWICK_HEADLESS),
                                     environment(), root / "config", root / "scenario.json",
                                     root / "claude-log.jsonl", tarnwick::bench::kGrillings);
  }
};

// The workspace query when nothing changed.
template <class Store>
void BM_WorkspaceRoundTrip(benchmark::State& state) {
  Store folders;
  Host host(folders);
  std::string answer = host.call("get_grilling_workspace");
  const long ticks = cpu_ticks(host.pid());
  for (auto _ : state) {
    answer = host.call("get_grilling_workspace");
    benchmark::DoNotOptimize(answer);
  }
  // The host's own processor time per query, which the load of the machine does not stretch.
  state.counters["host_cpu_ms"] = 1000.0 * static_cast<double>(cpu_ticks(host.pid()) - ticks) /
                                  static_cast<double>(::sysconf(_SC_CLK_TCK)) /
                                  static_cast<double>(state.iterations());
  state.counters["answer_bytes"] = static_cast<double>(answer.size());
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(answer.size()));
}
BENCHMARK(BM_WorkspaceRoundTrip<LargeFolders>)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WorkspaceRoundTrip<UserFolders>)->Unit(benchmark::kMillisecond);

// The floor for the query above: the same answer, already written, sent through a pipe and read
// back as one line.
template <class Store>
void BM_WorkspaceCopyFloor(benchmark::State& state) {
  std::string answer;
  {
    Store folders;
    Host host(folders);
    answer = host.call("get_grilling_workspace");
  }
  answer += '\n';
  int fds[2];
  if (::pipe(fds) != 0) std::abort();
  std::FILE* in = ::fdopen(fds[0], "r");
  std::setvbuf(in, nullptr, _IOFBF, tarnwick::bench::kReadBuffer);
  std::string line;
  for (auto _ : state) {
    std::thread writer([&] { (void)tarnwick::base::write_all(fds[1], answer); });
    read_one_line(in, line);
    writer.join();
    benchmark::DoNotOptimize(line);
  }
  std::fclose(in);
  ::close(fds[1]);
  state.counters["answer_bytes"] = static_cast<double>(answer.size());
}
BENCHMARK(BM_WorkspaceCopyFloor<LargeFolders>)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WorkspaceCopyFloor<UserFolders>)->Unit(benchmark::kMillisecond);

// The median of ten `claude auth status` runs of the fake, started from here as the runtime
// starts them: the floor of every step that checks the sign-in first.
double sign_in_check_median_ms(const Folders& folders) {
  std::vector<double> check_ms;
  for (int run = 0; run < 10; ++run) {
    const auto started = std::chrono::steady_clock::now();
    auto check = start_fake(folders, LoggedRun{{"auth", "status"}, ""});
    if (!check.wait_exit()) std::abort();
    check_ms.push_back(milliseconds_since(started));
  }
  return median(check_ms);
}

// One Answer in a store of 1,000 Grillings as users make them: from sending the Answer to its
// reply, which the host writes after the snapshot event the change made. Each run answers the
// open Question of another Grilling; the Drive that Answer schedules runs between the timed
// parts.
void BM_UserAnswerToEvent(benchmark::State& state) {
  namespace json = tarnwick::base::json;
  UserFolders folders;
  Host host(folders);
  const auto workspace = json::parse(host.call("get_grilling_workspace"));
  if (!workspace) std::abort();
  struct Open {
    std::string store, grilling, thread, option;
    std::uint64_t turn = 0;
  };
  std::vector<Open> open;
  for (const auto& g : workspace->find("ok")->find("grillings")->as_array()) {
    for (const auto& thread : g.find("threads")->as_array()) {
      if (thread.find("state")->as_string() != "open") continue;
      const auto& question = thread.find("questions")->as_array().back();
      open.push_back({g.find("storeConnectionId")->as_string(), g.find("id")->as_string(),
                      thread.find("id")->as_string(),
                      question.find("presentation")
                          ->find("options")
                          ->as_array()
                          .front()
                          .find("id")
                          ->as_string(),
                      question.find("turn")->as_unsigned()});
    }
  }
  if (open.empty()) {
    state.SkipWithError("no open Question");
    return;
  }
  const tarnwick::bench::user_made::Replies replies(folders.root / "scenario.json",
                                                    folders.root / "claude-log.jsonl");
  std::size_t next = 0;
  std::size_t event_bytes = 0;
  std::vector<double> answered_ms;
  for (auto _ : state) {
    state.PauseTiming();
    const Open& question = open[next++ % open.size()];
    // Answering the last open thread settles the Grilling, and the runtime asks for its Outcome.
    replies.next(
        {R"({"kind":"question_drive","primary":{"kind":"resolved_understanding","thread_id":")" +
             question.thread +
             R"(","title":null,"body":"","routed_to":null,"resolved_understanding":"Settled.",)" +
             std::string(tarnwick::bench::user_made::kNoPresentation) +
             R"(},"related_question_assessments":[]})",
         R"({"kind":"grilling_outcome","body":"Settled for the bench."})"});
    const std::string id = "answer-" + std::to_string(next);
    state.ResumeTiming();
    const auto sent = std::chrono::steady_clock::now();
    host.send(R"({"id":")" + id +
              R"(","cmd":"submit_grilling_answer","args":{"request":{"storeConnectionId":")" +
              question.store + R"(","grillingId":")" + question.grilling + R"(","threadId":")" +
              question.thread + R"(","turn":)" + std::to_string(question.turn) +
              R"(,"body":"","selectedOptionIds":[")" + question.option + R"("]}}})");
    std::string line;
    while (host.read_line(line) && !line.starts_with(R"({"id":")" + id + "\",")) {
      if (line.starts_with(R"({"event":"grilling-workspace-updated")")) event_bytes = line.size();
    }
    answered_ms.push_back(milliseconds_since(sent));
    state.PauseTiming();
    const std::string drive_id = text_after(line, "scheduledDriveId");
    if (drive_id.empty()) {
      state.SkipWithError("the Answer scheduled no Drive");
      break;
    }
    // The Outcome's spec is drafted at once; the next Answer must not wait behind it.
    tarnwick::bench::user_made::await_spec_draft(host, question.grilling);
    state.ResumeTiming();
  }
  state.counters["event_bytes"] = static_cast<double>(event_bytes);
  // Before it leases the Drive, the runtime asks `claude auth status` whether the account is
  // signed in, under its lock, so every Answer waits for that run. Its floor is the same run
  // started from here, timed in the same minute.
  const double answer = median(answered_ms);
  const double check = sign_in_check_median_ms(folders);
  state.counters["answer_median_ms"] = answer;
  state.counters["sign_in_check_ms"] = check;
  state.counters["answer_less_check_ms"] = answer - check;
}
BENCHMARK(BM_UserAnswerToEvent)->Unit(benchmark::kMillisecond)->Iterations(30);

// A Grilling begun in a store of 1,000 Grillings as users make them: from sending the Brief to
// the reply, which the host writes after the snapshot that shows the new Grilling. Its initial
// Drive runs between the timed parts.
void BM_UserBeginToReply(benchmark::State& state) {
  namespace json = tarnwick::base::json;
  namespace user_made = tarnwick::bench::user_made;
  UserFolders folders;
  Host host(folders);
  host.call("get_grilling_workspace");
  const user_made::Replies replies(folders.root / "scenario.json",
                                   folders.root / "claude-log.jsonl");
  std::size_t variant = 0;
  std::vector<double> begun_ms;
  for (auto _ : state) {
    state.PauseTiming();
    ++variant;
    replies.next({R"({"kind":"initial_questions","grilling_title":"Bench )" +
                  std::to_string(variant) + R"(","questions":[{)" +
                  user_made::choice_question("Which accounts are in scope", variant, false) +
                  "}]}"});
    const std::string request = R"({"request":{"title":"","brief":")" +
                                user_made::brief(variant) +
                                R"(","model":"sonnet","reasoningLevel":"high"}})";
    state.ResumeTiming();
    const auto sent = std::chrono::steady_clock::now();
    const std::string begun = host.call("begin_grilling", request);
    begun_ms.push_back(milliseconds_since(sent));
    state.PauseTiming();
    const auto parsed = json::parse(begun);
    if (!parsed || parsed->find("ok") == nullptr) {
      state.SkipWithError("the Grilling did not begin");
      break;
    }
    user_made::await_drive(
        host, parsed->find("ok")->find("initialDrive")->find("driveId")->as_string());
    state.ResumeTiming();
  }
  // As with an Answer, the runtime asks `claude auth status` under its lock before it leases the
  // initial Drive: the same run started from here is the floor.
  state.counters["begin_median_ms"] = median(begun_ms);
  state.counters["sign_in_check_ms"] = sign_in_check_median_ms(folders);
}
BENCHMARK(BM_UserBeginToReply)->Unit(benchmark::kMillisecond)->Iterations(10);

// From starting the host to its first workspace answer.
void BM_LargeStartup(benchmark::State& state) {
  LargeFolders folders;
  for (auto _ : state) {
    auto host = std::make_unique<Host>(folders);
    benchmark::DoNotOptimize(host->call("get_grilling_workspace"));
    state.PauseTiming();
    host.reset();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_LargeStartup)->Unit(benchmark::kMillisecond)->Iterations(5);

double resident_megabytes(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with("VmRSS:")) return std::stod(line.substr(6)) / 1024.0;
  }
  return 0;
}

// The idle host: start-up done, its 5-second refresh running, nobody asking anything. Reports the
// share of one core it uses over a minute and its resident memory.
template <class Store>
void BM_IdleHost(benchmark::State& state) {
  Store folders;
  Host host(folders);
  host.call("get_grilling_workspace");
  // Read the refresh events as they come, so that a full pipe never stalls the host.
  std::thread drain([&] {
    std::string line;
    while (host.read_line(line)) {
    }
  });
  constexpr auto kWindow = std::chrono::seconds(60);
  double share = 0;
  for (auto _ : state) {
    const long before = cpu_ticks(host.pid());
    std::this_thread::sleep_for(kWindow);
    const long after = cpu_ticks(host.pid());
    share = 100.0 * static_cast<double>(after - before) /
            (static_cast<double>(::sysconf(_SC_CLK_TCK)) * kWindow.count());
  }
  state.counters["cpu_percent_of_a_core"] = share;
  state.counters["resident_mb"] = resident_megabytes(host.pid());
  host.close_input();
  drain.join();
}
BENCHMARK(BM_IdleHost<LargeFolders>)->Unit(benchmark::kSecond)->Iterations(1);
BENCHMARK(BM_IdleHost<UserFolders>)->Unit(benchmark::kSecond)->Iterations(1);

}  // namespace
