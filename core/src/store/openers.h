#pragma once

// The product's store openers for the Store Connection registry (config/store_registry.h): a
// sqlite connection opens a SqliteStore, a Linear connection the Linear store (connected at
// once, reading its viewer) and a GitHub connection the GitHub store over the `gh` found by
// SystemGhRunner::discover. Call it where unavailable_store_openers was called.

#include "config/store_registry.h"

namespace tarnwick::store {

// `gh_found` as for config::unavailable_store_openers: without `gh` there is no GitHub opener.
config::StoreOpeners production_store_openers(bool gh_found);

}  // namespace tarnwick::store
