/*
 * Declares the records a Grilling is sent as, nested from GrillingDto through its threads, their
 * questions, each question's answers and the attachment metadata on answers and briefs, plus the
 * small enums those records carry and four command response records. Every type but
 * FreeTextPresentationDto has a json_table overload declared in the type's own namespace, so a
 * call taking json::Tag<T> reaches it by argument-dependent lookup. The overloads return name
 * tables for enums, record tables for structs and an inner-tagged table for the presentation
 * variant. Every struct defaults operator==, so equality compares all members in declaration
 * order, down through nested vectors, optionals and variants.
 */
#pragma once

// One Grilling whole as the interface shows it, and the results of the Grilling commands that
// answer with more than the workspace.

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "contract/drive.h"
#include "contract/runtime_selection.h"

namespace tarnwick::contract {

// A default GrillingDto starts at kActive; the wire names for both values live in the NameTable
// returned by the json_table overload below.
enum class GrillingLifecycleDto { kActive, kArchived };

json::NameTable<GrillingLifecycleDto> json_table(json::Tag<GrillingLifecycleDto>);

// Three states; a default GrillingDto starts at kAuthoritative.
enum class StoreCopyStateDto { kAuthoritative, kMigrationStaged, kInactive };

json::NameTable<StoreCopyStateDto> json_table(json::Tag<StoreCopyStateDto>);

enum class QuestionThreadStateDto { kOpen, kResolved };

json::NameTable<QuestionThreadStateDto> json_table(json::Tag<QuestionThreadStateDto>);

enum class ChoiceSelectionModeDto { kSingle, kMultiple };

json::NameTable<ChoiceSelectionModeDto> json_table(json::Tag<ChoiceSelectionModeDto>);

enum class AnswerDispositionDto { kSelected, kAlternative };

json::NameTable<AnswerDispositionDto> json_table(json::Tag<AnswerDispositionDto>);

// Names one question by its thread id and turn, the same pair QuestionDto stores as separate
// members; GrillingDto uses it for pending_answer_selection_turn, and comparison checks thread_id
// before turn.
struct QuestionTurnDto {
  std::string thread_id;
  std::uint32_t turn = 0;

  bool operator==(const QuestionTurnDto&) const = default;
};

json::RecordTable<QuestionTurnDto> json_table(json::Tag<QuestionTurnDto>);

struct QuestionOptionDto {
  std::string id;
  std::string label;

  bool operator==(const QuestionOptionDto&) const = default;
};

json::RecordTable<QuestionOptionDto> json_table(json::Tag<QuestionOptionDto>);

// --- QuestionPresentationDto: tagged by `kind`, the one record with snake_case keys --------

struct FreeTextPresentationDto {
  // With no members, any two values compare equal; a free-text presentation is told apart only by
  // which variant alternative holds it, and no json_table is declared for it here.
  bool operator==(const FreeTextPresentationDto&) const = default;
};

// selection_mode starts at kSingle and allow_custom_response at false, so a default-built
// presentation is single-choice with no custom response; options keep their vector order, which
// equality also compares.
struct MultipleChoicePresentationDto {
  std::vector<QuestionOptionDto> options;
  bool allow_custom_response = false;
  ChoiceSelectionModeDto selection_mode = ChoiceSelectionModeDto::kSingle;

  bool operator==(const MultipleChoicePresentationDto&) const = default;
};

using QuestionPresentationDto =
    std::variant<FreeTextPresentationDto, MultipleChoicePresentationDto>;

json::RecordTable<MultipleChoicePresentationDto> json_table(
    json::Tag<MultipleChoicePresentationDto>);

// Covers the whole variant, while the table declared just above covers only the fields of the
// multiple-choice alternative.
json::InnerTaggedTable<QuestionPresentationDto> json_table(json::Tag<QuestionPresentationDto>);

// --- Answers ------------------------------------------------------------------------------

struct ChoiceAnswerResponseDto {
  // Kept as a vector, so order and repeats are part of the value: two responses with the same ids
  // in a different order compare unequal.
  std::vector<std::string> selected_option_ids;
  std::optional<std::string> custom_response;

  bool operator==(const ChoiceAnswerResponseDto&) const = default;
};

json::RecordTable<ChoiceAnswerResponseDto> json_table(json::Tag<ChoiceAnswerResponseDto>);

// An attached file without its content.
struct AttachmentMetadataDto {
  std::string id;
  std::string name;
  std::string media_type;
  // Unsigned 64-bit byte count; zero for a default-built value.
  std::uint64_t size_bytes = 0;

  bool operator==(const AttachmentMetadataDto&) const = default;
};

json::RecordTable<AttachmentMetadataDto> json_table(json::Tag<AttachmentMetadataDto>);

struct AnswerDto {
  std::string id;
  std::string answerer;
  std::string body;
  std::optional<ChoiceAnswerResponseDto> choice_response;
  std::vector<AttachmentMetadataDto> attachments;
  // An optional text independent of the attachments vector in the type, so an answer can carry
  // both listed attachments and this warning.
  std::optional<std::string> attachment_rejection_warning;
  std::uint64_t order = 0;
  bool selected = false;

  bool operator==(const AnswerDto&) const = default;
};

json::RecordTable<AnswerDto> json_table(json::Tag<AnswerDto>);

// --- Questions and threads ----------------------------------------------------------------

struct QuestionDto {
  std::string thread_id;
  std::uint32_t turn = 0;
  // number is 64-bit while turn is 32-bit; the two are separate counters and neither is derived
  // from the other here.
  std::uint64_t number = 0;
  // Default-constructed, the variant holds its first alternative, FreeTextPresentationDto, so a
  // fresh QuestionDto is a free-text question until a multiple-choice presentation is assigned.
  QuestionPresentationDto presentation;
  std::string body;
  std::optional<std::string> routed_to;
  std::optional<std::string> selected_answer_id;
  std::optional<std::string> produced_by_drive_id;
  bool superseded = false;
  std::vector<AnswerDto> answers;

  bool operator==(const QuestionDto&) const = default;
};

json::RecordTable<QuestionDto> json_table(json::Tag<QuestionDto>);

struct QuestionThreadDto {
  std::string id;
  std::string title;
  QuestionThreadStateDto state = QuestionThreadStateDto::kOpen;
  std::optional<std::string> understanding;
  std::optional<std::string> resolution_source_drive_id;
  bool superseded = false;
  std::vector<QuestionDto> questions;

  bool operator==(const QuestionThreadDto&) const = default;
};

json::RecordTable<QuestionThreadDto> json_table(json::Tag<QuestionThreadDto>);

// --- The Grilling -------------------------------------------------------------------------

struct GrillingDto {
  std::string id;
  std::string store_connection_id;
  std::string title;
  std::string brief;
  std::vector<AttachmentMetadataDto> brief_attachments;
  // Kept as its own member; the type does not compute it from the size_bytes of brief_attachments
  // or of any answer's attachments.
  std::uint64_t attachment_bytes_used = 0;
  std::string author;
  // A flag carried beside author; the type itself does not derive it from the author string.
  bool is_author = false;
  RuntimeSelectionDto runtime_selection;
  GrillingLifecycleDto lifecycle = GrillingLifecycleDto::kActive;
  StoreCopyStateDto copy_state = StoreCopyStateDto::kAuthoritative;
  std::optional<std::string> copy_store_connection_id;  // always absent when authoritative
  // When set, names one question by thread id and turn, in the same form as QuestionTurnDto
  // everywhere else.
  std::optional<QuestionTurnDto> pending_answer_selection_turn;
  std::vector<QuestionThreadDto> threads;
  std::vector<DriveDto> drives;
  std::optional<std::string> outcome;
  // complete and outcome are separate members; the type lets either be set without the other.
  bool complete = false;

  bool operator==(const GrillingDto&) const = default;
};

json::RecordTable<GrillingDto> json_table(json::Tag<GrillingDto>);

// --- Command results ----------------------------------------------------------------------

struct BeginGrillingResponse {
  // Carries the whole new GrillingDto together with the execution of its first drive, so one reply
  // gives the caller both.
  GrillingDto grilling;
  DriveExecutionDto initial_drive;

  bool operator==(const BeginGrillingResponse&) const = default;
};

json::RecordTable<BeginGrillingResponse> json_table(json::Tag<BeginGrillingResponse>);

struct SubmitAnswerResponse {
  AnswerDto answer;
  // disposition defaults to kSelected; kAlternative is the only other value, and
  // scheduled_drive_id is optional alongside it.
  AnswerDispositionDto disposition = AnswerDispositionDto::kSelected;
  std::optional<std::string> scheduled_drive_id;

  bool operator==(const SubmitAnswerResponse&) const = default;
};

json::RecordTable<SubmitAnswerResponse> json_table(json::Tag<SubmitAnswerResponse>);

struct RetryDriveResponse {
  std::string warning;
  DriveExecutionDto execution;

  bool operator==(const RetryDriveResponse&) const = default;
};

json::RecordTable<RetryDriveResponse> json_table(json::Tag<RetryDriveResponse>);

// Echoes the Grilling id with both store connection ids, source and destination.
struct MigrationResponse {
  std::string grilling_id;
  std::string source_store_connection_id;
  std::string destination_store_connection_id;

  bool operator==(const MigrationResponse&) const = default;
};

json::RecordTable<MigrationResponse> json_table(json::Tag<MigrationResponse>);

}  // namespace tarnwick::contract

// Each codec below is compiled once, in contract/grilling.cpp, instead of in every unit that
// reads or writes the record.
extern template struct tarnwick::base::json::Codec<tarnwick::contract::GrillingLifecycleDto>;
extern template struct tarnwick::base::json::Codec<tarnwick::contract::StoreCopyStateDto>;
extern template struct tarnwick::base::json::Codec<tarnwick::contract::QuestionThreadStateDto>;
extern template struct tarnwick::base::json::Codec<tarnwick::contract::ChoiceSelectionModeDto>;
extern template struct tarnwick::base::json::Codec<tarnwick::contract::AnswerDispositionDto>;
extern template struct tarnwick::base::json::Codec<tarnwick::contract::QuestionTurnDto>;
extern template struct tarnwick::base::json::Codec<tarnwick::contract::QuestionOptionDto>;
// An extern declaration here without a matching explicit instantiation definition can leave the
// codec's members unresolved at link time, so a new record type needs both.
extern template struct tarnwick::base::json::Codec<
    tarnwick::contract::MultipleChoicePresentationDto>;
extern template struct tarnwick::base::json::Codec<tarnwick::contract::QuestionPresentationDto>;
extern template struct tarnwick::base::json::Codec<tarnwick::contract::ChoiceAnswerResponseDto>;
extern template struct tarnwick::base::json::Codec<tarnwick::contract::AttachmentMetadataDto>;
extern template struct tarnwick::base::json::Codec<tarnwick::contract::AnswerDto>;
extern template struct tarnwick::base::json::Codec<tarnwick::contract::QuestionDto>;
extern template struct tarnwick::base::json::Codec<tarnwick::contract::QuestionThreadDto>;
extern template struct tarnwick::base::json::Codec<tarnwick::contract::GrillingDto>;
extern template struct tarnwick::base::json::Codec<tarnwick::contract::BeginGrillingResponse>;
extern template struct tarnwick::base::json::Codec<tarnwick::contract::SubmitAnswerResponse>;
extern template struct tarnwick::base::json::Codec<tarnwick::contract::RetryDriveResponse>;
extern template struct tarnwick::base::json::Codec<tarnwick::contract::MigrationResponse>;
