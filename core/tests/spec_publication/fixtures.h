/*
 * Fixed, repeatable values the tests compare against: uuids parsed from literal text, outcome
 * revisions chosen by one digit, GitHub and Linear destinations, and GitHub issue artifacts whose
 * URLs follow the repository name. ready_draft takes a store from claim through an optional queued
 * start to completion. open_store and claimed check their result with EXPECT and then unwrap it.
 */
#pragma once

// Small builders shared by the spec-publication tests: fixed ids, destinations, and a store in a
// fresh configuration folder with ready drafts.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "support/temp_folder.h"
#include "spec_publication/persistence/store.h"

namespace tarnwick::spec_publication::test_support {

using tarnwick::test_support::TempFolder;
using tarnwick::test_support::read_file;
using tarnwick::test_support::write_file;
using tarnwick::test_support::mode_of;

// The parse result is dereferenced directly, so only valid literal uuids may be passed.
inline base::Uuid uuid(std::string_view text) { return *base::parse_uuid(text); }

inline records::OutcomeRevision revision(int n = 1) {
  // Only n % 10 is used, so revision(1) equals revision(11). revision(3) gives two uuids ending in
  // 3.
  const std::string digit = std::to_string(n % 10);
  return {{uuid("11111111-1111-4111-8111-11111111111" + digit)},
          {uuid("22222222-2222-4222-8222-22222222222" + digit)}};
}

inline grilling::RuntimeSelection claude_runtime() {
  return {"claude", "anthropic", "conn-1", "claude-opus", "high"};
}

inline config::GitHubRepositoryIdentity repository(std::string name = "octo/spec") {
  config::GitHubRepositoryIdentity repo;
  repo.host = "github.com";
  // The node id comes from the name, so repositories with different names get different node ids.
  // github("hubot") keeps the default repository and node id.
  repo.node_id = "R_kgDO" + name;
  repo.name_with_owner = name;
  repo.url = "https://github.com/" + name;
  repo.visibility = "PUBLIC";
  repo.issues_enabled = true;
  return repo;
}

inline config::SpecPublicationDestination github(std::string login = "octocat",
                                                 std::string name = "octo/spec") {
  return {config::GitHubDestination{repository(std::move(name)), std::move(login)}};
}

inline config::SpecPublicationDestination linear() {
  return {config::LinearDestination{"linear-main", "team-1",
                                    std::string(config::kLinearApiOrigin), "actor-1"}};
}

inline records::PublishedSpecArtifact github_issue(std::uint64_t number,
                                                    std::string name = "octo/spec") {
  return records::published_spec_artifact::GithubIssue{
      number, "https://github.com/" + name + "/issues/" + std::to_string(number)};
}

// The same source hash is used by the sample document and by every draft ready_draft creates.
inline const std::string kSourceHash(64, 'a');

// Creates a ready draft (manual unless said) and answers its id.
inline records::SpecDraftId ready_draft(
    persistence::SpecPublicationStore& store, int revision_number = 1,
    records::SpecDraftTrigger trigger = records::SpecDraftTrigger::kManual,
    std::string title = "Add retries", std::string body = "Retry the upload three times.") {
  auto created = store.claim_generation_with_context("store-1", revision(revision_number),
                                                     claude_runtime(), kSourceHash, trigger,
                                                     std::nullopt);
  EXPECT_TRUE(created.has_value());
  // std::get throws bad_variant_access if the claim returned anything other than Created.
  auto id = std::get<persistence::claim_generation::Created>(*created).id;
  // Automatic drafts go through the queued-to-generating step before they can be completed, and
  // manual drafts skip it.
  if (trigger == records::SpecDraftTrigger::kDraftOnOutcome) {
    EXPECT_TRUE(store.begin_queued_generation(id).has_value());
  }
  EXPECT_TRUE(store.complete_draft(id, std::move(title), std::move(body)).has_value());
  return id;
}

inline persistence::SpecPublicationStore open_store(const TempFolder& folder) {
  auto store = persistence::SpecPublicationStore::open(folder.path());
  EXPECT_TRUE(store.has_value());
  return std::move(*store);
}

inline records::ClaimedSpecPublication claimed(
    std::expected<persistence::SpecPublicationClaim, records::SpecPublicationError> claim) {
  EXPECT_TRUE(claim.has_value());
  return std::get<persistence::spec_publication_claim::Claimed>(*claim).claim;
}

}  // namespace tarnwick::spec_publication::test_support
