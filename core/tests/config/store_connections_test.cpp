#include "config/store_connections.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "support/temp_folder.h"

namespace tarnwick::config {
namespace {

namespace kind = store_connection_kind;
using test_support::mode_of;
using test_support::read_file;
using test_support::TempFolder;
using test_support::write_file;
using Error = StoreConnectionRegistryError;

using Environment = std::map<std::string, std::string>;

auto reader(Environment environment) {
  return [environment = std::move(environment)](std::string_view name) -> std::optional<std::string> {
    auto found = environment.find(std::string(name));
    if (found == environment.end()) return std::nullopt;
    return found->second;
  };
}

StoreConnectionDescriptor sqlite(std::string name, std::string id = "") {
  auto descriptor = StoreConnectionDescriptor::make(std::move(name), kind::Sqlite{"/db", "me"});
  if (!id.empty()) descriptor.id = std::move(id);
  return descriptor;
}

StoreConnectionDescriptor github(std::string api_base, std::string auth_base) {
  return StoreConnectionDescriptor::make(
      "gh", kind::Github{"owner", "repo", std::move(api_base), std::move(auth_base), ""});
}

StoreConnectionDescriptor linear(std::string api_base,
                                 LinearCredentialKind credential = LinearCredentialKind::kApiKey,
                                 std::optional<LinearOAuthConnectionMetadata> oauth = {},
                                 std::string team = "team") {
  return StoreConnectionDescriptor::make(
      "lin", kind::Linear{std::move(team), std::move(api_base), credential, std::move(oauth)});
}

LinearOAuthConnectionMetadata public_oauth() {
  return {"client", "http://127.0.0.1:4567/callback", std::string(sign_in::kLinearAuthorizationEndpoint),
          std::string(sign_in::kLinearTokenEndpoint)};
}

StoreConnectionsConfig config_of(std::vector<StoreConnectionDescriptor> connections) {
  return {1, std::move(connections)};
}

TEST(StoreConnectionsFile, FirstRunWritesOneLocalConnection) {
  TempFolder temp;
  const auto folder = temp / "config";
  auto config = store_connections::load_or_initialize(folder);
  ASSERT_TRUE(config.has_value());
  ASSERT_EQ(config->connections.size(), 1u);
  const auto& local = config->connections[0];
  EXPECT_EQ(local.name, "Local");
  EXPECT_TRUE(local.id.starts_with("store-"));
  EXPECT_EQ(local.id.size(), 6u + 36u);
  const auto* settings = std::get_if<kind::Sqlite>(&local.kind);
  ASSERT_NE(settings, nullptr);
  EXPECT_EQ(settings->path, folder / "grillings.sqlite3");

  const std::string expected = "{\n  \"version\": 1,\n  \"connections\": [\n    {\n      \"id\": \"" +
                               local.id +
                               "\",\n      \"name\": \"Local\",\n      \"kind\": {\n        \"type\": "
                               "\"sqlite\",\n        \"path\": \"" +
                               settings->path.string() + "\",\n        \"profile\": \"" +
                               settings->profile + "\"\n      }\n    }\n  ]\n}";
  EXPECT_EQ(read_file(folder / "store-connections.json"), expected);
  EXPECT_EQ(mode_of(folder / "store-connections.json"), 0600);

  // A second load reads the file instead of making a new connection.
  auto again = store_connections::load_or_initialize(folder);
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(*again, *config);
}

TEST(StoreConnectionsFile, FirstRunProfileFromTheEnvironment) {
  struct Case {
    Environment environment;
    std::string profile;
  };
  const Case cases[] = {
      {{{"USER", "ada"}, {"USERNAME", "other"}}, "ada"},
      {{{"USERNAME", "grace"}}, "grace"},
      {{}, "local-user"},
      {{{"USER", "  "}, {"USERNAME", "grace"}}, "local-user"},
      {{{"USER", " ada "}}, " ada "},
      {{{"USER", "\xff"}, {"USERNAME", "grace"}}, "grace"},
      {{{"USER", "\xff"}, {"USERNAME", "\xfe"}}, "local-user"},
  };
  for (const auto& c : cases) {
    auto config = StoreConnectionsConfig::fresh_with("/cfg", reader(c.environment));
    ASSERT_EQ(config.connections.size(), 1u);
    EXPECT_EQ(std::get<kind::Sqlite>(config.connections[0].kind).profile, c.profile);
    EXPECT_EQ(std::get<kind::Sqlite>(config.connections[0].kind).path, "/cfg/grillings.sqlite3");
  }
}

TEST(StoreConnectionsFile, ReadingRules) {
  const std::string sqlite_kind = R"({"type":"sqlite","path":"/db","profile":"me"})";
  auto file = [](const std::string& descriptors, const std::string& version = "1") {
    return R"({"version":)" + version + R"(,"connections":[)" + descriptors + "]}";
  };
  auto descriptor = [](const std::string& kind_json, const std::string& extra = "") {
    return R"({"id":"store-1","name":"n","kind":)" + kind_json + extra + "}";
  };
  struct Case {
    std::string text;
    bool readable;
  };
  const Case cases[] = {
      {file(descriptor(sqlite_kind)), true},
      {file(descriptor(sqlite_kind, R"(,"localDisplayName":null,"localAvatar":null,"x":[1])")), true},
      {file(descriptor(R"({"path":"/db","profile":"me","type":"sqlite","extra":1})")), true},
      {file(descriptor(R"({"type":"github","owner":"o","repo":"r"})")), true},
      {file(descriptor(R"({"type":"linear","team_id":"t","api_base":"https://api.linear.app",)"
                       R"("credential_kind":"api_key","oauth":null})")),
       true},
      {file(descriptor(R"({"type":"linear","team_id":"t","api_base":"https://api.linear.app",)"
                       R"("credential_kind":"bearer"})")),
       false},
      {file(descriptor(R"({"type":"gitlab","owner":"o","repo":"r"})")), false},
      {file(descriptor(R"({"type":"github","owner":"o","repo":"r","api_base":null})")), false},
      {file(descriptor(R"({"type":"sqlite","type":"sqlite","path":"/db","profile":"me"})")), false},
      {file(descriptor(sqlite_kind, R"(,"name":"again")")), false},
      {file(descriptor(R"({"type":"sqlite","path":"/db"})")), false},
      {file(descriptor(R"({"type":"linear","team_id":"t","api_base":"https://api.linear.app",)"
                       R"("credential_kind":"oauth_token","oauth":{"clientId":"c"}})")),
       false},
      {R"({"connections":[]})", false},
      {R"({"version":1})", false},
      {R"({"version":-1,"connections":[]})", false},
      {"[1,[]]", false},
      {"not json", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(store_connections::decode(c.text).has_value(), c.readable) << c.text;
  }
}

TEST(StoreConnectionsFile, GithubApiBaseAndClientIdAreReadButNotWritten) {
  auto read = store_connections::decode(
      R"({"version":1,"connections":[{"id":"store-g","name":"g","kind":{"type":"github",)"
      R"("owner":"o","repo":"r","api_base":"http://10.0.0.1","oauth_client_id":"cid"}}]})");
  ASSERT_TRUE(read.has_value());
  const auto& settings = std::get<kind::Github>(read->connections[0].kind);
  EXPECT_EQ(settings.api_base, "http://10.0.0.1");
  EXPECT_EQ(settings.auth_base, "https://github.com");
  EXPECT_EQ(settings.oauth_client_id, "cid");
  // The base read from the file is validated.
  EXPECT_FALSE(store_connections::validate_config(*read).has_value());

  auto written = store_connections::encode(*read).value();
  EXPECT_EQ(written.find("api_base"), std::string::npos);
  EXPECT_EQ(written.find("oauth_client_id"), std::string::npos);
  auto again = store_connections::decode(written).value();
  const auto& reread = std::get<kind::Github>(again.connections[0].kind);
  EXPECT_EQ(reread.api_base, "https://api.github.com");
  EXPECT_EQ(reread.oauth_client_id, "");
  EXPECT_TRUE(store_connections::validate_config(again).has_value());
}

TEST(StoreConnectionsFile, RoundTripKeepsEveryWrittenField) {
  auto local = sqlite("Local");
  local.local_display_name = "Ada";
  local.local_avatar = "https://example.com/a.png";
  const auto config = config_of({local, linear("https://api.linear.app/graphql",
                                               LinearCredentialKind::kOAuthToken, public_oauth())});
  auto text = store_connections::encode(config).value();
  EXPECT_NE(text.find(R"("type": "linear",)"), std::string::npos) << text;
  EXPECT_NE(text.find(R"("oauth": {)"), std::string::npos) << text;
  EXPECT_EQ(store_connections::decode(text).value(), config);
}

TEST(StoreConnectionsFile, SaveFailsForAPathThatIsNotUtf8AndLeavesNoFile) {
  TempFolder temp;
  auto config = config_of({StoreConnectionDescriptor::make("L", kind::Sqlite{"/db\xff", "me"})});
  EXPECT_EQ(store_connections::save_config(temp.path(), config).error(), Error::kSaveFailed);
  EXPECT_TRUE(test_support::entries(temp.path()).empty());
}

TEST(StoreConnectionsValidation, WholeFileRules) {
  struct Case {
    std::string what;
    StoreConnectionsConfig config;
    bool valid;
  };
  auto with = [](StoreConnectionDescriptor descriptor, auto change) {
    change(descriptor);
    return descriptor;
  };
  auto named = [&](std::string name) { return sqlite(std::move(name)); };
  const std::vector<Case> cases = {
      {"one sqlite", config_of({named("Local")}), true},
      {"version 2", StoreConnectionsConfig{2, {named("Local")}}, false},
      {"empty", config_of({}), false},
      {"ascii case", config_of({named("Work"), named("work")}), false},
      {"non-ascii case", config_of({named("Ärger"), named("ärger")}), true},
      {"leading space", config_of({named("Work"), named(" Work")}), true},
      {"same id", config_of({sqlite("a", "store-x"), sqlite("b", "store-x")}), false},
      {"blank id", config_of({sqlite("a", " ")}), false},
      {"blank name", config_of({named("\t")}), false},
      {"blank display name",
       config_of({with(named("L"), [](auto& d) { d.local_display_name = "  "; })}), false},
      {"display name", config_of({with(named("L"), [](auto& d) { d.local_display_name = "A"; })}),
       true},
      {"http avatar",
       config_of({with(named("L"), [](auto& d) { d.local_avatar = "http://x/a.png"; })}), false},
      {"data avatar",
       config_of({with(named("L"), [](auto& d) { d.local_avatar = "data:image/png;base64,AAAA"; })}),
       true},
      {"github display name",
       config_of({with(github("https://api.github.com", "https://github.com"),
                       [](auto& d) { d.local_display_name = "A"; })}),
       false},
      {"linear avatar",
       config_of({with(linear("https://api.linear.app"),
                       [](auto& d) { d.local_avatar = "https://x/a.png"; })}),
       false},
      {"empty path",
       config_of({StoreConnectionDescriptor::make("L", kind::Sqlite{"", "me"})}), false},
      {"blank profile",
       config_of({StoreConnectionDescriptor::make("L", kind::Sqlite{"/db", " "})}), false},
      {"github", config_of({github("https://api.github.com", "https://github.com")}), true},
      {"github loopback", config_of({github("http://127.0.0.1:8080", "http://localhost")}), true},
      {"github http auth", config_of({github("https://api.github.com", "http://github.com")}),
       false},
      {"github http api", config_of({github("http://10.0.0.1", "https://github.com")}), false},
      {"github blank owner",
       config_of({StoreConnectionDescriptor::make(
           "g", kind::Github{" ", "r", "https://a", "https://b", ""})}),
       false},
      {"linear api key", config_of({linear("https://api.linear.app")}), true},
      {"linear oauth token",
       config_of({linear("https://api.linear.app", LinearCredentialKind::kOAuthToken)}), true},
      {"linear oauth settings",
       config_of({linear("https://api.linear.app", LinearCredentialKind::kOAuthToken,
                         public_oauth())}),
       true},
      {"linear api key with oauth settings",
       config_of({linear("https://api.linear.app", LinearCredentialKind::kApiKey, public_oauth())}),
       false},
      {"linear bad oauth settings",
       config_of({linear("https://api.linear.app", LinearCredentialKind::kOAuthToken,
                         LinearOAuthConnectionMetadata{"c", "https://example.com/cb",
                                                       std::string(sign_in::kLinearAuthorizationEndpoint),
                                                       std::string(sign_in::kLinearTokenEndpoint)})}),
       false},
      {"linear blank team",
       config_of({linear("https://api.linear.app", LinearCredentialKind::kApiKey, {}, " ")}), false},
      {"linear http", config_of({linear("http://api.linear.app")}), false},
      {"linear loopback", config_of({linear("http://localhost:3000/graphql")}), true},
  };
  for (const auto& c : cases) {
    auto result = store_connections::validate_config(c.config);
    EXPECT_EQ(result.has_value(), c.valid) << c.what;
    if (!result) {
      EXPECT_EQ(result.error(), Error::kInvalidConfiguration) << c.what;
    }
  }
}

TEST(StoreConnectionUrls, LinearApiBase) {
  struct Case {
    const char* text;
    bool accepted;
  };
  const Case cases[] = {
      {"https://api.linear.app/graphql", true},
      {"https://anything.example", true},
      {"http://localhost:8080/graphql", true},
      {"http://LOCALHOST", true},
      {"http://127.0.0.1:9", true},
      {"http://127.1", true},
      {"http://[::1]:9/x", true},
      {"http://127.0.0.2", false},
      {"http://example.com", false},
      {"https://user:pass@api.linear.app", false},
      {"https://user@api.linear.app", false},
      {"ftp://api.linear.app", false},
      {"api.linear.app", false},
      {"", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(store_connections::secure_http_base(c.text), c.accepted) << c.text;
  }
}

TEST(StoreConnectionUrls, GithubBaseMessages) {
  const std::string refusing_tail =
      "': credentials may only be sent over https:// (http:// is allowed only to loopback for "
      "local dev)";
  struct Case {
    std::string text;
    std::optional<std::string> message;
  };
  const Case cases[] = {
      {"https://github.com", std::nullopt},
      {"  https://ghe.example.com/api/v3  ", std::nullopt},
      {"HTTP://LocalHost:8080", std::nullopt},
      {"http://[::1]:3000", std::nullopt},
      {"http://127.1.2.3", std::nullopt},
      {"http://+127.000.0.1/x", std::nullopt},
      {"", "GitHub base URL is empty"},
      {" \t ", "GitHub base URL is empty"},
      {"https://user@github.com", "GitHub base URL must not include a username or password"},
      {"ftp://user:pw@x", "GitHub base URL must not include a username or password"},
      {"github.com", "GitHub base URL must start with 'https://' (or 'http://' to a loopback host)"},
      {"https://", "GitHub base URL host is empty"},
      {"https://:443/x", "GitHub base URL host is empty"},
      {"http://10.0.0.1", "refusing http:// to non-loopback host '10.0.0.1" + refusing_tail},
      {"http://127.0.0.256", "refusing http:// to non-loopback host '127.0.0.256" + refusing_tail},
      {"http://127.1", "refusing http:// to non-loopback host '127.1" + refusing_tail},
      {"http://[::2]:1", "refusing http:// to non-loopback host '[::2]" + refusing_tail},
      {"http://[::1", "refusing http:// to non-loopback host '[::1" + refusing_tail},
      {"http://GitHub.com/x", "refusing http:// to non-loopback host 'GitHub.com" + refusing_tail},
      {"ftp://github.com",
       "unsupported URL scheme 'ftp://' for GitHub base: only https:// (or http:// to loopback) is "
       "allowed"},
      {"HTTPX://github.com",
       "unsupported URL scheme 'httpx://' for GitHub base: only https:// (or http:// to loopback) "
       "is allowed"},
      {"://github.com",
       "unsupported URL scheme '://' for GitHub base: only https:// (or http:// to loopback) is "
       "allowed"},
  };
  for (const auto& c : cases) {
    auto result = settings::validate_github_base(c.text);
    if (c.message) {
      ASSERT_FALSE(result.has_value()) << c.text;
      EXPECT_EQ(result.error(), *c.message) << c.text;
    } else {
      EXPECT_TRUE(result.has_value()) << c.text << ": " << result.error();
    }
  }
  EXPECT_FALSE(settings::contains_url_credentials("https://github.com/a@b"));
  EXPECT_FALSE(settings::contains_url_credentials("mailto:a@b"));
  EXPECT_TRUE(settings::contains_url_credentials(" https://a@b/ "));
}

TEST(StoreConnectionUrls, EnvironmentVariableNames) {
  for (const char* name : {"A", "_", "LINEAR_TOKEN", "token_2", "_9"}) {
    EXPECT_TRUE(store_connections::valid_environment_variable_name(name)) << name;
  }
  for (const char* name : {"", "1TOKEN", "MY-TOKEN", "A B", "ÄX", "A=B"}) {
    EXPECT_FALSE(store_connections::valid_environment_variable_name(name)) << name;
  }
}

TEST(StoreConnectionDescriptorTest, LocalActorProfile) {
  auto local = sqlite("L");
  EXPECT_EQ(local.local_actor_profile(), (config::StoreActorProfile{"me", "me", std::nullopt}));
  local.local_display_name = "  Ada Lovelace ";
  local.local_avatar = " https://example.com/a.png ";
  EXPECT_EQ(local.local_actor_profile(),
            (config::StoreActorProfile{"me", "Ada Lovelace", "https://example.com/a.png"}));
  local.local_avatar = "http://example.com/a.png";
  EXPECT_EQ(local.local_actor_profile()->avatar, std::nullopt);
  EXPECT_EQ(linear("https://api.linear.app").local_actor_profile(), std::nullopt);
}

TEST(LinearOAuthConnectionMetadataTest, ToAndFromConfig) {
  auto metadata = public_oauth();
  auto config = metadata.oauth_config();
  ASSERT_TRUE(config.has_value());
  EXPECT_EQ(LinearOAuthConnectionMetadata::from_config(*config), metadata);
  metadata.token_endpoint = "https://api.linear.app/oauth/token/";
  EXPECT_EQ(metadata.oauth_config().error(), Error::kInvalidConfiguration);
}

}  // namespace
}  // namespace tarnwick::config
