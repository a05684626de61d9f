// The automatic-publication settings: read them with their health and the destinations that may
// be chosen, and pick a GitHub repository folder. Turning it off or on is a row of the table in
// command_surface.cpp.

#include "commands/command_support.h"

namespace tarnwick::commands {

namespace {

constexpr std::string_view kGithubFolderPickerTitle = "Choose a GitHub repository folder";

session::GrillingCommandError picker_unavailable(std::string message) {
  return session::GrillingCommandError::make(
      contract::code::kSpecAutoPublicationPickerUnavailable, std::move(message));
}

}  // namespace

asio::awaitable<shell::CommandReply> get_spec_auto_publication_settings(Invocation invocation) {
  auto runtime = runtime_parameter(invocation);
  if (!runtime) co_return runtime.error();
  auto read = runtime->spec_auto_publication_settings();
  co_return result_reply(co_await std::move(read));
}

asio::awaitable<shell::CommandReply> pick_spec_auto_publication_github_folder(
    Invocation invocation) {
  auto runtime = runtime_parameter(invocation);
  if (!runtime) co_return runtime.error();
  auto start = runtime->begin_spec_auto_publication_github_inspection();
  if (!start) co_return error_reply(start.error());

  auto starting = start_folder_for(invocation.surface->tasks(), *runtime, std::nullopt);
  std::optional<std::string> start_folder = co_await std::move(starting);
  auto dialog = choose_folder(invocation.surface->platform(), std::string(kGithubFolderPickerTitle),
                              std::move(start_folder));
  const shell::FolderChoice choice = co_await std::move(dialog);

  if (std::holds_alternative<shell::folder_choice::Closed>(choice)) {
    co_return error_reply(
        picker_unavailable("The GitHub repository folder picker did not complete."));
  }
  // A read or another inspection begun while the dialog was open supersedes this one, even when
  // the user cancelled.
  if (!runtime->github_inspection_current(*start)) {
    co_return error_reply(session::auto_publication_stale());
  }
  if (std::holds_alternative<shell::folder_choice::Cancelled>(choice)) co_return null_reply();
  if (std::holds_alternative<shell::folder_choice::NonLocal>(choice)) {
    co_return error_reply(
        picker_unavailable("That repository folder cannot be represented safely by this app."));
  }
  auto inspection = runtime->complete_spec_auto_publication_github_inspection(
      *start, std::filesystem::path(std::get<shell::folder_choice::Path>(choice).path));
  co_return result_reply(co_await std::move(inspection));
}

}  // namespace tarnwick::commands
