// Provider Connection management in the runtime: the four kinds, refusals, the active choice,
// the roll-backs when the file, the settings or the keyring fail, and agreement between the
// registry, "provider-connections.json", the workspace settings, the keyring and the snapshot
// after every success and every refusal.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../test_support/runtime_test_support.h"
#include "config/provider_connections.h"
#include "config/workspace_settings.h"
#include "support/child_test_support.h"

namespace tarnwick::session {
namespace {

using config::ProviderConnectionId;
using config::ProviderConnectionKind;
using contract::ProviderConnectionDto;
using contract::ProviderConnectionKindDto;
using contract::ProviderCredentialStatusDto;
using tarnwick::test_support::read_file;
using test_support::RuntimeFixture;

constexpr std::string_view kService = config::kProviderConnectionsService;

struct Outcome {
  std::string code;
  std::string message;
};

Outcome configuration_refusal() {
  return {"connection_configuration_failed",
          "The machine-local Connection configuration could not be updated."};
}

template <class T>
Outcome error_of(const RuntimeResult<T>& result) {
  if (result) return {"<ok>", ""};
  return {result.error().code, result.error().message};
}

bool operator==(const Outcome& a, const Outcome& b) {
  return a.code == b.code && a.message == b.message;
}
std::ostream& operator<<(std::ostream& out, const Outcome& o) {
  return out << o.code << " / " << o.message;
}

class ProviderManagement : public ::testing::Test {
 protected:
  LocalGrillingRuntime& runtime() { return f.runtime(); }
  std::filesystem::path providers_file() const {
    return f.config_dir() / std::string(config::kProviderConnectionsFile);
  }
  std::filesystem::path settings_file() const {
    return f.config_dir() / std::string(config::kWorkspaceSettingsFile);
  }
  std::vector<config::ProviderConnectionDescriptor> listed() {
    return runtime().provider_connections().metadata().connections;
  }
  std::optional<ProviderConnectionId> active() {
    return runtime().workspace_settings().settings().active_provider_connection_id;
  }
  std::optional<std::string> key_of(const ProviderConnectionId& id) {
    return f.keyring_->peek(kService, id.to_string());
  }
  // A file replaced by a folder: saving over it fails, whoever runs the test.
  static void block(const std::filesystem::path& file) {
    std::filesystem::remove(file);
    std::filesystem::create_directory(file);
  }
  static void unblock(const std::filesystem::path& file) { std::filesystem::remove(file); }

  // The registry, the file, the settings file, the keyring and the snapshot say the same.
  void expect_consistent() {
    SCOPED_TRACE("consistency");
    auto on_disk = config::provider_connections::decode(read_file(providers_file()));
    ASSERT_TRUE(on_disk);
    EXPECT_EQ(on_disk->connections, listed());

    auto settings = config::workspace_settings::decode(read_file(settings_file()));
    ASSERT_TRUE(settings);
    EXPECT_EQ(settings->settings.active_provider_connection_id, active());

    std::size_t keys = 0;
    for (const auto& d : listed()) {
      if (config::is_api_key_kind(d.kind)) {
        ++keys;
        EXPECT_TRUE(key_of(d.id).has_value()) << d.name;
      }
    }
    EXPECT_EQ(f.keyring_->size(), keys);

    auto snapshot = runtime().workspace();
    std::vector<std::string> ids;
    for (const auto& d : listed()) ids.push_back(d.id.to_string());
    std::vector<std::string> shown;
    for (const auto& p : snapshot.provider_connections) shown.push_back(p.id);
    EXPECT_EQ(shown, ids);
    EXPECT_EQ(snapshot.active_provider_connection_id,
              active() ? std::optional(active()->to_string()) : std::nullopt);
  }

  ProviderConnectionDto add(ProviderConnectionKind kind, const std::string& name,
                            const std::string& key = "sk-test") {
    RuntimeResult<ProviderConnectionDto> added;
    switch (kind) {
      case ProviderConnectionKind::kOpenRouterApiKey:
        added = runtime().provider_connections().add_openrouter_provider(name, key);
        break;
      case ProviderConnectionKind::kAnthropicApiKey:
        added = runtime().provider_connections().add_anthropic_api_key_provider(name, key);
        break;
      default:
        added = runtime().provider_connections().add_provider_connection(name, kind);
    }
    EXPECT_TRUE(added) << error_of(added);
    return added ? *added : ProviderConnectionDto{};
  }
  static ProviderConnectionId id_of(const ProviderConnectionDto& dto) {
    return *ProviderConnectionId::parse(dto.id);
  }

  RuntimeFixture f;
};

TEST_F(ProviderManagement, AddsEachKindAndTheFirstBecomesActive) {
  struct Case {
    ProviderConnectionKind kind;
    std::string harness;
    std::string provider;
    ProviderConnectionKindDto kind_dto;
    ProviderCredentialStatusDto credential;
  };
  const std::vector<Case> cases = {
      {ProviderConnectionKind::kOpenAiSubscription, "codex", "openai_subscription",
       ProviderConnectionKindDto::kOpenaiSubscription, ProviderCredentialStatusDto::kNativeLogin},
      {ProviderConnectionKind::kOpenRouterApiKey, "codex", "openrouter",
       ProviderConnectionKindDto::kOpenrouterApiKey, ProviderCredentialStatusDto::kPresent},
      {ProviderConnectionKind::kAnthropicSubscription, "claude", "anthropic_subscription",
       ProviderConnectionKindDto::kAnthropicSubscription,
       ProviderCredentialStatusDto::kNativeLogin},
      {ProviderConnectionKind::kAnthropicApiKey, "claude", "anthropic_api_key",
       ProviderConnectionKindDto::kAnthropicApiKey, ProviderCredentialStatusDto::kPresent},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.provider);
    RuntimeFixture fresh;
    fresh.load();
    auto& local = fresh.runtime();
    const int builds = fresh.control->builds;
    RuntimeResult<ProviderConnectionDto> added =
        c.kind == ProviderConnectionKind::kOpenRouterApiKey
            ? local.provider_connections().add_openrouter_provider("  Mine \t", " sk-1 ")
        : c.kind == ProviderConnectionKind::kAnthropicApiKey
            ? local.provider_connections().add_anthropic_api_key_provider("  Mine \t", " sk-1 ")
            : local.provider_connections().add_provider_connection("  Mine \t", c.kind);
    ASSERT_TRUE(added) << error_of(added);
    EXPECT_EQ(added->name, "Mine");
    EXPECT_EQ(added->harness, c.harness);
    EXPECT_EQ(added->provider, c.provider);
    EXPECT_EQ(added->kind, c.kind_dto);
    EXPECT_TRUE(added->runtime_available);
    EXPECT_EQ(added->credential_status, c.credential);
    EXPECT_EQ(fresh.control->builds, builds + 1) << "the runners see the new connection";
    EXPECT_EQ(local.workspace_settings().settings().active_provider_connection_id, id_of(*added));
    if (c.credential == ProviderCredentialStatusDto::kPresent) {
      EXPECT_EQ(fresh.keyring_->peek(kService, added->id), " sk-1 ") << "kept byte for byte";
    } else {
      EXPECT_EQ(fresh.keyring_->size(), 0u);
    }
  }
}

TEST_F(ProviderManagement, FurtherConnectionsLeaveTheActiveOneAlone) {
  f.load();
  const auto first = add(ProviderConnectionKind::kOpenAiSubscription, "One");
  expect_consistent();
  add(ProviderConnectionKind::kOpenRouterApiKey, "Two");
  add(ProviderConnectionKind::kAnthropicApiKey, "Three");
  EXPECT_EQ(active(), id_of(first));
  EXPECT_EQ(listed().size(), 3u);
  expect_consistent();
}

TEST_F(ProviderManagement, RefusalsChangeNothing) {
  f.load();
  const auto subscription = add(ProviderConnectionKind::kAnthropicSubscription, "Sub");
  const auto keyed = add(ProviderConnectionKind::kOpenRouterApiKey, "Keyed", "sk-old");
  const ProviderConnectionId unknown = ProviderConnectionId::new_v4();
  const Outcome unavailable{"provider_connection_unavailable",
                            "The Provider Connection is unavailable."};

  struct Case {
    std::string what;
    std::function<Outcome(LocalGrillingRuntime&)> run;
    Outcome expected;
  };
  const std::vector<Case> cases = {
      {"blank subscription name",
       [](auto& r) {
         return error_of(r.provider_connections().add_provider_connection(
             " \t ", ProviderConnectionKind::kOpenAiSubscription));
       },
       configuration_refusal()},
      {"empty subscription name",
       [](auto& r) {
         return error_of(r.provider_connections().add_provider_connection(
             "", ProviderConnectionKind::kAnthropicSubscription));
       },
       configuration_refusal()},
      {"api-key kind without a key",
       [](auto& r) {
         return error_of(r.provider_connections().add_provider_connection(
             "K", ProviderConnectionKind::kOpenRouterApiKey));
       },
       configuration_refusal()},
      {"blank OpenRouter key",
       [](auto& r) {
         return error_of(r.provider_connections().add_openrouter_provider("Name", "  "));
       },
       configuration_refusal()},
      {"blank OpenRouter name",
       [](auto& r) {
         return error_of(r.provider_connections().add_openrouter_provider("  ", "sk-1"));
       },
       configuration_refusal()},
      {"blank Anthropic key",
       [](auto& r) {
         return error_of(r.provider_connections().add_anthropic_api_key_provider("Name", "\n"));
       },
       configuration_refusal()},
      {"rotating a subscription",
       [&](auto& r) {
         return error_of(r.provider_connections().rotate_provider(id_of(subscription), "sk-new"));
       },
       configuration_refusal()},
      {"rotating an unknown id",
       [&](auto& r) {
         return error_of(r.provider_connections().rotate_provider(unknown, "sk-new"));
       },
       configuration_refusal()},
      {"rotating to a blank key",
       [&](auto& r) {
         return error_of(r.provider_connections().rotate_provider(id_of(keyed), " "));
       },
       configuration_refusal()},
      {"removing an unknown id",
       [&](auto& r) { return error_of(r.provider_connections().remove_provider(unknown)); },
       configuration_refusal()},
      {"selecting an unknown id",
       [&](auto& r) { return error_of(r.provider_connections().select_active_provider(unknown)); },
       unavailable},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string file_before = read_file(providers_file());
    const std::string settings_before = read_file(settings_file());
    const auto list_before = listed();
    const int builds = f.control->builds;
    EXPECT_EQ(c.run(runtime()), c.expected);
    EXPECT_EQ(read_file(providers_file()), file_before);
    EXPECT_EQ(read_file(settings_file()), settings_before);
    EXPECT_EQ(listed(), list_before);
    EXPECT_EQ(key_of(id_of(keyed)), "sk-old");
    EXPECT_EQ(f.control->builds, builds);
    expect_consistent();
  }
}

TEST_F(ProviderManagement, AKeyringThatRefusesTheKeyRefusesTheAdd) {
  f.load();
  f.keyring_->fail(config::MemorySecretStore::Operation::kStore,
                   {config::SecretStoreErrorKind::kUnavailable, "no keyring"});
  EXPECT_EQ(error_of(runtime().provider_connections().add_openrouter_provider("Keyed", "sk-1")),
            configuration_refusal());
  EXPECT_TRUE(listed().empty());
  EXPECT_EQ(active(), std::nullopt);
  f.keyring_->clear_failures();
  expect_consistent();
}

TEST_F(ProviderManagement, AFailedSaveTakesTheAdditionBackWithItsKey) {
  f.load();
  const auto kept = add(ProviderConnectionKind::kOpenAiSubscription, "Kept");
  const std::string saved = read_file(providers_file());
  block(providers_file());
  for (const auto kind :
       {ProviderConnectionKind::kAnthropicSubscription, ProviderConnectionKind::kAnthropicApiKey}) {
    const auto outcome =
        kind == ProviderConnectionKind::kAnthropicApiKey
            ? runtime().provider_connections().add_anthropic_api_key_provider("New", "sk-1")
            : runtime().provider_connections().add_provider_connection("New", kind);
    EXPECT_EQ(error_of(outcome), configuration_refusal());
    EXPECT_EQ(listed().size(), 1u);
    EXPECT_EQ(f.keyring_->size(), 0u) << "the key is deleted again";
  }
  unblock(providers_file());
  tarnwick::test_support::write_file(providers_file(), saved);
  EXPECT_EQ(active(), id_of(kept));
  expect_consistent();
}

TEST_F(ProviderManagement, AKeyThatCannotBeDeletedKeepsTheFailedAdditionInMemory) {
  f.load();
  block(providers_file());
  f.keyring_->fail(config::MemorySecretStore::Operation::kRemove,
                   {config::SecretStoreErrorKind::kFailed, "locked"});
  auto outcome = runtime().provider_connections().add_openrouter_provider("Stuck", "sk-stuck");
  EXPECT_EQ(error_of(outcome), configuration_refusal());
  ASSERT_EQ(listed().size(), 1u);
  EXPECT_EQ(listed().front().name, "Stuck");
  EXPECT_EQ(key_of(listed().front().id), "sk-stuck");
  EXPECT_EQ(active(), std::nullopt);
}

TEST_F(ProviderManagement, AFailedActivationKeepsTheSavedConnectionInactive) {
  f.load();
  block(settings_file());
  auto outcome = runtime().provider_connections().add_provider_connection(
      "Saved", ProviderConnectionKind::kOpenAiSubscription);
  EXPECT_EQ(error_of(outcome), configuration_refusal());
  ASSERT_EQ(listed().size(), 1u);
  auto on_disk = config::provider_connections::decode(read_file(providers_file()));
  ASSERT_TRUE(on_disk);
  EXPECT_EQ(on_disk->connections, listed());
  EXPECT_EQ(active(), std::nullopt);
}

TEST_F(ProviderManagement, AFailedRebuildIsAnsweredAndTheChangeStays) {
  f.add_store("Team");
  f.load();
  // Two connections that claim one store make the next rebuild fail.
  f.alias("Team", "Local");
  auto outcome = runtime().provider_connections().add_openrouter_provider("Keyed", "sk-1");
  EXPECT_EQ(error_of(outcome), (Outcome{"duplicate_store_connection",
                                        "A Store Connection is configured more than once."}));
  ASSERT_EQ(listed().size(), 1u);
  EXPECT_EQ(active(), listed().front().id);
  EXPECT_EQ(key_of(listed().front().id), "sk-1");
}

TEST_F(ProviderManagement, RemovalMovesTheActiveChoiceAndDeletesTheKey) {
  struct Case {
    std::string what;
    int count;        // connections configured first: api key, subscription, api key
    int remove;       // the index removed
    int make_active;  // the index made active before
    std::optional<int> active_after;  // index in the original list
  };
  const std::vector<Case> cases = {
      {"the active first of three", 3, 0, 0, 1},
      {"the active middle of three", 3, 1, 1, 0},
      {"an inactive one", 3, 2, 1, 1},
      {"the only one", 1, 0, 0, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    RuntimeFixture fresh;
    fresh.load();
    auto& local = fresh.runtime();
    std::vector<ProviderConnectionId> ids;
    for (int i = 0; i < c.count; ++i) {
      auto added =
          i % 2 == 0 ? local.provider_connections().add_anthropic_api_key_provider(
                           "K" + std::to_string(i), "sk")
                     : local.provider_connections().add_provider_connection(
                           "S" + std::to_string(i), ProviderConnectionKind::kAnthropicSubscription);
      ASSERT_TRUE(added);
      ids.push_back(id_of(*added));
    }
    ASSERT_TRUE(local.provider_connections().select_active_provider(ids[c.make_active]));
    const int builds = fresh.control->builds;

    ASSERT_TRUE(local.provider_connections().remove_provider(ids[c.remove]));
    EXPECT_EQ(fresh.control->builds, builds + 1);
    EXPECT_EQ(local.workspace_settings().settings().active_provider_connection_id,
              c.active_after ? std::optional(ids[*c.active_after]) : std::nullopt);
    EXPECT_EQ(fresh.keyring_->peek(kService, ids[c.remove].to_string()), std::nullopt);
    EXPECT_EQ(local.provider_connections().metadata().connections.size(),
              static_cast<std::size_t>(c.count - 1));
  }
}

TEST_F(ProviderManagement, AFailedRemovalPutsListAndActiveChoiceBack) {
  f.load();
  const auto first = add(ProviderConnectionKind::kOpenRouterApiKey, "First", "sk-first");
  add(ProviderConnectionKind::kOpenAiSubscription, "Second");
  const auto list_before = listed();
  const std::string file_before = read_file(providers_file());

  // The file cannot be saved.
  block(providers_file());
  EXPECT_EQ(error_of(runtime().provider_connections().remove_provider(id_of(first))),
            configuration_refusal());
  unblock(providers_file());
  tarnwick::test_support::write_file(providers_file(), file_before);
  EXPECT_EQ(listed(), list_before);
  EXPECT_EQ(active(), id_of(first));
  expect_consistent();

  // The key cannot be deleted: the previous list is saved again.
  f.keyring_->fail(config::MemorySecretStore::Operation::kRemove,
                   {config::SecretStoreErrorKind::kFailed, "locked"});
  EXPECT_EQ(error_of(runtime().provider_connections().remove_provider(id_of(first))),
            configuration_refusal());
  f.keyring_->clear_failures();
  EXPECT_EQ(listed(), list_before);
  EXPECT_EQ(active(), id_of(first));
  EXPECT_EQ(key_of(id_of(first)), "sk-first");
  expect_consistent();
}

TEST_F(ProviderManagement, RotationReplacesTheKeyAndRebuilds) {
  f.load();
  const auto keyed = add(ProviderConnectionKind::kAnthropicApiKey, "Keyed", "sk-old");
  const std::string file_before = read_file(providers_file());
  const int builds = f.control->builds;
  auto rotated = runtime().provider_connections().rotate_provider(id_of(keyed), "sk-new");
  ASSERT_TRUE(rotated) << error_of(rotated);
  EXPECT_EQ(*rotated, keyed);
  EXPECT_EQ(key_of(id_of(keyed)), "sk-new");
  EXPECT_EQ(f.control->builds, builds + 1);
  EXPECT_EQ(read_file(providers_file()), file_before);
  expect_consistent();

  f.keyring_->fail(config::MemorySecretStore::Operation::kStore,
                   {config::SecretStoreErrorKind::kFailed, "locked"});
  EXPECT_EQ(error_of(runtime().provider_connections().rotate_provider(id_of(keyed), "sk-newer")),
            configuration_refusal());
  f.keyring_->clear_failures();
  EXPECT_EQ(key_of(id_of(keyed)), "sk-new");
}

TEST_F(ProviderManagement, SelectionSavesAndAnswersTheSnapshotWithoutRebuilding) {
  f.load();
  const auto one = add(ProviderConnectionKind::kOpenAiSubscription, "One");
  const auto two = add(ProviderConnectionKind::kAnthropicSubscription, "Two");
  const int builds = f.control->builds;
  for (const auto& target : {two, two, one}) {
    auto snapshot = runtime().provider_connections().select_active_provider(id_of(target));
    ASSERT_TRUE(snapshot);
    EXPECT_EQ(runtime().workspace().active_provider_connection_id, target.id);
    expect_consistent();
  }
  EXPECT_EQ(f.control->builds, builds);

  block(settings_file());
  EXPECT_EQ(error_of(runtime().provider_connections().select_active_provider(id_of(two))),
            configuration_refusal());
  EXPECT_EQ(active(), id_of(one));
}

TEST_F(ProviderManagement, CredentialStatusFollowsTheKeyringAndTheCapabilityChain) {
  f.load();
  const auto keyed = add(ProviderConnectionKind::kOpenRouterApiKey, "Keyed");
  // Deleted behind the application's back.
  ASSERT_TRUE(f.keyring_->remove(kService, keyed.id));
  auto descriptor = listed().front();
  EXPECT_EQ(runtime().provider_connections().provider_connection_dto(descriptor).credential_status,
            ProviderCredentialStatusDto::kMissing);

  // While a Drive holds the runner the rebuild waits, so the chain does not know a new
  // subscription yet; a new key is readable at once.
  test_support::RuntimeInternals::set_leased(runtime().connected(), true);
  const auto sub = add(ProviderConnectionKind::kOpenAiSubscription, "Sub");
  EXPECT_FALSE(sub.runtime_available);
  EXPECT_EQ(sub.credential_status, ProviderCredentialStatusDto::kMissing);
  const auto key = add(ProviderConnectionKind::kAnthropicApiKey, "Key");
  EXPECT_FALSE(key.runtime_available);
  EXPECT_EQ(key.credential_status, ProviderCredentialStatusDto::kPresent);
  EXPECT_TRUE(runtime().connected().runner_invalidated());
  test_support::RuntimeInternals::set_leased(runtime().connected(), false);
}

}  // namespace
}  // namespace tarnwick::session
