#pragma once

// Both directions between a Grilling and its agent: the check that the Drive handed to a runner
// is the one to run, the agent's view of the Grilling (the Drive context), and the agent's
// validated answer back into the Grilling's Drive result, checked against the Drive's target.
// Every refusal is DriveFailed, without detail. Pure functions; any thread.

#include <expected>
#include <optional>
#include <span>

#include "grilling/grilling.h"
#include "harness/answer.h"
#include "harness/drive_context.h"
#include "session/runners/drive_runner.h"

namespace tarnwick::session {

inline constexpr std::string_view kRejectedAttachmentsText =
    "Files were not added because another Answer used the remaining attachment space.";

// The Drive's target when it is Running with the request's snapshot, and the snapshot's
// selected answer fits it (present and of the target's turn for a Question Drive, absent
// otherwise).
[[nodiscard]] std::expected<grilling::DriveTarget, DriveRunnerError> validated_target(
    const DomainDriveRequest& request);

[[nodiscard]] std::expected<harness::DriveContext, DriveRunnerError> build_drive_context(
    const DomainDriveRequest& request, const grilling::DriveTarget& target);

[[nodiscard]] std::expected<grilling::QuestionPresentation, DriveRunnerError>
map_generated_presentation(const harness::GeneratedQuestionPresentation& presentation);

[[nodiscard]] std::expected<grilling::DriveResult, DriveRunnerError> map_result(
    const grilling::DriveTarget& target, std::span<const grilling::QuestionTurnRef> related_turns,
    const harness::StructuredDriveResult& answer);

}  // namespace tarnwick::session
