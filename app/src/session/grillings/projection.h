#pragma once

// Pure conversions from stored values to the records the interface reads: a Grilling with its
// threads, questions, answers, attachments and Drives, the question-queue entry, the Drive
// execution record, and the Store Connection values (configuration, deletion policy). They load,
// save and change nothing, so any thread may call them.
//
// A Due Drive is shown as waiting_for_connection or incompatible_runtime only when the caller's
// readiness map says so; the snapshot builds that map for active Grillings only.

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "config/store_connections.h"
#include "contract/drive.h"
#include "contract/grilling.h"
#include "contract/runtime_capability.h"
#include "contract/runtime_selection.h"
#include "contract/store_connection.h"
#include "contract/workspace.h"
#include "grilling/grilling.h"
#include "harness/account.h"
#include "session/grillings/session.h"
#include "store/identity.h"

namespace tarnwick::session {

inline constexpr std::string_view kAttachmentRejectionWarning =
    "Files were not added because another Answer used the remaining attachment space.";

// Drive id to what holds that Due Drive back (kWaitingForConnection or kIncompatibleRuntime).
using ReadinessMap = std::unordered_map<grilling::DriveId, DriveExecutionStatus>;
// Store authority id to the Store Connection id of the first connected store with it.
using AuthorityMap = std::unordered_map<std::string, std::string>;

contract::RuntimeSelectionDto project_runtime_selection(
    const grilling::RuntimeSelection& selection);
contract::AttachmentMetadataDto project_attachment(const grilling::FileAttachment& attachment);
contract::AnswerDto project_answer(const grilling::AnswerSubmission& answer, bool selected);
contract::QuestionDto project_question(const grilling::Question& question);
contract::QuestionThreadDto project_thread(const grilling::QuestionThread& thread);
contract::DriveDto project_drive(const grilling::Drive& drive,
                                 std::optional<DriveExecutionStatus> readiness,
                                 const std::vector<grilling::QuestionThread>& threads);
contract::GrillingDto project_grilling(const grilling::Grilling& g,
                                       std::string_view store_connection_id,
                                       std::optional<std::string_view> current_user,
                                       const ReadinessMap& readiness,
                                       const AuthorityMap& authorities);
contract::GrillingDto project_grilling(const LocatedGrilling& located,
                                       std::optional<std::string_view> current_user,
                                       const ReadinessMap& readiness,
                                       const AuthorityMap& authorities);
contract::QuestionQueueRefDto project_queue_ref(const grilling::Grilling& g,
                                                std::string_view store_connection_id,
                                                const grilling::QuestionThread& thread,
                                                const grilling::Question& question,
                                                std::optional<std::string_view> current_user);
contract::DriveExecutionStatusDto project_execution_status(DriveExecutionStatus status);
contract::DriveExecutionDto project_execution(const DriveExecution& execution);

contract::StoreConfigurationDto project_store_configuration(
    const config::StoreConnectionKind& kind);
contract::GrillingDeletionPolicyDto project_deletion_policy(const store::DeletionMode& mode);

// The account record the interface shows for one agent tool, with its sign-in command.
contract::HarnessAccountStatusDto project_harness_account_status(
    const harness::HarnessAccountStatus& status);

// "~/" followed by anything is joined to the home folder; every other path is returned as is.
[[nodiscard]] std::expected<std::string, GrillingCommandError> expand_sqlite_home_path(
    std::string_view path, const std::optional<std::filesystem::path>& home);

// Which harness and provider pairs a spec draft can be generated with.
bool spec_generation_runtime_supported(std::string_view harness, std::string_view provider);

// The readiness of a Grilling's live Due Drives as a snapshot shows it (waiting for the runner's
// connection, or an incompatible runtime); Drives left out need no mark.
ReadinessMap readiness_of(GrillingSession& session, const grilling::Grilling& g,
                          const contract::RuntimeCapabilityChainDto& chain, bool leased);

}  // namespace tarnwick::session
