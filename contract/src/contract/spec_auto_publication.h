#pragma once

// Automatic spec publication as the interface shows it, and the one strict input that changes
// it, StrictSetSpecAutoPublicationRequest.

#include <expected>
#include <string>
#include <variant>
#include <vector>

#include "contract/runtime_selection.h"

namespace tarnwick::contract {

enum class SpecAutoPublicationBlockedReasonDto {
  kPublisherUnavailable,
  kGithubCliUnavailable,
  kGithubSignedOut,
  kRepositoryUnavailable,
  kRepositoryMismatch,
  kAccountMismatch,
  kLinearConnectionUnavailable,
  kLinearSignedOut,
  kLinearTeamMismatch,
  kLinearActorMismatch,
};

inline auto json_table(json::Tag<SpecAutoPublicationBlockedReasonDto>) {
  using E = SpecAutoPublicationBlockedReasonDto;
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

// --- SpecAutoPublicationDestinationDto: tagged by `kind` -----------------------------------

struct GithubAutoPublicationDestinationDto {
  std::string host;
  std::string name_with_owner;
  std::string account_login;

  bool operator==(const GithubAutoPublicationDestinationDto&) const = default;
};

struct LinearAutoPublicationDestinationDto {
  std::string store_connection_id;
  std::string connection_name;
  std::string team_id;
  std::string actor_display_name;

  bool operator==(const LinearAutoPublicationDestinationDto&) const = default;
};

using SpecAutoPublicationDestinationDto =
    std::variant<GithubAutoPublicationDestinationDto, LinearAutoPublicationDestinationDto>;

inline auto json_table(json::Tag<GithubAutoPublicationDestinationDto>) {
  using T = GithubAutoPublicationDestinationDto;
  return json::record<T>("GithubAutoPublicationDestinationDto", json::field("host", &T::host),
                         json::field("nameWithOwner", &T::name_with_owner),
                         json::field("accountLogin", &T::account_login));
}

inline auto json_table(json::Tag<LinearAutoPublicationDestinationDto>) {
  using T = LinearAutoPublicationDestinationDto;
  return json::record<T>("LinearAutoPublicationDestinationDto",
                         json::field("storeConnectionId", &T::store_connection_id),
                         json::field("connectionName", &T::connection_name),
                         json::field("teamId", &T::team_id),
                         json::field("actorDisplayName", &T::actor_display_name));
}

inline auto json_table(json::Tag<SpecAutoPublicationDestinationDto>) {
  return json::inner_tagged<SpecAutoPublicationDestinationDto>(
      "SpecAutoPublicationDestinationDto", "kind",
      json::fields<GithubAutoPublicationDestinationDto>("github"),
      json::fields<LinearAutoPublicationDestinationDto>("linear"));
}

// --- SpecAutoPublicationAuthorityStatusDto: tagged by `state` ------------------------------

struct AuthorityHealthyDto {
  bool operator==(const AuthorityHealthyDto&) const = default;
};

struct AuthorityBlockedDto {
  SpecAutoPublicationBlockedReasonDto reason =
      SpecAutoPublicationBlockedReasonDto::kPublisherUnavailable;

  bool operator==(const AuthorityBlockedDto&) const = default;
};

using SpecAutoPublicationAuthorityStatusDto =
    std::variant<AuthorityHealthyDto, AuthorityBlockedDto>;

inline auto json_table(json::Tag<AuthorityBlockedDto>) {
  return json::record<AuthorityBlockedDto>("AuthorityBlockedDto",
                                           json::field("reason", &AuthorityBlockedDto::reason));
}

inline auto json_table(json::Tag<SpecAutoPublicationAuthorityStatusDto>) {
  return json::inner_tagged<SpecAutoPublicationAuthorityStatusDto>(
      "SpecAutoPublicationAuthorityStatusDto", "state",
      json::unit<AuthorityHealthyDto>("healthy"), json::fields<AuthorityBlockedDto>("blocked"));
}

// --- SpecAutoPublicationSettingDto: tagged by `state` --------------------------------------

struct SpecAutoPublicationOffDto {
  bool operator==(const SpecAutoPublicationOffDto&) const = default;
};

struct SpecAutoPublicationEnabledDto {
  SpecAutoPublicationDestinationDto destination;
  SpecAutoPublicationAuthorityStatusDto status;

  bool operator==(const SpecAutoPublicationEnabledDto&) const = default;
};

using SpecAutoPublicationSettingDto =
    std::variant<SpecAutoPublicationOffDto, SpecAutoPublicationEnabledDto>;

inline auto json_table(json::Tag<SpecAutoPublicationEnabledDto>) {
  using T = SpecAutoPublicationEnabledDto;
  return json::record<T>("SpecAutoPublicationEnabledDto",
                         json::field("destination", &T::destination),
                         json::field("status", &T::status));
}

inline auto json_table(json::Tag<SpecAutoPublicationSettingDto>) {
  return json::inner_tagged<SpecAutoPublicationSettingDto>(
      "SpecAutoPublicationSettingDto", "state", json::unit<SpecAutoPublicationOffDto>("off"),
      json::fields<SpecAutoPublicationEnabledDto>("enabled"));
}

// --- SpecAutoPublicationGithubSetupDto: tagged by `state` ----------------------------------

struct GithubSetupAvailableDto {
  std::string account_login;

  bool operator==(const GithubSetupAvailableDto&) const = default;
};

struct GithubSetupBlockedDto {
  SpecAutoPublicationBlockedReasonDto reason =
      SpecAutoPublicationBlockedReasonDto::kPublisherUnavailable;

  bool operator==(const GithubSetupBlockedDto&) const = default;
};

using SpecAutoPublicationGithubSetupDto =
    std::variant<GithubSetupAvailableDto, GithubSetupBlockedDto>;

inline auto json_table(json::Tag<GithubSetupAvailableDto>) {
  return json::record<GithubSetupAvailableDto>(
      "GithubSetupAvailableDto",
      json::field("accountLogin", &GithubSetupAvailableDto::account_login));
}

inline auto json_table(json::Tag<GithubSetupBlockedDto>) {
  return json::record<GithubSetupBlockedDto>("GithubSetupBlockedDto",
                                             json::field("reason", &GithubSetupBlockedDto::reason));
}

inline auto json_table(json::Tag<SpecAutoPublicationGithubSetupDto>) {
  return json::inner_tagged<SpecAutoPublicationGithubSetupDto>(
      "SpecAutoPublicationGithubSetupDto", "state",
      json::fields<GithubSetupAvailableDto>("availableToChooseFolder"),
      json::fields<GithubSetupBlockedDto>("blocked"));
}

// --- SpecAutoPublicationLinearOptionDto: tagged by `state` ---------------------------------

struct LinearOptionAvailableDto {
  std::string selection_id;  // what the set request passes back
  std::string store_connection_id;
  std::string connection_name;
  std::string team_id;
  std::string actor_display_name;

  bool operator==(const LinearOptionAvailableDto&) const = default;
};

struct LinearOptionBlockedDto {
  std::string store_connection_id;
  std::string connection_name;
  std::string team_id;
  SpecAutoPublicationBlockedReasonDto reason =
      SpecAutoPublicationBlockedReasonDto::kPublisherUnavailable;

  bool operator==(const LinearOptionBlockedDto&) const = default;
};

using SpecAutoPublicationLinearOptionDto =
    std::variant<LinearOptionAvailableDto, LinearOptionBlockedDto>;

inline auto json_table(json::Tag<LinearOptionAvailableDto>) {
  using T = LinearOptionAvailableDto;
  return json::record<T>("LinearOptionAvailableDto", json::field("selectionId", &T::selection_id),
                         json::field("storeConnectionId", &T::store_connection_id),
                         json::field("connectionName", &T::connection_name),
                         json::field("teamId", &T::team_id),
                         json::field("actorDisplayName", &T::actor_display_name));
}

inline auto json_table(json::Tag<LinearOptionBlockedDto>) {
  using T = LinearOptionBlockedDto;
  return json::record<T>("LinearOptionBlockedDto",
                         json::field("storeConnectionId", &T::store_connection_id),
                         json::field("connectionName", &T::connection_name),
                         json::field("teamId", &T::team_id), json::field("reason", &T::reason));
}

inline auto json_table(json::Tag<SpecAutoPublicationLinearOptionDto>) {
  return json::inner_tagged<SpecAutoPublicationLinearOptionDto>(
      "SpecAutoPublicationLinearOptionDto", "state",
      json::fields<LinearOptionAvailableDto>("available"),
      json::fields<LinearOptionBlockedDto>("blocked"));
}

// --- Results ------------------------------------------------------------------------------

struct SpecAutoPublicationSettingsDto {
  SpecAutoPublicationSettingDto setting;
  SpecAutoPublicationGithubSetupDto github;
  std::vector<SpecAutoPublicationLinearOptionDto> linear;

  bool operator==(const SpecAutoPublicationSettingsDto&) const = default;
};

inline auto json_table(json::Tag<SpecAutoPublicationSettingsDto>) {
  using T = SpecAutoPublicationSettingsDto;
  return json::record<T>("SpecAutoPublicationSettingsDto", json::field("setting", &T::setting),
                         json::field("github", &T::github), json::field("linear", &T::linear));
}

struct SpecAutoPublicationGithubInspectionDto {
  std::string capability_id;  // one use: the set request presents it to choose this folder
  std::string host;
  std::string name_with_owner;
  std::string account_login;

  bool operator==(const SpecAutoPublicationGithubInspectionDto&) const = default;
};

inline auto json_table(json::Tag<SpecAutoPublicationGithubInspectionDto>) {
  using T = SpecAutoPublicationGithubInspectionDto;
  return json::record<T>("SpecAutoPublicationGithubInspectionDto",
                         json::field("capabilityId", &T::capability_id),
                         json::field("host", &T::host),
                         json::field("nameWithOwner", &T::name_with_owner),
                         json::field("accountLogin", &T::account_login));
}

// --- StrictSetSpecAutoPublicationRequest: tagged by `state`, refuses every other member ----

struct SetSpecAutoPublicationOff {
  bool operator==(const SetSpecAutoPublicationOff&) const = default;
};

struct SetSpecAutoPublicationGithub {
  std::string capability_id;

  bool operator==(const SetSpecAutoPublicationGithub&) const = default;
};

struct SetSpecAutoPublicationLinear {
  std::string selection_id;

  bool operator==(const SetSpecAutoPublicationLinear&) const = default;
};

using StrictSetSpecAutoPublicationRequest =
    std::variant<SetSpecAutoPublicationOff, SetSpecAutoPublicationGithub,
                 SetSpecAutoPublicationLinear>;

// `off` is an empty strict record rather than a unit variant, so that a member beside the tag is
// refused ("there are no fields") instead of skipped.
inline auto json_table(json::Tag<SetSpecAutoPublicationOff>) {
  return json::record<SetSpecAutoPublicationOff>("SetSpecAutoPublicationOff").strict();
}

inline auto json_table(json::Tag<SetSpecAutoPublicationGithub>) {
  return json::record<SetSpecAutoPublicationGithub>(
             "SetSpecAutoPublicationGithub",
             json::field("capabilityId", &SetSpecAutoPublicationGithub::capability_id))
      .strict();
}

inline auto json_table(json::Tag<SetSpecAutoPublicationLinear>) {
  return json::record<SetSpecAutoPublicationLinear>(
             "SetSpecAutoPublicationLinear",
             json::field("selectionId", &SetSpecAutoPublicationLinear::selection_id))
      .strict();
}

inline auto json_table(json::Tag<StrictSetSpecAutoPublicationRequest>) {
  return json::inner_tagged<StrictSetSpecAutoPublicationRequest>(
      "StrictSetSpecAutoPublicationRequest", "state",
      json::fields<SetSpecAutoPublicationOff>("off", "Off"),
      json::fields<SetSpecAutoPublicationGithub>("github", "Github"),
      json::fields<SetSpecAutoPublicationLinear>("linear", "Linear"));
}

[[nodiscard]] std::expected<StrictSetSpecAutoPublicationRequest, json::Error>
read_set_spec_auto_publication_request(const json::Value& value);

}  // namespace tarnwick::contract

// Each codec below is compiled once, in contract/spec_auto_publication.cpp, instead of in every
// unit that reads or writes the record.
extern template struct tarnwick::base::json::Codec<
    tarnwick::contract::SpecAutoPublicationBlockedReasonDto>;
extern template struct tarnwick::base::json::Codec<
    tarnwick::contract::GithubAutoPublicationDestinationDto>;
extern template struct tarnwick::base::json::Codec<
    tarnwick::contract::LinearAutoPublicationDestinationDto>;
extern template struct tarnwick::base::json::Codec<
    tarnwick::contract::SpecAutoPublicationDestinationDto>;
extern template struct tarnwick::base::json::Codec<tarnwick::contract::AuthorityBlockedDto>;
extern template struct tarnwick::base::json::Codec<
    tarnwick::contract::SpecAutoPublicationAuthorityStatusDto>;
extern template struct tarnwick::base::json::Codec<
    tarnwick::contract::SpecAutoPublicationEnabledDto>;
extern template struct tarnwick::base::json::Codec<
    tarnwick::contract::SpecAutoPublicationSettingDto>;
extern template struct tarnwick::base::json::Codec<tarnwick::contract::GithubSetupAvailableDto>;
extern template struct tarnwick::base::json::Codec<tarnwick::contract::GithubSetupBlockedDto>;
extern template struct tarnwick::base::json::Codec<
    tarnwick::contract::SpecAutoPublicationGithubSetupDto>;
extern template struct tarnwick::base::json::Codec<tarnwick::contract::LinearOptionAvailableDto>;
extern template struct tarnwick::base::json::Codec<tarnwick::contract::LinearOptionBlockedDto>;
extern template struct tarnwick::base::json::Codec<
    tarnwick::contract::SpecAutoPublicationLinearOptionDto>;
extern template struct tarnwick::base::json::Codec<
    tarnwick::contract::SpecAutoPublicationSettingsDto>;
extern template struct tarnwick::base::json::Codec<
    tarnwick::contract::SpecAutoPublicationGithubInspectionDto>;
extern template struct tarnwick::base::json::Codec<tarnwick::contract::SetSpecAutoPublicationOff>;
extern template struct tarnwick::base::json::Codec<
    tarnwick::contract::SetSpecAutoPublicationGithub>;
extern template struct tarnwick::base::json::Codec<
    tarnwick::contract::SetSpecAutoPublicationLinear>;
extern template struct tarnwick::base::json::Codec<
    tarnwick::contract::StrictSetSpecAutoPublicationRequest>;
