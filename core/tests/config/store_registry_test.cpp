#include "config/store_registry.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>

#include "config/credential_variables.h"
#include "support/temp_folder.h"

// The registry only hands stores on; a stand-in type is enough to follow them.
namespace tarnwick::store {
class GrillingStore {
 public:
  explicit GrillingStore(std::string label) : label(std::move(label)) {}
  std::string label;
};
}  // namespace tarnwick::store

namespace tarnwick::config {
namespace {

namespace kind = store_connection_kind;
using test_support::read_file;
using test_support::TempFolder;
using test_support::write_file;
using Error = StoreConnectionRegistryError;
using Op = MemorySecretStore::Operation;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

OwnedGrillingStore fake_store(std::string label) {
  return OwnedGrillingStore(new store::GrillingStore(std::move(label)),
                            [](store::GrillingStore* s) { delete s; });
}

struct Fixture {
  TempFolder temp;
  std::shared_ptr<MemorySecretStore> keyring = std::make_shared<MemorySecretStore>();
  std::unique_ptr<StoreConnectionRegistry> registry;

  Fixture() {
    auto config = StoreConnectionsConfig::fresh(temp.path());
    EXPECT_TRUE(store_connections::save_config(temp.path(), config));
    registry = std::make_unique<StoreConnectionRegistry>(
        temp.path(), config, std::make_unique<KeyringStoreCredentialStore>(keyring));
  }

  std::string file() const { return read_file(temp / "store-connections.json"); }
  std::optional<std::string> secret(const std::string& id) const {
    return keyring->peek(kStoreConnectionsService, id);
  }
  StoreConnectionDescriptor add_linear(std::string name, LinearCredentialKind credential,
                                       bool with_oauth = false) {
    std::optional<LinearOAuthConnectionMetadata> oauth;
    if (with_oauth) {
      oauth = LinearOAuthConnectionMetadata{"c", "http://127.0.0.1:1/cb",
                                            std::string(sign_in::kLinearAuthorizationEndpoint),
                                            std::string(sign_in::kLinearTokenEndpoint)};
    }
    return registry
        ->add_descriptor(name, kind::Linear{"team", "https://api.linear.app", credential, oauth})
        .value();
  }
  std::string local_id() const { return registry->config().connections[0].id; }
};

kind::Github github_kind(std::string auth_base = "https://github.com") {
  return kind::Github{"o", "r", "https://api.github.com", std::move(auth_base), ""};
}

TEST(StoreRegistryAdd, TrimsTheNameSavesAndAppends) {
  Fixture f;
  auto added = f.registry->add_descriptor("  Work  ", github_kind());
  ASSERT_TRUE(added.has_value());
  EXPECT_EQ(added->name, "Work");
  EXPECT_TRUE(added->id.starts_with("store-"));
  ASSERT_EQ(f.registry->config().connections.size(), 2u);
  EXPECT_EQ(f.registry->config().connections[1], *added);
  EXPECT_EQ(store_connections::decode(f.file()).value(), f.registry->config());
}

TEST(StoreRegistryAdd, RefusalsLeaveFileAndMemoryUnchanged) {
  Fixture f;
  ASSERT_TRUE(f.registry->add_descriptor("work", github_kind()));
  const auto before = f.registry->config();
  const std::string file_before = f.file();
  struct Case {
    std::string name;
    StoreConnectionKind kind;
    Error error;
  };
  const Case cases[] = {
      {" \t", github_kind(), Error::kNameRequired},
      {"  Work ", github_kind(), Error::kNameTaken},
      {"LOCAL", github_kind(), Error::kNameTaken},
      {"Other", github_kind("http://github.com"), Error::kInvalidConfiguration},
      {"Other", kind::Linear{"t", "http://example.com", LinearCredentialKind::kApiKey, {}},
       Error::kInvalidConfiguration},
  };
  for (const auto& c : cases) {
    auto added = f.registry->add_descriptor(c.name, c.kind);
    ASSERT_FALSE(added.has_value()) << c.name;
    EXPECT_EQ(added.error(), c.error) << c.name;
    EXPECT_EQ(f.registry->config(), before);
    EXPECT_EQ(f.file(), file_before);
  }
}

TEST(StoreRegistryAdd, AFailedSaveKeepsTheConfigurationInMemory) {
  Fixture f;
  const auto before = f.registry->config();
  // A file where the folder should be makes every save fail. It is there before the registry's
  // start, which could otherwise make that folder for the credential names this process holds.
  write_file(f.temp / "not-a-folder", "x");
  StoreConnectionRegistry broken(f.temp / "not-a-folder", before,
                                 std::make_unique<KeyringStoreCredentialStore>(f.keyring));
  auto added = broken.add_descriptor("Work", github_kind());
  ASSERT_FALSE(added.has_value());
  EXPECT_EQ(added.error(), Error::kSaveFailed);
  EXPECT_EQ(broken.config(), before);
}

TEST(StoreRegistryEdit, ReplaceAndRemoveAreCopyOnWrite) {
  Fixture f;
  auto work = f.add_linear("Work", LinearCredentialKind::kApiKey);
  ASSERT_TRUE(f.registry->import_credential_from_environment_with(
      work.id, "T", [](std::string_view) { return std::optional<std::string>("key"); }));

  auto renamed = work;
  renamed.name = "Local";
  EXPECT_EQ(f.registry->replace_descriptor(renamed).error(), Error::kInvalidConfiguration);
  renamed.name = "Renamed";
  ASSERT_TRUE(f.registry->replace_descriptor(renamed));
  EXPECT_EQ(f.registry->config().connections[1].name, "Renamed");
  EXPECT_EQ(store_connections::decode(f.file()).value(), f.registry->config());
  renamed.id = "store-unknown";
  EXPECT_EQ(f.registry->replace_descriptor(renamed).error(), Error::kUnknownConnection);

  auto removed = f.registry->remove_connection(work.id);
  ASSERT_TRUE(removed.has_value());
  EXPECT_EQ(removed->name, "Renamed");
  EXPECT_EQ(f.secret(work.id), std::nullopt);
  EXPECT_EQ(f.registry->config().connections.size(), 1u);
  EXPECT_EQ(store_connections::decode(f.file()).value(), f.registry->config());
  // The last connection stays: a file without connections is invalid.
  EXPECT_EQ(f.registry->remove_connection(f.local_id()).error(), Error::kInvalidConfiguration);
  EXPECT_EQ(f.registry->remove_connection("store-unknown").error(), Error::kUnknownConnection);
}

TEST(StoreRegistryEdit, RemovingALinearConnectionKeepsItsSecretUnlessTheWholeRemovalSucceeds) {
  struct Case {
    std::string what;
    std::optional<Op> keyring_failure;
    bool save_fails;
    Error error;
  };
  const Case cases[] = {
      {"unreadable secret", Op::kLookup, false, Error::kKeychainFailed},
      {"undeletable secret", Op::kRemove, false, Error::kKeychainFailed},
      {"failed save puts the secret back", std::nullopt, true, Error::kSaveFailed},
  };
  for (const auto& c : cases) {
    Fixture f;
    auto work = f.add_linear("Work", LinearCredentialKind::kApiKey);
    f.keyring->store(kStoreConnectionsService, work.id, "key\n").value();
    const auto before = f.registry->config();
    const std::string file_before = f.file();
    // A file where the folder should be, before the registry's start could make that folder for
    // the credential names this process holds.
    if (c.save_fails) write_file(f.temp / "not-a-folder", "x");
    StoreConnectionRegistry broken(f.temp / "not-a-folder", before,
                                   std::make_unique<KeyringStoreCredentialStore>(f.keyring));
    auto& registry = c.save_fails ? broken : *f.registry;
    if (c.keyring_failure) f.keyring->fail(*c.keyring_failure, {SecretStoreErrorKind::kFailed, "x"});
    auto removed = registry.remove_connection(work.id);
    ASSERT_FALSE(removed.has_value()) << c.what;
    EXPECT_EQ(removed.error(), c.error) << c.what;
    EXPECT_EQ(registry.config(), before) << c.what;
    EXPECT_EQ(f.file(), file_before) << c.what;
    EXPECT_EQ(f.secret(work.id), "key\n") << c.what;
  }

  // Connections without a secret leave the keyring alone.
  Fixture f;
  auto gh = f.registry->add_descriptor("GitHub", github_kind()).value();
  f.keyring->store(kStoreConnectionsService, gh.id, "stray").value();
  ASSERT_TRUE(f.registry->remove_connection(gh.id));
  EXPECT_EQ(f.keyring->calls(Op::kLookup), 0u);
  EXPECT_EQ(f.keyring->calls(Op::kRemove), 0u);
}

TEST(StoreRegistryCredentials, ImportFromTheEnvironment) {
  Fixture f;
  auto linear = f.add_linear("Linear", LinearCredentialKind::kOAuthToken);
  auto gh = f.registry->add_descriptor("GitHub", github_kind()).value();
  const std::map<std::string, std::string> environment = {
      {"TOKEN", "lin_api_123\n"}, {"BLANK", "  \t"}, {"EMPTY", ""}, {"BYTES", "a\xff"}};
  auto read = [&](std::string_view name) -> std::optional<std::string> {
    auto found = environment.find(std::string(name));
    if (found == environment.end()) return std::nullopt;
    return found->second;
  };
  struct Case {
    std::string id;
    std::string variable;
    Error error;
  };
  const Case cases[] = {
      {"store-unknown", "TOKEN", Error::kUnknownConnection},
      {gh.id, "1TOKEN", Error::kCredentialUnsupported},
      {f.local_id(), "TOKEN", Error::kCredentialUnsupported},
      {linear.id, "1TOKEN", Error::kInvalidVariableName},
      {linear.id, "MY-TOKEN", Error::kInvalidVariableName},
      {linear.id, "UNSET", Error::kVariableMissing},
      {linear.id, "BYTES", Error::kVariableNotUnicode},
      {linear.id, "BLANK", Error::kCredentialBlank},
      {linear.id, "EMPTY", Error::kCredentialBlank},
  };
  for (const auto& c : cases) {
    auto imported = f.registry->import_credential_from_environment_with(c.id, c.variable, read);
    ASSERT_FALSE(imported.has_value()) << c.variable;
    EXPECT_EQ(imported.error(), c.error) << c.variable;
  }
  EXPECT_EQ(f.keyring->size(), 0u);

  ASSERT_TRUE(f.registry->import_credential_from_environment_with(linear.id, "TOKEN", read));
  EXPECT_EQ(f.secret(linear.id), "lin_api_123\n");

  f.keyring->fail(Op::kStore, {SecretStoreErrorKind::kFailed, "denied"});
  EXPECT_EQ(f.registry->import_credential_from_environment_with(linear.id, "TOKEN", read).error(),
            Error::kKeychainFailed);
}

TEST(StoreRegistryCredentials, TheVariableOfAnImportIsRecordedAndKeptForLaterRuns) {
  Fixture f;
  auto linear = f.add_linear("Linear", LinearCredentialKind::kApiKey);
  auto read = [](std::string_view) { return std::optional<std::string>("lin_api_1"); };
  const auto recorded = [] { return credential_variables::names(); };
  using ::testing::Contains;
  using ::testing::Not;

  // Recorded even when the key then cannot be stored: the variable holds it all the same.
  f.keyring->fail(Op::kStore, {SecretStoreErrorKind::kFailed, "denied"});
  EXPECT_EQ(f.registry->import_credential_from_environment_with(linear.id, "TARNWICK_KEY_A", read)
                .error(),
            Error::kKeychainFailed);
  EXPECT_THAT(recorded(), Contains("TARNWICK_KEY_A"));
  f.keyring->clear_failures();
  ASSERT_TRUE(f.registry->import_credential_from_environment_with(linear.id, "TARNWICK_KEY_B", read));
  const auto& saved = std::get<kind::Linear>(f.registry->config().connections[1].kind);
  EXPECT_EQ(saved.credential_variable, "TARNWICK_KEY_B");
  EXPECT_EQ(store_connections::decode(f.file()).value(), f.registry->config());

  // A later run learns it from the file.
  auto config = store_connections::decode(f.file()).value();
  std::get<kind::Linear>(config.connections[1].kind).credential_variable = "TARNWICK_KEY_C";
  EXPECT_THAT(recorded(), Not(Contains("TARNWICK_KEY_C")));
  StoreConnectionRegistry later(f.temp.path(), config,
                                std::make_unique<KeyringStoreCredentialStore>(f.keyring));
  EXPECT_THAT(recorded(), Contains("TARNWICK_KEY_C"));

  // A file naming something that cannot be a variable is not a file of this format.
  std::get<kind::Linear>(config.connections[1].kind).credential_variable = "NOT-A-NAME";
  EXPECT_EQ(store_connections::validate_config(config).error(), Error::kInvalidConfiguration);
}

// Its names are unknown, so the file is left as it is and the import fails as a failed save,
// before anything of the connection changes; the variable is withheld all the same.
TEST(StoreRegistryCredentials, AnImportFailsWhenTheNamesFileCannotBeRead) {
  Fixture f;
  auto linear = f.add_linear("Linear", LinearCredentialKind::kApiKey);
  auto read = [](std::string_view) { return std::optional<std::string>("lin_api_1"); };
  ASSERT_TRUE(credential_variables::save(f.temp.path(), {"TARNWICK_REGISTRY_UNREAD"}));
  const auto names_file = f.temp / std::string(kCredentialVariablesFile);
  const std::string names_before = read_file(names_file);
  const std::string config_before = f.file();

  {
    credential_variables::test_seams::FailingReads failing(EMFILE);
    EXPECT_EQ(
        f.registry
            ->import_credential_from_environment_with(linear.id, "TARNWICK_REGISTRY_KEY", read)
            .error(),
        Error::kSaveFailed);
  }
  EXPECT_EQ(read_file(names_file), names_before);
  EXPECT_EQ(f.file(), config_before);
  EXPECT_EQ(f.keyring->size(), 0u);
  EXPECT_THAT(credential_variables::names(), ::testing::Contains("TARNWICK_REGISTRY_KEY"));

  ASSERT_TRUE(f.registry->import_credential_from_environment_with(linear.id,
                                                                  "TARNWICK_REGISTRY_KEY", read));
  EXPECT_THAT(credential_variables::load(f.temp.path()).value(),
              ::testing::IsSupersetOf({"TARNWICK_REGISTRY_UNREAD", "TARNWICK_REGISTRY_KEY"}));
}

// One run of the application in a process of its own, so that what a later start knows comes
// from the folder alone: the registry is built from the folder's files, and the process's status
// says whether `run` succeeded.
bool run_in_earlier_process(const std::filesystem::path& folder,
                            const std::function<bool(StoreConnectionRegistry&)>& run) {
  const pid_t child = ::fork();
  if (child < 0) return false;
  if (child == 0) {
    auto config = store_connections::load_or_initialize(folder);
    bool ok = config.has_value();
    if (ok) {
      StoreConnectionRegistry registry(
          folder, std::move(*config),
          std::make_unique<KeyringStoreCredentialStore>(std::make_shared<MemorySecretStore>()));
      ok = run(registry);
    }
    ::_exit(ok ? 0 : 1);
  }
  int status = 0;
  return ::waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

TEST(StoreRegistryCredentials, AVariableOnceImportedFromIsWithheldAfterEveryLaterStart) {
  const std::string secret = "lin_api_restart_secret";
  const auto read = [&](std::string_view) { return std::optional<std::string>(secret); };
  const auto linear_id = [](const StoreConnectionRegistry& registry) {
    for (const auto& descriptor : registry.config().connections) {
      if (std::holds_alternative<kind::Linear>(descriptor.kind)) return descriptor.id;
    }
    return std::string();
  };
  struct Case {
    const char* name;
    std::string first_variable;
    // What a later run does to the connection the first run imported into.
    std::function<bool(StoreConnectionRegistry&, const std::string& id)> later;
    std::vector<std::string> kept;
  };
  const Case cases[] = {
      {"the connection removed", "TARNWICK_RESTART_REMOVED",
       [](StoreConnectionRegistry& registry, const std::string& id) {
         return registry.remove_connection(id).has_value();
       },
       {"TARNWICK_RESTART_REMOVED"}},
      {"imported again from another variable", "TARNWICK_RESTART_REPLACED",
       [&](StoreConnectionRegistry& registry, const std::string& id) {
         return registry.import_credential_from_environment_with(id, "TARNWICK_RESTART_NEW", read)
             .has_value();
       },
       {"TARNWICK_RESTART_NEW", "TARNWICK_RESTART_REPLACED"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempFolder folder;
    ASSERT_TRUE(run_in_earlier_process(folder.path(), [&](StoreConnectionRegistry& registry) {
      auto added = registry.add_descriptor(
          "Linear", kind::Linear{"team", "https://api.linear.app", LinearCredentialKind::kApiKey,
                                 std::nullopt});
      return added &&
             registry.import_credential_from_environment_with(added->id, c.first_variable, read);
    }));
    ASSERT_TRUE(run_in_earlier_process(folder.path(), [&](StoreConnectionRegistry& registry) {
      return c.later(registry, linear_id(registry));
    }));
    for (const auto& name : c.kept) {
      ASSERT_THAT(credential_variables::names(), ::testing::Not(::testing::Contains(name)))
          << "only the earlier runs have seen " << name;
    }

    // This process is the next start.
    auto config = store_connections::load_or_initialize(folder.path());
    ASSERT_TRUE(config.has_value());
    StoreConnectionRegistry registry(
        folder.path(), std::move(*config),
        std::make_unique<KeyringStoreCredentialStore>(std::make_shared<MemorySecretStore>()));
    for (const auto& name : c.kept) {
      EXPECT_THAT(credential_variables::names(), ::testing::Contains(name));
    }
    // Names only, every one this process holds: the file never holds the value.
    const std::string file = read_file(folder / std::string(kCredentialVariablesFile));
    EXPECT_EQ(file, credential_variables::encode(credential_variables::names()).value());
    EXPECT_EQ(file.find(secret), std::string::npos);
  }
}

TEST(StoreRegistryCredentials, StoreOAuthCredential) {
  Fixture f;
  auto with_settings = f.add_linear("A", LinearCredentialKind::kOAuthToken, true);
  auto without_settings = f.add_linear("B", LinearCredentialKind::kOAuthToken);
  auto api_key = f.add_linear("C", LinearCredentialKind::kApiKey);
  const sign_in::InProcessOAuthCredential refreshable{"quorvale-linear-oauth-v1:{}", true};
  const sign_in::InProcessOAuthCredential plain{"token", false};
  struct Case {
    std::string id;
    sign_in::InProcessOAuthCredential credential;
    std::optional<Error> error;
  };
  const Case cases[] = {
      {"store-unknown", plain, Error::kUnknownConnection},
      {f.local_id(), plain, Error::kOAuthUnsupported},
      {api_key.id, plain, Error::kOAuthUnsupported},
      {without_settings.id, refreshable, Error::kOAuthUnsupported},
      {without_settings.id, plain, std::nullopt},
      {with_settings.id, refreshable, std::nullopt},
  };
  for (const auto& c : cases) {
    auto stored = f.registry->store_oauth_credential(c.id, c.credential);
    if (c.error) {
      ASSERT_FALSE(stored.has_value()) << c.id;
      EXPECT_EQ(stored.error(), *c.error) << c.id;
      EXPECT_EQ(f.secret(c.id), std::nullopt);
    } else {
      ASSERT_TRUE(stored.has_value()) << c.id;
      EXPECT_EQ(f.secret(c.id), c.credential.secret);
    }
  }
  const std::string file_before = f.file();
  f.keyring->fail(Op::kStore, {SecretStoreErrorKind::kUnavailable, "no bus"});
  EXPECT_EQ(f.registry->store_oauth_credential(with_settings.id, refreshable).error(),
            Error::kKeychainFailed);
  EXPECT_EQ(f.file(), file_before);
}

TEST(StoreRegistryCredentials, ClearingAMissingSecretSucceeds) {
  Fixture f;
  auto linear = f.add_linear("L", LinearCredentialKind::kApiKey);
  EXPECT_TRUE(f.registry->clear_credential(linear.id));
  EXPECT_EQ(f.registry->clear_credential("store-unknown").error(), Error::kUnknownConnection);
  EXPECT_EQ(f.registry->clear_credential(f.local_id()).error(), Error::kCredentialUnsupported);
  f.keyring->fail(Op::kRemove, {SecretStoreErrorKind::kFailed, "x"});
  EXPECT_EQ(f.registry->clear_credential(linear.id).error(), Error::kKeychainFailed);
}

// Openers that record what they were given and fail for the names listed.
struct RecordingOpeners {
  std::vector<std::string> calls;
  std::set<std::string> failing_ids;

  StoreOpeners make(bool with_gh) {
    StoreOpeners openers;
    openers.sqlite = [this](const std::filesystem::path& path, std::string_view id,
                            const config::StoreActorProfile& actor) -> StoreOpenResult {
      calls.push_back("sqlite " + path.string() + " " + std::string(id) + " " + actor.stable_id +
                      "/" + actor.display_name);
      return open(id);
    };
    openers.linear = [this](std::string_view api_base, const LinearCredential& credential,
                            std::string_view team, std::string_view id) -> StoreOpenResult {
      calls.push_back("linear " + std::string(api_base) + " [" + credential.value + "] " +
                      std::string(team));
      return open(id);
    };
    if (with_gh) {
      openers.github = [this](std::string_view auth_base, std::string_view owner,
                              std::string_view repo, std::string_view id) -> StoreOpenResult {
        calls.push_back("github " + std::string(auth_base) + " " + std::string(owner) + "/" +
                        std::string(repo));
        return open(id);
      };
    }
    return openers;
  }

  StoreOpenResult open(std::string_view id) {
    if (failing_ids.contains(std::string(id))) return std::unexpected(StoreOpenFailed{});
    return fake_store(std::string(id));
  }
};

std::vector<std::string> ids_of(const StoreConnectionReport& report) {
  std::vector<std::string> ids;
  for (const auto& connected : report.connected) {
    EXPECT_EQ(connected.store->label, connected.descriptor.id);
    ids.push_back(connected.descriptor.id);
  }
  return ids;
}

TEST(StoreRegistryConnect, OpensEveryKindInOrderAndReportsFailuresAsData) {
  Fixture f;
  auto gh = f.registry->add_descriptor("GitHub", github_kind("https://ghe.example")).value();
  auto key = f.add_linear("Key", LinearCredentialKind::kApiKey);
  auto oauth = f.add_linear("OAuth", LinearCredentialKind::kOAuthToken, true);
  auto plain = f.add_linear("Plain", LinearCredentialKind::kOAuthToken);
  auto missing = f.add_linear("Missing", LinearCredentialKind::kApiKey);
  auto broken = f.add_linear("Broken", LinearCredentialKind::kOAuthToken);
  const std::string expired_oauth =
      std::string(sign_in::kStoredLinearOAuthPrefix) +
      R"({"version":1,"access_token":"at","refresh_token":"rt","expires_at_unix_seconds":1})";
  f.keyring->store(kStoreConnectionsService, key.id, "lin_api_key\n").value();
  f.keyring->store(kStoreConnectionsService, oauth.id, expired_oauth).value();
  f.keyring->store(kStoreConnectionsService, plain.id, "plain-token").value();
  f.keyring->store(kStoreConnectionsService, broken.id, std::string(sign_in::kStoredLinearOAuthPrefix))
      .value();

  RecordingOpeners recording;
  auto report = f.registry->connect_all_with_github_runner(recording.make(true));
  EXPECT_THAT(ids_of(report), ElementsAre(f.local_id(), gh.id, key.id, oauth.id, plain.id));
  EXPECT_THAT(report.failures,
              ElementsAre(StoreConnectionFailure{missing.id, "Missing",
                                                 StoreConnectionFailureKind::kCredentialMissing},
                          StoreConnectionFailure{broken.id, "Broken",
                                                 StoreConnectionFailureKind::kUnavailable}));
  const auto profile = std::get<kind::Sqlite>(f.registry->config().connections[0].kind).profile;
  EXPECT_THAT(recording.calls,
              ElementsAre("sqlite " + (f.temp / "grillings.sqlite3").string() + " " +
                              f.local_id() + " " + profile + "/" + profile,
                          "github https://ghe.example o/r",
                          "linear https://api.linear.app [lin_api_key\n] team",
                          // The expired token is handed on as it is: no refresh here.
                          "linear https://api.linear.app [Bearer at] team",
                          "linear https://api.linear.app [Bearer plain-token] team"));

  // Without `gh`, GitHub is unavailable while the others still open; an opener's failure and an
  // unreadable keyring are reported for their connection only.
  recording.calls.clear();
  recording.failing_ids = {key.id};
  f.keyring->fail(Op::kLookup, {SecretStoreErrorKind::kUnavailable, "locked"});
  auto without_gh = f.registry->connect_all_with_github_runner(recording.make(false));
  EXPECT_THAT(ids_of(without_gh), ElementsAre(f.local_id()));
  using K = StoreConnectionFailureKind;
  std::vector<std::pair<std::string, K>> failures;
  for (const auto& failure : without_gh.failures) failures.emplace_back(failure.connection_id, failure.kind);
  EXPECT_THAT(failures, ElementsAre(std::pair{gh.id, K::kUnavailable},
                                    std::pair{key.id, K::kCredentialUnreadable},
                                    std::pair{oauth.id, K::kCredentialUnreadable},
                                    std::pair{plain.id, K::kCredentialUnreadable},
                                    std::pair{missing.id, K::kCredentialUnreadable},
                                    std::pair{broken.id, K::kCredentialUnreadable}));

  f.keyring->clear_failures();
  auto failing_opener = f.registry->connect_all_with_github_runner(recording.make(true));
  EXPECT_EQ(failing_opener.failures[0],
            (StoreConnectionFailure{key.id, "Key", K::kUnavailable}));
  EXPECT_EQ(failing_opener.connected.size(), 4u);
  auto store = std::move(failing_opener.connected[0]).into_store();
  EXPECT_EQ(store->label, f.local_id());
}

TEST(StoreRegistryConnect, TheUnbuiltStoresFailThroughTheOrdinaryPath) {
  Fixture f;
  auto gh = f.registry->add_descriptor("GitHub", github_kind()).value();
  for (bool gh_found : {true, false}) {
    auto report = f.registry->connect_all_with_github_runner(unavailable_store_openers(gh_found));
    EXPECT_THAT(report.connected, IsEmpty());
    ASSERT_EQ(report.failures.size(), 2u);
    EXPECT_EQ(report.failures[1],
              (StoreConnectionFailure{gh.id, "GitHub", StoreConnectionFailureKind::kUnavailable}));
  }
}

}  // namespace
}  // namespace tarnwick::config
