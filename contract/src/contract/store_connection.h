/*
 * Declares the Store Connection records as plain aggregates with member-wise equality, each
 * followed by the json_table declaration the .cpp defines. A connection's configuration is a
 * std::variant over the SQLite, GitHub and Linear records, written with a "kind" tag. Sign-in
 * state and credential kind are plain strings whose expected values are the string_view constants
 * here, so the types themselves accept any text. Default member values decide what a connection
 * built with designated initialisers carries for the fields it leaves out, which the golden
 * records rely on.
 */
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

// The golden records pair this block with kCredentialKindOauthToken and leave it empty for
// kCredentialKindApiKey, though nothing in the types ties the two together.
struct LinearOAuthConfigurationDto {
  std::string client_id;
  std::string redirect_uri;
  std::string authorization_endpoint;
  std::string token_endpoint;

  // The defaulted comparison checks every member in declaration order, so a new member joins it
  // without further change.
  bool operator==(const LinearOAuthConfigurationDto&) const = default;
};

json::RecordTable<LinearOAuthConfigurationDto> json_table(json::Tag<LinearOAuthConfigurationDto>);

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

// The two spellings written under "credentialKind"; since the member is a std::string, any other
// text is still written as is.
inline constexpr std::string_view kCredentialKindOauthToken = "oauth_token";
inline constexpr std::string_view kCredentialKindApiKey = "api_key";

struct LinearStoreConfigurationDto {
  std::string team_id;
  std::string api_base;
  std::string credential_kind;  // kCredentialKindOauthToken or kCredentialKindApiKey
  // An empty optional is written as "oauth":null.
  std::optional<LinearOAuthConfigurationDto> oauth;

  bool operator==(const LinearStoreConfigurationDto&) const = default;
};

using StoreConfigurationDto = std::variant<SqliteStoreConfigurationDto, GithubStoreConfigurationDto,
                                           LinearStoreConfigurationDto>;

// Each configuration record has its own table, which the tagged table of StoreConfigurationDto
// uses for the fields after "kind".
json::RecordTable<SqliteStoreConfigurationDto> json_table(json::Tag<SqliteStoreConfigurationDto>);

json::RecordTable<GithubStoreConfigurationDto> json_table(json::Tag<GithubStoreConfigurationDto>);

json::RecordTable<LinearStoreConfigurationDto> json_table(json::Tag<LinearStoreConfigurationDto>);

// An inner-tagged table rather than a record table: the tag and the held alternative's fields
// share one object.
json::InnerTaggedTable<StoreConfigurationDto> json_table(json::Tag<StoreConfigurationDto>);

// --- Sign-in state, actor, deletion policy --------------------------------------------------

// The values of StoreLoginDto::state, plain text rather than an enumeration.
inline constexpr std::string_view kStoreLoginNotRequired = "not_required";
inline constexpr std::string_view kStoreLoginReady = "ready";
inline constexpr std::string_view kStoreLoginNeedsLogin = "needs_login";
inline constexpr std::string_view kStoreLoginNeedsCredential = "needs_credential";
inline constexpr std::string_view kStoreLoginAuthorizing = "authorizing";
inline constexpr std::string_view kStoreLoginFailed = "failed";

// state holds one of the kStoreLogin constants in every golden store; a default-constructed
// StoreLoginDto has an empty state.
struct StoreLoginDto {
  std::string state;
  std::optional<std::string> message;  // only for kStoreLoginFailed

  bool operator==(const StoreLoginDto&) const = default;
};

json::RecordTable<StoreLoginDto> json_table(json::Tag<StoreLoginDto>);

// stable_id and initials are always written as strings; only avatar may be written as null.
struct StoreActorProfileDto {
  std::string stable_id;
  std::string display_name;
  std::optional<std::string> avatar;
  std::string initials;

  bool operator==(const StoreActorProfileDto&) const = default;
};

json::RecordTable<StoreActorProfileDto> json_table(json::Tag<StoreActorProfileDto>);

// Written by name through the names table; the JSON strings are the camelCase names in the .cpp,
// not these enumerator spellings.
enum class DeletionModeDto { kPermanent, kRecoverable, kDetachFromTarnwick, kUnsupported };

json::NameTable<DeletionModeDto> json_table(json::Tag<DeletionModeDto>);

struct GrillingDeletionPolicyDto {
  // Defaults to kUnsupported, the same mode the golden default policy text shows.
  DeletionModeDto mode = DeletionModeDto::kUnsupported;
  std::string action_label;
  std::string confirmation;
  std::string receipt;
  // std::uint16_t caps the value at 65535 days.
  std::optional<std::uint16_t> retention_days;  // only for a recoverable deletion

  // The policy of a store that is not connected.
  static GrillingDeletionPolicyDto default_policy();

  bool operator==(const GrillingDeletionPolicyDto&) const = default;
};

json::RecordTable<GrillingDeletionPolicyDto> json_table(json::Tag<GrillingDeletionPolicyDto>);

// --- The Store Connection -----------------------------------------------------------------

struct StoreConnectionDto {
  std::string id;
  std::string name;
  std::optional<std::string> current_user;            // absent when not connected
  std::optional<StoreActorProfileDto> current_actor;  // absent when not connected
  // Initialised from default_policy(), so a connection built without .deletion carries that
  // policy; the golden SQLite and GitHub stores are built this way and both write the default
  // policy text.
  GrillingDeletionPolicyDto deletion = GrillingDeletionPolicyDto::default_policy();
  // A default-constructed std::variant holds its first alternative, so an unset configuration is
  // an SQLite record with empty path and profile.
  StoreConfigurationDto configuration;
  // The three flags default to false, and a connection built without them writes false for each.
  bool credential_required = false;
  bool credential_present = false;
  bool available = false;
  // Set independently of available: the golden SQLite store carries a message while available is
  // false, and the Linear stores leave it empty while available is true.
  std::optional<std::string> availability_message;
  // Always written as an object, never null.
  StoreLoginDto login;

  bool operator==(const StoreConnectionDto&) const = default;
};

json::RecordTable<StoreConnectionDto> json_table(json::Tag<StoreConnectionDto>);

// A Store Connection that failed to open or to be read.
struct StoreFailureDto {
  std::string store_connection_id;
  std::string message;

  bool operator==(const StoreFailureDto&) const = default;
};

json::RecordTable<StoreFailureDto> json_table(json::Tag<StoreFailureDto>);

// --- Command results ----------------------------------------------------------------------

struct DeleteGrillingResponse {
  // Names the Grilling and its store connection, next to a full deletion policy record rather than
  // just a mode.
  std::string store_connection_id;
  std::string grilling_id;
  GrillingDeletionPolicyDto deletion;
  // Empty when there is nothing to warn about, written as null.
  std::optional<std::string> local_cleanup_warning;

  bool operator==(const DeleteGrillingResponse&) const = default;
};

json::RecordTable<DeleteGrillingResponse> json_table(json::Tag<DeleteGrillingResponse>);

struct LinearStoreLoginResponse {
  // Written under "authorizationUrl" as the complete URL, query string included, with & left
  // unescaped in the JSON text.
  std::string authorization_url;

  bool operator==(const LinearStoreLoginResponse&) const = default;
};

json::RecordTable<LinearStoreLoginResponse> json_table(json::Tag<LinearStoreLoginResponse>);

struct RefreshLinearStoreLoginResponse {
  // The whole connection record is written in full, with a separate message beside it; in the
  // golden failed sign-in both the login message and this message are set.
  StoreConnectionDto store;
  std::string message;

  bool operator==(const RefreshLinearStoreLoginResponse&) const = default;
};

json::RecordTable<RefreshLinearStoreLoginResponse> json_table(
    json::Tag<RefreshLinearStoreLoginResponse>);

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
