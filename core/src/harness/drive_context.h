#pragma once

// What a Drive is asked to do and the durable Grilling snapshot it is given, the agent session a
// Drive may resume, and the checks the harness makes before it starts the agent. Plain values and
// pure functions, safe on any thread.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "config/provider_connections.h"
#include "grilling/attachment.h"
#include "harness/cancellation.h"
#include "harness/catalog.h"
#include "harness/drive_error.h"

namespace tarnwick::harness {

enum class DriveHistoryRole { kHuman, kAgent, kSystem };

struct DriveHistoryEntry {
  std::string body;
  DriveHistoryRole role = DriveHistoryRole::kHuman;

  friend bool operator==(const DriveHistoryEntry&, const DriveHistoryEntry&) = default;
};

// The files of one history entry, named by its position in the history list (from 0).
struct DriveHistoryAttachments {
  std::size_t history_index = 0;
  std::vector<grilling::FileAttachment> attachments;

  friend bool operator==(const DriveHistoryAttachments&, const DriveHistoryAttachments&) = default;
};

// A question the agent must reassess in the same reply; (thread_id, turn) names it.
struct QuestionAssessmentTurn {
  std::string thread_id;
  std::uint32_t turn = 0;
  std::string thread_title;
  std::string question_body;

  friend bool operator==(const QuestionAssessmentTurn&, const QuestionAssessmentTurn&) = default;
};

struct SelectedHumanAnswerEvidence {
  std::string thread_id;
  std::uint32_t turn = 0;
  std::string question_body;
  std::string answer_body;
  bool selected_for_this_drive = false;

  friend bool operator==(const SelectedHumanAnswerEvidence&,
                         const SelectedHumanAnswerEvidence&) = default;
};

namespace drive_instruction {

struct DeriveInitialQuestions {
  friend bool operator==(const DeriveInitialQuestions&, const DeriveInitialQuestions&) = default;
};

struct AdvanceQuestionThread {
  std::string thread_id;  // the thread whose current question was answered
  std::vector<QuestionAssessmentTurn> related_question_assessment_turns;

  friend bool operator==(const AdvanceQuestionThread&, const AdvanceQuestionThread&) = default;
};

struct ResolveQuestionThread {
  std::string thread_id;

  friend bool operator==(const ResolveQuestionThread&, const ResolveQuestionThread&) = default;
};

struct DeriveGrillingOutcome {
  std::optional<std::string> guidance;  // the user's guidance for a re-driven Outcome

  friend bool operator==(const DeriveGrillingOutcome&, const DeriveGrillingOutcome&) = default;
};

}  // namespace drive_instruction

using DriveInstruction =
    std::variant<drive_instruction::DeriveInitialQuestions,
                 drive_instruction::AdvanceQuestionThread, drive_instruction::ResolveQuestionThread,
                 drive_instruction::DeriveGrillingOutcome>;

// An advance instruction with at least one related question to reassess.
bool has_related_targets(const DriveInstruction& instruction);

struct DriveContext {
  std::string brief_title;
  std::string brief_body;
  std::vector<grilling::FileAttachment> brief_attachments;
  std::vector<DriveHistoryEntry> history;
  std::vector<DriveHistoryAttachments> history_attachments;
  std::vector<SelectedHumanAnswerEvidence> selected_human_answers;
  DriveInstruction instruction;

  friend bool operator==(const DriveContext&, const DriveContext&) = default;
};

// What an agent session is bound to. Model and reasoning level are left out on purpose: changing
// them must not lose the conversation.
struct ConversationIdentity {
  std::string harness;
  std::string provider_connection;
  Provider provider = Provider::kOpenAiSubscription;

  static ConversationIdentity from_runtime(const ResolvedRuntime& runtime);

  friend bool operator==(const ConversationIdentity&, const ConversationIdentity&) = default;
};

struct ConversationState {
  std::string session_id;
  ConversationIdentity identity;

  static ConversationState make(std::string session_id, const ResolvedRuntime& runtime);

  friend bool operator==(const ConversationState&, const ConversationState&) = default;
};

// One Drive's input to a harness.
struct DriveRequest {
  RuntimeSelection runtime_selection;
  DriveContext context;
  std::string working_folder;  // absolute
  std::optional<ConversationState> conversation;
  DriveCancellation cancellation;
};

// The catalogue's provider that a Provider Connection of `kind` stands for.
Provider provider_for(config::ProviderConnectionKind kind);

// Whether `connection` is the one the runtime names: same id text, then same provider kind.
[[nodiscard]] std::expected<void, DriveProtocolError> validate_connection(
    const ResolvedRuntime& runtime, const config::ProviderConnection& connection);

// The stored session id, exactly as stored, when the harness resumes sessions, the session
// belongs to the same harness, Provider Connection and provider, and the id is not blank.
std::optional<std::string> resumable_session(const DriveRequest& request,
                                             const ResolvedRuntime& runtime);

inline constexpr std::size_t kMaxFailureReasonChars = 300;

// At most 300 characters (scalar values); a longer text is cut to 300 and ended with "…".
// Callers reduce the text to one line first.
std::string bounded_failure_reason(std::string_view text);

}  // namespace tarnwick::harness
