#include "contract/grilling.h"

template struct tarnwick::base::json::Codec<tarnwick::contract::GrillingLifecycleDto>;
template struct tarnwick::base::json::Codec<tarnwick::contract::StoreCopyStateDto>;
template struct tarnwick::base::json::Codec<tarnwick::contract::QuestionThreadStateDto>;
template struct tarnwick::base::json::Codec<tarnwick::contract::ChoiceSelectionModeDto>;
template struct tarnwick::base::json::Codec<tarnwick::contract::AnswerDispositionDto>;
template struct tarnwick::base::json::Codec<tarnwick::contract::QuestionTurnDto>;
template struct tarnwick::base::json::Codec<tarnwick::contract::QuestionOptionDto>;
template struct tarnwick::base::json::Codec<tarnwick::contract::MultipleChoicePresentationDto>;
template struct tarnwick::base::json::Codec<tarnwick::contract::QuestionPresentationDto>;
template struct tarnwick::base::json::Codec<tarnwick::contract::ChoiceAnswerResponseDto>;
template struct tarnwick::base::json::Codec<tarnwick::contract::AttachmentMetadataDto>;
template struct tarnwick::base::json::Codec<tarnwick::contract::AnswerDto>;
template struct tarnwick::base::json::Codec<tarnwick::contract::QuestionDto>;
template struct tarnwick::base::json::Codec<tarnwick::contract::QuestionThreadDto>;
template struct tarnwick::base::json::Codec<tarnwick::contract::GrillingDto>;
template struct tarnwick::base::json::Codec<tarnwick::contract::BeginGrillingResponse>;
template struct tarnwick::base::json::Codec<tarnwick::contract::SubmitAnswerResponse>;
template struct tarnwick::base::json::Codec<tarnwick::contract::RetryDriveResponse>;
template struct tarnwick::base::json::Codec<tarnwick::contract::MigrationResponse>;
