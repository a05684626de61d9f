#include "config/credential_variables.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <latch>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/log.h"
#include "support/child_test_support.h"
#include "support/temp_folder.h"

namespace tarnwick::config {
namespace {

using tarnwick::test_support::read_file;
using tarnwick::test_support::TempFolder;
using tarnwick::test_support::write_file;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::IsSupersetOf;
using ::testing::Not;

// The lines logged while it lives.
class LoggedLines {
 public:
  LoggedLines()
      : previous_(
            base::log::set_sink([this](std::string_view line) { lines.emplace_back(line); })) {}
  ~LoggedLines() { base::log::set_sink(std::move(previous_)); }
  std::vector<std::string> lines;

 private:
  base::log::Sink previous_;
};

// Every kind of variable a run cannot do without, as a damaged file may name them.
const std::vector<std::string> kNeededByRuns = {
    "PATH",
    "HOME",
    "TMPDIR",
    "LANG",
    "LC_ALL",
    "LC_MESSAGES",
    "XDG_CONFIG_HOME",
    "XDG_RUNTIME_DIR",
    "USER",
    "SHELL",
    "TERM",
    "http_proxy",
    "https_proxy",
    "no_proxy",
    "all_proxy",
    "ftp_proxy",
    "HTTP_PROXY",
    "HTTPS_PROXY",
    "NO_PROXY",
    "ALL_PROXY",
    "FTP_PROXY",
};

std::string joined(const std::vector<std::string>& words, const std::string& before,
                   const std::string& after, const std::string& between) {
  std::string text;
  for (const std::string& word : words) {
    if (!text.empty()) text += between;
    text += before + word + after;
  }
  return text;
}

TEST(CredentialVariablesFile, KeepsNamesSortedOnceAndRefusesWhatIsNoVariablesName) {
  const std::string text = credential_variables::encode({"ZED_KEY", "A_KEY", "ZED_KEY"}).value();
  EXPECT_EQ(text, "{\n  \"version\": 1,\n  \"names\": [\n    \"A_KEY\",\n    \"ZED_KEY\"\n  ]\n}");
  EXPECT_THAT(credential_variables::decode(text).value(), ElementsAre("A_KEY", "ZED_KEY"));
  EXPECT_EQ(credential_variables::encode({"A_KEY", "lin api key"}).error(),
            CredentialVariablesError::kMalformed);

  struct Case {
    const char* name;
    const char* text;
  };
  const Case damaged[] = {
      {"not JSON", "{\"version\":1,\"names\":[\"A_KEY\""},
      {"a name that is no variable's", R"({"version":1,"names":["A_KEY","lin-api-123"]})"},
      {"a name that is no string", R"({"version":1,"names":[7]})"},
      {"a later version", R"({"version":2,"names":["A_KEY"]})"},
      {"an unknown field", R"({"version":1,"names":["A_KEY"],"values":["x"]})"},
      {"a duplicate field", R"({"version":1,"names":["A_KEY"],"names":[]})"},
      {"no names", R"({"version":1})"},
      {"the array form", R"([1,["A_KEY"]])"},
  };
  for (const auto& c : damaged) {
    EXPECT_EQ(credential_variables::decode(c.text).error(), CredentialVariablesError::kMalformed)
        << c.name;
  }
}

TEST(CredentialVariablesFile, AStartRecordsTheFilesNamesAndCompletesItWithTheConnections) {
  TempFolder folder;
  ASSERT_TRUE(credential_variables::save(folder.path(), {"TARNWICK_KEPT_ONLY_IN_FILE"}));
  EXPECT_THAT(credential_variables::names(), Not(Contains("TARNWICK_KEPT_ONLY_IN_FILE")));

  LoggedLines logged;
  credential_variables::restore(folder.path(), {"TARNWICK_NAMED_BY_CONNECTION"});
  EXPECT_THAT(credential_variables::names(), Contains("TARNWICK_KEPT_ONLY_IN_FILE"));
  EXPECT_THAT(credential_variables::names(), Contains("TARNWICK_NAMED_BY_CONNECTION"));
  // The file holds every name this process holds, its own among them.
  EXPECT_EQ(credential_variables::load(folder.path()).value(), credential_variables::names());
  EXPECT_TRUE(logged.lines.empty());

  // A folder without the file receives them all.
  TempFolder empty;
  credential_variables::restore(empty.path(), {});
  EXPECT_EQ(credential_variables::load(empty.path()).value(), credential_variables::names());
}

// The record is the process's, so only a process of its own starts with nothing recorded.
TEST(CredentialVariablesFileDeathTest, AStartWithNothingToKeepWritesNoFile) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        bool wrote = true;
        {
          TempFolder empty;
          credential_variables::restore(empty.path(), {});
          wrote = !credential_variables::names().empty() ||
                  std::filesystem::exists(empty / std::string(kCredentialVariablesFile));
        }
        std::_Exit(wrote ? 1 : 0);
      },
      ::testing::ExitedWithCode(0), "");
}

// An import is the user's own choice: a variable runs need stays withheld once a credential was
// imported from it, even when a damaged file that names it is salvaged, which keeps no such name.
TEST(CredentialVariablesFileDeathTest, AVariableRunsNeedIsWithheldOnceImportedFrom) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        std::string wrong;
        {
          TempFolder folder;
          if (!credential_variables::remember(folder.path(), "HTTPS_PROXY", {})) wrong += "import;";
          write_file(folder / std::string(kCredentialVariablesFile),
                     "export HTTPS_PROXY=http://proxy.example:3128 PATH=/opt/bin\n");
          LoggedLines logged;
          if (!credential_variables::remember(folder.path(), "TARNWICK_IMPORTED_AFTER", {})) {
            wrong += "salvage;";
          }
          const auto kept = credential_variables::load(folder.path());
          const auto holds = [](const std::vector<std::string>& names, std::string_view name) {
            return std::find(names.begin(), names.end(), name) != names.end();
          };
          if (!holds(credential_variables::names(), "HTTPS_PROXY")) wrong += "not withheld;";
          if (!kept || !holds(*kept, "HTTPS_PROXY")) wrong += "not kept in the file;";
          if (!kept || !holds(*kept, "TARNWICK_IMPORTED_AFTER")) wrong += "later import lost;";
          if (holds(credential_variables::names(), "PATH")) wrong += "PATH salvaged;";
        }
        std::fputs(wrong.c_str(), stderr);
        std::_Exit(wrong.empty() ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

// A damaged file is copied aside, never over an earlier copy, and replaced by every name this
// process holds: its own valid names, the names restored at start and the new ones.
TEST(CredentialVariablesFile, ADamagedFileIsKeptAsideAndNoNameItOrThisRunHeldIsLost) {
  TempFolder start;
  ASSERT_TRUE(credential_variables::save(start.path(), {"TARNWICK_RESTORED_BEFORE_DAMAGE"}));
  credential_variables::restore(start.path(), {});

  struct Case {
    const char* name;
    std::string text;
    // Every name the damaged file still holds, as the log lists them.
    std::vector<std::string> salvaged;
    const char* withheld;
    // Words of the file that are kept nowhere. The record is the process's, so no other case
    // may keep them either.
    std::vector<std::string> dropped = {};
  };
  const Case cases[] = {
      // Text that is no JSON at all still holds its names: every name-shaped word is kept, the
      // file's own keys aside, even a name cut in the middle, which is harmless to withhold.
      {"cut short",
       "{\"version\":1,\"names\":[\"TARNWICK_KEPT_FROM_CUT\",\"TARNWICK_CU",
       {"TARNWICK_CU", "TARNWICK_KEPT_FROM_CUT"},
       "TARNWICK_DAMAGED_CUT"},
      {"a trailing comma of a hand edit",
       "{\n  \"version\": 1,\n  \"names\": [\n    \"TARNWICK_HAND_EDITED\",\n  ]\n}",
       {"TARNWICK_HAND_EDITED"},
       "TARNWICK_DAMAGED_COMMA"},
      {"a closing quote lost in a hand edit",
       "{\"version\":1,\"names\":[\"TARNWICK_BEFORE_SLIP, \"TARNWICK_AFTER_SLIP\"]}",
       {"TARNWICK_AFTER_SLIP", "TARNWICK_BEFORE_SLIP"},
       "TARNWICK_DAMAGED_QUOTE"},
      {"an opening quote lost in a hand edit",
       R"({"version":1,"names":["TARNWICK_FIRST", TARNWICK_UNQUOTED", "TARNWICK_LAST"]})",
       {"TARNWICK_FIRST", "TARNWICK_LAST", "TARNWICK_UNQUOTED"},
       "TARNWICK_DAMAGED_OPENING"},
      {"a bare array of names",
       R"(["TARNWICK_IN_ARRAY","TARNWICK_ALSO_IN_ARRAY"])",
       {"TARNWICK_ALSO_IN_ARRAY", "TARNWICK_IN_ARRAY"},
       "TARNWICK_DAMAGED_ARRAY"},
      // The misspelt key is name-shaped too, and kept.
      {"a misspelt key",
       R"({"version":1,"nmaes":["TARNWICK_UNDER_MISSPELT"]})",
       {"TARNWICK_UNDER_MISSPELT", "nmaes"},
       "TARNWICK_DAMAGED_KEY"},
      // A note's words are no variables anyone set; withholding them is harmless.
      {"a note beside the names",
       "{\"version\":1,\"names\":[\"TARNWICK_NOTED\"] // for CI\n}",
       {"CI", "TARNWICK_NOTED", "for"},
       "TARNWICK_DAMAGED_NOTE"},
      // JSON of this file's shape keeps the first word of every entry it lists, when that is
      // shaped like a variable's name: an entry is a name, and what follows a slip is not.
      {"a name that is no variable's",
       R"({"version":1,"names":["TARNWICK_SALVAGED_BESIDE_BAD","not a name","1st key"]})",
       {"TARNWICK_SALVAGED_BESIDE_BAD", "not"},
       "TARNWICK_DAMAGED_NAME",
       {"name", "key"}},
      {"names with a slip",
       R"({"version":1,"names":["TARNWICK_WITH_VALUE=lin_api_9z8y7x6w","TARNWICK_WITH_SPACE ",)"
       R"("PATH=/usr/local/bin:/usr/bin","HOME ","TARNWICK_WHOLE"]})",
       {"TARNWICK_WHOLE", "TARNWICK_WITH_SPACE", "TARNWICK_WITH_VALUE"},
       "TARNWICK_DAMAGED_SLIP",
       {"lin_api_9z8y7x6w", "PATH", "HOME", "usr"}},
      // A value pasted by hand is kept as a name too (harmless), and never logged.
      {"a key pasted beside its name",
       "{\"version\":1,\"names\":[\"TARNWICK_PASTED\"]}\nTARNWICK_PASTED=lin_api_0a1b2c3d\n",
       {"TARNWICK_PASTED", "lin_api_0a1b2c3d"},
       "TARNWICK_DAMAGED_PASTE"},
      {"a later version",
       R"({"version":2,"names":["TARNWICK_SALVAGED_LATER"]})",
       {"TARNWICK_SALVAGED_LATER"},
       "TARNWICK_DAMAGED_VERSION"},
      // Withholding a variable that runs need would start them without it, for good.
      {"a line of shell",
       "{\"version\":1,\"names\":[\"TARNWICK_BEFORE_SHELL\"]}\n"
       "export TARNWICK_SHELL_KEY PATH=$HOME/.local/bin:$PATH\n",
       {"TARNWICK_BEFORE_SHELL", "TARNWICK_SHELL_KEY", "bin", "export", "local"},
       "TARNWICK_DAMAGED_SHELL",
       {"PATH", "HOME"}},
      {"every variable runs need, and names that only begin like one",
       joined(kNeededByRuns, "", "=1", "\n") + "\nHOMEBREW_GITHUB_API_TOKEN\nLANGSMITH_API_KEY\n",
       {"HOMEBREW_GITHUB_API_TOKEN", "LANGSMITH_API_KEY"},
       "TARNWICK_DAMAGED_NEEDED",
       kNeededByRuns},
      {"every variable runs need, listed in a later version",
       R"({"version":2,"names":[)" + joined(kNeededByRuns, "\"", "\"", ",") +
           R"(,"HOMEBREW_GITHUB_API_TOKEN"]})",
       {"HOMEBREW_GITHUB_API_TOKEN"},
       "TARNWICK_DAMAGED_NEEDED_LATER",
       kNeededByRuns},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempFolder folder;
    const auto file = folder / std::string(kCredentialVariablesFile);
    const auto aside = folder / (std::string(kCredentialVariablesFile) + ".damaged");
    const auto second_aside = folder / (std::string(kCredentialVariablesFile) + ".damaged.2");
    write_file(file, c.text);

    LoggedLines logged;
    credential_variables::restore(folder.path(), {c.withheld});
    ASSERT_EQ(logged.lines.size(), 1u);
    // The log says how many names were kept from it, and nothing else of the file: not a name,
    // nor a value beside one.
    EXPECT_THAT(
        logged.lines.front(),
        EndsWith("] warning: credential-variables.json could not be read as a list of "
                 "variable names; it is kept as credential-variables.json.damaged and "
                 "written anew with the " +
                 std::to_string(c.salvaged.size()) + (c.salvaged.size() == 1 ? " name" : " names") +
                 " kept from it and those known to this run\n"));
    for (const std::string& word : c.dropped) {
      EXPECT_THAT(credential_variables::names(), Not(Contains(word)));
    }
    EXPECT_EQ(read_file(aside), c.text);
    EXPECT_EQ(std::filesystem::status(aside).permissions(), std::filesystem::perms(0600));
    EXPECT_THAT(credential_variables::names(), IsSupersetOf(c.salvaged));
    EXPECT_EQ(read_file(file), credential_variables::encode(credential_variables::names()).value());
    EXPECT_EQ(read_file(file).find("not a name"), std::string::npos);
    const auto kept = credential_variables::load(folder.path()).value();
    EXPECT_THAT(kept, IsSupersetOf(c.salvaged));
    EXPECT_THAT(kept, IsSupersetOf({"TARNWICK_RESTORED_BEFORE_DAMAGE", c.withheld}));
    EXPECT_THAT(kept, Not(Contains("version")));
    EXPECT_THAT(kept, Not(Contains("names")));
    for (const std::string& word : c.dropped) EXPECT_THAT(kept, Not(Contains(word)));

    // Damaged again, cut before any name, then an import: the second copy goes beside the first.
    const std::string cut_before_names = R"({"version":1,"names":[)";
    write_file(file, cut_before_names);
    logged.lines.clear();
    ASSERT_TRUE(
        credential_variables::remember(folder.path(), "TARNWICK_IMPORTED_AFTER_DAMAGE", {}));
    ASSERT_EQ(logged.lines.size(), 1u);
    EXPECT_THAT(logged.lines.front(), HasSubstr("no name could be kept from it"));
    EXPECT_EQ(read_file(aside), c.text);
    EXPECT_EQ(read_file(second_aside), cut_before_names);
    EXPECT_EQ(read_file(file), credential_variables::encode(credential_variables::names()).value());
    EXPECT_THAT(credential_variables::load(folder.path()).value(),
                IsSupersetOf({"TARNWICK_RESTORED_BEFORE_DAMAGE", c.withheld,
                              "TARNWICK_IMPORTED_AFTER_DAMAGE"}));
  }
}

// Its names are unknown, so it is left as it is: an import fails, and the names of this run are
// withheld all the same. Once it can be read, nothing it held is lost.
TEST(CredentialVariablesFile, AFileThatCannotBeReadIsNeverReplaced) {
  struct Case {
    const char* name;
    // The failure of every read; 0: a folder stands in the file's place.
    int error;
    const char* reason;
  };
  const Case cases[] = {
      {"too many open files", EMFILE, "Too many open files"},
      {"an I/O error", EIO, "Input/output error"},
      {"a folder in its place", 0, "not a private file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempFolder folder;
    const auto file = folder / std::string(kCredentialVariablesFile);
    const std::string unread = std::string("TARNWICK_UNREAD_") + std::to_string(c.error);
    std::optional<credential_variables::test_seams::FailingReads> failing;
    if (c.error != 0) {
      ASSERT_TRUE(credential_variables::save(folder.path(), {unread}));
      failing.emplace(c.error);
    } else {
      std::filesystem::create_directory(file);
    }
    const std::string before = c.error != 0 ? read_file(file) : std::string();

    LoggedLines logged;
    credential_variables::restore(folder.path(), {"TARNWICK_NAMED_WHILE_UNREADABLE"});
    EXPECT_THAT(credential_variables::names(), Contains("TARNWICK_NAMED_WHILE_UNREADABLE"));
    ASSERT_FALSE(logged.lines.empty());
    EXPECT_THAT(logged.lines.front(), HasSubstr("credential-variables.json could not be read ("));
    EXPECT_THAT(logged.lines.front(), HasSubstr(c.reason));
    EXPECT_THAT(logged.lines.front(), HasSubstr("left as it is"));

    EXPECT_EQ(
        credential_variables::remember(folder.path(), "TARNWICK_IMPORTED_WHILE_UNREADABLE", {})
            .error(),
        CredentialVariablesError::kUnreadable);
    EXPECT_THAT(credential_variables::names(), Contains("TARNWICK_IMPORTED_WHILE_UNREADABLE"));
    if (c.error == 0) {
      EXPECT_TRUE(std::filesystem::is_directory(file));
      continue;
    }
    EXPECT_EQ(read_file(file), before);
    EXPECT_FALSE(
        std::filesystem::exists(folder / (std::string(kCredentialVariablesFile) + ".damaged")));

    failing.reset();
    ASSERT_TRUE(
        credential_variables::remember(folder.path(), "TARNWICK_IMPORTED_ONCE_READABLE", {}));
    EXPECT_THAT(credential_variables::load(folder.path()).value(),
                IsSupersetOf({unread, std::string("TARNWICK_NAMED_WHILE_UNREADABLE"),
                              std::string("TARNWICK_IMPORTED_WHILE_UNREADABLE"),
                              std::string("TARNWICK_IMPORTED_ONCE_READABLE")}));
  }
}

// Two saves at once, here two imports on two threads: the second, which comes while the first
// has read the file and not yet replaced it, waits for it, so the file ends with both names.
TEST(CredentialVariablesFile, TwoSavesAtOnceKeepBothNames) {
  TempFolder folder;
  ASSERT_TRUE(credential_variables::save(folder.path(), {"TARNWICK_BEFORE_BOTH"}));
  std::promise<void> second_in;
  std::once_flag told;
  const auto tell = [&] { std::call_once(told, [&] { second_in.set_value(); }); };
  std::latch started(2);
  std::thread second;
  std::atomic<bool> first{true};
  {
    credential_variables::test_seams::SaveHooks hooks(
        [&] {
          if (first.exchange(false)) {
            // The first save has taken its names: the second one starts now.
            second = std::thread([&] {
              started.arrive_and_wait();
              EXPECT_TRUE(
                  credential_variables::remember(folder.path(), "TARNWICK_SAVED_SECOND", {}));
              tell();
            });
            started.arrive_and_wait();
            EXPECT_EQ(second_in.get_future().wait_for(tarnwick::test_support::kEventDeadline),
                      std::future_status::ready);
          }
        },
        tell);
    EXPECT_TRUE(credential_variables::remember(folder.path(), "TARNWICK_SAVED_FIRST", {}));
    ASSERT_TRUE(second.joinable()) << "the first save never took its names";
    second.join();
  }
  EXPECT_THAT(
      credential_variables::load(folder.path()).value(),
      IsSupersetOf({"TARNWICK_BEFORE_BOTH", "TARNWICK_SAVED_FIRST", "TARNWICK_SAVED_SECOND"}));
}

}  // namespace
}  // namespace tarnwick::config
