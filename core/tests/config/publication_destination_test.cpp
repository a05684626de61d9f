#include "config/publication_destination.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace tarnwick::config {
namespace {

namespace json = base::json;

GitHubRepositoryIdentity valid_identity() {
  return {"github.com", "R_kgDO", "octo/repo", "https://github.com/octo/repo", "PUBLIC",
          false, std::nullopt, true, false};
}

SpecPublicationDestination github(GitHubRepositoryIdentity repository, std::string login) {
  return {GitHubDestination{std::move(repository), std::move(login)}};
}

SpecPublicationDestination linear(std::string connection, std::string team, std::string origin,
                                  std::string actor) {
  return {LinearDestination{std::move(connection), std::move(team), std::move(origin),
                            std::move(actor)}};
}

TEST(NameWithOwner, Rules) {
  for (const char* good : {"o/r", "Octo-1.x_/re.po-_9"}) EXPECT_TRUE(valid_name_with_owner(good));
  for (const char* bad : {"octo", "a/b/c", "/r", "o/", " o/r", "o/r ", "o /r", "o/r\u00e9"}) {
    EXPECT_FALSE(valid_name_with_owner(bad)) << bad;
  }
}

TEST(RepositoryIdentity, EveryRuleRefuses) {
  struct Case {
    const char* what;
    std::function<void(GitHubRepositoryIdentity&)> change;
    bool valid;
  };
  const Case cases[] = {
      {"valid", [](auto&) {}, true},
      {"fork with parent",
       [](auto& r) {
         r.is_fork = true;
         r.parent_name_with_owner = "up/stream";
       },
       true},
      {"node id with spaces around", [](auto& r) { r.node_id = " R_1 "; }, true},
      {"url with trailing slash", [](auto& r) { r.url += "/"; }, false},
      {"capital in host",
       [](auto& r) {
         r.host = "GitHub.com";
         r.url = "https://GitHub.com/octo/repo";
       },
       false},
      {"port in host",
       [](auto& r) {
         r.host = "github.com:443";
         r.url = "https://github.com:443/octo/repo";
       },
       false},
      {"blank host", [](auto& r) { r.host = " "; }, false},
      {"fork without parent", [](auto& r) { r.is_fork = true; }, false},
      {"parent without fork", [](auto& r) { r.parent_name_with_owner = "up/stream"; }, false},
      {"bad parent",
       [](auto& r) {
         r.is_fork = true;
         r.parent_name_with_owner = "upstream";
       },
       false},
      {"lower-case visibility", [](auto& r) { r.visibility = "public"; }, false},
      {"blank node id", [](auto& r) { r.node_id = " \t"; }, false},
      {"issues disabled", [](auto& r) { r.issues_enabled = false; }, false},
      {"archived", [](auto& r) { r.archived = true; }, false},
  };
  for (const Case& c : cases) {
    GitHubRepositoryIdentity identity = valid_identity();
    c.change(identity);
    auto checked = identity.validate();
    EXPECT_EQ(checked.has_value(), c.valid) << c.what;
    if (!c.valid) {
      EXPECT_EQ(checked.error(), DestinationError::kRepositoryUnavailable) << c.what;
    }
  }
}

TEST(Destination, GitHubLoginRulesAndRepositoryFailureKind) {
  for (const std::string& login : {std::string(256, 'a'), std::string("a-b-1")}) {
    EXPECT_TRUE(github(valid_identity(), login).validate()) << login;
  }
  for (const std::string& login : {std::string(257, 'a'), std::string(), std::string("-a"),
                                   std::string("a-"), std::string("a--b"), std::string("a_b"),
                                   std::string("a.b")}) {
    EXPECT_EQ(github(valid_identity(), login).validate().error(), DestinationError::kInvalidRecord)
        << login;
  }
  GitHubRepositoryIdentity archived = valid_identity();
  archived.archived = true;
  EXPECT_EQ(github(archived, "-bad-").validate().error(),
            DestinationError::kRepositoryUnavailable);
}

TEST(Destination, LinearIdAndOriginRules) {
  const std::string origin(kLinearApiOrigin);
  EXPECT_EQ(origin.size(), 22u);
  EXPECT_TRUE(linear("c", std::string(256, 't'), origin, "a").validate());
  const SpecPublicationDestination bad[] = {
      linear("c", "t", origin + "/", "a"),
      linear("c", "t", "https://api.linear.app/graphql", "a"),
      linear("c", "t a", origin, "a"),
      linear("c", "t\ta", origin, "a"),
      linear("c", "t\u00a0a", origin, "a"),
      linear("c", std::string(257, 't'), origin, "a"),
      linear("", "t", origin, "a"),
      linear("c", "t", origin, "a\x01"),
  };
  for (const auto& destination : bad) {
    EXPECT_EQ(destination.validate().error(), DestinationError::kInvalidRecord);
  }
}

TEST(Destination, JsonRoundTripInKeyOrder) {
  const auto destination = github(valid_identity(), "octo");
  EXPECT_EQ(json::to_compact(destination).value(),
            R"({"kind":"github","repository":{"host":"github.com","nodeId":"R_kgDO",)"
            R"("nameWithOwner":"octo/repo","url":"https://github.com/octo/repo",)"
            R"("visibility":"PUBLIC","isFork":false,"parentNameWithOwner":null,)"
            R"("issuesEnabled":true,"archived":false},"accountLogin":"octo"})");
  const auto lin = linear("c", "t", std::string(kLinearApiOrigin), "a");
  EXPECT_EQ(json::to_compact(lin).value(),
            R"({"kind":"linear","storeConnectionId":"c","teamId":"t",)"
            R"("apiOrigin":"https://api.linear.app","actorId":"a"})");
  for (const auto& value : {destination, lin}) {
    EXPECT_EQ(json::read_text<SpecPublicationDestination>(json::to_compact(value).value()), value);
  }
}

TEST(Destination, ReaderRules) {
  const std::string repository =
      R"({"host":"h","nodeId":"n","nameWithOwner":"o/r","url":"u","visibility":"PUBLIC",)"
      R"("isFork":false,"issuesEnabled":true,"archived":false,"extra":1})";
  auto read = json::read_text<SpecPublicationDestination>(
      R"({"accountLogin":"l","repository":)" + repository + R"(,"kind":"github"})");
  ASSERT_TRUE(read.has_value());
  EXPECT_FALSE(std::get<GitHubDestination>(read->target).repository.parent_name_with_owner);

  const char* refused[] = {
      R"({"kind":"linear","storeConnectionId":"c","teamId":"t","apiOrigin":"o","actorId":"a","x":1})",
      R"({"kind":"linear","storeConnectionId":"c","teamId":"t","apiOrigin":"o"})",
      R"({"kind":"gitlab"})",
      R"({"storeConnectionId":"c"})",
      R"({"kind":"linear","kind":"linear","storeConnectionId":"c","teamId":"t","apiOrigin":"o","actorId":"a"})",
      R"(["linear","c","t","o","a"])",
  };
  for (const char* text : refused) {
    EXPECT_FALSE(json::read_text<SpecPublicationDestination>(text).has_value()) << text;
  }
}

TEST(Destination, EqualityIsExact) {
  auto other_node = valid_identity();
  other_node.node_id = "R_other";
  EXPECT_NE(github(valid_identity(), "octo"), github(other_node, "octo"));
  EXPECT_NE(github(valid_identity(), "octo"), github(valid_identity(), "Octo"));
  EXPECT_EQ(github(valid_identity(), "octo"), github(valid_identity(), "octo"));
}

}  // namespace
}  // namespace tarnwick::config
