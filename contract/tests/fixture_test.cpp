#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "golden_records.h"

// The interface's tests read the golden texts from a checked-in fixture. This keeps it current:
// run with TARNWICK_UPDATE_GOLDEN=1 to rewrite it after changing a golden record.
namespace tarnwick::contract {
namespace {

TEST(ContractFixtureTest, CheckedInFixtureHoldsTheGoldenTexts) {
  const std::string path = TARNWICK_GOLDEN_FIXTURE;
  const std::string current = testing::golden_fixture(testing::golden_records());
  ASSERT_FALSE(current.empty());
  const char* update = std::getenv("TARNWICK_UPDATE_GOLDEN");
  if (update != nullptr && std::string(update) == "1") {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << current;
    ASSERT_TRUE(out.good()) << "could not write " << path;
  }
  std::ifstream in(path, std::ios::binary);
  std::stringstream checked_in;
  checked_in << in.rdbuf();
  // Not EXPECT_EQ: the whole fixture in the failure message would bury the hint.
  EXPECT_TRUE(checked_in.str() == current)
      << path << " is out of date; run contract_tests with TARNWICK_UPDATE_GOLDEN=1";
}

}  // namespace
}  // namespace tarnwick::contract
