#pragma once

// A command surface over a runtime loaded from a temporary configuration folder with a scripted
// runner (RuntimeFixture), and a platform that records every call and every reply as one line,
// in the order they happened.
//
//   class MyCommands : public Surface {};
//   TEST_F(MyCommands, X) { start_and_wait(); EXPECT_EQ(call("name", R"({"request":...})"), ...); }

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "../session/test_support/runtime_test_support.h"
#include "commands/command_surface.h"
#include "commands/setup.h"
#include "contract/commands.h"

namespace tarnwick::commands::test_support {

using session::test_support::kLevel;
using session::test_support::kModel;
using session::test_support::RuntimeFixture;
using tarnwick::test_support::kEventDeadline;

// Every platform call and every reply, as lines in the order they happened.
class RecordingPlatform final : public shell::Platform {
 public:
  void emit(std::string_view event, std::string_view payload) override {
    add("event " + std::string(event) + " " + std::string(payload));
  }
  bool evaluate_script(std::string_view window, std::string_view script) override {
    add("script " + std::string(window) + " " + std::string(script));
    return windows_present;
  }
  bool reload(std::string_view window) override {
    add("reload " + std::string(window));
    return windows_present;
  }
  void pick_folder(std::string title, std::function<void(shell::FolderChoice)> done) override {
    add("pick " + title);
    answer_picker(std::move(done));
  }
  // Recorded as "pick <title> from <folder>" when a folder is given.
  void pick_folder_in(std::string title, std::optional<std::string> start,
                      std::function<void(shell::FolderChoice)> done) override {
    add("pick " + title + (start ? " from " + *start : std::string()));
    answer_picker(std::move(done));
  }
  bool open_url(std::string_view url) override {
    add("open " + std::string(url));
    return opener_works;
  }
  void restart() override { add("restart"); }

  void add(std::string line) {
    std::lock_guard lock(mutex_);
    lines_.push_back(std::move(line));
    changed_.notify_all();
  }
  std::vector<std::string> lines() {
    std::lock_guard lock(mutex_);
    return lines_;
  }
  // Waits until a line starts with `prefix`; its index, or -1 at the deadline.
  int wait_for(const std::string& prefix, std::size_t from = 0) {
    std::unique_lock lock(mutex_);
    int found = -1;
    changed_.wait_for(lock, kEventDeadline, [&] {
      for (std::size_t i = from; i < lines_.size(); ++i) {
        if (lines_[i].starts_with(prefix)) {
          found = static_cast<int>(i);
          return true;
        }
      }
      return false;
    });
    return found;
  }
  std::size_t count(const std::string& prefix) {
    std::lock_guard lock(mutex_);
    return std::ranges::count_if(lines_, [&](const auto& l) { return l.starts_with(prefix); });
  }

  std::atomic<bool> windows_present{true};
  std::atomic<bool> opener_works{true};
  // Answers each folder dialog; it may keep `done` and answer later. Unset, every dialog goes
  // away at once without an answer. Set it before the first command.
  std::function<void(std::function<void(shell::FolderChoice)> done)> on_pick;

 private:
  void answer_picker(std::function<void(shell::FolderChoice)> done) {
    if (on_pick) {
      on_pick(std::move(done));
    } else {
      done(shell::folder_choice::Closed{});
    }
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> lines_;
};

class Surface : public ::testing::Test {
 protected:
  Surface() : surface(tasks, platform) {
    f.add_provider();
    f.write_configuration();
  }
  // Shuts down as the application does: no event after the gate closes, no Drive left running.
  ~Surface() override {
    surface.shutdown();
    tasks.shutdown();
  }

  // Registers a runtime over the fixture; start-up runs only when `start` is set.
  session::ManagedGrillingRuntime register_runtime(bool start) {
    auto options =
        runtime_options(surface, RuntimeSetup{f.config_dir(), f.default_root()}, f.environment());
    // The machine's own agent tools are never proven here: the generator slot stays empty, as
    // before discovery.
    options.spec_generator_discovery = nullptr;
    // Nor the machine's `git` and `gh`: publication stays unavailable unless a test says so.
    options.spec_github = session::SpecGitHubServices::unavailable();
    options.spec_publish_available = false;
    session::ManagedGrillingRuntime runtime(tasks, std::move(options));
    if (start) {
      start_runtime(surface, runtime);
    } else {
      surface.register_runtime(runtime);
    }
    return runtime;
  }
  // Loads the runtime and waits until the load has ended (its snapshots are out). Only the load
  // runs, not the periodic start-up work, so every later event belongs to the test's own
  // commands.
  void start_and_wait() {
    auto runtime = register_runtime(false);
    auto loaded = std::make_shared<std::promise<void>>();
    auto done = loaded->get_future();
    tasks.spawn([runtime, loaded]() -> asio::awaitable<void> {
      auto load = runtime.initialize();
      (void)co_await std::move(load);
      loaded->set_value();
    });
    ASSERT_EQ(done.wait_for(kEventDeadline), std::future_status::ready);
    ASSERT_GE(platform.wait_for("event grilling-workspace-updated"), 0);
    load_events = platform.count("event ");
    started_runtime.emplace(runtime);
  }
  // The events of the load: its first snapshot and the one of resuming queued spec work.
  std::size_t load_events = 0;

  // Dispatches and records the reply as a line "reply <id> <envelope>"; returns the id.
  std::string send(const std::string& name, const std::string& args) {
    const std::string id = std::to_string(next_id++);
    surface.dispatch(shell::CommandRequest{name, args},
                     [this, id, name](shell::CommandReply reply) {
                       expect_declared(name, reply);
                       platform.add("reply " + id + " " + shell::envelope_json(reply));
                     });
    return id;
  }
  // Every error a test meets must be one the command table lets that command answer.
  static void expect_declared(const std::string& name, const shell::CommandReply& reply) {
    const auto* error = std::get_if<shell::CommandErr>(&reply);
    const contract::CommandEntry* entry = contract::find_command(name);
    if (error == nullptr || entry == nullptr) return;
    EXPECT_TRUE(entry->errors.contains(contract::ErrorCode{error->code}))
        << name << " answered " << error->code << ", which its table entry does not list";
  }
  // Dispatches and waits for the reply's envelope.
  std::string call(const std::string& name, const std::string& args = "{}") {
    const std::string id = send(name, args);
    const int at = platform.wait_for("reply " + id + " ");
    if (at < 0) return "<no reply>";
    return platform.lines()[at].substr(("reply " + id + " ").size());
  }
  int reply_index(const std::string& id) { return platform.wait_for("reply " + id + " "); }

  std::string begin_args(const std::string& title) {
    return R"({"request":{"title":")" + title + R"(","brief":"b","model":")" +
           std::string(kModel) + R"(","reasoningLevel":")" + std::string(kLevel) + R"("}})";
  }

  // The platform outlives the task runtime, whose tasks may still use it while it shuts down.
  RuntimeFixture f;
  RecordingPlatform platform;
  async::Runtime tasks;
  CommandSurface surface;
  int next_id = 1;
  // The runtime start_and_wait() loaded; let go before the surface, as the surface's own copy.
  std::optional<session::ManagedGrillingRuntime> started_runtime;
};

inline constexpr const char* kUnavailable =
    R"({"err":{"code":"grilling_runtime_unavailable","message":"The local Grilling runtime is unavailable."}})";

}  // namespace tarnwick::commands::test_support
