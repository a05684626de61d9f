/*
 * Gives every automatic-publication record its JSON shape and compiles each codec once. Plain
 * records map members to camelCase keys. The six variant types use inner tagging: one key names
 * the alternative, and that alternative's members sit beside it in the same object. The
 * destination is tagged by kind and the other five by state. Only the three request alternatives
 * call .strict(), so only the set request refuses members it does not list.
 */
#include "contract/spec_auto_publication.h"

namespace tarnwick::contract {

json::NameTable<SpecAutoPublicationBlockedReasonDto> json_table(
    json::Tag<SpecAutoPublicationBlockedReasonDto>) {
  using E = SpecAutoPublicationBlockedReasonDto;
  // AuthorityBlockedDto, GithubSetupBlockedDto and LinearOptionBlockedDto all use this one
  // enumeration, so this single table writes the reason for every blocked shape. Renaming a string
  // changes the wire name for all three.
  return json::names<E>("SpecAutoPublicationBlockedReasonDto",
                        {{"publisherUnavailable", E::kPublisherUnavailable},
                         {"githubCliUnavailable", E::kGithubCliUnavailable},
                         {"githubSignedOut", E::kGithubSignedOut},
                         {"repositoryUnavailable", E::kRepositoryUnavailable},
                         {"repositoryMismatch", E::kRepositoryMismatch},
                         {"accountMismatch", E::kAccountMismatch},
                         {"linearConnectionUnavailable", E::kLinearConnectionUnavailable},
                         {"linearSignedOut", E::kLinearSignedOut},
                         {"linearTeamMismatch", E::kLinearTeamMismatch},
                         {"linearActorMismatch", E::kLinearActorMismatch}});
}

json::RecordTable<GithubAutoPublicationDestinationDto> json_table(
    json::Tag<GithubAutoPublicationDestinationDto>) {
  using T = GithubAutoPublicationDestinationDto;
  return json::record<T>("GithubAutoPublicationDestinationDto", json::field("host", &T::host),
                         json::field("nameWithOwner", &T::name_with_owner),
                         json::field("accountLogin", &T::account_login));
}

json::RecordTable<LinearAutoPublicationDestinationDto> json_table(
    json::Tag<LinearAutoPublicationDestinationDto>) {
  using T = LinearAutoPublicationDestinationDto;
  // Uses the same four keys as the matching members of LinearOptionAvailableDto, which adds only
  // selectionId.
  return json::record<T>("LinearAutoPublicationDestinationDto",
                         json::field("storeConnectionId", &T::store_connection_id),
                         json::field("connectionName", &T::connection_name),
                         json::field("teamId", &T::team_id),
                         json::field("actorDisplayName", &T::actor_display_name));
}

json::InnerTaggedTable<SpecAutoPublicationDestinationDto> json_table(
    json::Tag<SpecAutoPublicationDestinationDto>) {
  // A GitHub destination is written as one object with kind = "github" beside host, nameWithOwner
  // and accountLogin. On reading, the kind value picks which of the two record tables reads the
  // other members.
  return json::inner_tagged<SpecAutoPublicationDestinationDto>(
      "SpecAutoPublicationDestinationDto", "kind",
      json::fields<GithubAutoPublicationDestinationDto>("github"),
      json::fields<LinearAutoPublicationDestinationDto>("linear"));
}

json::RecordTable<AuthorityBlockedDto> json_table(json::Tag<AuthorityBlockedDto>) {
  // The reason goes through the blocked-reason NameTable, so kGithubSignedOut is written as reason
  // = "githubSignedOut".
  return json::record<AuthorityBlockedDto>("AuthorityBlockedDto",
                                           json::field("reason", &AuthorityBlockedDto::reason));
}

json::InnerTaggedTable<SpecAutoPublicationAuthorityStatusDto> json_table(
    json::Tag<SpecAutoPublicationAuthorityStatusDto>) {
  // healthy is a unit alternative with no members, so it is written as just state = "healthy", and
  // a member beside that tag is skipped. blocked adds reason.
  return json::inner_tagged<SpecAutoPublicationAuthorityStatusDto>(
      "SpecAutoPublicationAuthorityStatusDto", "state", json::unit<AuthorityHealthyDto>("healthy"),
      json::fields<AuthorityBlockedDto>("blocked"));
}

json::RecordTable<SpecAutoPublicationEnabledDto> json_table(
    json::Tag<SpecAutoPublicationEnabledDto>) {
  using T = SpecAutoPublicationEnabledDto;
  // Each member holds its own tagged object. A blocked GitHub setting therefore appears as state =
  // "enabled" with destination { kind = "github", ... } and status { state = "blocked", reason =
  // ... }. The inner state does not clash with the outer one because it sits in the nested object.
  return json::record<T>("SpecAutoPublicationEnabledDto",
                         json::field("destination", &T::destination),
                         json::field("status", &T::status));
}

json::InnerTaggedTable<SpecAutoPublicationSettingDto> json_table(
    json::Tag<SpecAutoPublicationSettingDto>) {
  // The displayed off is a unit alternative and skips stray members, unlike the strict
  // SetSpecAutoPublicationOff used by the request.
  return json::inner_tagged<SpecAutoPublicationSettingDto>(
      "SpecAutoPublicationSettingDto", "state", json::unit<SpecAutoPublicationOffDto>("off"),
      json::fields<SpecAutoPublicationEnabledDto>("enabled"));
}

json::RecordTable<GithubSetupAvailableDto> json_table(json::Tag<GithubSetupAvailableDto>) {
  return json::record<GithubSetupAvailableDto>(
      "GithubSetupAvailableDto",
      json::field("accountLogin", &GithubSetupAvailableDto::account_login));
}

json::RecordTable<GithubSetupBlockedDto> json_table(json::Tag<GithubSetupBlockedDto>) {
  return json::record<GithubSetupBlockedDto>("GithubSetupBlockedDto",
                                             json::field("reason", &GithubSetupBlockedDto::reason));
}

json::InnerTaggedTable<SpecAutoPublicationGithubSetupDto> json_table(
    json::Tag<SpecAutoPublicationGithubSetupDto>) {
  // The available tag here is availableToChooseFolder, while the Linear option table uses
  // available. Code that matches tags must use each table's own names.
  return json::inner_tagged<SpecAutoPublicationGithubSetupDto>(
      "SpecAutoPublicationGithubSetupDto", "state",
      json::fields<GithubSetupAvailableDto>("availableToChooseFolder"),
      json::fields<GithubSetupBlockedDto>("blocked"));
}

json::RecordTable<LinearOptionAvailableDto> json_table(json::Tag<LinearOptionAvailableDto>) {
  using T = LinearOptionAvailableDto;
  // selectionId is written under the same key that SetSpecAutoPublicationLinear reads back.
  return json::record<T>("LinearOptionAvailableDto", json::field("selectionId", &T::selection_id),
                         json::field("storeConnectionId", &T::store_connection_id),
                         json::field("connectionName", &T::connection_name),
                         json::field("teamId", &T::team_id),
                         json::field("actorDisplayName", &T::actor_display_name));
}

json::RecordTable<LinearOptionBlockedDto> json_table(json::Tag<LinearOptionBlockedDto>) {
  using T = LinearOptionBlockedDto;
  // Carries no selectionId or actorDisplayName. Its reason is written through the blocked-reason
  // NameTable.
  return json::record<T>("LinearOptionBlockedDto",
                         json::field("storeConnectionId", &T::store_connection_id),
                         json::field("connectionName", &T::connection_name),
                         json::field("teamId", &T::team_id), json::field("reason", &T::reason));
}

json::InnerTaggedTable<SpecAutoPublicationLinearOptionDto> json_table(
    json::Tag<SpecAutoPublicationLinearOptionDto>) {
  // Each element of SpecAutoPublicationSettingsDto::linear is written with this table, so one list
  // can mix available and blocked options, each tagged by its own state.
  return json::inner_tagged<SpecAutoPublicationLinearOptionDto>(
      "SpecAutoPublicationLinearOptionDto", "state",
      json::fields<LinearOptionAvailableDto>("available"),
      json::fields<LinearOptionBlockedDto>("blocked"));
}

json::RecordTable<SpecAutoPublicationSettingsDto> json_table(
    json::Tag<SpecAutoPublicationSettingsDto>) {
  using T = SpecAutoPublicationSettingsDto;
  return json::record<T>("SpecAutoPublicationSettingsDto", json::field("setting", &T::setting),
                         json::field("github", &T::github), json::field("linear", &T::linear));
}

json::RecordTable<SpecAutoPublicationGithubInspectionDto> json_table(
    json::Tag<SpecAutoPublicationGithubInspectionDto>) {
  using T = SpecAutoPublicationGithubInspectionDto;
  // capabilityId is also the key SetSpecAutoPublicationGithub reads, so the value can be sent back
  // under the same name.
  return json::record<T>(
      "SpecAutoPublicationGithubInspectionDto", json::field("capabilityId", &T::capability_id),
      json::field("host", &T::host), json::field("nameWithOwner", &T::name_with_owner),
      json::field("accountLogin", &T::account_login));
}

json::RecordTable<SetSpecAutoPublicationOff> json_table(json::Tag<SetSpecAutoPublicationOff>) {
  // For example, state = "off" with an extra member note is refused by this table, while the
  // displayed off alternative in SpecAutoPublicationSettingDto would skip note.
  return json::record<SetSpecAutoPublicationOff>("SetSpecAutoPublicationOff").strict();
}

json::RecordTable<SetSpecAutoPublicationGithub> json_table(
    json::Tag<SetSpecAutoPublicationGithub>) {
  // Beside state = "github", capabilityId is the only member accepted. The table fixes the set of
  // keys, not the value of the id.
  return json::record<SetSpecAutoPublicationGithub>(
             "SetSpecAutoPublicationGithub",
             json::field("capabilityId", &SetSpecAutoPublicationGithub::capability_id))
      .strict();
}

json::RecordTable<SetSpecAutoPublicationLinear> json_table(
    json::Tag<SetSpecAutoPublicationLinear>) {
  // Beside state = "linear", selectionId is the only member accepted.
  return json::record<SetSpecAutoPublicationLinear>(
             "SetSpecAutoPublicationLinear",
             json::field("selectionId", &SetSpecAutoPublicationLinear::selection_id))
      .strict();
}

json::InnerTaggedTable<StrictSetSpecAutoPublicationRequest> json_table(
    json::Tag<StrictSetSpecAutoPublicationRequest>) {
  // The three alternatives are named off, github and linear on the wire. These are the only
  // json::fields calls in this file that pass a second name.
  return json::inner_tagged<StrictSetSpecAutoPublicationRequest>(
      "StrictSetSpecAutoPublicationRequest", "state",
      json::fields<SetSpecAutoPublicationOff>("off", "Off"),
      json::fields<SetSpecAutoPublicationGithub>("github", "Github"),
      json::fields<SetSpecAutoPublicationLinear>("linear", "Linear"));
}

}  // namespace tarnwick::contract

// Each line pairs with an extern line at the end of spec_auto_publication.h, and both lists cover
// the same twenty types. A new type needs a line in both.
template struct tarnwick::base::json::Codec<
    tarnwick::contract::SpecAutoPublicationBlockedReasonDto>;
template struct tarnwick::base::json::Codec<
    tarnwick::contract::GithubAutoPublicationDestinationDto>;
template struct tarnwick::base::json::Codec<
    tarnwick::contract::LinearAutoPublicationDestinationDto>;
template struct tarnwick::base::json::Codec<tarnwick::contract::SpecAutoPublicationDestinationDto>;
template struct tarnwick::base::json::Codec<tarnwick::contract::AuthorityBlockedDto>;
template struct tarnwick::base::json::Codec<
    tarnwick::contract::SpecAutoPublicationAuthorityStatusDto>;
template struct tarnwick::base::json::Codec<tarnwick::contract::SpecAutoPublicationEnabledDto>;
template struct tarnwick::base::json::Codec<tarnwick::contract::SpecAutoPublicationSettingDto>;
template struct tarnwick::base::json::Codec<tarnwick::contract::GithubSetupAvailableDto>;
template struct tarnwick::base::json::Codec<tarnwick::contract::GithubSetupBlockedDto>;
template struct tarnwick::base::json::Codec<tarnwick::contract::SpecAutoPublicationGithubSetupDto>;
template struct tarnwick::base::json::Codec<tarnwick::contract::LinearOptionAvailableDto>;
template struct tarnwick::base::json::Codec<tarnwick::contract::LinearOptionBlockedDto>;
template struct tarnwick::base::json::Codec<tarnwick::contract::SpecAutoPublicationLinearOptionDto>;
template struct tarnwick::base::json::Codec<tarnwick::contract::SpecAutoPublicationSettingsDto>;
template struct tarnwick::base::json::Codec<
    tarnwick::contract::SpecAutoPublicationGithubInspectionDto>;
template struct tarnwick::base::json::Codec<tarnwick::contract::SetSpecAutoPublicationOff>;
template struct tarnwick::base::json::Codec<tarnwick::contract::SetSpecAutoPublicationGithub>;
template struct tarnwick::base::json::Codec<tarnwick::contract::SetSpecAutoPublicationLinear>;
template struct tarnwick::base::json::Codec<
    tarnwick::contract::StrictSetSpecAutoPublicationRequest>;
