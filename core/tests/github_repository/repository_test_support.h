#pragma once

// gh's description of a healthy public repository, the identity it yields, real repositories
// made with git, and readable failure messages for the results of this module.

#include <gtest/gtest.h>

#include <cstdlib>
#include <expected>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <ostream>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "github_repository/github_repository.h"

namespace tarnwick::github_repository {

// Found by argument-dependent lookup through the error type.
template <class T>
void PrintTo(const std::expected<T, RepositoryResolutionError>& result, std::ostream* out) {
  if (!result) {
    *out << "RepositoryResolutionError kind " << static_cast<int>(result.error());
  } else if constexpr (std::is_same_v<T, config::GitHubRepositoryIdentity>) {
    *out << "identity{" << result->host << ", " << result->node_id << ", "
         << result->name_with_owner << ", " << result->url << ", " << result->visibility
         << ", fork " << result->is_fork << ", parent "
         << result->parent_name_with_owner.value_or("none") << ", issues " << result->issues_enabled
         << ", archived " << result->archived << "}";
  } else {
    *out << ::testing::PrintToString(*result);
  }
}

namespace test {

inline nlohmann::json repo_metadata(const std::string& name_with_owner, const std::string& id) {
  return {{"id", id},
          {"nameWithOwner", name_with_owner},
          {"url", "https://github.com/" + name_with_owner},
          {"visibility", "PUBLIC"},
          {"isFork", false},
          {"parent", nullptr},
          {"hasIssuesEnabled", true},
          {"isArchived", false}};
}

inline config::GitHubRepositoryIdentity repo_identity(const std::string& name_with_owner,
                                                      const std::string& id) {
  config::GitHubRepositoryIdentity identity;
  identity.host = "github.com";
  identity.node_id = id;
  identity.name_with_owner = name_with_owner;
  identity.url = "https://github.com/" + name_with_owner;
  identity.visibility = "PUBLIC";
  identity.issues_enabled = true;
  return identity;
}

// `value` with the members of `changes` set (a null value is set, not removed).
inline nlohmann::json with(nlohmann::json value, const nlohmann::json& changes) {
  for (const auto& [key, changed] : changes.items()) value[key] = changed;
  return value;
}

using Remotes = std::vector<std::pair<std::string, std::string>>;

// Runs the git on the test's own PATH; paths and URLs here never hold a single quote.
inline void run_git(const std::vector<std::string>& args) {
  std::string command = "git";
  for (const std::string& arg : args) command += " '" + arg + "'";
  ASSERT_EQ(std::system((command + " >/dev/null 2>&1").c_str()), 0) << command;
}

// A new repository at `folder` with these remotes, added in order.
inline void make_repository(const std::filesystem::path& folder, const Remotes& remotes) {
  run_git({"init", "-q", folder.string()});
  for (const auto& [name, url] : remotes) {
    run_git({"-C", folder.string(), "remote", "add", name, url});
  }
}

}  // namespace test

}  // namespace tarnwick::github_repository
