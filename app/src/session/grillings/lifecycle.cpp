// Where a Grilling stands rather than what it says: pinned on this machine, archived or restored
// and deleted in its store, moved to another store; and the detail view of one Grilling. The
// store and the Grilling decide who may archive, restore or delete; the runtime checks the
// request against this machine first, and for a move also who authors each copy.

#include <algorithm>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "base/try.h"
#include "session/grillings/grillings.h"
#include "session/grillings/projection.h"
#include "store/migration.h"

namespace tarnwick::session {

namespace {

// Set as the delete answer's local_cleanup_warning when the Grilling is gone from its store but
// its pin could not be removed from the settings.
constexpr std::string_view kPinCleanupWarning =
    "The Grilling was deleted, but Tarnwick could not remove its machine-local pin.";

// Wraps a StoreError as a session Store error, so a refusal made here reaches the caller in the
// same shape as one the store itself returns.
GrillingCommandError store_refusal(store::StoreError error) {
  return GrillingCommandError::from_session(session_error::Store{std::move(error)});
}

// The same error the store gives for an id it does not hold.
GrillingCommandError not_found(const grilling::GrillingId& id) {
  return store_refusal(store::StoreError::grilling_not_found(id));
}

// Carries the held Grilling's author, also when the mismatch found is the destination author's.
GrillingCommandError not_author(std::string author) {
  return store_refusal(store::StoreError::from_domain(
      grilling::GrillingError::not_grilling_author(std::move(author))));
}

}  // namespace

RuntimeResult<void> Grillings::refuse_while_running_here(std::string_view store_connection_id,
                                                         const grilling::GrillingId& id,
                                                         store::StoreError refusal) {
  // Empty when this process runs no Drive of the Grilling in that store; then nothing here refuses
  // and the store alone decides.
  const std::optional<grilling::DriveId> running = recovery_.running_in(store_connection_id, id);
  if (!running) return {};
  // A Drive superseded since no longer holds its Grilling back, as the stores judge it.
  auto located = connected_.session().get_grilling(store_connection_id, id);
  // A failed read or a missing Grilling falls through to the refusal, so doubt keeps the Grilling
  // held back.
  if (located && *located) {
    const auto& drives = (*located)->grilling.drives;
    const auto drive = std::ranges::find(drives, *running, &grilling::Drive::id);
    // Only a Drive that is found and marked superseded lifts the refusal; a running id absent from
    // the Grilling's drives still refuses.
    if (drive != drives.end() && drive->superseded) return {};
  }
  return std::unexpected(store_refusal(std::move(refusal)));
}

// Looks the Grilling up first, so only one its store holds can be pinned; a read failure is passed
// on as the session's error, an absent Grilling as not found.
RuntimeResult<void> Grillings::pin_grilling(const contract::PinGrillingRequest& request) {
  TRY(session::require_active_store(settings_, request.store_connection_id));
  const grilling::GrillingId id{request.grilling_id};
  auto located = connected_.session().get_grilling(request.store_connection_id, id);
  if (!located) return std::unexpected(GrillingCommandError::from_session(located.error()));
  if (!*located) return std::unexpected(not_found(id));
  // The pin lives in the workspace settings; a failed save of them answers configuration_failed.
  if (!settings_.pin_grilling(id)) return std::unexpected(configuration_failed());
  return {};
}

// Apart from the active-store rule nothing is checked, and the store is never read.
RuntimeResult<void> Grillings::unpin_grilling(const contract::UnpinGrillingRequest& request) {
  TRY(session::require_active_store(settings_, request.store_connection_id));
  if (!settings_.unpin_grilling(grilling::GrillingId{request.grilling_id})) {
    return std::unexpected(configuration_failed());
  }
  return {};
}

RuntimeResult<void> Grillings::archive_grilling(const contract::ArchiveGrillingRequest& request) {
  TRY(session::require_active_store(settings_, request.store_connection_id));
  const std::size_t position = TRY(connected_.connected_store(request.store_connection_id));
  const grilling::GrillingId id{request.grilling_id};
  // Checked after the store is known to be connected and before the store's own archive, so a run
  // going on here refuses even where the store shows the Drive Interrupted.
  TRY(refuse_while_running_here(
      request.store_connection_id, id,
      store::StoreError::from_domain(grilling::GrillingError{
          grilling::GrillingErrorKind::kArchiveWhileDriveRunning, std::nullopt, {}})));
  return from_store(connected_.session().store_at(position).archive_grilling(id));
}

RuntimeResult<void> Grillings::restore_grilling(const contract::RestoreGrillingRequest& request) {
  TRY(session::require_active_store(settings_, request.store_connection_id));
  const std::size_t position = TRY(connected_.connected_store(request.store_connection_id));
  // Unlike archive and delete, no check for a run going on here is made; the store alone decides.
  return from_store(connected_.session().store_at(position).restore_grilling(
      grilling::GrillingId{request.grilling_id}));
}

RuntimeResult<contract::DeleteGrillingResponse> Grillings::delete_grilling(
    const contract::DeleteGrillingRequest& request) {
  TRY(session::require_active_store(settings_, request.store_connection_id));
  const std::size_t position = TRY(connected_.connected_store(request.store_connection_id));
  const grilling::GrillingId id{request.grilling_id};
  // The same order as archive, with the store's own deletion refusal, so both paths give the
  // caller one error.
  TRY(refuse_while_running_here(request.store_connection_id, id,
                                store::StoreError::deletion_drive_running(id)));
  // From here the receipt's id, not the request's, names the Grilling in the answer and in the
  // unpin.
  const store::DeletionReceipt receipt =
      TRY(from_store(connected_.session().store_at(position).delete_grilling(id)));

  contract::DeleteGrillingResponse response;
  response.store_connection_id = request.store_connection_id;
  response.grilling_id = receipt.grilling_id.to_string();
  response.deletion = project_deletion_policy(receipt.mode);
  // The Grilling is gone from its store whatever happens to the pin.
  if (!settings_.unpin_grilling(receipt.grilling_id)) {
    // The delete still succeeds; the caller only sees the warning.
    response.local_cleanup_warning = std::string(kPinCleanupWarning);
  }
  return response;
}

RuntimeResult<contract::GrillingDto> Grillings::detail(
    const contract::GrillingLocationRequest& request) {
  TRY(session::require_active_store(settings_, request.store_connection_id));
  const grilling::GrillingId id{request.grilling_id};
  auto located = connected_.session().get_grilling(request.store_connection_id, id);
  if (!located) return std::unexpected(GrillingCommandError::from_session(located.error()));
  if (!*located) return std::unexpected(not_found(id));
  const grilling::Grilling& g = (*located)->grilling;

  // With no user known for the store, the projection gets no current user.
  const auto user = connected_.session().store_user(request.store_connection_id);
  const std::optional<std::string_view> current_user =
      user ? std::optional<std::string_view>(*user) : std::nullopt;

  // Readiness takes the lease into account: while the runner is out on a lease the session's
  // runner reports no connection.
  const ReadinessMap readiness =
      readiness_of(connected_.session(), g, connected_.capability_chain(), connected_.leased());
  return project_grilling(**located, current_user, readiness,
                          connected_.session().authority_locations());
}

RuntimeResult<contract::MigrationResponse> Grillings::migrate(
    const contract::MigrateGrillingRequest& request) {
  TRY(session::require_active_store(settings_, request.source_store_connection_id));
  // Refused before either store is looked up; it also keeps the two positions given to two_mut
  // from naming one connection twice.
  if (request.source_store_connection_id == request.destination_store_connection_id) {
    return std::unexpected(store_refusal(store::StoreError::same_store()));
  }
  const std::size_t source = TRY(connected_.connected_store(request.source_store_connection_id));
  const std::size_t destination =
      TRY(connected_.connected_store(request.destination_store_connection_id));
  // Two mutable stores at once, the Grilling read from one and written to the other.
  auto [from, to] = GrillingSession::two_mut(connected_.session().stores(), source, destination);
  const grilling::GrillingId id{request.grilling_id};

  // Authorship decides whose application runs the Grilling's paid Drives: nobody but its author
  // may move it, nor hand the moved copy to anyone but the destination's own user.
  const std::optional<grilling::Grilling> held = TRY(from_store(from.get_grilling(id)));
  if (!held) return std::unexpected(not_found(id));
  // Both sides must hold: for example a source author matching the source's actor but a
  // destination_author other than the destination's actor is still refused.
  if (held->author != from.connection().actor.stable_id ||
      request.destination_author != to.connection().actor.stable_id) {
    return std::unexpected(not_author(held->author));
  }
  // Checked only after authorship, so a non-author is told so even while a Drive runs here.
  TRY(refuse_while_running_here(request.source_store_connection_id, id,
                                store::StoreError::migration_drive_running(id)));

  const store::MigrationReceipt receipt =
      TRY(from_store(store::migrate_grilling(from, to, id, request.destination_author)));
  // Only for a source store others also write: the move is noted in recovery with the
  // destination's authority and the current time in Unix seconds.
  if (from.written_by_others()) {
    recovery_.retired(KeptRetire{request.source_store_connection_id, id,
                                 request.destination_store_connection_id,
                                 to.connection().authority_id, unix_seconds_now()});
  }

  // All drafts on one copy and one save: a failure leaves every draft where it was.
  const auto& document = spec_publications_.document();
  // A commit happens only if some draft of the moved Grilling still points elsewhere; with two
  // drafts, one already on the destination and one on the source, this is true and both are set
  // below.
  const bool rebinds = std::ranges::any_of(document.drafts, [&](const auto& draft) {
    return draft.revision.grilling_id == receipt.grilling_id &&
           draft.locator_store_connection_id != receipt.destination_connection_id;
  });
  if (rebinds) {
    // Changes go to a copy of the document, so a failed commit leaves the held document as it was.
    auto changed = document;
    for (auto& draft : changed.drafts) {
      if (draft.revision.grilling_id == receipt.grilling_id) {
        draft.locator_store_connection_id = receipt.destination_connection_id;
      }
    }
    if (!spec_publications_.commit(std::move(changed))) {
      // The move itself already happened and is not undone; only the drafts keep their old store.
      return std::unexpected(configuration_failed());
    }
  }

  // Ids and connection ids come from the migration receipt rather than from the request.
  return contract::MigrationResponse{receipt.grilling_id.to_string(), receipt.source_connection_id,
                                     receipt.destination_connection_id};
}

}  // namespace tarnwick::session
