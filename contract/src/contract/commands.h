/*
 * Describes, at compile time, each command the interface offers: its name, how it takes its
 * argument, the type descriptions of its request and answer, the events it may push and the error
 * codes it may answer. Events are listed once in kEvents, and each command marks the ones it may
 * push with an EventSet bit mask whose bit order follows that array. The consteval helper
 * `command` turns a request type and a response type into a CommandEntry, so each table row names
 * types rather than setting pointers by hand. Error sets are built up from shared bases in
 * command_errors and widened per command with `|`. find_command looks up an entry by name, and
 * command_index does the same only at compile time.
 */
#pragma once

// The commands of the interface: for each its name, the argument it reads, the record it answers,
// the events it may push and the error codes it may answer. The back end dispatches by this
// table, and tools/contract_gen makes the interface's typed command map from it.

#include <array>
#include <cstddef>
#include <optional>
#include <string_view>
#include <type_traits>
#include <vector>

#include "contract/contract.h"
#include "contract/errors.h"
#include "contract/requests.h"

namespace tarnwick::contract {

using Describe = json::TypeDescription (*)();

// One pushable event: its wire name and a function that produces the type description of its
// payload.
struct EventEntry {
  std::string_view name;
  // A function pointer rather than a description value, so the array stays constexpr and a
  // description is built only when someone calls it.
  Describe payload;
};

// The order here is the bit order of EventSet: entry 0 is bit 0 (kWorkspaceUpdated), entry 1 is
// bit 1, entry 2 is bit 2. A new event needs both a new entry here and a new bit below at the same
// position.
inline constexpr std::array kEvents{
    EventEntry{kWorkspaceUpdatedEvent, &json::describe<GrillingWorkspaceDto>},
    EventEntry{kDriveProgressEvent, &json::describe<DriveProgressDto>},
    EventEntry{kHarnessAccountsUpdatedEvent, &json::describe<std::vector<HarnessAccountStatusDto>>},
};

// Which of kEvents a command may push, one bit per entry.
enum EventSet : unsigned {
  // The empty mask, for commands that push nothing.
  kNoEvents = 0,
  kWorkspaceUpdated = 1U << 0,
  kDriveProgress = 1U << 1,
  kHarnessAccountsUpdated = 1U << 2,
};
// Without this, `a | b` on two enumerators yields an unsigned that does not convert back to
// EventSet implicitly. With it, kWorkspaceUpdated | kDriveProgress stays an EventSet of value 3
// and can be used in constant expressions.
constexpr EventSet operator|(EventSet a, EventSet b) {
  return static_cast<EventSet>(static_cast<unsigned>(a) | static_cast<unsigned>(b));
}

// One row of the command table, filled by `command` below rather than written by hand.
struct CommandEntry {
  std::string_view name;
  // Defaults to no argument, which is what a command with a void Request keeps.
  Argument argument = Argument::kNone;
  // Set only when `argument` is kRequest; it stays null for kNone and kUrl.
  Describe request = nullptr;   // kRequest only
  // For example, select_grilling_answer has a void Response, so this stays null.
  Describe response = nullptr;  // null: the command answers JSON null
  // A mask over kEvents, built with the operator| above.
  EventSet events = kNoEvents;
  // The codes this command may answer, usually a command_errors base widened with extra codes.
  ErrorSet errors;
};

// The marker of a command that reads the `url` text.
struct UrlArgument {};

// `Request` is the request record, UrlArgument, or void; `Response` the answer's type, or void
// for null.
template <class Request, class Response>
consteval CommandEntry command(std::string_view name, EventSet events, ErrorSet errors) {
  // Designated initializers leave `argument`, `request` and `response` at their defaults; the
  // branches below change only the ones that apply. So command<V, V> yields no argument and a null
  // response.
  CommandEntry out{.name = name, .events = events, .errors = errors};
  // Checked before the general branch, because UrlArgument is a class type and would otherwise be
  // taken as a request record and described with describe<UrlArgument>.
  if constexpr (std::is_same_v<Request, UrlArgument>) {
    out.argument = Argument::kUrl;
  } else if constexpr (!std::is_void_v<Request>) {
    // Any other non-void Request is a request record whose description the entry points to.
    out.argument = Argument::kRequest;
    out.request = &json::describe<Request>;
  }
  // A void Response leaves `response` null, meaning the command answers JSON null.
  if constexpr (!std::is_void_v<Response>) out.response = &json::describe<Response>;
  return out;
}

namespace command_errors {

// Every command run as a task answers this when its task or blocking step cannot run.
inline constexpr ErrorSet kTask{code::kGrillingRuntimeUnavailable};
// The mapping of runtime, store and domain failures, which every runtime operation may answer.
inline constexpr ErrorSet kSession = kTask | ErrorSet{code::kInvalidAttachment,
                                                      code::kNotGrillingAuthor,
                                                      code::kInvalidAnswerResponse,
                                                      code::kGrillingArchived,
                                                      code::kArchiveDriveRunning,
                                                      code::kGrillingNotFound,
                                                      code::kSameStore,
                                                      code::kMigrationDriveRunning,
                                                      code::kDeleteDriveRunning,
                                                      code::kStoreConnectionUnavailable,
                                                      code::kDuplicateStoreConnection,
                                                      code::kIncompatibleRuntime,
                                                      code::kProviderConnectionUnavailable,
                                                      code::kDriveFailed,
                                                      code::kStoreOperationFailed};
// A query that waits for the runtime's start-up answers the start-up's own error when it failed.
inline constexpr ErrorSet kStartUp = kSession | ErrorSet{code::kConnectionConfigurationFailed};
// An operation on one Grilling of the active store.
inline constexpr ErrorSet kGrilling = kSession | ErrorSet{code::kInactiveStoreConnection};
// A change of the machine's Connections, saved before the runtime is rebuilt.
inline constexpr ErrorSet kConnection = kSession | ErrorSet{code::kConnectionConfigurationFailed};
// Built on kConnection, so a login command may answer every session code,
// kConnectionConfigurationFailed and the three login codes.
inline constexpr ErrorSet kStoreLogin =
    kConnection | ErrorSet{code::kStoreLoginInProgress, code::kStoreLoginNotConfigured,
                           code::kStoreLoginUnsupported};
// Built on kGrilling, so publication commands also answer kInactiveStoreConnection.
// kConnectionConfigurationFailed is added here because kGrilling lacks it.
inline constexpr ErrorSet kSpecPublication =
    kGrilling | ErrorSet{code::kConnectionConfigurationFailed,
                         code::kContextRootUnavailable,
                         code::kSpecOutcomeStale,
                         code::kSpecPublicationStale,
                         code::kSpecDraftEditStale,
                         code::kInvalidSpecContent,
                         code::kSpecGithubAccountUnavailable,
                         code::kSpecRepositoryUnavailable,
                         code::kSpecRepositoryAmbiguous};
// Built on kTask alone, not kSession, so auto-publication commands answer
// kGrillingRuntimeUnavailable and these four codes but none of the session mapping unless a row
// adds it.
inline constexpr ErrorSet kSpecAutoPublication =
    kTask |
    ErrorSet{code::kSpecAutoPublicationStale, code::kSpecAutoPublicationPublisherUnavailable,
             code::kSpecAutoPublicationRepositoryUnavailable,
             code::kSpecAutoPublicationGithubSignedOut};

}  // namespace command_errors

namespace detail {

using namespace command_errors;
using namespace code;
using V = void;
// Short aliases keep table rows compact. kW pushes only workspace updates.
constexpr EventSet kW = kWorkspaceUpdated;
// Workspace updates and drive progress together, value 3.
constexpr EventSet kWP = kWorkspaceUpdated | kDriveProgress;
// The same as kNoEvents, under a name that lines up with kW and kWP.
constexpr EventSet kNone = kNoEvents;

// Each row is computed at compile time by `command`, and the array's length and element type are
// deduced from the rows. Names must stay unique, because find_command and command_index both stop
// at the first match. Request types may repeat, as with ClaimThreadRequest for
// claim_grilling_thread and reopen_grilling_thread.
inline constexpr std::array kCommandTable{
    // Questions and answers
    command<BeginGrillingRequest, BeginGrillingResponse>(
        "begin_grilling", kWP,
        kSession | ErrorSet{kContextRootUnavailable, kActiveStoreConnectionUnavailable,
                            kActiveProviderConnectionUnavailable, kBriefRequired}),
    command<SubmitAnswerRequest, SubmitAnswerResponse>("submit_grilling_answer", kWP,
                                                       kGrilling | ErrorSet{kAnswerRequired}),
    command<SelectAnswerRequest, V>("select_grilling_answer", kW, kGrilling),
    command<ClaimThreadRequest, V>("claim_grilling_thread", kW, kGrilling),
    command<ClaimThreadRequest, V>("reopen_grilling_thread", kW, kGrilling),
    // Drive control
    command<QuestionTurnRequest, DriveExecutionDto>("drive_grilling_again", kWP, kGrilling),
    command<RetryDriveRequest, RetryDriveResponse>("retry_grilling_drive", kWP, kGrilling),
    command<RedriveOutcomeRequest, DriveExecutionDto>("redrive_grilling_outcome", kWP, kGrilling),
    command<CancelDriveRequest, V>("cancel_grilling_drive", kNone,
                                   kTask | ErrorSet{kDriveNotRunning}),
    command<UpdateRuntimeRequest, V>("update_grilling_runtime", kW, kGrilling),
    // Workspace, refresh, lifecycle and placement
    command<V, GrillingWorkspaceDto>("get_grilling_workspace", kNone, kStartUp),
    command<GrillingLocationRequest, GrillingDto>("get_grilling_detail", kW, kGrilling),
    command<V, RefreshGrillingsResponse>("refresh_grillings", kWP, kSession),
    command<V, GrillingWorkspaceDto>("recover_grillings", kW, kSession),
    command<ArchiveGrillingRequest, V>("archive_grilling", kW, kGrilling),
    command<RestoreGrillingRequest, V>("restore_grilling", kW, kGrilling),
    command<DeleteGrillingRequest, DeleteGrillingResponse>("delete_grilling", kW, kGrilling),
    command<MigrateGrillingRequest, MigrationResponse>("migrate_grilling", kW, kGrilling),
    command<PinGrillingRequest, V>("pin_grilling", kW,
                                   kGrilling | ErrorSet{kConnectionConfigurationFailed}),
    command<UnpinGrillingRequest, V>("unpin_grilling", kW,
                                     kGrilling | ErrorSet{kConnectionConfigurationFailed}),
    // Working folders
    command<PickGrillingContextRootRequest, std::optional<WorkingFolderPickerSelectionDto>>(
        "pick_grilling_context_root", kNone, kTask | ErrorSet{kContextRootUnavailable}),
    command<V, std::vector<RecentWorkingFolderDto>>("list_recent_working_folders", kNone, kTask),
    command<ListGrillingRecentWorkingFoldersRequest, std::vector<RecentWorkingFolderDto>>(
        "list_grilling_recent_working_folders", kNone, kGrilling),
    command<ActivateRecentWorkingFolderRequest, WorkingFolderPickerSelectionDto>(
        "activate_recent_working_folder", kNone, kTask | ErrorSet{kContextRootUnavailable}),
    command<ActivateGrillingRecentWorkingFolderRequest, WorkingFolderPickerSelectionDto>(
        "activate_grilling_recent_working_folder", kNone,
        kGrilling | ErrorSet{kContextRootUnavailable}),
    command<GrillingLocationRequest, WorkingFolderDto>("get_grilling_working_folder", kNone,
                                                       kGrilling),
    command<UpdateWorkingFolderRequest, WorkingFolderDto>(
        "update_grilling_working_folder", kW, kGrilling | ErrorSet{kContextRootUnavailable}),
    // Specs
    command<ReadSpecDraftRequest, SpecDraftDto>(
        "read_spec_draft", kNone, kGrilling | ErrorSet{kSpecOutcomeStale, kSpecDraftStale}),
    command<PrepareSpecDraftRequest, SpecDraftDto>(
        "prepare_spec_draft", kW,
        kGrilling | ErrorSet{kConnectionConfigurationFailed, kContextRootUnavailable,
                             kSpecOutcomeStale, kSpecDraftStale, kSpecGenerationBusy,
                             kSpecGenerationUnsupported, kSpecGenerationFailed,
                             kSpecContextUnavailable}),
    command<PrepareSpecPublicationRequest, SpecPublicationPreviewDto>("prepare_spec_publication",
                                                                      kW, kSpecPublication),
    command<ConfirmSpecPublicationRequest, ConfirmSpecPublicationResultDto>(
        "confirm_spec_publication", kW, kSpecPublication),
    command<ReconcileSpecPublicationRequest, SpecReconciliationResultDto>(
        "reconcile_spec_publication", kW, kSpecPublication),
    command<ReconcileSpecPublicationRequest, SpecPublicationSummaryDto>(
        "reconcile_spec_publication_intent", kW, kSpecPublication),
    command<V, SpecAutoPublicationSettingsDto>("get_spec_auto_publication_settings", kNone,
                                               kTask | ErrorSet{kSpecAutoPublicationStale}),
    command<StrictSetSpecAutoPublicationRequest, V>(
        "set_spec_auto_publication", kNone,
        kSpecAutoPublication |
            ErrorSet{kConnectionConfigurationFailed, kSpecAutoPublicationRepositoryMismatch,
                     kSpecAutoPublicationAccountMismatch, kSpecAutoPublicationLinearUnavailable,
                     kSpecAutoPublicationLinearDrift}),
    command<V, std::optional<SpecAutoPublicationGithubInspectionDto>>(
        "pick_spec_auto_publication_github_folder", kNone,
        kSpecAutoPublication | ErrorSet{kSpecAutoPublicationPickerUnavailable}),
    // Store Connections and their credentials
    command<V, std::vector<StoreConnectionDto>>("list_store_connections", kNone, kStartUp),
    command<StoreConnectionIdRequest, StoreConnectionDto>("store_connection_status", kNone,
                                                          kStartUp),
    command<StoreConnectionIdRequest, GrillingWorkspaceDto>("select_active_store", kW, kConnection),
    command<AddSqliteStoreRequest, StoreConnectionDto>(
        "add_sqlite_store_connection", kW,
        kConnection | ErrorSet{kHomeDirectoryUnavailable, kSqliteStorePathInvalid}),
    command<AddGithubStoreRequest, StoreConnectionDto>("add_github_store_connection", kW,
                                                       kConnection),
    command<AddLinearStoreRequest, StoreConnectionDto>(
        "add_linear_store_connection", kW, kConnection | ErrorSet{kStoreUrlCredentialsForbidden}),
    command<UpdateLocalActorProfileRequest, StoreConnectionDto>("update_local_store_actor_profile",
                                                                kW, kConnection),
    command<StoreConnectionIdRequest, V>("remove_store_connection", kW,
                                         kConnection | ErrorSet{kStoreContainsActiveGrillings}),
    command<StoreCredentialEnvironmentRequest, V>("import_store_credential_from_environment", kW,
                                                  kConnection),
    command<StoreCredentialEnvironmentRequest, V>("rotate_store_credential_from_environment", kW,
                                                  kConnection),
    command<StoreConnectionIdRequest, V>("clear_store_credential", kW, kConnection),
    command<StoreConnectionIdRequest, V>(
        "begin_github_store_login", kW,
        kStoreLogin | ErrorSet{kGithubCliUnavailable, kGithubCliLoginFailed}),
    command<StoreConnectionIdRequest, LinearStoreLoginResponse>(
        "begin_linear_store_login", kW,
        kStoreLogin | ErrorSet{kLinearLoginNotConfigured, kLinearCallbackUnavailable,
                               kLinearStoreLoginFailed}),
    command<StoreConnectionIdRequest, RefreshLinearStoreLoginResponse>(
        "refresh_linear_store_login", kW,
        kStoreLogin |
            ErrorSet{kLinearLoginNotConfigured, kLinearReconnectFailed, code::kStoreLoginFailed}),
    // Provider Connections, harness accounts and capabilities
    command<V, std::vector<ProviderConnectionDto>>("list_provider_connections", kNone, kStartUp),
    command<ProviderConnectionIdRequest, ProviderConnectionDto>("provider_connection_status", kNone,
                                                                kStartUp),
    command<ProviderConnectionIdRequest, GrillingWorkspaceDto>("select_active_provider_connection",
                                                               kW, kConnection),
    command<AddProviderConnectionRequest, ProviderConnectionDto>(
        "add_openai_subscription_connection", kW, kConnection),
    command<AddProviderConnectionRequest, ProviderConnectionDto>(
        "add_anthropic_subscription_connection", kW, kConnection),
    command<AddApiKeyConnectionRequest, ProviderConnectionDto>("add_openrouter_connection", kW,
                                                               kConnection),
    command<AddApiKeyConnectionRequest, ProviderConnectionDto>("add_anthropic_api_key_connection",
                                                               kW, kConnection),
    command<RotateProviderCredentialRequest, ProviderConnectionDto>("rotate_provider_credential",
                                                                    kW, kConnection),
    command<ProviderConnectionIdRequest, V>("remove_provider_connection", kW, kConnection),
    command<V, std::vector<HarnessAccountStatusDto>>("get_harness_accounts", kNone, kTask),
    command<V, std::vector<HarnessAccountStatusDto>>(
        "recheck_harness_accounts", kWorkspaceUpdated | kHarnessAccountsUpdated, kSession),
    command<V, RuntimeCapabilityChainDto>("get_runtime_capabilities", kNone, kStartUp),
    // The application
    command<UrlArgument, V>("open_login_url", kNone,
                            ErrorSet{kInvalidLoginUrl, kLoginUrlOpenFailed}),
    command<V, V>("reload_tarnwick_window", kNone, ErrorSet{kWindowReloadFailed}),
    command<V, std::optional<AvailableUpdateDto>>("check_for_tarnwick_update", kNone, kTask),
    command<V, V>("apply_tarnwick_update", kNone, kTask | ErrorSet{kUpdateFailed}),
};

}  // namespace detail

// The public name of the table, so users need not reach into detail, whose using-directives stay
// inside it.
inline constexpr const auto& kCommands = detail::kCommandTable;

// The entry named `name` exactly, or null.
constexpr const CommandEntry* find_command(std::string_view name) {
  // A linear scan in table order; the first entry whose name matches exactly, case included, wins.
  for (const auto& entry : kCommands) {
    if (entry.name == name) return &entry;
  }
  // Any name not in the table, the empty name included, gives null, so callers must check before
  // dereferencing.
  return nullptr;
}

// The position of `name` in kCommands; a name outside the table does not compile where it is
// asked for at compile time.
consteval std::size_t command_index(std::string_view name) {
  // Runs only during constant evaluation, so the scan costs nothing at run time.
  for (std::size_t i = 0; i < kCommands.size(); ++i) {
    if (kCommands[i].name == name) return i;
  }
  // A throw reached during constant evaluation makes that evaluation ill-formed, so command_index
  // with a missing name is a compile error, not a run-time exception.
  throw "a command missing from kCommands";
}

}  // namespace tarnwick::contract
