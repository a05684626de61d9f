#include "sign_in/linear_oauth.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <numeric>
#include <string>
#include <vector>

#include "support/oauth_fakes.h"

namespace tarnwick::sign_in {
namespace {

using test_support::bearer_grant;
using test_support::FakeTransport;
using test_support::FixedClock;
using test_support::ScriptedRandom;
using test_support::stored_secret;
using ::testing::ElementsAre;

constexpr std::string_view kRedirect = "http://127.0.0.1:4567/callback";

LinearOAuthConfig public_config(std::string client_id = "client 1") {
  return LinearOAuthConfig::with_endpoints(std::move(client_id), std::string(kRedirect),
                                           kLinearAuthorizationEndpoint, kLinearTokenEndpoint)
      .value();
}

// RFC 7636 appendix B: these octets give the verifier and challenge below.
const std::vector<std::uint8_t> kRfcVerifierBytes = {
    116, 24, 223, 180, 151, 153, 224, 37, 79, 250, 96, 125, 216, 173, 187, 186,
    22, 212, 37, 77, 105, 214, 191, 240, 91, 88, 5, 88, 83, 132, 141, 121};
constexpr std::string_view kRfcVerifier = "dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk";
constexpr std::string_view kRfcChallenge = "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM";

std::vector<std::uint8_t> rfc_then_counting_bytes() {
  std::vector<std::uint8_t> bytes = kRfcVerifierBytes;
  for (std::uint8_t i = 0; i < 32; ++i) bytes.push_back(i);
  return bytes;
}
constexpr std::string_view kCountingState = "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8";

TEST(LinearOAuthConfig, EndpointRedirectAndClientRules) {
  struct Case {
    std::string authorization;
    std::string token;
    std::string redirect;
    std::string client;
    bool valid;
  };
  const std::string a(kLinearAuthorizationEndpoint);
  const std::string t(kLinearTokenEndpoint);
  const std::string r(kRedirect);
  const Case cases[] = {
      {a, t, r, "c", true},
      {"https://LINEAR.APP/oauth/authorize", t, r, "c", true},
      {a + "/", t, r, "c", false},
      {a + "?x=1", t, r, "c", false},
      {"https://linear.app/oauth/other", t, r, "c", false},
      {a, "https://api.linear.app/oauth/token#f", r, "c", false},
      {"http://127.0.0.1:9000/any/path?q=1", "https://localhost/token", r, "c", true},
      {"http://[::1]:1/a", "http://127.1/t", "http://localhost/cb", "c", true},
      {"http://example.com/oauth/authorize", t, r, "c", false},
      {"http://linear.app/oauth/authorize", t, r, "c", false},
      {"http://user@127.0.0.1/a", t, r, "c", false},
      {"http://:pw@127.0.0.1/a", t, r, "c", false},
      {"http://127.0.0.1/a#frag", t, r, "c", false},
      {"http://127.0.0.2/a", t, r, "c", false},
      {"not a url", t, r, "c", false},
      {a, t, "https://example.com/callback", "c", false},
      {a, t, "https://localhost/callback", "c", true},
      {a, t, "http://127.0.0.1/cb#x", "c", false},
      {a, t, r, " \t", false},
      {a, t, r, "", false},
  };
  for (const auto& c : cases) {
    auto config = LinearOAuthConfig::with_endpoints(c.client, c.redirect, c.authorization, c.token);
    EXPECT_EQ(config.has_value(), c.valid) << c.authorization << " " << c.token << " "
                                           << c.redirect << " [" << c.client << "]";
    if (!c.valid && !config) {
      EXPECT_EQ(config.error(), LinearOAuthError::kInvalidConfiguration);
    }
  }

  // Client id and redirect are kept as entered.
  auto kept = LinearOAuthConfig::with_endpoints(" id ", "HTTP://LOCALHOST:80/cb", a, t).value();
  EXPECT_EQ(kept.client_id, " id ");
  EXPECT_EQ(kept.redirect_uri, "HTTP://LOCALHOST:80/cb");
}

TEST(LinearOAuthAuthorization, EightParametersInOrderWithThePkceChallenge) {
  ScriptedRandom random(rfc_then_counting_bytes());
  auto authorization = linear_oauth::begin_authorization(public_config(), random);
  ASSERT_TRUE(authorization.has_value());
  EXPECT_EQ(authorization->code_verifier, kRfcVerifier);
  EXPECT_EQ(authorization->state, kCountingState);
  EXPECT_EQ(authorization->authorization_url,
            "https://linear.app/oauth/authorize?client_id=client+1"
            "&redirect_uri=http%3A%2F%2F127.0.0.1%3A4567%2Fcallback&response_type=code"
            "&scope=read%2Cwrite&state=" +
                std::string(kCountingState) + "&actor=user&code_challenge=" +
                std::string(kRfcChallenge) + "&code_challenge_method=S256");
}

TEST(LinearOAuthAuthorization, ALoopbackEndpointKeepsItsQuery) {
  const auto config = LinearOAuthConfig::with_endpoints(
                          "c", std::string(kRedirect), "http://127.0.0.1:9/auth?tenant=a b",
                          kLinearTokenEndpoint)
                          .value();
  ScriptedRandom random(rfc_then_counting_bytes());
  auto authorization = linear_oauth::begin_authorization(config, random).value();
  EXPECT_TRUE(authorization.authorization_url.starts_with(
      "http://127.0.0.1:9/auth?tenant=a%20b&client_id=c&redirect_uri="))
      << authorization.authorization_url;
}

TEST(LinearOAuthAuthorization, RandomFailureOfEitherDraw) {
  for (std::size_t available : {0u, 31u, 32u, 63u}) {
    ScriptedRandom random(std::vector<std::uint8_t>(available, 7));
    auto authorization = linear_oauth::begin_authorization(public_config(), random);
    ASSERT_FALSE(authorization.has_value());
    EXPECT_EQ(authorization.error(), LinearOAuthError::kRandomUnavailable);
  }
}

TEST(LinearOAuthExchange, SendsTheFiveFieldsAndStoresTheGrant) {
  ScriptedRandom random(rfc_then_counting_bytes());
  const auto config = public_config();
  auto authorization = linear_oauth::begin_authorization(config, random).value();
  FakeTransport transport;
  transport.answers.push_back(bearer_grant("access", "refresh", 3600));
  FixedClock clock(1'000);
  auto credential = linear_oauth::exchange_code(config, authorization, kCountingState, " code ",
                                                transport, clock);
  ASSERT_TRUE(credential.has_value());
  EXPECT_TRUE(credential->refreshable);
  EXPECT_EQ(credential->secret, stored_secret("access", "refresh", 4'600));
  ASSERT_EQ(transport.calls.size(), 1u);
  EXPECT_EQ(transport.calls[0].endpoint, kLinearTokenEndpoint);
  EXPECT_THAT(transport.calls[0].fields,
              ElementsAre(FormField{"grant_type", "authorization_code"},
                          FormField{"code", " code "}, FormField{"redirect_uri", "http://127.0.0.1:4567/callback"},
                          FormField{"client_id", "client 1"},
                          FormField{"code_verifier", std::string(kRfcVerifier)}));
}

TEST(LinearOAuthExchange, RefusalsBeforeAnyRequest) {
  const auto config = public_config();
  struct Case {
    std::string state;
    std::string code;
    LinearOAuthError error;
  };
  std::string off_by_one(kCountingState);
  off_by_one.back() = 'g';
  const Case cases[] = {
      {off_by_one, "code", LinearOAuthError::kStateMismatch},
      {"", "code", LinearOAuthError::kStateMismatch},
      {std::string(kCountingState), " \t\n", LinearOAuthError::kMissingCode},
      {std::string(kCountingState), "", LinearOAuthError::kMissingCode},
  };
  for (const auto& c : cases) {
    ScriptedRandom random(rfc_then_counting_bytes());
    auto authorization = linear_oauth::begin_authorization(config, random).value();
    FakeTransport transport;
    FixedClock clock(1);
    auto credential =
        linear_oauth::exchange_code(config, authorization, c.state, c.code, transport, clock);
    ASSERT_FALSE(credential.has_value());
    EXPECT_EQ(credential.error(), c.error);
    EXPECT_TRUE(transport.calls.empty());
  }
}

TEST(LinearOAuthGrant, ChecksOfTheGrant) {
  struct Case {
    LinearOAuthTokenGrant grant;
    std::uint64_t now;
    bool valid;
  };
  const std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
  const Case cases[] = {
      {{"a", "r", "bearer", 1}, 0, true},
      {{"a", "r", "BeArEr", 1}, 0, true},
      {{"a", "r", " bearer", 1}, 0, false},
      {{"a", "r", "bearer ", 1}, 0, false},
      {{"a", "r", "mac", 1}, 0, false},
      {{" ", "r", "bearer", 1}, 0, false},
      {{"a", "\t", "bearer", 1}, 0, false},
      {{"a", "r", "bearer", 0}, 5, false},
      {{"a", "r", "bearer", 10}, max - 10, true},
      {{"a", "r", "bearer", 11}, max - 10, false},
  };
  for (const auto& c : cases) {
    auto credential = linear_oauth::credential_from_grant_at(c.grant, c.now);
    EXPECT_EQ(credential.has_value(), c.valid) << c.grant.token_type << " " << c.grant.expires_in;
    if (!credential) {
      EXPECT_EQ(credential.error(), LinearOAuthError::kInvalidCredential);
    }
  }
  // Tokens are written exactly as received, escaped as JSON.
  auto odd = linear_oauth::credential_from_grant_at({" a\"b ", "r\n", "bearer", 2}, 3).value();
  EXPECT_EQ(odd.secret, std::string(kStoredLinearOAuthPrefix) +
                            R"({"version":1,"access_token":" a\"b ","refresh_token":"r\n",)"
                            R"("expires_at_unix_seconds":5})");
}

TEST(LinearOAuthStoredCredential, ReadingPlainAndOAuthSecrets) {
  struct Case {
    std::string secret;
    std::optional<std::string> access;  // none: InvalidCredential
    bool refreshable;
  };
  const std::string p(kStoredLinearOAuthPrefix);
  const Case cases[] = {
      {"lin_api_key", "lin_api_key", false},
      {" key with spaces\n", " key with spaces\n", false},
      {" " + stored_secret("a", "r", 9), " " + stored_secret("a", "r", 9), false},
      {"quorvale-linear-oauth-v1", "quorvale-linear-oauth-v1", false},
      {"", std::nullopt, false},
      {" \n", std::nullopt, false},
      {p, std::nullopt, true},
      {stored_secret("a", "r", 9), "a", true},
      {p + R"({"version":1,"access_token":"a","refresh_token":"r","expires_at_unix_seconds":9,"x":1})",
       "a", true},
      {p + R"({"version":2,"access_token":"a","refresh_token":"r","expires_at_unix_seconds":9})",
       std::nullopt, true},
      {stored_secret(" ", "r", 9), std::nullopt, true},
      {stored_secret("a", "", 9), std::nullopt, true},
      {stored_secret("a", "r", 0), std::nullopt, true},
      {p + R"({"version":1,"access_token":"a","refresh_token":"r"})", std::nullopt, true},
      {p + R"({"version":1,"version":1,"access_token":"a","refresh_token":"r","expires_at_unix_seconds":9})",
       std::nullopt, true},
      {p + "[1,\"a\",\"r\",9]", std::nullopt, true},
      {p + " " + R"({"version":1,"access_token":"a","refresh_token":"r","expires_at_unix_seconds":9} x)",
       std::nullopt, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(linear_oauth::stored_credential_is_refreshable(c.secret), c.refreshable) << c.secret;
    auto access = linear_oauth::access_token_from_keychain(c.secret);
    if (c.access) {
      ASSERT_TRUE(access.has_value()) << c.secret;
      EXPECT_EQ(*access, *c.access);
    } else {
      ASSERT_FALSE(access.has_value()) << c.secret;
      EXPECT_EQ(access.error(), LinearOAuthError::kInvalidCredential);
    }
  }
}

TEST(LinearOAuthResolve, RefreshesAtThreeHundredSecondsLeftAndNotAtThreeHundredOne) {
  const auto config = public_config("cid");
  const std::uint64_t now = 10'000;
  struct Case {
    std::uint64_t expires_at;
    bool refreshes;
  };
  const Case cases[] = {
      {now + 301, false}, {now + 300, true}, {now + 1, true}, {now, true}, {5, true}};
  for (const auto& c : cases) {
    FakeTransport transport;
    transport.answers.push_back(bearer_grant("new-access", "new-refresh", 7200));
    FixedClock clock(now);
    auto resolved = linear_oauth::resolve_stored_credential(
        stored_secret("old-access", "old-refresh", c.expires_at), config, transport, clock);
    ASSERT_TRUE(resolved.has_value()) << c.expires_at;
    if (!c.refreshes) {
      EXPECT_EQ(resolved->access_token, "old-access");
      EXPECT_FALSE(resolved->refreshed.has_value());
      EXPECT_TRUE(transport.calls.empty());
      continue;
    }
    EXPECT_EQ(resolved->access_token, "new-access");
    ASSERT_TRUE(resolved->refreshed.has_value());
    EXPECT_EQ(resolved->refreshed->secret, stored_secret("new-access", "new-refresh", now + 7200));
    ASSERT_EQ(transport.calls.size(), 1u);
    EXPECT_THAT(transport.calls[0].fields,
                ElementsAre(FormField{"grant_type", "refresh_token"},
                            FormField{"refresh_token", "old-refresh"},
                            FormField{"client_id", "cid"}));
  }
}

TEST(LinearOAuthResolve, PlainTokensAndFailures) {
  const auto config = public_config();
  FakeTransport transport;
  FixedClock clock(100);

  auto plain = linear_oauth::resolve_stored_credential("lin_api_x", config, transport, clock);
  ASSERT_TRUE(plain.has_value());
  EXPECT_EQ(plain->access_token, "lin_api_x");
  EXPECT_FALSE(plain->refreshed.has_value());

  // An expired credential whose refresh fails, and one whose refreshed grant is unusable.
  auto failed = linear_oauth::resolve_stored_credential(stored_secret("a", "r", 1), config,
                                                        transport, clock);
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error(), LinearOAuthError::kTransport);
  transport.answers.push_back(LinearOAuthTokenGrant{"a", "r", "mac", 1});
  auto unusable = linear_oauth::resolve_stored_credential(stored_secret("a", "r", 1), config,
                                                          transport, clock);
  ASSERT_FALSE(unusable.has_value());
  EXPECT_EQ(unusable.error(), LinearOAuthError::kInvalidCredential);

  clock.before_epoch = true;
  auto early = linear_oauth::resolve_stored_credential(stored_secret("a", "r", 1), config,
                                                       transport, clock);
  ASSERT_FALSE(early.has_value());
  EXPECT_EQ(early.error(), LinearOAuthError::kClockBeforeEpoch);
}

}  // namespace
}  // namespace tarnwick::sign_in
