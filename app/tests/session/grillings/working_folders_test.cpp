#include "session/grillings/working_folders.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include "../test_support/session_test_support.h"

namespace tarnwick::session {
namespace {

using namespace test_support;
namespace fs = std::filesystem;

class Folder {
 public:
  Folder() {
    std::string pattern = (fs::temp_directory_path() / "tarnwick-folders-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    path_ = fs::canonical(pattern);
  }
  ~Folder() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  const fs::path& path() const { return path_; }
  // A new folder at `relative` under this one.
  std::string make(const std::string& relative) const {
    fs::create_directories(path_ / relative);
    return (path_ / relative).string();
  }

 private:
  fs::path path_;
};

TEST(WorkingFolderLabels, CleansEachFolderName) {
  const std::string long_name(100, 'n');
  const struct {
    std::string path;
    std::string label;
  } cases[] = {
      {"/work/two  words", "two words"},
      {"/work/  padded  ", "padded"},
      {"/work/a\u202Eb", "ab"},
      // A tab is a control character and goes; a no-break space is white space.
      {"/work/tab\tno\u00A0break\x01" "x", "tabno breakx"},
      {"/work/ \t ", "Folder"},
      {"/", "Folder"},
      {"/work/" + long_name, std::string(80, 'n')},
      {"/work/" + std::string(79, 'x') + " y", std::string(79, 'x')},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(base_folder_label(c.path), c.label) << c.path;
  }
}

struct Roots {
  Folder config;
  config::GrillingContextRoots roots =
      *config::GrillingContextRoots::load_or_initialize(config.path() / "config");
};

TEST(WorkingFolderLabels, MakesRepeatedLabelsUniqueWithinEightyCharacters) {
  Roots r;
  Folder work;
  const std::string long_name(100, 'n');
  // Recorded oldest first: the list is newest first.
  for (const std::string& relative :
       std::vector<std::string>{"a/w", "b/w", "c/w", "d/" + long_name, "e/" + long_name, "f/\x01", "g/\x02"}) {
    ASSERT_TRUE(r.roots.record_recent_utf8_with(work.make(relative)));
  }
  std::vector<std::string> labels;
  for (const auto& dto : recent_working_folder_dtos(r.roots)) labels.push_back(dto.label);
  EXPECT_EQ(labels, (std::vector<std::string>{"Folder", "Folder (2)", std::string(80, 'n'),
                                              std::string(76, 'n') + " (2)", "w", "w (2)",
                                              "w (3)"}));
}

class WorkingFolders : public ::testing::Test {
 protected:
  WorkingFolders() {
    auto memory = std::make_unique<store::MemoryStore>(connection("store-a", "ada", "a"));
    store_ = memory.get();
    GrillingSession::Stores stores;
    stores.push_back(own(std::move(memory)));
    session_.emplace(std::move(*GrillingSession::make(std::move(stores), scripted({}))));
    settings_.active_store_connection_id = "store-a";
    default_root_ = work_.make("default");
  }
  WorkingFolderContext context() {
    return {*session_, settings_, r_.roots, default_root_};
  }
  GrillingLocation at(int id, std::string store = "store-a") {
    return {std::move(store), fixed_id(id)};
  }

  Roots r_;
  Folder work_;
  store::MemoryStore* store_ = nullptr;
  std::optional<GrillingSession> session_;
  config::WorkspaceSettings settings_;
  fs::path default_root_;
};

TEST_F(WorkingFolders, OnlyTheAuthorOfAnActiveGrillingOnTheActiveStoreMayUseThem) {
  create(*store_, 1);
  create(*store_, 2);
  must(store_->archive_grilling(fixed_id(2)));
  must(store_->persist_grilling(grilling::Grilling::new_with_id(
      fixed_id(3), grilling::GrillingBrief{"B", "B", {}}, "bob", selection(),
      store_->connection().authority_id)));
  const struct {
    GrillingLocation location;
    std::string code;
  } cases[] = {
      {at(1, "store-b"), "inactive_store_connection"},
      {at(9), "grilling_not_found"},
      {at(2), "grilling_archived"},
      {at(3), "not_grilling_author"},
  };
  for (const auto& c : cases) {
    auto refused = update_working_folder(context(), c.location,
                                         working_folder_selection::MachineDefault{});
    ASSERT_FALSE(refused) << c.code;
    EXPECT_EQ(refused.error().code, c.code);
  }
  EXPECT_FALSE(r_.roots.binding(fixed_id(1)));
  EXPECT_TRUE(working_folder(context(), at(1)));
}

TEST_F(WorkingFolders, BindingMovesTheGrillingAndDropsCapabilitiesOnlyWhenTheFolderChanges) {
  create(*store_, 1);
  auto unbound = working_folder(context(), at(1));
  ASSERT_TRUE(unbound);
  EXPECT_EQ(unbound->source, contract::WorkingFolderSourceDto::kMachineDefault);
  EXPECT_EQ(unbound->path, default_root_.string());

  const std::string other = work_.make("other");
  auto recorded = record_picked_working_folder(r_.roots, other);
  ASSERT_TRUE(recorded && recorded->recent_id);

  auto first = update_working_folder(context(), at(1), working_folder_selection::Explicit{other});
  ASSERT_TRUE(first);
  EXPECT_TRUE(first->discard_spec_capabilities);
  EXPECT_EQ(first->folder, (contract::WorkingFolderDto{other, true,
                                                       contract::WorkingFolderSourceDto::kBound,
                                                       recorded->recent_id}));
  auto again = update_working_folder(context(), at(1),
                                     working_folder_selection::Explicit{other + "/."});
  ASSERT_TRUE(again);
  EXPECT_FALSE(again->discard_spec_capabilities);
  auto back = update_working_folder(context(), at(1), working_folder_selection::MachineDefault{});
  ASSERT_TRUE(back);
  EXPECT_TRUE(back->discard_spec_capabilities);
  EXPECT_EQ(back->folder.source, contract::WorkingFolderSourceDto::kBound);

  auto missing = update_working_folder(
      context(), at(1), working_folder_selection::Explicit{(work_.path() / "gone").string()});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().code, "context_root_unavailable");
}

TEST_F(WorkingFolders, ActivatingARecentFolderNeedsAUuidOfAnExistingFolder) {
  const std::string kept = work_.make("kept");
  const std::string removed = work_.make("removed");
  auto first = record_picked_working_folder(r_.roots, kept);
  auto second = record_picked_working_folder(r_.roots, removed);
  ASSERT_TRUE(first && second);
  fs::remove(removed);

  EXPECT_EQ(activate_recent_working_folder(r_.roots, "not-a-uuid").error().code,
            "context_root_unavailable");
  EXPECT_EQ(activate_recent_working_folder(r_.roots, *second->recent_id).error().code,
            "context_root_unavailable");
  auto activated = activate_recent_working_folder(r_.roots, *first->recent_id);
  ASSERT_TRUE(activated);
  EXPECT_EQ(*activated,
            (contract::WorkingFolderPickerSelectionDto{kept, first->recent_id}));
}

}  // namespace
}  // namespace tarnwick::session
