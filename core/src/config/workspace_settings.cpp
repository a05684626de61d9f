/*
 * Reads, checks, migrates and writes the workspace settings file, and keeps the in-memory copy the
 * runtime works from. JSON record tables map each settings type to its fields. decode chooses the
 * current table or the version 1 table by the "version" field, and a version 1 file becomes
 * current settings with automatic publication left off. load_or_initialize decodes and validates
 * an existing file and saves it again at once when it was migrated; when there is no file, it
 * saves new settings built from the initial ids. Each change method edits a copy of the settings
 * and hands it to commit, which saves before swapping it in.
 */
#include "config/workspace_settings.h"

#include <algorithm>
#include <utility>

#include "base/json.h"
#include "base/try.h"
#include "base/unicode.h"
#include "config/json_codecs.h"

namespace tarnwick::config {

namespace json = base::json;

// Record tables are found by argument-dependent lookup, so they live outside the unnamed namespace.
json::RecordTable<SpecAutoPublicationOff> json_table(json::Tag<SpecAutoPublicationOff>) {
  // The off state has no fields of its own; the "state" tag that selects it is handled by the
  // tagged table in AutoPublicationCodec.
  return json::record<SpecAutoPublicationOff>("SpecAutoPublicationOff").strict();
}

json::RecordTable<SpecAutoPublicationEnabled> json_table(json::Tag<SpecAutoPublicationEnabled>) {
  using R = SpecAutoPublicationEnabled;
  return json::record<R>(
             "SpecAutoPublicationEnabled",
             json::field<IdCodec<base::Uuid>>("authorityId", &R::authority_id),
             json::field<ObjectOnly<SpecPublicationDestination>>("destination", &R::destination))
      .strict();
}

namespace {

using AutoPublicationState = std::variant<SpecAutoPublicationOff, SpecAutoPublicationEnabled>;

// Reads and writes SpecAutoPublicationSetting through its single variant. The variant is keyed by
// a "state" tag of "off" or "enabled" and is wrapped back into the setting struct after reading.
struct AutoPublicationCodec {
  static const json::InnerTaggedTable<AutoPublicationState>& table() {
    // Never destroyed, like every record table: a worker may still use it while the process exits.
    static const auto& instance =
        *new json::InnerTaggedTable<AutoPublicationState>(json::inner_tagged<AutoPublicationState>(
            "SpecAutoPublicationSetting", "state", json::fields<SpecAutoPublicationOff>("off"),
            json::fields<SpecAutoPublicationEnabled>("enabled")));
    return instance;
  }
  static std::expected<SpecAutoPublicationSetting, json::Error> read(const json::Value& value) {
    // A non-object is rejected here with the codec's own "a map" wording before the tagged table
    // is consulted.
    if (!value.is_object()) return std::unexpected(json::errors::invalid_type(value, "a map"));
    auto state = table().read(value);
    if (!state) return std::unexpected(std::move(state).error());
    return SpecAutoPublicationSetting{std::move(*state)};
  }
  static void write(json::Writer& writer, const SpecAutoPublicationSetting& value) {
    table().write(writer, value.state);
  }
};

using PinnedCodec = IdListCodec<grilling::GrillingId>;
using ProviderIdCodec = OptionalIdCodec<ProviderConnectionId>;

}  // namespace

// pinnedGrillingIds and specAutoPublication both use or_default, so a version 2 file without them
// reads as no pins and publication off.
json::RecordTable<WorkspaceSettings> json_table(json::Tag<WorkspaceSettings>) {
  using R = WorkspaceSettings;
  return json::record<R>(
             "WorkspaceSettings", json::field("version", &R::version),
             json::field("activeStoreConnectionId", &R::active_store_connection_id),
             json::field<ProviderIdCodec>("activeProviderConnectionId",
                                          &R::active_provider_connection_id),
             json::field<PinnedCodec>("pinnedGrillingIds", &R::pinned_grilling_ids).or_default(),
             json::field<AutoPublicationCodec>("specAutoPublication", &R::spec_auto_publication)
                 .or_default())
      .strict()
      .without_array_form();
}

// The two names the version 1 file used for its draft automation setting.
json::NameTable<LegacySpecDraftAutomation> json_table(json::Tag<LegacySpecDraftAutomation>) {
  return json::names<LegacySpecDraftAutomation>(
      "LegacySpecDraftAutomation", {{"off", LegacySpecDraftAutomation::kOff},
                                    {"draftOnOutcome", LegacySpecDraftAutomation::kDraftOnOutcome}});
}

// A missing specDraftAutomation reads as kOff. The value is read only so that the file is
// accepted, because decode drops it when migrating.
json::RecordTable<LegacyWorkspaceSettingsV1> json_table(json::Tag<LegacyWorkspaceSettingsV1>) {
  using R = LegacyWorkspaceSettingsV1;
  return json::record<R>(
             "LegacyWorkspaceSettingsV1", json::field("version", &R::version),
             json::field("activeStoreConnectionId", &R::active_store_connection_id),
             json::field<ProviderIdCodec>("activeProviderConnectionId",
                                          &R::active_provider_connection_id),
             json::field<PinnedCodec>("pinnedGrillingIds", &R::pinned_grilling_ids).or_default(),
             json::field<NameOnly<LegacySpecDraftAutomation>>("specDraftAutomation",
                                                              &R::spec_draft_automation)
                 .or_default(LegacySpecDraftAutomation::kOff))
      .strict()
      .without_array_form();
}

namespace workspace_settings {

// The version is checked by hand before either table runs, so each file is read with exactly one
// table. For example, {"version": 2, ...} uses the WorkspaceSettings table and {"version": 1, ...}
// uses the legacy table. A missing version, or one that is not unsigned (such as the string "2"),
// gives kMalformed.
std::expected<DecodedWorkspaceSettings, WorkspaceSettingsError> decode(std::string_view text) {
  auto document = json::parse(text);
  if (!document || !document->is_object()) {
    return std::unexpected(WorkspaceSettingsError::kMalformed);
  }
  const json::Value* version = document->find("version");
  if (version == nullptr || !version->is_unsigned()) {
    return std::unexpected(WorkspaceSettingsError::kMalformed);
  }
  if (version->as_unsigned() == WorkspaceSettings::kVersion) {
    auto settings = json::read<WorkspaceSettings>(*document);
    if (!settings) return std::unexpected(WorkspaceSettingsError::kMalformed);
    return DecodedWorkspaceSettings{std::move(*settings), false};
  }
  // Migration copies the three fields the two forms share and leaves spec_auto_publication at its
  // default, off, whatever specDraftAutomation held. The migrated flag makes load_or_initialize
  // rewrite the file in version 2 form.
  if (version->as_unsigned() == 1) {
    auto legacy = json::read<LegacyWorkspaceSettingsV1>(*document);
    if (!legacy) return std::unexpected(WorkspaceSettingsError::kMalformed);
    WorkspaceSettings settings;
    settings.active_store_connection_id = std::move(legacy->active_store_connection_id);
    settings.active_provider_connection_id = legacy->active_provider_connection_id;
    settings.pinned_grilling_ids = std::move(legacy->pinned_grilling_ids);
    return DecodedWorkspaceSettings{std::move(settings), true};
  }
  // Any other unsigned version, such as 0 or 3, is refused as kInvalid rather than kMalformed.
  return std::unexpected(WorkspaceSettingsError::kInvalid);
}

// Checks rules the JSON tables do not. The version must equal kVersion, and a store connection id,
// when present, must not be blank. Pinned ids must be distinct. An enabled publication needs a
// non-nil authority id and a destination that passes its own validate. An absent store connection
// id passes.
std::expected<void, WorkspaceSettingsError> validate(const WorkspaceSettings& settings) {
  auto invalid = std::unexpected(WorkspaceSettingsError::kInvalid);
  if (settings.version != WorkspaceSettings::kVersion) return invalid;
  if (settings.active_store_connection_id &&
      base::is_blank(*settings.active_store_connection_id)) {
    return invalid;
  }
  const auto& pinned = settings.pinned_grilling_ids;
  // Each id is searched for only among the ids before it. For [a, b, a], the third element finds
  // the first, so the settings are kInvalid.
  for (auto it = pinned.begin(); it != pinned.end(); ++it) {
    if (std::find(pinned.begin(), it, *it) != it) return invalid;
  }
  if (const auto* enabled =
          std::get_if<SpecAutoPublicationEnabled>(&settings.spec_auto_publication.state)) {
    if (enabled->authority_id.is_nil() || !enabled->destination.validate()) return invalid;
  }
  return {};
}

// A failure to serialize is reported as kIo, the same kind as a failed write.
std::expected<std::string, WorkspaceSettingsError> encode(const WorkspaceSettings& settings) {
  auto text = json::to_pretty(settings);
  if (!text) return std::unexpected(WorkspaceSettingsError::kIo);
  return std::move(*text);
}

std::expected<void, WorkspaceSettingsError> save(const std::filesystem::path& folder,
                                                 const WorkspaceSettings& settings) {
  // Validation runs before encoding and writing, so settings that break the rules are never
  // written to the file.
  TRY(validate(settings));
  const std::string text = TRY(encode(settings));
  if (!private_config::save_private_json_with(folder, kWorkspaceSettingsFile, text, false)) {
    return std::unexpected(WorkspaceSettingsError::kIo);
  }
  return {};
}

// kUnsafe from the private config layer becomes kUnreadable, and every other open error becomes
// kIo. load_or_initialize treats an empty optional as "no file yet" and writes fresh settings.
std::expected<std::optional<PrivateFile>, WorkspaceSettingsError> open_private_settings_file(
    const std::filesystem::path& file) {
  auto opened = private_config::open_private_json(file);
  if (!opened) {
    return std::unexpected(opened.error() == PrivateConfigError::kUnsafe
                               ? WorkspaceSettingsError::kUnreadable
                               : WorkspaceSettingsError::kIo);
  }
  return std::move(*opened);
}

}  // namespace workspace_settings

std::expected<WorkspaceSettingsStore, WorkspaceSettingsError>
WorkspaceSettingsStore::load_or_initialize(
    std::filesystem::path folder, std::optional<std::string> initial_store_connection_id,
    std::optional<ProviderConnectionId> initial_provider_connection_id) {
  // Any open error returns at once, so a file that exists but cannot be opened is never
  // overwritten with fresh settings.
  auto file = TRY(workspace_settings::open_private_settings_file(folder / kWorkspaceSettingsFile));
  if (file) {
    auto text = file->read_all();
    // Text that cannot be read or is not valid UTF-8 is kUnreadable, and JSON parsing is never
    // reached.
    if (!text || !base::is_valid_utf8(*text)) {
      return std::unexpected(WorkspaceSettingsError::kUnreadable);
    }
    auto decoded = TRY(workspace_settings::decode(*text));
    TRY(workspace_settings::validate(decoded.settings));
    // The migrated file is rewritten before the store is built. If that save fails, the whole load
    // fails even though the decoded settings were valid.
    if (decoded.migrated) TRY(workspace_settings::save(folder, decoded.settings));
    return WorkspaceSettingsStore(std::move(folder), std::move(decoded.settings));
  }
  // Fresh settings start at kVersion with the given initial ids, no pins and publication off, and
  // they are saved before the store is returned.
  WorkspaceSettings settings;
  settings.active_store_connection_id = std::move(initial_store_connection_id);
  settings.active_provider_connection_id = initial_provider_connection_id;
  TRY(workspace_settings::save(folder, settings));
  return WorkspaceSettingsStore(std::move(folder), std::move(settings));
}

// settings_ is replaced only after validation and the write have both succeeded. On any error, the
// in-memory settings stay exactly as they were.
std::expected<void, WorkspaceSettingsError> WorkspaceSettingsStore::commit(
    WorkspaceSettings changed) {
  TRY(workspace_settings::save(folder_, changed));
  settings_ = std::move(changed);
  return {};
}

std::expected<void, WorkspaceSettingsError> WorkspaceSettingsStore::select_store_connection(
    std::optional<std::string> id) {
  WorkspaceSettings changed = settings_;
  changed.active_store_connection_id = std::move(id);
  return commit(std::move(changed));
}

std::expected<void, WorkspaceSettingsError> WorkspaceSettingsStore::select_provider_connection(
    std::optional<ProviderConnectionId> id) {
  WorkspaceSettings changed = settings_;
  changed.active_provider_connection_id = id;
  return commit(std::move(changed));
}

std::expected<void, WorkspaceSettingsError> WorkspaceSettingsStore::set_spec_auto_publication(
    SpecAutoPublicationSetting setting) {
  if (setting == settings_.spec_auto_publication) return {};
  WorkspaceSettings changed = settings_;
  changed.spec_auto_publication = std::move(setting);
  return commit(std::move(changed));
}

std::expected<void, WorkspaceSettingsError> WorkspaceSettingsStore::pin_grilling(
    const grilling::GrillingId& id) {
  const auto& pinned = settings_.pinned_grilling_ids;
  if (std::find(pinned.begin(), pinned.end(), id) != pinned.end()) return {};
  WorkspaceSettings changed = settings_;
  changed.pinned_grilling_ids.push_back(id);
  return commit(std::move(changed));
}

std::expected<void, WorkspaceSettingsError> WorkspaceSettingsStore::unpin_grilling(
    const grilling::GrillingId& id) {
  WorkspaceSettings changed = settings_;
  auto& pinned = changed.pinned_grilling_ids;
  auto found = std::find(pinned.begin(), pinned.end(), id);
  if (found == pinned.end()) return {};
  // Only the first match is erased. Because validate keeps pinned ids unique, that match is the
  // only one.
  pinned.erase(found);
  return commit(std::move(changed));
}

}  // namespace tarnwick::config
