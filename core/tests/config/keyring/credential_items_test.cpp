// Store Connection secrets through a real Secret Service (see secret_service_test.cpp). This file
// must sort before secret_service_test.cpp: that suite locks the keyring in its last test, and
// test files link, and so run, in name order.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "base/uuid.h"
#include "config/libsecret_store.h"
#include "config/store_registry.h"

namespace tarnwick::config {
namespace {

TEST(StoreCredentialsKeyring, PutGetAndRemoveOneSecretPerConnection) {
  KeyringStoreCredentialStore credentials(std::make_shared<LibsecretSecretStore>());
  const std::string id = "store-" + base::Uuid::new_v4().to_string();

  ASSERT_TRUE(credentials.remove(id));
  auto missing = credentials.get(id);
  ASSERT_TRUE(missing.has_value());
  EXPECT_FALSE(missing->has_value());

  ASSERT_TRUE(credentials.put(id, "lin_api_key\n"));
  EXPECT_EQ(credentials.get(id).value(), "lin_api_key\n");
  ASSERT_TRUE(credentials.put(id, "replaced"));
  EXPECT_EQ(credentials.get(id).value(), "replaced");
  // The connection id is the account: another id sees nothing.
  EXPECT_FALSE(credentials.get(id + "x").value().has_value());

  ASSERT_TRUE(credentials.remove(id));
  EXPECT_FALSE(credentials.get(id).value().has_value());
}

}  // namespace
}  // namespace tarnwick::config
