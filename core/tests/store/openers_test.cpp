/*
 * Checks the openers from production_store_openers for both flag values: the sqlite opener gives a
 * working store with the given id and actor, the tracker openers refuse to open, and a directory
 * in place of the database file makes sqlite fail.
 */
#include "store/openers.h"

#include <gtest/gtest.h>

#include "store/grilling_store.h"
#include "store_test_support.h"

namespace tarnwick::store {
namespace {

using namespace testing;

TEST(ProductionOpeners, SqliteOpensARealStoreAndTheTrackersFailToOpen) {
  TempFolder folder;
  const auto profile = config::StoreActorProfile::make("ada", "Ada", std::nullopt);
  // The flag decides whether a github opener exists, so both values are run.
  for (const bool gh_found : {false, true}) {
    const config::StoreOpeners openers = production_store_openers(gh_found);
    auto opened = openers.sqlite(folder / "g.sqlite3", "store-1", profile);
    ASSERT_TRUE(opened);
    GrillingStore& store = **opened;
    EXPECT_EQ(store.connection().id, "store-1");
    EXPECT_EQ(store.connection().actor, profile);
    EXPECT_TRUE(store.load_all_grillings());

    // Refused by the API base rule, so no request leaves the machine.
    EXPECT_FALSE(openers.linear("http://api.linear.app", config::LinearCredential::api_key("k"),
                                "team", "store-2"));
    // github is present exactly when the flag was true, so it is called only then.
    ASSERT_EQ(openers.github.has_value(), gh_found);
    if (gh_found) EXPECT_FALSE((*openers.github)("https://api.github.com", "o", "r", "store-3"));
  }
  // A folder in the way of the database file.
  std::filesystem::create_directories(folder / "taken");
  EXPECT_FALSE(production_store_openers(false).sqlite(folder / "taken", "store-1", profile));
}

}  // namespace
}  // namespace tarnwick::store
