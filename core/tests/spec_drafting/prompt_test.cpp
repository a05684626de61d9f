// The prompt and schema against golden files written by tests/tools/spec_golden.py, which builds
// them without this code; the answer reader; the connection check.

#include "spec_drafting/prompt.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "support/child_test_support.h"
#include "base/hash.h"

namespace tarnwick::spec_drafting {
namespace {

using Error = SpecGenerationError;

// Returns the named golden file's contents, passing __FILE__ so the file is found from this test's
// source path.
std::string golden(std::string_view name) { return tarnwick::test_support::golden_file(__FILE__, name); }

// File name to lower-case hex SHA-256, from golden/sha256.txt.
std::map<std::string, std::string> golden_hashes() {
  // Each line holds 64 hex characters, two separator characters, then the file name, so the name
  // starts at offset 66; a line shorter than 66 makes substr throw, and a repeated name keeps its
  // last hash.
  std::map<std::string, std::string> out;
  std::istringstream lines(golden("sha256.txt"));
  for (std::string line; std::getline(lines, line);) {
    out[line.substr(66)] = line.substr(0, 64);
  }
  return out;
}

// Must give the same lower-case hex as sha256.txt, or every hash comparison below fails.
std::string hex_sha256(std::string_view bytes) { return base::to_hex(base::sha256(bytes)); }

SpecContextDocument document(std::string path, std::string contents) {
  auto made = SpecContextDocument::make(std::move(path), std::move(contents));
  // Records a failure when make refuses the path or contents, so a bad fixture shows up at its
  // source.
  EXPECT_TRUE(made.has_value());
  return std::move(*made);
}

// The same packs as tests/tools/spec_golden.py.
SpecContextPack no_documents_pack() {
  // An empty document list, which renders as "documents":[] (checked at the end of the first
  // test).
  return *SpecContextPack::make(
      R"({"decisions":[{"question":"Which format?","answer":"CSV only"}]})",
      "Ship the CSV importer.\n", {});
}

SpecContextPack escaped_documents_pack() {
  // Exercises JSON escaping: quotes, backslash, CR/LF, tab, control bytes 0x01, 0x1f, backspace
  // and form feed, DEL, accented and CJK text, a character outside the BMP, and U+2028, in both
  // the source text and the documents.
  return *SpecContextPack::make(
      R"({"decisions":[{"question":"Quote \"it\"?","answer":"yes"}]})",
      "He said \"ship it\" \\ now/later\nline two\r\n\ttabbed\x01\x1f\b\f\x7f "
      "\u00fcn\u00efc\u00f8d\u00e9 \u2014 \u65e5\u672c\u8a9e \U0001F600\u2028end",
      {document("docs/adr/0001.md", "# ADR 1\n\nUse \"CSV\".\n"),
       document("README.md", "Read me\\\n")});
}

TEST(SpecPrompt, MatchesTheGoldenBytesAndHashes) {
  const auto hashes = golden_hashes();
  // Four entries: the prefix, the schema and the two rendered prompts.
  ASSERT_EQ(hashes.size(), 4u);

  // The prefix ends in "Bounded source:" and a line feed, so the pack's JSON follows straight
  // after it.
  EXPECT_EQ(prompt_prefix().size(), 900u);
  EXPECT_TRUE(prompt_prefix().ends_with("\n\nBounded source:\n"));
  EXPECT_EQ(prompt_prefix(), golden("prompt_prefix.txt"));
  EXPECT_EQ(hex_sha256(prompt_prefix()), hashes.at("prompt_prefix.txt"));
  EXPECT_EQ(output_schema(), golden("output_schema.json"));
  EXPECT_EQ(hex_sha256(output_schema()), hashes.at("output_schema.json"));

  const std::pair<const char*, SpecContextPack> packs[] = {
      {"prompt_no_documents.txt", no_documents_pack()},
      {"prompt_escaped_documents.txt", escaped_documents_pack()},
  };
  for (const auto& [name, pack] : packs) {
    SCOPED_TRACE(name);
    auto prompt = render_prompt(pack);
    ASSERT_TRUE(prompt.has_value());
    EXPECT_EQ(*prompt, golden(name));
    EXPECT_EQ(hex_sha256(*prompt), hashes.at(name));
    // The prompt is the prefix followed by the pack's JSON, with nothing added between or after.
    EXPECT_EQ(*prompt, std::string(prompt_prefix()) + *pack.json());
    // The prefix's closing "\n\nBounded source:\n" alone supplies three line feeds, so the total
    // of 3 means the prefix has no others and the pack's JSON has no raw line feeds: the escaped
    // pack's \n and \r\n must come out as escapes.
    EXPECT_EQ(std::count(prompt->begin(), prompt->end(), '\n'), 3);
  }
  EXPECT_TRUE(render_prompt(no_documents_pack())->ends_with(R"(,"documents":[]})"));
}

TEST(SpecPrompt, APackThatCannotBeWrittenIsAnInvalidContext) {
  // "\xc3" is a UTF-8 lead byte with no continuation byte; make accepts it, but render_prompt
  // refuses to write it out.
  auto pack = SpecContextPack::make("source", "outcome", {document("a.md", "bad \xc3 byte")});
  ASSERT_TRUE(pack.has_value());
  EXPECT_EQ(render_prompt(*pack), std::unexpected(Error::kInvalidContext));
}

TEST(ParseGeneratedSpec, ReadsStrictlyThenValidates) {
  std::string three_byte_body;
  // 65,410 copies of a three-byte character give 196,230 bytes, and the case expects the draft to
  // be refused.
  for (int i = 0; i < 65'410; ++i) three_byte_body += "\u65e5";
  struct Case {
    const char* name;
    std::string answer;
    std::expected<GeneratedSpec, Error> parsed;
  };
  // One trailing line feed after the object is allowed but any further character is not; title and
  // body are trimmed, a two-element array is read as title then body, extra members are refused,
  // and a body that trims to empty is refused.
  const Case cases[] = {
      {"object then line feed", "{\"title\":\"T\",\"body\":\"B\"}\n", GeneratedSpec{"T", "B"}},
      {"object then another character", "{\"title\":\"T\",\"body\":\"B\"}\n.",
       std::unexpected(Error::kDraftMalformed)},
      {"trimmed", R"({"title":"  T\n","body":"\tB "})", GeneratedSpec{"T", "B"}},
      {"array of two", R"(["T","B"])", GeneratedSpec{"T", "B"}},
      {"third member", R"({"title":"T","body":"B","x":1})",
       std::unexpected(Error::kDraftMalformed)},
      {"blank body", R"({"title":"T","body":"  "})", std::unexpected(Error::kDraftMalformed)},
      {"65,410 characters over 65,410 bytes",
       "{\"title\":\"T\",\"body\":\"" + three_byte_body + "\"}",
       std::unexpected(Error::kDraftMalformed)},
      {"not JSON", "title: T", std::unexpected(Error::kDraftMalformed)},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_generated_spec(c.answer), c.parsed) << c.name;
}

TEST(ValidateSpecConnection, ChecksHarnessThenIdThenKind) {
  using Kind = config::ProviderConnectionKind;
  constexpr const char* kId = "c0ffee00-0000-4000-8000-0000000000aa";
  // Model "m", high reasoning and the folder "/work" are fixed, so only the harness, the provider
  // and the connection id vary between cases.
  auto request = [&](std::string harness, harness::Provider provider, std::string id) {
    return SpecGenerationRequest{
        harness::RuntimeSelection{std::move(harness), provider, std::move(id), "m", harness::ReasoningLevel::kHigh},
        "/work", no_documents_pack()};
  };
  struct Case {
    const char* name;
    SpecGenerationRequest request;
    config::ProviderConnection connection;
    std::string_view harness;
    std::expected<void, Error> result;
  };
  // Each connection is {kind, key, id}; subscriptions carry no key. The case list shows the check
  // order: the harness name, compared with exact case, then the id, compared exactly including
  // letter case, then the kind.
  const Case cases[] = {
      {"claude subscription", request("claude", harness::Provider::kAnthropicSubscription, kId),
       {Kind::kAnthropicSubscription, std::nullopt, kId}, "claude", {}},
      {"claude api key", request("claude", harness::Provider::kAnthropicApiKey, kId),
       {Kind::kAnthropicApiKey, "k", kId}, "claude", {}},
      {"codex openrouter", request("codex", harness::Provider::kOpenRouter, kId),
       {Kind::kOpenRouterApiKey, "k", kId}, "codex", {}},
      {"codex request against claude", request("codex", harness::Provider::kOpenAiSubscription, kId),
       {Kind::kOpenAiSubscription, std::nullopt, kId}, "claude",
       std::unexpected(Error::kHarnessUnsupported)},
      {"harness name case", request("Claude", harness::Provider::kAnthropicSubscription, kId),
       {Kind::kAnthropicSubscription, std::nullopt, kId}, "claude",
       std::unexpected(Error::kHarnessUnsupported)},
      {"harness before id", request("codex", harness::Provider::kAnthropicSubscription, "other"),
       {Kind::kOpenAiSubscription, std::nullopt, kId}, "claude",
       std::unexpected(Error::kHarnessUnsupported)},
      {"id differs in letter case",
       request("claude", harness::Provider::kAnthropicSubscription, "C0FFEE00-0000-4000-8000-0000000000AA"),
       {Kind::kAnthropicSubscription, std::nullopt, kId}, "claude",
       std::unexpected(Error::kConnectionMismatch)},
      {"id before kind", request("claude", harness::Provider::kAnthropicSubscription, "other"),
       {Kind::kOpenAiSubscription, std::nullopt, kId}, "claude",
       std::unexpected(Error::kConnectionMismatch)},
      {"kind differs", request("claude", harness::Provider::kAnthropicApiKey, kId),
       {Kind::kAnthropicSubscription, std::nullopt, kId}, "claude",
       std::unexpected(Error::kCredentialUnsupported)},
      {"matching kind the harness cannot use",
       request("claude", harness::Provider::kOpenAiSubscription, kId),
       {Kind::kOpenAiSubscription, std::nullopt, kId}, "claude", {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(validate_spec_connection(c.request, c.connection, c.harness), c.result) << c.name;
  }
}

}  // namespace
}  // namespace tarnwick::spec_drafting
