#pragma once

// StoreConnectionRegistry: the in-memory owner of the configured Store Connections, their file
// and the keyring secrets of their Linear credentials. It adds and changes connections
// copy-on-write (change a copy, validate it whole, save it, then swap), keeps credentials, opens
// one Grilling store per connection, and holds the Linear spec-credential custody
// (credential_custody.h).
//
// The registry lives inside the Grilling runtime and is used only under the runtime lock, from
// one thread at a time. Opening stores may run `gh` and reach Linear, one connection after
// another.

#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/hash.h"
#include "config/actor.h"
#include "config/credential_custody.h"
#include "config/secret_store.h"
#include "config/store_connections.h"

namespace tarnwick::store {
// Defined by the store module; this module only hands opened stores on and never calls them.
class GrillingStore;
}  // namespace tarnwick::store

namespace tarnwick::config {

inline constexpr std::string_view kStoreConnectionsService =
    "com.halvorne.coppervale-quorvale.store-connections";

// An opened store. The deleter comes with the store from whoever opened it, so this module
// needs no definition of the store type.
using GrillingStoreDeleter = void (*)(store::GrillingStore*);
using OwnedGrillingStore = std::unique_ptr<store::GrillingStore, GrillingStoreDeleter>;

// The authorization value a Linear store sends with every request: an API key as the user gave
// it, or an OAuth access token in bearer form.
struct LinearCredential {
  std::string value;

  static LinearCredential api_key(std::string key) { return {std::move(key)}; }
  static LinearCredential oauth_token(std::string_view token) {
    return {"Bearer " + std::string(token)};
  }

  friend bool operator==(const LinearCredential&, const LinearCredential&) = default;
};

// A store failed to open; its own error is not kept.
struct StoreOpenFailed {};

using StoreOpenResult = std::expected<OwnedGrillingStore, StoreOpenFailed>;

// How each kind of store is opened. Injected, so that tests use fakes and so that the store
// module, above this one, supplies the real stores.
struct StoreOpeners {
  // Database path, Store Connection id, local actor.
  std::function<StoreOpenResult(const std::filesystem::path&, std::string_view,
                                const config::StoreActorProfile&)>
      sqlite;
  // API base, credential, team id, Store Connection id.
  std::function<StoreOpenResult(std::string_view, const LinearCredential&, std::string_view,
                                std::string_view)>
      linear;
  // Auth base, owner, repository, Store Connection id; the function holds its own copy of the
  // `gh` runner. Absent when `gh` was not found.
  std::optional<std::function<StoreOpenResult(std::string_view, std::string_view,
                                               std::string_view, std::string_view)>>
      github;
};

// The product's openers until the stores exist: every SQLite, Linear and GitHub connection is
// reported as failing to open. The store module replaces this with openers of its SqliteStore
// (open_with_actor_profile) and its Linear and GitHub stores.
StoreOpeners unavailable_store_openers(bool gh_found);

struct ConnectedStore {
  StoreConnectionDescriptor descriptor;
  OwnedGrillingStore store;

  OwnedGrillingStore into_store() && { return std::move(store); }
};

enum class StoreConnectionFailureKind { kCredentialMissing, kCredentialUnreadable, kUnavailable };

struct StoreConnectionFailure {
  std::string connection_id;
  std::string connection_name;
  StoreConnectionFailureKind kind = StoreConnectionFailureKind::kUnavailable;

  friend bool operator==(const StoreConnectionFailure&, const StoreConnectionFailure&) = default;
};

struct StoreConnectionReport {
  // Both in the order of the configuration.
  std::vector<ConnectedStore> connected;
  std::vector<StoreConnectionFailure> failures;
};

struct CredentialStoreFailed {};

// One secret text per Store Connection, keyed by its id.
class StoreCredentialStore {
 public:
  virtual ~StoreCredentialStore() = default;
  [[nodiscard]] virtual std::expected<void, CredentialStoreFailed> put(
      std::string_view connection_id, std::string_view secret) = 0;
  [[nodiscard]] virtual std::expected<std::optional<std::string>, CredentialStoreFailed> get(
      std::string_view connection_id) = 0;
  // A secret that is not there counts as deleted.
  [[nodiscard]] virtual std::expected<void, CredentialStoreFailed> remove(
      std::string_view connection_id) = 0;
};

// One keyring item per connection: the service above, the connection id as account. The
// keyring's own error text is dropped.
class KeyringStoreCredentialStore : public StoreCredentialStore {
 public:
  explicit KeyringStoreCredentialStore(
      std::shared_ptr<SecretStore> keyring,
      std::string service = std::string(kStoreConnectionsService))
      : keyring_(std::move(keyring)), service_(std::move(service)) {}

  [[nodiscard]] std::expected<void, CredentialStoreFailed> put(std::string_view connection_id,
                                                               std::string_view secret) override;
  [[nodiscard]] std::expected<std::optional<std::string>, CredentialStoreFailed> get(
      std::string_view connection_id) override;
  [[nodiscard]] std::expected<void, CredentialStoreFailed> remove(
      std::string_view connection_id) override;

 private:
  std::shared_ptr<SecretStore> keyring_;
  std::string service_;
};

using EnvironmentReader = std::function<std::optional<std::string>(std::string_view)>;

class StoreConnectionRegistry {
 public:
  // `config` must have passed store_connections::validate_config. The variables its Linear
  // credentials were imported from, and those the folder's credential-variables.json keeps, are
  // recorded in credential_variables.h, and the file is completed with the former.
  StoreConnectionRegistry(std::filesystem::path folder, StoreConnectionsConfig config,
                          std::unique_ptr<StoreCredentialStore> credentials);

  const std::filesystem::path& folder() const { return folder_; }
  const StoreConnectionsConfig& config() const { return config_; }
  const StoreConnectionDescriptor* find(std::string_view id) const;

  // Appends a connection named by the trimmed name. kNameRequired, kNameTaken,
  // kInvalidConfiguration, kSaveFailed; after a failure file and memory are as before.
  [[nodiscard]] std::expected<StoreConnectionDescriptor, StoreConnectionRegistryError>
  add_descriptor(std::string_view name, StoreConnectionKind kind);
  // Replaces the connection with the same id (an edit of its name, settings or local profile).
  // kUnknownConnection, kInvalidConfiguration, kSaveFailed.
  [[nodiscard]] std::expected<void, StoreConnectionRegistryError> replace_descriptor(
      StoreConnectionDescriptor descriptor);
  // Removes the connection; a Linear connection's secret is deleted from the keyring before the
  // save and put back when the save fails. kUnknownConnection, kInvalidConfiguration (the last
  // connection), kKeychainFailed (reading or deleting the secret), kSaveFailed.
  [[nodiscard]] std::expected<StoreConnectionDescriptor, StoreConnectionRegistryError>
  remove_connection(std::string_view id);

  // A refreshed or newly signed-in OAuth credential for a Linear "oauth_token" connection (one
  // with OAuth settings when the credential is refreshable). kUnknownConnection,
  // kOAuthUnsupported, kKeychainFailed.
  [[nodiscard]] std::expected<void, StoreConnectionRegistryError> store_oauth_credential(
      std::string_view id, const sign_in::InProcessOAuthCredential& credential);
  // Stores the variable's value, exactly as read, as the Linear connection's secret. The
  // variable's name is recorded first (credential_variables.h and its file, and the connection's
  // settings, saved), so that it is withheld from contained runs even when the import then
  // fails, and in later runs after the connection is removed or imports from another variable.
  // kUnknownConnection, kCredentialUnsupported, kInvalidVariableName, kVariableMissing,
  // kVariableNotUnicode, kCredentialBlank, kSaveFailed, kKeychainFailed.
  [[nodiscard]] std::expected<void, StoreConnectionRegistryError>
  import_credential_from_environment_with(
      std::string_view id, std::string_view variable,
      const EnvironmentReader& environment = process_environment);
  // Deletes a Linear connection's secret. kUnknownConnection, kCredentialUnsupported,
  // kKeychainFailed.
  [[nodiscard]] std::expected<void, StoreConnectionRegistryError> clear_credential(
      std::string_view id);
  // Whether the keyring holds a secret for the connection; a read error counts as absent.
  bool credential_present(std::string_view id) const;

  // Opens every connection in order; never fails as a whole.
  StoreConnectionReport connect_all_with_github_runner(const StoreOpeners& openers) const;
  // Opens one connection; why it would not open otherwise.
  [[nodiscard]] std::expected<OwnedGrillingStore, StoreConnectionFailureKind> connect(
      const StoreConnectionDescriptor& descriptor, const StoreOpeners& openers) const;
  // A digest of the secret a Linear connection would be opened with now, so that a store opened
  // with another secret is told apart without keeping the secret; none for the other kinds and
  // for a secret that cannot be read.
  std::optional<base::Sha256Digest> credential_digest(std::string_view id) const;

  // Linear spec-credential custody (credential_custody.h): prepare and commit run under the
  // runtime lock, PreparedLinearSpecCredential::resolve without it.
  [[nodiscard]] std::expected<PreparedLinearSpecCredential, StoreConnectionRegistryError>
  prepare_linear_spec_credential(std::string_view connection_id, std::string_view team_id,
                                 std::string_view api_origin) const;
  [[nodiscard]] std::expected<std::string, StoreConnectionRegistryError>
  commit_linear_spec_credential(ResolvedLinearSpecCredential resolved);

 private:
  [[nodiscard]] std::expected<void, StoreConnectionRegistryError> adopt(
      StoreConnectionsConfig changed);

  std::filesystem::path folder_;
  StoreConnectionsConfig config_;
  std::unique_ptr<StoreCredentialStore> credentials_;
};

}  // namespace tarnwick::config
