#pragma once

// The fake Linear server of tests/fakes serving HTTPS for api.linear.app, reached through the
// HTTP client's test seams (TARNWICK_TEST_CONNECT_TO, TARNWICK_TEST_CA_FILE), which exist only
// in builds with TARNWICK_TEST_SEAMS; see seams_built().

#include <nlohmann/json.hpp>

#include "../../store/linear_fake.h"

namespace tarnwick::spec_publication::linear::test_support {

using store::test_support::seams_built;

class FakeLinearServer : public store::test_support::LinearFake {
 public:
  explicit FakeLinearServer(const nlohmann::json& state) : LinearFake(state, Mode::kTls) {}
};

}  // namespace tarnwick::spec_publication::linear::test_support
