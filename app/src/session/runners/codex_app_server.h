#pragma once

// The client of codex's app-server: a `codex app-server --stdio` child that speaks JSON-RPC, one
// compact JSON object per line, on its standard input and output. The client performs the
// handshake (initialize, then the "initialized" notification) and asks "account/read".
//
// Every reply must arrive within the transport's reply deadline (15 s by default); a server
// that stays silent longer is killed with its whole process group and counts as a failure, so
// a hung tool cannot hold a blocking thread for good.
//
// Threads: a transport may be shared; its calls run one at a time under its own lock and block
// the calling thread while the child answers. A JsonLineProcess belongs to the transport that
// started it.

#include <chrono>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "async/poisoning_mutex.h"
#include "base/json.h"

namespace tarnwick::session {

inline constexpr std::chrono::seconds kCodexReplyDeadline{15};

enum class CodexAppServerErrorKind {
  // Could not start, a pipe is missing, a write or read failed, the output ended early, or the
  // transport's lock is poisoned.
  kProcess,
  // A reply line is not a JSON object, has no fitting "id", carries no "result", or a request
  // could not be written as JSON.
  kProtocol,
  // No reply within the reply deadline; the child has been killed.
  kTimedOut,
};

struct CodexAppServerError {
  CodexAppServerErrorKind kind = CodexAppServerErrorKind::kProcess;

  friend bool operator==(const CodexAppServerError&, const CodexAppServerError&) = default;
};

template <class T>
using AppServerResult = std::expected<T, CodexAppServerError>;

using AppServerClock = std::chrono::steady_clock;

// One child speaking lines.
class JsonLineProcess {
 public:
  virtual ~JsonLineProcess() = default;
  // Writes `json_text` and one line feed, at once.
  [[nodiscard]] virtual AppServerResult<void> write_line(std::string_view json_text) = 0;
  // The next line of output, its line feed included; kTimedOut when none is complete by
  // `deadline`, kProcess at the end of the output.
  [[nodiscard]] virtual AppServerResult<std::string> read_line(
      AppServerClock::time_point deadline) = 0;
};

class CodexAppServerProcessFactory {
 public:
  virtual ~CodexAppServerProcessFactory() = default;
  [[nodiscard]] virtual AppServerResult<std::unique_ptr<JsonLineProcess>> spawn(
      const std::filesystem::path& working_folder) const = 0;
};

// `codex app-server --stdio` in the working folder, without the API keys of the environment,
// standard error discarded. Dropping the process kills its group and reaps it.
class SystemCodexAppServerProcessFactory final : public CodexAppServerProcessFactory {
 public:
  explicit SystemCodexAppServerProcessFactory(std::filesystem::path executable)
      : executable_(std::move(executable)) {}
  [[nodiscard]] AppServerResult<std::unique_ptr<JsonLineProcess>> spawn(
      const std::filesystem::path& working_folder) const override;

 private:
  std::filesystem::path executable_;
};

class CodexAppServerTransport {
 public:
  virtual ~CodexAppServerTransport() = default;
  // The "result" member of the "account/read" reply.
  [[nodiscard]] virtual AppServerResult<base::json::Value> call(bool refresh_token) = 0;
};

class StdioCodexAppServerTransport final : public CodexAppServerTransport {
 public:
  StdioCodexAppServerTransport(std::shared_ptr<const CodexAppServerProcessFactory> factory,
                               std::filesystem::path working_folder,
                               std::chrono::nanoseconds reply_deadline = kCodexReplyDeadline);

  // Starts the server and shakes hands on the first call; later calls reuse it, with request
  // ids 2, 3, ... A late reply drops the server, so the next call starts a new one.
  [[nodiscard]] AppServerResult<base::json::Value> call(bool refresh_token) override;

 private:
  struct TransportState {
    std::unique_ptr<JsonLineProcess> process;
    std::uint64_t next_id = 2;
  };

  std::shared_ptr<const CodexAppServerProcessFactory> factory_;
  std::filesystem::path working_folder_;
  std::chrono::nanoseconds reply_deadline_;
  async::PoisoningMutex<TransportState> state_;
};

struct ProtocolRequest {
  std::string method;
  base::json::Value params;
};

// "account/read" with {"refreshToken": refresh_token}.
ProtocolRequest protocol_request(bool refresh_token);

// Writes `message` compactly with its keys in byte order.
[[nodiscard]] AppServerResult<void> send_json(JsonLineProcess& process,
                                              const base::json::Value& message);

// Skips notifications and server requests (lines with "method"), then takes the reply that must
// carry `expected_id` and a "result". The whole wait ends at `deadline`.
[[nodiscard]] AppServerResult<base::json::Value> read_response(JsonLineProcess& process,
                                                               std::uint64_t expected_id,
                                                               AppServerClock::time_point deadline);

}  // namespace tarnwick::session
