// The Grilling commands: questions and answers, Drive control, and the workspace queries.

#include "commands/command_support.h"

namespace tarnwick::commands {

namespace {

using session::LocalGrillingRuntime;
using session::RuntimeResult;

}  // namespace

asio::awaitable<shell::CommandReply> begin_grilling(Invocation invocation) {
  return with_request(std::move(invocation), contract::read_begin_grilling_request,
                      [](session::ManagedGrillingRuntime runtime,
                         contract::BeginGrillingRequest request)
                          -> asio::awaitable<shell::CommandReply> {
                        auto step = runtime.begin(std::move(request));
                        co_return result_reply(co_await std::move(step));
                      });
}

asio::awaitable<shell::CommandReply> submit_grilling_answer(Invocation invocation) {
  return with_request(std::move(invocation), contract::read_submit_answer_request,
                      [](session::ManagedGrillingRuntime runtime,
                         contract::SubmitAnswerRequest request)
                          -> asio::awaitable<shell::CommandReply> {
                        auto step = runtime.submit_answer(std::move(request));
                        co_return result_reply(co_await std::move(step));
                      });
}

asio::awaitable<shell::CommandReply> select_grilling_answer(Invocation invocation) {
  return change(std::move(invocation), contract::read_select_answer_request,
                [](LocalGrillingRuntime& local, const contract::SelectAnswerRequest& request) {
                  return local.select_answer(request);
                });
}

asio::awaitable<shell::CommandReply> claim_grilling_thread(Invocation invocation) {
  return change(std::move(invocation), contract::read_claim_thread_request,
                [](LocalGrillingRuntime& local, const contract::ClaimThreadRequest& request) {
                  return local.claim_thread(request);
                });
}

asio::awaitable<shell::CommandReply> reopen_grilling_thread(Invocation invocation) {
  return change(std::move(invocation), contract::read_claim_thread_request,
                [](LocalGrillingRuntime& local, const contract::ClaimThreadRequest& request) {
                  return local.reopen_thread(request);
                });
}

asio::awaitable<shell::CommandReply> drive_grilling_again(Invocation invocation) {
  return with_request(std::move(invocation), contract::read_question_turn_request,
                      [](session::ManagedGrillingRuntime runtime,
                         contract::QuestionTurnRequest request)
                          -> asio::awaitable<shell::CommandReply> {
                        auto step = runtime.drive_again(std::move(request));
                        co_return result_reply(co_await std::move(step));
                      });
}

asio::awaitable<shell::CommandReply> retry_grilling_drive(Invocation invocation) {
  return with_request(std::move(invocation), contract::read_retry_drive_request,
                      [](session::ManagedGrillingRuntime runtime,
                         contract::RetryDriveRequest request)
                          -> asio::awaitable<shell::CommandReply> {
                        auto step = runtime.retry_drive(std::move(request));
                        co_return result_reply(co_await std::move(step));
                      });
}

asio::awaitable<shell::CommandReply> redrive_grilling_outcome(Invocation invocation) {
  return with_request(std::move(invocation), contract::read_redrive_outcome_request,
                      [](session::ManagedGrillingRuntime runtime,
                         contract::RedriveOutcomeRequest request)
                          -> asio::awaitable<shell::CommandReply> {
                        auto step = runtime.redrive_outcome(std::move(request));
                        co_return result_reply(co_await std::move(step));
                      });
}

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

asio::awaitable<shell::CommandReply> update_grilling_runtime(Invocation invocation) {
  return change(std::move(invocation), contract::read_update_runtime_request,
                [](LocalGrillingRuntime& local, const contract::UpdateRuntimeRequest& request) {
                  return local.update_runtime(request);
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
