#include "session/spec_publication/services.h"

#include "spec_publication/github/publication.h"

namespace tarnwick::session {

namespace sp = spec_publication::records;

std::expected<config::GitHubRepositoryIdentity, RepositoryResolutionError>
SystemSpecRepositoryResolver::resolve(const std::filesystem::path& folder) const {
  // Both runners are passed on, and the helper alone decides which RepositoryResolutionError
  // applies; this class adds no checks of its own.
  return github_repository::resolve_unique_github_repository(git_, gh_, folder);
}

std::expected<config::GitHubRepositoryIdentity, RepositoryResolutionError>
UnavailableSpecRepositoryResolver::resolve(const std::filesystem::path&) const {
  return std::unexpected(RepositoryResolutionError::kUnverifiable);
}

std::optional<std::string> SystemSpecGitHubPublisher::active_login(const std::string& host) const {
  // A fresh searcher is built around the held runner on each call, so nothing is cached between
  // lookups.
  return spec_publication::github::GhSpecSearcher(gh_).active_login(host);
}

std::expected<sp::PublishedIssue, gh::GhError>
SystemSpecGitHubPublisher::create_exact_issue(const config::GitHubRepositoryIdentity& repository,
                                              const std::string& title,
                                              const std::string& body) const {
  return spec_publication::github::create_exact_issue(gh_, repository, title, body);
}

sp::CompletedSpecPublicationDispatch SystemSpecGitHubPublisher::publish_claimed(
    sp::SpecPublicationDispatch dispatch) const {
  // The dispatch is consumed. It receives the runner and a callback that sends any create request
  // it makes through create_exact_issue, so that request is a single run that is never retried.
  return std::move(dispatch).dispatch_github(
      gh_, [this](const config::GitHubRepositoryIdentity& repository, const std::string& title,
                  const std::string& body) { return create_exact_issue(repository, title, body); });
}

std::optional<std::vector<sp::PublishedIssue>> SystemSpecGitHubPublisher::issues_matching_marker(
    const config::GitHubRepositoryIdentity& repository, const std::string& marker) const {
  return spec_publication::github::GhSpecSearcher(gh_).issues_matching_marker(repository,
                                                                                 marker);
}

std::optional<std::string> UnavailableSpecGitHubPublisher::active_login(const std::string&) const {
  return std::nullopt;
}

sp::CompletedSpecPublicationDispatch UnavailableSpecGitHubPublisher::publish_claimed(
    sp::SpecPublicationDispatch dispatch) const {
  // The dispatch is consumed without anything being sent. The completed value is whatever fail()
  // builds from it.
  return std::move(dispatch).fail();
}

std::optional<std::vector<sp::PublishedIssue>>
UnavailableSpecGitHubPublisher::issues_matching_marker(const config::GitHubRepositoryIdentity&,
                                                       const std::string&) const {
  return std::nullopt;
}

SpecGitHubServices SpecGitHubServices::discover() {
  auto git = github_repository::SystemGitRemoteRunner::discover();
  auto gh = gh::SystemGhRunner::discover();
  SpecGitHubServices services = unavailable();
  // The publisher needs only `gh`. With `gh` but no `git`, it can still check sign-in, search and
  // create issues, while resolution stays unverifiable and `available` stays false.
  if (gh) services.publisher = std::make_shared<const SystemSpecGitHubPublisher>(*gh);
  if (git && gh) {
    services.resolver = std::make_shared<const SystemSpecRepositoryResolver>(*git, *gh);
    services.available = true;
  }
  return services;
}

SpecGitHubServices SpecGitHubServices::unavailable() {
  return {std::make_shared<const UnavailableSpecRepositoryResolver>(),
          std::make_shared<const UnavailableSpecGitHubPublisher>(), false};
}

}  // namespace tarnwick::session
