/*
 * Tests the auto publication authority state: attempts that move and mark the epoch, single-use
 * GitHub capabilities and Linear selections kept in the vault with the epoch and generations they
 * were issued under, validation of Linear probe results, and projection of the stored setting with
 * its health. The helpers issue tokens by writing straight into the vault through with_vault. Each
 * records the current epoch and settings-read generation, and a capability also records a freshly
 * begun inspection. A test can then move one counter between issue and redemption and check
 * whether take_github_capability or take_linear_selection still accepts the token.
 */
#include <gtest/gtest.h>

#include "session/auto_publication/authority.h"

namespace tarnwick::session {
namespace {

using Reason = AutoPublicationBlockedReason;

// The single error every stale check here expects, compared by value with what the state returns.
const GrillingCommandError kStale{
    "spec_auto_publication_stale",
    "Automatic publication settings changed. Review the destination again."};

// A Linear connection for "team-1" whose base and origin are both Linear's own API origin; its id
// defaults to the one proof() carries, so the two match.
LinearAuthorityDescriptor descriptor(std::string id = "conn-1") {
  return {id, "Linear", "team-1", std::string(config::kLinearApiOrigin),
          std::string(config::kLinearApiOrigin), config::LinearCredentialKind::kApiKey, {}};
}

// A proof agreeing with descriptor() for the same id: same team and origin, actor "actor-1" named
// "Ada".
LinearAuthorityProof proof(std::string id = "conn-1") {
  return {id, "team-1", std::string(config::kLinearApiOrigin), "actor-1", "Ada"};
}

// The epoch and read generation are taken before the inspection begins, and all three go into the
// capability; begin_github_inspection must succeed, since its result is dereferenced.
base::Uuid issue_capability(SpecAutoPublicationAuthorityState& state) {
  const std::uint64_t epoch = state.epoch();
  const std::uint64_t read = state.settings_read_generation();
  const std::uint64_t inspection = *state.begin_github_inspection();
  const base::Uuid id = base::Uuid::new_v4();
  EXPECT_TRUE(state.with_vault([&](SelectorVault& vault) {
    vault.github_capabilities[id] = GithubCapability{"/work", {}, "octocat", epoch, read,
                                                     inspection};
  }));
  return id;
}

// A selection begins its own settings read and keeps that generation, so only a later read makes
// it stale, and no inspection is involved.
base::Uuid issue_selection(SpecAutoPublicationAuthorityState& state) {
  const std::uint64_t epoch = state.epoch();
  const std::uint64_t read = *state.begin_settings_read();
  const base::Uuid id = base::Uuid::new_v4();
  EXPECT_TRUE(state.with_vault([&](SelectorVault& vault) {
    vault.linear_selections[id] = LinearSelection{descriptor(), proof(), epoch, read};
  }));
  return id;
}

// Each begin_attempt raises the epoch by one and returns an object whose destruction ends that
// attempt; while one is live, stable_epoch and claim_guard report kStale.
TEST(AutoPublicationAuthority, AttemptsMarkTheEpochAndOnlyTheirOwnReleaseClearsIt) {
  SpecAutoPublicationAuthorityState state;
  ASSERT_EQ(state.stable_epoch(), 0u);
  std::optional<SpecAutoPublicationSettingAttempt> first(*state.begin_attempt());
  std::optional<SpecAutoPublicationSettingAttempt> second(*state.begin_attempt());
  EXPECT_EQ(first->epoch(), 1u);
  EXPECT_EQ(second->epoch(), 2u);
  EXPECT_EQ(state.stable_epoch(), std::unexpected(kStale));
  EXPECT_EQ(state.claim_guard(2).error(), kStale);

  // The older attempt ends late: the newer one's mark stays.
  first.reset();
  EXPECT_EQ(state.active_attempt(), 2u);
  EXPECT_EQ(state.stable_epoch(), std::unexpected(kStale));
  second.reset();
  // Once the latest attempt is gone, active_attempt is 0 and stable_epoch yields the current
  // epoch, 2.
  EXPECT_EQ(state.active_attempt(), 0u);
  EXPECT_EQ(state.stable_epoch(), 2u);

  {
    // claim_guard succeeds for the epoch that is now current; the guard lives only to the closing
    // brace.
    auto guard = state.claim_guard(2);
    ASSERT_TRUE(guard);
  }
  // An epoch read before a change is refused even after the change ended.
  EXPECT_EQ(state.claim_guard(1).error(), kStale);
}

// One redemption: which kind of token, what happens to the state in between, and whether the take
// must accept it.
struct RedemptionCase {
  std::string name;
  // Run between issuing the token and beginning the redeeming attempt.
  std::function<void(SpecAutoPublicationAuthorityState&)> meanwhile;
  bool github;
  bool accepted;
};

class Redemption : public testing::TestWithParam<RedemptionCase> {};

// E.g. a token issued at epoch 0 is accepted by the attempt with epoch 1; after an abandoned
// attempt took epoch 1, the redeeming attempt has epoch 2 and the token is refused.
TEST_P(Redemption, ATokenIsGoodForExactlyTheNextAttempt) {
  const RedemptionCase& c = GetParam();
  SpecAutoPublicationAuthorityState state;
  const base::Uuid id = c.github ? issue_capability(state) : issue_selection(state);
  if (c.meanwhile) c.meanwhile(state);
  auto attempt = state.begin_attempt();
  ASSERT_TRUE(attempt);
  if (c.github) {
    auto taken = state.take_github_capability(id, attempt->epoch());
    EXPECT_EQ(taken.has_value(), c.accepted) << c.name;
    // A refusal is always reported as kStale, whatever changed in between.
    if (!taken) EXPECT_EQ(taken.error(), kStale);
  } else {
    auto taken = state.take_linear_selection(id, attempt->epoch());
    EXPECT_EQ(taken.has_value(), c.accepted) << c.name;
    if (!taken) EXPECT_EQ(taken.error(), kStale);
  }
  // Whatever the answer, every token is gone.
  EXPECT_TRUE(*state.with_vault([](SelectorVault& vault) {
    return vault.github_capabilities.empty() && vault.linear_selections.empty();
  }));
}

// The local attempt ends when the lambda returns, so the redeeming attempt starts with no other
// attempt open, yet one epoch past the token's.
const auto kAbandonedAttempt = [](SpecAutoPublicationAuthorityState& state) {
  // An attempt whose request's id did not parse: it redeems nothing, yet the epoch moved.
  auto attempt = state.begin_attempt();
};

// A capability is tied to the settings read generation and to the latest inspection, so moving
// either makes it stale. A selection is tied only to its read, so an inspection leaves it live.
// clear_all refuses a capability issued before it.
INSTANTIATE_TEST_SUITE_P(
    Tokens, Redemption,
    testing::Values(
        RedemptionCase{"capability, untouched", nullptr, true, true},
        RedemptionCase{"selection, untouched", nullptr, false, true},
        RedemptionCase{"capability after an abandoned attempt", kAbandonedAttempt, true, false},
        RedemptionCase{"selection after an abandoned attempt", kAbandonedAttempt, false, false},
        RedemptionCase{"capability after a settings read",
                       [](auto& state) { ASSERT_TRUE(state.begin_settings_read()); }, true, false},
        RedemptionCase{"capability after another inspection",
                       [](auto& state) { ASSERT_TRUE(state.begin_github_inspection()); }, true,
                       false},
        RedemptionCase{"selection survives an inspection",
                       [](auto& state) { ASSERT_TRUE(state.begin_github_inspection()); }, false,
                       true},
        RedemptionCase{"selection after a newer read",
                       [](auto& state) { ASSERT_TRUE(state.begin_settings_read()); }, false,
                       false},
        RedemptionCase{"capability after clear_all",
                       [](auto& state) { ASSERT_TRUE(state.clear_all()); }, true, false}),
    [](const auto& info) {
      // gtest parameter names may hold only letters, digits and underscores, so spaces, commas and
      // every other character become underscores.
      std::string name = info.param.name;
      for (char& ch : name) {
        if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
      }
      return name;
    });

// Redeeming one token empties the vault, so the same selection a second time and the still unused
// capability both fail with kStale.
TEST(AutoPublicationAuthority, ARedeemedTokenIsStaleTheSecondTimeAndEndsTheOthers) {
  SpecAutoPublicationAuthorityState state;
  const base::Uuid selection = issue_selection(state);
  const base::Uuid capability = issue_capability(state);
  // The capability's inspection began after the read, so both are live.
  auto attempt = state.begin_attempt();
  ASSERT_TRUE(state.take_linear_selection(selection, attempt->epoch()));
  EXPECT_EQ(state.take_linear_selection(selection, attempt->epoch()).error(), kStale);
  EXPECT_EQ(state.take_github_capability(capability, attempt->epoch()).error(), kStale);
}

// The inspection begins before the settings read, the reverse of issue_capability, so the
// capability carries the older read generation and is refused though no attempt came between.
TEST(AutoPublicationAuthority, ACapabilityFromAnInspectionBegunBeforeAReadIsStale) {
  SpecAutoPublicationAuthorityState state;
  const std::uint64_t epoch = state.epoch();
  const std::uint64_t read = state.settings_read_generation();
  const std::uint64_t inspection = *state.begin_github_inspection();
  ASSERT_TRUE(state.begin_settings_read());
  const base::Uuid id = base::Uuid::new_v4();
  ASSERT_TRUE(state.with_vault([&](SelectorVault& vault) {
    vault.github_capabilities[id] = GithubCapability{"/work", {}, "octocat", epoch, read,
                                                     inspection};
  }));
  auto attempt = state.begin_attempt();
  EXPECT_EQ(state.take_github_capability(id, attempt->epoch()).error(), kStale);
}

// validate_linear_proof turns a probe result into either the proof itself or a blocked reason.
// Probe errors map one to one, and a proof is checked against the descriptor's origin, connection,
// team and actor.
TEST(AutoPublicationAuthority, LinearProbeFailuresAndProofsGiveTheirVerdicts) {
  using Probed = std::expected<LinearAuthorityProof, LinearAuthorityProbeError>;
  const auto with = [](auto change) {
    LinearAuthorityProof p = proof();
    change(p);
    return Probed(p);
  };
  struct Case {
    std::string name;
    LinearAuthorityDescriptor descriptor;
    Probed probed;
    std::optional<Reason> reason;
  };
  // Configured with a further "/" after "/graphql": kept as configured, never Linear's origin.
  LinearAuthorityDescriptor elsewhere = descriptor();
  elsewhere.api_base = elsewhere.api_origin = "https://api.linear.app/graphql/";
  // The proof is made to agree with the descriptor's origin, so only the base differing from
  // Linear's origin can block it.
  LinearAuthorityProof elsewhere_proof = proof();
  elsewhere_proof.api_origin = elsewhere.api_origin;
  const std::vector<Case> cases{
      {"proof", descriptor(), proof(), std::nullopt},
      {"unavailable", descriptor(), std::unexpected(LinearAuthorityProbeError::kUnavailable),
       Reason::kPublisherUnavailable},
      {"signed out", descriptor(), std::unexpected(LinearAuthorityProbeError::kSignedOut),
       Reason::kLinearSignedOut},
      {"team", descriptor(), std::unexpected(LinearAuthorityProbeError::kTeamMismatch),
       Reason::kLinearTeamMismatch},
      {"another API base", elsewhere, elsewhere_proof, Reason::kPublisherUnavailable},
      {"proof from another origin", descriptor(),
       with([](auto& p) { p.api_origin = "https://api.linear.test"; }),
       Reason::kPublisherUnavailable},
      {"another connection", descriptor(), with([](auto& p) { p.store_connection_id = "x"; }),
       Reason::kLinearConnectionUnavailable},
      {"another team", descriptor(), with([](auto& p) { p.team_id = "team-2"; }),
       Reason::kLinearTeamMismatch},
      {"blank display name", descriptor(), with([](auto& p) { p.actor_display_name = " \t "; }),
       Reason::kLinearActorMismatch},
      {"no actor", descriptor(), with([](auto& p) { p.actor_id.clear(); }),
       Reason::kLinearActorMismatch},
  };
  for (const Case& c : cases) {
    const LinearVerdict verdict = validate_linear_proof(c.descriptor, c.probed);
    if (c.reason) {
      ASSERT_TRUE(std::holds_alternative<Reason>(verdict)) << c.name;
      EXPECT_EQ(std::get<Reason>(verdict), *c.reason) << c.name;
    } else {
      // A passing verdict holds the proof itself, equal to proof() field for field.
      EXPECT_EQ(verdict, LinearVerdict(proof())) << c.name;
    }
  }

  // linear_error_reason pairs a probe failure with a reason and the command error shown for it;
  // the second member is that error.
  EXPECT_EQ(linear_error_reason(LinearAuthorityProbeError::kTeamMismatch).second,
            GrillingCommandError::make(
                "spec_auto_publication_linear_unavailable",
                "That Linear Store Connection no longer resolves to the selected team."));
}

// project_setting takes the stored setting, the known Linear descriptors and verdicts, whether the
// GitHub publisher is available, a signed-out flag and the login, and yields the DTO with its
// names and health.
TEST(AutoPublicationAuthority, TheStoredSettingProjectsWithItsHealth) {
  config::GitHubRepositoryIdentity repository;
  repository.host = "github.com";
  repository.name_with_owner = "octo/specs";
  const config::SpecAutoPublicationSetting github{config::SpecAutoPublicationEnabled{
      base::Uuid::new_v4(), {config::GitHubDestination{repository, "octocat"}}}};
  const config::SpecAutoPublicationSetting linear{config::SpecAutoPublicationEnabled{
      base::Uuid::new_v4(),
      {config::LinearDestination{"conn-1", "team-1", std::string(config::kLinearApiOrigin),
                                 "actor-1"}}}};
  const contract::GithubAutoPublicationDestinationDto github_dto{"github.com", "octo/specs",
                                                                 "octocat"};
  const auto linear_dto = [](std::string name, std::string actor) {
    return contract::LinearAutoPublicationDestinationDto{"conn-1", std::move(name), "team-1",
                                                         std::move(actor)};
  };
  const auto blocked = [](Reason r) {
    return contract::SpecAutoPublicationAuthorityStatusDto{contract::AuthorityBlockedDto{r}};
  };
  const contract::SpecAutoPublicationAuthorityStatusDto healthy = contract::AuthorityHealthyDto{};
  LinearAuthorityProof other_actor = proof();
  other_actor.actor_id = "actor-2";
  LinearAuthorityProof other_team = proof();
  other_team.team_id = "team-2";

  struct Case {
    std::string name;
    config::SpecAutoPublicationSetting setting;
    std::vector<LinearAuthorityDescriptor> descriptors;
    std::vector<LinearVerdict> verdicts;
    bool available;
    std::optional<std::string> login;
    contract::SpecAutoPublicationSettingDto expected;
  };
  using Enabled = contract::SpecAutoPublicationEnabledDto;
  // An unavailable publisher outranks a missing login, and a login other than the stored one is an
  // account mismatch. A Linear connection id with no descriptor gets placeholder names, and a
  // missing verdict counts as an unavailable connection. The actor's name shows only when the
  // verdict's actor matches, so a team mismatch still shows "Ada".
  const std::vector<Case> cases{
      {"off", {}, {}, {}, true, "octocat", contract::SpecAutoPublicationOffDto{}},
      {"github healthy", github, {}, {}, true, "octocat", Enabled{github_dto, healthy}},
      {"github without gh, nobody signed in", github, {}, {}, false, std::nullopt,
       Enabled{github_dto, blocked(Reason::kPublisherUnavailable)}},
      {"github signed out", github, {}, {}, true, std::nullopt,
       Enabled{github_dto, blocked(Reason::kGithubSignedOut)}},
      {"github another account", github, {}, {}, true, "hubot",
       Enabled{github_dto, blocked(Reason::kAccountMismatch)}},
      {"linear healthy", linear, {descriptor()}, {proof()}, true, std::nullopt,
       Enabled{linear_dto("Linear", "Ada"), healthy}},
      {"linear connection deleted", linear, {descriptor("conn-2")}, {proof("conn-2")}, true,
       std::nullopt,
       Enabled{linear_dto("Unavailable Linear connection", "Unavailable account"),
               blocked(Reason::kLinearConnectionUnavailable)}},
      {"linear without a verdict", linear, {descriptor()}, {}, true, std::nullopt,
       Enabled{linear_dto("Linear", "Unavailable account"),
               blocked(Reason::kLinearConnectionUnavailable)}},
      {"linear signed out", linear, {descriptor()}, {Reason::kLinearSignedOut}, true,
       std::nullopt,
       Enabled{linear_dto("Linear", "Unavailable account"), blocked(Reason::kLinearSignedOut)}},
      {"linear another user", linear, {descriptor()}, {other_actor}, true, std::nullopt,
       Enabled{linear_dto("Linear", "Unavailable account"),
               blocked(Reason::kLinearActorMismatch)}},
      {"linear another team", linear, {descriptor()}, {other_team}, true, std::nullopt,
       Enabled{linear_dto("Linear", "Ada"), blocked(Reason::kLinearTeamMismatch)}},
  };
  // An absent login stands for signed out, so the flag is passed as its negation.
  for (const Case& c : cases) {
    EXPECT_EQ(project_setting(c.setting, c.descriptors, c.verdicts, c.available,
                              !c.login.has_value(), c.login),
              c.expected)
        << c.name;
  }
}

}  // namespace
}  // namespace tarnwick::session
