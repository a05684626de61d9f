/*
 * Declares the record each command's `request` argument is read into, the json_table that lays out
 * each record's fields for json::Codec, and one reader per record that turns a parsed json::Value
 * into that record or a json::Error. Records nest: requests carry attachment lists, a
 * RuntimeSelectionDto, a working-folder selection variant or a spec revision, and each nested
 * value is read through its own table. Every record has a defaulted operator== that compares
 * members in declaration order. The extern template block at the end pairs with the instantiations
 * in contract/requests.cpp, so a new record needs its table, an extern line here and a matching
 * instantiation there.
 */
#pragma once

// The request records of the commands: what the interface sends as a command's `request`
// argument. Reading checks shape and types only; the command judges the values.
//
// Field types: text is std::string, taken as it comes; ids that are UUIDs are parsed while
// reading (base::Uuid); whole numbers are fixed-width unsigned integers.
//
// Each record is accepted as an object keyed by field name or as an array of the field values
// in table order; only trailing optional or defaulted values may be left off an array. Members
// are visited in ascending byte order of their keys, a repeated key keeping its last value, so
// the first failure does not depend on how the page wrote the object. Unknown members are
// skipped, except by the strict StrictSetSpecAutoPublicationRequest.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "base/json.h"
#include "base/uuid.h"
#include "contract/runtime_selection.h"
#include "contract/spec_auto_publication.h"

namespace tarnwick::contract {

// --- Grilling, question and Drive commands ---------------------------------------------------

struct AttachmentInputDto {
  // Text taken as sent; reading does not check that it is unique among the attachments of one
  // request.
  std::string client_id;
  std::string name;
  std::string media_type;
  // Must read as a whole number within std::uint64_t; reading does not compare it with the length
  // of content_base64.
  std::uint64_t size_bytes = 0;
  // The content as base64 text; reading keeps it as text and does not decode it.
  std::string content_base64;

  // Defaulted, like the operator== of every record below: members are compared in declaration
  // order and the first difference decides.
  bool operator==(const AttachmentInputDto&) const = default;
};

// The table this record's codec reads and writes by, found through argument-dependent lookup on
// the Tag argument; attachments nested in BeginGrillingRequest and SubmitAnswerRequest are read by
// it too.
json::RecordTable<AttachmentInputDto> json_table(json::Tag<AttachmentInputDto>);

// Carries no store_connection_id or grilling_id, unlike the grilling requests that follow; model
// and reasoning_level are plain text that reading does not check against any capability list.
struct BeginGrillingRequest {
  std::string title;
  std::string brief;
  // Each element is read as an AttachmentInputDto, so one bad element fails the whole request; an
  // empty list reads.
  std::vector<AttachmentInputDto> attachments;
  // May be left out, giving std::nullopt, which compares unequal to an empty string.
  std::optional<std::string> context_root;
  std::string model;
  std::string reasoning_level;

  bool operator==(const BeginGrillingRequest&) const = default;
};

json::RecordTable<BeginGrillingRequest> json_table(json::Tag<BeginGrillingRequest>);

struct SubmitAnswerRequest {
  // Store Connection ids are plain text in every record here, while grilling, thread, answer and
  // drive ids parse as UUIDs; a malformed UUID fails reading, a malformed store id does not.
  std::string store_connection_id;
  base::Uuid grilling_id;
  base::Uuid thread_id;
  // Must read as a whole number that fits std::uint32_t; the initializer 0 only matters for a
  // record built in code.
  std::uint32_t turn = 0;
  std::string body;
  // Left out gives std::nullopt and [] gives an empty vector, and the two compare unequal; every
  // element must parse as a UUID.
  std::optional<std::vector<base::Uuid>> selected_option_ids;
  std::vector<AttachmentInputDto> attachments;
  // The page sends the same one again when it retries a draft whose submission failed, so that
  // an Answer that landed before the failure is not given twice.
  std::optional<base::Uuid> submission_id;

  bool operator==(const SubmitAnswerRequest&) const = default;
};

json::RecordTable<SubmitAnswerRequest> json_table(json::Tag<SubmitAnswerRequest>);

struct SelectAnswerRequest {
  std::string store_connection_id;
  base::Uuid grilling_id;
  base::Uuid answer_id;

  bool operator==(const SelectAnswerRequest&) const = default;
};

json::RecordTable<SelectAnswerRequest> json_table(json::Tag<SelectAnswerRequest>);

struct ClaimThreadRequest {
  std::string store_connection_id;
  base::Uuid grilling_id;
  base::Uuid thread_id;

  bool operator==(const ClaimThreadRequest&) const = default;
};

json::RecordTable<ClaimThreadRequest> json_table(json::Tag<ClaimThreadRequest>);

// ClaimThreadRequest's three members plus turn, as a separate type with its own table, reader and
// codec.
struct QuestionTurnRequest {
  std::string store_connection_id;
  base::Uuid grilling_id;
  base::Uuid thread_id;
  std::uint32_t turn = 0;

  bool operator==(const QuestionTurnRequest&) const = default;
};

json::RecordTable<QuestionTurnRequest> json_table(json::Tag<QuestionTurnRequest>);

// Same members as CancelDriveRequest below, but a distinct type with its own table, reader and
// codec, so a value of one does not convert to the other.
struct RetryDriveRequest {
  std::string store_connection_id;
  base::Uuid grilling_id;
  base::Uuid drive_id;

  bool operator==(const RetryDriveRequest&) const = default;
};

json::RecordTable<RetryDriveRequest> json_table(json::Tag<RetryDriveRequest>);

struct CancelDriveRequest {
  std::string store_connection_id;
  base::Uuid grilling_id;
  base::Uuid drive_id;

  bool operator==(const CancelDriveRequest&) const = default;
};

json::RecordTable<CancelDriveRequest> json_table(json::Tag<CancelDriveRequest>);

struct RedriveOutcomeRequest {
  std::string store_connection_id;
  base::Uuid grilling_id;
  // Optional text: left out it reads as std::nullopt, which differs from an empty string.
  std::optional<std::string> guidance;

  bool operator==(const RedriveOutcomeRequest&) const = default;
};

json::RecordTable<RedriveOutcomeRequest> json_table(json::Tag<RedriveOutcomeRequest>);

struct UpdateRuntimeRequest {
  std::string store_connection_id;
  base::Uuid grilling_id;
  // A nested record, read by the table contract/runtime_selection.h declares for
  // RuntimeSelectionDto; a failure inside it fails this whole request.
  RuntimeSelectionDto runtime_selection;

  bool operator==(const UpdateRuntimeRequest&) const = default;
};

json::RecordTable<UpdateRuntimeRequest> json_table(json::Tag<UpdateRuntimeRequest>);

// A Store Connection id and a Grilling id: the record of several commands under its own name.
struct GrillingLocationRequest {
  std::string store_connection_id;
  base::Uuid grilling_id;

  bool operator==(const GrillingLocationRequest&) const = default;
};
// The six derived commands add no members: each is the base's two fields under its own type, built
// with a nested brace for the base, and compared through the base's inherited operator==.
struct PinGrillingRequest : GrillingLocationRequest {};
struct UnpinGrillingRequest : GrillingLocationRequest {};
struct ArchiveGrillingRequest : GrillingLocationRequest {};
struct RestoreGrillingRequest : GrillingLocationRequest {};
struct DeleteGrillingRequest : GrillingLocationRequest {};
struct ListGrillingRecentWorkingFoldersRequest : GrillingLocationRequest {};

// The base keeps its own table and reader beside the six below, one for each derived type, so each
// command has its own codec.
json::RecordTable<GrillingLocationRequest> json_table(json::Tag<GrillingLocationRequest>);
json::RecordTable<PinGrillingRequest> json_table(json::Tag<PinGrillingRequest>);
json::RecordTable<UnpinGrillingRequest> json_table(json::Tag<UnpinGrillingRequest>);
json::RecordTable<ArchiveGrillingRequest> json_table(json::Tag<ArchiveGrillingRequest>);
json::RecordTable<RestoreGrillingRequest> json_table(json::Tag<RestoreGrillingRequest>);
json::RecordTable<DeleteGrillingRequest> json_table(json::Tag<DeleteGrillingRequest>);
json::RecordTable<ListGrillingRecentWorkingFoldersRequest> json_table(
    json::Tag<ListGrillingRecentWorkingFoldersRequest>);

struct MigrateGrillingRequest {
  // Two Store Connection ids, both plain text; reading does not require them to differ.
  std::string source_store_connection_id;
  std::string destination_store_connection_id;
  base::Uuid grilling_id;
  std::string destination_author;

  bool operator==(const MigrateGrillingRequest&) const = default;
};

json::RecordTable<MigrateGrillingRequest> json_table(json::Tag<MigrateGrillingRequest>);

// --- Working-folder commands -----------------------------------------------------------------

namespace working_folder_selection_dto {
// The selection that names a folder by path; the path is text and reading does not check that it
// exists.
struct Explicit {
  std::string path;
  bool operator==(const Explicit&) const = default;
};
// Carries no data: the alternative itself is the choice, and its defaulted operator== is always
// true.
struct MachineDefault {
  bool operator==(const MachineDefault&) const = default;
};
}  // namespace working_folder_selection_dto
using WorkingFolderSelectionDto = std::variant<working_folder_selection_dto::Explicit,
                                               working_folder_selection_dto::MachineDefault>;

// Beside the alternatives, where argument-dependent lookup of the variant's table looks.
namespace working_folder_selection_dto {
// Explicit's table; MachineDefault has no members and no table of its own here.
json::RecordTable<Explicit> json_table(json::Tag<Explicit>);
// The table for the whole variant, used where a selection is nested and by
// read_working_folder_selection_dto.
json::InnerTaggedTable<WorkingFolderSelectionDto> json_table(json::Tag<WorkingFolderSelectionDto>);
}  // namespace working_folder_selection_dto

struct PickGrillingContextRootRequest {
  std::optional<std::string> current_root;

  bool operator==(const PickGrillingContextRootRequest&) const = default;
};

json::RecordTable<PickGrillingContextRootRequest> json_table(
    json::Tag<PickGrillingContextRootRequest>);

struct ActivateRecentWorkingFolderRequest {
  // Text rather than a UUID, unlike the grilling ids.
  std::string recent_id;

  bool operator==(const ActivateRecentWorkingFolderRequest&) const = default;
};

json::RecordTable<ActivateRecentWorkingFolderRequest> json_table(
    json::Tag<ActivateRecentWorkingFolderRequest>);

// Combines the grilling location with a recent_id; only grilling_id parses as a UUID, the other
// two are text.
struct ActivateGrillingRecentWorkingFolderRequest {
  std::string store_connection_id;
  base::Uuid grilling_id;
  std::string recent_id;

  bool operator==(const ActivateGrillingRecentWorkingFolderRequest&) const = default;
};

json::RecordTable<ActivateGrillingRecentWorkingFolderRequest> json_table(
    json::Tag<ActivateGrillingRecentWorkingFolderRequest>);

struct UpdateWorkingFolderRequest {
  std::string store_connection_id;
  base::Uuid grilling_id;
  // A default-constructed request holds the variant's first alternative, Explicit with an empty
  // path, not MachineDefault.
  WorkingFolderSelectionDto selection;

  bool operator==(const UpdateWorkingFolderRequest&) const = default;
};

json::RecordTable<UpdateWorkingFolderRequest> json_table(json::Tag<UpdateWorkingFolderRequest>);

// --- Spec commands -----------------------------------------------------------------------------

struct SpecOutcomeRevisionRequest {
  // Nested in ReadSpecDraftRequest and PrepareSpecDraftRequest, and readable alone through
  // read_spec_outcome_revision_request; both ids parse as UUIDs.
  base::Uuid grilling_id;
  base::Uuid outcome_drive_id;

  bool operator==(const SpecOutcomeRevisionRequest&) const = default;
};

json::RecordTable<SpecOutcomeRevisionRequest> json_table(json::Tag<SpecOutcomeRevisionRequest>);

struct ReadSpecDraftRequest {
  std::string store_connection_id;
  base::Uuid draft_id;
  SpecOutcomeRevisionRequest revision;
  // Must read as a whole number within std::uint64_t; reading does not compare it with any stored
  // version.
  std::uint64_t expected_edit_version = 0;

  bool operator==(const ReadSpecDraftRequest&) const = default;
};

json::RecordTable<ReadSpecDraftRequest> json_table(json::Tag<ReadSpecDraftRequest>);

// Names the revision by its nested record and no draft id, unlike ReadSpecDraftRequest.
struct PrepareSpecDraftRequest {
  std::string store_connection_id;
  SpecOutcomeRevisionRequest revision;
  // A plain boolean; a number or string in its place fails reading as a type error.
  bool regenerate = false;

  bool operator==(const PrepareSpecDraftRequest&) const = default;
};

json::RecordTable<PrepareSpecDraftRequest> json_table(json::Tag<PrepareSpecDraftRequest>);

// Names the draft by UUID with no Store Connection or revision, unlike ReadSpecDraftRequest; title
// and body are text taken as sent.
struct PrepareSpecPublicationRequest {
  base::Uuid draft_id;
  std::uint64_t expected_edit_version = 0;
  std::string title;
  std::string body;

  bool operator==(const PrepareSpecPublicationRequest&) const = default;
};

json::RecordTable<PrepareSpecPublicationRequest> json_table(
    json::Tag<PrepareSpecPublicationRequest>);

struct ConfirmSpecPublicationRequest {
  // The only member, a UUID; a capability_id that does not parse fails the request before any
  // command sees it.
  base::Uuid capability_id;

  bool operator==(const ConfirmSpecPublicationRequest&) const = default;
};

json::RecordTable<ConfirmSpecPublicationRequest> json_table(
    json::Tag<ConfirmSpecPublicationRequest>);

struct ReconcileSpecPublicationRequest {
  base::Uuid publication_id;

  bool operator==(const ReconcileSpecPublicationRequest&) const = default;
};

json::RecordTable<ReconcileSpecPublicationRequest> json_table(
    json::Tag<ReconcileSpecPublicationRequest>);

// StrictSetSpecAutoPublicationRequest lives with the automatic-publication records
// (contract/spec_auto_publication.h).

// --- Store Connection commands -----------------------------------------------------------------

struct StoreConnectionIdRequest {
  // The only member; plain text, so reading accepts any string.
  std::string store_connection_id;

  bool operator==(const StoreConnectionIdRequest&) const = default;
};

json::RecordTable<StoreConnectionIdRequest> json_table(json::Tag<StoreConnectionIdRequest>);

struct AddSqliteStoreRequest {
  std::string name;
  std::string path;
  std::string profile;

  bool operator==(const AddSqliteStoreRequest&) const = default;
};

json::RecordTable<AddSqliteStoreRequest> json_table(json::Tag<AddSqliteStoreRequest>);

struct AddGithubStoreRequest {
  std::string name;
  std::string owner;
  std::string repo;

  bool operator==(const AddGithubStoreRequest&) const = default;
};

json::RecordTable<AddGithubStoreRequest> json_table(json::Tag<AddGithubStoreRequest>);

// Four required text fields and four optional ones; in object form each optional may be left out
// on its own and reads as std::nullopt.
struct AddLinearStoreRequest {
  std::string name;
  std::string team_id;
  std::string api_base;
  // Text, not an enum: reading accepts any value and leaves judging it to the command.
  std::string credential_kind;
  std::optional<std::string> client_id;
  std::optional<std::string> redirect_uri;
  std::optional<std::string> authorization_endpoint;
  std::optional<std::string> token_endpoint;

  bool operator==(const AddLinearStoreRequest&) const = default;
};

json::RecordTable<AddLinearStoreRequest> json_table(json::Tag<AddLinearStoreRequest>);

struct UpdateLocalActorProfileRequest {
  std::string store_connection_id;
  std::string display_name;
  std::optional<std::string> avatar;

  bool operator==(const UpdateLocalActorProfileRequest&) const = default;
};

json::RecordTable<UpdateLocalActorProfileRequest> json_table(
    json::Tag<UpdateLocalActorProfileRequest>);

struct StoreCredentialEnvironmentRequest {
  std::string store_connection_id;
  // The name of a variable as text; reading neither looks it up nor checks that it is set.
  std::string environment_variable;

  bool operator==(const StoreCredentialEnvironmentRequest&) const = default;
};

json::RecordTable<StoreCredentialEnvironmentRequest> json_table(
    json::Tag<StoreCredentialEnvironmentRequest>);

// --- Provider Connection commands --------------------------------------------------------------

struct ProviderConnectionIdRequest {
  // Provider Connection ids parse as UUIDs, unlike Store Connection ids.
  base::Uuid provider_connection_id;

  bool operator==(const ProviderConnectionIdRequest&) const = default;
};

json::RecordTable<ProviderConnectionIdRequest> json_table(json::Tag<ProviderConnectionIdRequest>);

struct AddProviderConnectionRequest {
  std::string name;

  bool operator==(const AddProviderConnectionRequest&) const = default;
};

json::RecordTable<AddProviderConnectionRequest> json_table(json::Tag<AddProviderConnectionRequest>);

// AddProviderConnectionRequest's name plus an api_key; the key is held as text and reading does
// not check its format.
struct AddApiKeyConnectionRequest {
  std::string name;
  std::string api_key;

  bool operator==(const AddApiKeyConnectionRequest&) const = default;
};

json::RecordTable<AddApiKeyConnectionRequest> json_table(json::Tag<AddApiKeyConnectionRequest>);

// Names the connection by UUID, where the Add requests give only a name.
struct RotateProviderCredentialRequest {
  base::Uuid provider_connection_id;
  std::string api_key;

  bool operator==(const RotateProviderCredentialRequest&) const = default;
};

json::RecordTable<RotateProviderCredentialRequest> json_table(
    json::Tag<RotateProviderCredentialRequest>);

// --- Readers -----------------------------------------------------------------------------------

// One per record: the record read from a parsed JSON value, or the reader's message. No side
// effects; safe on any thread.

[[nodiscard]] std::expected<AttachmentInputDto, json::Error> read_attachment_input_dto(
    const json::Value& value);
std::expected<BeginGrillingRequest, json::Error> read_begin_grilling_request(
    const json::Value& value);
[[nodiscard]] std::expected<SubmitAnswerRequest, json::Error> read_submit_answer_request(
    const json::Value& value);
[[nodiscard]] std::expected<SelectAnswerRequest, json::Error> read_select_answer_request(
    const json::Value& value);
[[nodiscard]] std::expected<ClaimThreadRequest, json::Error> read_claim_thread_request(
    const json::Value& value);
std::expected<QuestionTurnRequest, json::Error> read_question_turn_request(
    const json::Value& value);
[[nodiscard]] std::expected<RetryDriveRequest, json::Error> read_retry_drive_request(
    const json::Value& value);
std::expected<CancelDriveRequest, json::Error> read_cancel_drive_request(const json::Value& value);
[[nodiscard]] std::expected<RedriveOutcomeRequest, json::Error> read_redrive_outcome_request(
    const json::Value& value);
[[nodiscard]] std::expected<UpdateRuntimeRequest, json::Error> read_update_runtime_request(
    const json::Value& value);
// Reads the base record; the six readers after it give the same two members under each command's
// own type.
[[nodiscard]] std::expected<GrillingLocationRequest, json::Error> read_grilling_location_request(
    const json::Value& value);
[[nodiscard]] std::expected<PinGrillingRequest, json::Error> read_pin_grilling_request(
    const json::Value& value);
std::expected<UnpinGrillingRequest, json::Error> read_unpin_grilling_request(
    const json::Value& value);
[[nodiscard]] std::expected<ArchiveGrillingRequest, json::Error> read_archive_grilling_request(
    const json::Value& value);
[[nodiscard]] std::expected<RestoreGrillingRequest, json::Error> read_restore_grilling_request(
    const json::Value& value);
[[nodiscard]] std::expected<DeleteGrillingRequest, json::Error> read_delete_grilling_request(
    const json::Value& value);
[[nodiscard]] std::expected<ListGrillingRecentWorkingFoldersRequest, json::Error>
read_list_grilling_recent_working_folders_request(const json::Value& value);
[[nodiscard]] std::expected<MigrateGrillingRequest, json::Error> read_migrate_grilling_request(
    const json::Value& value);
// Reads a bare selection value rather than a request record.
[[nodiscard]] std::expected<WorkingFolderSelectionDto, json::Error>
read_working_folder_selection_dto(const json::Value& value);
[[nodiscard]] std::expected<PickGrillingContextRootRequest, json::Error>
read_pick_grilling_context_root_request(const json::Value& value);
[[nodiscard]] std::expected<ActivateRecentWorkingFolderRequest, json::Error>
read_activate_recent_working_folder_request(const json::Value& value);
[[nodiscard]] std::expected<ActivateGrillingRecentWorkingFolderRequest, json::Error>
read_activate_grilling_recent_working_folder_request(const json::Value& value);
[[nodiscard]] std::expected<UpdateWorkingFolderRequest, json::Error>
read_update_working_folder_request(const json::Value& value);
[[nodiscard]] std::expected<SpecOutcomeRevisionRequest, json::Error>
read_spec_outcome_revision_request(const json::Value& value);
[[nodiscard]] std::expected<ReadSpecDraftRequest, json::Error> read_read_spec_draft_request(
    const json::Value& value);
[[nodiscard]] std::expected<PrepareSpecDraftRequest, json::Error> read_prepare_spec_draft_request(
    const json::Value& value);
[[nodiscard]] std::expected<PrepareSpecPublicationRequest, json::Error>
read_prepare_spec_publication_request(const json::Value& value);
[[nodiscard]] std::expected<ConfirmSpecPublicationRequest, json::Error>
read_confirm_spec_publication_request(const json::Value& value);
[[nodiscard]] std::expected<ReconcileSpecPublicationRequest, json::Error>
read_reconcile_spec_publication_request(const json::Value& value);
// Listed with the other readers although its record and table come from
// contract/spec_auto_publication.h.
[[nodiscard]] std::expected<StrictSetSpecAutoPublicationRequest, json::Error>
read_strict_set_spec_auto_publication_request(const json::Value& value);
[[nodiscard]] std::expected<StoreConnectionIdRequest, json::Error> read_store_connection_id_request(
    const json::Value& value);
[[nodiscard]] std::expected<AddSqliteStoreRequest, json::Error> read_add_sqlite_store_request(
    const json::Value& value);
[[nodiscard]] std::expected<AddGithubStoreRequest, json::Error> read_add_github_store_request(
    const json::Value& value);
[[nodiscard]] std::expected<AddLinearStoreRequest, json::Error> read_add_linear_store_request(
    const json::Value& value);
[[nodiscard]] std::expected<UpdateLocalActorProfileRequest, json::Error>
read_update_local_actor_profile_request(const json::Value& value);
[[nodiscard]] std::expected<StoreCredentialEnvironmentRequest, json::Error>
read_store_credential_environment_request(const json::Value& value);
[[nodiscard]] std::expected<ProviderConnectionIdRequest, json::Error>
read_provider_connection_id_request(const json::Value& value);
[[nodiscard]] std::expected<AddProviderConnectionRequest, json::Error>
read_add_provider_connection_request(const json::Value& value);
[[nodiscard]] std::expected<AddApiKeyConnectionRequest, json::Error>
read_add_api_key_connection_request(const json::Value& value);
[[nodiscard]] std::expected<RotateProviderCredentialRequest, json::Error>
read_rotate_provider_credential_request(const json::Value& value);

// The framework's answer to a `request` argument that does not read as the command's record.
std::string invalid_args_message(std::string_view command, std::string_view reader_message);

}  // namespace tarnwick::contract

// Each codec below is compiled once, in contract/requests.cpp, instead of in every unit that
// reads or writes the record.
extern template struct tarnwick::base::json::Codec<tarnwick::contract::AttachmentInputDto>;
extern template struct tarnwick::base::json::Codec<tarnwick::contract::BeginGrillingRequest>;
extern template struct tarnwick::base::json::Codec<tarnwick::contract::SubmitAnswerRequest>;
extern template struct tarnwick::base::json::Codec<tarnwick::contract::SelectAnswerRequest>;
extern template struct tarnwick::base::json::Codec<tarnwick::contract::ClaimThreadRequest>;
extern template struct tarnwick::base::json::Codec<tarnwick::contract::QuestionTurnRequest>;
extern template struct tarnwick::base::json::Codec<tarnwick::contract::RetryDriveRequest>;
extern template struct tarnwick::base::json::Codec<tarnwick::contract::CancelDriveRequest>;
extern template struct tarnwick::base::json::Codec<tarnwick::contract::RedriveOutcomeRequest>;
extern template struct tarnwick::base::json::Codec<tarnwick::contract::UpdateRuntimeRequest>;
extern template struct tarnwick::base::json::Codec<tarnwick::contract::GrillingLocationRequest>;
extern template struct tarnwick::base::json::Codec<tarnwick::contract::PinGrillingRequest>;
extern template struct tarnwick::base::json::Codec<tarnwick::contract::UnpinGrillingRequest>;
extern template struct tarnwick::base::json::Codec<tarnwick::contract::ArchiveGrillingRequest>;
extern template struct tarnwick::base::json::Codec<tarnwick::contract::RestoreGrillingRequest>;
extern template struct tarnwick::base::json::Codec<tarnwick::contract::DeleteGrillingRequest>;
extern template struct tarnwick::base::json::Codec<
    tarnwick::contract::ListGrillingRecentWorkingFoldersRequest>;
extern template struct tarnwick::base::json::Codec<tarnwick::contract::MigrateGrillingRequest>;
extern template struct tarnwick::base::json::Codec<
    tarnwick::contract::working_folder_selection_dto::Explicit>;
extern template struct tarnwick::base::json::Codec<tarnwick::contract::WorkingFolderSelectionDto>;
extern template struct tarnwick::base::json::Codec<
    tarnwick::contract::PickGrillingContextRootRequest>;
extern template struct tarnwick::base::json::Codec<
    tarnwick::contract::ActivateRecentWorkingFolderRequest>;
extern template struct tarnwick::base::json::Codec<
    tarnwick::contract::ActivateGrillingRecentWorkingFolderRequest>;
extern template struct tarnwick::base::json::Codec<tarnwick::contract::UpdateWorkingFolderRequest>;
extern template struct tarnwick::base::json::Codec<tarnwick::contract::SpecOutcomeRevisionRequest>;
extern template struct tarnwick::base::json::Codec<tarnwick::contract::ReadSpecDraftRequest>;
extern template struct tarnwick::base::json::Codec<tarnwick::contract::PrepareSpecDraftRequest>;
extern template struct tarnwick::base::json::Codec<
    tarnwick::contract::PrepareSpecPublicationRequest>;
extern template struct tarnwick::base::json::Codec<
    tarnwick::contract::ConfirmSpecPublicationRequest>;
extern template struct tarnwick::base::json::Codec<
    tarnwick::contract::ReconcileSpecPublicationRequest>;
extern template struct tarnwick::base::json::Codec<tarnwick::contract::StoreConnectionIdRequest>;
extern template struct tarnwick::base::json::Codec<tarnwick::contract::AddSqliteStoreRequest>;
extern template struct tarnwick::base::json::Codec<tarnwick::contract::AddGithubStoreRequest>;
extern template struct tarnwick::base::json::Codec<tarnwick::contract::AddLinearStoreRequest>;
extern template struct tarnwick::base::json::Codec<
    tarnwick::contract::UpdateLocalActorProfileRequest>;
extern template struct tarnwick::base::json::Codec<
    tarnwick::contract::StoreCredentialEnvironmentRequest>;
extern template struct tarnwick::base::json::Codec<tarnwick::contract::ProviderConnectionIdRequest>;
extern template struct tarnwick::base::json::Codec<
    tarnwick::contract::AddProviderConnectionRequest>;
extern template struct tarnwick::base::json::Codec<tarnwick::contract::AddApiKeyConnectionRequest>;
// With this line the block holds one extern declaration for each of the forty json_tables declared
// above, including the base GrillingLocationRequest, Explicit and the selection variant.
extern template struct tarnwick::base::json::Codec<
    tarnwick::contract::RotateProviderCredentialRequest>;
