/*
 * Tests for WorkspaceSettingsStore, which keeps one workspace-settings.json in a given folder. On
 * first run load_or_initialize creates the folder and file from the initial ids it is given. When
 * a file already exists it loads it instead, rewriting a version 1 file as version 2 straight
 * away. A file it refuses is reported by error kind and left byte for byte as it was. The setter
 * tests share a fixture that starts each test from a freshly initialized store and uses a marker
 * file to detect whether a call saved.
 */
#include "config/workspace_settings.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "support/temp_folder.h"

namespace tarnwick::config {
namespace {

namespace fs = std::filesystem;
using tarnwick::test_support::entries;
using tarnwick::test_support::mode_of;
using tarnwick::test_support::read_file;
using tarnwick::test_support::TempFolder;
using tarnwick::test_support::write_file;

// Fixed ids, so the expected file text can be spelled out in full.
constexpr const char* kProvider = "5b1f3a52-8d1e-4c6a-9f0e-2a7b9c4d1e33";
constexpr const char* kGrillingA = "0a6f6c1e-2b7d-4f3a-8c9e-1d2e3f4a5b6c";
constexpr const char* kGrillingB = "1b7a7d2f-3c8e-4a4b-9d0f-2e3f4a5b6c7d";
constexpr const char* kGrillingC = "2c8b8e3a-4d9f-4b5c-8e1a-3f4a5b6c7d8e";

// Calling value() makes a constant that fails to parse throw inside the test rather than yield an
// empty id.
grilling::GrillingId grilling_id(const char* text) {
  return grilling::GrillingId::parse(text).value();
}

// Only the authority varies, so two calls with the same authority give equal settings and calls
// with different authorities give unequal ones.
SpecAutoPublicationSetting linear_enabled(const char* authority) {
  return {SpecAutoPublicationEnabled{
      base::parse_uuid(authority).value(),
      SpecPublicationDestination{LinearDestination{"conn-1", "team-1",
                                                   std::string(kLinearApiOrigin), "actor-1"}}}};
}

// The expected text pins the exact layout: two-space indent, a fixed key order, an empty pinned
// list, publication off and no trailing newline.
TEST(WorkspaceSettingsFile, FirstRunWritesExactTextWithInitialIds) {
  TempFolder temp;
  const fs::path folder = temp / "config";
  auto store = WorkspaceSettingsStore::load_or_initialize(
      folder, "local-store", ProviderConnectionId::parse(kProvider).value());
  ASSERT_TRUE(store.has_value());
  EXPECT_EQ(read_file(folder / "workspace-settings.json"),
            "{\n"
            "  \"version\": 2,\n"
            "  \"activeStoreConnectionId\": \"local-store\",\n"
            "  \"activeProviderConnectionId\": \"5b1f3a52-8d1e-4c6a-9f0e-2a7b9c4d1e33\",\n"
            "  \"pinnedGrillingIds\": [],\n"
            "  \"specAutoPublication\": {\n"
            "    \"state\": \"off\"\n"
            "  }\n"
            "}");
  // 0600 and 0700 are octal permission bits, meaning owner-only access for the file and the
  // created folder.
  EXPECT_EQ(mode_of(folder / "workspace-settings.json"), 0600);
  EXPECT_EQ(mode_of(folder), 0700);
  // A single entry means the save leaves no side files behind in the folder.
  EXPECT_THAT(entries(folder), ::testing::ElementsAre("workspace-settings.json"));
}

// Absent initial ids are written as JSON null rather than omitted.
TEST(WorkspaceSettingsFile, FirstRunWithoutIdsWritesNulls) {
  TempFolder temp;
  ASSERT_TRUE(WorkspaceSettingsStore::load_or_initialize(temp.path(), std::nullopt, std::nullopt));
  const std::string text = read_file(temp / "workspace-settings.json");
  EXPECT_NE(text.find("\"activeStoreConnectionId\": null,"), std::string::npos);
  EXPECT_NE(text.find("\"activeProviderConnectionId\": null,"), std::string::npos);
}

// An id made only of whitespace counts as blank, and the check happens before anything reaches the
// disk.
TEST(WorkspaceSettingsFile, BlankInitialStoreIdIsInvalidAndWritesNothing) {
  TempFolder temp;
  auto store = WorkspaceSettingsStore::load_or_initialize(temp / "config", "  ", std::nullopt);
  ASSERT_FALSE(store.has_value());
  EXPECT_EQ(store.error(), WorkspaceSettingsError::kInvalid);
  EXPECT_FALSE(fs::exists(temp / "config/workspace-settings.json"));
}

// The version 1 input pins an id in braces, uses the old specDraftAutomation key and puts the
// provider last. The rewrite drops the braces, turns the old key into publication off and restores
// the standard key order.
TEST(WorkspaceSettingsFile, VersionOneMigratesAndIsRewrittenAtOnce) {
  TempFolder temp;
  write_file(temp / "workspace-settings.json",
             std::string(R"({"version":1,"activeStoreConnectionId":"s","pinnedGrillingIds":["{)") +
                 kGrillingA + R"(}"],"specDraftAutomation":"draftOnOutcome",)" +
                 R"("activeProviderConnectionId":")" + kProvider + R"("})");

  // Because the file exists, the initial store id "ignored" is never used, and the loaded value
  // "s" wins.
  auto store = WorkspaceSettingsStore::load_or_initialize(temp.path(), "ignored", std::nullopt);

  ASSERT_TRUE(store.has_value());
  EXPECT_EQ(store->settings().active_store_connection_id, "s");
  EXPECT_FALSE(store->settings().spec_auto_publication.enabled());
  EXPECT_EQ(read_file(temp / "workspace-settings.json"),
            std::string("{\n  \"version\": 2,\n  \"activeStoreConnectionId\": \"s\",\n"
                        "  \"activeProviderConnectionId\": \"") +
                kProvider + "\",\n  \"pinnedGrillingIds\": [\n    \"" +
                kGrillingA +
                "\"\n  ],\n  \"specAutoPublication\": {\n    \"state\": \"off\"\n  }\n}");
}

// kInvalid covers well-formed files with a rejected value: unsupported version numbers, blank
// store ids and a grilling pinned twice. kMalformed covers shape problems: wrong JSON types, a
// missing version, unknown or repeated keys, and a field that does not belong to its version or
// state.
TEST(WorkspaceSettingsFile, RefusedFilesAreReportedAndLeftAsTheyWere) {
  struct Case {
    std::string text;
    WorkspaceSettingsError error;
  };
  const std::string pinned_twice = std::string(R"({"version":2,"pinnedGrillingIds":[")") +
                                   kGrillingA + R"(",")" + kGrillingA + R"("]})";
  const Case cases[] = {
      {R"({"version":3})", WorkspaceSettingsError::kInvalid},
      {R"({"version":0})", WorkspaceSettingsError::kInvalid},
      {R"({"version":"2"})", WorkspaceSettingsError::kMalformed},
      {R"({"version":-1})", WorkspaceSettingsError::kMalformed},
      {R"({"version":2.5})", WorkspaceSettingsError::kMalformed},
      {R"({"activeStoreConnectionId":"s"})", WorkspaceSettingsError::kMalformed},
      {R"([2])", WorkspaceSettingsError::kMalformed},
      {R"(not json)", WorkspaceSettingsError::kMalformed},
      {R"({"version":2,"extra":1})", WorkspaceSettingsError::kMalformed},
      {R"({"version":2,"activeStoreConnectionId":"a","activeStoreConnectionId":"b"})",
       WorkspaceSettingsError::kMalformed},
      {R"({"version":2,"activeProviderConnectionId":"not-a-uuid"})",
       WorkspaceSettingsError::kMalformed},
      {R"({"version":2,"specAutoPublication":{"state":"off","destination":{}}})",
       WorkspaceSettingsError::kMalformed},
      {R"({"version":2,"specAutoPublication":{"state":"on"}})",
       WorkspaceSettingsError::kMalformed},
      {R"({"version":2,"specAutoPublication":["off"]})", WorkspaceSettingsError::kMalformed},
      {R"({"version":1,"specAutoPublication":{"state":"off"}})",
       WorkspaceSettingsError::kMalformed},
      {R"({"version":1,"specDraftAutomation":"always"})", WorkspaceSettingsError::kMalformed},
      {R"({"version":2,"activeStoreConnectionId":"   "})", WorkspaceSettingsError::kInvalid},
      {R"({"version":1,"activeStoreConnectionId":" "})", WorkspaceSettingsError::kInvalid},
      {pinned_twice, WorkspaceSettingsError::kInvalid},
      {R"({"version":2,"specAutoPublication":{"state":"enabled",)"
       R"("authorityId":"00000000-0000-0000-0000-000000000000","destination":{"kind":"linear",)"
       R"("storeConnectionId":"c","teamId":"t","apiOrigin":"https://api.linear.app",)"
       R"("actorId":"a"}}})",
       WorkspaceSettingsError::kInvalid},
      {"{\"version\":2,\"activeStoreConnectionId\":\"\xff\"}",
       WorkspaceSettingsError::kUnreadable},
  };
  for (const Case& c : cases) {
    // Each case gets its own folder, so no case sees a file left by another.
    TempFolder temp;
    write_file(temp / "workspace-settings.json", c.text, 0600);
    auto store = WorkspaceSettingsStore::load_or_initialize(temp.path(), "s", std::nullopt);
    ASSERT_FALSE(store.has_value()) << c.text;
    EXPECT_EQ(store.error(), c.error) << c.text;
    // A refused file is not migrated or normalized, even when it is version 1.
    EXPECT_EQ(read_file(temp / "workspace-settings.json"), c.text);
  }
}

// Keys may come in any order with spaces around colons, and the authority may carry the urn:uuid:
// prefix.
TEST(WorkspaceSettingsFile, ReadsAnyLayoutAndUuidForm) {
  TempFolder temp;
  write_file(temp / "workspace-settings.json",
             std::string("{ \"specAutoPublication\" : {\"authorityId\": \"urn:uuid:") + kGrillingB +
                 "\", \"destination\": {\"actorId\":\"a\",\"kind\":\"linear\",\"teamId\":\"t\","
                 "\"storeConnectionId\":\"c\",\"apiOrigin\":\"https://api.linear.app\"},"
                 "\"state\":\"enabled\"}, \"version\" : 2 }");
  auto store = WorkspaceSettingsStore::load_or_initialize(temp.path(), "s", std::nullopt);
  ASSERT_TRUE(store.has_value()) << static_cast<int>(store.error());
  EXPECT_TRUE(store->settings().spec_auto_publication.enabled());
  // Initial ids apply only on first run, so an absent key in an existing file stays absent even
  // though "s" was passed.
  EXPECT_FALSE(store->settings().active_store_connection_id.has_value());
}

// Each test gets a store initialized with store id "s" and no provider. The file therefore starts
// with publication off and no pins.
class WorkspaceSettingsSetters : public ::testing::Test {
 protected:
  void SetUp() override {
    // value() makes SetUp throw if initialization fails, instead of leaving store_ empty.
    store_.emplace(
        WorkspaceSettingsStore::load_or_initialize(temp_.path(), "s", std::nullopt).value());
  }
  fs::path file() const { return temp_ / "workspace-settings.json"; }
  // Replaces the file with a marker, so a later read shows whether anything was saved.
  void mark() { write_file(file(), "marker", 0600); }
  // Any save overwrites the marker, so differing text means the last call wrote the file.
  bool saved() const { return read_file(file()) != "marker"; }
  // A folder in place of the file makes the next save fail.
  void break_saves() {
    // The file is removed first because create_directory does not replace an existing file.
    fs::remove(file());
    fs::create_directory(file());
  }

  // temp_ is declared before store_, so store_ is destroyed before the folder is removed.
  TempFolder temp_;
  std::optional<WorkspaceSettingsStore> store_;
};

// The steps share one store and run in order, each relying on the state the previous steps left.
// Selecting the same store or provider again still saves, while pinning, unpinning and setting
// publication save only on a real change.
TEST_F(WorkspaceSettingsSetters, NoOpRulesDecideWhetherTheFileIsWritten) {
  const auto a = grilling_id(kGrillingA);
  struct Step {
    std::function<std::expected<void, WorkspaceSettingsError>(WorkspaceSettingsStore&)> run;
    bool writes;
    const char* what;
  };
  const Step steps[] = {
      {[](auto& s) { return s.select_store_connection("s"); }, true, "same store again"},
      {[](auto& s) { return s.select_provider_connection(std::nullopt); }, true,
       "same provider again"},
      {[&](auto& s) { return s.pin_grilling(a); }, true, "pin new"},
      {[&](auto& s) { return s.pin_grilling(a); }, false, "pin again"},
      {[&](auto& s) { return s.unpin_grilling(a); }, true, "unpin pinned"},
      {[&](auto& s) { return s.unpin_grilling(a); }, false, "unpin not pinned"},
      {[](auto& s) { return s.set_spec_auto_publication({}); }, false, "off again"},
      {[](auto& s) { return s.set_spec_auto_publication(linear_enabled(kGrillingB)); }, true,
       "enable"},
      {[](auto& s) { return s.set_spec_auto_publication(linear_enabled(kGrillingB)); }, false,
       "equal enable"},
      {[](auto& s) { return s.set_spec_auto_publication(linear_enabled(kGrillingC)); }, true,
       "new authority"},
  };
  for (const Step& step : steps) {
    // Re-marking before every step makes saved() reflect that step alone.
    mark();
    ASSERT_TRUE(step.run(*store_)) << step.what;
    EXPECT_EQ(saved(), step.writes) << step.what;
  }
}

TEST_F(WorkspaceSettingsSetters, PinOrderIsKeptAcrossUnpin) {
  // Pinning A, B, C and then removing B checks that unpinning removes in place without reordering
  // what remains.
  for (const char* id : {kGrillingA, kGrillingB, kGrillingC}) {
    ASSERT_TRUE(store_->pin_grilling(grilling_id(id)));
  }
  ASSERT_TRUE(store_->unpin_grilling(grilling_id(kGrillingB)));
  EXPECT_EQ(store_->settings().pinned_grilling_ids,
            (std::vector{grilling_id(kGrillingA), grilling_id(kGrillingC)}));
  // The initial id "x" is ignored because the file exists, so the reload shows the saved order
  // survived on disk.
  auto reloaded = WorkspaceSettingsStore::load_or_initialize(temp_.path(), "x", std::nullopt);
  EXPECT_EQ(reloaded->settings(), store_->settings());
}

TEST_F(WorkspaceSettingsSetters, RefusedChangesLeaveMemoryAndFileAlone) {
  const WorkspaceSettings before = store_->settings();
  const std::string text = read_file(file());

  // Whitespace of any kind counts as blank, so " \t" is refused.
  EXPECT_EQ(store_->select_store_connection(" \t").error(), WorkspaceSettingsError::kInvalid);
  EXPECT_EQ(store_->set_spec_auto_publication(linear_enabled("00000000-0000-0000-0000-000000000000"))
                .error(),
            WorkspaceSettingsError::kInvalid);
  EXPECT_EQ(store_->settings(), before);
  EXPECT_EQ(read_file(file()), text);

  // From here every save fails, which tests that an in-memory change is dropped when its save
  // fails.
  break_saves();
  EXPECT_EQ(store_->select_store_connection("other").error(), WorkspaceSettingsError::kIo);
  EXPECT_EQ(store_->pin_grilling(grilling_id(kGrillingA)).error(), WorkspaceSettingsError::kIo);
  EXPECT_EQ(store_->settings(), before);
  // The only entry is the folder standing in for the file, so failed saves leave no partial files.
  EXPECT_THAT(entries(temp_.path()), ::testing::ElementsAre("workspace-settings.json"));
}

// A plain file at the folder path is reported as kUnreadable, and its content is left untouched.
TEST(WorkspaceSettingsFile, AFileWhereTheFolderShouldBeIsUnreadable) {
  TempFolder temp;
  write_file(temp / "config", "not a folder");
  auto store = WorkspaceSettingsStore::load_or_initialize(temp / "config", "s", std::nullopt);
  ASSERT_FALSE(store.has_value());
  EXPECT_EQ(store.error(), WorkspaceSettingsError::kUnreadable);
  EXPECT_EQ(read_file(temp / "config"), "not a folder");
}

}  // namespace
}  // namespace tarnwick::config
