/*
 * Checks how stored spec publication records and error kinds become the contract DTOs a client
 * sees, and how a draft's summary chooses between one intent's summary, a historical conflict
 * notice and an automatic-publication block notice. Most tests are tables: each row builds its
 * input with intent_to or the shared test support, calls a projection function directly, and
 * compares the result with a hand-written DTO, while SCOPED_TRACE names the failing row. Only the
 * DraftPublicationNotice tests go through a PublicationWorld runtime and read its workspace()
 * snapshot.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "../test_support/publication_test_support.h"

namespace tarnwick::session {
namespace {

using namespace test_support;
using E = sp::SpecPublicationError;
using R = RepositoryResolutionError;

// Fixed id given to every intent this file builds, so each expected DTO can embed its string form;
// the dereference assumes the literal parses.
const base::Uuid kIntent = *base::parse_uuid("0f0e0d0c-0b0a-4908-8706-050403020100");

// Only id, destination and state are set, and every other field keeps its default; when the state
// is omitted it is a default-constructed Unknown.
sp::StoredSpecPublicationIntent intent_to(config::SpecPublicationDestination destination,
                                          sp::SpecPublicationIntentState state = is::Unknown{}) {
  sp::StoredSpecPublicationIntent intent;
  intent.id = kIntent;
  intent.destination = std::move(destination);
  intent.state = std::move(state);
  return intent;
}

// Several listed kinds share one command error: three storage and parse failures become
// kConfigurationFailed and four lookup or state failures become kPublicationStale, so a client
// cannot tell those apart.
TEST(PublicationViews, EveryStoreFailureHasItsCommandError) {
  // Repository refusal is the only row whose expected error is spelled out here rather than taken
  // from the test support.
  const GrillingCommandError repository_refused{
      "spec_repository_unavailable",
      "The Working Folder's GitHub repository cannot accept this spec."};
  const std::vector<std::pair<E, GrillingCommandError>> cases = {
      {E::kUnreadableDocument, kConfigurationFailed},
      {E::kInvalidRecord, kConfigurationFailed},
      {E::kStorageFailure, kConfigurationFailed},
      {E::kDraftNotFound, kPublicationStale},
      {E::kDraftNotReady, kPublicationStale},
      {E::kRepositoryUnavailable, repository_refused},
      {E::kInvalidContent, kInvalidContent},
      {E::kEditStale, kEditStale},
      {E::kIntentNotFound, kPublicationStale},
      {E::kStateConflict, kPublicationStale},
  };
  for (const auto& [kind, expected] : cases) {
    // Traces the enum as an integer so a failing row can be identified even though the enum has no
    // printer.
    SCOPED_TRACE(static_cast<int>(kind));
    EXPECT_EQ(publication_error(kind), expected);
  }
}

TEST(PublicationViews, EveryRepositoryResolutionFailureHasItsCommandError) {
  // Three resolution failures share this message; not-a-GitHub-repository keeps the same code with
  // its own message, and only the more-than-one case gets a code of its own.
  const GrillingCommandError unsafe{
      "spec_repository_unavailable",
      "Tarnwick could not safely verify this Working Folder's GitHub repository."};
  const std::vector<std::pair<R, GrillingCommandError>> cases = {
      {R::kFolderUnavailable, kWorkingFolderUnavailable},
      {R::kNotGitHubRepository,
       {"spec_repository_unavailable",
        "The Working Folder does not identify a GitHub repository."}},
      {R::kMoreThanOneRepository,
       {"spec_repository_ambiguous",
        "The Working Folder identifies more than one GitHub repository."}},
      {R::kUnsafeRemote, unsafe},
      {R::kUnverifiable, unsafe},
      {R::kRepositoryRejected, unsafe},
  };
  for (const auto& [kind, expected] : cases) {
    SCOPED_TRACE(static_cast<int>(kind));
    EXPECT_EQ(repository_error(kind), expected);
  }
}

// The GitHub view keeps host, name, visibility, a flag and the parent name but drops the login
// ("hubot"); the Linear view keeps connection and team but drops the third argument.
TEST(PublicationViews, DestinationsShowNeitherTheLoginNorTheLinearOriginAndActor) {
  EXPECT_EQ(project_publication_destination(github_destination(fork_of("octo/specs"), "hubot")),
            contract::SpecPublicationDestinationDto(contract::GithubPublicationDestinationDto{
                {"github.com", "ada/specs", "PRIVATE", true, std::string("octo/specs")}}));
  // A repository not built through fork_of projects with no parent name.
  EXPECT_EQ(project_repository(repository()).parent_name_with_owner, std::nullopt);
  EXPECT_EQ(project_publication_destination(linear_destination("store-a", "team-9", "actor-3")),
            contract::SpecPublicationDestinationDto(
                contract::LinearPublicationDestinationDto{"store-a", "team-9"}));
}

// --- One intent in each state, as every view shows it ------------------------------------------

TEST(PublicationViews, EachIntentStateProjectsToItsSummaryConfirmationAndReconciliation) {
  // Every row below uses this one repository, so expected URLs and the shown repository can be
  // computed once.
  const config::GitHubRepositoryIdentity r = repository();
  const std::string id = kIntent.to_string();
  const contract::SpecRepositoryDto shown = project_repository(r);
  const contract::SpecPublicationDestinationDto github =
      contract::GithubPublicationDestinationDto{shown};
  // Builds the expected GitHub artifact for issue n together with its URL.
  const auto github_artifact = [&](std::uint64_t n) {
    return contract::SpecPublicationArtifactDto(
        contract::GithubIssueArtifactDto{n, issue_url(r, n)});
  };
  const contract::SpecPublicationArtifactDto linear_artifact = contract::LinearIssueArtifactDto{
      "ENG-2", "https://linear.app/tarnwick-test/issue/ENG-2/export"};
  // Shared expected confirmation: only a GitHub-published intent confirms as published, and every
  // other row confirms as unknown with just the intent id.
  const contract::ConfirmSpecPublicationResultDto unknown = contract::ConfirmUnknownDto{id};
  using Reconciliation = std::optional<contract::SpecReconciliationResultDto>;  // none: stale
  struct Case {
    const char* name;
    sp::SpecPublicationIntentState state;
    contract::SpecPublicationSummaryDto summary;
    contract::ConfirmSpecPublicationResultDto confirmation;
    Reconciliation reconciliation;
  };
  // Unknown{false} shows as unknown while Unknown{true} shows as checked-absent and reconciles as
  // not-found; Reconciled reports the same reconciliation DTO as Published; a conflict keeps its
  // artifacts in stored order (9 before 3) rather than sorting them; Pending and every row holding
  // a Linear artifact expect a stale refusal from reconciliation.
  const std::vector<Case> cases = {
      {"pending", is::Pending{}, contract::PublicationPendingDto{id, github}, unknown, {}},
      {"published", is::Published{github_issue(r, 4)},
       contract::PublicationPublishedDto{id, github, github_artifact(4)},
       contract::ConfirmPublishedDto{id, {4, issue_url(r, 4)}},
       contract::ReconciliationPublishedDto{id, 4, issue_url(r, 4), shown}},
      {"unknown", is::Unknown{false}, contract::PublicationUnknownDto{id, github}, unknown,
       contract::ReconciliationUnknownDto{id, shown}},
      {"proven absent", is::Unknown{true}, contract::PublicationCheckedAbsentDto{id, github},
       unknown, contract::ReconciliationNotFoundDto{id, shown}},
      {"reconciled", is::Reconciled{github_issue(r, 5)},
       contract::PublicationReconciledDto{id, github, github_artifact(5)}, unknown,
       contract::ReconciliationPublishedDto{id, 5, issue_url(r, 5), shown}},
      {"conflict", is::Conflict{{github_issue(r, 9), github_issue(r, 3)}},
       contract::PublicationConflictDto{id, github, {github_artifact(9), github_artifact(3)}},
       unknown, contract::ReconciliationConflictDto{id, {issue_url(r, 9), issue_url(r, 3)}, shown}},
      {"published as a Linear issue",
       is::Published{linear_issue("ENG-2")},
       contract::PublicationPublishedDto{id, github, linear_artifact},
       unknown,
       {}},
      {"reconciled as a Linear issue",
       is::Reconciled{linear_issue("ENG-2")},
       contract::PublicationReconciledDto{id, github, linear_artifact},
       unknown,
       {}},
      {"conflict with a Linear issue",
       is::Conflict{{github_issue(r, 9), linear_issue("ENG-2")}},
       contract::PublicationConflictDto{id, github, {github_artifact(9), linear_artifact}},
       unknown,
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Every row uses a GitHub destination, so the Linear-artifact rows check that the summary
    // still shows that GitHub destination beside a Linear artifact.
    const sp::StoredSpecPublicationIntent intent = intent_to(github_destination(r), c.state);
    EXPECT_EQ(project_publication_summary(intent), c.summary);
    EXPECT_EQ(project_confirmation_result(intent), c.confirmation);
    auto reconciliation = project_reconciliation_result(intent);
    // An empty expectation means the projection must refuse with kPublicationStale rather than
    // produce a DTO.
    if (c.reconciliation) {
      EXPECT_EQ(reconciliation, *c.reconciliation);
    } else {
      EXPECT_TRUE(refused_with(reconciliation, kPublicationStale));
    }
  }
}

// With a Linear destination, reconciliation is refused as stale in each listed state, including
// Unknown{false}, and confirmation stays unknown even once published to a Linear issue.
TEST(PublicationViews, ALinearIntentHasNoGitHubReconciliationResult) {
  for (const sp::SpecPublicationIntentState& state :
       {sp::SpecPublicationIntentState(is::Unknown{false}),
        sp::SpecPublicationIntentState(is::Unknown{true}),
        sp::SpecPublicationIntentState(is::Published{linear_issue("ENG-7")})}) {
    const sp::StoredSpecPublicationIntent intent =
        intent_to(linear_destination("store-a", "team-9"), state);
    EXPECT_TRUE(refused_with(project_reconciliation_result(intent), kPublicationStale));
    EXPECT_EQ(project_confirmation_result(intent),
              contract::ConfirmSpecPublicationResultDto(
                  contract::ConfirmUnknownDto{kIntent.to_string()}));
  }
}

// --- Several intents of one draft -------------------------------------------------------------

TEST(PublicationViews, AHistoricalConflictListsEachShownDestinationOnceGitHubFirst) {
  // Both helpers build the expected, already-projected destination DTOs for the table below.
  const auto linear = [](std::string connection, std::string team) {
    return contract::SpecPublicationDestinationDto(
        contract::LinearPublicationDestinationDto{std::move(connection), std::move(team)});
  };
  const auto github = [](const config::GitHubRepositoryIdentity& r) {
    return contract::SpecPublicationDestinationDto(
        contract::GithubPublicationDestinationDto{project_repository(r)});
  };
  // Repositories that each differ from specs in one attribute, to fix the sort keys: a name that
  // is a prefix of specs, another host, INTERNAL visibility, and a fork of another repository made
  // PUBLIC under the same name.
  const config::GitHubRepositoryIdentity specs = repository("octo/specs");
  const config::GitHubRepositoryIdentity spec = repository("octo/spec", "R_spec");
  config::GitHubRepositoryIdentity other_host = repository("octo/specs", "R_ghe");
  other_host.host = "ghe.example.com";
  other_host.url = "https://ghe.example.com/octo/specs";
  config::GitHubRepositoryIdentity internal = repository("octo/specs", "R_int");
  internal.visibility = "INTERNAL";
  config::GitHubRepositoryIdentity forked = fork_of("octo/upstream", "octo/specs");
  forked.visibility = "PUBLIC";
  struct Case {
    const char* name;
    std::vector<config::SpecPublicationDestination> destinations;
    std::vector<contract::SpecPublicationDestinationDto> shown;
  };
  // Duplicates collapse: the same repository through different logins shows once, and two Linear
  // destinations differing only in the third argument also show once; GitHub entries come before
  // Linear ones, and the host "ghe.example.com" sorts ahead of the default host.
  const std::vector<Case> cases = {
      {"three intents to one repository and login",
       {github_destination(specs), github_destination(specs), github_destination(specs)},
       {github(specs)}},
      {"one repository through two logins",
       {github_destination(specs, "octocat"), github_destination(specs, "hubot")},
       {github(specs)}},
      {"Linear teams after GitHub, by connection then team",
       {linear_destination("store-b", "team-b"), linear_destination("store-b", "team-a"),
        github_destination(specs), linear_destination("store-a", "team-z"),
        linear_destination("store-b", "team-a", "actor-2")},
       {github(specs), linear("store-a", "team-z"), linear("store-b", "team-a"),
        linear("store-b", "team-b")}},
      {"GitHub repositories by host, then name (a prefix first), then visibility",
       {github_destination(other_host), github_destination(internal), github_destination(specs),
        github_destination(spec)},
       {github(other_host), github(spec), github(internal), github(specs)}},
      {"a fork after the repository it shares a name with",
       {github_destination(forked), github_destination(specs)},
       {github(specs), github(forked)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<sp::StoredSpecPublicationIntent> intents;
    // Every intent is pushed before any pointer is taken, so no later reallocation of intents can
    // leave history dangling.
    for (const auto& d : c.destinations) intents.push_back(intent_to(d));
    std::vector<const sp::StoredSpecPublicationIntent*> history;
    for (const auto& i : intents) history.push_back(&i);

    const contract::HistoricalConflictNoticeDto notice =
        project_historical_publication_conflict(history);

    // intent_count counts every intent, duplicates included, while destinations holds the
    // deduplicated, ordered list.
    EXPECT_EQ(notice.intent_count, c.destinations.size());
    EXPECT_EQ(notice.destinations, c.shown);
  }
}

// --- The automatic-publication block a draft shows ------------------------------------------

TEST(DraftPublicationNotice, AnAutomaticBlockShowsOnlyWhileItsSettingAndOutcomeAreCurrent) {
  // Each row changes one thing after the block is recorded and the matching setting enabled; the
  // notice is expected only in the unchanged row.
  struct Case {
    const char* name;
    std::function<void(PublicationWorld&, const sp::SpecDraftId&)> change;
    bool shown;
  };
  // Enables automatic publication under the given authority and destination; the ASSERT stops only
  // this lambda, so a failed write is reported but the case continues.
  const auto enable = [](PublicationWorld& w, base::Uuid authority,
                         config::SpecPublicationDestination destination) {
    ASSERT_TRUE(w.runtime.workspace_settings().set_spec_auto_publication(
        {config::SpecAutoPublicationEnabled{authority, std::move(destination)}}));
  };
  const std::vector<Case> cases = {
      {"as recorded", {}, true},
      {"automatic publication off",
       [](PublicationWorld& w, const sp::SpecDraftId&) {
         ASSERT_TRUE(w.runtime.workspace_settings().set_spec_auto_publication(
             {config::SpecAutoPublicationOff{}}));
       },
       false},
      {"enabled again under another authority",
       [&](PublicationWorld& w, const sp::SpecDraftId&) {
         enable(w, base::Uuid::new_v4(), github_destination());
       },
       false},
      {"another destination",
       [&](PublicationWorld& w, const sp::SpecDraftId&) {
         enable(w, kAutomaticAuthority, github_destination(repository(), "hubot"));
       },
       false},
      {"the Outcome redriven",
       [](PublicationWorld& w, const sp::SpecDraftId& id) { w.redrive(w.grilling_of(id)); }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PublicationWorld w;
    const sp::SpecDraftId id = w.ready_draft();
    // The draft's trigger is edited directly in the stored document before the block is recorded
    // against its current revision and source hash.
    edit_document(w.runtime, [&](auto& document) {
      document.drafts.front().trigger = sp::SpecDraftTrigger::kDraftOnOutcome;
    });
    const sp::StoredSpecDraft& d = w.draft(id);
    ASSERT_TRUE(w.runtime.spec_publication_store().record_automatic_publication_block(
        {id, d.revision, d.source_hash, 1, kAutomaticAuthority, github_destination(),
         sp::SpecAutomaticPublicationBlockedReason::kRepositoryMismatch}));
    // Enabling after recording makes the setting match the block's authority and destination
    // exactly, which is the "as recorded" baseline.
    enable(w, kAutomaticAuthority, github_destination());
    // Rows with an empty change leave that baseline untouched.
    if (c.change) c.change(w, id);

    const contract::GrillingWorkspaceDto workspace = w.runtime.workspace();

    // Locates this draft's summary by matching its id string against the draft_id member.
    const auto shown = std::ranges::find(workspace.spec_drafts, id.to_string(),
                                         &contract::SpecDraftSummaryDto::draft_id);
    ASSERT_NE(shown, workspace.spec_drafts.end());
    // No intent exists for this draft, so the per-intent publication summary is always empty and
    // only the notice varies.
    EXPECT_EQ(shown->publication, std::nullopt);
    if (c.shown) {
      EXPECT_EQ(shown->publication_notice,
                contract::SpecDraftPublicationNoticeDto(contract::AutomaticBlockedNoticeDto{
                    project_publication_destination(github_destination()),
                    contract::SpecAutoPublicationBlockedReasonDto::kRepositoryMismatch}));
    } else {
      EXPECT_EQ(shown->publication_notice, std::nullopt);
    }
  }
}

// Draft one has a single intent and shows its summary without a notice; draft two has two intents
// and shows no summary but a conflict notice counting both, with GitHub listed before Linear.
TEST(DraftPublicationNotice, ADraftShowsItsOneIntentOrTheConflictOfSeveral) {
  PublicationWorld w;
  const std::string linear = add_linear_connection(w.runtime, "Linear");
  const sp::SpecDraftId one = w.ready_draft(std::nullopt, "One");
  const sp::SpecDraftId two = w.ready_draft(std::nullopt, "Two");
  const base::Uuid single = uncertain_intent(w.runtime, one, github_destination());
  uncertain_intent(w.runtime, two, linear_destination(linear),
                   trigger::Automatic{kAutomaticAuthority});
  add_intent(w.runtime, two, github_destination(), trigger::Manual{}, is::Unknown{true});

  const contract::GrillingWorkspaceDto workspace = w.runtime.workspace();

  const auto summary_of = [&](const sp::SpecDraftId& id) {
    return *std::ranges::find(workspace.spec_drafts, id.to_string(),
                              &contract::SpecDraftSummaryDto::draft_id);
  };
  EXPECT_EQ(summary_of(one).publication,
            project_publication_summary(stored_intent(w.runtime, single)));
  EXPECT_EQ(summary_of(one).publication_notice, std::nullopt);
  EXPECT_EQ(summary_of(two).publication, std::nullopt);
  EXPECT_EQ(summary_of(two).publication_notice,
            contract::SpecDraftPublicationNoticeDto(contract::HistoricalConflictNoticeDto{
                2,
                {project_publication_destination(github_destination()),
                 contract::LinearPublicationDestinationDto{linear, "team-1"}}}));
}

}  // namespace
}  // namespace tarnwick::session
