/*
 * Builds the product's store openers by starting from config::unavailable_store_openers and
 * replacing its sqlite and Linear openers, plus its GitHub opener when `gh` is found and a runner
 * is discovered. Each opener turns any failed open into a bare StoreOpenFailed, without the
 * underlying error. On success it releases the opened store into an OwnedGrillingStore whose
 * deleter deletes it.
 */
#include "store/openers.h"

#include <string>
#include <utility>

#include "gh/gh_runner.h"
#include "store/github_tracker.h"
#include "store/linear_tracker.h"
#include "store/sqlite_store.h"

namespace tarnwick::store {

config::StoreOpeners production_store_openers(bool gh_found) {
  config::StoreOpeners openers = config::unavailable_store_openers(gh_found);
  openers.sqlite = [](const std::filesystem::path& path, std::string_view connection_id,
                      const config::StoreActorProfile& actor) -> config::StoreOpenResult {
    auto opened = SqliteStore::open_with_actor_profile(path, std::string(connection_id), actor);
    // Whatever error the open reported is dropped here; the registry only learns that the open
    // failed.
    if (!opened) return std::unexpected(config::StoreOpenFailed{});
    return config::OwnedGrillingStore(opened->release(),
                                      [](GrillingStore* store) { delete store; });
  };
  openers.linear = [](std::string_view api_base, const config::LinearCredential& credential,
                      std::string_view team_id,
                      std::string_view connection_id) -> config::StoreOpenResult {
    auto connected = linear::connect(api_base, credential, team_id, std::string(connection_id));
    if (!connected) return std::unexpected(config::StoreOpenFailed{});
    return config::OwnedGrillingStore(connected->release(),
                                      [](GrillingStore* store) { delete store; });
  };
  // When `gh_found` is false or discover finds nothing, the GitHub opener is left as
  // unavailable_store_openers set it.
  if (gh_found) {
    if (auto runner = gh::SystemGhRunner::discover()) {
      // The discovered runner moves into the lambda, so every GitHub store this opener connects is
      // given that one runner.
      openers.github = [runner = std::move(*runner)](
                           std::string_view auth_base, std::string_view owner,
                           std::string_view repo,
                           std::string_view connection_id) -> config::StoreOpenResult {
        auto connected = github::connect_with_runner(std::string(auth_base), owner, repo,
                                                     std::string(connection_id), runner);
        if (!connected) return std::unexpected(config::StoreOpenFailed{});
        return config::OwnedGrillingStore(connected->release(),
                                          [](GrillingStore* store) { delete store; });
      };
    }
  }
  return openers;
}

}  // namespace tarnwick::store
