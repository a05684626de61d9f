/*
 * Pins the table-driven JSON codec down to exact error texts. Each type under test gets a
 * json_table(Tag<T>) overload built from record, field, names, outer_tagged or inner_tagged.
 * read_text, to_compact, to_pretty and write_record_replacing all work from those tables. A record
 * reads from an object in any order or from an array in declaration order. An enumeration uses an
 * outer tag (a bare name or a single-key object) or an inner tag member. Messages follow a fixed
 * "invalid type / value / length, expected …" wording that the tests compare byte for byte.
 */
#include "base/json_record.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace tarnwick::base::json {
namespace {

// --- Records under test -------------------------------------------------------------------

struct RuntimeSelection {
  std::string harness;
  std::string provider;
  std::string provider_connection_id;
  std::string model;
  std::string reasoning_level;

  bool operator==(const RuntimeSelection&) const = default;
};

auto json_table(Tag<RuntimeSelection>) {
  using R = RuntimeSelection;
  // The record name appears in messages, the JSON keys may differ from member names, and the order
  // of the field() calls is both the array order and the write order.
  return record<R>("RuntimeSelectionDto", field("harness", &R::harness),
                   field("provider", &R::provider),
                   field("providerConnectionId", &R::provider_connection_id),
                   field("model", &R::model), field("reasoningLevel", &R::reasoning_level));
}

enum class Lifecycle { kActive, kArchived };

auto json_table(Tag<Lifecycle>) {
  // A name enumeration reads a bare string or a single key with a null value, and writes the bare
  // string.
  return names<Lifecycle>("GrillingLifecycle",
                          {{"active", Lifecycle::kActive}, {"archived", Lifecycle::kArchived}});
}

struct TurnRef {
  std::string thread_id;
  // turn defaults to 0 so that read_ok can fall back to T{}.
  std::uint32_t turn = 0;

  bool operator==(const TurnRef&) const = default;
};

auto json_table(Tag<TurnRef>) {
  return record<TurnRef>("QuestionTurnRef", field("thread_id", &TurnRef::thread_id),
                         field("turn", &TurnRef::turn));
}

// One field of every kind; the last two may be left off the end of an array.
struct Sample {
  std::string title;
  bool flag = false;
  std::uint16_t small = 0;
  std::uint32_t turn = 0;
  std::uint64_t counter = 0;
  std::optional<std::string> note;
  std::vector<std::uint32_t> numbers;
  Lifecycle lifecycle = Lifecycle::kActive;
  std::optional<TurnRef> source;
  std::string mode;
  std::optional<std::uint64_t> hidden;

  bool operator==(const Sample&) const = default;
};

auto json_table(Tag<Sample>) {
  using S = Sample;
  // mode fills "free" when absent. hidden fills nullopt when absent and is left out on write while
  // empty. These two defaults are what let the array form stop after nine elements.
  return record<S>("Sample", field("title", &S::title), field("flag", &S::flag),
                   field("small", &S::small), field("turn", &S::turn),
                   field("counter", &S::counter), field("note", &S::note),
                   field("numbers", &S::numbers), field("lifecycle", &S::lifecycle),
                   field("source", &S::source), field("mode", &S::mode).or_default("free"),
                   field("hidden", &S::hidden).or_default().omit_when_absent());
}

struct Settings {
  std::string theme;
  std::optional<std::string> font;
  std::uint32_t size = 0;

  bool operator==(const Settings&) const = default;
};

auto json_table(Tag<Settings>) {
  // strict() refuses any unknown key, and the message lists the expected keys.
  return record<Settings>("Settings", field("theme", &Settings::theme),
                          field("font", &Settings::font), field("size", &Settings::size))
      .strict();
}

struct Tolerant {
  std::string value;
  bool operator==(const Tolerant&) const = default;
};

auto json_table(Tag<Tolerant>) {
  // last_wins() lets a duplicate key replace the earlier value instead of being refused.
  // without_array_form() refuses an array outright.
  return record<Tolerant>("Tolerant", field("value", &Tolerant::value))
      .last_wins()
      .without_array_form();
}

// An outer-tag enumeration with every payload form.
struct Due {
  bool operator==(const Due&) const = default;
};
struct Running {
  std::string drive_id;
  bool operator==(const Running&) const = default;
};
struct Failed {
  std::string reason;
  std::optional<std::uint32_t> code;
  bool operator==(const Failed&) const = default;
};
struct Questions {
  std::vector<std::string> items;
  bool operator==(const Questions&) const = default;
};
using Status = std::variant<Due, Running, Failed, Questions>;

auto json_table(Tag<Running>) {
  return record<Running>("Running", field("drive_id", &Running::drive_id));
}
auto json_table(Tag<Failed>) {
  return record<Failed>("Failed", field("reason", &Failed::reason), field("code", &Failed::code));
}
auto json_table(Tag<Status>) {
  // unit<Due> is the bare name, and fields<> carries a record body. newtype makes the variant's
  // payload the single member's own value, so InitialQuestions holds a plain array; Questions
  // needs no table of its own.
  return outer_tagged<Status>("DriveStatus", unit<Due>("Due"), fields<Running>("Running"),
                              fields<Failed>("Failed"),
                              newtype("InitialQuestions", &Questions::items));
}

// An inner-tag enumeration whose variants refuse members they do not define.
struct Off {
  bool operator==(const Off&) const = default;
};
struct Github {
  std::string capability_id;
  bool operator==(const Github&) const = default;
};
struct Linear {
  std::string selection_id;
  bool operator==(const Linear&) const = default;
};
using Request = std::variant<Off, Github, Linear>;

// A strict record with no fields refuses every member, saying "there are no fields".
auto json_table(Tag<Off>) { return record<Off>("Off").strict(); }
auto json_table(Tag<Github>) {
  return record<Github>("Github", field("capabilityId", &Github::capability_id)).strict();
}
auto json_table(Tag<Linear>) {
  return record<Linear>("Linear", field("selectionId", &Linear::selection_id)).strict();
}
auto json_table(Tag<Request>) {
  // "state" is the tag key. In fields<Github>("github", "Github") the first name is the tag value,
  // and the second names the variant in messages as StrictSetSpecAutoPublicationRequest::Github.
  return inner_tagged<Request>("StrictSetSpecAutoPublicationRequest", "state",
                               fields<Off>("off", "Off"), fields<Github>("github", "Github"),
                               fields<Linear>("linear", "Linear"));
}

// An inner-tag enumeration that skips unknown members.
struct Initial {
  bool operator==(const Initial&) const = default;
};
struct Spawned {
  TurnRef source_turn;
  std::string reason;
  bool operator==(const Spawned&) const = default;
};
using Origin = std::variant<Initial, Spawned>;

auto json_table(Tag<Spawned>) {
  return record<Spawned>("Spawned", field("source_turn", &Spawned::source_turn),
                         field("reason", &Spawned::reason));
}
auto json_table(Tag<Origin>) {
  // These variants are not strict, so unknown members are skipped; see the tolerant-variant test.
  return inner_tagged<Origin>("ThreadOrigin", "kind", unit<Initial>("initial"),
                              fields<Spawned>("spawned"));
}

// --- Helpers ------------------------------------------------------------------------------

struct Refused {
  std::string text;
  std::string message;
};

template <class T>
void expect_refusals(std::initializer_list<Refused> cases) {
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto read = read_text<T>(c.text);
    ASSERT_FALSE(read.has_value());
    EXPECT_EQ(read.error().message, c.message);
  }
}

template <class T>
T read_ok(std::string_view text) {
  auto read = read_text<T>(text);
  EXPECT_TRUE(read.has_value()) << text << ": " << read.error().message;
  return read.value_or(T{});
}

const RuntimeSelection kSelection{"codex", "openai", "conn-1", "gpt", "high"};

// --- RuntimeSelectionDto ------------------------------------------------------------------

TEST(RuntimeSelectionReadTest, ObjectInAnyOrderSkipsUnknownMembersWhateverTheirValue) {
  // The unknown member "extra" appears twice with different values and is still skipped; only
  // known keys are checked for duplicates.
  EXPECT_EQ(read_ok<RuntimeSelection>(
                R"({"model":"gpt","harness":"codex","extra":{"deep":[1,{"x":null}]},)"
                R"("provider":"openai","reasoningLevel":"high","providerConnectionId":"conn-1",)"
                R"("extra":-1.5})"),
            kSelection);
}

TEST(RuntimeSelectionReadTest, ArrayOfFiveReadsInDeclarationOrder) {
  EXPECT_EQ(read_ok<RuntimeSelection>(R"(["codex","openai","conn-1","gpt","high"])"), kSelection);
}

TEST(RuntimeSelectionReadTest, RefusalsNameWhatIsWrong) {
  // A missing field is reported by the first absent one in declaration order. A short array names
  // the expected count, and a long one says "fewer elements". The null case has six elements but
  // fails on its second: elements are checked as they are read, before the length.
  expect_refusals<RuntimeSelection>({
      {R"({"harness":"codex","provider":"openai","model":"gpt","reasoningLevel":"high"})",
       "missing field `providerConnectionId`"},
      {R"({"model":"gpt","reasoningLevel":"high"})", "missing field `harness`"},
      {R"({"reasoningLevel":"high","harness":"c","model":"m"})", "missing field `provider`"},
      {R"({"harness":"codex","provider":"openai","providerConnectionId":"c","model":5,)"
       R"("reasoningLevel":"high"})",
       "invalid type: integer `5`, expected a string"},
      {R"({"harness":"a","harness":"b"})", "duplicate field `harness`"},
      {R"(["codex","openai","conn-1","gpt"])",
       "invalid length 4, expected struct RuntimeSelectionDto with 5 elements"},
      {R"([])", "invalid length 0, expected struct RuntimeSelectionDto with 5 elements"},
      {R"(["codex","openai","conn-1","gpt","high","extra"])",
       "invalid length 6, expected fewer elements in array"},
      {R"(["codex",null,"conn-1","gpt","high","extra"])", "invalid type: null, expected a string"},
      {R"("codex")", "invalid type: string \"codex\", expected struct RuntimeSelectionDto"},
      {R"(7)", "invalid type: integer `7`, expected struct RuntimeSelectionDto"},
      {R"(true)", "invalid type: boolean `true`, expected struct RuntimeSelectionDto"},
      {R"(null)", "invalid type: null, expected struct RuntimeSelectionDto"},
  });
}

TEST(RuntimeSelectionWriteTest, WritesEveryMemberInDeclarationOrder) {
  // Written keys follow declaration order, whatever order the text was read in.
  EXPECT_EQ(to_compact(kSelection).value(),
            R"({"harness":"codex","provider":"openai","providerConnectionId":"conn-1",)"
            R"("model":"gpt","reasoningLevel":"high"})");
}

// --- Field kinds --------------------------------------------------------------------------

constexpr std::string_view kSampleText =
    R"({"title":"t","flag":true,"small":65535,"turn":4294967295,)"
    R"("counter":18446744073709551615,"note":null,"numbers":[1,2],"lifecycle":"archived",)"
    R"("source":{"thread_id":"th","turn":3},"mode":"strict","hidden":7})";

// 65535, 4294967295 and 18446744073709551615 are the largest u16, u32 and u64 values.
TEST(FieldKindTest, ReadsEveryKindAtItsLimits) {
  const Sample sample = read_ok<Sample>(kSampleText);
  EXPECT_EQ(sample, (Sample{"t",
                            true,
                            65535,
                            4294967295u,
                            18446744073709551615u,
                            std::nullopt,
                            {1, 2},
                            Lifecycle::kArchived,
                            TurnRef{"th", 3},
                            "strict",
                            7}));
  // Writing gives the input back byte for byte, because it is compact, follows declaration order,
  // and includes hidden, which is present.
  EXPECT_EQ(to_compact(sample).value(), kSampleText);
}

// Members replaced with text written earlier keep the codec's order, keys and left-out members;
// a replaced value may be an array assembled from runs of elements.
TEST(WriteRecordReplacingTest, SplicesWrittenTextWhereTheCodecWouldWriteTheValue) {
  Sample sample = read_ok<Sample>(kSampleText);
  // hidden is cleared before the copy, so neither side writes it.
  sample.hidden.reset();
  Sample emptied = sample;
  emptied.numbers.clear();
  emptied.source.reset();
  const std::vector<std::string> runs = {"1", "", "2"};
  Writer writer;
  // The callback runs for each key in write order. Returning true means it wrote the value itself;
  // false lets the codec write the record's own value.
  write_record_replacing(writer, emptied, [&](std::string_view key, Writer& out) {
    if (key == "numbers") {
      out.begin_array();
      for (const auto& run : runs) {
        // An empty run is skipped, because an empty text is no value.
        if (!run.empty()) out.written_value(run);
      }
      out.end_array();
      return true;
    }
    if (key == "source") {
      out.written_value(to_compact(*sample.source).value());
      return true;
    }
    return false;
  });
  // The spliced numbers and source put back exactly what emptied lacks, so the output must equal
  // the original's text.
  EXPECT_EQ(std::move(writer).finish().value(), to_compact(sample).value());
}

TEST(FieldKindTest, RefusesValuesOfTheWrongTypeOrRange) {
  // Parses the sample, swaps one member's value and rewrites it, so each case differs from the
  // valid text in that member only.
  const auto with = [](std::string_view key, std::string_view value) {
    auto tree = parse(kSampleText).value();
    for (Member& member : tree.as_object()) {
      if (member.key == key) member.value = parse(value).value();
    }
    return to_compact(tree).value();
  };
  struct Case {
    std::string key;
    std::string value;
    std::string message;
  };
  // A fraction or exponent makes a float even when the value is whole ("1e3" shows as 1000.0). An
  // integer past the u64 range is read as a float, and "-0" reads as −0.0, so both fail as floats
  // rather than as range errors.
  const Case cases[] = {
      {"turn", "-1", "invalid value: integer `-1`, expected u32"},
      {"turn", "1.5", "invalid type: floating point `1.5`, expected u32"},
      {"turn", "1e3", "invalid type: floating point `1000.0`, expected u32"},
      {"turn", "1.0", "invalid type: floating point `1.0`, expected u32"},
      {"turn", "4294967296", "invalid value: integer `4294967296`, expected u32"},
      {"turn", "\"5\"", "invalid type: string \"5\", expected u32"},
      {"small", "65536", "invalid value: integer `65536`, expected u16"},
      {"counter", "18446744073709551616",
       "invalid type: floating point `18446744073709552000.0`, expected u64"},
      {"counter", "-0", "invalid type: floating point `-0.0`, expected u64"},
      {"flag", "1", "invalid type: integer `1`, expected a boolean"},
      {"title", "[]", "invalid type: sequence, expected a string"},
      {"note", "{}", "invalid type: map, expected a string"},
      {"numbers", "null", "invalid type: null, expected a sequence"},
      {"numbers", "[1,-2]", "invalid value: integer `-2`, expected u32"},
      {"source", "\"th\"", "invalid type: string \"th\", expected struct QuestionTurnRef"},
      {"source", "[\"th\"]", "invalid length 1, expected struct QuestionTurnRef with 2 elements"},
      {"lifecycle", "\"Archived\"", "unknown variant `Archived`, expected `active` or `archived`"},
      {"lifecycle", "3", "invalid type: integer `3`, expected string or map"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key + "=" + c.value);
    const auto read = read_text<Sample>(with(c.key, c.value));
    ASSERT_FALSE(read.has_value());
    EXPECT_EQ(read.error().message, c.message);
  }
}

TEST(FieldKindTest, AbsentOptionalsAndDefaults) {
  // note, source, mode and hidden are all absent, and lifecycle uses the single-key object form.
  const std::string minimal =
      R"({"title":"t","flag":false,"small":1,"turn":2,"counter":3,"numbers":[],)"
      R"("lifecycle":{"active":null}})";
  const Sample sample = read_ok<Sample>(minimal);
  EXPECT_EQ(sample.note, std::nullopt);
  EXPECT_EQ(sample.source, std::nullopt);
  EXPECT_EQ(sample.mode, "free");
  EXPECT_EQ(sample.hidden, std::nullopt);
  // Absent optionals are written as null, except the one that is left out while absent.
  EXPECT_EQ(to_compact(sample).value(),
            R"({"title":"t","flag":false,"small":1,"turn":2,"counter":3,"note":null,)"
            R"("numbers":[],"lifecycle":"active","source":null,"mode":"free"})");
}

TEST(FieldKindTest, ArrayFormStopsEarlyOnlyAfterTheLastRequiredValue) {
  // Nine elements reach source, and only mode and hidden may be left off.
  const std::string nine = R"(["t",true,1,2,3,null,[],"active",null)";
  const Sample sample = read_ok<Sample>(nine + "]");
  EXPECT_EQ(sample.mode, "free");
  EXPECT_EQ(read_ok<Sample>(nine + R"(,"m",5])").hidden, 5u);
  expect_refusals<Sample>({
      // An optional value without a default still needs its place.
      {R"(["t",true,1,2,3,null,[],"active"])",
       "invalid length 8, expected struct Sample with 11 elements"},
      {nine + R"(,"m",5,6])", "invalid length 12, expected fewer elements in array"},
  });
}

// --- Record options -----------------------------------------------------------------------

TEST(RecordOptionTest, StrictRecordRefusesUnknownMembers) {
  // An absent optional is not an unknown member, so strict reading still accepts it as nullopt.
  EXPECT_EQ(read_ok<Settings>(R"({"theme":"dark","size":3})"), (Settings{"dark", std::nullopt, 3}));
  expect_refusals<Settings>({
      {R"({"theme":"dark","size":3,"colour":1})",
       "unknown field `colour`, expected one of `theme`, `font`, `size`"},
  });
  expect_refusals<Github>(
      {{R"({"capabilityId":"c","x":1})", "unknown field `x`, expected `capabilityId`"}});
  expect_refusals<Off>({{R"({"x":1})", "unknown field `x`, there are no fields"}});
}

TEST(RecordOptionTest, LastWinsAndNoArrayForm) {
  EXPECT_EQ(read_ok<Tolerant>(R"({"value":"a","value":"b"})").value, "b");
  // The later duplicate replaces the earlier one but is still type-checked.
  expect_refusals<Tolerant>({
      {R"({"value":"a","value":5})", "invalid type: integer `5`, expected a string"},
      {R"(["a"])", "invalid type: sequence, expected struct Tolerant"},
  });
}

// --- Enumerations -------------------------------------------------------------------------

TEST(NameEnumTest, BareNameAndNullObjectReadTheSame) {
  EXPECT_EQ(read_ok<Lifecycle>(R"("archived")"), Lifecycle::kArchived);
  EXPECT_EQ(read_ok<Lifecycle>(R"({"archived":null})"), Lifecycle::kArchived);
  EXPECT_EQ(to_compact(Lifecycle::kArchived).value(), R"("archived")");
  expect_refusals<Lifecycle>({
      {R"("Active")", "unknown variant `Active`, expected `active` or `archived`"},
      {R"({"archived":1})", "invalid type: integer `1`, expected unit"},
      {R"({"archived":null,"active":null})", "invalid value: map, expected map with a single key"},
  });
}

TEST(OuterTagTest, ReadsEveryForm) {
  EXPECT_EQ(read_ok<Status>(R"("Due")"), Status(Due{}));
  EXPECT_EQ(read_ok<Status>(R"({"Due":null})"), Status(Due{}));
  // A record payload in an outer tag skips unknown members and also takes the array form.
  EXPECT_EQ(read_ok<Status>(R"({"Running":{"drive_id":"d","x":[]}})"), Status(Running{"d"}));
  EXPECT_EQ(read_ok<Status>(R"({"Running":["d"]})"), Status(Running{"d"}));
  // The missing optional code reads as nullopt in the object form.
  EXPECT_EQ(read_ok<Status>(R"({"Failed":{"reason":"r"}})"), Status(Failed{"r", std::nullopt}));
  EXPECT_EQ(read_ok<Status>(R"({"InitialQuestions":["a","b"]})"), Status(Questions{{"a", "b"}}));
}

TEST(OuterTagTest, Refusals) {
  // Variant names match case-sensitively. A bare name is refused for a variant that carries data,
  // and a null payload is refused for a record variant. The array form of Failed needs both
  // elements, although code may be absent from an object.
  expect_refusals<Status>({
      {R"("due")",
       "unknown variant `due`, expected one of `Due`, `Running`, `Failed`, `InitialQuestions`"},
      {R"({"DUE":null})",
       "unknown variant `DUE`, expected one of `Due`, `Running`, `Failed`, `InitialQuestions`"},
      {R"("Running")", "invalid type: unit variant, expected struct variant"},
      {R"("InitialQuestions")", "invalid type: unit variant, expected newtype variant"},
      {R"({"Running":{"drive_id":"d"},"Due":null})",
       "invalid value: map, expected map with a single key"},
      {R"({})", "invalid value: map, expected map with a single key"},
      {R"({"Due":{}})", "invalid type: map, expected unit"},
      {R"({"Running":null})", "invalid type: null, expected struct variant DriveStatus::Running"},
      {R"({"Running":[]})",
       "invalid length 0, expected struct variant DriveStatus::Running with 1 element"},
      {R"({"Failed":["r"]})",
       "invalid length 1, expected struct variant DriveStatus::Failed with 2 elements"},
      {R"({"Running":{}})", "missing field `drive_id`"},
      {R"({"Running":{"drive_id":"a","drive_id":"b"}})", "duplicate field `drive_id`"},
      {R"({"InitialQuestions":null})", "invalid type: null, expected a sequence"},
      {R"(5)", "invalid type: integer `5`, expected string or map"},
      {R"([])", "invalid type: sequence, expected string or map"},
  });
}

TEST(OuterTagTest, WritesBareNamesAndSingleKeyObjects) {
  EXPECT_EQ(to_compact(Status(Due{})).value(), R"("Due")");
  EXPECT_EQ(to_compact(Status(Running{"d"})).value(), R"({"Running":{"drive_id":"d"}})");
  EXPECT_EQ(to_compact(Status(Failed{"r", 2})).value(), R"({"Failed":{"reason":"r","code":2}})");
  EXPECT_EQ(to_compact(Status(Questions{{"q"}})).value(), R"({"InitialQuestions":["q"]})");
}

TEST(InnerTagTest, StrictRequestReadsObjectAndArrayForms) {
  // The tag may sit anywhere in the object. The array form puts the tag first and then the fields
  // in order.
  EXPECT_EQ(read_ok<Request>(R"({"state":"off"})"), Request(Off{}));
  EXPECT_EQ(read_ok<Request>(R"({"capabilityId":"c","state":"github"})"), Request(Github{"c"}));
  EXPECT_EQ(read_ok<Request>(R"({"state":"linear","selectionId":"s"})"), Request(Linear{"s"}));
  EXPECT_EQ(read_ok<Request>(R"(["off"])"), Request(Off{}));
  EXPECT_EQ(read_ok<Request>(R"(["github","c"])"), Request(Github{"c"}));
}

TEST(InnerTagTest, StrictRequestRefusals) {
  // An empty array lacks even the tag. In the array form, lengths count the elements after the
  // tag, so ["off","x","y"] reports 2 against 0 and ["github"] reports 0.
  expect_refusals<Request>({
      {R"({"state":"off","capabilityId":"c"})",
       "unknown field `capabilityId`, there are no fields"},
      {R"({"state":"github","capabilityId":"c","selectionId":"s"})",
       "unknown field `selectionId`, expected `capabilityId`"},
      {R"({"capabilityId":"c"})", "missing field `state`"},
      {R"({"state":"github"})", "missing field `capabilityId`"},
      {R"({"state":"off","state":"off"})", "duplicate field `state`"},
      {R"({"state":5})", "invalid type: integer `5`, expected variant identifier"},
      {R"({"state":"Github","capabilityId":"c"})",
       "unknown variant `Github`, expected one of `off`, `github`, `linear`"},
      {R"({"state":"github","capabilityId":5})", "invalid type: integer `5`, expected a string"},
      {R"("off")",
       "invalid type: string \"off\", expected internally tagged enum "
       "StrictSetSpecAutoPublicationRequest"},
      {R"([])", "missing field `state`"},
      {R"(["off","x","y"])", "invalid length 2, expected 0 elements in sequence"},
      {R"(["github"])",
       "invalid length 0, expected struct variant "
       "StrictSetSpecAutoPublicationRequest::Github with 1 element"},
      {R"(["linear","a","b"])", "invalid length 2, expected 1 element in sequence"},
  });
}

TEST(InnerTagTest, TagIsWrittenFirstAndUnitVariantsAlone) {
  // The tag is written first, and a unit variant is written as the tag alone.
  EXPECT_EQ(to_compact(Request(Off{})).value(), R"({"state":"off"})");
  EXPECT_EQ(to_compact(Request(Github{"c"})).value(), R"({"state":"github","capabilityId":"c"})");
  EXPECT_EQ(to_compact(Origin(Spawned{{"t", 1}, "why"})).value(),
            R"({"kind":"spawned","source_turn":{"thread_id":"t","turn":1},"reason":"why"})");
}

TEST(InnerTagTest, TolerantVariantsSkipUnknownMembers) {
  // Tolerant variants skip unknown members wherever they sit, and a nested record may use its
  // array form.
  EXPECT_EQ(read_ok<Origin>(R"({"kind":"initial","extra":1})"), Origin(Initial{}));
  EXPECT_EQ(read_ok<Origin>(R"({"reason":"r","x":{},"kind":"spawned","source_turn":["t",2]})"),
            Origin(Spawned{{"t", 2}, "r"}));
  expect_refusals<Origin>({
      {R"({"kind":"Initial"})", "unknown variant `Initial`, expected `initial` or `spawned`"},
      {R"({"kind":"spawned","reason":"r"})", "missing field `source_turn`"},
  });
}

// --- Round trips --------------------------------------------------------------------------

TEST(RoundTripTest, WrittenValuesReadBackEqual) {
  const Sample sample{
      "a\"\t\x01\x7f/\xc3\xa9", true, 1,           2, 3, "note", {4, 5}, Lifecycle::kActive,
      TurnRef{"x", 9},          "m",  std::nullopt};
  // The title needs escaping and holds a multibyte sequence, and each text must read back equal in
  // both compact and pretty output.
  for (const auto& text : {to_compact(sample).value(), to_pretty(sample).value()}) {
    EXPECT_EQ(read_ok<Sample>(text), sample);
  }
  for (const Status& status :
       {Status(Due{}), Status(Running{"r"}), Status(Failed{"f", 1}), Status(Questions{{}})}) {
    EXPECT_EQ(read_ok<Status>(to_compact(status).value()), status);
  }
  for (const Request& request : {Request(Off{}), Request(Github{"g"}), Request(Linear{"l"})}) {
    EXPECT_EQ(read_ok<Request>(to_compact(request).value()), request);
  }
}

TEST(RoundTripTest, ExtraKeyIsDroppedOnRewrite) {
  const auto selection = read_ok<RuntimeSelection>(
      R"({"harness":"h","provider":"p","x":1,"providerConnectionId":"c","model":"m",)"
      R"("reasoningLevel":"r"})");
  // The unknown member is not kept, so rewriting drops it.
  EXPECT_EQ(to_compact(selection).value(),
            R"({"harness":"h","provider":"p","providerConnectionId":"c","model":"m",)"
            R"("reasoningLevel":"r"})");
}

TEST(RoundTripTest, NestedRecordCompactAndPrettyAreByteExact) {
  const Spawned spawned{{"t", 1}, "why"};
  EXPECT_EQ(to_compact(spawned).value(),
            R"({"source_turn":{"thread_id":"t","turn":1},"reason":"why"})");
  // Pretty output indents by two spaces, writes ": " after keys and ends with no newline.
  EXPECT_EQ(to_pretty(spawned).value(),
            "{\n"
            "  \"source_turn\": {\n"
            "    \"thread_id\": \"t\",\n"
            "    \"turn\": 1\n"
            "  },\n"
            "  \"reason\": \"why\"\n"
            "}");
}

TEST(RoundTripTest, WriterRefusesInvalidUtf8InARecord) {
  // A byte that is not valid UTF-8 makes the whole write fail instead of producing text.
  const auto text = to_compact(RuntimeSelection{"\xff", "p", "c", "m", "r"});
  ASSERT_FALSE(text.has_value());
  EXPECT_EQ(text.error().message, "string is not valid UTF-8");
}

}  // namespace
}  // namespace tarnwick::base::json
