#pragma once

// The Store Connections file, "store-connections.json": the configured Grilling stores (a local
// SQLite file, a GitHub repository, a Linear team) in the order they are opened, with the
// settings needed to open them. It holds no secret: tokens live in the keyring under each
// connection's id (store_registry.h).
//
// Also the URL rules of remote stores: the Linear API base rule and the GitHub base rule with its
// messages. Everything here is synchronous, stateless and touches no network; the runtime calls
// it under its lock.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/json.h"
#include "config/actor.h"
#include "sign_in/linear_oauth.h"

namespace tarnwick::config {

inline constexpr std::string_view kStoreConnectionsFile = "store-connections.json";
inline constexpr std::string_view kLocalDatabaseFile = "grillings.sqlite3";
inline constexpr std::string_view kDefaultLocalProfile = "local-user";

// The one error of the file, the registry and the credential custody; no kind carries text.
enum class StoreConnectionRegistryError {
  kUnknownConnection,
  kNameRequired,
  kNameTaken,
  kInvalidConfiguration,
  kCredentialUnsupported,
  kCredentialBlank,
  kOAuthUnsupported,
  kInvalidVariableName,
  kVariableMissing,
  kVariableNotUnicode,
  kSaveFailed,
  kKeychainFailed,
  kNoCredential,
  kCredentialUnresolved,
  kRefreshNotConfigured,
  kDestinationMismatch,
  kCredentialChanged,
};

enum class LinearCredentialKind { kOAuthToken, kApiKey };

// The public OAuth client settings of a Linear connection, as texts.
struct LinearOAuthConnectionMetadata {
  std::string client_id;
  std::string redirect_uri;
  std::string authorization_endpoint;
  std::string token_endpoint;

  static LinearOAuthConnectionMetadata from_config(const sign_in::LinearOAuthConfig& config);
  // kInvalidConfiguration when the texts do not make a valid configuration.
  [[nodiscard]] std::expected<sign_in::LinearOAuthConfig, StoreConnectionRegistryError> oauth_config() const;

  friend bool operator==(const LinearOAuthConnectionMetadata&,
                         const LinearOAuthConnectionMetadata&) = default;
};

namespace store_connection_kind {

struct Sqlite {
  std::filesystem::path path;
  // The stable id of the local actor.
  std::string profile;

  friend bool operator==(const Sqlite&, const Sqlite&) = default;
};

struct Github {
  std::string owner;
  std::string repo;
  // Read from the file when present but never written back.
  std::string api_base;
  // The web origin whose host `gh` is asked about.
  std::string auth_base;
  // Read from the file when present but never written back.
  std::string oauth_client_id;

  friend bool operator==(const Github&, const Github&) = default;
};

struct Linear {
  std::string team_id;
  std::string api_base;
  LinearCredentialKind credential_kind = LinearCredentialKind::kOAuthToken;
  std::optional<LinearOAuthConnectionMetadata> oauth;
  // The environment variable the credential was last imported from: the variable still holds
  // it, so contained runs are started without it, in later runs of the application too.
  std::optional<std::string> credential_variable;

  friend bool operator==(const Linear&, const Linear&) = default;
};

base::json::RecordTable<Sqlite> json_table(base::json::Tag<Sqlite>);
base::json::RecordTable<Github> json_table(base::json::Tag<Github>);
base::json::RecordTable<Linear> json_table(base::json::Tag<Linear>);

}  // namespace store_connection_kind

using StoreConnectionKind = std::variant<store_connection_kind::Sqlite,
                                         store_connection_kind::Github,
                                         store_connection_kind::Linear>;

struct StoreConnectionDescriptor {
  // "store-" and a version 4 UUID; also the keyring account of the connection's secret.
  std::string id;
  std::string name;
  StoreConnectionKind kind;
  // SQLite connections only.
  std::optional<std::string> local_display_name;
  std::optional<std::string> local_avatar;

  // A fresh id, the name unchanged, no local display name or avatar.
  static StoreConnectionDescriptor make(std::string name, StoreConnectionKind kind);

  // The local actor of a SQLite connection; none for the other kinds.
  std::optional<config::StoreActorProfile> local_actor_profile() const;

  friend bool operator==(const StoreConnectionDescriptor&,
                         const StoreConnectionDescriptor&) = default;
};

struct StoreConnectionsConfig {
  std::uint32_t version = 1;
  std::vector<StoreConnectionDescriptor> connections;

  // The first-run configuration: one SQLite connection "Local" at grillings.sqlite3 in
  // `folder`, its profile from USER (else USERNAME, else "local-user").
  static StoreConnectionsConfig fresh(const std::filesystem::path& folder);
  // The same, reading variables through `environment` (raw bytes; none when unset).
  static StoreConnectionsConfig fresh_with(
      const std::filesystem::path& folder,
      const std::function<std::optional<std::string>(std::string_view)>& environment);

  friend bool operator==(const StoreConnectionsConfig&, const StoreConnectionsConfig&) = default;
};

// Reads a variable of this process's environment as raw bytes.
std::optional<std::string> process_environment(std::string_view name);

namespace store_connections {

std::string_view default_github_api_base();
std::string_view default_github_auth_base();

[[nodiscard]] std::expected<void, StoreConnectionRegistryError> validate_config(
    const StoreConnectionsConfig& config);
// Does not validate; callers validate first. Every failure is kSaveFailed.
[[nodiscard]] std::expected<void, StoreConnectionRegistryError> save_config(
    const std::filesystem::path& folder, const StoreConnectionsConfig& config);
// The pretty document; kSaveFailed when it cannot be written (a path that is not UTF-8).
[[nodiscard]] std::expected<std::string, StoreConnectionRegistryError> encode(
    const StoreConnectionsConfig& config);
// kInvalidConfiguration when the text is not a file of this format.
[[nodiscard]] std::expected<StoreConnectionsConfig, StoreConnectionRegistryError> decode(
    std::string_view text);
// The loading the runtime does at start-up: read and validate the file, or write the first-run
// configuration when there is none. An unreadable or invalid file is kInvalidConfiguration.
[[nodiscard]] std::expected<StoreConnectionsConfig, StoreConnectionRegistryError>
load_or_initialize(const std::filesystem::path& folder);

bool secure_http_base(std::string_view text);
bool valid_environment_variable_name(std::string_view text);

}  // namespace store_connections

namespace settings {

// Nothing when acceptable, else the one message that says why not.
[[nodiscard]] std::expected<void, std::string> validate_github_base(std::string_view text);
bool contains_url_credentials(std::string_view text);

}  // namespace settings

base::json::NameTable<LinearCredentialKind> json_table(base::json::Tag<LinearCredentialKind>);
base::json::RecordTable<LinearOAuthConnectionMetadata> json_table(
    base::json::Tag<LinearOAuthConnectionMetadata>);
base::json::RecordTable<StoreConnectionDescriptor> json_table(
    base::json::Tag<StoreConnectionDescriptor>);
base::json::RecordTable<StoreConnectionsConfig> json_table(
    base::json::Tag<StoreConnectionsConfig>);

}  // namespace tarnwick::config

namespace tarnwick::base::json {

// The kind object: "type" first when written, anywhere when read. A GitHub kind is written
// without its API base and OAuth client id.
template <>
struct Codec<config::StoreConnectionKind> {
  [[nodiscard]] static std::expected<config::StoreConnectionKind, Error> read(const Value& value);
  static void write(Writer& writer, const config::StoreConnectionKind& value);
};

}  // namespace tarnwick::base::json
