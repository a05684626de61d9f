/*
 * Turns spec-publication records and failures into the contract's error codes and interface
 * records. The three storage failures share one configuration error, content, edit and repository
 * cases get their own codes, and everything else collapses to the stale error. The projections
 * visit each intent state. The reconciliation result refuses non-GitHub records, pending intents
 * and Linear artifacts by answering stale. The last function recomputes the current Outcome source
 * to decide whether a recorded automatic-publication block still applies.
 */
#include "session/spec_publication/views.h"

#include <algorithm>
#include <string>

#include "base/overloaded.h"
#include "spec_source/spec_source.h"

namespace tarnwick::session {

namespace sp = spec_publication::records;
namespace ce = contract::error;

namespace {

// One message serves the three storage failures, so the interface cannot tell an unreadable
// document from an invalid record or a failed write.
constexpr std::string_view kConfigurationFailedMessage =
    "The machine-local Connection configuration could not be updated.";

}  // namespace

GrillingCommandError publication_stale() {
  return GrillingCommandError::make(ce::kSpecPublicationStale);
}

GrillingCommandError publication_error(sp::SpecPublicationError error) {
  using E = sp::SpecPublicationError;
  // Each listed case either returns at once or breaks out to the stale error at the end. None
  // reaches the interface with its own cause.
  switch (error) {
    case E::kUnreadableDocument:
    case E::kInvalidRecord:
    case E::kStorageFailure:
      return GrillingCommandError::make(contract::code::kConnectionConfigurationFailed,
                                        std::string(kConfigurationFailedMessage));
    case E::kRepositoryUnavailable:
      return GrillingCommandError::make(
          contract::code::kSpecRepositoryUnavailable,
          "The Working Folder's GitHub repository cannot accept this spec.");
    case E::kInvalidContent:
      return GrillingCommandError::make(
          contract::code::kInvalidSpecContent,
          "Give the spec a non-empty title and body within GitHub's limits.");
    case E::kEditStale:
      return GrillingCommandError::make(
          contract::code::kSpecDraftEditStale,
          "This spec was edited elsewhere. Reload the latest draft before publishing.");
    case E::kDraftNotFound:
    case E::kDraftNotReady:
    case E::kIntentNotFound:
    case E::kStateConflict:
      // Missing drafts or intents, an unready draft and a state conflict are all reported as
      // stale, which asks the user to reload rather than naming a cause.
      break;
  }
  return publication_stale();
}

GrillingCommandError repository_error(RepositoryResolutionError error) {
  using E = RepositoryResolutionError;
  switch (error) {
    case E::kFolderUnavailable:
      return GrillingCommandError::make(
          contract::code::kContextRootUnavailable,
          "The exact Working Folder for this Grilling is unavailable.");
    case E::kNotGitHubRepository:
      return GrillingCommandError::make(
          contract::code::kSpecRepositoryUnavailable,
          "The Working Folder does not identify a GitHub repository.");
    case E::kMoreThanOneRepository:
      return GrillingCommandError::make(
          contract::code::kSpecRepositoryAmbiguous,
          "The Working Folder identifies more than one GitHub repository.");
    case E::kUnsafeRemote:
    case E::kUnverifiable:
    case E::kRepositoryRejected:
      // An unsafe remote, an unverifiable folder (which includes every answer of the Unavailable
      // resolver) and a rejected repository share the generic message below.
      break;
  }
  return GrillingCommandError::make(
      contract::code::kSpecRepositoryUnavailable,
      "Tarnwick could not safely verify this Working Folder's GitHub repository.");
}

contract::SpecOutcomeRevisionDto project_revision(const sp::OutcomeRevision& revision) {
  // Only the two identifiers travel, each as its string form.
  return {revision.grilling_id.to_string(), revision.outcome_drive_id.to_string()};
}

contract::SpecRepositoryDto project_repository(const config::GitHubRepositoryIdentity& r) {
  return {r.host, r.name_with_owner, r.visibility, r.is_fork, r.parent_name_with_owner};
}

contract::SpecPublicationDestinationDto project_publication_destination(
    const config::SpecPublicationDestination& destination) {
  // Each lambda names the DTO variant as its return type, so both alternatives convert to the same
  // result.
  return std::visit(
      base::Overloaded{
          [](const config::GitHubDestination& github) -> contract::SpecPublicationDestinationDto {
            return contract::GithubPublicationDestinationDto{project_repository(github.repository)};
          },
          [](const config::LinearDestination& linear) -> contract::SpecPublicationDestinationDto {
            return contract::LinearPublicationDestinationDto{linear.store_connection_id,
                                                             linear.team_id};
          },
      },
      destination.target);
}

namespace {

contract::SpecPublicationArtifactDto project_artifact(const sp::PublishedSpecArtifact& artifact) {
  return std::visit(base::Overloaded{
                        [](const sp::published_spec_artifact::GithubIssue& issue)
                            -> contract::SpecPublicationArtifactDto {
                          return contract::GithubIssueArtifactDto{issue.number, issue.url};
                        },
                        [](const sp::published_spec_artifact::LinearIssue& issue)
                            -> contract::SpecPublicationArtifactDto {
                          return contract::LinearIssueArtifactDto{issue.identifier, issue.url};
                        },
                    },
                    artifact);
}

// The order of a destination among the notices: GitHub before Linear, then field by field.
std::string destination_key(const contract::SpecPublicationDestinationDto& destination) {
  // Each field is preceded by a NUL separator, so neighbouring fields cannot run together. For
  // example, host "a" with name "bc" and host "ab" with name "c" give different keys. Since
  // "github" sorts before "linear", every GitHub destination precedes every Linear one.
  std::string key;
  auto add = [&key](std::string_view part) {
    key.push_back('\0');
    key.append(part);
  };
  std::visit(base::Overloaded{
                 [&](const contract::GithubPublicationDestinationDto& github) {
                   const auto& r = github.repository;
                   key = "github";
                   add(r.host);
                   add(r.name_with_owner);
                   add(r.visibility);
                   // The fork flag becomes text so that it sorts with the other fields.
                   add(r.is_fork ? "true" : "false");
                   // A repository with no parent adds an empty part, which keeps the fields after
                   // it aligned.
                   add(r.parent_name_with_owner.value_or(""));
                 },
                 [&](const contract::LinearPublicationDestinationDto& linear) {
                   key = "linear";
                   add(linear.store_connection_id);
                   add(linear.team_id);
                 },
             },
             destination);
  return key;
}

}  // namespace

contract::SpecPublicationSummaryDto project_publication_summary(
    const sp::StoredSpecPublicationIntent& intent) {
  namespace st = sp::spec_publication_intent_state;
  std::string id = intent.id.to_string();
  auto destination = project_publication_destination(intent.destination);
  return std::visit(
      base::Overloaded{
          [&](const st::Pending&) -> contract::SpecPublicationSummaryDto {
            return contract::PublicationPendingDto{id, destination};
          },
          [&](const st::Published& published) -> contract::SpecPublicationSummaryDto {
            return contract::PublicationPublishedDto{id, destination,
                                                     project_artifact(published.artifact)};
          },
          [&](const st::Unknown& unknown) -> contract::SpecPublicationSummaryDto {
            // Unknown is split by whether a search already looked and found nothing. The interface
            // then shows "checked absent" instead of plain unknown.
            if (unknown.checked_absent) {
              return contract::PublicationCheckedAbsentDto{id, destination};
            }
            return contract::PublicationUnknownDto{id, destination};
          },
          [&](const st::Reconciled& reconciled) -> contract::SpecPublicationSummaryDto {
            return contract::PublicationReconciledDto{id, destination,
                                                      project_artifact(reconciled.artifact)};
          },
          [&](const st::Conflict& conflict) -> contract::SpecPublicationSummaryDto {
            // Every match becomes one artifact, kept in the order stored.
            contract::PublicationConflictDto dto{id, destination, {}};
            for (const auto& match : conflict.matches) {
              dto.artifacts.push_back(project_artifact(match));
            }
            return dto;
          },
      },
      intent.state);
}

contract::HistoricalConflictNoticeDto project_historical_publication_conflict(
    std::span<const sp::StoredSpecPublicationIntent* const> intents) {
  // Each destination is paired with its sort key, so the key is built once per intent rather than
  // on every comparison.
  std::vector<std::pair<std::string, contract::SpecPublicationDestinationDto>> keyed;
  keyed.reserve(intents.size());
  for (const auto* intent : intents) {
    auto destination = project_publication_destination(intent->destination);
    keyed.emplace_back(destination_key(destination), std::move(destination));
  }
  // The stable sort keeps document order among intents with equal keys.
  std::stable_sort(keyed.begin(), keyed.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  // The count is the number of intents, not of distinct destinations. Three intents to two
  // repositories give a count of 3 and two destinations.
  contract::HistoricalConflictNoticeDto notice{intents.size(), {}};
  for (std::size_t i = 0; i < keyed.size(); ++i) {
    // After the sort, equal destinations sit side by side, so comparing only with the last one
    // kept drops the repeats.
    if (!notice.destinations.empty() && keyed[i].second == notice.destinations.back()) continue;
    notice.destinations.push_back(std::move(keyed[i].second));
  }
  return notice;
}

contract::ConfirmSpecPublicationResultDto project_confirmation_result(
    const sp::StoredSpecPublicationIntent& intent) {
  std::string id = intent.id.to_string();
  // Only a Published intent whose artifact is a GitHub issue gives a published answer. Pending,
  // Reconciled, Conflict and Linear artifacts all answer unknown.
  if (const auto* published =
          std::get_if<sp::spec_publication_intent_state::Published>(&intent.state)) {
    if (const auto* issue =
            std::get_if<sp::published_spec_artifact::GithubIssue>(&published->artifact)) {
      return contract::ConfirmPublishedDto{id, {issue->number, issue->url}};
    }
  }
  return contract::ConfirmUnknownDto{id};
}

std::expected<contract::SpecReconciliationResultDto, GrillingCommandError>
project_reconciliation_result(const sp::StoredSpecPublicationIntent& intent) {
  namespace st = sp::spec_publication_intent_state;
  // Reconciliation results describe a GitHub repository, so an intent aimed at Linear is treated
  // as stale.
  const auto* github = std::get_if<config::GitHubDestination>(&intent.destination.target);
  if (github == nullptr) return std::unexpected(publication_stale());
  std::string id = intent.id.to_string();
  auto repository = project_repository(github->repository);
  auto github_issue = [](const sp::PublishedSpecArtifact& artifact) {
    return std::get_if<sp::published_spec_artifact::GithubIssue>(&artifact);
  };
  using Result = std::expected<contract::SpecReconciliationResultDto, GrillingCommandError>;
  // Shared by Published and Reconciled, so a confirmed creation and an issue found by search look
  // the same to the interface.
  auto published = [&](const sp::PublishedSpecArtifact& artifact) -> Result {
    const auto* issue = github_issue(artifact);
    if (issue == nullptr) return std::unexpected(publication_stale());
    return contract::ReconciliationPublishedDto{id, issue->number, issue->url, repository};
  };
  return std::visit(
      base::Overloaded{
          [&](const st::Pending&) -> Result { return std::unexpected(publication_stale()); },
          [&](const st::Published& state) -> Result { return published(state.artifact); },
          [&](const st::Reconciled& state) -> Result { return published(state.artifact); },
          [&](const st::Unknown& state) -> Result {
            if (state.checked_absent) return contract::ReconciliationNotFoundDto{id, repository};
            return contract::ReconciliationUnknownDto{id, repository};
          },
          [&](const st::Conflict& state) -> Result {
            // The result is all or nothing: a single non-GitHub match among the conflicts makes
            // the whole answer stale.
            contract::ReconciliationConflictDto dto{id, {}, repository};
            for (const auto& match : state.matches) {
              const auto* issue = github_issue(match);
              if (issue == nullptr) return std::unexpected(publication_stale());
              dto.issue_urls.push_back(issue->url);
            }
            return dto;
          },
      },
      intent.state);
}

bool automatic_block_has_current_source(
    GrillingSession& session, const config::WorkspaceSettings& settings,
    const spec_publication::persistence::SpecPublicationStore& store,
    const sp::StoredSpecAutomaticPublicationBlock& block) {
  const auto* enabled =
      std::get_if<config::SpecAutoPublicationEnabled>(&settings.spec_auto_publication.state);
  // The block applies only while automatic publication is still enabled with the same authority
  // and the same destination. Turning it off, or pointing it elsewhere, makes the block obsolete.
  if (enabled == nullptr || enabled->authority_id != block.authority_id ||
      enabled->destination != block.destination) {
    return false;
  }
  const auto* draft = store.draft(block.draft_id);
  // A draft missing from the store ends the check with false.
  if (draft == nullptr) return false;
  const std::string& locator = draft->locator_store_connection_id;
  auto located = session.get_grilling(locator, block.revision.grilling_id);
  // Both a failed lookup and a lookup that found no Grilling answer false.
  if (!located || !*located) return false;
  auto authority = session.store_authority_id(locator);
  if (!authority) return false;
  // The source is recomputed from the current Outcome and compared with the one the block
  // recorded. Any change to the Outcome since the block gives a different revision or hash, so the
  // answer is false.
  auto source =
      spec_source::spec_source_for_current_outcome_at(locator, *authority, (*located)->grilling);
  return source && source->revision == block.revision && source->source_hash == block.source_hash;
}

}  // namespace tarnwick::session
