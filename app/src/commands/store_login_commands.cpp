// The Store sign-in commands: each reads its Store Connection id and runs its managed sign-in,
// whose locked steps emit the workspace before the answer.

#include "commands/store_login_commands.h"

#include "session/store_sign_in/store_login.h"

namespace tarnwick::commands {

asio::awaitable<shell::CommandReply> begin_github_store_login(Invocation invocation) {
  // The runtime is resolved before the request is parsed. A missing runtime is therefore reported
  // even when the request is malformed.
  auto runtime = runtime_parameter(invocation);
  if (!runtime) co_return runtime.error();
  auto request = request_parameter(invocation, contract::read_store_connection_id_request);
  if (!request) co_return request.error();
  // The runtime handle and the id are moved into the sign-in. The limits are read from the
  // environment afresh on each call.
  auto run =
      session::run_github_store_login(std::move(*runtime), std::move(request->store_connection_id),
                                      session::StoreLoginLimits::from_environment());
  co_return result_reply(co_await std::move(run));
}

asio::awaitable<shell::CommandReply> begin_linear_store_login(Invocation invocation) {
  auto runtime = runtime_parameter(invocation);
  if (!runtime) co_return runtime.error();
  auto request = request_parameter(invocation, contract::read_store_connection_id_request);
  if (!request) co_return request.error();
  auto start = session::start_linear_store_login(std::move(*runtime),
                                                 std::move(request->store_connection_id),
                                                 session::StoreLoginLimits::from_environment());
  co_return result_reply(co_await std::move(start));
}

asio::awaitable<shell::CommandReply> refresh_linear_store_login(Invocation invocation) {
  auto runtime = runtime_parameter(invocation);
  if (!runtime) co_return runtime.error();
  auto request = request_parameter(invocation, contract::read_store_connection_id_request);
  if (!request) co_return request.error();
  // The refresh takes no limits, unlike the two sign-in starts.
  auto refresh = session::run_refresh_linear_store_login(std::move(*runtime),
                                                         std::move(request->store_connection_id));
  co_return result_reply(co_await std::move(refresh));
}

}  // namespace tarnwick::commands
