/*
 * Reads, checks and writes the spec-publication document as JSON. decode_document first reads only
 * the version field. It then reads a version-2 text as it stands, or reads the version-1 layout,
 * migrates it into the current records and checks the result. The checks in the anonymous
 * namespace hold the rules across records: unique draft ids and revisions, intents that mirror
 * their Ready draft's text and hashes, one intent per draft and destination key, and blocks only
 * on automatic drafts that have no intents. save runs the same check before writing. marker_for,
 * valid_artifact and destination_key are shared with the store, so claims and checks derive
 * markers, artifact links and keys the same way.
 */
#include "spec_publication/persistence/document.h"

#include <sys/stat.h>

#include <algorithm>
#include <charconv>
#include <set>
#include <utility>

#include "base/try.h"
#include "base/unicode.h"
#include "config/json_codecs.h"
#include "config/private_config.h"
#include "grilling/stored_records.h"
#include "net/url.h"

namespace tarnwick::spec_publication::persistence {

namespace json = base::json;
namespace state = records::spec_publication_intent_state;
namespace artifact_kind = records::published_spec_artifact;
using records::StoredSpecDraft;
using records::StoredSpecPublicationIntent;

namespace {

// Holds only the version field, so the version can be read before one of the full layouts is
// chosen for the same text.
struct VersionEnvelope {
  std::uint32_t version = 0;
};

// Unlike the full document tables this one is not marked strict, because the probed text also
// carries every other field of the document.
json::RecordTable<VersionEnvelope> json_table(json::Tag<VersionEnvelope>) {
  return json::record<VersionEnvelope>("VersionEnvelope",
                                       json::field("version", &VersionEnvelope::version))
      .without_array_form();
}

// --- Version 1 -----------------------------------------------------------------------------

namespace legacy_state {
// Version-1 intent states, which name GitHub issues directly; migrate_state maps each one onto the
// current artifact-based state of the same kind.
struct Pending {};
struct Published {
  records::PublishedIssue issue;
};
struct Unknown {
  // Carried over unchanged into the current Unknown state. The store treats true as proven
  // absence, which is the one Unknown state that a manual intent may be rearmed from.
  bool checked_absent = false;
};
struct Reconciled {
  records::PublishedIssue issue;
};
struct Conflict {
  std::vector<records::PublishedIssue> matches;
};
using State = std::variant<Pending, Published, Unknown, Reconciled, Conflict>;

json::RecordTable<Published> json_table(json::Tag<Published>) {
  return json::record<Published>("Published", json::field("issue", &Published::issue));
}
json::RecordTable<Unknown> json_table(json::Tag<Unknown>) {
  return json::record<Unknown>("Unknown",
                               json::field("checked_absent", &Unknown::checked_absent));
}
json::RecordTable<Reconciled> json_table(json::Tag<Reconciled>) {
  return json::record<Reconciled>("Reconciled", json::field("issue", &Reconciled::issue));
}
json::RecordTable<Conflict> json_table(json::Tag<Conflict>) {
  return json::record<Conflict>("Conflict", json::field("matches", &Conflict::matches));
}
// The state is chosen by a "kind" member inside the object; Pending has no fields, so it is named
// by its tag alone.
json::InnerTaggedTable<State> json_table(json::Tag<State>) {
  return json::inner_tagged<State>("LegacyV1PublicationState", "kind",
                                   json::unit<Pending>("pending"),
                                   json::fields<Published>("published"),
                                   json::fields<Unknown>("unknown"),
                                   json::fields<Reconciled>("reconciled"),
                                   json::fields<Conflict>("conflict"));
}
}  // namespace legacy_state

// A version-1 draft has every field of the current draft except a failure record, which migrate
// fills in for failed drafts.
struct LegacyV1StoredSpecDraft {
  records::SpecDraftId id;
  records::OutcomeRevision revision;
  std::string locator_store_connection_id;
  grilling::RuntimeSelection runtime;
  std::string source_hash;
  records::SpecDraftTrigger trigger = records::SpecDraftTrigger::kManual;
  records::SpecDraftState state;
  std::uint64_t edit_version = 0;
  std::optional<std::string> title;
  std::optional<std::string> body;
  std::optional<records::SpecContextSnapshotMetadata> context_snapshot;
};

json::RecordTable<LegacyV1StoredSpecDraft> json_table(json::Tag<LegacyV1StoredSpecDraft>) {
  using R = LegacyV1StoredSpecDraft;
  return json::record<R>("LegacyV1StoredSpecDraft", json::field("id", &R::id),
                         json::field("revision", &R::revision),
                         json::field("locatorStoreConnectionId", &R::locator_store_connection_id),
                         json::field("runtime", &R::runtime),
                         json::field("sourceHash", &R::source_hash),
                         json::field("trigger", &R::trigger), json::field("state", &R::state),
                         json::field("editVersion", &R::edit_version),
                         json::field("title", &R::title), json::field("body", &R::body),
                         json::field("contextSnapshot", &R::context_snapshot))
      .strict();
}

// A version-1 intent is bound to a GitHub repository and account login rather than to a general
// destination, and has no source hash, edit version or trigger; migrate takes the first two from
// the draft and sets the trigger itself.
struct LegacyV1PublicationIntent {
  base::Uuid id;
  records::SpecDraftId draft_id;
  records::OutcomeRevision revision;
  config::GitHubRepositoryIdentity repository;
  std::string account_login;
  std::string content_hash;
  std::string marker;
  std::string title;
  std::string body;
  legacy_state::State state;
};

json::RecordTable<LegacyV1PublicationIntent> json_table(json::Tag<LegacyV1PublicationIntent>) {
  using R = LegacyV1PublicationIntent;
  return json::record<R>("LegacyV1PublicationIntent",
                         json::field<config::IdCodec<base::Uuid>>("id", &R::id),
                         json::field("draftId", &R::draft_id),
                         json::field("revision", &R::revision),
                         json::field("repository", &R::repository),
                         json::field("accountLogin", &R::account_login),
                         json::field("contentHash", &R::content_hash),
                         json::field("marker", &R::marker), json::field("title", &R::title),
                         json::field("body", &R::body), json::field("state", &R::state))
      .strict();
}

// A version-1 document has no automatic-publication blocks, so every migrated document starts with
// none.
struct LegacyV1SpecPublicationDocument {
  std::uint32_t version = 0;
  std::vector<LegacyV1StoredSpecDraft> drafts;
  std::vector<LegacyV1PublicationIntent> intents;
};

json::RecordTable<LegacyV1SpecPublicationDocument> json_table(
    json::Tag<LegacyV1SpecPublicationDocument>) {
  using R = LegacyV1SpecPublicationDocument;
  return json::record<R>("LegacyV1SpecPublicationDocument",
                         json::field("version", &R::version), json::field("drafts", &R::drafts),
                         json::field("intents", &R::intents))
      .strict()
      .without_array_form();
}

// Copies the number and URL without checking them; the check that decode_document runs after
// migration tests the URL's shape through valid_artifact.
records::PublishedSpecArtifact github_artifact(const records::PublishedIssue& issue) {
  return artifact_kind::GithubIssue{issue.number, issue.url};
}

// Maps each legacy state to the current state of the same kind. Conflict matches are converted in
// order and duplicates are kept; valid_intent_state later rejects duplicates, and also rejects a
// conflict with fewer than two matches.
records::SpecPublicationIntentState migrate_state(const legacy_state::State& old) {
  struct Visitor {
    records::SpecPublicationIntentState operator()(const legacy_state::Pending&) const {
      return state::Pending{};
    }
    records::SpecPublicationIntentState operator()(const legacy_state::Published& s) const {
      return state::Published{github_artifact(s.issue)};
    }
    records::SpecPublicationIntentState operator()(const legacy_state::Unknown& s) const {
      return state::Unknown{s.checked_absent};
    }
    records::SpecPublicationIntentState operator()(const legacy_state::Reconciled& s) const {
      return state::Reconciled{github_artifact(s.issue)};
    }
    records::SpecPublicationIntentState operator()(const legacy_state::Conflict& s) const {
      state::Conflict conflict;
      for (const auto& issue : s.matches) conflict.matches.push_back(github_artifact(issue));
      return conflict;
    }
  };
  return std::visit(Visitor{}, old);
}

// Moves all drafts first, so each intent can find its draft in the migrated list. Only draft
// lookup and revision agreement are checked here; all other rules are left to the
// validate_document call in decode_document.
std::expected<SpecPublicationDocument, SpecPublicationError> migrate(
    LegacyV1SpecPublicationDocument old) {
  SpecPublicationDocument document;
  for (auto& draft : old.drafts) {
    StoredSpecDraft migrated;
    migrated.id = draft.id;
    migrated.revision = draft.revision;
    migrated.locator_store_connection_id = std::move(draft.locator_store_connection_id);
    migrated.runtime = std::move(draft.runtime);
    migrated.source_hash = std::move(draft.source_hash);
    migrated.trigger = draft.trigger;
    migrated.state = draft.state;
    migrated.edit_version = draft.edit_version;
    migrated.title = std::move(draft.title);
    migrated.body = std::move(draft.body);
    migrated.context_snapshot = std::move(draft.context_snapshot);
    // Version 1 stored no failure reason, so every failed draft gets Unrecorded as its failure.
    if (migrated.is<records::spec_draft_state::Failed>()) {
      migrated.failure = records::spec_draft_failure::Unrecorded{};
    }
    document.drafts.push_back(std::move(migrated));
  }
  for (auto& intent : old.intents) {
    // The scan runs over the whole list instead of stopping at the first hit. A draft id found
    // twice fails the migration, since it would be unclear which draft's hash and edit version to
    // copy.
    const StoredSpecDraft* draft = nullptr;
    for (const auto& candidate : document.drafts) {
      if (candidate.id != intent.draft_id) continue;
      if (draft != nullptr) return std::unexpected(SpecPublicationError::kInvalidRecord);
      draft = &candidate;
    }
    // An intent fails the migration when its draft is missing or when the draft now holds another
    // revision.
    if (draft == nullptr || draft->revision != intent.revision) {
      return std::unexpected(SpecPublicationError::kInvalidRecord);
    }
    StoredSpecPublicationIntent migrated;
    migrated.id = intent.id;
    migrated.draft_id = intent.draft_id;
    migrated.revision = intent.revision;
    // Version-1 intents lacked these fields. Copying them from the draft makes them equal to the
    // draft's values, which valid_intent demands.
    migrated.source_hash = draft->source_hash;
    migrated.edit_version = draft->edit_version;
    migrated.destination.target =
        config::GitHubDestination{std::move(intent.repository), std::move(intent.account_login)};
    // Every migrated intent is recorded as manually triggered, so the store's rearm of a
    // proven-absent manual intent applies to it.
    migrated.trigger = records::spec_publication_trigger::Manual{};
    migrated.content_hash = std::move(intent.content_hash);
    migrated.marker = std::move(intent.marker);
    migrated.title = std::move(intent.title);
    migrated.body = std::move(intent.body);
    migrated.state = migrate_state(intent.state);
    document.intents.push_back(std::move(migrated));
  }
  return document;
}

// --- Checks --------------------------------------------------------------------------------

bool is_ascii_upper_or_digit(char c) { return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

// Accepts only nonempty ASCII digits with no leading zero that fit in 64 bits. "42" passes, while
// "042" and "0" fail on the first character. "18446744073709551616" is one more than the largest
// uint64, so from_chars reports it out of range and it fails.
bool canonical_positive_decimal(std::string_view text) {
  if (text.empty() || text.front() == '0') return false;
  if (!std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return false;
  }
  std::uint64_t value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The end and value tests repeat what the checks above already ensure; a range error is the only
  // failure that can still reach this line.
  return error == std::errc() && end == text.data() + text.size() && value >= 1;
}

// Splits at the first dash. "ENG-12" passes; "eng-12" fails on the lowercase prefix; "-12" fails
// on the empty prefix; "ENG-012" fails on the leading zero; "ENG-1-2" fails because "1-2" contains
// a dash, which is not a digit.
bool valid_linear_identifier(std::string_view identifier) {
  if (identifier.size() > 128) return false;
  const std::size_t dash = identifier.find('-');
  if (dash == std::string_view::npos) return false;
  const std::string_view prefix = identifier.substr(0, dash);
  if (prefix.empty() || !std::all_of(prefix.begin(), prefix.end(), is_ascii_upper_or_digit)) {
    return false;
  }
  return canonical_positive_decimal(identifier.substr(dash + 1));
}

// The URL must already be in the exact form the parser writes back, because href() must reproduce
// it byte for byte. It must use https on kLinearWebHost with no port, credentials, query or
// fragment. Its path segments must be a nonempty workspace, "issue", the issue's own identifier,
// and then one or more further nonempty segments.
bool valid_linear_url(std::string_view url, std::string_view identifier) {
  if (url.size() > 2048) return false;
  auto parsed = net::parse_http_url(url);
  if (!parsed || parsed->href() != url) return false;
  if (parsed->scheme != "https" || parsed->host != kLinearWebHost || parsed->port ||
      parsed->has_credentials() || parsed->query || parsed->fragment) {
    return false;
  }
  const auto& path = parsed->path;
  if (path.size() < 4 || path[0].empty() || path[1] != "issue" || path[2] != identifier) {
    return false;
  }
  return std::all_of(path.begin() + 3, path.end(), [](const auto& s) { return !s.empty(); });
}

// Rules by state. Queued belongs only to draft-on-outcome drafts, with edit version 0, no text and
// no snapshot. Generating and Failed have edit version 0 and no text, and any snapshot they carry
// must be valid. Every other state needs edit version 1 or more, a title and a body that pass
// validate_content, and a snapshot rule set by the harness.
bool valid_draft(const StoredSpecDraft& draft) {
  namespace ds = records::spec_draft_state;
  const bool no_text = !draft.title && !draft.body;
  const bool snapshot_ok = !draft.context_snapshot || draft.context_snapshot->is_valid();
  if (draft.is<ds::Queued>()) {
    return draft.trigger == records::SpecDraftTrigger::kDraftOnOutcome &&
           draft.edit_version == 0 && no_text && !draft.context_snapshot;
  }
  if (draft.is<ds::Generating>() || draft.is<ds::Failed>()) {
    return draft.edit_version == 0 && no_text && snapshot_ok;
  }
  if (draft.edit_version < 1 || !draft.title || !draft.body ||
      !records::validate_content(*draft.title, *draft.body)) {
    return false;
  }
  // A "claude" draft must carry no snapshot and a "codex" draft must carry a valid one; a finished
  // draft with any other harness name fails.
  if (draft.runtime.harness == "claude") return !draft.context_snapshot;
  if (draft.runtime.harness == "codex") {
    return draft.context_snapshot && draft.context_snapshot->is_valid();
  }
  return false;
}

// Pending and Unknown always pass. Published and Reconciled need an artifact that suits the
// destination. Conflict needs at least two artifacts, each valid and all pairwise distinct; the
// pairwise test is quadratic in the match count.
bool valid_intent_state(const config::SpecPublicationDestination& destination,
                        const records::SpecPublicationIntentState& intent_state) {
  if (const auto* published = std::get_if<state::Published>(&intent_state)) {
    return valid_artifact(destination, published->artifact);
  }
  if (const auto* reconciled = std::get_if<state::Reconciled>(&intent_state)) {
    return valid_artifact(destination, reconciled->artifact);
  }
  if (const auto* conflict = std::get_if<state::Conflict>(&intent_state)) {
    const auto& matches = conflict->matches;
    if (matches.size() < 2) return false;
    for (std::size_t i = 0; i < matches.size(); ++i) {
      if (!valid_artifact(destination, matches[i])) return false;
      for (std::size_t j = i + 1; j < matches.size(); ++j) {
        if (matches[i] == matches[j]) return false;
      }
    }
  }
  return true;
}

const StoredSpecDraft* find_draft(const SpecPublicationDocument& document,
                                  const records::SpecDraftId& id) {
  for (const auto& draft : document.drafts) {
    if (draft.id == id) return &draft;
  }
  return nullptr;
}

// The intent must point at a Ready draft and hold that draft's current revision, source hash, edit
// version, title and body. Once a draft has an intent, any change to those values on the draft
// makes the whole document fail the check.
bool valid_intent(const SpecPublicationDocument& document,
                  const StoredSpecPublicationIntent& intent) {
  const StoredSpecDraft* draft = find_draft(document, intent.draft_id);
  if (draft == nullptr || !draft->is<records::spec_draft_state::Ready>()) return false;
  if (intent.revision != draft->revision || intent.source_hash != draft->source_hash ||
      intent.edit_version != draft->edit_version || !draft->title || !draft->body ||
      intent.title != *draft->title || intent.body != *draft->body) {
    return false;
  }
  if (!intent.destination.validate()) return false;
  if (const auto* automatic =
          std::get_if<records::spec_publication_trigger::Automatic>(&intent.trigger)) {
    // A nil authority id on an automatic trigger is refused here, just as claim_pending_intent
    // refuses it.
    if (automatic->authority_id.is_nil()) return false;
  }
  if (!records::validate_content(intent.title, intent.body)) return false;
  // The same size rule as in claim_pending_intent: the body, the marker and two more bytes must
  // fit within kMaxPublishedBodyBytes.
  if (intent.body.size() + intent.marker.size() + 2 > records::kMaxPublishedBodyBytes) {
    return false;
  }
  // The hash and the marker are rebuilt from the intent's own fields, so a stored hash or marker
  // that differs from the derived value fails the check.
  if (intent.content_hash != records::content_hash(intent.revision, intent.title, intent.body)) {
    return false;
  }
  if (intent.marker != marker_for(intent.id, intent.content_hash)) return false;
  return valid_intent_state(intent.destination, intent.state);
}

// A block is allowed only on a Ready draft-on-outcome draft, matching its revision and source
// hash, at edit version 1, with a non-nil authority, a valid destination and a reason that fits
// that destination. It must also have no intents for the draft; claim_pending_intent keeps this
// true by dropping the block in the same write that adds the first intent.
bool valid_block(const SpecPublicationDocument& document,
                 const records::StoredSpecAutomaticPublicationBlock& block) {
  const StoredSpecDraft* draft = find_draft(document, block.draft_id);
  if (draft == nullptr || !draft->is<records::spec_draft_state::Ready>() ||
      draft->trigger != records::SpecDraftTrigger::kDraftOnOutcome) {
    return false;
  }
  if (block.revision != draft->revision || block.source_hash != draft->source_hash ||
      block.edit_version != 1 || block.authority_id.is_nil() || !block.destination.validate() ||
      !records::reason_fits(block.reason, block.destination)) {
    return false;
  }
  return std::none_of(document.intents.begin(), document.intents.end(),
                      [&](const auto& intent) { return intent.draft_id == block.draft_id; });
}

// Checks drafts first, then intents, then blocks, and stops at the first failure. The per-intent
// and per-block checks look drafts up again, so they rely on the draft pass having already passed.
bool document_valid(const SpecPublicationDocument& document) {
  if (document.version != kDocumentVersion) return false;
  std::set<records::SpecDraftId> draft_ids;
  std::vector<records::OutcomeRevision> revisions;
  for (const auto& draft : document.drafts) {
    if (!valid_draft(draft)) return false;
    if (!draft_ids.insert(draft.id).second) return false;
    // Revisions must be unique across drafts, so draft_for_revision in the store finds at most one
    // draft. The linear search makes this pass quadratic in the number of drafts.
    if (std::find(revisions.begin(), revisions.end(), draft.revision) != revisions.end()) {
      return false;
    }
    revisions.push_back(draft.revision);
    if (base::is_blank(draft.locator_store_connection_id) || base::is_blank(draft.source_hash)) {
      return false;
    }
  }
  std::set<base::Uuid> intent_ids;
  // Keyed by draft and destination key: one draft may hold intents for several destinations, but
  // never two intents whose destinations share a key.
  std::set<std::pair<records::SpecDraftId, std::string>> destinations;
  for (const auto& intent : document.intents) {
    if (find_draft(document, intent.draft_id) == nullptr) return false;
    if (!intent_ids.insert(intent.id).second) return false;
    if (!destinations.emplace(intent.draft_id, destination_key(intent.destination)).second) {
      return false;
    }
    if (!valid_intent(document, intent)) return false;
  }
  std::set<records::SpecDraftId> blocked;
  for (const auto& block : document.automatic_blocks) {
    if (find_draft(document, block.draft_id) == nullptr) return false;
    if (!blocked.insert(block.draft_id).second) return false;
    if (!valid_block(document, block)) return false;
  }
  return true;
}

}  // namespace

// A version-2 text without "automaticBlocks" reads as a document with an empty block list.
json::RecordTable<SpecPublicationDocument> json_table(json::Tag<SpecPublicationDocument>) {
  using R = SpecPublicationDocument;
  return json::record<R>("SpecPublicationDocument", json::field("version", &R::version),
                         json::field("drafts", &R::drafts), json::field("intents", &R::intents),
                         json::field("automaticBlocks", &R::automatic_blocks).or_default())
      .strict()
      .without_array_form();
}

// Any failure of the private-directory setup becomes kStorageFailure, and the underlying reason is
// dropped.
std::expected<std::filesystem::path, SpecPublicationError> prepare_owned_directory(
    const std::filesystem::path& config_dir) {
  auto folder = config::private_config::prepare_private_directory(config_dir / kFolderName);
  if (!folder) return std::unexpected(SpecPublicationError::kStorageFailure);
  return *folder;
}

// The private-config verdict is reduced to kStorageFailure.
std::expected<void, SpecPublicationError> reject_unsafe_file_target(
    const std::filesystem::path& path) {
  if (!config::private_config::reject_unsafe_file_target(path)) {
    return std::unexpected(SpecPublicationError::kStorageFailure);
  }
  return {};
}

// Works on an already-open descriptor; a refusal becomes kStorageFailure.
std::expected<void, SpecPublicationError> harden_private_file(int fd) {
  if (!config::private_config::harden_private_file(fd)) {
    return std::unexpected(SpecPublicationError::kStorageFailure);
  }
  return {};
}

// Routes the text by its version field. Text that cannot be parsed gives kUnreadableDocument.
// Version 2 is returned unchecked with migrated false. Version 1 is parsed with the legacy layout,
// migrated and checked, and comes back with migrated true. Any other version, such as 0 or 3,
// gives kInvalidRecord.
std::expected<DecodedDocument, SpecPublicationError> decode_document(std::string_view text) {
  auto envelope = json::read_text<VersionEnvelope>(text);
  if (!envelope) return std::unexpected(SpecPublicationError::kUnreadableDocument);
  if (envelope->version == kDocumentVersion) {
    auto document = json::read_text<SpecPublicationDocument>(text);
    if (!document) return std::unexpected(SpecPublicationError::kUnreadableDocument);
    return DecodedDocument{std::move(*document), false};
  }
  if (envelope->version != 1) return std::unexpected(SpecPublicationError::kInvalidRecord);
  auto legacy = json::read_text<LegacyV1SpecPublicationDocument>(text);
  if (!legacy) return std::unexpected(SpecPublicationError::kUnreadableDocument);
  // Repeats the version test on the full legacy parse, so the migration runs only on a text whose
  // full layout also reads as version 1.
  if (legacy->version != 1) return std::unexpected(SpecPublicationError::kInvalidRecord);
  auto migrated = migrate(std::move(*legacy));
  if (!migrated) return std::unexpected(migrated.error());
  // Only a migrated document is checked here. A version-2 document is checked by the caller, as
  // SpecPublicationStore::open does right after decoding.
  TRY(validate_document(*migrated));
  return DecodedDocument{std::move(*migrated), true};
}

std::expected<void, SpecPublicationError> validate_document(
    const SpecPublicationDocument& document) {
  if (!document_valid(document)) return std::unexpected(SpecPublicationError::kInvalidRecord);
  return {};
}

std::string encode_document(const SpecPublicationDocument& document) {
  // Only text that is not UTF-8 makes the writer fail, and the check refuses no such text, so
  // an empty result never reaches the disk through save().
  return json::to_pretty(document).value_or(std::string());
}

// Checks the document first, so one that breaks a rule is never written. lstat does not follow a
// final symbolic link, so a folder path that is itself a link, or that is not a directory, gives
// kStorageFailure.
std::expected<void, SpecPublicationError> save(const std::filesystem::path& folder,
                                               const SpecPublicationDocument& document) {
  if (auto valid = validate_document(document); !valid) return valid;
  struct stat info {};
  if (::lstat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
    return std::unexpected(SpecPublicationError::kStorageFailure);
  }
  auto bytes = json::to_pretty(document);
  // A serialization failure is reported as kInvalidRecord rather than as a storage failure.
  if (!bytes) return std::unexpected(SpecPublicationError::kInvalidRecord);
  if (!config::private_config::save_private_json_with(folder, kDocumentFileName, *bytes, true)) {
    return std::unexpected(SpecPublicationError::kStorageFailure);
  }
  return {};
}

// valid_intent rebuilds this marker from the stored id and hash and compares it with the stored
// marker, so any change to the format here makes every existing intent fail the check.
std::string marker_for(const base::Uuid& intent_id, std::string_view content_hash) {
  std::string marker(records::kMarkerOpening);
  marker += intent_id.to_string();
  marker += ':';
  marker += content_hash;
  marker += " -->";
  return marker;
}

bool valid_artifact(const config::SpecPublicationDestination& destination,
                    const records::PublishedSpecArtifact& artifact) {
  if (const auto* github = std::get_if<config::GitHubDestination>(&destination.target)) {
    const auto* issue = std::get_if<artifact_kind::GithubIssue>(&artifact);
    return issue != nullptr && issue->number != 0 &&
           issue->url == "https://" + github->repository.host + "/" +
                             github->repository.name_with_owner + "/issues/" +
                             std::to_string(issue->number);
  }
  const auto* issue = std::get_if<artifact_kind::LinearIssue>(&artifact);
  return issue != nullptr && config::valid_destination_id(issue->id) &&
         valid_linear_identifier(issue->identifier) &&
         valid_linear_url(issue->url, issue->identifier);
}

// Takes the intent by value so it can move out the destination, trigger and state.
ExistingSpecPublication existing_observation(StoredSpecPublicationIntent intent) {
  return {intent.id, intent.draft_id, std::move(intent.destination), std::move(intent.trigger),
          std::move(intent.state)};
}

// A GitHub key uses only the host and the repository node id, so destinations that differ only in
// name_with_owner or account share a key. A Linear key joins the store connection, team, API
// origin and actor.
std::string destination_key(const config::SpecPublicationDestination& destination) {
  if (const auto* github = std::get_if<config::GitHubDestination>(&destination.target)) {
    return "github:" + github->repository.host + ":" + github->repository.node_id;
  }
  const auto& linear = std::get<config::LinearDestination>(destination.target);
  return "linear:" + linear.store_connection_id + ":" + linear.team_id + ":" + linear.api_origin +
         ":" + linear.actor_id;
}

}  // namespace tarnwick::spec_publication::persistence
