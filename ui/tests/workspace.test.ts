import { describe, expect, it } from "vitest";
import type { GrillingWorkspaceDto } from "../src/contract.gen";
import type { Action } from "../src/view_model/actions";
import {
  answerShown,
  applySnapshot,
  awaitAnswer,
  buildGrillingRecord,
  dismissToast,
  holdKey,
  initialState,
  localUpdate,
  mergeProgress,
  openQuestionThread,
  pushToast,
  refreshFailed,
  releaseAtNextSnapshot,
  releaseKey,
  selectGrilling,
  type LoadStatus,
  type WorkspaceState,
} from "../src/view_model/workspace";
import { buildTranscriptParts } from "../src/view_model/transcript";
import { drive, grilling, thread, workspace } from "./dto_builders";
import { copy } from "./workspace_fixtures";

const two = () =>
  workspace({
    grillings: [grilling("g-1"), grilling("g-2"), grilling("g-9", "s-2")],
    archivedGrillings: [grilling("g-3", "s-1", { lifecycle: "archived" })],
    pinnedGrillingIds: ["g-2"],
  });

function ready(dto: GrillingWorkspaceDto = two()): WorkspaceState {
  return applySnapshot(initialState(true), dto);
}

describe("view form of a snapshot", () => {
  it("marks pinned and archived Grillings", () => {
    const view = ready().snapshot!;
    expect(view.grillings.map((g) => [g.id, g.pinned, g.archived])).toEqual([
      ["g-1", false, false],
      ["g-2", true, false],
      ["g-9", false, false],
    ]);
    expect(view.archivedGrillings.map((g) => [g.id, g.archived])).toEqual([["g-3", true]]);
  });

  it("keeps every unchanged record and list of a 1,000-Grilling snapshot", () => {
    const many = (mark: string) =>
      workspace({
        grillings: Array.from({ length: 1000 }, (_, i) =>
          grilling(`g-${i}`, "s-1", i === 500 ? { title: mark } : {}),
        ),
        pinnedGrillingIds: ["g-7"],
      });
    const before = ready(many("first"));
    const after = applySnapshot(before, many("second"));
    const old = before.snapshot!;
    const now = after.snapshot!;
    expect(now).not.toBe(old);
    expect(now.grillings).not.toBe(old.grillings);
    expect(now.grillings[500]).not.toBe(old.grillings[500]);
    expect(now.grillings[500].title).toBe("second");
    const kept = now.grillings.filter((record, i) => record === old.grillings[i]).length;
    expect(kept).toBe(999);
    expect(now.storeConnections).toBe(old.storeConnections);
    expect(now.archivedGrillings).toBe(old.archivedGrillings);
    expect(now.runtime).toBe(old.runtime);

    // The same content again changes nothing at all.
    expect(applySnapshot(after, many("second"))).toBe(after);
  });

  describe("transcript and Drive lists of a record", () => {
    const dto = grilling("g-1");
    const partsOf = (record: ReturnType<typeof buildGrillingRecord>) => {
      const { timeText, latestCurrentDrive, transcript, producingDrives, driveStatuses, driveUsages } = record;
      return { timeText, latestCurrentDrive, transcript, producingDrives, driveStatuses, driveUsages };
    };

    it("are the ones the Grilling makes, the same lists on every read", () => {
      const record = buildGrillingRecord(copy(dto), false, false);
      expect(record.transcript.length).toBeGreaterThan(2);
      expect(partsOf(record)).toEqual(buildTranscriptParts(dto));
      expect(record.transcript).toBe(record.transcript);
      expect({ ...record }).toEqual(record);
    });

    it.each([
      { name: "read before the rebuild", readFirst: true },
      { name: "first read after it", readFirst: false },
    ])("are shared with the record rebuilt for its flags, $name", ({ readFirst }) => {
      const record = buildGrillingRecord(copy(dto), false, false);
      const before = readFirst ? partsOf(record) : null;
      const pinned = buildGrillingRecord(copy(dto), true, true, record);
      expect([pinned.pinned, pinned.archived]).toEqual([true, true]);
      const after = partsOf(pinned);
      expect(after.transcript).toBe(record.transcript);
      expect(after.driveUsages).toBe(record.driveUsages);
      if (before !== null) expect(after.transcript).toBe(before.transcript);
      expect(partsOf(buildGrillingRecord(copy(dto), false, false, pinned)).driveStatuses).toBe(record.driveStatuses);
    });

    it("are built anew for a changed Grilling", () => {
      const record = buildGrillingRecord(copy(dto), false, false);
      const renamed = buildGrillingRecord({ ...copy(dto), title: "Renamed" }, false, false, record);
      expect(renamed.transcript).not.toBe(record.transcript);
      expect(renamed.transcript).toEqual(record.transcript);
    });
  });

  it("keeps the records of the same Grillings handed over again wherever they moved, and a record the user changed", () => {
    const threads = [thread("t-1"), thread("t-2")];
    const dtos = Array.from({ length: 8 }, (_, i) => grilling(`g-${i}`, "s-1", { threads }));
    const snapshotOf = (grillings: GrillingWorkspaceDto["grillings"]) =>
      ({ ...workspace({ grillings: [], pinnedGrillingIds: ["g-6"] }), grillings }) as GrillingWorkspaceDto;
    const first = ready(snapshotOf(dtos));
    const opened = openQuestionThread(first, "g-4", "t-2");
    const byId = (state: WorkspaceState) => new Map(state.snapshot!.grillings.map((g) => [g.id, g]));
    const before = byId(opened);
    expect(before.get("g-4")!.openThreadId).toBe("t-2");

    // g-5 moves to the front, g-2 changed; every other Grilling is the same object as before.
    const changed = { ...dtos[2]!, title: "Renamed" };
    const next = [dtos[5]!, dtos[0]!, dtos[1]!, changed, dtos[3]!, dtos[4]!, dtos[6]!, dtos[7]!];
    const after = applySnapshot(opened, snapshotOf(next));
    const records = after.snapshot!.grillings;
    expect(records.map((g) => g.id)).toEqual(["g-5", "g-0", "g-1", "g-2", "g-3", "g-4", "g-6", "g-7"]);
    for (const record of records) {
      if (record.id === "g-2") expect(record).not.toBe(before.get("g-2"));
      else expect(record).toBe(before.get(record.id));
    }
    expect(records[3]!.title).toBe("Renamed");
    expect(records[5]!.openThreadId).toBe("t-2");
    expect(records[6]!.pinned).toBe(true);

    // The same objects again change nothing; a pin reaches only its Grilling.
    expect(applySnapshot(after, snapshotOf(next))).toBe(after);
    const pinned = applySnapshot(after, { ...snapshotOf(next), pinnedGrillingIds: ["g-6", "g-0"] }).snapshot!.grillings;
    pinned.forEach((record, i) => {
      if (record.id === "g-0") expect([record === records[i], record.pinned]).toEqual([false, true]);
      else expect(record).toBe(records[i]);
    });
  });

  it("rebuilds a record whose pinned flag or list changed, and keeps the other list", () => {
    const before = ready();
    const moved = two();
    moved.pinnedGrillingIds = ["g-1", "g-2"];
    const after = applySnapshot(before, moved).snapshot!;
    expect(after.grillings[0]).not.toBe(before.snapshot!.grillings[0]);
    expect(after.grillings[0].pinned).toBe(true);
    expect(after.grillings[1]).toBe(before.snapshot!.grillings[1]);
    expect(after.archivedGrillings).toBe(before.snapshot!.archivedGrillings);
  });
});

describe("selection across snapshots", () => {
  it("selects the first Grilling of the active Store at the first snapshot", () => {
    expect(ready().selectedGrillingId).toBe("g-1");
    expect(ready(workspace({ grillings: [grilling("g-9", "s-2")] })).selectedGrillingId).toBeNull();
  });

  it("keeps the selection while the active Store stays, and moves it when the Store changes", () => {
    const chosen = selectGrilling(ready(), "g-2");
    expect(applySnapshot(chosen, two()).selectedGrillingId).toBe("g-2");
    const switched = applySnapshot(chosen, { ...two(), activeStoreConnectionId: "s-2" });
    expect(switched.selectedGrillingId).toBe("g-9");
    expect(applySnapshot(chosen, { ...two(), activeStoreConnectionId: null }).selectedGrillingId).toBeNull();
  });
});

describe("load status", () => {
  const withStatus = (loadStatus: LoadStatus, selected: string | null): WorkspaceState => ({
    ...ready(),
    loadStatus,
    selectedGrillingId: selected,
  });
  const failed = (recoverable: boolean): LoadStatus => ({ kind: "failed", message: "Gone.", recoverable });

  it.each([
    { from: { kind: "loading" } as LoadStatus, selected: "g-404", to: { kind: "ready" } },
    { from: { kind: "waiting" } as LoadStatus, selected: "g-2", to: { kind: "ready" } },
    { from: { kind: "waiting" } as LoadStatus, selected: "g-404", to: { kind: "waiting" } },
    { from: failed(true), selected: "g-2", to: { kind: "ready" } },
    { from: failed(true), selected: "g-404", to: failed(true) },
    { from: failed(false), selected: "g-2", to: failed(false) },
  ])("a snapshot takes $from.kind with $selected to $to.kind", ({ from, selected, to }) => {
    expect(applySnapshot(withStatus(from, selected), two()).loadStatus).toEqual(to);
  });

  it.each([{ kind: "waiting" } as LoadStatus, failed(true)])(
    "$kind has nothing left to wait for once a snapshot leaves nothing selected",
    (from) => {
      const empty = { ...two(), activeStoreConnectionId: null };
      const settled = applySnapshot(withStatus(from, "g-2"), empty);
      expect(settled.selectedGrillingId).toBeNull();
      expect(settled.loadStatus).toEqual({ kind: "ready" });
    },
  );

  it.each([
    { from: { kind: "loading" } as LoadStatus, to: { kind: "failed", message: "No.", recoverable: false }, toasts: 0 },
    { from: { kind: "waiting" } as LoadStatus, to: { kind: "failed", message: "No.", recoverable: true }, toasts: 0 },
    { from: failed(true), to: { kind: "failed", message: "No.", recoverable: true }, toasts: 0 },
    { from: failed(false), to: { kind: "failed", message: "No.", recoverable: false }, toasts: 0 },
    { from: { kind: "ready" } as LoadStatus, to: { kind: "ready" }, toasts: 1 },
  ])("a failed refresh takes $from.kind to $to.kind", ({ from, to, toasts }) => {
    const next = refreshFailed(withStatus(from, "g-1"), "No.");
    expect(next.loadStatus).toEqual(to);
    expect(next.toasts.map((t) => [t.text, t.kind])).toEqual(toasts === 1 ? [["No.", "error"]] : []);
  });

  it("selecting a Grilling of the snapshot ends the wait for it", () => {
    expect(selectGrilling(withStatus({ kind: "waiting" }, null), "g-2").loadStatus).toEqual({ kind: "ready" });
    expect(selectGrilling(withStatus(failed(true), null), "g-404").loadStatus).toEqual(failed(true));
  });
});

describe("keys in flight", () => {
  it("keeps order, and releases waiting keys at the next snapshot only", () => {
    let state = holdKey(holdKey(holdKey(ready(), "pin:s-1:g-1"), "drive:s-1:g-1:t-1:2"), "select:s-1:g-1");
    state = releaseAtNextSnapshot(state, "drive:s-1:g-1:t-1:2");
    expect(state.inFlight.held).toEqual(["pin:s-1:g-1", "drive:s-1:g-1:t-1:2", "select:s-1:g-1"]);
    state = applySnapshot(state, two());
    expect(state.inFlight).toEqual({ held: ["pin:s-1:g-1", "select:s-1:g-1"], releasedByNextSnapshot: [], awaiting: {} });
  });

  it("releasing a key drops its awaiting Answer too", () => {
    const key = "answer:s-1:g-1:t-1:2";
    const state = awaitAnswer(holdKey(ready(), key), key, { answerId: "ans-7", scheduledDriveId: null });
    expect(releaseKey(state, key).inFlight).toEqual({ held: [], releasedByNextSnapshot: [], awaiting: {} });
  });
});

describe("toasts", () => {
  it("numbers toasts from 1 and dismisses only the one named", () => {
    let state = pushToast(pushToast(initialState(true), "One.", "success"), "Two.", "error");
    expect(state.toasts).toEqual([
      { id: 1, text: "One.", kind: "success" },
      { id: 2, text: "Two.", kind: "error" },
    ]);
    state = dismissToast(state, 1);
    expect(state.toasts.map((t) => t.id)).toEqual([2]);
    expect(dismissToast(state, 1)).toBe(state);
  });

  it("saturates its counter", () => {
    const state = pushToast({ ...initialState(true), nextToastId: Number.MAX_SAFE_INTEGER }, "Last.", "error");
    expect(state.nextToastId).toBe(Number.MAX_SAFE_INTEGER);
  });
});

describe("local updates after success", () => {
  const on = (kind: "pin" | "unpin" | "archive" | "restore" | "delete", grillingId: string): Action => ({
    kind,
    storeConnectionId: "s-1",
    grillingId,
  });

  it.each([
    { action: on("pin", "g-1"), check: (s: WorkspaceState) => [s.snapshot!.grillings[0].pinned, s.snapshot!.pinnedGrillingIds], expected: [true, ["g-2", "g-1"]] },
    { action: on("unpin", "g-2"), check: (s: WorkspaceState) => [s.snapshot!.grillings[1].pinned, s.snapshot!.pinnedGrillingIds], expected: [false, []] },
    { action: on("archive", "g-1"), check: (s: WorkspaceState) => s.snapshot!.grillings[0].archived, expected: true },
    { action: on("restore", "g-3"), check: (s: WorkspaceState) => s.snapshot!.archivedGrillings[0].archived, expected: false },
    {
      action: { kind: "selectActiveProvider", providerConnectionId: "p-9" } as Action,
      check: (s: WorkspaceState) => s.snapshot!.activeProviderConnectionId,
      expected: "p-9",
    },
    {
      action: { kind: "selectActiveStore", storeConnectionId: "s-2" } as Action,
      check: (s: WorkspaceState) => [s.snapshot!.activeStoreConnectionId, s.selectedGrillingId],
      expected: ["s-2", "g-9"],
    },
    {
      action: { kind: "selectActiveStore", storeConnectionId: "s-3" } as Action,
      check: (s: WorkspaceState) => s.selectedGrillingId,
      expected: null,
    },
    {
      action: { kind: "selectAnswer", storeConnectionId: "s-1", grillingId: "g-1", answerId: "ans-2", threadId: "t-1", turn: 2 } as Action,
      check: (s: WorkspaceState) => s.snapshot!.grillings[0].pendingAnswerSelectionTurn,
      expected: { threadId: "t-1", turn: 2 },
    },
  ])("$action.kind", ({ action, check, expected }) => {
    const before = ready();
    const after = localUpdate(before, action);
    expect(check(after)).toEqual(expected);
    // Other records stay as they were.
    expect(after.snapshot!.grillings[2]).toBe(before.snapshot!.grillings[2]);
  });

  it("Drive again clears the pending selection of its own turn only", () => {
    const state = ready(); // g-1 carries a pending selection of t-1, turn 1
    const drive = (turn: number): Action => ({ kind: "driveAgain", storeConnectionId: "s-1", grillingId: "g-1", threadId: "t-1", turn });
    expect(localUpdate(state, drive(2))).toBe(state);
    expect(localUpdate(state, drive(1)).snapshot!.grillings[0].pendingAnswerSelectionTurn).toBeNull();
  });

  it.each([
    { name: "deleting the selected Grilling selects the next of the active Store", selected: "g-1", deleted: "g-1", grillings: ["g-1", "g-2", "g-9"], expected: "g-2" },
    { name: "deleting the last Grilling of the active Store selects none", selected: "g-1", deleted: "g-1", grillings: ["g-1", "g-9"], expected: null },
    { name: "deleting another Grilling keeps the selection", selected: "g-2", deleted: "g-1", grillings: ["g-1", "g-2"], expected: "g-2" },
  ])("$name", ({ selected, deleted, grillings, expected }) => {
    const dto = workspace({ grillings: grillings.map((id) => grilling(id, id === "g-9" ? "s-2" : "s-1")) });
    const state = selectGrilling(ready(dto), selected);
    const after = localUpdate(state, on("delete", deleted));
    expect(after.snapshot!.grillings.map((g) => g.id)).toEqual(grillings.filter((id) => id !== deleted));
    expect(after.selectedGrillingId).toBe(expected);
  });
});

describe("confirming a submitted Answer", () => {
  const answer = { storeConnectionId: "s-1", grillingId: "g-1", threadId: "t-1", turn: 2, priorDriveIds: ["d-1"] };
  const view = (change: Parameters<typeof grilling>[2]) => ready(workspace({ grillings: [grilling("g-1", "s-1", change)] })).snapshot;

  it.each([
    { name: "its Answer id", change: {}, awaiting: { answerId: "ans-2", scheduledDriveId: null }, shown: true },
    { name: "nothing new", change: {}, awaiting: { answerId: "ans-new", scheduledDriveId: "d-new" }, shown: false },
    { name: "its scheduled Drive", change: { drives: [drive("d-new", "t-9", 1)] }, awaiting: { answerId: "ans-new", scheduledDriveId: "d-new" }, shown: true },
    { name: "a new Drive of its turn", change: { drives: [drive("d-1", "t-1", 2), drive("d-5", "t-1", 2)] }, awaiting: undefined, shown: true },
    { name: "only Drives recorded before sending", change: { drives: [drive("d-1", "t-1", 2)] }, awaiting: undefined, shown: false },
    { name: "a superseded new Drive", change: { drives: [drive("d-5", "t-1", 2, { superseded: true })] }, awaiting: undefined, shown: false },
    { name: "a new Drive of another turn", change: { drives: [drive("d-5", "t-1", 3)] }, awaiting: undefined, shown: false },
    {
      name: "a Question its Drive produced",
      change: { threads: [thread("t-1", { questions: [{ ...grilling("x").threads[0].questions[1], producedByDriveId: "d-new", answers: [] }] })] },
      awaiting: { answerId: "ans-new", scheduledDriveId: "d-new" },
      shown: true,
    },
  ])("counts $name: $shown", ({ change, awaiting, shown }) => {
    expect(answerShown(view(change), answer, awaiting)).toBe(shown);
  });
});

describe("Drive progress", () => {
  it("keeps the text with the highest sequence of a running Drive", () => {
    const dto = workspace({ grillings: [grilling("g-1", "s-1", { drives: [drive("d-1", "t-1", 2, { status: "running" })] })] });
    const record = (sequence: number, summary: string) => ({ storeConnectionId: "s-1", grillingId: "g-1", driveId: "d-1", sequence, summary });
    let state = mergeProgress(ready(dto), record(7, "seven"));
    state = mergeProgress(state, record(5, "five"));
    expect(Object.values(state.progress).map((entry) => entry.latest)).toEqual(["seven"]);
    // A Drive the snapshot does not show running is no progress to keep.
    expect(mergeProgress(state, { ...record(8, "other"), driveId: "d-2" })).toBe(state);
  });
});
