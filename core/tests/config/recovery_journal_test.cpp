#include "config/recovery_journal.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/uuid.h"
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
  EXPECT_EQ(recovery_journal::load(temp.path()), RecoveryJournal{});

  ASSERT_TRUE(recovery_journal::save(temp.path(), {{kFirst, kSecond, kFirst}, {}, {}}));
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
  EXPECT_EQ(recovery_journal::load(temp.path()), (RecoveryJournal{{kSecond, kFirst}, {}, {}}));

  ASSERT_TRUE(recovery_journal::save(temp.path(), {}));
  EXPECT_EQ(recovery_journal::load(temp.path()), RecoveryJournal{});
}

// Runs and claims kept for writing back come back as they were saved, each kind of end included,
// and so does a Drive named with its run.
TEST(RecoveryJournal, KeepsRunsWithTheirEndsAndClaims) {
  TempFolder temp;
  const auto uuid = [](const char* text) { return base::parse_uuid(text).value(); };
  const grilling::GrillingId grilling_id{uuid("4e0d0a5c-6f1b-4d7e-8a3c-5b6c7d8e9f0a")};
  const grilling::QuestionThreadId thread{uuid("5f1e1b6d-7a2c-4e8f-9b4d-6c7d8e9f0a1b")};
  const grilling::RuntimeSelection selection{"claude", "anthropic", "provider-1", "model-a",
                                             "high"};
  const auto run = [&](const char* drive, const char* id, std::optional<grilling::RunEnd> end) {
    return grilling::OwnRun{
        grilling_id,
        grilling::DriveId{uuid(drive)},
        grilling::DriveRunId{uuid(id)},
        std::nullopt,
        grilling::DriveSnapshot{selection, std::nullopt, {{thread, 1}}},
        std::move(end),
        grilling::DriveUsageReport{grilling::drive_usage_report::Unavailable{}}};
  };
  grilling::OwnRun completed = run(
      "6a2f2c7e-8b3d-4f9a-8c5e-7d8e9f0a1b2c", "7b3a3d8f-9c4e-4a0b-9d6f-8e9f0a1b2c3d",
      grilling::run_end::Completed{grilling::drive_result::ResolvedUnderstanding{thread, "ok"}});
  completed.after = grilling::DriveRunId{uuid("8c4b4e9a-0d5f-4b1c-8e7a-9f0a1b2c3d4e")};
  const RecoveryJournal journal{
      {JournalDrive{"store-a", grilling_id,
                    grilling::DriveId{uuid("9d5c5f0b-1e6a-4c2d-9f8b-0a1b2c3d4e5f")},
                    grilling::DriveRunId{uuid("0e6d6a1c-2f7b-4d3e-8a9c-1b2c3d4e5f6a")}}},
      {{"store-a", completed, 1'800'000'000},
       {"store-a",
        run("1f7e7b2d-3a8c-4e4f-9b0d-2c3d4e5f6a7b", "2a8f8c3e-4b9d-4f5a-8c1e-3d4e5f6a7b8c",
            grilling::run_end::Failed{"Agent Harness Drive failed", "exit 2"}),
        1'800'000'001},
       {"store-b",
        run("3b9a9d4f-5c0e-4a6b-9d2f-4e5f6a7b8c9d", "4c0b0e5a-6d1f-4b7c-8e3a-5f6a7b8c9d0e",
            grilling::run_end::Cancelled{}),
        1'800'000'002}},
      {{"store-b", grilling::OwnClaim{grilling_id, {thread, 2}, "bob"}, 1'800'000'003}}};
  ASSERT_TRUE(recovery_journal::save(temp.path(), journal));
  EXPECT_EQ(mode_of(temp.path() / kRecoveryJournalFile), 0600u);
  EXPECT_EQ(recovery_journal::load(temp.path()), journal);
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
      // A run is kept only once it ended.
      "{\"version\":1,\"drives\":[],\"runs\":[{\"storeConnectionId\":\"s\",\"grillingId\":"
      "\"0a6f6c1e-2b7d-4f3a-8c9e-1d2e3f4a5b6c\",\"driveId\":\"1b7a7d2f-3c8e-4a4b-9d0f-"
      "2e3f4a5b6c7d\","
      "\"run\":\"2c8b8e3a-4d9f-4b5c-8e1a-3f4a5b6c7d8e\",\"after\":null,\"snapshot\":{"
      "\"runtime_selection\":{\"harness\":\"h\",\"provider\":\"p\",\"provider_connection\":"
      "\"c\",\"model\":\"m\",\"reasoning_level\":\"r\"},\"selected_answer\":null},\"end\":"
      "\"Due\",\"result\":null,\"usage\":null,\"landed\":1}]}",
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
