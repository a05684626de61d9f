#include "contract/workspace.h"

template struct tarnwick::base::json::Codec<tarnwick::contract::QuestionQueueRefDto>;
template struct tarnwick::base::json::Codec<tarnwick::contract::GrillingWorkspaceDto>;
template struct tarnwick::base::json::Codec<tarnwick::contract::RefreshGrillingsResponse>;
