/*
 * Tests the embedder against a fresh copy of the built interface, made in its own temporary folder
 * for each test. One test checks that read_built_interface takes in the five assets and the single
 * script hash. A parameterised suite breaks one file per case and expects the read to fail with a
 * given message. A last test writes the table's source and its Brotli blobs, decodes every blob
 * back to its asset, and checks that changing an asset changes the source.
 */
#include "embed_assets/embedder.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <regex>
#include <string>

#include "tests/test_support.h"

namespace tarnwick::tools {
namespace {

namespace fs = std::filesystem;

// Opens in binary mode with trunc, so the file ends up holding exactly these bytes and no line
// endings are translated.
void write_all(const fs::path& file, const std::string& bytes) {
  std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes;
}

// A private copy of the interface this build folder built, for each test to break.
class EmbedderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp overwrites the trailing XXXXXX in place, so it needs this writable buffer; the
    // created folder's name is read back from the same string.
    std::string pattern = (fs::temp_directory_path() / "tarnwick-embedder-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    root_ = pattern;
    dist_ = root_ / "dist";
    // dist_ does not exist yet, so the recursive copy creates it and every test edits only its own
    // copy.
    fs::copy(TARNWICK_UI_DIST, dist_, fs::copy_options::recursive);
  }
  // This removes the copy and any out folder a test wrote.
  void TearDown() override { fs::remove_all(root_); }

  // Returns the first file under the copy whose file name, not its full path, fully matches the
  // pattern, or an empty path when none does. regex_match needs the whole name, so
  // tarnwick-ui-[0-9a-f]{16}\.js does not catch the module's name, which ends in _app.js.
  fs::path asset(const std::string& pattern) const {
    const std::regex name(pattern);
    for (const auto& entry : fs::recursive_directory_iterator(dist_)) {
      if (std::regex_match(entry.path().filename().string(), name)) return entry.path();
    }
    return {};
  }

  fs::path root_;
  fs::path dist_;
};

TEST_F(EmbedderTest, ReadsTheFiveAssetsAndTheScriptHash) {
  const auto interface = read_built_interface(dist_);
  ASSERT_TRUE(interface.has_value()) << interface.error();
  ASSERT_EQ(interface->assets.size(), 5u);
  EXPECT_EQ(interface->assets[0].path, "/index.html");
  EXPECT_EQ(interface->assets[4].path, "/assets/InterVariable.woff2");
  for (const InterfaceAsset& each : interface->assets) {
    EXPECT_EQ(each.bytes, test::read_all(dist_ / each.path.substr(1))) << each.path;
  }
  // This build's page has exactly one inline script, so exactly one hash is recorded.
  ASSERT_EQ(interface->index_script_hashes.size(), 1u);
  EXPECT_TRUE(interface->index_script_hashes[0].starts_with("'sha256-"));
}

TEST(InlineScriptHash, MatchesTheSecurityPolicyExample) {
  EXPECT_EQ(inline_script_hash("alert('Hello, world.');"), "'sha256-qznLcsROx4GACP2dm0UCKCzCG+HiZ1guq6ZZDob/Tng='");
}

// Each case names the file to break by a regex on its name, how to break it, and a substring that
// the error must contain.
struct Breakage {
  const char* name;
  std::function<void(const fs::path& file)> apply;
  const char* file_pattern;  // the file the breakage works on
  const char* message;       // part of the expected error
};

// Lets gtest print a case by its name instead of as raw bytes.
void PrintTo(const Breakage& breakage, std::ostream* out) { *out << breakage.name; }

void append_to(const fs::path& file, const std::string& text) { write_all(file, test::read_all(file) + text); }

// Only the first occurrence is replaced. If the text is absent, the test is marked failed and the
// file is left unchanged.
void replace_in(const fs::path& file, const std::string& from, const std::string& to) {
  std::string text = test::read_all(file);
  const auto at = text.find(from);
  ASSERT_NE(at, std::string::npos) << from;
  text.replace(at, from.size(), to);
  write_all(file, text);
}

// Each edit breaks exactly one check. For example, "'sha256-A" makes the first recorded hash
// differ from the page's script, and one appended newline changes a module's or style sheet's
// sha384, so the page's integrity attribute no longer matches it.
const Breakage kBreakages[] = {
    {"no page", [](auto& file) { fs::remove(file); }, R"(index\.html)", "index asset: missing"},
    {"no loader", [](auto& file) { fs::remove(file); }, R"(tarnwick-ui-[0-9a-f]{16}\.js)",
     "loader asset: missing"},
    {"no module", [](auto& file) { fs::remove(file); }, R"(tarnwick-ui-[0-9a-f]{16}_app\.js)",
     "module asset: missing"},
    {"no style sheet", [](auto& file) { fs::remove(file); }, R"(styles-[0-9a-f]{16}\.css)",
     "styles asset: missing"},
    {"no typeface", [](auto& file) { fs::remove(file); }, R"(InterVariable\.woff2)", "font asset: missing"},
    {"no metadata", [](auto& file) { fs::remove(file); }, R"(\.tarnwick-build\.json)", "missing"},
    {"no script hash", [](auto& file) { replace_in(file, "\"indexScriptHashes\"", "\"unused\""); },
     R"(\.tarnwick-build\.json)", "no script hash"},
    {"a stale script hash", [](auto& file) { replace_in(file, "'sha256-", "'sha256-A"); },
     R"(\.tarnwick-build\.json)", "do not match the inline scripts"},
    {"an edited start-up script", [](auto& file) { replace_in(file, "</script>", " </script>"); },
     R"(index\.html)", "do not match the inline scripts"},
    {"a second inline script", [](auto& file) { replace_in(file, "</head>", "<script>1</script></head>"); },
     R"(index\.html)", "do not match the inline scripts"},
    {"a module from another build", [](auto& file) { append_to(file, "\n"); },
     R"(tarnwick-ui-[0-9a-f]{16}_app\.js)", "integrity of /tarnwick-ui-"},
    {"a style sheet from another build", [](auto& file) { append_to(file, "\n"); },
     R"(styles-[0-9a-f]{16}\.css)", "integrity of /styles-"},
};

class EmbedderBreakageTest : public EmbedderTest, public ::testing::WithParamInterface<Breakage> {};

// The file lookup is asserted first, so a renamed build file fails as a missing file and not as a
// breakage that did nothing.
TEST_P(EmbedderBreakageTest, RefusesTheBuild) {
  const Breakage& breakage = GetParam();
  const fs::path file = asset(breakage.file_pattern);
  ASSERT_FALSE(file.empty()) << breakage.file_pattern;
  breakage.apply(file);
  const auto interface = read_built_interface(dist_);
  ASSERT_FALSE(interface.has_value());
  EXPECT_NE(interface.error().find(breakage.message), std::string::npos) << interface.error();
}

// gtest accepts only letters, digits and underscores in test names, so "an edited start-up script"
// becomes an_edited_start_up_script.
INSTANTIATE_TEST_SUITE_P(Cases, EmbedderBreakageTest, ::testing::ValuesIn(kBreakages), [](const auto& info) {
  std::string name = info.param.name;
  for (char& c : name) {
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
  }
  return name;
});

TEST_F(EmbedderTest, WritesStreamsThatDecompressToTheAssets) {
  const auto interface = read_built_interface(dist_);
  ASSERT_TRUE(interface.has_value()) << interface.error();
  // The out folder does not exist yet, so this call to write_embedded_source succeeds only if it
  // creates that folder.
  const fs::path source = root_ / "out" / "embedded_assets.cpp";
  const fs::path blobs = root_ / "out" / "blobs";
  ASSERT_TRUE(write_embedded_source(*interface, source, blobs).has_value());

  const std::string text = test::read_all(source);
  for (std::size_t i = 0; i < interface->assets.size(); ++i) {
    const InterfaceAsset& each = interface->assets[i];
    EXPECT_NE(text.find("\"" + each.path + "\""), std::string::npos) << each.path;
    // Blobs are named by each asset's position, so asset 0, the page, is stored in asset-0.br.
    const std::string stream = test::read_all(blobs / ("asset-" + std::to_string(i) + ".br"));
    const auto bytes = test::brotli_decompress(
        std::span(reinterpret_cast<const std::uint8_t*>(stream.data()), stream.size()), each.bytes.size());
    ASSERT_TRUE(bytes.has_value()) << each.path;
    EXPECT_EQ(*bytes, each.bytes) << each.path;
  }
  EXPECT_NE(text.find(interface->index_script_hashes[0]), std::string::npos);

  // A changed asset changes the source too, so no compiler cache can hand back the old object.
  BuiltInterface changed = *interface;
  // Asset 1 is the loader; one added byte is enough to require a different source.
  changed.assets[1].bytes += "\n";
  ASSERT_TRUE(write_embedded_source(changed, source, blobs).has_value());
  EXPECT_NE(test::read_all(source), text);
}

}  // namespace
}  // namespace tarnwick::tools
