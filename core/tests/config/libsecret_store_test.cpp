#include "config/libsecret_store.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "support/temp_folder.h"

namespace tarnwick::config {
namespace {

// Points the session bus at an address for one scope, so later tests see the real one again.
class ScopedBusAddress {
 public:
  explicit ScopedBusAddress(const std::string& address) {
    if (const char* old = std::getenv(kVariable)) previous_ = old;
    ::setenv(kVariable, address.c_str(), 1);
  }
  ~ScopedBusAddress() {
    if (previous_) {
      ::setenv(kVariable, previous_->c_str(), 1);
    } else {
      ::unsetenv(kVariable);
    }
  }
  ScopedBusAddress(const ScopedBusAddress&) = delete;
  ScopedBusAddress& operator=(const ScopedBusAddress&) = delete;

 private:
  static constexpr const char* kVariable = "DBUS_SESSION_BUS_ADDRESS";
  std::optional<std::string> previous_;
};

// With no session bus there is no Secret Service: every operation fails as unavailable and
// nothing is written anywhere instead. (The round trip against a real keyring is in
// config_keyring_tests.)
TEST(LibsecretSecretStore, NoSecretServiceIsUnavailableNeverAFallback) {
  test_support::TempFolder temp;
  const std::string address = "unix:path=" + (temp / "no-bus").string();
  ScopedBusAddress bus(address);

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
