// The spec draft commands: read a ready draft for review, or prepare the draft of one exact
// Outcome revision, drafting it when needed and answering once the generation has ended.

#include "commands/command_support.h"

namespace tarnwick::commands {

asio::awaitable<shell::CommandReply> read_spec_draft(Invocation invocation) {
  return with_request(
      std::move(invocation), contract::read_read_spec_draft_request,
      [](session::ManagedGrillingRuntime runtime,
         contract::ReadSpecDraftRequest request) -> asio::awaitable<shell::CommandReply> {
        auto step = runtime.read_spec_draft(std::move(request));
        co_return result_reply(co_await std::move(step));
      });
}

asio::awaitable<shell::CommandReply> prepare_spec_draft(Invocation invocation) {
  return with_request(
      std::move(invocation), contract::read_prepare_spec_draft_request,
      [](session::ManagedGrillingRuntime runtime,
         contract::PrepareSpecDraftRequest request) -> asio::awaitable<shell::CommandReply> {
        auto step = runtime.prepare_spec_draft(std::move(request));
        co_return result_reply(co_await std::move(step));
      });
}

}  // namespace tarnwick::commands
