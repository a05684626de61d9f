#include "contract/requests.h"

namespace tarnwick::contract {

namespace {

// The page's arguments arrive as one parsed value; reading it through a sorted view makes the
// first failure, and the winner of a repeated key, independent of how the page wrote it.
template <class T>
std::expected<T, json::Error> read_request(const json::Value& value) {
  return json::read<T>(json::with_sorted_members(value));
}

}  // namespace

std::expected<AttachmentInputDto, json::Error> read_attachment_input_dto(const json::Value& value) {
  return read_request<AttachmentInputDto>(value);
}

std::expected<BeginGrillingRequest, json::Error> read_begin_grilling_request(
    const json::Value& value) {
  return read_request<BeginGrillingRequest>(value);
}

std::expected<SubmitAnswerRequest, json::Error> read_submit_answer_request(
    const json::Value& value) {
  return read_request<SubmitAnswerRequest>(value);
}

std::expected<SelectAnswerRequest, json::Error> read_select_answer_request(
    const json::Value& value) {
  return read_request<SelectAnswerRequest>(value);
}

std::expected<ClaimThreadRequest, json::Error> read_claim_thread_request(const json::Value& value) {
  return read_request<ClaimThreadRequest>(value);
}

std::expected<QuestionTurnRequest, json::Error> read_question_turn_request(
    const json::Value& value) {
  return read_request<QuestionTurnRequest>(value);
}

std::expected<RetryDriveRequest, json::Error> read_retry_drive_request(const json::Value& value) {
  return read_request<RetryDriveRequest>(value);
}

std::expected<CancelDriveRequest, json::Error> read_cancel_drive_request(const json::Value& value) {
  return read_request<CancelDriveRequest>(value);
}

std::expected<RedriveOutcomeRequest, json::Error> read_redrive_outcome_request(
    const json::Value& value) {
  return read_request<RedriveOutcomeRequest>(value);
}

std::expected<UpdateRuntimeRequest, json::Error> read_update_runtime_request(
    const json::Value& value) {
  return read_request<UpdateRuntimeRequest>(value);
}

std::expected<GrillingLocationRequest, json::Error> read_grilling_location_request(
    const json::Value& value) {
  return read_request<GrillingLocationRequest>(value);
}

std::expected<PinGrillingRequest, json::Error> read_pin_grilling_request(const json::Value& value) {
  return read_request<PinGrillingRequest>(value);
}

std::expected<UnpinGrillingRequest, json::Error> read_unpin_grilling_request(
    const json::Value& value) {
  return read_request<UnpinGrillingRequest>(value);
}

std::expected<ArchiveGrillingRequest, json::Error> read_archive_grilling_request(
    const json::Value& value) {
  return read_request<ArchiveGrillingRequest>(value);
}

std::expected<RestoreGrillingRequest, json::Error> read_restore_grilling_request(
    const json::Value& value) {
  return read_request<RestoreGrillingRequest>(value);
}

std::expected<DeleteGrillingRequest, json::Error> read_delete_grilling_request(
    const json::Value& value) {
  return read_request<DeleteGrillingRequest>(value);
}

std::expected<ListGrillingRecentWorkingFoldersRequest, json::Error>
read_list_grilling_recent_working_folders_request(const json::Value& value) {
  return read_request<ListGrillingRecentWorkingFoldersRequest>(value);
}

std::expected<MigrateGrillingRequest, json::Error> read_migrate_grilling_request(
    const json::Value& value) {
  return read_request<MigrateGrillingRequest>(value);
}

std::expected<WorkingFolderSelectionDto, json::Error> read_working_folder_selection_dto(
    const json::Value& value) {
  return read_request<WorkingFolderSelectionDto>(value);
}

std::expected<PickGrillingContextRootRequest, json::Error> read_pick_grilling_context_root_request(
    const json::Value& value) {
  return read_request<PickGrillingContextRootRequest>(value);
}

std::expected<ActivateRecentWorkingFolderRequest, json::Error>
read_activate_recent_working_folder_request(const json::Value& value) {
  return read_request<ActivateRecentWorkingFolderRequest>(value);
}

std::expected<ActivateGrillingRecentWorkingFolderRequest, json::Error>
read_activate_grilling_recent_working_folder_request(const json::Value& value) {
  return read_request<ActivateGrillingRecentWorkingFolderRequest>(value);
}

std::expected<UpdateWorkingFolderRequest, json::Error> read_update_working_folder_request(
    const json::Value& value) {
  return read_request<UpdateWorkingFolderRequest>(value);
}

std::expected<SpecOutcomeRevisionRequest, json::Error> read_spec_outcome_revision_request(
    const json::Value& value) {
  return read_request<SpecOutcomeRevisionRequest>(value);
}

std::expected<ReadSpecDraftRequest, json::Error> read_read_spec_draft_request(
    const json::Value& value) {
  return read_request<ReadSpecDraftRequest>(value);
}

std::expected<PrepareSpecDraftRequest, json::Error> read_prepare_spec_draft_request(
    const json::Value& value) {
  return read_request<PrepareSpecDraftRequest>(value);
}

std::expected<PrepareSpecPublicationRequest, json::Error> read_prepare_spec_publication_request(
    const json::Value& value) {
  return read_request<PrepareSpecPublicationRequest>(value);
}

std::expected<ConfirmSpecPublicationRequest, json::Error> read_confirm_spec_publication_request(
    const json::Value& value) {
  return read_request<ConfirmSpecPublicationRequest>(value);
}

std::expected<ReconcileSpecPublicationRequest, json::Error> read_reconcile_spec_publication_request(
    const json::Value& value) {
  return read_request<ReconcileSpecPublicationRequest>(value);
}

std::expected<StrictSetSpecAutoPublicationRequest, json::Error>
read_strict_set_spec_auto_publication_request(const json::Value& value) {
  return read_request<StrictSetSpecAutoPublicationRequest>(value);
}

std::expected<StoreConnectionIdRequest, json::Error> read_store_connection_id_request(
    const json::Value& value) {
  return read_request<StoreConnectionIdRequest>(value);
}

std::expected<AddSqliteStoreRequest, json::Error> read_add_sqlite_store_request(
    const json::Value& value) {
  return read_request<AddSqliteStoreRequest>(value);
}

std::expected<AddGithubStoreRequest, json::Error> read_add_github_store_request(
    const json::Value& value) {
  return read_request<AddGithubStoreRequest>(value);
}

std::expected<AddLinearStoreRequest, json::Error> read_add_linear_store_request(
    const json::Value& value) {
  return read_request<AddLinearStoreRequest>(value);
}

std::expected<UpdateLocalActorProfileRequest, json::Error> read_update_local_actor_profile_request(
    const json::Value& value) {
  return read_request<UpdateLocalActorProfileRequest>(value);
}

std::expected<StoreCredentialEnvironmentRequest, json::Error>
read_store_credential_environment_request(const json::Value& value) {
  return read_request<StoreCredentialEnvironmentRequest>(value);
}

std::expected<ProviderConnectionIdRequest, json::Error> read_provider_connection_id_request(
    const json::Value& value) {
  return read_request<ProviderConnectionIdRequest>(value);
}

std::expected<AddProviderConnectionRequest, json::Error> read_add_provider_connection_request(
    const json::Value& value) {
  return read_request<AddProviderConnectionRequest>(value);
}

std::expected<AddApiKeyConnectionRequest, json::Error> read_add_api_key_connection_request(
    const json::Value& value) {
  return read_request<AddApiKeyConnectionRequest>(value);
}

std::expected<RotateProviderCredentialRequest, json::Error> read_rotate_provider_credential_request(
    const json::Value& value) {
  return read_request<RotateProviderCredentialRequest>(value);
}

std::string invalid_args_message(std::string_view command, std::string_view reader_message) {
  std::string out = "invalid args `request` for command `";
  out += command;
  out += "`: ";
  out += reader_message;
  return out;
}

}  // namespace tarnwick::contract

template struct tarnwick::base::json::Codec<tarnwick::contract::AttachmentInputDto>;
template struct tarnwick::base::json::Codec<tarnwick::contract::BeginGrillingRequest>;
template struct tarnwick::base::json::Codec<tarnwick::contract::SubmitAnswerRequest>;
template struct tarnwick::base::json::Codec<tarnwick::contract::SelectAnswerRequest>;
template struct tarnwick::base::json::Codec<tarnwick::contract::ClaimThreadRequest>;
template struct tarnwick::base::json::Codec<tarnwick::contract::QuestionTurnRequest>;
template struct tarnwick::base::json::Codec<tarnwick::contract::RetryDriveRequest>;
template struct tarnwick::base::json::Codec<tarnwick::contract::CancelDriveRequest>;
template struct tarnwick::base::json::Codec<tarnwick::contract::RedriveOutcomeRequest>;
template struct tarnwick::base::json::Codec<tarnwick::contract::UpdateRuntimeRequest>;
template struct tarnwick::base::json::Codec<tarnwick::contract::GrillingLocationRequest>;
template struct tarnwick::base::json::Codec<tarnwick::contract::PinGrillingRequest>;
template struct tarnwick::base::json::Codec<tarnwick::contract::UnpinGrillingRequest>;
template struct tarnwick::base::json::Codec<tarnwick::contract::ArchiveGrillingRequest>;
template struct tarnwick::base::json::Codec<tarnwick::contract::RestoreGrillingRequest>;
template struct tarnwick::base::json::Codec<tarnwick::contract::DeleteGrillingRequest>;
template struct tarnwick::base::json::Codec<
    tarnwick::contract::ListGrillingRecentWorkingFoldersRequest>;
template struct tarnwick::base::json::Codec<tarnwick::contract::MigrateGrillingRequest>;
template struct tarnwick::base::json::Codec<
    tarnwick::contract::working_folder_selection_dto::Explicit>;
template struct tarnwick::base::json::Codec<tarnwick::contract::WorkingFolderSelectionDto>;
template struct tarnwick::base::json::Codec<tarnwick::contract::PickGrillingContextRootRequest>;
template struct tarnwick::base::json::Codec<tarnwick::contract::ActivateRecentWorkingFolderRequest>;
template struct tarnwick::base::json::Codec<
    tarnwick::contract::ActivateGrillingRecentWorkingFolderRequest>;
template struct tarnwick::base::json::Codec<tarnwick::contract::UpdateWorkingFolderRequest>;
template struct tarnwick::base::json::Codec<tarnwick::contract::SpecOutcomeRevisionRequest>;
template struct tarnwick::base::json::Codec<tarnwick::contract::ReadSpecDraftRequest>;
template struct tarnwick::base::json::Codec<tarnwick::contract::PrepareSpecDraftRequest>;
template struct tarnwick::base::json::Codec<tarnwick::contract::PrepareSpecPublicationRequest>;
template struct tarnwick::base::json::Codec<tarnwick::contract::ConfirmSpecPublicationRequest>;
template struct tarnwick::base::json::Codec<tarnwick::contract::ReconcileSpecPublicationRequest>;
template struct tarnwick::base::json::Codec<tarnwick::contract::StoreConnectionIdRequest>;
template struct tarnwick::base::json::Codec<tarnwick::contract::AddSqliteStoreRequest>;
template struct tarnwick::base::json::Codec<tarnwick::contract::AddGithubStoreRequest>;
template struct tarnwick::base::json::Codec<tarnwick::contract::AddLinearStoreRequest>;
template struct tarnwick::base::json::Codec<tarnwick::contract::UpdateLocalActorProfileRequest>;
template struct tarnwick::base::json::Codec<tarnwick::contract::StoreCredentialEnvironmentRequest>;
template struct tarnwick::base::json::Codec<tarnwick::contract::ProviderConnectionIdRequest>;
template struct tarnwick::base::json::Codec<tarnwick::contract::AddProviderConnectionRequest>;
template struct tarnwick::base::json::Codec<tarnwick::contract::AddApiKeyConnectionRequest>;
template struct tarnwick::base::json::Codec<tarnwick::contract::RotateProviderCredentialRequest>;
