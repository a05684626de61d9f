/*
 * Supplies the plain rules and JSON codecs for spec drafts and automatic-publication blocks. It
 * turns a draft failure into the sentence shown to the user and checks context-snapshot metadata
 * against fixed limits. It decides which blocked reasons belong to which destination, and trims,
 * checks and hashes draft content. The json_table overloads map each record, enum and tagged
 * variant to its camelCase JSON keys, so these spellings are what the saved document holds.
 */
#include "spec_publication/records/draft.h"

#include <array>
#include <cstdint>
#include <utility>

#include "base/hash.h"
#include "base/try.h"
#include "base/unicode.h"
#include "config/json_codecs.h"
#include "grilling/stored_records.h"

namespace tarnwick::spec_publication::records {

namespace json = base::json;

// Provider and Blocked failures show the message stored with them, while Interrupted and
// Unrecorded carry no data and get fixed text that tells the user a retry starts the draft again.
std::string sentence(const SpecDraftFailure& failure) {
  struct Visitor {
    std::string operator()(const spec_draft_failure::Interrupted&) const {
      return "Tarnwick closed while this Spec was being prepared, so the draft never finished. "
             "Retrying starts it again.";
    }
    std::string operator()(const spec_draft_failure::Provider& provider) const {
      return provider.message;
    }
    std::string operator()(const spec_draft_failure::Blocked& blocked) const {
      return blocked.message;
    }
    std::string operator()(const spec_draft_failure::Unrecorded&) const {
      return "This draft failed before Tarnwick recorded why. Retrying starts it again.";
    }
  };
  return std::visit(Visitor{}, failure);
}

namespace {

// An empty string passes, so callers must check the length themselves, as is_valid does. Uppercase
// letters fail, so "ABC1" is rejected while "abc1" passes.
bool lower_hex(std::string_view text) {
  for (char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

}  // namespace

// The head id must be exactly 40 or 64 lowercase hex characters and the manifest digest exactly
// 64. The scope must equal kSnapshotScope, with at most 64 documents and at most 196,608 bytes in
// total. A 40-character id containing one capital letter fails the whole check.
bool SpecContextSnapshotMetadata::is_valid() const {
  return (head_oid.size() == 40 || head_oid.size() == 64) && lower_hex(head_oid) &&
         manifest_sha256.size() == 64 && lower_hex(manifest_sha256) && scope == kSnapshotScope &&
         document_count <= 64 && total_bytes <= 196'608;
}

// kPublisherUnavailable fits any destination. The four GitHub reasons fit only a GitHub target,
// and every other reason falls to the default branch and fits only a non-GitHub target. For
// example, kLinearSignedOut with a GitHub destination takes the default branch and returns !true,
// which is false.
bool reason_fits(SpecAutomaticPublicationBlockedReason reason,
                 const config::SpecPublicationDestination& destination) {
  using R = SpecAutomaticPublicationBlockedReason;
  // This early return keeps kPublisherUnavailable out of the default branch, which would otherwise
  // tie it to non-GitHub targets.
  if (reason == R::kPublisherUnavailable) return true;
  const bool github = std::holds_alternative<config::GitHubDestination>(destination.target);
  switch (reason) {
    case R::kGithubSignedOut:
    case R::kRepositoryUnavailable:
    case R::kRepositoryMismatch:
    case R::kAccountMismatch:
      return github;
    default:
      return !github;
  }
}

// Returns an owned copy, because the trimmed view points into the caller's text.
std::string normalize_content(std::string_view text) {
  return std::string(base::trim_white_space(text));
}

std::expected<void, SpecPublicationError> validate_content(std::string_view title,
                                                           std::string_view body) {
  // This check does not trim. Text such as " a" fails because it differs from its trimmed form, so
  // callers pass normalized content. The size limits count bytes, not characters, and a title or
  // body that contains kMarkerOpening is rejected.
  const bool valid = !title.empty() && !body.empty() && base::trim_white_space(title) == title &&
                     base::trim_white_space(body) == body && title.size() <= kMaxTitleBytes &&
                     body.size() <= kMaxBodyBytes &&
                     title.find(kMarkerOpening) == std::string_view::npos &&
                     body.find(kMarkerOpening) == std::string_view::npos;
  if (!valid) return std::unexpected(SpecPublicationError::kInvalidContent);
  return {};
}

std::expected<DraftContent, SpecPublicationError> normalize_and_validate_draft_content(
    std::string_view title, std::string_view body) {
  // Trimming comes before the check, so "  Title  " becomes "Title" and passes, while a body made
  // only of white space becomes empty and fails with kInvalidContent.
  DraftContent content{normalize_content(title), normalize_content(body)};
  TRY(validate_content(content.title, content.body));
  return content;
}

std::string content_hash(const OutcomeRevision& revision, std::string_view title,
                         std::string_view body) {
  // A zero byte between fields keeps the field boundaries in the hash. Without it, title "ab" with
  // body "c" would feed the same bytes as title "a" with body "bc".
  static constexpr std::array<std::uint8_t, 1> kSeparator{0};
  base::Sha256 hasher;
  hasher.update(revision.grilling_id.uuid.bytes);
  hasher.update(kSeparator);
  hasher.update(revision.outcome_drive_id.uuid.bytes);
  hasher.update(kSeparator);
  hasher.update(title);
  hasher.update(kSeparator);
  hasher.update(body);
  // The result is the hex form of the SHA-256 digest over both revision ids, the title and the
  // body.
  return base::to_hex(hasher.finish());
}

// This differs from content_hash by normalizing and validating first. Trimmed and untrimmed forms
// of the same text therefore hash alike, and invalid content yields an error instead of a hash.
std::expected<std::string, SpecPublicationError> publication_review_hash(
    const OutcomeRevision& revision, std::string_view title, std::string_view body) {
  auto content = TRY(normalize_and_validate_draft_content(title, body));
  return content_hash(revision, content.title, content.body);
}

json::RecordTable<OutcomeRevision> json_table(json::Tag<OutcomeRevision>) {
  using R = OutcomeRevision;
  return json::record<R>("OutcomeRevision", json::field("grillingId", &R::grilling_id),
                         json::field("outcomeDriveId", &R::outcome_drive_id));
}

json::NameTable<SpecDraftTrigger> json_table(json::Tag<SpecDraftTrigger>) {
  return json::names<SpecDraftTrigger>("SpecDraftTrigger",
                                       {{"manual", SpecDraftTrigger::kManual},
                                        {"draftOnOutcome", SpecDraftTrigger::kDraftOnOutcome}});
}

namespace spec_draft_state {
// Each state is written as an object whose "kind" key holds one of these four names, and no state
// carries other fields.
json::InnerTaggedTable<SpecDraftState> json_table(json::Tag<SpecDraftState>) {
  return json::inner_tagged<SpecDraftState>("SpecDraftState", "kind", json::unit<Queued>("queued"),
                                            json::unit<Generating>("generating"),
                                            json::unit<Ready>("ready"),
                                            json::unit<Failed>("failed"));
}
}  // namespace spec_draft_state

namespace spec_draft_failure {
json::RecordTable<Provider> json_table(json::Tag<Provider>) {
  return json::record<Provider>("Provider", json::field("message", &Provider::message));
}
json::RecordTable<Blocked> json_table(json::Tag<Blocked>) {
  return json::record<Blocked>("Blocked", json::field("message", &Blocked::message));
}
// The "provider" and "blocked" kinds add their message field beside "kind". The "interrupted" and
// "unrecorded" kinds carry only the tag.
json::InnerTaggedTable<SpecDraftFailure> json_table(json::Tag<SpecDraftFailure>) {
  return json::inner_tagged<SpecDraftFailure>(
      "SpecDraftFailure", "kind", json::unit<Interrupted>("interrupted"),
      json::fields<Provider>("provider"), json::fields<Blocked>("blocked"),
      json::unit<Unrecorded>("unrecorded"));
}
}  // namespace spec_draft_failure

json::RecordTable<SpecContextSnapshotMetadata> json_table(
    json::Tag<SpecContextSnapshotMetadata>) {
  using R = SpecContextSnapshotMetadata;
  return json::record<R>("SpecContextSnapshotMetadata", json::field("headOid", &R::head_oid),
                         json::field("manifestSha256", &R::manifest_sha256),
                         json::field("scope", &R::scope),
                         json::field("documentCount", &R::document_count),
                         json::field("totalBytes", &R::total_bytes));
}

// The keys here are the saved form of a draft, so renaming one changes how existing documents
// decode.
json::RecordTable<StoredSpecDraft> json_table(json::Tag<StoredSpecDraft>) {
  using R = StoredSpecDraft;
  return json::record<R>("StoredSpecDraft", json::field("id", &R::id),
                         json::field("revision", &R::revision),
                         json::field("locatorStoreConnectionId", &R::locator_store_connection_id),
                         json::field("runtime", &R::runtime),
                         json::field("sourceHash", &R::source_hash),
                         json::field("trigger", &R::trigger), json::field("state", &R::state),
                         json::field("editVersion", &R::edit_version),
                         json::field("title", &R::title), json::field("body", &R::body),
                         json::field("contextSnapshot", &R::context_snapshot),
                         json::field("failure", &R::failure));
}

json::NameTable<SpecAutomaticPublicationBlockedReason> json_table(
    json::Tag<SpecAutomaticPublicationBlockedReason>) {
  using R = SpecAutomaticPublicationBlockedReason;
  return json::names<R>("SpecAutomaticPublicationBlockedReason",
                        {{"publisherUnavailable", R::kPublisherUnavailable},
                         {"githubSignedOut", R::kGithubSignedOut},
                         {"repositoryUnavailable", R::kRepositoryUnavailable},
                         {"repositoryMismatch", R::kRepositoryMismatch},
                         {"accountMismatch", R::kAccountMismatch},
                         {"linearConnectionUnavailable", R::kLinearConnectionUnavailable},
                         {"linearSignedOut", R::kLinearSignedOut},
                         {"linearTeamMismatch", R::kLinearTeamMismatch},
                         {"linearActorMismatch", R::kLinearActorMismatch}});
}

// The authority id goes through config::IdCodec explicitly, and unlike the other tables in this
// file this record is marked strict.
json::RecordTable<StoredSpecAutomaticPublicationBlock> json_table(
    json::Tag<StoredSpecAutomaticPublicationBlock>) {
  using R = StoredSpecAutomaticPublicationBlock;
  return json::record<R>("StoredSpecAutomaticPublicationBlock",
                         json::field("draftId", &R::draft_id),
                         json::field("revision", &R::revision),
                         json::field("sourceHash", &R::source_hash),
                         json::field("editVersion", &R::edit_version),
                         json::field<config::IdCodec<base::Uuid>>("authorityId", &R::authority_id),
                         json::field("destination", &R::destination),
                         json::field("reason", &R::reason))
      .strict();
}

}  // namespace tarnwick::spec_publication::records
