#pragma once

// What every command body shares: its invocation, the filling of its parameters with the
// framework's own refusals, and the writing of its one answer.

#include <asio.hpp>
#include <expected>
#include <string>
#include <string_view>
#include <utility>

#include "base/json.h"
#include "commands/command_surface.h"
#include "contract/contract.h"
#include "contract/requests.h"
#include "session/grilling_runtime/local_runtime.h"
#include "shell/command_channel.h"

namespace tarnwick::commands {

namespace json = base::json;

struct Invocation {
  std::string_view name;  // one of command_names(), so it outlives the command
  json::Value args;       // the arguments object
  CommandSurface* surface;
};

using Refused = std::unexpected<shell::FrameworkRefusal>;

// The framework's answer to a managed-state parameter with nothing registered.
shell::FrameworkRefusal state_not_managed(std::string_view parameter, std::string_view command);
// The framework's answer to an argument that is missing or does not read.
shell::FrameworkRefusal invalid_argument(std::string_view argument, std::string_view command,
                                         std::string_view reader_message);

std::expected<session::ManagedGrillingRuntime, shell::FrameworkRefusal> runtime_parameter(
    const Invocation& invocation);

// Reads the `request` argument with the command's reader.
template <class Reader>
auto request_parameter(const Invocation& invocation, Reader read)
    -> std::expected<typename std::invoke_result_t<Reader, const json::Value&>::value_type,
                     shell::FrameworkRefusal> {
  const json::Value* value = invocation.args.find("request");
  if (value == nullptr) {
    return Refused(invalid_argument("request", invocation.name,
                                    "command " + std::string(invocation.name) +
                                        " missing required key request"));
  }
  auto record = read(*value);
  if (!record) {
    return Refused(
        shell::FrameworkRefusal{contract::invalid_args_message(invocation.name,
                                                               record.error().message)});
  }
  return std::move(*record);
}

shell::CommandReply error_reply(const session::GrillingCommandError& error);
shell::CommandReply null_reply();

// The JSON answer of a result record (a record, a list, or an optional that is null when empty).
template <class T>
shell::CommandReply value_reply(const T& value) {
  auto text = contract::to_json(value);
  // The records hold only text the model accepted, so writing cannot fail in practice; should
  // it, the page still gets an answer.
  if (!text) return error_reply(session::runtime_unavailable());
  return shell::CommandOk{std::move(*text)};
}

template <class T>
shell::CommandReply result_reply(const session::RuntimeResult<T>& result) {
  if (!result) return error_reply(result.error());
  if constexpr (std::is_void_v<T>) {
    return null_reply();
  } else {
    return value_reply(*result);
  }
}

using TaskBody = asio::awaitable<shell::CommandReply> (*)(Invocation);
using MainThreadBody = shell::CommandReply (*)(const Invocation&);

// Bodies, grouped as their commands are.
asio::awaitable<shell::CommandReply> begin_grilling(Invocation invocation);
asio::awaitable<shell::CommandReply> submit_grilling_answer(Invocation invocation);
asio::awaitable<shell::CommandReply> select_grilling_answer(Invocation invocation);
asio::awaitable<shell::CommandReply> claim_grilling_thread(Invocation invocation);
asio::awaitable<shell::CommandReply> reopen_grilling_thread(Invocation invocation);
asio::awaitable<shell::CommandReply> drive_grilling_again(Invocation invocation);
asio::awaitable<shell::CommandReply> retry_grilling_drive(Invocation invocation);
asio::awaitable<shell::CommandReply> redrive_grilling_outcome(Invocation invocation);
asio::awaitable<shell::CommandReply> cancel_grilling_drive(Invocation invocation);
asio::awaitable<shell::CommandReply> update_grilling_runtime(Invocation invocation);
asio::awaitable<shell::CommandReply> get_grilling_workspace(Invocation invocation);
asio::awaitable<shell::CommandReply> refresh_grillings(Invocation invocation);
asio::awaitable<shell::CommandReply> recover_grillings(Invocation invocation);

// The serialised URL `open_login_url` may open, or "invalid_login_url".
std::expected<std::string, session::GrillingCommandError> validated_login_url(
    std::string_view text);

shell::CommandReply open_login_url(const Invocation& invocation);
shell::CommandReply reload_tarnwick_window(const Invocation& invocation);
asio::awaitable<shell::CommandReply> check_for_tarnwick_update(Invocation invocation);
asio::awaitable<shell::CommandReply> apply_tarnwick_update(Invocation invocation);

}  // namespace tarnwick::commands
