#pragma once

// Shared pieces of the session, snapshot and working-folder tests: a runner whose answers the
// test sets, in-memory stores under chosen ids, Grillings put into stores through the stores'
// own operations, and golden comparison of snapshot JSON with UUIDs numbered by appearance.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "contract/contract.h"
#include "session/grillings/session.h"
#include "store/memory_store.h"

namespace tarnwick::session::test_support {

// Answers as told and counts how often connection_available is asked.
class ScriptedRunner final : public DriveRunner {
 public:
  struct Script {
    bool compatible = true;
    bool connected = true;
  };
  explicit ScriptedRunner(Script script, int* probes = nullptr)
      : script_(script), probes_(probes) {}

  DriveRunCheck validate_runtime(const grilling::RuntimeSelection& s) const override {
    return validate_persisted_runtime(s);
  }
  DriveRunCheck validate_persisted_runtime(const grilling::RuntimeSelection&) const override {
    if (!script_.compatible) return std::unexpected(drive_runner_error::IncompatibleRuntime{});
    return {};
  }
  bool connection_available(const grilling::RuntimeSelection&) override {
    if (probes_ != nullptr) ++*probes_;
    return script_.connected;
  }
  DriveRunOutcome run(DomainDriveRequest, const std::filesystem::path&,
                      const DriveProgressCallback&) override {
    return std::unexpected(DriveRunFailure{drive_runner_error::DriveFailed{}});
  }

 private:
  Script script_;
  int* probes_;
};

inline BoxedDriveRunner scripted(ScriptedRunner::Script script, int* probes = nullptr) {
  return std::make_unique<ScriptedRunner>(script, probes);
}

inline store::StoreConnection connection(std::string id, std::string actor,
                                         std::string authority_key) {
  return store::StoreConnection{std::move(id), store::authority_id("memory", authority_key),
                                config::StoreActorProfile::make(actor, actor, std::nullopt)};
}

inline config::OwnedGrillingStore own(std::unique_ptr<store::GrillingStore> store) {
  return config::OwnedGrillingStore(store.release(),
                                    [](store::GrillingStore* s) { delete s; });
}

inline grilling::RuntimeSelection selection(std::string model = "model-a",
                                            std::string level = "high") {
  return grilling::RuntimeSelection::make("codex", "openrouter", "provider-1", std::move(model),
                                          std::move(level));
}

inline grilling::GrillingId fixed_id(int n) {
  char text[37];
  std::snprintf(text, sizeof text, "00000000-0000-4000-8000-%012d", n);
  return *grilling::GrillingId::parse(text);
}

template <class T>
T must(store::StoreResult<T> result) {
  if (!result) {
    ADD_FAILURE() << "store step failed: " << store::describe(result.error());
    std::abort();
  }
  if constexpr (!std::is_void_v<T>) return std::move(*result);
}

// A Grilling made by the store's actor; with `threads`, its Initial Drive has run and produced
// those questions (title, routed to).
inline grilling::Grilling create(
    store::GrillingStore& store, int id,
    std::vector<std::pair<std::string, std::optional<std::string>>> threads = {},
    grilling::RuntimeSelection runtime = selection()) {
  auto created = must(store.create_grilling(store::CreateGrilling{
      grilling::GrillingBrief{"Brief " + std::to_string(id), "Body " + std::to_string(id), {}},
      std::move(runtime), fixed_id(id)}));
  if (threads.empty()) return created;
  std::vector<grilling::InitialQuestion> questions;
  for (auto& [title, routed] : threads) {
    questions.push_back(grilling::InitialQuestion::make(title, "Question about " + title, routed));
  }
  const grilling::DriveId initial = created.drives.front().id;
  must(store.start_drive(created.id, initial));
  must(store.complete_drive(created.id, initial,
                            grilling::drive_result::InitialQuestions{std::move(questions)}));
  return *must(store.get_grilling(created.id));
}

// Compact JSON with every UUID replaced by <uuid-N>, numbered by first appearance, then
// pretty-printed in member order.
inline std::string normalized(std::string_view compact) {
  static const std::regex uuid("[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}");
  std::map<std::string, int> numbers;
  std::string out;
  std::string text(compact);
  auto begin = std::sregex_iterator(text.begin(), text.end(), uuid);
  std::size_t last = 0;
  for (auto it = begin; it != std::sregex_iterator(); ++it) {
    out.append(text, last, it->position() - last);
    auto [found, inserted] = numbers.try_emplace(it->str(), static_cast<int>(numbers.size()) + 1);
    out += "<uuid-" + std::to_string(found->second) + ">";
    last = it->position() + it->length();
  }
  out.append(text, last);
  return nlohmann::ordered_json::parse(out).dump(2);
}

inline std::filesystem::path golden_dir() {
  return std::filesystem::path(__FILE__).parent_path() / "golden";
}

// Set TARNWICK_UPDATE_GOLDEN=1 to rewrite the file from the actual value.
inline void expect_golden(const std::string& name, std::string_view compact) {
  const std::string actual = normalized(compact) + "\n";
  const auto path = golden_dir() / name;
  if (const char* update = std::getenv("TARNWICK_UPDATE_GOLDEN"); update && *update == '1') {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << actual;
  }
  std::ifstream in(path, std::ios::binary);
  ASSERT_TRUE(in) << "missing golden " << path;
  std::ostringstream expected;
  expected << in.rdbuf();
  EXPECT_EQ(expected.str(), actual) << "golden " << name;
}

}  // namespace tarnwick::session::test_support
