/*
 * Compares the asset table compiled into the program with the build folder named by
 * TARNWICK_UI_DIST and its metadata file. Each entry must Brotli-decode to the file at its path,
 * the entries must follow the metadata's key order, and the script hashes must match one by one.
 */
#include "shell/embedded_assets.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <nlohmann/json.hpp>
#include <string>

#include "tests/test_support.h"

namespace tarnwick::tools {
namespace {

// The table compiled into the program is the interface this build folder built.
TEST(EmbeddedAssetTable, HoldsTheBuiltInterface) {
  const std::filesystem::path dist = TARNWICK_UI_DIST;
  const auto metadata = nlohmann::json::parse(test::read_all(dist / ".tarnwick-build.json"));
  const auto& table = shell::embedded_asset_table();

  std::vector<std::string> paths;
  for (const shell::EmbeddedAsset& asset : table.assets) {
    paths.emplace_back(asset.path);
    // There must be exactly one leading slash, because substr(1) then gives a path relative to
    // dist; "//x" would leave "/x", an absolute path that operator/ lets replace dist.
    ASSERT_TRUE(asset.path.starts_with("/") && !asset.path.starts_with("//")) << asset.path;
    // asset.size has to be the exact decoded length, since the helper rejects output of any other
    // length.
    const auto bytes = test::brotli_decompress(asset.brotli, asset.size);
    ASSERT_TRUE(bytes.has_value()) << asset.path;
    EXPECT_EQ(*bytes, test::read_all(dist / asset.path.substr(1))) << asset.path;
  }
  std::vector<std::string> expected;
  for (const char* key : {"index", "loader", "module", "styles", "font"}) {
    expected.push_back(metadata[key].get<std::string>());
  }
  // The table's order is the metadata's key order: page, loader, module, style sheet, typeface.
  EXPECT_EQ(paths, expected);
  EXPECT_EQ(expected.front(), "/index.html");
  EXPECT_EQ(expected.back(), "/assets/InterVariable.woff2");

  ASSERT_EQ(table.index_script_hashes.size(), metadata["indexScriptHashes"].size());
  for (std::size_t i = 0; i < table.index_script_hashes.size(); ++i) {
    EXPECT_EQ(table.index_script_hashes[i], metadata["indexScriptHashes"][i].get<std::string>());
  }
}

}  // namespace
}  // namespace tarnwick::tools
