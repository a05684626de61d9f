#include "store/identity.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <set>
#include <string>

#include "store_test_support.h"

namespace tarnwick::store {
namespace {

using namespace testing;
using grilling::Grilling;

TEST(AuthorityId, GoldenValues) {
  struct Case {
    std::string kind;
    std::string key;
    std::string id;
  };
  const Case cases[] = {
      {"sqlite", "/home/ada/.config/coppervale-quorvale/grillings.sqlite3",
       "authority-v1-sqlite-VhKOXsmLcaeeE12BaU1FQTFeoO4D6u4lRX3Rr9Q0SMo"},
      {"sqlite", "/tmp/caf\uFFFD.db",
       "authority-v1-sqlite-Zn9hthEguXa64QwIjWsuYCwLxG4GaSwC5m0cla3CtZA"},
      {"sqlite", "", "authority-v1-sqlite-cf3LBH6a1FAcobwP-1onE37foMIhZzGLg7muzolbNJ8"},
      // Team ids keep their case, so these two differ.
      {"linear", "https://api.linear.app/graphql\nTEAM-1",
       "authority-v1-linear-7_A_ftNDrIRs6aG7R8rLAKyIGVgWaz6x1uiR0u8Hpjg"},
      {"linear", "https://api.linear.app/graphql\nteam-1",
       "authority-v1-linear-nyrhReZHS5MdGreI9I7MQ9HyfKvlWchEUo4kpidmXuw"},
      {"github", "github.com\nhalvorne\ntarnwick",
       "authority-v1-github-3F0Byh0h_ap27Mf04PW-Dio-NYckzzfyDShgJTclx0g"},
  };
  for (const auto& c : cases) {
    const std::string id = authority_id(c.kind, c.key);
    EXPECT_EQ(id, c.id) << c.key;
    EXPECT_EQ(id.size(), 13 + c.kind.size() + 1 + 43);
  }
}

struct ValidationCase {
  std::string name;
  std::function<void(Grilling&)> shape;
  std::string actor;
  std::optional<StoreErrorKind> active;
  std::optional<StoreErrorKind> deletion;
};

TEST(StoreValidation, ActiveAndDeletionChecksInOrder) {
  const StoreConnection here{"store-1", authority_id("sqlite", "/a.db"),
                             config::StoreActorProfile::make("ada", "Ada", std::nullopt)};
  const std::string elsewhere = authority_id("sqlite", "/b.db");
  using K = StoreErrorKind;
  auto running = [](Grilling& g) { must(g.start_drive(kAuthor, g.drives.front().id)); };
  const ValidationCase cases[] = {
      {"authoritative here", [](Grilling&) {}, "ada", std::nullopt, std::nullopt},
      {"archived still passes",
       [](Grilling& g) { g.lifecycle = grilling::GrillingLifecycle::kArchived; }, "ada",
       std::nullopt, std::nullopt},
      {"staged",
       [&](Grilling& g) { g.copy_state = grilling::store_copy_state::MigrationStaged{elsewhere}; },
       "ada", K::kCopyNotAuthoritative, K::kCopyNotAuthoritative},
      {"inactive",
       [&](Grilling& g) { g.copy_state = grilling::store_copy_state::Inactive{elsewhere}; }, "ada",
       K::kCopyNotAuthoritative, K::kCopyNotAuthoritative},
      {"staged and elsewhere: the copy state is tested first",
       [&](Grilling& g) {
         g.copy_state = grilling::store_copy_state::MigrationStaged{here.authority_id};
         g.authoritative_store = elsewhere;
       },
       "ada", K::kCopyNotAuthoritative, K::kCopyNotAuthoritative},
      {"elsewhere", [&](Grilling& g) { g.authoritative_store = elsewhere; }, "ada",
       K::kAuthoritativeElsewhere, K::kAuthoritativeElsewhere},
      {"running Drive", running, "ada", std::nullopt, K::kDeletionDriveRunning},
      {"superseded running Drive",
       [&](Grilling& g) {
         running(g);
         g.drives.front().superseded = true;
       },
       "ada", std::nullopt, std::nullopt},
      {"not the author, even while a Drive runs", running, "bob", std::nullopt, K::kDomain},
  };
  for (const auto& c : cases) {
    Grilling g = new_grilling();
    g.authoritative_store = here.authority_id;
    c.shape(g);
    StoreConnection connection = here;
    connection.actor.stable_id = c.actor;

    const auto active = validate_active(g, connection);
    EXPECT_EQ(active ? std::nullopt : std::optional(active.error().kind), c.active) << c.name;
    const auto deletion = validate_deletion(g, connection);
    ASSERT_EQ(deletion ? std::nullopt : std::optional(deletion.error().kind), c.deletion) << c.name;
    if (!deletion) {
      const StoreError& e = deletion.error();
      if (e.kind == K::kDomain) {
        EXPECT_EQ(e, StoreError::from_domain(grilling::GrillingError::not_grilling_author("ada")));
      } else {
        EXPECT_EQ(e.text, g.id.to_string()) << c.name;
      }
    }
  }
}

TEST(CreateGrillingRequest, DrawsAFreshVersion4IdAndKeepsItsInputs) {
  const grilling::GrillingBrief brief{"Title", "Body", {}};
  std::set<std::string> ids;
  for (int i = 0; i < 3; ++i) {
    const CreateGrilling request = CreateGrilling::make(brief, sample_selection());
    EXPECT_TRUE(request.id.uuid.is_v4());
    EXPECT_EQ(request.brief, brief);
    EXPECT_EQ(request.runtime_selection, sample_selection());
    ids.insert(request.id.to_string());
  }
  EXPECT_EQ(ids.size(), 3u);
}

}  // namespace
}  // namespace tarnwick::store
