/*
 * Turns domain Grillings into the contract DTOs the client receives: threads, questions, answers
 * and Drives, plus store configurations, deletion policies, harness account states and execution
 * statuses. project_grilling is the main path. It projects each thread, then looks up each Drive
 * in a readiness map, so a Due Drive can show as waiting or incompatible instead of plain due.
 * readiness_of builds that map from the session's answer for the Grilling's runtime selection and,
 * while the runner is leased, from the capability chain recorded at the lease. Everything else is
 * a stateless mapping or a small check on paths and runtime pairs.
 */
#include "session/grillings/projection.h"

#include <algorithm>

#include "base/overloaded.h"
#include "base/unicode.h"
#include "spec_source/spec_source.h"

namespace tarnwick::session {

namespace {

// An absent user is never the author; otherwise the two strings must match exactly, with no case
// folding.
bool is_author(const grilling::Grilling& grilling, std::optional<std::string_view> user) {
  return user.has_value() && *user == grilling.author;
}

// Free text carries no data. Multiple choice copies each option as its id string and label, in
// stored order. Any selection mode other than kMultiple is shown as single.
contract::QuestionPresentationDto project_presentation(
    const grilling::QuestionPresentation& presentation) {
  return std::visit(
      base::Overloaded{
          [](const grilling::question_presentation::FreeText&)
              -> contract::QuestionPresentationDto { return contract::FreeTextPresentationDto{}; },
          [](const grilling::question_presentation::MultipleChoice& choice)
              -> contract::QuestionPresentationDto {
            contract::MultipleChoicePresentationDto dto;
            dto.options.reserve(choice.options.size());
            for (const auto& option : choice.options) {
              dto.options.push_back({option.id.to_string(), option.label});
            }
            dto.allow_custom_response = choice.allow_custom_response;
            dto.selection_mode = choice.selection_mode == grilling::ChoiceSelectionMode::kMultiple
                                     ? contract::ChoiceSelectionModeDto::kMultiple
                                     : contract::ChoiceSelectionModeDto::kSingle;
            return dto;
          },
      },
      presentation);
}

// Only a Due status is refined by readiness. kWaitingForConnection and kIncompatibleRuntime
// replace it; any other readiness, or none, leaves kDue. The five other statuses map one to one,
// whatever readiness says.
contract::DriveStatusDto project_status(const grilling::DriveStatus& status,
                                        std::optional<DriveExecutionStatus> readiness) {
  using S = contract::DriveStatusDto;
  return std::visit(base::Overloaded{
                        [&](const grilling::drive_status::Due&) {
                          // Comparing an empty optional with an enumerator is false, so a Drive
                          // missing from the readiness map falls through to kDue.
                          if (readiness == DriveExecutionStatus::kWaitingForConnection) {
                            return S::kWaitingForConnection;
                          }
                          if (readiness == DriveExecutionStatus::kIncompatibleRuntime) {
                            return S::kIncompatibleRuntime;
                          }
                          return S::kDue;
                        },
                        [](const grilling::drive_status::Running&) { return S::kRunning; },
                        [](const grilling::drive_status::Interrupted&) { return S::kInterrupted; },
                        [](const grilling::drive_status::Failed&) { return S::kFailed; },
                        [](const grilling::drive_status::Cancelled&) { return S::kCancelled; },
                        [](const grilling::drive_status::Succeeded&) { return S::kSucceeded; },
                    },
                    status);
}

// A reported usage copies its token counts and its cost in micros unchanged. Any scope other than
// the harness conversation total is shown as per invocation. Unavailable becomes its own empty
// DTO, distinct from a report whose counts are all zero.
contract::DriveUsageReportDto project_usage(const grilling::DriveUsageReport& report) {
  return std::visit(
      base::Overloaded{
          [](const grilling::drive_usage_report::Reported& reported)
              -> contract::DriveUsageReportDto {
            const grilling::DriveUsage& u = reported.usage;
            return contract::DriveUsageReportedDto{
                u.input_tokens,
                u.cached_input_tokens,
                u.output_tokens,
                u.reasoning_output_tokens,
                u.estimated_usd_micros,
                u.scope == grilling::DriveUsageScope::kHarnessConversationTotal
                    ? contract::DriveUsageScopeDto::kHarnessConversationTotal
                    : contract::DriveUsageScopeDto::kInvocation};
          },
          [](const grilling::drive_usage_report::Unavailable&) -> contract::DriveUsageReportDto {
            return contract::DriveUsageUnavailableDto{};
          },
      },
      report);
}

// Questions and threads are paired by index: the i-th question takes the id of the i-th thread.
// For example, three questions with two threads give the third question an empty thread id instead
// of failing.
contract::InitialQuestionsResultDto project_initial(
    const std::vector<grilling::InitialQuestion>& questions,
    const std::vector<grilling::QuestionThread>& threads) {
  contract::InitialQuestionsResultDto dto;
  dto.questions.reserve(questions.size());
  for (std::size_t i = 0; i < questions.size(); ++i) {
    // A question without a thread of its position keeps an empty thread id.
    std::string thread_id = i < threads.size() ? threads[i].id.to_string() : std::string();
    dto.questions.push_back(
        {std::move(thread_id), questions[i].title, questions[i].body, questions[i].routed_to});
  }
  return dto;
}

// The primary part of a question Drive result maps to the same DTOs that the standalone
// next-question, spawn and resolved results use below, so the client reads both shapes alike.
contract::QuestionDrivePrimaryDto project_primary(const grilling::QuestionDrivePrimary& primary) {
  namespace p = grilling::question_drive_primary;
  return std::visit(
      base::Overloaded{
          [](const p::NextQuestion& next) -> contract::QuestionDrivePrimaryDto {
            return contract::NextQuestionResultDto{next.thread_id.to_string(), next.body,
                                                   next.routed_to};
          },
          [](const p::SpawnQuestionThread& spawn) -> contract::QuestionDrivePrimaryDto {
            return contract::SpawnQuestionThreadResultDto{spawn.source_thread_id.to_string(),
                                                          spawn.title, spawn.body, spawn.routed_to,
                                                          spawn.resolved_understanding};
          },
          [](const p::ResolvedUnderstanding& resolved) -> contract::QuestionDrivePrimaryDto {
            return contract::ResolvedUnderstandingResultDto{resolved.thread_id.to_string(),
                                                            resolved.body};
          },
      },
      primary);
}

// Each result variant maps to one DTO. Both initial-question forms go through project_initial, so
// the titled form's title is not sent here. NextQuestionWithPresentation is sent with the same
// three fields as a plain next question. `threads` is needed only by the initial forms, to give
// each question its thread id.
contract::DriveResultDto project_result(const grilling::DriveResult& result,
                                        const std::vector<grilling::QuestionThread>& threads) {
  namespace r = grilling::drive_result;
  using D = contract::DriveResultDto;
  return std::visit(
      base::Overloaded{
          [&](const r::InitialQuestions& initial) -> D {
            return project_initial(initial.questions, threads);
          },
          [&](const r::InitialQuestionsWithTitle& initial) -> D {
            return project_initial(initial.questions, threads);
          },
          [](const r::NextQuestion& next) -> D {
            return contract::NextQuestionResultDto{next.thread_id.to_string(), next.body,
                                                   next.routed_to};
          },
          [](const r::NextQuestionWithPresentation& next) -> D {
            return contract::NextQuestionResultDto{next.thread_id.to_string(), next.body,
                                                   next.routed_to};
          },
          [](const r::SpawnQuestionThread& spawn) -> D {
            return contract::SpawnQuestionThreadResultDto{spawn.source_thread_id.to_string(),
                                                          spawn.title, spawn.body, spawn.routed_to,
                                                          spawn.resolved_understanding};
          },
          [](const r::ResolvedUnderstanding& resolved) -> D {
            return contract::ResolvedUnderstandingResultDto{resolved.thread_id.to_string(),
                                                            resolved.body};
          },
          [](const r::GrillingOutcome& outcome) -> D {
            return contract::GrillingOutcomeResultDto{outcome.body};
          },
          [](const r::QuestionDrive& drive) -> D {
            // Assessments keep their order. StillOpen carries only the thread and turn; Resolved
            // also carries the understanding it reached.
            contract::QuestionDriveResultDto dto{project_primary(drive.primary), {}};
            for (const auto& assessment : drive.related_question_assessments) {
              dto.related_question_assessments.push_back(std::visit(
                  base::Overloaded{
                      [](const grilling::related_question_assessment::StillOpen& open)
                          -> contract::RelatedQuestionAssessmentDto {
                        return contract::StillOpenAssessmentDto{open.turn.thread_id.to_string(),
                                                                open.turn.turn};
                      },
                      [](const grilling::related_question_assessment::Resolved& resolved)
                          -> contract::RelatedQuestionAssessmentDto {
                        return contract::ResolvedAssessmentDto{resolved.turn.thread_id.to_string(),
                                                               resolved.turn.turn,
                                                               resolved.understanding};
                      },
                  },
                  assessment));
            }
            return dto;
          },
      },
      result);
}

// Maps a store authority to the connection id known for it. An authority absent from the map gives
// nullopt, which leaves the copy's counterpart store unset in the DTO instead of failing the
// projection.
std::optional<std::string> lookup(const AuthorityMap& authorities, const std::string& authority) {
  auto found = authorities.find(authority);
  if (found == authorities.end()) return std::nullopt;
  return found->second;
}

}  // namespace

// Copies the five selection fields as stored; nothing here checks them against what the runtime
// currently offers.
contract::RuntimeSelectionDto project_runtime_selection(
    const grilling::RuntimeSelection& selection) {
  return {selection.harness, selection.provider, selection.provider_connection, selection.model,
          selection.reasoning_level};
}

// Only the length of the content goes into the DTO; the content itself stays on the domain side.
contract::AttachmentMetadataDto project_attachment(const grilling::FileAttachment& attachment) {
  return {attachment.id.to_string(), attachment.name, attachment.media_type,
          attachment.content.size()};
}

// `selected` is decided by the caller, which compares with the question's selected answer. Only
// the aggregate-budget rejection produces the warning text; any other rejection value leaves the
// warning unset. The answer's order is copied so the client can sort answers as the Grilling
// numbered them.
contract::AnswerDto project_answer(const grilling::AnswerSubmission& answer, bool selected) {
  contract::AnswerDto dto;
  dto.id = answer.id.to_string();
  dto.answerer = answer.answerer;
  dto.body = answer.body;
  if (answer.choice_response) {
    contract::ChoiceAnswerResponseDto choice;
    for (const auto& id : answer.choice_response->selected_option_ids) {
      choice.selected_option_ids.push_back(id.to_string());
    }
    choice.custom_response = answer.choice_response->custom_response;
    dto.choice_response = std::move(choice);
  }
  dto.attachments.reserve(answer.attachments.size());
  for (const auto& file : answer.attachments) dto.attachments.push_back(project_attachment(file));
  if (answer.attachment_rejection == grilling::AttachmentRejection::kAggregateBudgetExceeded) {
    dto.attachment_rejection_warning = std::string(kAttachmentRejectionWarning);
  }
  dto.order = answer.order;
  dto.selected = selected;
  return dto;
}

// The selected-answer and producing-Drive ids stay unset when absent, rather than becoming
// strings. Each answer's selected flag compares the optional selected id with that answer's id,
// which is false for every answer while nothing is selected.
contract::QuestionDto project_question(const grilling::Question& question) {
  contract::QuestionDto dto;
  dto.thread_id = question.turn.thread_id.to_string();
  dto.turn = question.turn.turn;
  dto.number = question.number;
  dto.presentation = project_presentation(question.presentation);
  dto.body = question.body;
  dto.routed_to = question.routed_to;
  if (question.selected_answer) dto.selected_answer_id = question.selected_answer->to_string();
  if (question.produced_by_drive)
    dto.produced_by_drive_id = question.produced_by_drive->to_string();
  dto.superseded = question.superseded;
  dto.answers.reserve(question.answers.size());
  for (const auto& answer : question.answers) {
    dto.answers.push_back(project_answer(answer, question.selected_answer == answer.id));
  }
  return dto;
}

// Only the Resolved state sets the state and the understanding; any other state leaves the DTO
// defaults. The resolution source Drive is copied whenever present, independently of the state.
contract::QuestionThreadDto project_thread(const grilling::QuestionThread& thread) {
  contract::QuestionThreadDto dto;
  dto.id = thread.id.to_string();
  dto.title = thread.title;
  if (const auto* resolved =
          std::get_if<grilling::question_thread_state::Resolved>(&thread.state)) {
    dto.state = contract::QuestionThreadStateDto::kResolved;
    dto.understanding = resolved->understanding;
  }
  if (thread.resolution_source_drive_id) {
    dto.resolution_source_drive_id = thread.resolution_source_drive_id->to_string();
  }
  dto.superseded = thread.superseded;
  dto.questions.reserve(thread.questions.size());
  for (const auto& question : thread.questions) dto.questions.push_back(project_question(question));
  return dto;
}

// Only a Question target carries a thread id and turn; Initial and Outcome targets leave both
// unset. readiness only refines a Due status, and threads only serve an initial-questions result.
contract::DriveDto project_drive(const grilling::Drive& drive,
                                 std::optional<DriveExecutionStatus> readiness,
                                 const std::vector<grilling::QuestionThread>& threads) {
  contract::DriveDto dto;
  dto.id = drive.id.to_string();
  std::visit(base::Overloaded{
                 [&](const grilling::drive_target::Initial&) {
                   dto.target = contract::DriveTargetDto::kInitial;
                 },
                 [&](const grilling::drive_target::Question& question) {
                   dto.target = contract::DriveTargetDto::kQuestion;
                   dto.thread_id = question.turn.thread_id.to_string();
                   dto.turn = question.turn.turn;
                 },
                 [&](const grilling::drive_target::Outcome&) {
                   dto.target = contract::DriveTargetDto::kOutcome;
                 },
             },
             drive.target);
  dto.status = project_status(drive.status, readiness);
  // With a reason, the message is the fixed prefix followed by the reason. Without one, it is the
  // same sentence ending in a period. Non-failed Drives get no message.
  if (const auto* failed = std::get_if<grilling::drive_status::Failed>(&drive.status)) {
    dto.failure_message = failed->reason
                              ? "The local Agent Harness Drive failed: " + *failed->reason
                              : std::string("The local Agent Harness Drive failed.");
  }
  // Three cases reach the client: no execution record; a record without usage; a record whose
  // usage is reported or explicitly unavailable.
  if (drive.execution_record) {
    contract::DriveExecutionRecordDto record;
    record.runtime_selection = project_runtime_selection(drive.execution_record->runtime_selection);
    if (drive.execution_record->usage) record.usage = project_usage(*drive.execution_record->usage);
    dto.execution = std::move(record);
  }
  dto.superseded = drive.superseded;
  if (drive.result) dto.result = project_result(*drive.result, threads);
  return dto;
}

// Unpacks a LocatedGrilling into its Grilling and store connection id, then projects through the
// overload below.
contract::GrillingDto project_grilling(const LocatedGrilling& located,
                                       std::optional<std::string_view> current_user,
                                       const ReadinessMap& readiness,
                                       const AuthorityMap& authorities) {
  return project_grilling(located.grilling, located.store_connection_id, current_user, readiness,
                          authorities);
}

contract::GrillingDto project_grilling(const grilling::Grilling& g,
                                       std::string_view store_connection_id,
                                       std::optional<std::string_view> current_user,
                                       const ReadinessMap& readiness,
                                       const AuthorityMap& authorities) {
  contract::GrillingDto dto;
  dto.id = g.id.to_string();
  dto.store_connection_id = std::string(store_connection_id);
  dto.title = std::string(g.title());
  dto.brief = g.brief.body;
  dto.brief_attachments.reserve(g.brief.attachments.size());
  for (const auto& file : g.brief.attachments)
    dto.brief_attachments.push_back(project_attachment(file));
  // Taken from the Grilling itself, not summed here from the attachment sizes projected above.
  dto.attachment_bytes_used = g.attachment_bytes_used();
  dto.author = g.author;
  dto.is_author = is_author(g, current_user);
  dto.runtime_selection = project_runtime_selection(g.runtime_selection);
  // Every lifecycle other than kArchived is shown as active.
  dto.lifecycle = g.lifecycle == grilling::GrillingLifecycle::kArchived
                      ? contract::GrillingLifecycleDto::kArchived
                      : contract::GrillingLifecycleDto::kActive;
  // Authoritative names no other store. MigrationStaged names the source it is being copied from,
  // and Inactive names the store it moved to. Both authorities go through lookup, so an authority
  // with no known connection leaves copy_store_connection_id unset.
  std::visit(base::Overloaded{
                 [&](const grilling::store_copy_state::Authoritative&) {
                   dto.copy_state = contract::StoreCopyStateDto::kAuthoritative;
                 },
                 [&](const grilling::store_copy_state::MigrationStaged& staged) {
                   dto.copy_state = contract::StoreCopyStateDto::kMigrationStaged;
                   dto.copy_store_connection_id = lookup(authorities, staged.source_store);
                 },
                 [&](const grilling::store_copy_state::Inactive& inactive) {
                   dto.copy_state = contract::StoreCopyStateDto::kInactive;
                   dto.copy_store_connection_id = lookup(authorities, inactive.migrated_to);
                 },
             },
             g.copy_state);
  // The pending selection turn is copied only when set; the DTO otherwise leaves it empty.
  if (g.pending_answer_selection_turn) {
    dto.pending_answer_selection_turn =
        contract::QuestionTurnDto{g.pending_answer_selection_turn->thread_id.to_string(),
                                  g.pending_answer_selection_turn->turn};
  }
  dto.threads.reserve(g.threads.size());
  for (const auto& thread : g.threads) dto.threads.push_back(project_thread(thread));
  dto.drives.reserve(g.drives.size());
  for (const auto& drive : g.drives) {
    // An empty map skips the per-Drive lookup. Each Drive then gets no readiness, so a Due Drive
    // shows as plain due.
    std::optional<DriveExecutionStatus> held;
    if (!readiness.empty()) {
      if (auto found = readiness.find(drive.id); found != readiness.end()) held = found->second;
    }
    dto.drives.push_back(project_drive(drive, held, g.threads));
  }
  // complete comes from spec_source::has_exact_current_outcome, computed separately from the
  // outcome text copied on the line above.
  dto.outcome = g.outcome;
  dto.complete = spec_source::has_exact_current_outcome(g);
  return dto;
}

// A flat reference to one question for a queue listing. Store, Grilling, thread and turn locate
// the question; the titles, body, routing and authorship are copied so the entry can be shown
// without the whole Grilling.
contract::QuestionQueueRefDto project_queue_ref(const grilling::Grilling& g,
                                                std::string_view store_connection_id,
                                                const grilling::QuestionThread& thread,
                                                const grilling::Question& question,
                                                std::optional<std::string_view> current_user) {
  return {
      std::string(store_connection_id), g.id.to_string(), thread.id.to_string(), question.turn.turn,
      std::string(g.title()),           thread.title,     question.body,         question.routed_to,
      is_author(g, current_user)};
}

// The switch covers every enumerator. The return after it is reached only for a value outside
// them, such as one cast from an integer, and that value is shown as running.
contract::DriveExecutionStatusDto project_execution_status(DriveExecutionStatus status) {
  using D = contract::DriveExecutionStatusDto;
  switch (status) {
    case DriveExecutionStatus::kRunning:
      return D::kRunning;
    case DriveExecutionStatus::kSucceeded:
      return D::kSucceeded;
    case DriveExecutionStatus::kFailed:
      return D::kFailed;
    case DriveExecutionStatus::kCancelled:
      return D::kCancelled;
    case DriveExecutionStatus::kWaitingForConnection:
      return D::kWaitingForConnection;
    case DriveExecutionStatus::kIncompatibleRuntime:
      return D::kIncompatibleRuntime;
  }
  return D::kRunning;
}

// Fields keep the contract's order: store connection, Grilling id, Drive id, then the mapped
// status.
contract::DriveExecutionDto project_execution(const DriveExecution& execution) {
  return {execution.store_connection_id, execution.grilling_id.to_string(),
          execution.drive_id.to_string(), project_execution_status(execution.status)};
}

// Each store kind maps to its own DTO. The SQLite path goes from its native form through
// base::to_utf8_lossy, together with its profile. For the Linear kind, any credential kind other
// than kApiKey is reported as an OAuth token, and the OAuth block appears only when configured.
contract::StoreConfigurationDto project_store_configuration(
    const config::StoreConnectionKind& kind) {
  namespace k = config::store_connection_kind;
  return std::visit(base::Overloaded{
                        [](const k::Sqlite& sqlite) -> contract::StoreConfigurationDto {
                          return contract::SqliteStoreConfigurationDto{
                              base::to_utf8_lossy(sqlite.path.native()), sqlite.profile};
                        },
                        [](const k::Github& github) -> contract::StoreConfigurationDto {
                          return contract::GithubStoreConfigurationDto{github.owner, github.repo};
                        },
                        [](const k::Linear& linear) -> contract::StoreConfigurationDto {
                          contract::LinearStoreConfigurationDto dto;
                          dto.team_id = linear.team_id;
                          dto.api_base = linear.api_base;
                          dto.credential_kind = std::string(
                              linear.credential_kind == config::LinearCredentialKind::kApiKey
                                  ? contract::kCredentialKindApiKey
                                  : contract::kCredentialKindOauthToken);
                          if (linear.oauth) {
                            dto.oauth = contract::LinearOAuthConfigurationDto{
                                linear.oauth->client_id, linear.oauth->redirect_uri,
                                linear.oauth->authorization_endpoint, linear.oauth->token_endpoint};
                          }
                          return dto;
                        },
                    },
                    kind);
}

// Each mode carries a fixed action label, a confirmation sentence and a result sentence. Only
// Recoverable fills the retention days, which also appear in both sentences; for example, 30 gives
// "for 30 days". Unsupported falls back to the contract's default policy.
contract::GrillingDeletionPolicyDto project_deletion_policy(const store::DeletionMode& mode) {
  using M = contract::DeletionModeDto;
  return std::visit(
      base::Overloaded{
          [](const store::deletion_mode::Permanent&) {
            return contract::GrillingDeletionPolicyDto{
                M::kPermanent, "Delete permanently",
                "This permanently deletes the Grilling from the local Store and cannot be "
                "recovered.",
                "The Grilling was permanently deleted and cannot be recovered.", std::nullopt};
          },
          [](const store::deletion_mode::Recoverable& recoverable) {
            const std::string days = std::to_string(recoverable.retention_days);
            return contract::GrillingDeletionPolicyDto{
                M::kRecoverable, "Move to Recently Deleted",
                "Linear will move this Grilling to Recently Deleted for " + days + " days.",
                "The Grilling was moved to Linear's Recently Deleted and can be restored for " +
                    days + " days.",
                recoverable.retention_days};
          },
          [](const store::deletion_mode::DetachFromTarnwick&) {
            return contract::GrillingDeletionPolicyDto{
                M::kDetachFromTarnwick, "Remove from Tarnwick",
                "GitHub will keep the issue and discussion; Tarnwick only removes its Grilling "
                "label.",
                "The Grilling was removed from Tarnwick; the GitHub issue and discussion remain.",
                std::nullopt};
          },
          [](const store::deletion_mode::Unsupported&) {
            return contract::GrillingDeletionPolicyDto::default_policy();
          },
      },
      mode);
}

// Expands a leading "~/" against the given home directory. Any other path, including a bare "~" or
// "~name/x", is returned unchanged. For example, "~/db/t.sqlite" with home /home/u gives
// /home/u/db/t.sqlite. A missing home fails only paths that need expansion, with
// kHomeDirectoryUnavailable.
std::expected<std::string, GrillingCommandError> expand_sqlite_home_path(
    std::string_view path, const std::optional<std::filesystem::path>& home) {
  if (path.size() <= 1 || !path.starts_with("~/")) return std::string(path);
  if (!home) {
    return std::unexpected(GrillingCommandError::make(contract::error::kHomeDirectoryUnavailable));
  }
  return (*home / std::filesystem::path(path.substr(2))).string();
}

// A fixed allow-list: two harnesses, each accepting two providers. Every other pair, including an
// unknown harness, is refused.
bool spec_generation_runtime_supported(std::string_view harness, std::string_view provider) {
  if (harness == "claude")
    return provider == "anthropic_api_key" || provider == "anthropic_subscription";
  if (harness == "codex") return provider == "openai_subscription" || provider == "openrouter";
  return false;
}

// Each harness state maps one to one; the variable starts at unavailable, so a value outside the
// switch is shown that way. The sign-in command comes from the status itself, and the DTO carries
// none when it gives none.
contract::HarnessAccountStatusDto project_harness_account_status(
    const harness::HarnessAccountStatus& status) {
  using S = harness::HarnessAccountState;
  using D = contract::HarnessAccountStateDto;
  D state = D::kUnavailable;
  switch (status.state) {
    case S::kConnected:
      state = D::kConnected;
      break;
    case S::kSignedOut:
      state = D::kSignedOut;
      break;
    case S::kNotInstalled:
      state = D::kNotInstalled;
      break;
    case S::kUnavailable:
      state = D::kUnavailable;
      break;
  }
  std::optional<std::string> sign_in;
  if (auto command = harness::HarnessAccountStatus::sign_in_command(status)) {
    sign_in = std::string(*command);
  }
  return contract::HarnessAccountStatusDto{status.harness_id,  state,
                                           status.identity,    status.plan,
                                           status.cli_version, std::move(sign_in)};
}

namespace {

// The two capability flags of a Grilling while the runner is leased: the busy runner then
// reports every connection unavailable, so the chain recorded at the lease decides whether a
// Due Drive only waits for the runner (supported) or can never run (incompatible).
struct CapabilityFlags {
  // The default, both false, means the lease overrides nothing. capability_flags never sets both
  // to true.
  bool supported = false;
  bool incompatible = false;
};

// Outside a lease both flags stay false. During a lease, the Grilling's provider connection,
// matched on both connection id and provider, must be present and available in the chain.
// Otherwise neither flag is set. Then a model with the selected id must list the selected
// reasoning level. For example, levels low and high against a selection of medium give
// incompatible.
CapabilityFlags capability_flags(const grilling::RuntimeSelection& selection,
                                 const contract::RuntimeCapabilityChainDto& chain, bool leased) {
  if (!leased) return {};
  const auto entry =
      std::find_if(chain.provider_connections.begin(), chain.provider_connections.end(),
                   [&](const contract::ProviderRuntimeCapabilityDto& e) {
                     return e.provider_connection_id == selection.provider_connection &&
                            e.provider == selection.provider;
                   });
  if (entry == chain.provider_connections.end() || !entry->available) return {};
  const bool supported = std::any_of(
      entry->models.begin(), entry->models.end(), [&](const contract::ModelCapabilityDto& model) {
        return model.id == selection.model &&
               std::find(model.reasoning_levels.begin(), model.reasoning_levels.end(),
                         selection.reasoning_level) != model.reasoning_levels.end();
      });
  return {supported, !supported};
}

}  // namespace

ReadinessMap readiness_of(GrillingSession& session, const grilling::Grilling& g,
                          const contract::RuntimeCapabilityChainDto& chain, bool leased) {
  ReadinessMap map;
  const CapabilityFlags flags = capability_flags(g.runtime_selection, chain, leased);
  // One answer serves every Due Drive of the Grilling: they share its selection.
  std::optional<DriveReadiness> answer;
  for (const auto& drive : g.drives) {
    if (!is_live_due(drive)) continue;
    // The session is asked at most once per call, and only when the Grilling has a live Due Drive.
    if (!answer) answer = session.selection_readiness(g.runtime_selection);
    // No answer leaves the Drive out of the map, so it shows as plain due.
    if (!*answer) continue;
    // Incompatibility reported by the session wins over whatever the lease flags say.
    if (**answer == DriveExecutionStatus::kIncompatibleRuntime) {
      map.insert_or_assign(drive.id, DriveExecutionStatus::kIncompatibleRuntime);
    } else if (!flags.supported) {
      map.insert_or_assign(drive.id, flags.incompatible
                                         ? DriveExecutionStatus::kIncompatibleRuntime
                                         : DriveExecutionStatus::kWaitingForConnection);
    }
  }
  return map;
}

}  // namespace tarnwick::session
