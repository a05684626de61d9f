/*
 * Exercises manual spec publication from start to finish through the runtime's publication
 * service. A prepare is split into an unlocked begin and a finish that takes evidence about the
 * repository, the gh login and the documentation snapshot, and a successful finish issues a
 * capability offer. Confirming redeems that offer by claiming an intent saved as Pending, and a
 * finished dispatch then settles that intent. Each step re-checks the draft's version, its
 * publication history, the Grilling's author and Outcome, and the working folder. Most checks
 * compare the runtime's in-memory store with the document written to the store folder on disk.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <limits>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "../test_support/publication_test_support.h"

namespace tarnwick::session {
namespace {

using namespace test_support;
namespace fs = std::filesystem;

// Fixture that adds short accessors over the shared PublicationWorld, whose runtime holds both the
// draft store and the set of live capability offers.
class ManualPublication : public ::testing::Test, protected PublicationWorld {
 protected:
  // Counts the publication intents recorded for the draft, so a check can prove that a refusal
  // claimed nothing.
  std::size_t intents_of(const sp::SpecDraftId& id) {
    return runtime.spec_publication_store().publication_history_for_draft(id).size();
  }
  // An offer counts as live only while its id is still in the runtime's capability set; being
  // withdrawn or redeemed removes it.
  bool has_capability(const base::Uuid& id) {
    return runtime.spec_publication().capabilities().contains(id);
  }
  // The folder that holds the persisted store document, read back by document_on_disk and
  // state_on_disk.
  fs::path folder() { return runtime.spec_publication_store().folder(); }
};

// --- The edit recorded by prepare -----------------------------------------------------------

TEST_F(ManualPublication, EveryPrepareAtTheCurrentVersionRecordsANewEditAndRevokesTheOldOffer) {
  // ready_draft leaves the draft at version 1, and taking its capability prepares once, so the
  // draft is at version 2 by the assertion below.
  const sp::SpecDraftId id = ready_draft();
  const base::Uuid first = capability(id);
  ASSERT_EQ(draft(id).edit_version, 2u);

  // Prepares the stored text again at the current version. That still counts as a new edit, so the
  // version goes from 2 to 3 even though the text is the same.
  auto again = prepare_stored(id);

  ASSERT_TRUE(again);
  EXPECT_EQ(again->edit_version, 3u);
  EXPECT_EQ(draft(id).edit_version, 3u);
  EXPECT_EQ(document_on_disk(folder()).drafts.front().edit_version, 3u);
  // Recording the new edit withdraws the earlier offer, leaving exactly one offer: the one just
  // issued.
  EXPECT_FALSE(has_capability(first));
  EXPECT_EQ(runtime.spec_publication().capabilities().size(), 1u);
  // The withdrawn offer fails at the very first confirm step with kPublicationStale, while the new
  // one gets through that step.
  EXPECT_TRUE(refused_with(runtime.spec_publication().begin_confirm_spec_publication(first),
                           kPublicationStale));
  EXPECT_TRUE(runtime.spec_publication().begin_confirm_spec_publication(capability_of(*again)));
}

TEST_F(ManualPublication, PrepareRecordsOnlyWhatItsVersionAndTheDraftsHistoryAllow) {
  // The largest version a draft can hold. One more edit at this version would need a value past
  // the uint64 range.
  constexpr std::uint64_t kLast = std::numeric_limits<std::uint64_t>::max();
  // One prepare request against a fresh draft, with the expected refusal (empty means it must
  // succeed) and the draft's version and text afterwards.
  struct Case {
    const char* name;
    // Run on the fresh draft (version 1, the generated text) before the request.
    std::function<void(PublicationWorld&, const sp::SpecDraftId&)> arrange;
    std::uint64_t version;
    std::string title;
    std::string body;
    std::optional<GrillingCommandError> refusal;
    // The draft afterwards.
    std::uint64_t stored_version;
    std::string stored_title;
    std::string stored_body;
  };
  // Arranges an earlier manual publication intent to GitHub whose outcome is uncertain.
  const auto github_intent = [](PublicationWorld& w, const sp::SpecDraftId& id) {
    uncertain_intent(w.runtime, id, github_destination());
  };
  // Arranges an automatic intent to a newly added Linear connection, with an uncertain outcome.
  const auto linear_intent = [](PublicationWorld& w, const sp::SpecDraftId& id) {
    const std::string linear = add_linear_connection(w.runtime, "Linear");
    uncertain_intent(w.runtime, id, linear_destination(linear),
                     trigger::Automatic{kAutomaticAuthority});
  };
  // Worked outcomes, with the draft at version 1. New text at version 1 records version 2, trimmed
  // of ASCII and full-width spaces. The stored text at an older (0) or newer (9) version is
  // accepted without a new edit. Other text at version 0 is refused as kEditStale. Once an intent
  // exists, only the stored text passes, and at version 1 with a Linear intent it leaves the
  // version at 1.
  const std::vector<Case> cases = {
      {"current version, new text",
       {},
       1,
       "Export to TSV",
       "Tabs.",
       {},
       2,
       "Export to TSV",
       "Tabs."},
      {"current version, padded text",
       {},
       1,
       " \tExport to TSV\n",
       "\u3000Tabs. \r\n",
       {},
       2,
       "Export to TSV",
       "Tabs."},
      {"older version, the stored text", {}, 0, kTitle, kBody, {}, 1, kTitle, kBody},
      {"newer version, the stored text padded",
       {},
       9,
       kTitle + "  ",
       "\n" + kBody,
       {},
       1,
       kTitle,
       kBody},
      {"older version, other text", {}, 0, "Export to TSV", kBody, kEditStale, 1, kTitle, kBody},
      {"the last version there is",
       [](PublicationWorld& w, const sp::SpecDraftId& id) {
         // Writes the version straight into the store document, so no prepare is needed to reach
         // the maximum.
         edit_document(w.runtime, [&](auto& document) {
           for (auto& d : document.drafts) {
             if (d.id == id) d.edit_version = kLast;
           }
         });
       },
       kLast, kTitle, kBody, kPublicationStale, kLast, kTitle, kBody},
      {"a manual GitHub intent, other text", github_intent, 1, kTitle, "Tabs.", kPublicationStale,
       1, kTitle, kBody},
      {"an automatic Linear intent, other text", linear_intent, 1, "Export to TSV", kBody,
       kPublicationStale, 1, kTitle, kBody},
      {"an automatic Linear intent, the stored text",
       linear_intent,
       1,
       kTitle,
       kBody,
       {},
       1,
       kTitle,
       kBody},
      {"a manual GitHub intent, the stored text padded at an older version",
       github_intent,
       0,
       "\n" + kTitle,
       kBody + "\t",
       {},
       1,
       kTitle,
       kBody},
      {"an empty title", {}, 1, "", kBody, kInvalidContent, 1, kTitle, kBody},
      {"a body of white space", {}, 1, kTitle, " \n\t", kInvalidContent, 1, kTitle, kBody},
      {"a title over its limit",
       {},
       1,
       std::string(257, 't'),
       kBody,
       kInvalidContent,
       1,
       kTitle,
       kBody},
      {"a body with a publication marker",
       {},
       1,
       kTitle,
       "Body <!-- tarnwick-spec:00000000 -->",
       kInvalidContent,
       1,
       kTitle,
       kBody},
  };
  // Each case gets its own PublicationWorld, so neither drafts nor offers carry over from one case
  // to the next.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PublicationWorld w;
    const sp::SpecDraftId id = w.ready_draft();
    if (c.arrange) c.arrange(w, id);

    // Only the begin step runs here. The table's edits and refusals are all decided before any
    // evidence is read.
    auto probe = w.runtime.spec_publication().begin_prepare_spec_publication(
        publication_request(id, c.version, c.title, c.body));

    // For a refusal, the checks after the branch confirm that the draft kept its version and text.
    if (c.refusal) {
      EXPECT_TRUE(refused_with(probe, *c.refusal));
    } else if (!probe) {
      // An unexpected refusal is reported by its code rather than stopping the remaining cases.
      ADD_FAILURE() << probe.error().code;
    } else {
      EXPECT_EQ(probe->local.source.edit_version, c.stored_version);
      EXPECT_EQ(probe->title, c.stored_title);
      EXPECT_EQ(probe->body, c.stored_body);
    }
    // Compares the stored draft with the expected result whether the request passed or was
    // refused; a refused request must leave the draft as it was.
    const sp::StoredSpecDraft& after = w.draft(id);
    EXPECT_EQ(after.edit_version, c.stored_version);
    EXPECT_EQ(after.title, c.stored_title);
    EXPECT_EQ(after.body, c.stored_body);
    // The world holds one draft, so the first draft of the on-disk document must equal the
    // in-memory one field for field.
    EXPECT_EQ(document_on_disk(w.runtime.spec_publication_store().folder()).drafts.front(), after);
  }
}

// An offer is withdrawn exactly when a new edit is recorded, even if that prepare fails later.
TEST_F(ManualPublication, APrepareRefusedBeforeItsEditKeepsTheOfferAndOneRefusedAfterLosesIt) {
  const sp::SpecDraftId id = ready_draft();
  const base::Uuid offer = capability(id);
  // The current version, 2 after capability, so requests at version or version - 1 are checked
  // against an offer that is live.
  const std::uint64_t version = draft(id).edit_version;

  // Refused for an empty title and then for an older version with other text. Both refusals come
  // before any edit is recorded, so the offer survives.
  EXPECT_TRUE(refused_with(runtime.spec_publication().begin_prepare_spec_publication(
                               publication_request(id, version, "", kBody)),
                           kInvalidContent));
  EXPECT_TRUE(refused_with(runtime.spec_publication().begin_prepare_spec_publication(
                               publication_request(id, version - 1, "New", kBody)),
                           kEditStale));
  EXPECT_TRUE(has_capability(offer));

  // This begin at the current version records a new edit, which already withdraws the offer even
  // though finish then fails.
  auto probe = runtime.spec_publication().begin_prepare_spec_publication(
      publication_request(id, version, kTitle, kBody));
  ASSERT_TRUE(probe);
  // With no gh login in the evidence, finish refuses with kAccountUnavailable and issues no
  // replacement offer, so the set is empty.
  EXPECT_TRUE(refused_with(runtime.spec_publication().finish_prepare_spec_publication(
                               *probe, evidence(repository(), std::nullopt)),
                           kAccountUnavailable));
  EXPECT_TRUE(runtime.spec_publication().capabilities().empty());
  // The old offer remains stale even though the prepare that withdrew it failed.
  EXPECT_TRUE(refused_with(claim_publication(runtime, offer), kPublicationStale));
}

// --- What prepare reads without the lock ------------------------------------------------------

TEST_F(ManualPublication, OnlyAnExactlyTrimmedGhLoginIsAccepted) {
  const sp::SpecDraftId id = ready_draft();
  const base::Uuid offer = capability(id);
  // Every entry is refused: no login, an empty login, blanks, and a real name padded with ASCII
  // whitespace, a newline, a no-break space or an em space.
  const std::vector<std::optional<std::string>> refused = {
      std::nullopt, "", "   ", " octocat", "octocat\n", "\u00a0octocat", "octocat\u2003"};
  // Each begin records a fresh edit at the current version, and this also withdraws the first
  // offer, as the check after the loops shows.
  for (const auto& login : refused) {
    SCOPED_TRACE(login.value_or("(none)"));
    auto probe = runtime.spec_publication().begin_prepare_spec_publication(
        publication_request(id, draft(id).edit_version, kTitle, kBody));
    ASSERT_TRUE(probe);
    EXPECT_TRUE(refused_with(runtime.spec_publication().finish_prepare_spec_publication(
                                 *probe, evidence(repository(), login)),
                             kAccountUnavailable));
  }
  // The same at confirm, where the offer survives the refusal.
  const base::Uuid kept = capability(id);
  // At confirm the same logins are refused, but the offer stays redeemable, as the successful
  // claim at the end shows.
  for (const auto& login : refused) {
    SCOPED_TRACE(login.value_or("(none)"));
    EXPECT_TRUE(refused_with(claim_publication(runtime, kept, evidence(repository(), login)),
                             kAccountUnavailable));
  }
  EXPECT_FALSE(has_capability(offer));
  // No refused confirm recorded an intent.
  EXPECT_EQ(intents_of(id), 0u);
  EXPECT_TRUE(claim_publication(runtime, kept));
}

TEST_F(ManualPublication, ARepositoryThatCannotBeResolvedIsReportedByItsKind) {
  const sp::SpecDraftId id = ready_draft();
  // Every resolution failure kind must come back as its own matching error and not as one shared
  // code.
  for (const auto kind :
       {RepositoryResolutionError::kFolderUnavailable,
        RepositoryResolutionError::kNotGitHubRepository,
        RepositoryResolutionError::kMoreThanOneRepository, RepositoryResolutionError::kUnsafeRemote,
        RepositoryResolutionError::kUnverifiable, RepositoryResolutionError::kRepositoryRejected}) {
    SCOPED_TRACE(static_cast<int>(kind));
    const SpecPublicationEvidence unresolved = evidence(std::unexpected(kind));
    // Asks at a version five ahead of the stored one with the stored text, which begin accepts, so
    // each kind is checked at finish.
    auto probe = runtime.spec_publication().begin_prepare_spec_publication(
        publication_request(id, draft(id).edit_version + 5, kTitle, kBody));
    ASSERT_TRUE(probe);
    EXPECT_TRUE(
        refused_with(runtime.spec_publication().finish_prepare_spec_publication(*probe, unresolved),
                     repository_error(kind)));
  }
  // At confirm the offer survives the refusal.
  const base::Uuid offer = capability(id);
  // Two kinds are enough to show that a confirm refused for the repository leaves the offer live.
  for (const auto kind :
       {RepositoryResolutionError::kFolderUnavailable, RepositoryResolutionError::kUnverifiable}) {
    EXPECT_TRUE(refused_with(claim_publication(runtime, offer, evidence(std::unexpected(kind))),
                             repository_error(kind)));
  }
  EXPECT_TRUE(claim_publication(runtime, offer));
}

TEST_F(ManualPublication, ThePreviewShowsExactlyWhatWasReviewed) {
  const sp::SpecDraftId id = ready_draft();
  const grilling::Grilling g = stored(grilling_of(id));
  // Evidence from a fork whose parent is octo/specs; the preview must show that parent in the
  // repository's last field.
  const config::GitHubRepositoryIdentity fork = fork_of("octo/specs");

  // Padded text at version 1 differs from the stored text, so the draft moves to version 2 and the
  // text is stored trimmed.
  auto preview =
      prepare_publication(runtime, publication_request(id, 1, "  Export to CSV files ", "Rows.\n"),
                          evidence(fork, "hubot", kSnapshot));

  ASSERT_TRUE(preview);
  // The capability id must be a lowercase version 4 UUID (variant nibble 8, 9, a or b) written as
  // text.
  EXPECT_TRUE(std::regex_match(
      preview->capability_id,
      std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")))
      << preview->capability_id;
  EXPECT_TRUE(has_capability(capability_of(*preview)));
  EXPECT_EQ(preview->draft_id, id.to_string());
  // The revision pairs the Grilling id with the drive of its Outcome, both read from the stored
  // Grilling.
  EXPECT_EQ(preview->revision,
            (contract::SpecOutcomeRevisionDto{g.id.to_string(), outcome_drive_of(g).to_string()}));
  EXPECT_EQ(preview->edit_version, 2u);
  EXPECT_EQ(preview->repository, (contract::SpecRepositoryDto{"github.com", "ada/specs", "PRIVATE",
                                                              true, std::string("octo/specs")}));
  // The login comes from the evidence given to finish, not from any stored value.
  EXPECT_EQ(preview->active_github_login, "hubot");
  EXPECT_EQ(preview->title, "Export to CSV files");
  EXPECT_EQ(preview->body, "Rows.");
  // The draft records no documentation snapshot, so nothing is compared.
  EXPECT_EQ(preview->context_snapshot, std::nullopt);
}

// The unlocked read between prepare's two steps gives anything time to change.
TEST_F(ManualPublication, PrepareIssuesNoOfferWhenTheDraftChangedSinceItsBegin) {
  // A change made between begin and finish, and the refusal finish must give for it.
  struct Case {
    const char* name;
    std::function<void(PublicationWorld&, const sp::SpecDraftId&)> change;
    GrillingCommandError refusal;
  };
  // Re-preparing, archiving, rebinding the folder and changing the author each make the finish
  // refuse. Only the author change is kNotAuthorToPublish; the rest are kPublicationStale.
  const std::vector<Case> cases = {
      {"prepared again meanwhile",
       [](PublicationWorld& w, const sp::SpecDraftId& id) { ASSERT_TRUE(w.prepare_stored(id)); },
       kPublicationStale},
      {"the Grilling archived",
       [](PublicationWorld& w, const sp::SpecDraftId& id) {
         must(w.store().archive_grilling(w.grilling_of(id)));
       },
       kPublicationStale},
      {"the working folder rebound",
       [](PublicationWorld& w, const sp::SpecDraftId& id) {
         // A directory other than the default root, created so that rebinding the folder to it
         // succeeds.
         const fs::path elsewhere = w.f.dir().path() / "elsewhere";
         fs::create_directories(elsewhere);
         // Sets the folder through the roots directly, not through update_working_folder, so the
         // finish is what has to notice the change.
         ASSERT_TRUE(RuntimeInternals::roots(w.runtime.working_folders())
                         .set_utf8_with(w.grilling_of(id), elsewhere.string()));
       },
       kPublicationStale},
      {"the Grilling handed to another author",
       [](PublicationWorld& w, const sp::SpecDraftId& id) {
         w.change(w.grilling_of(id), [](grilling::Grilling& g) { g.author = "bob"; });
       },
       kNotAuthorToPublish},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PublicationWorld w;
    const sp::SpecDraftId id = w.ready_draft();
    auto probe = w.runtime.spec_publication().begin_prepare_spec_publication(
        publication_request(id, 1, "Export to TSV", "Tabs."));
    ASSERT_TRUE(probe);
    c.change(w, id);
    // Counted after the change, because re-preparing replaces the offer; finish must neither add
    // nor remove one.
    const std::size_t offers = w.runtime.spec_publication().capabilities().size();

    EXPECT_TRUE(refused_with(
        w.runtime.spec_publication().finish_prepare_spec_publication(*probe, evidence()),
        c.refusal));
    EXPECT_EQ(w.runtime.spec_publication().capabilities().size(), offers);
  }
}

// --- Earlier publications of the draft ------------------------------------------------------

TEST_F(ManualPublication, OnlyAPublicationProvenAbsentMayBeReviewedAgainAndOnlyAsItWas) {
  // The repository the default evidence reports; the cases also seed earlier issues in it.
  const config::GitHubRepositoryIdentity r = repository();
  struct Case {
    const char* name;
    sp::SpecPublicationIntentState state;
    SpecPublicationEvidence seen;
    bool allowed;
  };
  // Only Unknown{true}, meaning proven absent, reopens review, and only with the same repository
  // and login as before. Published, Pending, Unknown{false}, Reconciled and Conflict all refuse.
  const std::vector<Case> cases = {
      {"published", is::Published{github_issue(r, 4)}, evidence(), false},
      {"pending", is::Pending{}, evidence(), false},
      {"unknown", is::Unknown{false}, evidence(), false},
      {"reconciled", is::Reconciled{github_issue(r, 4)}, evidence(), false},
      {"conflict", is::Conflict{{github_issue(r, 4), github_issue(r, 5)}}, evidence(), false},
      {"proven absent", is::Unknown{true}, evidence(), true},
      {"proven absent, another repository", is::Unknown{true},
       evidence(repository("octo/other", "R_other")), false},
      {"proven absent, another account", is::Unknown{true}, evidence(r, "hubot"), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case makes its own named draft in the shared fixture, so earlier intents do not affect
    // later cases.
    const sp::SpecDraftId id = ready_draft(std::nullopt, c.name);
    const base::Uuid intent = uncertain_intent(runtime, id, github_destination(r));
    // Overwrites the new intent's state with the case's state before the prepare reads the
    // history.
    set_intent_state(runtime, intent, c.state);

    // Prepares the stored text with the case's evidence, so only the history and the evidence
    // decide the outcome.
    auto preview = prepare_stored(id, c.seen);

    if (!c.allowed) {
      EXPECT_TRUE(refused_with(preview, kPublicationStale));
      continue;
    }
    ASSERT_TRUE(preview);
    // The confirmation sends the same intent again.
    auto pending = claim_publication(runtime, capability_of(*preview));
    ASSERT_TRUE(pending);
    // Confirming reuses the earlier intent id and sets it back to Pending instead of creating a
    // second intent.
    EXPECT_EQ(pending->intent_id, intent);
    EXPECT_EQ(stored_intent(runtime, intent).state, sp::SpecPublicationIntentState(is::Pending{}));
    EXPECT_EQ(intents_of(id), 1u);
  }
}

TEST_F(ManualPublication, TheHistoryRuleLooksAtTheFirstGitHubIntentOnly) {
  // One Linear connection shared by every case; each case adds its intents to a draft of its own.
  const std::string linear = add_linear_connection(runtime, "Linear");
  struct Case {
    const char* name;
    std::optional<sp::SpecPublicationIntentState> github_state;
    bool allowed;
  };
  // A Linear intent never blocks on its own. The GitHub intent added after it decides: proven
  // absent passes, unknown refuses.
  const std::vector<Case> cases = {
      {"a Linear intent alone", std::nullopt, true},
      {"a Linear intent, then GitHub proven absent", is::Unknown{true}, true},
      {"a Linear intent, then GitHub unknown", is::Unknown{false}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const sp::SpecDraftId id = ready_draft(std::nullopt, c.name);
    uncertain_intent(runtime, id, linear_destination(linear),
                     trigger::Automatic{kAutomaticAuthority});
    if (c.github_state) {
      // Added directly with the given state, placing the GitHub intent after the Linear one in the
      // draft's history.
      add_intent(runtime, id, github_destination(), trigger::Manual{}, *c.github_state);
    }

    auto preview = prepare_stored(id);

    if (c.allowed) {
      EXPECT_TRUE(preview);
    } else {
      EXPECT_TRUE(refused_with(preview, kPublicationStale));
    }
  }
}

// --- Confirm ----------------------------------------------------------------------------------

TEST_F(ManualPublication, ConfirmClaimsTheIntentSavedPendingBeforeAnythingIsSent) {
  const sp::SpecDraftId id = ready_draft();
  const base::Uuid offer = capability(id);
  // Copy of the draft as reviewed, used to check that the dispatch sends exactly its title and
  // body.
  const sp::StoredSpecDraft d = draft(id);

  // claim_publication runs both confirm steps with default evidence and returns the pending
  // dispatch.
  auto pending = claim_publication(runtime, offer);

  ASSERT_TRUE(pending);
  const sp::StoredSpecPublicationIntent& intent = stored_intent(runtime, pending->intent_id);
  EXPECT_EQ(intent.state, sp::SpecPublicationIntentState(is::Pending{}));
  // The Pending state is already on disk when confirm returns, before any dispatch is sent.
  EXPECT_EQ(state_on_disk(folder(), pending->intent_id),
            sp::SpecPublicationIntentState(is::Pending{}));
  EXPECT_EQ(intent.trigger, sp::SpecPublicationTrigger(trigger::Manual{}));
  EXPECT_EQ(intent.destination, github_destination());
  EXPECT_EQ(pending->repository, repository());
  // The working folder is compared after canonicalising, so the default root's path form does not
  // matter.
  EXPECT_EQ(pending->working_folder, fs::canonical(f.default_root()));
  EXPECT_EQ(pending->dispatch.intent_id, pending->intent_id);
  EXPECT_EQ(pending->dispatch.destination, github_destination());
  EXPECT_EQ(pending->dispatch.title, *d.title);
  // The sent body is the reviewed body passed through issue_body with the intent's own marker.
  EXPECT_EQ(pending->dispatch.body, sp::issue_body(*d.body, intent.marker));
  // The offer is spent: a second confirmation finds nothing to redeem.
  EXPECT_FALSE(has_capability(offer));
  // The redeemed offer leaves the set, so a repeated confirm is stale and still only one intent
  // exists.
  EXPECT_TRUE(refused_with(claim_publication(runtime, offer), kPublicationStale));
  EXPECT_EQ(intents_of(id), 1u);
}

TEST_F(ManualPublication, ConfirmRefusesWhatChangedSinceTheReview) {
  struct Case {
    const char* name;
    std::function<void(PublicationWorld&, const sp::SpecDraftId&)> change;
    SpecPublicationEvidence seen;
    GrillingCommandError refusal;
    // Only a confirmation that read other facts may be repeated once they are as reviewed.
    bool retry_passes;
  };
  // Created once and captured by reference by the folder case; each world's folder update points
  // at this same path.
  const fs::path elsewhere = f.dir().path() / "elsewhere";
  fs::create_directories(elsewhere);
  // The first five cases differ only in the evidence read at confirm and pass when retried with
  // default evidence. The rest change stored state, so that offer cannot be used again.
  const std::vector<Case> cases = {
      {"another gh account signed in",
       {},
       evidence(repository(), "hubot"),
       kPublicationStale,
       true},
      {"gh signed out", {}, evidence(repository(), std::nullopt), kAccountUnavailable, true},
      {"another repository",
       {},
       evidence(repository("octo/other", "R_other")),
       kPublicationStale,
       true},
      {"the same repository renamed",
       {},
       evidence(repository("octo/renamed")),
       kPublicationStale,
       true},
      {"the repository not verifiable",
       {},
       evidence(std::unexpected(RepositoryResolutionError::kMoreThanOneRepository)),
       repository_error(RepositoryResolutionError::kMoreThanOneRepository),
       true},
      {"the Grilling archived",
       [](PublicationWorld& w, const sp::SpecDraftId& id) {
         must(w.store().archive_grilling(w.grilling_of(id)));
       },
       evidence(), kPublicationStale, false},
      {"the Outcome redriven",
       [](PublicationWorld& w, const sp::SpecDraftId& id) { w.redrive(w.grilling_of(id)); },
       evidence(), kPublicationStale, false},
      {"the Grilling handed to another author",
       [](PublicationWorld& w, const sp::SpecDraftId& id) {
         w.change(w.grilling_of(id), [](grilling::Grilling& g) { g.author = "bob"; });
       },
       evidence(), kNotAuthorToPublish, false},
      {"the draft reviewed again",
       [](PublicationWorld& w, const sp::SpecDraftId& id) { ASSERT_TRUE(w.prepare_stored(id)); },
       evidence(), kPublicationStale, false},
      {"the working folder changed",
       [&](PublicationWorld& w, const sp::SpecDraftId& id) {
         ASSERT_TRUE(w.runtime.working_folders().update_working_folder(
             {w.store_id, w.grilling_of(id).uuid,
              contract::working_folder_selection_dto::Explicit{elsewhere.string()}}));
       },
       evidence(), kPublicationStale, false},
      {"an automatic publication claimed meanwhile",
       [](PublicationWorld& w, const sp::SpecDraftId& id) {
         uncertain_intent(w.runtime, id, linear_destination(add_linear_connection(w.runtime, "L")),
                          trigger::Automatic{kAutomaticAuthority});
       },
       evidence(), kPublicationStale, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PublicationWorld w;
    const sp::SpecDraftId id = w.ready_draft();
    const base::Uuid offer = w.capability(id);
    // The change runs after the offer is issued and before confirm reads anything.
    if (c.change) c.change(w, id);
    // Taken after the change, because the automatic case adds an intent itself; a refused confirm
    // must add none.
    const auto history =
        w.runtime.spec_publication_store().publication_history_for_draft(id).size();

    EXPECT_TRUE(refused_with(claim_publication(w.runtime, offer, c.seen), c.refusal));

    EXPECT_EQ(w.runtime.spec_publication_store().publication_history_for_draft(id).size(), history);
    // Retries with default evidence, which matches what was reviewed, to show the offer is still
    // live.
    if (c.retry_passes) EXPECT_TRUE(claim_publication(w.runtime, offer));
  }
}

TEST_F(ManualPublication, ChangingAWorkingFolderWithdrawsTheOffersOfThatGrillingOnly) {
  // Two drafts from two Grillings, so a folder change to one can be checked against the other's
  // offer.
  const sp::SpecDraftId moved = ready_draft(std::nullopt, "Moved");
  const sp::SpecDraftId kept = ready_draft(std::nullopt, "Kept");
  const base::Uuid moved_offer = capability(moved);
  const base::Uuid kept_offer = capability(kept);
  const fs::path elsewhere = f.dir().path() / "elsewhere";
  fs::create_directories(elsewhere);

  // Binding the folder the Grilling already has changes nothing.
  ASSERT_TRUE(runtime.working_folders().update_working_folder(
      {store_id, grilling_of(moved).uuid,
       contract::working_folder_selection_dto::MachineDefault{}}));
  // Selecting the machine default that is already bound leaves the offer live.
  EXPECT_TRUE(has_capability(moved_offer));
  // An explicit folder elsewhere is a real change, so the Moved Grilling's offer is withdrawn.
  ASSERT_TRUE(runtime.working_folders().update_working_folder(
      {store_id, grilling_of(moved).uuid,
       contract::working_folder_selection_dto::Explicit{elsewhere.string()}}));

  EXPECT_FALSE(has_capability(moved_offer));
  EXPECT_TRUE(has_capability(kept_offer));
  // The other Grilling's offer is untouched and can still be confirmed.
  EXPECT_TRUE(claim_publication(runtime, kept_offer));
}

TEST_F(ManualPublication, AFolderReboundWhileConfirmReadsTheRepositoryIsStale) {
  const sp::SpecDraftId id = ready_draft();
  const base::Uuid offer = capability(id);
  // The first confirm step records the canonical default root as the folder it is about to read.
  auto probe = runtime.spec_publication().begin_confirm_spec_publication(offer);
  ASSERT_TRUE(probe);
  EXPECT_EQ(probe->working_folder, fs::canonical(f.default_root()));
  const fs::path elsewhere = f.dir().path() / "elsewhere";
  fs::create_directories(elsewhere);
  // Rebinds the folder directly between the two confirm steps, standing in for a change made while
  // the repository is read.
  ASSERT_TRUE(RuntimeInternals::roots(runtime.working_folders())
                  .set_utf8_with(grilling_of(id), elsewhere.string()));

  // Finish compares the folder against the one captured at begin and refuses, and no intent is
  // claimed.
  EXPECT_TRUE(
      refused_with(runtime.spec_publication().finish_confirm_spec_publication(*probe, evidence()),
                   kPublicationStale));
  EXPECT_EQ(intents_of(id), 0u);
}

// --- The documentation snapshot a draft was made from -----------------------------------------

TEST(SpecContextSnapshotReview, ShowsWhetherTheSnapshotCouldBeTakenAgainAndWhetherItChanged) {
  // Copies kSnapshot and applies one edit, so each case changes exactly one field.
  const auto with = [](const std::function<void(sp::SpecContextSnapshotMetadata&)>& edit) {
    sp::SpecContextSnapshotMetadata m = kSnapshot;
    edit(m);
    return m;
  };
  struct Case {
    const char* name;
    std::optional<sp::SpecContextSnapshotMetadata> current;
    bool changed;
  };
  // Any difference in head, manifest, scope, count or size marks the snapshot changed, and so does
  // a snapshot that could not be taken now.
  const std::vector<Case> cases = {
      {"the same", kSnapshot, false},
      {"not taken", std::nullopt, true},
      {"another head", snapshot_at('c'), true},
      {"another manifest", with([](auto& m) { m.manifest_sha256 = std::string(64, 'd'); }), true},
      {"another scope", with([](auto& m) { m.scope = "docs"; }), true},
      {"another count", with([](auto& m) { m.document_count = 4; }), true},
      {"another size", with([](auto& m) { m.total_bytes = 1'201; }), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Review of the snapshot recorded with the draft against the case's current snapshot, if one
    // was taken.
    const contract::SpecContextSnapshotReviewDto review =
        SpecContextSnapshotEvidence{kSnapshot, c.current}.review();
    EXPECT_EQ(review.generated_head_oid, kSnapshot.head_oid);
    // The current head appears only when a current snapshot exists, and current_verified follows
    // the same condition.
    EXPECT_EQ(review.current_head_oid,
              c.current ? std::optional<std::string>(c.current->head_oid) : std::nullopt);
    EXPECT_EQ(review.current_verified, c.current.has_value());
    EXPECT_EQ(review.changed, c.changed);
    // Scope, count and size are always the recorded values, even when the current snapshot has
    // other values.
    EXPECT_EQ(review.scope, kSnapshot.scope);
    EXPECT_EQ(review.document_count, kSnapshot.document_count);
    EXPECT_EQ(review.total_bytes, kSnapshot.total_bytes);
  }
}

TEST_F(ManualPublication, ConfirmPassesOnlyWhenTheSnapshotIsTakenAsAtTheReview) {
  using Snapshot = std::optional<sp::SpecContextSnapshotMetadata>;
  struct Case {
    const char* name;
    Snapshot recorded;
    Snapshot at_prepare;
    Snapshot at_confirm;
    bool passes;
  };
  // Confirm passes when the confirm-time snapshot matches the one seen at prepare, whether both
  // exist or both are absent. Having changed before the review does not matter. With no snapshot
  // recorded, confirm passes even though the two reads differ.
  const std::vector<Case> cases = {
      {"unchanged", kSnapshot, kSnapshot, kSnapshot, true},
      {"not taken either time", kSnapshot, std::nullopt, std::nullopt, true},
      {"changed before the review and no further", kSnapshot, snapshot_at('c'), snapshot_at('c'),
       true},
      {"changed after the review", kSnapshot, kSnapshot, snapshot_at('c'), false},
      {"lost after the review", kSnapshot, kSnapshot, std::nullopt, false},
      {"taken only at confirmation", kSnapshot, std::nullopt, kSnapshot, false},
      {"no snapshot recorded", std::nullopt, kSnapshot, std::nullopt, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The case name makes each draft distinct in the shared fixture.
    const sp::SpecDraftId id = ready_draft(c.recorded, c.name);
    EXPECT_EQ(draft(id).context_snapshot, c.recorded);
    auto preview = prepare_stored(id, evidence(repository(), std::string(kLogin), c.at_prepare));
    ASSERT_TRUE(preview);
    // A recorded snapshot gives the preview a review of the prepare-time read; with none recorded
    // the preview has none.
    if (c.recorded) {
      EXPECT_EQ(preview->context_snapshot,
                (SpecContextSnapshotEvidence{*c.recorded, c.at_prepare}.review()));
    } else {
      EXPECT_EQ(preview->context_snapshot, std::nullopt);
    }

    // Confirms with the case's confirm-time snapshot and the same repository and login as at
    // prepare.
    auto pending = claim_publication(runtime, capability_of(*preview),
                                     evidence(repository(), std::string(kLogin), c.at_confirm));

    if (c.passes) {
      EXPECT_TRUE(pending);
    } else {
      EXPECT_TRUE(refused_with(pending, kPublicationStale));
      // A snapshot refusal leaves the offer live and claims no intent.
      EXPECT_TRUE(has_capability(capability_of(*preview)));
      EXPECT_EQ(intents_of(id), 0u);
    }
  }
}

// --- Settling what the one send gave ------------------------------------------------------------

TEST_F(ManualPublication, TheDispatchSettlesPublishedOnlyWithAnIssueOfItsRepository) {
  const config::GitHubRepositoryIdentity r = repository();
  struct Case {
    const char* name;
    std::optional<sp::PublishedSpecArtifact> artifact;
    bool published;
  };
  // Only an issue from the claimed intent's own repository settles Published. No artifact, another
  // repository's issue or a Linear issue settle Unknown{false}.
  const std::vector<Case> cases = {
      {"the created issue", github_issue(r, 12), true},
      {"nothing known to be created", std::nullopt, false},
      {"an issue of another repository", github_issue(repository("octo/other", "R_o"), 12), false},
      {"a Linear issue", linear_issue("ENG-12"), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const sp::SpecDraftId id = ready_draft(std::nullopt, c.name);
    auto pending = claim_publication(runtime, capability(id));
    ASSERT_TRUE(pending);
    // The settled result names the intent by its id as text.
    const std::string publication = pending->intent_id.to_string();
    // Completes the pending dispatch with the case's artifact, as if the single send had returned
    // it.
    const sp::CompletedSpecPublicationDispatch completed =
        sp::SpecPublicationDispatch(pending->dispatch).complete(c.artifact);

    auto result = runtime.spec_publication().finish_spec_publication_dispatch(completed);

    ASSERT_TRUE(result);
    // Published carries the artifact back; every other case is Unknown{false}.
    const sp::SpecPublicationIntentState expected =
        c.published ? sp::SpecPublicationIntentState(is::Published{*c.artifact})
                    : sp::SpecPublicationIntentState(is::Unknown{false});
    EXPECT_EQ(stored_intent(runtime, pending->intent_id).state, expected);
    EXPECT_EQ(state_on_disk(folder(), pending->intent_id), expected);
    if (c.published) {
      // The published result carries issue number 12 and its URL built from the repository.
      EXPECT_EQ(*result, contract::ConfirmSpecPublicationResultDto(
                             contract::ConfirmPublishedDto{publication, {12, issue_url(r, 12)}}));
    } else {
      EXPECT_EQ(*result, contract::ConfirmSpecPublicationResultDto(
                             contract::ConfirmUnknownDto{publication}));
    }
    // Settled once: the same completion again finds nothing pending.
    EXPECT_TRUE(refused_with(runtime.spec_publication().finish_spec_publication_dispatch(completed),
                             kPublicationStale));
  }
}

// --- The draft's authority ------------------------------------------------------------------

TEST_F(ManualPublication, OnlyTheAuthorOfTheGrillingAtTheDraftsOutcomeMayPublish) {
  struct Case {
    const char* name;
    std::function<void(PublicationWorld&, const grilling::GrillingId&)> change;
    GrillingCommandError refusal;
  };
  // Another author is kNotAuthorToPublish. A new Outcome, an edited Brief, a deleted Grilling and
  // an offline store all become kPublicationStale.
  const std::vector<Case> cases = {
      {"another author",
       [](PublicationWorld& w, const grilling::GrillingId& g) {
         w.change(g, [](grilling::Grilling& moved) { moved.author = "bob"; });
       },
       kNotAuthorToPublish},
      {"a new Outcome", [](PublicationWorld& w, const grilling::GrillingId& g) { w.redrive(g); },
       kPublicationStale},
      {"the Brief edited",
       [](PublicationWorld& w, const grilling::GrillingId& g) {
         w.change(g, [](grilling::Grilling& edited) { edited.brief.title = "Add PDF export"; });
       },
       kPublicationStale},
      {"the Grilling deleted",
       [](PublicationWorld& w, const grilling::GrillingId& g) {
         must(w.store().delete_grilling(g));
       },
       kPublicationStale},
      {"the store offline",
       [](PublicationWorld& w, const grilling::GrillingId&) { w.store().set_offline(true); },
       kPublicationStale},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PublicationWorld w;
    const sp::SpecDraftId id = w.ready_draft();
    // Authority is checked first while it holds, so each refusal below comes only from the case's
    // change.
    ASSERT_TRUE(w.runtime.spec_publication().revalidate_draft_source_authority(id));
    c.change(w, w.grilling_of(id));

    // The source check, the local check and a prepare must all give the same refusal.
    EXPECT_TRUE(refused_with(w.runtime.spec_publication().revalidate_draft_source_authority(id),
                             c.refusal));
    EXPECT_TRUE(
        refused_with(w.runtime.spec_publication().revalidate_draft_local_authority(id), c.refusal));
    EXPECT_TRUE(refused_with(w.runtime.spec_publication().begin_prepare_spec_publication(
                                 publication_request(id, 1, "Other", kBody)),
                             c.refusal));
    // The refused prepare leaves the stored title as it was.
    EXPECT_EQ(w.draft(id).title, kTitle);
  }
  // A draft id that was never stored is stale, not an error of its own kind.
  EXPECT_TRUE(refused_with(
      runtime.spec_publication().revalidate_draft_source_authority(sp::SpecDraftId::make()),
      kPublicationStale));
}

TEST_F(ManualPublication, TheLocalAuthorityCarriesTheFolderSnapshotAndLifecycle) {
  // A draft that records kSnapshot, so the local authority must carry that snapshot through.
  const sp::SpecDraftId id = ready_draft(kSnapshot);
  const sp::StoredSpecDraft d = draft(id);

  auto local = runtime.spec_publication().revalidate_draft_local_authority(id);

  ASSERT_TRUE(local);
  // The source authority holds the draft's hash and revision, the author "ada", and the count 1.
  EXPECT_EQ(local->source, (SpecPublicationSourceAuthority{d.source_hash, "ada", d.revision, 1}));
  EXPECT_EQ(local->working_folder, fs::canonical(f.default_root()));
  EXPECT_EQ(local->context_snapshot, kSnapshot);
  // The Grilling is still active, and its lifecycle travels with the authority.
  EXPECT_EQ(local->lifecycle, grilling::GrillingLifecycle::kActive);
}

}  // namespace
}  // namespace tarnwick::session
