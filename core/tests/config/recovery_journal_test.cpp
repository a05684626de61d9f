#include "config/recovery_journal.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/temp_folder.h"

namespace tarnwick::config {
namespace {

using tarnwick::test_support::mode_of;
using tarnwick::test_support::read_file;
using tarnwick::test_support::TempFolder;
using tarnwick::test_support::write_file;

JournalDrive drive(const char* store, const char* grilling_id, const char* drive_id) {
  return {store, grilling::GrillingId::parse(grilling_id).value(),
          grilling::DriveId::parse(drive_id).value()};
}

const JournalDrive kFirst = drive("store-b", "0a6f6c1e-2b7d-4f3a-8c9e-1d2e3f4a5b6c",
                                  "1b7a7d2f-3c8e-4a4b-9d0f-2e3f4a5b6c7d");
const JournalDrive kSecond = drive("store-a", "2c8b8e3a-4d9f-4b5c-8e1a-3f4a5b6c7d8e",
                                   "3d9c9f4b-5e0a-4c6d-9f2b-4a5b6c7d8e9f");

TEST(RecoveryJournal, KeepsEachDriveOnceInAPrivateFile) {
  TempFolder temp;
  EXPECT_EQ(recovery_journal::load(temp.path()), std::vector<JournalDrive>{});

  ASSERT_TRUE(recovery_journal::save(temp.path(), {kFirst, kSecond, kFirst}));
  const auto file = temp.path() / kRecoveryJournalFile;
  EXPECT_EQ(mode_of(file), 0600u);
  EXPECT_EQ(read_file(file),
            "{\n"
            "  \"version\": 1,\n"
            "  \"drives\": [\n"
            "    {\n"
            "      \"storeConnectionId\": \"store-a\",\n"
            "      \"grillingId\": \"2c8b8e3a-4d9f-4b5c-8e1a-3f4a5b6c7d8e\",\n"
            "      \"driveId\": \"3d9c9f4b-5e0a-4c6d-9f2b-4a5b6c7d8e9f\"\n"
            "    },\n"
            "    {\n"
            "      \"storeConnectionId\": \"store-b\",\n"
            "      \"grillingId\": \"0a6f6c1e-2b7d-4f3a-8c9e-1d2e3f4a5b6c\",\n"
            "      \"driveId\": \"1b7a7d2f-3c8e-4a4b-9d0f-2e3f4a5b6c7d\"\n"
            "    }\n"
            "  ]\n"
            "}");
  EXPECT_EQ(recovery_journal::load(temp.path()), (std::vector<JournalDrive>{kSecond, kFirst}));

  ASSERT_TRUE(recovery_journal::save(temp.path(), {}));
  EXPECT_EQ(recovery_journal::load(temp.path()), std::vector<JournalDrive>{});
}

TEST(RecoveryJournal, RefusesWhatIsNotAJournal) {
  const std::vector<std::string> texts = {
      "",
      "{\"version\":1,\"drives\":[",
      "[]",
      "{\"version\":2,\"drives\":[]}",
      "{\"version\":1}",
      "{\"version\":1,\"drives\":[{\"storeConnectionId\":\"s\",\"grillingId\":\"x\",\"driveId\":"
      "\"1b7a7d2f-3c8e-4a4b-9d0f-2e3f4a5b6c7d\"}]}",
      "{\"version\":1,\"drives\":[],\"more\":true}",
  };
  for (const auto& text : texts) {
    SCOPED_TRACE(text);
    TempFolder temp;
    write_file(temp.path() / kRecoveryJournalFile, text);
    const auto loaded = recovery_journal::load(temp.path());
    ASSERT_FALSE(loaded);
    EXPECT_EQ(loaded.error(), RecoveryJournalError::kMalformed);
  }
}

}  // namespace
}  // namespace tarnwick::config
