/*
 * Tests the drive-context helpers that run no process: the 300-character cut of
 * bounded_failure_reason, whether resumable_session accepts a stored conversation, the order of
 * checks in validate_connection, and which fields ConversationIdentity keeps. The local runtime()
 * builds one claude selection, and its only argument is resume support; cases copy it and change
 * one field at a time.
 */
#include "harness/drive_context.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/unicode.h"

namespace tarnwick::harness {
namespace {

// Concatenates count copies of piece; a count of zero gives an empty string.
std::string repeat(std::string_view piece, std::size_t count) {
  std::string out;
  for (std::size_t i = 0; i < count; ++i) out += piece;
  return out;
}

// Length is counted in code points, not bytes, and the cut never splits a sequence. So 299 "a"
// plus two four-byte characters keeps the first (300 in all), drops the second and adds U+2026.
// Text of exactly 300, even one already ending in an ellipsis, is returned unchanged.
TEST(BoundedFailureReason, CutsAfter300Characters) {
  struct Case {
    std::string name;
    std::string text;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"empty", "", ""},
      {"300 ASCII", repeat("a", 300), repeat("a", 300)},
      {"301 ASCII", repeat("a", 301), repeat("a", 300) + "\u2026"},
      {"300 two-byte", repeat("\u00e9", 300), repeat("\u00e9", 300)},
      {"301 two-byte", repeat("\u00e9", 301), repeat("\u00e9", 300) + "\u2026"},
      {"four-byte across the cut", repeat("a", 299) + repeat("\U0001F680", 2),
       repeat("a", 299) + "\U0001F680\u2026"},
      {"already ending in an ellipsis", repeat("a", 299) + "\u2026", repeat("a", 299) + "\u2026"},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.name);
    const std::string bounded = bounded_failure_reason(test.text);
    EXPECT_EQ(bounded, test.expected);
    EXPECT_TRUE(base::is_valid_utf8(bounded));
  }
}

ResolvedRuntime runtime(bool supports_resume = true) {
  return ResolvedRuntime{
      RuntimeSelection{"claude", Provider::kAnthropicSubscription,
                       "0b6c5a9e-1f2d-4e3c-8b7a-6d5e4f3a2b1c", "opus", ReasoningLevel::kHigh},
      supports_resume};
}

// Identity is harness, connection and provider, so a change of model or level still resumes. Ids
// of only whitespace, including U+00A0, count as blank, but U+200B does not. A kept id is returned
// untrimmed.
TEST(ResumableSession, ResumesOnlyTheSameHarnessConnectionAndProvider) {
  const ResolvedRuntime current = runtime();
  ResolvedRuntime other_model = current;
  other_model.selection.model = "sonnet";
  other_model.selection.reasoning_level = ReasoningLevel::kLow;
  ResolvedRuntime other_connection = current;
  other_connection.selection.provider_connection = "1b6c5a9e-1f2d-4e3c-8b7a-6d5e4f3a2b1c";
  ResolvedRuntime other_provider = current;
  other_provider.selection.provider = Provider::kAnthropicApiKey;
  ResolvedRuntime other_harness = current;
  other_harness.selection.harness = "codex";

  struct Case {
    std::string name;
    std::optional<ConversationState> stored;
    ResolvedRuntime runtime;
    std::optional<std::string> expected;
  };
  const std::vector<Case> cases = {
      {"same identity", ConversationState::make("s-1", current), current, "s-1"},
      {"other model and level", ConversationState::make("s-1", other_model), current, "s-1"},
      {"other connection", ConversationState::make("s-1", other_connection), current, std::nullopt},
      {"other provider", ConversationState::make("s-1", other_provider), current, std::nullopt},
      {"other harness", ConversationState::make("s-1", other_harness), current, std::nullopt},
      {"no stored session", std::nullopt, current, std::nullopt},
      {"harness cannot resume", ConversationState::make("s-1", current), runtime(false),
       std::nullopt},
      {"blank id", ConversationState::make(" \t\u00a0", current), current, std::nullopt},
      {"padded id kept as stored", ConversationState::make(" s-1 ", current), current, " s-1 "},
      {"zero-width space is not blank", ConversationState::make("\u200b", current), current,
       "\u200b"},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.name);
    // Only conversation is set; every other request field keeps its default.
    DriveRequest request;
    request.conversation = test.stored;
    EXPECT_EQ(resumable_session(request, test.runtime), test.expected);
  }
}

// A different id gives kConnectionMismatch even when the kind differs too; kProviderMismatch comes
// only when the id matches.
TEST(ValidateConnection, ChecksIdBeforeProviderKind) {
  const ResolvedRuntime current = runtime();
  const std::string id = current.selection.provider_connection;
  using Kind = config::ProviderConnectionKind;
  struct Case {
    std::string name;
    config::ProviderConnection connection;
    std::expected<void, DriveProtocolError> expected;
  };
  const std::vector<Case> cases = {
      {"selected connection", {Kind::kAnthropicSubscription, std::nullopt, id}, {}},
      {"other id",
       {Kind::kAnthropicSubscription, std::nullopt, id + "x"},
       std::unexpected(DriveProtocolError::kConnectionMismatch)},
      {"other id and kind",
       {Kind::kOpenAiSubscription, std::nullopt, "other"},
       std::unexpected(DriveProtocolError::kConnectionMismatch)},
      {"other kind",
       {Kind::kAnthropicApiKey, "key", id},
       std::unexpected(DriveProtocolError::kProviderMismatch)},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.name);
    EXPECT_EQ(validate_connection(current, test.connection), test.expected);
  }
}

// Holds the same three fields resumable_session compares, which is why a stored session survives a
// change of model or level.
TEST(ConversationIdentity, LeavesModelAndLevelOut) {
  const ResolvedRuntime current = runtime();
  EXPECT_EQ(ConversationIdentity::from_runtime(current),
            (ConversationIdentity{"claude", current.selection.provider_connection,
                                  Provider::kAnthropicSubscription}));
}

}  // namespace
}  // namespace tarnwick::harness
