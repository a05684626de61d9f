/*
 * Tests the shell's embedded asset handling: resolving a request path to a table entry, percent
 * decoding, media types, Brotli decompression, the content security policy, serving, and the
 * checks on the app origin and on external links. The local brotli helper compresses fixture text,
 * and FixtureTable owns every path, stream and hash string that an EmbeddedAssetTable only views.
 * Most tests walk a table of cases under SCOPED_TRACE, so a failure names its input.
 */
#include "shell/asset_server.h"

#include <brotli/encode.h>
#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <utility>
#include <vector>

namespace tarnwick::shell {
namespace {

// Compresses `text` with the encoder's default quality and window; the result is the stream an
// EmbeddedAsset holds, and its decompressed size is `text.size()`.
std::vector<std::uint8_t> brotli(std::string_view text) {
  std::vector<std::uint8_t> out(BrotliEncoderMaxCompressedSize(text.size()) + 16);
  // In and out: the buffer's capacity on entry, the bytes actually written on return, which the
  // resize below trims to.
  std::size_t size = out.size();
  const bool ok = BrotliEncoderCompress(BROTLI_DEFAULT_QUALITY, BROTLI_DEFAULT_WINDOW,
                                        BROTLI_MODE_GENERIC, text.size(),
                                        reinterpret_cast<const std::uint8_t*>(text.data()), &size,
                                        out.data());
  // EXPECT rather than ASSERT, since the helper returns a value; a failed compression is recorded
  // and the test goes on.
  EXPECT_TRUE(ok);
  out.resize(size);
  return out;
}

// An asset table built from plain files, owning everything its views point at.
using Files = std::vector<std::pair<std::string, std::string>>;

// Uses deques because push_back on a deque never moves the elements already stored, so the views
// kept in assets_ and hash_views_ stay valid as more files and hashes are added.
class FixtureTable {
 public:
  explicit FixtureTable(Files files,
               std::vector<std::string> hashes = {}) {
    for (auto& [path, content] : files) {
      paths_.push_back(path);
      streams_.push_back(brotli(content));
      // Built from paths_.back() and streams_.back() rather than the loop variables, so the entry
      // views storage the fixture owns and not `files`, which dies with the constructor; the third
      // field is the uncompressed length.
      assets_.push_back(EmbeddedAsset{paths_.back(), streams_.back(), content.size()});
    }
    // All hashes are moved in before any view is taken, so every view points into hashes_.
    for (auto& hash : hashes) hashes_.push_back(std::move(hash));
    for (const auto& hash : hashes_) hash_views_.push_back(hash);
  }

  // The returned table only views this fixture's storage and is usable only while the fixture
  // lives.
  EmbeddedAssetTable table() const { return {assets_, hash_views_}; }

 private:
  std::deque<std::string> paths_;
  std::deque<std::vector<std::uint8_t>> streams_;
  std::vector<EmbeddedAsset> assets_;
  std::deque<std::string> hashes_;
  std::vector<std::string_view> hash_views_;
};

constexpr std::string_view kPage = "<!doctype html><title>Tarnwick</title>";

FixtureTable interface_table() {
  return FixtureTable(
      Files{
          {"/index.html", std::string(kPage)},
          {"/assets/InterVariable.woff2", "wOF2 font bytes"},
          {"/tarnwick-ui-0123456789abcdef.js", "export const start = () => {};"},
          {"/style-fedcba9876543210.css", "body{}"},
          {"/about.html", "<p>about</p>"},
          {"/docs/index.html", "<p>docs</p>"},
          {"/\xE2\x82\xAC.txt", "euro"},
          {"/caf\xEF\xBF\xBD.txt", "replaced"},
      },
      {"'sha256-AAAA'", "'sha256-BBBB'"});
}

// Each case gives a request and the key of the entry it must resolve to: root and empty map to the
// page, doubled and trailing slashes and percent escapes are normalised, a name without an
// extension tries ".html" and then "/index.html", and anything unknown or undecodable falls back
// to "/index.html".
TEST(ResolveAsset, AnswersEveryPathWithTheRightEntry) {
  const FixtureTable fixture = interface_table();
  const struct {
    std::string_view request;
    std::string_view key;
  } cases[] = {
      {"/", "/index.html"},
      {"", "/index.html"},
      {"/index.html", "/index.html"},
      {"//index.html", "/index.html"},
      {"/assets/InterVariable.woff2", "/assets/InterVariable.woff2"},
      {"/assets/InterVariable.woff2/", "/assets/InterVariable.woff2"},
      {"/assets/Inter%56ariable.woff2", "/assets/InterVariable.woff2"},
      {"/%E2%82%AC.txt", "/\xE2\x82\xAC.txt"},
      {"/caf%E9.txt", "/caf\xEF\xBF\xBD.txt"},  // invalid UTF-8 decodes to U+FFFD
      {"/grillings/abc", "/index.html"},        // a client-side route
      {"/missing.js", "/index.html"},
      {"/about", "/about.html"},
      {"/index", "/index.html"},
      {"/docs", "/docs/index.html"},
      {"/docs/", "/docs/index.html"},
      {"/%zz", "/index.html"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.request);
    const EmbeddedAsset* asset = resolve_asset(fixture.table(), c.request);
    // The fixture holds "/index.html", so every request must find some entry; the first null ends
    // the test.
    ASSERT_NE(asset, nullptr);
    EXPECT_EQ(asset->path, c.key);
  }
}

// Without "/index.html" an exact path still resolves, but the root, a client-side route and the
// page itself find nothing, and serving reports kNotFound; the fallback goes only to the page.
TEST(ResolveAsset, FindsNothingOnlyWithoutThePage) {
  const FixtureTable fixture(Files{{"/app.js", "1"}});
  EXPECT_NE(resolve_asset(fixture.table(), "/app.js"), nullptr);
  for (std::string_view request : {"/", "", "/grillings/abc", "/index.html"}) {
    SCOPED_TRACE(request);
    EXPECT_EQ(resolve_asset(fixture.table(), request), nullptr);
    EXPECT_EQ(serve_asset(fixture.table(), request).error(), AssetError::kNotFound);
  }
}

// Escapes that are not "%" plus two hex digits are kept literally; decoded bytes that are not
// well-formed UTF-8 become replacement sequences, and the count of them in each case pins how an
// ill-formed run is split.
TEST(PercentDecode, DecodesAndReplacesIllFormedUtf8) {
  const struct {
    std::string_view in;
    std::string_view out;
  } cases[] = {
      {"plain/path", "plain/path"},
      {"%41%62", "Ab"},
      {"%2F", "/"},
      {"100%", "100%"},
      {"%4", "%4"},
      {"%g1", "%g1"},
      {"%E2%82%AC", "\xE2\x82\xAC"},
      {"%E9", "\xEF\xBF\xBD"},
      {"%E2%82", "\xEF\xBF\xBD"},  // one replacement for a truncated sequence
      {"%C0%AF", "\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"%ED%A0%80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // a surrogate
      {"%F4%90%80%80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"%F0%9F%98%80", "\xF0\x9F\x98\x80"},
      {"a%F0%9F%98b", "a\xEF\xBF\xBD" "b"},
      {"\xFF", "\xEF\xBF\xBD"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(percent_decode(c.in), c.out);
  }
}

// The extension is matched case-insensitively, a dot in a folder name is not an extension, and
// anything unknown is "application/octet-stream".
TEST(MediaType, FollowsTheExtension) {
  const struct {
    std::string_view path;
    std::string_view type;
  } cases[] = {
      {"/index.html", "text/html"},
      {"/tarnwick-ui-0123456789abcdef.js", "text/javascript"},
      {"/style.CSS", "text/css"},
      {"/assets/InterVariable.woff2", "font/woff2"},
      {"/data.json", "application/json"},
      {"/icon.svg", "image/svg+xml"},
      {"/icon.png", "image/png"},
      {"/module.wasm", "application/wasm"},
      {"/folder.d/README", "application/octet-stream"},
      {"/archive.xyz", "application/octet-stream"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(media_type_for(c.path), c.type);
  }
}

// Decompression must yield exactly the expected size, so one byte less or more is kCorrupt, as is
// a stream cut in half; an empty text round-trips with size 0.
TEST(DecompressBrotli, RoundTripsAndRefusesAWrongSize) {
  std::string text;
  for (int i = 0; i < 5000; ++i) text += static_cast<char>(i * 7919 % 251);
  const auto stream = brotli(text);
  EXPECT_EQ(decompress_brotli(stream, text.size()), text);
  EXPECT_EQ(decompress_brotli(stream, text.size() - 1).error(), AssetError::kCorrupt);
  EXPECT_EQ(decompress_brotli(stream, text.size() + 1).error(), AssetError::kCorrupt);

  const auto empty = brotli("");
  EXPECT_EQ(decompress_brotli(empty, 0), "");

  auto damaged = stream;
  damaged.resize(damaged.size() / 2);
  EXPECT_EQ(decompress_brotli(damaged, text.size()).error(), AssetError::kCorrupt);
}

// The table's hashes follow "'self'" in script-src, in the order given.
TEST(SecurityPolicy, ListsTheTenDirectivesWithTheScriptHashes) {
  const std::string_view hashes[] = {"'sha256-AAAA'", "'sha256-BBBB'"};
  EXPECT_EQ(security_policy(hashes),
            "default-src 'self'; script-src 'self' 'sha256-AAAA' 'sha256-BBBB'; "
            "style-src 'self' 'unsafe-inline'; img-src 'self' data: https:; font-src 'self'; "
            "connect-src 'self'; object-src 'none'; base-uri 'self'; frame-ancestors 'none'; "
            "navigate-to 'self'");
}

// Any HTML route that falls back to the page gets the policy built from the table's hashes; a
// script gets no policy at all.
TEST(ServeAsset, SendsBytesTypeAndPolicyForPagesOnly) {
  const FixtureTable fixture = interface_table();
  const std::string_view page_hashes[] = {"'sha256-AAAA'", "'sha256-BBBB'"};

  auto page = serve_asset(fixture.table(), "/grillings/abc");
  ASSERT_TRUE(page.has_value());
  EXPECT_EQ(*page, (AssetResponse{"/index.html", "text/html", std::string(kPage),
                                  security_policy(page_hashes)}));

  auto script = serve_asset(fixture.table(), "/tarnwick-ui-0123456789abcdef.js");
  ASSERT_TRUE(script.has_value());
  EXPECT_EQ(*script, (AssetResponse{"/tarnwick-ui-0123456789abcdef.js", "text/javascript",
                                    "export const start = () => {};", std::nullopt}));

  // The table's hashes belong to the page; another HTML file allows no inline script.
  auto other = serve_asset(fixture.table(), "/about");
  ASSERT_TRUE(other.has_value());
  EXPECT_EQ(other->content_security_policy, security_policy({}));
}

// Four arbitrary bytes claiming a size of 10 cannot decompress, so serving "/" reports kCorrupt
// rather than falling back or reporting kNotFound.
TEST(ServeAsset, ReportsACorruptEntry) {
  const std::vector<std::uint8_t> garbage{1, 2, 3, 4};
  const EmbeddedAsset assets[] = {{"/index.html", garbage, 10}};
  EXPECT_EQ(serve_asset({assets, {}}, "/").error(), AssetError::kCorrupt);
}

// Only the exact scheme and host pass, with an optional path, query or fragment; a port, user
// info, a longer host, another scheme, or the origin embedded inside another URL is refused.
TEST(AppOrigin, AcceptsOnlyTheApplicationOrigin) {
  const struct {
    std::string_view uri;
    bool app;
  } cases[] = {
      {"tarnwick://localhost", true},
      {"tarnwick://localhost/", true},
      {"tarnwick://localhost/index.html", true},
      {"tarnwick://localhost?x=1", true},
      {"tarnwick://localhost#top", true},
      {"tarnwick://localhost.evil.example/", false},
      {"tarnwick://localhost:8080/", false},
      {"tarnwick://localhost@evil.example/", false},
      {"tarnwick://other/index.html", false},
      {"http://localhost/", false},
      {"https://example.com/tarnwick://localhost/", false},
      {"about:blank", false},
      {"", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.uri);
    EXPECT_EQ(is_app_origin(c.uri), c.app);
  }
}

// http, https and mailto links come back normalised (scheme and host lowercased, default port
// dropped, dot segments resolved, "/" added after a bare host); mailto without an address or with
// whitespace or a line break is refused, as is every other scheme.
TEST(ExternalLink, OnlyWebAndMailLinksLeaveAsParsedHere) {
  const struct {
    std::string_view uri;
    std::optional<std::string> opened;
  } cases[] = {
      {"https://example.com", "https://example.com/"},
      {"HTTPS://Example.COM:443/a/../b?q=1#f", "https://example.com/b?q=1#f"},
      {"http://example.com:8080/x", "http://example.com:8080/x"},
      {"mailto:ada@example.com?subject=Hi", "mailto:ada@example.com?subject=Hi"},
      {"MailTo:ada@example.com", "mailto:ada@example.com"},
      {"mailto:", std::nullopt},
      {"mailto:ada@example.com\nBcc:eve@example.com", std::nullopt},
      {"mailto:ada@example.com bcc", std::nullopt},
      {"javascript:alert(1)", std::nullopt},
      {"file:///etc/passwd", std::nullopt},
      {"tel:+15551234", std::nullopt},
      {"data:text/html,hi", std::nullopt},
      {"tarnwick://localhost/index.html", std::nullopt},
      {"about:blank", std::nullopt},
      {"https://", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.uri);
    EXPECT_EQ(external_link(c.uri), c.opened);
  }
  // A control byte inside a mailto link is refused as well.
  EXPECT_EQ(external_link(std::string("mailto:ada@example.com\x01")), std::nullopt);
}

}  // namespace
}  // namespace tarnwick::shell
