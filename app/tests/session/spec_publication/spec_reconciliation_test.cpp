/*
 * Drives reconciliation of spec publication intents whose outcome is in doubt: a begin call
 * returns a probe whose guard records what must still hold and whose effect names the search
 * target, the test supplies the search result itself, and a finish call applies it and returns a
 * view. The Reconciliation fixture is both a gtest fixture and a PublicationWorld, so each test
 * owns a runtime and builds drafts that each hold one uncertain intent. Tests cover which intents
 * may be begun, how results map to stored states in memory and on disk, and which changes between
 * begin and finish make a finish stale. A generic begin/finish pair for any destination and a
 * GitHub-only pair are both exercised.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "../test_support/publication_test_support.h"

namespace tarnwick::session {
namespace {

using namespace test_support;
using Matches = std::optional<std::vector<sp::PublishedSpecArtifact>>;

// A complete search's list of matches, in the search's order.
Matches issues(std::initializer_list<sp::PublishedSpecArtifact> found = {}) {
  // An empty list means a completed search that found nothing; a disengaged Matches means a
  // completed reconciliation without a list of matches.
  return std::vector<sp::PublishedSpecArtifact>(found);
}

// How the intent under reconciliation was published.
enum class Kind { kManualGithub, kAutomaticGithub, kLinear };

// Inheriting PublicationWorld gives each test a fresh runtime and the draft helpers such as
// ready_draft, redrive and change.
class Reconciliation : public ::testing::Test, public PublicationWorld {
 public:
  // Ids a test needs to begin, change and read back one uncertain intent.
  struct Uncertain {
    sp::SpecDraftId draft;
    base::Uuid intent;
    // The Linear Store Connection of a Linear intent; empty for GitHub.
    std::string linear;
  };
  // A ready draft whose one intent is unknown {checkedAbsent: false}; a Linear intent gets a
  // connection of its own.
  Uncertain uncertain(Kind kind, const std::string& title = "Add export") {
    // Each call makes a new ready draft, so a test may call it once per table row inside one
    // fixture.
    const sp::SpecDraftId draft = ready_draft(std::nullopt, title);
    switch (kind) {
      case Kind::kManualGithub:
        return {draft, uncertain_intent(runtime, draft, github_destination()), {}};
      case Kind::kAutomaticGithub:
        return {draft,
                uncertain_intent(runtime, draft, github_destination(),
                                 trigger::Automatic{kAutomaticAuthority}),
                {}};
      case Kind::kLinear: {
        // The connection name includes the title, so each Linear case in one test registers a
        // connection of its own.
        const std::string linear = add_linear_connection(runtime, "Linear for " + title);
        return {draft,
                uncertain_intent(runtime, draft, linear_destination(linear),
                                 trigger::Automatic{kAutomaticAuthority}),
                linear};
      }
    }
    // Every enumerator returns from the switch; abort covers a value outside them.
    std::abort();
  }
  // Copies the registered descriptor, lets the caller edit the copy, then writes it back; find's
  // result is dereferenced, so the id must be registered.
  void replace_connection(const std::string& id,
                          const std::function<void(config::StoreConnectionDescriptor&)>& edit) {
    config::StoreConnectionDescriptor changed = *runtime.store_connections().registry().find(id);
    edit(changed);
    ASSERT_TRUE(runtime.store_connections().registry().replace_descriptor(changed));
  }
  // Reads the state from the runtime's store, not from any probe.
  sp::SpecPublicationIntentState state(const base::Uuid& intent) {
    return stored_intent(runtime, intent).state;
  }
  // Callers use the probe unconditionally, so a refusal records its error code and then aborts
  // instead of returning.
  SpecPublicationIntentReconciliationProbe begin(const base::Uuid& intent) {
    auto probe = runtime.spec_publication().begin_spec_publication_intent_reconciliation(intent);
    if (!probe) {
      ADD_FAILURE() << "not begun: " << probe.error().code;
      std::abort();
    }
    return std::move(*probe);
  }
  // std::get on the Linear alternative throws if the effect holds neither the Github nor the
  // Linear alternative.
  static sp::SpecPublicationReconciliationTarget target_of(
      const SpecPublicationIntentReconciliationEffect& effect) {
    if (const auto* github = std::get_if<spec_reconciliation_effect::Github>(&effect)) {
      return github->target;
    }
    return std::get<spec_reconciliation_effect::Linear>(effect).target;
  }
  // Pairs the target that begin issued with the given matches, so the finish receives the target
  // it expects.
  static sp::CompletedSpecPublicationReconciliation found(
      const SpecPublicationIntentReconciliationProbe& probe, Matches matches) {
    return {target_of(probe.effect), std::move(matches)};
  }
};

// --- Which intents a reconciliation takes up ------------------------------------------------

TEST_F(Reconciliation, AnIntentThatIsNotInDoubtIsNeverSearched) {
  // Every listed state is refused by both begin calls and left unchanged, including Unknown{true};
  // an id with no stored intent is refused the same way.
  const config::GitHubRepositoryIdentity r = repository();
  const std::vector<std::pair<const char*, sp::SpecPublicationIntentState>> states = {
      {"pending", is::Pending{}},
      {"published", is::Published{github_issue(r, 4)}},
      {"reconciled", is::Reconciled{github_issue(r, 4)}},
      {"conflict", is::Conflict{{github_issue(r, 4), github_issue(r, 5)}}},
      {"proven absent", is::Unknown{true}},
  };
  for (const auto& [name, s] : states) {
    SCOPED_TRACE(name);
    const Uncertain u = uncertain(Kind::kManualGithub, name);
    set_intent_state(runtime, u.intent, s);

    EXPECT_TRUE(refused_with(
        runtime.spec_publication().begin_spec_publication_intent_reconciliation(u.intent),
        kPublicationStale));
    EXPECT_TRUE(refused_with(runtime.spec_publication().begin_spec_reconciliation(u.intent),
                             kPublicationStale));
    EXPECT_EQ(state(u.intent), s);
  }
  EXPECT_TRUE(refused_with(
      runtime.spec_publication().begin_spec_publication_intent_reconciliation(base::Uuid::new_v4()),
      kPublicationStale));
}

// The second intent is still in doubt and shares the draft, yet naming either intent is refused by
// both begin calls.
TEST_F(Reconciliation, ADraftWithTwoIntentsIsNeverReconciledWhicheverIsNamed) {
  const Uncertain u = uncertain(Kind::kManualGithub);
  const std::string linear = add_linear_connection(runtime, "Linear");
  const base::Uuid second = add_intent(runtime, u.draft, linear_destination(linear),
                                       trigger::Automatic{kAutomaticAuthority}, is::Unknown{false});
  for (const base::Uuid& named : {u.intent, second}) {
    EXPECT_TRUE(
        refused_with(runtime.spec_publication().begin_spec_publication_intent_reconciliation(named),
                     kPublicationStale));
    EXPECT_TRUE(refused_with(runtime.spec_publication().begin_spec_reconciliation(named),
                             kPublicationStale));
  }
}

// The guard snapshots authority, destination, ids and trigger; a Linear guard and effect also
// carry the registry's descriptor for the intent's own connection, while a GitHub guard carries
// none.
TEST_F(Reconciliation, OnlyManualGitHubIntentsHaveAGitHubOnlyReconciliation) {
  struct Case {
    const char* name;
    Kind kind;
    bool github_only;
  };
  const std::vector<Case> cases = {
      {"manual GitHub", Kind::kManualGithub, true},
      {"automatic GitHub", Kind::kAutomaticGithub, false},
      {"automatic Linear", Kind::kLinear, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Uncertain u = uncertain(c.kind, c.name);
    const sp::StoredSpecPublicationIntent intent = stored_intent(runtime, u.intent);

    auto probe = runtime.spec_publication().begin_spec_publication_intent_reconciliation(u.intent);

    ASSERT_TRUE(probe);
    const SpecPublicationIntentReconciliationGuard& guard = probe->guard;
    // value() assumes revalidation of the draft's source authority succeeds here.
    EXPECT_EQ(guard.authority,
              runtime.spec_publication().revalidate_draft_source_authority(u.draft).value());
    EXPECT_EQ(guard.destination, intent.destination);
    EXPECT_EQ(guard.intent_id, u.intent);
    EXPECT_EQ(guard.draft_id, u.draft);
    EXPECT_EQ(guard.trigger, intent.trigger);
    const sp::SpecPublicationReconciliationTarget target = target_of(probe->effect);
    EXPECT_EQ(target.intent_id, u.intent);
    EXPECT_EQ(target.marker, intent.marker);
    if (c.kind == Kind::kLinear) {
      const auto* linear = std::get_if<spec_reconciliation_effect::Linear>(&probe->effect);
      ASSERT_NE(linear, nullptr);
      const auto descriptors =
          linear_authority_descriptors(runtime.store_connections().registry().config());
      const auto own =
          std::ranges::find(descriptors, u.linear, &LinearAuthorityDescriptor::store_connection_id);
      ASSERT_NE(own, descriptors.end());
      EXPECT_EQ(linear->descriptor, *own);
      EXPECT_EQ(guard.linear_descriptor, *own);
    } else {
      EXPECT_TRUE(std::holds_alternative<spec_reconciliation_effect::Github>(probe->effect));
      EXPECT_EQ(guard.linear_descriptor, std::nullopt);
    }

    // The GitHub-only begin accepts only a manual GitHub intent and then yields the same target as
    // the generic begin.
    auto github_only = runtime.spec_publication().begin_spec_reconciliation(u.intent);
    if (c.github_only) {
      ASSERT_TRUE(github_only);
      EXPECT_EQ(github_only->target, target);
      EXPECT_EQ(github_only->guard.intent_id, u.intent);
    } else {
      EXPECT_TRUE(refused_with(github_only, kPublicationStale));
    }
  }
}

// --- What a search proves -----------------------------------------------------------------------

TEST_F(Reconciliation, OnlyACompleteSearchChangesTheIntentAndEachFinishAnswersWhatIsStored) {
  const config::GitHubRepositoryIdentity r = repository();
  // A disengaged search means no completed reconciliation at all; an engaged one holding a
  // disengaged Matches is a completed reconciliation without a match list.
  struct Case {
    const char* name;
    Kind kind;
    // No completed reconciliation at all when absent.
    std::optional<Matches> search;
    sp::SpecPublicationIntentState after;
  };
  // Nothing found proves absence only for a manual GitHub intent, giving Unknown{true}; automatic
  // GitHub and Linear intents stay Unknown{false}. One match reconciles, two conflict in search
  // order (9 before 3), and either kind of missing result leaves the state unchanged.
  const std::vector<Case> cases = {
      {"manual, nothing found", Kind::kManualGithub, issues(), is::Unknown{true}},
      {"automatic, nothing found", Kind::kAutomaticGithub, issues(), is::Unknown{false}},
      {"Linear, nothing found", Kind::kLinear, issues(), is::Unknown{false}},
      {"manual, one issue", Kind::kManualGithub, issues({github_issue(r, 4)}),
       is::Reconciled{github_issue(r, 4)}},
      {"automatic, one issue", Kind::kAutomaticGithub, issues({github_issue(r, 4)}),
       is::Reconciled{github_issue(r, 4)}},
      {"manual, two issues", Kind::kManualGithub, issues({github_issue(r, 9), github_issue(r, 3)}),
       is::Conflict{{github_issue(r, 9), github_issue(r, 3)}}},
      {"Linear, one issue", Kind::kLinear, issues({linear_issue("ENG-4")}),
       is::Reconciled{linear_issue("ENG-4")}},
      {"manual, search incomplete", Kind::kManualGithub, Matches{}, is::Unknown{false}},
      {"manual, no search result", Kind::kManualGithub, std::nullopt, is::Unknown{false}},
      {"Linear, no search result", Kind::kLinear, std::nullopt, is::Unknown{false}},
  };
  for (const Case& c : cases) {
    for (const bool generic : {true, false}) {
      // The GitHub-only finish is run only for manual GitHub rows, matching which intents its
      // begin accepts.
      if (!generic && c.kind != Kind::kManualGithub) continue;
      SCOPED_TRACE(std::string(c.name) + (generic ? ", any destination" : ", GitHub only"));
      // Each pass builds a new draft and intent, so the two finish variants never share state.
      const Uncertain u = uncertain(c.kind, c.name);
      SpecPublicationIntentReconciliationProbe probe = begin(u.intent);
      std::optional<sp::CompletedSpecPublicationReconciliation> completed;
      if (c.search) completed = found(probe, *c.search);

      if (generic) {
        auto summary =
            runtime.spec_publication().finish_generic_spec_publication_intent_reconciliation(
                probe.guard, completed);
        ASSERT_TRUE(summary);
        // The finish's returned summary must equal a fresh projection of the intent as now stored.
        EXPECT_EQ(*summary, project_publication_summary(stored_intent(runtime, u.intent)));
      } else {
        auto result = runtime.spec_publication().finish_spec_reconciliation(probe.guard, completed);
        ASSERT_TRUE(result);
        EXPECT_EQ(result, project_reconciliation_result(stored_intent(runtime, u.intent)));
      }

      EXPECT_EQ(state(u.intent), c.after);
      // Reading the folder on disk checks that the new state was persisted, not only held in
      // memory.
      EXPECT_EQ(state_on_disk(runtime.spec_publication_store().folder(), u.intent), c.after);
      // Only an intent still in doubt may be searched again.
      EXPECT_EQ(runtime.spec_publication()
                    .begin_spec_publication_intent_reconciliation(u.intent)
                    .has_value(),
                c.after == sp::SpecPublicationIntentState(is::Unknown{false}));
    }
  }
}

TEST_F(Reconciliation, ManualNotFoundIsAnsweredAsSuchByTheGitHubOnlyFinish) {
  // Asserts the GitHub-only finish answers a completed empty search with a not-found view of the
  // repository, after which begin is refused because the intent is no longer in doubt.
  const Uncertain u = uncertain(Kind::kManualGithub);
  auto probe = runtime.spec_publication().begin_spec_reconciliation(u.intent);
  ASSERT_TRUE(probe);

  auto result = runtime.spec_publication().finish_spec_reconciliation(
      probe->guard, sp::CompletedSpecPublicationReconciliation{probe->target, issues()});

  ASSERT_TRUE(result);
  EXPECT_EQ(*result, contract::SpecReconciliationResultDto(contract::ReconciliationNotFoundDto{
                         u.intent.to_string(), project_repository(repository())}));
  EXPECT_TRUE(refused_with(runtime.spec_publication().begin_spec_reconciliation(u.intent),
                           kPublicationStale));
}

TEST_F(Reconciliation, AFinishAfterAnotherMovedTheIntentIsStaleAndItsResultDiscarded) {
  const config::GitHubRepositoryIdentity r = repository();
  const Uncertain u = uncertain(Kind::kManualGithub);
  // Two probes taken from the same stored state; the first finish moves the intent and the second
  // then no longer matches it.
  const SpecPublicationIntentReconciliationProbe first = begin(u.intent);
  const SpecPublicationIntentReconciliationProbe second = begin(u.intent);

  ASSERT_TRUE(runtime.spec_publication().finish_generic_spec_publication_intent_reconciliation(
      first.guard, found(first, issues({github_issue(r, 4)}))));
  EXPECT_TRUE(
      refused_with(runtime.spec_publication().finish_generic_spec_publication_intent_reconciliation(
                       second.guard, found(second, issues({github_issue(r, 5)}))),
                   kPublicationStale));
  // Even a finish with no result at all is refused once the intent has moved, so staleness is
  // decided before the result is looked at.
  EXPECT_TRUE(refused_with(
      runtime.spec_publication().finish_spec_reconciliation(second.guard, std::nullopt),
      kPublicationStale));

  EXPECT_EQ(state(u.intent), sp::SpecPublicationIntentState(is::Reconciled{github_issue(r, 4)}));
}

TEST_F(Reconciliation, AFinishThatChangedNothingLetsTheNextApplyItsResult) {
  const config::GitHubRepositoryIdentity r = repository();
  const Uncertain u = uncertain(Kind::kManualGithub);
  const SpecPublicationIntentReconciliationProbe first = begin(u.intent);
  const SpecPublicationIntentReconciliationProbe second = begin(u.intent);

  // A completed reconciliation without matches leaves the state as it was, so the second probe's
  // guard still matches and its result is applied.
  ASSERT_TRUE(runtime.spec_publication().finish_generic_spec_publication_intent_reconciliation(
      first.guard, found(first, std::nullopt)));
  auto applied = runtime.spec_publication().finish_generic_spec_publication_intent_reconciliation(
      second.guard, found(second, issues({github_issue(r, 5)})));

  ASSERT_TRUE(applied);
  EXPECT_EQ(state(u.intent), sp::SpecPublicationIntentState(is::Reconciled{github_issue(r, 5)}));
}

// --- What must still hold at the finish ------------------------------------------------------

TEST_F(Reconciliation, TheDraftMustStillStandOnItsOutcomeAndAuthor) {
  // Each change is made once before begin, where begin must refuse, and once between begin and
  // finish, where finish must refuse; the intent must stay Unknown{false} either way.
  struct Case {
    const char* name;
    std::function<void(PublicationWorld&, const sp::SpecDraftId&)> change;
    GrillingCommandError refusal;
  };
  const std::vector<Case> cases = {
      {"the Outcome redriven",
       [](PublicationWorld& w, const sp::SpecDraftId& id) { w.redrive(w.grilling_of(id)); },
       kPublicationStale},
      {"the Grilling handed to another author",
       [](PublicationWorld& w, const sp::SpecDraftId& id) {
         // Changing the author gives kNotAuthorToPublish rather than a stale refusal.
         w.change(w.grilling_of(id), [](grilling::Grilling& g) { g.author = "bob"; });
       },
       kNotAuthorToPublish},
      {"another publication recorded for the draft",
       [](PublicationWorld& w, const sp::SpecDraftId& id) {
         // A second intent on the draft is refused as stale, as it is when both intents exist from
         // the start.
         add_intent(w.runtime, id, github_destination(repository("octo/other", "R_o")),
                    trigger::Manual{}, is::Unknown{false});
       },
       kPublicationStale},
  };
  for (const Case& c : cases) {
    for (const bool before_begin : {true, false}) {
      SCOPED_TRACE(std::string(c.name) +
                   (before_begin ? " before the begin" : " before the finish"));
      const Uncertain u = uncertain(Kind::kManualGithub, c.name);
      std::optional<SpecPublicationIntentReconciliationProbe> probe;
      if (!before_begin) probe = begin(u.intent);
      c.change(*this, u.draft);

      if (before_begin) {
        EXPECT_TRUE(refused_with(
            runtime.spec_publication().begin_spec_publication_intent_reconciliation(u.intent),
            c.refusal));
        EXPECT_TRUE(refused_with(runtime.spec_publication().begin_spec_reconciliation(u.intent),
                                 c.refusal));
      } else {
        EXPECT_TRUE(refused_with(
            runtime.spec_publication().finish_generic_spec_publication_intent_reconciliation(
                probe->guard, found(*probe, issues())),
            c.refusal));
        EXPECT_TRUE(refused_with(runtime.spec_publication().finish_spec_reconciliation(
                                     probe->guard, found(*probe, issues())),
                                 c.refusal));
      }
      EXPECT_EQ(state(u.intent), sp::SpecPublicationIntentState(is::Unknown{false}));
    }
  }
}

TEST_F(Reconciliation, TheLinearConnectionMustStayExactlyTheOneTheSearchUses) {
  using Linear = config::store_connection_kind::Linear;
  // Removing the connection or changing its team or API origin is refused at begin, but once begun
  // even a rename or a respelled API base makes the finish stale.
  struct Case {
    const char* name;
    std::function<void(Reconciliation&, const std::string& connection)> change;
    // The begin step matches the connection by id, team and API origin only.
    bool refused_at_begin;
  };
  const std::vector<Case> cases = {
      {"removed",
       [](Reconciliation& t, const std::string& id) {
         ASSERT_TRUE(t.runtime.store_connections().registry().remove_connection(id));
       },
       true},
      {"moved to another team",
       [](Reconciliation& t, const std::string& id) {
         t.replace_connection(id, [](auto& d) { std::get<Linear>(d.kind).team_id = "team-2"; });
       },
       true},
      {"moved to another API origin",
       [](Reconciliation& t, const std::string& id) {
         t.replace_connection(
             id, [](auto& d) { std::get<Linear>(d.kind).api_base = "https://linear.example.com"; });
       },
       true},
      {"renamed",
       [](Reconciliation& t, const std::string& id) {
         t.replace_connection(id, [](auto& d) { d.name = d.name + " renamed"; });
       },
       false},
      {"its API base spelled with the GraphQL path",
       [](Reconciliation& t, const std::string& id) {
         // Setting the base to the full GraphQL endpoint is accepted at begin, so begin treats it
         // as the same API origin.
         t.replace_connection(id, [](auto& d) {
           std::get<Linear>(d.kind).api_base = std::string(config::kLinearGraphqlEndpoint);
         });
       },
       false},
  };
  for (const Case& c : cases) {
    for (const bool before_begin : {true, false}) {
      // The suffix keeps titles, and so connection names, distinct between the early and late
      // passes.
      const std::string name = std::string(c.name) + (before_begin ? " early" : " late");
      SCOPED_TRACE(name);
      const Uncertain u = uncertain(Kind::kLinear, name);
      std::optional<SpecPublicationIntentReconciliationProbe> probe;
      if (!before_begin) probe = begin(u.intent);
      c.change(*this, u.linear);

      if (before_begin) {
        auto begun =
            runtime.spec_publication().begin_spec_publication_intent_reconciliation(u.intent);
        if (c.refused_at_begin) {
          EXPECT_TRUE(refused_with(begun, kPublicationStale));
        } else {
          EXPECT_TRUE(begun);
        }
      } else {
        EXPECT_TRUE(refused_with(
            runtime.spec_publication().finish_generic_spec_publication_intent_reconciliation(
                probe->guard, found(*probe, issues({linear_issue("ENG-1")}))),
            kPublicationStale));
        // A refused finish must not apply the Linear match it was handed.
        EXPECT_EQ(state(u.intent), sp::SpecPublicationIntentState(is::Unknown{false}));
      }
    }
  }
}

}  // namespace
}  // namespace tarnwick::session
