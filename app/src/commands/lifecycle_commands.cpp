// The lifecycle and placement commands, and the Grilling detail: each reads its request, runs one
// runtime operation with the snapshot in the same lock hold, emits that snapshot, then answers.

#include "commands/command_support.h"

namespace tarnwick::commands {

namespace {

using session::LocalGrillingRuntime;

// Reader and Operation are compile-time template arguments, so each command below is its own
// instantiation of one small wrapper. The lambda captures nothing, because Operation is a constant
// of the template.
template <auto Reader, auto Operation>
asio::awaitable<shell::CommandReply> with_snapshot(Invocation invocation) {
  return change(std::move(invocation), Reader, [](LocalGrillingRuntime& local, const auto& request) {
    // This calls the member pointer on the locked local runtime with the parsed request. The
    // member must accept whatever type Reader produces, or the instantiation fails to compile.
    return (local.*Operation)(request);
  });
}

}  // namespace

asio::awaitable<shell::CommandReply> get_grilling_detail(Invocation invocation) {
  // The detail query takes the same path as the changes, so its answer is paired with a snapshot
  // in the same way.
  return with_snapshot<&contract::read_grilling_location_request, &LocalGrillingRuntime::detail>(
      std::move(invocation));
}

asio::awaitable<shell::CommandReply> archive_grilling(Invocation invocation) {
  return with_snapshot<&contract::read_archive_grilling_request,
                       &LocalGrillingRuntime::archive_grilling>(std::move(invocation));
}

asio::awaitable<shell::CommandReply> restore_grilling(Invocation invocation) {
  return with_snapshot<&contract::read_restore_grilling_request,
                       &LocalGrillingRuntime::restore_grilling>(std::move(invocation));
}

asio::awaitable<shell::CommandReply> delete_grilling(Invocation invocation) {
  return with_snapshot<&contract::read_delete_grilling_request,
                       &LocalGrillingRuntime::delete_grilling>(std::move(invocation));
}

asio::awaitable<shell::CommandReply> migrate_grilling(Invocation invocation) {
  // The runtime member here is named migrate, not migrate_grilling like its neighbours.
  return with_snapshot<&contract::read_migrate_grilling_request, &LocalGrillingRuntime::migrate>(
      std::move(invocation));
}

asio::awaitable<shell::CommandReply> pin_grilling(Invocation invocation) {
  return with_snapshot<&contract::read_pin_grilling_request, &LocalGrillingRuntime::pin_grilling>(
      std::move(invocation));
}

asio::awaitable<shell::CommandReply> unpin_grilling(Invocation invocation) {
  return with_snapshot<&contract::read_unpin_grilling_request,
                       &LocalGrillingRuntime::unpin_grilling>(std::move(invocation));
}

}  // namespace tarnwick::commands
