#pragma once

// The page's command channel, independent of the window toolkit: what a command request and its
// reply are, the envelope the page's host object reads, the dispatch seam the command surface
// plugs into, and the host object's script.
//
// Envelopes: {"ok":value} resolves the page's promise with value; {"err":{"code","message"}}
// rejects it with that object; {"fw":"text"} rejects it with the text (framework refusals:
// unknown command, unreadable message, wrong origin).

#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

namespace tarnwick::shell {

struct CommandRequest {
  std::string name;
  std::string args;  // JSON text, as the page's JSON.stringify wrote it

  bool operator==(const CommandRequest&) const = default;
};

struct CommandOk {
  std::string value;  // JSON text

  bool operator==(const CommandOk&) const = default;
};

struct CommandErr {
  std::string code;
  std::string message;

  bool operator==(const CommandErr&) const = default;
};

struct FrameworkRefusal {
  std::string text;

  bool operator==(const FrameworkRefusal&) const = default;
};

using CommandReply = std::variant<CommandOk, CommandErr, FrameworkRefusal>;

// `leading_members` (such as "\"id\":7,") is written before the envelope's own member.
std::string envelope_json(const CommandReply& reply, std::string_view leading_members = {});

// The same envelope in three pieces, `head`, the reply's own value and `tail`, so that a value of
// megabytes (a workspace) can be written where it lies, with one gather write, instead of being
// copied into the envelope. `value` points into `reply`, which must outlive it.
struct EnvelopePieces {
  std::string head;
  std::string_view value;
  std::string tail;
};
EnvelopePieces envelope_pieces(const CommandReply& reply, std::string_view leading_members = {});

// `text` as a JSON string; invalid UTF-8 is replaced.
std::string json_string(std::string_view text);

// Called exactly once per request, from any thread.
using ReplySink = std::function<void(CommandReply)>;

// Runs the application's commands. Called on the main thread; long work belongs on a worker,
// which then calls the sink.
class CommandDispatcher {
 public:
  virtual ~CommandDispatcher() = default;
  virtual void dispatch(CommandRequest request, ReplySink reply) = 0;
};

// Knows no command: every request is refused as not found.
class NoCommands final : public CommandDispatcher {
 public:
  void dispatch(CommandRequest request, ReplySink reply) override;
};

FrameworkRefusal command_not_found(std::string_view name);

// Name of the script-message handler the host object posts to.
inline constexpr std::string_view kMessageHandlerName = "tarnwick";

// Defines window.__TARNWICK__ = {invoke(name, args), listen(event, handler)} on the app origin.
// listen resolves to an unlisten function; handlers receive {event, payload}. The first listener
// of one of `pieced_events` asks for its last payload again (event_pieces.h); other events are
// never sent again, so their listeners ask for nothing.
std::string host_object_script(std::span<const std::string> pieced_events);

// Script delivering an event to the page's listeners; `payload_json` must be JSON text.
std::string event_script(std::string_view event, std::string_view payload_json);

}  // namespace tarnwick::shell
