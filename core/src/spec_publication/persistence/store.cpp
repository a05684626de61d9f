/*
 * Keeps the spec-publication document in memory for a process that holds an exclusive flock on the
 * lock file, and writes each change through save before adopting it. open prepares the folder,
 * takes the lock, loads or creates the document, checks it and settles interrupted work, saving
 * again when anything was recovered or migrated. Each change copies document_, edits the copy and
 * commits it: save checks and writes the copy, and only after that succeeds does the copy replace
 * document_. Drafts go from Queued to Generating to Ready or Failed, and from Failed back to
 * Generating. Intents go from Pending to Published or Unknown, and from Unknown to Reconciled,
 * Conflict or proven absence, from which a manual intent can be rearmed.
 */
#include "spec_publication/persistence/store.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <utility>

#include "base/unicode.h"
#include "config/private_config.h"

namespace tarnwick::spec_publication::persistence {

namespace ds = records::spec_draft_state;
namespace is = records::spec_publication_intent_state;
namespace trig = records::spec_publication_trigger;
using records::SpecDraftId;
using records::StoredSpecDraft;
using records::StoredSpecPublicationIntent;

namespace {

// Lets helpers that return different expected types share one error return.
std::unexpected<SpecPublicationError> fail(SpecPublicationError error) {
  return std::unexpected(error);
}

StoredSpecDraft* find_draft(SpecPublicationDocument& document, const SpecDraftId& id) {
  for (auto& draft : document.drafts) {
    if (draft.id == id) return &draft;
  }
  return nullptr;
}

StoredSpecPublicationIntent* find_intent(SpecPublicationDocument& document, const base::Uuid& id) {
  for (auto& intent : document.intents) {
    if (intent.id == id) return &intent;
  }
  return nullptr;
}

// Compares the whole trigger variant value.
bool same_trigger(const records::SpecPublicationTrigger& a,
                  const records::SpecPublicationTrigger& b) {
  return a == b;
}

// Settles what an earlier run left half done; answers whether anything changed.
bool recover_interrupted_work(SpecPublicationDocument& document) {
  bool changed = false;
  // A pending intent may already have been sent before the run stopped, so it becomes Unknown with
  // absence unchecked, which reconciliation_target accepts. A generating draft becomes Failed with
  // an Interrupted reason, which retry_failed_draft_with_context can restart.
  for (auto& intent : document.intents) {
    if (std::holds_alternative<is::Pending>(intent.state)) {
      intent.state = is::Unknown{false};
      changed = true;
    }
  }
  for (auto& draft : document.drafts) {
    if (draft.is<ds::Generating>()) {
      draft.state = ds::Failed{};
      draft.failure = records::spec_draft_failure::Interrupted{};
      changed = true;
    }
  }
  return changed;
}

// Refuses an unsafe target, opens without following a link, creates the file as 0600 if missing
// and hardens it. LOCK_NB makes a second holder fail at once with kStorageFailure instead of
// waiting; only an interrupted call is retried.
std::expected<base::UniqueFd, SpecPublicationError> take_lock(const std::filesystem::path& path) {
  if (auto safe = reject_unsafe_file_target(path); !safe) return fail(safe.error());
  base::UniqueFd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (!fd.valid()) return fail(SpecPublicationError::kStorageFailure);
  if (auto hardened = harden_private_file(fd.get()); !hardened) return fail(hardened.error());
  int locked;
  do {
    locked = ::flock(fd.get(), LOCK_EX | LOCK_NB);
  } while (locked != 0 && errno == EINTR);
  // The descriptor closes on this return, which frees it without a lock held.
  if (locked != 0) return fail(SpecPublicationError::kStorageFailure);
  return fd;
}

}  // namespace

std::expected<SpecPublicationStore, SpecPublicationError> SpecPublicationStore::open(
    const std::filesystem::path& config_dir) {
  // The folder comes first because the lock file lives inside it.
  auto folder = prepare_owned_directory(config_dir);
  if (!folder) return fail(folder.error());
  // Closing the descriptor on any failure below releases the lock again.
  auto lock = take_lock(*folder / kLockFileName);
  if (!lock) return fail(lock.error());

  const std::filesystem::path document_path = *folder / kDocumentFileName;
  // The document path is checked only after the lock is held, so the check and the read that
  // follows are not raced by another store.
  if (auto safe = reject_unsafe_file_target(document_path); !safe) return fail(safe.error());
  auto file = config::private_config::open_private_json(document_path);
  if (!file) return fail(SpecPublicationError::kStorageFailure);

  SpecPublicationDocument document;
  bool migrated = false;
  // With no document file, an empty version-2 document is written at once, so the file exists from
  // this point on.
  if (!*file) {
    if (auto saved = save(*folder, document); !saved) return fail(saved.error());
  } else {
    auto text = (*file)->read_all();
    // The handle is released before decoding and before any save below replaces the file.
    file->reset();
    if (!text) return fail(SpecPublicationError::kStorageFailure);
    auto decoded = decode_document(*text);
    if (!decoded) return fail(decoded.error());
    document = std::move(decoded->document);
    migrated = decoded->migrated;
  }
  // Catches a version-2 document, which decode_document does not check; a migrated document is
  // checked a second time here.
  if (auto valid = validate_document(document); !valid) return fail(valid.error());
  // Recovery runs after the check. Its outcomes, Unknown intents and Failed drafts with no text,
  // still pass the check inside the save that follows.
  const bool recovered = recover_interrupted_work(document);
  if (recovered || migrated) {
    if (auto saved = save(*folder, document); !saved) return fail(saved.error());
  }
  return SpecPublicationStore(std::move(*folder), std::move(document), std::move(*lock));
}

SpecPublicationStore::~SpecPublicationStore() {
  // Releases the flock only when the store still holds a valid descriptor.
  if (lock_.valid()) (void)::flock(lock_.get(), LOCK_UN);
}

// Returns a pointer into document_. Every commit move-assigns a new document into document_, so
// pointers from this lookup and the ones below must not be kept across any change.
const StoredSpecDraft* SpecPublicationStore::draft(const SpecDraftId& id) const {
  for (const auto& draft : document_.drafts) {
    if (draft.id == id) return &draft;
  }
  return nullptr;
}

// document_valid keeps revisions unique, so at most one draft can match.
const StoredSpecDraft* SpecPublicationStore::draft_for_revision(
    const records::OutcomeRevision& revision) const {
  for (const auto& draft : document_.drafts) {
    if (draft.revision == revision) return &draft;
  }
  return nullptr;
}

const StoredSpecPublicationIntent* SpecPublicationStore::intent(const base::Uuid& id) const {
  for (const auto& intent : document_.intents) {
    if (intent.id == id) return &intent;
  }
  return nullptr;
}

// Intents in document order; the pointers carry the same lifetime rule as draft().
SpecPublicationIntentHistory SpecPublicationStore::publication_history_for_draft(
    const SpecDraftId& id) const {
  SpecPublicationIntentHistory history;
  for (const auto& intent : document_.intents) {
    if (intent.draft_id == id) history.push_back(&intent);
  }
  return history;
}

// Returns nothing once the draft has any intent. Otherwise it returns a block only if the block
// matches the draft's current revision, source hash and edit version.
const records::StoredSpecAutomaticPublicationBlock*
SpecPublicationStore::current_automatic_publication_block_for_draft(const SpecDraftId& id) const {
  const StoredSpecDraft* found = draft(id);
  if (found == nullptr || !publication_history_for_draft(id).empty()) return nullptr;
  for (const auto& block : document_.automatic_blocks) {
    if (block.draft_id == id && block.revision == found->revision &&
        block.source_hash == found->source_hash && block.edit_version == found->edit_version) {
      return &block;
    }
  }
  return nullptr;
}

// Only an Unknown intent can be reconciled. The returned copy of its identity fields is what
// reconcile_claimed later compares field by field against the stored intent.
std::expected<records::SpecPublicationReconciliationTarget, SpecPublicationError>
SpecPublicationStore::reconciliation_target(const base::Uuid& intent_id) const {
  const StoredSpecPublicationIntent* found = intent(intent_id);
  if (found == nullptr) return fail(SpecPublicationError::kIntentNotFound);
  if (!std::holds_alternative<is::Unknown>(found->state)) {
    return fail(SpecPublicationError::kStateConflict);
  }
  return records::SpecPublicationReconciliationTarget{
      found->id,         found->draft_id,    found->revision,     found->source_hash,
      found->edit_version, found->destination, found->trigger, found->content_hash,
      found->marker};
}

// document_ changes only after a successful save, so a failed write leaves memory exactly as it
// was.
std::expected<void, SpecPublicationError> SpecPublicationStore::commit(
    SpecPublicationDocument changed) {
  if (auto saved = save(folder_, changed); !saved) return saved;
  document_ = std::move(changed);
  return {};
}

// The callback edits a draft inside a copy of the document. An error from the callback, or a
// failed save, leaves document_ untouched.
std::expected<void, SpecPublicationError> SpecPublicationStore::change_draft(
    const SpecDraftId& id,
    const std::function<std::expected<void, SpecPublicationError>(StoredSpecDraft&)>& change) {
  SpecPublicationDocument copy = document_;
  StoredSpecDraft* target = find_draft(copy, id);
  if (target == nullptr) return fail(SpecPublicationError::kDraftNotFound);
  if (auto changed = change(*target); !changed) return changed;
  return commit(std::move(copy));
}

// When the revision already has a draft, only its locator is rebound, which may write, and
// Existing is returned. Otherwise a new draft starts Queued for draft-on-outcome triggers and
// Generating for all others. valid_draft forbids a snapshot on a Queued draft, so passing one with
// a draft-on-outcome trigger makes the commit fail with kInvalidRecord.
std::expected<ClaimGeneration, SpecPublicationError>
SpecPublicationStore::claim_generation_with_context(
    std::string locator_store_connection_id, records::OutcomeRevision revision,
    grilling::RuntimeSelection runtime, std::string source_hash,
    records::SpecDraftTrigger trigger,
    std::optional<records::SpecContextSnapshotMetadata> context_snapshot) {
  if (const StoredSpecDraft* existing = draft_for_revision(revision)) {
    const SpecDraftId id = existing->id;
    if (auto rebound = rebind_draft_locator(id, std::move(locator_store_connection_id));
        !rebound) {
      return fail(rebound.error());
    }
    return claim_generation::Existing{id};
  }
  // Matches the nonblank rule in document_valid and refuses before anything is written.
  if (base::is_blank(source_hash)) return fail(SpecPublicationError::kInvalidRecord);
  StoredSpecDraft draft;
  draft.id = SpecDraftId::make();
  draft.revision = revision;
  draft.locator_store_connection_id = std::move(locator_store_connection_id);
  draft.runtime = std::move(runtime);
  draft.source_hash = std::move(source_hash);
  draft.trigger = trigger;
  draft.state = trigger == records::SpecDraftTrigger::kDraftOnOutcome
                    ? records::SpecDraftState(ds::Queued{})
                    : records::SpecDraftState(ds::Generating{});
  draft.context_snapshot = std::move(context_snapshot);
  const SpecDraftId id = draft.id;
  SpecPublicationDocument copy = document_;
  copy.drafts.push_back(std::move(draft));
  if (auto saved = commit(std::move(copy)); !saved) return fail(saved.error());
  return claim_generation::Created{id};
}

// Moves a Queued draft-on-outcome draft to Generating and attaches the snapshot; a draft in any
// other state gives kStateConflict.
std::expected<void, SpecPublicationError> SpecPublicationStore::begin_queued_generation_with_context(
    const SpecDraftId& id, std::optional<records::SpecContextSnapshotMetadata> context_snapshot) {
  return change_draft(id, [&](StoredSpecDraft& draft) -> std::expected<void, SpecPublicationError> {
    if (!draft.is<ds::Queued>() || draft.trigger != records::SpecDraftTrigger::kDraftOnOutcome) {
      return fail(SpecPublicationError::kStateConflict);
    }
    draft.state = ds::Generating{};
    draft.context_snapshot = std::move(context_snapshot);
    return {};
  });
}

std::expected<void, SpecPublicationError> SpecPublicationStore::begin_queued_generation(
    const SpecDraftId& id) {
  return begin_queued_generation_with_context(id, std::nullopt);
}

std::expected<void, SpecPublicationError> SpecPublicationStore::complete_draft(
    const SpecDraftId& id, std::string title, std::string body) {
  // A missing draft is reported before any content error.
  if (draft(id) == nullptr) return fail(SpecPublicationError::kDraftNotFound);
  // Content is normalized and checked outside the callback, and the callback then moves the
  // normalized title and body in.
  auto content = records::normalize_and_validate_draft_content(title, body);
  if (!content) return fail(content.error());
  return change_draft(id, [&](StoredSpecDraft& draft) -> std::expected<void, SpecPublicationError> {
    if (!draft.is<ds::Generating>()) return fail(SpecPublicationError::kStateConflict);
    draft.state = ds::Ready{};
    // The first finished text is edit version 1, the only version that
    // record_automatic_publication_block accepts.
    draft.edit_version = 1;
    draft.title = std::move(content->title);
    draft.body = std::move(content->body);
    draft.failure.reset();
    return {};
  });
}

std::expected<void, SpecPublicationError> SpecPublicationStore::fail_draft(
    const SpecDraftId& id, records::SpecDraftFailure failure) {
  // Only a Generating draft can fail; the failure reason replaces any earlier one.
  return change_draft(id, [&](StoredSpecDraft& draft) -> std::expected<void, SpecPublicationError> {
    if (!draft.is<ds::Generating>()) return fail(SpecPublicationError::kStateConflict);
    draft.state = ds::Failed{};
    draft.failure = std::move(failure);
    return {};
  });
}

std::expected<void, SpecPublicationError> SpecPublicationStore::retry_failed_draft_with_context(
    const SpecDraftId& id, std::optional<records::SpecContextSnapshotMetadata> context_snapshot) {
  // Clears the text, the edit version and the failure, because valid_draft requires a Generating
  // draft to have no text and edit version 0.
  return change_draft(id, [&](StoredSpecDraft& draft) -> std::expected<void, SpecPublicationError> {
    if (!draft.is<ds::Failed>()) return fail(SpecPublicationError::kStateConflict);
    draft.state = ds::Generating{};
    draft.edit_version = 0;
    draft.title.reset();
    draft.body.reset();
    draft.failure.reset();
    draft.context_snapshot = std::move(context_snapshot);
    return {};
  });
}

std::expected<void, SpecPublicationError> SpecPublicationStore::rebind_draft_locator(
    const SpecDraftId& id, std::string locator_store_connection_id) {
  const StoredSpecDraft* found = draft(id);
  if (found == nullptr) return fail(SpecPublicationError::kDraftNotFound);
  // An unchanged locator returns success without writing the file.
  if (found->locator_store_connection_id == locator_store_connection_id) return {};
  return change_draft(id, [&](StoredSpecDraft& draft) -> std::expected<void, SpecPublicationError> {
    draft.locator_store_connection_id = std::move(locator_store_connection_id);
    return {};
  });
}

// Returns true when the block is recorded. It returns false, with nothing written, when the draft
// already has a block or any intent. A bad destination, a nil authority or an unfitting reason
// give an error. So does a draft that is not Ready and draft-on-outcome at edit version 1 with the
// block's revision and source hash.
std::expected<bool, SpecPublicationError> SpecPublicationStore::record_automatic_publication_block(
    records::StoredSpecAutomaticPublicationBlock block) {
  if (auto valid = records::validate_destination(block.destination); !valid) {
    return fail(valid.error());
  }
  if (block.authority_id.is_nil() || !records::reason_fits(block.reason, block.destination)) {
    return fail(SpecPublicationError::kInvalidRecord);
  }
  const StoredSpecDraft* found = draft(block.draft_id);
  if (found == nullptr) return fail(SpecPublicationError::kDraftNotFound);
  if (block.edit_version != 1 || !found->is<ds::Ready>() ||
      found->trigger != records::SpecDraftTrigger::kDraftOnOutcome ||
      found->revision != block.revision || found->source_hash != block.source_hash ||
      found->edit_version != 1) {
    return fail(SpecPublicationError::kStateConflict);
  }
  const bool blocked =
      std::any_of(document_.automatic_blocks.begin(), document_.automatic_blocks.end(),
                  [&](const auto& existing) { return existing.draft_id == block.draft_id; });
  if (blocked || !publication_history_for_draft(block.draft_id).empty()) return false;
  SpecPublicationDocument copy = document_;
  copy.automatic_blocks.push_back(std::move(block));
  if (auto saved = commit(std::move(copy)); !saved) return fail(saved.error());
  return true;
}

// Looks at the draft's intent history. With no intents it creates a Pending intent. With one
// intent it returns that intent or rearms it. With two or more it reports a conflict.
std::expected<SpecPublicationClaim, SpecPublicationError> SpecPublicationStore::claim_pending_intent(
    const SpecDraftId& draft_id, config::SpecPublicationDestination destination,
    records::SpecPublicationTrigger trigger) {
  if (auto valid = records::validate_destination(destination); !valid) {
    return fail(valid.error());
  }
  const auto* automatic = std::get_if<trig::Automatic>(&trigger);
  if (automatic != nullptr && automatic->authority_id.is_nil()) {
    return fail(SpecPublicationError::kInvalidRecord);
  }
  const StoredSpecDraft* found = draft(draft_id);
  if (found == nullptr) return fail(SpecPublicationError::kDraftNotFound);
  if (!found->is<ds::Ready>()) return fail(SpecPublicationError::kDraftNotReady);
  // An automatic claim is refused while the draft is blocked; a manual claim goes ahead and
  // removes the block below.
  if (automatic != nullptr &&
      std::any_of(document_.automatic_blocks.begin(), document_.automatic_blocks.end(),
                  [&](const auto& block) { return block.draft_id == draft_id; })) {
    return fail(SpecPublicationError::kStateConflict);
  }

  const SpecPublicationIntentHistory history = publication_history_for_draft(draft_id);
  if (history.empty()) {
    if (!found->title || !found->body) return fail(SpecPublicationError::kInvalidRecord);
    if (auto valid = records::validate_content(*found->title, *found->body); !valid) {
      return fail(valid.error());
    }
    StoredSpecPublicationIntent intent;
    // The hash and the marker are derived exactly as valid_intent derives them again on every
    // save.
    intent.id = base::Uuid::new_v4();
    intent.content_hash = records::content_hash(found->revision, *found->title, *found->body);
    intent.marker = marker_for(intent.id, intent.content_hash);
    // Tested before anything is written. With the 124-byte marker the header describes, the body
    // may be at most kMaxPublishedBodyBytes minus 126 bytes.
    if (found->body->size() + intent.marker.size() + 2 > records::kMaxPublishedBodyBytes) {
      return fail(SpecPublicationError::kInvalidContent);
    }
    intent.draft_id = draft_id;
    intent.revision = found->revision;
    intent.source_hash = found->source_hash;
    intent.edit_version = found->edit_version;
    intent.destination = std::move(destination);
    intent.trigger = std::move(trigger);
    intent.title = *found->title;
    intent.body = *found->body;
    intent.state = is::Pending{};

    SpecPublicationDocument copy = document_;
    // Drops the draft's blocks in the same write that adds the intent, since valid_block rejects a
    // block on a draft that has intents.
    std::erase_if(copy.automatic_blocks,
                  [&](const auto& block) { return block.draft_id == draft_id; });
    copy.intents.push_back(intent);
    if (auto saved = commit(std::move(copy)); !saved) return fail(saved.error());
    return spec_publication_claim::Claimed{
        records::SpecPublicationClaimMaker::make(std::move(intent))};
  }

  if (history.size() == 1) {
    const StoredSpecPublicationIntent& existing = *history.front();
    // Any difference in destination, trigger, revision, hashes, edit version or text makes this a
    // different publication, and the existing intent is reported as a conflict.
    const bool same_publication =
        existing.destination == destination && same_trigger(existing.trigger, trigger) &&
        existing.revision == found->revision && existing.source_hash == found->source_hash &&
        existing.edit_version == found->edit_version && found->title &&
        existing.title == *found->title && found->body && existing.body == *found->body;
    if (!same_publication) {
      return spec_publication_claim::HistoricalConflict{draft_id, {existing.id}};
    }
    // Only a manual intent whose absence reconciliation has proven goes back to Pending. Any other
    // same publication is returned as an observation, with nothing written.
    const bool rearm = std::holds_alternative<trig::Manual>(existing.trigger) &&
                       existing.state == records::SpecPublicationIntentState(is::Unknown{true});
    if (!rearm) return spec_publication_claim::Existing{existing_observation(existing)};
    StoredSpecPublicationIntent rearmed = existing;
    rearmed.state = is::Pending{};
    if (auto saved = replace_stored_intent(rearmed); !saved) return fail(saved.error());
    return spec_publication_claim::Claimed{
        records::SpecPublicationClaimMaker::make(std::move(rearmed))};
  }

  // Two or more intents are always reported as a conflict, listing every intent id in document
  // order.
  spec_publication_claim::HistoricalConflict conflict{draft_id, {}};
  for (const auto* intent : history) conflict.intent_ids.push_back(intent->id);
  return conflict;
}

std::expected<StoredSpecPublicationIntent, SpecPublicationError>
SpecPublicationStore::settle_claimed(records::CompletedSpecPublicationDispatch completed) {
  // Settles only a Pending intent whose destination and content hash match the dispatch.
  const StoredSpecPublicationIntent* found = intent(completed.settlement.intent_id);
  if (found == nullptr) return fail(SpecPublicationError::kIntentNotFound);
  if (!std::holds_alternative<is::Pending>(found->state) ||
      found->destination != completed.settlement.destination ||
      found->content_hash != completed.settlement.content_hash) {
    return fail(SpecPublicationError::kStateConflict);
  }
  StoredSpecPublicationIntent settled = *found;
  // An artifact that does not suit the destination is treated like a missing one: the intent
  // becomes Unknown with absence unchecked, so reconciliation can search for it.
  if (completed.artifact && valid_artifact(settled.destination, *completed.artifact)) {
    settled.state = is::Published{std::move(*completed.artifact)};
  } else {
    settled.state = is::Unknown{false};
  }
  return settle_stored_after_dispatch(std::move(settled));
}

// Never fails, so the caller always gets a state that matches memory. When the first save fails,
// that state is Unknown even if a valid artifact came back.
StoredSpecPublicationIntent SpecPublicationStore::settle_stored_after_dispatch(
    StoredSpecPublicationIntent settled) {
  if (replace_stored_intent(settled)) return settled;
  // Something was sent, so memory must not keep claiming "pending": keep it uncertain here so
  // it can be reconciled, and try the file once more. If that fails too the file still holds
  // pending, which the next open turns into unknown.
  settled.state = is::Unknown{false};
  // Edits document_ directly, without commit, so memory keeps the uncertain state even if the save
  // below also fails.
  if (StoredSpecPublicationIntent* held = find_intent(document_, settled.id)) *held = settled;
  (void)save(folder_, document_);
  return settled;
}

std::expected<StoredSpecPublicationIntent, SpecPublicationError>
SpecPublicationStore::reconcile_claimed(records::CompletedSpecPublicationReconciliation completed) {
  const auto& target = completed.target;
  // Every identity field in the target must still match the stored Unknown intent; otherwise the
  // answer is kStateConflict.
  const StoredSpecPublicationIntent* found = intent(target.intent_id);
  if (found == nullptr) return fail(SpecPublicationError::kIntentNotFound);
  if (!std::holds_alternative<is::Unknown>(found->state) || found->draft_id != target.draft_id ||
      found->revision != target.revision || found->source_hash != target.source_hash ||
      found->edit_version != target.edit_version || found->destination != target.destination ||
      !same_trigger(found->trigger, target.trigger) ||
      found->content_hash != target.content_hash || found->marker != target.marker) {
    return fail(SpecPublicationError::kStateConflict);
  }
  // With no match list the intent is returned as stored, and nothing is written.
  if (!completed.matches) return *found;
  auto& matches = *completed.matches;
  // Every match must suit the destination and all must be distinct, which is the same rule
  // valid_intent_state applies to a conflict.
  for (std::size_t i = 0; i < matches.size(); ++i) {
    if (!valid_artifact(found->destination, matches[i])) {
      return fail(SpecPublicationError::kInvalidRecord);
    }
    for (std::size_t j = i + 1; j < matches.size(); ++j) {
      if (matches[i] == matches[j]) return fail(SpecPublicationError::kInvalidRecord);
    }
  }
  StoredSpecPublicationIntent changed = *found;
  // One match gives Reconciled and several give Conflict. No match proves absence, and that is
  // recorded only for manual intents.
  if (matches.size() == 1) {
    changed.state = is::Reconciled{std::move(matches.front())};
  } else if (matches.size() > 1) {
    changed.state = is::Conflict{std::move(matches)};
  } else if (std::holds_alternative<trig::Manual>(changed.trigger)) {
    changed.state = is::Unknown{true};
  } else {
    // Only a manual intent may be sent again, so proven absence changes nothing for the others.
    return changed;
  }
  if (auto saved = replace_stored_intent(changed); !saved) return fail(saved.error());
  return changed;
}

// Replaces by id inside a copy and commits it, so a failed save leaves document_ as it was.
std::expected<void, SpecPublicationError> SpecPublicationStore::replace_stored_intent(
    StoredSpecPublicationIntent replacement) {
  SpecPublicationDocument copy = document_;
  StoredSpecPublicationIntent* target = find_intent(copy, replacement.id);
  if (target == nullptr) return fail(SpecPublicationError::kIntentNotFound);
  *target = std::move(replacement);
  return commit(std::move(copy));
}

}  // namespace tarnwick::spec_publication::persistence
