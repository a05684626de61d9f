#include "contract/contract.h"

#include "contract/requests.h"

namespace tarnwick::contract {

GrillingDeletionPolicyDto GrillingDeletionPolicyDto::default_policy() {
  return GrillingDeletionPolicyDto{
      .mode = DeletionModeDto::kUnsupported,
      .action_label = "Delete unavailable",
      .confirmation = "This Store does not support deleting Grillings.",
      .receipt = "The Grilling was not deleted.",
      .retention_days = std::nullopt,
  };
}

std::expected<RuntimeSelectionDto, json::Error> read_runtime_selection(const json::Value& value) {
  return json::read<RuntimeSelectionDto>(json::with_sorted_members(value));
}

std::expected<StrictSetSpecAutoPublicationRequest, json::Error>
read_set_spec_auto_publication_request(const json::Value& value) {
  return json::read<StrictSetSpecAutoPublicationRequest>(value);
}

ContractDescription describe_contract() {
  ContractDescription out;
  out.received = {
      json::describe<GrillingWorkspaceDto>(),
      json::describe<RefreshGrillingsResponse>(),
      json::describe<GrillingDto>(),
      json::describe<BeginGrillingResponse>(),
      json::describe<SubmitAnswerResponse>(),
      json::describe<RetryDriveResponse>(),
      json::describe<MigrationResponse>(),
      json::describe<DriveExecutionDto>(),
      json::describe<DriveProgressDto>(),
      json::describe<StoreConnectionDto>(),
      json::describe<DeleteGrillingResponse>(),
      json::describe<LinearStoreLoginResponse>(),
      json::describe<RefreshLinearStoreLoginResponse>(),
      json::describe<ProviderConnectionDto>(),
      json::describe<RuntimeCapabilityChainDto>(),
      json::describe<HarnessAccountStatusDto>(),
      json::describe<WorkingFolderDto>(),
      json::describe<RecentWorkingFolderDto>(),
      json::describe<WorkingFolderPickerSelectionDto>(),
      json::describe<AvailableUpdateDto>(),
      json::describe<SpecAutoPublicationSettingsDto>(),
      json::describe<SpecAutoPublicationGithubInspectionDto>(),
      json::describe<SpecDraftDto>(),
      json::describe<SpecPublicationPreviewDto>(),
      json::describe<ConfirmSpecPublicationResultDto>(),
      json::describe<SpecPublicationSummaryDto>(),
      json::describe<SpecReconciliationResultDto>(),
  };
  out.sent = {
      json::describe<RuntimeSelectionDto>(),
      json::describe<UpdateRuntimeRequest>(),
      json::describe<StrictSetSpecAutoPublicationRequest>(),
  };
  out.events = {
      {"grilling-workspace-updated", json::describe<GrillingWorkspaceDto>()},
      {"grilling-drive-progress", json::describe<DriveProgressDto>()},
      {"harness-accounts-updated", json::describe<std::vector<HarnessAccountStatusDto>>()},
  };
  out.aliases = {
      {"StrictSpecAutoPublicationAuthorityStatusDto", "SpecAutoPublicationAuthorityStatusDto"},
  };
  return out;
}

}  // namespace tarnwick::contract
