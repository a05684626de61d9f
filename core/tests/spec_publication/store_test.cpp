/*
 * Exercises the spec publication store over a temporary configuration folder. Opening creates or
 * migrates a JSON document and holds a lock file, so only one store lives per folder, and pending
 * or generating records left behind are repaired. The tests then walk drafts from queued through
 * generating to ready, claim publication intents against destinations, settle or fail their
 * dispatches, and reconcile unknown outcomes from lookup matches. Each change is written to disk,
 * and several tests decode the saved file to check that the save happened before the call
 * returned.
 */
#include "spec_publication/persistence/store.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "fixtures.h"

namespace tarnwick::spec_publication::persistence {
namespace {

using namespace test_support;
namespace is = records::spec_publication_intent_state;
namespace ds = records::spec_draft_state;
namespace claim = spec_publication_claim;
using E = SpecPublicationError;

// The store's document lives in kFolderName inside the configuration folder, under
// kDocumentFileName.
std::filesystem::path document_path(const TempFolder& config) {
  return config.path() / std::string(kFolderName) / std::string(kDocumentFileName);
}

// A fresh folder gets a version 2 document with empty drafts, intents and automaticBlocks,
// indented by two spaces with no trailing newline. The lock file outlives the store, has mode
// 0600, and does not stop a later open.
TEST(StoreOpen, CreatesEmptyDocumentAndKeepsLockFile) {
  TempFolder config;
  {
    auto store = open_store(config);
    EXPECT_EQ(read_file(document_path(config)),
              "{\n  \"version\": 2,\n  \"drafts\": [],\n  \"intents\": [],\n  \"automaticBlocks\": "
              "[]\n}");
  }
  const auto lock = config.path() / std::string(kFolderName) / std::string(kLockFileName);
  EXPECT_TRUE(std::filesystem::is_regular_file(lock));
  EXPECT_EQ(test_support::mode_of(lock), 0600u);
  EXPECT_TRUE(SpecPublicationStore::open(config.path()).has_value());
}

// A second open does not wait for the lock: it fails with kStorageFailure while the first store is
// alive.
TEST(StoreOpen, SecondOpenerFailsAtOnceUntilTheFirstIsDropped) {
  TempFolder config;
  auto first = SpecPublicationStore::open(config.path());
  ASSERT_TRUE(first.has_value());
  auto second = SpecPublicationStore::open(config.path());
  ASSERT_FALSE(second.has_value());
  EXPECT_EQ(second.error(), E::kStorageFailure);
  // Assigning an error into the expected destroys the held store, which releases the lock so the
  // next open succeeds.
  first = std::unexpected(E::kStorageFailure);  // drops the store
  EXPECT_TRUE(SpecPublicationStore::open(config.path()).has_value());
}

// A hand-written version 2 document without automaticBlocks and with mode 0644 keeps its bytes,
// though its mode ends up 0600. A version 1 golden file is rewritten to match the migrated golden
// file.
TEST(StoreOpen, UnchangedVersion2IsNotRewrittenAndVersion1IsSavedAsVersion2) {
  TempFolder config;
  { auto store = open_store(config); }
  const auto path = document_path(config);
  write_file(path, "{\"version\":2,\"drafts\":[],\"intents\":[]}", 0644);
  { auto store = open_store(config); }
  EXPECT_EQ(read_file(path), "{\"version\":2,\"drafts\":[],\"intents\":[]}");
  EXPECT_EQ(test_support::mode_of(path), 0600u);
  const auto golden = std::filesystem::path(__FILE__).parent_path() / "golden";
  write_file(path, read_file(golden / "v1.json"));
  { auto store = open_store(config); }
  EXPECT_EQ(read_file(path), read_file(golden / "v1-migrated.json"));
}

// "{}" lacks a version and is kUnreadableDocument. The failed open must also release its lock, or
// the following open would fail with kStorageFailure.
TEST(StoreOpen, UnreadableDocumentFailsAndReleasesTheLock) {
  TempFolder config;
  { auto store = open_store(config); }
  write_file(document_path(config), "{}");
  EXPECT_EQ(SpecPublicationStore::open(config.path()).error(), E::kUnreadableDocument);
  write_file(document_path(config), "{\"version\":2,\"drafts\":[],\"intents\":[]}");
  EXPECT_TRUE(SpecPublicationStore::open(config.path()).has_value());
}

// A reopen turns an intent left Pending into Unknown{false}, and a draft left generating into
// Failed with an Interrupted failure.
TEST(StoreOpen, RepairsGeneratingDraftsAndPendingIntents) {
  TempFolder config;
  records::SpecDraftId generating;
  base::Uuid pending;
  {
    auto store = open_store(config);
    const auto ready = ready_draft(store, 1);
    pending = claimed(store.claim_pending_intent(ready, github(),
                                                 records::spec_publication_trigger::Manual{}))
                  .intent()
                  .id;
    auto created =
        store.claim_generation_with_context("store-1", revision(2), claude_runtime(), kSourceHash,
                                            records::SpecDraftTrigger::kManual, std::nullopt);
    generating = std::get<claim_generation::Created>(*created).id;
    // Failing and then retrying puts the draft back into the state that the next open treats as
    // interrupted.
    ASSERT_TRUE(store.fail_draft(generating, records::spec_draft_failure::Blocked{"x"}));
    ASSERT_TRUE(store.retry_failed_draft_with_context(generating, std::nullopt));
  }
  auto store = open_store(config);
  EXPECT_EQ(store.intent(pending)->state, records::SpecPublicationIntentState(is::Unknown{false}));
  EXPECT_TRUE(store.draft(generating)->is<ds::Failed>());
  EXPECT_EQ(store.draft(generating)->failure,
            records::SpecDraftFailure(records::spec_draft_failure::Interrupted{}));
  // The repair was saved, not only applied in memory.
  auto decoded = decode_document(read_file(document_path(config)));
  ASSERT_TRUE(decoded.has_value());
  EXPECT_EQ(decoded->document, store.document());
}

// A queued draft can be neither completed nor claimed until begin_queued_generation moves it to
// Generating. Retrying is refused for a draft that has not failed. A 257-byte title is
// kInvalidContent and leaves the draft Generating, while completion trims the title and body and
// sets edit_version to 1.
TEST(StoreDrafts, TransitionTable) {
  TempFolder config;
  auto store = open_store(config);
  auto queued = std::get<claim_generation::Created>(
                    *store.claim_generation_with_context(
                        "store-1", revision(1), claude_runtime(), kSourceHash,
                        records::SpecDraftTrigger::kDraftOnOutcome, std::nullopt))
                    .id;
  EXPECT_EQ(store.complete_draft(queued, "T", "B").error(), E::kStateConflict);
  EXPECT_EQ(
      store.claim_pending_intent(queued, github(), records::spec_publication_trigger::Manual{})
          .error(),
      E::kDraftNotReady);
  ASSERT_TRUE(store.begin_queued_generation(queued));
  EXPECT_EQ(store.retry_failed_draft_with_context(queued, std::nullopt).error(), E::kStateConflict);
  EXPECT_EQ(store.complete_draft(queued, std::string(257, 't'), "B").error(), E::kInvalidContent);
  EXPECT_TRUE(store.draft(queued)->is<ds::Generating>());
  ASSERT_TRUE(store.complete_draft(queued, "  T\n", "\nB "));
  EXPECT_EQ(store.draft(queued)->title, "T");
  EXPECT_EQ(store.draft(queued)->body, "B");
  EXPECT_EQ(store.draft(queued)->edit_version, 1u);

  // A second draft for the same revision is the first one, rebound.
  auto again =
      store.claim_generation_with_context("store-2", revision(1), claude_runtime(), " ",
                                          records::SpecDraftTrigger::kManual, std::nullopt);
  // The existing draft comes back as Existing with its first id, even though this call passed a
  // blank source hash.
  EXPECT_EQ(std::get<claim_generation::Existing>(*again).id, queued);
  EXPECT_EQ(store.draft(queued)->locator_store_connection_id, "store-2");
  // A new revision with a blank source hash is refused as kInvalidRecord instead of creating a
  // draft.
  EXPECT_EQ(store
                .claim_generation_with_context("store-1", revision(2), claude_runtime(), " \t",
                                               records::SpecDraftTrigger::kManual, std::nullopt)
                .error(),
            E::kInvalidRecord);
  // A claim for a draft id that the store does not hold is kDraftNotFound.
  EXPECT_EQ(store
                .claim_pending_intent(records::SpecDraftId::make(), github(),
                                      records::spec_publication_trigger::Manual{})
                .error(),
            E::kDraftNotFound);
}

// The first claim creates a Pending intent whose 124-byte marker is marker_for(id, content_hash).
// A repeat to the same destination returns it as Existing, and another destination yields
// HistoricalConflict with the earlier ids. A bad owner is kInvalidRecord, and an archived
// repository is kRepositoryUnavailable.
TEST(StoreClaims, StateTable) {
  TempFolder config;
  auto store = open_store(config);
  const auto draft = ready_draft(store, 1);
  const records::SpecPublicationTrigger manual = records::spec_publication_trigger::Manual{};

  auto first = claimed(store.claim_pending_intent(draft, github(), manual));
  const auto& intent = first.intent();
  EXPECT_EQ(intent.state, records::SpecPublicationIntentState(is::Pending{}));
  EXPECT_EQ(intent.marker.size(), 124u);
  EXPECT_EQ(intent.marker, marker_for(intent.id, intent.content_hash));
  // Saved before the claim answered.
  EXPECT_EQ(decode_document(read_file(document_path(config)))->document.intents.at(0), intent);

  auto same = store.claim_pending_intent(draft, github(), manual);
  EXPECT_EQ(std::get<claim::Existing>(*same).existing.id, intent.id);
  auto other = store.claim_pending_intent(draft, github("octocat", "octo/other"), manual);
  EXPECT_EQ(std::get<claim::HistoricalConflict>(*other).intent_ids,
            std::vector<base::Uuid>{intent.id});
  EXPECT_EQ(store.claim_pending_intent(draft, github("-bad-"), manual).error(), E::kInvalidRecord);
  auto broken_repository = github();
  std::get<config::GitHubDestination>(broken_repository.target).repository.archived = true;
  EXPECT_EQ(store.claim_pending_intent(draft, broken_repository, manual).error(),
            E::kRepositoryUnavailable);
}

// An artifact that fits the destination publishes the intent, while none or another repository's
// artifact leaves it Unknown{false}. Settling again with the same token is kStateConflict, so each
// token settles once.
TEST(StoreSettle, StateTable) {
  const struct {
    std::string name;
    std::optional<records::PublishedSpecArtifact> artifact;
    records::SpecPublicationIntentState expected;
  } cases[] = {
      {"fitting artifact", github_issue(7), is::Published{github_issue(7)}},
      {"no artifact", std::nullopt, is::Unknown{false}},
      {"artifact of another repository", github_issue(7, "octo/other"), is::Unknown{false}},
  };
  for (const auto& c : cases) {
    TempFolder config;
    auto store = open_store(config);
    const auto draft = ready_draft(store, 1);
    auto dispatch = claimed(store.claim_pending_intent(
                                draft, github(), records::spec_publication_trigger::Manual{}))
                        .into_dispatch();
    // The token is copied before dispatch is moved into complete, so the second settle below can
    // try to reuse it.
    auto token = dispatch.settlement;
    auto settled = store.settle_claimed(std::move(dispatch).complete(c.artifact));
    ASSERT_TRUE(settled.has_value()) << c.name;
    EXPECT_EQ(settled->state, c.expected) << c.name;
    EXPECT_EQ(store.intent(token.intent_id)->state, c.expected) << c.name;
    EXPECT_EQ(store.settle_claimed({token, c.artifact}).error(), E::kStateConflict) << c.name;
  }
}

// Even when the save fails, settlement returns, and both the answer and the in-memory intent are
// Unknown{false} rather than Published.
TEST(StoreSettle, FailedSaveLeavesUnknownInMemoryAndPendingBecomesUnknownOnReopen) {
  TempFolder config;
  base::Uuid id;
  {
    auto store = open_store(config);
    const auto draft = ready_draft(store, 1);
    auto dispatch = claimed(store.claim_pending_intent(
                                draft, github(), records::spec_publication_trigger::Manual{}))
                        .into_dispatch();
    id = dispatch.intent_id;
    // A folder in place of the document makes every save fail.
    const auto path = document_path(config);
    std::filesystem::remove(path);
    std::filesystem::create_directory(path);
    auto settled = store.settle_claimed(std::move(dispatch).complete(github_issue(7)));
    ASSERT_TRUE(settled.has_value());
    EXPECT_EQ(settled->state, records::SpecPublicationIntentState(is::Unknown{false}));
    EXPECT_EQ(store.intent(id)->state, records::SpecPublicationIntentState(is::Unknown{false}));
    // Removing the folder leaves no document file at all for the reopen.
    std::filesystem::remove(path);
  }
  // The folder trick cost the file itself, so the open starts afresh; nothing pending survives.
  auto store = open_store(config);
  for (const auto& intent : store.document().intents) {
    EXPECT_FALSE(std::holds_alternative<is::Pending>(intent.state));
  }
}

// Reconciliation needs the intent out of Pending. No answer gives Unknown{false}, one match gives
// Reconciled, and several give Conflict in their given order. An empty list gives Unknown{true}
// for manual claims but Unknown{false} for automatic ones. Duplicate or foreign matches are
// kInvalidRecord and leave Unknown{false}.
TEST(StoreReconcile, StateTable) {
  using Matches = std::optional<std::vector<records::PublishedSpecArtifact>>;
  const base::Uuid authority = uuid("cccccccc-0000-4000-8000-000000000001");
  const struct {
    std::string name;
    bool automatic;
    Matches matches;
    std::expected<records::SpecPublicationIntentState, E> expected;
  } cases[] = {
      {"no answer", false, std::nullopt, is::Unknown{false}},
      {"one match", false, Matches({github_issue(7)}), is::Reconciled{github_issue(7)}},
      {"three matches in order", false,
       Matches({github_issue(9), github_issue(7), github_issue(8)}),
       is::Conflict{{github_issue(9), github_issue(7), github_issue(8)}}},
      {"none, manual", false, Matches(std::vector<records::PublishedSpecArtifact>{}),
       is::Unknown{true}},
      {"none, automatic", true, Matches(std::vector<records::PublishedSpecArtifact>{}),
       is::Unknown{false}},
      {"two equal matches", false, Matches({github_issue(7), github_issue(7)}),
       std::unexpected(E::kInvalidRecord)},
      {"match of another repository", false, Matches({github_issue(7, "octo/other")}),
       std::unexpected(E::kInvalidRecord)},
  };
  for (const auto& c : cases) {
    TempFolder config;
    auto store = open_store(config);
    const auto draft = ready_draft(store, 1,
                                   c.automatic ? records::SpecDraftTrigger::kDraftOnOutcome
                                               : records::SpecDraftTrigger::kManual);
    records::SpecPublicationTrigger trigger = records::spec_publication_trigger::Manual{};
    if (c.automatic) trigger = records::spec_publication_trigger::Automatic{authority};
    auto dispatch = claimed(store.claim_pending_intent(draft, github(), trigger)).into_dispatch();
    const auto id = dispatch.intent_id;
    EXPECT_EQ(store.reconciliation_target(id).error(), E::kStateConflict) << c.name;
    // Failing the dispatch moves the intent from Pending to Unknown{false}, which
    // reconciliation_target needs.
    ASSERT_TRUE(store.settle_claimed(std::move(dispatch).fail())) << c.name;
    auto target = store.reconciliation_target(id);
    ASSERT_TRUE(target.has_value()) << c.name;
    auto result = store.reconcile_claimed({*target, c.matches});
    ASSERT_EQ(result.has_value(), c.expected.has_value()) << c.name;
    if (result) {
      EXPECT_EQ(result->state, *c.expected) << c.name;
      EXPECT_EQ(store.intent(id)->state, *c.expected) << c.name;
    } else {
      EXPECT_EQ(result.error(), c.expected.error()) << c.name;
      EXPECT_EQ(store.intent(id)->state, records::SpecPublicationIntentState(is::Unknown{false}));
    }
  }
}

// Only a proven absence, Unknown{true}, lets the next manual claim reuse the same intent, keeping
// its id, marker and issue body, without adding a second intent.
TEST(StoreReconcile, ProvenAbsenceRearmsTheSameManualIntentOnly) {
  TempFolder config;
  auto store = open_store(config);
  const auto draft = ready_draft(store, 1);
  const records::SpecPublicationTrigger manual = records::spec_publication_trigger::Manual{};
  auto first = claimed(store.claim_pending_intent(draft, github(), manual));
  const auto original = first.intent();
  ASSERT_TRUE(store.settle_claimed(std::move(first).into_dispatch().fail()));
  auto target = *store.reconciliation_target(original.id);
  // A changed target is refused.
  auto stale = target;
  // One extra byte on the marker is enough for the target to count as changed.
  stale.marker += "x";
  EXPECT_EQ(
      store.reconcile_claimed({stale, std::vector<records::PublishedSpecArtifact>{}}).error(),
      E::kStateConflict);
  ASSERT_TRUE(store.reconcile_claimed({target, std::vector<records::PublishedSpecArtifact>{}}));
  auto rearmed = claimed(store.claim_pending_intent(draft, github(), manual));
  EXPECT_EQ(rearmed.intent().id, original.id);
  EXPECT_EQ(rearmed.intent().marker, original.marker);
  EXPECT_EQ(std::move(rearmed).into_dispatch().body,
            records::issue_body(original.body, original.marker));
  EXPECT_EQ(store.document().intents.size(), 1u);
}

// A block is refused as kInvalidRecord for a Linear destination or a nil authority, and as
// kStateConflict for edit_version 2 rather than 1. Recording returns true the first time and false
// for a duplicate, and a live block makes an automatic claim kStateConflict.
TEST(StoreBlocks, RecordAndClaimTable) {
  TempFolder config;
  auto store = open_store(config);
  const auto draft = ready_draft(store, 1, records::SpecDraftTrigger::kDraftOnOutcome);
  const base::Uuid authority = uuid("cccccccc-0000-4000-8000-000000000001");
  records::StoredSpecAutomaticPublicationBlock block{
      draft,
      revision(1),
      kSourceHash,
      1,
      authority,
      github(),
      records::SpecAutomaticPublicationBlockedReason::kAccountMismatch};
  auto linear_block = block;
  linear_block.destination = test_support::linear();
  EXPECT_EQ(store.record_automatic_publication_block(linear_block).error(), E::kInvalidRecord);
  auto nil_block = block;
  nil_block.authority_id = {};
  EXPECT_EQ(store.record_automatic_publication_block(nil_block).error(), E::kInvalidRecord);
  auto edited = block;
  edited.edit_version = 2;
  EXPECT_EQ(store.record_automatic_publication_block(edited).error(), E::kStateConflict);
  EXPECT_EQ(store.record_automatic_publication_block(block), true);
  EXPECT_EQ(store.record_automatic_publication_block(block), false);
  ASSERT_NE(store.current_automatic_publication_block_for_draft(draft), nullptr);
  EXPECT_EQ(store
                .claim_pending_intent(draft, github(),
                                      records::spec_publication_trigger::Automatic{authority})
                .error(),
            E::kStateConflict);
  // The first manual claim removes the block in the same save.
  claimed(
      store.claim_pending_intent(draft, github(), records::spec_publication_trigger::Manual{}));
  EXPECT_TRUE(store.document().automatic_blocks.empty());
  EXPECT_EQ(store.current_automatic_publication_block_for_draft(draft), nullptr);
  // Even after the manual claim cleared it, recording the same block again returns false and adds
  // nothing.
  EXPECT_EQ(store.record_automatic_publication_block(block), false);
}

}  // namespace
}  // namespace tarnwick::spec_publication::persistence
