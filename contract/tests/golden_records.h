#pragma once

// The golden records: each record kind with its optionals absent and present, with the exact
// text the writer must produce. The writer tests check them, and the interface's tests read
// the same texts from ui/tests/fixtures/contract-golden.json.

#include <expected>
#include <functional>
#include <string>
#include <vector>

#include "contract/contract.h"

namespace tarnwick::contract::testing {

struct Golden {
  std::string name;
  std::string type;  // the table the interface reads or writes it with
  std::string expected;
  std::function<std::expected<std::string, json::Error>()> write;
};

const std::vector<Golden>& golden_records();

// The fixture file's text for `goldens`: pretty JSON, one entry per golden, ending in a newline.
std::string golden_fixture(const std::vector<Golden>& goldens);

}  // namespace tarnwick::contract::testing
