#pragma once

// The configured Store Connections as the interface shows them, and the results of deleting a
// Grilling and of the Linear sign-in commands.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "contract/runtime_selection.h"

namespace tarnwick::contract {

struct LinearOAuthConfigurationDto {
  std::string client_id;
  std::string redirect_uri;
  std::string authorization_endpoint;
  std::string token_endpoint;

  bool operator==(const LinearOAuthConfigurationDto&) const = default;
};

inline auto json_table(json::Tag<LinearOAuthConfigurationDto>) {
  using T = LinearOAuthConfigurationDto;
  return json::record<T>("LinearOAuthConfigurationDto", json::field("clientId", &T::client_id),
                         json::field("redirectUri", &T::redirect_uri),
                         json::field("authorizationEndpoint", &T::authorization_endpoint),
                         json::field("tokenEndpoint", &T::token_endpoint));
}

// --- StoreConfigurationDto: tagged by `kind` ------------------------------------------------

struct SqliteStoreConfigurationDto {
  std::string path;  // invalid UTF-8 already replaced by U+FFFD
  std::string profile;

  bool operator==(const SqliteStoreConfigurationDto&) const = default;
};

struct GithubStoreConfigurationDto {
  std::string owner;
  std::string repo;

  bool operator==(const GithubStoreConfigurationDto&) const = default;
};

inline constexpr std::string_view kCredentialKindOauthToken = "oauth_token";
inline constexpr std::string_view kCredentialKindApiKey = "api_key";

struct LinearStoreConfigurationDto {
  std::string team_id;
  std::string api_base;
  std::string credential_kind;  // kCredentialKindOauthToken or kCredentialKindApiKey
  std::optional<LinearOAuthConfigurationDto> oauth;

  bool operator==(const LinearStoreConfigurationDto&) const = default;
};

using StoreConfigurationDto = std::variant<SqliteStoreConfigurationDto,
                                           GithubStoreConfigurationDto, LinearStoreConfigurationDto>;

inline auto json_table(json::Tag<SqliteStoreConfigurationDto>) {
  using T = SqliteStoreConfigurationDto;
  return json::record<T>("SqliteStoreConfigurationDto", json::field("path", &T::path),
                         json::field("profile", &T::profile));
}

inline auto json_table(json::Tag<GithubStoreConfigurationDto>) {
  using T = GithubStoreConfigurationDto;
  return json::record<T>("GithubStoreConfigurationDto", json::field("owner", &T::owner),
                         json::field("repo", &T::repo));
}

inline auto json_table(json::Tag<LinearStoreConfigurationDto>) {
  using T = LinearStoreConfigurationDto;
  return json::record<T>("LinearStoreConfigurationDto", json::field("teamId", &T::team_id),
                         json::field("apiBase", &T::api_base),
                         json::field("credentialKind", &T::credential_kind),
                         json::field("oauth", &T::oauth));
}

inline auto json_table(json::Tag<StoreConfigurationDto>) {
  return json::inner_tagged<StoreConfigurationDto>(
      "StoreConfigurationDto", "kind", json::fields<SqliteStoreConfigurationDto>("sqlite"),
      json::fields<GithubStoreConfigurationDto>("github"),
      json::fields<LinearStoreConfigurationDto>("linear"));
}

// --- Sign-in state, actor, deletion policy --------------------------------------------------

// The values of StoreLoginDto::state, plain text rather than an enumeration.
inline constexpr std::string_view kStoreLoginNotRequired = "not_required";
inline constexpr std::string_view kStoreLoginReady = "ready";
inline constexpr std::string_view kStoreLoginNeedsLogin = "needs_login";
inline constexpr std::string_view kStoreLoginNeedsCredential = "needs_credential";
inline constexpr std::string_view kStoreLoginAuthorizing = "authorizing";
inline constexpr std::string_view kStoreLoginFailed = "failed";

struct StoreLoginDto {
  std::string state;
  std::optional<std::string> message;  // only for kStoreLoginFailed

  bool operator==(const StoreLoginDto&) const = default;
};

inline auto json_table(json::Tag<StoreLoginDto>) {
  using T = StoreLoginDto;
  return json::record<T>("StoreLoginDto", json::field("state", &T::state),
                         json::field("message", &T::message));
}

struct StoreActorProfileDto {
  std::string stable_id;
  std::string display_name;
  std::optional<std::string> avatar;
  std::string initials;

  bool operator==(const StoreActorProfileDto&) const = default;
};

inline auto json_table(json::Tag<StoreActorProfileDto>) {
  using T = StoreActorProfileDto;
  return json::record<T>("StoreActorProfileDto", json::field("stableId", &T::stable_id),
                         json::field("displayName", &T::display_name),
                         json::field("avatar", &T::avatar), json::field("initials", &T::initials));
}

enum class DeletionModeDto { kPermanent, kRecoverable, kDetachFromTarnwick, kUnsupported };

inline auto json_table(json::Tag<DeletionModeDto>) {
  using E = DeletionModeDto;
  return json::names<E>("DeletionModeDto", {{"permanent", E::kPermanent},
                                            {"recoverable", E::kRecoverable},
                                            {"detachFromTarnwick", E::kDetachFromTarnwick},
                                            {"unsupported", E::kUnsupported}});
}

struct GrillingDeletionPolicyDto {
  DeletionModeDto mode = DeletionModeDto::kUnsupported;
  std::string action_label;
  std::string confirmation;
  std::string receipt;
  std::optional<std::uint16_t> retention_days;  // only for a recoverable deletion

  // The policy of a store that is not connected.
  static GrillingDeletionPolicyDto default_policy();

  bool operator==(const GrillingDeletionPolicyDto&) const = default;
};

inline auto json_table(json::Tag<GrillingDeletionPolicyDto>) {
  using T = GrillingDeletionPolicyDto;
  return json::record<T>("GrillingDeletionPolicyDto", json::field("mode", &T::mode),
                         json::field("actionLabel", &T::action_label),
                         json::field("confirmation", &T::confirmation),
                         json::field("receipt", &T::receipt),
                         json::field("retentionDays", &T::retention_days));
}

// --- The Store Connection -----------------------------------------------------------------

struct StoreConnectionDto {
  std::string id;
  std::string name;
  std::optional<std::string> current_user;            // absent when not connected
  std::optional<StoreActorProfileDto> current_actor;  // absent when not connected
  GrillingDeletionPolicyDto deletion = GrillingDeletionPolicyDto::default_policy();
  StoreConfigurationDto configuration;
  bool credential_required = false;
  bool credential_present = false;
  bool available = false;
  std::optional<std::string> availability_message;
  StoreLoginDto login;

  bool operator==(const StoreConnectionDto&) const = default;
};

inline auto json_table(json::Tag<StoreConnectionDto>) {
  using T = StoreConnectionDto;
  return json::record<T>(
      "StoreConnectionDto", json::field("id", &T::id), json::field("name", &T::name),
      json::field("currentUser", &T::current_user),
      json::field("currentActor", &T::current_actor), json::field("deletion", &T::deletion),
      json::field("configuration", &T::configuration),
      json::field("credentialRequired", &T::credential_required),
      json::field("credentialPresent", &T::credential_present),
      json::field("available", &T::available),
      json::field("availabilityMessage", &T::availability_message),
      json::field("login", &T::login));
}

// A Store Connection that failed to open or to be read.
struct StoreFailureDto {
  std::string store_connection_id;
  std::string message;

  bool operator==(const StoreFailureDto&) const = default;
};

inline auto json_table(json::Tag<StoreFailureDto>) {
  using T = StoreFailureDto;
  return json::record<T>("StoreFailureDto",
                         json::field("storeConnectionId", &T::store_connection_id),
                         json::field("message", &T::message));
}

// --- Command results ----------------------------------------------------------------------

struct DeleteGrillingResponse {
  std::string store_connection_id;
  std::string grilling_id;
  GrillingDeletionPolicyDto deletion;
  std::optional<std::string> local_cleanup_warning;

  bool operator==(const DeleteGrillingResponse&) const = default;
};

inline auto json_table(json::Tag<DeleteGrillingResponse>) {
  using T = DeleteGrillingResponse;
  return json::record<T>("DeleteGrillingResponse",
                         json::field("storeConnectionId", &T::store_connection_id),
                         json::field("grillingId", &T::grilling_id),
                         json::field("deletion", &T::deletion),
                         json::field("localCleanupWarning", &T::local_cleanup_warning));
}

struct LinearStoreLoginResponse {
  std::string authorization_url;

  bool operator==(const LinearStoreLoginResponse&) const = default;
};

inline auto json_table(json::Tag<LinearStoreLoginResponse>) {
  using T = LinearStoreLoginResponse;
  return json::record<T>("LinearStoreLoginResponse",
                         json::field("authorizationUrl", &T::authorization_url));
}

struct RefreshLinearStoreLoginResponse {
  StoreConnectionDto store;
  std::string message;

  bool operator==(const RefreshLinearStoreLoginResponse&) const = default;
};

inline auto json_table(json::Tag<RefreshLinearStoreLoginResponse>) {
  using T = RefreshLinearStoreLoginResponse;
  return json::record<T>("RefreshLinearStoreLoginResponse", json::field("store", &T::store),
                         json::field("message", &T::message));
}

}  // namespace tarnwick::contract

// Each codec below is compiled once, in contract/store_connection.cpp, instead of in every unit
// that reads or writes the record.
extern template struct tarnwick::base::json::Codec<tarnwick::contract::LinearOAuthConfigurationDto>;
extern template struct tarnwick::base::json::Codec<tarnwick::contract::SqliteStoreConfigurationDto>;
extern template struct tarnwick::base::json::Codec<tarnwick::contract::GithubStoreConfigurationDto>;
extern template struct tarnwick::base::json::Codec<tarnwick::contract::LinearStoreConfigurationDto>;
extern template struct tarnwick::base::json::Codec<tarnwick::contract::StoreConfigurationDto>;
extern template struct tarnwick::base::json::Codec<tarnwick::contract::StoreLoginDto>;
extern template struct tarnwick::base::json::Codec<tarnwick::contract::StoreActorProfileDto>;
extern template struct tarnwick::base::json::Codec<tarnwick::contract::DeletionModeDto>;
extern template struct tarnwick::base::json::Codec<tarnwick::contract::GrillingDeletionPolicyDto>;
extern template struct tarnwick::base::json::Codec<tarnwick::contract::StoreConnectionDto>;
extern template struct tarnwick::base::json::Codec<tarnwick::contract::StoreFailureDto>;
extern template struct tarnwick::base::json::Codec<tarnwick::contract::DeleteGrillingResponse>;
extern template struct tarnwick::base::json::Codec<tarnwick::contract::LinearStoreLoginResponse>;
extern template struct tarnwick::base::json::Codec<
    tarnwick::contract::RefreshLinearStoreLoginResponse>;
