#pragma once

// What the interface sees of spec publication: the command errors of store and repository
// failures, and the interface records of revisions, repositories, destinations, intents and the
// outcomes of confirmation and reconciliation. Pure functions; only the reconciliation result can
// fail.

#include <span>
#include <vector>

#include "config/workspace_settings.h"
#include "contract/contract.h"
#include "session/grillings/session.h"
#include "session/spec_publication/services.h"
#include "spec_publication/persistence/store.h"
#include "spec_publication/records/error.h"
#include "spec_publication/records/intent.h"

namespace tarnwick::session {

GrillingCommandError publication_error(spec_publication::records::SpecPublicationError error);
GrillingCommandError repository_error(RepositoryResolutionError error);
// "spec_publication_stale".
GrillingCommandError publication_stale();

contract::SpecOutcomeRevisionDto project_revision(
    const spec_publication::records::OutcomeRevision& revision);
contract::SpecRepositoryDto project_repository(const config::GitHubRepositoryIdentity& repository);
contract::SpecPublicationDestinationDto project_publication_destination(
    const config::SpecPublicationDestination& destination);
contract::SpecPublicationSummaryDto project_publication_summary(
    const spec_publication::records::StoredSpecPublicationIntent& intent);
// The intents of one draft, in document order.
contract::HistoricalConflictNoticeDto project_historical_publication_conflict(
    std::span<const spec_publication::records::StoredSpecPublicationIntent* const> intents);
contract::ConfirmSpecPublicationResultDto project_confirmation_result(
    const spec_publication::records::StoredSpecPublicationIntent& intent);
[[nodiscard]] std::expected<contract::SpecReconciliationResultDto, GrillingCommandError>
project_reconciliation_result(
    const spec_publication::records::StoredSpecPublicationIntent& intent);

// Whether a recorded automatic-publication block still concerns the current setting and the
// Grilling's exact current Outcome; any failure on the way answers false.
bool automatic_block_has_current_source(
    GrillingSession& session, const config::WorkspaceSettings& settings,
    const spec_publication::persistence::SpecPublicationStore& store,
    const spec_publication::records::StoredSpecAutomaticPublicationBlock& block);

}  // namespace tarnwick::session
