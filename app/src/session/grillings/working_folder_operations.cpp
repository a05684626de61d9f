// WorkingFolders: thin locked entry points over the rules of working_folders.h, taking the
// command requests as they arrive.

#include <utility>
#include <variant>

#include "base/try.h"
#include "session/grillings/working_folders.h"

namespace tarnwick::session {

namespace {

// Builds the location the session-level rules expect from a request's store connection id and raw
// uuid. The connection id is copied into an owned string, so the location does not depend on the
// request's storage.
GrillingLocation location_of(std::string_view store_connection_id, const base::Uuid& grilling_id) {
  return {std::string(store_connection_id), grilling::GrillingId{grilling_id}};
}

// A recent id answers back in its one written form, whatever form the page sent it in.
std::string normalized_recent_id(std::string_view text) {
  // Text that does not parse is passed on unchanged. The session rule's own parse then refuses it
  // with the unavailable-root error.
  auto parsed = config::RecentContextRootId::parse(text);
  return parsed ? parsed->to_string() : std::string(text);
}

}  // namespace

WorkingFolders::WorkingFolders(config::GrillingContextRoots roots,
                               std::filesystem::path default_context_root,
                               ConnectedSession& connected,
                               const config::WorkspaceSettingsStore& settings,
                               SpecPublicationCapabilities& spec_capabilities)
    : roots_(std::move(roots)),
      default_context_root_(std::move(default_context_root)),
      connected_(connected),
      settings_(settings),
      spec_capabilities_(spec_capabilities) {}

// Bundles references to the live session, the current workspace settings, roots_ and the default
// folder. It is rebuilt for every call, so settings_.settings() is read at that moment. Any change
// an operation makes through context.roots lands directly in roots_.
WorkingFolderContext WorkingFolders::context() {
  return {connected_.session(), settings_.settings(), roots_, default_context_root_};
}

std::optional<std::filesystem::path> WorkingFolders::bound_working_folder(
    const grilling::GrillingId& id) {
  // A Grilling with a recorded binding keeps it. The bound text is canonicalised again, and if
  // that fails the result is nullopt, with no fallback to the default folder.
  if (auto bound = roots_.binding(id)) {
    auto canonical = config::grilling_context_roots::canonical_directory(*bound);
    if (!canonical) return std::nullopt;
    return canonical->path();
  }
  // An unbound Grilling gets the default folder. It is canonicalised and recorded as the
  // Grilling's binding through set_canonical, so later calls take the branch above. A failure to
  // canonicalise or record also yields nullopt.
  auto canonical = config::grilling_context_roots::canonical_directory(default_context_root_);
  if (!canonical) return std::nullopt;
  auto recorded = roots_.set_canonical(id, std::move(*canonical));
  if (!recorded) return std::nullopt;
  return recorded->path();
}

RuntimeResult<void> WorkingFolders::bind_new_grilling(const grilling::GrillingId& id,
                                                      const std::filesystem::path& folder) {
  auto canonical = config::grilling_context_roots::canonical_directory(folder);
  // Both failures, a folder that does not canonicalise or a binding that is not recorded, map to
  // kBeginContextRootUnavailable. This error belongs to starting a Grilling, not to the general
  // context_root_unavailable.
  if (!canonical || !roots_.set_canonical(id, std::move(*canonical))) {
    return std::unexpected(
        GrillingCommandError::make(contract::error::kBeginContextRootUnavailable));
  }
  return {};
}

std::vector<contract::RecentWorkingFolderDto> WorkingFolders::recent_working_folders() const {
  return recent_working_folder_dtos(roots_);
}

RuntimeResult<void> WorkingFolders::authorize_working_folder_settings(
    const contract::GrillingLocationRequest& request) {
  return session::authorize_working_folder_settings(
      context(), location_of(request.store_connection_id, request.grilling_id));
}

RuntimeResult<std::vector<contract::RecentWorkingFolderDto>>
WorkingFolders::grilling_recent_working_folders(const contract::GrillingLocationRequest& request) {
  return session::grilling_recent_working_folders(
      context(), location_of(request.store_connection_id, request.grilling_id));
}

RuntimeResult<contract::WorkingFolderPickerSelectionDto>
WorkingFolders::activate_recent_working_folder(std::string_view recent_id) {
  // No authorization check runs here, because this entry names no Grilling.
  return session::activate_recent_working_folder(roots_, normalized_recent_id(recent_id));
}

RuntimeResult<contract::WorkingFolderPickerSelectionDto>
WorkingFolders::activate_grilling_recent_working_folder(
    const contract::ActivateGrillingRecentWorkingFolderRequest& request) {
  return session::activate_grilling_recent_working_folder(
      context(), location_of(request.store_connection_id, request.grilling_id),
      normalized_recent_id(request.recent_id));
}

RuntimeResult<contract::WorkingFolderDto> WorkingFolders::working_folder(
    const contract::GrillingLocationRequest& request) {
  return session::working_folder(context(),
                                 location_of(request.store_connection_id, request.grilling_id));
}

RuntimeResult<contract::WorkingFolderDto> WorkingFolders::update_working_folder(
    const contract::UpdateWorkingFolderRequest& request) {
  // The selection starts as the machine default. Only the Explicit alternative of the request's
  // variant carries a path, and any other alternative leaves the default in place.
  WorkingFolderSelection selection = working_folder_selection::MachineDefault{};
  if (const auto* chosen =
          std::get_if<contract::working_folder_selection_dto::Explicit>(&request.selection)) {
    selection = working_folder_selection::Explicit{chosen->path};
  }
  auto updated = TRY(session::update_working_folder(
      context(), location_of(request.store_connection_id, request.grilling_id), selection));
  // Capabilities are withdrawn only after the update returned a result and reported that the
  // Grilling's folder changed.
  if (updated.discard_spec_capabilities) {
    spec_capabilities_.withdraw_for_grilling(grilling::GrillingId{request.grilling_id});
  }
  return std::move(updated.folder);
}

RuntimeResult<contract::WorkingFolderPickerSelectionDto>
WorkingFolders::record_picked_working_folder(std::string_view path) {
  // The picked path is handed over exactly as the page sent it. Canonicalising and saving happen
  // inside roots_.record_recent_utf8_with.
  return session::record_picked_working_folder(roots_, path);
}

}  // namespace tarnwick::session
