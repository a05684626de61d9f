// Store Connection management in the runtime: the three additions, the local actor profile, the
// active selection, removal with its roll-back, and the Linear credential. After every success
// and every refusal the files, the keyring and the snapshot must tell the same story.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "../test_support/runtime_test_support.h"
#include "../test_support/session_test_support.h"
#include "config/store_connections.h"
#include "config/workspace_settings.h"

namespace tarnwick::session {
namespace {

using test_support::RuntimeFixture;
using Op = config::MemorySecretStore::Operation;
namespace kind = config::store_connection_kind;

constexpr std::string_view kConfigurationFailed = "connection_configuration_failed";
constexpr std::string_view kUnavailableStore = "store_connection_unavailable";
constexpr std::string_view kMigrateActive = "Migrate this Store's active Grillings before removing it.";
constexpr std::string_view kMigrateArchived =
    "Restore and migrate, or delete, this Store's archived Grillings before removing it.";
const std::string kAvatar = "data:image/png;base64,iVBORw0KGgo=";

// The test's store, opened under whatever actor the runtime asks for, so a changed local
// profile shows after the rebuild.
class ActingStore final : public test_support::ForwardingStore {
 public:
  ActingStore(std::shared_ptr<store::MemoryStore> target, config::StoreActorProfile actor)
      : target_(std::move(target)),
        connection_{target_->connection().id, target_->connection().authority_id,
                    std::move(actor)} {}
  const store::StoreConnection& connection() const override { return connection_; }

 protected:
  store::GrillingStore& inner() const override { return *target_; }

 private:
  std::shared_ptr<store::MemoryStore> target_;
  store::StoreConnection connection_;
};

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// A runtime over the fixture's configuration folder and keyring, whose SQLite and Linear
// connections open in-memory stores (Linear only with a credential in the keyring) and whose
// GitHub connections never open, as on a machine without `gh`.
struct World {
  RuntimeFixture f;
  std::map<std::string, std::shared_ptr<store::MemoryStore>> stores;
  // Connection id to the key of its authority id; by default its own id.
  std::map<std::string, std::string> authority_key;
  std::set<std::string> refused;
  std::optional<LocalGrillingRuntime> runtime;
  std::map<std::string, std::string> variables;
  int variable_reads = 0;

  LocalGrillingRuntime& load() {
    f.write_configuration();
    RuntimeEnvironment environment = f.environment();
    auto base = environment.store_openers;
    environment.store_openers = [this, base] {
      config::StoreOpeners openers = base();
      openers.sqlite = [this](const std::filesystem::path&, std::string_view id,
                              const config::StoreActorProfile& actor) { return open(id, actor); };
      openers.linear = [this](std::string_view, const config::LinearCredential&, std::string_view,
                              std::string_view id) {
        return open(id, config::StoreActorProfile::make("linear-user", "Linear User", {}));
      };
      return openers;
    };
    auto loaded = LocalGrillingRuntime::load(f.config_dir(), std::move(environment),
                                             f.default_root());
    if (!loaded) {
      ADD_FAILURE() << loaded.error().code;
      std::abort();
    }
    runtime.emplace(std::move(*loaded));
    return *runtime;
  }

  config::StoreOpenResult open(std::string_view id, const config::StoreActorProfile& actor) {
    const std::string key(id);
    if (refused.contains(key)) return std::unexpected(config::StoreOpenFailed{});
    return config::OwnedGrillingStore(new ActingStore(memory(key), actor),
                                      [](store::GrillingStore* s) { delete s; });
  }
  std::shared_ptr<store::MemoryStore>& memory(const std::string& id) {
    auto& slot = stores[id];
    if (!slot) {
      const auto key = authority_key.find(id);
      slot = std::make_shared<store::MemoryStore>(store::StoreConnection{
          id, store::authority_id("memory", key == authority_key.end() ? id : key->second),
          config::StoreActorProfile::make("ada", "ada", {})});
    }
    return slot;
  }

  config::EnvironmentReader environment_reader() {
    return [this](std::string_view name) -> std::optional<std::string> {
      ++variable_reads;
      const auto found = variables.find(std::string(name));
      if (found == variables.end()) return std::nullopt;
      return found->second;
    };
  }

  std::optional<std::string> secret(const std::string& id) const {
    return f.keyring_->peek(config::kStoreConnectionsService, id);
  }
  const contract::StoreConnectionDto* shown(const std::string& id) {
    snapshot = runtime->workspace();
    for (const auto& c : snapshot.store_connections) {
      if (c.id == id) return &c;
    }
    return nullptr;
  }
  std::vector<std::string> configured_ids() const {
    std::vector<std::string> ids;
    for (const auto& c : runtime->store_connections().registry().config().connections)
      ids.push_back(c.id);
    return ids;
  }
  std::optional<std::string> active() const {
    return runtime->workspace_settings().settings().active_store_connection_id;
  }

  RuntimeResult<contract::StoreConnectionDto> add_linear(const std::string& name,
                                                         const std::string& credential_kind =
                                                             "api_key") {
    contract::AddLinearStoreRequest request;
    request.name = name;
    request.team_id = "team-1";
    request.api_base = "https://api.linear.app";
    request.credential_kind = credential_kind;
    return runtime->store_connections().add_linear_store(request);
  }
  RuntimeResult<void> import(const std::string& id, const std::string& variable) {
    return runtime->store_connections().import_store_credential({id, variable},
                                                                environment_reader());
  }

  contract::GrillingWorkspaceDto snapshot;
};

// The saved files, the keyring and the snapshot agree with the runtime's memory.
void expect_agreement(World& w, const std::string& when) {
  SCOPED_TRACE(when);
  LocalGrillingRuntime& runtime = *w.runtime;
  const auto& config = runtime.store_connections().registry().config();
  auto saved = config::store_connections::decode(
      read_file(w.f.config_dir() / config::kStoreConnectionsFile));
  ASSERT_TRUE(saved);
  EXPECT_EQ(config::store_connections::encode(*saved), config::store_connections::encode(config));

  auto settings = config::workspace_settings::decode(
      read_file(w.f.config_dir() / config::kWorkspaceSettingsFile));
  ASSERT_TRUE(settings);
  EXPECT_EQ(settings->settings, runtime.workspace_settings().settings());

  const auto snapshot = runtime.workspace();
  EXPECT_EQ(snapshot.active_store_connection_id, w.active());
  ASSERT_EQ(snapshot.store_connections.size(), config.connections.size());
  for (std::size_t i = 0; i < config.connections.size(); ++i) {
    const auto& descriptor = config.connections[i];
    const auto& shown = snapshot.store_connections[i];
    EXPECT_EQ(shown.id, descriptor.id);
    EXPECT_EQ(shown.name, descriptor.name);
    const bool linear = std::holds_alternative<kind::Linear>(descriptor.kind);
    EXPECT_EQ(shown.credential_required, linear);
    EXPECT_EQ(shown.credential_present, !linear || w.secret(descriptor.id).has_value());
    EXPECT_EQ(shown.available,
              runtime.connected().session().position_of(descriptor.id).has_value());
  }
}

void expect_error(const auto& result, std::string_view code, std::string_view message = {}) {
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().code, code);
  if (!message.empty()) EXPECT_EQ(result.error().message, message);
}

// --- Additions ------------------------------------------------------------------------------

TEST(StoreConnectionAdditions, EachKindIsSavedAndShownAsItsStoreOpened) {
  struct Case {
    std::string label;
    std::function<RuntimeResult<contract::StoreConnectionDto>(World&)> add;
    contract::StoreConfigurationDto configuration;
    bool available;
    std::string login;
  };
  const std::vector<Case> cases = {
      {"sqlite",
       [](World& w) {
         return w.runtime->store_connections().add_sqlite_store(
             {"  Second  ", "/data/second.sqlite3", "bob"});
       },
       contract::SqliteStoreConfigurationDto{"/data/second.sqlite3", "bob"}, true, "not_required"},
      {"github",
       [](World& w) {
         return w.runtime->store_connections().add_github_store({"Second", "octo", "repo"});
       },
       contract::GithubStoreConfigurationDto{"octo", "repo"}, false, "needs_login"},
      {"linear api key", [](World& w) { return w.add_linear("Second"); },
       contract::LinearStoreConfigurationDto{"team-1", "https://api.linear.app", "api_key",
                                             std::nullopt},
       false, "needs_credential"},
      {"linear token without OAuth", [](World& w) { return w.add_linear("Second", "oauth_token"); },
       contract::LinearStoreConfigurationDto{"team-1", "https://api.linear.app", "oauth_token",
                                             std::nullopt},
       false, "needs_credential"},
      {"linear OAuth",
       [](World& w) {
         contract::AddLinearStoreRequest request{
             "Second", "team-1", "https://api.linear.app", "oauth_token",
             "client-1", "http://127.0.0.1:4567/callback",
             std::string(sign_in::kLinearAuthorizationEndpoint),
             std::string(sign_in::kLinearTokenEndpoint)};
         return w.runtime->store_connections().add_linear_store(request);
       },
       contract::LinearStoreConfigurationDto{
           "team-1", "https://api.linear.app", "oauth_token",
           contract::LinearOAuthConfigurationDto{"client-1", "http://127.0.0.1:4567/callback",
                                                 std::string(sign_in::kLinearAuthorizationEndpoint),
                                                 std::string(sign_in::kLinearTokenEndpoint)}},
       false, "needs_login"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    World w;
    w.load();
    const auto first = w.configured_ids().front();
    const int builds = w.f.control->builds;

    auto added = c.add(w);
    ASSERT_TRUE(added) << added.error().code;
    EXPECT_TRUE(added->id.starts_with("store-"));
    EXPECT_EQ(added->name, "Second");
    EXPECT_EQ(added->configuration, c.configuration);
    EXPECT_EQ(added->available, c.available);
    EXPECT_EQ(added->availability_message,
              c.available ? std::nullopt
                          : std::optional<std::string>("Store Connection is unavailable."));
    EXPECT_EQ(added->current_user.has_value(), c.available);
    EXPECT_EQ(added->login, (contract::StoreLoginDto{c.login, std::nullopt}));
    EXPECT_EQ(w.configured_ids(), (std::vector<std::string>{first, added->id}));
    // Appended, reconnected, and the active store left alone.
    EXPECT_EQ(w.f.control->builds, builds + 1);
    EXPECT_EQ(w.active(), first);
    EXPECT_EQ(*w.shown(added->id), *added);
    EXPECT_FALSE(w.secret(added->id).has_value());
    expect_agreement(w, c.label);
  }
}

TEST(StoreConnectionAdditions, TheFirstAdditionWithoutAnActiveStoreBecomesActive) {
  World w;
  auto& runtime = w.load();
  ASSERT_TRUE(runtime.workspace_settings().select_store_connection(std::nullopt));
  auto first = runtime.store_connections().add_github_store({"Octo", "octo", "repo"});
  ASSERT_TRUE(first);
  EXPECT_EQ(w.active(), first->id);
  auto second =
      runtime.store_connections().add_sqlite_store({"Other", "/data/other.sqlite3", "ada"});
  ASSERT_TRUE(second);
  EXPECT_EQ(w.active(), first->id);
  expect_agreement(w, "after two additions");
}

TEST(StoreConnectionAdditions, RefusalsChangeNothing) {
  using Add = std::function<RuntimeResult<contract::StoreConnectionDto>(LocalGrillingRuntime&)>;
  auto sqlite = [](std::string name, std::string path, std::string profile) -> Add {
    return [=](LocalGrillingRuntime& r) {
      return r.store_connections().add_sqlite_store({name, path, profile});
    };
  };
  auto linear = [](std::string kind, std::string api_base,
                   std::vector<std::optional<std::string>> oauth = {}) -> Add {
    oauth.resize(4);
    return [=](LocalGrillingRuntime& r) {
      return r.store_connections().add_linear_store(
          {"Team", "team-1", api_base, kind, oauth[0], oauth[1], oauth[2], oauth[3]});
    };
  };
  const std::string redirect = "http://127.0.0.1:4567/callback";
  const std::string authorize(sign_in::kLinearAuthorizationEndpoint);
  const std::string token(sign_in::kLinearTokenEndpoint);
  const std::string api = "https://api.linear.app";
  const std::string with_user = "https://user:secret@api.linear.app";
  struct Case {
    std::string label;
    Add add;
    std::string_view code;
  };
  const std::vector<Case> cases = {
      {"blank name", sqlite(" \t ", "/data/x.sqlite3", "ada"), kConfigurationFailed},
      {"name taken apart from case", sqlite("lOCAL", "/data/x.sqlite3", "ada"),
       kConfigurationFailed},
      {"empty path", sqlite("X", "", "ada"), kConfigurationFailed},
      {"blank profile", sqlite("X", "/data/x.sqlite3", "  "), kConfigurationFailed},
      {"blank owner",
       [](LocalGrillingRuntime& r) {
         return r.store_connections().add_github_store({"X", " ", "repo"});
       },
       kConfigurationFailed},
      {"credential kind in capitals", linear("API_KEY", api), kConfigurationFailed},
      {"API key with a client id", linear("api_key", api, {"client"}), kConfigurationFailed},
      {"OAuth with only a client id", linear("oauth_token", api, {"client"}), kConfigurationFailed},
      {"OAuth with only a redirect", linear("oauth_token", api, {std::nullopt, redirect}),
       kConfigurationFailed},
      {"OAuth redirect off loopback",
       linear("oauth_token", api, {"client", "https://example.com/cb", authorize, token}),
       kConfigurationFailed},
      {"API base with a user", linear("api_key", with_user), "store_url_credentials_forbidden"},
      {"API base over plain http", linear("api_key", "http://api.linear.app"),
       kConfigurationFailed},
      // The credential kind and the OAuth set are judged before the URL.
      {"bad kind before the URL", linear("token", with_user), kConfigurationFailed},
      {"bad OAuth set before the URL", linear("api_key", with_user, {"client"}),
       kConfigurationFailed},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    World w;
    auto& runtime = w.load();
    const std::string before = read_file(w.f.config_dir() / config::kStoreConnectionsFile);
    const int builds = w.f.control->builds;
    expect_error(c.add(runtime), c.code);
    if (c.code == "store_url_credentials_forbidden") {
      EXPECT_EQ(runtime.store_connections()
                    .add_linear_store({"T", "t", with_user, "api_key"})
                    .error()
                    .message,
                "Store URLs must not include usernames or passwords.");
    }
    EXPECT_EQ(read_file(w.f.config_dir() / config::kStoreConnectionsFile), before);
    EXPECT_EQ(w.configured_ids().size(), 1u);
    EXPECT_EQ(w.f.control->builds, builds);
    expect_agreement(w, c.label);
  }
}

TEST(StoreConnectionAdditions, SqlitePathsUnderTheHomeFolder) {
  const std::filesystem::path home = "/home/ada";
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"~/grillings.sqlite3", "/home/ada/grillings.sqlite3"},
      {"~/a/b.sqlite3", "/home/ada/a/b.sqlite3"},
  };
  World w;
  auto& runtime = w.load();
  int n = 0;
  for (const auto& [given, stored] : cases) {
    auto added = runtime.store_connections().add_sqlite_store(
        {"S" + std::to_string(n++), given, "ada"}, [&] { return std::optional(home); });
    ASSERT_TRUE(added) << given;
    const auto* descriptor = runtime.store_connections().registry().find(added->id);
    EXPECT_EQ(std::get<kind::Sqlite>(descriptor->kind).path, std::filesystem::path(stored))
        << given;
  }
  const auto count = w.configured_ids().size();
  expect_error(runtime.store_connections().add_sqlite_store(
                   {"Homeless", "~/x.sqlite3", "ada"},
                   [] { return std::optional<std::filesystem::path>(); }),
               "home_directory_unavailable",
               "The SQLite path starts with ~/ but this machine has no home directory.");
  EXPECT_EQ(w.configured_ids().size(), count);
  expect_agreement(w, "after the home cases");
}

TEST(StoreConnectionAdditions, PathsThatCannotHoldADatabaseAreRefusedBeforeAnythingIsSaved) {
  tarnwick::test_support::TempDir scratch;
  const auto fifo = scratch / "pipe";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  tarnwick::test_support::write_file(scratch / "notes.txt", "not a database");
  tarnwick::test_support::write_file(scratch / "empty.sqlite3", "");
  const std::string kNotAbsolute = "The SQLite path must be absolute or start with ~/.";
  const std::string kNotAFile =
      "The SQLite path must name a database file, not a folder, device or pipe.";
  const std::string kNotADatabase = "The SQLite path names a file that is not a SQLite database.";
  const std::vector<std::pair<std::string, std::string>> refused = {
      {"relative/x.sqlite3", kNotAbsolute},
      {"~", kNotAbsolute},
      {"~bob/x.sqlite3", kNotAbsolute},
      {"file:x.sqlite3?mode=memory", kNotAbsolute},
      {(scratch / "other").string() + std::string("\0/../../etc", 11),
       "The SQLite path must not contain a NUL character."},
      {scratch.path().string(), kNotAFile},
      {fifo.string(), kNotAFile},
      {"/dev/null", kNotAFile},
      {(scratch / "notes.txt").string(), kNotADatabase},
      {"/etc/passwd", kNotADatabase},
      {"/proc/self/mem", kNotADatabase},
      {"/proc/self/status", kNotADatabase},
  };
  World w;
  auto& runtime = w.load();
  const auto before = w.configured_ids();
  for (const auto& [path, message] : refused) {
    expect_error(runtime.store_connections().add_sqlite_store({"Odd", path, "ada"}),
                 "sqlite_store_path_invalid", message);
    EXPECT_EQ(w.configured_ids(), before) << path;
  }
  // An empty file and a missing one under missing folders become databases.
  for (const auto& path : {scratch / "empty.sqlite3", scratch / "new" / "deeper" / "g.sqlite3"}) {
    ASSERT_TRUE(runtime.store_connections().add_sqlite_store(
        {path.filename().string(), path.string(), "ada"}))
        << path;
  }
  expect_agreement(w, "after the path refusals");
}

TEST(StoreConnectionAdditions, ARebuildDeferredByALeaseShowsTheNewStoreAsNotConnected) {
  World w;
  auto& runtime = w.load();
  test_support::RuntimeInternals::set_leased(runtime.connected(), true);
  const int builds = w.f.control->builds;
  auto added =
      runtime.store_connections().add_sqlite_store({"Later", "/data/later.sqlite3", "ada"});
  ASSERT_TRUE(added);
  EXPECT_EQ(w.f.control->builds, builds);
  EXPECT_TRUE(runtime.connected().runner_invalidated());
  EXPECT_FALSE(added->current_user.has_value());
}

// --- Local actor profile ----------------------------------------------------------------------

TEST(StoreConnectionProfile, TheLocalStoreReopensUnderTheNewProfile) {
  World w;
  auto& runtime = w.load();
  const std::string local = w.configured_ids().front();

  auto changed = runtime.store_connections().update_local_actor_profile(
      {local, "  Ada Lovelace ", " " + kAvatar});
  ASSERT_TRUE(changed) << changed.error().code;
  ASSERT_TRUE(changed->current_actor);
  EXPECT_EQ(changed->current_actor->display_name, "Ada Lovelace");
  EXPECT_EQ(changed->current_actor->avatar, kAvatar);
  EXPECT_EQ(changed->current_user, "ada");
  const auto* descriptor = runtime.store_connections().registry().find(local);
  EXPECT_EQ(descriptor->local_display_name, "Ada Lovelace");
  EXPECT_EQ(descriptor->local_avatar, kAvatar);
  expect_agreement(w, "with an avatar");

  // Without an avatar the stored one goes.
  changed = runtime.store_connections().update_local_actor_profile({local, "Ada", std::nullopt});
  ASSERT_TRUE(changed);
  EXPECT_EQ(changed->current_actor->avatar, std::nullopt);
  EXPECT_EQ(runtime.store_connections().registry().find(local)->local_avatar, std::nullopt);
  expect_agreement(w, "without an avatar");
}

TEST(StoreConnectionProfile, RefusalsChangeNothing) {
  World w;
  auto& runtime = w.load();
  const std::string local = w.configured_ids().front();
  ASSERT_TRUE(runtime.store_connections().update_local_actor_profile({local, "Ada", kAvatar}));
  const auto github = runtime.store_connections().add_github_store({"Octo", "octo", "repo"})->id;
  const auto linear = w.add_linear("Team")->id;
  const std::string before = read_file(w.f.config_dir() / config::kStoreConnectionsFile);

  const std::vector<contract::UpdateLocalActorProfileRequest> cases = {
      {local, "", std::nullopt},
      {local, " \n ", kAvatar},
      {local, "Ada", "   "},
      {local, "Ada", "http://example.com/a.png"},
      {local, "Ada", "data:image/svg+xml;base64,PHN2Zz4="},
      {"store-unknown", "Ada", std::nullopt},
      {github, "Octo User", std::nullopt},
      {linear, "Linear User", std::nullopt},
  };
  for (const auto& request : cases) {
    SCOPED_TRACE(request.store_connection_id + " [" + request.display_name + "] " +
                 request.avatar.value_or("(none)"));
    expect_error(runtime.store_connections().update_local_actor_profile(request),
                 kConfigurationFailed);
    EXPECT_EQ(read_file(w.f.config_dir() / config::kStoreConnectionsFile), before);
    EXPECT_EQ(runtime.store_connections().registry().find(local)->local_avatar, kAvatar);
  }
  expect_agreement(w, "after the refusals");
}

// --- Active selection -------------------------------------------------------------------------

TEST(StoreConnectionSelection, AnyConfiguredConnectionCanBeSelected) {
  World w;
  w.f.add_store("Closed");
  w.refused.insert(w.f.store_id("Closed"));
  auto& runtime = w.load();
  const std::string closed = w.f.store_id("Closed");
  const int builds = w.f.control->builds;

  auto selected = runtime.store_connections().select_active_store({closed});
  ASSERT_TRUE(selected);
  EXPECT_EQ(runtime.workspace().active_store_connection_id, closed);
  EXPECT_EQ(w.active(), closed);
  EXPECT_EQ(w.f.control->builds, builds);
  expect_agreement(w, "closed store selected");

  for (const std::string& id : std::vector<std::string>{"store-unknown", "", closed + " "}) {
    expect_error(runtime.store_connections().select_active_store({id}), kUnavailableStore,
                 "The Store Connection is unavailable.");
    EXPECT_EQ(w.active(), closed);
  }
  expect_agreement(w, "after the refusals");
}

// --- Removal ----------------------------------------------------------------------------------

TEST(StoreConnectionRemoval, TheActiveOfThreeGivesWayToTheFirstOther) {
  World w;
  w.f.add_store("B");
  w.f.add_store("C");
  auto& runtime = w.load();
  const auto ids = w.configured_ids();
  ASSERT_TRUE(runtime.store_connections().select_active_store({ids[1]}));

  ASSERT_TRUE(runtime.store_connections().remove_store({ids[1]}));
  EXPECT_EQ(w.configured_ids(), (std::vector<std::string>{ids[0], ids[2]}));
  EXPECT_EQ(w.active(), ids[0]);
  EXPECT_FALSE(runtime.connected().session().position_of(ids[1]));
  expect_agreement(w, "middle removed");

  // Removing one that is not active leaves the selection where it is.
  ASSERT_TRUE(runtime.store_connections().remove_store({ids[2]}));
  EXPECT_EQ(w.active(), ids[0]);
  expect_agreement(w, "last but one removed");
}

TEST(StoreConnectionRemoval, TheLastConnectionStaysAndStaysActive) {
  World w;
  auto& runtime = w.load();
  const std::string only = w.configured_ids().front();
  const auto settings_file = w.f.config_dir() / config::kWorkspaceSettingsFile;
  const std::string settings_before = read_file(settings_file);
  // The link keeps the file's inode taken, so a replacement cannot reuse its number.
  const auto held = w.f.dir().path() / "settings-held";
  std::filesystem::create_hard_link(settings_file, held);

  expect_error(runtime.store_connections().remove_store({only}), kConfigurationFailed,
               "The machine-local Connection configuration could not be updated.");
  EXPECT_EQ(w.active(), only);
  // Refused before the selection moved: the settings file was never replaced, not even by a
  // roll-back that happened to write the same text.
  EXPECT_EQ(read_file(settings_file), settings_before);
  EXPECT_TRUE(std::filesystem::equivalent(settings_file, held));
  expect_agreement(w, "last connection kept");
}

TEST(StoreConnectionRemoval, AStoreThatNeverOpenedIsRemovedAnUnknownOneIsNot) {
  World w;
  w.f.add_store("Closed");
  const std::string closed = w.f.store_id("Closed");
  w.refused.insert(closed);
  auto& runtime = w.load();
  ASSERT_FALSE(runtime.connected().session().position_of(closed));
  const auto file = w.f.config_dir() / config::kStoreConnectionsFile;

  expect_error(runtime.store_connections().remove_store({"store-unknown"}), kUnavailableStore);
  EXPECT_EQ(w.configured_ids().size(), 2u);

  ASSERT_TRUE(runtime.store_connections().remove_store({closed}));
  EXPECT_EQ(w.configured_ids(), (std::vector<std::string>{w.f.store_id("Local")}));
  EXPECT_EQ(read_file(file).find(closed), std::string::npos);
  expect_agreement(w, "the closed store removed");
}

TEST(StoreConnectionRemoval, GrillingsKeepTheirStoreUnlessAnotherConnectionReachesIt) {
  struct Case {
    std::string label;
    bool active_grilling;
    bool archived_grilling;
    bool same_authority;
    bool store_offline;
    std::string_view refusal;  // empty: removed
  };
  const std::vector<Case> cases = {
      {"an active Grilling", true, true, false, false, kMigrateActive},
      {"only archived Grillings", false, true, false, false, kMigrateArchived},
      {"reached through a second connection", true, false, true, false, ""},
      {"unlistable counts as empty", true, false, false, true, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    World w;
    w.f.add_store("Twin");
    const std::string first = w.f.store_id("Local");
    const std::string twin = w.f.store_id("Twin");
    if (c.same_authority) w.authority_key[twin] = first;
    auto& held = *w.memory(twin);
    if (c.active_grilling) test_support::create(held, 1);
    if (c.archived_grilling) {
      test_support::create(held, 2);
      test_support::must(held.archive_grilling(test_support::fixed_id(2)));
    }
    held.set_offline(c.store_offline);
    auto& runtime = w.load();

    auto removed = runtime.store_connections().remove_store({twin});
    if (c.refusal.empty()) {
      ASSERT_TRUE(removed) << removed.error().code;
      EXPECT_EQ(w.configured_ids(), (std::vector<std::string>{first}));
    } else {
      expect_error(removed, "store_contains_active_grillings", c.refusal);
      EXPECT_EQ(w.configured_ids().size(), 2u);
    }
    // Grillings are never moved or deleted by a removal.
    held.set_offline(false);
    EXPECT_EQ(test_support::must(held.load_all_grillings()).size(),
              std::size_t{c.active_grilling} + std::size_t{c.archived_grilling});
    expect_agreement(w, c.label);
  }
}

TEST(StoreConnectionRemoval, ALinearSecretLeavesWithItsConnection) {
  World w;
  auto& runtime = w.load();
  const std::string linear = w.add_linear("Team")->id;
  w.variables["TEAM_KEY"] = "lin_api_1";
  ASSERT_TRUE(w.import(linear, "TEAM_KEY"));
  ASSERT_TRUE(runtime.connected().session().position_of(linear));

  ASSERT_TRUE(runtime.store_connections().remove_store({linear}));
  EXPECT_FALSE(w.secret(linear).has_value());
  expect_agreement(w, "linear removed");
}

// A refused keyring step or save rolls back the selection it moved; the secret stays.
TEST(StoreConnectionRemoval, KeyringAndSaveFailuresRollEverythingBack) {
  struct Case {
    std::string label;
    std::optional<Op> failing;
    bool break_file;
  };
  const std::vector<Case> cases = {
      {"secret unreadable", Op::kLookup, false},
      {"secret not deleted", Op::kRemove, false},
      {"configuration not saved", std::nullopt, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    World w;
    auto& runtime = w.load();
    const std::string local = w.configured_ids().front();
    const std::string linear = w.add_linear("Team")->id;
    w.variables["TEAM_KEY"] = "lin_api_1";
    ASSERT_TRUE(w.import(linear, "TEAM_KEY"));
    ASSERT_TRUE(runtime.store_connections().select_active_store({linear}));
    const auto file = w.f.config_dir() / config::kStoreConnectionsFile;
    const std::string before = read_file(file);

    if (c.failing) w.f.keyring_->fail(*c.failing, {});
    if (c.break_file) {
      // A folder in the file's place makes the atomic replacement fail.
      std::filesystem::rename(file, file.string() + ".kept");
      std::filesystem::create_directory(file);
    }
    expect_error(runtime.store_connections().remove_store({linear}), kConfigurationFailed);
    w.f.keyring_->clear_failures();
    if (c.break_file) {
      std::filesystem::remove(file);
      std::filesystem::rename(file.string() + ".kept", file);
    }

    EXPECT_EQ(w.active(), linear);
    EXPECT_EQ(w.secret(linear), "lin_api_1");
    EXPECT_EQ(read_file(file), before);
    EXPECT_EQ(w.configured_ids(), (std::vector<std::string>{local, linear}));
    expect_agreement(w, c.label);
  }
}

// --- Credentials ------------------------------------------------------------------------------

TEST(StoreCredentials, ImportAndClearFlipThePresenceAndReopenTheStore) {
  World w;
  auto& runtime = w.load();
  const std::string linear = w.add_linear("Team", "oauth_token")->id;
  EXPECT_EQ(w.shown(linear)->login.state, "needs_credential");

  // The value is stored as read, newline included.
  w.variables["TEAM_TOKEN"] = "tok-1\n";
  ASSERT_TRUE(w.import(linear, "TEAM_TOKEN"));
  EXPECT_EQ(w.secret(linear), "tok-1\n");
  const auto* shown = w.shown(linear);
  EXPECT_TRUE(shown->credential_present);
  EXPECT_TRUE(shown->available);
  EXPECT_EQ(shown->login.state, "ready");
  EXPECT_EQ(shown->current_user, "linear-user");
  expect_agreement(w, "imported");

  // A second import replaces the first.
  w.variables["TEAM_TOKEN"] = "tok-2";
  ASSERT_TRUE(w.import(linear, "TEAM_TOKEN"));
  EXPECT_EQ(w.secret(linear), "tok-2");

  ASSERT_TRUE(runtime.store_connections().clear_store_credential({linear}));
  EXPECT_FALSE(w.secret(linear).has_value());
  shown = w.shown(linear);
  EXPECT_FALSE(shown->credential_present);
  EXPECT_FALSE(shown->available);
  EXPECT_EQ(shown->login.state, "needs_credential");
  expect_agreement(w, "cleared");

  // Clearing what is not there still succeeds and still rebuilds.
  const int builds = w.f.control->builds;
  ASSERT_TRUE(runtime.store_connections().clear_store_credential({linear}));
  EXPECT_EQ(w.f.control->builds, builds + 1);
}

TEST(StoreCredentials, VariableNamesAreCheckedBeforeTheEnvironmentIsRead) {
  World w;
  w.load();
  const std::string linear = w.add_linear("Team")->id;
  for (const std::string name : {"", "1TOKEN", "TEAM-KEY", "TEAM.KEY", "TEAM KEY", "TÉAM"}) {
    w.variables[name] = "value";
    expect_error(w.import(linear, name), kConfigurationFailed);
  }
  EXPECT_EQ(w.variable_reads, 0);
  for (const std::string name : {"_", "_1", "team_KEY_9"}) {
    w.variables[name] = "value-" + name;
    ASSERT_TRUE(w.import(linear, name)) << name;
    EXPECT_EQ(w.secret(linear), "value-" + name);
  }
}

TEST(StoreCredentials, RefusedImportsKeepTheSecret) {
  World w;
  auto& runtime = w.load();
  const std::string local = w.configured_ids().front();
  const std::string github =
      runtime.store_connections().add_github_store({"Octo", "octo", "repo"})->id;
  const std::string linear = w.add_linear("Team")->id;
  w.variables["KEY"] = "kept";
  ASSERT_TRUE(w.import(linear, "KEY"));
  w.variables["EMPTY"] = "";
  w.variables["BLANK"] = " \t\n";
  w.variables["NOT_UTF8"] = "\xff\xfe";
  w.variables["OTHER"] = "other";

  struct Case {
    std::string id;
    std::string variable;
    bool keyring_fails = false;
  };
  const std::vector<Case> cases = {
      {linear, "UNSET"},     {linear, "EMPTY"}, {linear, "BLANK"},
      {linear, "NOT_UTF8"},  {local, "OTHER"},  {github, "OTHER"},
      {"store-unknown", "OTHER"}, {linear, "OTHER", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id + " " + c.variable);
    const int builds = w.f.control->builds;
    if (c.keyring_fails) w.f.keyring_->fail(Op::kStore, {});
    expect_error(w.import(c.id, c.variable), kConfigurationFailed);
    w.f.keyring_->clear_failures();
    EXPECT_EQ(w.secret(linear), "kept");
    EXPECT_EQ(w.f.control->builds, builds);
  }
  for (const std::string& id : {local, github, std::string("store-unknown")}) {
    expect_error(runtime.store_connections().clear_store_credential({id}), kConfigurationFailed);
  }
  w.f.keyring_->fail(Op::kRemove, {});
  expect_error(runtime.store_connections().clear_store_credential({linear}), kConfigurationFailed);
  w.f.keyring_->clear_failures();
  EXPECT_EQ(w.secret(linear), "kept");
  expect_agreement(w, "after the refusals");
}

TEST(StoreCredentials, AFailedSignInStaysShownAcrossAnImport) {
  World w;
  auto& runtime = w.load();
  const std::string linear = w.add_linear("Team", "oauth_token")->id;
  runtime.store_sign_ins().fail(linear, "Linear said no.");
  w.variables["KEY"] = "tok";
  ASSERT_TRUE(w.import(linear, "KEY"));
  EXPECT_EQ(w.shown(linear)->login, (contract::StoreLoginDto{"failed", "Linear said no."}));
  runtime.store_sign_ins().wait_for_authorization(linear);
  ASSERT_TRUE(runtime.store_connections().clear_store_credential({linear}));
  EXPECT_EQ(w.shown(linear)->login, (contract::StoreLoginDto{"authorizing", std::nullopt}));
}

}  // namespace
}  // namespace tarnwick::session
