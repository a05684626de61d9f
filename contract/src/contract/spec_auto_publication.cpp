#include "contract/spec_auto_publication.h"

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
