/*
 * Reads, writes and checks the store connections file through json_table descriptions for the
 * shared JSON codec. The kind variant is read through one tagged table but written through a
 * second table whose GitHub entry drops the API base and OAuth client id, so those two take their
 * defaults on the next read. load_or_initialize either decodes the file or saves a first-run
 * configuration from fresh, and then runs validate_config in both cases. The URL helpers near the
 * end check remote bases without any network access, and the GitHub check returns a message for
 * each rejection.
 */
#include "config/store_connections.h"

#include <algorithm>
#include <cstdlib>
#include <utility>

#include "base/try.h"
#include "base/unicode.h"
#include "base/uuid.h"
#include "config/json_codecs.h"
#include "config/private_config.h"

namespace tarnwick::config {

namespace json = base::json;
namespace kind = store_connection_kind;

namespace {

// Filled in when a GitHub kind is read without api_base or auth_base, and also returned by
// default_github_api_base and default_github_auth_base.
constexpr std::string_view kGithubApiBase = "https://api.github.com";
constexpr std::string_view kGithubAuthBase = "https://github.com";

// Stores a path as a plain JSON string: read goes through the string codec and keeps its error,
// and write emits the path's native form.
struct PathCodec {
  static std::expected<std::filesystem::path, json::Error> read(const json::Value& value) {
    auto text = json::Codec<std::string>::read(value);
    if (!text) return std::unexpected(std::move(text).error());
    return std::filesystem::path(*text);
  }
  static void write(json::Writer& writer, const std::filesystem::path& path) {
    writer.string(path.native());
  }
};

// What a GitHub kind writes: its API base and OAuth client id are not kept.
struct GithubWritten {
  std::string owner;
  std::string repo;
  std::string auth_base;
};

// The field names match kind::Github's, so a written object reads back through the read table's
// Github record with the missing fields defaulted.
json::RecordTable<GithubWritten> json_table(json::Tag<GithubWritten>) {
  using R = GithubWritten;
  return json::record<R>("Github", json::field("owner", &R::owner), json::field("repo", &R::repo),
                         json::field("auth_base", &R::auth_base))
      .without_array_form();
}

using WrittenKind = std::variant<kind::Sqlite, GithubWritten, kind::Linear>;

// Built once on first use as a function-local static. The alternative is chosen by the "type"
// member, and write_table uses the same three tag names so that written files read back.
const json::InnerTaggedTable<StoreConnectionKind>& read_table() {
  static const auto table = json::inner_tagged<StoreConnectionKind>(
      "StoreConnectionKind", "type", json::fields<kind::Sqlite>("sqlite"),
      json::fields<kind::Github>("github"), json::fields<kind::Linear>("linear"));
  return table;
}

// Mirrors read_table with GithubWritten in place of kind::Github; the Codec write at the end
// converts each value before using it.
const json::InnerTaggedTable<WrittenKind>& write_table() {
  static const auto table = json::inner_tagged<WrittenKind>(
      "StoreConnectionKind", "type", json::fields<kind::Sqlite>("sqlite"),
      json::fields<GithubWritten>("github"), json::fields<kind::Linear>("linear"));
  return table;
}

// Folds only A to Z, so every other byte, including each byte of a multi-byte UTF-8 letter, must
// match exactly, and strings of different length never match. For example, "Local" and "LOCAL" are
// equal, but "Ä" and "ä" are not.
bool ascii_equal_ignoring_case(std::string_view a, std::string_view b) {
  auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; };
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [&](char x, char y) {
           return lower(x) == lower(y);
         });
}

// Empty text counts as no digits, so an empty part, as in "127..0.1", fails.
bool ascii_digits(std::string_view text) {
  return !text.empty() &&
         std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Four dot-separated decimal parts of 0 to 255 (a leading "+" and leading zeros allowed), the
// first 127.
bool is_loopback_ipv4_text(std::string_view host) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  // Splits on every dot and keeps empty parts, so "127.0.0.1." gives five parts and is refused.
  while (true) {
    const std::size_t dot = host.find('.', start);
    parts.push_back(host.substr(start, dot == std::string_view::npos ? dot : dot - start));
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  if (parts.size() != 4) return false;
  std::vector<unsigned> values;
  for (std::string_view part : parts) {
    if (part.starts_with('+')) part.remove_prefix(1);
    if (!ascii_digits(part)) return false;
    unsigned value = 0;
    for (char c : part) {
      value = value * 10 + static_cast<unsigned>(c - '0');
      if (value > 255) return false;
    }
    values.push_back(value);
  }
  return values.front() == 127;
}

// Accepts localhost in any ASCII case, the bracketed IPv6 loopback spelled exactly "[::1]", or an
// address passing the IPv4 check; other spellings of the IPv6 loopback are refused.
bool is_loopback_host_text(std::string_view host) {
  if (ascii_equal_ignoring_case(host, "localhost")) return true;
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']' &&
      host.substr(1, host.size() - 2) == "::1") {
    return true;
  }
  return is_loopback_ipv4_text(host);
}

// The authority after the first "://", up to the first "/", "?" or "#"; none without "://".
std::optional<std::pair<std::string_view, std::string_view>> scheme_and_authority(
    std::string_view trimmed) {
  const std::size_t separator = trimmed.find("://");
  if (separator == std::string_view::npos) return std::nullopt;
  const std::string_view after = trimmed.substr(separator + 3);
  return std::pair{trimmed.substr(0, separator), after.substr(0, after.find_first_of("/?#"))};
}

}  // namespace

json::NameTable<LinearCredentialKind> json_table(json::Tag<LinearCredentialKind>) {
  return json::names<LinearCredentialKind>(
      "LinearCredentialKind",
      {{"oauth_token", LinearCredentialKind::kOAuthToken}, {"api_key", LinearCredentialKind::kApiKey}});
}

json::RecordTable<LinearOAuthConnectionMetadata> json_table(
    json::Tag<LinearOAuthConnectionMetadata>) {
  using R = LinearOAuthConnectionMetadata;
  return json::record<R>("LinearOAuthConnectionMetadata", json::field("clientId", &R::client_id),
                         json::field("redirectUri", &R::redirect_uri),
                         json::field("authorizationEndpoint", &R::authorization_endpoint),
                         json::field("tokenEndpoint", &R::token_endpoint))
      .without_array_form();
}

namespace store_connection_kind {

json::RecordTable<kind::Sqlite> json_table(json::Tag<kind::Sqlite>) {
  using R = kind::Sqlite;
  return json::record<R>("Sqlite", json::field<PathCodec>("path", &R::path),
                         json::field("profile", &R::profile))
      .without_array_form();
}

json::RecordTable<kind::Github> json_table(json::Tag<kind::Github>) {
  using R = kind::Github;
  // When these fields are absent, api_base and auth_base fall back to the public GitHub origins
  // and oauth_client_id to its default. This is how a written GitHub kind, which lacks two of
  // them, reads back.
  return json::record<R>(
             "Github", json::field("owner", &R::owner), json::field("repo", &R::repo),
             json::field("api_base", &R::api_base).or_default(std::string(kGithubApiBase)),
             json::field("auth_base", &R::auth_base).or_default(std::string(kGithubAuthBase)),
             json::field("oauth_client_id", &R::oauth_client_id).or_default())
      .without_array_form();
}

json::RecordTable<kind::Linear> json_table(json::Tag<kind::Linear>) {
  using R = kind::Linear;
  // oauth and credential_variable are marked omit_when_absent, so an unset value leaves the member
  // out of the written object.
  return json::record<R>(
             "Linear", json::field("team_id", &R::team_id), json::field("api_base", &R::api_base),
             json::field<NameOnly<LinearCredentialKind>>("credential_kind", &R::credential_kind),
             json::field<json::Codec<std::optional<LinearOAuthConnectionMetadata>>>("oauth",
                                                                                  &R::oauth)
                 .omit_when_absent(),
             json::field("credential_variable", &R::credential_variable).omit_when_absent())
      .without_array_form();
}

}  // namespace store_connection_kind

// The local display name and avatar are marked omit_when_absent; validate_config allows them only
// on SQLite connections.
json::RecordTable<StoreConnectionDescriptor> json_table(json::Tag<StoreConnectionDescriptor>) {
  using R = StoreConnectionDescriptor;
  return json::record<R>("StoreConnectionDescriptor", json::field("id", &R::id),
                         json::field("name", &R::name),
                         json::field<ObjectOnly<StoreConnectionKind>>("kind", &R::kind),
                         json::field("localDisplayName", &R::local_display_name).omit_when_absent(),
                         json::field("localAvatar", &R::local_avatar).omit_when_absent())
      .without_array_form();
}

json::RecordTable<StoreConnectionsConfig> json_table(json::Tag<StoreConnectionsConfig>) {
  using R = StoreConnectionsConfig;
  return json::record<R>(
             "StoreConnectionsConfig", json::field("version", &R::version),
             json::field<ObjectListCodec<StoreConnectionDescriptor>>("connections", &R::connections))
      .without_array_form();
}

// The endpoints are kept as their href texts, and oauth_config parses them back.
LinearOAuthConnectionMetadata LinearOAuthConnectionMetadata::from_config(
    const sign_in::LinearOAuthConfig& config) {
  return {config.client_id, config.redirect_uri, config.authorization_endpoint.href(),
          config.token_endpoint.href()};
}

std::expected<sign_in::LinearOAuthConfig, StoreConnectionRegistryError>
LinearOAuthConnectionMetadata::oauth_config() const {
  // Any failure of with_endpoints becomes kInvalidConfiguration. validate_config relies on this to
  // reject Linear kinds whose stored texts no longer form a configuration.
  auto config = sign_in::LinearOAuthConfig::with_endpoints(client_id, redirect_uri, authorization_endpoint,
                                                  token_endpoint);
  if (!config) return std::unexpected(StoreConnectionRegistryError::kInvalidConfiguration);
  return std::move(*config);
}

StoreConnectionDescriptor StoreConnectionDescriptor::make(std::string name,
                                                          StoreConnectionKind kind) {
  // Each call draws a new v4 UUID, so two descriptors made from the same name and kind still get
  // different ids.
  return {"store-" + base::Uuid::new_v4().to_string(), std::move(name), std::move(kind),
          std::nullopt, std::nullopt};
}

std::optional<config::StoreActorProfile> StoreConnectionDescriptor::local_actor_profile() const {
  const auto* sqlite = std::get_if<kind::Sqlite>(&kind);
  if (sqlite == nullptr) return std::nullopt;
  // The profile doubles as the display name when none is set; the avatar is passed as it is.
  return config::StoreActorProfile::make(
      sqlite->profile, local_display_name.value_or(sqlite->profile), local_avatar);
}

std::optional<std::string> process_environment(std::string_view name) {
  // getenv needs a NUL-terminated name, hence the copy. The value is copied out at once as raw
  // bytes, with no UTF-8 check here.
  const char* value = std::getenv(std::string(name).c_str());
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

StoreConnectionsConfig StoreConnectionsConfig::fresh(const std::filesystem::path& folder) {
  return fresh_with(folder, process_environment);
}

StoreConnectionsConfig StoreConnectionsConfig::fresh_with(
    const std::filesystem::path& folder,
    const std::function<std::optional<std::string>(std::string_view)>& environment) {
  // USERNAME is tried only when USER is unset or not valid UTF-8. A USER that is valid but blank
  // does not fall back and yields kDefaultLocalProfile. For example, USER unset and USERNAME "ana"
  // gives "ana", and USER "  " gives "local-user".
  std::optional<std::string> user = environment("USER");
  if (!user || !base::is_valid_utf8(*user)) user = environment("USERNAME");
  // A USERNAME that is not valid UTF-8 is dropped too, which leaves the default profile.
  if (user && !base::is_valid_utf8(*user)) user.reset();
  std::string profile =
      (user && !base::is_blank(*user)) ? std::move(*user) : std::string(kDefaultLocalProfile);
  StoreConnectionsConfig config;
  config.connections.push_back(StoreConnectionDescriptor::make(
      "Local", kind::Sqlite{folder / kLocalDatabaseFile, std::move(profile)}));
  return config;
}

namespace store_connections {

std::string_view default_github_api_base() { return kGithubApiBase; }
std::string_view default_github_auth_base() { return kGithubAuthBase; }

// Rejects text that net::parse_http_url refuses and any URL carrying credentials. Otherwise https
// passes, and any other parsed scheme passes only when the URL reports a loopback host.
bool secure_http_base(std::string_view text) {
  auto url = net::parse_http_url(text);
  if (!url || url->has_credentials()) return false;
  return url->scheme == "https" || url->has_loopback_host();
}

// A letter or underscore must start the name, and digits may only follow. "_TOKEN2" passes, while
// "2TOKEN", "MY-TOKEN" and the empty string fail.
bool valid_environment_variable_name(std::string_view text) {
  auto letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; };
  if (text.empty() || !letter(text.front())) return false;
  return std::all_of(text.begin(), text.end(),
                     [&](char c) { return letter(c) || (c >= '0' && c <= '9'); });
}

std::expected<void, StoreConnectionRegistryError> validate_config(
    const StoreConnectionsConfig& config) {
  const auto invalid = std::unexpected(StoreConnectionRegistryError::kInvalidConfiguration);
  // A version other than 1, or an empty connection list, fails the whole file.
  if (config.version != 1 || config.connections.empty()) return invalid;
  const auto& list = config.connections;
  // Descriptors are checked in file order, and checking stops at the first failure without saying
  // which rule failed.
  for (auto it = list.begin(); it != list.end(); ++it) {
    const StoreConnectionDescriptor& descriptor = *it;
    // Only SQLite kinds may carry a local display name or avatar. On SQLite, a blank name or an
    // avatar that valid_actor_avatar refuses fails; on any other kind, merely having either one
    // fails.
    if (std::holds_alternative<kind::Sqlite>(descriptor.kind)) {
      if (descriptor.local_display_name && base::is_blank(*descriptor.local_display_name)) {
        return invalid;
      }
      if (descriptor.local_avatar && !config::valid_actor_avatar(*descriptor.local_avatar)) {
        return invalid;
      }
    } else if (descriptor.local_display_name || descriptor.local_avatar) {
      return invalid;
    }
    if (base::is_blank(descriptor.id) || base::is_blank(descriptor.name)) return invalid;
    // Each descriptor is compared with every earlier one. Ids must differ exactly, while names
    // clash ignoring ASCII case, so "Work" after "work" fails.
    for (auto earlier = list.begin(); earlier != it; ++earlier) {
      if (earlier->id == descriptor.id ||
          ascii_equal_ignoring_case(earlier->name, descriptor.name)) {
        return invalid;
      }
    }
    const bool valid_kind = std::visit(
        [](const auto& settings) {
          using K = std::decay_t<decltype(settings)>;
          if constexpr (std::is_same_v<K, kind::Sqlite>) {
            // SQLite needs a non-empty path and a non-blank profile.
            return !settings.path.empty() && !base::is_blank(settings.profile);
          } else if constexpr (std::is_same_v<K, kind::Github>) {
            // api_base is checked even though it is never written, because a file read from disk
            // may still carry one.
            return !base::is_blank(settings.owner) && !base::is_blank(settings.repo) &&
                   settings::validate_github_base(settings.api_base).has_value() &&
                   settings::validate_github_base(settings.auth_base).has_value();
          } else {
            // OAuth metadata requires the OAuth-token credential kind and texts that oauth_config
            // accepts, so an API-key connection with oauth set fails.
            if (settings.oauth && (settings.credential_kind != LinearCredentialKind::kOAuthToken ||
                                   !settings.oauth->oauth_config())) {
              return false;
            }
            if (settings.credential_variable &&
                !valid_environment_variable_name(*settings.credential_variable)) {
              return false;
            }
            // team_id must not be blank, and api_base must pass secure_http_base.
            return !base::is_blank(settings.team_id) && secure_http_base(settings.api_base);
          }
        },
        descriptor.kind);
    if (!valid_kind) return invalid;
  }
  return {};
}

std::expected<std::string, StoreConnectionRegistryError> encode(
    const StoreConnectionsConfig& config) {
  // Any failure of to_pretty maps to kSaveFailed.
  auto text = json::to_pretty(config);
  if (!text) return std::unexpected(StoreConnectionRegistryError::kSaveFailed);
  return std::move(*text);
}

std::expected<StoreConnectionsConfig, StoreConnectionRegistryError> decode(std::string_view text) {
  // Any parse or shape error maps to kInvalidConfiguration. The decoded result is not validated
  // here.
  auto config = json::read_text<StoreConnectionsConfig>(text);
  if (!config) return std::unexpected(StoreConnectionRegistryError::kInvalidConfiguration);
  return std::move(*config);
}

std::expected<void, StoreConnectionRegistryError> save_config(
    const std::filesystem::path& folder, const StoreConnectionsConfig& config) {
  // TRY returns the encode error early, so nothing is written when encoding fails.
  const std::string text = TRY(encode(config));
  if (!private_config::save_private_json_with(folder, kStoreConnectionsFile, text, false)) {
    return std::unexpected(StoreConnectionRegistryError::kSaveFailed);
  }
  return {};
}

std::expected<StoreConnectionsConfig, StoreConnectionRegistryError> load_or_initialize(
    const std::filesystem::path& folder) {
  // An error opening the file is kInvalidConfiguration; a missing file comes back as an empty
  // result and is handled by the else branch below.
  auto file = private_config::open_private_json(folder / kStoreConnectionsFile);
  if (!file) return std::unexpected(StoreConnectionRegistryError::kInvalidConfiguration);
  StoreConnectionsConfig config;
  if (*file) {
    auto text = (*file)->read_all();
    if (!text) return std::unexpected(StoreConnectionRegistryError::kInvalidConfiguration);
    config = TRY(decode(*text));
  } else {
    // On first run the fresh configuration is saved before validation, so a failed save returns
    // its own error.
    config = StoreConnectionsConfig::fresh(folder);
    TRY(save_config(folder, config));
  }
  // Validation runs on both branches, so a decoded file with duplicate names or a bad base URL is
  // refused here.
  TRY(validate_config(config));
  return config;
}

}  // namespace store_connections

namespace settings {

bool contains_url_credentials(std::string_view text) {
  const auto parts = scheme_and_authority(base::trim_white_space(text));
  return parts && parts->second.find('@') != std::string_view::npos;
}

// Checks emptiness, credentials, the presence of "://", a non-empty host and then the scheme, in
// that order, and returns the first failure's message.
std::expected<void, std::string> validate_github_base(std::string_view text) {
  const std::string_view trimmed = base::trim_white_space(text);
  if (trimmed.empty()) return std::unexpected(std::string("GitHub base URL is empty"));
  if (contains_url_credentials(trimmed)) {
    return std::unexpected(
        std::string("GitHub base URL must not include a username or password"));
  }
  const auto parts = scheme_and_authority(trimmed);
  if (!parts) {
    return std::unexpected(std::string(
        "GitHub base URL must start with 'https://' (or 'http://' to a loopback host)"));
  }
  const auto [scheme_text, authority] = *parts;
  std::string_view host;
  // A bracketed IPv6 host keeps its brackets and ends at "]", so "[::1]:8080" gives "[::1]". Any
  // other host ends at the first colon, so "localhost:3000" gives "localhost". With no "]", the
  // whole authority is the host.
  if (authority.starts_with('[')) {
    const std::size_t close = authority.find(']');
    host = close == std::string_view::npos ? authority : authority.substr(0, close + 1);
  } else {
    host = authority.substr(0, authority.find(':'));
  }
  if (host.empty()) return std::unexpected(std::string("GitHub base URL host is empty"));
  std::string scheme(scheme_text);
  for (char& c : scheme) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  }
  if (scheme == "https") return {};
  if (scheme == "http") {
    if (is_loopback_host_text(host)) return {};
    return std::unexpected("refusing http:// to non-loopback host '" + std::string(host) +
                           "': credentials may only be sent over https:// (http:// is allowed "
                           "only to loopback for local dev)");
  }
  return std::unexpected("unsupported URL scheme '" + scheme +
                         "://' for GitHub base: only https:// (or http:// to loopback) is allowed");
}

}  // namespace settings

}  // namespace tarnwick::config

namespace tarnwick::base::json {

// Reads through read_table, which fills in defaults for a GitHub kind's missing fields.
std::expected<config::StoreConnectionKind, Error> Codec<config::StoreConnectionKind>::read(
    const Value& value) {
  return config::read_table().read(value);
}

void Codec<config::StoreConnectionKind>::write(Writer& writer,
                                               const config::StoreConnectionKind& value) {
  namespace kind = config::store_connection_kind;
  // Only the GitHub alternative is narrowed, to owner, repo and auth_base; SQLite and Linear
  // values pass through unchanged.
  const config::WrittenKind written = std::visit(
      [](const auto& settings) -> config::WrittenKind {
        using K = std::decay_t<decltype(settings)>;
        if constexpr (std::is_same_v<K, kind::Github>) {
          return config::GithubWritten{settings.owner, settings.repo, settings.auth_base};
        } else {
          return settings;
        }
      },
      value);
  config::write_table().write(writer, written);
}

}  // namespace tarnwick::base::json
