#pragma once

// Shared pieces of the store tests: a temporary folder, printing of store errors, and placing
// the domain fixtures' Grillings into a store.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <ostream>
#include <string>
#include <system_error>

#include "../grilling/grilling_fixtures.h"
#include "store/grilling_store.h"
#include "support/child_test_support.h"

namespace tarnwick::store {

inline void PrintTo(const StoreError& error, std::ostream* os) { *os << describe(error); }

namespace testing {

using namespace grilling::testing;

// A fresh folder under the system's temporary folder, removed with everything in it.
using TempFolder = ::tarnwick::test_support::TempDir;

// The Grilling, made authoritative in `store`.
inline grilling::Grilling owned_by(grilling::Grilling g, const GrillingStore& store) {
  g.authoritative_store = store.connection().authority_id;
  return g;
}

template <class T>
std::optional<StoreError> store_error_of(const StoreResult<T>& result) {
  if (result) return std::nullopt;
  return result.error();
}

inline StoreError domain_error(grilling::GrillingErrorKind kind) {
  return StoreError::from_domain(grilling::testing::error(kind));
}

// The Grilling as stored; fails the test when it is not there.
inline grilling::Grilling stored(GrillingStore& store, const grilling::GrillingId& id) {
  auto loaded = store.load_grilling(id);
  if (!loaded || !loaded->has_value()) {
    ADD_FAILURE() << "Grilling " << id.to_string() << " is not stored";
    return {};
  }
  return std::move(**loaded);
}

}  // namespace testing
}  // namespace tarnwick::store
