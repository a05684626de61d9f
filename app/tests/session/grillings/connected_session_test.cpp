#include "session/grillings/connected_session.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "../test_support/runtime_test_support.h"
#include "../test_support/session_test_support.h"

namespace tarnwick::session {
namespace {

using namespace test_support;

// Four connections, one of each way a store is opened: the first-run SQLite "Local", a second
// SQLite "Team", a Linear team and a GitHub repository.
struct Stores {
  explicit Stores(bool keeps_reads = false) {
    f.steps->keeps_reads = keeps_reads;
    f.add_provider();
    f.add_store("Team");
    f.add_linear_store("Linear", "key-1");
    f.add_github_store("Shared");
    runtime = &f.load();
    f.steps->poll_of = [this](const std::string& id) {
      std::lock_guard lock(mutex);
      polled.push_back(id);
    };
    read_opened();
  }

  static const std::vector<std::string>& names() {
    static const std::vector<std::string> all{"Local", "Team", "Linear", "Shared"};
    return all;
  }
  // The object of each connection's open store.
  std::map<std::string, const store::GrillingStore*> open() {
    std::map<std::string, const store::GrillingStore*> out;
    auto& session = runtime->connected().session();
    for (const auto& name : names()) {
      if (auto position = session.position_of(f.store_id(name))) {
        out[name] = &session.store_at(*position);
      }
    }
    return out;
  }
  // Runs the first reads handed out since the last call; the names of the stores they read.
  std::set<std::string> read_opened() {
    {
      std::lock_guard lock(mutex);
      polled.clear();
    }
    for (auto& read : runtime->connected().take_first_reads()) read();
    std::set<std::string> out;
    std::lock_guard lock(mutex);
    for (const auto& id : polled) {
      for (const auto& name : names()) {
        if (f.store_id(name) == id) out.insert(name);
      }
    }
    return out;
  }

  RuntimeFixture f;
  LocalGrillingRuntime* runtime = nullptr;
  std::mutex mutex;
  std::vector<std::string> polled;
};

// A rebuild reads no tracker again: a store whose opening is what it was stays open as it is,
// with what it read; only a store whose connection, secret or account may have changed is opened
// anew, and only that one is handed out for a first read without the lock.
TEST(Rebuild, KeepsEachStoreWhoseOpeningIsUnchanged) {
  struct Case {
    const char* name;
    std::function<void(Stores&)> change;
    std::set<std::string> reopened;
  };
  const std::vector<Case> cases = {
      {"nothing changed (a Provider Connection did)", [](Stores&) {}, {}},
      {"the Linear secret was replaced",
       [](Stores& s) { s.f.set_linear_secret("Linear", "key-2"); },
       {"Linear"}},
      {"the Linear secret was written again unchanged",
       [](Stores& s) { s.f.set_linear_secret("Linear", "key-1"); },
       {}},
      {"`gh` was signed in again",
       [](Stores& s) { s.runtime->connected().note_github_sign_in(); },
       {"Shared"}},
      {"the local profile was edited",
       [](Stores& s) {
         contract::UpdateLocalActorProfileRequest request;
         request.store_connection_id = s.f.store_id("Team");
         request.display_name = "Ada Lovelace";
         ASSERT_TRUE(s.runtime->store_connections().update_local_actor_profile(request));
       },
       {"Team"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Stores s;
    const auto before = s.open();
    ASSERT_EQ(before.size(), 4u);
    std::map<std::string, int> opens;
    for (const auto& name : Stores::names()) opens[name] = s.f.opens(name);

    c.change(s);
    ASSERT_TRUE(s.runtime->rebuild());

    const auto after = s.open();
    ASSERT_EQ(after.size(), 4u);
    for (const auto& name : Stores::names()) {
      const bool reopened = c.reopened.contains(name);
      EXPECT_EQ(s.f.opens(name), opens[name] + (reopened ? 1 : 0)) << name;
      EXPECT_EQ(after.at(name) == before.at(name), !reopened) << name;
    }
    EXPECT_EQ(s.read_opened(), c.reopened);
  }
}

// A store opened anew within a step (a settings command's rebuild) takes part in the rest of
// that step like the stores kept, so its listing in the step's snapshot is a listing within a
// step, which never asks its tracker; every store is told that the step ended.
TEST(Rebuild, AStoreOpenedWithinAStepTakesPartInIt) {
  Stores s;
  s.f.reopen("Team");
  auto& session = s.runtime->connected().session();
  const int begun = s.f.steps->begun;
  const int ended = s.f.steps->ended;
  session.begin_step();
  ASSERT_TRUE(s.runtime->rebuild());
  static_cast<void>(s.runtime->workspace_snapshot());
  s.runtime->connected().session().end_step();
  EXPECT_EQ(s.f.steps->begun - begun, 5);
  EXPECT_EQ(s.f.steps->ended - ended, 4);
  EXPECT_EQ(s.f.steps->listed_outside_steps.load(), 0);
  EXPECT_EQ(s.read_opened(), (std::set<std::string>{"Team"}));
}

// A store opened anew at the place it was (a new secret, a GitHub sign-in, or its first opening
// after one that failed) shows what the store it replaces had read until its own first read is
// done: within the steps before it, its Grillings are listed as they were, never "not read yet".
TEST(Rebuild, AStoreOpenedAnewShowsWhatTheOneItReplacesReadUntilItReads) {
  struct Case {
    const char* name;
    const char* store;
    std::function<void(Stores&)> change;
  };
  const std::vector<Case> cases = {
      {"the Linear secret was replaced", "Linear",
       [](Stores& s) { s.f.set_linear_secret("Linear", "key-2"); }},
      {"`gh` was signed in again", "Shared",
       [](Stores& s) { s.runtime->connected().note_github_sign_in(); }},
      {"its last opening failed", "Linear",
       [](Stores& s) {
         s.f.fail_open("Linear");
         ASSERT_TRUE(s.runtime->rebuild());
         ASSERT_FALSE(s.runtime->connected().session().position_of(s.f.store_id("Linear")));
         s.f.allow_open("Linear");
         s.f.reopen("Linear");
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Stores s(true);
    const auto made = create(s.f.store(c.store), 1);
    const auto listed = [&] {
      auto& session = s.runtime->connected().session();
      session.begin_step();
      const auto position = session.position_of(s.f.store_id(c.store));
      std::optional<store::StoreResult<std::vector<grilling::Grilling>>> out;
      if (position) out = session.store_at(*position).list_active_grillings();
      session.end_step();
      return out;
    };
    const auto shows_it = [&] {
      auto out = listed();
      if (!out || !*out) return false;
      return std::ranges::any_of(**out,
                                 [&](const grilling::Grilling& g) { return g.id == made.id; });
    };
    ASSERT_TRUE(shows_it());
    const int before = s.f.opens(c.store);

    c.change(s);
    auto& session = s.runtime->connected().session();
    session.begin_step();
    ASSERT_TRUE(s.runtime->rebuild());
    s.runtime->connected().session().end_step();

    EXPECT_GT(s.f.opens(c.store), before);
    EXPECT_TRUE(shows_it()) << "before its first read";
    EXPECT_EQ(s.read_opened(), std::set<std::string>{c.store});
    EXPECT_TRUE(shows_it()) << "after it";
  }
}

// A rebuild the session refuses leaves every store where it was, open and working.
TEST(Rebuild, ARefusedRebuildLeavesEveryStoreWhereItWas) {
  Stores s;
  const auto before = s.open();
  s.f.alias("Team", "Local");
  auto rebuilt = s.runtime->rebuild();
  ASSERT_FALSE(rebuilt);
  EXPECT_EQ(rebuilt.error().code, "duplicate_store_connection");
  EXPECT_EQ(s.open(), before);
  auto& session = s.runtime->connected().session();
  for (const auto& name : Stores::names()) {
    const auto position = session.position_of(s.f.store_id(name));
    ASSERT_TRUE(position) << name;
    EXPECT_TRUE(session.store_at(*position).load_all_grillings()) << name;
  }
  EXPECT_TRUE(s.read_opened().empty());
}

}  // namespace
}  // namespace tarnwick::session
