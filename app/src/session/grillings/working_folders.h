#pragma once

// Working folders: which folder a Grilling's Drives run in (its own binding, or the machine
// default chosen at start-up), the recent folders with display labels that are unique, and the
// operations behind the working-folder commands. Operations that name a Grilling are allowed only
// to its author, on the active store, while it is not archived.
//
// Threads: called with the runtime lock held; directory checks, canonicalisation and the atomic
// save of the roots file run under it.

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "config/grilling_context_roots.h"
#include "config/workspace_settings.h"
#include "contract/runtime_capability.h"
#include "session/grillings/connected_session.h"
#include "session/grillings/operation_results.h"
#include "session/grillings/session.h"
#include "session/spec_publication/capabilities.h"

namespace tarnwick::session {

inline constexpr std::size_t kMaxFolderLabelChars = 80;

struct GrillingLocation {
  std::string store_connection_id;
  grilling::GrillingId grilling_id;
};

namespace working_folder_selection {
struct Explicit {
  std::string path;
};
struct MachineDefault {};
}  // namespace working_folder_selection

using WorkingFolderSelection =
    std::variant<working_folder_selection::Explicit, working_folder_selection::MachineDefault>;

// What the working-folder operations read and change of the runtime.
struct WorkingFolderContext {
  GrillingSession& session;
  const config::WorkspaceSettings& settings;
  config::GrillingContextRoots& roots;
  const std::filesystem::path& default_context_root;
};

struct UpdatedWorkingFolder {
  contract::WorkingFolderDto folder;
  // The Grilling moved to another folder: the spec-publication capabilities issued for it
  // no longer hold, and the caller drops them.
  bool discard_spec_capabilities = false;
};

[[nodiscard]] std::expected<void, GrillingCommandError> authorize_working_folder_settings(
    WorkingFolderContext context, const GrillingLocation& location);

[[nodiscard]] std::expected<contract::WorkingFolderDto, GrillingCommandError> working_folder(
    WorkingFolderContext context, const GrillingLocation& location);
[[nodiscard]] std::expected<std::vector<contract::RecentWorkingFolderDto>, GrillingCommandError>
grilling_recent_working_folders(WorkingFolderContext context, const GrillingLocation& location);
[[nodiscard]] std::expected<contract::WorkingFolderPickerSelectionDto, GrillingCommandError>
activate_recent_working_folder(config::GrillingContextRoots& roots, std::string_view recent_id);
[[nodiscard]] std::expected<contract::WorkingFolderPickerSelectionDto, GrillingCommandError>
activate_grilling_recent_working_folder(WorkingFolderContext context,
                                        const GrillingLocation& location,
                                        std::string_view recent_id);
[[nodiscard]] std::expected<UpdatedWorkingFolder, GrillingCommandError> update_working_folder(
    WorkingFolderContext context, const GrillingLocation& location,
    const WorkingFolderSelection& selection);
// Records a folder picked in the folder dialog as the newest recent folder.
[[nodiscard]] std::expected<contract::WorkingFolderPickerSelectionDto, GrillingCommandError>
record_picked_working_folder(config::GrillingContextRoots& roots, std::string_view path);

[[nodiscard]] std::expected<contract::WorkingFolderDto, GrillingCommandError> working_folder_dto(
    const std::filesystem::path& path, bool machine_default,
    const config::GrillingContextRoots& roots);
[[nodiscard]] std::expected<contract::WorkingFolderPickerSelectionDto, GrillingCommandError>
working_folder_picker_selection(const std::filesystem::path& path, std::string recent_id);
std::vector<contract::RecentWorkingFolderDto> recent_working_folder_dtos(
    const config::GrillingContextRoots& roots);

// The cleaned label of one folder, before it is made unique.
std::string base_folder_label(const std::filesystem::path& path);

namespace test_support {
struct RuntimeInternals;
}  // namespace test_support

// WorkingFolders: the Grillings' folder bindings and the recent folders (the roots file of the
// configuration folder), the machine default folder, and the operations behind the
// working-folder commands. Those that name a Grilling pass authorize_working_folder_settings
// first. Every refusal of a folder or a recent id is "context_root_unavailable".
//
// Threads: owned by the runtime and used only under the runtime lock.
class WorkingFolders {
 public:
  WorkingFolders(config::GrillingContextRoots roots, std::filesystem::path default_context_root,
                 ConnectedSession& connected, const config::WorkspaceSettingsStore& settings,
                 SpecPublicationCapabilities& spec_capabilities);

  WorkingFolders(const WorkingFolders&) = delete;
  WorkingFolders& operator=(const WorkingFolders&) = delete;

  const config::GrillingContextRoots& roots() const { return roots_; }
  const std::filesystem::path& default_context_root() const { return default_context_root_; }

  // The Grilling's canonical working folder; an unbound Grilling is bound to the default folder.
  std::optional<std::filesystem::path> bound_working_folder(const grilling::GrillingId& id);
  // Binds a Grilling about to be created to `folder`, canonical.
  [[nodiscard]] RuntimeResult<void> bind_new_grilling(const grilling::GrillingId& id,
                                                      const std::filesystem::path& folder);

  // Newest first, labels unique within the list; for any workspace. Never fails.
  std::vector<contract::RecentWorkingFolderDto> recent_working_folders() const;
  // Only the author of an active, authoritative Grilling of the active store passes.
  [[nodiscard]] RuntimeResult<void> authorize_working_folder_settings(
      const contract::GrillingLocationRequest& request);
  [[nodiscard]] RuntimeResult<std::vector<contract::RecentWorkingFolderDto>>
  grilling_recent_working_folders(const contract::GrillingLocationRequest& request);
  // Moves the folder to the front of the recent list; binds it to nothing.
  [[nodiscard]] RuntimeResult<contract::WorkingFolderPickerSelectionDto>
  activate_recent_working_folder(std::string_view recent_id);
  [[nodiscard]] RuntimeResult<contract::WorkingFolderPickerSelectionDto>
  activate_grilling_recent_working_folder(
      const contract::ActivateGrillingRecentWorkingFolderRequest& request);
  [[nodiscard]] RuntimeResult<contract::WorkingFolderDto> working_folder(
      const contract::GrillingLocationRequest& request);
  // Binds the Grilling to the canonical folder; leaves the recent list alone. The publication
  // offers reviewed for the Grilling's old folder are withdrawn.
  [[nodiscard]] RuntimeResult<contract::WorkingFolderDto> update_working_folder(
      const contract::UpdateWorkingFolderRequest& request);
  // A folder chosen in the folder dialog becomes the newest recent folder; `recentId` is null
  // when the list could not be saved.
  [[nodiscard]] RuntimeResult<contract::WorkingFolderPickerSelectionDto>
  record_picked_working_folder(std::string_view path);

 private:
  friend struct test_support::RuntimeInternals;

  WorkingFolderContext context();

  config::GrillingContextRoots roots_;
  std::filesystem::path default_context_root_;
  ConnectedSession& connected_;
  const config::WorkspaceSettingsStore& settings_;
  SpecPublicationCapabilities& spec_capabilities_;
};

}  // namespace tarnwick::session
