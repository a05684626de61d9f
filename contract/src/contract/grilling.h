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

enum class GrillingLifecycleDto { kActive, kArchived };

inline auto json_table(json::Tag<GrillingLifecycleDto>) {
  using E = GrillingLifecycleDto;
  return json::names<E>("GrillingLifecycleDto",
                        {{"active", E::kActive}, {"archived", E::kArchived}});
}

enum class StoreCopyStateDto { kAuthoritative, kMigrationStaged, kInactive };

inline auto json_table(json::Tag<StoreCopyStateDto>) {
  using E = StoreCopyStateDto;
  return json::names<E>("StoreCopyStateDto", {{"authoritative", E::kAuthoritative},
                                              {"migration_staged", E::kMigrationStaged},
                                              {"inactive", E::kInactive}});
}

enum class QuestionThreadStateDto { kOpen, kResolved };

inline auto json_table(json::Tag<QuestionThreadStateDto>) {
  using E = QuestionThreadStateDto;
  return json::names<E>("QuestionThreadStateDto",
                        {{"open", E::kOpen}, {"resolved", E::kResolved}});
}

enum class ChoiceSelectionModeDto { kSingle, kMultiple };

inline auto json_table(json::Tag<ChoiceSelectionModeDto>) {
  using E = ChoiceSelectionModeDto;
  return json::names<E>("ChoiceSelectionModeDto",
                        {{"single", E::kSingle}, {"multiple", E::kMultiple}});
}

enum class AnswerDispositionDto { kSelected, kAlternative };

inline auto json_table(json::Tag<AnswerDispositionDto>) {
  using E = AnswerDispositionDto;
  return json::names<E>("AnswerDispositionDto",
                        {{"selected", E::kSelected}, {"alternative", E::kAlternative}});
}

struct QuestionTurnDto {
  std::string thread_id;
  std::uint32_t turn = 0;

  bool operator==(const QuestionTurnDto&) const = default;
};

inline auto json_table(json::Tag<QuestionTurnDto>) {
  using T = QuestionTurnDto;
  return json::record<T>("QuestionTurnDto", json::field("threadId", &T::thread_id),
                         json::field("turn", &T::turn));
}

struct QuestionOptionDto {
  std::string id;
  std::string label;

  bool operator==(const QuestionOptionDto&) const = default;
};

inline auto json_table(json::Tag<QuestionOptionDto>) {
  using T = QuestionOptionDto;
  return json::record<T>("QuestionOptionDto", json::field("id", &T::id),
                         json::field("label", &T::label));
}

// --- QuestionPresentationDto: tagged by `kind`, the one record with snake_case keys --------

struct FreeTextPresentationDto {
  bool operator==(const FreeTextPresentationDto&) const = default;
};

struct MultipleChoicePresentationDto {
  std::vector<QuestionOptionDto> options;
  bool allow_custom_response = false;
  ChoiceSelectionModeDto selection_mode = ChoiceSelectionModeDto::kSingle;

  bool operator==(const MultipleChoicePresentationDto&) const = default;
};

using QuestionPresentationDto =
    std::variant<FreeTextPresentationDto, MultipleChoicePresentationDto>;

inline auto json_table(json::Tag<MultipleChoicePresentationDto>) {
  using T = MultipleChoicePresentationDto;
  return json::record<T>("MultipleChoicePresentationDto", json::field("options", &T::options),
                         json::field("allow_custom_response", &T::allow_custom_response),
                         json::field("selection_mode", &T::selection_mode));
}

inline auto json_table(json::Tag<QuestionPresentationDto>) {
  return json::inner_tagged<QuestionPresentationDto>(
      "QuestionPresentationDto", "kind", json::unit<FreeTextPresentationDto>("free_text"),
      json::fields<MultipleChoicePresentationDto>("multiple_choice"));
}

// --- Answers ------------------------------------------------------------------------------

struct ChoiceAnswerResponseDto {
  std::vector<std::string> selected_option_ids;
  std::optional<std::string> custom_response;

  bool operator==(const ChoiceAnswerResponseDto&) const = default;
};

inline auto json_table(json::Tag<ChoiceAnswerResponseDto>) {
  using T = ChoiceAnswerResponseDto;
  return json::record<T>("ChoiceAnswerResponseDto",
                         json::field("selectedOptionIds", &T::selected_option_ids),
                         json::field("customResponse", &T::custom_response));
}

// An attached file without its content.
struct AttachmentMetadataDto {
  std::string id;
  std::string name;
  std::string media_type;
  std::uint64_t size_bytes = 0;

  bool operator==(const AttachmentMetadataDto&) const = default;
};

inline auto json_table(json::Tag<AttachmentMetadataDto>) {
  using T = AttachmentMetadataDto;
  return json::record<T>("AttachmentMetadataDto", json::field("id", &T::id),
                         json::field("name", &T::name), json::field("mediaType", &T::media_type),
                         json::field("sizeBytes", &T::size_bytes));
}

struct AnswerDto {
  std::string id;
  std::string answerer;
  std::string body;
  std::optional<ChoiceAnswerResponseDto> choice_response;
  std::vector<AttachmentMetadataDto> attachments;
  std::optional<std::string> attachment_rejection_warning;
  std::uint64_t order = 0;
  bool selected = false;

  bool operator==(const AnswerDto&) const = default;
};

inline auto json_table(json::Tag<AnswerDto>) {
  using T = AnswerDto;
  return json::record<T>("AnswerDto", json::field("id", &T::id),
                         json::field("answerer", &T::answerer), json::field("body", &T::body),
                         json::field("choiceResponse", &T::choice_response),
                         json::field("attachments", &T::attachments),
                         json::field("attachmentRejectionWarning",
                                     &T::attachment_rejection_warning),
                         json::field("order", &T::order), json::field("selected", &T::selected));
}

// --- Questions and threads ----------------------------------------------------------------

struct QuestionDto {
  std::string thread_id;
  std::uint32_t turn = 0;
  std::uint64_t number = 0;
  QuestionPresentationDto presentation;
  std::string body;
  std::optional<std::string> routed_to;
  std::optional<std::string> selected_answer_id;
  std::optional<std::string> produced_by_drive_id;
  bool superseded = false;
  std::vector<AnswerDto> answers;

  bool operator==(const QuestionDto&) const = default;
};

inline auto json_table(json::Tag<QuestionDto>) {
  using T = QuestionDto;
  return json::record<T>("QuestionDto", json::field("threadId", &T::thread_id),
                         json::field("turn", &T::turn), json::field("number", &T::number),
                         json::field("presentation", &T::presentation),
                         json::field("body", &T::body), json::field("routedTo", &T::routed_to),
                         json::field("selectedAnswerId", &T::selected_answer_id),
                         json::field("producedByDriveId", &T::produced_by_drive_id),
                         json::field("superseded", &T::superseded),
                         json::field("answers", &T::answers));
}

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

inline auto json_table(json::Tag<QuestionThreadDto>) {
  using T = QuestionThreadDto;
  return json::record<T>("QuestionThreadDto", json::field("id", &T::id),
                         json::field("title", &T::title), json::field("state", &T::state),
                         json::field("understanding", &T::understanding),
                         json::field("resolutionSourceDriveId", &T::resolution_source_drive_id),
                         json::field("superseded", &T::superseded),
                         json::field("questions", &T::questions));
}

// --- The Grilling -------------------------------------------------------------------------

struct GrillingDto {
  std::string id;
  std::string store_connection_id;
  std::string title;
  std::string brief;
  std::vector<AttachmentMetadataDto> brief_attachments;
  std::uint64_t attachment_bytes_used = 0;
  std::string author;
  bool is_author = false;
  RuntimeSelectionDto runtime_selection;
  GrillingLifecycleDto lifecycle = GrillingLifecycleDto::kActive;
  StoreCopyStateDto copy_state = StoreCopyStateDto::kAuthoritative;
  std::optional<std::string> copy_store_connection_id;  // always absent when authoritative
  std::optional<QuestionTurnDto> pending_answer_selection_turn;
  std::vector<QuestionThreadDto> threads;
  std::vector<DriveDto> drives;
  std::optional<std::string> outcome;
  bool complete = false;

  bool operator==(const GrillingDto&) const = default;
};

inline auto json_table(json::Tag<GrillingDto>) {
  using T = GrillingDto;
  return json::record<T>(
      "GrillingDto", json::field("id", &T::id),
      json::field("storeConnectionId", &T::store_connection_id), json::field("title", &T::title),
      json::field("brief", &T::brief), json::field("briefAttachments", &T::brief_attachments),
      json::field("attachmentBytesUsed", &T::attachment_bytes_used),
      json::field("author", &T::author), json::field("isAuthor", &T::is_author),
      json::field("runtimeSelection", &T::runtime_selection),
      json::field("lifecycle", &T::lifecycle), json::field("copyState", &T::copy_state),
      json::field("copyStoreConnectionId", &T::copy_store_connection_id),
      json::field("pendingAnswerSelectionTurn", &T::pending_answer_selection_turn),
      json::field("threads", &T::threads), json::field("drives", &T::drives),
      json::field("outcome", &T::outcome), json::field("complete", &T::complete));
}

// --- Command results ----------------------------------------------------------------------

struct BeginGrillingResponse {
  GrillingDto grilling;
  DriveExecutionDto initial_drive;

  bool operator==(const BeginGrillingResponse&) const = default;
};

inline auto json_table(json::Tag<BeginGrillingResponse>) {
  using T = BeginGrillingResponse;
  return json::record<T>("BeginGrillingResponse", json::field("grilling", &T::grilling),
                         json::field("initialDrive", &T::initial_drive));
}

struct SubmitAnswerResponse {
  AnswerDto answer;
  AnswerDispositionDto disposition = AnswerDispositionDto::kSelected;
  std::optional<std::string> scheduled_drive_id;

  bool operator==(const SubmitAnswerResponse&) const = default;
};

inline auto json_table(json::Tag<SubmitAnswerResponse>) {
  using T = SubmitAnswerResponse;
  return json::record<T>("SubmitAnswerResponse", json::field("answer", &T::answer),
                         json::field("disposition", &T::disposition),
                         json::field("scheduledDriveId", &T::scheduled_drive_id));
}

struct RetryDriveResponse {
  std::string warning;
  DriveExecutionDto execution;

  bool operator==(const RetryDriveResponse&) const = default;
};

inline auto json_table(json::Tag<RetryDriveResponse>) {
  using T = RetryDriveResponse;
  return json::record<T>("RetryDriveResponse", json::field("warning", &T::warning),
                         json::field("execution", &T::execution));
}

struct MigrationResponse {
  std::string grilling_id;
  std::string source_store_connection_id;
  std::string destination_store_connection_id;

  bool operator==(const MigrationResponse&) const = default;
};

inline auto json_table(json::Tag<MigrationResponse>) {
  using T = MigrationResponse;
  return json::record<T>("MigrationResponse", json::field("grillingId", &T::grilling_id),
                         json::field("sourceStoreConnectionId", &T::source_store_connection_id),
                         json::field("destinationStoreConnectionId",
                                     &T::destination_store_connection_id));
}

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
