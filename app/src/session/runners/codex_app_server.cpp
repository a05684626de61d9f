/*
 * Talks to a codex app server over newline-delimited JSON on its stdin and stdout. The factory
 * spawns the server process; the first call starts it, performs the initialize handshake with id
 * 1, then sends an `account/read` request with the next id and waits for the reply with a matching
 * id. The process and the id counter are kept under a lock between calls, so later calls reuse the
 * running server. A timed-out call discards the process, so the next call spawns a fresh server
 * and repeats the handshake.
 */
#include "session/runners/codex_app_server.h"

#include <poll.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <nlohmann/json.hpp>
#include <utility>

#include "base/child_process.h"
#include "base/json_writer.h"

namespace tarnwick::session {

namespace json = base::json;

namespace {

constexpr std::size_t kBufferSize = 8192;
// A line longer than this is no reply of a well-behaved server; refusing it bounds memory.
constexpr std::size_t kMaxLineBytes = 4 * 1024 * 1024;

AppServerResult<void> process_failure() {
  return std::unexpected(CodexAppServerError{CodexAppServerErrorKind::kProcess});
}

CodexAppServerError protocol_error() {
  return CodexAppServerError{CodexAppServerErrorKind::kProtocol};
}

class SystemJsonLineProcess final : public JsonLineProcess {
 public:
  SystemJsonLineProcess(base::ChildProcess child, base::UniqueFd input, base::UniqueFd output)
      : child_(std::move(child)), input_(std::move(input)), output_(std::move(output)) {}

  // The whole process group is killed before reaping, so waiting on the child cannot block on a
  // server that is still running.
  ~SystemJsonLineProcess() override {
    child_.kill_group();
    (void)child_.reap();
  }

  AppServerResult<void> write_line(std::string_view json_text) override {
    std::string line;
    line.reserve(json_text.size() + 1);
    line.append(json_text);
    line.push_back('\n');
    // The newline ends the message for the server; a failed or partial write is reported as a
    // process error.
    if (!base::write_all(input_.get(), line)) return process_failure();
    return {};
  }

  // Returns one line including its trailing newline, keeping any bytes after it in `pending_` for
  // the next call.
  AppServerResult<std::string> read_line(AppServerClock::time_point deadline) override {
    std::array<char, kBufferSize> chunk{};
    for (;;) {
      if (const auto end = pending_.find('\n'); end != std::string::npos) {
        std::string line = pending_.substr(0, end + 1);
        pending_.erase(0, end + 1);
        return line;
      }
      // Checked only while no newline is buffered, so a line already complete is returned even if
      // the buffer is large.
      if (pending_.size() > kMaxLineBytes) return std::unexpected(protocol_error());

      const auto now = AppServerClock::now();
      if (now >= deadline) return std::unexpected(timed_out());
      // Rounding up keeps a remaining fraction of a millisecond from becoming a zero timeout; for
      // example, 0.4 ms left waits 1 ms instead of busy-looping.
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - now).count();
      pollfd watch{output_.get(), POLLIN, 0};
      // Each wait is capped at 60 seconds; a wait that ends with nothing to read loops back to the
      // deadline check.
      const int ready = ::poll(&watch, 1, static_cast<int>(std::min<long long>(left, 60'000)));
      if (ready < 0) {
        if (errno == EINTR) continue;
        return std::unexpected(CodexAppServerError{CodexAppServerErrorKind::kProcess});
      }
      if (ready == 0) continue;

      auto got = base::read_some(output_.get(), chunk);
      // End of file means the server closed its output, which counts as a process failure like a
      // read error.
      if (!got || *got == 0) {
        return std::unexpected(CodexAppServerError{CodexAppServerErrorKind::kProcess});
      }
      pending_.append(chunk.data(), *got);
    }
  }

 private:
  CodexAppServerError timed_out() {
    // A server that missed its deadline is not waited for again.
    child_.kill_group();
    return CodexAppServerError{CodexAppServerErrorKind::kTimedOut};
  }

  base::ChildProcess child_;
  base::UniqueFd input_;
  base::UniqueFd output_;
  std::string pending_;
};

// Starts the server, shakes hands, and hands it back; any failure drops (kills) it.
AppServerResult<std::unique_ptr<JsonLineProcess>> start_and_initialize(
    const CodexAppServerProcessFactory& factory, const std::filesystem::path& folder,
    std::chrono::nanoseconds reply_deadline) {
  // Once spawned, the process is owned by `process`, so returning early on any handshake failure
  // destroys it and kills the server.
  auto process = factory.spawn(folder);
  if (!process) return std::unexpected(process.error());

  json::Value initialize = json::Value::Object{
      {"id", 1},
      {"method", "initialize"},
      {"params",
       json::Value::Object{
           {"capabilities", json::Value::Object{{"experimentalApi", true}}},
           {"clientInfo", json::Value::Object{{"name", "Tarnwick"}, {"version", "0.1.0"}}},
       }},
  };
  if (auto sent = send_json(**process, initialize); !sent) {
    return std::unexpected(sent.error());
  }
  // The reply to `initialize` must carry id 1; its content is not inspected.
  if (auto reply = read_response(**process, 1, AppServerClock::now() + reply_deadline); !reply) {
    return std::unexpected(reply.error());
  }
  // The `initialized` notification has no id and expects no reply, so nothing is read after
  // sending it.
  if (auto sent = send_json(**process, json::Value::Object{{"method", "initialized"}}); !sent) {
    return std::unexpected(sent.error());
  }
  return std::move(*process);
}

}  // namespace

AppServerResult<std::unique_ptr<JsonLineProcess>> SystemCodexAppServerProcessFactory::spawn(
    const std::filesystem::path& working_folder) const {
  base::ChildOptions options;
  options.program = executable_.string();
  options.args = {"app-server", "--stdio"};
  options.current_dir = working_folder.string();
  // These two keys are removed from the server's environment.
  options.env_remove = {"OPENAI_API_KEY", "OPENROUTER_API_KEY"};
  options.stdin_mode = base::ChildStdio::kPipe;
  options.stdout_mode = base::ChildStdio::kPipe;
  // stderr is discarded, so the server's diagnostics never fill a pipe that nobody reads.
  options.stderr_mode = base::ChildStdio::kNull;
  auto child = base::ChildProcess::spawn(options);
  if (!child) return std::unexpected(CodexAppServerError{CodexAppServerErrorKind::kProcess});
  base::UniqueFd input = child->take_stdin();
  base::UniqueFd output = child->take_stdout();
  // Both pipes are required; if either is missing, the spawned child is dropped with the error.
  if (!input.valid() || !output.valid()) {
    return std::unexpected(CodexAppServerError{CodexAppServerErrorKind::kProcess});
  }
  return std::make_unique<SystemJsonLineProcess>(std::move(*child), std::move(input),
                                                 std::move(output));
}

StdioCodexAppServerTransport::StdioCodexAppServerTransport(
    std::shared_ptr<const CodexAppServerProcessFactory> factory,
    std::filesystem::path working_folder, std::chrono::nanoseconds reply_deadline)
    : factory_(std::move(factory)),
      working_folder_(std::move(working_folder)),
      reply_deadline_(reply_deadline) {}

AppServerResult<json::Value> StdioCodexAppServerTransport::call(bool refresh_token) {
  auto result = state_.with_lock([&](TransportState& state) -> AppServerResult<json::Value> {
    if (!state.process) {
      auto started = start_and_initialize(*factory_, working_folder_, reply_deadline_);
      if (!started) return std::unexpected(started.error());
      state.process = std::move(*started);
      // Id 1 was used by the handshake, so requests on a new process start at 2.
      state.next_id = 2;
    }
    const std::uint64_t id = state.next_id++;
    ProtocolRequest request = protocol_request(refresh_token);
    json::Value message = json::Value::Object{
        {"id", id},
        {"method", std::move(request.method)},
        {"params", std::move(request.params)},
    };
    auto answer = [&]() -> AppServerResult<json::Value> {
      if (auto sent = send_json(*state.process, message); !sent) {
        return std::unexpected(sent.error());
      }
      return read_response(*state.process, id, AppServerClock::now() + reply_deadline_);
    }();
    // Only a timeout drops the process; after a protocol or process error the same server is kept
    // for the next call.
    if (!answer && answer.error().kind == CodexAppServerErrorKind::kTimedOut) {
      state.process.reset();
    }
    return answer;
  });
  // Every failure reaches the caller as the process kind, whatever kind the locked call produced.
  if (!result) return std::unexpected(CodexAppServerError{CodexAppServerErrorKind::kProcess});
  return std::move(*result);
}

ProtocolRequest protocol_request(bool refresh_token) {
  return ProtocolRequest{"account/read", json::Value::Object{{"refreshToken", refresh_token}}};
}

AppServerResult<void> send_json(JsonLineProcess& process, const json::Value& message) {
  // The message is put in sorted form before writing; a value that cannot be sorted or written
  // becomes a protocol error without anything being sent.
  auto sorted = json::to_sorted(message);
  if (!sorted) return std::unexpected(protocol_error());
  json::Writer writer(json::Style::kCompact);
  json::write_value(writer, *sorted);
  auto text = std::move(writer).finish();
  if (!text) return std::unexpected(protocol_error());
  return process.write_line(*text);
}

AppServerResult<json::Value> read_response(JsonLineProcess& process, std::uint64_t expected_id,
                                           AppServerClock::time_point deadline) {
  for (;;) {
    auto line = process.read_line(deadline);
    if (!line) return std::unexpected(line.error());
    auto value = json::parse(*line);
    if (!value || !value->is_object()) return std::unexpected(protocol_error());
    // Messages with a `method` are requests or notifications from the server and are skipped while
    // waiting for the reply.
    if (value->find("method") != nullptr) continue;
    const json::Value* id = value->find("id");
    // A reply with any other id is a protocol error rather than skipped, since calls are made one
    // at a time under the lock.
    if (id == nullptr || !id->is_unsigned() || id->as_unsigned() != expected_id) {
      return std::unexpected(protocol_error());
    }
    const json::Value* result = value->find("result");
    // A reply without `result`, such as an error reply, is a protocol error.
    if (result == nullptr) return std::unexpected(protocol_error());
    return *result;
  }
}

}  // namespace tarnwick::session
