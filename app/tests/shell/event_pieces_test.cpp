/*
 * Checks EventPieces, which turns each named event's JSON payload into a script for the page, and
 * top_level_lists, which finds the arrays directly inside a JSON object. Page plays the page's
 * side: it parses each script, rebuilds the payload from the pieces the script spells out or names
 * by id, and keeps one generation of pieces per event name. Sender wires one EventPieces to one
 * Page. The tests emit sequences of payloads and check that each arrives whole, how many pieces
 * had to be spelled, and that a page that missed an event is put right by resend or after forget.
 */
#include "shell/event_pieces.h"

#include <gtest/gtest.h>

#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace tarnwick::shell {
namespace {

using nlohmann::json;

// Every script starts with one of these two heads; run tells the forms apart by the pieced one.
constexpr std::string_view kPiecedHead = "window.__TARNWICK__ && window.__TARNWICK__._emitPieces(";
constexpr std::string_view kWholeHead = "window.__TARNWICK__ && window.__TARNWICK__._emit(";

// What the page's host object does with the scripts, written again from the wire form: it keeps
// the pieces of the last generation it read and rebuilds each payload.
struct Page {
  // Per event name, the generation last read and its pieces by id. Only the pieces that script
  // used are kept, so a piece dropped from one payload has to be spelled again if it comes back.
  std::map<std::string, std::pair<std::uint64_t, std::map<std::uint64_t, json>>> held;
  std::vector<json> received;
  std::size_t spelled = 0;  // new pieces in the last script
  // Set when a script builds on a generation or a piece the page does not hold; stays set until a
  // test clears it.
  bool asked_again = false;

  void run(const std::string& script) {
    ASSERT_TRUE(script.ends_with(");")) << script;
    const bool pieced = script.starts_with(kPiecedHead);
    const std::string_view head = pieced ? kPiecedHead : kWholeHead;
    ASSERT_TRUE(script.starts_with(head)) << script;
    // Drops the head and the closing ");", leaving the comma-separated arguments. Wrapped in
    // brackets they parse as one JSON array, e.g. "w",3,2,{...} becomes ["w",3,2,{...}].
    const std::string args = script.substr(head.size(), script.size() - head.size() - 2);
    const json call = json::parse("[" + args + "]");
    const std::string event = call[0];
    spelled = 0;
    // The whole form carries the payload itself as the second argument.
    if (!pieced) {
      received.push_back(call[1]);
      return;
    }
    const std::uint64_t generation = call[1];
    const std::uint64_t base = call[2];
    json shape = call[3];
    std::map<std::uint64_t, json> last;
    // A base of 0 builds on nothing. Any other base must equal the generation held for this event,
    // or the page drops that event's pieces and asks again.
    if (base != 0) {
      const auto found = held.find(event);
      if (found == held.end() || found->second.first != base) {
        asked_again = true;
        held.erase(event);
        return;
      }
      last = found->second.second;
    }
    std::map<std::uint64_t, json> pieces;
    // Only arrays directly under the object hold pieces; anything else, such as the list nested in
    // "effects", arrives as written.
    for (auto& [key, value] : shape.items()) {
      if (!value.is_array()) continue;
      for (auto& entry : value) {
        // A number names a piece: first one already met in this script (an element listed twice),
        // then one of the last generation.
        if (entry.is_number()) {
          const std::uint64_t id = entry;
          if (pieces.contains(id)) {
            entry = pieces[id];
          } else if (last.contains(id)) {
            entry = last[id];
          } else {
            asked_again = true;
            held.erase(event);
            return;
          }
          // Pieces named by id are recorded too, so the next generation can name them again.
          pieces[id] = entry;
        } else {
          ASSERT_TRUE(entry.is_array() && entry.size() == 2) << entry;
          ++spelled;
          pieces[entry[0].get<std::uint64_t>()] = entry[1];
          // The copy is taken before the assignment because entry[1] lives inside entry.
          entry = json(entry[1]);
        }
      }
    }
    // Replaces the whole generation, which is why unused pieces are forgotten.
    held[event] = {generation, std::move(pieces)};
    received.push_back(std::move(shape));
  }
};

struct Sender {
  EventPieces pieces;
  Page page;

  void emit(const std::string& payload, std::string_view event = "w") {
    pieces.emit(event, payload, [&](std::string script) { page.run(script); });
  }
};

// The body goes in unescaped, so callers escape its quotes. Each thread text holds an escaped
// quote, brackets inside a string and an escaped backslash.
std::string grilling(int id, std::string_view body) {
  return R"({"id":"g)" + std::to_string(id) + R"(","body":")" + std::string(body) +
         R"(","threads":[{"q":"Which \"store\"? [a]"},{"q":"\\"}]})";
}

// Two top-level lists, "grillings" and "pinned", and a list nested under "effects" that is not
// one.
std::string workspace(const std::vector<std::string>& grillings,
                      const std::vector<std::string>& pinned = {}) {
  std::string out = R"({"active":"s1","grillings":[)";
  for (std::size_t i = 0; i < grillings.size(); ++i) out += (i ? "," : "") + grillings[i];
  out += R"(],"effects":{"publish":true,"list":[1,2]},"pinned":[)";
  for (std::size_t i = 0; i < pinned.size(); ++i) out += (i ? "," : "") + pinned[i];
  return out + "]}";
}

TEST(EventPieces, EachEventSpellsOutOnlyWhatThePageDoesNotHold) {
  const std::string a = grilling(1, "first"), b = grilling(2, "second"), c = grilling(3, "third");
  const std::string b2 = grilling(2, "second, answered \\\"yes\\\"");
  struct Step {
    const char* what;
    std::string payload;
    std::size_t spelled;
  };
  // Worked counts: the first event spells a, b, c and "g1" (4). "an element twice" spells nothing
  // because c, a and "g3" were all in the previous generation. "back from empty" spells a again,
  // since the empty step's generation held no pieces.
  const std::vector<Step> steps = {
      {"the first event", workspace({a, b, c}, {R"("g1")"}), 4},
      {"the same again", workspace({a, b, c}, {R"("g1")"}), 0},
      {"one Grilling changed", workspace({a, b2, c}, {R"("g1")"}), 1},
      {"one added at the head", workspace({grilling(4, "new"), a, b2, c}, {R"("g1")"}), 1},
      {"the order changed", workspace({c, a, grilling(4, "new"), b2}, {R"("g1")"}), 0},
      {"one removed, a pin added", workspace({c, a, b2}, {R"("g1")", R"("g3")"}), 1},
      {"an element twice", workspace({c, c, a}, {R"("g3")", R"("g3")"}), 0},
      {"empty lists", workspace({}, {}), 0},
      {"back from empty", workspace({a}, {}), 1},
  };
  Sender sender;
  for (const Step& step : steps) {
    sender.emit(step.payload);
    // Stops at the first step whose script the page could not rebuild.
    ASSERT_FALSE(sender.page.asked_again) << step.what;
    EXPECT_EQ(sender.page.received.back(), json::parse(step.payload)) << step.what;
    EXPECT_EQ(sender.page.spelled, step.spelled) << step.what;
  }
}

TEST(EventPieces, TinyPayloadsAreComparedAsSafelyAsLargeOnes) {
  // Texts short enough to live inside a string object itself.
  Sender sender;
  for (const std::string payload : {R"({"a":[1]})", R"({"a":[1]})", R"({"a":[2,1]})", R"({})"}) {
    sender.emit(payload);
    ASSERT_FALSE(sender.page.asked_again) << payload;
    EXPECT_EQ(sender.page.received.back(), json::parse(payload)) << payload;
  }
}

TEST(EventPieces, EventsOfDifferentNamesKeepTheirOwnPieces) {
  Sender sender;
  sender.emit(workspace({grilling(1, "x")}), "one");
  sender.emit(workspace({grilling(1, "x")}), "two");
  // "two" spells its grilling although "one" already sent the same one, because held pieces belong
  // to one event name.
  EXPECT_EQ(sender.page.spelled, 1u);
  sender.emit(workspace({grilling(1, "x")}), "one");
  // "one" still builds on its own generation, which "two" left alone.
  EXPECT_EQ(sender.page.spelled, 0u);
  EXPECT_FALSE(sender.page.asked_again);
}

TEST(EventPieces, PayloadsThatAreNotOneObjectGoWholeAndReadAsTheyWere) {
  for (const std::string payload :
       {R"([{"a":1},{"b":2}])", R"("text")", R"(17)", R"({"a":[1,}")", R"({"a":[1]} x)"}) {
    Sender sender;
    sender.emit(workspace({grilling(1, "x")}));
    std::string script;
    // The whole script is caught here and never reaches the page.
    sender.pieces.emit("w", payload, [&](std::string s) { script = std::move(s); });
    EXPECT_TRUE(script.starts_with(kWholeHead)) << payload;
    EXPECT_TRUE(script.find(payload) != std::string::npos) << payload;
    // The page's pieces of that event are not relied on any more.
    sender.emit(workspace({grilling(1, "x")}));
    EXPECT_FALSE(sender.page.asked_again) << payload;
    // The page still holds the grilling from the first emit, so 1 rather than 0 shows the sender
    // spelled it out instead of naming it.
    EXPECT_EQ(sender.page.spelled, 1u) << payload;
  }
}

TEST(EventPieces, APageThatMissedAnEventIsSentTheLastPayloadAgain) {
  Sender sender;
  // With nothing sent yet there is no payload to send again, so no script is run.
  EXPECT_FALSE(sender.pieces.resend("w", [](std::string) { FAIL(); }));
  sender.emit(workspace({grilling(1, "x"), grilling(2, "y")}));
  // An event the page never ran, then one that builds on it.
  sender.pieces.emit("w", workspace({grilling(1, "x"), grilling(2, "z")}), [](std::string) {});
  sender.emit(workspace({grilling(1, "x"), grilling(2, "w")}));
  ASSERT_TRUE(sender.page.asked_again);
  sender.page.asked_again = false;
  ASSERT_TRUE(sender.pieces.resend("w", [&](std::string s) { sender.page.run(s); }));
  EXPECT_FALSE(sender.page.asked_again);
  EXPECT_EQ(sender.page.received.back(),
            json::parse(workspace({grilling(1, "x"), grilling(2, "w")})));
  // Both grillings are spelled because the page dropped that event's pieces when it asked again.
  EXPECT_EQ(sender.page.spelled, 2u);
  // Later events build on what was sent again.
  sender.emit(workspace({grilling(1, "x"), grilling(2, "v")}));
  EXPECT_FALSE(sender.page.asked_again);
  // Only the changed grilling is spelled; the other is named from the resent generation.
  EXPECT_EQ(sender.page.spelled, 1u);
  EXPECT_EQ(sender.page.received.back(),
            json::parse(workspace({grilling(1, "x"), grilling(2, "v")})));
}

TEST(EventPieces, AfterTheSenderForgetsTheNextEventNeedsNothing) {
  Sender sender;
  sender.emit(workspace({grilling(1, "x"), grilling(2, "y")}));
  sender.pieces.forget();
  Page reloaded;
  sender.pieces.emit("w", workspace({grilling(1, "x"), grilling(2, "y")}),
                     [&](std::string s) { reloaded.run(s); });
  EXPECT_FALSE(reloaded.asked_again);
  // Forget leaves the sender assuming the page holds nothing, so every piece is spelled and the
  // fresh page can read it.
  EXPECT_EQ(reloaded.spelled, 2u);
  EXPECT_EQ(reloaded.received.back(), json::parse(workspace({grilling(1, "x"), grilling(2, "y")})));
}

TEST(EventPieces, AResendGivesAReloadedPageThePiecesItsNextChangeBuildsOn) {
  Sender sender;
  sender.emit(workspace({grilling(1, "x"), grilling(2, "y")}));
  sender.pieces.forget();
  Page reloaded;
  const auto run = [&](std::string s) { reloaded.run(s); };
  // The last payload survives forget, so the reloaded page gets it with every piece spelled.
  ASSERT_TRUE(sender.pieces.resend("w", run));
  EXPECT_EQ(reloaded.spelled, 2u);
  EXPECT_EQ(reloaded.received.back(), json::parse(workspace({grilling(1, "x"), grilling(2, "y")})));
  sender.pieces.emit("w", workspace({grilling(1, "x"), grilling(2, "z")}), run);
  EXPECT_FALSE(reloaded.asked_again);
  EXPECT_EQ(reloaded.spelled, 1u);
  EXPECT_EQ(reloaded.received.back(), json::parse(workspace({grilling(1, "x"), grilling(2, "z")})));
}

TEST(TopLevelLists, FindsEachListAndItsElementsAndRefusesWhatIsNotOneObject) {
  // Holds spaces around every token, a string with brackets and an escaped backslash just before
  // its closing quote, a string with an escaped quote, a nested list, a number with an exponent,
  // and a list "c" that sits inside an object rather than at the top.
  const std::string text =
      " { \"a\" : [ {\"s\":\"]},\\\\\"} , \"x\\\"]\" , [1,[2]] , -1.5e3 , null ] ,"
      "\"b\":{\"c\":[1]}, \"d\":[], \"e\":\"[\" }\n";
  const auto lists = top_level_lists(text);
  ASSERT_TRUE(lists.has_value());
  // Only "a" and "d" count; the list under "b" is nested.
  ASSERT_EQ(lists->size(), 2u);
  // Elements come back as written with the spaces around them trimmed; brackets and escapes inside
  // strings stay part of their element.
  EXPECT_EQ((*lists)[0].elements, (std::vector<std::string_view>{R"({"s":"]},\\"})", R"("x\"]")",
                                                                 "[1,[2]]", "-1.5e3", "null"}));
  // begin is the offset of the opening bracket and end is one past the closing one.
  EXPECT_EQ(text[(*lists)[0].begin], '[');
  EXPECT_EQ(text[(*lists)[0].end - 1], ']');
  EXPECT_TRUE((*lists)[1].elements.empty());
  EXPECT_EQ(text.substr((*lists)[1].begin, (*lists)[1].end - (*lists)[1].begin), "[]");

  // Empty text, a bare array, unclosed braces or lists, an unclosed string, a missing colon, text
  // after the object, a missing comma, and a string whose only closing quote is escaped.
  for (const std::string bad : {"", "[1]", "{", "{\"a\":[1,2}", "{\"a\":\"open}", "{\"a\" 1}",
                                "{\"a\":1}{", "{\"a\":[1] \"b\":2}", "{\"a\":\"x\\\"}"}) {
    EXPECT_FALSE(top_level_lists(bad).has_value()) << bad;
  }
  // An empty object is one object, with no lists.
  EXPECT_TRUE(top_level_lists("{}").has_value());
}

}  // namespace
}  // namespace tarnwick::shell
