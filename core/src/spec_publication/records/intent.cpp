/*
 * Builds the issue text for a claimed intent, turns a claim into a dispatch, ends a dispatch in a
 * completed record, and runs a marker search for one uncertain intent. The settlement token copies
 * the intent's content hash, destination and id, so a completed dispatch can be matched back to
 * the intent it came from. A dispatch that ends without an artifact, including fail(), means the
 * creation is in doubt rather than refused. The remaining functions are JSON tables; every record
 * table except PublishedIssue's is marked strict, and the two variants use a "kind" field to name
 * their alternative.
 */
#include "spec_publication/records/intent.h"

#include <utility>

#include "base/log.h"
#include "base/unicode.h"
#include "config/json_codecs.h"

namespace tarnwick::spec_publication::records {

namespace json = base::json;

// The body's trailing white space is trimmed before the blank line and marker are added, so
// "Spec\n" with marker "M" gives "Spec\n\nM". With a body at kMaxBodyBytes, 65,536 - 65,410 - 2
// leaves 124 bytes for the marker within kMaxPublishedBodyBytes.
std::string issue_body(std::string_view body, std::string_view marker) {
  std::string out(base::trim_end(body));
  out += "\n\n";
  out += marker;
  return out;
}

SpecPublicationDispatch ClaimedSpecPublication::into_dispatch() && {
  // The settlement must be filled before title and destination are moved out of intent_ below;
  // after those moves it would copy a moved-from destination.
  SpecPublicationDispatch dispatch;
  dispatch.settlement = {intent_.content_hash, intent_.destination, intent_.id};
  dispatch.title = std::move(intent_.title);
  // The stored intent body stays free of the marker; only the sent copy carries it.
  dispatch.body = issue_body(intent_.body, intent_.marker);
  dispatch.destination = std::move(intent_.destination);
  dispatch.intent_id = intent_.id;
  return dispatch;
}

// The token passes through unchanged; a present artifact records the issue that was created.
CompletedSpecPublicationDispatch SpecPublicationDispatch::complete(
    std::optional<PublishedSpecArtifact> artifact) && {
  return {std::move(settlement), std::move(artifact)};
}

// Equivalent to complete with no artifact, so a failed dispatch settles as "in doubt".
CompletedSpecPublicationDispatch SpecPublicationDispatch::fail() && {
  return std::move(*this).complete(std::nullopt);
}

// Every early return hands the whole target back with absent matches, which proves nothing. A
// destination that is not GitHub ends here without searching.
CompletedSpecPublicationReconciliation SpecPublicationReconciliationTarget::reconcile_github(
    const SpecGitHubSearcher& searcher) && {
  const auto* github = std::get_if<config::GitHubDestination>(&destination.target);
  if (github == nullptr) return {std::move(*this), std::nullopt};
  std::optional<std::vector<PublishedIssue>> found;
  try {
    // The search runs only as the account the destination names.
    auto login = searcher.active_login(github->repository.host);
    // No login, or a login other than the destination's account, counts as an incomplete search.
    if (!login || *login != github->account_login) return {std::move(*this), std::nullopt};
    found = searcher.issues_matching_marker(github->repository, marker);
  } catch (...) {
    base::log::warning("the search for a published issue failed: " +
                       base::log::current_exception_text());
    found.reset();
  }
  if (!found) return {std::move(*this), std::nullopt};
  // Each issue becomes a GithubIssue artifact; its url is moved because found is not read again.
  // An empty list stays present and means a complete search found nothing.
  std::vector<PublishedSpecArtifact> matches;
  matches.reserve(found->size());
  for (PublishedIssue& issue : *found) {
    matches.emplace_back(published_spec_artifact::GithubIssue{issue.number, std::move(issue.url)});
  }
  // The target travels back unchanged so the next locked step can check the intent has not moved
  // on meanwhile.
  return {std::move(*this), std::move(matches)};
}

namespace published_spec_artifact {
json::RecordTable<GithubIssue> json_table(json::Tag<GithubIssue>) {
  return json::record<GithubIssue>("GithubIssue", json::field("number", &GithubIssue::number),
                                   json::field("url", &GithubIssue::url))
      .strict();
}
json::RecordTable<LinearIssue> json_table(json::Tag<LinearIssue>) {
  return json::record<LinearIssue>("LinearIssue", json::field("id", &LinearIssue::id),
                                   json::field("identifier", &LinearIssue::identifier),
                                   json::field("url", &LinearIssue::url))
      .strict();
}
// The artifact's JSON object names its alternative in "kind" as "githubIssue" or "linearIssue",
// beside that alternative's own fields.
json::InnerTaggedTable<PublishedSpecArtifact> json_table(json::Tag<PublishedSpecArtifact>) {
  return json::inner_tagged<PublishedSpecArtifact>("PublishedSpecArtifact", "kind",
                                                   json::fields<GithubIssue>("githubIssue"),
                                                   json::fields<LinearIssue>("linearIssue"));
}
}  // namespace published_spec_artifact

namespace spec_publication_trigger {
json::RecordTable<Automatic> json_table(json::Tag<Automatic>) {
  return json::record<Automatic>(
             "Automatic",
             json::field<config::IdCodec<base::Uuid>>("authorityId", &Automatic::authority_id))
      .strict();
}
// "manual" carries no fields; "automatic" adds authorityId.
json::InnerTaggedTable<SpecPublicationTrigger> json_table(json::Tag<SpecPublicationTrigger>) {
  return json::inner_tagged<SpecPublicationTrigger>("SpecPublicationTrigger", "kind",
                                                    json::unit<Manual>("manual"),
                                                    json::fields<Automatic>("automatic"));
}
}  // namespace spec_publication_trigger

namespace spec_publication_intent_state {
json::RecordTable<Published> json_table(json::Tag<Published>) {
  return json::record<Published>("Published", json::field("artifact", &Published::artifact))
      .strict();
}
json::RecordTable<Unknown> json_table(json::Tag<Unknown>) {
  return json::record<Unknown>("Unknown", json::field("checkedAbsent", &Unknown::checked_absent))
      .strict();
}
json::RecordTable<Reconciled> json_table(json::Tag<Reconciled>) {
  return json::record<Reconciled>("Reconciled", json::field("artifact", &Reconciled::artifact))
      .strict();
}
json::RecordTable<Conflict> json_table(json::Tag<Conflict>) {
  return json::record<Conflict>("Conflict", json::field("matches", &Conflict::matches)).strict();
}
// Only "pending" is a bare tag; the other states carry their fields beside "kind".
json::InnerTaggedTable<SpecPublicationIntentState> json_table(
    json::Tag<SpecPublicationIntentState>) {
  return json::inner_tagged<SpecPublicationIntentState>(
      "SpecPublicationIntentState", "kind", json::unit<Pending>("pending"),
      json::fields<Published>("published"), json::fields<Unknown>("unknown"),
      json::fields<Reconciled>("reconciled"), json::fields<Conflict>("conflict"));
}
}  // namespace spec_publication_intent_state

// Reads an issue as gh reports it; this table is not marked strict.
json::RecordTable<PublishedIssue> json_table(json::Tag<PublishedIssue>) {
  return json::record<PublishedIssue>("PublishedIssue",
                                      json::field("number", &PublishedIssue::number),
                                      json::field("url", &PublishedIssue::url));
}

// The intent's id is read and written through the id codec; the body is stored without the marker.
json::RecordTable<StoredSpecPublicationIntent> json_table(
    json::Tag<StoredSpecPublicationIntent>) {
  using R = StoredSpecPublicationIntent;
  return json::record<R>("StoredSpecPublicationIntent",
                         json::field<config::IdCodec<base::Uuid>>("id", &R::id),
                         json::field("draftId", &R::draft_id),
                         json::field("revision", &R::revision),
                         json::field("sourceHash", &R::source_hash),
                         json::field("editVersion", &R::edit_version),
                         json::field("destination", &R::destination),
                         json::field("trigger", &R::trigger),
                         json::field("contentHash", &R::content_hash),
                         json::field("marker", &R::marker), json::field("title", &R::title),
                         json::field("body", &R::body), json::field("state", &R::state))
      .strict();
}

}  // namespace tarnwick::spec_publication::records
