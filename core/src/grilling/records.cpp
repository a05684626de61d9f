/*
 * Builds Grilling records from their parts: a thread holding its first question, a runtime
 * selection, a Brief with files, a new Drive, and an answer as it was given. A Brief's files are
 * checked file by file first and then by their total, and they replace the old files only when
 * both checks pass.
 */
#include "grilling/records.h"

#include <utility>

#include "base/try.h"
#include "base/unicode.h"

namespace tarnwick::grilling {

// Only Cancelled and Succeeded count as finished.
bool is_unfinished(const DriveStatus& status) {
  return std::holds_alternative<drive_status::Due>(status) ||
         std::holds_alternative<drive_status::Running>(status) ||
         std::holds_alternative<drive_status::Interrupted>(status) ||
         std::holds_alternative<drive_status::Failed>(status);
}

QuestionThread QuestionThread::initial(InitialQuestion question, std::uint64_t number,
                                       const DriveId& source_drive, QuestionThreadId id) {
  // The first question takes turn 1 under the thread's own id. It starts with no answers and no
  // selected answer, is not superseded, and records the Drive that produced it.
  Question first{number,
                 QuestionTurnRef{id, 1},
                 std::move(question.body),
                 std::move(question.routed_to),
                 std::move(question.presentation),
                 {},
                 std::nullopt,
                 false,
                 source_drive};
  // The thread starts Open, with an Initial origin, not superseded and with no resolution source.
  // Its question list stays empty until the first question is pushed.
  QuestionThread thread{id,
                        std::move(question.title),
                        {},
                        question_thread_state::Open{},
                        thread_origin::Initial{},
                        false,
                        std::nullopt};
  thread.questions.push_back(std::move(first));
  return thread;
}

RuntimeSelection RuntimeSelection::make(std::string harness, std::string provider,
                                        ProviderConnectionId provider_connection,
                                        std::string model, std::string reasoning_level) {
  return RuntimeSelection{std::move(harness), std::move(provider), std::move(provider_connection),
                          std::move(model), std::move(reasoning_level)};
}

std::expected<GrillingBrief, AttachmentError> GrillingBrief::with_attachments(
    std::vector<FileAttachment> files) && {
  TRY(attachments::validate_message_attachments(files));
  std::uint64_t total = 0;
  for (const auto& file : files) total += file.content.size();  // at most 5 x 16 KiB
  // The total is taken across all files: three files of 6,000 bytes make 18,000, which is past the
  // Brief's 16,384 bytes together.
  if (total > kMaxGrillingAttachmentBytes) {
    return std::unexpected(AttachmentError::kGrillingTotalExceeded);
  }
  // The new files replace the old ones rather than being appended. On either error *this is left
  // as it was.
  attachments = std::move(files);
  return std::move(*this);
}

Drive Drive::due(DriveId id, DriveTarget target, std::optional<std::string> guidance) {
  return Drive{id,    std::move(target), drive_status::Due{}, std::nullopt,
               false, std::nullopt,      std::move(guidance)};
}

AnswerResponse AnswerResponse::choices(std::string custom_text,
                                       std::vector<QuestionOptionId> selected_option_ids) {
  std::optional<std::string> custom;
  // Blank text gives no custom_response, but the body still keeps it as given: "  " stays the
  // body.
  if (!base::is_blank(custom_text)) custom = custom_text;
  return AnswerResponse{std::move(custom_text),
                        ChoiceAnswerResponse{std::move(selected_option_ids), std::move(custom)}};
}

}  // namespace tarnwick::grilling
