#include "store/openers.h"

#include <string>
#include <utility>

#include "store/sqlite_store.h"

namespace tarnwick::store {

config::StoreOpeners production_store_openers(bool gh_found) {
  config::StoreOpeners openers = config::unavailable_store_openers(gh_found);
  openers.sqlite = [](const std::filesystem::path& path, std::string_view connection_id,
                      const config::StoreActorProfile& actor) -> config::StoreOpenResult {
    auto opened = SqliteStore::open_with_actor_profile(path, std::string(connection_id), actor);
    if (!opened) return std::unexpected(config::StoreOpenFailed{});
    return config::OwnedGrillingStore(opened->release(),
                                      [](GrillingStore* store) { delete store; });
  };
  return openers;
}

}  // namespace tarnwick::store
