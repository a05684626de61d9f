#include "contract/store_connection.h"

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
