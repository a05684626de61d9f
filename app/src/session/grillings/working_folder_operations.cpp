// The working-folder operations of the runtime: thin locked entry points over the rules of
// working_folders.h, taking the command requests as they arrive.

#include <variant>

#include "session/grillings/working_folders.h"
#include "session/runtime/local_runtime.h"

namespace tarnwick::session {

namespace {

GrillingLocation location_of(std::string_view store_connection_id, const base::Uuid& grilling_id) {
  return {std::string(store_connection_id), grilling::GrillingId{grilling_id}};
}

// A recent id answers back in its one written form, whatever form the page sent it in.
std::string normalized_recent_id(std::string_view text) {
  auto parsed = config::RecentContextRootId::parse(text);
  return parsed ? parsed->to_string() : std::string(text);
}

}  // namespace

std::vector<contract::RecentWorkingFolderDto> LocalGrillingRuntime::recent_working_folders() const {
  return recent_working_folder_dtos(context_roots);
}

RuntimeResult<void> LocalGrillingRuntime::authorize_working_folder_settings(
    const contract::GrillingLocationRequest& request) {
  return session::authorize_working_folder_settings(
      {session, workspace_settings.settings(), context_roots, default_context_root},
      location_of(request.store_connection_id, request.grilling_id));
}

RuntimeResult<std::vector<contract::RecentWorkingFolderDto>>
LocalGrillingRuntime::grilling_recent_working_folders(
    const contract::GrillingLocationRequest& request) {
  return session::grilling_recent_working_folders(
      {session, workspace_settings.settings(), context_roots, default_context_root},
      location_of(request.store_connection_id, request.grilling_id));
}

RuntimeResult<contract::WorkingFolderPickerSelectionDto>
LocalGrillingRuntime::activate_recent_working_folder(std::string_view recent_id) {
  return session::activate_recent_working_folder(context_roots, normalized_recent_id(recent_id));
}

RuntimeResult<contract::WorkingFolderPickerSelectionDto>
LocalGrillingRuntime::activate_grilling_recent_working_folder(
    const contract::ActivateGrillingRecentWorkingFolderRequest& request) {
  return session::activate_grilling_recent_working_folder(
      {session, workspace_settings.settings(), context_roots, default_context_root},
      location_of(request.store_connection_id, request.grilling_id),
      normalized_recent_id(request.recent_id));
}

RuntimeResult<contract::WorkingFolderDto> LocalGrillingRuntime::working_folder(
    const contract::GrillingLocationRequest& request) {
  return session::working_folder(
      {session, workspace_settings.settings(), context_roots, default_context_root},
      location_of(request.store_connection_id, request.grilling_id));
}

RuntimeResult<contract::WorkingFolderDto> LocalGrillingRuntime::update_working_folder(
    const contract::UpdateWorkingFolderRequest& request) {
  WorkingFolderSelection selection = working_folder_selection::MachineDefault{};
  if (const auto* chosen =
          std::get_if<contract::working_folder_selection_dto::Explicit>(&request.selection)) {
    selection = working_folder_selection::Explicit{chosen->path};
  }
  auto updated = session::update_working_folder(
      {session, workspace_settings.settings(), context_roots, default_context_root},
      location_of(request.store_connection_id, request.grilling_id), selection);
  if (!updated) return std::unexpected(std::move(updated).error());
  if (updated->discard_spec_capabilities) {
    spec_publication_capabilities_.withdraw_for_grilling(grilling::GrillingId{request.grilling_id});
  }
  return std::move(updated->folder);
}

RuntimeResult<contract::WorkingFolderPickerSelectionDto>
LocalGrillingRuntime::record_picked_working_folder(std::string_view path) {
  return session::record_picked_working_folder(context_roots, path);
}

}  // namespace tarnwick::session
