/*
 * Checks the command table as a whole: its size and the form and uniqueness of its names, and that
 * lookup matches only whole names. It also checks that kErrorCodes and the commands' error sets
 * cover each other exactly, and which commands may report the runtime as unavailable. Finally it
 * checks that the ContractDescription from describe_contract mirrors the table entry by entry.
 */
#include "contract/commands.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

// The command table against the error registry and against what the generator is handed.
namespace tarnwick::contract {
namespace {

// Accepts at least one character, only lowercase ASCII letters and underscores, with no underscore
// at either end. "pin_grilling" passes, while "Pin_grilling", "v2_x" and "_pin" fail; an inner run
// such as "a__b" passes.
bool is_snake_case(std::string_view text) {
  if (text.empty() || text.front() == '_' || text.back() == '_') return false;
  for (char c : text) {
    if (!((c >= 'a' && c <= 'z') || c == '_')) return false;
  }
  return true;
}

TEST(CommandTableTest, HoldsSixtySixUniqueNames) {
  // A hard count: adding or removing a command means changing this number.
  ASSERT_EQ(kCommands.size(), 66u);
  std::set<std::string_view> names;
  for (const auto& entry : kCommands) {
    EXPECT_TRUE(is_snake_case(entry.name)) << entry.name;
    // insert reports false in .second for a name already seen, which flags a duplicate.
    EXPECT_TRUE(names.insert(entry.name).second) << entry.name;
  }
  EXPECT_EQ(kCommands.front().name, "begin_grilling");
  EXPECT_EQ(kCommands.back().name, "apply_tarnwick_update");
}

TEST(CommandTableTest, FindsOnlyWholeNames) {
  // find_command returns a pointer into kCommands, at the position command_index gives for the
  // same name.
  EXPECT_EQ(find_command("pin_grilling"), &kCommands[command_index("pin_grilling")]);
  // A truncated name, a trailing space, a capital letter and the empty string all miss, so lookup
  // is exact and case-sensitive.
  for (std::string_view near : {"pin_grillin", "pin_grilling ", "Pin_grilling", ""}) {
    EXPECT_EQ(find_command(near), nullptr) << near;
  }
}

TEST(CommandTableTest, EveryCodeIsRegisteredAndAnsweredBySomeCommand) {
  std::set<std::string_view> registered;
  for (const ErrorCode code : kErrorCodes) registered.insert(code.text);
  // The set would be smaller than the registry if two codes shared a text.
  ASSERT_EQ(registered.size(), kErrorCodes.size());

  std::set<std::string_view> answered;
  for (const auto& entry : kCommands) {
    // Every command must list at least one error code.
    EXPECT_GT(entry.errors.size(), 0u) << entry.name;
    entry.errors.for_each([&](ErrorCode code) {
      EXPECT_TRUE(registered.contains(code.text)) << entry.name << ": " << code.text;
      EXPECT_TRUE(is_snake_case(code.text)) << code.text;
      answered.insert(code.text);
    });
  }
  // Set equality works both ways: no command answers an unregistered code, and no registered code
  // goes unanswered.
  EXPECT_EQ(answered, registered);
}

// Only the two commands that run on the calling thread cannot lose their task or blocking step.
TEST(CommandTableTest, EveryTaskCommandMayAnswerRuntimeUnavailable) {
  for (const auto& entry : kCommands) {
    const bool main_thread =
        entry.name == "open_login_url" || entry.name == "reload_tarnwick_window";
    // Every other command must list kGrillingRuntimeUnavailable, and these two must not.
    EXPECT_EQ(entry.errors.contains(code::kGrillingRuntimeUnavailable), !main_thread) << entry.name;
  }
}

TEST(CommandTableTest, ArgumentsAndRecordsAgree) {
  for (const auto& entry : kCommands) {
    // kRequest holds exactly when a request describer is present, and that describer must produce
    // a table, not a scalar or a list.
    EXPECT_EQ(entry.argument == Argument::kRequest, entry.request != nullptr) << entry.name;
    if (entry.request != nullptr) {
      const auto request = entry.request();
      EXPECT_EQ(request.kind, json::TypeDescription::Kind::kTable) << entry.name;
    }
  }
  // open_login_url takes a URL argument instead of a request record.
  EXPECT_EQ(kCommands[command_index("open_login_url")].argument, Argument::kUrl);
}

TEST(CommandTableTest, TheDescriptionFollowsTheTable) {
  const ContractDescription description = describe_contract();
  // The description keeps one entry per command in table order, so command_index can index
  // description.commands below.
  ASSERT_EQ(description.commands.size(), kCommands.size());
  EXPECT_EQ(description.error_codes.size(), kErrorCodes.size());
  ASSERT_EQ(description.events.size(), kEvents.size());

  const auto& begin = description.commands[command_index("begin_grilling")];
  EXPECT_EQ(begin.request->name, "BeginGrillingRequest");
  EXPECT_EQ(begin.response->name, "BeginGrillingResponse");
  // Events are listed by name, in the order given for the command.
  EXPECT_EQ(begin.events, (std::vector<std::string>{std::string(kWorkspaceUpdatedEvent),
                                                    std::string(kDriveProgressEvent)}));

  const auto& recheck = description.commands[command_index("recheck_harness_accounts")];
  EXPECT_FALSE(recheck.request.has_value());
  ASSERT_EQ(recheck.response->kind, json::TypeDescription::Kind::kList);
  EXPECT_EQ(recheck.response->element->name, "HarnessAccountStatusDto");
  EXPECT_EQ(recheck.events.back(), kHarnessAccountsUpdatedEvent);

  const auto& pin = description.commands[command_index("pin_grilling")];
  EXPECT_FALSE(pin.response.has_value());
  // The error names in a command's description come out sorted.
  EXPECT_TRUE(std::ranges::is_sorted(pin.errors));
}

}  // namespace
}  // namespace tarnwick::contract
