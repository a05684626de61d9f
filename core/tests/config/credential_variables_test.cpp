#include "config/credential_variables.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "base/log.h"
#include "support/temp_folder.h"

namespace tarnwick::config {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;
using tarnwick::test_support::read_file;
using tarnwick::test_support::TempFolder;
using tarnwick::test_support::write_file;

// The lines logged while it lives.
class LoggedLines {
 public:
  LoggedLines()
      : previous_(base::log::set_sink([this](std::string_view line) { lines.emplace_back(line); })) {}
  ~LoggedLines() { base::log::set_sink(std::move(previous_)); }
  std::vector<std::string> lines;

 private:
  base::log::Sink previous_;
};

TEST(CredentialVariablesFile, KeepsNamesSortedOnceAndRefusesWhatIsNoVariablesName) {
  const std::string text = credential_variables::encode({"ZED_KEY", "A_KEY", "ZED_KEY"}).value();
  EXPECT_EQ(text, "{\n  \"version\": 1,\n  \"names\": [\n    \"A_KEY\",\n    \"ZED_KEY\"\n  ]\n}");
  EXPECT_THAT(credential_variables::decode(text).value(), ElementsAre("A_KEY", "ZED_KEY"));
  EXPECT_EQ(credential_variables::encode({"A_KEY", "lin api key"}).error(), CredentialVariablesError::kMalformed);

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
    EXPECT_EQ(credential_variables::decode(c.text).error(), CredentialVariablesError::kMalformed) << c.name;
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
  EXPECT_THAT(credential_variables::load(folder.path()).value(),
              ElementsAre("TARNWICK_KEPT_ONLY_IN_FILE", "TARNWICK_NAMED_BY_CONNECTION"));
  EXPECT_TRUE(logged.lines.empty());

  // A folder without the file and connections that name nothing: nothing to write.
  TempFolder empty;
  credential_variables::restore(empty.path(), {});
  EXPECT_FALSE(std::filesystem::exists(empty / std::string(kCredentialVariablesFile)));
}

TEST(CredentialVariablesFile, ADamagedFileDoesNotStopTheStartAndTheConnectionsNamesStillCount) {
  struct Case {
    const char* name;
    std::function<void(const std::filesystem::path& file)> damage;
    const char* withheld;
    // Whether the file can be written anew in its place.
    bool replaced;
  };
  const Case cases[] = {
      {"cut short",
       [](const auto& file) { write_file(file, "{\"version\":1,\"names\":[\"TARNWICK_LOST"); },
       "TARNWICK_DAMAGED_CUT", true},
      {"a name that is no variable's",
       [](const auto& file) { write_file(file, R"({"version":1,"names":["not a name"]})"); },
       "TARNWICK_DAMAGED_NAME", true},
      {"a folder in its place",
       [](const auto& file) { std::filesystem::create_directory(file); },
       "TARNWICK_DAMAGED_FOLDER", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempFolder folder;
    const auto file = folder / std::string(kCredentialVariablesFile);
    c.damage(file);

    LoggedLines logged;
    credential_variables::restore(folder.path(), {c.withheld});
    EXPECT_THAT(credential_variables::names(), Contains(c.withheld));
    ASSERT_FALSE(logged.lines.empty());
    EXPECT_THAT(logged.lines.front(), HasSubstr("credential-variables.json could not be read"));
    if (c.replaced) {
      EXPECT_THAT(credential_variables::load(folder.path()).value(), ElementsAre(c.withheld));
    } else {
      EXPECT_TRUE(std::filesystem::is_directory(file));
    }

    // An import goes on from what can be known, and saves it when it can.
    auto remembered =
        credential_variables::remember(folder.path(), "TARNWICK_IMPORTED_AFTER_DAMAGE", {});
    EXPECT_EQ(remembered.has_value(), c.replaced);
    EXPECT_THAT(credential_variables::names(), Contains("TARNWICK_IMPORTED_AFTER_DAMAGE"));
    if (c.replaced) {
      EXPECT_THAT(credential_variables::load(folder.path()).value(),
                  ElementsAre(c.withheld, "TARNWICK_IMPORTED_AFTER_DAMAGE"));
      EXPECT_EQ(read_file(file).find("not a name"), std::string::npos);
    }
  }
}

}  // namespace
}  // namespace tarnwick::config
