/*
 * Implements GrillingStore's operations on stored Grillings: listings filtered by authority and
 * lifecycle, creation, answer and claim application, Drive runs and recovery after a restart.
 * Every single-Grilling change goes through change_grilling, which refreshes, loads, changes a
 * private copy and persists it only when it differs from what was loaded; most operations reach it
 * through mutate, which checks authority first and turns domain errors into StoreErrors. Drive
 * runs are captured as OwnRun values by start_run and settled later by finish_run or restore_run.
 * Recovery marks Running Drives of Grillings this connection authored as interrupted, unless this
 * process still runs one of their Drives, and collects the resulting OwnRuns in interrupted_.
 */
#include "store/grilling_store.h"

#include <algorithm>
#include <iterator>
#include <set>
#include <string>
#include <type_traits>
#include <utility>

#include "base/hash.h"
#include "base/try.h"

namespace tarnwick::store {

using grilling::Grilling;

namespace {

// Checks that the store may change the Grilling and lets `change` run one Grilling operation on
// it with the store's actor; the store writes it only when the operation succeeded. `change` takes
// (Grilling&, actor), yields a GrillingResult, and may run more than once: what it yields last is
// what was written.
template <class Change, class T = typename std::invoke_result_t<Change, Grilling&,
                                                                const std::string&>::value_type>
StoreResult<T> mutate(GrillingStore& store, const grilling::GrillingId& id, Change&& change) {
  // Read once, before the change starts, so every operation run by this change sees the same
  // actor.
  const std::string actor = store.current_author();
  using Kept = std::conditional_t<std::is_void_v<T>, bool, std::optional<T>>;
  // For a void operation only a flag is set; otherwise the optional holds the operation's value
  // until it can be returned after the write.
  Kept yielded{};
  // The authority check runs on the copy change_grilling has just loaded, so it judges the store's
  // current state rather than an earlier read.
  TRY(store.change_grilling(id, [&](Grilling& working) -> StoreResult<void> {
    TRY(validate_active(working, store.connection()));
    auto result = change(working, actor);
    // Returning an error here makes change_grilling return before persisting, so a failed
    // operation writes nothing.
    if (!result) return std::unexpected(StoreError::from_domain(std::move(result).error()));
    if constexpr (std::is_void_v<T>) {
      yielded = true;
    } else {
      yielded = std::move(*result);
    }
    return {};
  }));
  if constexpr (std::is_void_v<T>) {
    return {};
  } else {
    // change_grilling succeeds only once the lambda has passed the assignment, so `yielded` holds
    // a value here; if the operation left the Grilling unchanged, the value is still returned
    // though nothing was written.
    return std::move(*yielded);
  }
}

grilling::GrillingResult<void> record_usage(Grilling& g, const std::string& actor,
                                            const grilling::DriveId& drive_id,
                                            std::optional<grilling::DriveUsageReport> usage) {
  // No report counts as success, so the Drive operation that follows still runs.
  if (!usage) return {};
  return g.record_drive_usage(actor, drive_id, std::move(*usage));
}

// The reason validate_active gives for a refusal is dropped; only pass or fail is kept.
bool authoritative_here(const Grilling& g, const StoreConnection& connection) {
  return validate_active(g, connection).has_value();
}

}  // namespace

// Scans threads, then questions, then answers, and returns the first match; the pointer refers
// into `grilling` and is only usable while that Grilling is not changed. Returns nullptr when no
// answer has the id.
const grilling::AnswerSubmission* find_submission(const Grilling& grilling,
                                                  const grilling::AnswerSubmissionId& id) {
  for (const auto& thread : grilling.threads) {
    for (const auto& question : thread.questions) {
      for (const auto& answer : question.answers) {
        if (answer.id == id) return &answer;
      }
    }
  }
  return nullptr;
}

StoreResult<grilling::SubmissionReceipt> GrillingStore::append_answer_submission_atomically(
    const grilling::GrillingId& id, const grilling::AnswerSubmissionId& submission_id,
    const grilling::DriveId& proposed_drive_id, const grilling::QuestionTurnRef& turn,
    std::string answerer, std::string_view body) {
  // The body is copied into an AnswerResponse whose second member is empty, then takes the same
  // path as a full response.
  return append_answer_response_atomically(id, submission_id, proposed_drive_id, turn,
                                           std::move(answerer),
                                           grilling::AnswerResponse{std::string(body), {}});
}

StoreResult<std::optional<Grilling>> GrillingStore::get_grilling(const grilling::GrillingId& id) {
  // Loads without calling refresh_for_change first, which change_grilling and require_active do.
  return load_grilling(id);
}

namespace {

// Private copies of listed Grillings, for callers that change what they hold.
std::vector<Grilling> copies_of(const std::vector<SharedGrilling>& shared) {
  std::vector<Grilling> copies;
  copies.reserve(shared.size());
  // Each element is a full copy, so changing it leaves the shared instance seen by other holders
  // untouched.
  for (const SharedGrilling& g : shared) copies.push_back(*g);
  return copies;
}

}  // namespace

StoreResult<std::vector<SharedGrilling>> GrillingStore::load_all_shared_grillings() {
  std::vector<Grilling> all = TRY(load_all_grillings());
  std::vector<SharedGrilling> shared;
  shared.reserve(all.size());
  // Each loaded Grilling is moved into a shared const instance, so callers of the shared listings
  // read it without further copies; a load error returns before any is built.
  for (Grilling& g : all) shared.push_back(std::make_shared<const Grilling>(std::move(g)));
  return shared;
}

StoreResult<std::vector<SharedGrilling>> GrillingStore::list_authoritative_shared_grillings() {
  std::vector<SharedGrilling> all = TRY(load_all_shared_grillings());
  // Keeps only Grillings that validate_active accepts for this connection, in their listed order.
  std::erase_if(all,
                [&](const SharedGrilling& g) { return !authoritative_here(*g, connection()); });
  return all;
}

StoreResult<std::vector<SharedGrilling>> GrillingStore::list_active_shared_grillings() {
  std::vector<SharedGrilling> all = TRY(list_authoritative_shared_grillings());
  std::erase_if(all, [](const SharedGrilling& g) {
    // Active means authoritative here and kActive; list_archived_grillings applies the same
    // authority filter with kArchived.
    return g->lifecycle != grilling::GrillingLifecycle::kActive;
  });
  return all;
}

StoreResult<std::vector<Grilling>> GrillingStore::list_authoritative_grillings() {
  const std::vector<SharedGrilling> kept = TRY(list_authoritative_shared_grillings());
  return copies_of(kept);
}

StoreResult<std::vector<Grilling>> GrillingStore::list_active_grillings() {
  const std::vector<SharedGrilling> kept = TRY(list_active_shared_grillings());
  return copies_of(kept);
}

StoreResult<std::vector<Grilling>> GrillingStore::list_archived_grillings() {
  std::vector<SharedGrilling> kept = TRY(list_authoritative_shared_grillings());
  std::erase_if(kept, [](const SharedGrilling& g) {
    return g->lifecycle != grilling::GrillingLifecycle::kArchived;
  });
  return copies_of(kept);
}

StoreResult<Grilling> GrillingStore::create_grilling(CreateGrilling request) {
  Grilling created =
      Grilling::new_with_id(request.id, std::move(request.brief), current_author(),
                            std::move(request.runtime_selection), connection().authority_id);
  // The new Grilling is built before this check; a duplicate id returns grilling_already_exists
  // and nothing is persisted.
  const std::optional<Grilling> existing = TRY(load_grilling(request.id));
  if (existing) return std::unexpected(StoreError::grilling_already_exists(request.id));
  TRY(persist_grilling(created));
  return created;
}

StoreResult<void> GrillingStore::archive_grilling(const grilling::GrillingId& id) {
  // Like every mutate call, an archive that leaves the Grilling unchanged is reported as success
  // without a write.
  return mutate(*this, id, [](Grilling& g, const std::string& actor) { return g.archive(actor); });
}

StoreResult<void> GrillingStore::restore_grilling(const grilling::GrillingId& id) {
  return mutate(*this, id, [](Grilling& g, const std::string& actor) { return g.restore(actor); });
}

namespace {

// An id that only `label`, the submission id and `index` decide.
base::Uuid derived_id(std::string_view label, const grilling::AnswerSubmissionId& submission_id,
                      std::size_t index) {
  std::string input(label);
  // The NUL bytes separate label, id text and index, so different triples cannot join into the
  // same input unless a part itself contains a NUL.
  input += '\0';
  input += submission_id.to_string();
  input += '\0';
  input += std::to_string(index);
  return base::Uuid::derived_v4(input);
}

}  // namespace

StoreResult<grilling::SubmissionReceipt> GrillingStore::submit_answer(
    const grilling::GrillingId& id, const grilling::QuestionTurnRef& turn, AnswerInput answer,
    std::optional<grilling::AnswerSubmissionId> submission_id) {
  grilling::DriveId proposed_drive_id;
  // With a caller-given submission id, resending the same submission reproduces the same Drive and
  // file ids. Attachments 0 and 1 get ids from ("tarnwick answer file", id, 0) and (…, 1), while
  // the Drive uses another label, so its id differs from attachment 0 even at index 0.
  if (submission_id) {
    proposed_drive_id = grilling::DriveId{derived_id("tarnwick answer drive", *submission_id, 0)};
    for (std::size_t i = 0; i < answer.attachments.size(); ++i) {
      // Overwrites any id the attachment arrived with; without a submission id the attachments
      // keep theirs.
      answer.attachments[i].id =
          grilling::FileAttachmentId{derived_id("tarnwick answer file", *submission_id, i)};
    }
  } else {
    // Two separate draws, in this order: the submission id first.
    submission_id = grilling::AnswerSubmissionId::make();
    proposed_drive_id = grilling::DriveId::make();
  }
  // Both branches leave `submission_id` set, so the dereference holds; the answerer is always this
  // connection's actor.
  return append_answer_submission_with_attachments_atomically(AnswerSubmissionRequest{
      current_author(), std::move(answer.response), std::move(answer.attachments), id, turn,
      *submission_id, proposed_drive_id});
}

StoreResult<void> GrillingStore::select_answer(const grilling::GrillingId& id,
                                               const grilling::AnswerSubmissionId& submission_id) {
  return mutate(*this, id, [&](Grilling& g, const std::string& actor) {
    return g.select_answer(actor, submission_id);
  });
}

StoreResult<grilling::QuestionTurnRef> GrillingStore::claim_thread(
    const grilling::GrillingId& id, const grilling::QuestionThreadId& thread_id) {
  // The claimant is this connection's actor id, the same value recovers compares against a
  // Grilling's author.
  return claim_current_question_atomically(id, thread_id, current_author());
}

StoreResult<void> GrillingStore::update_runtime_selection(const grilling::GrillingId& id,
                                                          grilling::RuntimeSelection selection) {
  return mutate(*this, id, [&](Grilling& g, const std::string& actor) {
    return g.update_runtime_selection(actor, selection);
  });
}

StoreResult<grilling::DriveId> GrillingStore::drive_again(const grilling::GrillingId& id,
                                                          const grilling::QuestionTurnRef& turn) {
  return mutate(*this, id,
                [&](Grilling& g, const std::string& actor) { return g.drive_again(actor, turn); });
}

StoreResult<grilling::DriveId> GrillingStore::redrive_outcome(const grilling::GrillingId& id,
                                                              std::optional<std::string> guidance) {
  return mutate(*this, id, [&](Grilling& g, const std::string& actor) {
    return g.redrive_outcome(actor, guidance);
  });
}

StoreResult<grilling::DriveSnapshot> GrillingStore::start_drive(const grilling::GrillingId& id,
                                                                const grilling::DriveId& drive_id) {
  // Only the snapshot is returned; the rest of the OwnRun is dropped, so callers of start_drive
  // hold nothing to pass to finish_run.
  OwnRun run = TRY(start_run(id, drive_id));
  return std::move(run.snapshot);
}

StoreResult<OwnRun> GrillingStore::start_run(const grilling::GrillingId& id,
                                             const grilling::DriveId& drive_id) {
  return mutate(*this, id,
                [&](Grilling& g, const std::string& actor) -> grilling::GrillingResult<OwnRun> {
                  // An unknown Drive id fails here with a domain error, which mutate turns into a
                  // StoreError with nothing written.
                  const auto index = TRY(g.drive_index(drive_id));
                  // `asked` and `after` are read before start_drive changes the Drive, so the
                  // OwnRun records the Drive as it stood before this start.
                  grilling::AskedDrive asked = grilling::asked_drive(g, index);
                  std::optional<grilling::DriveRunId> after = current_run(asked.drive);
                  grilling::DriveSnapshot snapshot = TRY(g.start_drive(actor, drive_id));
                  // Read after start_drive, this is the run the start made current; the index
                  // found beforehand is reused. The sixth field, the run end that interrupt_listed
                  // sets to Interrupted, starts empty here.
                  return OwnRun{id,
                                drive_id,
                                *current_run(g.drives[index]),
                                std::move(after),
                                std::move(snapshot),
                                std::nullopt,
                                std::nullopt,
                                std::move(asked)};
                });
}

StoreResult<void> GrillingStore::finish_run(const OwnRun& run) {
  return change_grilling(run.grilling_id, [&](Grilling& g) -> StoreResult<void> {
    TRY(validate_active(g, connection()));
    const grilling::Restoration restoration =
        restore(g, current_author(), run, grilling::Merge::kFirstSave);
    // Any standing other than kOverridden succeeds and lets change_grilling write what restore
    // changed; kOverridden returns an error, so nothing is written.
    if (restoration.standing != Standing::kOverridden) return {};
    // The restoration's own refusal is reported when it has one, else a kDriveStatusMismatch error
    // with empty remaining fields.
    return std::unexpected(StoreError::from_domain(restoration.refusal.value_or(
        grilling::GrillingError{grilling::GrillingErrorKind::kDriveStatusMismatch, {}, {}})));
  });
}

namespace {

// What `restore` found, the last time the store ran it; kOverridden changes nothing.
template <class Own, class... Actor>
StoreResult<Standing> restore_in(GrillingStore& store, const Own& own, const Actor&... actor) {
  // Stays kHolds only if the lambda runs; a refresh or load failure, or a missing Grilling,
  // returns that error instead.
  Standing standing = Standing::kHolds;
  TRY(store.change_grilling(own.grilling_id, [&](Grilling& g) -> StoreResult<void> {
    // A Grilling no longer active here is reported as kOverridden with the copy untouched, so
    // change_grilling writes nothing.
    if (!validate_active(g, store.connection())) {
      standing = Standing::kOverridden;
      return {};
    }
    // restore_run passes the author and restore_claim passes no actor, so the two reach different
    // restore overloads.
    standing = restore(g, actor..., own).standing;
    return {};
  }));
  return standing;
}

}  // namespace

StoreResult<Standing> GrillingStore::restore_run(const OwnRun& run) {
  return restore_in(*this, run, current_author());
}

StoreResult<Standing> GrillingStore::restore_claim(const OwnClaim& claim) {
  return restore_in(*this, claim);
}

StoreResult<void> GrillingStore::change_grilling(const grilling::GrillingId& id,
                                                 const GrillingChange& change) {
  // Refreshing before the load makes the change apply to the store's latest state rather than to
  // an earlier read.
  TRY(refresh_for_change());
  std::optional<Grilling> loaded = TRY(load_grilling(id));
  if (!loaded) return std::unexpected(StoreError::grilling_not_found(id));
  // The change works on a copy; if it fails, the function returns before persisting, so the stored
  // Grilling stays as it was.
  Grilling working = *loaded;
  TRY(change(working));
  // A change that succeeds but alters nothing causes no write and still reports success.
  if (working == *loaded) return {};
  return persist_grilling(working);
}

StoreResult<void> GrillingStore::complete_drive(
    const grilling::GrillingId& id, const grilling::DriveId& drive_id, grilling::DriveResult result,
    std::optional<grilling::DriveUsageReport> usage) {
  return mutate(*this, id,
                [&](Grilling& g, const std::string& actor) -> grilling::GrillingResult<void> {
                  // Usage is recorded first on the same copy; if recording fails, completion is
                  // not attempted, and if completion fails, the recorded usage is discarded with
                  // the unpersisted copy.
                  if (auto recorded = record_usage(g, actor, drive_id, usage); !recorded) {
                    return recorded;
                  }
                  return g.complete_drive(actor, drive_id, result);
                });
}

StoreResult<void> GrillingStore::cancel_drive_with_usage(
    const grilling::GrillingId& id, const grilling::DriveId& drive_id,
    std::optional<grilling::DriveUsageReport> usage) {
  return mutate(*this, id,
                [&](Grilling& g, const std::string& actor) -> grilling::GrillingResult<void> {
                  // Same order as complete_drive: usage is written only together with a successful
                  // cancel.
                  if (auto recorded = record_usage(g, actor, drive_id, usage); !recorded) {
                    return recorded;
                  }
                  return g.cancel_drive(actor, drive_id);
                });
}

StoreResult<void> GrillingStore::fail_drive(
    const grilling::GrillingId& id, const grilling::DriveId& drive_id, std::string message,
    std::optional<std::string> reason, std::optional<grilling::DriveUsageReport> usage) {
  return mutate(*this, id,
                [&](Grilling& g, const std::string& actor) -> grilling::GrillingResult<void> {
                  // Same order again: usage and the failure with its message and reason are
                  // written together or not at all.
                  if (auto recorded = record_usage(g, actor, drive_id, usage); !recorded) {
                    return recorded;
                  }
                  return g.fail_drive_with_reason(actor, drive_id, message, reason);
                });
}

StoreResult<grilling::DriveId> GrillingStore::retry_drive(const grilling::GrillingId& id,
                                                          const grilling::DriveId& drive_id) {
  return mutate(*this, id, [&](Grilling& g, const std::string& actor) {
    return g.retry_drive(actor, drive_id);
  });
}

StoreResult<void> GrillingStore::reopen_thread(const grilling::GrillingId& id,
                                               const grilling::QuestionThreadId& thread_id) {
  return mutate(*this, id, [&](Grilling& g, const std::string& actor) {
    return g.reopen_thread(actor, thread_id);
  });
}

bool GrillingStore::recovers(const Grilling& g) const {
  // All three must hold: a Grilling authoritative in this store but authored by another actor, for
  // example, is not recovered here.
  return std::holds_alternative<grilling::store_copy_state::Authoritative>(g.copy_state) &&
         g.authoritative_store == connection().authority_id &&
         g.author == connection().actor.stable_id;
}

namespace {

// The Grilling's Running Drives as the runs they are; of `named` only, when given.
std::vector<DriveRun> running_of(const Grilling& g, const std::vector<DriveRun>* named = nullptr) {
  std::vector<DriveRun> out;
  for (const grilling::Drive& drive : g.drives) {
    // Drives in any status other than Running are skipped.
    if (!std::holds_alternative<grilling::drive_status::Running>(drive.status)) continue;
    DriveRun run{drive.id, current_run(drive)};
    // The whole DriveRun is compared, Drive id and run, so a Drive that has since started a
    // different run no longer matches its named entry.
    if (named == nullptr || std::ranges::find(*named, run) != named->end()) {
      out.push_back(std::move(run));
    }
  }
  return out;
}

bool holds_any(const Grilling& g, std::span<const grilling::DriveId> drives) {
  // An empty `drives` span makes this false.
  return std::ranges::any_of(g.drives, [&](const grilling::Drive& d) {
    return std::ranges::find(drives, d.id) != drives.end();
  });
}

}  // namespace

DrivesByGrilling GrillingStore::running_drives(std::span<const Grilling> grillings) const {
  DrivesByGrilling out;
  for (const Grilling& g : grillings) {
    // Only Grillings this connection recovers, and only those with a Running Drive, get an entry,
    // so every listed vector is non-empty.
    if (!recovers(g)) continue;
    if (auto running = running_of(g); !running.empty()) out.emplace(g.id, std::move(running));
  }
  return out;
}

GrillingStore::InterruptPass GrillingStore::interrupt_listed(
    const std::vector<SharedGrilling>& listed, DrivesByGrilling wanted,
    std::span<const grilling::DriveId> running_here, bool stop_at_failure) {
  // The Grillings the last listing left out for Answers it could not read.
  const auto unread_now = [&] {
    std::set<grilling::GrillingId> ids;
    for (const Grilling& g : unread_left_out_grillings()) ids.insert(g.id);
    return ids;
  };
  std::set<grilling::GrillingId> unread = unread_now();
  // What a named Grilling needs: nothing more (it is gone, not this store's to recover, or none of
  // its named runs still runs), a wait (it was not read, or it holds a Drive this process runs),
  // or the write of its named runs still Running.
  enum class Need { kNothing, kWait, kWrite };
  const auto need = [&](const Grilling* g, const grilling::GrillingId& id,
                        const std::vector<DriveRun>& named) {
    // A null Grilling was absent from the listing: wait if it was left out as unread, otherwise it
    // is gone.
    if (g == nullptr) return unread.contains(id) ? Need::kWait : Need::kNothing;
    if (!recovers(*g) || g->lifecycle == grilling::GrillingLifecycle::kArchived) {
      return Need::kNothing;
    }
    // The named runs are matched again against this Grilling, so runs that have ended or been
    // replaced no longer count.
    if (running_of(*g, &named).empty()) return Need::kNothing;
    return holds_any(*g, running_here) ? Need::kWait : Need::kWrite;
  };
  const auto in = [](const std::vector<SharedGrilling>& list, const grilling::GrillingId& id) {
    const auto found = std::ranges::find(list, id, [](const SharedGrilling& g) { return g->id; });
    // The raw pointer stays usable only while `list` holds its shared instance.
    return found == list.end() ? nullptr : found->get();
  };

  InterruptPass pass;
  bool writes = false;
  // Each kept vector is moved into pass.left, so `wanted` holds only moved-from vectors
  // afterwards.
  for (auto& [id, named] : wanted) {
    const Need needed = need(in(listed, id), id, named);
    if (needed == Need::kNothing) continue;
    writes = writes || needed == Need::kWrite;
    pass.left.emplace(id, std::move(named));
  }
  // When nothing needs a write, the refresh and reload are skipped and only the waiting entries
  // are returned.
  if (!writes) return pass;
  // Written from the store as it is now, not as it was last read.
  if (auto refreshed = refresh_for_change(); !refreshed) {
    // A failed refresh or reload returns every kept entry still left, with the error in
    // pass.failure.
    pass.failure = std::move(refreshed).error();
    return pass;
  }
  auto current = load_all_shared_grillings();
  if (!current) {
    pass.failure = std::move(current).error();
    return pass;
  }
  // What is left unread is what this listing says, not the one before it.
  unread = unread_now();
  // In listing order, so that a pass that stops at a failure wrote what came before it.
  for (const SharedGrilling& g : *current) {
    // Grillings not kept above are skipped; kept ones missing from this listing are settled by the
    // final erase_if.
    const auto entry = pass.left.find(g->id);
    if (entry == pass.left.end()) continue;
    const Need needed = need(g.get(), g->id, entry->second);
    // Waiting entries stay in pass.left.
    if (needed == Need::kWait) continue;
    if (needed == Need::kWrite) {
      const std::vector<DriveRun>& named = entry->second;
      std::uint64_t count = 0;
      std::vector<OwnRun> interrupted;
      auto written = change_grilling(g->id, [&](Grilling& now) -> StoreResult<void> {
        // Reset on each run of the lambda, so only the values from the run whose copy is written
        // count.
        count = 0;
        interrupted.clear();
        // Checked again on the copy change_grilling has just loaded after another refresh; if
        // either check fails, the copy stays unchanged, the count stays 0 and nothing is written.
        if (!recovers(now) || holds_any(now, running_here)) return {};
        std::vector<grilling::DriveId> drives;
        for (const DriveRun& run : running_of(now, &named)) {
          drives.push_back(run.drive_id);
          // The Drive came from now.drives, so its index is found.
          const grilling::Drive& drive = now.drives[*now.drive_index(run.drive_id)];
          // A Drive with no current run is still interrupted, as its id is in `drives`, but yields
          // no OwnRun.
          if (!run.run) continue;
          interrupted.push_back(
              OwnRun{now.id, run.drive_id, *run.run, std::nullopt,
                     std::get<grilling::drive_status::Running>(drive.status).snapshot,
                     grilling::run_end::Interrupted{}, std::nullopt});
        }
        // When the domain reports no Drive interrupted, no OwnRuns are recorded for this Grilling.
        count = now.interrupt_running_drives(drives);
        if (count == 0) interrupted.clear();
        return {};
      });
      if (!written) {
        // Only the first failure is kept. When stopping, this entry and any later ones stay in
        // pass.left; otherwise this entry stays and the pass goes on.
        if (!pass.failure) pass.failure = std::move(written).error();
        if (stop_at_failure) return pass;
        continue;
      }
      pass.interrupted += count;
      // OwnRuns join interrupted_ only after their write succeeded.
      std::ranges::move(interrupted, std::back_inserter(interrupted_));
    }
    // Reached both after a successful write and when the Grilling now needs nothing, so either way
    // its entry is done.
    pass.left.erase(entry);
  }
  // Entries still left are judged against the fresh listing: one whose Grilling has vanished and
  // is not unread becomes kNothing and is dropped, while one whose write failed still needs a
  // write and stays.
  std::erase_if(pass.left, [&](const auto& entry) {
    return need(in(*current, entry.first), entry.first, entry.second) == Need::kNothing;
  });
  return pass;
}

DrivesByGrilling GrillingStore::interrupt_drives(DrivesByGrilling wanted,
                                                 std::span<const grilling::DriveId> running_here) {
  // An empty request loads nothing.
  if (wanted.empty()) return wanted;
  auto listed = load_all_shared_grillings();
  // When the listing cannot be loaded, every requested entry is returned as still outstanding.
  if (!listed) return wanted;
  // Failures do not stop this pass; what is returned are the entries still waiting or whose write
  // failed.
  return interrupt_listed(*listed, std::move(wanted), running_here, false).left;
}

StoreResult<std::uint64_t> GrillingStore::recover_interrupted_drives(
    std::span<const grilling::DriveId> running_here) {
  const std::vector<SharedGrilling> listed = TRY(load_all_shared_grillings());
  DrivesByGrilling wanted;
  for (const SharedGrilling& g : listed) {
    if (!recovers(*g)) continue;
    // Same selection as running_drives, but over the shared listing.
    if (auto running = running_of(*g); !running.empty()) wanted.emplace(g->id, std::move(running));
  }
  InterruptPass pass = interrupt_listed(listed, std::move(wanted), running_here, true);
  // Writes made before the failure stay written and their OwnRuns stay in interrupted_, but their
  // count is not returned.
  if (pass.failure) return std::unexpected(std::move(*pass.failure));
  // A Grilling the last listing could not read may hold a Running Drive as well: the store is
  // not recovered until it has been read, whatever the others came to.
  if (auto unread = unread_left_out()) return std::unexpected(std::move(*unread));
  return pass.interrupted;
}

StoreResult<Grilling> GrillingStore::require_active(const grilling::GrillingId& id) {
  // Refreshes, loads and checks authority in that order, so the returned copy reflects the store's
  // latest state and is active here.
  TRY(refresh_for_change());
  std::optional<Grilling> loaded = TRY(load_grilling(id));
  if (!loaded) return std::unexpected(StoreError::grilling_not_found(id));
  TRY(validate_active(*loaded, connection()));
  return std::move(*loaded);
}

// Also the author that create_grilling records, so Grillings this connection creates are ones it
// recovers.
std::string GrillingStore::current_author() const { return connection().actor.stable_id; }

StoreResult<grilling::SubmissionReceipt> GrillingStore::apply_answer(
    Grilling& grilling, const StoreConnection& connection, AnswerSubmissionRequest request) {
  TRY(validate_active(grilling, connection));
  // A submission already held is ingested again at its own order: the same one answers the
  // receipt it first got and changes nothing, any other is a conflict.
  const grilling::AnswerSubmission* held = find_submission(grilling, request.submission_id);
  // held->order is read as an argument, before ingest changes the Grilling the pointer refers
  // into.
  auto receipt = held == nullptr
                     ? grilling.append_answer_response_with_attachments(
                           request.submission_id, request.proposed_drive_id, request.turn,
                           std::move(request.answerer), std::move(request.response),
                           std::move(request.attachments))
                     : grilling.ingest_answer_response_with_attachments(
                           request.submission_id, request.proposed_drive_id, request.turn,
                           std::move(request.answerer), std::move(request.response),
                           std::move(request.attachments), held->order);
  if (!receipt) return std::unexpected(StoreError::from_domain(std::move(receipt).error()));
  return std::move(*receipt);
}

StoreResult<grilling::QuestionTurnRef> GrillingStore::apply_claim(
    Grilling& grilling, const StoreConnection& connection,
    const grilling::QuestionThreadId& thread_id, std::string_view claimant) {
  TRY(validate_active(grilling, connection));
  // The claimant is copied into an owned string for the domain call; any refusal is turned into a
  // StoreError.
  auto turn = grilling.claim_current_question(thread_id, std::string(claimant));
  if (!turn) return std::unexpected(StoreError::from_domain(std::move(turn).error()));
  return *turn;
}

}  // namespace tarnwick::store
