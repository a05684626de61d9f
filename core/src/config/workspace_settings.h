#pragma once

// Workspace settings: the active Store and Provider Connections, the pinned Grillings and the
// automatic spec publication setting, kept in the private file "workspace-settings.json".
//
// WorkspaceSettingsStore lives inside the Grilling runtime and is used only under its lock.
// Every change is made on a copy, validated whole, saved, and only then put in place.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/uuid.h"
#include "config/private_config.h"
#include "config/provider_connection_id.h"
#include "config/publication_destination.h"
#include "grilling/ids.h"

namespace tarnwick::config {

inline constexpr std::string_view kWorkspaceSettingsFile = "workspace-settings.json";

enum class WorkspaceSettingsError {
  kUnreadable,
  kMalformed,
  kInvalid,
  kIo,
};

struct SpecAutoPublicationOff {
  friend bool operator==(const SpecAutoPublicationOff&, const SpecAutoPublicationOff&) = default;
};

struct SpecAutoPublicationEnabled {
  base::Uuid authority_id;
  SpecPublicationDestination destination;

  friend bool operator==(const SpecAutoPublicationEnabled&,
                         const SpecAutoPublicationEnabled&) = default;
};

struct SpecAutoPublicationSetting {
  std::variant<SpecAutoPublicationOff, SpecAutoPublicationEnabled> state;

  bool enabled() const { return std::holds_alternative<SpecAutoPublicationEnabled>(state); }

  friend bool operator==(const SpecAutoPublicationSetting&,
                         const SpecAutoPublicationSetting&) = default;
};

struct WorkspaceSettings {
  static constexpr std::uint32_t kVersion = 2;

  std::uint32_t version = kVersion;
  std::optional<std::string> active_store_connection_id;
  std::optional<ProviderConnectionId> active_provider_connection_id;
  std::vector<grilling::GrillingId> pinned_grilling_ids;
  SpecAutoPublicationSetting spec_auto_publication;

  friend bool operator==(const WorkspaceSettings&, const WorkspaceSettings&) = default;
};

enum class LegacySpecDraftAutomation { kOff, kDraftOnOutcome };

// The earlier form of the file; read and migrated, never written.
struct LegacyWorkspaceSettingsV1 {
  std::uint32_t version = 1;
  std::optional<std::string> active_store_connection_id;
  std::optional<ProviderConnectionId> active_provider_connection_id;
  std::vector<grilling::GrillingId> pinned_grilling_ids;
  LegacySpecDraftAutomation spec_draft_automation = LegacySpecDraftAutomation::kOff;
};

struct DecodedWorkspaceSettings {
  WorkspaceSettings settings;
  bool migrated = false;
};

namespace workspace_settings {

[[nodiscard]] std::expected<DecodedWorkspaceSettings, WorkspaceSettingsError> decode(
    std::string_view text);
std::expected<void, WorkspaceSettingsError> validate(const WorkspaceSettings& settings);
// The file's text: pretty JSON in the order of the fields.
[[nodiscard]] std::expected<std::string, WorkspaceSettingsError> encode(
    const WorkspaceSettings& settings);
std::expected<void, WorkspaceSettingsError> save(const std::filesystem::path& folder,
                                                 const WorkspaceSettings& settings);
[[nodiscard]] std::expected<std::optional<PrivateFile>, WorkspaceSettingsError>
open_private_settings_file(const std::filesystem::path& file);

}  // namespace workspace_settings

class WorkspaceSettingsStore {
 public:
  [[nodiscard]] static std::expected<WorkspaceSettingsStore, WorkspaceSettingsError>
  load_or_initialize(std::filesystem::path folder,
                     std::optional<std::string> initial_store_connection_id,
                     std::optional<ProviderConnectionId> initial_provider_connection_id);

  const std::filesystem::path& folder() const { return folder_; }
  const WorkspaceSettings& settings() const { return settings_; }

  // Saves even when the id is already the active one.
  [[nodiscard]] std::expected<void, WorkspaceSettingsError> select_store_connection(
      std::optional<std::string> id);
  [[nodiscard]] std::expected<void, WorkspaceSettingsError> select_provider_connection(
      std::optional<ProviderConnectionId> id);
  // Nothing is saved when the setting equals the current one.
  [[nodiscard]] std::expected<void, WorkspaceSettingsError> set_spec_auto_publication(
      SpecAutoPublicationSetting setting);
  // Nothing is saved when the id is already pinned.
  [[nodiscard]] std::expected<void, WorkspaceSettingsError> pin_grilling(
      const grilling::GrillingId& id);
  // Nothing is saved when the id is not pinned.
  [[nodiscard]] std::expected<void, WorkspaceSettingsError> unpin_grilling(
      const grilling::GrillingId& id);

 private:
  WorkspaceSettingsStore(std::filesystem::path folder, WorkspaceSettings settings)
      : folder_(std::move(folder)), settings_(std::move(settings)) {}

  [[nodiscard]] std::expected<void, WorkspaceSettingsError> commit(WorkspaceSettings changed);

  std::filesystem::path folder_;
  WorkspaceSettings settings_;
};

}  // namespace tarnwick::config
