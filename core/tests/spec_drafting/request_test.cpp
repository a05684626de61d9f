/*
 * Tests the spec-drafting request types: the fixed error messages, the path, length and blank-text
 * rules of SpecContextDocument and SpecContextPack, the byte-order sort and compact JSON of a
 * pack, how SpecGenerationRequest compares and swaps its documents, and how GeneratedSpec reads
 * and validates a drafted title and body. Small helpers at the top build valid documents, packs
 * and requests, reporting any that fail to build through EXPECT_TRUE, so each test changes just
 * the one thing it checks. Limits are written in terms of kMaxDocumentCharacters, kMaxDocuments
 * and kMaxPackCharacters, so the boundary cases follow those constants.
 */
#include "spec_drafting/request.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tarnwick::spec_drafting {
namespace {

using Error = SpecGenerationError;

// Repeats unit count times. The reserve uses the unit's byte size, so a three-byte unit repeated n
// times gives 3n bytes but n characters, which is the gap the character-count tests depend on.
std::string repeat(std::string_view unit, std::size_t count) {
  std::string out;
  out.reserve(unit.size() * count);
  for (std::size_t i = 0; i < count; ++i) out.append(unit);
  return out;
}

// The default contents let tests that only care about paths or ordering pass just a path.
SpecContextDocument document(std::string path, std::string contents = "text") {
  auto made = SpecContextDocument::make(std::move(path), std::move(contents));
  EXPECT_TRUE(made.has_value());
  return std::move(*made);
}

// Every pack built here has the same grilling source and outcome, so two requests built from it
// differ only where a test changes them.
SpecContextPack pack(std::vector<SpecContextDocument> documents = {}) {
  auto made = SpecContextPack::make("{\"decisions\":[]}", "Ship it.", std::move(documents));
  EXPECT_TRUE(made.has_value());
  return std::move(*made);
}

// Paths come back in the pack's stored order, so comparing this list checks the sort.
std::vector<std::string> paths(const SpecContextPack& pack) {
  std::vector<std::string> out;
  for (const auto& d : pack.documents()) out.push_back(d.path());
  return out;
}

// Each error maps to one fixed sentence, so changing any wording must change this table.
TEST(SpecGenerationError, EachVariantShowsItsFixedMessage) {
  const std::pair<Error, std::string_view> cases[] = {
      {Error::kHarnessUnsupported, "the selected Agent Harness cannot generate this spec"},
      {Error::kConnectionMismatch, "the selected Provider Connection does not match this spec"},
      {Error::kCredentialUnsupported,
       "the selected Provider credential cannot generate this spec"},
      {Error::kCredentialMissing, "the selected Provider Connection has no credential"},
      {Error::kInvalidContext, "the spec context is invalid"},
      {Error::kArtifactsUnavailable, "temporary spec artifacts could not be prepared"},
      {Error::kProcessFailed, "the Agent Harness process could not run"},
      {Error::kDraftMissing, "the Agent Harness did not return a spec draft"},
      {Error::kDraftMalformed, "the Agent Harness returned a malformed spec draft"},
  };
  for (const auto& [error, text] : cases) EXPECT_EQ(message(error), text);
}

TEST(SpecContextDocument, AcceptsOnlyRelativePathsWithoutParentSteps) {
  // A leading "./", inner "." steps and names that only contain ".." are accepted. Any ".."
  // component, an absolute path (one or two leading slashes), an empty path or one of only white
  // space (including the ideographic space U+3000) is refused.
  const std::pair<std::string, bool> cases[] = {
      {"README.md", true},
      {"docs/./adr/0001.md", true},
      {"./docs/a.md", true},
      {"docs/a..b.md", true},
      {" spaced .md", true},
      {"../secret", false},
      {"docs/../../etc/passwd", false},
      {"docs/..", false},
      {"/etc/passwd", false},
      {"//server/share", false},
      {"", false},
      {"   ", false},
      {"\t\n\u3000", false},
  };
  for (const auto& [path, accepted] : cases) {
    auto made = SpecContextDocument::make(path, "x");
    EXPECT_EQ(made.has_value(), accepted) << '"' << path << '"';
    if (made) {
      // An accepted path is stored exactly as given: " spaced .md" keeps its spaces.
      EXPECT_EQ(made->path(), path) << "the path is kept untrimmed";
    } else {
      EXPECT_EQ(made.error(), Error::kInvalidContext);
    }
  }
}

TEST(SpecContextDocument, CountsContentsInCharactersNotBytes) {
  // These units take one, two, three and four UTF-8 bytes. Exactly kMaxDocumentCharacters of any
  // of them is accepted and one more is refused, so the limit counts code points, not bytes. Empty
  // contents are allowed.
  for (std::string_view unit : {"a", "\u00e9", "\u65e5", "\U0001F600"}) {
    SCOPED_TRACE(unit);
    EXPECT_TRUE(SpecContextDocument::make("a.md", repeat(unit, kMaxDocumentCharacters)));
    EXPECT_EQ(SpecContextDocument::make("a.md", repeat(unit, kMaxDocumentCharacters + 1)).error(),
              Error::kInvalidContext);
  }
  EXPECT_TRUE(SpecContextDocument::make("empty.md", ""));
}

TEST(SpecContextPack, SortsDocumentsByPathBytesKeepingTheGivenOrderOfEqualPaths) {
  auto made = SpecContextPack::make(
      "source", "outcome",
      {document("b.md"), document("a.md", "first"), document("B.md"), document("a.md", "second"),
       document("\u00e9.md"), document("z.md")});
  ASSERT_TRUE(made.has_value());
  // The sort compares raw bytes, so "B.md" (0x42) comes before "a.md" (0x61), and "é.md", whose
  // first byte 0xC3 is above every ASCII letter, comes last. The sort is stable: the two "a.md"
  // documents keep their given order, which the contents checks on the next lines confirm.
  EXPECT_EQ(paths(*made),
            (std::vector<std::string>{"B.md", "a.md", "a.md", "b.md", "z.md", "\u00e9.md"}));
  EXPECT_EQ(made->documents()[1].contents(), "first");
  EXPECT_EQ(made->documents()[2].contents(), "second");
}

TEST(SpecContextPack, RefusesBlankTextsAndTooManyDocuments) {
  // White space here includes CRLF and U+3000. An empty or blank source or outcome is refused just
  // like a blank outcome.
  EXPECT_EQ(SpecContextPack::make("source", " \n\r\n \u3000", {}).error(),
            Error::kInvalidContext);
  EXPECT_EQ(SpecContextPack::make("", "outcome", {}).error(), Error::kInvalidContext);
  EXPECT_EQ(SpecContextPack::make("\t", "outcome", {}).error(), Error::kInvalidContext);

  std::vector<SpecContextDocument> documents;
  // kMaxDocuments documents are accepted and one more is refused.
  for (std::size_t i = 0; i < kMaxDocuments; ++i) {
    documents.push_back(document("d" + std::to_string(i) + ".md"));
  }
  EXPECT_TRUE(SpecContextPack::make("source", "outcome", documents));
  documents.push_back(document("one-more.md"));
  EXPECT_EQ(SpecContextPack::make("source", "outcome", documents).error(),
            Error::kInvalidContext);
}

TEST(SpecContextPack, CountsSourceOutcomePathsAndContentsInCharactersAgainstTheTotal) {
  // Three full documents with five-character paths; the source and outcome take the rest.
  std::vector<SpecContextDocument> documents;
  for (const char* path : {"a1.md", "a2.md", "a3.md"}) {
    documents.push_back(document(path, repeat("\u65e5", kMaxDocumentCharacters)));
  }
  // Worked case: each document uses 5 path characters plus kMaxDocumentCharacters content
  // characters. rest is what is left of kMaxPackCharacters, split between the source and the
  // outcome, so the pack is exactly at the limit. One more ASCII "s", or one four-byte emoji that
  // counts as a single character, goes one over. So does renaming a path to "a10.md", which is six
  // characters.
  const std::size_t rest = kMaxPackCharacters - 3 * (5 + kMaxDocumentCharacters);
  const std::string source = repeat("s", rest / 2);
  const std::string outcome = repeat("\u00f6", rest - rest / 2);

  EXPECT_TRUE(SpecContextPack::make(source, outcome, documents));
  EXPECT_EQ(SpecContextPack::make(source + "s", outcome, documents).error(),
            Error::kInvalidContext);
  EXPECT_EQ(SpecContextPack::make(source, outcome + "\U0001F600", documents).error(),
            Error::kInvalidContext);
  documents[0] = document("a10.md", documents[0].contents());
  EXPECT_EQ(SpecContextPack::make(source, outcome, documents).error(), Error::kInvalidContext);
}

TEST(SpecContextPack, WithDocumentsLeavesThePackAndHoldsTheNewOneToTheSameRules) {
  // with_documents builds a new, sorted pack and leaves the original's documents untouched.
  const SpecContextPack original = pack({document("keep.md")});
  auto replaced = original.with_documents({document("b.md"), document("a.md")});
  ASSERT_TRUE(replaced.has_value());
  EXPECT_EQ(paths(*replaced), (std::vector<std::string>{"a.md", "b.md"}));
  EXPECT_EQ(replaced->grilling_source(), original.grilling_source());
  EXPECT_EQ(replaced->outcome(), original.outcome());
  EXPECT_EQ(paths(original), (std::vector<std::string>{"keep.md"}));

  // The copies are all the same document. Duplicate paths are allowed, so only the count, one over
  // kMaxDocuments, causes the refusal.
  std::vector<SpecContextDocument> too_many(kMaxDocuments + 1, document("x.md"));
  EXPECT_EQ(original.with_documents(std::move(too_many)).error(), Error::kInvalidContext);
}

TEST(SpecContextPack, WritesCompactJsonInMemberOrder) {
  auto made = SpecContextPack::make("{\"a\":1}", "line\n\"q\"",
                                    {document("b.md", "B"), document("a.md", "")});
  ASSERT_TRUE(made.has_value());
  // Members appear in the order grillingSource, outcome, documents, and documents in their sorted
  // order. Quotes and line breaks are escaped, and the output has no spaces.
  EXPECT_EQ(made->json(),
            R"({"grillingSource":"{\"a\":1}","outcome":"line\n\"q\"","documents":[)"
            R"({"path":"a.md","contents":""},{"path":"b.md","contents":"B"}]})");
  EXPECT_EQ(pack().json(),
            R"({"grillingSource":"{\"decisions\":[]}","outcome":"Ship it.","documents":[]})");

  // make accepts the lone 0xFF byte, so text that is not valid UTF-8 is caught only when json()
  // writes it, which returns kInvalidContext.
  auto broken = SpecContextPack::make("source", "bad \xff byte", {});
  ASSERT_TRUE(broken.has_value());
  EXPECT_EQ(broken->json().error(), Error::kInvalidContext);
}

// Only the working folder can vary. The runtime selection and context are the same on every call,
// so comparisons isolate the folder.
SpecGenerationRequest request(std::filesystem::path folder = "/home/u/work/project") {
  return SpecGenerationRequest{
      harness::RuntimeSelection{"claude", harness::Provider::kAnthropicSubscription,
                       "c0ffee00-0000-4000-8000-000000000001", "sonnet", harness::ReasoningLevel::kHigh},
      std::move(folder), pack({document("a.md")})};
}

TEST(SpecGenerationRequest, ComparesWorkingFoldersComponentByComponent) {
  // Folders compare by path component: a doubled slash, a "." step and a trailing slash still
  // compare equal. ".." is not resolved, so "other/../project" differs, and a relative path never
  // equals an absolute one.
  EXPECT_EQ(request(), request("/home/u/work//project"));
  EXPECT_EQ(request(), request("/home/u/./work/project"));
  EXPECT_EQ(request(), request("/home/u/work/project/"));
  EXPECT_NE(request(), request("/home/u/work/project2"));
  EXPECT_NE(request(), request("/home/u/work/other/../project"));
  EXPECT_NE(request(), request("home/u/work/project"));
}

TEST(SpecGenerationRequest, DiffersInEveryOtherField) {
  // Each change alters one field of a fresh request. The model compares exactly, so a trailing
  // space is enough to differ, and an empty document list differs from one document.
  const std::vector<std::pair<const char*, void (*)(SpecGenerationRequest&)>> changes = {
      {"harness", [](SpecGenerationRequest& r) { r.runtime.harness = "codex"; }},
      {"provider", [](SpecGenerationRequest& r) { r.runtime.provider = harness::Provider::kAnthropicApiKey; }},
      {"connection",
       [](SpecGenerationRequest& r) { r.runtime.provider_connection = "C0FFEE00"; }},
      {"model", [](SpecGenerationRequest& r) { r.runtime.model = "sonnet "; }},
      {"level", [](SpecGenerationRequest& r) { r.runtime.reasoning_level = harness::ReasoningLevel::kMax; }},
      {"source",
       [](SpecGenerationRequest& r) {
         // Dereferencing is fine here because the source and outcome are non-blank and the
         // documents came from a valid pack.
         r.context = *SpecContextPack::make("other", r.context.outcome(), r.context.documents());
       }},
      {"outcome",
       [](SpecGenerationRequest& r) {
         r.context = *SpecContextPack::make(r.context.grilling_source(), "other",
                                            r.context.documents());
       }},
      {"document contents",
       [](SpecGenerationRequest& r) { r.context = *r.context.with_documents({document("a.md", "x")}); }},
      {"no documents", [](SpecGenerationRequest& r) { r.context = *r.context.with_documents({}); }},
  };
  for (const auto& [name, change] : changes) {
    SpecGenerationRequest changed = request();
    change(changed);
    EXPECT_NE(request(), changed) << name;
  }
}

TEST(SpecGenerationRequest, WithContextDocumentsGivesACopyWithTheNewDocuments) {
  const SpecGenerationRequest original = request();
  // Runtime and folder are copied, the new documents are sorted, and the original keeps "a.md".
  // Too many documents are refused as in with_documents.
  auto replaced = original.with_context_documents({document("z.md"), document("m.md")});
  ASSERT_TRUE(replaced.has_value());
  EXPECT_EQ(paths(replaced->context), (std::vector<std::string>{"m.md", "z.md"}));
  EXPECT_EQ(replaced->runtime, original.runtime);
  EXPECT_EQ(replaced->working_folder, original.working_folder);
  EXPECT_EQ(paths(original.context), (std::vector<std::string>{"a.md"}));

  std::vector<SpecContextDocument> too_many(kMaxDocuments + 1, document("x.md"));
  EXPECT_EQ(original.with_context_documents(std::move(too_many)).error(),
            Error::kInvalidContext);
}

TEST(GeneratedSpec, ReadsOnlyTheStrictShape) {
  struct Case {
    const char* text;
    std::optional<GeneratedSpec> read;
  };
  // read_json accepts an object with exactly the string keys title and body in either order, or an
  // array of exactly two strings (title, then body). White space around the value is allowed, and
  // strings inside are not trimmed. Trailing text, a second value, a missing, duplicate or extra
  // key, a non-string value, a wrong array length, or any other JSON value gives kDraftMalformed.
  const Case cases[] = {
      {R"({"title":"T","body":"B"})", GeneratedSpec{"T", "B"}},
      {R"({"body":"B","title":"T"})", GeneratedSpec{"T", "B"}},
      {" {\"title\":\" T \",\"body\":\"B\"}\n\t ", GeneratedSpec{" T ", "B"}},
      {R"(["T","B"])", GeneratedSpec{"T", "B"}},
      {R"({"title":"T","body":"B"}x)", std::nullopt},
      {R"({"title":"T","body":"B"}{})", std::nullopt},
      {R"({"title":"T"})", std::nullopt},
      {R"({"body":"B"})", std::nullopt},
      {R"({"title":"T","body":"B","title":"U"})", std::nullopt},
      {R"({"title":"T","body":"B","notes":"n"})", std::nullopt},
      {R"({"title":"T","body":null})", std::nullopt},
      {R"({"title":1,"body":"B"})", std::nullopt},
      {R"(["T"])", std::nullopt},
      {R"(["T","B","C"])", std::nullopt},
      {R"(["T",2])", std::nullopt},
      {R"("T")", std::nullopt},
      {"null", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    auto read = GeneratedSpec::read_json(c.text);
    if (c.read) {
      EXPECT_EQ(read, *c.read) << c.text;
    } else {
      EXPECT_EQ(read, std::unexpected(Error::kDraftMalformed)) << c.text;
    }
  }
}

TEST(GeneratedSpec, ValidateTrimsAndHoldsTheDraftToTheContentRule) {
  struct Case {
    const char* name;
    GeneratedSpec draft;
    std::optional<GeneratedSpec> valid;
  };
  // 128 two-byte "é" make 256 bytes. 21,803 three-byte characters plus "b" make 65,410 bytes,
  // which the ASSERT confirms, so the limits here are in bytes and apply after trimming.
  const std::string title_256 = repeat("\u00e9", 128);
  const std::string body_65410 = repeat("\u65e5", 21'803) + "b";
  ASSERT_EQ(body_65410.size(), 65'410u);
  // validate trims white space at both ends, including U+3000. It then refuses a blank title, an
  // empty body, or any text containing the full opening "<!-- tarnwick-spec:". Without the colon
  // the text passes.
  const Case cases[] = {
      {"trimmed", {" \u3000Title\n", "\n Body \t"}, GeneratedSpec{"Title", "Body"}},
      {"title 256 bytes", {title_256, "B"}, GeneratedSpec{title_256, "B"}},
      {"title 257 bytes", {title_256 + "a", "B"}, std::nullopt},
      {"title 256 bytes after trimming", {"  " + title_256 + "  ", "B"},
       GeneratedSpec{title_256, "B"}},
      {"body 65,410 bytes", {"T", body_65410}, GeneratedSpec{"T", body_65410}},
      {"body 65,411 bytes", {"T", body_65410 + "b"}, std::nullopt},
      {"blank title", {" \n", "B"}, std::nullopt},
      {"empty body", {"T", ""}, std::nullopt},
      {"marker in body", {"T", "text <!-- tarnwick-spec: x -->"}, std::nullopt},
      {"marker in title", {"<!-- tarnwick-spec:", "B"}, std::nullopt},
      {"marker cut short", {"T", "<!-- tarnwick-spec"}, GeneratedSpec{"T", "<!-- tarnwick-spec"}},
  };
  for (const auto& c : cases) {
    auto valid = c.draft.validate();
    if (c.valid) {
      EXPECT_EQ(valid, *c.valid) << c.name;
    } else {
      EXPECT_EQ(valid, std::unexpected(Error::kDraftMalformed)) << c.name;
    }
  }
}

}  // namespace
}  // namespace tarnwick::spec_drafting
