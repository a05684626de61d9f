#include "contract/drive.h"

template struct tarnwick::base::json::Codec<tarnwick::contract::DriveTargetDto>;
template struct tarnwick::base::json::Codec<tarnwick::contract::DriveStatusDto>;
template struct tarnwick::base::json::Codec<tarnwick::contract::DriveUsageScopeDto>;
template struct tarnwick::base::json::Codec<tarnwick::contract::DriveUsageReportedDto>;
template struct tarnwick::base::json::Codec<tarnwick::contract::DriveUsageReportDto>;
template struct tarnwick::base::json::Codec<tarnwick::contract::DriveExecutionRecordDto>;
template struct tarnwick::base::json::Codec<tarnwick::contract::InitialDriveQuestionDto>;
template struct tarnwick::base::json::Codec<tarnwick::contract::InitialQuestionsResultDto>;
template struct tarnwick::base::json::Codec<tarnwick::contract::NextQuestionResultDto>;
template struct tarnwick::base::json::Codec<tarnwick::contract::SpawnQuestionThreadResultDto>;
template struct tarnwick::base::json::Codec<tarnwick::contract::ResolvedUnderstandingResultDto>;
template struct tarnwick::base::json::Codec<tarnwick::contract::GrillingOutcomeResultDto>;
template struct tarnwick::base::json::Codec<tarnwick::contract::QuestionDrivePrimaryDto>;
template struct tarnwick::base::json::Codec<tarnwick::contract::StillOpenAssessmentDto>;
template struct tarnwick::base::json::Codec<tarnwick::contract::ResolvedAssessmentDto>;
template struct tarnwick::base::json::Codec<tarnwick::contract::RelatedQuestionAssessmentDto>;
template struct tarnwick::base::json::Codec<tarnwick::contract::QuestionDriveResultDto>;
template struct tarnwick::base::json::Codec<tarnwick::contract::DriveResultDto>;
template struct tarnwick::base::json::Codec<tarnwick::contract::DriveDto>;
template struct tarnwick::base::json::Codec<tarnwick::contract::DriveExecutionStatusDto>;
template struct tarnwick::base::json::Codec<tarnwick::contract::DriveExecutionDto>;
template struct tarnwick::base::json::Codec<tarnwick::contract::DriveProgressDto>;
