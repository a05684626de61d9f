#pragma once

// What every command body shares: its invocation, the filling of its parameters with the
// framework's own refusals, and the writing of its one answer.

#include <asio.hpp>
#include <expected>
#include <functional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "base/json.h"
#include "commands/command_surface.h"
#include "contract/contract.h"
#include "contract/requests.h"
#include "session/runtime/local_runtime.h"
#include "shell/command_channel.h"

namespace tarnwick::commands {

namespace json = base::json;

struct Invocation {
  std::string_view name;  // from contract::kCommands, so it outlives the command
  json::Value args;       // the arguments object
  CommandSurface* surface;
};

using Refused = std::unexpected<shell::FrameworkRefusal>;

// The framework's answer to a managed-state parameter with nothing registered.
shell::FrameworkRefusal state_not_managed(std::string_view parameter, std::string_view command);
// The framework's answer to an argument that is missing or does not read.
shell::FrameworkRefusal invalid_argument(std::string_view argument, std::string_view command,
                                         std::string_view reader_message);

[[nodiscard]] std::expected<session::ManagedGrillingRuntime, shell::FrameworkRefusal>
runtime_parameter(const Invocation& invocation);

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

// Resolves `runtime`, reads `request`, and hands both to `body`, which answers.
template <class Reader, class Body>
asio::awaitable<shell::CommandReply> with_request(Invocation invocation, Reader read, Body body) {
  auto runtime = runtime_parameter(invocation);
  if (!runtime) co_return runtime.error();
  auto request = request_parameter(invocation, read);
  if (!request) co_return request.error();
  auto answer = body(*runtime, std::move(*request));
  co_return co_await std::move(answer);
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

// The answer of a result that writes its own JSON text (a workspace snapshot, which copies the
// text of its unchanged Grillings instead of writing them again).
template <class T>
shell::CommandReply written_reply(const session::RuntimeResult<T>& result) {
  if (!result) return error_reply(result.error());
  auto text = result->json();
  if (!text) return error_reply(session::runtime_unavailable());
  return shell::CommandOk{std::move(*text)};
}

// Resolves `runtime`, reads `request`, runs `operation(runtime, request)` as one changing step
// (its snapshot is emitted before the answer) and answers the operation's value.
template <class Reader, class Operation>
asio::awaitable<shell::CommandReply> change(Invocation invocation, Reader read,
                                            Operation operation) {
  auto runtime = runtime_parameter(invocation);
  if (!runtime) co_return runtime.error();
  auto request = request_parameter(invocation, read);
  if (!request) co_return request.error();
  auto step = runtime->mutate(
      [request = std::move(*request), operation](session::LocalGrillingRuntime& local) {
        return operation(local, request);
      });
  co_return result_reply(co_await std::move(step));
}

// --- Bodies made from a table row ------------------------------------------------------------
//
// Most commands read their request and hand it to one operation of a runtime service. Their
// bodies are made here from the reader and the operation, so such a command is one row of the
// table in command_surface.cpp. The operation is a member pointer of a service (or of the
// managed runtime, for `awaited`), or a captureless lambda where the request is taken apart
// first, called as `operation(runtime, request)`.

template <class Member>
struct member_class;
template <class Type, class Class>
struct member_class<Type Class::*> {
  using type = Class;
};

// The runtime's service of that type.
template <class Service>
Service& service_of(session::LocalGrillingRuntime& runtime) {
  if constexpr (std::is_same_v<Service, session::Grillings>) {
    return runtime.grillings();
  } else if constexpr (std::is_same_v<Service, session::WorkingFolders>) {
    return runtime.working_folders();
  } else if constexpr (std::is_same_v<Service, session::StoreConnections>) {
    return runtime.store_connections();
  } else if constexpr (std::is_same_v<Service, session::ProviderConnections>) {
    return runtime.provider_connections();
  } else if constexpr (std::is_same_v<Service, session::SpecDrafts>) {
    return runtime.spec_drafts();
  } else if constexpr (std::is_same_v<Service, session::SpecPublications>) {
    return runtime.spec_publication();
  } else {
    static_assert(std::is_same_v<Service, session::LocalGrillingRuntime>,
                  "an operation belongs to a runtime service or to the runtime");
    return runtime;
  }
}

// Calls a service's member on that service, or a lambda on the runtime.
template <auto Operation, class Request>
auto run_operation(session::LocalGrillingRuntime& runtime, const Request& request) {
  if constexpr (std::is_member_function_pointer_v<decltype(Operation)>) {
    using Service = typename member_class<decltype(Operation)>::type;
    return std::invoke(Operation, service_of<Service>(runtime), request);
  } else {
    return Operation(runtime, request);
  }
}

// Awaits one step of the managed runtime.
template <auto Read, auto Step>
asio::awaitable<shell::CommandReply> awaited(Invocation invocation) {
  return with_request(std::move(invocation), Read,
                      [](session::ManagedGrillingRuntime runtime,
                         auto request) -> asio::awaitable<shell::CommandReply> {
                        auto step = std::invoke(Step, runtime, std::move(request));
                        co_return result_reply(co_await std::move(step));
                      });
}

// Runs the operation under the lock and emits the snapshot taken with it before answering.
template <auto Read, auto Operation>
asio::awaitable<shell::CommandReply> changing(Invocation invocation) {
  return change(std::move(invocation), Read,
                [](session::LocalGrillingRuntime& local, const auto& request) {
                  return run_operation<Operation>(local, request);
                });
}

// Runs the operation under the lock; emits no snapshot, because nothing shown changes.
template <auto Read, auto Operation>
asio::awaitable<shell::CommandReply> changing_quietly(Invocation invocation) {
  return with_request(std::move(invocation), Read,
                      [](session::ManagedGrillingRuntime runtime,
                         auto request) -> asio::awaitable<shell::CommandReply> {
                        auto step = runtime.mutate_without_workspace(
                            [request = std::move(request)](session::LocalGrillingRuntime& local) {
                              return run_operation<Operation>(local, request);
                            });
                        co_return result_reply(co_await std::move(step));
                      });
}

// Runs a reading operation under the lock.
template <auto Read, auto Operation>
asio::awaitable<shell::CommandReply> inspecting(Invocation invocation) {
  return with_request(std::move(invocation), Read,
                      [](session::ManagedGrillingRuntime runtime,
                         auto request) -> asio::awaitable<shell::CommandReply> {
                        auto step = runtime.inspect(
                            [request = std::move(request)](session::LocalGrillingRuntime& local) {
                              return run_operation<Operation>(local, request);
                            });
                        co_return result_reply(co_await std::move(step));
                      });
}

using TaskBody = asio::awaitable<shell::CommandReply> (*)(Invocation);
using MainThreadBody = shell::CommandReply (*)(const Invocation&);

// The bodies that do more than one runtime operation, grouped as their commands are.

// Drive cancellation and the workspace queries (grilling_commands.cpp).
asio::awaitable<shell::CommandReply> cancel_grilling_drive(Invocation invocation);
asio::awaitable<shell::CommandReply> get_grilling_workspace(Invocation invocation);
asio::awaitable<shell::CommandReply> refresh_grillings(Invocation invocation);
asio::awaitable<shell::CommandReply> recover_grillings(Invocation invocation);

// Working folders and the folder dialog (working_folder_commands.cpp).
asio::awaitable<shell::CommandReply> pick_grilling_context_root(Invocation invocation);
asio::awaitable<shell::CommandReply> list_recent_working_folders(Invocation invocation);

inline constexpr std::string_view kWorkingFolderPickerTitle = "Choose a working folder";
// Where the folder dialog opens: the canonical `current_root` when it is absolute and an
// existing folder, else the canonical default folder under the same test, else none.
std::optional<std::string> folder_picker_start(const std::optional<std::string>& current_root,
                                               const std::filesystem::path& default_root);
// folder_picker_start on the blocking pool: looking at the disk may block.
asio::awaitable<std::optional<std::string>> start_folder_for(
    async::Runtime& tasks, const session::ManagedGrillingRuntime& runtime,
    std::optional<std::string> current_root);
// Opens the folder dialog and suspends the task, holding no lock and no blocking thread, until
// it is answered; a dialog dropped without an answer answers Closed.
asio::awaitable<shell::FolderChoice> choose_folder(shell::Platform& platform, std::string title,
                                                   std::optional<std::string> start_folder);

// Automatic spec publication (auto_publication_commands.cpp).
asio::awaitable<shell::CommandReply> get_spec_auto_publication_settings(Invocation invocation);
asio::awaitable<shell::CommandReply> pick_spec_auto_publication_github_folder(
    Invocation invocation);

// The Store Connection queries (store_connection_commands.cpp).
asio::awaitable<shell::CommandReply> list_store_connections(Invocation invocation);
asio::awaitable<shell::CommandReply> store_connection_status(Invocation invocation);

// Provider Connections, harness accounts and runtime capabilities (provider_commands.cpp).
asio::awaitable<shell::CommandReply> list_provider_connections(Invocation invocation);
asio::awaitable<shell::CommandReply> provider_connection_status(Invocation invocation);
asio::awaitable<shell::CommandReply> select_active_provider_connection(Invocation invocation);
asio::awaitable<shell::CommandReply> get_harness_accounts(Invocation invocation);
asio::awaitable<shell::CommandReply> recheck_harness_accounts(Invocation invocation);
asio::awaitable<shell::CommandReply> get_runtime_capabilities(Invocation invocation);

[[nodiscard]] std::expected<std::shared_ptr<const session::ManagedHarnessAccounts>,
                            shell::FrameworkRefusal>
accounts_parameter(const Invocation& invocation);

// The serialised URL `open_login_url` may open, or "invalid_login_url".
[[nodiscard]] std::expected<std::string, session::GrillingCommandError> validated_login_url(
    std::string_view text);

shell::CommandReply open_login_url(const Invocation& invocation);
shell::CommandReply reload_tarnwick_window(const Invocation& invocation);
asio::awaitable<shell::CommandReply> check_for_tarnwick_update(Invocation invocation);
asio::awaitable<shell::CommandReply> apply_tarnwick_update(Invocation invocation);

}  // namespace tarnwick::commands
