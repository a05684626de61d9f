#pragma once

// The Drive prompt: fixed rules, guidance for the kind of turn, and the complete durable snapshot
// of the Grilling ("DURABLE_GRILLING_CONTEXT") as pretty JSON with every object's keys sorted.
// The snapshot is complete on every Drive, resumed session or not. Pure; any thread.

#include <expected>
#include <span>
#include <string>

#include "harness/drive_context.h"
#include "harness/drive_error.h"
#include "harness/materialized_attachment.h"

namespace tarnwick::harness {

// `resumed` is true exactly when a stored session id is being passed to the agent. Fails with
// kWriteFailed when the snapshot cannot be written (a text that is not UTF-8).
[[nodiscard]] std::expected<std::string, DriveProtocolError> render_prompt(
    const DriveContext& context, bool resumed, std::span<const MaterializedAttachment> attachments);

}  // namespace tarnwick::harness
