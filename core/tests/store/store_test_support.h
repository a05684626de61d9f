#pragma once

// Shared pieces of the store tests: a temporary folder, printing of store errors, and placing
// the domain fixtures' Grillings into a store.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <mutex>
#include <ostream>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "../grilling/grilling_fixtures.h"
#include "base/log.h"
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

// Every Grilling as one runtime step lists them: from what the store keeps.
inline StoreResult<std::vector<grilling::Grilling>> listed_in_step(GrillingStore& store) {
  store.begin_step();
  auto listed = store.load_all_grillings();
  store.end_step();
  return listed;
}

// The lines logged while it lives, from any thread.
class LoggedLines {
 public:
  LoggedLines()
      : previous_(base::log::set_sink([this](std::string_view line) {
          std::lock_guard lock(mutex_);
          lines.emplace_back(line);
        })) {}
  ~LoggedLines() { base::log::set_sink(std::move(previous_)); }
  std::size_t containing(std::string_view text) const {
    std::lock_guard lock(mutex_);
    return std::ranges::count_if(
        lines, [&](const std::string& line) { return line.find(text) != std::string::npos; });
  }
  // Read only once no other thread logs.
  std::vector<std::string> lines;

 private:
  mutable std::mutex mutex_;
  base::log::Sink previous_;
};

}  // namespace testing
}  // namespace tarnwick::store
