/*
 * Checks the JSON readers for the runtime selection record, the update-runtime request and the
 * strict auto-publication request against exact outcomes. Each case parses text with json::parse
 * and runs one reader through read_with, then compares either the record read or the reader's
 * message word for word. Any change in a reader's accepted forms or in its wording fails here.
 * Each record accepts an object keyed by field name and an array in field order. The refusal
 * tables cover wrong value types, missing fields, wrong array lengths and unknown tags.
 */
#include <gtest/gtest.h>

#include "contract/contract.h"
#include "contract/requests.h"

namespace tarnwick::contract {
namespace {

// A parse failure gets the prefix "unparsable: " so it can never equal a reader's refusal. A
// reader error is passed on as its bare message, which is the text the refusal tables compare
// against. T is given explicitly because it cannot be deduced from Read.
template <class T, class Read>
std::expected<T, std::string> read_with(Read read, std::string_view text) {
  auto value = json::parse(text);
  if (!value) return std::unexpected("unparsable: " + value.error().message);
  auto record = read(*value);
  if (!record) return std::unexpected(record.error().message);
  return *record;
}

std::expected<RuntimeSelectionDto, std::string> read_selection(std::string_view text) {
  return read_with<RuntimeSelectionDto>(read_runtime_selection, text);
}

std::expected<StrictSetSpecAutoPublicationRequest, std::string> read_request(
    std::string_view text) {
  return read_with<StrictSetSpecAutoPublicationRequest>(read_set_spec_auto_publication_request,
                                                        text);
}

// One refused input and the exact message its reader must return for it.
struct Refusal {
  std::string text;
  std::string message;
};

// Field values in the array form's order: harness, provider, providerConnectionId, model,
// reasoningLevel. Every accepted selection text below, including the one nested in the update
// request, must read to this record.
const RuntimeSelectionDto kSelectionDto{"codex", "openai_subscription", "p-1", "gpt-5-codex",
                                        "high"};

// The ordered object, the shuffled object with unknown members and the array must all read to the
// same record.
TEST(RuntimeSelectionReaderTest, ReadsTheObjectAndArrayForms) {
  const std::string accepted[] = {
      R"({"harness":"codex","provider":"openai_subscription","providerConnectionId":"p-1",)"
      R"("model":"gpt-5-codex","reasoningLevel":"high"})",
      // Any order, and members the record does not define are skipped whatever their value.
      R"({"reasoningLevel":"high","extra":{"deep":[1,null]},"model":"gpt-5-codex",)"
      R"("providerConnectionId":"p-1","provider":"openai_subscription","harness":"codex",)"
      R"("other":1.5})",
      R"(["codex","openai_subscription","p-1","gpt-5-codex","high"])",
  };
  for (const auto& text : accepted) {
    SCOPED_TRACE(text);
    const auto read = read_selection(text);
    // ASSERT rather than EXPECT, because *read on the next line is only valid when a value is
    // present. A failure ends the whole test, not just this text.
    ASSERT_TRUE(read.has_value()) << read.error();
    EXPECT_EQ(*read, kSelectionDto);
  }
}

// Missing fields are reported in field order: with only harness, provider, model and
// reasoningLevel given, providerConnectionId is the one named. A wrongly typed value is reported
// ahead of missing fields, as {"harness":null} shows. A short array states the full count of 5,
// and a long one gives its own length with "fewer elements". A value that is neither object nor
// array names the struct.
TEST(RuntimeSelectionReaderTest, RefusalsGiveTheExactTexts) {
  const Refusal cases[] = {
      {R"({"harness":"codex","provider":"x","model":"m","reasoningLevel":"high"})",
       "missing field `providerConnectionId`"},
      {R"({"model":"m"})", "missing field `harness`"},
      {R"({"harness":"codex","reasoningLevel":"high"})", "missing field `provider`"},
      {R"({})", "missing field `harness`"},
      {R"({"harness":"codex","provider":"x","providerConnectionId":"p","model":5,)"
       R"("reasoningLevel":"high"})",
       "invalid type: integer `5`, expected a string"},
      {R"({"harness":null})", "invalid type: null, expected a string"},
      {R"({"providerConnectionId":["p"]})", "invalid type: sequence, expected a string"},
      {R"({"reasoningLevel":{"a":1}})", "invalid type: map, expected a string"},
      {R"({"harness":true})", "invalid type: boolean `true`, expected a string"},
      {R"({"harness":1.5})", "invalid type: floating point `1.5`, expected a string"},
      {R"(["codex","openai_subscription","p-1","gpt-5-codex"])",
       "invalid length 4, expected struct RuntimeSelectionDto with 5 elements"},
      {R"([])", "invalid length 0, expected struct RuntimeSelectionDto with 5 elements"},
      {R"(["codex","openai_subscription","p-1","gpt-5-codex","high","extra"])",
       "invalid length 6, expected fewer elements in array"},
      {R"(["codex","openai_subscription",7,"gpt-5-codex","high"])",
       "invalid type: integer `7`, expected a string"},
      {R"("codex")", R"(invalid type: string "codex", expected struct RuntimeSelectionDto)"},
      {R"(12)", "invalid type: integer `12`, expected struct RuntimeSelectionDto"},
      {R"(-3)", "invalid type: integer `-3`, expected struct RuntimeSelectionDto"},
      {R"(false)", "invalid type: boolean `false`, expected struct RuntimeSelectionDto"},
      {R"(null)", "invalid type: null, expected struct RuntimeSelectionDto"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto read = read_selection(c.text);
    ASSERT_FALSE(read.has_value());
    EXPECT_EQ(read.error(), c.message);
  }
}

// The nested selection may take the array form inside an object, and the object form inside an
// array. A nested refusal comes back unchanged, with no prefix naming the outer field.
TEST(RuntimeSelectionReaderTest, UpdateRuntimeRequestCarriesTheSelectionAndItsErrors) {
  const auto read_update = [](std::string_view text) {
    return read_with<UpdateRuntimeRequest>(read_update_runtime_request, text);
  };
  const auto read = read_update(
      R"({"storeConnectionId":"s-1","grillingId":"9b2e4c6a-1d3f-4a5b-8c7d-0e1f2a3b4c5d",)"
      R"("runtimeSelection":["codex","openai_subscription","p-1","gpt-5-codex","high"],)"
      R"("ignored":0})");
  ASSERT_TRUE(read.has_value()) << read.error();
  EXPECT_EQ(*read,
            (UpdateRuntimeRequest{"s-1", *base::parse_uuid("9b2e4c6a-1d3f-4a5b-8c7d-0e1f2a3b4c5d"),
                                  kSelectionDto}));
  EXPECT_EQ(
      read_update(R"(["s-1","9b2e4c6a-1d3f-4a5b-8c7d-0e1f2a3b4c5d",{"harness":"codex"}])").error(),
      "missing field `provider`");
  // "g-1" reaches the UUID parser and fails on its length of 3 characters. That error surfaces
  // before the absent runtimeSelection is reported.
  EXPECT_EQ(read_update(R"({"storeConnectionId":"s-1","grillingId":"g-1"})").error(),
            "UUID parsing failed: invalid length 3, expected 32 hex digits or a hyphenated, "
            "braced or URN form");
  // With both earlier fields valid, the last field's absence is the error left to report.
  EXPECT_EQ(
      read_update(
          R"({"storeConnectionId":"s-1","grillingId":"9b2e4c6a-1d3f-4a5b-8c7d-0e1f2a3b4c5d"})")
          .error(),
      "missing field `runtimeSelection`");
}

// The tag is the "state" member in the object form and the first element in the array form. The
// variant's one value, if any, follows it. Key order does not matter, and an empty selectionId is
// read as given.
TEST(SetSpecAutoPublicationReaderTest, ReadsEveryVariantInBothForms) {
  using R = StrictSetSpecAutoPublicationRequest;
  const std::pair<std::string, R> cases[] = {
      {R"({"state":"off"})", SetSpecAutoPublicationOff{}},
      {R"({"state":"github","capabilityId":"cap-1"})", SetSpecAutoPublicationGithub{"cap-1"}},
      {R"({"capabilityId":"cap-1","state":"github"})", SetSpecAutoPublicationGithub{"cap-1"}},
      {R"({"state":"linear","selectionId":"sel-1"})", SetSpecAutoPublicationLinear{"sel-1"}},
      {R"({"selectionId":"","state":"linear"})", SetSpecAutoPublicationLinear{""}},
      {R"(["off"])", SetSpecAutoPublicationOff{}},
      {R"(["github","cap-1"])", SetSpecAutoPublicationGithub{"cap-1"}},
      {R"(["linear","sel-1"])", SetSpecAutoPublicationLinear{"sel-1"}},
  };
  for (const auto& [text, expected] : cases) {
    SCOPED_TRACE(text);
    const auto read = read_request(text);
    ASSERT_TRUE(read.has_value()) << read.error();
    EXPECT_EQ(*read, expected);
  }
}

// An empty array reports the missing tag, not a length. For an array, the length in a message
// counts only the elements after the tag. ["github","cap-1","x"] has 2 where 1 is expected, and
// ["github"] has 0, which is reported against the struct variant. Tag matching is case-sensitive,
// so "GitHub" and "Off" are unknown variants.
TEST(SetSpecAutoPublicationReaderTest, RefusalsGiveTheExactTexts) {
  // Non-object, non-array values name this enum in their message.
  const std::string kEnum = "internally tagged enum StrictSetSpecAutoPublicationRequest";
  const Refusal cases[] = {
      // Not an object or array.
      {R"("off")", R"(invalid type: string "off", expected )" + kEnum},
      {R"(null)", "invalid type: null, expected " + kEnum},
      {R"(3)", "invalid type: integer `3`, expected " + kEnum},
      {R"(true)", "invalid type: boolean `true`, expected " + kEnum},
      // The tag.
      {R"({})", "missing field `state`"},
      {R"({"capabilityId":"cap-1"})", "missing field `state`"},
      {R"({"state":1})", "invalid type: integer `1`, expected variant identifier"},
      {R"({"state":null})", "invalid type: null, expected variant identifier"},
      {R"({"state":"GitHub","capabilityId":"cap-1"})",
       "unknown variant `GitHub`, expected one of `off`, `github`, `linear`"},
      {R"({"state":"on"})", "unknown variant `on`, expected one of `off`, `github`, `linear`"},
      // Members of the chosen variant.
      {R"({"state":"off","capabilityId":"cap-1"})",
       "unknown field `capabilityId`, there are no fields"},
      {R"({"extra":null,"state":"off"})", "unknown field `extra`, there are no fields"},
      {R"({"state":"github","capabilityId":"cap-1","selectionId":"sel-1"})",
       "unknown field `selectionId`, expected `capabilityId`"},
      {R"({"state":"linear","capabilityId":"cap-1"})",
       "unknown field `capabilityId`, expected `selectionId`"},
      {R"({"state":"github"})", "missing field `capabilityId`"},
      {R"({"state":"linear"})", "missing field `selectionId`"},
      {R"({"state":"github","capabilityId":7})", "invalid type: integer `7`, expected a string"},
      {R"({"state":"linear","selectionId":null})", "invalid type: null, expected a string"},
      // The array form.
      {R"([])", "missing field `state`"},
      {R"([2])", "invalid type: integer `2`, expected variant identifier"},
      {R"(["Off"])", "unknown variant `Off`, expected one of `off`, `github`, `linear`"},
      {R"(["off","x"])", "invalid length 1, expected 0 elements in sequence"},
      {R"(["off","x","y"])", "invalid length 2, expected 0 elements in sequence"},
      {R"(["github"])",
       "invalid length 0, expected struct variant StrictSetSpecAutoPublicationRequest::Github "
       "with 1 element"},
      {R"(["linear"])",
       "invalid length 0, expected struct variant StrictSetSpecAutoPublicationRequest::Linear "
       "with 1 element"},
      {R"(["github","cap-1","x"])", "invalid length 2, expected 1 element in sequence"},
      {R"(["linear","a","b","c"])", "invalid length 3, expected 1 element in sequence"},
      {R"(["github",5])", "invalid type: integer `5`, expected a string"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto read = read_request(c.text);
    ASSERT_FALSE(read.has_value());
    EXPECT_EQ(read.error(), c.message);
  }
}

}  // namespace
}  // namespace tarnwick::contract
