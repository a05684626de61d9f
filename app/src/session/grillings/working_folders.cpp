/*
 * Implements the working-folder rules behind WorkingFolders: an authorization gate, conversions of
 * folders into contract DTOs, label cleaning and de-duplication for the recent list, and the
 * operations that read or change a Grilling's binding. Each operation that names a Grilling calls
 * authorize_working_folder_settings first and returns its error unchanged, then reads or writes
 * context.roots. Paths are sent out only as valid UTF-8. A path that is not valid UTF-8, and any
 * failed parse, activation or save, becomes context_root_unavailable. Labels come from
 * base_folder_label and are then made unique by recent_working_folder_dtos.
 */
#include "session/grillings/working_folders.h"

#include <unordered_map>
#include <unordered_set>

#include "base/unicode.h"

namespace tarnwick::session {

namespace {

GrillingCommandError unavailable_root() {
  return GrillingCommandError::make(contract::error::kContextRootUnavailable);
}

GrillingCommandError not_found() {
  return GrillingCommandError::make(contract::error::kGrillingNotFound);
}

// These are the Unicode bidirectional formatting characters: the Arabic letter mark, left-to-right
// and right-to-left marks, embeddings and overrides, and isolates. They are dropped from labels so
// a folder name cannot reorder the text it is displayed with.
bool is_bidi_format(char32_t c) {
  return c == 0x061C || c == 0x200E || c == 0x200F || (c >= 0x202A && c <= 0x202E) ||
         (c >= 0x2066 && c <= 0x2069);
}

// Searches the recent list linearly with lexical path equality. A differently spelled path to the
// same folder finds no id.
std::optional<std::string> recent_id_for(const std::filesystem::path& path,
                                         const config::GrillingContextRoots& roots) {
  for (const auto& recent : roots.recent()) {
    if (std::filesystem::path(recent.path) == path) return recent.id.to_string();
  }
  return std::nullopt;
}

}  // namespace

std::expected<void, GrillingCommandError> authorize_working_folder_settings(
    WorkingFolderContext context, const GrillingLocation& location) {
  // The checks run in a fixed order: active store, Grilling exists, authoritative copy of this
  // store, caller is the author, not archived. The first failing check decides the error.
  if (context.settings.active_store_connection_id != location.store_connection_id) {
    return std::unexpected(GrillingCommandError::make(contract::error::kInactiveStoreConnection));
  }
  auto located = context.session.get_grilling(location.store_connection_id, location.grilling_id);
  if (!located) return std::unexpected(GrillingCommandError::from_session(located.error()));
  // The lookup returns an expected of an optional. An error is a session failure, while an empty
  // optional means the Grilling does not exist.
  if (!*located) return std::unexpected(not_found());
  const grilling::Grilling& g = (*located)->grilling;
  auto authority = context.session.store_authority_id(location.store_connection_id);
  if (!authority) return std::unexpected(GrillingCommandError::from_session(authority.error()));
  // A copy that is not authoritative, or is authoritative for another store, is reported as not
  // found rather than with its own error.
  if (!std::holds_alternative<grilling::store_copy_state::Authoritative>(g.copy_state) ||
      g.authoritative_store != *authority) {
    return std::unexpected(not_found());
  }
  auto user = context.session.store_user(location.store_connection_id);
  if (!user) return std::unexpected(GrillingCommandError::from_session(user.error()));
  if (*user != g.author) {
    return std::unexpected(GrillingCommandError::make(contract::error::kNotGrillingAuthor));
  }
  if (g.lifecycle == grilling::GrillingLifecycle::kArchived) {
    return std::unexpected(GrillingCommandError::make(contract::error::kGrillingArchived));
  }
  return {};
}

std::expected<contract::WorkingFolderDto, GrillingCommandError> working_folder_dto(
    const std::filesystem::path& path, bool machine_default,
    const config::GrillingContextRoots& roots) {
  contract::WorkingFolderDto dto;
  // Availability is computed on its own, before the UTF-8 check. A folder that no longer
  // canonicalises is still described, with available false, instead of failing.
  dto.available = config::grilling_context_roots::canonical_directory(path).has_value();
  // On POSIX, native() is a byte string. A name that is not UTF-8 cannot go into the DTO and is
  // refused.
  if (!base::is_valid_utf8(path.native())) return std::unexpected(unavailable_root());
  dto.path = path.native();
  dto.recent_id = recent_id_for(path, roots);
  dto.source = machine_default ? contract::WorkingFolderSourceDto::kMachineDefault
                               : contract::WorkingFolderSourceDto::kBound;
  return dto;
}

std::expected<contract::WorkingFolderPickerSelectionDto, GrillingCommandError>
working_folder_picker_selection(const std::filesystem::path& path, std::string recent_id) {
  if (!base::is_valid_utf8(path.native())) return std::unexpected(unavailable_root());
  return contract::WorkingFolderPickerSelectionDto{path.native(), std::move(recent_id)};
}

std::string base_folder_label(const std::filesystem::path& path) {
  const std::string name = path.filename().native();
  // An empty filename, or one that is not UTF-8, gets the fixed label "Folder".
  if (name.empty() || !base::is_valid_utf8(name)) return "Folder";
  std::string label;
  std::size_t count = 0;
  bool pending_space = false;
  std::size_t pos = 0;
  while (pos < name.size()) {
    const auto c = base::decode_next(name, pos);
    if (!c) break;
    if (base::is_control(*c) || is_bidi_format(*c)) continue;
    if (base::is_white_space(*c)) {
      // A run of white space collapses into one pending space. It is written only before the next
      // visible character, so leading and trailing white space never reach the label. For example,
      // "  My\tProject  " becomes "My Project".
      pending_space = !label.empty();
      continue;
    }
    if (pending_space) {
      // The count is in code points, not bytes, and includes the separating spaces. A space that
      // would be character 81 ends the label.
      if (count >= kMaxFolderLabelChars) break;
      label.push_back(' ');
      ++count;
      pending_space = false;
    }
    if (count >= kMaxFolderLabelChars) break;
    base::append_utf8(label, *c);
    ++count;
  }
  std::string trimmed(base::trim_white_space(label));
  // A name made only of removed characters also falls back to "Folder".
  return trimmed.empty() ? std::string("Folder") : trimmed;
}

std::vector<contract::RecentWorkingFolderDto> recent_working_folder_dtos(
    const config::GrillingContextRoots& roots) {
  std::vector<contract::RecentWorkingFolderDto> dtos;
  std::unordered_set<std::string> given;
  std::unordered_map<std::string, std::size_t> counters;
  for (const auto& recent : roots.recent()) {
    std::string base = base_folder_label(std::filesystem::path(recent.path));
    std::string label = base;
    // A repeated label gets a " (n)" suffix, numbered from 2 for each base. Three folders named
    // "src" become "src", "src (2)" and "src (3)". The base is cut to 80 minus the suffix length
    // in code points and end-trimmed, so the whole label stays within 80 characters.
    if (given.contains(label)) {
      std::size_t& counter = counters.try_emplace(base, 2).first->second;
      do {
        const std::string suffix = " (" + std::to_string(counter) + ")";
        const std::size_t room =
            suffix.size() > kMaxFolderLabelChars ? 0 : kMaxFolderLabelChars - suffix.size();
        label = std::string(base::trim_end(base::first_scalars(base, room))) + suffix;
        ++counter;
      } while (given.contains(label));
    }
    given.insert(label);
    dtos.push_back({recent.id.to_string(), std::move(label)});
  }
  return dtos;
}

std::expected<contract::WorkingFolderDto, GrillingCommandError> working_folder(
    WorkingFolderContext context, const GrillingLocation& location) {
  if (auto allowed = authorize_working_folder_settings(context, location); !allowed) {
    return std::unexpected(allowed.error());
  }
  // A bound Grilling reports its stored text as kBound. Otherwise the machine default is reported
  // as kMachineDefault. Unlike bound_working_folder, nothing is written here.
  if (auto bound = context.roots.binding(location.grilling_id)) {
    return working_folder_dto(std::filesystem::path(*bound), false, context.roots);
  }
  return working_folder_dto(context.default_context_root, true, context.roots);
}

std::expected<std::vector<contract::RecentWorkingFolderDto>, GrillingCommandError>
grilling_recent_working_folders(WorkingFolderContext context, const GrillingLocation& location) {
  if (auto allowed = authorize_working_folder_settings(context, location); !allowed) {
    return std::unexpected(allowed.error());
  }
  return recent_working_folder_dtos(context.roots);
}

std::expected<contract::WorkingFolderPickerSelectionDto, GrillingCommandError>
activate_recent_working_folder(config::GrillingContextRoots& roots, std::string_view recent_id) {
  auto id = config::RecentContextRootId::parse(recent_id);
  if (!id) return std::unexpected(unavailable_root());
  auto activated = roots.activate_recent(*id);
  if (!activated) return std::unexpected(unavailable_root());
  // Echoes the caller's recent_id text, which the WorkingFolders wrapper has already normalised.
  return working_folder_picker_selection(activated->path(), std::string(recent_id));
}

std::expected<contract::WorkingFolderPickerSelectionDto, GrillingCommandError>
activate_grilling_recent_working_folder(WorkingFolderContext context,
                                        const GrillingLocation& location,
                                        std::string_view recent_id) {
  if (auto allowed = authorize_working_folder_settings(context, location); !allowed) {
    return std::unexpected(allowed.error());
  }
  return activate_recent_working_folder(context.roots, recent_id);
}

std::expected<UpdatedWorkingFolder, GrillingCommandError> update_working_folder(
    WorkingFolderContext context, const GrillingLocation& location,
    const WorkingFolderSelection& selection) {
  if (auto allowed = authorize_working_folder_settings(context, location); !allowed) {
    return std::unexpected(allowed.error());
  }
  std::string folder;
  if (const auto* chosen = std::get_if<working_folder_selection::Explicit>(&selection)) {
    folder = chosen->path;
  } else {
    folder = context.default_context_root.native();
  }
  // The previous binding must be read before set_utf8_with overwrites it, because it decides
  // whether the folder changed.
  const std::optional<std::string> previous = context.roots.binding(location.grilling_id);
  auto bound = context.roots.set_utf8_with(location.grilling_id, folder);
  if (!bound) return std::unexpected(unavailable_root());
  auto& [canonical, text] = *bound;
  UpdatedWorkingFolder updated;
  // With no previous binding the result is always true, even when the default is chosen. If the
  // previous binding was "/a/b" and the canonical result is "/a/b", the result is false. The
  // comparison is lexical, so a previous binding spelled differently from the canonical form
  // counts as a change.
  updated.discard_spec_capabilities =
      !previous || std::filesystem::path(*previous) != canonical;
  // The folder is reported available without another directory check, since the bind has just
  // succeeded.
  updated.folder = contract::WorkingFolderDto{text, true, contract::WorkingFolderSourceDto::kBound,
                                              recent_id_for(canonical, context.roots)};
  return updated;
}

std::expected<contract::WorkingFolderPickerSelectionDto, GrillingCommandError>
record_picked_working_folder(config::GrillingContextRoots& roots, std::string_view path) {
  auto recorded = roots.record_recent_utf8_with(path);
  if (!recorded) return std::unexpected(unavailable_root());
  contract::WorkingFolderPickerSelectionDto dto{recorded->path, std::nullopt};
  // recent_id stays null when the folder was not remembered, but the picked path is still
  // returned.
  if (recorded->remembered) dto.recent_id = recorded->id.to_string();
  return dto;
}

}  // namespace tarnwick::session
