/*
 * Maps a connection kind to the catalogue's provider, checks a connection against the resolved
 * runtime, decides whether a stored agent session may be resumed, and bounds failure reasons. The
 * identity stored with a session and the identity compared on resume are both built by
 * ConversationIdentity::from_runtime, so they come from the same three selection fields.
 */
#include "harness/drive_context.h"

#include "base/unicode.h"

namespace tarnwick::harness {

bool has_related_targets(const DriveInstruction& instruction) {
  const auto* advance = std::get_if<drive_instruction::AdvanceQuestionThread>(&instruction);
  return advance != nullptr && !advance->related_question_assessment_turns.empty();
}

ConversationIdentity ConversationIdentity::from_runtime(const ResolvedRuntime& runtime) {
  return ConversationIdentity{runtime.selection.harness, runtime.selection.provider_connection,
                              runtime.selection.provider};
}

ConversationState ConversationState::make(std::string session_id, const ResolvedRuntime& runtime) {
  return ConversationState{std::move(session_id), ConversationIdentity::from_runtime(runtime)};
}

Provider provider_for(config::ProviderConnectionKind kind) {
  switch (kind) {
    case config::ProviderConnectionKind::kOpenAiSubscription:
      return Provider::kOpenAiSubscription;
    case config::ProviderConnectionKind::kOpenRouterApiKey:
      return Provider::kOpenRouter;
    case config::ProviderConnectionKind::kAnthropicSubscription:
      return Provider::kAnthropicSubscription;
    case config::ProviderConnectionKind::kAnthropicApiKey:
      return Provider::kAnthropicApiKey;
  }
  // This is reached only for a value outside the four enumerators, and it falls back to the OpenAI
  // subscription provider.
  return Provider::kOpenAiSubscription;
}

std::expected<void, DriveProtocolError> validate_connection(
    const ResolvedRuntime& runtime, const config::ProviderConnection& connection) {
  // The id is checked first, so a connection whose id and kind both differ reports
  // kConnectionMismatch.
  if (connection.connection_id != runtime.selection.provider_connection) {
    return std::unexpected(DriveProtocolError::kConnectionMismatch);
  }
  if (provider_for(connection.kind) != runtime.selection.provider) {
    return std::unexpected(DriveProtocolError::kProviderMismatch);
  }
  return {};
}

std::optional<std::string> resumable_session(const DriveRequest& request,
                                             const ResolvedRuntime& runtime) {
  if (!request.conversation || !runtime.supports_resume) return std::nullopt;
  const ConversationState& stored = *request.conversation;
  // A session stored under another harness, connection or provider yields no resume rather than an
  // error.
  if (stored.identity != ConversationIdentity::from_runtime(runtime)) return std::nullopt;
  if (base::is_blank(stored.session_id)) return std::nullopt;
  return stored.session_id;
}

std::string bounded_failure_reason(std::string_view text) {
  const std::string_view head = base::first_scalars(text, kMaxFailureReasonChars);
  // A text of at most 300 scalars comes back unchanged; a 301-scalar text becomes its first 300
  // scalars plus the ellipsis, 301 in all.
  if (head.size() == text.size()) return std::string(text);
  return std::string(head) + "\u2026";
}

}  // namespace tarnwick::harness
