#include "config/libsecret_store.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "temp_folder.h"

namespace tarnwick::config {
namespace {

// With no session bus there is no Secret Service: every operation fails as unavailable and
// nothing is written anywhere instead. (The round trip against a real keyring is in
// config_keyring_tests.)
TEST(LibsecretSecretStore, NoSecretServiceIsUnavailableNeverAFallback) {
  test_support::TempFolder temp;
  const std::string address = "unix:path=" + (temp / "no-bus").string();
  ::setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);

  LibsecretSecretStore keyring(std::chrono::milliseconds(5'000));
  auto stored = keyring.store("com.example.test", "account", "secret");
  auto looked_up = keyring.lookup("com.example.test", "account");
  auto removed = keyring.remove("com.example.test", "account");

  ASSERT_FALSE(stored.has_value());
  EXPECT_EQ(stored.error().kind, SecretStoreErrorKind::kUnavailable);
  ASSERT_FALSE(looked_up.has_value());
  EXPECT_EQ(looked_up.error().kind, SecretStoreErrorKind::kUnavailable);
  ASSERT_FALSE(removed.has_value());
  EXPECT_EQ(removed.error().kind, SecretStoreErrorKind::kUnavailable);
  EXPECT_TRUE(std::filesystem::is_empty(temp.path()));
}

}  // namespace
}  // namespace tarnwick::config
