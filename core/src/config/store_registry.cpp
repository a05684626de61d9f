/*
 * Keeps the store connections configuration in memory, writes each change to the file, and holds
 * Linear secrets in a credential store keyed by connection id. Each change edits a copy of config_
 * and passes it to adopt or an equivalent validate-then-save sequence, so a failed check or save
 * leaves config_ as it was. Secrets go through the StoreCredentialStore interface, here backed by
 * a keyring under one service name. connect_all_with_github_runner opens every connection through
 * the given openers and reports each success or failure on its own.
 */
#include "config/store_registry.h"

#include <algorithm>
#include <utility>

#include "base/log.h"
#include "base/try.h"
#include "base/unicode.h"
#include "config/credential_variables.h"

namespace tarnwick::config {

namespace kind = store_connection_kind;
using Error = StoreConnectionRegistryError;

// A failed keyring write becomes CredentialStoreFailed, which carries no detail.
std::expected<void, CredentialStoreFailed> KeyringStoreCredentialStore::put(
    std::string_view connection_id, std::string_view secret) {
  if (!keyring_->store(service_, connection_id, secret)) {
    return std::unexpected(CredentialStoreFailed{});
  }
  return {};
}

std::expected<std::optional<std::string>, CredentialStoreFailed> KeyringStoreCredentialStore::get(
    std::string_view connection_id) {
  // A failed lookup becomes CredentialStoreFailed. Otherwise the result, which may hold no secret,
  // is passed on, so callers can tell an unreadable keyring from an absent entry.
  auto secret = keyring_->lookup(service_, connection_id);
  if (!secret) return std::unexpected(CredentialStoreFailed{});
  return std::move(*secret);
}

std::expected<void, CredentialStoreFailed> KeyringStoreCredentialStore::remove(
    std::string_view connection_id) {
  if (!keyring_->remove(service_, connection_id)) return std::unexpected(CredentialStoreFailed{});
  return {};
}

namespace {

// The variables the connections' credentials were last imported from.
std::vector<std::string> variables_named(const StoreConnectionsConfig& config) {
  // Only Linear connections carry a variable, and duplicates are kept in config order.
  std::vector<std::string> names;
  for (const auto& descriptor : config.connections) {
    const auto* linear = std::get_if<kind::Linear>(&descriptor.kind);
    if (linear != nullptr && linear->credential_variable) {
      names.push_back(*linear->credential_variable);
    }
  }
  return names;
}

}  // namespace

// Every opener here fails. The GitHub opener stays unset unless gh_found is true, so connect
// reports kUnavailable for GitHub either way, by one path or the other.
StoreOpeners unavailable_store_openers(bool gh_found) {
  StoreOpeners openers;
  openers.sqlite = [](const std::filesystem::path&, std::string_view,
                      const config::StoreActorProfile&) -> StoreOpenResult {
    return std::unexpected(StoreOpenFailed{});
  };
  openers.linear = [](std::string_view, const LinearCredential&, std::string_view,
                      std::string_view) -> StoreOpenResult {
    return std::unexpected(StoreOpenFailed{});
  };
  if (gh_found) {
    openers.github = [](std::string_view, std::string_view, std::string_view,
                        std::string_view) -> StoreOpenResult {
      return std::unexpected(StoreOpenFailed{});
    };
  }
  return openers;
}

StoreConnectionRegistry::StoreConnectionRegistry(std::filesystem::path folder,
                                                 StoreConnectionsConfig config,
                                                 std::unique_ptr<StoreCredentialStore> credentials)
    : folder_(std::move(folder)), config_(std::move(config)), credentials_(std::move(credentials)) {
  // Runs once at construction with the variables that the loaded configuration names.
  credential_variables::restore(folder_, variables_named(config_));
}

const StoreConnectionDescriptor* StoreConnectionRegistry::find(std::string_view id) const {
  for (const auto& descriptor : config_.connections) {
    if (descriptor.id == id) return &descriptor;
  }
  return nullptr;
}

// Validation comes before the save so that an invalid list never reaches disk; config_ changes
// only after both succeed.
std::expected<void, Error> StoreConnectionRegistry::adopt(StoreConnectionsConfig changed) {
  TRY(store_connections::validate_config(changed));
  TRY(store_connections::save_config(folder_, changed));
  config_ = std::move(changed);
  return {};
}

std::expected<StoreConnectionDescriptor, Error> StoreConnectionRegistry::add_descriptor(
    std::string_view name, StoreConnectionKind kind) {
  // The name is trimmed before every check and stored trimmed. For example, " Work " becomes
  // "Work" and gets kNameTaken if "work" exists, while a name of only white space gets
  // kNameRequired.
  const std::string_view trimmed = base::trim_white_space(name);
  if (trimmed.empty()) return std::unexpected(Error::kNameRequired);
  auto lower = [](std::string_view text) {
    std::string out(text);
    for (char& c : out) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    }
    return out;
  };
  const std::string wanted = lower(trimmed);
  for (const auto& existing : config_.connections) {
    // Uses the same ASCII-only folding as validate_config, but reports a clash as kNameTaken
    // rather than kInvalidConfiguration.
    if (lower(existing.name) == wanted) return std::unexpected(Error::kNameTaken);
  }
  auto descriptor = StoreConnectionDescriptor::make(std::string(trimmed), std::move(kind));
  // A copy is edited so that config_ stays untouched if adopt fails.
  StoreConnectionsConfig changed = config_;
  changed.connections.push_back(descriptor);
  TRY(adopt(std::move(changed)));
  return descriptor;
}

std::expected<void, Error> StoreConnectionRegistry::replace_descriptor(
    StoreConnectionDescriptor descriptor) {
  StoreConnectionsConfig changed = config_;
  // The match is by id only. Everything else, the name included, is replaced, and adopt then
  // rejects a duplicate name or a bad kind as kInvalidConfiguration.
  auto found = std::find_if(changed.connections.begin(), changed.connections.end(),
                            [&](const auto& existing) { return existing.id == descriptor.id; });
  if (found == changed.connections.end()) return std::unexpected(Error::kUnknownConnection);
  *found = std::move(descriptor);
  return adopt(std::move(changed));
}

std::expected<StoreConnectionDescriptor, Error> StoreConnectionRegistry::remove_connection(
    std::string_view id) {
  StoreConnectionsConfig changed = config_;
  auto found = std::find_if(changed.connections.begin(), changed.connections.end(),
                            [&](const auto& existing) { return existing.id == id; });
  if (found == changed.connections.end()) return std::unexpected(Error::kUnknownConnection);
  StoreConnectionDescriptor removed = *found;
  changed.connections.erase(found);
  // Validating first means removing the only connection fails with kInvalidConfiguration before
  // the keyring is touched.
  TRY(store_connections::validate_config(changed));
  // The secret leaves the keyring before the file forgets the connection, and comes back if the
  // save fails, so that neither a failed removal loses a credential nor a removed connection
  // leaves one behind.
  std::optional<std::string> kept;
  // Only Linear connections hold secrets. An absent secret leaves kept empty and remove still
  // runs; a failed get or remove returns before the file changes.
  if (std::holds_alternative<kind::Linear>(removed.kind)) {
    auto secret = credentials_->get(removed.id);
    if (!secret) return std::unexpected(Error::kKeychainFailed);
    kept = std::move(*secret);
    if (!credentials_->remove(removed.id)) return std::unexpected(Error::kKeychainFailed);
  }
  if (!store_connections::save_config(folder_, changed)) {
    // A failed put-back is only logged, and the caller still gets kSaveFailed.
    if (kept && !credentials_->put(removed.id, *kept)) {
      base::log::error("a Store Connection's credential could not be put back after a failed save");
    }
    return std::unexpected(Error::kSaveFailed);
  }
  config_ = std::move(changed);
  return removed;
}

std::expected<void, Error> StoreConnectionRegistry::store_oauth_credential(
    std::string_view id, const sign_in::InProcessOAuthCredential& credential) {
  // Writes only the keyring; the file is not changed.
  const auto* descriptor = find(id);
  if (descriptor == nullptr) return std::unexpected(Error::kUnknownConnection);
  const auto* linear = std::get_if<kind::Linear>(&descriptor->kind);
  // Refused unless the connection is Linear with the OAuth-token kind. A refreshable credential
  // also needs the connection's OAuth metadata.
  if (linear == nullptr || linear->credential_kind != LinearCredentialKind::kOAuthToken ||
      (credential.refreshable && !linear->oauth)) {
    return std::unexpected(Error::kOAuthUnsupported);
  }
  if (!credentials_->put(id, credential.secret)) return std::unexpected(Error::kKeychainFailed);
  return {};
}

std::expected<void, Error> StoreConnectionRegistry::import_credential_from_environment_with(
    std::string_view id, std::string_view variable, const EnvironmentReader& environment) {
  const auto* descriptor = find(id);
  if (descriptor == nullptr) return std::unexpected(Error::kUnknownConnection);
  if (!std::holds_alternative<kind::Linear>(descriptor->kind)) {
    return std::unexpected(Error::kCredentialUnsupported);
  }
  // The checks return distinct errors in this order: unknown id, not Linear, bad name, variable
  // unset, value not UTF-8, value blank.
  if (!store_connections::valid_environment_variable_name(variable)) {
    return std::unexpected(Error::kInvalidVariableName);
  }
  const std::optional<std::string> value = environment(variable);
  if (!value) return std::unexpected(Error::kVariableMissing);
  if (!base::is_valid_utf8(*value)) return std::unexpected(Error::kVariableNotUnicode);
  if (base::is_blank(*value)) return std::unexpected(Error::kCredentialBlank);
  // From here the variable holds a credential, whatever becomes of the import, and in later runs
  // too, whatever becomes of the connection.
  if (!credential_variables::remember(folder_, variable, variables_named(config_))) {
    // A failed remember is reported as kSaveFailed before the file or the keyring is changed.
    return std::unexpected(Error::kSaveFailed);
  }
  // The file is rewritten only when the recorded variable differs, so importing again from the
  // same variable changes only the keyring.
  if (std::get<kind::Linear>(descriptor->kind).credential_variable != variable) {
    StoreConnectionsConfig changed = config_;
    for (auto& connection : changed.connections) {
      if (connection.id == id) {
        std::get<kind::Linear>(connection.kind).credential_variable = std::string(variable);
      }
    }
    TRY(adopt(std::move(changed)));
  }
  // The secret is stored last. If the keyring write fails, the variable is still recorded in the
  // file and through credential_variables.
  if (!credentials_->put(id, *value)) return std::unexpected(Error::kKeychainFailed);
  return {};
}

std::expected<void, Error> StoreConnectionRegistry::clear_credential(std::string_view id) {
  const auto* descriptor = find(id);
  if (descriptor == nullptr) return std::unexpected(Error::kUnknownConnection);
  // Only Linear connections have a secret to clear, and the file is not changed.
  if (!std::holds_alternative<kind::Linear>(descriptor->kind)) {
    return std::unexpected(Error::kCredentialUnsupported);
  }
  if (!credentials_->remove(id)) return std::unexpected(Error::kKeychainFailed);
  return {};
}

bool StoreConnectionRegistry::credential_present(std::string_view id) const {
  // Returns false both when the keyring cannot be read and when no secret is stored.
  auto secret = credentials_->get(id);
  return secret.has_value() && secret->has_value();
}

StoreConnectionReport StoreConnectionRegistry::connect_all_with_github_runner(
    const StoreOpeners& openers) const {
  StoreConnectionReport report;
  // Connections are tried in file order. A failure is recorded with its id and name, and the loop
  // goes on.
  for (const auto& descriptor : config_.connections) {
    auto opened = connect(descriptor, openers);
    if (opened) {
      report.connected.push_back(ConnectedStore{descriptor, std::move(*opened)});
    } else {
      report.failures.push_back({descriptor.id, descriptor.name, opened.error()});
    }
  }
  return report;
}

std::expected<OwnedGrillingStore, StoreConnectionFailureKind> StoreConnectionRegistry::connect(
    const StoreConnectionDescriptor& descriptor, const StoreOpeners& openers) const {
  using Failure = StoreConnectionFailureKind;
  return std::visit(
      [&](const auto& settings) -> std::expected<OwnedGrillingStore, Failure> {
        using K = std::decay_t<decltype(settings)>;
        StoreOpenResult result = std::unexpected(StoreOpenFailed{});
        if constexpr (std::is_same_v<K, kind::Sqlite>) {
          // The SQLite opener receives the path, the connection id and the local actor built from
          // the descriptor.
          result =
              openers.sqlite(settings.path, descriptor.id, *descriptor.local_actor_profile());
        } else if constexpr (std::is_same_v<K, kind::Github>) {
          // An unset GitHub opener gives kUnavailable without any attempt.
          if (!openers.github) return std::unexpected(Failure::kUnavailable);
          result = (*openers.github)(settings.auth_base, settings.owner, settings.repo,
                                     descriptor.id);
        } else {
          // A keyring failure and an absent secret are told apart as kCredentialUnreadable and
          // kCredentialMissing.
          auto secret = credentials_->get(descriptor.id);
          if (!secret) return std::unexpected(Failure::kCredentialUnreadable);
          if (!*secret) return std::unexpected(Failure::kCredentialMissing);
          LinearCredential credential;
          // An API key is used as stored. An OAuth entry goes through access_token_from_keychain,
          // and a failure there gives kUnavailable.
          if (settings.credential_kind == LinearCredentialKind::kApiKey) {
            credential = LinearCredential::api_key(std::move(**secret));
          } else {
            auto token = sign_in::linear_oauth::access_token_from_keychain(**secret);
            if (!token) return std::unexpected(Failure::kUnavailable);
            credential = LinearCredential::oauth_token(*token);
          }
          result =
              openers.linear(settings.api_base, credential, settings.team_id, descriptor.id);
        }
        // Every opener failure collapses to kUnavailable.
        if (!result) return std::unexpected(Failure::kUnavailable);
        return std::move(*result);
      },
      descriptor.kind);
}

std::optional<base::Sha256Digest> StoreConnectionRegistry::credential_digest(
    std::string_view id) const {
  // Only a Linear connection with a readable stored secret gets a digest. An unknown id, another
  // kind, a keyring failure or a missing secret all give none.
  const auto* descriptor = find(id);
  if (descriptor == nullptr || !std::holds_alternative<kind::Linear>(descriptor->kind)) {
    return std::nullopt;
  }
  auto secret = credentials_->get(id);
  if (!secret || !*secret) return std::nullopt;
  return base::sha256(**secret);
}

}  // namespace tarnwick::config
