// Publishing a reviewed spec draft as a GitHub issue, and settling publications left in doubt.

#include "commands/command_support.h"

namespace tarnwick::commands {

asio::awaitable<shell::CommandReply> prepare_spec_publication(Invocation invocation) {
  // The contract reader parses the request. The lambda then receives the runtime handle by value
  // along with the parsed request, and hands the request whole to the runtime.
  return with_request(
      std::move(invocation), contract::read_prepare_spec_publication_request,
      [](session::ManagedGrillingRuntime runtime,
         contract::PrepareSpecPublicationRequest request) -> asio::awaitable<shell::CommandReply> {
        auto step = runtime.prepare_spec_publication(std::move(request));
        co_return result_reply(co_await std::move(step));
      });
}

// Confirmation moves the whole request into the runtime operation and answers its result
// unchanged.
asio::awaitable<shell::CommandReply> confirm_spec_publication(Invocation invocation) {
  return with_request(
      std::move(invocation), contract::read_confirm_spec_publication_request,
      [](session::ManagedGrillingRuntime runtime,
         contract::ConfirmSpecPublicationRequest request) -> asio::awaitable<shell::CommandReply> {
        auto step = runtime.confirm_spec_publication(std::move(request));
        co_return result_reply(co_await std::move(step));
      });
}

// Only publication_id is taken from the request. Any other fields are ignored.
asio::awaitable<shell::CommandReply> reconcile_spec_publication(Invocation invocation) {
  return with_request(
      std::move(invocation), contract::read_reconcile_spec_publication_request,
      [](session::ManagedGrillingRuntime runtime, contract::ReconcileSpecPublicationRequest request)
          -> asio::awaitable<shell::CommandReply> {
        auto step = runtime.reconcile_spec_publication(request.publication_id);
        co_return result_reply(co_await std::move(step));
      });
}

// This reads the same request type as reconcile_spec_publication and passes the same
// publication_id. The two commands differ only in which runtime operation they run.
asio::awaitable<shell::CommandReply> reconcile_spec_publication_intent(Invocation invocation) {
  return with_request(
      std::move(invocation), contract::read_reconcile_spec_publication_request,
      [](session::ManagedGrillingRuntime runtime, contract::ReconcileSpecPublicationRequest request)
          -> asio::awaitable<shell::CommandReply> {
        auto step = runtime.reconcile_spec_publication_intent(request.publication_id);
        co_return result_reply(co_await std::move(step));
      });
}

}  // namespace tarnwick::commands
