/*
 * Tests the persisted spec-publication document. A sample with three drafts, one intent and one
 * automatic block must pass validation, encode byte for byte to golden JSON, and decode back to an
 * equal value. Version 1 golden text must decode with the migrated flag set and re-encode to a
 * fixed migrated form. Two refusal tables each change valid text, or a valid document, in one way
 * and expect decoding or validation to refuse it. Linear artifact rules come next, then checks
 * that save writes all or nothing and sets folder permissions.
 */
#include "spec_publication/persistence/document.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>

#include "fixtures.h"

namespace tarnwick::spec_publication::persistence {
namespace {

using namespace test_support;
namespace is = records::spec_publication_intent_state;
namespace ds = records::spec_draft_state;

// Golden files are found from the source file's own path through __FILE__, not from the working
// directory, so the source tree must be present when the tests run.
const std::filesystem::path kGolden = std::filesystem::path(__FILE__).parent_path() / "golden";

// Fixed context snapshot, used on the failed draft and in the codex case. The sample case shows
// these values pass validation as given.
records::SpecContextSnapshotMetadata snapshot() {
  return {std::string(40, 'c'), std::string(64, 'd'), std::string(records::kSnapshotScope), 3,
          1200};
}

// One ready draft with a published intent, one failed draft and a blocked automatic draft.
SpecPublicationDocument sample_document() {
  SpecPublicationDocument document;
  records::StoredSpecDraft ready;
  ready.id = {uuid("aaaaaaaa-0000-4000-8000-000000000001")};
  ready.revision = revision(1);
  ready.locator_store_connection_id = "store-1";
  ready.runtime = claude_runtime();
  ready.source_hash = kSourceHash;
  ready.state = ds::Ready{};
  ready.edit_version = 2;
  ready.title = "Add retries";
  ready.body = "Retry the upload \"three\" times.\n\nThen stop.";
  document.drafts.push_back(ready);

  // The failed draft starts as a copy of the ready one, then drops its title and body, goes back
  // to edit version 0, and gains a snapshot and a provider failure. The "invalid snapshot on
  // failed draft" case dereferences this snapshot, so it must stay set.
  records::StoredSpecDraft failed = ready;
  failed.id = {uuid("aaaaaaaa-0000-4000-8000-000000000002")};
  failed.revision = revision(2);
  failed.runtime.harness = "codex";
  failed.state = ds::Failed{};
  failed.edit_version = 0;
  failed.title.reset();
  failed.body.reset();
  failed.context_snapshot = snapshot();
  failed.failure = records::spec_draft_failure::Provider{"The provider refused."};
  document.drafts.push_back(failed);

  // The automatic draft keeps the ready draft's claude runtime and has no snapshot. Its edit
  // version is 1, the same as the block's edit version below.
  records::StoredSpecDraft automatic = ready;
  automatic.id = {uuid("aaaaaaaa-0000-4000-8000-000000000003")};
  automatic.revision = revision(3);
  automatic.trigger = records::SpecDraftTrigger::kDraftOnOutcome;
  automatic.edit_version = 1;
  document.drafts.push_back(automatic);

  // The intent copies the ready draft's revision, source hash, edit version, title and body. The
  // check table shows a body that differs from the draft's is refused.
  records::StoredSpecPublicationIntent intent;
  intent.id = uuid("bbbbbbbb-0000-4000-8000-000000000001");
  intent.draft_id = ready.id;
  intent.revision = ready.revision;
  intent.source_hash = ready.source_hash;
  intent.edit_version = ready.edit_version;
  intent.destination = github();
  intent.trigger = records::spec_publication_trigger::Manual{};
  intent.title = *ready.title;
  intent.body = *ready.body;
  // The content hash is built from revision, title and body, and the marker from id and hash.
  // Change any of those and both must be recomputed, as the rehash helper in the check table does.
  intent.content_hash = records::content_hash(intent.revision, intent.title, intent.body);
  intent.marker = marker_for(intent.id, intent.content_hash);
  intent.state = is::Published{github_issue(7)};
  document.intents.push_back(intent);

  // Fields in order: draft id, revision, source hash, edit version, authority id, destination and
  // reason. The check table names each of them.
  document.automatic_blocks.push_back(
      {automatic.id, automatic.revision, automatic.source_hash, 1,
       uuid("cccccccc-0000-4000-8000-000000000001"), github(),
       records::SpecAutomaticPublicationBlockedReason::kAccountMismatch});
  return document;
}

// Validation runs first, so the golden file is only ever compared against a valid document. The
// exact string match fixes key order, indentation, and the escaping of the quoted, multi-line
// body.
TEST(DocumentGolden, Version2IsWrittenExactly) {
  const SpecPublicationDocument document = sample_document();
  ASSERT_TRUE(validate_document(document).has_value());
  const std::string written = encode_document(document);
  EXPECT_EQ(written, read_file(kGolden / "v2.json"));
  auto decoded = decode_document(written);
  ASSERT_TRUE(decoded.has_value());
  EXPECT_FALSE(decoded->migrated);
  EXPECT_EQ(decoded->document, document);
}

// Only the migrated flag and the re-encoded text are checked. Together they pin down what a
// version 1 document turns into.
TEST(DocumentGolden, Version1IsMigrated) {
  auto decoded = decode_document(read_file(kGolden / "v1.json"));
  ASSERT_TRUE(decoded.has_value());
  EXPECT_TRUE(decoded->migrated);
  EXPECT_EQ(encode_document(decoded->document), read_file(kGolden / "v1-migrated.json"));
}

TEST(DocumentDecode, RefusalTable) {
  // The v2 text comes from the encoder, so the replacements below must match its exact indentation
  // and line breaks.
  const std::string v2 = encode_document(sample_document());
  const std::string v1 = read_file(kGolden / "v1.json");
  // Replaces only the first occurrence. If the anchor is missing, the lambda records a failure and
  // returns the text unchanged. That text still decodes, so the ASSERT below fails as well, and a
  // change to the encoder's format shows up rather than slipping by.
  auto replace = [](std::string text, std::string_view from, std::string_view to) {
    const auto at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos) text.replace(at, from.size(), to);
    return text;
  };
  // A wrong shape (bad JSON, wrong type, missing or extra keys) gives kUnreadableDocument. An
  // out-of-range version or a broken cross-record rule gives kInvalidRecord. Version 3 is refused
  // as invalid even though drafts and intents are missing.
  const struct {
    std::string name;
    std::string text;
    SpecPublicationError error;
  } cases[] = {
      {"empty object", "{}", SpecPublicationError::kUnreadableDocument},
      {"not json", "{", SpecPublicationError::kUnreadableDocument},
      {"version as string", R"({"version":"2","drafts":[],"intents":[]})",
       SpecPublicationError::kUnreadableDocument},
      {"version 3", R"({"version":3})", SpecPublicationError::kInvalidRecord},
      {"version 0", R"({"version":0})", SpecPublicationError::kInvalidRecord},
      {"extra top-level key", R"({"version":2,"drafts":[],"intents":[],"x":1})",
       SpecPublicationError::kUnreadableDocument},
      {"missing intents", R"({"version":2,"drafts":[]})",
       SpecPublicationError::kUnreadableDocument},
      {"intent with a thirteenth key",
       replace(v2, "\"state\": {\n        \"kind\": \"published\"",
               "\"x\": 1,\n      \"state\": {\n        \"kind\": \"published\""),
       SpecPublicationError::kUnreadableDocument},
      {"block with an extra key",
       replace(v2, "\"reason\": \"accountMismatch\"", "\"reason\": \"accountMismatch\",\n\"x\": 1"),
       SpecPublicationError::kUnreadableDocument},
      {"v1 draft with failure",
       replace(v1, "\"editVersion\": 0\n", "\"editVersion\": 0, \"failure\": null\n"),
       SpecPublicationError::kUnreadableDocument},
      {"v1 intent without its draft",
       replace(v1, "\"draftId\": \"aaaaaaaa-0000-4000-8000-000000000001\"",
               "\"draftId\": \"aaaaaaaa-0000-4000-8000-0000000000ff\""),
       SpecPublicationError::kInvalidRecord},
      {"v1 conflict with one match",
       replace(
           v1, R"({"kind": "unknown", "checked_absent": true})",
           R"({"kind": "conflict", "matches": [{"number": 7, "url": "https://github.com/octo/spec/issues/7"}]})"),
       SpecPublicationError::kInvalidRecord},
  };
  // ASSERT stops at the first case that wrongly decodes, and the name streamed with it identifies
  // that case.
  for (const auto& c : cases) {
    auto decoded = decode_document(c.text);
    ASSERT_FALSE(decoded.has_value()) << c.name;
    EXPECT_EQ(decoded.error(), c.error) << c.name;
  }
}

// In version 2, automaticBlocks may be missing on read and then reads as empty. The encoder always
// writes it, as the last key.
TEST(DocumentDecode, MissingAutomaticBlocksReadsEmpty) {
  auto decoded = decode_document(R"({"version":2,"drafts":[],"intents":[]})");
  ASSERT_TRUE(decoded.has_value());
  EXPECT_TRUE(decoded->document.automatic_blocks.empty());
  EXPECT_EQ(
      encode_document(decoded->document),
      "{\n  \"version\": 2,\n  \"drafts\": [],\n  \"intents\": [],\n  \"automaticBlocks\": []\n}");
}

// Each case starts from a fresh sample and makes one change, so the expected result reflects only
// that change.
TEST(DocumentCheck, RefusalTable) {
  using Change = std::function<void(SpecPublicationDocument&)>;
  // Index 0 is the ready draft with the intent, 1 the failed draft, and 2 the blocked automatic
  // draft.
  auto draft = [](SpecPublicationDocument& d, int i) -> records::StoredSpecDraft& {
    return d.drafts[i];
  };
  // The marker depends on the intent id, so a copied intent given a new id also needs a new
  // marker. Otherwise the case would fail on the marker rather than on the rule it targets.
  auto rehash = [](records::StoredSpecPublicationIntent& intent) {
    intent.content_hash = records::content_hash(intent.revision, intent.title, intent.body);
    intent.marker = marker_for(intent.id, intent.content_hash);
  };
  const struct {
    std::string name;
    Change change;
    bool valid;
  } cases[] = {
      {"sample", [](auto&) {}, true},
      {"version 3", [](auto& d) { d.version = 3; }, false},
      {"two drafts for one revision", [&](auto& d) { draft(d, 1).revision = revision(1); }, false},
      {"duplicate draft id", [&](auto& d) { draft(d, 1).id = draft(d, 0).id; }, false},
      {"queued manual draft",
       [&](auto& d) {
         // The test expects a queued state to be refused on a manual draft. The snapshot is also
         // cleared so the only change under test is the state.
         draft(d, 1).state = records::spec_draft_state::Queued{};
         draft(d, 1).context_snapshot.reset();
       },
       false},
      {"ready draft at editVersion 0", [&](auto& d) { draft(d, 2).edit_version = 0; }, false},
      {"ready codex draft without snapshot",
       [&](auto& d) { draft(d, 2).runtime.harness = "codex"; }, false},
      {"ready codex draft with snapshot",
       [&](auto& d) {
         // This case and the ones around it show a ready draft is valid with a snapshot only when
         // its harness is codex, and without one only when it is claude. Any other harness is
         // refused.
         draft(d, 2).runtime.harness = "codex";
         draft(d, 2).context_snapshot = snapshot();
       },
       true},
      {"ready claude draft with snapshot",
       [&](auto& d) { draft(d, 2).context_snapshot = snapshot(); }, false},
      {"ready draft of another harness", [&](auto& d) { draft(d, 2).runtime.harness = "gemini"; },
       false},
      {"blank locator", [&](auto& d) { draft(d, 1).locator_store_connection_id = " \u00a0"; },
       false},
      {"invalid snapshot on failed draft",
       [&](auto& d) { draft(d, 1).context_snapshot->document_count = 65; }, false},
      {"intent of a generating draft",
       [&](auto& d) {
         // Title, body and edit version are also reset so the generating draft is valid on its
         // own. The only fault left is the intent that still points at it.
         draft(d, 0).state = records::spec_draft_state::Generating{};
         draft(d, 0).title.reset();
         draft(d, 0).body.reset();
         draft(d, 0).edit_version = 0;
       },
       false},
      {"intent body differs from draft", [](auto& d) { d.intents[0].body += "!"; }, false},
      {"intent hash stale", [](auto& d) { d.intents[0].content_hash = std::string(64, '0'); },
       false},
      {"intent marker of another id",
       [](auto& d) {
         // The marker is built with the intent's current hash, so the only wrong part is the
         // foreign id.
         d.intents[0].marker =
             marker_for(uuid("bbbbbbbb-0000-4000-8000-0000000000ff"), d.intents[0].content_hash);
       },
       false},
      {"unknown checkedAbsent without artifact",
       [](auto& d) { d.intents[0].state = is::Unknown{true}; }, true},
      {"published url with trailing slash",
       [](auto& d) {
         // The URL and the number are otherwise correct, so the trailing slash alone makes this
         // published artifact invalid.
         d.intents[0].state = is::Published{records::published_spec_artifact::GithubIssue{
             7, "https://github.com/octo/spec/issues/7/"}};
       },
       false},
      {"published number 0",
       [](auto& d) {
         d.intents[0].state = is::Published{records::published_spec_artifact::GithubIssue{
             0, "https://github.com/octo/spec/issues/0"}};
       },
       false},
      {"conflict with one match",
       [](auto& d) { d.intents[0].state = is::Conflict{{github_issue(7)}}; }, false},
      {"conflict with equal matches",
       [](auto& d) {
         // A conflict needs at least two distinct matches. One match, or two equal ones, is
         // refused.
         d.intents[0].state = is::Conflict{{github_issue(7), github_issue(7)}};
       },
       false},
      {"conflict with two matches",
       [](auto& d) {
         d.intents[0].state = is::Conflict{{github_issue(7), github_issue(8)}};
       },
       true},
      {"second github intent for same node id, other login",
       [&](auto& d) {
         // Same repository and node id, different login: the test expects this second GitHub
         // intent for one draft to be refused.
         auto second = d.intents[0];
         second.id = uuid("bbbbbbbb-0000-4000-8000-000000000002");
         second.destination = github("hubot");
         rehash(second);
         d.intents.push_back(second);
       },
       false},
      {"github and linear intent of one draft",
       [&](auto& d) {
         // A second intent for the same draft is accepted when it goes to a different destination
         // kind, here Linear in the pending state.
         auto second = d.intents[0];
         second.id = uuid("bbbbbbbb-0000-4000-8000-000000000002");
         second.destination = test_support::linear();
         second.state = is::Pending{};
         rehash(second);
         d.intents.push_back(second);
       },
       true},
      {"automatic intent with nil authority",
       [](auto& d) { d.intents[0].trigger = records::spec_publication_trigger::Automatic{}; },
       false},
      {"block with editVersion 2", [](auto& d) { d.automatic_blocks[0].edit_version = 2; }, false},
      {"block with nil authority", [](auto& d) { d.automatic_blocks[0].authority_id = {}; }, false},
      {"linear block with githubSignedOut",
       [](auto& d) {
         // The test expects kGithubSignedOut to be refused on a Linear destination.
         d.automatic_blocks[0].destination = test_support::linear();
         d.automatic_blocks[0].reason =
             records::SpecAutomaticPublicationBlockedReason::kGithubSignedOut;
       },
       false},
      {"block whose draft has an intent",
       [](auto& d) { d.automatic_blocks[0].draft_id = d.drafts[0].id; }, false},
      {"block of a manual draft",
       [&](auto& d) { draft(d, 2).trigger = records::SpecDraftTrigger::kManual; }, false},
      {"block on an edited draft", [&](auto& d) { draft(d, 2).edit_version = 3; }, true},
  };
  // Every case gets its own copy of the sample, so changes never carry over from one case to the
  // next.
  for (const auto& c : cases) {
    SpecPublicationDocument document = sample_document();
    c.change(document);
    EXPECT_EQ(validate_document(document).has_value(), c.valid) << c.name;
  }
}

// Only the first two rows pass. The E2-1 pair shows that a slug segment after the identifier is
// required, so every row without one fails for that reason alone, whatever its identifier, host or
// port.
TEST(ValidArtifact, LinearTable) {
  auto issue = [](std::string identifier, std::string url) {
    return records::PublishedSpecArtifact(
        records::published_spec_artifact::LinearIssue{"issue-id", identifier, url});
  };
  const struct {
    std::string identifier;
    std::string url;
    bool valid;
  } cases[] = {
      {"ENG-42", "https://linear.app/acme/issue/ENG-42/add-retries", true},
      {"E2-1", "https://linear.app/acme/issue/E2-1/x", true},
      {"E2-1", "https://linear.app/acme/issue/E2-1", false},
      {"ENG-042", "https://linear.app/acme/issue/ENG-042", false},
      {"ENG-+42", "https://linear.app/acme/issue/ENG-+42", false},
      {"ENG-0", "https://linear.app/acme/issue/ENG-0", false},
      {"eng-42", "https://linear.app/acme/issue/eng-42", false},
      {"ENG-42", "https://linear.app/acme/issue/ENG-42?x=1", false},
      {"ENG-42", "https://linear.app/acme/issue/ENG-42/", false},
      {"ENG-42", "https://linear.app/issue/ENG-42", false},
      {"ENG-42", "https://linear.app:8443/acme/issue/ENG-42", false},
      {"ENG-42", "https://example.com/acme/issue/ENG-42", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(valid_artifact(test_support::linear(), issue(c.identifier, c.url)), c.valid) << c.url;
  }
  // The artifact kind must match the destination kind, and a GitHub issue must belong to the
  // destination's repository.
  EXPECT_FALSE(valid_artifact(github(), issue("ENG-42", "https://linear.app/acme/issue/ENG-42")));
  EXPECT_FALSE(valid_artifact(test_support::linear(), github_issue(7)));
  EXPECT_FALSE(valid_artifact(github(), github_issue(7, "octo/other")));
}

TEST(DocumentSave, InvalidWritesNothingAndFailureKeepsFile) {
  TempFolder config;
  auto folder = prepare_owned_directory(config.path());
  ASSERT_TRUE(folder.has_value());
  // The good save writes the file first, so the two failing saves can be shown to leave it
  // untouched.
  ASSERT_TRUE(save(*folder, sample_document()).has_value());
  const std::string before = read_file(*folder / std::string(kDocumentFileName));
  SpecPublicationDocument invalid = sample_document();
  invalid.version = 3;
  EXPECT_EQ(save(*folder, invalid).error(), SpecPublicationError::kInvalidRecord);
  EXPECT_EQ(save(config.path() / "missing", sample_document()).error(),
            SpecPublicationError::kStorageFailure);
  EXPECT_EQ(read_file(*folder / std::string(kDocumentFileName)), before);
  // The folder and the document file carry owner-only modes after the saves.
  EXPECT_EQ(test_support::mode_of(*folder), 0700u);
  EXPECT_EQ(test_support::mode_of(*folder / std::string(kDocumentFileName)), 0600u);
}

}  // namespace
}  // namespace tarnwick::spec_publication::persistence
