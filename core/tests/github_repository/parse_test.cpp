// The pure readers: git's remote listing, remote paths and gh's repository description.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "github_repository/github_repository.h"
#include "repository_test_support.h"

namespace tarnwick::github_repository {
namespace {

using test::with;
using Error = RepositoryResolutionError;
using Urls = std::vector<std::string>;

std::string remote(std::string_view name, std::string_view url) {
  std::string both;
  for (const char* direction : {"(fetch)", "(push)"}) {
    both += std::string(name) + "\t" + std::string(url) + " " + direction + "\n";
  }
  return both;
}

struct ListingCase {
  const char* name;
  std::string listing;
  std::expected<Urls, Error> expected;
};

TEST(ParseRemoteUrls, KeepsDistinctGitHubUrlsInOrder) {
  const ListingCase cases[] = {
      {"empty", "", Urls{}},
      {"only blank lines", "\n  \n\t\r\n\n", Urls{}},
      {"fetch and push give one", remote("origin", "https://github.com/o/r"),
       Urls{"https://github.com/o/r"}},
      {"carriage returns and no final feed",
       "origin https://github.com/o/r (fetch)\r\n\r\nup git@github.com:u/r.git (push)",
       Urls{"https://github.com/o/r", "git@github.com:u/r.git"}},
      {"order of first line, compared as texts",
       remote("a", "https://github.com/o/r.git") + remote("b", "https://github.com/o/r") +
           remote("c", "https://github.com/o/r.git"),
       Urls{"https://github.com/o/r.git", "https://github.com/o/r"}},
      {"runs of white space separate", "origin \t https://github.com/o/r\t\t(fetch)\n",
       Urls{"https://github.com/o/r"}},
      {"accepted forms",
       remote("a", "https://github.com/o/a") + remote("b", "http://github.com/o/b") +
           remote("c", "ssh://git@github.com/o/c.git") + remote("d", "git@github.com:o/d.git"),
       Urls{"https://github.com/o/a", "http://github.com/o/b", "ssh://git@github.com/o/c.git",
            "git@github.com:o/d.git"}},
      {"host in capitals, url kept as printed", remote("a", "https://GitHub.COM/o/r"),
       Urls{"https://GitHub.COM/o/r"}},
      {"other schemes and scheme case skipped",
       remote("a", "git://github.com/o/r") + remote("b", "file:///srv/o/r") +
           remote("c", "HTTPS://github.com/o/r") + remote("d", "ftp://github.com/o/r"),
       Urls{}},
      {"other hosts skipped",
       remote("a", "https://github.com:443/o/r") + remote("b", "ssh://git@github.com:22/o/r") +
           remote("c", "https://www.github.com/o/r") +
           remote("d", "https://github.com.example.org/o/r") +
           remote("e", "https://github.com@example.org/o/r") +
           remote("f", "git@github.com.example.org:o/r") + remote("g", "https://gitlab.com/o/r"),
       Urls{}},
      {"user parts on other hosts skipped",
       remote("a", "https://token@gitlab.com/o/r") + remote("b", "ssh://deploy@example.org/o/r") +
           remote("c", "bob@example.org:o/r"),
       Urls{}},
      {"local paths and host aliases skipped",
       remote("a", "/srv/git/o/r.git") + remote("b", "../o/r") + remote("c", "github.com:o/r"),
       Urls{}},
      {"scp-like without a colon after the host skipped", remote("a", "git@github.com/o/r"),
       Urls{}},
      {"paths that are not owner/name skipped",
       remote("a", "https://github.com") + remote("b", "https://github.com/") +
           remote("c", "https://github.com/o") + remote("d", "https://github.com/o/r/") +
           remote("e", "https://github.com/o/r/issues") +
           remote("f", "https://github.com/o/r?x=1") +
           remote("g", "https://github.com/o/r#readme") + remote("h", "git@github.com:o/r/"),
       Urls{}},
      {"only the last .git is dropped", remote("a", "https://github.com/o/r.git.git"),
       Urls{"https://github.com/o/r.git.git"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parse_remote_urls(c.listing), c.expected) << c.name;
  }
}

TEST(ParseRemoteUrls, RefusesMalformedListingsAndUnsafeRemotes) {
  const std::string good = remote("origin", "https://github.com/o/r");
  const ListingCase cases[] = {
      {"two tokens", good + "origin https://github.com/o/r\n",
       std::unexpected(Error::kNotGitHubRepository)},
      {"four tokens", "origin https://github.com/o/r (fetch) extra\n" + good,
       std::unexpected(Error::kNotGitHubRepository)},
      {"unclosed direction", good + "origin https://github.com/o/r (fetch\n",
       std::unexpected(Error::kNotGitHubRepository)},
      {"direction in capitals", "origin https://github.com/o/r (FETCH)\n",
       std::unexpected(Error::kNotGitHubRepository)},
      {"malformed line on another host", good + "origin https://gitlab.com/o/r\n",
       std::unexpected(Error::kNotGitHubRepository)},
      {"https token", remote("a", "https://x-access-token:secret@github.com/o/r") + good,
       std::unexpected(Error::kUnsafeRemote)},
      {"https user on host in capitals", remote("a", "https://me@GITHUB.com/o/r"),
       std::unexpected(Error::kUnsafeRemote)},
      {"empty user part", remote("a", "https://@github.com/o/r"),
       std::unexpected(Error::kUnsafeRemote)},
      {"http user git", remote("a", "http://git@github.com/o/r"),
       std::unexpected(Error::kUnsafeRemote)},
      {"last @ ends the user part", remote("a", "https://a@b@github.com/o/r"),
       std::unexpected(Error::kUnsafeRemote)},
      {"ssh user other than git", good + remote("a", "ssh://deploy@github.com/o/r"),
       std::unexpected(Error::kUnsafeRemote)},
      {"ssh user git with a password", remote("a", "ssh://git:pw@github.com/o/r"),
       std::unexpected(Error::kUnsafeRemote)},
      {"scp-like user other than git", remote("a", "deploy@github.com:o/r.git"),
       std::unexpected(Error::kUnsafeRemote)},
      {"scp-like user in capitals", remote("a", "GIT@github.com:o/r.git"),
       std::unexpected(Error::kUnsafeRemote)},
      {"credentials refused even with a bad path", remote("a", "https://t@github.com/o/r/x"),
       std::unexpected(Error::kUnsafeRemote)},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parse_remote_urls(c.listing), c.expected) << c.name;
  }
}

TEST(ParseRemoteUrls, BoundsTheListing) {
  auto line_of = [](std::size_t bytes) {
    std::string head = "origin https://example.org/";
    std::string tail = " (fetch)";
    return head + std::string(bytes - head.size() - tail.size(), 'x') + tail + "\n";
  };
  std::string candidates;
  for (int i = 0; i < 64; ++i) {
    candidates +=
        "r" + std::to_string(i) + " https://github.com/o/r" + std::to_string(i) + " (fetch)\n";
  }
  const std::string over_limit = std::string(kGitOutputLimit + 1, '\n');

  EXPECT_TRUE(parse_remote_urls(line_of(kRemoteLineLimit)).has_value());
  EXPECT_EQ(parse_remote_urls(line_of(kRemoteLineLimit + 1)),
            std::unexpected(Error::kNotGitHubRepository));
  EXPECT_EQ(parse_remote_urls(over_limit), std::unexpected(Error::kNotGitHubRepository));
  EXPECT_EQ(parse_remote_urls(std::string(kGitOutputLimit, '\n')), Urls{});

  auto taken = parse_remote_urls(candidates + "\n \n");
  ASSERT_TRUE(taken.has_value());
  EXPECT_EQ(taken->size(), 64u);
  // Once 64 are taken, any further line is refused, even a repeat, the last remote's push line
  // or another host.
  for (const std::string& more : {std::string("r0 https://github.com/o/r0 (fetch)\n"),
                                  std::string("r63 https://github.com/o/r63 (push)\n"),
                                  std::string("x https://example.org/o/r (fetch)\n")}) {
    EXPECT_EQ(parse_remote_urls(candidates + more), std::unexpected(Error::kNotGitHubRepository))
        << more;
  }
}

TEST(ValidRepositoryPath, AcceptsOwnerAndName) {
  const struct {
    const char* path;
    bool valid;
  } cases[] = {
      {"o/r", true},         {"owner/name.git", true},
      {"o/r.git.git", true}, {"o/r.GIT", true},
      {"a b/c d", true},     {"o.x/r_y-z", true},
      {"", false},           {"o", false},
      {"o/", false},         {"/r", false},
      {"o/r/", false},       {"o/r.git/", false},
      {"o/r/x", false},      {"o/.git", false},
      {".git", false},       {" /r", false},
      {"o/\t", false},       {"o/r#x", false},
      {"o:x/r", false},      {"o/r?", false},
      {"o//r", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(valid_repository_path(c.path), c.valid) << '"' << c.path << '"';
  }
}

nlohmann::json metadata() { return test::repo_metadata("octo/widgets", "R_kgDOAbc"); }

config::GitHubRepositoryIdentity widgets() {
  return test::repo_identity("octo/widgets", "R_kgDOAbc");
}

TEST(ParseRepositoryIdentity, BuildsTheIdentityFieldByField) {
  nlohmann::json without_parent = metadata();
  without_parent.erase("parent");
  config::GitHubRepositoryIdentity fork = widgets();
  fork.is_fork = true;
  fork.parent_name_with_owner = "upstream/widgets";
  config::GitHubRepositoryIdentity odd = widgets();
  odd.host = "github.com";
  odd.url = "https://GitHub.com/octo/widgets";
  odd.visibility = "private";
  odd.issues_enabled = false;
  odd.archived = true;
  config::GitHubRepositoryIdentity bare_host = widgets();
  bare_host.host = "ghe.example";
  bare_host.url = "https://ghe.example";

  const struct {
    const char* name;
    std::string answer;
    config::GitHubRepositoryIdentity expected;
  } cases[] = {
      {"parent null", metadata().dump() + "\n", widgets()},
      {"parent missing", without_parent.dump(), widgets()},
      {"fork with its parent, unknown keys ignored",
       with(metadata(), {{"isFork", true},
                         {"parent", {{"nameWithOwner", "upstream/widgets"}, {"id", "x"}}},
                         {"description", "kept out"}})
           .dump(),
       fork},
      {"not validated; host lower-cased, url kept",
       with(metadata(), {{"url", "https://GitHub.com/octo/widgets"},
                         {"visibility", "private"},
                         {"hasIssuesEnabled", false},
                         {"isArchived", true}})
           .dump(),
       odd},
      {"url without a path", with(metadata(), {{"url", "https://ghe.example"}}).dump(), bare_host},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parse_repository_identity(c.answer), c.expected) << c.name;
  }
}

TEST(ParseRepositoryIdentity, UnreadableAnswersAreUnverifiable) {
  std::string repeated = metadata().dump();
  repeated.insert(1, R"("id":"R_other",)");
  const std::string cases[] = {
      "",
      "not json",
      metadata().dump() + "{}",
      "[]",
      R"(["R_kgDOAbc","octo/widgets","https://github.com/octo/widgets","PUBLIC",false,null,true,false])",
      repeated,
      with(metadata(), {{"id", nullptr}}).dump(),
      with(metadata(), {{"id", 7}}).dump(),
      with(metadata(), {{"isFork", "false"}}).dump(),
      with(metadata(), {{"isArchived", nullptr}}).dump(),
      with(metadata(), {{"parent", "upstream/widgets"}}).dump(),
      with(metadata(), {{"parent", nlohmann::json::object({{"id", "x"}})}}).dump(),
      with(metadata(), {{"url", "http://github.com/octo/widgets"}}).dump(),
      with(metadata(), {{"url", "HTTPS://github.com/octo/widgets"}}).dump(),
      with(metadata(), {{"url", "https:/"}}).dump(),
      with(metadata(), {{"url", "https://"}}).dump(),
      with(metadata(), {{"url", "https:///octo/widgets"}}).dump(),
      with(metadata(), {{"url", "https://  /octo/widgets"}}).dump(),
      with(metadata(), {{"url", "github.com/octo/widgets"}}).dump(),
  };
  for (const std::string& answer : cases) {
    EXPECT_EQ(parse_repository_identity(answer), std::unexpected(Error::kUnverifiable)) << answer;
  }
}

}  // namespace
}  // namespace tarnwick::github_repository
