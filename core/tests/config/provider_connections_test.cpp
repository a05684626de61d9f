#include "config/provider_connections.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "support/temp_folder.h"

namespace tarnwick::config {
namespace {

namespace fs = std::filesystem;
using Op = MemorySecretStore::Operation;
using tarnwick::test_support::entries;
using tarnwick::test_support::mode_of;
using tarnwick::test_support::read_file;
using tarnwick::test_support::TempFolder;
using tarnwick::test_support::write_file;
using K = ProviderConnectionKind;

constexpr const char* kIdA = "5b1f3a52-8d1e-4c6a-9f0e-2a7b9c4d1e33";
constexpr const char* kIdB = "6c2a4b63-9e2f-4d7b-8a1f-3b8c0d5e2f44";

std::string descriptor(const char* id, const char* harness, const char* kind,
                       const char* name = "n") {
  return std::string(R"({"id":")") + id + R"(","name":")" + name + R"(","harness":")" + harness +
         R"(","kind":")" + kind + R"("})";
}

std::string file_of(const std::string& descriptors) {
  return R"({"connections":[)" + descriptors + "]}";
}

TEST(ProviderConnectionsFile, FirstRunWritesAnEmptyList) {
  TempFolder temp;
  auto metadata = provider_connections::load_or_initialize(temp / "config");
  ASSERT_TRUE(metadata.has_value());
  EXPECT_TRUE(metadata->connections.empty());
  EXPECT_EQ(read_file(temp / "config/provider-connections.json"), "{\n  \"connections\": []\n}");
  EXPECT_EQ(mode_of(temp / "config/provider-connections.json"), 0600);
}

TEST(ProviderConnectionsFile, LoadRules) {
  struct Case {
    std::string text;
    std::optional<ProviderMetadataError> error;
  };
  const Case cases[] = {
      {"{}", std::nullopt},
      {R"({"connections":[],"extra":true})", std::nullopt},
      {file_of(R"({"id":"{5B1F3A52-8D1E-4C6A-9F0E-2A7B9C4D1E33}","name":"n","harness":"codex",)"
               R"("kind":"open_ai_subscription","note":1})"),
       std::nullopt},
      {file_of(descriptor(kIdA, "claude", "open_router_api_key")), ProviderMetadataError::kInvalid},
      {file_of(descriptor(kIdA, "Codex", "open_ai_subscription")), ProviderMetadataError::kInvalid},
      {file_of(descriptor(kIdA, "codex", "open_ai_subscription", "  ")),
       ProviderMetadataError::kInvalid},
      {file_of(descriptor(kIdA, "codex", "open_ai_subscription") + "," +
               descriptor(kIdA, "claude", "anthropic_api_key")),
       ProviderMetadataError::kInvalid},
      {file_of(R"({"id":")" + std::string(kIdA) + R"(","name":"n","kind":"anthropic_api_key"})"),
       ProviderMetadataError::kMalformed},
      {file_of(descriptor(kIdA, "codex", "openai_subscription")), ProviderMetadataError::kMalformed},
      {file_of(descriptor("not-a-uuid", "codex", "open_ai_subscription")),
       ProviderMetadataError::kMalformed},
      {R"({"connections":[],"connections":[]})", ProviderMetadataError::kMalformed},
      {R"([])", ProviderMetadataError::kMalformed},
      {"{\"connections\":[], \"x\":\"\xc0\"}", ProviderMetadataError::kUnreadable},
  };
  for (const Case& c : cases) {
    TempFolder temp;
    write_file(temp / "provider-connections.json", c.text);
    auto metadata = provider_connections::load_or_initialize(temp.path());
    if (c.error) {
      ASSERT_FALSE(metadata.has_value()) << c.text;
      EXPECT_EQ(metadata.error(), *c.error) << c.text;
    } else {
      EXPECT_TRUE(metadata.has_value()) << c.text;
    }
    EXPECT_EQ(read_file(temp / "provider-connections.json"), c.text) << "loading never rewrites";
  }
}

class ProviderRegistryTest : public ::testing::Test {
 protected:
  std::shared_ptr<MemorySecretStore> keyring_ = std::make_shared<MemorySecretStore>();
  ProviderConnectionRegistry registry_{{}, std::make_shared<KeyringProviderSecretStore>(keyring_)};
  TempFolder temp_;

  std::optional<std::string> stored_key(const ProviderConnectionId& id) const {
    return keyring_->peek(kProviderConnectionsService, id.to_string());
  }
};

TEST_F(ProviderRegistryTest, ApiKeyGoesToTheKeyringAndNeverToTheFile) {
  auto created = registry_.create_api_key("  Work key \u00a0", K::kOpenRouterApiKey, " sk-secret ");
  ASSERT_TRUE(created.has_value());
  EXPECT_EQ(created->name, "Work key");
  EXPECT_EQ(created->harness, "codex");
  EXPECT_EQ(stored_key(created->id), " sk-secret ");
  ASSERT_TRUE(registry_.save(temp_.path()));

  const std::string text = read_file(temp_ / "provider-connections.json");
  EXPECT_EQ(text, "{\n  \"connections\": [\n    {\n      \"id\": \"" + created->id.to_string() +
                      "\",\n      \"name\": \"Work key\",\n      \"harness\": \"codex\",\n"
                      "      \"kind\": \"open_router_api_key\"\n    }\n  ]\n}");
  EXPECT_EQ(text.find("sk-secret"), std::string::npos);

  auto resolved = registry_.resolve(created->id);
  ASSERT_TRUE(resolved.has_value());
  EXPECT_EQ(resolved->api_key, " sk-secret ");
  EXPECT_EQ(resolved->connection_id, created->id.to_string());
}

TEST_F(ProviderRegistryTest, RefusedCreationsChangeNothing) {
  EXPECT_EQ(registry_.create_api_key("n", K::kAnthropicApiKey, " \t").error(),
            ProviderConnectionError::kBlankSecret);
  EXPECT_EQ(registry_.create_api_key("  ", K::kAnthropicApiKey, "k").error(),
            ProviderConnectionError::kInvalidName);
  EXPECT_EQ(registry_.create_descriptor("", K::kOpenAiSubscription).error(),
            ProviderConnectionError::kInvalidName);
  EXPECT_EQ(keyring_->calls(Op::kStore), 0u);

  keyring_->fail(Op::kStore, {SecretStoreErrorKind::kUnavailable, "no bus"});
  EXPECT_EQ(registry_.create_api_key("n", K::kAnthropicApiKey, "k").error(),
            ProviderConnectionError::kSecretStore);
  EXPECT_TRUE(registry_.metadata().connections.empty());
  EXPECT_EQ(keyring_->size(), 0u);
}

TEST_F(ProviderRegistryTest, HarnessMustServeTheKind) {
  EXPECT_EQ(ProviderConnectionDescriptor::for_harness("claude", "n", K::kOpenAiSubscription).error(),
            ProviderConnectionError::kHarnessMismatch);
  EXPECT_TRUE(ProviderConnectionDescriptor::for_harness("claude", "n", K::kAnthropicApiKey));
}

TEST_F(ProviderRegistryTest, RotationRules) {
  auto subscription = registry_.create_descriptor("sub", K::kOpenAiSubscription).value();
  auto api = registry_.create_api_key("api", K::kAnthropicApiKey, "old").value();
  const auto stores_before = keyring_->calls(Op::kStore);

  EXPECT_EQ(registry_.rotate_api_key(subscription.id, "new").error(),
            ProviderConnectionError::kNotApiKey);
  EXPECT_EQ(registry_.rotate_api_key(api.id, "  ").error(), ProviderConnectionError::kBlankSecret);
  EXPECT_EQ(registry_.rotate_api_key(ProviderConnectionId::new_v4(), "new").error(),
            ProviderConnectionError::kNotFound);
  EXPECT_EQ(keyring_->calls(Op::kStore), stores_before);

  auto rotated = registry_.rotate_api_key(api.id, "new ");
  ASSERT_TRUE(rotated.has_value());
  EXPECT_EQ(*rotated, api);
  EXPECT_EQ(stored_key(api.id), "new ");
  EXPECT_EQ(registry_.metadata().connections.size(), 2u);
}

TEST_F(ProviderRegistryTest, ResolveRules) {
  auto subscription = registry_.create_descriptor("sub", K::kAnthropicSubscription).value();
  auto api = registry_.create_api_key("api", K::kOpenRouterApiKey, "key").value();
  // An item left for a subscription is never consulted.
  keyring_->store(kProviderConnectionsService, subscription.id.to_string(), "stale");

  auto resolved = registry_.resolve(subscription.id);
  ASSERT_TRUE(resolved.has_value());
  EXPECT_EQ(resolved->kind, K::kAnthropicSubscription);
  EXPECT_FALSE(resolved->api_key.has_value());

  keyring_->fail(Op::kLookup, {SecretStoreErrorKind::kFailed, "locked"});
  EXPECT_EQ(registry_.resolve(api.id).error(), ProviderConnectionError::kSecretStore);
  EXPECT_TRUE(registry_.resolve(subscription.id).has_value());
  keyring_->clear_failures();

  keyring_->remove(kProviderConnectionsService, api.id.to_string());
  EXPECT_EQ(registry_.resolve(api.id).error(), ProviderConnectionError::kCredentialMissing);
  EXPECT_EQ(registry_.resolve(ProviderConnectionId::new_v4()).error(),
            ProviderConnectionError::kNotFound);

  ProviderConnectionRegistry inconsistent(
      {{{api.id, "api", "claude", K::kOpenRouterApiKey}}},
      std::make_shared<KeyringProviderSecretStore>(keyring_));
  EXPECT_EQ(inconsistent.resolve(api.id).error(), ProviderConnectionError::kInconsistentConnection);
}

TEST_F(ProviderRegistryTest, DeletingAMissingSecretSucceeds) {
  KeyringProviderSecretStore secrets(keyring_);
  EXPECT_TRUE(secrets.delete_secret(ProviderConnectionId::new_v4()));
}

TEST_F(ProviderRegistryTest, ExtraMembersAreDroppedOnTheNextSave) {
  write_file(temp_ / "provider-connections.json",
             R"({"connections":[{"id":")" + std::string(kIdB) +
                 R"(","name":"n","harness":"claude","kind":"anthropic_subscription","x":1}],"y":2})");
  auto metadata = provider_connections::load_or_initialize(temp_.path()).value();
  ASSERT_TRUE(provider_connections::save(temp_.path(), metadata));
  EXPECT_EQ(read_file(temp_ / "provider-connections.json"),
            std::string("{\n  \"connections\": [\n    {\n      \"id\": \"") + kIdB +
                "\",\n      \"name\": \"n\",\n      \"harness\": \"claude\",\n"
                "      \"kind\": \"anthropic_subscription\"\n    }\n  ]\n}");
}

TEST_F(ProviderRegistryTest, UnreadableFileIsKeptBesideBeforeTheFirstSave) {
  const std::string unreadable = file_of(descriptor(kIdA, "claude", "open_ai_subscription"));
  write_file(temp_ / "provider-connections.json", unreadable);
  ASSERT_FALSE(provider_connections::load_or_initialize(temp_.path()).has_value());

  auto registry = ProviderConnectionRegistry::after_failed_load(
      std::make_shared<KeyringProviderSecretStore>(keyring_));
  ASSERT_TRUE(registry.create_descriptor("fresh", K::kOpenAiSubscription));
  ASSERT_TRUE(registry.save(temp_.path()));
  ASSERT_TRUE(registry.save(temp_.path()));

  const auto names = entries(temp_.path());
  ASSERT_EQ(names.size(), 2u);
  EXPECT_EQ(names[0], "provider-connections.json");
  const std::string kept = names[1];
  ASSERT_EQ(kept.rfind(kUnreadableProviderConnectionsPrefix, 0), 0u) << kept;
  EXPECT_TRUE(base::parse_uuid(kept.substr(kUnreadableProviderConnectionsPrefix.size())));
  EXPECT_EQ(read_file(temp_ / kept), unreadable);
  EXPECT_EQ(mode_of(temp_ / kept), 0600);
  EXPECT_EQ(provider_connections::load_or_initialize(temp_.path())->connections.size(), 1u);
}

TEST_F(ProviderRegistryTest, FailedSaveLeavesTheFileAndNoTemporary) {
  auto registry = ProviderConnectionRegistry({}, std::make_shared<KeyringProviderSecretStore>(keyring_));
  ASSERT_TRUE(registry.create_descriptor("a", K::kOpenAiSubscription));
  fs::create_directory(temp_ / "provider-connections.json");
  EXPECT_EQ(registry.save(temp_.path()).error(), ProviderMetadataError::kIo);
  EXPECT_THAT(entries(temp_.path()), ::testing::ElementsAre("provider-connections.json"));
}

}  // namespace
}  // namespace tarnwick::config
