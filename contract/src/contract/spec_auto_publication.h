/*
 * Declares the records the interface shows for automatic spec publication and the one request that
 * changes it. Each choice between shapes is a std::variant of small structs, one per tag value,
 * and the tables in spec_auto_publication.cpp set the tag key and names. The results nest these
 * variants: SpecAutoPublicationSettingsDto holds the current setting, the GitHub setup and a list
 * of Linear options. The request picks off, GitHub by a capability id or Linear by a selection id,
 * and read_set_spec_auto_publication_request returns it or a json::Error.
 */
#pragma once

// Automatic spec publication as the interface shows it, and the one strict input that changes
// it, StrictSetSpecAutoPublicationRequest.

#include <expected>
#include <string>
#include <variant>
#include <vector>

#include "contract/runtime_selection.h"

namespace tarnwick::contract {

// The authority status, the GitHub setup and each Linear option share this one reason set, and
// each of their blocked records defaults to kPublisherUnavailable.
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

json::NameTable<SpecAutoPublicationBlockedReasonDto> json_table(
    json::Tag<SpecAutoPublicationBlockedReasonDto>);

// --- SpecAutoPublicationDestinationDto: tagged by `kind` -----------------------------------

struct GithubAutoPublicationDestinationDto {
  std::string host;
  std::string name_with_owner;
  std::string account_login;

  bool operator==(const GithubAutoPublicationDestinationDto&) const = default;
};

// Has no selection id. That id exists only on LinearOptionAvailableDto, which otherwise carries
// these same four members.
struct LinearAutoPublicationDestinationDto {
  std::string store_connection_id;
  std::string connection_name;
  std::string team_id;
  std::string actor_display_name;

  bool operator==(const LinearAutoPublicationDestinationDto&) const = default;
};

using SpecAutoPublicationDestinationDto =
    std::variant<GithubAutoPublicationDestinationDto, LinearAutoPublicationDestinationDto>;

json::RecordTable<GithubAutoPublicationDestinationDto> json_table(
    json::Tag<GithubAutoPublicationDestinationDto>);

json::RecordTable<LinearAutoPublicationDestinationDto> json_table(
    json::Tag<LinearAutoPublicationDestinationDto>);

json::InnerTaggedTable<SpecAutoPublicationDestinationDto> json_table(
    json::Tag<SpecAutoPublicationDestinationDto>);

// --- SpecAutoPublicationAuthorityStatusDto: tagged by `state` ------------------------------

struct AuthorityHealthyDto {
  // The healthy alternative carries nothing beyond its tag. Being the first alternative, it is
  // what a default-built SpecAutoPublicationAuthorityStatusDto holds.
  bool operator==(const AuthorityHealthyDto&) const = default;
};

struct AuthorityBlockedDto {
  // Without this initialiser, a default-initialised record would hold an indeterminate reason.
  SpecAutoPublicationBlockedReasonDto reason =
      SpecAutoPublicationBlockedReasonDto::kPublisherUnavailable;

  bool operator==(const AuthorityBlockedDto&) const = default;
};

using SpecAutoPublicationAuthorityStatusDto =
    std::variant<AuthorityHealthyDto, AuthorityBlockedDto>;

// AuthorityHealthyDto has no table, because the status table writes it as a unit alternative.
json::RecordTable<AuthorityBlockedDto> json_table(json::Tag<AuthorityBlockedDto>);

json::InnerTaggedTable<SpecAutoPublicationAuthorityStatusDto> json_table(
    json::Tag<SpecAutoPublicationAuthorityStatusDto>);

// --- SpecAutoPublicationSettingDto: tagged by `state` --------------------------------------

struct SpecAutoPublicationOffDto {
  // First alternative of SpecAutoPublicationSettingDto, so a default-built setting is off. Like
  // AuthorityHealthyDto, it has no table of its own.
  bool operator==(const SpecAutoPublicationOffDto&) const = default;
};

struct SpecAutoPublicationEnabledDto {
  // A default-built enabled record holds a GitHub destination with empty strings and a healthy
  // status, because both variants start at their first alternative.
  SpecAutoPublicationDestinationDto destination;
  SpecAutoPublicationAuthorityStatusDto status;

  bool operator==(const SpecAutoPublicationEnabledDto&) const = default;
};

using SpecAutoPublicationSettingDto =
    std::variant<SpecAutoPublicationOffDto, SpecAutoPublicationEnabledDto>;

json::RecordTable<SpecAutoPublicationEnabledDto> json_table(
    json::Tag<SpecAutoPublicationEnabledDto>);

json::InnerTaggedTable<SpecAutoPublicationSettingDto> json_table(
    json::Tag<SpecAutoPublicationSettingDto>);

// --- SpecAutoPublicationGithubSetupDto: tagged by `state` ----------------------------------

struct GithubSetupAvailableDto {
  // Only the available alternative carries an account login. A blocked setup has only its reason.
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

json::RecordTable<GithubSetupAvailableDto> json_table(json::Tag<GithubSetupAvailableDto>);

json::RecordTable<GithubSetupBlockedDto> json_table(json::Tag<GithubSetupBlockedDto>);

json::InnerTaggedTable<SpecAutoPublicationGithubSetupDto> json_table(
    json::Tag<SpecAutoPublicationGithubSetupDto>);

// --- SpecAutoPublicationLinearOptionDto: tagged by `state` ---------------------------------

struct LinearOptionAvailableDto {
  std::string selection_id;  // what the set request passes back
  std::string store_connection_id;
  std::string connection_name;
  std::string team_id;
  std::string actor_display_name;

  bool operator==(const LinearOptionAvailableDto&) const = default;
};

// Has no selection_id, so a blocked option can be shown but cannot be named in
// SetSpecAutoPublicationLinear.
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

json::RecordTable<LinearOptionAvailableDto> json_table(json::Tag<LinearOptionAvailableDto>);

json::RecordTable<LinearOptionBlockedDto> json_table(json::Tag<LinearOptionBlockedDto>);

json::InnerTaggedTable<SpecAutoPublicationLinearOptionDto> json_table(
    json::Tag<SpecAutoPublicationLinearOptionDto>);

// --- Results ------------------------------------------------------------------------------

struct SpecAutoPublicationSettingsDto {
  // By default the settings hold off, an available GitHub setup with an empty login, and no Linear
  // options.
  SpecAutoPublicationSettingDto setting;
  SpecAutoPublicationGithubSetupDto github;
  std::vector<SpecAutoPublicationLinearOptionDto> linear;

  bool operator==(const SpecAutoPublicationSettingsDto&) const = default;
};

json::RecordTable<SpecAutoPublicationSettingsDto> json_table(
    json::Tag<SpecAutoPublicationSettingsDto>);

// Compared with GithubSetupAvailableDto, this adds host, name_with_owner and the capability id
// that the GitHub set request needs.
struct SpecAutoPublicationGithubInspectionDto {
  std::string capability_id;  // one use: the set request presents it to choose this folder
  std::string host;
  std::string name_with_owner;
  std::string account_login;

  bool operator==(const SpecAutoPublicationGithubInspectionDto&) const = default;
};

json::RecordTable<SpecAutoPublicationGithubInspectionDto> json_table(
    json::Tag<SpecAutoPublicationGithubInspectionDto>);

// --- StrictSetSpecAutoPublicationRequest: tagged by `state`, refuses every other member ----

struct SetSpecAutoPublicationOff {
  // Has the same empty shape as SpecAutoPublicationOffDto but is a separate type, so the request's
  // off can be strict while the displayed off skips extra members.
  bool operator==(const SetSpecAutoPublicationOff&) const = default;
};

struct SetSpecAutoPublicationGithub {
  // The request carries no host or repository, only the id taken from
  // SpecAutoPublicationGithubInspectionDto.
  std::string capability_id;

  bool operator==(const SetSpecAutoPublicationGithub&) const = default;
};

struct SetSpecAutoPublicationLinear {
  // Takes LinearOptionAvailableDto::selection_id.
  std::string selection_id;

  bool operator==(const SetSpecAutoPublicationLinear&) const = default;
};

using StrictSetSpecAutoPublicationRequest =
    std::variant<SetSpecAutoPublicationOff, SetSpecAutoPublicationGithub,
                 SetSpecAutoPublicationLinear>;

// `off` is an empty strict record rather than a unit variant, so that a member beside the tag is
// refused ("there are no fields") instead of skipped.
json::RecordTable<SetSpecAutoPublicationOff> json_table(json::Tag<SetSpecAutoPublicationOff>);

json::RecordTable<SetSpecAutoPublicationGithub> json_table(json::Tag<SetSpecAutoPublicationGithub>);

json::RecordTable<SetSpecAutoPublicationLinear> json_table(json::Tag<SetSpecAutoPublicationLinear>);

// The alternatives come in the same order as the tag names in its table: off, github, linear. A
// default-built request is off.
json::InnerTaggedTable<StrictSetSpecAutoPublicationRequest> json_table(
    json::Tag<StrictSetSpecAutoPublicationRequest>);

// The result holds either the request or a json::Error, and [[nodiscard]] makes ignoring it a
// compiler warning.
[[nodiscard]] std::expected<StrictSetSpecAutoPublicationRequest, json::Error>
read_set_spec_auto_publication_request(const json::Value& value);

}  // namespace tarnwick::contract

// Each codec below is compiled once, in contract/spec_auto_publication.cpp, instead of in every
// unit that reads or writes the record.
extern template struct tarnwick::base::json::Codec<
    tarnwick::contract::SpecAutoPublicationBlockedReasonDto>;
// Matches the explicit instantiations in spec_auto_publication.cpp one for one.
// AuthorityHealthyDto and SpecAutoPublicationOffDto have no line in either list, since neither has
// a table of its own.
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
