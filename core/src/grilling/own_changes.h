#pragma once

// What this host wrote to a Grilling that another host's write can erase, and how it is put
// back. A shared tracker offers no compare-and-swap: a host that read an issue before this
// host's write and writes it after puts back the state it read. Answers are safe from that (they
// live in comments), the rest of the Grilling is not. So the host keeps two kinds of change of
// its own, and writes one back, merged onto the Grilling as it is then, whenever a read shows it
// missing:
//   - the Drive runs it made: each start, and once saved, how the run ended (with the Questions
//     or Outcome of its result and its usage); and the runs its recovery interrupted;
//   - the claims its user made, while nobody else has claimed that Question since.
// Runs of one Drive are told apart by the run each start records in the Drive (DriveRunId): a
// Drive sent back by a retry and started again, here or on another host, is a new run, and
// nothing here undoes it.
//
// Plain values and pure functions; who keeps the changes and when they are looked at is the
// runtime's, and the stores write them (store/grilling_store.h).

#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "grilling/grilling.h"

namespace tarnwick::grilling {

// How a run ended: as the Drive status it leaves, with the result of one that succeeded.
namespace run_end {

struct Completed {
  DriveResult result;
  friend bool operator==(const Completed&, const Completed&) = default;
};
using Failed = drive_status::Failed;
using Cancelled = drive_status::Cancelled;
// A recovery found the run Running with nobody to finish it.
using Interrupted = drive_status::Interrupted;

}  // namespace run_end

using RunEnd =
    std::variant<run_end::Completed, run_end::Failed, run_end::Cancelled, run_end::Interrupted>;

// The Drive a run's start found, with the Drives of the same target it found Cancelled. A
// command that asks for a Drive of a target (driving a turn again, a redrive of the Outcome)
// cancels those of that target still due; another writer's older write that erased the Drive put
// them back due with it.
struct AskedDrive {
  Drive drive;
  std::vector<DriveId> cancelled;

  friend bool operator==(const AskedDrive&, const AskedDrive&) = default;
};

// One run of a Drive this host made, as far as it went.
struct OwnRun {
  GrillingId grilling_id;
  DriveId drive_id;
  DriveRunId run;
  // The run the Drive's record named when this one started; none when it had never run (or ran
  // before runs were told apart).
  std::optional<DriveRunId> after;
  // What the run was started with.
  DriveSnapshot snapshot;
  // None while the run goes on.
  std::optional<RunEnd> end;
  std::optional<DriveUsageReport> usage;
  // The Drive as the run's start found it, while the run goes on here (never journalled). A
  // Drive asked for by driving a turn again or by a redrive of the Outcome lives in nothing but
  // the Grilling's own record, so another writer's older write erases it whole with the start;
  // it is then asked for again as it was.
  std::optional<AskedDrive> asked;

  friend bool operator==(const OwnRun&, const OwnRun&) = default;
};

// A claim this host's user made: the Question at `turn` routed to `claimant`.
struct OwnClaim {
  GrillingId grilling_id;
  QuestionTurnRef turn;
  std::string claimant;

  friend bool operator==(const OwnClaim&, const OwnClaim&) = default;
};

// Where a change of this host's stands on a Grilling.
enum class Standing {
  // The Grilling shows it, as far as it went.
  kHolds,
  // It did not; the Grilling was changed to show it again.
  kRestored,
  // It no longer applies and the Grilling is left as it was: a later run of the Drive, another
  // user's claim, the Drive or Question gone, or the domain refuses it now.
  kOverridden,
  // It cannot be put back yet and the Grilling is left as it was: a newer Drive of the same
  // target is due or running, whose end decides (it cancels this run's Drive when it succeeds;
  // when it fails or is cancelled, this run's end is put back).
  kWaits,
};

struct Restoration {
  Standing standing = Standing::kHolds;
  // Why an overridden change no longer applies, in the domain's words where it refused.
  std::optional<GrillingError> refusal;
};

// Whether a run's end is merged for the first time, as its host saves it, or written back over
// another writer's write that erased it.
enum class Merge { kFirstSave, kWriteBack };

// The run merged onto `grilling` (changed only when restored). `actor` is the store's user,
// the Grilling's author for a run it may make. A run whose start is missing is started again as
// it was, with its snapshot, where nobody has run the Drive since: the Drive is Due with the run
// before it on record, or still shows how that run ended (Failed or Interrupted, for a run begun
// by a retry), or is gone and was asked for by the run's start (`asked`). A run whose end is
// missing (the Drive shows the run Running, or Interrupted by a recovery while its result was
// missing) ends as it did. A run still going is never put back over a recovery that interrupted
// it: its end will say how it ended. An interruption is put back only over the run still shown
// Running. A completion written back gives way to a Drive of the same target asked for since
// (drive again, a redrive of the Outcome) while that Drive stands: completing the older run would
// cancel or supersede the newer one, whose own end could then no longer be saved. It waits while
// the newer Drive is due or running, or shown Interrupted (a retry may run it, or its run may
// still go on with the user's other host), gives way once that succeeded (which cancelled the
// older Drive), and is put back once it failed or was cancelled, so that no Drive stays Running
// with nobody to end it. An end that touches only its own Drive (failed, cancelled, interrupted)
// is always put back.
Restoration restore(Grilling& grilling, std::string_view actor, const OwnRun& run,
                    Merge merge = Merge::kWriteBack);
// The claim merged onto `grilling`: the Question routed to the claimant again only where a claim
// could be made now, by the rule of claiming (Grilling::claim_current_question): the current
// Question of an open thread, routed to nobody, Answers or not.
Restoration restore(Grilling& grilling, const OwnClaim& claim);

// The Drive at `index` as a run's start finds it (OwnRun::asked).
AskedDrive asked_drive(const Grilling& grilling, std::size_t index);

// The run recorded by the Drive's execution record; none when it never ran here or elsewhere
// since runs are told apart.
std::optional<DriveRunId> current_run(const Drive& drive);

}  // namespace tarnwick::grilling
