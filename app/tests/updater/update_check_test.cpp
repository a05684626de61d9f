/*
 * Tests for the updater's checking side: manifest parsing and its per-value rules and size limit,
 * the asset-name rule, how a bundle root is found from an executable path, and whether an
 * installation may apply updates. A second group runs ReleaseSiteTransport against a
 * FakeReleaseSite that records request paths, serves files put on it and injects faults per file
 * name. Those tests check which requests are made and with what user agent, that HTTP errors,
 * redirects, oversized or malformed bodies, broken connections and stalls all give an error or no
 * update, and that downloads respect their byte cap.
 */
#include "updater/update_check.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "updater_test_support.h"

namespace tarnwick::updater {
namespace {

using namespace test_support;
using nlohmann::ordered_json;

// ordered_json keeps the keys in this order, so dump() always starts with "{" followed by
// "commit", which the duplicate-key case relies on.
ordered_json valid_manifest() {
  return {{"commit", kOtherCommit},
          {"shortCommit", kOtherCommit.substr(0, 7)},
          {"asset", "Tarnwick-0123456.tar.gz"},
          {"sha256", std::string(64, 'a')},
          {"published", "2025-01-01T00:00:00Z"}};
}

// Takes the manifest by value, so each case changes only its own copy.
ordered_json with(ordered_json manifest, const std::string& key, ordered_json value) {
  manifest[key] = std::move(value);
  return manifest;
}

TEST(UpdateManifest, ReadsOnlyManifestsWhoseEveryValuePassesItsRule) {
  // Forty upper-case hexadecimal digits, the same length as a full commit.
  const std::string upper = "ABCDEF0123456789ABCDEF0123456789ABCDEF01";
  struct Case {
    const char* name;
    std::string text;
    bool accepted;
  };
  // Short commit must agree with commit in case as well as digits, so an upper-case commit with
  // "abcdef0" is refused; the array form is accepted only with all five values in key order, so
  // the four-element array is refused.
  const std::vector<Case> cases = {
      {"valid", valid_manifest().dump(), true},
      {"extra key", with(valid_manifest(), "notes", "x").dump(), true},
      {"array form",
       R"([")" + kOtherCommit + R"(",")" + kOtherCommit.substr(0, 7) + R"(","T.tar.gz",")" +
           std::string(64, 'A') + R"(","today"])",
       true},
      {"upper-case commit and short commit",
       with(with(valid_manifest(), "commit", upper), "shortCommit", upper.substr(0, 7)).dump(),
       true},
      {"upper-case commit, lower-case short commit",
       with(with(valid_manifest(), "commit", upper), "shortCommit", "abcdef0").dump(), false},
      {"commit of 39 digits", with(valid_manifest(), "commit", kOtherCommit.substr(1)).dump(),
       false},
      {"commit not hexadecimal",
       with(valid_manifest(), "commit", "g" + kOtherCommit.substr(1)).dump(), false},
      {"short commit of 8", with(valid_manifest(), "shortCommit", kOtherCommit.substr(0, 8)).dump(),
       false},
      {"sha256 of 63 digits", with(valid_manifest(), "sha256", std::string(63, 'a')).dump(), false},
      {"sha256 upper case", with(valid_manifest(), "sha256", std::string(64, 'F')).dump(), true},
      {"asset with a slash", with(valid_manifest(), "asset", "a/b.tar.gz").dump(), false},
      {"asset of another kind", with(valid_manifest(), "asset", "Tarnwick.dmg").dump(), false},
      {"empty published", with(valid_manifest(), "published", "").dump(), false},
      {"number for a text", with(valid_manifest(), "published", 5).dump(), false},
      {"missing key",
       R"({"commit":")" + kOtherCommit +
           R"(","shortCommit":"0123456","asset":"T.tar.gz",)"
           R"("sha256":")" +
           std::string(64, 'a') + R"("})",
       false},
      {"duplicate key", valid_manifest().dump().insert(1, R"("published":"again",)"), false},
      {"array of four",
       R"([")" + kOtherCommit + R"(","0123456","T.tar.gz",")" + std::string(64, 'a') + R"("])",
       false},
      {"not JSON", "commit=" + kOtherCommit, false},
  };
  // The case name follows each failure so the failing row can be found.
  for (const auto& c : cases) {
    EXPECT_EQ(update_manifest_from_json(c.text).has_value(), c.accepted) << c.name;
  }
}

TEST(UpdateManifest, SizeLimitIsExactly8192Bytes) {
  const std::string base = valid_manifest().dump();
  // Whitespace pads the text without changing the values.
  const std::string at_limit = base + std::string(8'192 - base.size(), ' ');
  ASSERT_EQ(at_limit.size(), 8'192u);
  EXPECT_TRUE(update_manifest_from_json(at_limit).has_value());
  // One byte past the limit is refused even though the JSON is still valid.
  EXPECT_FALSE(update_manifest_from_json(at_limit + " ").has_value());
  auto manifest = update_manifest_from_json(base);
  ASSERT_TRUE(manifest);
  EXPECT_EQ(manifest->commit, kOtherCommit);
  EXPECT_EQ(manifest->asset, "Tarnwick-0123456.tar.gz");
}

TEST(UpdateManifest, PlainAssetNames) {
  // 93 letters plus the 7 of ".tar.gz" make 100 characters, the longest accepted; the same name
  // with one more letter is refused.
  const std::string hundred = std::string(93, 'a') + ".tar.gz";
  ASSERT_EQ(hundred.size(), 100u);
  // Accepted names end in lower-case ".tar.gz" after a non-empty stem that does not start with a
  // dot; spaces, slashes, non-ASCII bytes and other endings are refused.
  const std::vector<std::pair<std::string, bool>> cases = {
      {"Tarnwick-0123456.tar.gz", true},
      {"a_b-c.1.tar.gz", true},
      {hundred, true},
      {"a" + hundred, false},
      {"", false},
      {".tar.gz", false},
      {".hidden.tar.gz", false},
      {"T.TAR.GZ", false},
      {"T.tgz", false},
      {"a b.tar.gz", false},
      {"../x.tar.gz", false},
      {"a/b.tar.gz", false},
      {"caf\xc3\xa9.tar.gz", false},
      {"T.tar.gz.sig", false},
  };
  for (const auto& [name, plain] : cases) EXPECT_EQ(is_plain_asset_name(name), plain) << name;
}

TEST(BundleRoot, IsTheAppFolderHoldingBinHoldingTheExecutable) {
  // The executable must sit directly in "bin", whose parent's name ends in lower-case ".app" with
  // a non-empty stem; the executable's own name is not checked.
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {"/opt/Tarnwick.app/bin/tarnwick", "/opt/Tarnwick.app"},
      {"/Tarnwick.app/bin/tarnwick", "/Tarnwick.app"},
      {"/opt/Other.app/bin/anything", "/opt/Other.app"},
      {"/opt/Tarnwick.APP/bin/tarnwick", std::nullopt},
      {"/opt/Tarnwick.app/Bin/tarnwick", std::nullopt},
      {"/opt/Tarnwick.app/bin/sub/tarnwick", std::nullopt},
      {"/opt/Tarnwick.app/tarnwick", std::nullopt},
      {"/opt/.app/bin/tarnwick", std::nullopt},
      {"/work/build/debug/app/tarnwick", std::nullopt},
  };
  for (const auto& [exe, bundle] : cases) {
    auto root = bundle_root_from_exe(exe);
    EXPECT_EQ(root ? std::optional<std::string>(root->string()) : std::nullopt, bundle) << exe;
  }
}

TEST(CannotApplyHere, OnlyAWritableBundleOrTheExactDevSwitchAllowsUpdating) {
  TempDir dir;
  const auto bundle = make_bundle(dir.path(), "Tarnwick.app", "old", "x");
  const auto exe = bundle / "bin" / "tarnwick";
  // The pid names the probe folder ".tarnwick-update-probe-4242" checked below.
  const long pid = 4242;
  struct Case {
    const char* name;
    std::optional<std::string> allow_dev;
    std::optional<std::filesystem::path> executable;
    bool cannot;
  };
  // The switch counts only as exactly "1", which allows updating even with no executable or
  // outside a bundle; "true" and "01" fall back to the normal checks. A bundle below a folder
  // named "target" is refused.
  const std::vector<Case> cases = {
      {"bundle in a writable folder", std::nullopt, exe, false},
      {"executable not found", std::nullopt, std::nullopt, true},
      {"not in a bundle", std::nullopt, dir.path() / "tarnwick", true},
      {"under a development folder", std::nullopt,
       dir.path() / "target" / "Tarnwick.app" / "bin" / "tarnwick", true},
      {"dev switch", "1", std::nullopt, false},
      {"dev switch for a development folder", "1", dir.path() / "target" / "tarnwick", false},
      {"dev switch true", "true", dir.path() / "tarnwick", true},
      {"dev switch 01", "01", dir.path() / "tarnwick", true},
  };
  for (const auto& c : cases) {
    ScopedEnv env;
    // Each case sets or clears the switch itself, so no case depends on the one before.
    if (c.allow_dev) {
      env.set("TARNWICK_UPDATE_ALLOW_DEV", *c.allow_dev);
    } else {
      env.unset("TARNWICK_UPDATE_ALLOW_DEV");
    }
    EXPECT_EQ(cannot_apply_update_for(c.executable, pid), c.cannot) << c.name;
    // The probe folder never outlives the question.
    EXPECT_FALSE(std::filesystem::exists(dir.path() / ".tarnwick-update-probe-4242")) << c.name;
  }

  ScopedEnv env;
  env.unset("TARNWICK_UPDATE_ALLOW_DEV");
  // A probe folder left by an earlier run still means the folder is writable.
  std::filesystem::create_directory(dir.path() / ".tarnwick-update-probe-4242");
  // The leftover probe folder with the same pid does not make the check fail.
  EXPECT_FALSE(cannot_apply_update_for(exe, pid));
  // A bundle whose folder does not exist cannot be updated in place.
  EXPECT_TRUE(
      cannot_apply_update_for(dir.path() / "gone" / "Tarnwick.app" / "bin" / "tarnwick", pid));
}

// --- Against the fake release site -------------------------------------------------------------

class ReleaseSiteTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!kSeamsBuilt) GTEST_SKIP() << "needs a build with TARNWICK_TEST_SEAMS";
    ASSERT_TRUE(site_.ready());
  }

  // User agent is the prefix followed by the running commit; limits default unless a test passes
  // its own.
  ReleaseSiteTransport transport(ReleaseSiteLimits limits = {}) const {
    return ReleaseSiteTransport(std::string(kReleaseOrigin),
                                std::string(kUserAgentPrefix) + kRunningCommit, limits);
  }

  FakeReleaseSite site_;
};

TEST_F(ReleaseSiteTest, OffersAnyOtherCommitAndSendsTheBuildsUserAgent) {
  site_.put_manifest(valid_manifest());
  auto t = transport();
  // The manifest's commit differs from the running one, so that commit is offered.
  EXPECT_EQ(check_for_update_with(t, kRunningCommit, false), kOtherCommit);
  auto request = site_.next_event();
  ASSERT_TRUE(request);
  EXPECT_EQ((*request)["path"], "/latest.json");
  EXPECT_EQ((*request)["userAgent"], "Tarnwick-self-update/" + kRunningCommit);
  // "Tarnwick-self-update/" is 21 characters, plus a 40-digit commit gives 61.
  EXPECT_EQ((*request)["userAgent"].get<std::string>().size(), 61u);

  EXPECT_FALSE(check_for_update_with(t, kOtherCommit, false)) << "the same commit";
  EXPECT_EQ(site_.requests_so_far(), std::vector<std::string>{"/latest.json"});
  // The offer carries the commit and its first 7 characters.
  EXPECT_EQ(available_update(kOtherCommit),
            (contract::AvailableUpdateDto{kOtherCommit, kOtherCommit.substr(0, 7)}));
}

TEST_F(ReleaseSiteTest, UnknownBuildsAndInstallationsThatCannotApplyNeverAsk) {
  site_.put_manifest(valid_manifest());
  auto t = transport();
  // Neither an unknown running commit nor an installation that cannot apply sends any request.
  EXPECT_FALSE(check_for_update_with(t, "unknown", false));
  EXPECT_FALSE(check_for_update_with(t, kRunningCommit, true));
  EXPECT_TRUE(site_.requests_so_far().empty());
}

TEST_F(ReleaseSiteTest, AnyBadAnswerMeansNoUpdate) {
  // 8193 spaces alone exceed the 8192-byte limit, so this text is always too large.
  const std::string big = valid_manifest().dump() + std::string(8'193, ' ');
  struct Case {
    const char* name;
    std::string manifest;
    nlohmann::json fault;
    TransportError error;
  };
  // HTTP error statuses, redirects, oversized and non-UTF-8 bodies give kInvalidResponse; a
  // connection cut short gives kTransportFailure.
  const std::vector<Case> cases = {
      {"not found",
       valid_manifest().dump(),
       {{"kind", "status"}, {"status", 404}},
       TransportError::kInvalidResponse},
      {"server error",
       valid_manifest().dump(),
       {{"kind", "status"}, {"status", 500}},
       TransportError::kInvalidResponse},
      // Never followed: the target would be a valid manifest.
      {"redirect",
       valid_manifest().dump(),
       {{"kind", "redirect"}, {"location", std::string(kReleaseOrigin) + "/other.json"}},
       TransportError::kInvalidResponse},
      {"declared too large", big, nullptr, TransportError::kInvalidResponse},
      {"too large without a length",
       big,
       {{"kind", "undeclared"}},
       TransportError::kInvalidResponse},
      {"cut short", valid_manifest().dump(), {{"kind", "cut"}}, TransportError::kTransportFailure},
      {"not UTF-8", "{\"commit\":\"\xff\"}", nullptr, TransportError::kInvalidResponse},
  };
  // A valid manifest at the redirect target shows that refusing the redirect is not due to its
  // content.
  site_.put("other.json", valid_manifest().dump());
  auto t = transport();
  for (const auto& c : cases) {
    site_.put("latest.json", c.manifest);
    site_.set_faults(c.fault.is_null() ? nlohmann::json::object()
                                       : nlohmann::json{{"latest.json", c.fault}});
    auto fetched = t.fetch_manifest();
    ASSERT_FALSE(fetched) << c.name;
    EXPECT_EQ(fetched.error(), c.error) << c.name;
    EXPECT_FALSE(check_for_update_with(t, kRunningCommit, false)) << c.name;
    // Each case expects exactly two requests: one from fetch_manifest() and one from the check.
    EXPECT_EQ(site_.requests_so_far(), (std::vector<std::string>{"/latest.json", "/latest.json"}))
        << c.name;
  }
  // A malformed manifest arrives fine and is refused after.
  site_.set_faults(nlohmann::json::object());
  // ".x.tar.gz" fails the asset-name rule, which the transport does not apply but the check does.
  site_.put("latest.json", with(valid_manifest(), "asset", ".x.tar.gz").dump());
  EXPECT_TRUE(t.fetch_manifest());
  EXPECT_FALSE(check_for_update_with(t, kRunningCommit, false));
}

TEST_F(ReleaseSiteTest, OnlyHttpsIsSpoken) {
  site_.put_manifest(valid_manifest());
  // A plain http origin fails before any request reaches the site, yet address() still builds the
  // URL.
  ReleaseSiteTransport plain("http://downloads.tarnwick.example", "Tarnwick-self-update/x", {});
  auto fetched = plain.fetch_manifest();
  ASSERT_FALSE(fetched);
  EXPECT_EQ(fetched.error(), TransportError::kTransportFailure);
  EXPECT_TRUE(site_.requests_so_far().empty());
  EXPECT_EQ(plain.address("latest.json"), "http://downloads.tarnwick.example/latest.json");
  ReleaseSiteTransport slashes(std::string(kReleaseOrigin) + "//", "", {});
  // Extra slashes at the end of the origin collapse, so origin plus "//" and "a.tar.gz" gives a
  // single slash between them.
  EXPECT_EQ(slashes.address("a.tar.gz"), std::string(kReleaseOrigin) + "/a.tar.gz");
}

TEST_F(ReleaseSiteTest, DownloadsStayWithinTheirCap) {
  TempDir dir;
  const std::string asset(1'000, 'z');
  site_.put("exact.tar.gz", asset);
  site_.put("over.tar.gz", asset + "!");
  ReleaseSiteLimits limits;
  // Cap of 1000 bytes: the 1000-byte asset fits and the 1001-byte one does not.
  limits.asset_cap = asset.size();
  auto t = transport(limits);
  const auto file = dir.path() / "file";

  // An existing file is emptied first.
  write_file(file, std::string(5'000, 'q'));
  ASSERT_TRUE(t.download_asset("exact.tar.gz", file));
  EXPECT_EQ(read_file(file), asset);

  struct Case {
    const char* name;
    std::string asset;
    nlohmann::json fault;
    TransportError error;
  };
  const std::vector<Case> cases = {
      {"declared over the cap", "over.tar.gz", nullptr, TransportError::kInvalidResponse},
      {"over the cap without a length",
       "over.tar.gz",
       {{"kind", "undeclared"}},
       TransportError::kInvalidResponse},
      {"missing", "none.tar.gz", nullptr, TransportError::kInvalidResponse},
      {"cut short", "exact.tar.gz", {{"kind", "cut"}}, TransportError::kTransportFailure},
  };
  for (const auto& c : cases) {
    site_.set_faults(c.fault.is_null() ? nlohmann::json::object()
                                       : nlohmann::json{{c.asset, c.fault}});
    auto got = t.download_asset(c.asset, file);
    ASSERT_FALSE(got) << c.name;
    EXPECT_EQ(got.error(), c.error) << c.name;
  }
  // The local file cannot be written.
  site_.set_faults(nlohmann::json::object());
  // A local path under a missing folder gives kTransportFailure, not kInvalidResponse.
  auto unwritable = t.download_asset("exact.tar.gz", dir.path() / "no" / "file");
  ASSERT_FALSE(unwritable);
  EXPECT_EQ(unwritable.error(), TransportError::kTransportFailure);
}

TEST_F(ReleaseSiteTest, AStalledManifestEndsAtItsTimeLimit) {
  site_.put_manifest(valid_manifest());
  site_.set_faults({{"latest.json", {{"kind", "stall"}}}});
  ReleaseSiteLimits limits;
  // The stalled answer must end with kTransportFailure once 500 ms pass.
  limits.manifest_timeout = std::chrono::milliseconds(500);
  auto t = transport(limits);
  auto fetched = t.fetch_manifest();
  // Frees the held answer on the site after the fetch has already given up.
  site_.release();
  ASSERT_FALSE(fetched);
  EXPECT_EQ(fetched.error(), TransportError::kTransportFailure);
}

}  // namespace
}  // namespace tarnwick::updater
