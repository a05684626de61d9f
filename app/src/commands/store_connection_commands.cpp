// The two Store Connection queries, served from the workspace snapshot. The changes are rows of
// the table in command_surface.cpp.

#include <algorithm>

#include "commands/command_support.h"

namespace tarnwick::commands {

// One workspace read answers the whole store_connections list.
asio::awaitable<shell::CommandReply> list_store_connections(Invocation invocation) {
  auto runtime = runtime_parameter(invocation);
  if (!runtime) co_return runtime.error();
  auto query = runtime->workspace();
  auto snapshot = co_await std::move(query);
  if (!snapshot) co_return error_reply(snapshot.error());
  co_return value_reply(snapshot->rest.store_connections);
}

// Unlike the provider lookup, the request id is compared directly with the DTO's id, with no
// string conversion.
asio::awaitable<shell::CommandReply> store_connection_status(Invocation invocation) {
  auto runtime = runtime_parameter(invocation);
  if (!runtime) co_return runtime.error();
  auto request = request_parameter(invocation, contract::read_store_connection_id_request);
  if (!request) co_return request.error();
  auto query = runtime->workspace();
  auto snapshot = co_await std::move(query);
  if (!snapshot) co_return error_reply(snapshot.error());
  const auto& connections = snapshot->rest.store_connections;
  const auto found = std::find_if(connections.begin(), connections.end(), [&](const auto& c) {
    return c.id == request->store_connection_id;
  });
  // An unknown id answers kStoreConnectionUnavailable rather than null.
  if (found == connections.end()) {
    co_return error_reply(
        session::GrillingCommandError::make(contract::error::kStoreConnectionUnavailable));
  }
  co_return value_reply(*found);
}

}  // namespace tarnwick::commands
