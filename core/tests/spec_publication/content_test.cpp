/*
 * Tests the publication content rules and record formats: validate_content limits and marker
 * refusal, trimming in normalize_and_validate_draft_content, content_hash and
 * publication_review_hash, the marker and issue body layout, fixed failure sentences, and the JSON
 * readers and writers of the record types. Golden hash and marker strings pin exact output, so any
 * change to the hash input or marker format shows up here. revision and uuid come from the shared
 * fixtures.
 */
#include <gtest/gtest.h>

#include <string>

#include "fixtures.h"
#include "spec_publication/persistence/document.h"
#include "spec_publication/records/draft.h"
#include "spec_publication/records/intent.h"

namespace tarnwick::spec_publication::records {
namespace {

using test_support::revision;

TEST(ContentRules, ValidationTable) {
  const std::string three_byte = "\xe2\x82\xac";  // U+20AC, three bytes
  // 86 three-byte characters make 258 bytes. That is over the 256-byte title limit although only
  // 86 characters, so titles are limited in bytes.
  std::string title_86_chars;
  for (int i = 0; i < 86; ++i) title_86_chars += three_byte;
  struct Case {
    std::string name;
    std::string title;
    std::string body;
    bool valid;
  };
  // validate_content does not trim: a leading space or trailing line break makes content invalid.
  // Marker matching is case-sensitive and needs the "<!--" opening.
  const Case cases[] = {
      {"plain", "Title", "Body", true},
      {"title 256 bytes", std::string(256, 't'), "Body", true},
      {"title 257 bytes", std::string(257, 't'), "Body", false},
      {"86 characters, 258 bytes", title_86_chars, "Body", false},
      {"body 65410 bytes", "Title", std::string(65'410, 'b'), true},
      {"body 65411 bytes", "Title", std::string(65'411, 'b'), false},
      {"empty title", "", "Body", false},
      {"empty body", "Title", "", false},
      {"leading space", " Title", "Body", false},
      {"trailing line break", "Title\n", "Body", false},
      {"inner white space kept", "A  title", "Line one\n\n\tLine two", true},
      {"marker opening in body", "Title", "x <!-- tarnwick-spec: longer comment -->", false},
      {"marker opening in title", "<!-- tarnwick-spec:", "Body", false},
      {"marker in other case", "Title", "<!-- TARNWICK-SPEC: x", true},
      {"marker without opening", "Title", "tarnwick-spec: x", true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(validate_content(c.title, c.body).has_value(), c.valid) << c.name;
  }
}

TEST(ContentRules, NormalisationTrimsOnlyTheEnds) {
  // Both ends are trimmed of white space, including U+00A0 and U+3000, while inner blank lines
  // stay. A title of only white space gives kInvalidContent.
  auto content = normalize_and_validate_draft_content("\u00a0 Title\n", "\n Body\n\nmore \u3000");
  ASSERT_TRUE(content.has_value());
  EXPECT_EQ(content->title, "Title");
  EXPECT_EQ(content->body, "Body\n\nmore");
  for (const char* blank : {"   ", "\u00a0", "\u3000\n"}) {
    EXPECT_EQ(normalize_and_validate_draft_content(blank, "Body").error(),
              SpecPublicationError::kInvalidContent)
        << blank;
  }
}

TEST(ContentHash, GoldenValues) {
  // The hash covers the revision, title and body. These literals pin the exact result, so any
  // change to how the input is laid out breaks this test.
  EXPECT_EQ(content_hash(revision(1), "Add retries", "Retry the upload three times."),
            "8909cec891fff39627c43aa05eb9409aa1e7ca731b2d4d3f096777f0fa39e3ad");
  // Moving a letter across the separator changes the hash.
  EXPECT_EQ(content_hash(revision(1), "ab", "c"),
            "aeaabf069db52e95de109ee4f47ef90cbd83deaa26e3d909ca2cadacdb4c073d");
  EXPECT_EQ(content_hash(revision(1), "a", "bc"),
            "eff8f9d234017bf907172576566457491d80344c39e8e8329a04882fd49b5970");
}

TEST(ContentHash, BindsRevisionAndExactText) {
  const auto base = content_hash(revision(1), "T", "B");
  auto other_grilling = revision(1);
  other_grilling.grilling_id = revision(2).grilling_id;
  auto other_drive = revision(1);
  other_drive.outcome_drive_id = revision(2).outcome_drive_id;
  // grilling_id and outcome_drive_id each feed the hash. content_hash takes text as given, so " T"
  // differs, while publication_review_hash trims first, giving the same hash for " T\n" and "B ".
  // A blank title is refused.
  EXPECT_NE(content_hash(other_grilling, "T", "B"), base);
  EXPECT_NE(content_hash(other_drive, "T", "B"), base);
  EXPECT_NE(content_hash(revision(1), " T", "B"), base);
  EXPECT_EQ(*publication_review_hash(revision(1), " T\n", "B "), base);
  EXPECT_EQ(publication_review_hash(revision(1), " ", "B").error(),
            SpecPublicationError::kInvalidContent);
}

TEST(Marker, GoldenValue) {
  const auto marker = persistence::marker_for(
      test_support::uuid("0f8fad5b-d9cb-469f-a165-70867728950e"),
      "8909cec891fff39627c43aa05eb9409aa1e7ca731b2d4d3f096777f0fa39e3ad");
  // The marker is the 19-character opening "<!-- tarnwick-spec:", the 36-character id, a colon,
  // the 64-character hash and " -->": 19+36+1+64+4 = 124.
  EXPECT_EQ(marker,
            "<!-- tarnwick-spec:0f8fad5b-d9cb-469f-a165-70867728950e:"
            "8909cec891fff39627c43aa05eb9409aa1e7ca731b2d4d3f096777f0fa39e3ad -->");
  EXPECT_EQ(marker.size(), 124u);
}

TEST(IssueBody, ExactlyOneBlankLineBeforeTheMarker) {
  const struct {
    std::string body;
  } cases[] = {{"Text"}, {"Text\n"}, {"Text  \u00a0"}, {"Text\r\n\t"}};
  for (const auto& c : cases) {
    // Trailing white space, including U+00A0, CRLF and a tab, is dropped, then exactly one blank
    // line is put before the marker.
    EXPECT_EQ(issue_body(c.body, "<!-- m -->"), "Text\n\n<!-- m -->") << c.body;
  }
}

TEST(FailureSentences, FixedTexts) {
  // Interrupted and Unrecorded have fixed sentences. Provider and Blocked return their message as
  // given, even when it is empty.
  EXPECT_EQ(sentence(spec_draft_failure::Interrupted{}),
            "Tarnwick closed while this Spec was being prepared, so the draft never finished. "
            "Retrying starts it again.");
  EXPECT_EQ(sentence(spec_draft_failure::Unrecorded{}),
            "This draft failed before Tarnwick recorded why. Retrying starts it again.");
  EXPECT_EQ(sentence(spec_draft_failure::Provider{""}), "");
  EXPECT_EQ(sentence(spec_draft_failure::Blocked{"Stopped."}), "Stopped.");
}

TEST(RecordReaders, AcceptAndRefuse) {
  namespace json = base::json;
  struct Case {
    std::string name;
    std::function<bool()> reads;
    bool expected;
  };
  auto failure = [](std::string text) {
    return [text] { return json::read_text<SpecDraftFailure>(text).has_value(); };
  };
  auto state = [](std::string text) {
    return [text] { return json::read_text<SpecPublicationIntentState>(text).has_value(); };
  };
  auto trigger = [](std::string text) {
    return [text] { return json::read_text<SpecPublicationTrigger>(text).has_value(); };
  };
  auto artifact = [](std::string text) {
    return [text] { return json::read_text<PublishedSpecArtifact>(text).has_value(); };
  };
  // provider needs a message, though it may be empty. pending tolerates extra keys, but unknown
  // does not and needs a boolean checkedAbsent. kind must match in lower case, while key order is
  // free. automatic needs authorityId. A githubIssue number must be a non-negative JSON number.
  // PublishedIssue accepts an extra key.
  const Case cases[] = {
      {"provider without message", failure(R"({"kind":"provider"})"), false},
      {"provider with empty message", failure(R"({"kind":"provider","message":""})"), true},
      {"pending with extra key", state(R"({"kind":"pending","x":1})"), true},
      {"unknown with extra key", state(R"({"kind":"unknown","checkedAbsent":false,"x":1})"),
       false},
      {"unknown without checkedAbsent", state(R"({"kind":"unknown"})"), false},
      {"unknown checkedAbsent as string", state(R"({"kind":"unknown","checkedAbsent":"no"})"),
       false},
      {"Pending capitalised", state(R"({"kind":"Pending"})"), false},
      {"kind after field", state(R"({"checkedAbsent":true,"kind":"unknown"})"), true},
      {"manual with authorityId", trigger(R"({"kind":"manual","authorityId":"x"})"), true},
      {"automatic without authorityId", trigger(R"({"kind":"automatic"})"), false},
      {"github number as string", artifact(R"({"kind":"githubIssue","number":"7","url":"u"})"),
       false},
      {"github negative number", artifact(R"({"kind":"githubIssue","number":-7,"url":"u"})"),
       false},
      {"published issue with extra key",
       [] { return json::read_text<PublishedIssue>(R"({"number":1,"url":"u","x":0})").has_value(); },
       true},
  };
  for (const Case& c : cases) EXPECT_EQ(c.reads(), c.expected) << c.name;
}

TEST(RecordWriters, IntentStateKindFirst) {
  // The writer puts kind first and then the variant's fields. Pending writes only kind.
  EXPECT_EQ(*base::json::to_compact(SpecPublicationIntentState(spec_publication_intent_state::Unknown{false})),
            R"({"kind":"unknown","checkedAbsent":false})");
  EXPECT_EQ(*base::json::to_compact(SpecPublicationIntentState(spec_publication_intent_state::Pending{})),
            R"({"kind":"pending"})");
}

}  // namespace
}  // namespace tarnwick::spec_publication::records
