#include "shell/command_channel.h"

#include <gtest/gtest.h>

#include <vector>

namespace tarnwick::shell {
namespace {

TEST(Envelope, WritesTheThreeReplyForms) {
  const struct {
    CommandReply reply;
    std::string_view json;
  } cases[] = {
      {CommandOk{R"({"a":[1,2]})"}, R"({"ok":{"a":[1,2]}})"},
      {CommandOk{"null"}, R"({"ok":null})"},
      {CommandErr{"invalid_input", "say \"no\"\n"},
       R"({"err":{"code":"invalid_input","message":"say \"no\"\n"}})"},
      {FrameworkRefusal{"command anything not found"}, R"({"fw":"command anything not found"})"},
      // Text from the page may not be valid UTF-8; it must still give a readable reply.
      {FrameworkRefusal{"command \xFF not found"}, "{\"fw\":\"command \xEF\xBF\xBD not found\"}"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    EXPECT_EQ(envelope_json(c.reply), c.json);
    // The pieces make the same text, with members before the envelope's own, and leave a
    // value where it lies in the reply.
    const auto pieces = envelope_pieces(c.reply, "\"id\":7,");
    EXPECT_EQ(pieces.head + std::string(pieces.value) + pieces.tail,
              envelope_json(c.reply, "\"id\":7,"));
    EXPECT_TRUE(envelope_json(c.reply, "\"id\":7,").starts_with("{\"id\":7,"));
    if (const auto* ok = std::get_if<CommandOk>(&c.reply)) {
      EXPECT_EQ(pieces.value.data(), ok->value.data());
    }
  }
}

TEST(NoCommands, RefusesEveryCommandAsNotFound) {
  NoCommands commands;
  std::vector<CommandReply> replies;
  commands.dispatch({"anything", "{}"}, [&](CommandReply reply) { replies.push_back(reply); });
  ASSERT_EQ(replies.size(), 1u);
  EXPECT_EQ(replies[0], CommandReply(FrameworkRefusal{"command anything not found"}));
}

// Only the pieced events' listeners ask for the last payload again; the names reach the script
// as JSON strings, whatever they hold.
TEST(HostObjectScript, NamesThePiecedEventsAsJsonStrings) {
  const std::vector<std::string> pieced = {"grilling-workspace-updated", R"(a"b*/c)"};
  const std::string script = host_object_script(pieced);
  EXPECT_NE(script.find(R"(const PIECED = new Set(["grilling-workspace-updated","a\"b*/c"]);)"),
            std::string::npos);
  EXPECT_NE(host_object_script({}).find("const PIECED = new Set([]);"), std::string::npos);
  EXPECT_EQ(script.find("/*PIECED_EVENTS*/"), std::string::npos);
}

TEST(EventScript, QuotesTheEventNameAndEmbedsThePayload) {
  EXPECT_EQ(event_script("say \"hi\"", R"({"n":1})"),
            R"(window.__TARNWICK__ && window.__TARNWICK__._emit("say \"hi\"", {"n":1});)");
}

}  // namespace
}  // namespace tarnwick::shell
