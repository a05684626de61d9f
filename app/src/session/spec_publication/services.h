#pragma once

// The runtime's two doors to GitHub for spec publication: the resolver that tells which one
// repository a working folder belongs to, and the publisher that asks `gh` who is signed in,
// creates a claimed issue and searches for a marker. Both are immutable and shared: the managed
// runtime hands clones of its handles to blocking workers, never calling them under its lock.
//
// The Unavailable variants stand in when `git` or `gh` was not found at start: the resolver then
// can never verify a folder, and the publisher sends nothing and finds nothing.

#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "config/publication_destination.h"
#include "gh/gh_runner.h"
#include "github_repository/github_repository.h"
#include "spec_publication/records/intent.h"

namespace tarnwick::session {

using github_repository::RepositoryResolutionError;

class SpecRepositoryResolver {
 public:
  virtual ~SpecRepositoryResolver() = default;
  [[nodiscard]] virtual std::expected<config::GitHubRepositoryIdentity, RepositoryResolutionError>
  resolve(const std::filesystem::path& folder) const = 0;
};

// active_login and issues_matching_marker come from the searcher a reconciliation uses.
class SpecGitHubPublisher : public spec_publication::records::SpecGitHubSearcher {
 public:
  // Sends at most one create request, only while the destination's account is signed in; never
  // fails otherwise: every doubt is a completed dispatch without artifact.
  virtual spec_publication::records::CompletedSpecPublicationDispatch publish_claimed(
      spec_publication::records::SpecPublicationDispatch dispatch) const = 0;
};

class SystemSpecRepositoryResolver final : public SpecRepositoryResolver {
 public:
  SystemSpecRepositoryResolver(github_repository::SystemGitRemoteRunner git,
                               gh::SystemGhRunner gh)
      : git_(std::move(git)), gh_(std::move(gh)) {}
  std::expected<config::GitHubRepositoryIdentity, RepositoryResolutionError> resolve(
      const std::filesystem::path& folder) const override;

 private:
  github_repository::SystemGitRemoteRunner git_;
  gh::SystemGhRunner gh_;
};

class UnavailableSpecRepositoryResolver final : public SpecRepositoryResolver {
 public:
  std::expected<config::GitHubRepositoryIdentity, RepositoryResolutionError> resolve(
      const std::filesystem::path& folder) const override;
};

class SystemSpecGitHubPublisher final : public SpecGitHubPublisher {
 public:
  explicit SystemSpecGitHubPublisher(gh::SystemGhRunner gh) : gh_(std::move(gh)) {}
  std::optional<std::string> active_login(const std::string& host) const override;
  spec_publication::records::CompletedSpecPublicationDispatch publish_claimed(
      spec_publication::records::SpecPublicationDispatch dispatch) const override;
  std::optional<std::vector<spec_publication::records::PublishedIssue>> issues_matching_marker(
      const config::GitHubRepositoryIdentity& repository, const std::string& marker) const override;
  // One create run, never retried; any failure leaves the issue's existence in doubt.
  [[nodiscard]] std::expected<spec_publication::records::PublishedIssue, gh::GhError>
  create_exact_issue(const config::GitHubRepositoryIdentity& repository, const std::string& title,
                     const std::string& body) const;

 private:
  gh::SystemGhRunner gh_;
};

class UnavailableSpecGitHubPublisher final : public SpecGitHubPublisher {
 public:
  std::optional<std::string> active_login(const std::string& host) const override;
  spec_publication::records::CompletedSpecPublicationDispatch publish_claimed(
      spec_publication::records::SpecPublicationDispatch dispatch) const override;
  std::optional<std::vector<spec_publication::records::PublishedIssue>> issues_matching_marker(
      const config::GitHubRepositoryIdentity& repository, const std::string& marker) const override;
};

// The GitHub doors of a runtime: System ones for what was found at start, else Unavailable.
struct SpecGitHubServices {
  std::shared_ptr<const SpecRepositoryResolver> resolver;
  std::shared_ptr<const SpecGitHubPublisher> publisher;
  // Both `git` and `gh` were found.
  bool available = false;

  static SpecGitHubServices discover();
  static SpecGitHubServices unavailable();
};

}  // namespace tarnwick::session
