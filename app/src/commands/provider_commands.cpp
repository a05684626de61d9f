// The Provider Connection queries and selection, the harness-account commands and the capability
// query. Two queries read the workspace snapshot; the account check runs without the runtime
// lock. Adding, rotating and removing connections are rows of the table in command_surface.cpp.

#include <algorithm>
#include <vector>

#include "commands/command_support.h"
#include "session/grillings/projection.h"

namespace tarnwick::commands {

namespace {

using session::LocalGrillingRuntime;
using session::RuntimeResult;

using AccountList = std::vector<contract::HarnessAccountStatusDto>;

// This wraps the request's UUID in the typed id that the selection call takes. Nothing is
// validated here.
config::ProviderConnectionId connection_id(const base::Uuid& id) {
  return config::ProviderConnectionId{id};
}

// Discovery runs the tools and may take seconds, so it runs on the blocking pool.
asio::awaitable<RuntimeResult<AccountList>> detect_harness_accounts(
    async::Runtime& tasks,
    std::shared_ptr<const session::ManagedHarnessAccounts> accounts) {
  // The lambda owns the shared pointer, so the accounts stay alive while the pool thread runs,
  // whatever happens to this coroutine.
  auto job = tasks.spawn_blocking([accounts = std::move(accounts)] {
    AccountList list;
    // Each status is projected to its DTO in the order statuses() gives. If there are no statuses,
    // the answer is an empty list, not an error.
    for (const auto& status : accounts->statuses()) {
      list.push_back(session::project_harness_account_status(status));
    }
    return list;
  });
  auto outcome = co_await job.async_wait();
  // When the job yields no outcome, the command reports runtime_unavailable, not an
  // account-specific error.
  if (!outcome) co_return std::unexpected(session::runtime_unavailable());
  co_return std::move(*outcome);
}

}  // namespace

// --- Provider Connections ----------------------------------------------------------------------

asio::awaitable<shell::CommandReply> list_provider_connections(Invocation invocation) {
  auto runtime = runtime_parameter(invocation);
  if (!runtime) co_return runtime.error();
  auto query = runtime->workspace();
  auto snapshot = co_await std::move(query);
  if (!snapshot) co_return error_reply(snapshot.error());
  // Only the provider_connections part of the snapshot is answered.
  co_return value_reply(snapshot->rest.provider_connections);
}

asio::awaitable<shell::CommandReply> provider_connection_status(Invocation invocation) {
  auto runtime = runtime_parameter(invocation);
  if (!runtime) co_return runtime.error();
  auto request = request_parameter(invocation, contract::read_provider_connection_id_request);
  if (!request) co_return request.error();
  auto query = runtime->workspace();
  auto snapshot = co_await std::move(query);
  if (!snapshot) co_return error_reply(snapshot.error());
  // The request holds a UUID but the snapshot's DTOs hold string ids. Matching relies on to_string
  // producing the same text the snapshot stores.
  const std::string id = request->provider_connection_id.to_string();
  const auto& connections = snapshot->rest.provider_connections;
  const auto found = std::find_if(connections.begin(), connections.end(),
                                  [&](const auto& c) { return c.id == id; });
  // An id absent from the snapshot answers kProviderConnectionUnavailable, never a null value.
  if (found == connections.end()) {
    co_return error_reply(
        session::GrillingCommandError::make(contract::error::kProviderConnectionUnavailable));
  }
  co_return value_reply(*found);
}

asio::awaitable<shell::CommandReply> select_active_provider_connection(Invocation invocation) {
  auto runtime = runtime_parameter(invocation);
  if (!runtime) co_return runtime.error();
  auto request = request_parameter(invocation, contract::read_provider_connection_id_request);
  if (!request) co_return request.error();
  // The answer is the very snapshot the hook receives, so it is taken once, by the operation.
  auto step = runtime->mutate_without_workspace(
      [id = connection_id(request->provider_connection_id)](
          LocalGrillingRuntime& local) -> session::RuntimeResult<session::WorkspaceSnapshot> {
        // A failed selection returns its error before any snapshot is taken, so nothing is emitted
        // for it.
        if (auto selected = local.provider_connections().select_active_provider(id); !selected) {
          return std::unexpected(std::move(selected).error());
        }
        return local.workspace_snapshot();
      });
  auto snapshot = co_await std::move(step);
  // The workspace is emitted only on success, with the same snapshot the reply carries.
  // written_reply then answers either that snapshot or the error.
  if (snapshot) runtime->emit_answered_workspace(*snapshot);
  co_return written_reply(snapshot);
}

// --- Harness accounts and capabilities ---------------------------------------------------------

asio::awaitable<shell::CommandReply> get_harness_accounts(Invocation invocation) {
  // No runtime parameter is resolved here, so this query does not depend on runtime_parameter
  // succeeding.
  auto accounts = accounts_parameter(invocation);
  if (!accounts) co_return accounts.error();
  auto detect = detect_harness_accounts(invocation.surface->tasks(), std::move(*accounts));
  co_return result_reply(co_await std::move(detect));
}

asio::awaitable<shell::CommandReply> recheck_harness_accounts(Invocation invocation) {
  auto runtime = runtime_parameter(invocation);
  if (!runtime) co_return runtime.error();
  auto accounts = accounts_parameter(invocation);
  if (!accounts) co_return accounts.error();

  // Detection happens first. If it fails, the runtime is never rebuilt and the error is answered.
  auto detect = detect_harness_accounts(invocation.surface->tasks(), std::move(*accounts));
  auto list = co_await std::move(detect);
  if (!list) co_return error_reply(list.error());

  // The rebuild finds the tools again by itself; the list above is only what the page sees.
  auto step = runtime->mutate([](LocalGrillingRuntime& local) { return local.rebuild(); });
  auto rebuilt = co_await std::move(step);
  // A failed rebuild discards the detected list, and no accounts event is emitted.
  if (!rebuilt) co_return error_reply(rebuilt.error());

  // If serialization fails, only the event is skipped. The command still answers the list.
  if (auto payload = contract::to_json(*list)) {
    invocation.surface->events()->emit(contract::kHarnessAccountsUpdatedEvent, *payload);
  }
  co_return value_reply(*list);
}

asio::awaitable<shell::CommandReply> get_runtime_capabilities(Invocation invocation) {
  auto runtime = runtime_parameter(invocation);
  if (!runtime) co_return runtime.error();
  auto query = runtime->workspace();
  auto snapshot = co_await std::move(query);
  if (!snapshot) co_return error_reply(snapshot.error());
  // Capabilities come from the runtime part of the same workspace snapshot.
  co_return value_reply(snapshot->rest.runtime);
}

}  // namespace tarnwick::commands
