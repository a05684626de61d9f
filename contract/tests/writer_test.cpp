/*
 * Checks the contract JSON writer against golden records and against hand-built DTOs whose exact
 * output is spelled out in each test. The hand-built cases pin down string escaping, full-range
 * unsigned numbers, enumeration wire names, lists and absent results, refusal of non-UTF-8 text
 * and the fixed default deletion policy. Writes return an expected-style result, so every test
 * checks `has_value()` or calls `value()` before comparing strings byte for byte.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <limits>
#include <set>

#include "contract/contract.h"
#include "golden_records.h"

namespace tarnwick::contract {
namespace {

using testing::golden_records;

// Each golden record must write its expected bytes exactly; SCOPED_TRACE names the failing record,
// and a failed write ends the whole test through ASSERT, so later records are not checked in that
// run.
TEST(ContractWriterTest, EveryGoldenRecordIsWrittenByteExactly) {
  for (const auto& golden : golden_records()) {
    SCOPED_TRACE(golden.name);
    const auto written = golden.write();
    ASSERT_TRUE(written.has_value()) << written.error().message;
    EXPECT_EQ(*written, golden.expected);
  }
}

TEST(ContractWriterTest, GoldenNamesAreUniqueAndNameATable) {
  std::set<std::string> names;
  for (const auto& golden : golden_records()) {
    // `insert(...).second` is false when the name was already seen, which flags a duplicate golden
    // name.
    EXPECT_TRUE(names.insert(golden.name).second) << golden.name;
    EXPECT_FALSE(golden.type.empty()) << golden.name;
  }
}

TEST(ContractWriterTest, StringsAreEscapedOnlyWhereTheContractSays) {
  struct Case {
    std::string text;
    std::string written;
  };
  const Case cases[] = {
      {"line\nfeed \"quoted\" \x01", R"("line\nfeed \"quoted\" \u0001")"},
      {"back\\slash", R"("back\\slash")"},
      {"\b\f\n\r\t", R"("\b\f\n\r\t")"},
      {std::string("nul\0x", 5), R"("nul\u0000x")"},
      {"\x0b\x1f", R"("\u000b\u001f")"},
      {"\x7f/<>&'", "\"\x7f/<>&'\""},
      {"Grüße — ✓ 🔥", "\"Grüße — ✓ 🔥\""},
      {"\xe2\x80\xa8", "\"\xe2\x80\xa8\""},  // U+2028 stays raw
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.written);
    // The expected output on the next lines shows the first field written as `storeConnectionId`
    // and the text as `message`, in that order, with no spaces.
    const auto written = to_json(StoreFailureDto{"s", c.text});
    ASSERT_TRUE(written.has_value());
    EXPECT_EQ(*written, R"({"storeConnectionId":"s","message":)" + c.written + "}");
  }
}

TEST(ContractWriterTest, UnsignedValuesAreWrittenAsPlainDigits) {
  // Each field is set to its type's maximum, so digits are checked at full range; for example,
  // 2^64-1 must appear as 18446744073709551615 and not in a rounded or quoted form.
  const auto max = std::numeric_limits<std::uint64_t>::max();
  const auto usage = DriveUsageReportDto{DriveUsageReportedDto{
      max, 0, max, std::nullopt, max, DriveUsageScopeDto::kInvocation}};
  // The expected text also fixes that the `state` discriminator comes first, that an empty
  // optional is written as `null` and not left out, and that the scope enumeration uses its wire
  // name.
  EXPECT_EQ(to_json(usage).value(),
            R"({"state":"reported","inputTokens":18446744073709551615,"cachedInputTokens":0,)"
            R"("outputTokens":18446744073709551615,"reasoningOutputTokens":null,)"
            R"("estimatedUsdMicros":18446744073709551615,"scope":"invocation"})");
  GrillingDeletionPolicyDto policy = GrillingDeletionPolicyDto::default_policy();
  policy.retention_days = std::numeric_limits<std::uint16_t>::max();
  // The closing brace inside the substring also checks that `retentionDays` is the last field of
  // the policy.
  EXPECT_THAT(to_json(policy).value(), ::testing::HasSubstr(R"("retentionDays":65535})"));
  EXPECT_THAT(to_json(QuestionTurnDto{"t", std::numeric_limits<std::uint32_t>::max()}).value(),
              ::testing::HasSubstr(R"("turn":4294967295})"));
}

// Every wire name of every plain enumeration, in declaration order.
template <class E>
std::string names_of(std::initializer_list<E> values) {
  std::string out;
  // Each name is followed by one space, so every expected string below ends with a trailing space.
  for (E value : values) out += to_json(value).value() + " ";
  return out;
}

// Spelling differs by enumeration: most use snake_case, but the deletion modes and the blocked
// reasons use camelCase, so each list fixes its own wire names in declaration order.
TEST(ContractWriterTest, EnumerationsUseTheirWireNames) {
  EXPECT_EQ(names_of({DriveStatusDto::kDue, DriveStatusDto::kRunning, DriveStatusDto::kInterrupted,
                      DriveStatusDto::kFailed, DriveStatusDto::kCancelled,
                      DriveStatusDto::kSucceeded, DriveStatusDto::kWaitingForConnection,
                      DriveStatusDto::kIncompatibleRuntime}),
            R"("due" "running" "interrupted" "failed" "cancelled" "succeeded" )"
            R"("waiting_for_connection" "incompatible_runtime" )");
  EXPECT_EQ(names_of({DriveExecutionStatusDto::kRunning, DriveExecutionStatusDto::kSucceeded,
                      DriveExecutionStatusDto::kFailed, DriveExecutionStatusDto::kCancelled,
                      DriveExecutionStatusDto::kWaitingForConnection,
                      DriveExecutionStatusDto::kIncompatibleRuntime}),
            R"("running" "succeeded" "failed" "cancelled" "waiting_for_connection" )"
            R"("incompatible_runtime" )");
  EXPECT_EQ(names_of({DriveTargetDto::kInitial, DriveTargetDto::kQuestion, DriveTargetDto::kOutcome}),
            R"("initial" "question" "outcome" )");
  EXPECT_EQ(names_of({StoreCopyStateDto::kAuthoritative, StoreCopyStateDto::kMigrationStaged,
                      StoreCopyStateDto::kInactive}),
            R"("authoritative" "migration_staged" "inactive" )");
  EXPECT_EQ(names_of({DeletionModeDto::kPermanent, DeletionModeDto::kRecoverable,
                      DeletionModeDto::kDetachFromTarnwick, DeletionModeDto::kUnsupported}),
            R"("permanent" "recoverable" "detachFromTarnwick" "unsupported" )");
  EXPECT_EQ(names_of({ProviderConnectionKindDto::kOpenaiSubscription,
                      ProviderConnectionKindDto::kOpenrouterApiKey,
                      ProviderConnectionKindDto::kAnthropicSubscription,
                      ProviderConnectionKindDto::kAnthropicApiKey}),
            R"("openai_subscription" "openrouter_api_key" "anthropic_subscription" )"
            R"("anthropic_api_key" )");
  EXPECT_EQ(names_of({ProviderCredentialStatusDto::kPresent, ProviderCredentialStatusDto::kMissing,
                      ProviderCredentialStatusDto::kNativeLogin}),
            R"("present" "missing" "native_login" )");
  EXPECT_EQ(names_of({HarnessAccountStateDto::kConnected, HarnessAccountStateDto::kSignedOut,
                      HarnessAccountStateDto::kNotInstalled, HarnessAccountStateDto::kUnavailable}),
            R"("connected" "signed_out" "not_installed" "unavailable" )");
  EXPECT_EQ(names_of({SpecDraftStateDto::kQueued, SpecDraftStateDto::kGenerating,
                      SpecDraftStateDto::kReady, SpecDraftStateDto::kFailed}),
            R"("queued" "generating" "ready" "failed" )");
  using R = SpecAutoPublicationBlockedReasonDto;
  EXPECT_EQ(names_of({R::kPublisherUnavailable, R::kGithubCliUnavailable, R::kGithubSignedOut,
                      R::kRepositoryUnavailable, R::kRepositoryMismatch, R::kAccountMismatch,
                      R::kLinearConnectionUnavailable, R::kLinearSignedOut,
                      R::kLinearTeamMismatch, R::kLinearActorMismatch}),
            R"("publisherUnavailable" "githubCliUnavailable" "githubSignedOut" )"
            R"("repositoryUnavailable" "repositoryMismatch" "accountMismatch" )"
            R"("linearConnectionUnavailable" "linearSignedOut" "linearTeamMismatch" )"
            R"("linearActorMismatch" )");
}

TEST(ContractWriterTest, ResultsThatAreListsOrAbsentAreWrittenWhole) {
  // The optional fields left unset in these DTOs are written as explicit `null` values, and the
  // vector becomes a JSON array with no spaces between elements.
  const std::vector<HarnessAccountStatusDto> accounts = {
      {"codex", HarnessAccountStateDto::kSignedOut}, {"claude", HarnessAccountStateDto::kUnavailable}};
  EXPECT_EQ(to_json(accounts).value(),
            R"([{"harnessId":"codex","state":"signed_out","identity":null,"plan":null,)"
            R"("cliVersion":null,"signInCommand":null},{"harnessId":"claude",)"
            R"("state":"unavailable","identity":null,"plan":null,"cliVersion":null,)"
            R"("signInCommand":null}])");
  // An empty list must still write `[]`, and an empty optional result must write `null`; neither
  // may write an empty string.
  EXPECT_EQ(to_json(std::vector<RecentWorkingFolderDto>{}).value(), "[]");
  EXPECT_EQ(to_json(std::optional<WorkingFolderPickerSelectionDto>{}).value(), "null");
  EXPECT_EQ(to_json(std::optional<AvailableUpdateDto>{}).value(), "null");
}

TEST(ContractWriterTest, TextThatIsNotUtf8IsRefused) {
  // A byte that cannot occur in UTF-8 makes the whole write fail, with a non-empty message,
  // instead of being escaped or replaced.
  const auto written = to_json(StoreFailureDto{"s", "bad \xff byte"});
  ASSERT_FALSE(written.has_value());
  EXPECT_FALSE(written.error().message.empty());
}

TEST(ContractWriterTest, DefaultDeletionPolicyHasTheFixedTexts) {
  const auto policy = GrillingDeletionPolicyDto::default_policy();
  EXPECT_EQ(policy.mode, DeletionModeDto::kUnsupported);
  EXPECT_EQ(policy.action_label, "Delete unavailable");
  EXPECT_EQ(policy.confirmation, "This Store does not support deleting Grillings.");
  EXPECT_EQ(policy.receipt, "The Grilling was not deleted.");
  EXPECT_EQ(policy.retention_days, std::nullopt);
  // A default-constructed StoreConnectionDto must carry this same default policy, compared field
  // by field with `==`.
  EXPECT_EQ(StoreConnectionDto{}.deletion, policy);
}

}  // namespace
}  // namespace tarnwick::contract
