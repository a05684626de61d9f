// The Store Connection commands and the Linear credential commands: two queries served from the
// workspace snapshot, and changes that run one runtime operation under the lock and push the
// snapshot taken with it.

#include <algorithm>

#include "commands/command_support.h"

namespace tarnwick::commands {

namespace {

using session::LocalGrillingRuntime;

}  // namespace

asio::awaitable<shell::CommandReply> list_store_connections(Invocation invocation) {
  auto runtime = runtime_parameter(invocation);
  if (!runtime) co_return runtime.error();
  auto query = runtime->workspace();
  auto snapshot = co_await std::move(query);
  if (!snapshot) co_return error_reply(snapshot.error());
  co_return value_reply(snapshot->rest.store_connections);
}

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
  if (found == connections.end()) {
    co_return error_reply(
        session::GrillingCommandError::make(contract::error::kStoreConnectionUnavailable));
  }
  co_return value_reply(*found);
}

asio::awaitable<shell::CommandReply> select_active_store(Invocation invocation) {
  return change(std::move(invocation), contract::read_store_connection_id_request,
                [](LocalGrillingRuntime& local, const contract::StoreConnectionIdRequest& r) {
                  return local.select_active_store(r);
                });
}

asio::awaitable<shell::CommandReply> add_sqlite_store_connection(Invocation invocation) {
  return change(std::move(invocation), contract::read_add_sqlite_store_request,
                [](LocalGrillingRuntime& local, const contract::AddSqliteStoreRequest& r) {
                  return local.add_sqlite_store(r);
                });
}

asio::awaitable<shell::CommandReply> add_github_store_connection(Invocation invocation) {
  return change(std::move(invocation), contract::read_add_github_store_request,
                [](LocalGrillingRuntime& local, const contract::AddGithubStoreRequest& r) {
                  return local.add_github_store(r);
                });
}

asio::awaitable<shell::CommandReply> add_linear_store_connection(Invocation invocation) {
  return change(std::move(invocation), contract::read_add_linear_store_request,
                [](LocalGrillingRuntime& local, const contract::AddLinearStoreRequest& r) {
                  return local.add_linear_store(r);
                });
}

asio::awaitable<shell::CommandReply> update_local_store_actor_profile(Invocation invocation) {
  return change(
      std::move(invocation), contract::read_update_local_actor_profile_request,
      [](LocalGrillingRuntime& local, const contract::UpdateLocalActorProfileRequest& r) {
        return local.update_local_actor_profile(r);
      });
}

asio::awaitable<shell::CommandReply> remove_store_connection(Invocation invocation) {
  return change(std::move(invocation), contract::read_store_connection_id_request,
                [](LocalGrillingRuntime& local, const contract::StoreConnectionIdRequest& r) {
                  return local.remove_store(r);
                });
}

// Import and rotate differ only in their names: storing replaces any credential already there.
asio::awaitable<shell::CommandReply> import_store_credential_from_environment(
    Invocation invocation) {
  return change(
      std::move(invocation), contract::read_store_credential_environment_request,
      [](LocalGrillingRuntime& local, const contract::StoreCredentialEnvironmentRequest& r) {
        return local.import_store_credential(r);
      });
}

asio::awaitable<shell::CommandReply> clear_store_credential(Invocation invocation) {
  return change(std::move(invocation), contract::read_store_connection_id_request,
                [](LocalGrillingRuntime& local, const contract::StoreConnectionIdRequest& r) {
                  return local.clear_store_credential(r);
                });
}

}  // namespace tarnwick::commands
