// Drive cancellation and the workspace queries. The other Grilling commands are rows of the
// table in command_surface.cpp.

#include "commands/command_support.h"

namespace tarnwick::commands {

asio::awaitable<shell::CommandReply> cancel_grilling_drive(Invocation invocation) {
  return with_request(
      std::move(invocation), contract::read_cancel_drive_request,
      [](session::ManagedGrillingRuntime runtime,
         contract::CancelDriveRequest request) -> asio::awaitable<shell::CommandReply> {
        // Only the Drive id counts: a chain registers its Drive under that id alone.
        if (!runtime.cancel_drive(grilling::DriveId{request.drive_id})) {
          co_return error_reply(
              session::GrillingCommandError::make(contract::error::kDriveNotRunning));
        }
        co_return null_reply();
      });
}

asio::awaitable<shell::CommandReply> get_grilling_workspace(Invocation invocation) {
  auto runtime = runtime_parameter(invocation);
  if (!runtime) co_return runtime.error();
  auto query = runtime->workspace();
  co_return written_reply(co_await std::move(query));
}

asio::awaitable<shell::CommandReply> refresh_grillings(Invocation invocation) {
  auto runtime = runtime_parameter(invocation);
  if (!runtime) co_return runtime.error();
  auto refresh = runtime->refresh();
  co_return written_reply(co_await std::move(refresh));
}

asio::awaitable<shell::CommandReply> recover_grillings(Invocation invocation) {
  auto runtime = runtime_parameter(invocation);
  if (!runtime) co_return runtime.error();
  auto recover = runtime->recover();
  co_return result_reply(co_await std::move(recover));
}

}  // namespace tarnwick::commands
