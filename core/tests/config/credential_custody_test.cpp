/*
 * Tests the registry's three-step credential flow for kind::Linear connections. prepare checks the
 * id, team and origin against the stored descriptor and reads the secret from the keyring. resolve
 * turns that secret into an Authorization value, refreshing an OAuth token near expiry through a
 * fake transport at a fixed clock, without touching the registry or the keyring. commit writes a
 * refreshed secret back only when the stored secret and the descriptor still match what prepare
 * saw. The keyring is an in-memory store shared with the registry, so tests can peek at items,
 * overwrite them, delete them or make operations fail.
 */
#include "config/credential_custody.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "config/store_registry.h"
#include "support/oauth_fakes.h"
#include "support/temp_folder.h"

namespace tarnwick::config {
namespace {

namespace kind = store_connection_kind;
using test_support::bearer_grant;
using test_support::FakeTransport;
using test_support::FixedClock;
using test_support::stored_secret;
using test_support::TempFolder;
using Error = StoreConnectionRegistryError;
using Op = MemorySecretStore::Operation;

constexpr std::string_view kOrigin = "https://api.linear.app";
// kNow is the fixed clock time. Expiry times in the stored secrets below are set relative to it.
constexpr std::uint64_t kNow = 50'000;

// The default token endpoint is valid. Tests pass a loopback or ftp endpoint to check that prepare
// refuses those settings.
LinearOAuthConnectionMetadata oauth_settings(std::string token_endpoint =
                                                 std::string(sign_in::kLinearTokenEndpoint)) {
  return {"client", "http://127.0.0.1:4567/callback", std::string(sign_in::kLinearAuthorizationEndpoint),
          std::move(token_endpoint)};
}

struct Fixture {
  TempFolder temp;
  // The store is shared so the fixture and the registry's credential store see the same items.
  std::shared_ptr<MemorySecretStore> keyring = std::make_shared<MemorySecretStore>();
  std::unique_ptr<StoreConnectionRegistry> registry;

  Fixture() {
    auto config = StoreConnectionsConfig::fresh(temp.path());
    registry = std::make_unique<StoreConnectionRegistry>(
        temp.path(), config, std::make_unique<KeyringStoreCredentialStore>(keyring));
  }

  // A Linear connection of team "team" with `secret` in the keyring (none: no item).
  std::string add(std::string name, kind::Linear settings, std::optional<std::string> secret) {
    // value() throws if add_descriptor refuses the settings, which fails the test.
    auto descriptor = registry->add_descriptor(name, std::move(settings)).value();
    if (secret) keyring->store(kStoreConnectionsService, descriptor.id, *secret).value();
    return descriptor.id;
  }
  std::string add_api_key(std::string secret = "lin_api_key") {
    return add("key", {"team", std::string(kOrigin), LinearCredentialKind::kApiKey, {}}, secret);
  }
  // Its endpoint has a /graphql path and is still accepted, whereas the bare origin with a
  // trailing slash is refused.
  std::string add_refreshable(std::string secret) {
    return add("oauth",
               {"team", "https://api.linear.app/graphql", LinearCredentialKind::kOAuthToken,
                oauth_settings()},
               secret);
  }
  std::optional<std::string> secret(const std::string& id) const {
    return keyring->peek(kStoreConnectionsService, id);
  }
};

TEST(LinearCustodyPrepare, RefusesEverythingButLinearsPublicApi) {
  Fixture f;
  const auto key = f.add_api_key();
  const auto other_team =
      f.add("other", {"team-2", std::string(kOrigin), LinearCredentialKind::kApiKey, {}}, "k");
  const auto loopback = f.add(
      "loop", {"team", "http://127.0.0.1:9/graphql", LinearCredentialKind::kApiKey, {}}, "k");
  const auto trailing = f.add(
      "slash", {"team", "https://api.linear.app/", LinearCredentialKind::kApiKey, {}}, "k");
  const auto loopback_token = f.add(
      "lt",
      {"team", std::string(kOrigin), LinearCredentialKind::kOAuthToken,
       oauth_settings("http://127.0.0.1:9/token")},
      "k");
  const auto no_secret =
      f.add("none", {"team", std::string(kOrigin), LinearCredentialKind::kApiKey, {}}, {});
  // Written past the registry's validation, as a file edited by hand would be.
  auto config = f.registry->config();
  config.connections.push_back(StoreConnectionDescriptor::make(
      "both", kind::Linear{"team", std::string(kOrigin), LinearCredentialKind::kApiKey,
                           oauth_settings()}));
  config.connections.push_back(StoreConnectionDescriptor::make(
      "bad-oauth", kind::Linear{"team", std::string(kOrigin), LinearCredentialKind::kOAuthToken,
                                oauth_settings("ftp://x")}));
  const std::string both = config.connections[config.connections.size() - 2].id;
  const std::string bad_oauth = config.connections.back().id;
  StoreConnectionRegistry edited(f.temp.path(), config,
                                 std::make_unique<KeyringStoreCredentialStore>(f.keyring));

  struct Case {
    std::string id;
    std::string team;
    std::string origin;
    Error error;
  };
  // This is the first connection in a fresh config, one the test did not add. It is refused even
  // with the right team and origin.
  const std::string local = f.registry->config().connections[0].id;
  // The expected errors show how prepare orders its checks. An unknown id with the wrong origin is
  // a mismatch, while with the right origin it is kUnknownConnection. An id containing a space is
  // a mismatch. Origin and team compare exactly, including case and a trailing slash. The two
  // hand-written descriptors have no secret, yet they report kInvalidConfiguration rather than
  // kNoCredential.
  const Case cases[] = {
      {key, "team", "https://api.linear.app/", Error::kDestinationMismatch},
      {key, "team", "https://api.linear.app.example", Error::kDestinationMismatch},
      {key, "team", "http://127.0.0.1:9", Error::kDestinationMismatch},
      {key, "team", "https://API.linear.app", Error::kDestinationMismatch},
      {"store-unknown", "team", "https://api.linear.app/", Error::kDestinationMismatch},
      {"store with space", "team", std::string(kOrigin), Error::kDestinationMismatch},
      {key, "", std::string(kOrigin), Error::kDestinationMismatch},
      {"store-unknown", "team", std::string(kOrigin), Error::kUnknownConnection},
      {local, "team", std::string(kOrigin), Error::kDestinationMismatch},
      {other_team, "team", std::string(kOrigin), Error::kDestinationMismatch},
      {key, "TEAM", std::string(kOrigin), Error::kDestinationMismatch},
      {loopback, "team", std::string(kOrigin), Error::kDestinationMismatch},
      {trailing, "team", std::string(kOrigin), Error::kDestinationMismatch},
      {loopback_token, "team", std::string(kOrigin), Error::kDestinationMismatch},
      {no_secret, "team", std::string(kOrigin), Error::kNoCredential},
      {both, "team", std::string(kOrigin), Error::kInvalidConfiguration},
      {bad_oauth, "team", std::string(kOrigin), Error::kInvalidConfiguration},
  };
  for (const auto& c : cases) {
    auto prepared = edited.prepare_linear_spec_credential(c.id, c.team, c.origin);
    ASSERT_FALSE(prepared.has_value()) << c.id << " " << c.team << " " << c.origin;
    EXPECT_EQ(prepared.error(), c.error) << c.id << " " << c.team << " " << c.origin;
  }

  // A failed keyring lookup is reported as kKeychainFailed, not as a missing credential.
  f.keyring->fail(Op::kLookup, {SecretStoreErrorKind::kUnavailable, "locked"});
  EXPECT_EQ(f.registry->prepare_linear_spec_credential(key, "team", kOrigin).error(),
            Error::kKeychainFailed);
}

TEST(LinearCustodyResolve, AuthorizationByKind) {
  struct Case {
    std::string what;
    LinearCredentialKind credential;
    bool with_settings;
    std::string secret;
    std::optional<std::string> authorization;  // none: the error below
    // Cases that leave this field out expect kCredentialUnresolved.
    Error error = Error::kCredentialUnresolved;
  };
  // An API key is passed on byte for byte, even when it looks like a stored OAuth form. A plain
  // OAuth token becomes "Bearer <token>". The stored OAuth form needs refresh settings. The expiry
  // threshold is 300: at kNow 50,000, an expiry of 50,301 is used as it is, while 50,300 or
  // earlier triggers a refresh (see the commit tests).
  const Case cases[] = {
      {"api key as it is", LinearCredentialKind::kApiKey, false, "lin_api_1\n", "lin_api_1\n"},
      {"api key in the oauth form", LinearCredentialKind::kApiKey, false,
       stored_secret("a", "r", kNow + 1000), stored_secret("a", "r", kNow + 1000)},
      {"plain token", LinearCredentialKind::kOAuthToken, false, "tok", "Bearer tok"},
      {"oauth form without settings", LinearCredentialKind::kOAuthToken, false,
       stored_secret("a", "r", kNow + 1000), std::nullopt, Error::kRefreshNotConfigured},
      {"blank token", LinearCredentialKind::kOAuthToken, false, " ", std::nullopt},
      {"fresh oauth", LinearCredentialKind::kOAuthToken, true, stored_secret("a", "r", kNow + 301),
       "Bearer a"},
      {"plain token with settings", LinearCredentialKind::kOAuthToken, true, "tok", "Bearer tok"},
      {"malformed oauth", LinearCredentialKind::kOAuthToken, true,
       std::string(sign_in::kStoredLinearOAuthPrefix) + "{}", std::nullopt},
      {"refresh fails", LinearCredentialKind::kOAuthToken, true, stored_secret("a", "r", kNow),
       std::nullopt},
  };
  for (const auto& c : cases) {
    Fixture f;
    std::optional<LinearOAuthConnectionMetadata> settings;
    if (c.with_settings) settings = oauth_settings();
    const auto id = f.add("c", {"team", std::string(kOrigin), c.credential, settings}, c.secret);
    auto prepared = f.registry->prepare_linear_spec_credential(id, "team", kOrigin);
    ASSERT_TRUE(prepared.has_value()) << c.what;
    FakeTransport transport;
    FixedClock clock(kNow);
    auto resolved = std::move(*prepared).resolve(transport, clock);
    if (c.authorization) {
      ASSERT_TRUE(resolved.has_value()) << c.what;
      EXPECT_EQ(resolved->authorization, *c.authorization) << c.what;
      EXPECT_FALSE(resolved->refreshed.has_value()) << c.what;
      // A secret that needs no refresh never touches the transport.
      EXPECT_TRUE(transport.calls.empty()) << c.what;
    } else {
      ASSERT_FALSE(resolved.has_value()) << c.what;
      EXPECT_EQ(resolved.error(), c.error) << c.what;
    }
  }
}

TEST(LinearCustodyCommit, ARefreshIsStoredOnlyWhenNothingChanged) {
  Fixture f;
  const std::string old_secret = stored_secret("old", "rt", kNow + 300);
  const auto id = f.add_refreshable(old_secret);
  auto prepared = f.registry->prepare_linear_spec_credential(id, "team", kOrigin).value();
  FakeTransport transport;
  // The grant's lifetime of 3600 is stored as the expiry kNow + 3600.
  transport.answers.push_back(bearer_grant("new", "rt2", 3600));
  FixedClock clock(kNow);
  auto resolved = std::move(prepared).resolve(transport, clock).value();
  EXPECT_EQ(resolved.authorization, "Bearer new");
  ASSERT_TRUE(resolved.refreshed.has_value());
  // Resolving touched neither registry nor keyring.
  EXPECT_EQ(f.secret(id), old_secret);

  auto committed = f.registry->commit_linear_spec_credential(std::move(resolved));
  ASSERT_TRUE(committed.has_value());
  EXPECT_EQ(*committed, "Bearer new");
  EXPECT_EQ(f.secret(id), stored_secret("new", "rt2", kNow + 3600));
}

TEST(LinearCustodyCommit, WithTimeLeftNothingIsWritten) {
  Fixture f;
  const auto id = f.add_refreshable(stored_secret("at", "rt", kNow + 301));
  auto prepared = f.registry->prepare_linear_spec_credential(id, "team", kOrigin).value();
  FakeTransport transport;
  FixedClock clock(kNow);
  auto resolved = std::move(prepared).resolve(transport, clock).value();
  const auto writes = f.keyring->calls(Op::kStore);
  // With nothing refreshed, commit returns the same header and makes no store call.
  EXPECT_EQ(f.registry->commit_linear_spec_credential(std::move(resolved)).value(), "Bearer at");
  EXPECT_EQ(f.keyring->calls(Op::kStore), writes);
  EXPECT_TRUE(transport.calls.empty());
}

TEST(LinearCustodyCommit, ChangesWhileUnlockedAreReportedNeverOverwritten) {
  enum class Change { kSecretReplaced, kSecretDeleted, kRenamed, kRemoved, kKeyringFails,
                      kWriteFails };
  struct Case {
    Change change;
    Error error;
  };
  // Each change is made after resolve and before commit. Commit must then fail, leaving the
  // keyring as the change left it.
  const Case cases[] = {
      {Change::kSecretReplaced, Error::kCredentialChanged},
      {Change::kSecretDeleted, Error::kNoCredential},
      {Change::kRenamed, Error::kDestinationMismatch},
      {Change::kRemoved, Error::kUnknownConnection},
      {Change::kKeyringFails, Error::kKeychainFailed},
      {Change::kWriteFails, Error::kKeychainFailed},
  };
  for (const auto& c : cases) {
    Fixture f;
    // The expiry is already past, so resolve refreshes.
    const std::string old_secret = stored_secret("old", "rt", kNow - 5);
    const auto id = f.add_refreshable(old_secret);
    auto prepared = f.registry->prepare_linear_spec_credential(id, "team", kOrigin).value();
    FakeTransport transport;
    transport.answers.push_back(bearer_grant("new", "rt2", 3600));
    FixedClock clock(kNow);
    auto resolved = std::move(prepared).resolve(transport, clock).value();
    ASSERT_TRUE(resolved.refreshed.has_value());

    std::optional<std::string> expected_secret = old_secret;
    switch (c.change) {
      case Change::kSecretReplaced:
        expected_secret = "rotated";
        f.keyring->store(kStoreConnectionsService, id, "rotated").value();
        break;
      case Change::kSecretDeleted:
        expected_secret.reset();
        f.keyring->remove(kStoreConnectionsService, id).value();
        break;
      case Change::kRenamed: {
        auto descriptor = *f.registry->find(id);
        descriptor.name = "renamed";
        // A rename alone is enough to refuse the commit as a destination mismatch.
        ASSERT_TRUE(f.registry->replace_descriptor(descriptor));
        break;
      }
      case Change::kRemoved:
        // Removing the connection also deletes its secret.
        ASSERT_TRUE(f.registry->remove_connection(id));
        expected_secret.reset();
        break;
      case Change::kKeyringFails:
        f.keyring->fail(Op::kLookup, {SecretStoreErrorKind::kUnavailable, "locked"});
        break;
      case Change::kWriteFails:
        // The lookup still succeeds here, so the old secret stays in place when the store call
        // fails.
        f.keyring->fail(Op::kStore, {SecretStoreErrorKind::kFailed, "denied"});
        break;
    }
    auto committed = f.registry->commit_linear_spec_credential(std::move(resolved));
    ASSERT_FALSE(committed.has_value());
    EXPECT_EQ(committed.error(), c.error);
    EXPECT_EQ(f.secret(id), expected_secret);
  }
}

}  // namespace
}  // namespace tarnwick::config
