/*
 * Implements Provider Connections in memory and on disk. The JSON tables map kinds, descriptors
 * and the list to the file's shape, and the free functions in provider_connections validate,
 * encode, decode, load and save that list through the private config layer. load_or_initialize
 * reads the file, checks UTF-8, decodes and validates it, or writes an empty list when the file is
 * absent. The registry changes its list only in memory and sends API keys to its
 * ProviderSecretStore, never to the file. Nothing reaches the disk until
 * ProviderConnectionRegistry::save, which validates, then copies aside an unreadable file when
 * flagged, then writes.
 */
#include "config/provider_connections.h"

#include <algorithm>
#include <utility>

#include "base/try.h"
#include "base/unicode.h"
#include "base/uuid.h"
#include "config/json_codecs.h"
#include "config/private_config.h"

namespace tarnwick::config {

namespace json = base::json;

// Each enumerator is handled in the switch; the return after it only covers a value outside the
// four kinds.
std::string_view harness_for(ProviderConnectionKind kind) {
  switch (kind) {
    case ProviderConnectionKind::kOpenAiSubscription:
    case ProviderConnectionKind::kOpenRouterApiKey:
      return "codex";
    case ProviderConnectionKind::kAnthropicSubscription:
    case ProviderConnectionKind::kAnthropicApiKey:
      return "claude";
  }
  return "";
}

// Only these two kinds keep a secret in the keyring; resolve and rotate_api_key branch on this.
bool is_api_key_kind(ProviderConnectionKind kind) {
  return kind == ProviderConnectionKind::kOpenRouterApiKey ||
         kind == ProviderConnectionKind::kAnthropicApiKey;
}

// These strings are what the file stores, so renaming one stops existing files from decoding.
json::NameTable<ProviderConnectionKind> json_table(json::Tag<ProviderConnectionKind>) {
  using K = ProviderConnectionKind;
  return json::names<K>("ProviderConnectionKind",
                        {{"open_ai_subscription", K::kOpenAiSubscription},
                         {"open_router_api_key", K::kOpenRouterApiKey},
                         {"anthropic_subscription", K::kAnthropicSubscription},
                         {"anthropic_api_key", K::kAnthropicApiKey}});
}

// The id goes through IdCodec and the kind is written by name through NameOnly.
json::RecordTable<ProviderConnectionDescriptor> json_table(
    json::Tag<ProviderConnectionDescriptor>) {
  using R = ProviderConnectionDescriptor;
  return json::record<R>("ProviderConnectionDescriptor",
                         json::field<IdCodec<ProviderConnectionId>>("id", &R::id),
                         json::field("name", &R::name), json::field("harness", &R::harness),
                         json::field<NameOnly<ProviderConnectionKind>>("kind", &R::kind))
      .without_array_form();
}

// The list is the record's only field, and each element is read with ObjectListCodec.
json::RecordTable<ProviderConnectionsMetadata> json_table(json::Tag<ProviderConnectionsMetadata>) {
  using R = ProviderConnectionsMetadata;
  return json::record<R>("ProviderConnectionsMetadata",
                         json::field<ObjectListCodec<ProviderConnectionDescriptor>>(
                             "connections", &R::connections)
                             .or_default())
      .without_array_form();
}

// For example ("codex", kAnthropicApiKey) gives kHarnessMismatch. Each call draws a new v4 id, so
// two calls with equal arguments make two distinct connections.
std::expected<ProviderConnectionDescriptor, ProviderConnectionError>
ProviderConnectionDescriptor::for_harness(std::string harness, std::string name,
                                          ProviderConnectionKind kind) {
  if (harness != harness_for(kind)) {
    return std::unexpected(ProviderConnectionError::kHarnessMismatch);
  }
  return ProviderConnectionDescriptor{ProviderConnectionId::new_v4(), std::move(name),
                                      std::move(harness), kind};
}

// The account is the id's lower-case hyphenated text, so an id parsed from any UUID form reaches
// the same keyring item.
std::expected<std::optional<std::string>, SecretStoreError>
KeyringProviderSecretStore::get_secret(const ProviderConnectionId& id) {
  return keyring_->lookup(service_, id.to_string());
}

std::expected<void, SecretStoreError> KeyringProviderSecretStore::put_secret(
    const ProviderConnectionId& id, std::string_view secret) {
  return keyring_->store(service_, id.to_string(), secret);
}

std::expected<void, SecretStoreError> KeyringProviderSecretStore::delete_secret(
    const ProviderConnectionId& id) {
  return keyring_->remove(service_, id.to_string());
}

namespace provider_connections {

// Entries are checked in order, and the first with a blank name, a harness other than
// harness_for(kind) or an id seen earlier gives kInvalid. For example ids [A, B, A] fail at the
// third entry. The check is quadratic in the list length.
std::expected<void, ProviderMetadataError> validate_metadata(
    const ProviderConnectionsMetadata& metadata) {
  const auto& list = metadata.connections;
  for (auto it = list.begin(); it != list.end(); ++it) {
    const bool duplicate = std::any_of(list.begin(), it, [&](const auto& earlier) {
      return earlier.id == it->id;
    });
    if (base::is_blank(it->name) || it->harness != harness_for(it->kind) || duplicate) {
      return std::unexpected(ProviderMetadataError::kInvalid);
    }
  }
  return {};
}

std::expected<std::string, ProviderMetadataError> encode(
    const ProviderConnectionsMetadata& metadata) {
  auto text = json::to_pretty(metadata);
  if (!text) return std::unexpected(ProviderMetadataError::kIo);
  return std::move(*text);
}

// JSON syntax errors and shape errors both become kMalformed, so callers cannot tell them apart.
std::expected<ProviderConnectionsMetadata, ProviderMetadataError> decode(std::string_view text) {
  auto document = json::parse(text);
  if (!document) return std::unexpected(ProviderMetadataError::kMalformed);
  auto metadata = ObjectOnly<ProviderConnectionsMetadata>::read(*document);
  if (!metadata) return std::unexpected(ProviderMetadataError::kMalformed);
  return std::move(*metadata);
}

// Validation runs first so an invalid list never reaches the disk; the write goes through
// save_private_json, whose folder flush may fail without an error.
std::expected<void, ProviderMetadataError> save(const std::filesystem::path& folder,
                                                const ProviderConnectionsMetadata& metadata) {
  TRY(validate_metadata(metadata));
  const std::string text = TRY(encode(metadata));
  if (!private_config::save_private_json(folder, kProviderConnectionsFile, text)) {
    return std::unexpected(ProviderMetadataError::kIo);
  }
  return {};
}

// A failed open gives kUnreadable. An existing file that is not UTF-8 also gives kUnreadable,
// while decode and validate errors pass through. An absent file is created holding an empty list,
// and a failed write of it returns save's error.
std::expected<ProviderConnectionsMetadata, ProviderMetadataError> load_or_initialize(
    const std::filesystem::path& folder) {
  auto file = private_config::open_private_json(folder / kProviderConnectionsFile);
  if (!file) return std::unexpected(ProviderMetadataError::kUnreadable);
  if (*file) {
    auto text = (*file)->read_all();
    if (!text || !base::is_valid_utf8(*text)) {
      return std::unexpected(ProviderMetadataError::kUnreadable);
    }
    auto metadata = TRY(decode(*text));
    TRY(validate_metadata(metadata));
    return metadata;
  }
  ProviderConnectionsMetadata empty;
  TRY(save(folder, empty));
  return empty;
}

// Surrounding white space is trimmed, so "  Work  " becomes "Work" and a blank name gives
// kInvalidName. The harness comes from the kind, so for_harness cannot report a mismatch here.
std::expected<ProviderConnectionDescriptor, ProviderConnectionError> validated_descriptor(
    std::string_view name, ProviderConnectionKind kind) {
  const std::string_view trimmed = base::trim_white_space(name);
  if (trimmed.empty()) return std::unexpected(ProviderConnectionError::kInvalidName);
  return ProviderConnectionDescriptor::for_harness(std::string(harness_for(kind)),
                                                   std::string(trimmed), kind);
}

// The raw bytes are copied without any UTF-8 or JSON check, and an absent file gives none. The
// fresh UUID in the name keeps an earlier kept copy from being replaced.
std::expected<std::optional<std::string>, ProviderMetadataError> keep_unreadable_file(
    const std::filesystem::path& folder) {
  auto file = private_config::open_private_json(folder / kProviderConnectionsFile);
  if (!file) return std::unexpected(ProviderMetadataError::kIo);
  if (!*file) return std::optional<std::string>();
  auto bytes = (*file)->read_all();
  if (!bytes) return std::unexpected(ProviderMetadataError::kIo);
  std::string name = std::string(kUnreadableProviderConnectionsPrefix) +
                     base::Uuid::new_v4().to_string();
  if (!private_config::save_private_json(folder, name, *bytes)) {
    return std::unexpected(ProviderMetadataError::kIo);
  }
  return std::optional<std::string>(std::move(name));
}

}  // namespace provider_connections

// The flag makes the first save copy the existing file aside before overwriting it.
ProviderConnectionRegistry ProviderConnectionRegistry::after_failed_load(
    std::shared_ptr<ProviderSecretStore> secrets) {
  ProviderConnectionRegistry registry({}, std::move(secrets));
  registry.keep_unreadable_before_save_ = true;
  return registry;
}

// Linear search; the pointer stays valid only until metadata_.connections changes.
const ProviderConnectionDescriptor* ProviderConnectionRegistry::find(
    const ProviderConnectionId& id) const {
  for (const auto& descriptor : metadata_.connections) {
    if (descriptor.id == id) return &descriptor;
  }
  return nullptr;
}

std::expected<ProviderConnectionDescriptor, ProviderConnectionError>
ProviderConnectionRegistry::create_descriptor(std::string_view name,
                                              ProviderConnectionKind kind) {
  auto descriptor = TRY(provider_connections::validated_descriptor(name, kind));
  metadata_.connections.push_back(descriptor);
  return descriptor;
}

std::expected<ProviderConnectionDescriptor, ProviderConnectionError>
ProviderConnectionRegistry::create_api_key(std::string_view name, ProviderConnectionKind kind,
                                           std::string_view api_key) {
  // A blank key is refused before any keyring write. The key is stored before the append, so a
  // keyring failure leaves the list unchanged.
  if (base::is_blank(api_key)) return std::unexpected(ProviderConnectionError::kBlankSecret);
  auto descriptor = TRY(provider_connections::validated_descriptor(name, kind));
  if (!secrets_->put_secret(descriptor.id, api_key)) {
    return std::unexpected(ProviderConnectionError::kSecretStore);
  }
  metadata_.connections.push_back(descriptor);
  return descriptor;
}

std::expected<ProviderConnectionDescriptor, ProviderConnectionError>
ProviderConnectionRegistry::rotate_api_key(const ProviderConnectionId& id,
                                           std::string_view api_key) {
  // Checks run in order: blank key, unknown id, subscription kind, then the keyring write. The
  // list is not touched, so no save is needed.
  if (base::is_blank(api_key)) return std::unexpected(ProviderConnectionError::kBlankSecret);
  const auto* descriptor = find(id);
  if (descriptor == nullptr) return std::unexpected(ProviderConnectionError::kNotFound);
  if (!is_api_key_kind(descriptor->kind)) {
    return std::unexpected(ProviderConnectionError::kNotApiKey);
  }
  if (!secrets_->put_secret(id, api_key)) {
    return std::unexpected(ProviderConnectionError::kSecretStore);
  }
  return *descriptor;
}

// The harness is checked again because the constructor accepts metadata that never went through
// validate_metadata.
std::expected<ProviderConnection, ProviderConnectionError> ProviderConnectionRegistry::resolve(
    const ProviderConnectionId& id) {
  const auto* descriptor = find(id);
  if (descriptor == nullptr) return std::unexpected(ProviderConnectionError::kNotFound);
  if (descriptor->harness != harness_for(descriptor->kind)) {
    return std::unexpected(ProviderConnectionError::kInconsistentConnection);
  }
  // Subscription kinds leave api_key empty; only API-key kinds read the keyring below.
  ProviderConnection connection{descriptor->kind, std::nullopt, id.to_string()};
  if (is_api_key_kind(descriptor->kind)) {
    auto secret = secrets_->get_secret(id);
    if (!secret) return std::unexpected(ProviderConnectionError::kSecretStore);
    // A keyring error gives kSecretStore, while a missing item gives kCredentialMissing.
    if (!*secret) return std::unexpected(ProviderConnectionError::kCredentialMissing);
    connection.api_key = std::move(**secret);
  }
  return connection;
}

// Only the first match is removed, which is enough because validated lists hold unique ids. The
// keyring item is left in place.
std::optional<ProviderConnectionDescriptor> ProviderConnectionRegistry::remove_descriptor(
    const ProviderConnectionId& id) {
  auto& list = metadata_.connections;
  auto found = std::find_if(list.begin(), list.end(),
                            [&](const auto& descriptor) { return descriptor.id == id; });
  if (found == list.end()) return std::nullopt;
  ProviderConnectionDescriptor removed = std::move(*found);
  list.erase(found);
  return removed;
}

// An invalid list fails before any file is touched. The flag is cleared only after the copy
// succeeds, so a failed copy is tried again on the next save and nothing is overwritten meanwhile.
std::expected<void, ProviderMetadataError> ProviderConnectionRegistry::save(
    const std::filesystem::path& folder) {
  TRY(provider_connections::validate_metadata(metadata_));
  if (keep_unreadable_before_save_) {
    TRY(provider_connections::keep_unreadable_file(folder));
    keep_unreadable_before_save_ = false;
  }
  return provider_connections::save(folder, metadata_);
}

}  // namespace tarnwick::config
