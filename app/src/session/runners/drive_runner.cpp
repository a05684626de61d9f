/*
 * Turns each runner refusal into the command layer's code and message, and implements the three
 * runners that are not agent harnesses. WaitingDriveRunner checks a selection against the
 * configured connections and the built-in catalogue. BusyDriveRunner runs those same checks, then
 * also requires a match with the selections offered at lease time, and it refuses every run.
 * CompositeDriveRunner picks a slot by the selection's harness and falls back to the waiting
 * checks when that slot holds no runner. ConnectionAvailabilityCache wraps any runner and asks it
 * at most once per distinct selection.
 */
#include "session/runners/drive_runner.h"

#include <algorithm>
#include <utility>

#include "base/overloaded.h"
#include "base/unicode.h"
#include "contract/errors.h"
#include "harness/drive_context.h"

namespace tarnwick::session {

namespace {

// Both helpers only put an error on the unexpected side of the two result types, so each refusal
// below stays a single return.
DriveRunCheck incompatible() {
  return std::unexpected(DriveRunnerError{drive_runner_error::IncompatibleRuntime{}});
}

DriveRunOutcome failure(DriveRunnerError error) {
  return std::unexpected(DriveRunFailure{std::move(error)});
}

}  // namespace

// Only the two named refusals have their own contract codes. DriveFailed and DriveFailedWithReason
// both reach the generic lambda and share the DriveFailed code, so the code alone cannot tell them
// apart.
std::string_view drive_runner_error_code(const DriveRunnerError& error) {
  return std::visit(base::Overloaded{
                        [](const drive_runner_error::IncompatibleRuntime&) {
                          return contract::error::kRunnerIncompatibleRuntime.code.text;
                        },
                        [](const drive_runner_error::ProviderConnectionUnavailable&) {
                          return contract::error::kRunnerProviderConnectionUnavailable.code.text;
                        },
                        [](const auto&) { return contract::code::kDriveFailed.text; },
                    },
                    error);
}

// Every alternative is listed here, unlike in the code mapping, so a new variant without a message
// will not compile.
std::string drive_runner_error_message(const DriveRunnerError& error) {
  return std::visit(
      base::Overloaded{
          [](const drive_runner_error::IncompatibleRuntime&) {
            return std::string(contract::error::kRunnerIncompatibleRuntime.message);
          },
          [](const drive_runner_error::ProviderConnectionUnavailable&) {
            return std::string(contract::error::kRunnerProviderConnectionUnavailable.message);
          },
          [](const drive_runner_error::DriveFailed&) {
            return std::string(contract::error::kDriveFailed.message);
          },
          [](const drive_runner_error::DriveFailedWithReason& failed) {
            // The reason is appended directly to the fixed message, and no separator is added
            // here.
            return std::string(contract::error::kDriveFailedWithReason.message) + failed.reason;
          },
      },
      error);
}

// --- Waiting ------------------------------------------------------------------------------

WaitingDriveRunner WaitingDriveRunner::make(const config::ProviderConnectionsMetadata& descriptors) {
  // Builds the connection-id to kind map once. If an id repeats, emplace keeps the first kind.
  WaitingDriveRunner out;
  // Levels are checked against the built-in local catalogue, not against the catalogue of
  // whichever runner was actually built.
  out.catalog_ = harness::RuntimeCatalog::local_default();
  for (const auto& descriptor : descriptors.connections) {
    out.kinds_.emplace(descriptor.id.to_string(), descriptor.kind);
  }
  return out;
}

DriveRunCheck WaitingDriveRunner::validate_runtime(
    const grilling::RuntimeSelection& selection) const {
  // The checks stop at the first failure, in this order: connection known, harness in catalogue,
  // harness belongs to the connection's kind, provider belongs to that kind, model not blank,
  // level offered.
  auto kind = kinds_.find(selection.provider_connection);
  if (kind == kinds_.end()) return incompatible();
  auto entry = std::ranges::find(catalog_.harnesses, selection.harness,
                                 &harness::HarnessCapability::id);
  if (entry == catalog_.harnesses.end()) return incompatible();
  // A known connection is refused for another harness even when both harnesses exist, for example
  // harness "claude" paired with a connection whose kind maps to the codex harness.
  if (selection.harness != config::harness_for(kind->second)) return incompatible();
  if (selection.provider != harness::provider_name(harness::provider_for(kind->second))) {
    return incompatible();
  }
  // The model is only checked for being non-blank; no model list is consulted.
  if (base::is_blank(selection.model)) return incompatible();
  // Levels are compared by their name string, so the selection must carry exactly the catalogue's
  // spelling.
  const bool level_offered = std::ranges::any_of(entry->reasoning_levels, [&](auto level) {
    return harness::reasoning_level_name(level) == selection.reasoning_level;
  });
  if (!level_offered) return incompatible();
  return {};
}

// --- Busy ---------------------------------------------------------------------------------

DriveRunCheck BusyDriveRunner::validate_runtime(const grilling::RuntimeSelection& selection) const {
  // The base checks run first. After that, all four fields must equal one offered entry exactly.
  // The harness is not among those fields; it is covered by the base check that ties the harness
  // to the connection's kind.
  if (auto checked = waiting_.validate_runtime(selection); !checked) return checked;
  const OfferedSelection wanted{selection.provider_connection, selection.provider,
                                selection.model, selection.reasoning_level};
  if (std::ranges::find(offered_, wanted) == offered_.end()) return incompatible();
  return {};
}

// Only the base checks apply here, so a stored selection that was not offered at the lease still
// passes.
DriveRunCheck BusyDriveRunner::validate_persisted_runtime(
    const grilling::RuntimeSelection& selection) const {
  return waiting_.validate_runtime(selection);
}

// Always false, so no second Drive is prepared while the real runner is leased.
bool BusyDriveRunner::connection_available(const grilling::RuntimeSelection&) { return false; }

DriveRunOutcome BusyDriveRunner::run(DomainDriveRequest, const std::filesystem::path&,
                                     const DriveProgressCallback&) {
  // The failure's usage keeps its default, Unavailable.
  return failure(drive_runner_error::ProviderConnectionUnavailable{});
}

// --- Composite ----------------------------------------------------------------------------

CompositeDriveRunner::CompositeDriveRunner(BoxedDriveRunner codex, BoxedDriveRunner claude,
                                           WaitingDriveRunner waiting)
    : waiting_(std::move(waiting)) {
  // Slot order is codex then claude. Lookup takes the first slot whose harness id matches.
  slots_.push_back(HarnessSlot{std::string(harness::kCodexHarnessId), std::move(codex)});
  slots_.push_back(HarnessSlot{std::string(harness::kClaudeHarnessId), std::move(claude)});
}

// Returns a pointer into slots_. It stays valid because slots_ is only filled in the constructor.
const HarnessSlot* CompositeDriveRunner::slot(std::string_view harness) const {
  auto found = std::ranges::find(slots_, harness, &HarnessSlot::harness);
  return found == slots_.end() ? nullptr : &*found;
}

DriveRunCheck CompositeDriveRunner::validate_runtime(
    const grilling::RuntimeSelection& selection) const {
  const HarnessSlot* found = slot(selection.harness);
  if (found == nullptr) return incompatible();
  // A slot without a runner still validates through the waiting checks, so a selection for a
  // harness that could not be built can be chosen and stored.
  if (!found->runner) return waiting_.validate_runtime(selection);
  return found->runner->validate_runtime(selection);
}

DriveRunCheck CompositeDriveRunner::validate_persisted_runtime(
    const grilling::RuntimeSelection& selection) const {
  const HarnessSlot* found = slot(selection.harness);
  if (found == nullptr) return incompatible();
  if (!found->runner) return waiting_.validate_runtime(selection);
  return found->runner->validate_persisted_runtime(selection);
}

bool CompositeDriveRunner::connection_available(const grilling::RuntimeSelection& selection) {
  const HarnessSlot* found = slot(selection.harness);
  // A missing slot or an empty slot reports the connection as unavailable.
  return found != nullptr && found->runner && found->runner->connection_available(selection);
}

DriveRunOutcome CompositeDriveRunner::run(DomainDriveRequest request,
                                          const std::filesystem::path& working_folder,
                                          const DriveProgressCallback& on_progress) {
  const HarnessSlot* found = slot(request.snapshot.runtime_selection.harness);
  // An unknown harness is IncompatibleRuntime. An empty slot is ProviderConnectionUnavailable, the
  // same refusal the busy runner gives.
  if (found == nullptr) return failure(drive_runner_error::IncompatibleRuntime{});
  if (!found->runner) return failure(drive_runner_error::ProviderConnectionUnavailable{});
  return found->runner->run(std::move(request), working_folder, on_progress);
}

// --- Availability cache -------------------------------------------------------------------

bool ConnectionAvailabilityCache::available(const grilling::RuntimeSelection& selection) {
  // Scans linearly by equality, and both true and false answers are kept. For example, asking for
  // S, then S again, then T runs two probes.
  for (const auto& [asked, answer] : answers_) {
    if (asked == selection) return answer;
  }
  ++probes_;
  const bool answer = runner_->connection_available(selection);
  answers_.emplace_back(selection, answer);
  return answer;
}

}  // namespace tarnwick::session
