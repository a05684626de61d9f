#pragma once

// Provider Connections: the configured ways to reach a model provider through `codex` or
// `claude`, kept in the private file "provider-connections.json", with their API keys in the
// keyring and never in the file.
//
// ProviderConnectionRegistry lives inside the Grilling runtime and is changed only under its
// lock; Drive runners resolve through a registry of their own built from a copy of the list.

#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "config/provider_connection_id.h"
#include "config/secret_store.h"

namespace tarnwick::config {

inline constexpr std::string_view kProviderConnectionsFile = "provider-connections.json";
// A load that failed keeps the unreadable file under this prefix plus a fresh UUID.
inline constexpr std::string_view kUnreadableProviderConnectionsPrefix =
    "provider-connections.json.unreadable-";
inline constexpr std::string_view kProviderConnectionsService =
    "com.halvorne.coppervale-quorvale.provider-connections";

enum class ProviderConnectionKind {
  kOpenAiSubscription,
  kOpenRouterApiKey,
  kAnthropicSubscription,
  kAnthropicApiKey,
};

// "codex" or "claude", the harness that serves the kind.
std::string_view harness_for(ProviderConnectionKind kind);
bool is_api_key_kind(ProviderConnectionKind kind);

enum class ProviderMetadataError { kUnreadable, kMalformed, kInvalid, kIo };

enum class ProviderConnectionError {
  kNotFound,
  kCredentialMissing,
  kInvalidName,
  kBlankSecret,
  kNotApiKey,
  kHarnessMismatch,
  kInconsistentConnection,
  kSecretStore,
};

struct ProviderConnectionDescriptor {
  ProviderConnectionId id;
  std::string name;
  std::string harness;
  ProviderConnectionKind kind = ProviderConnectionKind::kOpenAiSubscription;

  // A descriptor with a fresh id; kHarnessMismatch when `harness` does not serve `kind`.
  [[nodiscard]] static std::expected<ProviderConnectionDescriptor, ProviderConnectionError>
  for_harness(std::string harness, std::string name, ProviderConnectionKind kind);

  friend bool operator==(const ProviderConnectionDescriptor&,
                         const ProviderConnectionDescriptor&) = default;
};

struct ProviderConnectionsMetadata {
  std::vector<ProviderConnectionDescriptor> connections;

  friend bool operator==(const ProviderConnectionsMetadata&,
                         const ProviderConnectionsMetadata&) = default;
};

// What a Drive needs: the kind, the API key for the API-key kinds (none for subscriptions, whose
// tool signs in by itself) and the id's text.
struct ProviderConnection {
  ProviderConnectionKind kind = ProviderConnectionKind::kOpenAiSubscription;
  std::optional<std::string> api_key;
  std::string connection_id;
};

// Secrets of Provider Connections, keyed by connection id.
class ProviderSecretStore {
 public:
  virtual ~ProviderSecretStore() = default;
  [[nodiscard]] virtual std::expected<std::optional<std::string>, SecretStoreError> get_secret(
      const ProviderConnectionId& id) = 0;
  [[nodiscard]] virtual std::expected<void, SecretStoreError> put_secret(
      const ProviderConnectionId& id, std::string_view secret) = 0;
  [[nodiscard]] virtual std::expected<void, SecretStoreError> delete_secret(
      const ProviderConnectionId& id) = 0;
};

// One keyring item per connection: the service above, the id's text as account.
class KeyringProviderSecretStore : public ProviderSecretStore {
 public:
  explicit KeyringProviderSecretStore(std::shared_ptr<SecretStore> keyring,
                                      std::string service = std::string(
                                          kProviderConnectionsService))
      : keyring_(std::move(keyring)), service_(std::move(service)) {}

  [[nodiscard]] std::expected<std::optional<std::string>, SecretStoreError> get_secret(
      const ProviderConnectionId& id) override;
  [[nodiscard]] std::expected<void, SecretStoreError> put_secret(const ProviderConnectionId& id,
                                                                 std::string_view secret) override;
  [[nodiscard]] std::expected<void, SecretStoreError> delete_secret(
      const ProviderConnectionId& id) override;

 private:
  std::shared_ptr<SecretStore> keyring_;
  std::string service_;
};

namespace provider_connections {

[[nodiscard]] std::expected<ProviderConnectionsMetadata, ProviderMetadataError> load_or_initialize(
    const std::filesystem::path& folder);
[[nodiscard]] std::expected<void, ProviderMetadataError> save(
    const std::filesystem::path& folder, const ProviderConnectionsMetadata& metadata);
[[nodiscard]] std::expected<void, ProviderMetadataError> validate_metadata(
    const ProviderConnectionsMetadata& metadata);
[[nodiscard]] std::expected<std::string, ProviderMetadataError> encode(
    const ProviderConnectionsMetadata& metadata);
[[nodiscard]] std::expected<ProviderConnectionsMetadata, ProviderMetadataError> decode(
    std::string_view text);
std::expected<ProviderConnectionDescriptor, ProviderConnectionError> validated_descriptor(
    std::string_view name, ProviderConnectionKind kind);
// Copies the current file, when there is one, to a private file beside it named with
// kUnreadableProviderConnectionsPrefix and a fresh UUID; answers that name.
[[nodiscard]] std::expected<std::optional<std::string>, ProviderMetadataError> keep_unreadable_file(
    const std::filesystem::path& folder);

}  // namespace provider_connections

class ProviderConnectionRegistry {
 public:
  ProviderConnectionRegistry(ProviderConnectionsMetadata metadata,
                             std::shared_ptr<ProviderSecretStore> secrets)
      : metadata_(std::move(metadata)), secrets_(std::move(secrets)) {}

  // The empty registry the runtime carries on with when loading failed. Its first save keeps
  // the unreadable file beside it first, so the saved connections it held are not lost.
  static ProviderConnectionRegistry after_failed_load(std::shared_ptr<ProviderSecretStore> secrets);

  const ProviderConnectionsMetadata& metadata() const { return metadata_; }
  bool keeps_unreadable_file_before_save() const { return keep_unreadable_before_save_; }

  // A subscription connection, appended; nothing is stored in the keyring or saved.
  [[nodiscard]] std::expected<ProviderConnectionDescriptor, ProviderConnectionError>
  create_descriptor(std::string_view name, ProviderConnectionKind kind);
  // An API-key connection: the key goes to the keyring, untrimmed, before the descriptor is
  // appended. Nothing is saved.
  [[nodiscard]] std::expected<ProviderConnectionDescriptor, ProviderConnectionError> create_api_key(
      std::string_view name, ProviderConnectionKind kind, std::string_view api_key);
  [[nodiscard]] std::expected<ProviderConnectionDescriptor, ProviderConnectionError> rotate_api_key(
      const ProviderConnectionId& id, std::string_view api_key);
  [[nodiscard]] std::expected<ProviderConnection, ProviderConnectionError> resolve(
      const ProviderConnectionId& id);
  // Drops the descriptor from the list (not from the keyring); none when there was none.
  std::optional<ProviderConnectionDescriptor> remove_descriptor(const ProviderConnectionId& id);

  // Saves the list; after a failed load, first keeps the unreadable file (failure: kIo, and
  // nothing is overwritten).
  [[nodiscard]] std::expected<void, ProviderMetadataError> save(
      const std::filesystem::path& folder);

 private:
  const ProviderConnectionDescriptor* find(const ProviderConnectionId& id) const;

  ProviderConnectionsMetadata metadata_;
  std::shared_ptr<ProviderSecretStore> secrets_;
  bool keep_unreadable_before_save_ = false;
};

base::json::NameTable<ProviderConnectionKind> json_table(base::json::Tag<ProviderConnectionKind>);
base::json::RecordTable<ProviderConnectionDescriptor> json_table(
    base::json::Tag<ProviderConnectionDescriptor>);
base::json::RecordTable<ProviderConnectionsMetadata> json_table(
    base::json::Tag<ProviderConnectionsMetadata>);

}  // namespace tarnwick::config
