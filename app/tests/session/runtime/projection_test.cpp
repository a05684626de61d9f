/*
 * Checks the functions that turn session state into contract DTOs with table-driven cases. Each
 * case builds an input, projects it and compares the DTO or its fields with the expected values.
 * The cases cover a Drive's shown status and failure text, a store's deletion policy, home
 * expansion of SQLite paths, which harness and provider pairs can generate specs, and a harness
 * account's sign-in command.
 */
#include "session/grillings/projection.h"

#include <gtest/gtest.h>

namespace tarnwick::session {
namespace {

// Makes a due Outcome Drive with a fresh id and then replaces only its status, so the rows differ
// in status alone.
grilling::Drive drive_with(grilling::DriveStatus status) {
  grilling::Drive drive = grilling::Drive::due(grilling::DriveId::make(), grilling::drive_target::Outcome{});
  drive.status = std::move(status);
  return drive;
}

TEST(Projection, DriveStatusFollowsTheReadinessOnlyWhileDue) {
  namespace ds = grilling::drive_status;
  using S = contract::DriveStatusDto;
  // A Due Drive shows the readiness when one is given. A Running Drive shows kRunning even while
  // the readiness says it waits. A Failed Drive's message ignores the stored text: the reason
  // follows a colon, or the sentence ends with a period when there is no reason.
  const struct {
    grilling::DriveStatus status;
    std::optional<DriveExecutionStatus> readiness;
    S shown;
    std::optional<std::string> failure;
  } cases[] = {
      {ds::Due{}, std::nullopt, S::kDue, {}},
      {ds::Due{}, DriveExecutionStatus::kWaitingForConnection, S::kWaitingForConnection, {}},
      {ds::Due{}, DriveExecutionStatus::kIncompatibleRuntime, S::kIncompatibleRuntime, {}},
      {ds::Running{}, DriveExecutionStatus::kWaitingForConnection, S::kRunning, {}},
      {ds::Failed{"stored text", "quota"}, std::nullopt, S::kFailed,
       "The local Agent Harness Drive failed: quota"},
      {ds::Failed{"stored text", std::nullopt}, std::nullopt, S::kFailed,
       "The local Agent Harness Drive failed."},
  };
  for (const auto& c : cases) {
    // No row passes the third argument, so the thread id stays empty throughout.
    const contract::DriveDto dto = project_drive(drive_with(c.status), c.readiness, {});
    EXPECT_EQ(dto.status, c.shown);
    EXPECT_EQ(dto.failure_message, c.failure);
    EXPECT_EQ(dto.thread_id, std::nullopt);
  }
}

TEST(Projection, DeletionPolicyOfARecoverableStoreNamesItsDays) {
  // Recoverable{30} puts 30 both in the confirmation sentence and in retention_days; Unsupported
  // yields the contract's default policy.
  const auto policy = project_deletion_policy(store::deletion_mode::Recoverable{30});
  EXPECT_EQ(policy.confirmation, "Linear will move this Grilling to Recently Deleted for 30 days.");
  EXPECT_EQ(policy.retention_days, 30);
  EXPECT_EQ(project_deletion_policy(store::deletion_mode::Unsupported{}),
            contract::GrillingDeletionPolicyDto::default_policy());
}

TEST(Projection, ExpandsOnlyTheHomePrefixOfSqlitePaths) {
  // Only a leading "~/" is replaced. A bare "~" and a "~bob" prefix come back unchanged, and with
  // no known home a "~/" path is an error, not a guess.
  const std::optional<std::filesystem::path> home = "/home/ada";
  EXPECT_EQ(expand_sqlite_home_path("~/db.sqlite", home).value(), "/home/ada/db.sqlite");
  EXPECT_EQ(expand_sqlite_home_path("~", home).value(), "~");
  EXPECT_EQ(expand_sqlite_home_path("~bob/db", home).value(), "~bob/db");
  EXPECT_EQ(expand_sqlite_home_path("~/db", std::nullopt).error().code,
            "home_directory_unavailable");
}

TEST(Projection, SpecGenerationRuntimes) {
  // Support depends on the pair: the same provider is accepted for one harness and refused for
  // another.
  EXPECT_TRUE(spec_generation_runtime_supported("codex", "openrouter"));
  EXPECT_FALSE(spec_generation_runtime_supported("claude", "openrouter"));
  EXPECT_TRUE(spec_generation_runtime_supported("claude", "anthropic_subscription"));
}

}  // namespace
}  // namespace tarnwick::session

namespace tarnwick::session {
namespace {

TEST(Projection, HarnessAccountStatusCarriesItsSignInCommand) {
  using S = harness::HarnessAccountState;
  using D = contract::HarnessAccountStateDto;
  struct Case {
    std::string harness;
    S state;
    D expected_state;
    std::optional<std::string> expected_command;
  };
  // A signed-out or not-installed state gets that harness's own command, while a connected or
  // unavailable state gets none. A harness outside the known two gets none even when signed out.
  const Case cases[] = {
      {"claude", S::kSignedOut, D::kSignedOut, "claude auth login"},
      {"claude", S::kNotInstalled, D::kNotInstalled, "npm install -g @anthropic-ai/claude-code"},
      {"codex", S::kSignedOut, D::kSignedOut, "codex login"},
      {"codex", S::kConnected, D::kConnected, std::nullopt},
      {"codex", S::kUnavailable, D::kUnavailable, std::nullopt},
      {"other", S::kSignedOut, D::kSignedOut, std::nullopt},
  };
  for (const Case& c : cases) {
    const harness::HarnessAccountStatus status{c.harness, "me@example.com", "Pro", "1.2.3", c.state};
    const contract::HarnessAccountStatusDto dto = project_harness_account_status(status);
    EXPECT_EQ(dto, (contract::HarnessAccountStatusDto{c.harness, c.expected_state, "me@example.com",
                                                     "Pro", "1.2.3", c.expected_command}))
        << c.harness << " " << static_cast<int>(c.state);
  }
}

}  // namespace
}  // namespace tarnwick::session
