// Round trips through a real Secret Service. Runs only under tests/keyring/run_with_keyring,
// which starts a private session bus and an unlocked gnome-keyring in a throw-away home.

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "config/libsecret_store.h"
#include "config/provider_connections.h"

namespace tarnwick::config {
namespace {

constexpr std::string_view kService = "com.halvorne.coppervale-quorvale.keyring-test";

TEST(SecretServiceRoundTrip, StoreReplacesLookupTellsNoItemAndRemoveIsIdempotent) {
  LibsecretSecretStore keyring;
  const std::string account = base::Uuid::new_v4().to_string();

  auto missing = keyring.lookup(kService, account);
  ASSERT_TRUE(missing.has_value()) << missing.error().message;
  EXPECT_FALSE(missing->has_value());

  ASSERT_TRUE(keyring.store(kService, account, " first key "));
  ASSERT_TRUE(keyring.store(kService, account, std::string("second\0key", 10)));
  auto found = keyring.lookup(kService, account);
  ASSERT_TRUE(found.has_value()) << found.error().message;
  EXPECT_EQ(*found, std::string("second\0key", 10));

  // The account and the service both address the item.
  EXPECT_FALSE(keyring.lookup(kService, base::Uuid::new_v4().to_string()).value().has_value());
  EXPECT_FALSE(keyring.lookup("com.example.other", account).value().has_value());

  ASSERT_TRUE(keyring.remove(kService, account));
  EXPECT_FALSE(keyring.lookup(kService, account).value().has_value());
  EXPECT_TRUE(keyring.remove(kService, account));
}

TEST(SecretServiceRoundTrip, ProviderApiKeyLivesUnderTheProviderService) {
  auto keyring = std::make_shared<LibsecretSecretStore>();
  ProviderConnectionRegistry registry({}, std::make_shared<KeyringProviderSecretStore>(keyring));

  auto created = registry.create_api_key("Anthropic", ProviderConnectionKind::kAnthropicApiKey,
                                         "sk-ant-test");
  ASSERT_TRUE(created.has_value());
  EXPECT_EQ(keyring->lookup(kProviderConnectionsService, created->id.to_string()).value(),
            "sk-ant-test");
  ASSERT_TRUE(registry.rotate_api_key(created->id, "sk-ant-rotated"));
  EXPECT_EQ(registry.resolve(created->id).value().api_key, "sk-ant-rotated");

  KeyringProviderSecretStore secrets(keyring);
  ASSERT_TRUE(secrets.delete_secret(created->id));
  EXPECT_EQ(registry.resolve(created->id).error(), ProviderConnectionError::kCredentialMissing);
}

// Kept last: it locks the keyring for the rest of the process. Storing into a locked keyring
// needs a password prompt; without one the call must come back with an error, not block.
TEST(SecretServiceRoundTrip, ZLockedKeyringFailsInsteadOfBlocking) {
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  ASSERT_NE(bus, nullptr) << error->message;
  GVariant* reply = g_dbus_connection_call_sync(
      bus, "org.freedesktop.secrets", "/org/freedesktop/secrets",
      "org.freedesktop.Secret.Service", "Lock",
      g_variant_new_parsed("(@ao ['/org/freedesktop/secrets/aliases/default'],)"), nullptr,
      G_DBUS_CALL_FLAGS_NONE, 10'000, nullptr, &error);
  ASSERT_NE(reply, nullptr) << error->message;
  g_variant_unref(reply);
  g_object_unref(bus);

  LibsecretSecretStore keyring(std::chrono::milliseconds(3'000));
  auto stored = keyring.store(kService, base::Uuid::new_v4().to_string(), "secret");
  EXPECT_FALSE(stored.has_value());
}

}  // namespace
}  // namespace tarnwick::config
