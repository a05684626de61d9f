/*
 * Binds each command request record to its JSON table, pairing every camelCase wire key with the
 * snake_case member it fills, and gives each request a read_* function that decodes an already
 * parsed json::Value into that record or a json::Error. Tables for requests that only locate one
 * Grilling share location_table and differ only in record name; the working-folder selection is a
 * variant tagged by a mode key. Every reader funnels through read_request, which sorts members
 * before json::read runs. invalid_args_message formats a reader error for a command, and the
 * closing explicit instantiations compile each request's json::Codec in this unit.
 */
#include "contract/requests.h"

namespace tarnwick::contract {

namespace {

// The table of a record shaped like GrillingLocationRequest, under the record's own name.
template <class T>
json::RecordTable<T> location_table(std::string name) {
  // The casts turn a pointer to a member T inherits, whose type names the base class, into a
  // pointer to a member of T itself, so both field entries are keyed on T as json::record<T>
  // expects; for a member declared directly in T the cast changes nothing.
  return json::record<T>(
      std::move(name),
      json::field("storeConnectionId", static_cast<std::string T::*>(&T::store_connection_id)),
      json::field("grillingId", static_cast<base::Uuid T::*>(&T::grilling_id)));
}

}  // namespace

// Five keys, none marked or_default; contentBase64 fills content_base64, and the other four mirror
// AttachmentMetadataDto's name, media type and size, with clientId in place of id.
json::RecordTable<AttachmentInputDto> json_table(json::Tag<AttachmentInputDto>) {
  using T = AttachmentInputDto;
  return json::record<T>("AttachmentInputDto", json::field("clientId", &T::client_id),
                         json::field("name", &T::name), json::field("mediaType", &T::media_type),
                         json::field("sizeBytes", &T::size_bytes),
                         json::field("contentBase64", &T::content_base64));
}

// Unlike most Grilling commands below there is no storeConnectionId key; only attachments and
// contextRoot are marked or_default, while title, brief, model and reasoningLevel are plain
// entries.
json::RecordTable<BeginGrillingRequest> json_table(json::Tag<BeginGrillingRequest>) {
  using T = BeginGrillingRequest;
  return json::record<T>(
      "BeginGrillingRequest", json::field("title", &T::title), json::field("brief", &T::brief),
      json::field("attachments", &T::attachments).or_default(),
      json::field("contextRoot", &T::context_root).or_default(), json::field("model", &T::model),
      json::field("reasoningLevel", &T::reasoning_level));
}

// Locates a question by storeConnectionId, grillingId, threadId and turn, then carries the reply
// body; selectedOptionIds, attachments and submissionId are the three keys marked or_default.
json::RecordTable<SubmitAnswerRequest> json_table(json::Tag<SubmitAnswerRequest>) {
  using T = SubmitAnswerRequest;
  return json::record<T>(
      "SubmitAnswerRequest", json::field("storeConnectionId", &T::store_connection_id),
      json::field("grillingId", &T::grilling_id), json::field("threadId", &T::thread_id),
      json::field("turn", &T::turn), json::field("body", &T::body),
      json::field("selectedOptionIds", &T::selected_option_ids).or_default(),
      json::field("attachments", &T::attachments).or_default(),
      json::field("submissionId", &T::submission_id).or_default());
}

// Names the answer by answerId within the Grilling, with no threadId or turn key, unlike
// SubmitAnswerRequest.
json::RecordTable<SelectAnswerRequest> json_table(json::Tag<SelectAnswerRequest>) {
  using T = SelectAnswerRequest;
  return json::record<T>(
      "SelectAnswerRequest", json::field("storeConnectionId", &T::store_connection_id),
      json::field("grillingId", &T::grilling_id), json::field("answerId", &T::answer_id));
}

// Three keys, storeConnectionId, grillingId and threadId, naming one thread; no key is marked
// or_default.
json::RecordTable<ClaimThreadRequest> json_table(json::Tag<ClaimThreadRequest>) {
  using T = ClaimThreadRequest;
  return json::record<T>(
      "ClaimThreadRequest", json::field("storeConnectionId", &T::store_connection_id),
      json::field("grillingId", &T::grilling_id), json::field("threadId", &T::thread_id));
}

// Same three keys as ClaimThreadRequest plus turn, which narrows the thread to one question turn.
json::RecordTable<QuestionTurnRequest> json_table(json::Tag<QuestionTurnRequest>) {
  using T = QuestionTurnRequest;
  return json::record<T>("QuestionTurnRequest",
                         json::field("storeConnectionId", &T::store_connection_id),
                         json::field("grillingId", &T::grilling_id),
                         json::field("threadId", &T::thread_id), json::field("turn", &T::turn));
}

// RetryDriveRequest and CancelDriveRequest use the same key set; only the record name passed to
// json::record tells their tables apart.
json::RecordTable<RetryDriveRequest> json_table(json::Tag<RetryDriveRequest>) {
  using T = RetryDriveRequest;
  return json::record<T>(
      "RetryDriveRequest", json::field("storeConnectionId", &T::store_connection_id),
      json::field("grillingId", &T::grilling_id), json::field("driveId", &T::drive_id));
}

json::RecordTable<CancelDriveRequest> json_table(json::Tag<CancelDriveRequest>) {
  using T = CancelDriveRequest;
  return json::record<T>(
      "CancelDriveRequest", json::field("storeConnectionId", &T::store_connection_id),
      json::field("grillingId", &T::grilling_id), json::field("driveId", &T::drive_id));
}

// guidance is the only key marked or_default.
json::RecordTable<RedriveOutcomeRequest> json_table(json::Tag<RedriveOutcomeRequest>) {
  using T = RedriveOutcomeRequest;
  return json::record<T>("RedriveOutcomeRequest",
                         json::field("storeConnectionId", &T::store_connection_id),
                         json::field("grillingId", &T::grilling_id),
                         json::field("guidance", &T::guidance).or_default());
}

// runtimeSelection holds one nested value rather than separate top-level keys.
json::RecordTable<UpdateRuntimeRequest> json_table(json::Tag<UpdateRuntimeRequest>) {
  using T = UpdateRuntimeRequest;
  return json::record<T>("UpdateRuntimeRequest",
                         json::field("storeConnectionId", &T::store_connection_id),
                         json::field("grillingId", &T::grilling_id),
                         json::field("runtimeSelection", &T::runtime_selection));
}

// This and the next six tables come from location_table, so each lists the two keys
// storeConnectionId and grillingId; giving one of them another key means writing its own
// json::record call like the tables above.
json::RecordTable<GrillingLocationRequest> json_table(json::Tag<GrillingLocationRequest>) {
  return location_table<GrillingLocationRequest>("GrillingLocationRequest");
}

json::RecordTable<PinGrillingRequest> json_table(json::Tag<PinGrillingRequest>) {
  return location_table<PinGrillingRequest>("PinGrillingRequest");
}

json::RecordTable<UnpinGrillingRequest> json_table(json::Tag<UnpinGrillingRequest>) {
  return location_table<UnpinGrillingRequest>("UnpinGrillingRequest");
}

json::RecordTable<ArchiveGrillingRequest> json_table(json::Tag<ArchiveGrillingRequest>) {
  return location_table<ArchiveGrillingRequest>("ArchiveGrillingRequest");
}

json::RecordTable<RestoreGrillingRequest> json_table(json::Tag<RestoreGrillingRequest>) {
  return location_table<RestoreGrillingRequest>("RestoreGrillingRequest");
}

json::RecordTable<DeleteGrillingRequest> json_table(json::Tag<DeleteGrillingRequest>) {
  return location_table<DeleteGrillingRequest>("DeleteGrillingRequest");
}

json::RecordTable<ListGrillingRecentWorkingFoldersRequest> json_table(
    json::Tag<ListGrillingRecentWorkingFoldersRequest>) {
  return location_table<ListGrillingRecentWorkingFoldersRequest>(
      "ListGrillingRecentWorkingFoldersRequest");
}

// Names two store connections, source and destination, so it cannot use location_table, whose
// single storeConnectionId key would leave one of them out; destinationAuthor travels with them.
json::RecordTable<MigrateGrillingRequest> json_table(json::Tag<MigrateGrillingRequest>) {
  using T = MigrateGrillingRequest;
  return json::record<T>(
      "MigrateGrillingRequest",
      json::field("sourceStoreConnectionId", &T::source_store_connection_id),
      json::field("destinationStoreConnectionId", &T::destination_store_connection_id),
      json::field("grillingId", &T::grilling_id),
      json::field("destinationAuthor", &T::destination_author));
}

namespace working_folder_selection_dto {

// The explicit alternative's one key, path.
json::RecordTable<Explicit> json_table(json::Tag<Explicit>) {
  return json::record<Explicit>("Explicit", json::field("path", &Explicit::path));
}

// mode is the tag key; explicit picks Explicit and takes its fields from the record table named
// Explicit, and machineDefault picks MachineDefault through json::unit, with no fields listed.
json::InnerTaggedTable<WorkingFolderSelectionDto> json_table(json::Tag<WorkingFolderSelectionDto>) {
  return json::inner_tagged<WorkingFolderSelectionDto>(
      "WorkingFolderSelectionDto", "mode", json::fields<Explicit>("explicit", "Explicit"),
      json::unit<MachineDefault>("machineDefault"));
}

}  // namespace working_folder_selection_dto

// Needs no store or Grilling key; currentRoot is marked or_default.
json::RecordTable<PickGrillingContextRootRequest> json_table(
    json::Tag<PickGrillingContextRootRequest>) {
  using T = PickGrillingContextRootRequest;
  return json::record<T>("PickGrillingContextRootRequest",
                         json::field("currentRoot", &T::current_root).or_default());
}

// Carries only recentId; the Grilling-scoped form below adds storeConnectionId and grillingId
// ahead of it.
json::RecordTable<ActivateRecentWorkingFolderRequest> json_table(
    json::Tag<ActivateRecentWorkingFolderRequest>) {
  using T = ActivateRecentWorkingFolderRequest;
  return json::record<T>("ActivateRecentWorkingFolderRequest",
                         json::field("recentId", &T::recent_id));
}

json::RecordTable<ActivateGrillingRecentWorkingFolderRequest> json_table(
    json::Tag<ActivateGrillingRecentWorkingFolderRequest>) {
  using T = ActivateGrillingRecentWorkingFolderRequest;
  return json::record<T>("ActivateGrillingRecentWorkingFolderRequest",
                         json::field("storeConnectionId", &T::store_connection_id),
                         json::field("grillingId", &T::grilling_id),
                         json::field("recentId", &T::recent_id));
}

// selection holds a WorkingFolderSelectionDto, read through the mode-tagged table defined above.
json::RecordTable<UpdateWorkingFolderRequest> json_table(json::Tag<UpdateWorkingFolderRequest>) {
  using T = UpdateWorkingFolderRequest;
  return json::record<T>(
      "UpdateWorkingFolderRequest", json::field("storeConnectionId", &T::store_connection_id),
      json::field("grillingId", &T::grilling_id), json::field("selection", &T::selection));
}

// Has grillingId and outcomeDriveId but no storeConnectionId key.
json::RecordTable<SpecOutcomeRevisionRequest> json_table(json::Tag<SpecOutcomeRevisionRequest>) {
  using T = SpecOutcomeRevisionRequest;
  return json::record<T>("SpecOutcomeRevisionRequest", json::field("grillingId", &T::grilling_id),
                         json::field("outcomeDriveId", &T::outcome_drive_id));
}

// Names a draft by draftId and revision within a store connection and carries expectedEditVersion;
// no key is marked or_default.
json::RecordTable<ReadSpecDraftRequest> json_table(json::Tag<ReadSpecDraftRequest>) {
  using T = ReadSpecDraftRequest;
  return json::record<T>(
      "ReadSpecDraftRequest", json::field("storeConnectionId", &T::store_connection_id),
      json::field("draftId", &T::draft_id), json::field("revision", &T::revision),
      json::field("expectedEditVersion", &T::expected_edit_version));
}

// Only regenerate is marked or_default; the draft is named by revision here, not by draftId.
json::RecordTable<PrepareSpecDraftRequest> json_table(json::Tag<PrepareSpecDraftRequest>) {
  using T = PrepareSpecDraftRequest;
  return json::record<T>("PrepareSpecDraftRequest",
                         json::field("storeConnectionId", &T::store_connection_id),
                         json::field("revision", &T::revision),
                         json::field("regenerate", &T::regenerate).or_default());
}

// No storeConnectionId; the draft is named by draftId together with expectedEditVersion, and title
// and body carry the text.
json::RecordTable<PrepareSpecPublicationRequest> json_table(
    json::Tag<PrepareSpecPublicationRequest>) {
  using T = PrepareSpecPublicationRequest;
  return json::record<T>("PrepareSpecPublicationRequest", json::field("draftId", &T::draft_id),
                         json::field("expectedEditVersion", &T::expected_edit_version),
                         json::field("title", &T::title), json::field("body", &T::body));
}

// One key each: capabilityId here, publicationId in the reconcile request below.
json::RecordTable<ConfirmSpecPublicationRequest> json_table(
    json::Tag<ConfirmSpecPublicationRequest>) {
  using T = ConfirmSpecPublicationRequest;
  return json::record<T>("ConfirmSpecPublicationRequest",
                         json::field("capabilityId", &T::capability_id));
}

json::RecordTable<ReconcileSpecPublicationRequest> json_table(
    json::Tag<ReconcileSpecPublicationRequest>) {
  using T = ReconcileSpecPublicationRequest;
  return json::record<T>("ReconcileSpecPublicationRequest",
                         json::field("publicationId", &T::publication_id));
}

// One key, storeConnectionId.
json::RecordTable<StoreConnectionIdRequest> json_table(json::Tag<StoreConnectionIdRequest>) {
  using T = StoreConnectionIdRequest;
  return json::record<T>("StoreConnectionIdRequest",
                         json::field("storeConnectionId", &T::store_connection_id));
}

// Reads name, path and profile, all plain entries.
json::RecordTable<AddSqliteStoreRequest> json_table(json::Tag<AddSqliteStoreRequest>) {
  using T = AddSqliteStoreRequest;
  return json::record<T>("AddSqliteStoreRequest", json::field("name", &T::name),
                         json::field("path", &T::path), json::field("profile", &T::profile));
}

// Reads name, owner and repo, all plain entries.
json::RecordTable<AddGithubStoreRequest> json_table(json::Tag<AddGithubStoreRequest>) {
  using T = AddGithubStoreRequest;
  return json::record<T>("AddGithubStoreRequest", json::field("name", &T::name),
                         json::field("owner", &T::owner), json::field("repo", &T::repo));
}

// Reads name, teamId, apiBase and credentialKind as plain entries and marks the last four keys,
// clientId, redirectUri, authorizationEndpoint and tokenEndpoint, or_default.
json::RecordTable<AddLinearStoreRequest> json_table(json::Tag<AddLinearStoreRequest>) {
  using T = AddLinearStoreRequest;
  return json::record<T>(
      "AddLinearStoreRequest", json::field("name", &T::name), json::field("teamId", &T::team_id),
      json::field("apiBase", &T::api_base), json::field("credentialKind", &T::credential_kind),
      json::field("clientId", &T::client_id).or_default(),
      json::field("redirectUri", &T::redirect_uri).or_default(),
      json::field("authorizationEndpoint", &T::authorization_endpoint).or_default(),
      json::field("tokenEndpoint", &T::token_endpoint).or_default());
}

// avatar is marked or_default; displayName is a plain entry.
json::RecordTable<UpdateLocalActorProfileRequest> json_table(
    json::Tag<UpdateLocalActorProfileRequest>) {
  using T = UpdateLocalActorProfileRequest;
  return json::record<T>(
      "UpdateLocalActorProfileRequest", json::field("storeConnectionId", &T::store_connection_id),
      json::field("displayName", &T::display_name), json::field("avatar", &T::avatar).or_default());
}

// Pairs storeConnectionId with one environmentVariable key.
json::RecordTable<StoreCredentialEnvironmentRequest> json_table(
    json::Tag<StoreCredentialEnvironmentRequest>) {
  using T = StoreCredentialEnvironmentRequest;
  return json::record<T>("StoreCredentialEnvironmentRequest",
                         json::field("storeConnectionId", &T::store_connection_id),
                         json::field("environmentVariable", &T::environment_variable));
}

// One key, providerConnectionId.
json::RecordTable<ProviderConnectionIdRequest> json_table(json::Tag<ProviderConnectionIdRequest>) {
  using T = ProviderConnectionIdRequest;
  return json::record<T>("ProviderConnectionIdRequest",
                         json::field("providerConnectionId", &T::provider_connection_id));
}

// Reads only name, while the API-key form below adds apiKey, and rotation pairs apiKey with
// providerConnectionId instead of a name.
json::RecordTable<AddProviderConnectionRequest> json_table(
    json::Tag<AddProviderConnectionRequest>) {
  using T = AddProviderConnectionRequest;
  return json::record<T>("AddProviderConnectionRequest", json::field("name", &T::name));
}

json::RecordTable<AddApiKeyConnectionRequest> json_table(json::Tag<AddApiKeyConnectionRequest>) {
  using T = AddApiKeyConnectionRequest;
  return json::record<T>("AddApiKeyConnectionRequest", json::field("name", &T::name),
                         json::field("apiKey", &T::api_key));
}

json::RecordTable<RotateProviderCredentialRequest> json_table(
    json::Tag<RotateProviderCredentialRequest>) {
  using T = RotateProviderCredentialRequest;
  return json::record<T>("RotateProviderCredentialRequest",
                         json::field("providerConnectionId", &T::provider_connection_id),
                         json::field("apiKey", &T::api_key));
}

}  // namespace tarnwick::contract

namespace tarnwick::contract {

namespace {

// The page's arguments arrive as one parsed value; reading it through a sorted view makes the
// first failure, and the winner of a repeated key, independent of how the page wrote it.
template <class T>
std::expected<T, json::Error> read_request(const json::Value& value) {
  // with_sorted_members builds the view and json::read<T> decodes it; any json::Error comes back
  // unchanged inside the expected, with no message added here.
  return json::read<T>(json::with_sorted_members(value));
}

}  // namespace

// Each read_* function below is a one-line forward to read_request with its own record type, so
// every request gets the same member ordering; a new request reader should take the same form.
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

// Reads the selection variant as the whole value, through the same mode-tagged table that serves
// the selection key of UpdateWorkingFolderRequest.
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

// Builds the text in one string, appending command and reader_message without quoting or escaping;
// for command submit_answer and message missing field the result is: invalid args `request` for
// command `submit_answer`: missing field.
std::string invalid_args_message(std::string_view command, std::string_view reader_message) {
  std::string out = "invalid args `request` for command `";
  out += command;
  out += "`: ";
  out += reader_message;
  return out;
}

}  // namespace tarnwick::contract

// Explicit instantiation definitions: each request's json::Codec is compiled here once, so other
// units can declare it extern instead of instantiating it themselves.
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
// Explicit gets its own codec beside the variant, since the explicit alternative is read from
// Explicit's record table.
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
