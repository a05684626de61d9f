/*
 * Gives each Store Connection record and enumeration its JSON layout. Each json_table overload is
 * picked by the json::Tag of its type. It returns a table that pairs a camelCase key with a
 * member, and the order of fields in a table is the order the keys are written and described in.
 * Nested records such as the OAuth block, the deletion policy and the login state go through their
 * own tables, so StoreConnectionDto only names them. The explicit instantiations at the end
 * compile each Codec in this unit, matching the extern declarations in the header.
 */
#include "contract/store_connection.h"

namespace tarnwick::contract {

json::RecordTable<LinearOAuthConfigurationDto> json_table(json::Tag<LinearOAuthConfigurationDto>) {
  using T = LinearOAuthConfigurationDto;
  // Written under the Linear configuration's "oauth" key; when that optional is empty the key
  // holds null rather than an object of empty strings.
  return json::record<T>("LinearOAuthConfigurationDto", json::field("clientId", &T::client_id),
                         json::field("redirectUri", &T::redirect_uri),
                         json::field("authorizationEndpoint", &T::authorization_endpoint),
                         json::field("tokenEndpoint", &T::token_endpoint));
}

json::RecordTable<SqliteStoreConfigurationDto> json_table(json::Tag<SqliteStoreConfigurationDto>) {
  using T = SqliteStoreConfigurationDto;
  // These keys sit beside "kind":"sqlite" in the tagged configuration object, e.g.
  // {"kind":"sqlite","path":"...","profile":"default"}, so a field keyed "kind" would clash with
  // the tag.
  return json::record<T>("SqliteStoreConfigurationDto", json::field("path", &T::path),
                         json::field("profile", &T::profile));
}

json::RecordTable<GithubStoreConfigurationDto> json_table(json::Tag<GithubStoreConfigurationDto>) {
  using T = GithubStoreConfigurationDto;
  return json::record<T>("GithubStoreConfigurationDto", json::field("owner", &T::owner),
                         json::field("repo", &T::repo));
}

json::RecordTable<LinearStoreConfigurationDto> json_table(json::Tag<LinearStoreConfigurationDto>) {
  using T = LinearStoreConfigurationDto;
  // "credentialKind" is written as whatever string the member holds; the header's two constants
  // are the only values the golden records use.
  return json::record<T>("LinearStoreConfigurationDto", json::field("teamId", &T::team_id),
                         json::field("apiBase", &T::api_base),
                         json::field("credentialKind", &T::credential_kind),
                         json::field("oauth", &T::oauth));
}

json::InnerTaggedTable<StoreConfigurationDto> json_table(json::Tag<StoreConfigurationDto>) {
  // The variant is written as one flat object. The key "kind" holds the name bound to the held
  // alternative ("sqlite", "github" or "linear"), and that alternative's own fields follow it.
  // Each name is tied to a record type here, so an alternative added to StoreConfigurationDto has
  // no name to be written under until it gets an entry.
  return json::inner_tagged<StoreConfigurationDto>(
      "StoreConfigurationDto", "kind", json::fields<SqliteStoreConfigurationDto>("sqlite"),
      json::fields<GithubStoreConfigurationDto>("github"),
      json::fields<LinearStoreConfigurationDto>("linear"));
}

json::RecordTable<StoreLoginDto> json_table(json::Tag<StoreLoginDto>) {
  using T = StoreLoginDto;
  // "message" is written as null when the optional is empty, so the key is always present, e.g.
  // {"state":"ready","message":null}.
  return json::record<T>("StoreLoginDto", json::field("state", &T::state),
                         json::field("message", &T::message));
}

json::RecordTable<StoreActorProfileDto> json_table(json::Tag<StoreActorProfileDto>) {
  using T = StoreActorProfileDto;
  // Only "avatar" may be null; the other three keys always carry strings, possibly empty.
  return json::record<T>("StoreActorProfileDto", json::field("stableId", &T::stable_id),
                         json::field("displayName", &T::display_name),
                         json::field("avatar", &T::avatar), json::field("initials", &T::initials));
}

json::NameTable<DeletionModeDto> json_table(json::Tag<DeletionModeDto>) {
  using E = DeletionModeDto;
  // Each enumerator is written as its string and read back from it. This list order is also the
  // order describe reports for the names table, which the description test pins. Changing a string
  // changes the wire format and every golden text that holds it.
  return json::names<E>("DeletionModeDto", {{"permanent", E::kPermanent},
                                            {"recoverable", E::kRecoverable},
                                            {"detachFromTarnwick", E::kDetachFromTarnwick},
                                            {"unsupported", E::kUnsupported}});
}

json::RecordTable<GrillingDeletionPolicyDto> json_table(json::Tag<GrillingDeletionPolicyDto>) {
  using T = GrillingDeletionPolicyDto;
  // "retentionDays" is a 16-bit unsigned number or null; the golden recoverable policy carries 30
  // and the other modes carry null.
  return json::record<T>(
      "GrillingDeletionPolicyDto", json::field("mode", &T::mode),
      json::field("actionLabel", &T::action_label), json::field("confirmation", &T::confirmation),
      json::field("receipt", &T::receipt), json::field("retentionDays", &T::retention_days));
}

json::RecordTable<StoreConnectionDto> json_table(json::Tag<StoreConnectionDto>) {
  using T = StoreConnectionDto;
  // "configuration" is nested as the "kind"-tagged object and "deletion" as a full policy object,
  // so a connection's text holds both in full. "currentUser", "currentActor" and
  // "availabilityMessage" are written as null when empty.
  return json::record<T>(
      "StoreConnectionDto", json::field("id", &T::id), json::field("name", &T::name),
      json::field("currentUser", &T::current_user), json::field("currentActor", &T::current_actor),
      json::field("deletion", &T::deletion), json::field("configuration", &T::configuration),
      json::field("credentialRequired", &T::credential_required),
      json::field("credentialPresent", &T::credential_present),
      json::field("available", &T::available),
      json::field("availabilityMessage", &T::availability_message),
      json::field("login", &T::login));
}

json::RecordTable<StoreFailureDto> json_table(json::Tag<StoreFailureDto>) {
  using T = StoreFailureDto;
  return json::record<T>("StoreFailureDto",
                         json::field("storeConnectionId", &T::store_connection_id),
                         json::field("message", &T::message));
}

json::RecordTable<DeleteGrillingResponse> json_table(json::Tag<DeleteGrillingResponse>) {
  using T = DeleteGrillingResponse;
  // "deletion" holds the whole policy record, not only its mode; "localCleanupWarning" is null
  // when empty.
  return json::record<T>(
      "DeleteGrillingResponse", json::field("storeConnectionId", &T::store_connection_id),
      json::field("grillingId", &T::grilling_id), json::field("deletion", &T::deletion),
      json::field("localCleanupWarning", &T::local_cleanup_warning));
}

json::RecordTable<LinearStoreLoginResponse> json_table(json::Tag<LinearStoreLoginResponse>) {
  using T = LinearStoreLoginResponse;
  return json::record<T>("LinearStoreLoginResponse",
                         json::field("authorizationUrl", &T::authorization_url));
}

json::RecordTable<RefreshLinearStoreLoginResponse> json_table(
    json::Tag<RefreshLinearStoreLoginResponse>) {
  using T = RefreshLinearStoreLoginResponse;
  // "store" is the full StoreConnectionDto written through its own table, so this response grows
  // with every field added there.
  return json::record<T>("RefreshLinearStoreLoginResponse", json::field("store", &T::store),
                         json::field("message", &T::message));
}

}  // namespace tarnwick::contract

// Explicit instantiation definitions. Units including the header see the matching extern
// declarations and do not instantiate these Codecs themselves, so each one declared there needs
// its definition here or those units fail to link.
template struct tarnwick::base::json::Codec<tarnwick::contract::LinearOAuthConfigurationDto>;
template struct tarnwick::base::json::Codec<tarnwick::contract::SqliteStoreConfigurationDto>;
template struct tarnwick::base::json::Codec<tarnwick::contract::GithubStoreConfigurationDto>;
template struct tarnwick::base::json::Codec<tarnwick::contract::LinearStoreConfigurationDto>;
template struct tarnwick::base::json::Codec<tarnwick::contract::StoreConfigurationDto>;
template struct tarnwick::base::json::Codec<tarnwick::contract::StoreLoginDto>;
template struct tarnwick::base::json::Codec<tarnwick::contract::StoreActorProfileDto>;
template struct tarnwick::base::json::Codec<tarnwick::contract::DeletionModeDto>;
template struct tarnwick::base::json::Codec<tarnwick::contract::GrillingDeletionPolicyDto>;
template struct tarnwick::base::json::Codec<tarnwick::contract::StoreConnectionDto>;
template struct tarnwick::base::json::Codec<tarnwick::contract::StoreFailureDto>;
template struct tarnwick::base::json::Codec<tarnwick::contract::DeleteGrillingResponse>;
template struct tarnwick::base::json::Codec<tarnwick::contract::LinearStoreLoginResponse>;
template struct tarnwick::base::json::Codec<tarnwick::contract::RefreshLinearStoreLoginResponse>;
